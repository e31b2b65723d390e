// The side bar at the right of the render area: the display's commands
// (full screen, rotation, the game's orientation), the guest's volume as its
// host calls report it, the game controls (the schemes pop-up, the controls
// editor), eco mode, airplane mode, APK installs and the tools. Buttons of
// commands the player offers later show when the backend has them.
import QtQuick 2.15
import QtQuick.Dialogs 1.3 as Dialogs
import QtQuick.Layouts 1.15
import UiDialogWindow 1.0
import UiFolderDialog 1.0
import UiToolTipControl 1.0

Rectangle {
    id: root

    property var pWindow: null
    readonly property var pBackend: pWindow ? pWindow.pBackend : null
    property bool pMuted: false
    property int pCurrentVolumeLevel: 7
    property int pMaxVolumeLevel: 15
    property bool macroButtonEnabled: true

    // The app in front allows macros (or not).
    function fUpdateMacroBtnEnabled(enabled) {
        macroButtonEnabled = enabled
    }

    color: UiTheme.colors.primary90

    function fInitVolume(mute, volume, maxVolume) {
        pMuted = mute
        pCurrentVolumeLevel = volume
        pMaxVolumeLevel = maxVolume
    }

    function fVolumeChangedCb(mute, volume) {
        pMuted = mute
        pCurrentVolumeLevel = volume
    }

    // A plain recording started or ended: its end says where the video goes.
    function fToggleScreenRecordingStatus(started) {
        if (pWindow)
            pWindow.fShowToast(started ? qsTr("Recording the screen") : qsTr("Saving the recording"))
    }

    // A screenshot reached the media folder, a recording the recordings
    // folder or a moment the moments folder: the toast names the file and
    // offers to show it in its folder.
    function fShowMediaSavedPopup(text, path) {
        if (!pWindow)
            return
        var name = path ? String(path).replace(/^.*\//, "") : ""
        var video = /\.mp4$/i.test(name)
        if (name.length === 0 || !fHas(video ? "openSystemFolder" : "openMediaFolder")) {
            pWindow.fShowToast(text)
            return
        }
        var file = String(path)
        pWindow.fShowToastWithAction(qsTr("%1 %2").arg(text).arg(name), qsTr("Open folder"), function() {
            if (video)
                root.pBackend.openSystemFolder(file)
            else
                root.pBackend.openMediaFolder(name)
        })
    }

    // ---- what the player's shortcuts and modules tell the bar ----
    // Key mapping on or off (the shortcut flipped it).
    property bool pGameControlsEnabled: true
    function fToggleGameControlsState(on) {
        pGameControlsEnabled = on === true
        if (pWindow)
            pWindow.fShowToast(pGameControlsEnabled ? qsTr("Game controls enabled") : qsTr("Game controls disabled"))
    }
    // The key-controls overlay over the game shown or hidden.
    property bool pOnScreenControlsVisible: typeof uiBackend !== "undefined" && uiBackend
        && typeof uiBackend.confGetBool === "function" ? uiBackend.confGetBool("kbo.key_controls_overlay_enabled") : false
    function fToggleGameControlsVisibility(show) {
        pOnScreenControlsVisible = show === true
        if (pWindow)
            pWindow.fShowToast(pOnScreenControlsVisible ? qsTr("On-screen controls shown")
                                                        : qsTr("On-screen controls hidden"))
    }
    // The gamepad's controls in use (false: the pad went away).
    property bool pGamepadControlsSelected: false
    function fToggleGamepadControlsState(on) {
        pGamepadControlsSelected = on === true
        if (pSchemesPopup && typeof pSchemesPopup.fRefresh === "function")
            pSchemesPopup.fRefresh()
    }
    // Airplane mode as the instance stores it; the button and the shortcut
    // switch it.
    property bool pAirplaneMode: typeof uiBackend !== "undefined" && uiBackend
        && typeof uiBackend.confGetInstanceBool === "function" ? uiBackend.confGetInstanceBool("airplane_mode_active")
                                                                : false
    function fToggleAirplaneModeSetting(on) {
        pAirplaneMode = on === true
    }
    function fSetAirplaneMode(on) {
        if (!fHas("setAirplaneModeSetting"))
            return
        pAirplaneMode = on
        pBackend.setAirplaneModeSetting(on)
    }
    // The mute shortcut: the guest's sound flips, and the level shows.
    function fRequestMuteUnmute() {
        if (!fHas("muteUnmuteVolume"))
            return
        pBackend.muteUnmuteVolume()
        if (pWindow && pWindow.pFullScreen !== true)
            fShowVolumeLevel()
    }
    function fGetTrimMemoryBtnEnabled() {
        return trimMemoryButton.pOffered && trimMemoryButton.enabled
    }
    function fTrimMemoryClick() {
        if (fHas("onTrimMemoryClicked"))
            pBackend.onTrimMemoryClicked()
    }
    // The recording shortcut: as the button, a plain recording starts or stops.
    function fHandleScreenRecordingShortcut() {
        if (!fHas("startRecording"))
            return
        pBackend.startRecording(!(pBackend.pRecordMode === 2))
    }
    // ---- Moments: the switch records the last seconds all along; the
    // button (or its shortcut) saves the last 30 s as a moment ----
    readonly property bool pMomentsOn: pBackend !== null && pBackend.pRecordMode === 1
    // The moments notice under the switch, while moments are recorded.
    property bool pMomentsNotificationVisible: false
    onPMomentsOnChanged: pMomentsNotificationVisible = pMomentsOn
    function fShowToast(text) {
        if (pWindow)
            pWindow.fShowToast(String(text))
    }
    // A moment was asked for while the last one is still being made.
    function fShowMomentRunningToast(text) {
        fShowToast(text)
    }
    function fCloseMomentsNotification() {
        pMomentsNotificationVisible = false
    }
    // Moments record a game: not the home screen, nor before an app is in front.
    function fMomentsAvailable() {
        if (!fHas("isMomentsModeAvailable") || !fHas("getForegroundPackage"))
            return true
        return pBackend.isMomentsModeAvailable(pBackend.getForegroundPackage())
    }

    // A moment is being saved (state true) or was (false): the media button
    // turns while it is, and the toast that says so ("Processing Moment")
    // stays until then (a minute at most); the text, when there is one,
    // tells where it went.
    readonly property int kMomentToastMaxMs: 60000
    property bool pMediaLoading: false
    function fToggleMediaLoaderState(state, popupMsg) {
        pMediaLoading = state === true
        if (pWindow && typeof pWindow.fHoldToast === "function") {
            if (pMediaLoading)
                pWindow.fHoldToast(kMomentToastMaxMs)
            else
                pWindow.fEndHeldToast()
        }
        if (pMediaLoading || !popupMsg || String(popupMsg).length === 0)
            return
        if (pWindow && pWindow.pFullScreen !== true)
            pWindow.fShowToast(String(popupMsg))
    }

    // ---- APK installs: a file chosen on the host goes to the guest ----
    function fGetInstallApkBtnEnabled() {
        return installApkButton.pOffered && installApkButton.enabled
    }
    function fHandleInstallApkBtnClicked() {
        if (!fHas("onInstallApkClicked"))
            return
        apkDialog.active = true
        apkDialog.item.open()
    }
    function fInstallApkFile(url) {
        var path = decodeURIComponent(String(url).replace(/^file:\/\//, ""))
        if (path.length > 0)
            pBackend.onInstallApkClicked(path)
    }
    Loader {
        id: apkDialog
        active: false
        sourceComponent: Component {
            Dialogs.FileDialog {
                title: qsTr("Choose an APK file")
                nameFilters: [qsTr("APK files") + " (*.apk)"]
                selectMultiple: false
                // Not the player's working folder: where downloads land.
                folder: typeof uiBackend !== "undefined" && uiBackend ? uiBackend.userFilesFolder() : shortcuts.home
                onAccepted: root.fInstallApkFile(fileUrl)
            }
        }
    }

    // ---- eco mode and the game's orientation: pop-ups beside their buttons ----
    property var pEcoPopup: null
    property bool pEcoWasOpen: false
    function fGetEcoModeBtnEnabled() {
        return ecoModeButton.pOffered && ecoModeButton.enabled
    }
    function fOpenEcoModePopup() {
        if (pEcoPopup || !fHas("enableEcoMode"))
            return
        var popup = ecoModePopupComponent.createObject(null, { "transientParent": pWindow, "pSideBar": root,
                                                               "pToggleItem": ecoModeButton })
        if (!popup)
            return
        popup.closePopup.connect(function() { root.pEcoPopup = null })
        pEcoPopup = popup
        popup.fShowBeside(ecoModeButton)
    }
    Component {
        id: ecoModePopupComponent
        PlrEcoModePopup {}
    }
    property var pOrientationPopup: null
    property bool pOrientationWasOpen: false
    function fOpenGameOrientationPopup() {
        if (pOrientationPopup || !fHas("setGameOrientation"))
            return
        var popup = orientationPopupComponent.createObject(null, { "transientParent": pWindow, "pSideBar": root,
                                                                   "pToggleItem": orientationButton })
        if (!popup)
            return
        popup.closePopup.connect(function() { root.pOrientationPopup = null })
        pOrientationPopup = popup
        popup.fShowBeside(orientationButton)
    }
    Component {
        id: orientationPopupComponent
        PlrGameOrientationPopup {}
    }
    // The game restarts in its new orientation once the user agrees.
    function fConfirmGameOrientation(orientation) {
        var prompt = orientationPrompt.createObject(null, {
            "transientParent": pWindow,
            "pDescription": orientation === "Portrait" ? qsTr("The game closes and opens again in portrait.")
                                                       : qsTr("The game closes and opens again in landscape.")
        })
        prompt.firstClicked.connect(function() {
            if (root.fHas("setGameOrientation"))
                root.pBackend.setGameOrientation(orientation)
        })
        prompt.show()
    }
    Component {
        id: orientationPrompt
        UiSettingsPrompt {
            objectName: "gameOrientationPrompt"
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Restart the game?")
            pFirstText: qsTr("Restart game")
            pSecondText: qsTr("Cancel")
        }
    }

    // The volume buttons show the level the guest reports.
    function fShowVolumeLevel() {
        fOpenVolumePopupBeside(true)
    }
    // The volume pop-up left of the bar, level with the volume buttons (with
    // the nearest end of the bar's view of its buttons while they are
    // scrolled out of it; with the bar's middle where the bar has none);
    // autoClose starts its timer.
    function fOpenVolumePopupBeside(autoClose) {
        var top = volumeUpButton.mapToItem(root, 0, 0).y
        var bottom = volumeDownButton.mapToItem(root, 0, volumeDownButton.height).y
        var centre = !volumeUpButton.visible ? root.height / 2
            : Math.max(buttonsArea.y, Math.min(buttonsArea.y + buttonsArea.height, (top + bottom) / 2))
        var corner = root.mapToGlobal(0, 0)
        volumePopup.fOpenAt(corner.x - 8, corner.y + centre - volumePopup.height / 2, autoClose)
    }

    // The screenshot button and its shortcut. Before the user has a media
    // folder the "Media Gallery" prompt offers the default one or a folder
    // of the user's choice (one the player may write, outside the product's
    // own folders).
    function fGetScreenshotBtnEnabled() {
        return screenshotButton.pOffered && screenshotButton.enabled
    }
    function fHandleScreenshotBtnClicked() {
        if (!fHas("takeScreenshot"))
            return
        var stored = uiBackend.confGetString("kbo.media_folder")
        if (stored !== "") {
            pBackend.takeScreenshot(stored)
            return
        }
        var prompt = mediaGalleryPrompt.createObject(null, {
            "transientParent": pWindow,
            "pDescription": qsTr("Screenshots are saved in %1.").arg(pBackend.getMediaFolder())
        })
        prompt.firstClicked.connect(function() { root.pBackend.takeScreenshot("") })
        prompt.secondClicked.connect(function() {
            mediaFolderDialog.folder = "file://" + root.pBackend.getMediaFolder()
            mediaFolderDialog.open()
        })
        prompt.show()
    }
    function fTakeScreenshotIn(folderUrl) {
        var folder = decodeURIComponent(folderUrl.toString().replace(/^file:\/\//, ""))
        if (!pBackend.isDirWritable(folder) || pBackend.isDirInInstallationFolder(folder)) {
            if (pWindow)
                pWindow.fShowToast(qsTr("Choose a folder you can write to, outside %1's folders.")
                    .arg(uiBackend.productName))
            return
        }
        uiBackend.confSetString("kbo.media_folder", folder)
        uiBackend.confCommit()
        pBackend.takeScreenshot(folder)
    }
    Component {
        id: mediaGalleryPrompt
        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Media Gallery")
            pFirstText: qsTr("Use this folder")
            pSecondText: qsTr("Choose a folder")
        }
    }
    UiFolderDialog {
        id: mediaFolderDialog
        title: qsTr("Media folder")
        parentWindow: root.pWindow
        onAccepted: {
            close()
            root.fTakeScreenshotIn(currentFolder)
        }
    }

    // The bar's pop-ups close before the window turns.
    function fCloseAllPopupsOnOrientationChange() {
        fullScreenBlurb.close()
        volumePopup.close()
        if (pEcoPopup)
            pEcoPopup.close()
        if (pOrientationPopup)
            pOrientationPopup.close()
        if (pSchemesPopup)
            pSchemesPopup.close()
        if (pOpacityPopup)
            pOpacityPopup.close()
    }

    // ---- game controls: the schemes pop-up and the controls editor ----
    readonly property bool pHasKmm: typeof kmmBackend !== "undefined" && kmmBackend !== null
    property var pSchemesPopup: null
    property var pOpacityPopup: null
    property var pEditorWindow: null

    // The pop-ups' buttons toggle them. A press on the button may close its
    // pop-up first (the pop-up loses the focus to the main window): what
    // counts is whether it was open when the press began.
    property bool pSchemesWasOpen: false
    property bool pOpacityWasOpen: false

    function fOpenSchemesPopup() {
        if (!pHasKmm || pSchemesPopup || pEditorWindow)
            return
        var component = Qt.createComponent("qrc:/KmmSchemesPopup.qml")
        if (component.status !== Component.Ready) {
            console.warn("KmmSchemesPopup.qml:", component.errorString())
            return
        }
        var popup = component.createObject(null, { transientParent: pWindow, pSideBar: root,
                                                   pToggleItem: gameControlsButton })
        if (!popup)
            return
        popup.closePopup.connect(function() { root.pSchemesPopup = null })
        pSchemesPopup = popup
        popup.fShowBeside(gameControlsButton)
    }
    // The controls editor over the main window (developer mode: the
    // developers' control types too). Nothing when it is open already.
    function fOpenControlsEditorWindow(devMode) {
        if (!pHasKmm || pEditorWindow || !pWindow)
            return
        if (pSchemesPopup)
            pSchemesPopup.close()
        kmmBackend.devModeEnabled = devMode === true
        var component = Qt.createComponent("qrc:/KmmEditorWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("KmmEditorWindow.qml:", component.errorString())
            return
        }
        var w = component.createObject(pWindow, { transientParent: pWindow, pMainWindow: pWindow })
        if (!w)
            return
        pEditorWindow = w
        w.closing.connect(function() { root.pEditorWindow = null })
        if (fHas("setEditorWindowVisible"))
            pBackend.setEditorWindowVisible(true)
        kmmBackend.kmmEditorStart()
        w.fLoadSchemes()
        w.fRelayoutWindow()
        w.show()
        w.raise()
        w.requestActivate()
        w.fShowGamepadOnboarding()
    }

    // The prompt to try full screen, beside its button.
    function fShowFullScreenBlurbPrompt() {
        fullScreenBlurb.fShowBeside(fullscreenButton, root.mapToGlobal(0, 0).y)
    }
    PlrFullScreenBlurb {
        id: fullScreenBlurb
        objectName: "fullScreenBlurb"
        pWindow: root.pWindow
    }

    // The volume pop-up, over the render area beside the bar: the volume
    // shortcuts open it (autoClose: it goes after its timer); a call while
    // it shows closes it.
    function fOpenVolumePopup(autoClose) {
        if (volumePopup.visible) {
            volumePopup.close()
            return
        }
        fOpenVolumePopupBeside(autoClose)
    }
    PlrVolumePopup {
        id: volumePopup
        objectName: "volumePopup"
        transientParent: root.pWindow
        pSideBar: root
    }

    // The sync button: off while another instance drives this one, lit
    // while this one is a source.
    readonly property bool pSyncDriven: pWindow !== null && pWindow.pIsSyncing === true && pWindow.pIsSyncSource !== true
    function fGetSyncBtnEnabled() {
        return syncButton.pOffered && syncButton.enabled
    }

    function fHas(name) {
        return pBackend !== null && typeof pBackend[name] === "function"
    }

    Rectangle {
        width: 1
        height: parent.height
        color: UiTheme.colors.primary70
    }

    // The buttons scroll (wheel) when the window is too low to show them all;
    // then the ends of their view leave room for the arrows, and the view
    // shows whole buttons only: it ends below the last one that fits whole
    // (no icon shows cut above the arrow), and scrolls a button at a time.
    readonly property real kArrowRoom: 12
    readonly property bool pButtonsScroll: buttons.height > settingsButton.y - 8 - 6
    readonly property real pButtonsRoom: settingsButton.y - (pButtonsScroll ? 2 * kArrowRoom : 8 + 6)
    // The tops of the buttons shown, in order.
    function fButtonTops() {
        var tops = []
        for (var i = 0; i < buttons.children.length; ++i)
            if (buttons.children[i].visible)
                tops.push(buttons.children[i].y)
        return tops
    }
    // The height of the buttons that fit whole in room from top down.
    function fWholeButtonsHeight(top, room) {
        var h = 0
        for (var i = 0; i < buttons.children.length; ++i) {
            var b = buttons.children[i]
            var bottom = b.y + b.height - top
            if (b.visible && b.y >= top - 0.5 && bottom <= room + 0.5)
                h = Math.max(h, bottom)
        }
        return h
    }
    Flickable {
        id: buttonsArea
        objectName: "sidebarButtonsView"
        anchors.top: parent.top
        anchors.topMargin: root.pButtonsScroll ? root.kArrowRoom : 8
        height: root.pButtonsScroll ? root.fWholeButtonsHeight(contentY, root.pButtonsRoom) : root.pButtonsRoom
        width: parent.width
        contentWidth: width
        // The column's height, which follows its implicit height once the
        // layout has settled: asking the implicit height itself makes a
        // layout with changes pending update at once and change it during
        // this binding (a binding loop at start and on some resizes).
        contentHeight: buttons.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The wheel scrolls it a row a step (below), never by a part of one.
        interactive: false

        ColumnLayout {
            id: buttons
            x: (buttonsArea.width - width) / 2
            spacing: 6

            PlrBarButton {
                id: fullscreenButton
                objectName: "sidebarFullscreen"
                pShortcut: "toggle_fullscreen"
                pInSideBar: true
                asset: root.pWindow && root.pWindow.pFullScreen ? "ExitFullscreen" : "Fullscreen"
                UiToolTip.text: qsTr("Full screen")
                onClicked: root.pBackend.onFullscreenClicked(true)
                visible: root.fHas("onFullscreenClicked")
            }
            PlrBarButton {
                objectName: "sidebarRotate"
                pShortcut: "rotate"
                pInSideBar: true
                asset: "Rotate"
                UiToolTip.text: qsTr("Rotate")
                onClicked: root.pBackend.onRotateClicked()
                visible: root.fHas("onRotateClicked")
            }
            PlrBarButton {
                id: orientationButton
                objectName: "sidebarGameOrientation"
                pInSideBar: true
                asset: "GameOrientation"
                UiToolTip.text: qsTr("Game orientation")
                visible: root.fHas("setGameOrientation")
                onPressed: root.pOrientationWasOpen = root.pOrientationPopup !== null
                onClicked: {
                    if (!root.pOrientationWasOpen)
                        root.fOpenGameOrientationPopup()
                    else if (root.pOrientationPopup)
                        root.pOrientationPopup.close()
                }
            }
            PlrBarButton {
                objectName: "sidebarBack"
                pShortcut: "go_back"
                pInSideBar: true
                asset: "Back"
                UiToolTip.text: qsTr("Back")
                onClicked: root.pBackend.onBackClicked()
                visible: root.fHas("onBackClicked")
            }
            PlrBarButton {
                objectName: "sidebarHome"
                pShortcut: "go_home"
                pInSideBar: true
                asset: "Home"
                UiToolTip.text: qsTr("Home")
                onClicked: root.pBackend.onHomeClicked()
                visible: root.fHas("onHomeClicked")
            }
            PlrBarButton {
                objectName: "sidebarRecentApps"
                pShortcut: "open_recent_apps"
                pInSideBar: true
                asset: "RecentApps"
                UiToolTip.text: qsTr("Recent apps")
                onClicked: root.pBackend.onRecentAppsClicked()
                visible: root.fHas("onRecentAppsClicked")
            }
            PlrBarButton {
                id: volumeUpButton
                objectName: "sidebarVolumeUp"
                pShortcut: "increase_volume"
                pInSideBar: true
                asset: "VolumeUp"
                UiToolTip.text: qsTr("Volume up")
                onClicked: {
                    root.pBackend.onVolumeUp()
                    root.fShowVolumeLevel()
                }
                visible: root.fHas("onVolumeUp")
            }
            PlrBarButton {
                id: volumeDownButton
                objectName: "sidebarVolumeDown"
                pShortcut: "decrease_volume"
                pInSideBar: true
                asset: "VolumeDown"
                UiToolTip.text: qsTr("Volume down")
                onClicked: {
                    root.pBackend.onVolumeDown()
                    root.fShowVolumeLevel()
                }
                visible: root.fHas("onVolumeDown")
            }
            PlrBarButton {
                id: screenshotButton
                objectName: "sidebarScreenshot"
                pShortcut: "take_screenshot"
                pInSideBar: true
                asset: "Screenshot"
                UiToolTip.text: qsTr("Take a screenshot")
                onClicked: root.fHandleScreenshotBtnClicked()
                pOffered: root.fHas("takeScreenshot")
            }
            PlrBarButton {
                objectName: "sidebarScreenRecord"
                pShortcut: "record_screen"
                pInSideBar: true
                readonly property bool recording: root.pBackend !== null && root.pBackend.pRecordMode === 2
                // The stopped recording is being written: no new one until it is saved.
                enabled: !(recording && root.pBackend.pRecordStopping === true)
                asset: recording ? "StopRecording" : "ScreenRecord"
                UiToolTip.text: recording ? qsTr("Stop recording") : qsTr("Record the screen")
                onClicked: root.pBackend.startRecording(!recording)
                visible: root.fHas("startRecording")
            }
            // Moments on or off; while on, the save button beside it.
            Rectangle {
                objectName: "sidebarMoments"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: momentsColumn.implicitWidth + 8
                implicitHeight: momentsColumn.implicitHeight + 8
                radius: 6
                color: root.pMomentsOn ? UiTheme.colors.primary80 : "transparent"
                visible: root.fHas("handleMomentsToggled")
                Column {
                    id: momentsColumn
                    anchors.centerIn: parent
                    spacing: 4
                    UiToggleButton {
                        id: momentsSwitch
                        objectName: "sidebarMomentsSwitch"
                        pSize: UiTheme.toggleButtons.sizes.small
                        anchors.horizontalCenter: parent.horizontalCenter
                        checked: root.pMomentsOn
                        UiToolTip.text: root.pMomentsOn ? qsTr("Turn moments off") : qsTr("Turn moments on")
                        // Left of the bar like its neighbours': below, it
                        // covered the button under it.
                        UiToolTip.side: UiToolTip.Left
                        // The backend decides: the switch follows the mode.
                        onToggled: {
                            var on = checked
                            checked = Qt.binding(function() { return root.pMomentsOn })
                            if (on && !root.fMomentsAvailable()) {
                                root.fShowToast(qsTr("Open a game to turn moments on"))
                                return
                            }
                            root.pBackend.handleMomentsToggled(on)
                        }
                    }
                    PlrBarButton {
                        objectName: "sidebarSaveMoment"
                        pShortcut: "record_moment"
                        pInSideBar: true
                        anchors.horizontalCenter: parent.horizontalCenter
                        asset: "Save"
                        pImageAnimationRunning: root.pMediaLoading
                        UiToolTip.text: qsTr("Save the last 30 seconds as a moment")
                        enabled: root.pMomentsOn
                        visible: root.pMomentsOn
                        onClicked: root.pBackend.addScreenMoment()
                    }
                }
            }
            PlrBarButton {
                objectName: "sidebarGalleryFolder"
                pInSideBar: true
                asset: "GalleryFolder"
                UiToolTip.text: qsTr("Recordings and moments")
                onClicked: {
                    if (root.pWindow && root.pWindow.fOpenMediaGalleryWindow)
                        root.pWindow.fOpenMediaGalleryWindow()
                }
                visible: typeof mediaBackend !== "undefined" && mediaBackend !== null
            }
            PlrBarButton {
                objectName: "sidebarMediaFolder"
                pShortcut: "open_media_folder"
                pInSideBar: true
                asset: "MediaFolder"
                pImageAnimationRunning: root.pMediaLoading
                UiToolTip.text: qsTr("Media folder")
                onClicked: root.pBackend.openMediaFolder("")
                visible: root.fHas("openMediaFolder")
            }
            PlrBarButton {
                objectName: "sidebarShake"
                pShortcut: "shake"
                pInSideBar: true
                asset: "Shake"
                UiToolTip.text: qsTr("Shake")
                onClicked: {
                    root.pBackend.shake()
                    if (root.pWindow)
                        root.pWindow.fShowToast(qsTr("Shaking the device"))
                }
                visible: root.fHas("shake")
            }
            // Game controls: a click shows the schemes pop-up, a right click
            // the controls editor (with Ctrl and Alt held, in developer mode).
            PlrBarButton {
                id: gameControlsButton
                objectName: "sidebarGameControls"
                pInSideBar: true
                asset: "Keyboard"
                UiToolTip.text: root.pGameControlsEnabled ? qsTr("Game controls") : qsTr("Game controls (off)")
                // Dimmed while key mapping is off.
                opacity: root.pGameControlsEnabled ? 1 : 0.5
                visible: root.pHasKmm
                onPressed: root.pSchemesWasOpen = root.pSchemesPopup !== null
                onClicked: {
                    if (!root.pSchemesWasOpen)
                        root.fOpenSchemesPopup()
                    else if (root.pSchemesPopup)
                        root.pSchemesPopup.close()
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: {
                        var both = Qt.ControlModifier | Qt.AltModifier
                        root.fOpenControlsEditorWindow((mouse.modifiers & both) === both)
                    }
                }
            }
            PlrBarButton {
                objectName: "sidebarMacro"
                pShortcut: "open_macro_recorder"
                pInSideBar: true
                asset: "MacroRecorder"
                UiToolTip.text: qsTr("Macro manager")
                enabled: root.macroButtonEnabled
                opacity: enabled ? 1 : 0.4
                onClicked: root.pWindow.fOpenMacroManagerWindow()
                visible: typeof mnsBackend !== "undefined" && mnsBackend !== null
            }
            // The key-controls overlay's opacity: a slider in a pop-up beside the
            // bar. Each value applies at once; a press and a release store it.
            PlrBarButton {
                id: overlayOpacityButton
                objectName: "sidebarOverlayOpacity"
                pInSideBar: true
                asset: "OverlayOpacity"
                UiToolTip.text: qsTr("Controls opacity")
                visible: typeof kmmBackend !== "undefined" && kmmBackend !== null
                onPressed: root.pOpacityWasOpen = root.pOpacityPopup !== null
                onClicked: {
                    if (root.pOpacityWasOpen) {
                        if (root.pOpacityPopup)
                            root.pOpacityPopup.close()
                        return
                    }
                    if (root.pOpacityPopup)
                        return
                    var p = overlayOpacityPopup.createObject(null, { "transientParent": root.pWindow,
                                                                     "pToggleItem": overlayOpacityButton })
                    if (!p)
                        return
                    root.pOpacityPopup = p
                    p.closePopup.connect(function() { root.pOpacityPopup = null })
                    var at = overlayOpacityButton.mapToGlobal(0, 0)
                    p.x = at.x - p.width - 6
                    p.y = at.y + (overlayOpacityButton.height - p.height) / 2
                    p.show()
                    p.raise()
                    p.requestActivate()
                }

                Component {
                    id: overlayOpacityPopup

                    UiWindowedPopup {
                        id: opacityPopup
                        objectName: "overlayOpacityPopup"
                        title: qsTr("Controls opacity")
                        contentWidth: 240
                        contentHeight: 78

                        Rectangle {
                            width: 240
                            height: 78
                            radius: 8
                            color: UiTheme.colors.primary80
                            border.color: UiTheme.colors.primary60

                            Text {
                                x: 14
                                y: 10
                                text: qsTr("Controls opacity")
                                font: UiTheme.fonts.titleSmall
                                color: UiTheme.colors.primary10
                            }
                            Text {
                                textFormat: Text.PlainText
                                anchors.right: parent.right
                                anchors.rightMargin: 14
                                y: 10
                                // The slider goes first when the pop-up is destroyed.
                                text: (opacitySlider ? Math.round(opacitySlider.value) : 0) + "%"
                                font: UiTheme.fonts.bodyMedium
                                color: UiTheme.colors.primary20
                            }
                            UiSlider {
                                id: opacitySlider
                                objectName: "overlayOpacitySlider"
                                x: 10
                                y: 38
                                width: 220
                                from: 0
                                to: 100
                                stepSize: 1
                                value: typeof uiBackend !== "undefined" && uiBackend
                                    ? uiBackend.confGetI32("kbo.key_controls_overlay_opacity") : 80
                                onValueChanged: kmmBackend.setOverlayTransparency(Math.round(value))
                                onPressedChanged: kmmBackend.saveOverlayOpacityInConf(Math.round(value))
                            }
                        }
                    }
                }
            }
            PlrBarButton {
                id: syncButton
                objectName: "sidebarSync"
                pShortcut: "open_sync_operations"
                pInSideBar: true
                asset: "SyncOperations"
                UiToolTip.text: qsTr("Sync operations")
                enabled: !root.pSyncDriven
                opacity: enabled ? 1 : 0.4
                onClicked: root.pWindow.fOpenSyncOperationsWindow()
                pOffered: typeof mnsSyncViewModel !== "undefined" && mnsSyncViewModel !== null

                Rectangle {
                    anchors.fill: parent
                    z: -1
                    radius: 6
                    color: UiTheme.colors.accentNormal
                    opacity: 0.3
                    visible: root.pWindow !== null && root.pWindow.pIsSyncSource === true
                }
            }
            PlrBarButton {
                id: trimMemoryButton
                objectName: "sidebarTrimMemory"
                pShortcut: "trim_memory"
                pInSideBar: true
                asset: "TrimMemory"
                UiToolTip.text: qsTr("Free memory")
                onClicked: root.fTrimMemoryClick()
                pOffered: root.fHas("onTrimMemoryClicked")
            }
            PlrBarButton {
                id: installApkButton
                objectName: "sidebarInstallApk"
                pShortcut: "install_apk"
                pInSideBar: true
                asset: "InstallApk"
                UiToolTip.text: qsTr("Install APK")
                onClicked: root.fHandleInstallApkBtnClicked()
                pOffered: root.fHas("onInstallApkClicked")
            }
            // Eco mode: lit while it is on; the pop-up sets it.
            PlrBarButton {
                id: ecoModeButton
                objectName: "sidebarEcoMode"
                pShortcut: "toggle_eco_mode"
                pInSideBar: true
                asset: "EcoMode"
                UiToolTip.text: qsTr("Eco mode")
                pOffered: root.fHas("enableEcoMode")
                onPressed: root.pEcoWasOpen = root.pEcoPopup !== null
                onClicked: {
                    if (!root.pEcoWasOpen)
                        root.fOpenEcoModePopup()
                    else if (root.pEcoPopup)
                        root.pEcoPopup.close()
                }

                Rectangle {
                    anchors.fill: parent
                    z: -1
                    radius: 6
                    color: UiTheme.colors.success
                    opacity: 0.3
                    visible: root.pWindow !== null && root.pWindow.ecoMode === true
                }
            }
            PlrBarButton {
                objectName: "sidebarAirplaneMode"
                pShortcut: "airplane_mode"
                pInSideBar: true
                asset: "Airplane"
                UiToolTip.text: root.pAirplaneMode ? qsTr("Turn airplane mode off") : qsTr("Turn airplane mode on")
                visible: root.fHas("setAirplaneModeSetting")
                onClicked: root.fSetAirplaneMode(!root.pAirplaneMode)

                Rectangle {
                    anchors.fill: parent
                    z: -1
                    radius: 6
                    color: UiTheme.colors.accentNormal
                    opacity: 0.3
                    visible: root.pAirplaneMode
                }
            }
        }
    }

    // The bar's cue that its buttons go on above or below what shows: a
    // small arrow in the room at that end, outside the buttons' view, which
    // scrolls the buttons on by one when pressed (the wheel scrolls them
    // too). No button ever slides under it: a press there once the arrow
    // has gone (the buttons' end shows) reaches none.
    // To the next button's top down (until the last one shows), or to the
    // one before up.
    function fScrollButtons(down) {
        var tops = fButtonTops()
        var at = buttonsArea.contentY
        var next = at
        if (down) {
            for (var i = 0; i < tops.length; ++i)
                if (tops[i] > at + 0.5) {
                    next = tops[i]
                    break
                }
            // No further than the top from which the rest fits.
            var bottom = buttons.height
            for (var j = 0; j < tops.length; ++j)
                if (bottom - tops[j] <= pButtonsRoom + 0.5) {
                    next = Math.min(next, tops[j])
                    break
                }
        } else {
            next = 0
            for (var k = 0; k < tops.length; ++k)
                if (tops[k] < at - 0.5)
                    next = tops[k]
        }
        buttonsArea.contentY = Math.max(0, next)
    }
    MouseArea {
        objectName: "sidebarButtonsWheel"
        anchors.fill: buttonsArea
        acceptedButtons: Qt.NoButton
        enabled: root.pButtonsScroll
        onWheel: {
            if (wheel.angleDelta.y !== 0)
                root.fScrollButtons(wheel.angleDelta.y < 0)
        }
    }
    Repeater {
        model: [ { down: false }, { down: true } ]
        delegate: MouseArea {
            objectName: modelData.down ? "sidebarMoreBelow" : "sidebarMoreAbove"
            readonly property bool pDown: modelData.down
            x: 0
            width: root.width
            height: root.kArrowRoom
            // Below, at the end of the buttons' room (the view may end
            // higher, below its last whole button): always at one place.
            y: pDown ? buttonsArea.y + root.pButtonsRoom : 0
            visible: root.pButtonsScroll
                && (pDown ? buttonsArea.contentY + buttonsArea.height < buttonsArea.contentHeight - 1
                          : buttonsArea.contentY > 1)
            cursorShape: Qt.PointingHandCursor
            onClicked: root.fScrollButtons(pDown)

            UiArrow {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 5
                pDirection: parent.pDown ? UiArrow.Down : UiArrow.Up
                pFillColor: UiTheme.colors.primary40
                pStrokeColor: UiTheme.colors.primary40
            }
        }
    }

    // At the bottom: the settings window, with a red dot while the disk
    // optimisation is news.
    PlrBarButton {
        id: settingsButton
        objectName: "sidebarSettings"
        pShortcut: "open_settings"
        pInSideBar: true
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        asset: "Settings"
        UiToolTip.text: qsTr("Settings")
        onClicked: {
            if (root.fHas("logUIAction"))
                root.pBackend.logUIAction("Sidebar", "settings")
            root.pWindow.fOpenSettingsWindow()
        }

        Rectangle {
            objectName: "sidebarSettingsRedDot"
            x: parent.width - width - 2
            y: 2
            width: 6
            height: 6
            radius: 3
            color: UiTheme.colors.dangerNormal
            visible: root.pBackend !== null && root.pBackend.pDiskOptimizationOnboarding === true
        }
    }
}
