#pragma once
// PlrBackend: the QML context object "plrBackend" through which the main
// window's QML (top bar, side bar, settings, popups) reaches the player.
//
// One object a process, made by plrUiInit before "qrc:/plr.qml" loads and
// kept until the process ends. It lives on the GUI thread: its properties
// are written there only (workers reach it through queued calls), and QML
// follows them through their change signals.
//
// Properties written by the player's code use the setters below, which
// always emit; a write from QML (the "member" properties) emits only when the
// value changes. The window commands of the bars are invokables here; the
// other families of invokables join with the features they drive.

#include "plr/rec/PlrRecordControl.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The boot progress bar's duration while no boot has been measured.
inline constexpr int PLR_DEFAULT_BOOT_DURATION_MS = 30000;

class PlrBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ getVersion WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString title READ getTitle WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QVariantList glWinRect MEMBER glWinRect NOTIFY glWinRectChanged)
    // The exit promotions' list model; null until plrUiInit hands it over.
    Q_PROPERTY(QObject* pExitPromotionViewModel READ exitPromotionViewModel CONSTANT)
    Q_PROPERTY(bool pDiskOptimizationOnboarding MEMBER pDiskOptimizationOnboarding NOTIFY
            diskOptimizationOnboardingChanged)
    Q_PROPERTY(QVariantList plrWinOffsets MEMBER plrWinOffsets NOTIFY plrWinOffsetsChanged)
    Q_PROPERTY(bool pSettingWindowInitializing MEMBER pSettingWindowInitializing NOTIFY
            settingWindowInitializingChanged)
    Q_PROPERTY(QVariantList inputWinOffsets MEMBER inputWinOffsets NOTIFY inputWinOffsetsChanged)
    Q_PROPERTY(bool pPushNotificationSettingVisible MEMBER pPushNotificationSettingVisible NOTIFY
            pushNotificationSettingVisibilityChanged)
    // The recording's state is its control's (rec/PlrRecordControl.h).
    Q_PROPERTY(int pRecordMode READ recordMode NOTIFY recordModeChanged)
    Q_PROPERTY(bool pIsScreenRecorderOn READ screenRecorderOn NOTIFY screenRecordingChanged)
    // A plain recording's stop is under way: its last frames and its sound
    // are being written (the mode stays NORMAL until the recorder has ended).
    Q_PROPERTY(bool pRecordStopping READ recordStopping NOTIFY screenRecordingChanged)

public:
    // The recording state QML compares pRecordMode with ("PlrScreenRecord"
    // 1.0, RecordMode.MOMENT).
    enum class RecordMode { NONE = 0, MOMENT = 1, NORMAL = 2 };
    Q_ENUM(RecordMode)

    // exitPromotion: the exit promotions' model, or empty (plrUiInit hands it
    // over later). Reads the disk-optimisation marker and decides whether
    // the push-notification rows show; registers RecordMode for QML.
    explicit PlrBackend(QObject* parent = nullptr, std::shared_ptr<QObject> exitPromotion = {});
    ~PlrBackend() override;

    // ---- setters of the player's code (GUI thread; each emits) ----------------
    QString getVersion() const { return version; }
    void setVersion(const QString& value);
    QString getTitle() const { return title; }
    void setTitle(const QString& value);
    void setGlWinRect(int left, int right, int width, int height);
    void setPlrWinOffsets(int left, int right, int top, int bottom);
    void setInputWinOffsets(int x, int y, int width, int height);
    // Replaces the held model (the old one is released); no signal: the
    // property is constant for QML.
    void setExitPromotionViewModel(std::shared_ptr<QObject> model);
    QObject* exitPromotionViewModel() const { return mExitPromotion.get(); }
    void setDiskOptimizationOnboarding(bool value);
    void setPushNotificationSettingVisible(bool value);
    bool settingWindowInitializing() const { return pSettingWindowInitializing; }

    // ---- window commands of the bars (GUI thread) ----------------------------------
    // The render area's margins and the window's minimum width, as the QML
    // lays the bars out; nothing is recomputed here.
    Q_INVOKABLE void setBackendUiParams(int glContainerLeft, int glContainerTop, int glContainerRight,
        int glContainerBottom, int minimumWidth);
    Q_INVOKABLE void onMaximizeClicked();
    Q_INVOKABLE void onRestoreClicked();
    // A press on the top bar's empty part: the window manager moves the
    // window (PlrNativeEventFilter::startMove); false when none does.
    Q_INVOKABLE bool startWindowMove();
    // The main window was pinned on top of others (or no longer is): the
    // key-controls overlay follows. The QML has set the window's flag and
    // stored "pin_to_top".
    Q_INVOKABLE void setPinToTop(bool isTopmost);
    Q_INVOKABLE void setWindowMaximizedState(bool isMaximized);
    Q_INVOKABLE void setWindowMinimizedState(bool isMinimized);
    // Stops the player; without a reason, "Close_by_user".
    Q_INVOKABLE void onCloseCalled(const QString& reason);
    Q_INVOKABLE void onCloseCalled();
    // Toggles full screen; back from it, the window returns to maximised or
    // normal as it was.
    Q_INVOKABLE void onFullscreenClicked(bool showPopupInFullscreen);
    // Re-places the render window when the side bar shows or hides while
    // maximised.
    Q_INVOKABLE void onSidebarVisibilityChanged();
    // The side bar opened the controls editor (true): the banner ads keep
    // out of its way until it closes (plrNotifyEditorWindowClosed).
    Q_INVOKABLE void setEditorWindowVisible(bool visible);
    // Turns the display a quarter (0/2 -> 1, 1/3 -> 0) and asks the guest.
    Q_INVOKABLE void onRotateClicked();
    Q_INVOKABLE void onRestoreOrientation();
    // 0 for a landscape frame buffer (width / height > 1), else 1, whatever
    // the current rotation.
    Q_INVOKABLE int getOrientation();
    Q_INVOKABLE double getAspectedRatio();
    // The guest's picture the render window shows now (a copy; null before
    // the first frame): where windows cannot be translucent, the controls
    // editor draws it under its grid. A QImage, or nothing (null in QML).
    Q_INVOKABLE QVariant gameFrame() const;
    Q_INVOKABLE QString getVmName();
    // After maximising to the whole screen: gives the taskbar its room (or one
    // pixel, so the system still counts the window as a normal one).
    Q_INVOKABLE void setMainWindowGeometryOnMaximized(int x, int y, int width, int height);

    // Pinned, restored and without its side bar by the QML: shrinks to the
    // mini player in the screen's lower-right corner. cameFrom: the windowed
    // geometry the QML had before it changed the window for the mini player
    // (physical pixels, as UiHelper's nativeGeometry() reads it; the
    // window's own now when empty), which the player keeps until it leaves
    // the mini player (kept when already in it).
    Q_INVOKABLE void resizeToMiniPlayer(const QRect& cameFrom = QRect());
    // The mini player ends (its button again, maximise, full screen): the
    // geometry it came from, which the window takes again when `restore`
    // (the QML gave the side bar back first). An empty rectangle when the
    // mini player was not on.
    Q_INVOKABLE QRect leaveMiniPlayer(bool restore);

    // ---- the guest's keys, sound and the device (GUI thread) ------------------------
    Q_INVOKABLE void onLockMouseCursorClicked();
    // Android keys through the macros, which send them and record them.
    Q_INVOKABLE void onBackClicked();
    Q_INVOKABLE void onHomeClicked();
    Q_INVOKABLE void onRecentAppsClicked();
    Q_INVOKABLE void onVolumeUp();
    Q_INVOKABLE void onVolumeDown();
    // Mutes or unmutes at once: the muted flag first, then the guest call.
    Q_INVOKABLE void forceMuteUnmute(bool isMute);
    // Asks the guest for the opposite of the muted flag, which follows the
    // guest's report (two calls before it send the same request).
    Q_INVOKABLE void muteUnmuteVolume();
    // The side bar's slider and mute button: the level of maxVolume steps,
    // through the macros.
    Q_INVOKABLE void requestSetVolume(bool isMuted, int volume, int maxVolume);
    // The shake key down and up through the macros, and the window shake
    // on a detached thread.
    Q_INVOKABLE void shake();
    // Trims the product's processes on a detached thread; a toast tells how
    // many MB were freed.
    Q_INVOKABLE void onTrimMemoryClicked();
    // Installs the host's APK on a detached thread, with a new request id.
    Q_INVOKABLE void onInstallApkClicked(const QString& apkfilePath);

    // ---- display, performance and graphics settings (GUI thread) ---------------------
    // The renderer's switches apply at once; "pending" values are stored as
    // uncommitted changes the settings page commits or discards.
    Q_INVOKABLE QString getGraphicsRendererName();
    // Asks the renderer, stores the answer ("vulkan_supported") and commits.
    Q_INVOKABLE bool getIsVulkanSupported();
    // 1 when the renderer decodes ASTC textures in hardware, else 0.
    Q_INVOKABLE int getPgaIsHwAstcSupported();
    Q_INVOKABLE void setPgaAstcConfig(const QString& astcDecoding);
    Q_INVOKABLE void enableFpsDisplay(bool enable); // pending
    Q_INVOKABLE void enableVsync(bool enable); // pending
    Q_INVOKABLE void enableHighFps(bool enable); // pending, nothing else
    // The guest's frame-rate cap now; "max_fps" pending.
    Q_INVOKABLE void setMaxFps(int fps);
    // Eco mode's cap: stored, committed and sent, also while eco mode is off.
    Q_INVOKABLE void setEcoModeMaxFps(int ecoModeFps);
    Q_INVOKABLE int getEcoModeMaxFps();
    // On: mutes an unmuted guest and caps it at fps (stored as eco mode's
    // cap); off: gives back the sound from before and caps at "max_fps"
    // (fps is ignored).
    Q_INVOKABLE void enableEcoMode(bool enable, int fps);
    // Applies and remembers a cursor style, unless the cursor is hidden
    // ("blank"), which it stays.
    Q_INVOKABLE void setMouseCursor(const QString& cursorStyle);
    // The current style is exactly "moba".
    Q_INVOKABLE bool isMobaCursorSupported();
    Q_INVOKABLE void saveOverlayOpacityInConf(int opacity); // committed
    Q_INVOKABLE void restartPlayer();
    // Tells the launcher that this instance's configuration changed.
    Q_INVOKABLE void instanceConfigChanged();

    // ---- Android and game settings (GUI thread) ----------------------------------------
    // The settings window: remembered from the main window's children (object
    // name "settingsWindow") when its QML starts, forgotten when it closes.
    Q_INVOKABLE void setSettingsWindowObject();
    Q_INVOKABLE void clearSettingsWindowObject();
    // Asks the cloud for the device profiles; the reply goes, on the GUI
    // thread and after PLR_DEVICE_PROFILE_REPLY_DELAY_MS, to the page
    // "deviceProfile" when it is still open.
    Q_INVOKABLE void getDeviceProfileList();
    Q_INVOKABLE QString getDefaultDeviceProfile();
    // Settings the guest applies: remembered for its completion report where
    // it has one, then sent.
    Q_INVOKABLE void setDeviceProfile(const QString& pcode, const QString& caSelector);
    Q_INVOKABLE void setCustomDeviceProfile(const QString& deviceManufacturer, const QString& deviceBrand,
        const QString& deviceModel, const QString& caSelector);
    Q_INVOKABLE void setEnableRootAccess(bool enable);
    Q_INVOKABLE bool getRootAccessEnabled();
    Q_INVOKABLE bool getQuickLaunchEnabled();
    Q_INVOKABLE void setPlayerLocale(const QString& oldLocale, const QString& newLocale);
    Q_INVOKABLE void enableAdbAccess(bool enable);
    Q_INVOKABLE void setEnableInputDebugging(bool showTouchPoints, bool showPointerLocation);
    Q_INVOKABLE bool getShowGuestTouchPoints();
    Q_INVOKABLE bool getShowGuestPointerLocation();
    Q_INVOKABLE void androidSoundWhileTappingToggle(bool toggleState);
    // The preferences page saved "kbo.enable_discord_integration": rich
    // presence starts (or stops within a second) and shows the app in front.
    Q_INVOKABLE void discordSettingToggle();
    Q_INVOKABLE void clearAppData(const QString& packageList);
    // The apps the guest reported installed, for the advanced page's
    // clear-data choice: a list of {"package", "label"} by label.
    Q_INVOKABLE QVariantList getInstalledApps();
    // The preferences page's statistic, then the guest call.
    Q_INVOKABLE void toggleSignInOnGameLaunchPopup(bool enable);
    // Stores the state (and, going on, the time), tells the guest, shows a
    // toast; going off after more than PLR_AIRPLANE_RESTART_SECONDS it
    // advises a restart.
    Q_INVOKABLE void setAirplaneModeSetting(bool isAirplaneModeActive);
    // Stops the game in front and asks the guest to start it in the
    // orientation ("Landscape", "Portrait").
    Q_INVOKABLE void setGameOrientation(const QString& orientation);
    Q_INVOKABLE bool isGameOrientationSupported();
    // The game settings page's list ("plrGameSettingViewModel") and its
    // full-screen flags; setAppLaunchInFullScreen writes them to the cache.
    Q_INVOKABLE void populateFullScreenSettingModel();
    Q_INVOKABLE void clearGameSettingsModel();
    // The flag of every row, or of appName's row (the app in front when empty).
    Q_INVOKABLE void modifyFullScreenSetting(
        bool isFullScreen, bool isAllAppsClicked, const QString& appName);
    Q_INVOKABLE void modifyFullScreenSetting(bool isFullScreen, bool isAllAppsClicked);
    Q_INVOKABLE int setAppLaunchInFullScreen(bool changedFromSettings);
    // The app in front's flag, into the cache at once, and its statistic.
    Q_INVOKABLE void setLaunchInFullScreenForAppPkg(bool isFullScreen);
    // The cached flag of the package (the app in front when empty); false
    // when it is not cached.
    Q_INVOKABLE bool getFullScreenSettingForApp(const QString& appPackage);
    Q_INVOKABLE bool showFullScreenSetting();
    // True when the cache holds at least one app.
    Q_INVOKABLE bool getInstalledAppsCount();
    Q_INVOKABLE int getFullScreenAppsCount();
    // The side bar's prompt to try full screen: once an installation, never
    // in full screen, only for a cached app in front.
    Q_INVOKABLE void showFullScreenBlurb();
    // Native gamepad mode 0 off, 1 on, 2 automatic: on when the app in front
    // takes it and a gamepad is connected.
    static int resolveGamepadMode(int mode, bool appSupportsNative, int gamepads);
    Q_INVOKABLE void plrGamepadDetectionToggle(bool enable);
    Q_INVOKABLE void plrSetNativeGamepadMode(int nativeGamepadMode);

    // ---- shortcuts (GUI thread) --------------------------------------------------------
    // The combination captured while the settings page edits a shortcut.
    Q_INVOKABLE QString getShortcutCombo();
    Q_INVOKABLE void shortcutsEditingMode(bool enable);
    // The settings page saved the shortcut properties: the table follows.
    Q_INVOKABLE void updateShortcutList();
    // The text a stored combination shows ("Ctrl+F1" as "Ctrl + F1"): each
    // name between "+" trimmed and shown by its display name ("Undefined"
    // for one the key table lacks, an empty one included); "" for "".
    Q_INVOKABLE QString getDisplayComboFromNameCombo(const QString& nameCombo);
    // Drops every pending configuration change, puts the listed shortcut
    // properties back to their defaults, commits and rebuilds the table.
    Q_INVOKABLE void revertDefaultShortcuts(const QStringList& confProp);

    // ---- statistics, surveys and popups (GUI thread) -----------------------------------
    // Each statistic is one call of its cloud sender; missing trailing
    // arguments are empty texts.
    Q_INVOKABLE void sendPopupStats(const QString& popupType, const QString& eventType,
        const QString& package = {}, const QString& popupUrl = {}, const QString& arg1 = {});
    // The ads layer's event, with the app in front.
    Q_INVOKABLE void sendDisplayAdsStats(const QString& eventType, const QString& arg1,
        const QString& arg2 = {}, const QString& arg3 = {}, const QString& arg4 = {});
    // The notification's "packageName" and "promotionId" and the whole text;
    // nothing (logged) for a text that is no JSON object with a string
    // "packageName".
    Q_INVOKABLE void sendNotificationBarStats(const QString& event, const QString& notificationJson);
    // Full-screen launch: one event per package of the "+"-separated list,
    // or one "all_apps_clicked" event for an empty list.
    Q_INVOKABLE void sendGameSettingsStats(const QString& packages);
    Q_INVOKABLE void sendFpsSliderSettingStats(const QString& arg1);
    // The scale factor in force before the change, with the main window's
    // screen.
    Q_INVOKABLE void sendInterfaceScalingStat(const QString& oldUiScaleFactor);
    Q_INVOKABLE void sendMacroStopOnHomeStats(const QString& macroName, bool enabled);
    Q_INVOKABLE void sendMiniModeStats(bool disablePinToTop);
    // A button of the bars was clicked: a log line, nothing else.
    Q_INVOKABLE void logUIAction(const QString& buttonLocation, const QString& buttonName);
    // The app survey page of the package in the host's browser.
    Q_INVOKABLE void openAppSurvey(const QString& package);
    // The feedback popup's list of packages it was shown for (committed).
    Q_INVOKABLE void addToFeedbackPopupIgnoredList(const QString& package);
    Q_INVOKABLE bool checkInFeedbackPopupIgnoredList(const QString& package);
    // The performance warning of a machine limited to one processor core.
    Q_INVOKABLE void showRawModeWarningPopup();
    Q_INVOKABLE void handleAdsClick(bool close);
    Q_INVOKABLE void destroyOnboardingPopup();
    Q_INVOKABLE void doNotShowOnboardingAgain();
    Q_INVOKABLE void bootPromotionButtonClicked();
    // The last boot's duration in ms; PLR_DEFAULT_BOOT_DURATION_MS when none
    // is stored.
    Q_INVOKABLE int getBootDuration();
    // Launches the quest app with extras; "play_and_win" marks the top bar
    // as its source, "rewards_center" sends its statistic at once.
    Q_INVOKABLE void onQuestIconClick(const QString& source, const QString& extras);
    // The notification bar's button: the notification's click action runs
    // (a text that gives no action does nothing, logged).
    Q_INVOKABLE void onNotificationBarButtonClicked(const QString& notificationJson);
    // Opens the app's page in a guest app store, without the launch checks.
    Q_INVOKABLE void launchAppStore(
        const QString& store, const QString& packageName, const QString& extraData, const QString& source);

    // ---- browser sign-in of the moments account (GUI thread; PlrSignIn.cpp) ---------------
    // Starts the sign-in (plrSignInStart), then its statistic.
    Q_INVOKABLE void signinToZinTra();
    Q_INVOKABLE bool isZinTraAccountSignedIn();
    // A moments event with the app in front.
    Q_INVOKABLE void sendZintraSignInStats(const QString& eventType);
    // One of the guest's Google sign-in screens (package and activity) is in
    // front and the guest has no Google account.
    Q_INVOKABLE bool isTroubleSigningInBtnRequired(const QString& package, const QString& appToken);
    Q_INVOKABLE void sendTroubleSigningInBtnStats(const QString& tag);

    // ---- speakers, microphone and camera (GUI thread; PlrBackendDevices.cpp) ------------
    // Each selects the configured device in its model, then applies the row:
    // speakers by name (getDeviceLineId), the microphone by position (row n
    // is capture device n - 1), the camera by its device name.
    Q_INVOKABLE void setSpeakerDevice(int deviceId);
    Q_INVOKABLE void setMicrophoneDevice(int deviceID);
    // The three models select their configured devices; nothing is applied.
    Q_INVOKABLE void setDeviceModelIndices();
    Q_INVOKABLE void setCameraDevice(int index, const QString& cameraName);
    // The camera's device name of a row.
    Q_INVOKABLE QString getCameraDeviceInfo(int index);
    Q_INVOKABLE bool isCameraSupported(int index, const QString& cameraName);

    // ---- tools, other instances and external programs (GUI thread) ----------------------
    Q_INVOKABLE int getInstancesCount();
    // Re-reads the configuration, then on a detached thread starts every
    // instance's player, at least a second apart, and arranges their windows.
    Q_INVOKABLE void launchAndArrangeAllInstances();
    // Every configured instance's player, this one included, mutes or unmutes.
    Q_INVOKABLE void enableMuteModeForRunningInstances(bool mute);
    // Players re-read the configuration: only this one, or every other one
    // (without the argument).
    Q_INVOKABLE void reloadConfInAllInstances(bool reloadForCurrentInstanceOnly);
    Q_INVOKABLE void reloadConfInAllInstances();
    Q_INVOKABLE void launchMultiInstanceManager();
    Q_INVOKABLE void launchApp(const QString& pkgName, const QString& activity);
    Q_INVOKABLE void openLocationProvider();
    // The sibling cloud-gaming app with its argument, or its web page when it
    // is not installed; the app-click statistic either way.
    Q_INVOKABLE void launchKestraBoxX(const QString& param);
    Q_INVOKABLE void launchKestraBoxX();
    Q_INVOKABLE void openClipwrightOnKestraboxX();
    // Whether the sibling app's program exists (false when that cannot be told).
    Q_INVOKABLE bool isClipwrightButtonVisble();
    // The data manager, elevated, with "-" + param ("backup", "restore").
    Q_INVOKABLE void launchDataManagerBinary(const QString& param);
    // The product services' notification settings; false when their program
    // is not registered or did not start.
    Q_INVOKABLE bool runKestraBoxServicesNotificationManager();
    // Asks the cloud; the about page gets the answer ("fCheckForUpdateCallback").
    Q_INVOKABLE void checkForUpdate();
    // The cloud's answer, on its worker: to the open about page on the GUI thread.
    static void onCheckForUpdateReply(int status, const std::string& reply);
    // The disk optimisation of the user-data page.
    Q_INVOKABLE bool showDiskOptimizationSetting();
    // MiB: the largest data-disk total of one image's instances, plus a fifth
    // of it for each installed image.
    Q_INVOKABLE int computeOptimizationSpaceRequired();
    // More free MiB on the data directory's volume than sizeRequired.
    Q_INVOKABLE bool isOptimizationSpaceAvailable(int sizeRequired);
    Q_INVOKABLE void launchDiskOptimization(const QString& instance);
    Q_INVOKABLE void removeDiskOptimizationOnboarding();
    // The mount point of the data directory's volume, kept left to right.
    Q_INVOKABLE QString getDataDrive();
    // The battery-power warning, at most once a day over all instances: true
    // (and the time stored) when it is on and due: no time stored, more than
    // a day passed, a time after now (the machine restarted since) or a text
    // that is no number.
    Q_INVOKABLE bool isChargerWarningRequired();
    Q_INVOKABLE void releaseDisplayChargerWarningLock();

    // ---- screenshots, screen translation and media folders (GUI thread) -----------------
    // The media folder: kbo.media_folder, else "KestraBox" in the user's
    // Pictures folder (not stored).
    Q_INVOKABLE QString getMediaFolder();
    // Asks the guest for a screenshot into mediaFolder (the default, stored
    // and committed, when empty); the guest's report moves it there.
    Q_INVOKABLE void takeScreenshot(const QString& mediaFolder);
    // The media folder in the desktop's file browser, with filename (a name
    // in it) selected when given.
    Q_INVOKABLE void openMediaFolder(const QString& filename);
    // The guest's file manager.
    Q_INVOKABLE void openMediaManager();
    // Grabs the guest display's area of the screen and uploads it for
    // translation; the main window's "fTranslatedImageResponse" tells how it
    // went, the picture in "LiveImageProvider".
    Q_INVOKABLE void getTranslatedImage();
    // Whether the guest reaches the user's Documents and Pictures folders;
    // the setter leaves the change pending.
    Q_INVOKABLE bool canAccessWindowsFolder();
    Q_INVOKABLE void setAccessWindowsFolder(bool enable);
    // A file can be made in the folder.
    Q_INVOKABLE bool isDirWritable(const QString& dirPath);
    // The folder's text holds the product's data or install directory.
    Q_INVOKABLE bool isDirInInstallationFolder(const QString& dirPath);

    // ---- screen recording and the gallery's folders (PlrScreenRecordControl.cpp) -------
    // The recordings folder, or the moments folder while the gallery shows
    // its moments tab, in the file browser; with filePath, that file
    // selected. GUI thread.
    Q_INVOKABLE void openSystemFolder(const QString& filePath);
    // The one recorder (PlrScreenRecord), made and connected on first use.
    // GUI thread.
    Q_INVOKABLE QObject* getScreenRecordInstance();
    // The frame sink's forwarder (renderer's threads): the frame goes to the
    // recorder once it exists, else it is dropped. 0.
    int onGetPixelsCallback(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);
    // A plain recording started (true) or stopped (false), after the engine,
    // moments and free-space checks (each with its dialog).
    Q_INVOKABLE void startRecording(bool start);
    // Starts a plain recording without the checks (the low-disk dialog goes on).
    Q_INVOKABLE void recordScreen();
    // The recordings folder in the file browser.
    Q_INVOKABLE void plrShowVideoFolder();
    // pRecordMode and pIsScreenRecorderOn (always emitted) and the top bar;
    // a stop under way is over.
    void setRecordMode(int mode);
    int recordMode() const { return int(mRecord.mode()); }
    bool screenRecorderOn() const { return mRecord.recorderOn(); }
    bool recordStopping() const { return mRecord.stopping(); }
    // Starts recording moments (after the engine check; refused with its
    // dialog while a plain recording runs).
    Q_INVOKABLE void startMomentMode(bool fromOrientationChange = false);
    // Asks for a moment (the last 30 s) while moments are recorded; one at a time.
    Q_INVOKABLE void addScreenMoment(bool fromShortcut = false);
    // The moments switch: on after the sign-in and free-space checks (each
    // with its dialog); off stops the recording (and a rotation's restart).
    Q_INVOKABLE void handleMomentsToggled(bool toggledOn);
    // Moments can be recorded over this app (not over the home screen).
    Q_INVOKABLE bool isMomentsModeAvailable(const QString& package);
    // The package of the guest's app in front ("" before the first); the
    // side bar's moments switch asks isMomentsModeAvailable with it.
    Q_INVOKABLE QString getForegroundPackage();
    // The display turned: running moments stop and start again at the new size.
    void onOrientationSwitched();
    // The hardware-encoder probe, queued once at the UI set-up.
    Q_INVOKABLE void runCheckValidHardwareEncoder();

signals:
    void versionChanged();
    void titleChanged();
    void glWinRectChanged();
    void diskOptimizationOnboardingChanged();
    void plrWinOffsetsChanged();
    void settingWindowInitializingChanged();
    void inputWinOffsetsChanged();
    void pushNotificationSettingVisibilityChanged();
    void recordModeChanged();
    void screenRecordingChanged();

private:
    QVariantList glWinRect;
    bool pDiskOptimizationOnboarding = false;
    QVariantList plrWinOffsets;
    bool pSettingWindowInitializing = false;
    QVariantList inputWinOffsets;
    QString version;
    QString title;
    std::shared_ptr<QObject> mExitPromotion;
    bool pPushNotificationSettingVisible = true;
    // The recorder's control; its changes reach QML through the signals.
    void onRecordStateChanged(bool modeChanged);
    PlrRecordControl mRecord { this, [this](bool modeChanged) { onRecordStateChanged(modeChanged); } };
};

// Puts the face in place of PlrFace (base/PlrFace.h), for the parts below
// it; plrInstallHosts calls it before main.
void plrInstallFace();
