/*
 * Carries volume, frame rate, clipboard, gamepad and account state from the host to the guest,
 * launches apps and reports clicks. Guest calls that depend on the sound state are posted to the
 * host-call worker, so they read PlrGlobals when the task runs, not when the caller asked. The
 * clipboard is handled in a call queued to the GUI thread, and the rest runs on the calling
 * thread. plrToggleEcoMode and plrApplyNativeGamepadSetting return early unless the player is
 * ready; plrEnableEcoMode makes no such check itself.
 */
#include "plr/PlrActions.h"

#include "plr/PlrAppImagePreference.h"
#include "plr/PlrDialog.h"
#include "plr/PlrGlobals.h"
#include "plr/PlrLaunch.h"
#include "plr/PlrQml.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "grm/Grm.h"
#include "hcall/Hcall.h"
#include "utl/UtlCrypt.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>

void plrSetMuteState(bool mute)
{
    // The guest's volume state belongs to the host-call worker.
    hcallPostTask([mute] {
        PlrGlobals& g = plrGlobals();
        // Compared inside the task, so that changes made by tasks queued earlier are taken into
        // account. An equal state sends nothing to the guest.
        if (g.muted == mute)
            return;
        XLOGI(XLOG_MOD_PLR, "{}: mute = {}", "plrSetMuteState", mute ? 1 : 0);
        gcallSetVolumeRpc(mute ? 1 : 0, g.volume);
    });
}

void plrSetGuestVolume(bool mute, int level, int maxLevel)
{
    hcallPostTask([mute, level, maxLevel] {
        // maxVolume is read when the task runs, so the level is scaled to the maximum known at
        // that moment.
        gcallSetVolumeRpc(mute ? 1 : 0, plrScaleGuestVolume(level, maxLevel, plrGlobals().maxVolume));
    });
}

int plrScaleGuestVolume(int level, int maxLevel, int guestMax)
{
    int volume = level;
    // The division is done in float because integer division would give 0 for a level below
    // maxLevel. Level 5 of 10 with guestMax 15 gives 0.5 * 15 = 7.5, cut to 7. With maxLevel 0 or
    // less the level is only clamped below.
    if (maxLevel > 0 && maxLevel != guestMax)
        volume = static_cast<int>(
            static_cast<float>(level) / static_cast<float>(maxLevel) * static_cast<float>(guestMax));
    // std::clamp needs a lower bound that is not above the upper one, so a negative guestMax
    // counts as 0 and the result is 0.
    return std::clamp(volume, 0, std::max(guestMax, 0));
}

void plrToggleEcoMode(bool enable)
{
    if (plrGetState() != PLR_STATE_READY)
        return;
    // When eco mode goes off, this value only feeds the log line: plrEnableEcoMode ignores it and
    // reads "max_fps" again in its task.
    const int fps = confGetInstanceI32(enable ? "eco_mode_max_fps" : "max_fps");
    XLOGI(XLOG_MOD_PLR, "{}: enable = {}, fps = {}", "plrToggleEcoMode", enable ? 1 : 0, fps);
    plrEnableEcoMode(enable, fps);
    plrCallQml(PlrQml::Main, "fToggleEcoMode", { enable });
}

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
            // Saved before the mute request goes out, because muted follows the guest's report and
            // would soon no longer show the earlier state.
            g.mutedBeforeEcoMode = g.muted;
            if (!g.muted)
                gcallSetVolumeRpc(1, g.volume);
            gcallSetMaxFpsRpc(fps);
        } else {
            // The flag is flipped only when it differs from the saved one. Unmuted before and
            // muted now sends 0; muted before but unmuted during eco mode sends 1; equal states
            // send nothing.
            if (g.muted != g.mutedBeforeEcoMode)
                gcallSetVolumeRpc(g.muted ? 0 : 1, g.volume);
            gcallSetMaxFpsRpc(confGetInstanceI32("max_fps"));
        }
    });
    // Set at once on the calling thread, so ecoMode can already be true while the worker has yet
    // to mute or cap the guest.
    plrGlobals().ecoMode = enable;
}

void plrLaunchAppStore(const std::string& store, const std::string& package, const std::string& extras,
    const std::string& source, bool)
{
    // A game this instance's image cannot run: the image preference popup
    // instead. The install prompt that waits for a Google sign-in comes
    // with the player window's launch windows.
    if (plrCheckAppImagePreference(package, nullptr))
        return;
    // Reached only when the image preference check did not take over. A returned window ends the
    // launch with its dialog, so the store opens only if both checks let the package through.
    if (const auto window = grmEvaluate(package, "1")) {
        plrShowGrmDialog(package, *window);
        return;
    }
    gcallLaunchAppStoreRpc(store, package, extras.empty() ? "{}" : extras, source);
}

bool plrLaunchKbx(const std::string& argument)
{
    const std::string path = utlGetKbxRegString("run", "");
    std::error_code ec;
    // With the error code given, exists returns false on a failed lookup instead of throwing, so
    // an unreadable path counts as not installed.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        XLOGI(XLOG_MOD_PLR, "{}: the sibling app is not installed", "plrLaunchKbx");
        return false;
    }
    // The sibling app must not inherit the player's scale.
    xprocSetEnv("QT_SCALE_FACTOR", "");
    if (const int err = xprocCreate(nullptr, { path, argument.empty() ? "-cloudgames" : argument }); err != 0)
        XLOGE(XLOG_MOD_PLR, "{} Failed to launch silent KestraBoxX for boot failure reporting: err {}",
            "plrLaunchKbx", err);
    // Runs after a failed start too, since the empty value set above belongs to this whole
    // process. The scale comes from the configuration, not from the value the variable had before.
    const std::string scale = confGetString("kbo.ui_scale_factor");
    xprocSetEnv("QT_SCALE_FACTOR", scale.empty() ? "1.00" : scale);
    return true;
}

void plrSendAppClickStats(const std::string& package, const PlrLaunchRecord& record)
{
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    cldSendAppClickStats(app.appLabel, package, app.versionCode, record.source, record.fromIpc);
}

void plrSyncClipboardToGuest()
{
    // The clipboard is the GUI thread's; the guest call goes from there
    // (a GUI-thread guest call never waits long for the guest).
    plrRunOnGui(PlrHandover::Queued, [] {
        // The cast also gives null when there is no application object at all.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return; // no clipboard without a GUI application
        // Read when the queued call runs, so a copy made after the request but before this point
        // is the one that is sent.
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
    // The conditional applies to the whole && expression, and the setting is read only when a
    // gamepad is connected.
    const int state = connected && confGetI32("kbo.enable_native_gamepad") != 0 ? 1 : 0;
    gcallSetGamepadStateRpc(state);
}

void plrRefreshZintraAccount()
{
    const std::string text = utlGetKbxRegString("xcs", "");
    if (!text.empty()) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // A null document means the text did not parse, and the parser's message is logged; valid
        // JSON of another shape is logged as "not an array". Both return before the guest is asked
        // for its own list, unlike an empty registry value.
        if (!doc.isArray()) {
            XLOGE(XLOG_MOD_PLR, "{}: failed to parse accounts list from registry. exc {}",
                "plrRefreshZintraAccount", doc.isNull() ? error.errorString().toStdString() : "not an array");
            return;
        }
        const UtlAESEncryption cipher(xcsGetAccountKey());
        for (const QJsonValue& v : doc.array()) {
            // An entry that is not an object becomes an empty one here, so it has no token and is
            // skipped below without stopping the others.
            const QJsonObject o = v.toObject();
            const std::string token = o.value("Token").toString().toStdString();
            if (token.empty())
                continue;
            // Built as a JSON object, so that a quote or backslash in a value
            // cannot break the text the guest reads.
            boost::json::object account;
            account["refreshToken"] = cipher.decrypt(token);
            account["email"] = o.value("email").toString().toStdString();
            gcallAddZintraAccountRpc(boost::json::serialize(account));
        }
    }
    gcallGetZintraAccountsRpc(-1);
}
