// The controls editor's item of a MOBA D-Pad control (MOBADpad).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "MOBADpad"
    pTitle: qsTr("MOBA D-Pad")
    pKeyProps: ["keyCancel"]
    pKeyLabels: ["×"]
    pMarkerColor: UiTheme.colors.success
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "radius", label: qsTr("Radius") },
        { name: "speed", label: qsTr("Speed") },
        { name: "charSpeed", label: qsTr("Character speed") },
        { name: "isCancelSkillEnabled", label: qsTr("Cancel skill") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
    pSubItems: [{ name: "MOBAHero" }, { name: "MOBACancel", flag: "isCancelSkillEnabled" }]
    Component.onCompleted: fSyncSubItems()
    Component.onDestruction: fDropSubItems()
}
