// The way out of full screen: a small window at the top centre of the
// screen, over the game, naming the full-screen shortcut, that shows for a
// while after entering full screen and when the program asks.
import QtQuick 2.15
import QtQuick.Window 2.15
import UiWindowMask 1.0

Window {
    id: root

    property var pWindow: null
    // How long the hint stays.
    property int pHintMs: 4000

    // The full-screen shortcut as the user set it ("F11"), empty when none.
    readonly property string pShortcut: {
        if (typeof uiBackend === "undefined" || !uiBackend || typeof plrBackend === "undefined" || !plrBackend)
            return ""
        var combo = plrBackend.getDisplayComboFromNameCombo(uiBackend.confGetString("kbo.shortcut.toggle_fullscreen"))
        return combo ? combo : ""
    }

    // At the top centre of the screen the window fills. The window becomes
    // full screen only after the call that shows the hint, so its own
    // geometry is still the windowed one: the screen's is used.
    function fShowFor(ms) {
        hideTimer.interval = ms
        var s = pWindow ? pWindow.screen : null
        var left = s ? s.virtualX : 0
        var areaWidth = s ? s.width : (pWindow ? pWindow.width : width)
        x = left + Math.round((areaWidth - width) / 2)
        y = (s ? s.virtualY : 0) + 16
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
        // Opaque: under a compositing manager the game would show through
        // its text.
        color: UiTheme.colors.primary100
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
                objectName: "exitFullScreenText"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: root.pShortcut.length > 0 ? qsTr("Exit full screen") + " (" + root.pShortcut + ")"
                                                : qsTr("Exit full screen")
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
