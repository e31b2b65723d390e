// An icon (with an optional red dot) and a text; a click anywhere emits
// clicked.
import QtQuick 2.15
import QtQuick.Controls 2.15

Control {
    id: root

    property string pText: ""
    property color pTextColor: pHovered ? UiTheme.colors.primary10 : UiTheme.colors.primary20
    property string pImageAsset: ""
    property real pImageWidth: 16
    property real pImageHeight: 16
    property bool pHovered: hovered
    property color pBackgroundColor: "transparent"
    property color pBorderColor: "transparent"
    property real pBorderWidth: 0
    property bool pShowRedDot: false
    default property alias children: row.data

    signal clicked()

    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    background: Rectangle {
        color: root.pBackgroundColor
        border.color: root.pBorderColor
        border.width: root.pBorderWidth
        radius: 4
    }

    contentItem: Row {
        id: row
        spacing: 10

        Item {
            width: root.pImageWidth
            height: root.pImageHeight
            anchors.verticalCenter: parent.verticalCenter

            UiImage {
                anchors.fill: parent
                asset: root.pImageAsset.length > 0 ? root.pImageAsset + (root.pHovered ? "_hover" : "") : ""
                pImageWidth: root.pImageWidth
                pImageHeight: root.pImageHeight
            }
            Rectangle {
                visible: root.pShowRedDot
                width: 4
                height: 4
                radius: 2
                color: UiTheme.colors.dangerNormal
                x: parent.width - width / 2
                y: -height / 2
            }
        }
        Text {
            textFormat: Text.PlainText
            visible: text.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.pText
            color: root.pTextColor
            font: UiTheme.fonts.bodyLarge
            lineHeightMode: Text.FixedHeight
            lineHeight: 16
            elide: Text.ElideRight
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
