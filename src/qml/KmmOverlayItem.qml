// The overlay's item of a tap, a script, a MOBA skill or a shooting-mode key:
// one key badge.
import QtQuick 2.15

Item {
    id: root

    property real controlOpacity: 1.0
    property real pScreenWidth: 1920
    property real pScalingFactor: 1.0
    property string pKeyText: ""

    width: badge.width
    height: badge.height
    opacity: controlOpacity

    KmmOverlayKeyBadge {
        id: badge
        pKeyText: root.pKeyText
        pScreenWidth: root.pScreenWidth
        pScalingFactor: root.pScalingFactor
    }
}
