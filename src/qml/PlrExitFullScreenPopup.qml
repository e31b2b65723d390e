// The way out of full screen: a small window at the top of the screen, over
// the game, that shows for a while after entering full screen and when the
// program asks.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property var pWindow: null
    // How long the hint stays.
    property int pHintMs: 4000

    function fShowFor(ms) {
        hideTimer.interval = ms
        x = (pWindow ? pWindow.x + (pWindow.width - width) / 2 : 0)
        y = (pWindow ? pWindow.y : 0) + 16
        show()
        raise()
        hideTimer.restart()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    width: row.implicitWidth + 32
    height: 40
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100

    Timer {
        id: hideTimer
        onTriggered: root.close()
    }

    Rectangle {
        id: maskedShape
        anchors.fill: parent
        radius: height / 2
        color: UiTheme.colors.overlayPrimary
        border.color: UiTheme.colors.primary50

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 10
            UiImage {
                anchors.verticalCenter: parent.verticalCenter
                asset: "ExitFullscreen"
                pImageWidth: 18
                pImageHeight: 18
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Exit full screen")
                font: UiTheme.fonts.titleSmall
                color: UiTheme.colors.primary10
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                root.close()
                var backend = root.pWindow ? root.pWindow.pBackend : null
                if (backend)
                    backend.onFullscreenClicked(false)
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: maskedShape
        pRadius: maskedShape.radius
    }
}
