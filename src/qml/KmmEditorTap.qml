// The controls editor's item of a Tap control (Tap).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Tap"
    pTitle: qsTr("Tap")
    pKeyProps: ["key"]
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
