// The overlay's item of a free-look control: driven by keys (pKeyText
// empty), a keyboard picture of 100 x 100 scaled pixels with the four
// direction keys; driven by the mouse, a mouse picture of 32 x 30 scaled
// pixels with the key that starts it.
import QtQuick 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property string pKeyText: ""
    property string pKeyUpText: ""
    property string pKeyDownText: ""
    property string pKeyLeftText: ""
    property string pKeyRightText: ""

    readonly property real pScale: pScreenWidth / (pScalingFactor * 1920)
    readonly property bool pMouse: pKeyText.length > 0

    width: pMouse ? 32 * pScale + mouseBadge.width + 4 * pScale : 100 * pScale
    height: pMouse ? Math.max(30 * pScale, mouseBadge.height) : 100 * pScale
    opacity: controlOpacity

    Image {
        anchors.fill: parent
        visible: !root.pMouse
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/KmmFreeLookKeys.svg"
    }
    KmmOverlayKeyBadge {
        objectName: "kmmFreeLookUp"
        visible: !root.pMouse && pKeyText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        pKeyText: root.pKeyUpText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmFreeLookLeft"
        visible: !root.pMouse && pKeyText.length > 0
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        pKeyText: root.pKeyLeftText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmFreeLookRight"
        visible: !root.pMouse && pKeyText.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        pKeyText: root.pKeyRightText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmFreeLookDown"
        visible: !root.pMouse && pKeyText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        pKeyText: root.pKeyDownText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }

    Image {
        id: mouse
        visible: root.pMouse
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 32 * root.pScale
        height: 30 * root.pScale
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/KmmFreeLookMouse.svg"
    }
    KmmOverlayKeyBadge {
        id: mouseBadge
        objectName: "kmmFreeLookKey"
        visible: root.pMouse
        anchors.left: mouse.right
        anchors.leftMargin: 4 * root.pScale
        anchors.verticalCenter: parent.verticalCenter
        pKeyText: root.pKeyText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
}
