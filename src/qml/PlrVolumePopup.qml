// The guest's volume beside the side bar's volume buttons: a small window of
// its own over the render window (which covers the main window's items),
// with the mute button, a slider over the guest's volume steps and the
// level. It closes itself a few seconds after it opened or was last used.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiToolTipControl 1.0
import UiWindowMask 1.0

Window {
    id: root

    // The side bar it belongs to: its volume state and its backend.
    property var pSideBar: null
    readonly property var pBackend: pSideBar ? pSideBar.pBackend : null
    readonly property bool pMuted: pSideBar ? pSideBar.pMuted : false
    readonly property int pLevel: pSideBar ? pSideBar.pCurrentVolumeLevel : 0
    readonly property int pMaxLevel: pSideBar ? pSideBar.pMaxVolumeLevel : 15
    property int pCloseAfterMs: 3000
    // It never has the keyboard: Esc on the game closes it while it shows.
    readonly property bool pClosesOnEsc: true

    // Shows it with its right edge at (right, y) of the screen; autoClose
    // starts its timer.
    function fOpenAt(right, top, autoClose) {
        x = right - width
        y = top
        show()
        raise()
        if (autoClose)
            closeTimer.restart()
        else
            closeTimer.stop()
    }
    function fSetLevel(level) {
        if (pBackend && typeof pBackend.requestSetVolume === "function")
            pBackend.requestSetVolume(level === 0, level, pMaxLevel)
        closeTimer.restart()
    }

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: box.width
    height: box.height

    Timer {
        id: closeTimer
        interval: root.pCloseAfterMs
        onTriggered: root.close()
    }

    Rectangle {
        id: box
        width: 248
        height: 48
        radius: 12
        color: UiTheme.colors.overlayPrimary
        border.color: UiTheme.colors.primary50

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 14
            spacing: 8

            Item {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                UiImageButton {
                    id: muteButton
                    objectName: "volumePopupMute"
                    anchors.fill: parent
                    asset: "Volume"
                    pImageWidth: 20
                    pImageHeight: 20
                    UiToolTip.text: root.pMuted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: {
                        if (root.pBackend && typeof root.pBackend.muteUnmuteVolume === "function")
                            root.pBackend.muteUnmuteVolume()
                        closeTimer.restart()
                    }
                }
                // The muted speaker: a stroke across it.
                Rectangle {
                    anchors.centerIn: parent
                    width: 24
                    height: 2
                    radius: 1
                    rotation: -45
                    color: UiTheme.colors.dangerNormal
                    visible: root.pMuted
                }
            }
            UiSlider {
                id: slider
                objectName: "volumePopupSlider"
                Layout.fillWidth: true
                from: 0
                to: root.pMaxLevel
                stepSize: 1
                value: root.pMuted ? 0 : root.pLevel
                // One request a step, not one a pixel.
                onMoved: {
                    var level = Math.round(value)
                    if (level !== (root.pMuted ? 0 : root.pLevel))
                        root.fSetLevel(level)
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "volumePopupLevel"
                Layout.preferredWidth: 22
                horizontalAlignment: Text.AlignRight
                text: root.pMuted ? "0" : root.pLevel
                font: UiTheme.fonts.bodyMedium
                color: UiTheme.colors.primary10
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: box
        pRadius: box.radius
    }
}
