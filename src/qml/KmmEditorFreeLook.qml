// The controls editor's item of a Free look control (FreeLook).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "FreeLook"
    pTitle: qsTr("Free look")
    pKeyProps: ["key"]
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "sensitivity", label: qsTr("Sensitivity") },
        { name: "speed", label: qsTr("Speed") },
        { name: "delay", label: qsTr("Delay (ms)") },
        { name: "mouseAcceleration", label: qsTr("Mouse acceleration") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
