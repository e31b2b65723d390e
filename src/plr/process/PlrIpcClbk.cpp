#include "plr/process/PlrIpcClbk.h"
#include "plr/window/PlrUiGeometry.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrLaunch.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/face/PlrBackend.h"
#include "plr/guest/PlrInstall.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrUi.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "imap/Imap.h"
#include "mns/Mns.h"
#include "mns/MnsSync.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

static_assert(
    sizeof(ImapTouchEvent) == PLR_TOUCH_RECORD_LEN && PLR_TOUCH_RECORD_LEN == MNS_SYNC_TOUCH_RECORD_LEN);

namespace {

// The wait of the first launch request, checked against the stop this often.
std::chrono::milliseconds gReadyPoll { 200 };

// Waits, once in the life of the process, until the player first becomes
// Ready. False when the player stops first (the launch is then dropped).
bool waitForFirstReady(const char* handler)
{
    std::future<bool> ready;
    if (!plrReadyTakeFuture(ready))
        return true; // a later request: the first one waited already
    // The stop fulfils the promise with false; the poll covers a stop that
    // comes before the stop sequence could do so.
    while (ready.wait_for(gReadyPoll) != std::future_status::ready) {
        if (plrGetState() == PLR_STATE_STOPPING) {
            XLOGW(XLOG_MOD_PLR, "{}: the player stops before it was ready; launch dropped", handler);
            return false;
        }
    }
    if (!ready.get()) {
        XLOGW(XLOG_MOD_PLR, "{}: the player stopped before it was ready; launch dropped", handler);
        return false;
    }
    return true;
}

} // namespace

void plrSetReadyPollForTest(std::chrono::milliseconds poll) { gReadyPoll = poll; }

void plrRequestShutdownClbk(bool shutdownOnlyIfHidden)
{
    XLOGI(XLOG_MOD_PLR, "{}: shutdownOnlyIfHidden = {}", __func__, static_cast<int>(shutdownOnlyIfHidden));
    plrStopPlayer(shutdownOnlyIfHidden, "Close_by_MIM", true);
}

uint64_t plrBringToFrontClbk()
{
    XLOGI(XLOG_MOD_PLR, "{} called", __func__);
    return plrShowMainWindow(true);
}

void plrEnableEcoModeClbk(bool enable)
{
    XLOGI(XLOG_MOD_PLR, "{}: enable = {}", __func__, static_cast<int>(enable));
    plrToggleEcoMode(enable);
}

void plrMuteMediaClbk(bool mute)
{
    XLOGI(XLOG_MOD_PLR, "{}: mute = {}", __func__, static_cast<int>(mute));
    plrSetMuteState(mute);
}

void plrResizeWindowClbk(int32_t x, int32_t y, int32_t width, int32_t height)
{
    PlrGlobals& g = plrGlobals();
    if (g.hidden || plrGetState() == PLR_STATE_STOPPING) {
        XLOGI(XLOG_MOD_PLR, "Ignore {} function call  as Player is hidden or stopping", __func__);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{}: x = {}, y = {}, width = {}, height = {}", __func__, x, y, width, height);
    plrResizeWindow(x, y, width, height);
}

void plrLaunchAppStoreClbk(const char* store, const char* package, const char* extras, const char* source)
{
    XLOGI(
        XLOG_MOD_PLR, "{}: package = {}, store = {}", __func__, xlogEscapeCut(package), xlogEscapeCut(store));
    plrLaunchAppStore(store, package, extras, source, true);
}

void plrLaunchAppStoreSearchClbk(const char* store, const char* query)
{
    XLOGI(XLOG_MOD_PLR, "{}: store = {}, query = {}", __func__, xlogEscapeCut(store), xlogEscapeCut(query));
    gcallLaunchAppStoreSearchRpc(store, query);
}

void plrLaunchAppClbk(const char* package, const char* source)
{
    XLOGI(XLOG_MOD_PLR, "{}: package = {}", __func__, xlogEscapeCut(package));
    if (!waitForFirstReady(__func__))
        return;
    if (!plrIsAppLaunchAllowedHcall(package, false)) {
        XLOGI(XLOG_MOD_PLR, "AppLaunch not allowed for package {}", xlogEscapeCut(package));
        return;
    }
    std::string activity;
    if (!plrFindLaunchActivity(package, activity)) {
        XLOGE(XLOG_MOD_PLR, "Launchable Activity not found for package {} in appc", xlogEscapeCut(package));
        return;
    }
    plrAddLaunchRecord(package, source, true);
    gcallLaunchActivityRpc(package, activity, "");
}

void plrLaunchUrlClbk(const char* url)
{
    XLOGI(XLOG_MOD_PLR, "{}: url = {}", __func__, xlogEscapeCut(url));
    gcallLaunchUrlRpc(url);
}

void plrUninstallAppClbk(const char* package)
{
    XLOGI(XLOG_MOD_PLR, "{}: package = {}", __func__, xlogEscapeCut(package));
    gcallUninstallAppRpc(package);
}

void plrInstallApkClbk(
    const char* apkFilePath, bool initedFromBridge, const char* attemptId, const char* source)
{
    XLOGI(XLOG_MOD_PLR, "{}: apkFilePath = {} initedfrombridge {} attemptid {} source {} ", __func__,
        xlogEscapeCut(apkFilePath), static_cast<int>(initedFromBridge), xlogEscapeCut(attemptId),
        xlogEscapeCut(source));
    plrInstallApkOnWorker(apkFilePath, initedFromBridge, attemptId, source);
}

// The mirrored input of a sync: the macro module takes it only while this
// instance is driven, and only well formed (refusals are logged there).
void plrMnsSyncKeyEventClbk(int32_t key, bool down)
{
    XLOGD(XLOG_MOD_PLR, "{}: key = {}, down = {}", __func__, key, static_cast<int>(down));
    mnsOnSyncKeyInput(key, down);
}

void plrMnsSyncMouseEventClbk(int32_t event, double x, double y, int32_t delta)
{
    XLOGD(XLOG_MOD_PLR, "{}: event = {}, x = {:f}, y = {:f}, delta = {}", __func__, event, x, y, delta);
    mnsOnSyncMouseInput(event, x, y, delta);
}

void plrMnsSyncImeEventClbk(const char* text)
{
    XLOGD(XLOG_MOD_PLR, "{}: {} bytes", __func__, std::strlen(text));
    mnsOnSyncImeInput(text);
}

void plrMnsSyncUiEventClbk(int32_t event)
{
    XLOGD(XLOG_MOD_PLR, "{}: event = {}", __func__, event);
    mnsOnSyncUiInput(event);
}

void plrMnsSyncStartClbk(const char* instance, const char* targets)
{
    XLOGI(XLOG_MOD_PLR, "{}: instance = {}, targets = {}", __func__, xlogEscapeCut(instance),
        xlogEscapeCut(targets));
    mnsOnSyncStart(instance, targets);
}

void plrMnsSyncStopClbk(const char* instance)
{
    XLOGI(XLOG_MOD_PLR, "{}: instance = {}", __func__, xlogEscapeCut(instance));
    mnsOnSyncStop(instance);
}

void plrOnConfChangedClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    if (const int err = confReload(); err != 0)
        XLOGE(XLOG_MOD_PLR, "{}: configuration reload failed: err {}", __func__, err);
    plrRefreshDisplayName();
    mnsRefreshSyncInstances();
}

void plrMnsOnAnyMacroChangedClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    mnsOnMetaDataModified({});
}

void plrMnsSyncPauseResumeClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    mnsOnSyncPauseResume();
}

void plrMnsSyncUiVolumeEventClbk(bool mute, int32_t level, int32_t maxLevel)
{
    XLOGD(XLOG_MOD_PLR, "{}: mute = {}, level = {}, maxLevel = {}", __func__, static_cast<int>(mute), level,
        maxLevel);
    mnsOnSyncVolumeInput(mute, level, maxLevel);
}

void plrMnsOnMacroLogsChangedClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    mnsOnMacroLogsChanged();
}

namespace {

std::string gPendingLocale; // GUI thread: the last locale another process asked for
QPointer<QTimer> gLocalePause; // GUI thread: runs until the changes pause
std::optional<std::chrono::steady_clock::time_point> gLastLocaleRound; // GUI thread
bool gLocaleWaitLogged = false; // GUI thread: the pending change's wait for the spacing is logged
std::function<std::chrono::steady_clock::time_point()> gLocaleClock; // set before the first change

std::chrono::steady_clock::time_point localeNow()
{
    return gLocaleClock ? gLocaleClock() : std::chrono::steady_clock::now();
}

// A round to the guest (and, on its answer, the cloud) from old to locale.
void applyLocaleChange(const std::string& old, const std::string& locale)
{
    confSetString("kbo.locale", locale);
    XLOGI(XLOG_MOD_PLR, "plrLocaleChangedClbk: {} -> {}", xlogEscapeCut(old), xlogEscapeCut(locale));
    // The guest switches first; its answer commits the new locale and loads
    // its texts, or puts the old one back (plrOnSetLocaleCompletedHcall).
    if (PlrBackend* backend = plrGlobals().backend)
        backend->setPlayerLocale(QString::fromStdString(old), QString::fromStdString(locale));
    else
        XLOGW(XLOG_MOD_PLR, "plrLocaleChangedClbk: no window yet; the guest keeps its locale");
}

// The changes paused: the last one, unless it is the locale in force, is a
// round, unless the last round was too recent: then it looks again once the
// spacing (or another pause) is over.
void onLocaleChangesPaused()
{
    const std::string old = confGetString("kbo.locale");
    if (old == gPendingLocale) {
        XLOGI(XLOG_MOD_PLR, "plrLocaleChangedClbk: the locale is {} already", xlogEscapeCut(gPendingLocale));
        return;
    }
    const auto now = localeNow();
    if (gLastLocaleRound && now - *gLastLocaleRound < PLR_LOCALE_ROUND_SPACING) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            PLR_LOCALE_ROUND_SPACING - (now - *gLastLocaleRound));
        if (!gLocaleWaitLogged) {
            XLOGI(XLOG_MOD_PLR, "plrLocaleChangedClbk: {} waits {} ms, the spacing of locale rounds",
                xlogEscapeCut(gPendingLocale), left.count());
            gLocaleWaitLogged = true;
        }
        gLocalePause->start(std::min(left, PLR_LOCALE_CHANGE_PAUSE));
        return;
    }
    applyLocaleChange(old, gPendingLocale);
    gLastLocaleRound = now;
}

} // namespace

void plrSetLocaleClockForTest(std::function<std::chrono::steady_clock::time_point()> clock)
{
    gLocaleClock = std::move(clock);
}

void plrLocaleChangedClbk(const char* locale)
{
    XLOGI(XLOG_MOD_PLR, "{}: locale = {}", __func__, xlogEscapeCut(locale));
    // Any local process can send this: a name that is no locale goes no
    // further.
    if (!utlIsValidLocaleName(locale)) {
        XLOGW(XLOG_MOD_PLR, "{}: refused: {} is no locale name", __func__, xlogEscapeCut(locale));
        return;
    }
    // Each change is a round to the guest and the cloud: a burst of them
    // costs one, the last one's, once they pause, and rounds keep their
    // spacing however the bursts come.
    plrRunOnGui(PlrHandover::Auto, [name = std::string(locale)] {
        if (!gLocalePause) {
            gLocalePause = new QTimer(QCoreApplication::instance());
            gLocalePause->setSingleShot(true);
            QObject::connect(gLocalePause, &QTimer::timeout, [] { onLocaleChangesPaused(); });
        }
        gPendingLocale = name;
        gLocaleWaitLogged = false;
        gLocalePause->start(PLR_LOCALE_CHANGE_PAUSE);
    });
}

void plrUpdateEffectClbk(const char* uid, const char* token)
{
    // The token is a credential: never logged.
    XLOGD(XLOG_MOD_PLR, "{}: uid = {}, token = ***", __func__, xlogEscapeCut(uid));
    plrCheckEffectUpgrade(uid, token);
}

void plrAffiliateTrackingForPackageClbk(const char* package, const char* source, const char* attemptId)
{
    XLOGI(XLOG_MOD_PLR, "{}: package = {} source = {}", __func__, xlogEscapeCut(package),
        xlogEscapeCut(source));
    gcallAffiliateTrackingForPackageRpc(package, source, attemptId);
}

void plrRefreshXcsClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    plrRefreshZintraAccount();
}

void plrEffectGetShareDataClbk(const char* csid, const char* package)
{
    XLOGD(XLOG_MOD_PLR, "{}: csid = {}, pkg = {}", __func__, xlogEscapeCut(csid), xlogEscapeCut(package));
    plrGetShareData(csid, package);
}

void plrEnableClipwrightClbk(bool enable) { confSetBool("kbo.feature.clipwright", enable); }

void plrOnboardingOnDataChangedClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    // Off this thread: the file is read by a worker, one reload at a time.
    plrOnboardingOnDataChanged();
}

void plrUpdateListOnShutdownClbk(const char* instancesList)
{
    XLOGI(XLOG_MOD_PLR, "{}: instancesList = {}", __func__, xlogEscapeCut(instancesList));
    plrSetShutdownNotifyList(instancesList);
}

void plrMnsSyncTouchEventClbk(const uint8_t* bytes, uint32_t byteCount)
{
    mnsOnSyncTouchInput(bytes, byteCount);
}

void plrMnsSyncTabletEventClbk(const uint8_t* record, uint32_t byteCount)
{
    mnsOnSyncTabletInput(record, byteCount);
}

void plrOnZintraAccountSignedOutClbk()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    plrUpdateMediaGalleryOnSignOut();
}
