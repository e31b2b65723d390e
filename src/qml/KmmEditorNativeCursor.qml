// The controls editor's item of a Native cursor control (NativeCursor).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "NativeCursor"
    pTitle: qsTr("Native cursor")
    pXProp: ""
    pYProp: ""
    pDefaultX: 40
    pDefaultY: 92
    pKeyProps: ["key"]
    pMarkerColor: UiTheme.colors.primary40
    pSettings: [
        { name: "relativeNorm", label: qsTr("Relative norm") },
        { name: "lockCursorOnRightMouseButtonPressed", label: qsTr("Lock on right button") },
        { name: "startCondition", label: qsTr("Start condition") },
        { name: "enableCondition", label: qsTr("Enable condition") },
        { name: "exclusive", label: qsTr("Exclusive") },
        { name: "exclusiveDelay", label: qsTr("Exclusive delay (ms)") },
        { name: "tweaks", label: qsTr("Tweaks") }
    ]
}
