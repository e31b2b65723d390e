// The overlay's item of a rotation: an anticlockwise arrow with its key on
// the left, a clockwise one with its key on the right; one unit plus pRadius
// percent of the render width wide, half as high.
import QtQuick 2.15
import QtQuick.Window 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property string pKeyClockwiseText: ""
    property string pKeyCounterClockwiseText: ""
    property real pRadius: 0

    readonly property real pUnit: 27 * pScreenWidth / (pScalingFactor * 1920)
    readonly property real pRenderWidth: {
        if (typeof plrBackend !== "undefined" && plrBackend && plrBackend.glWinRect
                && plrBackend.glWinRect.length > 2)
            return plrBackend.glWinRect[2]
        return Window.width
    }

    width: pUnit + pRadius * pRenderWidth / 100
    height: width / 2
    opacity: controlOpacity

    Image {
        id: leftArrow
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(root.pUnit, root.width / 2 - 2)
        height: Math.max(root.pUnit, root.height)
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/KmmRotateAnticlockwise.svg"
        visible: root.pKeyCounterClockwiseText.length > 0
    }
    KmmOverlayKeyBadge {
        objectName: "kmmRotateAnticlockwise"
        anchors.centerIn: leftArrow
        pKeyText: root.pKeyCounterClockwiseText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
    Image {
        id: rightArrow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: leftArrow.width
        height: leftArrow.height
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/KmmRotateClockwise.svg"
        visible: root.pKeyClockwiseText.length > 0
    }
    KmmOverlayKeyBadge {
        objectName: "kmmRotateClockwise"
        anchors.centerIn: rightArrow
        pKeyText: root.pKeyClockwiseText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
}
