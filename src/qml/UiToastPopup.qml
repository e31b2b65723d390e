// A message box in a window of its own under its transient parent; it
// closes itself after two seconds (five with an action). An action text
// adds a link that emits actionClicked and closes the toast.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property alias pToastMessage: message.text
    property alias pToastTimer: timer
    property alias pBackground: box
    property string pActionText: ""

    signal actionClicked()

    function fShowMessage(widthOffset, verticalOffsetRatio) {
        var ratio = verticalOffsetRatio === undefined ? 0.85 : verticalOffsetRatio
        var offset = widthOffset === undefined ? 0 : widthOffset
        if (transientParent) {
            x = transientParent.x + (transientParent.width - width) / 2 - offset
            y = transientParent.y + transientParent.height * ratio
        }
        show()
        if (pActionText.length > 0)
            timer.interval = 5000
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
        width: row.implicitWidth + 40
        height: row.implicitHeight + 16
        radius: 14
        color: UiTheme.colors.overLayBlack

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 16

            Text {
                id: message
                textFormat: Text.PlainText
                font: UiTheme.fonts.bodyLarge
                color: UiTheme.colors.primary10
            }
            Text {
                objectName: "toastAction"
                textFormat: Text.PlainText
                visible: root.pActionText.length > 0
                text: root.pActionText
                font: UiTheme.fonts.titleMedium
                color: UiTheme.colors.accentNormal
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        root.actionClicked()
                        root.fClosePopup()
                    }
                }
            }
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
