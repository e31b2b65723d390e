/*
 * Carries out the player's actions: each request becomes configuration writes, guest calls, cloud
 * statistics, dialogs or child processes. Work that depends on the guest's sound state is posted
 * to the host-call worker, and window and clipboard work is handed to the GUI thread, so such a
 * function can return before its effect shows. PlrGlobals is the state shared with the rest of the
 * player; this code itself keeps only the keyboard handle with its mutex and a replaceable clock.
 * Some actions come in pairs: leaving eco mode relies on the mute state saved on entering it, and
 * leaving airplane mode on the start time stored then.
 */
#include "plr/window/PlrActions.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrLaunch.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrAppImagePreference.h"
#include "plr/window/PlrWindowState.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "effect/Effect.h"
#include "gcall/Gcall.h"
#include "gfilter/Gfilter.h"
#include "grm/Grm.h"
#include "hcall/Hcall.h"
#include "mns/Mns.h"
#include "tmap/Tmap.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"
#include "xpl/XprocEnv.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSize>
#include <QStandardPaths>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace {
constexpr char kPlayStorePackage[] = "com.android.vending";
} // namespace

void plrSetMuteState(bool mute)
{
    // The guest's volume state belongs to the host-call worker.
    hcallPostTask([mute] {
        PlrGlobals& g = plrGlobals();
        // The comparison runs in the task, not at the call, so it sees the mute state left by the
        // tasks that ran before it.
        if (g.muted == mute)
            return;
        XLOGI(XLOG_MOD_PLR, "{}: mute = {}", "plrSetMuteState", mute ? 1 : 0);
        // Mute and volume travel in one guest call, so the current volume is sent along to keep it
        // unchanged.
        gcallSetVolumeRpc(mute ? 1 : 0, g.volume);
    });
}

void plrSetGuestVolume(bool mute, int level, int maxLevel)
{
    hcallPostTask([mute, level, maxLevel] {
        // maxVolume is read when the task runs, so the level is scaled to the range known at that
        // moment.
        gcallSetVolumeRpc(mute ? 1 : 0, plrScaleGuestVolume(level, maxLevel, plrGlobals().maxVolume));
    });
}

// Converts a level on a 0..maxLevel scale to the guest's 0..guestMax scale, dropping the fraction:
// level 5 of 10 with guestMax 15 gives 7.5, so 7.
int plrScaleGuestVolume(int level, int maxLevel, int guestMax)
{
    int volume = level;
    // A maxLevel of zero or less gives no usable scale and would divide by zero at 0, so the level
    // is then taken as already in guest units. Equal ranges skip the float round trip.
    if (maxLevel > 0 && maxLevel != guestMax)
        volume = static_cast<int>(
            static_cast<float>(level) / static_cast<float>(maxLevel) * static_cast<float>(guestMax));
    // std::clamp requires its upper bound not to be below the lower one, hence the inner max: a
    // guestMax of -1 gives the range 0..0. Unscaled levels are limited here too: 20 with both
    // maxima at 15 becomes 15.
    return std::clamp(volume, 0, std::max(guestMax, 0));
}

void plrToggleEcoMode(bool enable)
{
    // Outside the ready state the request is dropped, not remembered for later.
    if (plrGetState() != PLR_STATE_READY)
        return;
    // When eco mode is being switched off, this value only feeds the log line and an unused
    // argument: plrEnableEcoMode reads max_fps again in its task.
    const int fps = confGetInstanceI32(enable ? "eco_mode_max_fps" : "max_fps");
    XLOGI(XLOG_MOD_PLR, "{}: enable = {}, fps = {}", "plrToggleEcoMode", enable ? 1 : 0, fps);
    plrEnableEcoMode(enable, fps);
    plrMainToggleEcoMode(enable);
}

// Applies eco mode to the guest: a frame rate cap plus muted sound. Entering also stores fps as
// the instance's eco limit; leaving ignores fps and goes back to the max_fps setting.
void plrEnableEcoMode(bool enable, int fps)
{
    if (enable) {
        confSetInstanceI32("eco_mode_max_fps", fps);
        confCommit();
    }
    // The guest's sound state belongs to the host-call worker.
    hcallPostTask([enable, fps] {
        PlrGlobals& g = plrGlobals();
        if (enable) {
            // Must be saved before the mute call below, because leaving eco mode compares against
            // it to decide whether the sound has to be switched back.
            g.mutedBeforeEcoMode = g.muted;
            if (!g.muted)
                gcallSetVolumeRpc(1, g.volume);
            gcallSetMaxFpsRpc(fps);
        } else {
            // A difference means the mute state changed since entering, so it is flipped back.
            // Unmuted before and muted now sends 0; muted before and unmuted meanwhile sends 1. If
            // the user already restored the earlier state by hand, nothing is sent.
            if (g.muted != g.mutedBeforeEcoMode)
                gcallSetVolumeRpc(g.muted ? 0 : 1, g.volume);
            gcallSetMaxFpsRpc(confGetInstanceI32("max_fps"));
        }
    });
    // Set on the calling thread right after posting, so the flag can change before the worker has
    // applied the sound and frame rate.
    plrGlobals().ecoMode = enable;
}

// Sends a store request to the guest unless something has to come first. The checks run in order:
// image preference, then the grm dialog, then the sign-in prompt. The branches that settle the
// request close the install popup, while the prompt branch shows it and leaves it open.
void plrLaunchAppStore(const std::string& store, const std::string& package, const std::string& extras,
    const std::string& source, bool promptAllowed)
{
    // A game this instance's image cannot run: the image preference popup
    // instead.
    if (plrCheckAppImagePreference(package, nullptr)) {
        plrMainCloseFlePopup(PlrHandover::Queued);
        return;
    }
    if (const auto window = grmEvaluate(package, "1")) {
        plrShowGrmDialog(package, window);
        plrMainCloseFlePopup(PlrHandover::Queued);
        return;
    }
    // Both the prompt and the guest receive this text, so missing extras become an empty JSON
    // object instead of an empty string.
    const std::string sentExtras = extras.empty() ? "{}" : extras;
    // Without a Google account the Play Store cannot install: the install
    // prompt waits for the sign-in, and its button sends the request.
    if (promptAllowed && store == kPlayStorePackage && confGetInstanceList("google_account_logins").empty()) {
        plrMainShowFlePopup(QString::fromStdString(store), QString::fromStdString(package),
            QString::fromStdString(sentExtras), QString::fromStdString(source),
            QString::fromStdString(plrGlobals().instanceName));
        return;
    }
    gcallLaunchAppStoreRpc(store, package, sentExtras, source);
    plrMainCloseFlePopup(PlrHandover::Queued);
}

void plrCreateFlePopup()
{
    const QCommandLineParser& cmd = plrGlobals().cmdLine;
    // Only a start with cmd set to installApp and a store option opens the popup. The package is
    // not checked: Qt returns an empty string for an option that was not given.
    if (cmd.value(QStringLiteral("cmd")) != QLatin1String("installApp")
        || !cmd.isSet(QStringLiteral("store")))
        return;
    XLOGI(XLOG_MOD_PLR, "{}: package {}", __func__,
        xlogEscape(cmd.value(QStringLiteral("package")).toStdString()));
    plrMainCreateFlePopup(
        cmd.value(QStringLiteral("package")), QString::fromStdString(plrGlobals().instanceName));
}

void plrLaunchKbxWithIntro()
{
    // While the flag is set, the intro window opens instead of the launch; once it is cleared,
    // calls go straight to the launch.
    if (!confGetBool("kbo.show_kbx_launch_intro_popup")) {
        plrRunOnGui(PlrHandover::Auto, [] { plrFace().launchKestraBoxX(QString()); });
        return;
    }
    plrMainOpenLaunchKbxWindow();
    // Cleared as soon as the window is asked for, whatever the user does in it, and committed so
    // that the intro stays away after a restart.
    confSetBool("kbo.show_kbx_launch_intro_popup", false);
    confCommit();
}

// Returns 0 when the file may be started, otherwise an errno-style code. plrLaunchKbx reads ENOENT
// and ENOTDIR as "not installed", so those two are not logged as errors here.
int plrCheckKbxProgram(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    // Only a program that the sibling's installer put in place: an
    // absolute path, and no one but its owner may change the file.
    if (!std::filesystem::path(path).is_absolute()) {
        XLOGE(XLOG_MOD_PLR, "{}: refusing the program {}: not an absolute path", "plrLaunchKbx",
            xlogEscape(path));
        return EINVAL;
    }
    struct stat st { };
    // stat follows symbolic links, so the type and mode tested below are those of the link's
    // target.
    if (::stat(path.c_str(), &st) != 0) {
        // Copied at once, because the logging calls may overwrite errno before it is returned.
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR)
            XLOGE(XLOG_MOD_PLR, "{}: exists: {}: {}", "plrLaunchKbx", xlogEscape(path), std::strerror(err));
        return err;
    }
    // Needs a regular file with at least one execute bit and no write bit for group or others:
    // mode 0755 passes, 0775 fails on the group's write bit, 0644 fails for lack of an execute
    // bit.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // The mask drops the file type bits, leaving the permissions in the form chmod takes.
        XLOGE(XLOG_MOD_PLR, "{}: refusing the program {}: mode {:o}", "plrLaunchKbx", xlogEscape(path),
            st.st_mode & 07777);
        return EACCES;
    }
    return 0;
}

// Tells only whether the registered path exists, without the type and mode checks of
// plrCheckKbxProgram, so a launch can still be refused after a true here. With the error_code
// overload, a path that cannot be examined counts as absent instead of throwing.
bool plrKbxInstalled()
{
    const std::string run = utlGetKbxRegString("run", "");
    std::error_code ec;
    return !run.empty() && std::filesystem::exists(run, ec);
}

// An empty argument starts the app with -cloudgames. True means that the process was created, not
// that the app has finished starting.
bool plrLaunchKbx(const std::string& argument)
{
    const std::string path = utlGetKbxRegString("run", "");
    if (const int err = plrCheckKbxProgram(path)) {
        if (err == ENOENT || err == ENOTDIR)
            XLOGI(XLOG_MOD_PLR, "{}: the sibling app is not installed", "plrLaunchKbx");
        return false;
    }
    // The sibling app gets an environment of its own without the player's
    // scale; the player's environment stays as it is.
    if (const int err = xprocCreateWithout(
            nullptr, { path, argument.empty() ? "-cloudgames" : argument }, { "QT_SCALE_FACTOR" })) {
        XLOGE(XLOG_MOD_PLR, "{} Failed to launch silent KestraBoxX for boot failure reporting: err {}",
            "plrLaunchKbx", err);
        return false;
    }
    return true;
}

void plrSendAppClickStats(const std::string& package, const PlrLaunchRecord& record)
{
    AppcAppInfo app;
    // The result is not checked: for an app missing from the cache, the statistics go out with the
    // defaults of AppcAppInfo.
    appcGetAppInfo(appcGetInstance(), package, app);
    // The callback captures just the package name, by value, and plrOnAppClickStatsReply looks the
    // app up again, since the cache may have changed by the time the cloud answers.
    cldSendAppClickStats(app.appLabel, package, app.versionCode, record.source, record.fromIpc,
        [package](int error, const std::string& body) { plrOnAppClickStatsReply(package, error, body); });
}

// Takes the app's category from the cloud's answer. An app that has left the cache by then is
// ignored.
void plrOnAppClickStatsReply(const std::string& package, int error, const std::string& body)
{
    const auto cache = appcGetInstance();
    AppcAppInfo app;
    if (appcGetAppInfo(cache, package, app) != 0)
        return;
    if (error != 0) {
        // Offline, or the cloud did not answer: a normal condition.
        if (body.empty()) {
            XLOGW(XLOG_MOD_PLR,
                "No app click reply from the cloud for package {} (error {}): its category stays",
                xlogEscape(package), error);
            return;
        }
        // An error that comes with a body is only logged; the body is still parsed below and can
        // update the category.
        XLOGW(XLOG_MOD_PLR, "Error in app click stats response");
    }
    boost::system::error_code ec;
    const boost::json::value reply = xjsonParse(body, ec);
    // Null both for a failed parse and for valid JSON that is not an object, so one test below
    // covers the two.
    const boost::json::object* o = ec ? nullptr : reply.if_object();
    bool success = false;
    if (!o || !xjsonReadBool(*o, "success", success, XJSON_HERE(XLOG_MOD_PLR))) {
        XLOGE(XLOG_MOD_PLR, "Error while parsing cldSendAppClickStats result for package: {}",
            xlogEscape(package));
        return;
    }
    // A reply of success = false is logged but does not end the handling: a category in the same
    // reply is still applied.
    if (!success)
        XLOGE(XLOG_MOD_PLR, "Error in receiving app click response for package: {}", xlogEscape(package));
    std::string category;
    if (!xjsonReadString(*o, "category", category, XJSON_HERE(XLOG_MOD_PLR))) {
        XLOGE(XLOG_MOD_PLR, "Error while parsing cldSendAppClickStats result for package: {}",
            xlogEscape(package));
        return;
    }
    // An unchanged category ends here, which spares the cache write and the ads update.
    if (category == app.category)
        return;
    XLOGI(XLOG_MOD_PLR, "Category updated for package: {} category:{}", xlogEscape(package),
        xlogEscape(category));
    appcSetAppCategory(cache, package, category);
    plrAdsUpdateGameInfo(package);
}

void plrSyncClipboardToGuest()
{
    // The clipboard is the GUI thread's; the guest call goes from there
    // (a GUI-thread guest call never waits long for the guest).
    plrRunOnGui(PlrHandover::Queued, [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return; // no clipboard without a GUI application
        // The clipboard is read when this task runs, so the guest gets the text as it stands then,
        // not as it was at the call.
        const std::string text = plrClipboardTextForGuest(QGuiApplication::clipboard()->text());
        if (const int err = gcallSetClipboardTextRpc(text); err != 0)
            XLOGW(XLOG_MOD_PLR, "{}: the guest did not take the clipboard text: err {}",
                "plrSyncClipboardToGuest", err);
    });
}

void plrApplyNativeGamepadSetting()
{
    if (plrGetState() != PLR_STATE_READY)
        return;
    const bool connected = plrGlobals().gamepadCount > 0;
    // Gives 1 only if a gamepad is connected and the setting is on. Both inputs are read afresh,
    // so the same call serves a change of either.
    const int state = connected && confGetI32("kbo.enable_native_gamepad") != 0 ? 1 : 0;
    gcallSetGamepadStateRpc(state);
}

// Reads the stored account list, a JSON array, and passes each account that has a token to the
// guest. The effect module is then told of a single user id and token, the last ones read: with
// two complete accounts, the guest gets both and the effect module the second.
void plrRefreshZintraAccount()
{
    const std::string text = utlGetKbxRegString("xcs", "");
    std::string userId = XCS_DEFAULT_USER_ID;
    std::string token;
    bool listed = true; // the guest is asked for its own list afterwards
    if (!text.empty()) {
        boost::system::error_code ec;
        const boost::json::value doc = xjsonParse(text, ec);
        if (ec || !doc.is_array()) {
            XLOGE(XLOG_MOD_PLR, "{}: failed to parse accounts list from registry. exc {}",
                "plrRefreshZintraAccount", ec ? ec.message() : "not an array");
            // Suppresses only the query for the guest's list. effectOnAccountRefresh still runs,
            // with the default user id and an empty token.
            listed = false;
        } else {
            // Token and UserId are stored encrypted under the same account key, while the email is
            // read as it is.
            const UtlAESEncryption cipher(xcsGetAccountKey());
            // A member that is missing or no string reads as empty, as does
            // every member of an element that is no object.
            const auto member = [](const boost::json::value& v, const char* key) {
                const boost::json::value* m = v.is_object() ? v.get_object().if_contains(key) : nullptr;
                return m && m->is_string() ? std::string(m->get_string()) : std::string();
            };
            for (const boost::json::value& v : doc.get_array()) {
                const std::string stored = member(v, "Token");
                if (stored.empty())
                    continue;
                token = cipher.decrypt(stored);
                // A JSON writer: a quote or backslash in a value stays inside it.
                boost::json::object account;
                account["refreshToken"] = token;
                account["email"] = member(v, "email");
                gcallAddZintraAccountRpc(boost::json::serialize(account));
                if (const std::string id = member(v, "UserId"); !id.empty())
                    userId = cipher.decrypt(id);
            }
        }
    }
    if (listed)
        gcallGetZintraAccountsRpc(-1);
    effectOnAccountRefresh(userId, token);
}

void plrRefreshDisplayName()
{
    // Read here and captured by value, so the title, the window and the scheduler show the same
    // name even if the setting changes before the GUI task runs.
    const QString name = QString::fromStdString(confGetInstanceString("display_name"));
    plrRunOnGui(PlrHandover::Queued, [name] {
        PlrGlobals& g = plrGlobals();
        plrFace().setTitleProperty(name);
        // The main window may not exist when the queued task runs; the title property is set
        // regardless.
        if (g.mainWindow)
            g.mainWindow->setTitle(name);
        mnsSetSelfInstanceDisplayName(name); // the scheduler windows' "Run on"
    });
    plrMainSetDisplayName(name, PlrHandover::Queued);
}

void plrCheckEffectUpgrade(const std::string& userId, const std::string& token)
{
    plrMainShowCheckEffectUpgrade(PlrHandover::Queued);
    effectCheckUpdate(userId, token);
}

// The return value is 0 whatever the effect module does with the message, so callers learn nothing
// about the outcome from it.
int plrOnEffectControl(int code, const std::string& name, const std::string& data)
{
    XLOGD(XLOG_MOD_PLR, "{}: code: {}, name: {}, data: {}", "plrOnEffectControl", code, xlogEscape(name),
        xlogEscape(data));
    effectOnEffectControl(code, name, data);
    return 0;
}

void plrGetShareData(const std::string& effectId, const std::string& package)
{
    effectGetShareData(effectId, package);
    tmapOnGetShareData(effectId, package);
    gfilterOnGetShareData(effectId, package);
}

namespace {
// Open and close hold this from start to end, so two opens cannot both start a keyboard, and a
// close cannot act on a handle that is being replaced.
std::mutex gKeyboardMutex;
XprocHandle gKeyboard; // the on-screen keyboard this player started
} // namespace

// Searches the directories in PATH; the result is empty when the program is not found, which
// callers must check.
std::string plrOnScreenKeyboardProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("onboard")).toStdString();
}

void plrOpenOnScreenKeyboard()
{
    std::lock_guard lock(gKeyboardMutex);
    if (gKeyboard.valid()) {
        int code = 0;
        // A wait of 0 only polls. Zero back means that the earlier keyboard has exited, for
        // instance closed by the user, so a new one is started below.
        if (xprocWaitFor(&gKeyboard, 0, &code) != 0)
            return; // still open
    }
    const std::string program = plrOnScreenKeyboardProgram();
    if (program.empty()) {
        XLOGD(XLOG_MOD_PLR, "Launch on screen keyboard: no on-screen keyboard (onboard) installed");
        return;
    }
    XLOGD(XLOG_MOD_PLR, "Launch on screen keyboard");
    if (const int err = xprocCreate(&gKeyboard, { program }))
        XLOGW(XLOG_MOD_PLR, "{}: {} did not start: err {}", "plrOpenOnScreenKeyboard", program, err);
}

// Ends only the keyboard started through gKeyboard; one that the user opened by other means is
// left alone.
void plrCloseOnScreenKeyboard()
{
    std::lock_guard lock(gKeyboardMutex);
    if (!gKeyboard.valid()) {
        XLOGD(XLOG_MOD_PLR, "{}: no on-screen keyboard of this player is open", "plrCloseOnScreenKeyboard");
        return;
    }
    XLOGD(XLOG_MOD_PLR, "Close on screen keyboard");
    xprocKill(&gKeyboard, 0);
    // Collects the ended process so that it does not linger as a zombie. The mutex is still held,
    // so an open arriving now starts its keyboard only after the old one is gone.
    xprocWait(&gKeyboard, nullptr);
}

void plrShowVolumePopup()
{
    plrRunOnGui(PlrHandover::Auto, [] {
        // Tested inside the GUI task, so it is the full-screen state at display time that counts.
        if (plrGlobals().fullScreen)
            return; // the volume changes without the pop-up
        plrSidebarOpenVolumePopup(true, PlrHandover::Auto);
    });
}

void plrSendCameraStats(
    const std::string& eventType, const std::string& subEventType, const std::array<std::string, 7>& values)
{
    std::string package;
    {
        // The lock covers just the copy of the name; the cache lookup and the cloud call run
        // without it, so they do not hold up other users of the state.
        std::lock_guard lock(plrGlobals().stateMutex);
        package = plrGlobals().foregroundPackage;
    }
    AppcAppInfo app; // -1 when the app is not cached
    appcGetAppInfo(appcGetInstance(), package, app);
    cldSendCameraStats(eventType, subEventType, package, std::to_string(app.versionCode), values);
}

// ---- airplane mode ----------------------------------------------------------------------

namespace {

// Local time to the second, with no zone. Storing and parsing share this format: after a change to
// it, times saved earlier may no longer parse and would count as 0 seconds.
constexpr char kAirplaneTimeFormat[] = "yyyyMMddTHHmmss";

// The clock of the airplane mode's times (null: the system's).
std::function<QDateTime()> gAirplaneClock;

void adviseRestartAfterAirplaneMode()
{
    PlrDialogInfo info;
    info.type = PLR_DIALOG_TALL;
    info.title = plrTr("Restart required");
    info.description = plrTrProduct("We recommend restarting %1 because you have been in Airplane mode for "
                                    "an extended period of time.");
    info.imageSource = QStringLiteral("Restart");
    info.firstButtonText = plrTr("Restart");
    info.onFirstButtonClicked = plrRestartPlayer;
    plrShowDialog(info);
}

} // namespace

// Seconds from the stored start to now: 14:00:00 to 14:01:30 on the same day gives 90. An empty or
// malformed start gives 0, and a clock set back in between gives a negative number; neither leads
// to the restart advice.
int64_t plrAirplaneModeSeconds(const std::string& since, const QDateTime& now)
{
    const QDateTime start
        = QDateTime::fromString(QString::fromStdString(since), QLatin1String(kAirplaneTimeFormat));
    return start.isValid() ? start.secsTo(now) : 0;
}

void plrSetAirplaneMode(bool active)
{
    confSetInstanceBool("airplane_mode_active", active);
    const QDateTime now = gAirplaneClock ? gAirplaneClock() : QDateTime::currentDateTime();
    if (active) {
        // Kept in the configuration rather than in memory, so the duration also counts across a
        // restart of the player.
        confSetInstanceString(
            "airplane_mode_active_time", now.toString(QLatin1String(kAirplaneTimeFormat)).toStdString());
    } else {
        const int64_t seconds
            = plrAirplaneModeSeconds(confGetInstanceString("airplane_mode_active_time"), now);
        XLOGI(XLOG_MOD_PLR, "Last airplane mode active time: {}", seconds);
        // Strictly more than the limit is needed: a stay of exactly PLR_AIRPLANE_RESTART_SECONDS
        // gives no advice.
        if (seconds > PLR_AIRPLANE_RESTART_SECONDS)
            adviseRestartAfterAirplaneMode();
    }
    // Saves the flag together with any new start time, before the guest is told.
    confCommit();
    gcallSetAirplaneModeRpc(active ? 1 : 0);
    plrMainShowAirplaneSettingChangedToast(active);
    cldSendAirplaneModeStats(plrGetForegroundPackage(), active ? "enable" : "disable");
}

// An empty function brings back the system clock.
void plrSetAirplaneClockForTest(std::function<QDateTime()> now) { gAirplaneClock = std::move(now); }

// ---- the disk optimisation's onboarding ---------------------------------------------------

bool plrDiskOptimizationOnboardingMarked()
{
    std::error_code ec;
    // The file's mere presence is the mark and its content is not read. If the path cannot be
    // examined, the answer is false, not an exception.
    return std::filesystem::exists(utlDataDir() / "Engine" / "diskOptimization_onboarding", ec);
}

// ---- the settings pages' statistics -------------------------------------------------------

void plrSendGameSettingsStats(const QString& packages)
{
    try {
        // An empty argument reports the switch for all apps. Otherwise it is a list joined by plus
        // signs, with one report per package: "a+ b+" reports a and b, as blanks are trimmed and
        // the empty last piece is skipped.
        if (packages.isEmpty()) {
            const bool all = confGetInstanceBool("enable_fullscreen_all_apps");
            cldSendSettingStats("game_settings", "full_screen_launch", "", all ? "enabled" : "disabled",
                "settings", "all_apps_clicked", "", "");
            return;
        }
        for (const QString& part : packages.split(QLatin1Char('+'))) {
            const std::string package = part.trimmed().toStdString();
            if (package.empty())
                continue;
            cldSendSettingStats("game_settings", "full_screen_launch", package,
                plrFullScreenSettingForApp(package) ? "enabled" : "disabled", "settings", "", "", "");
        }
    } catch (const std::exception& e) {
        // A failure in the statistics is logged and goes no further, so it cannot disturb the
        // settings page. Reports sent before it stay sent.
        XLOGE(XLOG_MOD_PLR, "{} : failed to send game settings stats, exc {}", "sendGameSettingsStats",
            e.what());
    }
}

void plrSendInterfaceScalingStat(const QString& oldUiScaleFactor, double dpr, const QSize& available)
{
    bool ok = false;
    const double scale = oldUiScaleFactor.toDouble(&ok);
    if (!ok || !std::isfinite(scale) || scale <= 0) {
        XLOGW(XLOG_MOD_PLR, "{}: not a scale factor: '{}'", "sendInterfaceScalingStat",
            xlogEscape(oldUiScaleFactor.toStdString()));
        return;
    }
    // Six decimals, as the statistics service reads its numbers.
    const auto decimal = [](double value) { return fmt::format("{:f}", value); };
    // Sends the scale setting as it reads now, with sizes and ratio computed from the old factor.
    // With an old factor of 1.5, a ratio of 3 and 1280x720 available, the values are 1920.000000,
    // 1080.000000 and 2.000000.
    cldSendSettingStats("display_settings", "interface_scaling", confGetString("kbo.ui_scale_factor"),
        decimal(std::round(available.width() * scale)), decimal(std::round(available.height() * scale)),
        decimal(dpr / scale), "", "");
}

// Takes the measurements from the screen that holds the main window and passes them to the
// overload above.
void plrSendInterfaceScalingStat(const QString& oldUiScaleFactor)
{
    const QQuickWindow* w = plrGlobals().mainWindow;
    const QScreen* screen = w ? w->screen() : nullptr;
    if (!screen) {
        XLOGW(XLOG_MOD_PLR, "{}: no main window on a screen", "sendInterfaceScalingStat");
        return;
    }
    // availableGeometry leaves out space reserved by panels and docks, so the reported size can be
    // smaller than the screen.
    plrSendInterfaceScalingStat(oldUiScaleFactor, w->devicePixelRatio(), screen->availableGeometry().size());
}
