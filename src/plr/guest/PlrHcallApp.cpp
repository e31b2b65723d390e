// The host calls of the app in front: OnActivityDisplayed (the first "Ready"
// and every foreground change), the app configuration, the clipboard, the
// installed apps and the usage interval.
#include "plr/guest/PlrHcall.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrLaunch.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrQmlTables.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrPromotions.h"
#include "plr/eng/PlrSignIn.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/guest/PlrDrop.h"
#include "plr/guest/PlrInstall.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "appc/Appc.h"
#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "dcrd/Dcrd.h"
#include "effect/Effect.h"
#include "gfilter/Gfilter.h"
#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "mns/Mns.h"
#include "qst/Qst.h"
#include "tmap/Tmap.h"
#include "ui/UiBackend.h"
#include "ui/input/UiWinnt.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xtimer.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr uint64_t kLowDiskBytes = 104857600; // 100 MiB
constexpr int64_t kLowRamMb = 100;
constexpr const char* kLauncher = "com.kestrabox.launcher";
constexpr const char* kHome = "com.kestrabox.home";
constexpr const char* kQuest = "com.kestrabox.quest";

// Touched only by the activity handler (the host-call worker).
struct ActivityState {
    bool firstReported = false;
    bool bootStepsRun = false; // the boot-completed steps run once a process
    // The packages whose pan-control tool-tip was considered: once each a
    // process, whether or not it showed.
    std::set<std::string> panTooltipPackages;
};

ActivityState& activityState()
{
    static ActivityState s;
    return s;
}

constexpr int64_t kTrimDelaysUs[2] = { 30'000'000, 60'000'000 };

// Where the later trims of an app launch are scheduled (the timer thread;
// tests take the tasks) and where the free memory is read; guarded by
// gSeamMutex.
std::mutex gSeamMutex;
PlrTrimTimer gTrimTimer;
std::function<int64_t()> gAvailableRamMb;

int64_t availableRamMb()
{
    {
        std::lock_guard lock(gSeamMutex);
        if (gAvailableRamMb)
            return gAvailableRamMb();
    }
    return utlGetAvailableRamMb();
}

// Never the first app: Android is still starting.
bool isSystemPackage(const std::string& package)
{
    return package == "android" || package == "com.android.systemui" || package == "com.android.settings";
}

// The space left to the user on the data directory's volume; a failed query
// counts as enough (logged): a wrong warning would stop nobody.
bool lowOnDisk()
{
    std::error_code ec;
    const uintmax_t available = plrAvailableSpace(utlDataDir(), ec);
    if (ec) {
        XLOGW(XLOG_MOD_PLR, "{}: free space of {} unknown: {}; taken as enough",
            "plrOnActivityDisplayedHcall", utlDataDir().string(), ec.message());
        return false;
    }
    return available < kLowDiskBytes;
}

void showLowDiskDialog()
{
    plrRunOnGui(PlrHandover::Queued, [] {
        PlrGlobals& g = plrGlobals();
        if (g.dataDiskPopup)
            return; // one at a time
        PlrDialogInfo d;
        d.type = PLR_DIALOG_DESCRIPTIVE;
        d.title = plrTr("Low disk space");
        d.description = plrTrProduct(
            "Your PC is running out of disk space. Please free up some space to continue using %1.");
        d.imageSource = QStringLiteral("ErrorBanner");
        d.firstButtonText = plrTr("Okay");
        d.secondButtonText = plrTr("View article");
        d.onSecondButtonClicked = [] { plrOpenHelpArticle("low_disk_space"); };
        d.dialogOut = &g.dataDiskPopup;
        d.onClosed = [] { plrGlobals().dataDiskPopup = nullptr; };
        plrShowDialog(d);
    });
}

void showLowMemoryDialog()
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.title = plrTr("Low memory");
    d.description
        = plrTrProduct(" Your PC is low on RAM. Please close a few applications to continue using %1.");
    d.imageSource = QStringLiteral("ErrorBanner");
    d.firstButtonText = plrTr("Okay");
    d.hyperlink = plrTr("Learn more");
    d.onHyperlinkClicked = [] { plrOpenHelpArticle("low_ram"); };
    plrShowDialog(d);
}

// The data disk's format, from the instance folder's disk file.
std::string dataDiskKind(const std::string& instance)
{
    return utlInstanceDataDisk(utlDataDir() / "Engine" / instance).extension().string().substr(1);
}

// Virtualisation in the processor: its flag in the processor list.
bool virtualisationEnabled()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0)
            return line.find(" vmx") != std::string::npos || line.find(" svm") != std::string::npos;
    }
    return false;
}

// What the game effects ask of the player.
class PlrEffectHost final : public EffectHost {
public:
    void reloadScheme(const std::string& package) override { kmmOnUpgradeEffect(package); }
    // The colour filter and the texture map take the package anew.
    void reloadGraphics(const std::string& package) override
    {
        gfilterOnActivityDisplayed(package);
        tmapOnActivityDisplayed(package, true);
    }
    void showUpgradeFinished() override { plrMainShowEffectUpgradeFinished(PlrHandover::Queued); }
};

// Returns whether a start-up macro was started.
bool runBootCompletedSteps()
{
    PlrGlobals& g = plrGlobals();
    plrRunOnGui(PlrHandover::Queued, [] { uiShowWindow(plrGetRenderWindowHandle(), true); });
    if (lowOnDisk()) {
        g.firstStart = false;
        showLowDiskDialog();
    }
    plrRunOnGui(PlrHandover::Queued, [] {
        if (QQuickWindow* w = plrGlobals().mainWindow)
            w->requestActivate();
    });
    plrMainUiHideBootProgressBar(g.hidden ? false : g.bootTimeDataReceived.load(), PlrHandover::Queued);
    plrSyncClipboardToGuest();
    if (g.memOptMode & 1) {
        XLOGD(XLOG_MOD_PLR, "Trimming memory after boot completed");
        utlTrimMemory();
    }
    XLOGI(XLOG_MOD_PLR, "Initializing kmm ...");
    plrStartKeyMapping();
    XLOGI(XLOG_MOD_PLR, "Initializing effect ...");
    static PlrEffectHost effectHost;
    if (const int err = effectInit(&effectHost); err != 0)
        XLOGE(XLOG_MOD_PLR, "FATAL: effect init failed: err {}", err);
    const int gamepad = confGetI32("kbo.enable_native_gamepad");
    ImapSetGamepadMode(gamepad == 2 ? 0 : gamepad);
    // The engine's new mode reaches the render window and the controls.
    plrRunOnGui(PlrHandover::Queued, plrRefreshGlWindowGeometry);
    cldSendEngineBootStats("init", dataDiskKind(g.instanceName), "success");
    cldSendEngineBootStats("vtx_state", virtualisationEnabled() ? "enabled" : "disabled", "success");
    // The boot screen's promotions end with the boot; a click that waited
    // for the guest runs now.
    plrPromotionsSendBootPromoImpressionStats();
    plrPromotionsDeinit();
    const bool startupMacro = plrPlayStartupMacro();
    plrApplyNativeGamepadSetting();
    if (g.hidden) {
        g.pendingMute = g.muted;
        g.pendingMuteSet = true;
        plrSetMuteState(true);
    }
    csmBroadcastState(CSM_STATE_READY, {});
    plrRefreshZintraAccount();
    if (confGetBool("kbo.status.raw_mode") && confGetBool("kbo.show_raw_mode_warning") && !g.hidden) {
        g.firstStart = false;
        plrMainShowRawModeWarning(true, PlrHandover::Queued);
    }
    dcrdInit();
    if (confGetBool("kbo.feature.show_quest_icon"))
        plrTopbarToggleQuestIcon(true, PlrHandover::Queued);
    if (confGetBool("kbo.feature.send_programmatic_ads_boot_stats")) {
        const QString allowed
            = QLatin1String(confGetBool("kbo.enable_programmatic_ads") ? "enabled" : "disabled");
        // The settings backend exists once the window's start step has run,
        // which an early Ready may precede.
        plrRunOnGui(PlrHandover::Queued, [allowed] {
            if (UiBackend* ui = plrGlobals().uiBackend)
                ui->sendSettingStats(
                    QStringLiteral("programmatic_ads_preference"), QStringLiteral("allow_ads"), allowed);
            else
                XLOGW(XLOG_MOD_PLR, "{}: no UI backend for the programmatic ads statistic",
                    "plrOnActivityDisplayedHcall");
        });
    }
    plrCheckChargerWarning();
    return startupMacro;
}

void scheduleTrim(const std::string& package)
{
    PlrTrimTimer timer;
    {
        std::lock_guard lock(gSeamMutex);
        timer = gTrimTimer;
    }
    for (const int64_t delay : kTrimDelaysUs) {
        std::function<void()> trim = [package] {
            PlrGlobals& g = plrGlobals();
            {
                std::lock_guard lock(g.stateMutex);
                if (g.foregroundPackage != package)
                    return;
            }
            XLOGD(XLOG_MOD_PLR, "Trimming memory from timer thread for app launch: {}", xlogEscape(package));
            utlTrimMemory();
        };
        if (timer)
            timer(delay, std::move(trim));
        else
            xtimerAdd(delay, std::move(trim));
    }
}

// The active scheme's pan key, once a package: where the game aims with the
// mouse, the user learns which key starts it.
void offerPanTooltip(const std::string& package)
{
    if (!activityState().panTooltipPackages.insert(package).second)
        return;
    std::string text;
    if (kmmGetPanKeyText(text) && !text.empty())
        plrMainUiShowPanControlTooltip(QString::fromStdString(text), PlrHandover::Queued);
}

// An app set to open in full screen does, when another app launched it (not
// when it starts itself again) and the window is not in full screen yet.
void enterFullScreenForApp(const std::string& package, const std::string& callingPackage)
{
    if (!plrGlobals().backend || callingPackage == package
        || !plrFace().fullScreenSettingForApp(QString::fromStdString(package)))
        return;
    // The full-screen flag is the GUI thread's: read where it is written.
    plrRunOnGui(PlrHandover::Queued, [] {
        PlrGlobals& g = plrGlobals();
        if (g.backend && !g.fullScreen) {
            XLOGI(XLOG_MOD_PLR, "{}: the app opens in full screen", "plrOnActivityDisplayedHcall");
            plrToggleFullScreen(true);
        }
    });
}

void runPerActivitySteps(const std::string& package, const std::string& activity,
    const std::string& callingPackage, bool startupMacro)
{
    PlrGlobals& g = plrGlobals();
    plrActivateForegroundScheme();
    effectOnActivityDisplayed(package, false);
    gfilterOnActivityDisplayed(package);
    tmapOnActivityDisplayed(package, false);
    if (!startupMacro && (package == kLauncher || package == kHome))
        mnsOnHomeScreenDisplayed();
    offerPanTooltip(package);
    enterFullScreenForApp(package, callingPackage);
    if (g.memOptMode & 2) {
        XLOGD(XLOG_MOD_PLR, "Trimming memory for app launch: {}", xlogEscape(package));
        utlTrimMemory();
        scheduleTrim(package);
    }
    if (package == kLauncher && !mnsIsPlaybackActive() && availableRamMb() < kLowRamMb) {
        g.firstStart = false;
        showLowMemoryDialog();
    }
    {
        std::lock_guard lock(g.stateMutex);
        if (g.bridgeClient)
            bridgeOnAppDisplayedRpc(g.bridgeClient, g.instanceName.c_str(), package.c_str());
    }
    dcrdUpdateActivity(package);
    qstOnPackageSwitched(package);
    plrFollowForegroundSemaphore(package);
    // The app's overlays (the full-screen hint), but not on an instance's
    // first boot nor over the app the command line launched.
    if (!confGetInstanceBool("first_boot")) {
        std::string cmdLinePackage;
        {
            std::lock_guard lock(g.launchMutex);
            cmdLinePackage = g.cmdLinePackage;
        }
        if (cmdLinePackage != package)
            plrStartWorker("activity overlays", [package] { plrShowActivityOverlays(package); });
    }
    confSetInstanceBool("first_boot", false);
    confCommit();
    plrAdsStartBannerAds(package);
    // Over the guest's Google sign-in screens while no Google account is in.
    plrMainShowTroubleSigningInBtn(
        plrTroubleSigningInBtnRequired(package, activity, confGetInstanceList("google_account_logins")),
        PlrHandover::Queued);
}

} // namespace

namespace {

// Whether the macro module has loaded its folder, and whether Ready left
// the start-up macro waiting for that; guarded by gStartupMacroMutex.
std::mutex gStartupMacroMutex;
bool gMacrosStarted = false;
bool gStartupMacroDue = false;

} // namespace

bool plrPlayStartupMacro()
{
    if (confGetString("kbo.startup_macro").empty())
        return false;
    {
        // Set first, read after, under one lock: whichever of Ready and the
        // module's start comes second plays the macro, exactly once.
        std::lock_guard lock(gStartupMacroMutex);
        if (!gMacrosStarted) {
            XLOGI(XLOG_MOD_PLR, "{}: the start-up macro waits for the macro module", __func__);
            gStartupMacroDue = true;
            return true;
        }
    }
    return mnsPlayStartupMacro();
}

void plrMacrosStarted()
{
    {
        std::lock_guard lock(gStartupMacroMutex);
        gMacrosStarted = true;
        if (!std::exchange(gStartupMacroDue, false))
            return;
    }
    XLOGI(XLOG_MOD_PLR, "{}: playing the start-up macro that waited for the macro module", __func__);
    mnsPlayStartupMacro();
}

void plrSetTrimTimerForTest(PlrTrimTimer timer)
{
    std::lock_guard lock(gSeamMutex);
    gTrimTimer = std::move(timer);
}

void plrSetAvailableRamForTest(std::function<int64_t()> query)
{
    std::lock_guard lock(gSeamMutex);
    gAvailableRamMb = std::move(query);
}

void plrOnActivityDisplayedHcall(
    const std::string& package, const std::string& activity, const std::string& callingPackage)
{
    PlrGlobals& g = plrGlobals();
    ActivityState& s = activityState();
    if (!s.firstReported) {
        cldSendEngineBootStats("first_app_displayed", package, "success");
        s.firstReported = true;
    }
    bool bootCompleted = false;
    {
        std::lock_guard lock(g.stateMutex);
        XLOGI(XLOG_MOD_PLR, "{}: package: {} activity: {} callingPackage: {}", "plrOnActivityDisplayedHcall",
            xlogEscape(package), xlogEscape(activity), xlogEscape(callingPackage));
        if (package == g.foregroundPackage)
            return;
        g.foregroundPackage = package;
        g.imeComposing = false;
        if (g.state == PLR_STATE_STARTING_ANDROID && !isSystemPackage(package)) {
            XLOGI(XLOG_MOD_PLR, "Player state: ready");
            plrSetState(PLR_STATE_READY);
            // Once a process: the property call may take the player back to
            // "StartingAndroid", and the next Ready is no first boot.
            if (!s.bootStepsRun) {
                s.bootStepsRun = true;
                plrReadyFulfil(true);
                plrRunOnGui(PlrHandover::Queued, [] { plrEnableDrops(); });
                if (confGetBool("kbo.status.raw_mode"))
                    plrMainUpdateForRawMode(PlrHandover::Queued);
                if (const auto perform = plrHooks().performCommandLineAction)
                    perform(false);
                if (g.warmup) {
                    XLOGI(XLOG_MOD_PLR, "In warmup mode: Stopping player.");
                    plrStopPlayer(false, "", false);
                } else {
                    bootCompleted = true;
                }
            }
        }
    }
    plrUsageStatsOnAppSwitch(package);
    bool startupMacro = false;
    if (bootCompleted)
        startupMacro = runBootCompletedSteps();
    else
        g.firstStart = false;
    if (plrGetState() == PLR_STATE_READY)
        runPerActivitySteps(package, activity, callingPackage, startupMacro);
    plrSendAppClickStats(package, plrTakeLaunchRecord(package));
    if (package == kQuest) {
        cldSendQuestButtonClickedStats(g.questIconClicked.exchange(false)
                ? "zq5_quest_topbar_icon_clicked"
                : "zq5_quest_home_app_icon_clicked");
    }
}

void plrSetAppConfigDbParamsHcall(const std::string& package, bool macrosDisabled, bool showFeedbackPopup,
    const std::string& mouseCursorStyle, bool nativeGamepad)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    XLOGI(XLOG_MOD_PLR, "{}: package {} macrosDisabled {} feedback {} cursor {} gamepad {}", __func__,
        xlogEscape(package), static_cast<int>(macrosDisabled), static_cast<int>(showFeedbackPopup),
        xlogEscape(mouseCursorStyle), static_cast<int>(nativeGamepad));
    g.appGamepadSupport = nativeGamepad;
    if (confGetI32("kbo.enable_native_gamepad") == 2)
        ImapSetGamepadMode(g.appGamepadSupport && g.gamepadCount > 0 ? 1 : 0);
    plrSidebarUpdateMacroBtnEnabled(!macrosDisabled, PlrHandover::Queued);
    if (macrosDisabled)
        mnsStopAndCloseWindow();
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    plrTopbarShowFeedbackPopup(QString::fromStdString(package), QString::fromStdString(app.appLabel),
        showFeedbackPopup, PlrHandover::Queued);
    // While the cursor is hidden the app's wish is not kept.
    if (g.cursorStyle != "blank") {
        g.cursorStyle = mouseCursorStyle;
        g.appCursorStyle = mouseCursorStyle;
    }
    plrApplyCursorStyle(g.cursorStyle);
}

void plrSetClipboardTextHcall(const std::string& text)
{
    const QString t = QString::fromStdString(text);
    plrRunOnGui(PlrHandover::Queued, [t] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return; // no clipboard without a GUI application
        QClipboard* c = QGuiApplication::clipboard();
        c->setText(t, QClipboard::Clipboard);
        if (c->supportsSelection())
            c->setText(t, QClipboard::Selection);
    });
}

void plrSetUsageStatsUpdateIntervalHcall(int seconds) { plrUsageStats().setUpdateInterval(seconds); }

void plrSyncInstalledAppsHcall(const std::string& jsonData)
{
    const std::shared_ptr<AppcInstance> cache = appcGetInstance();
    if (!cache) {
        XLOGE(XLOG_MOD_PLR, "{}: no installed-app cache", __func__);
        return;
    }
    if (cache->syncInstalledApps(jsonData) != 0)
        return;
    XLOGI(XLOG_MOD_PLR, "{}: {} apps installed", __func__, cache->allAppInfo().size());
    plrOnboardingDownloadImagesForInstalledApps();
}
