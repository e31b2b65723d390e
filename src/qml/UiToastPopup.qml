// A message box in a window of its own under its transient parent; it
// closes itself after two seconds.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property alias pToastMessage: message.text
    property alias pToastTimer: timer
    property alias pBackground: box

    function fShowMessage(widthOffset, verticalOffsetRatio) {
        var ratio = verticalOffsetRatio === undefined ? 0.85 : verticalOffsetRatio
        var offset = widthOffset === undefined ? 0 : widthOffset
        if (transientParent) {
            x = transientParent.x + (transientParent.width - width) / 2 - offset
            y = transientParent.y + transientParent.height * ratio
        }
        show()
        timer.restart()
    }
    function fClosePopup() {
        timer.stop()
        close()
        destroy()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: box.width
    height: box.height

    Rectangle {
        id: box
        width: message.implicitWidth + 40
        height: message.implicitHeight + 16
        radius: 14
        color: UiTheme.colors.overLayBlack

        Text {
            textFormat: Text.PlainText
            id: message
            anchors.centerIn: parent
            font: UiTheme.fonts.bodyLarge
            color: UiTheme.colors.primary10
        }
    }

    Timer {
        id: timer
        interval: 2000
        onTriggered: root.fClosePopup()
    }

    UiWindowMask {
        id: windowMask
        pTarget: box
        pRadius: box.radius
    }
}
