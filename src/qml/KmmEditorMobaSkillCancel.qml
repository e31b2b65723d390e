// A MOBA skill pad's cancel point and its key.
import QtQuick 2.15

KmmEditorSubItem {
    pType: "MOBASkillCancel"
    pTitle: qsTr("Cancel")
    pXProp: "cancelX"
    pYProp: "cancelY"
    pKeyProp: "keyCancel"
    pMarkerColor: UiTheme.colors.dangerNormal
}
