// A small round text button of the controls editor's items.
import QtQuick 2.15

Rectangle {
    id: root

    property string pText: ""
    signal clicked()

    width: 22
    height: 22
    radius: 11
    color: area.pressed ? UiTheme.colors.primary80 : area.containsMouse ? UiTheme.colors.primary50 : UiTheme.colors.primary60
    border.width: 1
    border.color: UiTheme.colors.primary40

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: root.pText
        font: UiTheme.fonts.bodyMedium
        color: UiTheme.colors.primary10
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
