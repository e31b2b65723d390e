// The controls editor's item of a Script control (Script).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Script"
    pTitle: qsTr("Script")
    pKeyProps: ["key"]
    pMarkerColor: UiTheme.colors.warning
    pSettings: [
        { name: "x", label: qsTr("X (%)") },
        { name: "y", label: qsTr("Y (%)") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
}
