// The player's main window: frameless, with the top bar, the side bar, a thin
// border around the render area and the boot-progress view. The render
// window (a native child the program places over the render area) shows the
// Android display; the program calls the f* functions below by name.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import DialogButtonModel 1.0
import DialogButtonModelList 1.0
import UiDialogWindow 1.0
import UiHelper 1.0
import UiQuickWindow 1.0

ApplicationWindow {
    id: mainWindow

    // The backend is there in the player; a window made without it (a test)
    // works alone.
    readonly property var pBackend: typeof plrBackend !== "undefined" ? plrBackend : null
    readonly property int pBorderWidth: 1
    readonly property int pTopBarHeight: 32
    readonly property int pSideBarWidth: 32
    property bool pSideBarShown: true
    property bool pMaximized: false
    property bool pFullScreen: false
    // The windowed geometry that maximised and full screen come back to, in
    // the window system's pixels (fNativeGeometry).
    property rect pWindowed: Qt.rect(0, 0, 0, 0)
    // While a change of the window's state is under way; then the banner
    // column follows it once (windowStateSettled).
    property bool pStateChanging: false
    signal windowStateSettled()
    // Short label of the instance's Android image ("P64").
    property string pImageName: ""
    readonly property rect pRenderArea: pFullScreen ? Qt.rect(0, 0, width, height)
        : Qt.rect(pBorderWidth + pBannerAdWidth, pTopBarHeight + pBorderWidth,
                  width - 2 * pBorderWidth - pBannerAdWidth - (pSideBarShown ? pSideBarWidth : 0),
                  height - pTopBarHeight - 2 * pBorderWidth)
    // The banner column's width at the left of the render area (0 while no
    // banner shows).
    readonly property var pAdsBackend: typeof adsBackend !== "undefined" ? adsBackend : null
    readonly property var pFirstBannerAd: pAdsBackend && pAdsBackend.pLeftAds && pAdsBackend.pLeftAds.pCount > 0
        ? pAdsBackend.pLeftAds.get(0) : null
    readonly property int pBannerAdWidth: pFirstBannerAd ? pFirstBannerAd.pExtendedBannerAdWidth : 0

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint
    x: 10
    y: 10
    width: 960
    height: 540
    color: UiTheme.colors.primary100
    title: pBackend ? pBackend.title : "KestraBox"

    // ---- called by the program ----------------------------------------------------

    function fSetImageName(imageName) {
        pImageName = imageName
    }

    function fUiShowMaximized() {
        // From the mini player: a restore comes back to the window it came from.
        var beforeMini = topbar.fEndMiniMode(false)
        if (beforeMini.width > 0)
            pWindowed = beforeMini
        else
            fSaveWindowed()
        pFullScreen = false
        pMaximized = true
        fApplyMargins()
        exitFullScreenPopup.close()
        showMaximized()
        Qt.callLater(fReportMaximized)
    }

    function fUiShowNormal() {
        // The banner column follows the new state once the window has its
        // windowed geometry and margins (showNormal already tells the
        // window's visibility, which would have it follow at the maximised
        // height).
        pStateChanging = true
        exitFullScreenPopup.close()
        showNormal()
        // In one step: a size given apart from its place would be fitted to
        // the game's aspect on the way (with no window manager nothing else
        // puts the window back).
        if (pWindowed.width > 0)
            UiHelper.setNativeGeometry(pWindowed)
        fApplyMarginsFor(false)
        pFullScreen = false
        pMaximized = false
        pStateChanging = false
        windowStateSettled()
        if (pBackend)
            pBackend.onRestoreOrientation()
    }

    function fUiShowFullscreen(showPopup) {
        // The side bar's pop-ups would stay over the game.
        sidebar.fCloseAllPopupsOnOrientationChange()
        var beforeMini = topbar.fEndMiniMode(false)
        if (beforeMini.width > 0)
            pWindowed = beforeMini
        else
            fSaveWindowed()
        // The banner column hides in full screen and widens the window again
        // when it comes back: the window to come back to is the one without it.
        if (!pMaximized && pFirstBannerAd && pFirstBannerAd.pAdVisible) {
            var dpr = Screen.devicePixelRatio
            var banner = Math.round(fBannerWidthAt(pWindowed.height / dpr) * dpr)
            pWindowed = Qt.rect(pWindowed.x + banner, pWindowed.y, pWindowed.width - banner, pWindowed.height)
        }
        pFullScreen = true
        fApplyMargins()
        showFullScreen()
        if (showPopup)
            exitFullScreenPopup.fShowFor(exitFullScreenPopup.pHintMs)
        fOfferFullScreenLaunch()
    }

    // A game played in full screen may always open so: asked once a session,
    // only for a game that does not already.
    property bool pFullScreenLaunchOffered: false
    function fOfferFullScreenLaunch() {
        if (pFullScreenLaunchOffered || !pBackend || !pBackend.showFullScreenSetting()
                || pBackend.getFullScreenSettingForApp(""))
            return
        pFullScreenLaunchOffered = true
        fShowToastWithAction(qsTr("Open this game in full screen every time?"), qsTr("Yes"), function() {
            if (!pBackend)
                return
            pBackend.setLaunchInFullScreenForAppPkg(true)
            fShowToast(qsTr("This game now opens in full screen"))
        })
    }

    function fShowExitFullScreenPopup() {
        if (pFullScreen)
            exitFullScreenPopup.fShowFor(exitFullScreenPopup.pHintMs)
    }

    // The guest's first app is in front. With showAdInfoPopup the boot-time
    // data offers to turn the ads the user switched off back on.
    function fUiHideBootProgressBar(showAdInfoPopup) {
        if (bootInProgress)
            bootProgress.fBootCompleted()
        bootInProgress = false
        bootProgress.visible = false
        if (showAdInfoPopup === true)
            fShowAdsInfoPrompt(true)
    }

    // The boot moved a step (the player's states, Android's start-up calls).
    function fSetBootProgress(reached, next, stage) {
        if (bootInProgress)
            bootProgress.fSetProgress(reached, next, stage)
    }

    // ---- The guest's boot and the app in front (host calls, player messages) ----
    property bool bootInProgress: true
    property bool rawMode: false
    property bool rawModeWarningShown: false
    property bool ecoMode: false
    property string displayName: ""

    function fUpdateForRawMode() {
        rawMode = true
    }
    // The guest runs on one processor: the performance warning shows; asked
    // by the boot (editConf), it is not asked again.
    function fShowRawModeWarning(editConf) {
        rawModeWarningShown = true
        if (pBackend)
            pBackend.showRawModeWarningPopup()
        if (editConf === true && typeof uiBackend !== "undefined" && uiBackend) {
            uiBackend.confSetBool("kbo.show_raw_mode_warning", false)
            uiBackend.confCommit()
        }
    }
    // Eco mode as the program switched it (its shortcut, the launcher's
    // command): a toast says what it did, as the pop-up's switch shows it.
    function fToggleEcoMode(on) {
        ecoMode = on
        if (!on) {
            fShowToast(qsTr("Eco mode is off"))
            return
        }
        var fps = typeof uiBackend !== "undefined" && uiBackend ? uiBackend.confGetInstanceI32("eco_mode_max_fps") : 0
        fShowToast(fps > 0 ? qsTr("Eco mode is on: the game runs at %1 fps, without sound").arg(fps)
                           : qsTr("Eco mode is on: a lower frame rate, without sound"))
    }
    function fSetDisplayName(name) {
        displayName = name
    }

    function fChangeBootPromotion(imagePath, buttonText, buttonClickMessage) {
        bootProgress.fShowPromotion(imagePath, buttonText, buttonClickMessage)
    }
    // What became of the promotion's click, once the program knows (its
    // page opening in the browser, or no browser to open it).
    function fSetBootPromotionClickStatus(text) {
        bootProgress.pPromotionMessage = String(text)
    }
    // The app the player starts for, on the boot screen: its icon file, name
    // and details while no promotion image shows.
    function fSetDefaultAppSpecificBootBanner(fileName, title, appDetails) {
        bootProgress.fSetAppBanner(fileName, title, appDetails)
    }

    // The windows this window opens, kept so that they close with its
    // children (fCloseAllChildWindows); each window's own reference below
    // names the one open of its kind.
    UiChildWindows {
        id: childWindows
    }

    // ---- Input (the program's routing) ----
    // The user's cursor lock: the pointer stays inside the game.
    property bool pCursorLocked: false
    function fUiEnableMouseCursorLock(locked) {
        pCursorLocked = locked
    }
    // The game's pan control: its key, once a game, over the game.
    function fUiShowPanControlTooltip(panKey) {
        if (panKey && String(panKey).length > 0)
            fShowToast(qsTr("Press %1 to aim and look around with the mouse").arg(String(panKey)))
    }
    // The guest opened a camera while the PC has several: the settings say
    // which one it uses.
    property QtObject pCameraPrompt: null
    function fShowMultipleCameraDetectedPrompt() {
        if (pCameraPrompt) {
            pCameraPrompt.raise()
            return
        }
        pCameraPrompt = childWindows.keep(cameraPromptComponent.createObject(null, { "transientParent": mainWindow }))
        pCameraPrompt.firstClicked.connect(fOpenSettingsWindow)
        pCameraPrompt.closing.connect(function() { pCameraPrompt = null })
        pCameraPrompt.show()
    }
    Component {
        id: cameraPromptComponent
        UiSettingsPrompt {
            objectName: "multipleCameraPrompt"
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Multiple cameras detected")
            pDescription: qsTr("More than one camera is connected to your PC. Choose the one apps use in Settings, under Devices.")
            pFirstText: qsTr("Open settings")
            pSecondText: qsTr("Okay")
        }
    }
    function fGamepadDetectionMessage() {
        topbar.fShowNotice(qsTr("Gamepad detected: its buttons now play the game"), 5000)
    }

    // ---- The settings window ----
    property var pSettingsWindow: null
    property var pSettingsItems: null

    // Opens the settings window over this one with the player's pages (a
    // fresh list each visit), or brings the open one to the front. A window
    // closed a moment ago and not yet destroyed is not the open one: a click
    // then opens a new window rather than raising the hidden one.
    function fOpenSettingsWindow() {
        if (pSettingsWindow && pSettingsWindow.visible) {
            pSettingsWindow.raise()
            pSettingsWindow.requestActivate()
            return
        }
        pSettingsWindow = null
        if (pSettingsItems)
            pSettingsItems.destroy()
        pSettingsItems = Qt.createComponent("PlrSettingsItems.qml").createObject(mainWindow)
        // A child of this window: the backend finds it among the window's children.
        var w = childWindows.keep(Qt.createComponent("qrc:/UiSettingsWindow.qml").createObject(mainWindow, {
            "pSettingsItems": pSettingsItems, "pParentWindow": "plr", "transientParent": mainWindow }))
        if (!w)
            return
        // Centred on the window below its top bar, which stays in sight (the
        // recording's pill is there) unless the screen is too low for both;
        // the window opens within the screen.
        var below = mainWindow.y + pTopBarHeight + pBorderWidth
        w.x = mainWindow.x + (mainWindow.width - w.width) / 2
        w.y = Math.max(below, below + (mainWindow.y + mainWindow.height - below - w.height) / 2)
        w.showRestartLoader.connect(fShowRestartLoader)
        pSettingsWindow = w
        w.show()
    }

    function fShowRestartLoader() {
        var loader = childWindows.keep(
            Qt.createComponent("qrc:/UiLoadingScreen.qml").createObject(null, { "transientParent": mainWindow }))
        if (!loader)
            return
        loader.x = mainWindow.x + (mainWindow.width - loader.width) / 2
        loader.y = mainWindow.y + (mainWindow.height - loader.height) / 2
        loader.show()
    }

    // ---- The key-mapping manager ----
    // The cloud brought newer controls for the game in front; the article key
    // names the help article about them. The prompt is made when shown and
    // destroys itself on close (a message dialog turns the shortcuts off while
    // it exists).
    property string pControlsArticleKey: ""
    property QtObject pControlsUpdatedPrompt: null
    function fShowGameControlsUpdatedInfo(articleKey) {
        pControlsArticleKey = articleKey
        if (pControlsUpdatedPrompt) {
            pControlsUpdatedPrompt.raise()
            return
        }
        pControlsUpdatedPrompt = childWindows.keep(controlsUpdatedPromptComponent.createObject(mainWindow))
        pControlsUpdatedPrompt.show()
    }
    Component {
        id: controlsUpdatedPromptComponent

        UiMessageDialog {
            id: controlsUpdatedPrompt
            objectName: "controlsUpdatedPrompt"
            transientParent: mainWindow
            title: qsTr("Game controls updated")
            pDescription: qsTr("This game's controls were updated with the latest settings. Your own schemes are kept.")
            pDialogHeaderImageSource: "DialogSuccess"
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        pText: qsTr("Okay")
                        onClicked: controlsUpdatedPrompt.close()
                    }
                ]
            }
        }
    }

    // ---- What the banner ads are: a banner's info icon asks (false), the
    // boot offers to turn them back on (true); neither over the settings
    // window nor while the window is minimised ----
    property QtObject pAdsInfoPrompt: null
    function fShowAdsInfoPrompt(showBootAdsInfo) {
        if ((pSettingsWindow && pSettingsWindow.visible) || visibility === Window.Minimized)
            return
        if (pAdsInfoPrompt) {
            pAdsInfoPrompt.raise()
            return
        }
        var boot = showBootAdsInfo === true
        pAdsInfoPrompt = childWindows.keep((boot ? adsOffPromptComponent : adsInfoPromptComponent).createObject(null, {
            "transientParent": mainWindow }))
        pAdsInfoPrompt.closing.connect(function() { pAdsInfoPrompt = null })
        pAdsInfoPrompt.show()
    }
    Component {
        id: adsInfoPromptComponent
        UiSettingsPrompt {
            objectName: "adsInfoPrompt"
            pDialogType: UiDialogWindow.Simple
            title: qsTr("About these ads")
            pDescription: qsTr("The ads beside your game keep KestraBox free. You can turn them off in Settings, under Preferences.")
            pFirstText: qsTr("Open settings")
            pSecondText: qsTr("Okay")
            // The settings open once the prompt has closed: a window that a
            // modal one (the settings) blocks cannot close.
            onFirstClicked: Qt.callLater(fOpenSettingsWindow)
        }
    }
    // The ads the user turned off, offered back: turned on, kept off or
    // closed, each answer counted.
    Component {
        id: adsOffPromptComponent
        UiSettingsPrompt {
            property string pAnswer: ""
            function fAnswer(answer) {
                pAnswer = answer
                if (pBackend)
                    pBackend.sendDisplayAdsStats("reset_setting_popup_click", answer)
                if (typeof uiBackend !== "undefined" && uiBackend)
                    uiBackend.sendSettingStats("programmatic_ads_preference_popup", "allow_ads",
                        answer + "_btn_clicked")
            }
            objectName: "adsOffPrompt"
            pDialogType: UiDialogWindow.Simple
            title: qsTr("Ads are off")
            pDescription: qsTr("The ads beside your game keep KestraBox free. Turn them back on?")
            pFirstText: qsTr("Turn on")
            pSecondText: qsTr("Keep off")
            onFirstClicked: {
                fAnswer("enable")
                if (typeof uiBackend !== "undefined" && uiBackend) {
                    uiBackend.confSetBool("kbo.enable_programmatic_ads", true)
                    uiBackend.confCommit()
                }
                fShowToast(qsTr("Ads are on: they show beside your next game"))
            }
            onSecondClicked: fAnswer("disable")
            onClosing: {
                if (pAnswer.length === 0)
                    fAnswer("close")
            }
        }
    }

    // ---- The battery warning. The player asks while it holds the machine's
    // one turn to show it; the turn goes back when the warning is not due
    // (at most once a day, unless turned off) and once its dialog closes ----
    property QtObject pChargerWarning: null
    function fShowChargerWarning() {
        if (!pBackend || pChargerWarning) // an open warning gives the turn back as it closes
            return
        if (pBackend.isChargerWarningRequired() !== true) {
            pBackend.releaseDisplayChargerWarningLock()
            return
        }
        pChargerWarning = childWindows.keep(chargerWarningComponent.createObject(null, { "transientParent": mainWindow }))
        pChargerWarning.closed.connect(function() {
            pChargerWarning = null
            if (pBackend)
                pBackend.releaseDisplayChargerWarningLock()
        })
        pChargerWarning.show()
        pBackend.sendPopupStats("charger_warning", "impression")
    }
    Component {
        id: chargerWarningComponent

        UiMessageDialog {
            id: chargerWarning
            objectName: "chargerWarning"
            pDialogType: UiDialogWindow.Descriptive
            title: qsTr("Running on battery")
            pDescription: qsTr("Your PC is running on battery power. Plug in the charger for the best performance of %1.")
                .arg(typeof uiBackend !== "undefined" && uiBackend ? uiBackend.productName : "KestraBox")
            pDialogImageSource: "Info"
            pCheckBoxText: qsTr("Do not show this again")
            pButtonsList: DialogButtonModelList {
                pButtons: [
                    DialogButtonModel {
                        objectName: "chargerWarningOkay"
                        pText: qsTr("Okay")
                        onClicked: {
                            if (chargerWarning.pCheckBoxState && typeof uiBackend !== "undefined" && uiBackend) {
                                uiBackend.confSetBool("kbo.show_charger_warning", false)
                                uiBackend.confCommit()
                            }
                            chargerWarning.close()
                        }
                    }
                ]
            }
        }
    }

    // ---- The sibling app's introduction (host call 29, the first time) ----
    property QtObject pLaunchKbxWindow: null
    function fOpenLaunchKbxWindow() {
        if (pLaunchKbxWindow) {
            pLaunchKbxWindow.raise()
            return
        }
        pLaunchKbxWindow = childWindows.keep(launchKbxComponent.createObject(mainWindow))
        pLaunchKbxWindow.closed.connect(function() { pLaunchKbxWindow = null })
        pLaunchKbxWindow.show()
    }
    Component {
        id: launchKbxComponent

        UiSettingsPrompt {
            objectName: "launchKbxWindow"
            transientParent: mainWindow
            title: qsTr("Play in the cloud with KestraBox X")
            pDescription: qsTr("KestraBox X streams games from the cloud, so they start at once without an install. Open it now?")
            pFirstText: qsTr("Open KestraBox X")
            pSecondText: qsTr("Not now")
            onFirstClicked: {
                if (pBackend && pBackend.launchKestraBoxX)
                    pBackend.launchKestraBoxX()
            }
        }
    }

    function fCloseAllChildWindows() {
        exitFullScreenPopup.close()
        if (pAdsBackend)
            pAdsBackend.closeBannerAds()
        childWindows.closeAll()
        sidebar.fCloseAllPopupsOnOrientationChange()
    }

    // ---- Toasts over the game (a window of their own: the render window
    // covers the window's own items); a new one replaces the one shown ----
    property var pToast: null
    // A toast with an action link; action() runs when it is clicked.
    function fShowToastWithAction(text, actionText, action) {
        if (pToast)
            pToast.fClosePopup()
        pToast = childWindows.keep(toastComponent.createObject(mainWindow, { transientParent: mainWindow,
            pToastMessage: text, pActionText: actionText }))
        pToast.actionClicked.connect(action)
        pToast.fShowMessage()
    }
    function fShowToast(text) {
        if (pToast)
            pToast.fClosePopup()
        pToast = childWindows.keep(toastComponent.createObject(mainWindow, { transientParent: mainWindow, pToastMessage: text }))
        pToast.fShowMessage()
    }
    // The toast shown now tells of work under way (a moment being made):
    // it stays until fEndHeldToast, a new toast or, at the latest, ms.
    property var pHeldToast: null
    function fHoldToast(ms) {
        if (!pToast)
            return
        pToast.pToastTimer.interval = ms
        pToast.pToastTimer.restart()
        pHeldToast = pToast
    }
    function fEndHeldToast() {
        if (pToast && pToast === pHeldToast) {
            pToast.fClosePopup()
            pToast = null
        }
        pHeldToast = null
    }
    // The game effects: the update check and the guest's upgrade of them.
    function fShowCheckEffectUpgrade() {
        fShowToast(qsTr("Checking Effect Update..."))
    }
    function fShowEffectUpgradeFinished() {
        fShowToast(qsTr("Effects have been updated"))
    }
    // megabytes: what was freed (0: less than 1 MB), -1: the trim failed.
    function fShowMemoryTrimmedToast(megabytes) {
        if (megabytes < 0)
            fShowToast(qsTr("Memory could not be freed."))
        else if (megabytes < 1)
            fShowToast(qsTr("Memory optimized: less than 1 MB freed"))
        else
            fShowToast(qsTr("Memory optimized: %1 MB freed").arg(megabytes))
    }
    // An APK install the player started failed in the guest.
    function fShowInstallApkFailureMsg() {
        fShowToast(qsTr("The app could not be installed."))
    }
    // The guest's answer to an import of host files.
    function fShowImportSuccessPopup() {
        fShowToast(qsTr("Files imported."))
    }
    function fShowPartialImportFailedPopup() {
        fShowToast(qsTr("Some files could not be imported."))
    }
    function fShowAllImportFailedPopup() {
        fShowToast(qsTr("The files could not be imported."))
    }
    // ---- Dropped files (the program's drop worker) ----
    // A folder was dropped: only files can be imported.
    function fShowImportFolderUnsupportedPopup() {
        fShowToast(qsTr("Folders cannot be imported. Drop the files themselves."))
    }
    function fShowAirplaneSettingChangedToast(active) {
        fShowToast(active ? qsTr("Airplane mode is on") : qsTr("Airplane mode is off"))
    }

    // ---- Pin to top: the window's own flag and the instance's "pin_to_top",
    // then the player (the key-controls overlay follows) ----
    property bool pPinnedToTop: false
    function fSetPinToTop(on) {
        pPinnedToTop = on
        flags = on ? (flags | Qt.WindowStaysOnTopHint) : (flags & ~Qt.WindowStaysOnTopHint)
        if (typeof uiBackend !== "undefined" && uiBackend) {
            uiBackend.confSetInstanceBool("pin_to_top", on)
            uiBackend.confCommit()
        }
        if (pBackend)
            pBackend.setPinToTop(on)
    }

    // ---- The window an action runs from: a question the action asks (the
    // gallery's "Turn Moments ON": sign in first, little disk space) stands
    // over that window, which stays in front with it ----
    property QtObject pAskingWindow: null
    property bool pAskedOverAskingWindow: false
    // Runs action() with its questions over `window`; true when it asked one.
    function fRunAskingOver(window, action) {
        pAskingWindow = window
        pAskedOverAskingWindow = false
        try {
            action()
        } finally {
            pAskingWindow = null
        }
        return pAskedOverAskingWindow
    }
    // The window a new question stands over.
    function fQuestionParent() {
        if (!pAskingWindow)
            return mainWindow
        pAskedOverAskingWindow = true
        return pAskingWindow
    }

    // ---- The video account's sign-in: one dialog that follows the steps
    // (sign in, the browser, signed in) in place; the player tells when the
    // browser has the page and when the tokens are stored ----
    property QtObject pSignInDialog: null
    property string pSignInStep: ""
    property string pSignInAddress: ""
    // The dialog at `step` ("required", "browser", "noBrowser", "signedIn"):
    // the open one changes, else one is made.
    function fShowSignInStep(step) {
        pSignInStep = step
        if (pSignInDialog) {
            pSignInDialog.raise()
            pSignInDialog.requestActivate()
            return
        }
        pSignInDialog = childWindows.keep(signInDialog.createObject(null, { "transientParent": fQuestionParent() }))
        pSignInDialog.closing.connect(function() {
            if (pSignInStep === "required" && pBackend)
                pBackend.sendZintraSignInStats("moments_signin_popup_closed")
            pSignInDialog = null
            pSignInStep = ""
        })
        pSignInDialog.show()
    }
    // Moments belong to the video account.
    function fShowSigninRequiredDialog() {
        fShowSignInStep("required")
    }
    // The browser has the sign-in page.
    function fShowCheckBrowserDialog() {
        fShowSignInStep("browser")
    }
    // No browser could open the sign-in page: its address, for a browser the
    // user starts.
    function fShowNoBrowserDialog(address) {
        pSignInAddress = String(address)
        fShowSignInStep("noBrowser")
    }
    function fShowSigninSuccessfulDialog() {
        var completed = uiBackend.confGetBool("kbo.zintra_signin_completed")
        if (completed) {
            if (pSignInDialog)
                pSignInDialog.close()
            return
        }
        fShowSignInStep("signedIn")
        // The account is signed in from now on: the gallery stores it and
        // tells the other players.
        if (typeof mediaBackend !== "undefined" && mediaBackend) {
            mediaBackend.onSignInCompleted()
        } else {
            uiBackend.confSetBool("kbo.zintra_signin_completed", true)
            uiBackend.confCommit()
        }
    }
    function fSignInFirstClicked() {
        var step = pSignInStep
        if (step === "signedIn")
            pSignInDialog.close()
        if (!pBackend)
            return
        if (step === "required" || step === "browser") {
            // The dialog stays: the browser's answer moves it on.
            pBackend.signinToZinTra()
        } else if (step === "noBrowser") {
            signInAddress.text = pSignInAddress
            signInAddress.selectAll()
            signInAddress.copy()
            fShowToast(qsTr("The sign-in address is copied: paste it into a web browser."))
        } else if (step === "signedIn") {
            pBackend.sendZintraSignInStats("moments_signin_enabled")
            pBackend.handleMomentsToggled(true)
        }
    }
    // The address goes to the clipboard through this hidden editor.
    TextEdit {
        id: signInAddress
        visible: false
        textFormat: TextEdit.PlainText
    }
    Component {
        id: signInDialog
        UiSettingsPrompt {
            objectName: "signInDialog"
            pDialogType: UiDialogWindow.Simple
            pCloseOnClick: false
            title: mainWindow.pSignInStep === "required" ? qsTr("Sign in to use moments")
                 : mainWindow.pSignInStep === "browser" ? qsTr("Check your browser")
                 : mainWindow.pSignInStep === "noBrowser" ? qsTr("No web browser found")
                 : qsTr("Signed in")
            pDescription: mainWindow.pSignInStep === "required"
                    ? qsTr("Moments are kept with your video account. Sign in first, then turn moments on.")
                : mainWindow.pSignInStep === "browser"
                    ? qsTr("Finish signing in on the page that opened in your browser, then come back here.")
                : mainWindow.pSignInStep === "noBrowser"
                    ? qsTr("No web browser could open the sign-in page. Copy its address, open it in a web browser on this computer and sign in there: this dialog tells you when it is done.")
                : qsTr("Your account is connected: your moments can be uploaded to it.")
            pFirstText: mainWindow.pSignInStep === "required" ? qsTr("Sign in")
                      : mainWindow.pSignInStep === "browser" ? qsTr("Try Again")
                      : mainWindow.pSignInStep === "noBrowser" ? qsTr("Copy address")
                      : qsTr("Turn on moments")
            pSecondText: qsTr("Close")
            onFirstClicked: mainWindow.fSignInFirstClicked()
            onSecondClicked: close()
        }
    }
    // ---- Screen recording and moments: the backend's questions before a
    // start; one dialog of a kind at a time ----
    property var pRecordingDialogs: ({})
    function fShowRecordingPrompt(kind, props, onFirst) {
        if (pRecordingDialogs[kind]) {
            pRecordingDialogs[kind].raise()
            return
        }
        if (!props.transientParent)
            props.transientParent = fQuestionParent()
        var dialog = childWindows.keep(recordingPrompt.createObject(null, props))
        pRecordingDialogs[kind] = dialog
        // The prompt goes before its command runs: a modal dialog the command
        // shows ("Check your browser") would keep it from closing after.
        dialog.firstClicked.connect(function() {
            dialog.close()
            if (pBackend)
                onFirst()
        })
        dialog.closing.connect(function() { delete pRecordingDialogs[kind] })
        dialog.show()
    }
    // Moments asked for while the screen records.
    function fShowDisableRecordingDialog() {
        fShowRecordingPrompt("disableRecording", {
            title: qsTr("Stop the recording first"),
            pDescription: qsTr("Moments cannot be turned on while the screen is being recorded."),
            pFirstText: qsTr("Stop recording"), pSecondText: qsTr("Close") },
            function() { pBackend.startRecording(false) })
    }
    // A recording asked for while moments are on.
    function fShowDisableMomentsDialog() {
        fShowRecordingPrompt("disableMoments", {
            title: qsTr("Turn moments off first"),
            pDescription: qsTr("The screen cannot be recorded while moments are on."),
            pFirstText: qsTr("Turn moments off"), pSecondText: qsTr("Close") },
            function() { pBackend.handleMomentsToggled(false) })
    }
    // Little room on the recordings' disk: the user may go on anyway.
    function fShowLowDiskSpaceDialog(isMoment) {
        fShowRecordingPrompt("lowDiskSpace", {
            title: qsTr("Low disk space"),
            pDescription: qsTr("Less than 200 MB is free on the disk that keeps your recordings. The recording stops when the disk is full."),
            pFirstText: qsTr("Record anyway"), pSecondText: qsTr("Cancel") },
            function() {
                if (isMoment)
                    pBackend.startMomentMode()
                else
                    pBackend.recordScreen()
            })
    }
    // Signing the video account out (the gallery's entry): the uploads'
    // marks go from every instance's videos. The question stands over the
    // window that asks it (the gallery), which stays in front after it.
    function fShowSignOutDialog(askingWindow) {
        fShowRecordingPrompt("signOut", { transientParent: askingWindow ? askingWindow : mainWindow,
            title: qsTr("Sign out of your video account?"),
            pDescription: qsTr("Your videos stay on this computer, but they are no longer marked as uploaded, and new moments are not uploaded until you sign in again."),
            pFirstText: qsTr("Sign out"), pSecondText: qsTr("Cancel") },
            function() {
                if (typeof mediaBackend !== "undefined" && mediaBackend)
                    mediaBackend.signOutZintraAccount()
            })
    }
    // The moments recording ended: its notice goes.
    function fCloseMomentsNotificationWindow() {
        sidebar.fCloseMomentsNotification()
    }
    Component {
        id: recordingPrompt
        UiSettingsPrompt {
            pDialogType: UiDialogWindow.Simple
        }
    }
    // Over the guest's Google sign-in screens.
    function fShowTroubleSigningInBtn(show) {
        if (show)
            troubleSigningIn.fShow()
        else
            troubleSigningIn.close()
    }
    Component {
        id: toastComponent
        UiToastPopup {}
    }

    // ---- The media gallery: one window at a time, made when opened and
    // destroyed when closed ----
    property QtObject pMediaGalleryWindow: null
    function fOpenMediaGalleryWindow() {
        if (pMediaGalleryWindow) {
            pMediaGalleryWindow.raise()
            pMediaGalleryWindow.requestActivate()
            return
        }
        var component = Qt.createComponent("qrc:/PlrMediaGalleryWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("PlrMediaGalleryWindow.qml:", component.errorString())
            return
        }
        var w = childWindows.keep(component.createObject(mainWindow, { transientParent: mainWindow }))
        if (!w)
            return
        w.closing.connect(function() {
            if (mainWindow.pMediaGalleryWindow === w)
                mainWindow.pMediaGalleryWindow = null
        })
        pMediaGalleryWindow = w
        w.show()
        w.raise()
        w.requestActivate()
    }
    function fCloseMediaGalleryWindow() {
        if (!pMediaGalleryWindow)
            return
        var w = pMediaGalleryWindow
        pMediaGalleryWindow = null
        w.close()
    }

    // ---- The screen translation: a window over the render area. The guest's
    // screen is grabbed before the window covers it ----
    property QtObject pTranslateWindow: null
    function fOpenScreenTranslateWindow() {
        if (!pTranslateWindow) {
            var component = Qt.createComponent("qrc:/PlrScreenTranslateWindow.qml")
            if (component.status !== Component.Ready) {
                console.warn("PlrScreenTranslateWindow.qml:", component.errorString())
                return
            }
            pTranslateWindow = childWindows.keep(component.createObject(mainWindow, { transientParent: mainWindow }))
            pTranslateWindow.x = Qt.binding(function() { return mainWindow.x + pRenderArea.x })
            pTranslateWindow.y = Qt.binding(function() { return mainWindow.y + pRenderArea.y })
            pTranslateWindow.width = Qt.binding(function() { return pRenderArea.width })
            pTranslateWindow.height = Qt.binding(function() { return pRenderArea.height })
        }
        pTranslateWindow.fShowWaiting()
        if (pBackend)
            pBackend.getTranslatedImage()
        pTranslateWindow.show()
        pTranslateWindow.raise()
    }
    function fTranslatedImageResponse(success) {
        if (pTranslateWindow)
            pTranslateWindow.fShowResult(success)
    }

    // ---- A guest app's notification bar over the game (the program's
    // notification handler); one at a time ----
    property var pNotificationBar: null
    // The top bar's rewards red dot, as the last notification asked.
    property bool pRewardsRedDot: false
    function fShowQuestNotificationWindow(notificationJson, title, text, buttonText, redDot) {
        pRewardsRedDot = redDot
        if (pNotificationBar) {
            // An open bar gives way only to the side bar's moments notice.
            if (sidebar.pMomentsNotificationVisible !== true)
                return
            pNotificationBar.fClose()
        }
        pNotificationBar = childWindows.keep(notificationBarComponent.createObject(mainWindow, {
            transientParent: mainWindow, pWindow: mainWindow, pNotificationJson: notificationJson,
            pTitle: title, pText: text, pButtonText: buttonText }))
        pNotificationBar.fShowOver(mainWindow)
    }
    Component {
        id: notificationBarComponent
        PlrNotificationBar {}
    }

    // ---- The launch-app cover: one at a time, over the render area ----
    property QtObject pFlePopup: null

    function fCreateFlePopup(packageName, instance) {
        if (pFlePopup)
            return
        var component = Qt.createComponent("qrc:/PlrLaunchAppWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("PlrLaunchAppWindow.qml:", component.errorString())
            return
        }
        var popup = childWindows.keep(component.createObject(mainWindow, { transientParent: mainWindow }))
        if (!popup)
            return
        popup.x = Qt.binding(function() {
            return mainWindow.x + pRenderArea.x + Math.round((pRenderArea.width - popup.width) / 2)
        })
        popup.y = Qt.binding(function() {
            return mainWindow.y + pRenderArea.y + Math.round((pRenderArea.height - popup.height) / 2)
        })
        popup.fSetOverlayRect(Qt.rect(x + pRenderArea.x, y + pRenderArea.y, pRenderArea.width, pRenderArea.height))
        pFlePopup = popup
        popup.loadWindow(packageName, instance)
    }

    function fShowFlePopup(store, packageName, extraData, source, instance) {
        fCreateFlePopup(packageName, instance)
        if (!pFlePopup)
            return
        pFlePopup.installClicked.connect(function() {
            if (pBackend && pBackend.launchAppStore)
                pBackend.launchAppStore(store, packageName, extraData, source)
        })
        pFlePopup.show()
    }

    function fCloseFlePopup() {
        if (pFlePopup)
            pFlePopup.destroy()
        pFlePopup = null
    }

    // ---- the window's own ------------------------------------------------------------

    // The render area's margins and the narrowest window, for the program.
    function fApplyMargins() {
        fApplyMarginsFor(pFullScreen)
    }
    function fApplyMarginsFor(fullScreen) {
        if (!pBackend)
            return
        if (fullScreen)
            pBackend.setBackendUiParams(0, 0, 0, 0, 6 * pTopBarHeight + 2 * pBorderWidth)
        else
            pBackend.setBackendUiParams(pBorderWidth + (pAdsBackend ? pAdsBackend.getExtendedBannerAdWidth(0) : 0),
                                        pTopBarHeight + pBorderWidth,
                                        pBorderWidth + (pSideBarShown ? pSideBarWidth : 0), pBorderWidth,
                                        pMinimumWidth)
    }
    // The narrowest window: every top-bar button shows whole.
    readonly property int pMinimumWidth: Math.max(6 * pTopBarHeight + 50, topbar.pMinimumWidth) + 2 * pBorderWidth
    onPMinimumWidthChanged: fApplyMargins()

    // The width the first banner column takes beside a window of height h
    // (as the program gives it: its slot's width, rounded).
    function fBannerWidthAt(h) {
        var ad = pFirstBannerAd
        if (!ad)
            return 0
        var slot = h - pTopBarHeight - 2 * pBorderWidth - ad.pAdVerticalOffset
        return Math.min(ad.pAdMaxWidth, ad.pAdVerticalOffset + Math.round(slot * ad.pAdRatio))
    }

    // The window's geometry in the window system's own pixels: a geometry
    // kept to be given back is kept so, as a logical one may come back a
    // pixel off at a scale that is not whole.
    function fNativeGeometry() {
        return UiHelper.nativeGeometry()
    }
    function fSaveWindowed() {
        if (!pMaximized && !pFullScreen && visibility === Window.Windowed)
            pWindowed = fNativeGeometry()
    }

    // A maximised window exactly as large as its screen gives the taskbar
    // its room.
    function fReportMaximized() {
        if (pBackend && pMaximized && width === screen.width && height === screen.height)
            pBackend.setMainWindowGeometryOnMaximized(x, y, width, height)
    }

    // ---- Macros: the top bar's macro control and the macro manager window ----
    readonly property var pMnsBackend: typeof mnsBackend !== "undefined" ? mnsBackend : null
    property QtObject pMacroManagerWindow: null
    // A macro records or plays: the macro windows do not edit meanwhile.
    readonly property bool pIsMacroRunning: topbar.pMacroVisible

    function fTopbarMacroControlVisibility(visible, isMacroRecording, enableTimer) {
        topbar.fMacroControlVisibility(visible, isMacroRecording, enableTimer)
    }
    function fTopbarMacroControlNameUpdate(macroName, dependentName) {
        topbar.fMacroControlNameUpdate(macroName, dependentName)
        if (pMacroManagerWindow)
            pMacroManagerWindow.pRunningMacroName = macroName
    }
    function fTopbarMacroControlIterationUpdate(count) {
        topbar.fMacroControlIterationUpdate(count)
    }
    function fStopMacro() {
        topbar.fStopMacro()
    }
    function fToggleMacroPause(isShortcutUsed) {
        topbar.fToggleMacroPause(isShortcutUsed === true)
    }
    function fOpenMacroManagerWindow() {
        if (pMacroManagerWindow || !sidebar.macroButtonEnabled || !pMnsBackend)
            return
        if (!pMnsBackend.onOpenMacroManagerWindow()) {
            fShowToast(qsTr("Please stop the recording first"))
            return
        }
        var component = Qt.createComponent("qrc:/MnsMacroManagerWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("MnsMacroManagerWindow.qml:", component.errorString())
            return
        }
        var hasUi = typeof uiBackend !== "undefined" && uiBackend !== null
        var props = { transientParent: mainWindow, pRunningMacroName: topbar.pMacroName }
        if (hasUi) {
            var savedX = uiBackend.confGetInstanceI32("macro_win_x")
            var savedY = uiBackend.confGetInstanceI32("macro_win_y")
            var savedHeight = uiBackend.confGetInstanceI32("macro_win_height")
            // The saved height is the box's; the window adds its shadow.
            if (savedHeight > 0)
                props.height = Math.max(savedHeight, 360) + 12
            if (savedX !== -1 && savedY !== -1) {
                var screens = Qt.application.screens
                var target = mainWindow.screen
                var savedScreen = uiBackend.confGetInstanceString("macro_win_screen")
                for (var i = 0; i < screens.length; ++i)
                    if (screens[i].name === savedScreen)
                        target = screens[i]
                props.x = target.virtualX + savedX
                props.y = target.virtualY + savedY
            }
        }
        // With no place saved it opens centred on the player, as every
        // window over it that nobody placed does (UiQuickWindow).
        var w = childWindows.keep(component.createObject(mainWindow, props))
        if (!w)
            return
        w.stopMacro.connect(fStopMacro)
        w.pauseMacro.connect(function() { fToggleMacroPause(false) })
        w.closing.connect(function() { fForgetMacroManagerWindow(w) })
        pMacroManagerWindow = w
        w.show()
        w.raise()
        w.fAdjustLocation()
    }
    // The window's own close button: it goes, as fDestroyMacroManagerWindow does.
    function fForgetMacroManagerWindow(w) {
        if (pMacroManagerWindow !== w)
            return
        w.fSaveMacroWindowGeometry()
        pMacroManagerWindow = null
        w.destroy()
    }
    function fCloseMacroManagerWindow() {
        if (pMacroManagerWindow)
            pMacroManagerWindow.close()
    }
    function fDestroyMacroManagerWindow() {
        if (!pMacroManagerWindow)
            return
        var w = pMacroManagerWindow
        pMacroManagerWindow = null
        w.fOnCloseOperation()
        w.fSaveMacroWindowGeometry()
        w.destroy()
    }
    function fShowMacroMessageToast(code) {
        if (pMacroManagerWindow)
            pMacroManagerWindow.fShowMacroMessageToast(code)
    }
    function fShowMacroImportSuccessToast(code, count) {
        if (pMacroManagerWindow)
            pMacroManagerWindow.fShowMacroImportSuccessToast(code, count)
    }
    function fImportMacros() {
        if (pMacroManagerWindow && pMacroManagerWindow.fImportMacros)
            pMacroManagerWindow.fImportMacros()
    }

    // ---- Sync: the top bar's sync control and the "Sync operations" window ----
    property QtObject pSyncWindow: null
    property bool pIsSyncing: false
    property bool pIsSyncSource: false
    function fUpdateSyncUiState(isSyncing, isSource) {
        pIsSyncing = isSyncing === true
        pIsSyncSource = pIsSyncing && isSource === true
        topbar.fSyncControlVisibility(pIsSyncing, pIsSyncSource)
        if (pSyncWindow)
            pSyncWindow.fSetSyncState(pIsSyncing)
    }
    function fCloseSyncWindow() {
        if (pSyncWindow)
            pSyncWindow.close()
    }
    function fPauseResumeSync() {
        topbar.fSyncPauseToggled()
    }
    function fOpenSyncOperationsWindow() {
        if (pSyncWindow) {
            pSyncWindow.raise()
            pSyncWindow.requestActivate()
            return
        }
        if (!sidebar.fGetSyncBtnEnabled())
            return
        var component = Qt.createComponent("qrc:/MnsSyncOperationWindow.qml")
        if (component.status !== Component.Ready) {
            console.warn("MnsSyncOperationWindow.qml:", component.errorString())
            return
        }
        var w = childWindows.keep(component.createObject(mainWindow, { transientParent: mainWindow, pIsSyncActive: pIsSyncSource }))
        w.x = mainWindow.x + mainWindow.width - pSideBarWidth - w.width - 8
        w.y = mainWindow.y + pTopBarHeight + 8
        w.closing.connect(function() { fForgetSyncWindow(w) })
        pSyncWindow = w
        w.show()
        w.requestActivate()
    }
    function fForgetSyncWindow(w) {
        if (pSyncWindow !== w)
            return
        pSyncWindow = null
        w.destroy()
    }
    // The top bar's stop button.
    function fStopSyncOperations() {
        if (pSyncWindow)
            pSyncWindow.fSyncStopped()
        else if (pMnsBackend)
            pMnsBackend.onSyncStopped()
    }

    function fToggleSideBar() {
        pSideBarShown = !pSideBarShown
        fApplyMargins()
        if (pMaximized || pFullScreen) {
            if (pBackend)
                pBackend.onSidebarVisibilityChanged()
        } else {
            // Windowed, the window grows or shrinks by the bar so the render
            // area keeps its size.
            width += pSideBarShown ? pSideBarWidth : -pSideBarWidth
        }
    }

    onVisibilityChanged: {
        if (!pBackend)
            return
        pBackend.setWindowMinimizedState(visibility === Window.Minimized)
        // The window manager may maximise or restore the window itself: the
        // player follows. Full screen keeps the mode it returns to.
        if (visibility === Window.Maximized && !pFullScreen) {
            pMaximized = true
            pBackend.setWindowMaximizedState(true)
        } else if (visibility === Window.Windowed && !pFullScreen) {
            pMaximized = false
            pBackend.setWindowMaximizedState(false)
        }
    }

    // A close request from outside the player (a window manager that keeps
    // Alt+F4 for itself, its window list) asks as Alt+F4 does: the window
    // stays until the player stops, which hides it itself. At log-off or
    // shutdown nobody is there to answer: the player stops at once.
    onClosing: function(close) {
        if (!pBackend)
            return
        close.accepted = false
        if (typeof uiBackend !== "undefined" && uiBackend && uiBackend.isOsShuttingDown())
            pBackend.onCloseCalled()
        else
            topbar.fShowClosePlrMsg()
    }

    Component.onCompleted: {
        fApplyMargins()
        if (typeof uiBackend !== "undefined" && uiBackend && uiBackend.confGetInstanceBool("pin_to_top"))
            fSetPinToTop(true)
    }

    // The render area: black behind the display, the boot view until the
    // guest shows its screen.
    Rectangle {
        id: renderArea
        x: mainWindow.pRenderArea.x
        y: mainWindow.pRenderArea.y
        width: mainWindow.pRenderArea.width
        height: mainWindow.pRenderArea.height
        color: "#000000"

        PlrBootProgress {
            id: bootProgress
            anchors.fill: parent
            pTitle: mainWindow.title
        }
    }

    // ---- The banner column: one slot per banner view of "adsBackend" ----
    Column {
        id: bannerColumn
        objectName: "bannerColumn"
        x: mainWindow.pBorderWidth
        y: mainWindow.pTopBarHeight + mainWindow.pBorderWidth
        height: mainWindow.height - mainWindow.pTopBarHeight - 2 * mainWindow.pBorderWidth
        visible: !mainWindow.pFullScreen
        Repeater {
            model: mainWindow.pAdsBackend ? mainWindow.pAdsBackend.pLeftAds : null
            delegate: PlrAdSlot {
                id: adSlot
                readonly property var pAd: dataObject
                objectName: "adSlot" + index
                height: bannerColumn.height
                width: Math.min((height - pAd.pAdVerticalOffset) * pAd.pAdRatio + pAd.pAdVerticalOffset, pAd.pAdMaxWidth)
                opacity: pAd.pAdVisible ? 1 : 0
                pUrl: pAd.pWebEngineViewUrl
                pWebChannel: pAd.pWebChannel
                pUserAgent: pAd.pWebEngineUserAgent
                pAdSlotBrowserPreference: pAd.pAdClickBrowserPreference
                pZoomFactor: pAd.pAdWidth > 0 && pAd.pAdHeight > 0
                    ? Math.min((width - pAd.pAdHorizontalOffset) / pAd.pAdWidth, (height - pAd.pAdVerticalOffset) / pAd.pAdHeight) : 1
                pPageBudget: pAd.pageBudget()
                onAdSlotClicked: pAd.adClicked(clickUrl)
                Binding {
                    target: adSlot.pAd
                    property: "pExtendedBannerAdWidth"
                    value: adSlot.pAd.pAdVisible ? adSlot.width : 0
                }
                Connections {
                    target: adSlot.pAd
                    function onRunJsFuncInWebEngineView(script) { adSlot.fRunScript(script) }
                    function onAdCloseClicked() { adSlot.fDestroyWebView() }
                }
                // The first banner follows the controls editor and the window's state.
                Connections {
                    target: index === 0 ? mainWindow.pAdsBackend : null
                    function onEditorWindowVisibleChanged() {
                        if (!mainWindow.pAdsBackend.currentBannerAdVisibile)
                            return
                        if (mainWindow.pAdsBackend.editorWindowVisible)
                            adSlot.pAd.adHide()
                        else
                            adSlot.pAd.adUnhide()
                    }
                }
                Connections {
                    target: index === 0 ? mainWindow : null
                    function onHeightChanged() {
                        if (adSlot.pAd.pAdVisible)
                            adSlot.pAd.adResize()
                    }
                    function onPMaximizedChanged() {
                        if (!mainWindow.pStateChanging)
                            adSlot.fFollowWindowState()
                    }
                    function onPFullScreenChanged() {
                        if (!mainWindow.pStateChanging)
                            adSlot.fFollowWindowState()
                    }
                    function onWindowStateSettled() { adSlot.fFollowWindowState() }
                }
                function fFollowWindowState() {
                    if (!mainWindow.pAdsBackend || !mainWindow.pAdsBackend.currentBannerAdVisibile)
                        return
                    if (mainWindow.pFullScreen)
                        pAd.adHide()
                    else if (pAd.pAdVisible)
                        pAd.adResize()
                    else
                        pAd.adUnhide()
                }
            }
        }
    }

    PlrTopBar {
        id: topbar
        objectName: "topbar"
        x: mainWindow.pBorderWidth
        y: mainWindow.pBorderWidth
        width: mainWindow.width - 2 * mainWindow.pBorderWidth
        height: mainWindow.pTopBarHeight
        visible: !mainWindow.pFullScreen
        pWindow: mainWindow
    }

    PlrSideBar {
        id: sidebar
        objectName: "sidebar"
        x: mainWindow.width - mainWindow.pBorderWidth - width
        y: mainWindow.pTopBarHeight + mainWindow.pBorderWidth
        width: mainWindow.pSideBarWidth
        height: mainWindow.height - mainWindow.pTopBarHeight - 2 * mainWindow.pBorderWidth
        visible: mainWindow.pSideBarShown && !mainWindow.pFullScreen
        pWindow: mainWindow
    }

    // The 1-pixel border around everything.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: mainWindow.pBorderWidth
        border.color: UiTheme.colors.primary50
        visible: !mainWindow.pFullScreen
    }

    // Over the game in full screen: the way back. A window of its own, since
    // the render window covers the window's own items.
    PlrExitFullScreenPopup {
        id: exitFullScreenPopup
        objectName: "exitFullScreenPopup"
        transientParent: mainWindow
        pWindow: mainWindow
    }
    PlrTroubleSigningIn {
        id: troubleSigningIn
        objectName: "troubleSigningIn"
        transientParent: mainWindow
        pWindow: mainWindow
    }
}
