// The player's about page: the product's version, the instance's Android
// image, and the update check. The check asks the player
// (plrBackend.checkForUpdate); its answer comes back through
// fCheckForUpdateCallback(status, reply): a JSON object whose bool
// "update_available" says whether a newer version exists and whose text
// "version" names it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

UiSettingsPage {
    id: page

    readonly property bool pHasPlr: typeof plrBackend !== "undefined" && plrBackend !== null
    // "idle", "checking", "latest", "available" or "failed".
    property string pUpdateState: "idle"
    property string pNewVersion: ""
    property string pVersion: ""
    property string pImageName: ""

    objectName: "aboutSettings"

    function fReadConfig() {
        var version = pHasPlr ? plrBackend.version : ""
        pVersion = typeof version === "string" ? version : ""
        var vmName = fCallPlr("getVmName")
        var trait = pHasUiBackend && typeof vmName === "string" && vmName.length > 0
            ? uiBackend.getImageTrait(vmName) : null
        pImageName = trait ? trait.displayName : ""
    }

    function fCheckForUpdate() {
        if (!fPlr("checkForUpdate")) {
            pUpdateState = "failed"
            return
        }
        pUpdateState = "checking"
        fCallPlr("checkForUpdate")
    }

    function fCheckForUpdateCallback(status, reply) {
        var answer = null
        if (status === 0) {
            try {
                answer = JSON.parse(reply)
            } catch (e) {
                answer = null
            }
        }
        if (answer === null || typeof answer !== "object" || typeof answer.update_available !== "boolean") {
            pUpdateState = "failed"
            return
        }
        pNewVersion = typeof answer.version === "string" ? answer.version : ""
        pUpdateState = answer.update_available ? "available" : "latest"
    }

    UiSettingsSection {
        pTitle: page.pProductName

        Text {
            textFormat: Text.PlainText
            objectName: "version"
            text: page.pVersion.length > 0 ? qsTr("Version %1").arg(page.pVersion) : ""
            visible: text.length > 0
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary20
        }
        Text {
            textFormat: Text.PlainText
            objectName: "image"
            text: page.pImageName.length > 0 ? qsTr("Android: %1").arg(page.pImageName) : ""
            visible: text.length > 0
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary20
        }
        UiTextUrl {
            objectName: "termsOfUse"
            Layout.fillWidth: true
            visible: page.pHasUiBackend
            text: "<a href=\"terms\">" + qsTr("Terms of use") + "</a>"
            onLinkActivated: uiBackend.openHelpArticle("terms_of_use")
        }
    }

    UiSettingsSection {
        pTitle: qsTr("Updates")

        RowLayout {
            spacing: 12

            UiButton {
                objectName: "checkForUpdate"
                pSize: UiTheme.buttons.sizes.medium
                pColor: UiTheme.buttons.colors.tertiary
                enabled: page.pUpdateState !== "checking"
                text: qsTr("Check for update")
                onClicked: page.fCheckForUpdate()
            }
            Text {
                textFormat: Text.PlainText
                objectName: "updateState"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font: UiTheme.fonts.bodySmall
                color: page.pUpdateState === "failed" ? UiTheme.colors.warning : UiTheme.colors.primary30
                text: page.pUpdateState === "checking" ? qsTr("Checking for updates...")
                    : page.pUpdateState === "latest" ? qsTr("You have the latest version.")
                    : page.pUpdateState === "available"
                        ? (page.pNewVersion.length > 0 ? qsTr("Version %1 is available.").arg(page.pNewVersion)
                                                       : qsTr("A new version is available."))
                    : page.pUpdateState === "failed" ? qsTr("Could not check for updates. Please try again later.")
                    : ""
            }
        }
    }
}
