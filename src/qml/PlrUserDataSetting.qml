// The player's user-data page: the data-disk optimisation (how much free
// space it needs on the data drive, and the tool that does it), the disk
// clean-up (the framework's compaction tool, for this instance) and the
// backup and restore of the user's data with the data manager. The page
// asks the player for each of these (the optimisation's and the data
// manager's invokables); where the player does not offer one, its button
// stays disabled.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    property bool pShowOptimization: false
    property int pSpaceRequired: 0
    property bool pSpaceAvailable: false
    property string pDataDrive: ""

    objectName: "userDataSetting"

    function fReadConfig() {
        pShowOptimization = fCallPlr("showDiskOptimizationSetting") === true
        var required = fCallPlr("computeOptimizationSpaceRequired")
        pSpaceRequired = typeof required === "number" ? required : 0
        pSpaceAvailable = fCallPlr("isOptimizationSpaceAvailable", [pSpaceRequired]) === true
        var drive = fCallPlr("getDataDrive")
        pDataDrive = typeof drive === "string" ? drive : ""
    }

    function fVmName() {
        var vmName = fCallPlr("getVmName")
        return typeof vmName === "string" ? vmName : ""
    }
    function fOptimize() {
        fCallPlr("launchDiskOptimization", [fVmName()])
    }

    UiSettingsSection {
        objectName: "optimization"
        visible: page.pShowOptimization
        pTitle: qsTr("Disk optimization")
        pHelpArticle: "Disk_Optimization_Help"

        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            objectName: "optimizationText"
            // A size that rounds to nothing is still a size.
            text: qsTr("Optimize the data disk to use less space and start faster. Free space it needs on %1: %2.")
                .arg(page.pDataDrive)
                .arg(page.pSpaceRequired >= 1 ? qsTr("%1 MB").arg(page.pSpaceRequired) : qsTr("less than 1 MB"))
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        Text {
            objectName: "noSpace"
            visible: !page.pSpaceAvailable
            text: qsTr("There is not enough free space to optimize the disk.")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.warning
        }
        UiButton {
            objectName: "optimize"
            pSize: UiTheme.buttons.sizes.medium
            pColor: UiTheme.buttons.colors.tertiary
            enabled: page.pSpaceAvailable && page.fPlr("launchDiskOptimization") !== null
            text: qsTr("Optimize now")
            onClicked: page.fOptimize()
        }
    }

    UiSettingsSection {
        objectName: "diskCleanupSection"
        pTitle: qsTr("Disk cleanup")

        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("Give back to your PC the space that deleted apps and files still take on the data disk.")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        UiButton {
            objectName: "diskCleanup"
            pSize: UiTheme.buttons.sizes.medium
            pColor: UiTheme.buttons.colors.tertiary
            enabled: page.pHasUiBackend && page.fVmName() !== ""
            text: qsTr("Clean up now")
            onClicked: uiBackend.launchDiskCleanup(page.fVmName(), "")
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Backup and restore")
        pHelpArticle: "Backup_Restore_Help"

        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("Save your apps and data to a file, or bring them back from one.")
            font: UiTheme.fonts.bodySmall
            color: UiTheme.colors.primary30
        }
        RowLayout {
            spacing: 12

            UiButton {
                objectName: "backup"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                enabled: page.fPlr("launchDataManagerBinary") !== null
                text: qsTr("Backup")
                onClicked: page.fCallPlr("launchDataManagerBinary", ["backup"])
            }
            UiButton {
                objectName: "restore"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                enabled: page.fPlr("launchDataManagerBinary") !== null
                text: qsTr("Restore")
                onClicked: page.fCallPlr("launchDataManagerBinary", ["restore"])
            }
        }
    }
}
