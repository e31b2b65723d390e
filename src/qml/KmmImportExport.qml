// What the controls editor's import, export and update buttons open, in one
// item the editor window holds: fExport() the export window, fImport() the
// file dialog and then the import window or, for a file that is no recent
// scheme file, the "Incompatible control scheme" prompt, fConfirmUpdate()
// the update prompt (updateStarted tells the editor to show its spinner).
import QtQuick 2.15
import QtQuick.Dialogs 1.3
import DialogButtonModel 1.0
import DialogButtonModelList 1.0

Item {
    id: root

    property var pWindow: null
    property QtObject pExportWindow: null
    property QtObject pImportWindow: null
    readonly property bool pHasBackend: typeof kmmBackend !== "undefined" && kmmBackend !== null
    readonly property string pProductName: typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : ""

    signal updateStarted()
    signal imported()

    // A window made here, kept by the editor window so that it closes it.
    function fKeep(w) {
        if (pWindow && typeof pWindow.keepChildWindow === "function")
            pWindow.keepChildWindow(w)
        return w
    }

    function fExport() {
        if (!pHasBackend)
            return
        var model = kmmBackend.exportSchemesModel
        pExportWindow = fKeep(exportComponent.createObject(null, {
            "transientParent": pWindow, "pSchemes": model[0], "pPackage": model[1] }))
        pExportWindow.show()
    }
    function fImport() {
        openDialog.open()
    }
    // The file chosen for import: a shortcut is ignored.
    function fCheckAndShow(fileUrl) {
        var text = fileUrl.toString()
        if (text.length === 0 || text.toLowerCase().endsWith(".lnk") || !pHasBackend)
            return
        if (kmmBackend.getImportSchemesModel(fileUrl)) {
            pImportWindow = fKeep(importComponent.createObject(null, { "transientParent": pWindow }))
            pImportWindow.imported.connect(root.imported)
            pImportWindow.show()
        } else {
            fKeep(incompatibleComponent.createObject(null, { "transientParent": pWindow })).show()
        }
    }
    function fConfirmUpdate() {
        var p = fKeep(updateComponent.createObject(null, { "transientParent": pWindow }))
        p.firstClicked.connect(function() {
            root.updateStarted()
            if (root.pHasBackend)
                kmmBackend.onUpdateCfgClicked()
        })
        p.show()
    }

    FileDialog {
        id: openDialog
        title: qsTr("Select files")
        selectExisting: true
        selectMultiple: false
        nameFilters: [qsTr("Cfg files (*.cfg)")]
        folder: shortcuts.documents
        onAccepted: root.fCheckAndShow(fileUrl)
    }
    Component {
        id: exportComponent
        KmmSchemesExportWindow { }
    }
    Component {
        id: importComponent
        KmmSchemesImportWindow { }
    }
    Component {
        id: incompatibleComponent

        UiMessageDialog {
            id: prompt
            objectName: "incompatibleSchemePrompt"
            title: qsTr("Incompatible control scheme")
            pDescription: qsTr("You can only import and use Control Schemes exported from %1 version 4.180 and above.")
                .arg(root.pProductName)
            pHyperlink: qsTr("Learn why")
            onHyperlinkClicked: {
                if (typeof uiBackend !== "undefined" && uiBackend)
                    uiBackend.openHelpArticle("invalid_scheme")
            }
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        objectName: "incompatibleOkay"
                        pText: qsTr("Okay")
                        onClicked: prompt.close()
                    }
                ]
            }
        }
    }
    Component {
        id: updateComponent

        UiSettingsPrompt {
            objectName: "updateControlsPrompt"
            title: qsTr("Update control schemes")
            pDescription: qsTr("All control schemes provided by %1 will be updated. Any edits made previously will be removed.")
                .arg(root.pProductName)
            pFirstText: qsTr("Update")
            pSecondText: qsTr("Cancel")
        }
    }
}
