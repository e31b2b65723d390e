// A 6-pixel progress bar.
import QtQuick 2.15
import QtQuick.Controls 2.15

ProgressBar {
    id: root

    implicitWidth: 200
    implicitHeight: 6

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 6
        radius: 3
        color: UiTheme.colors.overLayTint
    }
    contentItem: Item {
        Rectangle {
            width: root.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: UiTheme.colors.accentNormal
        }
    }
}
