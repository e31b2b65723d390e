/*
 * Tracks the package in front with its effect events, and queues control codes that tell the guest
 * what to play, stop or reload. Most calls end in send, which passes a code on only while
 * effectIsEnabled holds for the current package. A change of app, made in
 * effectOnActivityDisplayed, stops the old effects, loads the new package's events and announces
 * it. All of this shares one EffectState, whose lock has to be recursive because functions holding
 * it call others that take it again. effectInit sets the host and the folders and should run
 * first.
 */
#include "effect/Effect.h"

#include "conf/Conf.h"
#include "effect/EffectInternal.h"
#include "imap/Imap.h"
#include "imap/languages/ImapExpr.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

namespace fs = std::filesystem;

// Made on first use and never deleted, so a call late in the shutdown still finds it.
EffectState& effectState()
{
    static EffectState* s = new EffectState;
    return *s;
}

// Gives the folder that effectInit stored, or the one configured now if it has not run yet. After
// effectInit a changed setting is not seen here.
fs::path effectSharedFolder()
{
    EffectState& s = effectState();
    {
        std::lock_guard lock(s.lock);
        if (!s.sharedFolder.empty())
            return s.sharedFolder;
    }
    return fs::path(utlGetSharedFolderDir());
}

namespace {

// Texts from peers and files as a line shows them: escaped, and cut.
std::string escText(const std::string& text) { return xlogEscapeCut(text); }

// Returns a copy, so the caller can use the name after the lock is released.
std::string currentPackage()
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    return s.currentPackage;
}

// Sends when the gate is open for the package in front.
void send(int code, const std::string& first = {}, const std::string& second = {})
{
    // With the gate closed the code is dropped, not kept for later.
    if (effectIsEnabled(currentPackage()))
        effectQueueControl(code, first, second);
}

} // namespace

bool effectIsEnabled(const std::string& package)
{
    if (!confGetBool("kbo.feature.clipwright"))
        return false;
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    // Only the pair of share id "0" and this very package closes the gate. If "0" was set for
    // "a.b", then "a.b" is closed while "c.d" stays open.
    return !(s.shareId == "0" && s.sharePackage == package);
}

// Copies the version from the registry into the configuration. When the registry has none, the
// value stored earlier stays as it is.
void initLauncherVersion()
{
    const std::string version = utlGetKbxRegString("version", "");
    if (version.empty()) {
        XLOGE(XLOG_MOD_EFFECT, "{}: can not find kbx version ", __func__);
        return;
    }
    confSetString("kbo.launcher_version", version);
    confCommit();
    XLOGI(XLOG_MOD_EFFECT, "[{}]: {} ", __func__, escText(version));
}

int effectInit(EffectHost* host)
{
    imapInitExprRanks(); // conditions parse before the engine starts
    EffectState& s = effectState();
    {
        std::lock_guard lock(s.lock);
        s.host = host;
        s.sharedFolder = fs::path(utlGetSharedFolderDir());
        s.effectsFolder = s.sharedFolder / "Effects";
    }
    initLauncherVersion();
    // Registered last, so a detection that reports at once already finds the host and the folders
    // set.
    imapSetTagsListener(effectUpdateDetectedInfo);
    return 0;
}

// Returns 0 when the package was loaded or was already in front, and -1 when its gate is closed.
// With force the same package is loaded again.
int effectOnActivityDisplayed(const std::string& package, bool force)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] package:{}, force={}", __func__, escText(package), force ? 1 : 0);
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    if (package == s.currentPackage && !force)
        return 0;
    s.currentPackage = package;
    // Dropped before the events are loaded anew, so that no event of the former package stays
    // current.
    s.currentEvent = nullptr;
    if (!effectIsEnabled(package))
        return -1;
    // Queued directly, not through send, since the gate was checked just above under the same
    // lock. The stop goes ahead of the new package's name.
    effectQueueControl(EFFECT_CODE_STOP, {}, {});
    effectResLoadCfg(package, s.events);
    if (!package.empty())
        effectQueueControl(EFFECT_CODE_PACKAGE, package, {});
    return 0;
}

void effectOnWindowActivate(bool active)
{
    if (!active)
        return;
    XLOGI(XLOG_MOD_EFFECT, "[{}] active:{}", __func__, 1);
    send(EFFECT_CODE_ACCOUNT);
}

// Writes the account to the shared folder first and tells the guest only after the write
// succeeded; otherwise it returns the error code and sends nothing.
int effectCheckUpdate(const std::string& userId, const std::string& token)
{
    // The log shows only whether a token is present, never its text.
    XLOGI(XLOG_MOD_EFFECT, "[{}] uid:{}, token:{}", __func__, escText(userId), token.empty() ? "" : "***");
    // The folder the player shares now: the check may come before effectInit.
    const fs::path folder(utlGetSharedFolderDir());
    const fs::path file = folder / "cs_user.cfg";
    boost::json::object account;
    account["uid"] = userId;
    account["token"] = token;
    int rc = xfileMkdirs(folder.string());
    // Names the step for the error line below. This text fits a failed xfileMkdirs;
    // xfileWriteAtomic gets the pointer's address to report a step of its own.
    const char* step = "cannot create the folder";
    if (rc == 0) {
        XfileAtomicOptions options;
        options.mode = 0600; // a credential: the owner's alone
        rc = xfileWriteAtomic(file.string(), xjsonPrettyString(account), options, &step);
    }
    if (rc != 0) {
        XLOGE(XLOG_MOD_EFFECT, "[{}] cannot write [{}]: {}, err {}; the guest is not told", __func__,
            escText(file.string()), step ? step : "", rc);
        return rc;
    }
    send(EFFECT_CODE_ACCOUNT, userId, token);
    return 0;
}

// Unlike effectCheckUpdate, this hands the account to xcsUserSet and writes no file here.
void effectOnAccountRefresh(const std::string& userId, const std::string& token)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}]", __func__);
    xcsUserSet(userId, token);
    send(EFFECT_CODE_ACCOUNT, userId, token);
}

void effectGetShareData(const std::string& shareId, const std::string& package)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] csid:{}, pkg:{}", __func__, escText(shareId), escText(package));
    {
        EffectState& s = effectState();
        std::lock_guard lock(s.lock);
        // Stored before send, so the gate is judged by the new share: id "0" for the package in
        // front closes it for this message too.
        s.shareId = shareId;
        s.sharePackage = package;
    }
    send(EFFECT_CODE_SHARE, shareId, package);
}

// Handles two codes from the guest: a query gets an answer, and an upgrade reloads the current
// package. Other codes are only logged.
void effectOnEffectControl(int code, const std::string& name, const std::string& data)
{
    XLOGI(XLOG_MOD_EFFECT, "[{}] code:{}, name:{}, data:{}", __func__, code, escText(name), escText(data));
    if (code == EFFECT_GUEST_QUERY) {
        send(EFFECT_CODE_ANSWER);
        return;
    }
    if (code != EFFECT_GUEST_UPGRADED)
        return;
    const std::string package = currentPackage();
    if (package.empty())
        return;
    EffectHost* host = nullptr;
    {
        EffectState& s = effectState();
        std::lock_guard lock(s.lock);
        // Only the pointer is copied; the host stays owned by the caller of effectInit and must
        // outlive these calls.
        host = s.host;
    }
    // The scheme first, without the module lock: applying it takes the
    // input-mapping engine's lock, which detection holds around ours.
    if (host)
        host->reloadScheme(package);
    // Forced, because the package is already the current one and the call would otherwise return
    // early. Its result is not used, so the graphics are reloaded even when the gate is closed.
    effectOnActivityDisplayed(package, true);
    if (host)
        host->reloadGraphics(package);
    // In this order: the marker is consumed only for a package with effects.
    if (effectHasPackageFolder(package) && !effectIsAppFirstLaunch(package) && host && !name.empty()) {
        XLOGI(XLOG_MOD_EFFECT, "[{}] effects of [{}] updated: toast", __func__, escText(package));
        host->showUpgradeFinished();
    }
}

int effectCreate(const std::string& package, const std::string& eventName, const std::string& effectId,
    const std::string& effectName, int frameInterval)
{
    EffectState& s = effectState();
    // Held over the write and both messages, so the package in front cannot change between them.
    std::lock_guard lock(s.lock);
    const int rc = effectResCreateCfg(package, eventName, effectId, effectName, frameInterval);
    if (rc != 0) {
        XLOGE(XLOG_MOD_EFFECT, "[{}] create cfg failed!", __func__);
        return rc;
    }
    send(EFFECT_CODE_4);
    send(EFFECT_CODE_PACKAGE, package);
    return 0;
}

int effectDelete(const std::string& package, const std::string& eventName, const std::string& effectId)
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    // These two codes go out before the files are touched and also when the deletion then fails.
    // The package code follows only on success.
    send(EFFECT_CODE_4);
    send(EFFECT_CODE_7);
    const int rc = effectResDeleteCfg(package, eventName, effectId);
    if (rc == 0)
        send(EFFECT_CODE_PACKAGE, package);
    return rc;
}

int effectReloadCfg()
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    if (s.currentPackage.empty())
        return 0;
    send(EFFECT_CODE_PACKAGE, s.currentPackage);
    // Cleared before the list is read again, for the same reason as on a change of app.
    s.currentEvent = nullptr;
    effectResLoadCfg(s.currentPackage, s.events);
    return 0;
}

// No value means stop. An optional that holds an empty text still sends the play code.
void effectPlay(const std::optional<std::string>& effectId)
{
    if (effectId)
        send(EFFECT_CODE_PLAY, *effectId);
    else
        send(EFFECT_CODE_STOP);
}

void effectStop() { send(EFFECT_CODE_STOP); }

void effectSendControl(int code, const std::string& first, const std::string& second)
{
    send(code, first, second);
}

void effectSendPackageCode(const std::string& package)
{
    if (!package.empty())
        send(EFFECT_CODE_PACKAGE, package);
}

void effectSendCurrentPackageCode() { effectSendPackageCode(currentPackage()); }

void effectSendLoopOptions(const std::string& name)
{
    boost::json::object options;
    options["LoopCount"] = int64_t { -1 };
    send(EFFECT_CODE_LOOP_OPTIONS, name, xjsonPrettyString(options));
}

void effectSendCode4() { send(EFFECT_CODE_4); }
void effectSendCode6() { send(EFFECT_CODE_6); }
void effectSendCode7() { send(EFFECT_CODE_7); }
void effectSendCode8() { send(EFFECT_CODE_8); }
void effectSendCode9(const std::string& text) { send(EFFECT_CODE_9, text); }
// Sends the same code that answers a guest query.
void effectSendCode11() { send(EFFECT_CODE_ANSWER); }

// Returns the configured folder, or "KestraBox" under the pictures folder when none is set. It
// does not create it.
std::string effectGetMediaFolder()
{
    std::string folder = confGetString("kbo.media_folder");
    if (folder.empty())
        folder = utlGetPicturesDirUtf8() + "/KestraBox";
    return folder;
}

void effectTakeScreenshot()
{
    const std::string folder = effectGetMediaFolder();
    // xfileExists returns 0 when the path exists, so any other result leads to creating the
    // folder. A failure there is only logged and the screenshot is still queued.
    if (xfileExists(folder) != 0) {
        if (const int rc = xfileMkdirs(folder); rc != 0)
            XLOGW(XLOG_MOD_EFFECT, "[{}] cannot create [{}]: err {}", __func__, escText(folder), rc);
    }
    effectQueueScreenshot();
}

bool effectHasPackageFolder(const std::string& package)
{
    // Checked before the name becomes part of a path, so that it stands for one folder directly
    // under "Effects" or "UserFiles".
    if (package.empty() || !effectResIsPlainName(package, __func__, "package"))
        return false;
    const fs::path shared(utlGetSharedFolderDir());
    return xfileExists((shared / "Effects" / package).string()) == 0
        || xfileExists((shared / "Effects" / "UserFiles" / package).string()) == 0;
}

std::string effectCurrentPackage() { return currentPackage(); }

std::string effectCurrentEventName()
{
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    // The name is copied under the lock, since a reload on another thread may replace the event
    // right after.
    return s.currentEvent ? s.currentEvent->name : std::string();
}

void effectResetForTest()
{
    // Waits for the queue before taking the lock, so the wait itself does not hold up code that
    // needs the state.
    effectWaitSent();
    EffectState& s = effectState();
    std::lock_guard lock(s.lock);
    s.currentPackage.clear();
    s.currentEvent = nullptr;
    s.events.clear();
    s.host = nullptr;
    s.shareId.clear();
    s.sharePackage.clear();
    s.sharedFolder.clear();
    s.effectsFolder.clear();
}
