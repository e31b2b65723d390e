// The side bar's prompt to try full screen: a small window beside the bar's
// full-screen button, over the game, until the user answers or a while
// passes. The backend decides when it shows (once an installation).
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property var pWindow: null
    readonly property var pBackend: pWindow ? pWindow.pBackend : null
    property int pHideMs: 12000

    // Shows the prompt to the left of item, centred on it, but never above
    // top (the side bar's top: the top bar's buttons stay in sight).
    function fShowBeside(item, top) {
        var p = item.mapToGlobal(0, 0)
        x = p.x - width - 10
        y = Math.max(p.y + (item.height - height) / 2, top === undefined ? -Infinity : top)
        show()
        raise()
        hideTimer.restart()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    width: 264
    height: column.implicitHeight + 28
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100

    Timer {
        id: hideTimer
        interval: root.pHideMs
        onTriggered: root.close()
    }

    Rectangle {
        id: maskedShape
        anchors.fill: parent
        radius: 8
        // Opaque: under a compositing manager the game would show through
        // its text.
        color: UiTheme.colors.primary100
        border.color: UiTheme.colors.primary50

        Column {
            id: column
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8

            Text {
                width: parent.width
                text: qsTr("Play in full screen")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: qsTr("Games fill the whole screen. Press Esc or the button at the top to come back.")
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary30
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                UiButton {
                    objectName: "blurbNotNow"
                    text: qsTr("Not now")
                    pSize: UiTheme.buttons.sizes.small
                    pColor: UiTheme.buttons.colors.secondary
                    onClicked: root.close()
                }
                UiButton {
                    objectName: "blurbTryIt"
                    text: qsTr("Try it")
                    pSize: UiTheme.buttons.sizes.small
                    onClicked: {
                        root.close()
                        if (root.pBackend)
                            root.pBackend.onFullscreenClicked(true)
                    }
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: maskedShape
        pRadius: maskedShape.radius
    }
}
