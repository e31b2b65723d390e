/*
 * Lets the bars' QML run without the real player. A command does nothing but append a line of text
 * to the inherited calls list, which a test can read back in order, while a query answers from a
 * public field that the test sets beforehand, or with a constant, and leaves no line. Commands and
 * queries are mostly unconnected: setGameOrientation is recorded, yet getOrientation goes on
 * returning playerOrientation as the test left it.
 */
#pragma once
// "plrBackend" as the player's side bar, top bar and main window call it:
// the settings pages' recorder with the bars' own commands, each recorded
// as "name" or "name:argument".

#include "UiSettingsTest.h"

// QML finds these methods by name at run time, through Q_OBJECT and Q_INVOKABLE, so renaming one
// still compiles here and fails only when the QML calls it.
class UiBarsRecorder : public UiTestPlrRecorder {
    Q_OBJECT
    Q_PROPERTY(int pRecordMode MEMBER recordMode NOTIFY recordModeChanged)

public:
    // Assigning this from C++ emits no signal, so bindings on pRecordMode keep the old value; go
    // through setRecordMode instead.
    int recordMode = 0;
    // Read by getEcoModeMaxFps only; neither enableEcoMode nor setEcoModeMaxFps changes it.
    int ecoFps = 5;
    bool quickLaunch = false;
    bool orientationSupported = true;
    int playerOrientation = 0; // 0 landscape, 1 portrait
    bool fullScreenOffered = true;
    QString foreground = QStringLiteral("com.example.game"); // the app in front
    QStringList feedbackIgnored;

    // The test is for a null string, not an empty one: add("recordScreen") gives "recordScreen",
    // while an empty but non-null argument gives the name with a bare colon after it.
    void add(const std::string& name, const QString& arg = {})
    {
        calls.push_back(arg.isNull() ? name : name + ":" + arg.toStdString());
    }
    // Never null, so a false flag is recorded too: startRecording(false) gives "startRecording:0".
    static QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }
    // For the test's C++ side, as it is not invokable from QML. It emits even when the mode is
    // unchanged, and adds nothing to calls.
    void setRecordMode(int mode)
    {
        recordMode = mode;
        emit recordModeChanged();
    }

    Q_INVOKABLE void onTrimMemoryClicked() { add("onTrimMemoryClicked"); }
    Q_INVOKABLE void muteUnmuteVolume() { add("muteUnmuteVolume"); }
    Q_INVOKABLE void onVolumeUp() { add("onVolumeUp"); }
    Q_INVOKABLE void onVolumeDown() { add("onVolumeDown"); }
    // Empty, but it has to exist: QML calling a missing method raises a TypeError.
    Q_INVOKABLE void requestSetVolume(bool, int, int) { }
    Q_INVOKABLE void startRecording(bool on) { add("startRecording", flag(on)); }
    Q_INVOKABLE void recordScreen() { add("recordScreen"); }
    Q_INVOKABLE void startMomentMode() { add("startMomentMode"); }
    Q_INVOKABLE void handleMomentsToggled(bool on) { add("handleMomentsToggled", flag(on)); }
    Q_INVOKABLE void addScreenMoment() { add("addScreenMoment"); }
    Q_INVOKABLE QString getForegroundPackage() { return foreground; }
    // True for the default foreground app, false for an empty package or the launcher.
    Q_INVOKABLE bool isMomentsModeAvailable(const QString& p)
    {
        return !p.isEmpty() && p != QLatin1String("com.kestrabox.launcher");
    }
    Q_INVOKABLE void openMediaFolder(const QString& name) { add("openMediaFolder", name); }
    Q_INVOKABLE void openSystemFolder(const QString& file) { add("openSystemFolder", file); }
    Q_INVOKABLE void onQuestIconClick(const QString& source, const QString& extras)
    {
        add("onQuestIconClick", source + QLatin1Char(' ') + extras);
    }
    Q_INVOKABLE void signinToZinTra() { add("signinToZinTra"); }
    Q_INVOKABLE void onInstallApkClicked(const QString& path) { add("onInstallApkClicked", path); }
    Q_INVOKABLE void setAirplaneModeSetting(bool on) { add("setAirplaneModeSetting", flag(on)); }
    // Both values go into one argument, parted by a space: (true, 30) gives "enableEcoMode:1 30".
    Q_INVOKABLE void enableEcoMode(bool on, int fps)
    {
        add("enableEcoMode", flag(on) + QLatin1Char(' ') + QString::number(fps));
    }
    Q_INVOKABLE void setEcoModeMaxFps(int fps) { add("setEcoModeMaxFps", QString::number(fps)); }
    Q_INVOKABLE int getEcoModeMaxFps() { return ecoFps; }
    Q_INVOKABLE void forceMuteUnmute(bool mute) { add("forceMuteUnmute", flag(mute)); }
    Q_INVOKABLE bool isGameOrientationSupported() { return orientationSupported; }
    Q_INVOKABLE int getOrientation() { return playerOrientation; }
    Q_INVOKABLE void setGameOrientation(const QString& o) { add("setGameOrientation", o); }
    Q_INVOKABLE bool getQuickLaunchEnabled() { return quickLaunch; }
    Q_INVOKABLE void launchAndArrangeAllInstances() { add("launchAndArrangeAllInstances"); }
    Q_INVOKABLE void reloadConfInAllInstances() { add("reloadConfInAllInstances"); }
    Q_INVOKABLE void enableMuteModeForRunningInstances(bool mute)
    {
        add("enableMuteModeForRunningInstances", flag(mute));
    }
    Q_INVOKABLE void onRestoreClicked() { add("onRestoreClicked"); }
    Q_INVOKABLE void onMaximizeClicked() { add("onMaximizeClicked"); }
    Q_INVOKABLE void resizeToMiniPlayer(const QRect&) { add("resizeToMiniPlayer"); }
    // The rectangle is fixed, whatever resizeToMiniPlayer was given, so a test can expect exactly
    // these numbers.
    Q_INVOKABLE QRect leaveMiniPlayer(bool restore)
    {
        add("leaveMiniPlayer", flag(restore));
        return QRect(10, 20, 300, 200);
    }
    Q_INVOKABLE void sendMiniModeStats(bool disablePin) { add("sendMiniModeStats", flag(disablePin)); }
    Q_INVOKABLE void onSidebarVisibilityChanged() { }
    Q_INVOKABLE void onLockMouseCursorClicked() { add("onLockMouseCursorClicked"); }
    Q_INVOKABLE void onCloseCalled() { add("onCloseCalled"); }
    Q_INVOKABLE bool checkInFeedbackPopupIgnoredList(const QString& p) { return feedbackIgnored.contains(p); }
    // The one command whose query sees its effect: checkInFeedbackPopupIgnoredList(p) is true
    // afterwards. A package added twice is listed twice.
    Q_INVOKABLE void addToFeedbackPopupIgnoredList(const QString& p)
    {
        feedbackIgnored << p;
        add("addToFeedbackPopupIgnoredList", p);
    }
    Q_INVOKABLE void openAppSurvey(const QString& p) { add("openAppSurvey", p); }
    Q_INVOKABLE void showRawModeWarningPopup() { add("showRawModeWarningPopup"); }
    Q_INVOKABLE int getBootDuration() { return 12000; }
    Q_INVOKABLE bool showFullScreenSetting() { return fullScreenOffered; }
    Q_INVOKABLE bool getFullScreenSettingForApp(const QString&) { return false; }
    Q_INVOKABLE void setLaunchInFullScreenForAppPkg(bool on)
    {
        add("setLaunchInFullScreenForAppPkg", flag(on));
    }
    // The flag is dropped, so on and off leave the same line.
    Q_INVOKABLE void onFullscreenClicked(bool) { add("onFullscreenClicked"); }
    Q_INVOKABLE void onRestoreOrientation() { }
    Q_INVOKABLE void setMainWindowGeometryOnMaximized(int, int, int, int) { }
    // Only the event is recorded; the second argument is dropped.
    Q_INVOKABLE void sendNotificationBarStats(const QString& event, const QString&)
    {
        add("sendNotificationBarStats", event);
    }
    Q_INVOKABLE void sendDisplayAdsStats(const QString& event, const QString& arg1)
    {
        add("sendDisplayAdsStats", event + QLatin1Char(' ') + arg1);
    }
    Q_INVOKABLE void onNotificationBarButtonClicked(const QString&) { add("onNotificationBarButtonClicked"); }

signals:
    void recordModeChanged();
};
