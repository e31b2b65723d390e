// An image that takes presses; with pAllowClickThrough a press on a
// transparent pixel (as uiBackend judges it) falls through to the items
// below.
import QtQuick 2.15

UiImage {
    id: root

    property bool pAllowClickThrough: true
    readonly property bool pControlPressed: mouseArea.pressed

    signal pressed(var mouse)
    signal positionChanged(var mouse)
    signal released(var mouse)

    function fHitsVisiblePixel(mouse) {
        if (typeof uiBackend === "undefined" || !uiBackend)
            return true
        return uiBackend.isTransparentClickAccepted(root.source, root.width, root.height, mouse.x, mouse.y)
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: {
            if (root.pAllowClickThrough && !root.fHitsVisiblePixel(mouse)) {
                mouse.accepted = false
                return
            }
            root.pressed(mouse)
        }
        onPositionChanged: root.positionChanged(mouse)
        onReleased: root.released(mouse)
    }
}
