// A radio button drawn like the check box, from the radio size set.
import QtQuick 2.15
import QtQuick.Controls 2.15

RadioButton {
    id: root

    property var pSize: UiTheme.radioButtons.sizes.medium
    property bool pHovered: hovered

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
        asset: root.pSize.iconAsset + (root.checked ? "On" : "Off") + (root.pHovered || root.down ? "_hover" : "")
        pImageWidth: root.pSize.iconWidth
        pImageHeight: root.pSize.iconHeight

        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: width / 2
            color: "transparent"
            border.color: UiTheme.colors.focus
            border.width: 1
            visible: root.visualFocus
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        textFormat: Text.PlainText
        text: root.text
        font: root.font
        color: root.parent && !root.parent.enabled ? UiTheme.radioButtons.colors.accent.textDisabled
                                                   : UiTheme.radioButtons.colors.accent.text
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
}
