// The Pan's crosshair: where it shows over the game while aiming.
import QtQuick 2.15

KmmEditorSubItem {
    pType: "Crosshair"
    pTitle: "\u271B"
    pXProp: "crosshairX"
    pYProp: "crosshairY"
    pMarkerColor: UiTheme.colors.warning
}
