// The export window of the controls editor: the schemes of the working copy
// to tick, then a save dialog for the file; the chosen file and the ticked
// names go to kmmBackend.onSchemesExport and the window closes. The editor
// makes it with pSchemes and pPackage from kmmBackend.exportSchemesModel.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Window 2.15
import UiQuickWindow 1.0

UiQuickWindow {
    id: root
    objectName: "schemesExportWindow"

    property var pSchemes: []
    property string pPackage: ""
    property var pTicked: ({})
    readonly property int pTickedCount: Object.keys(pTicked).length
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null

    function fSetTicked(name, on) {
        var t = Object.assign({}, pTicked)
        if (on)
            t[name] = true
        else
            delete t[name]
        pTicked = t
    }
    function fSelectAll(on) {
        var t = {}
        if (on)
            for (var i = 0; i < pSchemes.length; ++i)
                t[pSchemes[i]] = true
        pTicked = t
    }
    // The ticked names in list order.
    function fChosen() {
        return pSchemes.filter(function(n) { return pTicked[n] === true })
    }
    function fExport(fileUrl) {
        if (pHasBackend)
            kmmBackend.onSchemesExport(fileUrl, fChosen())
        close()
    }

    title: qsTr("Export schemes window")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    pCancelButton: cancelButton
    pDefaultButton: exportButton
    width: 400
    height: 440
    minimumWidth: 320
    minimumHeight: 280
    color: UiTheme.colors.primary90
    onClosing: destroy()

    Text {
        id: heading
        x: 24
        y: 20
        width: parent.width - 48
        text: qsTr("Export schemes")
        font: UiTheme.fonts.titleLarge
        color: UiTheme.colors.primary10
        elide: Text.ElideRight
    }
    Text {
        id: hint
        anchors.top: heading.bottom
        anchors.topMargin: 6
        x: 24
        width: parent.width - 48
        text: qsTr("Choose the schemes to save into one file of package %1.").arg(root.pPackage)
        textFormat: Text.PlainText
        font: UiTheme.fonts.bodyMedium
        color: UiTheme.colors.primary30
        wrapMode: Text.WordWrap
    }
    UiCheckBox {
        id: selectAll
        objectName: "exportSelectAll"
        anchors.top: hint.bottom
        anchors.topMargin: 14
        x: 24
        text: qsTr("Select all")
        enabled: root.pSchemes.length > 0
        checked: root.pSchemes.length > 0 && root.pTickedCount === root.pSchemes.length
        onToggled: root.fSelectAll(checked)
    }
    Rectangle {
        id: listFrame
        anchors.top: selectAll.bottom
        anchors.topMargin: 10
        anchors.bottom: buttons.top
        anchors.bottomMargin: 16
        x: 24
        width: parent.width - 48
        radius: 8
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary60

        ListView {
            id: list
            objectName: "exportList"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 2
            model: root.pSchemes
            ScrollBar.vertical: ScrollBar { }
            delegate: Item {
                width: list.width
                height: 32

                UiCheckBox {
                    id: tick
                    objectName: "exportScheme_" + index
                    anchors.verticalCenter: parent.verticalCenter
                    checked: root.pTicked[modelData] === true
                    onToggled: root.fSetTicked(modelData, checked)
                }
                Text {
                    anchors.left: tick.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData
                    textFormat: Text.PlainText
                    font: UiTheme.fonts.bodyLarge
                    color: UiTheme.colors.primary10
                    elide: Text.ElideRight
                }
            }
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        spacing: 10

        UiButton {
            id: cancelButton
            objectName: "exportCancel"
            text: qsTr("Cancel")
            pColor: UiTheme.buttons.colors.tertiary
            onClicked: root.close()
        }
        UiButton {
            id: exportButton
            objectName: "exportButton"
            text: qsTr("Export")
            enabled: root.pTickedCount > 0
            onClicked: saveDialog.open()
        }
    }

    FileDialog {
        id: saveDialog
        title: qsTr("Save as")
        selectExisting: false
        selectMultiple: false
        defaultSuffix: "cfg"
        nameFilters: [qsTr("Cfg files (*.cfg)")]
        folder: shortcuts.documents
        onAccepted: root.fExport(fileUrl)
    }
}
