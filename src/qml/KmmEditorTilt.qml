// The controls editor's item of a Tilt control (Tilt).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Tilt"
    pTitle: qsTr("Tilt")
    pKeyProps: ["keyUp", "keyLeft", "keyDown", "keyRight"]
    pKeyLabels: ["↑", "←", "↓", "→"]
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "radius", label: qsTr("Radius") },
        { name: "speed", label: qsTr("Speed") },
        { name: "maxAngle", label: qsTr("Maximum angle") },
        { name: "autoReset", label: qsTr("Reset on release") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
