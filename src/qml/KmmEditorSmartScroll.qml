// The controls editor's item of a Smart scroll control (SmartScroll).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "SmartScroll"
    pTitle: qsTr("Smart scroll")
    pKeyProps: []
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "speed", label: qsTr("Speed") },
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
