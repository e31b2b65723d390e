// The main window's top bar: the product's icon, the instance's name and its
// Android image, a drag area that moves the window (double click: maximise
// or restore), the recording's clock with its stop button, the macro
// control while a macro records or plays, the quests' icons, the raw-mode
// warning, the cursor lock, the mini player, the menu (Quick Launch, window
// sizes, mute all) and the window buttons. Closing may ask for feedback on
// the game in front first.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import DialogButtonModel 1.0
import DialogButtonModelList 1.0
import UiDialogWindow 1.0
import UiToolTipControl 1.0

Rectangle {
    id: root

    property var pWindow: null
    readonly property var pBackend: pWindow ? pWindow.pBackend : null
    // The drag the window follows itself when no window manager moves it.
    property point pDragStart
    property point pWindowStart
    property bool pSelfDrag: false
    readonly property bool pHasUiBackend: typeof uiBackend !== "undefined" && uiBackend !== null
    // The close prompt while it is open. It is made when Alt+F4 asks for it
    // and destroys itself when it closes: a message dialog turns the player's
    // shortcuts off for as long as it exists, so one kept hidden in the bar
    // would block them from the start.
    property QtObject pClosePrompt: null

    color: UiTheme.colors.primary90

    // The narrowest bar that still shows every window button whole: the
    // icon, the title cut to kMinTitleWidth, the image badge and the
    // buttons with their spacing and margins (the macro and sync controls
    // and the status give way). In the mini player the bar keeps only the
    // icon and the buttons a small pinned window needs (its own, the pin,
    // minimise and close), so that it fits the smallest mini player.
    readonly property int kMinTitleWidth: 60
    readonly property int pMinimumWidth: {
        var w = barRow.anchors.leftMargin + barRow.anchors.rightMargin
        var shown = 0
        for (var i = 0; i < barRow.children.length; ++i) {
            var c = barRow.children[i]
            if (!c.visible || c.objectName === "macroControl" || c.objectName === "syncControl")
                continue
            w += c === titleText ? Math.min(c.implicitWidth, kMinTitleWidth) : c.implicitWidth
            ++shown
        }
        return w + Math.max(0, shown - 1) * barRow.spacing
    }

    // What the app in front asks of the top bar.
    property bool questIconVisible: false
    property string feedbackPackage: ""
    property string feedbackLabel: ""
    property bool feedbackShown: false

    function fToggleQuestIcon(show) {
        questIconVisible = show
    }
    // The quest app's pages: "Play & Win", or the rewards center (its red dot
    // goes once the user looked).
    readonly property string kRewardsCenterExtras: JSON.stringify({ "QUERY_STRING": "page=rewards_center" })
    function fOpenQuests(rewardsCenter) {
        if (!pBackend)
            return
        if (rewardsCenter) {
            pWindow.pRewardsRedDot = false
            pBackend.onQuestIconClick("rewards_center", kRewardsCenterExtras)
        } else {
            pBackend.onQuestIconClick("play_and_win", "")
        }
    }
    function fShowFeedbackPopup(pkg, label, show) {
        feedbackPackage = pkg
        feedbackLabel = label
        feedbackShown = show
    }

    // Alt+F4 on any window of the player: ask before closing it.
    function fShowClosePlrMsg() {
        if (pClosePrompt) {
            pClosePrompt.raise()
            pClosePrompt.requestActivate()
            return
        }
        // With a ready list of promoted apps the prompt offers them.
        var promotions = pBackend ? pBackend.pExitPromotionViewModel : null
        if (promotions && promotions.pReady) {
            pClosePrompt = exitPromotionsComponent.createObject(null, {
                "transientParent": pWindow, "pModel": promotions })
            pClosePrompt.closePlayerRequested.connect(root.fCloseRequested)
            pClosePrompt.closing.connect(function() {
                var prompt = root.pClosePrompt
                root.pClosePrompt = null
                prompt.destroy()
            })
        } else {
            pClosePrompt = closePromptComponent.createObject(root)
        }
        pClosePrompt.show()
    }
    Component {
        id: exitPromotionsComponent
        PlrExitPromotionsWindow { }
    }

    // A short notice in the bar ("Gamepad detected"), for ms milliseconds.
    property string pNotice: ""
    function fShowNotice(text, ms) {
        pNotice = text
        noticeTimer.interval = ms
        noticeTimer.restart()
    }
    Timer {
        id: noticeTimer
        onTriggered: root.pNotice = ""
    }
    // While the screen records: its elapsed time; while moments are
    // recorded, that they are. The mode is the backend's (pRecordMode).
    // Once stopped, the recording is written for a moment: the clock and
    // its stop button go at once and the bar says so until it is saved.
    readonly property bool pRecordStopping: pBackend !== null && pBackend.pRecordMode === 2
        && pBackend.pRecordStopping === true
    readonly property bool pRecording: pBackend !== null && pBackend.pRecordMode === 2 && !pRecordStopping
    readonly property bool pMomentsOn: pBackend !== null && pBackend.pRecordMode === 1
    property int pRecordingS: 0
    onPRecordingChanged: pRecordingS = 0
    Timer {
        interval: 1000
        repeat: true
        running: root.pRecording
        onTriggered: root.pRecordingS += 1
    }
    // The recording mode changed (the backend calls it at each change):
    // the clock starts again.
    function fHandleScreenRecordingStateChanged() {
        pRecordingS = 0
    }
    readonly property string pRecordingText: pRecording ? qsTr("Recording %1").arg(fFormatClock(pRecordingS))
        : pRecordStopping ? qsTr("Saving the recording")
        : pMomentsOn ? qsTr("Moments on") : ""
    // The cursor lock's way out shows whatever else the bar tells.
    readonly property string pCursorLockText: pWindow && pWindow.pCursorLocked
        ? qsTr("Cursor locked \u00b7 press Esc to release it") : ""
    readonly property string pStatusText: pNotice.length > 0 ? pNotice
        : pRecordingText.length > 0 && pCursorLockText.length > 0 ? pRecordingText + " \u00b7 " + pCursorLockText
        : pRecordingText.length > 0 ? pRecordingText : pCursorLockText

    // ---- The macro control: shown while a macro records or plays ----
    readonly property var pMnsBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    property bool pMacroVisible: false
    property bool pMacroRecording: false
    property bool pMacroTimer: false
    property bool pMacroPaused: false
    property string pMacroName: ""
    property string pMacroDependent: ""
    property int pMacroIteration: 0
    property int pMacroElapsedS: 0

    function fMacroControlVisibility(visible, isMacroRecording, enableTimer) {
        pMacroVisible = visible
        pMacroRecording = isMacroRecording
        pMacroTimer = enableTimer
        pMacroPaused = false
        pMacroElapsedS = 0
        if (!visible) {
            pMacroName = ""
            pMacroDependent = ""
            pMacroIteration = 0
        }
    }
    function fMacroControlNameUpdate(macroName, dependentName) {
        pMacroName = macroName
        pMacroDependent = dependentName
    }
    function fMacroControlIterationUpdate(count) {
        pMacroIteration = count
    }
    // The stop button, and every stop of the module: the control goes, then
    // the backend stops the macro.
    function fStopMacro() {
        fMacroControlVisibility(false, false, false)
        if (pMnsBackend)
            pMnsBackend.onMacroStopped()
    }
    function fToggleMacroPause(isShortcutUsed) {
        if (!pMacroVisible)
            return
        pMacroPaused = !pMacroPaused
        if (pMnsBackend)
            pMnsBackend.onMacroPaused(isShortcutUsed === true)
    }
    function fFormatClock(seconds) {
        var h = Math.floor(seconds / 3600)
        var m = Math.floor(seconds / 60) % 60
        var s = seconds % 60
        var two = function(n) { return (n < 10 ? "0" : "") + n }
        return (h > 0 ? h + ":" : "") + two(m) + ":" + two(s)
    }
    Timer {
        interval: 1000
        repeat: true
        running: root.pMacroVisible && root.pMacroTimer && !root.pMacroPaused
        onTriggered: root.pMacroElapsedS += 1
    }

    // ---- The sync control: shown while this instance syncs (pause and stop
    // only on the source) ----
    property bool pSyncVisible: false
    property bool pSyncSource: false
    property bool pSyncPaused: false
    function fSyncControlVisibility(visible, isSource) {
        pSyncVisible = visible
        pSyncSource = visible && isSource
        pSyncPaused = false
    }
    function fSyncPauseToggled() {
        pSyncPaused = !pSyncPaused
    }

    // ---- the menu and what it runs ----
    property var pMenu: null
    property bool pMenuWasOpen: false
    // Set by "Mute all instances", cleared by "Unmute all instances".
    property bool pAllMuted: false
    function fOpenMenu() {
        if (pMenu || !pBackend)
            return
        var menu = menuComponent.createObject(null, { "transientParent": pWindow, "pTopBar": root,
                                                      "pToggleItem": menuButton })
        if (!menu)
            return
        menu.closePopup.connect(function() { root.pMenu = null })
        pMenu = menu
        menu.fShowBelow(menuButton)
    }
    Component {
        id: menuComponent
        PlrTopBarMenu {}
    }
    // Every instance's player starts, one after another, and their windows
    // are arranged.
    function fQuickLaunch() {
        if (!pBackend)
            return
        pBackend.launchAndArrangeAllInstances()
        pWindow.fShowToast(qsTr("Starting every instance and arranging their windows"))
    }
    // "Fix window size": the window's border no longer resizes it (a
    // setting of every instance, which the other players read again), or
    // resizes it again.
    function fIsWindowSizeFixed() {
        return pHasUiBackend && uiBackend.confGetBool("kbo.fixed_window_size")
    }
    function fToggleFixedWindowSize() {
        if (!pHasUiBackend)
            return
        var fixed = !fIsWindowSizeFixed()
        uiBackend.confSetBool("kbo.fixed_window_size", fixed)
        uiBackend.confCommit()
        uiBackend.sendSettingStats("hamburger_menu", "fixed_window_size", fixed ? "toggle_on" : "toggle_off")
        if (pBackend)
            pBackend.reloadConfInAllInstances()
        pWindow.fShowToast(fixed ? qsTr("The window keeps its size now") : qsTr("The window can be resized again"))
    }
    function fMuteAllInstances(mute) {
        if (!pBackend)
            return
        pAllMuted = mute
        pBackend.enableMuteModeForRunningInstances(mute)
    }

    // ---- the mini player: a small pinned window in the screen's corner; its
    // button again brings the window back as it was ----
    property bool pMiniMode: false
    // What the mini player changed, to give back: the side bar it hid, the
    // pin it set.
    property bool pMiniHidSideBar: false
    property bool pMiniPinned: false
    function fMiniPlayer() {
        if (!pBackend || pWindow.pFullScreen)
            return
        if (pMiniMode) {
            fEndMiniMode(true)
            return
        }
        if (pWindow.pMaximized)
            pBackend.onRestoreClicked()
        var cameFrom = pWindow.fNativeGeometry()
        pMiniHidSideBar = pWindow.pSideBarShown
        if (pWindow.pSideBarShown)
            pWindow.fToggleSideBar()
        pMiniPinned = !pWindow.pPinnedToTop
        if (!pWindow.pPinnedToTop)
            pWindow.fSetPinToTop(true)
        // The bar first: the mini player's size is no narrower than the bar.
        pMiniMode = true
        pBackend.resizeToMiniPlayer(cameFrom)
    }
    // The mini player ends: the side bar and the pin as they were, and the
    // window where it was when `restore` (else maximise or full screen takes
    // it over). The geometry the mini player came from.
    function fEndMiniMode(restore) {
        if (!pMiniMode || !pBackend)
            return Qt.rect(0, 0, 0, 0)
        pMiniMode = false
        if (pMiniHidSideBar && !pWindow.pSideBarShown)
            pWindow.fToggleSideBar()
        if (pMiniPinned && pWindow.pPinnedToTop)
            pWindow.fSetPinToTop(false)
        pMiniHidSideBar = false
        pMiniPinned = false
        return pBackend.leaveMiniPlayer(restore)
    }
    // Unpinned in the mini player: counted, and the window stays small as
    // the user chose.
    function fTogglePinToTop() {
        var pin = !(pWindow.pPinnedToTop === true)
        if (!pin && pMiniMode && pBackend)
            pBackend.sendMiniModeStats(true)
        if (!pin && pMiniMode) {
            pMiniPinned = false
            pMiniHidSideBar = false
            fEndMiniMode(false)
        }
        pWindow.fSetPinToTop(pin)
    }

    // ---- closing: the feedback pop-up once a game, then the player stops ----
    property QtObject pFeedbackPrompt: null
    function fClosePlayer() {
        if (pBackend)
            pBackend.onCloseCalled()
        else
            pWindow.close()
    }
    function fCloseRequested() {
        if (pFeedbackPrompt)
            return
        if (pBackend && feedbackShown && feedbackPackage.length > 0
                && !pBackend.checkInFeedbackPopupIgnoredList(feedbackPackage)) {
            pBackend.addToFeedbackPopupIgnoredList(feedbackPackage)
            var pkg = feedbackPackage
            var prompt = feedbackComponent.createObject(null, {
                "transientParent": pWindow,
                "title": feedbackLabel.length > 0 ? qsTr("How was %1?").arg(feedbackLabel) : qsTr("How was the game?")
            })
            prompt.firstClicked.connect(function() { root.pBackend.openAppSurvey(pkg) })
            // Whatever the answer, the player closes as asked.
            prompt.closing.connect(function() {
                root.pFeedbackPrompt = null
                root.fClosePlayer()
            })
            pFeedbackPrompt = prompt
            prompt.show()
            return
        }
        fClosePlayer()
    }
    Component {
        id: feedbackComponent
        UiSettingsPrompt {
            objectName: "feedbackPrompt"
            pDialogType: UiDialogWindow.Simple
            pDescription: qsTr("Tell us in a short survey how the game plays on %1.").arg(
                root.pHasUiBackend ? uiBackend.productName : "KestraBox")
            pFirstText: qsTr("Share feedback")
            pSecondText: qsTr("Close")
        }
    }

    function fToggleMaximized() {
        if (!pBackend)
            return
        if (pWindow.pMaximized)
            pBackend.onRestoreClicked()
        else
            pBackend.onMaximizeClicked()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: {
            root.pSelfDrag = !root.pWindow.pMaximized
                && !(root.pBackend ? root.pBackend.startWindowMove() : root.pWindow.startSystemMove())
            if (root.pSelfDrag) {
                root.pDragStart = mapToGlobal(mouse.x, mouse.y)
                root.pWindowStart = Qt.point(root.pWindow.x, root.pWindow.y)
            }
        }
        onPositionChanged: {
            if (!root.pSelfDrag)
                return
            var p = mapToGlobal(mouse.x, mouse.y)
            root.pWindow.x = root.pWindowStart.x + p.x - root.pDragStart.x
            root.pWindow.y = root.pWindowStart.y + p.y - root.pDragStart.y
        }
        onReleased: root.pSelfDrag = false
        onDoubleClicked: root.fToggleMaximized()
    }

    RowLayout {
        id: barRow
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        spacing: 8

        UiImage {
            objectName: "iProductIcon"
            asset: "AppIcon"
            pImageWidth: 18
            pImageHeight: 18
            UiToolTip.text: root.pHasUiBackend ? uiBackend.productName : ""
            HoverHandler {
                onHoveredChanged: parent.UiToolTip.visible = hovered
            }
        }
        UiText {
            id: titleText
            visible: !root.pMiniMode
            Layout.maximumWidth: Math.max(root.kMinTitleWidth, root.width - 330)
            text: root.pWindow ? root.pWindow.title : ""
            font: UiTheme.fonts.titleSmall
            color: UiTheme.colors.primary10
        }
        Rectangle {
            objectName: "iImageBadge"
            visible: root.pWindow && root.pWindow.pImageName.length > 0 && !root.pMiniMode
            implicitWidth: imageLabel.implicitWidth + 12
            implicitHeight: 18
            radius: 4
            color: UiTheme.colors.primary60
            // The instance's processors and memory, as its settings hold them.
            UiToolTip.text: root.pHasUiBackend && root.pWindow && root.pWindow.pImageName.length > 0
                ? qsTr("%1 CPU cores, %2 MB memory").arg(uiBackend.confGetInstanceI32("cpus"))
                                                    .arg(uiBackend.confGetInstanceI32("ram"))
                : ""
            HoverHandler {
                onHoveredChanged: parent.UiToolTip.visible = hovered
            }
            Text {
                textFormat: Text.PlainText
                id: imageLabel
                anchors.centerIn: parent
                text: root.pWindow ? root.pWindow.pImageName : ""
                font: UiTheme.fonts.titleSmallest
                color: UiTheme.colors.primary20
            }
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 20
            // A narrow (portrait) window leaves it little room: the notice and
            // the recording dot never spill over the buttons beside it.
            clip: true

            // The cursor lock's state, or a short notice; while the screen
            // records, its clock and the button that stops it.
            Rectangle {
                objectName: "status"
                anchors.centerIn: parent
                visible: root.pStatusText.length > 0
                width: Math.min(parent.width, status.implicitWidth + 16 + status.recordingDotSpace + status.stopSpace)
                height: 20
                radius: 10
                color: UiTheme.colors.primary60
                // The recording indicator: a red dot while the screen or moments record.
                Rectangle {
                    objectName: "recordingDot"
                    visible: root.pNotice.length === 0 && (root.pRecording || root.pMomentsOn)
                    anchors.left: parent.left
                    anchors.leftMargin: 7
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: UiTheme.colors.dangerNormal
                }
                Text {
                    textFormat: Text.PlainText
                    id: status
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: (recordingDotSpace - stopSpace) / 2
                    readonly property int recordingDotSpace:
                        root.pNotice.length === 0 && (root.pRecording || root.pMomentsOn) ? 12 : 0
                    readonly property int stopSpace: stopRecording.visible ? stopRecording.width + 4 : 0
                    width: Math.max(0, Math.min(implicitWidth,
                                                parent.parent.width - 16 - recordingDotSpace - stopSpace))
                    elide: Text.ElideRight
                    text: root.pStatusText
                    font: UiTheme.fonts.titleSmallest
                    color: UiTheme.colors.primary10
                }
                UiImageButton {
                    id: stopRecording
                    objectName: "topbarStopRecording"
                    visible: root.pNotice.length === 0 && root.pRecording && root.pBackend !== null
                    anchors.right: parent.right
                    anchors.rightMargin: 3
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    pImageWidth: 14
                    pImageHeight: 14
                    asset: "StopRecording"
                    UiToolTip.text: qsTr("Stop recording")
                    onClicked: root.pBackend.startRecording(false)
                }
            }
        }

        // The macro control: what records or plays, its clock or run, pause and stop.
        Rectangle {
            objectName: "macroControl"
            visible: root.pMacroVisible
            implicitWidth: macroRow.implicitWidth + 16
            implicitHeight: 24
            radius: 12
            color: UiTheme.colors.primary70
            border.color: root.pMacroRecording ? UiTheme.colors.dangerNormal : UiTheme.colors.accentNormal
            border.width: 1

            Row {
                id: macroRow
                anchors.centerIn: parent
                spacing: 6

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: root.pMacroRecording ? UiTheme.colors.dangerNormal : UiTheme.colors.success
                    opacity: root.pMacroPaused ? 0.4 : 1
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "macroControlText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: {
                        var what = root.pMacroRecording ? qsTr("Recording a macro")
                            : root.pMacroName.length === 0 ? qsTr("Playing")
                            : root.pMacroDependent.length > 0 && root.pMacroDependent !== root.pMacroName
                                ? root.pMacroName + " \u203a " + root.pMacroDependent : root.pMacroName
                        if (root.pMacroPaused)
                            what = qsTr("%1 (paused)").arg(what)
                        return what
                    }
                    font: UiTheme.fonts.titleSmallest
                    color: UiTheme.colors.primary10
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 220)
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "macroControlCount"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: root.pMacroTimer ? root.fFormatClock(root.pMacroElapsedS)
                        : root.pMacroIteration > 0 ? qsTr("Run %1").arg(root.pMacroIteration) : ""
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary20
                }
                UiImageButton {
                    objectName: "macroControlPause"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    pImageWidth: 16
                    pImageHeight: 16
                    asset: root.pMacroPaused ? "MacroPlay" : "MacroPause"
                    UiToolTip.text: root.pMacroPaused ? qsTr("Resume") : qsTr("Pause")
                    onClicked: root.fToggleMacroPause(false)
                }
                UiImageButton {
                    objectName: "macroControlStop"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    pImageWidth: 16
                    pImageHeight: 16
                    asset: "MacroStop"
                    UiToolTip.text: qsTr("Stop")
                    onClicked: root.fStopMacro()
                }
            }
        }

        // The sync control: who drives whom, and the source's pause and stop.
        Rectangle {
            objectName: "syncControl"
            visible: root.pSyncVisible
            implicitWidth: syncRow.implicitWidth + 16
            implicitHeight: 24
            radius: 12
            color: UiTheme.colors.primary70
            border.color: UiTheme.colors.accentNormal
            border.width: 1
            UiToolTip.text: root.pSyncSource ? qsTr("Syncing operations to other instance(s)")
                                             : qsTr("Syncing operations from another instance.")
            HoverHandler {
                onHoveredChanged: parent.UiToolTip.visible = hovered
            }

            Row {
                id: syncRow
                anchors.centerIn: parent
                spacing: 6

                UiImage {
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "SyncOperations"
                    pImageWidth: 16
                    pImageHeight: 16
                    opacity: root.pSyncPaused ? 0.4 : 1
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "syncControlText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: !root.pSyncSource ? qsTr("Synced")
                        : root.pSyncPaused ? qsTr("Sync paused") : qsTr("Syncing")
                    font: UiTheme.fonts.titleSmallest
                    color: UiTheme.colors.primary10
                }
                UiImageButton {
                    objectName: "syncControlPause"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.pSyncSource
                    width: 18
                    height: 18
                    pImageWidth: 16
                    pImageHeight: 16
                    asset: root.pSyncPaused ? "MacroPlay" : "MacroPause"
                    UiToolTip.text: root.pSyncPaused ? qsTr("Resume") : qsTr("Pause")
                    onClicked: {
                        if (root.pMnsBackend)
                            root.pMnsBackend.onSyncPaused()
                    }
                }
                UiImageButton {
                    objectName: "syncControlStop"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.pSyncSource
                    width: 18
                    height: 18
                    pImageWidth: 16
                    pImageHeight: 16
                    asset: "MacroStop"
                    UiToolTip.text: qsTr("Stop syncing")
                    onClicked: root.pWindow.fStopSyncOperations()
                }
            }
        }

        // The quests, while the cloud offers them (fToggleQuestIcon).
        PlrBarButton {
            objectName: "questPlayAndWin"
            asset: "Quest"
            UiToolTip.text: qsTr("Play & Win")
            visible: root.questIconVisible && root.pBackend !== null && !root.pMiniMode
            onClicked: root.fOpenQuests(false)
        }
        PlrBarButton {
            objectName: "questRewardsCenter"
            asset: "RewardsCenter"
            UiToolTip.text: qsTr("Rewards center")
            visible: root.questIconVisible && root.pBackend !== null && !root.pMiniMode
            onClicked: root.fOpenQuests(true)

            Rectangle {
                objectName: "questRewardsRedDot"
                visible: root.pWindow !== null && root.pWindow.pRewardsRedDot === true
                x: parent.width - width - 3
                y: 3
                width: 6
                height: 6
                radius: 3
                color: UiTheme.colors.dangerNormal
            }
        }
        // Raw mode: the player runs on one processor; the warning says why.
        PlrBarButton {
            objectName: "rawModeWarning"
            asset: "Warning"
            UiToolTip.text: qsTr("Performance warning")
            visible: root.pWindow !== null && root.pWindow.rawMode === true && root.pBackend !== null
                && !root.pMiniMode
            onClicked: root.pBackend.showRawModeWarningPopup()
        }
        PlrBarButton {
            objectName: "cursorLock"
            pShortcut: "toggle_mouse_cursor_lock"
            readonly property bool pLocked: root.pWindow ? root.pWindow.pCursorLocked === true : false
            asset: "CursorLock"
            UiToolTip.text: pLocked ? qsTr("Release the cursor") : qsTr("Lock the cursor in the game")
            visible: root.pBackend !== null && !root.pMiniMode
            onClicked: root.pBackend.onLockMouseCursorClicked()

            Rectangle {
                anchors.fill: parent
                z: -1
                radius: 6
                color: UiTheme.colors.accentNormal
                opacity: 0.3
                visible: parent.pLocked
            }
        }
        PlrBarButton {
            objectName: "miniPlayer"
            asset: "MiniPlayer"
            UiToolTip.text: qsTr("Mini player")
            visible: root.pBackend !== null
            onClicked: root.fMiniPlayer()

            // Lit in the mini player: the same button brings the window back.
            Rectangle {
                anchors.fill: parent
                z: -1
                radius: 6
                color: UiTheme.colors.accentNormal
                opacity: 0.3
                visible: root.pMiniMode
            }
        }
        PlrBarButton {
            objectName: "pinToTop"
            readonly property bool pPinned: root.pWindow ? root.pWindow.pPinnedToTop === true : false
            asset: pPinned ? "Pinned" : "Pin"
            UiToolTip.text: pPinned ? qsTr("Unpin from top") : qsTr("Pin to top")
            onClicked: root.fTogglePinToTop()
        }
        PlrBarButton {
            id: menuButton
            objectName: "menu"
            asset: "Menu"
            UiToolTip.text: qsTr("Menu")
            visible: root.pBackend !== null && !root.pMiniMode
            onPressed: root.pMenuWasOpen = root.pMenu !== null
            onClicked: {
                if (!root.pMenuWasOpen)
                    root.fOpenMenu()
                else if (root.pMenu)
                    root.pMenu.close()
            }
        }
        PlrBarButton {
            objectName: "sidebarToggle"
            visible: !root.pMiniMode
            asset: root.pWindow && root.pWindow.pSideBarShown ? "SidebarHide" : "SidebarShow"
            UiToolTip.text: root.pWindow && root.pWindow.pSideBarShown ? qsTr("Hide side bar") : qsTr("Show side bar")
            onClicked: root.pWindow.fToggleSideBar()
        }
        Rectangle {
            visible: !root.pMiniMode
            implicitWidth: 1
            implicitHeight: 16
            color: UiTheme.colors.primary50
        }
        PlrBarButton {
            objectName: "minimize"
            asset: "Minimize"
            UiToolTip.text: qsTr("Minimize")
            onClicked: root.pWindow.showMinimized()
        }
        PlrBarButton {
            objectName: "maximize"
            visible: !root.pMiniMode
            asset: root.pWindow && root.pWindow.pMaximized ? "Restore" : "Maximize"
            UiToolTip.text: root.pWindow && root.pWindow.pMaximized ? qsTr("Restore") : qsTr("Maximize")
            onClicked: root.fToggleMaximized()
        }
        PlrBarButton {
            objectName: "fullscreen"
            visible: !root.pMiniMode
            pShortcut: "toggle_fullscreen"
            asset: "Fullscreen"
            UiToolTip.text: qsTr("Full screen")
            onClicked: {
                if (root.pBackend)
                    root.pBackend.onFullscreenClicked(true)
            }
        }
        PlrBarButton {
            objectName: "close"
            asset: "WindowClose"
            UiToolTip.text: qsTr("Close")
            onClicked: root.fCloseRequested()
        }
    }

    Component {
        id: closePromptComponent

        UiMessageDialog {
            id: closePrompt
            objectName: "closePrompt"
            transientParent: root.pWindow
            title: qsTr("Close KestraBox?")
            pDescription: qsTr("The apps running in this instance will be closed.")
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        pText: qsTr("Close")
                        onClicked: {
                            closePrompt.close()
                            root.fCloseRequested()
                        }
                    },
                    DialogButtonModel {
                        pText: qsTr("Cancel")
                        pColor: UiTheme.buttons.colors.secondary
                        onClicked: closePrompt.close()
                    }
                ]
            }
        }
    }
}
