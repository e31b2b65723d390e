// The overlay's item of a direction pad: the four keys at the top, left,
// right and bottom of a square one unit plus pRadius percent of the render
// width wide (the player's render area, else the overlay window, which
// covers it); a key without text is left out.
import QtQuick 2.15
import QtQuick.Window 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property string pKeyUpText: ""
    property string pKeyDownText: ""
    property string pKeyLeftText: ""
    property string pKeyRightText: ""
    property real pRadius: 0

    readonly property real pUnit: 27 * pScreenWidth / (pScalingFactor * 1920)
    readonly property real pRenderWidth: {
        if (typeof plrBackend !== "undefined" && plrBackend && plrBackend.glWinRect
                && plrBackend.glWinRect.length > 2)
            return plrBackend.glWinRect[2]
        return Window.width
    }

    width: pUnit + pRadius * pRenderWidth / 100
    height: width
    opacity: controlOpacity

    Rectangle {
        anchors.centerIn: parent
        width: parent.width - root.pUnit / 2
        height: width
        radius: width / 2
        color: "transparent"
        border.color: UiTheme.colors.overLayBright
        border.width: Math.max(1, root.pUnit / 14)
    }

    KmmOverlayKeyBadge {
        objectName: "kmmDpadUp"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        pKeyText: root.pKeyUpText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmDpadLeft"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        pKeyText: root.pKeyLeftText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmDpadRight"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        pKeyText: root.pKeyRightText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    KmmOverlayKeyBadge {
        objectName: "kmmDpadDown"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        pKeyText: root.pKeyDownText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
}
