// The controls editor's item of a Scroll control (Scroll).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Scroll"
    pTitle: qsTr("Scroll")
    pKeyProps: []
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "speed", label: qsTr("Speed") },
        { name: "amplitude", label: qsTr("Amplitude") },
        { name: "override", label: qsTr("Override") }
    ]
}
