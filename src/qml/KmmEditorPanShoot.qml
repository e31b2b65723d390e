// The Pan's shooting point (the left mouse button while aiming).
import QtQuick 2.15

KmmEditorSubItem {
    pType: "PanShoot"
    pTitle: qsTr("Shoot")
    pXProp: "lButtonX"
    pYProp: "lButtonY"
    pMarkerColor: UiTheme.colors.dangerNormal
}
