// The controls editor's item of a State control (State).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "State"
    pTitle: qsTr("State")
    pKeyProps: ["key"]
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "name", label: qsTr("Name") },
        { name: "model", label: qsTr("Model") },
        { name: "delay", label: qsTr("Delay (ms)") },
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
