// The overlay's item of a MOBA movement pad: its picture, 65 scaled pixels
// square.
import QtQuick 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0

    width: 65 * pScreenWidth / (pScalingFactor * 1920)
    height: width
    opacity: controlOpacity

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(width, height)
        source: "qrcAssets/Imap_MOBADpad.svg"
    }
}
