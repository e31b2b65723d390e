// The side bar's eco-mode pop-up: eco mode on or off, the frame rate it caps
// the game at, and whether the game's sound plays meanwhile (eco mode mutes
// it). The frame rate is stored for the next time; while eco mode is on it
// applies at once.
import QtQuick 2.15
import QtQuick.Controls 2.15

UiWindowedPopup {
    id: root
    objectName: "ecoModePopup"
    title: qsTr("Eco mode")

    property var pSideBar: null
    readonly property var pWindow: pSideBar ? pSideBar.pWindow : null
    readonly property var pBackend: pSideBar ? pSideBar.pBackend : null
    readonly property bool pEcoMode: pWindow !== null && pWindow.ecoMode === true
    readonly property int kMinFps: 1
    readonly property int kMaxFps: 60

    // Beside item (the bar's button), centred on it.
    function fShowBeside(item) {
        var p = item.mapToGlobal(0, 0)
        x = p.x - width - 6
        y = p.y + (item.height - height) / 2
        show()
        raise()
        requestActivate()
    }

    // Set once the stored values are shown: later changes are the user's.
    property bool pReady: false
    function fFps() {
        return Math.max(kMinFps, Math.min(kMaxFps, Math.round(fpsBox.realValue)))
    }
    function fSetEcoMode(on) {
        if (!pBackend)
            return
        pBackend.enableEcoMode(on, fFps())
        if (pWindow)
            pWindow.ecoMode = on
        // Eco mode starts muted: the sound switch follows.
        soundSwitch.checked = !on
    }
    function fSetFps(fps) {
        if (!pBackend)
            return
        if (pEcoMode) {
            pBackend.setEcoModeMaxFps(fps)
        } else if (typeof uiBackend !== "undefined" && uiBackend) {
            // Kept for the next time: the game runs at its own rate meanwhile.
            uiBackend.confSetInstanceI32("eco_mode_max_fps", fps)
            uiBackend.confCommit()
        }
    }

    contentWidth: 260
    contentHeight: column.implicitHeight + 28

    Component.onCompleted: {
        if (pBackend)
            fpsBox.realValue = Math.max(kMinFps, Math.min(kMaxFps, pBackend.getEcoModeMaxFps()))
        soundSwitch.checked = !(pSideBar && pSideBar.pMuted)
        pReady = true
    }

    Rectangle {
        width: root.contentWidth
        height: root.contentHeight
        radius: 8
        color: UiTheme.colors.primary80
        border.color: UiTheme.colors.primary60

        Column {
            id: column
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10

            Item {
                width: parent.width
                height: 26
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Eco mode")
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.primary10
                }
                UiToggleButton {
                    id: ecoSwitch
                    objectName: "ecoModeSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: root.pEcoMode
                    onToggled: {
                        root.fSetEcoMode(checked)
                        // The window's state decides from here on, whoever changes it.
                        checked = Qt.binding(function() { return root.pEcoMode })
                    }
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: qsTr("Saves power while the game runs without you: a lower frame rate and no sound.")
                font: UiTheme.fonts.bodySmall
                color: UiTheme.colors.primary30
            }
            Item {
                width: parent.width
                height: 24
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Frame rate (FPS)")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
                UiSpinBox {
                    id: fpsBox
                    objectName: "ecoModeFps"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 72
                    realFrom: root.kMinFps
                    realTo: root.kMaxFps
                    onRealValueChanged: {
                        if (root.pReady)
                            root.fSetFps(root.fFps())
                    }
                }
            }
            Item {
                width: parent.width
                height: 26
                opacity: root.pEcoMode ? 1 : 0.4
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Play sound")
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary20
                }
                UiToggleButton {
                    id: soundSwitch
                    objectName: "ecoModeSound"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: root.pEcoMode
                    onToggled: {
                        if (root.pBackend)
                            root.pBackend.forceMuteUnmute(!checked)
                    }
                }
            }
        }
    }
}
