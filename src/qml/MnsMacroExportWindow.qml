// Export macro: tick the macros to write as single files, then pick the
// destination folder. The selection keeps the order of ticking; "Select all"
// rebuilds it in list order. The manager window sets pMacroNames (the
// macros of the list, no folders) and shows it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiFolderDialog 1.0
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root
    objectName: "iMacroExportWindow"

    property var pMacroNames: []
    property var pSelected: []
    readonly property var pBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    readonly property int pShadow: 6

    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    pCancelButton: closeButton
    pDefaultButton: exportButton
    title: qsTr("Export macro")
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: 240 + 2 * pShadow
    height: 200 + 2 * pShadow

    onPMacroNamesChanged: {
        entries.clear()
        for (var i = 0; i < pMacroNames.length; ++i)
            entries.append({ name: pMacroNames[i], checked: false })
        pSelected = []
    }
    onClosing: {
        entries.clear()
        pSelected = []
    }

    function fToggle(index, checked) {
        var name = entries.get(index).name
        entries.setProperty(index, "checked", checked)
        var selected = pSelected.filter(function (n) { return n !== name })
        if (checked)
            selected.push(name)
        pSelected = selected
    }
    function fSelectAll(checked) {
        var selected = []
        for (var i = 0; i < entries.count; ++i) {
            entries.setProperty(i, "checked", checked)
            if (checked)
                selected.push(entries.get(i).name)
        }
        pSelected = selected
    }
    function fExport(folder) {
        if (pBackend && pSelected.length > 0)
            pBackend.onMacroExport(folder, pSelected)
        close()
    }

    ListModel { id: entries }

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
                objectName: "exportClose"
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

        UiCheckBox {
            id: selectAll
            objectName: "exportSelectAll"
            x: 14
            anchors.top: header.bottom
            pSize: UiTheme.checkBoxes.sizes.small
            text: qsTr("Select all")
            enabled: entries.count > 0
            checked: entries.count > 0 && root.pSelected.length === entries.count
            onToggled: root.fSelectAll(checked)
        }

        ListView {
            id: list
            objectName: "exportList"
            anchors.top: selectAll.bottom
            anchors.topMargin: 6
            anchors.bottom: footer.top
            x: 14
            width: parent.width - 20
            clip: true
            model: entries
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: UiCheckBox {
                objectName: "exportEntry_" + model.name
                width: list.width - 10
                pSize: UiTheme.checkBoxes.sizes.small
                text: model.name
                checked: model.checked
                onToggled: root.fToggle(index, checked)
            }
        }

        Item {
            id: footer
            anchors.bottom: parent.bottom
            width: parent.width
            height: 44
            UiButton {
                id: exportButton
                objectName: "exportButton"
                anchors.centerIn: parent
                pSize: UiTheme.buttons.sizes.small
                text: qsTr("Export")
                enabled: root.pSelected.length > 0
                onClicked: folderDialog.open()
            }
        }
    }

    UiFolderDialog {
        id: folderDialog
        title: qsTr("Select destination folder")
        onAccepted: {
            close()
            root.fExport(currentFolder)
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: body
        pRadius: body.radius
    }
}
