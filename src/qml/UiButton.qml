// The framework's text button: metrics from a theme size set (pSize),
// colours from a theme colour variant (pColor) in the state the pointer
// gives it (the theme's disabled colours while disabled), an optional icon,
// the text elided and then shown in full as a tool-tip while hovered.
import QtQuick 2.15
import QtQuick.Controls 2.15
import UiToolTipControl 1.0

Button {
    id: root

    property var pSize: UiTheme.buttons.sizes.medium
    property var pColor: UiTheme.buttons.colors.accent
    readonly property var pColorState: !enabled ? (pColor === UiTheme.buttons.colors.transparent
                                                   ? UiTheme.buttons.disabledFlat : UiTheme.buttons.disabled)
        : down ? pColor.click : hovered ? pColor.hover : pColor.normal
    property string asset: ""
    property string extn: ".svg"
    property bool pImageAfterText: false
    // How much wider than its content the button is made (the content stays
    // centred in it).
    property real pExtraWidthAvailable: 0

    text: "Label"
    hoverEnabled: true
    implicitHeight: pSize.height
    implicitWidth: leftPadding + rightPadding + label.implicitWidth
        + (asset.length > 0 ? pSize.iconWidth + spacing : 0)
    leftPadding: pSize.horizontalPadding
    rightPadding: pSize.horizontalPadding
    topPadding: 0
    bottomPadding: 0
    spacing: pSize.spacing
    font: pSize.textFont
    UiToolTip.text: root.text

    background: Item {
        readonly property QtObject gradientBorder: root.pColorState.borderGradient

        Rectangle {
            anchors.fill: parent
            radius: root.pSize.radius
            visible: parent.gradientBorder !== null
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: root.pColorState.borderGradient ? root.pColorState.borderGradient.start : "transparent" }
                GradientStop { position: 1; color: root.pColorState.borderGradient ? root.pColorState.borderGradient.end : "transparent" }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: parent.gradientBorder !== null ? 1 : 0
            radius: Math.max(0, root.pSize.radius - anchors.margins)
            color: root.pColorState.background
            border.width: parent.gradientBorder !== null ? 0 : 1
            border.color: root.pColorState.borderColor
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: root.pSize.radius + 3
            color: "transparent"
            border.color: UiTheme.colors.focus
            border.width: 2
            visible: root.visualFocus
        }
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight

        Row {
            id: content
            // A button made wider than its content keeps the content centred.
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            spacing: root.spacing
            layoutDirection: root.pImageAfterText ? Qt.RightToLeft : Qt.LeftToRight

            UiImage {
                visible: root.asset.length > 0
                anchors.verticalCenter: parent.verticalCenter
                asset: root.asset
                extn: root.extn
                pImageWidth: root.pSize.iconWidth
                pImageHeight: root.pSize.iconHeight
            }
            Text {
                textFormat: Text.PlainText
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Math.max(0, root.availableWidth
                    - (root.asset.length > 0 ? root.pSize.iconWidth + root.spacing : 0)))
                text: root.text
                font: root.font
                color: root.pColorState.textColor
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    onWidthChanged: pExtraWidthAvailable = Math.max(0, width - implicitWidth)
    onImplicitWidthChanged: pExtraWidthAvailable = Math.max(0, width - implicitWidth)
    onHoveredChanged: {
        if (label.truncated || UiToolTip.visible)
            UiToolTip.visible = hovered && label.truncated
    }
}
