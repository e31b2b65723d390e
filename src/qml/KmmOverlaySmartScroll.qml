// The overlay's icon of a smart-scroll control (a weapon wheel); its screen
// position is where the pop-up of the scrolled entries opens.
import QtQuick 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0

    // Tells the key-mapping manager where the icon is on the screen.
    function fSetSmartScrollCoords() {
        var p = root.mapToGlobal(0, 0)
        if (typeof kmmBackend !== "undefined" && kmmBackend)
            kmmBackend.kmmSetSmartScrollPos(p.x, p.y)
    }

    width: 32
    height: 32
    opacity: controlOpacity

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/overlay_smart_scroll.svg"
    }
}
