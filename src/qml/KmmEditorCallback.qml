// The controls editor's item of a Callback control (Callback).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Callback"
    pTitle: qsTr("Callback")
    pKeyProps: []
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "id", label: qsTr("Id") },
        { name: "action", label: qsTr("Action") },
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
