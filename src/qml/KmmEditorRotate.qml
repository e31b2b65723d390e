// The controls editor's item of a Rotate control (Rotate).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Rotate"
    pTitle: qsTr("Rotate")
    pKeyProps: ["keyClock", "keyAntiClock"]
    pKeyLabels: ["↻", "↺"]
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "radius", label: qsTr("Radius") },
        { name: "startingAngle", label: qsTr("Starting angle") },
        { name: "speed", label: qsTr("Speed") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
