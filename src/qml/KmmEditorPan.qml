// The controls editor's item of an Aim, pan & shoot control (Pan).
import QtQuick 2.15

KmmEditorControlItem {
    pType: "Pan"
    pTitle: qsTr("Aim, pan & shoot")
    pKeyProps: ["keyStartStop"]
    pMarkerColor: UiTheme.colors.dangerNormal
    pCrosshairSettings: true
    pSettings: [
        { name: "sensitivity", label: qsTr("Sensitivity X") },
        { name: "sensitivityRatioY", label: qsTr("Y / X ratio") },
        { name: "mouseAcceleration", label: qsTr("Mouse acceleration") },
        { name: "isLookAroundEnabled", label: qsTr("Look around") },
        { name: "isShootOnClickEnabled", label: qsTr("Shoot on click") },
        { name: "isCrosshairEnabled", label: qsTr("Crosshair") },
        { name: "crosshairSize", label: qsTr("Crosshair size") },
        { name: "crosshairOpacity", label: qsTr("Crosshair opacity") },
        { name: "crosshairColor", label: qsTr("Crosshair colour") },
        { name: "gamepadStick", label: qsTr("Gamepad stick") },
        { name: "gamepadSensitivity", label: qsTr("Gamepad sensitivity") },
        { name: "showOnOverlay", label: qsTr("Show on overlay") }
    ]
    pSubItems: [{ name: "PanLookAround", flag: "isLookAroundEnabled" }, { name: "PanShoot", flag: "isShootOnClickEnabled" }, { name: "Crosshair", flag: "isCrosshairEnabled" }]
    Component.onCompleted: fSyncSubItems()
    Component.onDestruction: fDropSubItems()
}
