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

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <string>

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
    Q_PROPERTY(int pRecordMode MEMBER pRecordMode NOTIFY recordModeChanged)
    Q_PROPERTY(bool pIsScreenRecorderOn MEMBER pIsScreenRecorderOn NOTIFY screenRecordingChanged)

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

    // Whether the push-notification rows are hidden: on the old systems
    // (a version text whose first piece is "0", then a current version of
    // exactly "6.1", "6.2" or "6.3"; currentVersion is asked only then) or
    // in the countries "KR" and "CN" (exact, case-sensitive).
    static bool hidesPushNotifications(const std::string& osVersion,
        const std::function<std::string()>& currentVersion, const std::function<std::string()>& country);

    // ---- window commands of the bars (GUI thread) ----------------------------------
    // The render area's margins and the window's minimum width, as the QML
    // lays the bars out; nothing is recomputed here.
    Q_INVOKABLE void setBackendUiParams(int glContainerLeft, int glContainerTop, int glContainerRight,
        int glContainerBottom, int minimumWidth);
    Q_INVOKABLE void onMaximizeClicked();
    Q_INVOKABLE void onRestoreClicked();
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
    // Turns the display a quarter (0/2 -> 1, 1/3 -> 0) and asks the guest.
    Q_INVOKABLE void onRotateClicked();
    Q_INVOKABLE void onRestoreOrientation();
    // 0 for a landscape frame buffer (width / height > 1), else 1, whatever
    // the current rotation.
    Q_INVOKABLE int getOrientation();
    Q_INVOKABLE double getAspectedRatio();
    Q_INVOKABLE QString getVmName();
    // After maximising to the whole screen: gives the taskbar its room (or one
    // pixel, so the system still counts the window as a normal one).
    Q_INVOKABLE void setMainWindowGeometryOnMaximized(int x, int y, int width, int height);

    // The mini player's geometry: its size (physical sizes over dpr,
    // truncated; landscape when aspect > 1, wider with a banner ad) in the
    // lower-right corner of the screen, above a taskbar at the bottom or the
    // right (the available part starts at the screen's own left or top edge).
    static QRect miniPlayerGeometry(
        double aspect, bool banner, double dpr, const QRect& screen, const QRect& available);
    // Pinned, restored and without its side bar by the QML: shrinks to the
    // mini player in the screen's lower-right corner.
    Q_INVOKABLE void resizeToMiniPlayer();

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
    // What a trim freed: logged; the toast only from 1 MB on.
    static void reportTrimmedMemory(int bytes);
    // Installs the host's APK on a detached thread, with a new request id.
    Q_INVOKABLE void onInstallApkClicked(const QString& apkfilePath);

    // ---- shortcuts (GUI thread) --------------------------------------------------------
    // The combination captured while the settings page edits a shortcut.
    Q_INVOKABLE QString getShortcutCombo();
    Q_INVOKABLE void shortcutsEditingMode(bool enable);
    // The settings page saved the shortcut properties: the table follows.
    Q_INVOKABLE void updateShortcutList();
    // Drops every pending configuration change, puts the listed shortcut
    // properties back to their defaults, commits and rebuilds the table.
    Q_INVOKABLE void revertDefaultShortcuts(const QStringList& confProp);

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
    int pRecordMode = 0;
    bool pPushNotificationSettingVisible = true;
    bool pIsScreenRecorderOn = false;
};
