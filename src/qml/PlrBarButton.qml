// A button of the player's bars: an image button in a 28 x 28 cell that
// lights up under the pointer.
import QtQuick 2.15

UiImageButton {
    id: root

    implicitWidth: 28
    implicitHeight: 28
    pImageWidth: 20
    pImageHeight: 20

    Rectangle {
        anchors.fill: parent
        z: -1
        radius: 6
        color: root.down ? UiTheme.colors.overLayTint : root.hovered ? UiTheme.colors.overLayBright : "transparent"
    }
}
