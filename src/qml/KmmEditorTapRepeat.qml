// The controls editor's item of a Repeated Tap control (TapRepeat).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "TapRepeat"
    pTitle: qsTr("Repeated Tap")
    pKeyProps: ["key"]
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "count", label: qsTr("Taps per press") },
        { name: "delay", label: qsTr("Delay (ms)") },
        { name: "repeatUntilKeyUp", label: qsTr("Repeat until key up") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
