// The controls editor's item of a Zoom control (Zoom).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Zoom"
    pTitle: qsTr("Zoom")
    pKeyProps: ["keyIn", "keyOut"]
    pKeyLabels: ["+", "−"]
    pSettings: [
        { name: "x1", label: qsTr("Finger 1 X") },
        { name: "y1", label: qsTr("Finger 1 Y") },
        { name: "x2", label: qsTr("Finger 2 X") },
        { name: "y2", label: qsTr("Finger 2 Y") },
        { name: "speed", label: qsTr("Speed") },
        { name: "override", label: qsTr("Override") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
