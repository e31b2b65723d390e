// Text elided on the right; while hovered and elided it shows its full text
// as a tool-tip.
import QtQuick 2.15
import UiToolTipControl 1.0

Text {
    id: root

    property alias pMouseArea: mouseArea

    // What it shows often comes from outside (the cloud, a file, the guest):
    // never read as markup, which would also load the pictures it names.
    textFormat: Text.PlainText
    color: UiTheme.colors.primary10
    font: UiTheme.fonts.bodyMedium
    elide: Text.ElideRight
    UiToolTip.text: root.text

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onContainsMouseChanged: {
            if (root.truncated || root.UiToolTip.visible)
                root.UiToolTip.visible = containsMouse && root.truncated
        }
    }
}
