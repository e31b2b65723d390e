// The controls editor's item of a MOBA Skill pad control (MOBASkill).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "MOBASkill"
    pTitle: qsTr("MOBA Skill pad")
    pKeyProps: ["keyActivate"]
    pMarkerColor: UiTheme.colors.success
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "radius", label: qsTr("Radius") },
        { name: "speed", label: qsTr("Speed") },
        { name: "isCancelSkillEnabled", label: qsTr("Cancel skill") },
        { name: "autoAttack", label: qsTr("Auto attack") },
        { name: "autocastEnabled", label: qsTr("Autocast") },
        { name: "advancedMode", label: qsTr("Advanced mode") },
        { name: "gamepadStick", label: qsTr("Gamepad stick") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
    pSubItems: [{ name: "MOBASkillCancel", flag: "isCancelSkillEnabled" }]
    Component.onCompleted: fSyncSubItems()
    Component.onDestruction: fDropSubItems()
}
