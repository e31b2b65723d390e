// The controls editor's item of a Send original keys control (SendOriginalKeys).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "SendOriginalKeys"
    pTitle: qsTr("Send original keys")
    pXProp: ""
    pYProp: ""
    pDefaultX: 24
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
