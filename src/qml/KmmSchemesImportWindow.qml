// The import window of the controls editor: one row per scheme of the file
// under import (kmmImportSchemesModel), ticked to be imported; a scheme
// whose name is taken gets a field for its new name, checked as it is
// typed. "Import" hands the ticked rows to kmmBackend.onImportClick and
// closes the window when it answers true; otherwise the rows it marked say
// why. Names come from the file and are shown as plain text.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0

UiQuickWindow {
    id: root
    objectName: "schemesImportWindow"

    property var pModel: typeof kmmImportSchemesModel !== "undefined" ? kmmImportSchemesModel : null
    property var pTicked: ({})
    readonly property int pRowCount: list.count
    readonly property int pTickedCount: Object.keys(pTicked).length
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null

    signal imported()

    // What the editor refuses in a scheme name.
    function fIsValidName(name) {
        return name.length > 0 && !/[<>:"\/\\|?*]/.test(name)
    }
    function fSetTicked(row, on) {
        var t = Object.assign({}, pTicked)
        if (on)
            t[row] = true
        else
            delete t[row]
        pTicked = t
    }
    function fSelectAll(on) {
        var t = {}
        if (on)
            for (var i = 0; i < pRowCount; ++i)
                t[i] = true
        pTicked = t
    }
    function fImport() {
        var rows = []
        for (var i = 0; i < pRowCount; ++i)
            if (pTicked[i] === true)
                rows.push(i)
        if (pHasBackend && kmmBackend.onImportClick(rows)) {
            imported()
            close()
        }
    }

    title: qsTr("Schemes Import Window")
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    pCancelButton: cancelButton
    pDefaultButton: importButton
    width: 440
    height: 480
    minimumWidth: 340
    minimumHeight: 300
    color: UiTheme.colors.primary90
    onClosing: destroy()

    Text {
        id: heading
        x: 24
        y: 20
        width: parent.width - 48
        text: qsTr("Import Schemes")
        font: UiTheme.fonts.titleLarge
        color: UiTheme.colors.primary10
        elide: Text.ElideRight
    }
    UiCheckBox {
        id: selectAll
        objectName: "importSelectAll"
        anchors.top: heading.bottom
        anchors.topMargin: 14
        x: 24
        text: qsTr("Select all")
        enabled: root.pRowCount > 0
        checked: root.pRowCount > 0 && root.pTickedCount === root.pRowCount
        onToggled: root.fSelectAll(checked)
    }
    Rectangle {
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
            objectName: "importList"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 6
            model: root.pModel
            ScrollBar.vertical: ScrollBar { }
            delegate: Column {
                id: row

                // The model's roles of this row.
                readonly property bool pValid: isUpdatedNameValid
                readonly property bool pRename: isRenameRequired

                width: list.width
                spacing: 4

                Item {
                    width: parent.width
                    height: 30

                    UiCheckBox {
                        id: tick
                        objectName: "importScheme_" + index
                        anchors.verticalCenter: parent.verticalCenter
                        checked: root.pTicked[index] === true
                        onToggled: root.fSetTicked(index, checked)
                    }
                    Text {
                        anchors.left: tick.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: displayName
                        textFormat: Text.PlainText
                        font: UiTheme.fonts.bodyLarge
                        color: UiTheme.colors.primary10
                        elide: Text.ElideRight
                    }
                }
                Text {
                    visible: row.pRename
                    leftPadding: 30
                    text: qsTr("Scheme will be imported as")
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
                UiTextField {
                    id: newName
                    objectName: "importName_" + index
                    visible: row.pRename
                    x: 30
                    width: parent.width - 30
                    text: updatedName
                    pInputValidationState: row.pValid ? UiTextField.Valid : UiTextField.Error
                    onTextEdited: {
                        updatedName = text
                        isUpdatedNameValid = root.fIsValidName(text)
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "importError_" + index
                    visible: !row.pValid
                    leftPadding: 30
                    text: root.fIsValidName(row.pRename ? updatedName : displayName)
                        ? qsTr("Scheme exists, enter a new name") : qsTr("Error: Invalid scheme name")
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.error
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
            objectName: "importCancel"
            text: qsTr("Cancel")
            pColor: UiTheme.buttons.colors.tertiary
            onClicked: root.close()
        }
        UiButton {
            id: importButton
            objectName: "importButton"
            text: qsTr("Import")
            enabled: root.pTickedCount > 0
            onClicked: root.fImport()
        }
    }
}
