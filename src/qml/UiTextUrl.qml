// Wrapping text whose links show a pointing hand.
import QtQuick 2.15

Text {
    id: root

    color: UiTheme.colors.primary20
    linkColor: UiTheme.colors.accentHover
    font: UiTheme.fonts.bodyMedium
    wrapMode: Text.WordWrap
    textFormat: Text.StyledText

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
