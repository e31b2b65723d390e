// The MOBA D-pad's cancel point.
import QtQuick 2.15

KmmEditorSubItem {
    pType: "MOBACancel"
    pTitle: qsTr("Cancel")
    pXProp: "cancelX"
    pYProp: "cancelY"
    pMarkerColor: UiTheme.colors.dangerNormal
}
