// The controls editor's item of a Dont forward keys control (DontForwardKeys).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "DontForwardKeys"
    pTitle: qsTr("Dont forward keys")
    pXProp: ""
    pYProp: ""
    pDefaultX: 8
    pDefaultY: 92
    pKeyProps: []
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
