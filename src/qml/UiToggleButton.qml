// A switch drawn with the size set's asset + "On"/"Off" (+ "_hover"); its
// tool-tip shows while the pointer rests on the indicator.
import QtQuick 2.15
import QtQuick.Controls 2.15
import UiToolTipControl 1.0
import UiShortcutToolTip 1.0

Switch {
    id: root

    property var pSize: UiTheme.toggleButtons.sizes.medium
    property int pMouseCursor: Qt.PointingHandCursor
    property bool pUseShortcutTooltip: false
    readonly property bool pIndicatorHovered: indicatorArea.containsMouse && !root.pressed

    hoverEnabled: true
    padding: 0
    spacing: pSize.spacing
    font: pSize.textFont
    opacity: enabled ? 1 : 0.4

    indicator: UiImage {
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        width: root.pSize.iconWidth
        height: root.pSize.iconHeight
        asset: root.pSize.iconAsset + (root.checked ? "On" : "Off") + (root.hovered || root.down ? "_hover" : "")
        pImageWidth: root.pSize.iconWidth
        pImageHeight: root.pSize.iconHeight

        MouseArea {
            id: indicatorArea
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            cursorShape: root.pMouseCursor
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.color: UiTheme.colors.focus
            border.width: 1
            visible: root.visualFocus
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + (root.text.length > 0 ? root.spacing : 0)
        textFormat: Text.PlainText
        text: root.text
        font: root.font
        color: UiTheme.toggleButtons.colors.accent.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    onPIndicatorHoveredChanged: {
        if (pUseShortcutTooltip)
            UiShortcutToolTip.visible = pIndicatorHovered
        else
            UiToolTip.visible = pIndicatorHovered
    }
}
