// The tool-tip window: wrapped text in a bordered box with a small shadow.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property string toolTipText: ""
    property bool pDisableWrapping: false
    property var pColor: UiTheme.tooltips.colors.accent
    readonly property real pBoxChrome: 2 * 4 + 2 * 1

    // It never takes a click: a press on what lies under it reaches that.
    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
           | Qt.WindowTransparentForInput
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    // A window is whole pixels wide: rounding the text's width down would
    // wrap its last word.
    readonly property int pTextWidth: Math.ceil(label.implicitWidth)
    // A longer text wraps at this width, and the box then takes the width
    // of its widest line.
    readonly property int pMaxTextWidth: 320
    width: Math.ceil(pDisableWrapping ? pTextWidth : label.contentWidth) + pBoxChrome + 2 * shadow.shadowThickness
    height: label.height + pBoxChrome + 2 * shadow.shadowThickness

    UiShadowContainer {
        id: shadow
        glowRadius: 2
        cornerRadius: 4

        Rectangle {
            id: maskedShape
            anchors.fill: parent
            radius: 4
            color: root.pColor.background
            border.color: root.pColor.border
            border.width: 1

            Text {
                textFormat: Text.PlainText
                id: label
                x: 5
                y: 5
                // From the text alone, never from the window (which
                // follows the wrapped lines).
                width: root.pDisableWrapping ? root.pTextWidth : Math.min(root.pTextWidth, root.pMaxTextWidth)
                text: root.toolTipText
                font: UiTheme.fonts.bodyExtraSmall
                color: root.pColor.text
                wrapMode: root.pDisableWrapping ? Text.NoWrap : Text.Wrap
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: maskedShape
        pRadius: maskedShape.radius
    }
}
