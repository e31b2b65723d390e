// The Pan's look-around point and its key.
import QtQuick 2.15

KmmEditorSubItem {
    pType: "PanLookAround"
    pTitle: qsTr("Look around")
    pXProp: "lookAroundX"
    pYProp: "lookAroundY"
    pKeyProp: "keyLookAround"
    pMarkerColor: UiTheme.colors.notice
}
