// The controls editor's item of a Lock cursor control (LockCursor).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "LockCursor"
    pTitle: qsTr("Lock cursor")
    pXProp: ""
    pYProp: ""
    pDefaultX: 56
    pDefaultY: 92
    pKeyProps: ["key"]
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
