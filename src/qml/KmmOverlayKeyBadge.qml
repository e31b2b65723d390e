// One key badge of the key-controls overlay. The mouse buttons, the arrow
// keys and the pad's direction buttons show their picture; every other key
// its text in a rounded box, one unit high (27 scaled pixels), one unit wide
// for a single character. The text comes from a scheme file: it is always
// shown as plain text.
import QtQuick 2.15

Item {
    id: root

    property string pKeyText: ""
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0

    readonly property real pScale: pScreenWidth / (pScalingFactor * 1920)
    readonly property real pUnit: 27 * pScale
    readonly property var pPictureKeys: ["MouseLButton", "MouseRButton", "MouseMButton", "Left", "Up",
        "Right", "Down", "GamepadDpadUp", "GamepadDpadDown", "GamepadDpadLeft", "GamepadDpadRight"]
    readonly property bool pIsPicture: pPictureKeys.indexOf(pKeyText) >= 0
    readonly property bool pIsMouse: pIsPicture && pKeyText.indexOf("Mouse") === 0
    readonly property string pShownText: {
        switch (pKeyText) {
        case "Space": return qsTr("Space")
        case "MouseXButton1": return qsTr("Mouse X1")
        case "MouseXButton2": return qsTr("Mouse X2")
        case "MouseWheelUp": return qsTr("Wheel up")
        case "MouseWheelDown": return qsTr("Wheel down")
        default: return pKeyText
        }
    }

    visible: pKeyText.length > 0
    width: pIsMouse ? 15 * pScale : pIsPicture ? pUnit - 4 : pShownText.length === 1 ? pUnit : label.implicitWidth + 20
    height: pIsMouse ? 19 * pScale : pIsPicture ? pUnit - 4 : pUnit

    Rectangle {
        objectName: "kmmBadgeBox"
        anchors.fill: parent
        visible: !root.pIsPicture
        radius: height / 2
        color: UiTheme.colors.overlayPrimary
        border.color: UiTheme.colors.accentNormal
        border.width: Math.max(1, root.pScale)
    }

    Text {
        id: label
        objectName: "kmmBadgeText"
        anchors.centerIn: parent
        visible: !root.pIsPicture
        text: root.pShownText
        textFormat: Text.PlainText
        color: UiTheme.colors.white
        font.family: UiTheme.pFontFamily
        font.weight: Font.Medium
        font.pixelSize: Math.max(6, Math.round(13 * root.pScale))
    }

    Image {
        objectName: "kmmBadgeImage"
        anchors.centerIn: parent
        visible: root.pIsPicture
        width: root.pIsMouse ? 21 * root.pScale : parent.width
        height: root.pIsMouse ? width * 19 / 15 : parent.height
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(width, height)
        source: root.pIsPicture ? "qrcAssets/Imap_" + root.pKeyText.replace("GamepadDpad", "") + ".svg" : ""
    }
}
