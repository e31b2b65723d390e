// The controls editor's item of a Mouse wheel control (MouseZoom).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "MouseZoom"
    pTitle: qsTr("Mouse wheel")
    pKeyProps: ["keyModifier"]
    pSettings: [
        { name: "x1", label: qsTr("Finger 1 X") },
        { name: "y1", label: qsTr("Finger 1 Y") },
        { name: "x2", label: qsTr("Finger 2 X") },
        { name: "y2", label: qsTr("Finger 2 Y") },
        { name: "speed", label: qsTr("Speed") },
        { name: "amplitude", label: qsTr("Amplitude") },
        { name: "override", label: qsTr("Override") }
    ]
}
