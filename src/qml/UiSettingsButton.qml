// A tab button of the settings window: its text, an accent underline while
// selected and an optional red dot after the text.
import QtQuick 2.15
import QtQuick.Controls 2.15

AbstractButton {
    id: root

    property bool pSelected: false
    property bool pShowRedDot: false

    hoverEnabled: true
    implicitWidth: 180
    implicitHeight: 40
    leftPadding: 16
    rightPadding: 12

    background: Rectangle {
        color: root.pSelected ? UiTheme.colors.primary70 : root.hovered ? UiTheme.colors.primary80 : "transparent"
        radius: 6

        Rectangle {
            visible: root.pSelected
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: root.leftPadding
            anchors.rightMargin: root.rightPadding
            height: 1.5
            color: UiTheme.colors.accentNormal
        }
    }

    contentItem: Row {
        spacing: 6

        Text {
            textFormat: Text.PlainText
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.availableWidth - (root.pShowRedDot ? 12 : 0))
            text: root.text
            font: root.pSelected ? UiTheme.fonts.titleSmall : UiTheme.fonts.bodyLarge
            color: root.pSelected ? UiTheme.colors.subWindowHeaderClick : UiTheme.colors.primary20
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "tabRedDot"
            visible: root.pShowRedDot
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: UiTheme.colors.dangerNormal
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 6
        color: "transparent"
        border.color: UiTheme.colors.focus
        border.width: 1
        visible: root.visualFocus
    }
}
