// The controls editor's item of a D-pad control (Dpad).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Dpad"
    pTitle: qsTr("D-pad")
    pKeyProps: ["keyUp", "keyLeft", "keyDown", "keyRight"]
    pKeyLabels: ["↑", "←", "↓", "→"]
    pMarkerColor: UiTheme.colors.notice
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "radius", label: qsTr("Radius") },
        { name: "speed", label: qsTr("Speed") },
        { name: "deadzoneRadius", label: qsTr("Dead zone") },
        { name: "gamepadStick", label: qsTr("Gamepad stick") },
        { name: "dpadTitle", label: qsTr("Title") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
