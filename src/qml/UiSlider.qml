// A horizontal slider: an optional header with the selected and the
// recommended value, a track filled up to a round handle, and optionally the
// range under it.
import QtQuick 2.15
import QtQuick.Controls 2.15

Slider {
    id: root

    property var pSize: UiTheme.sliders.sizes.medium
    property var pColor: UiTheme.sliders.colors.accent
    property string pSelectedValueText: ""
    property string pRecommendedValueText: ""
    property bool pRangeValueVisibility: false

    readonly property bool pHeaderVisible: pSelectedValueText.length > 0 || pRecommendedValueText.length > 0

    hoverEnabled: true
    implicitWidth: 200
    implicitHeight: topPadding + bottomPadding + pSize.handleSize
    leftPadding: pSize.handleSize / 2
    rightPadding: pSize.handleSize / 2
    topPadding: pHeaderVisible ? header.implicitHeight + 6 : 0
    bottomPadding: pRangeValueVisibility ? range.implicitHeight + 4 : 0

    background: Item {
        Item {
            id: header
            visible: root.pHeaderVisible
            width: parent.width
            implicitHeight: Math.max(selectedText.implicitHeight, recommendedText.implicitHeight)

            Text {
                textFormat: Text.PlainText
                id: selectedText
                anchors.left: parent.left
                text: root.pSelectedValueText
                font: root.pSize.textFont
                color: root.enabled ? root.pColor.text : root.pColor.textDisabled
            }
            Text {
                textFormat: Text.PlainText
                id: recommendedText
                anchors.right: parent.right
                text: root.pRecommendedValueText
                font: root.pSize.textFont
                color: root.enabled ? root.pColor.text : root.pColor.textDisabled
            }
        }

        Rectangle {
            id: track
            x: root.leftPadding
            y: root.topPadding + (root.availableHeight - height) / 2
            width: root.availableWidth
            height: root.pSize.sliderHeight
            radius: height / 2
            color: root.enabled ? root.pColor.track : root.pColor.trackDisabled

            Rectangle {
                width: root.visualPosition * parent.width
                height: parent.height
                radius: parent.radius
                color: root.enabled ? root.pColor.fill : root.pColor.fillDisabled
            }
        }

        Item {
            id: range
            visible: root.pRangeValueVisibility
            y: parent.height - implicitHeight
            width: parent.width
            implicitHeight: fromText.implicitHeight

            Text {
                textFormat: Text.PlainText
                id: fromText
                anchors.left: parent.left
                text: root.from
                font: root.pSize.rangeFont
                color: root.enabled ? root.pColor.text : root.pColor.textDisabled
            }
            Text {
                textFormat: Text.PlainText
                anchors.right: parent.right
                text: root.to
                font: root.pSize.rangeFont
                color: root.enabled ? root.pColor.text : root.pColor.textDisabled
            }
        }
    }

    handle: Rectangle {
        x: root.leftPadding + root.visualPosition * root.availableWidth - width / 2
        y: root.topPadding + (root.availableHeight - height) / 2
        width: root.pSize.handleSize
        height: root.pSize.handleSize
        radius: width / 2
        color: root.pColor.handle
        border.width: root.pSize.handleBorder
        border.color: root.enabled ? root.pColor.handleBorder : root.pColor.handleBorderDisabled
        scale: root.pressed ? 1.15 : root.hovered ? 1.08 : 1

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
}
