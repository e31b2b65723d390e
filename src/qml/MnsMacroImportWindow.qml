// Import Macro: the files of an import that need a decision. A file whose
// name a macro already bears is replaced or imported under a new name; the
// files ready to import are listed ticked; files that do not convert are
// shown under "Incompatible macros". Every change is stored in the backend's
// lists and checks them all again; closing, by any way, empties the lists.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMacroImportWindow"

    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property var pRenameModel: pBackend ? pBackend.pRenameImportMacroModel : null
    readonly property var pValidModel: pBackend ? pBackend.pValidImportMacroModel : null
    readonly property var pInvalidModel: pBackend ? pBackend.pInValidImportMacroModel : null
    readonly property int pShadow: 6
    readonly property string pForbidden: " \\ / | ? * < > : \""
    // The code of each rename entry's new name (0 fine), and whether to import.
    property var pRenameErrors: []
    property bool pCanImport: false
    property bool pAllChecked: false

    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    pCancelButton: closeButton
    pDefaultButton: importButton
    title: qsTr("Import Macro")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 240 + 2 * pShadow
    height: Math.min(460, header.height + content.implicitHeight + footer.height + 12) + 2 * pShadow

    Component.onCompleted: fValidate()
    onClosing: {
        if (pBackend)
            pBackend.clearImportMacroModels()
    }

    function fErrorText(code) {
        switch (code) {
        case 1: return qsTr("Name cannot be empty")
        case 4: return qsTr("Macro name cannot contain following characters") + pForbidden
        case 10: return qsTr("This is a reserved file name")
        case 2: return qsTr("A macro with same name already exists")
        case 13: return qsTr("A folder with same name already exists")
        default: return ""
        }
    }
    function fEntries(model) {
        var out = []
        if (!model)
            return out
        for (var i = 0; i < model.rowCount(); ++i)
            out.push(model.index(i, 0))
        return out
    }
    function fValidate() {
        if (!pBackend)
            return
        var ok = pBackend.selectedImportMacroCount() > 0
        var errors = []
        var all = true
        var rows = fEntries(pRenameModel)
        for (var i = 0; i < rows.length; ++i) {
            var checked = pRenameModel.data(rows[i], 2)
            var code = 0
            if (checked && pRenameModel.data(rows[i], 3))
                code = pBackend.validateImportMacroName(pRenameModel.data(rows[i], 4))
            errors.push(code)
            ok = ok && code === 0
            all = all && checked
        }
        var valid = fEntries(pValidModel)
        for (var j = 0; j < valid.length; ++j)
            all = all && pValidModel.data(valid[j], 2)
        pRenameErrors = errors
        pCanImport = ok
        pAllChecked = all && rows.length + valid.length > 0
    }
    function fSelectAll(checked) {
        var models = [pRenameModel, pValidModel]
        for (var m = 0; m < models.length; ++m) {
            var rows = fEntries(models[m])
            for (var i = 0; i < rows.length; ++i)
                models[m].setData(rows[i], checked, 2)
        }
        fValidate()
    }
    function fImport() {
        if (pBackend && pCanImport)
            pBackend.importMacros()
        close()
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.pShadow
        radius: 10
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary50
        border.width: 1

        Item {
            id: header
            width: parent.width
            height: 40
            MouseArea {
                anchors.fill: parent
                onPressed: root.startSystemMove()
            }
            Text {
                textFormat: Text.PlainText
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            UiImageButton {
                id: closeButton
                objectName: "importClose"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                asset: "CloseIcon"
                pImageWidth: 14
                pImageHeight: 14
                UiToolTip.text: qsTr("Close")
                onClicked: root.close()
            }
        }

        Flickable {
            id: scroll
            anchors.top: header.bottom
            anchors.bottom: footer.top
            x: 14
            width: parent.width - 20
            clip: true
            contentHeight: content.implicitHeight
            // Scrolls only when it must: a press then reaches the fields at once.
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: content
                width: scroll.width - 10
                spacing: 8

                Repeater {
                    model: root.pRenameModel
                    delegate: Column {
                        id: clash
                        readonly property int pError: root.pRenameErrors[index] || 0
                        objectName: "importClash_" + model.name
                        width: content.width
                        spacing: 4

                        UiCheckBox {
                            objectName: "importClashCheck_" + model.name
                            width: parent.width
                            pSize: UiTheme.checkBoxes.sizes.small
                            text: model.name
                            checked: model.isChecked
                            onToggled: {
                                model.isChecked = checked
                                root.fValidate()
                            }
                        }
                        Text {
                            leftPadding: 18
                            text: qsTr("Macro with the same name exists.")
                            font: UiTheme.fonts.bodySmall
                            color: UiTheme.colors.notice
                        }
                        Row {
                            leftPadding: 18
                            spacing: 12
                            UiRadioButton {
                                objectName: "importReplace_" + model.name
                                pSize: UiTheme.radioButtons.sizes.small
                                text: qsTr("Replace")
                                checked: !model.isRename
                                onToggled: {
                                    model.isRename = false
                                    root.fValidate()
                                }
                            }
                            UiRadioButton {
                                objectName: "importRename_" + model.name
                                pSize: UiTheme.radioButtons.sizes.small
                                text: qsTr("Rename")
                                checked: model.isRename
                                onToggled: {
                                    model.isRename = true
                                    root.fValidate()
                                }
                            }
                        }
                        UiTextField {
                            objectName: "importNewName_" + model.name
                            x: 18
                            width: parent.width - 18
                            visible: model.isRename
                            pSize: UiTheme.textFields.sizes.small
                            text: model.newName
                            pInputValidationState: clash.pError !== 0 ? UiTextField.Error : UiTextField.Valid
                            onTextEdited: {
                                model.newName = text
                                root.fValidate()
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            x: 18
                            width: parent.width - 18
                            visible: model.isRename && clash.pError !== 0
                            wrapMode: Text.Wrap
                            text: root.fErrorText(clash.pError)
                            font: UiTheme.fonts.bodySmall
                            color: UiTheme.colors.error
                        }
                    }
                }

                Repeater {
                    model: root.pValidModel
                    delegate: UiCheckBox {
                        objectName: "importValid_" + model.name
                        width: content.width
                        pSize: UiTheme.checkBoxes.sizes.small
                        text: model.name
                        checked: model.isChecked
                        onToggled: {
                            model.isChecked = checked
                            root.fValidate()
                        }
                    }
                }

                Row {
                    visible: incompatible.count > 0
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Incompatible macros")
                        font: UiTheme.fonts.titleSmall
                        color: UiTheme.colors.primary10
                    }
                    UiImageButton {
                        objectName: "importIncompatibleHelp"
                        anchors.verticalCenter: parent.verticalCenter
                        asset: "MenuHelp"
                        pImageWidth: 14
                        pImageHeight: 14
                        UiToolTip.text: qsTr("Help")
                        onClicked: {
                            if (typeof uiBackend !== "undefined" && uiBackend)
                                uiBackend.openHelpArticle("IncompatibleMacros_help")
                        }
                    }
                }
                Repeater {
                    id: incompatible
                    model: root.pInvalidModel
                    delegate: Row {
                        objectName: "importInvalid_" + model.name
                        spacing: 6
                        UiImage {
                            anchors.verticalCenter: parent.verticalCenter
                            asset: "DialogWarning"
                            pImageWidth: 12
                            pImageHeight: 12
                        }
                        Text {
                            textFormat: Text.PlainText
                            width: content.width - 18
                            elide: Text.ElideRight
                            text: model.name
                            font: UiTheme.fonts.bodySmall
                            color: UiTheme.colors.error
                        }
                    }
                }
            }
        }

        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 44
            UiCheckBox {
                objectName: "importSelectAll"
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                pSize: UiTheme.checkBoxes.sizes.small
                text: qsTr("Select all")
                enabled: root.pRenameModel !== null && root.pValidModel !== null
                    && root.pRenameModel.rowCount() + root.pValidModel.rowCount() > 0
                checked: root.pAllChecked
                onToggled: root.fSelectAll(checked)
            }
            UiButton {
                id: importButton
                objectName: "importButton"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                pSize: UiTheme.buttons.sizes.small
                text: qsTr("Import")
                enabled: root.pCanImport
                onClicked: root.fImport()
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
