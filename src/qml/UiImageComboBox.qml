// A combo box whose entries show their text followed by a 16 x 16 asset
// named by the entry's pImageName role (the entry itself without a role).
import QtQuick 2.15

UiComboBox {
    id: root

    property string pImageName: ""

    pEntryContent: Row {
        property var pEntry
        spacing: 8

        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.textRole ? root.fEntryValue(parent.pEntry, root.textRole) : root.fEntryValue(parent.pEntry, "")
            font: UiTheme.fonts.bodySmall
            color: root.pColor.itemText
        }
        UiImage {
            anchors.verticalCenter: parent.verticalCenter
            asset: parent.pEntry ? String(root.fEntryValue(parent.pEntry, root.pImageName)) : ""
            pImageWidth: 16
            pImageHeight: 16
        }
    }
}
