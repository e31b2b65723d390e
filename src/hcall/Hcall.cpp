/*
 * Decodes one packed call from the guest against a per-opcode table of argument kinds, passes the
 * arguments to the matching Clbk function and stores the result in the reply. A request enters
 * through hcallOnRequest, which copies it, and goes on to hcallDecode, where readArgs and
 * checkOutputs must both accept it before dispatch touches the reply. One process-wide Service
 * holds the worker pool, the channel id, the error counter and the handler table. The table is
 * replaced rather than edited in place, so a snapshot stays readable without a lock. The pool
 * starts in hcallLibInit or with the first posted task, and after hcallLibFini it stays down
 * unless hcallResetForTest clears the flag.
 */
#include "hcall/Hcall.h"

#include "HcallInternal.h"
#include "gcall/Gcall.h"
#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"
#include "xpl/XthrPool.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>

static_assert(std::endian::native == std::endian::little, "calls are read in host byte order");

namespace {

// Arguments of the longest call (OnAppInstalled).
constexpr int kMaxArgs = 10;

// What each call carries: i integer, b boolean, s text, o output buffer.
struct CallInfo {
    const char* name;
    // One letter per argument, in message order. The position of a letter is also the index
    // dispatch uses, so changing a string here means changing the matching case there.
    const char* kinds;
    // Reported by hcallIsSync; dispatch does not look at it.
    bool sync;
};

// Indexed directly by opcode, so the rows must stay in the order of HcallOpcode, and row 0 only
// fills the unused opcode 0. A row left out at the end would leave a null kinds pointer, which
// kindsFit cannot read in a constant expression, so the build stops.
constexpr std::array<CallInfo, HcallOpcodeLast + 1> kCalls = { {
    { nullptr, "", false },
    { "hcallGetProps", "oio", true },
    { "hcallInitInputDebuggingStatus", "bb", false },
    { "hcallInitImeStatus", "s", false },
    { "hcallInitVolume", "bii", false },
    { "hcallGetTimeInfo", "ooi", true },
    { "hcallSyncInstalledApps", "s", false },
    { "hcallOnOrientationChanged", "i", false },
    { "hcallOnImeChanged", "s", false },
    { "hcallOnTextEditModeChanged", "b", false },
    { "hcallOnActivityDisplayed", "sss", false },
    { "hcallOnScreenshotSaved", "s", false },
    { "hcallOnLocaleChanged", "s", true },
    { "hcallOnAppInstalled", "sssisssbbs", false },
    { "hcallOnAppUninstalled", "s", false },
    { "hcallExportFiles", "s", false },
    { "hcallStartImportFiles", "sb", false },
    { "hcallStartExportFiles", "", false },
    { "hcallSetClipboardText", "s", false },
    { "hcallOnVolumeChanged", "bi", false },
    { "hcallOnGoogleLoginCompleted", "s", false },
    { "hcallOnKestraboxLoginCompleted", "s", false },
    { "hcallSetAppConfigDbParams", "sbbsb", false },
    { "hcallGoogleAccountListUpdated", "si", false },
    { "hcallIsAppLaunchAllowed", "sb", true },
    { "hcallOnCursorLocationChanged", "ii", true },
    { "hcallOpenUrl", "s", false },
    { "hcallCreateDesktopShortcut", "s", false },
    { "hcallSetGoogleAdId", "s", true },
    { "hcallLaunchKbx", "", true },
    { "hcallOnVibrate", "is", true },
    { "hcallAvailableZintraAccounts", "is", false },
    { "hcallOnZintraAccountAdded", "s", false },
    { "hcallOnZintraAccountRemoved", "s", false },
    { "hcallOnSetDeviceProfileCompleted", "i", false },
    { "hcallOnSetLocaleCompleted", "i", false },
    { "hcallOnRootDeviceCompleted", "i", false },
    { "hcallOnEnableInputDebuggingCompleted", "i", false },
    { "hcallOnInstallApkCompleted", "issss", false },
    { "hcallOnUninstallAppCompleted", "i", true },
    { "hcallOnLaunchActivityCompleted", "i", true },
    { "hcallOnEnableAdbCompleted", "i", false },
    { "hcallOnClearAppDataCompleted", "i", false },
    { "hcallOnImportFilesCompleted", "is", false },
    { "hcallOnAppNotificationReceived", "s", false },
    { "hcallSetUsageStatsUpdateInterval", "i", false },
    { "hcallOnConsoleModeStateChanged", "b", false },
    { "hcallClipwrightEffectControl", "iss", false },
    { "hcallOnAffiliateTrackingCompleted", "s", false },
    { "hcallOnStopAppCompleted", "i", true },
    { "hcallSetMouseAction", "sss", false },
    { "hcallUpdateQuestRules", "s", false },
    { "hcallOnDifferentImagePkgClicked", "s", false },
    { "hcallOnWalletMessage", "s", false },
    { "hcallOnCustomAppOrientationCompleted", "s", false },
    { "hcallScreenRecordingStarted", "bbi", true },
    { "hcallConfigVDNoFlush", "b", true },
} };

// Proves at compile time that no row has more than kMaxArgs letters. readArgs relies on this: it
// writes args[i] for each letter without checking i against the array in hcallDecode.
constexpr bool kindsFit()
{
    for (const CallInfo& c : kCalls) {
        int n = 0;
        while (c.kinds[n])
            ++n;
        if (n > kMaxArgs)
            return false;
    }
    return true;
}
static_assert(kindsFit());

// One decoded argument.
struct Arg {
    int32_t value = 0; // i, b (0 or 1); o: the capacity
    const char* text = nullptr; // s: in the message, NUL-terminated
    // Can exceed the length of text plus one, since text ends at its first NUL and that may come
    // before the last counted byte.
    uint32_t count = 0; // s: the byte count, NUL included
    // Meaningful only once readArgs has returned true, because the sum it is cut from is checked
    // after the last argument.
    uint32_t offset = 0; // o: where the buffer starts in the reply
};

// State shared by the callback thread, the worker and whoever registers handlers. The functions
// here never hold poolMutex and tableMutex together, so there is no lock order to keep between
// them.
struct Service {
    // The worker's pool: started by the first use, stopped by hcallLibFini.
    // Guarded by poolMutex (the pool has its own lock for its queue).
    std::mutex poolMutex;
    std::unique_ptr<XthrPool> pool;
    bool stopped = false;
    std::atomic<int> cid { -1 };
    XlogLimit guestErrors; // malformed calls, counted; their lines thinned

    std::mutex tableMutex;
    // Starts as an empty table instead of null, so the holder of a snapshot can use it without a
    // null check.
    std::shared_ptr<const HcallHandlers> table = std::make_shared<const HcallHandlers>();
};

// Never destroyed: a worker not stopped by hcallLibFini waits on it until the
// process ends.
Service& service()
{
    // Initialization of a local static is thread-safe, so the first callers may race here and
    // still get the same object.
    static Service* s = new Service;
    return *s;
}

// Each refusal in readArgs, checkOutputs and hcallDecode passes through here once, which keeps
// hcallGuestErrorCount in step with the number of calls refused.
template <typename... Args> void guestError(fmt::format_string<Args...> format, Args&&... args)
{
    XLOG_LIMITED(service().guestErrors, XLOG_MOD_HCALL, XLOG_LEVEL_E, format, std::forward<Args>(args)...);
}

// Copies the bytes because a word need not be aligned. With a first text of 3 bytes, its count is
// at 8, its bytes at 12 to 14, and the next word starts at 15.
uint32_t load32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Also free of alignment needs: the result offset of a call with outputs is the sum of two
// capacities the guest picked, which may be odd.
void store32(uint8_t* at, int32_t value) { std::memcpy(at, &value, 4); }

// Reads the arguments of the call at message; false (logged) when they do not
// fit the buffer or the reply.
bool readArgs(const CallInfo& call, const uint8_t* message, uint32_t bufferLength, Arg* args)
{
    // The caller must have checked that bufferLength is at least HCALL_HEADER_SIZE. From there on
    // pos never passes bufferLength, so the unsigned bufferLength - pos below cannot wrap.
    uint32_t pos = HCALL_HEADER_SIZE;
    // Kept in 64 bits so that large capacities cannot wrap the sum to a small one: 0xFFFFFFFF and
    // 1 add up to 0x100000000 here, but to 0 in 32 bits.
    uint64_t outputs = 0;
    bool hasOutputs = false;
    for (int i = 0; call.kinds[i]; ++i) {
        if (bufferLength - pos < 4) {
            guestError(
                "hcallDecode: {}: argument {} runs past the {}-byte buffer", call.name, i, bufferLength);
            return false;
        }
        const uint32_t word = load32(message + pos);
        pos += 4;
        Arg& a = args[i];
        switch (call.kinds[i]) {
        case 'i':
            a.value = static_cast<int32_t>(word);
            break;
        case 'b':
            // pos has already moved past the word, hence the - 4. The bytes 00 01 00 00 read as
            // false, although the word they form is 256.
            a.value = message[pos - 4] != 0; // only the first byte counts
            break;
        case 'o':
            // A capacity above 0x7FFFFFFF turns negative here, but the unsigned word is what goes
            // into outputs, so the check after the loop still refuses it.
            a.value = static_cast<int32_t>(word);
            a.offset = static_cast<uint32_t>(outputs);
            outputs += word;
            hasOutputs = true;
            break;
        case 's': {
            // A count of 0 is refused because even an empty text needs one byte for its NUL.
            // Comparing with the bytes left, instead of adding word to pos, avoids an overflow for
            // huge counts.
            if (word == 0 || word > bufferLength - pos) {
                guestError(
                    "hcallDecode: {}: text {} of {} bytes does not fit the buffer", call.name, i, word);
                return false;
            }
            // The search stays within the counted bytes, so a NUL belonging to a later argument
            // does not count. Handlers that take a plain char pointer depend on finding the end
            // inside the message.
            const void* nul = std::memchr(message + pos, 0, word);
            if (!nul) {
                guestError("hcallDecode: {}: text {} of {} bytes has no NUL", call.name, i, word);
                return false;
            }
            a.text = reinterpret_cast<const char*>(message + pos);
            a.count = word;
            // Steps over the full count, not just to the NUL found, so the next argument is found
            // even when bytes follow the NUL.
            pos += word;
            break;
        }
        }
    }
    // The outputs and the result after them must fit the reply.
    if (hasOutputs && outputs + 4 > HCALL_BUFFER_SIZE) {
        // The limit keeps 4 bytes for the result: capacities of 16380 in total just fit the
        // 16384-byte reply, 16381 do not. Calls without outputs skip the test, as their result
        // goes to offset 0.
        guestError("hcallDecode: {}: outputs of {} bytes do not fit the reply", call.name, outputs);
        return false;
    }
    return true;
}

// The checks of the two calls whose outputs are filled by size.
bool checkOutputs(uint32_t opcode, const Arg* a)
{
    // Undoes the signed storage in Arg, so capacities are compared as the unsigned numbers the
    // guest sent.
    const auto capacity = [](const Arg& o) { return static_cast<uint32_t>(o.value); };
    if (opcode == HcallGetProps) {
        // props (c1), len, outLen (c2): len may not promise more than props holds.
        if (a[1].value < 0 || static_cast<uint32_t>(a[1].value) > capacity(a[0]) || capacity(a[2]) < 4) {
            guestError("hcallDecode: hcallGetProps: len {} for a buffer of {}, outLen of {}", a[1].value,
                capacity(a[0]), capacity(a[2]));
            return false;
        }
    } else if (opcode == HcallGetTimeInfo) {
        // msecs (c1), tzbuf (c2), tzlen.
        if (capacity(a[0]) < 8 || a[2].value < 0 || static_cast<uint32_t>(a[2].value) > capacity(a[1])) {
            guestError("hcallDecode: hcallGetTimeInfo: msecs of {}, tzlen {} for a buffer of {}",
                capacity(a[0]), a[2].value, capacity(a[1]));
            return false;
        }
    }
    return true;
}

// Builds the debug line from the decoded arguments, for example "hcallOnVolumeChanged (1, 30)". A
// text appears as its address and byte count, so its content stays out of this line.
std::string callLine(const CallInfo& call, const Arg* args)
{
    std::string line = call.name;
    line += " (";
    for (int i = 0; call.kinds[i]; ++i) {
        if (i)
            line += ", ";
        const char k = call.kinds[i];
        if (k == 's')
            line += fmt::format("{}({})", static_cast<const void*>(args[i].text), args[i].count);
        else if (k == 'o')
            line += fmt::format("reply+{}({})", args[i].offset, static_cast<uint32_t>(args[i].value));
        else
            line += std::to_string(args[i].value);
    }
    line += ')';
    return line;
}

// Runs the call and stores its result in the reply.
int dispatch(uint32_t opcode, const Arg* a, uint8_t* reply)
{
    // These three read argument i as text, number or flag without checking its kind. Asking s for
    // an argument that is not a text gives null, so each case must follow the letters of its row
    // in kCalls.
    const auto s = [a](int i) { return a[i].text; };
    const auto n = [a](int i) { return a[i].value; };
    const auto f = [a](int i) { return a[i].value != 0; };
    int result = 0;
    // There is no default, as hcallDecode has already limited opcode to 1..HcallOpcodeLast. A new
    // opcode needs an enumerator, a moved HcallOpcodeLast, a row in kCalls and a case here;
    // without the case it would be answered 0 and run nothing.
    switch (static_cast<HcallOpcode>(opcode)) {
    case HcallGetProps: {
        // The handler writes straight into the reply; checkOutputs has made sure that len stays
        // within this buffer.
        char* props = reinterpret_cast<char*>(reply + a[0].offset);
        int outLen = 0;
        result = hcallGetPropsClbk(props, n(1), &outLen);
        // Stored whatever the result is, so the guest also learns the needed size when its buffer
        // was too small.
        store32(reply + a[2].offset, outLen);
        // The result follows the whole second buffer, not just the 4 bytes used in it. With
        // capacities of 4096 and 4, outLen goes to 4096 and the result to 4100; with 4096 and 16,
        // the result goes to 4112.
        store32(reply + a[2].offset + static_cast<uint32_t>(n(2)), result);
        return result;
    }
    case HcallGetTimeInfo: {
        int64_t msecs = 0;
        // The time goes through a local and is copied afterwards, so the handler gets an aligned
        // int64_t wherever the reply lies. The zone text is written in place and limited by tzlen,
        // which may be less than the buffer's capacity.
        result = hcallGetTimeInfoClbk(&msecs, reinterpret_cast<char*>(reply + a[1].offset), n(2));
        std::memcpy(reply + a[0].offset, &msecs, 8);
        // Placed by the capacity, not by tzlen: with capacities of 8 and 64 the result is at 72
        // even when tzlen is 32.
        store32(reply + a[1].offset + static_cast<uint32_t>(n(1)), result);
        return result;
    }
    case HcallIsAppLaunchAllowed: {
        const bool allowed = hcallIsAppLaunchAllowedClbk(s(0), f(1));
        reply[0] = allowed ? 1 : 0; // one byte; the rest of the reply stays as it was
        // Goes only to the log line in hcallDecode. Returning here skips the store32 at the end,
        // which would write four bytes where this call's answer has one.
        return allowed ? 1 : 0;
    }
    case HcallInitInputDebuggingStatus:
        result = hcallInitInputDebuggingStatusClbk(f(0), f(1));
        break;
    case HcallInitImeStatus:
        result = hcallInitImeStatusClbk(s(0));
        break;
    case HcallInitVolume:
        result = hcallInitVolumeClbk(f(0), n(1), n(2));
        break;
    case HcallSyncInstalledApps:
        result = hcallSyncInstalledAppsClbk(s(0));
        break;
    case HcallOnOrientationChanged:
        result = hcallOnOrientationChangedClbk(n(0));
        break;
    case HcallOnImeChanged:
        result = hcallOnImeChangedClbk(s(0));
        break;
    case HcallOnTextEditModeChanged:
        result = hcallOnTextEditModeChangedClbk(f(0));
        break;
    case HcallOnActivityDisplayed:
        result = hcallOnActivityDisplayedClbk(s(0), s(1), s(2));
        break;
    case HcallOnScreenshotSaved:
        result = hcallOnScreenshotSavedClbk(s(0));
        break;
    case HcallOnLocaleChanged:
        result = hcallOnLocaleChangedClbk(s(0));
        break;
    case HcallOnAppInstalled:
        result = hcallOnAppInstalledClbk(s(0), s(1), s(2), n(3), s(4), s(5), s(6), f(7), f(8), s(9));
        break;
    case HcallOnAppUninstalled:
        result = hcallOnAppUninstalledClbk(s(0));
        break;
    case HcallExportFiles:
        result = hcallExportFilesClbk(s(0));
        break;
    case HcallStartImportFiles:
        result = hcallStartImportFilesClbk(s(0), f(1));
        break;
    case HcallStartExportFiles:
        result = hcallStartExportFilesClbk();
        break;
    case HcallSetClipboardText:
        result = hcallSetClipboardTextClbk(s(0));
        break;
    case HcallOnVolumeChanged:
        result = hcallOnVolumeChangedClbk(f(0), n(1));
        break;
    case HcallOnGoogleLoginCompleted:
        result = hcallOnGoogleLoginCompletedClbk(s(0));
        break;
    case HcallOnKestraboxLoginCompleted:
        result = hcallOnKestraboxLoginCompletedClbk(s(0));
        break;
    case HcallSetAppConfigDbParams:
        result = hcallSetAppConfigDbParamsClbk(s(0), f(1), f(2), s(3), f(4));
        break;
    case HcallGoogleAccountListUpdated:
        result = hcallGoogleAccountListUpdatedClbk(s(0), n(1));
        break;
    case HcallOnCursorLocationChanged:
        result = hcallOnCursorLocationChangedClbk(n(0), n(1));
        break;
    case HcallOpenUrl:
        result = hcallOpenUrlClbk(s(0));
        break;
    case HcallCreateDesktopShortcut:
        result = hcallCreateDesktopShortcutClbk(s(0));
        break;
    case HcallSetGoogleAdId:
        result = hcallSetGoogleAdIdClbk(s(0));
        break;
    case HcallLaunchKbx:
        result = hcallLaunchKbxClbk();
        break;
    case HcallOnVibrate:
        result = hcallOnVibrateClbk(n(0), s(1));
        break;
    case HcallAvailableZintraAccounts:
        result = hcallAvailableZintraAccountsClbk(n(0), s(1));
        break;
    case HcallOnZintraAccountAdded:
        result = hcallOnZintraAccountAddedClbk(s(0));
        break;
    case HcallOnZintraAccountRemoved:
        result = hcallOnZintraAccountRemovedClbk(s(0));
        break;
    case HcallOnSetDeviceProfileCompleted:
        result = hcallOnSetDeviceProfileCompletedClbk(n(0));
        break;
    case HcallOnSetLocaleCompleted:
        result = hcallOnSetLocaleCompletedClbk(n(0));
        break;
    case HcallOnRootDeviceCompleted:
        result = hcallOnRootDeviceCompletedClbk(n(0));
        break;
    case HcallOnEnableInputDebuggingCompleted:
        result = hcallOnEnableInputDebuggingCompletedClbk(n(0));
        break;
    case HcallOnInstallApkCompleted:
        result = hcallOnInstallApkCompletedClbk(n(0), s(1), s(2), s(3), s(4));
        break;
    case HcallOnUninstallAppCompleted:
        result = hcallOnUninstallAppCompletedClbk(n(0));
        break;
    case HcallOnLaunchActivityCompleted:
        result = hcallOnLaunchActivityCompletedClbk(n(0));
        break;
    case HcallOnEnableAdbCompleted:
        result = hcallOnEnableAdbCompletedClbk(n(0));
        break;
    case HcallOnClearAppDataCompleted:
        result = hcallOnClearAppDataCompletedClbk(n(0));
        break;
    case HcallOnImportFilesCompleted:
        result = hcallOnImportFilesCompletedClbk(n(0), s(1));
        break;
    case HcallOnAppNotificationReceived:
        result = hcallOnAppNotificationReceivedClbk(s(0));
        break;
    case HcallSetUsageStatsUpdateInterval:
        result = hcallSetUsageStatsUpdateIntervalClbk(n(0));
        break;
    case HcallOnConsoleModeStateChanged:
        result = hcallOnConsoleModeStateChangedClbk(f(0));
        break;
    case HcallClipwrightEffectControl:
        result = hcallClipwrightEffectControlClbk(n(0), s(1), s(2));
        break;
    case HcallOnAffiliateTrackingCompleted:
        result = hcallOnAffiliateTrackingCompletedClbk(s(0));
        break;
    case HcallOnStopAppCompleted:
        result = hcallOnStopAppCompletedClbk(n(0));
        break;
    case HcallSetMouseAction:
        result = hcallSetMouseActionClbk(s(0), s(1), s(2));
        break;
    case HcallUpdateQuestRules:
        result = hcallUpdateQuestRulesClbk(s(0));
        break;
    case HcallOnDifferentImagePkgClicked:
        result = hcallOnDifferentImagePkgClickedClbk(s(0));
        break;
    case HcallOnWalletMessage:
        result = hcallOnWalletMessageClbk(s(0));
        break;
    case HcallOnCustomAppOrientationCompleted:
        result = hcallOnCustomAppOrientationCompletedClbk(s(0));
        break;
    case HcallScreenRecordingStarted:
        result = hcallScreenRecordingStartedClbk(f(0), f(1), n(2));
        break;
    case HcallConfigVDNoFlush:
        result = hcallConfigVDNoFlushClbk(f(0));
        break;
    }
    // Reached by the calls without output buffers, apart from IsAppLaunchAllowed; the three cases
    // that lay out their own reply have returned by now.
    store32(reply, result);
    return result;
}

} // namespace

// ---- names ---------------------------------------------------------------------------

const char* hcallName(uint32_t opcode) { return opcode <= HcallOpcodeLast ? kCalls[opcode].name : nullptr; }

// The range is tested before the row is read, so any number may be passed in, and one outside the
// table gives false.
bool hcallIsSync(uint32_t opcode) { return opcode >= 1 && opcode <= HcallOpcodeLast && kCalls[opcode].sync; }

// ---- the handler table ---------------------------------------------------------------

std::shared_ptr<const HcallHandlers> hcallHandlersSnapshot()
{
    Service& s = service();
    std::lock_guard lock(s.tableMutex);
    // Only the pointer is copied under the lock. The caller then reads its table unlocked, and a
    // later registration publishes a new one without changing or freeing this one.
    return s.table;
}

// fill runs with tableMutex held, so it must not call hcallRegisterHandlers, hcallClearHandlers or
// hcallHandlersSnapshot, each of which locks the same non-recursive mutex.
void hcallRegisterHandlers(const std::function<void(HcallHandlers&)>& fill)
{
    Service& s = service();
    std::lock_guard lock(s.tableMutex);
    // Works on a copy, so readers never see a half-filled table, and if fill throws, the current
    // table stays in place. Holding the lock from the copy to the swap keeps two modules
    // registering at once from losing each other's entries.
    auto next = std::make_shared<HcallHandlers>(*s.table);
    fill(*next);
    s.table = std::move(next);
}

void hcallClearHandlers()
{
    Service& s = service();
    std::lock_guard lock(s.tableMutex);
    s.table = std::make_shared<const HcallHandlers>();
}

// ---- the service -------------------------------------------------------------------

namespace {

// The running pool, started when there is none yet; null once stopped.
// Called with poolMutex held.
XthrPool* runningPool(Service& s)
{
    // Tested before the pool is looked at; otherwise a task posted after hcallLibFini would find
    // no pool and start a new one that nobody stops.
    if (s.stopped)
        return nullptr;
    if (!s.pool) {
        auto pool = std::make_unique<XthrPool>();
        // One worker is what keeps the tasks in order and lets hcallWaitIdle use a single marker
        // task. The pool is stored in the Service only after it has been set up.
        xthrPoolInit(*pool, 1);
        s.pool = std::move(pool);
    }
    return s.pool.get();
}

} // namespace

int hcallLibInit()
{
    Service& s = service();
    {
        // The lock covers only the start of the pool and is released before the registration, so
        // poolMutex is not held while the messaging code runs.
        std::lock_guard lock(s.poolMutex);
        runningPool(s);
    }
    vmsgRegisterService(vmsgTag("hcal"), HCALL_CHANNELS, HCALL_BUFFER_SIZE, HCALL_BUFFER_SIZE,
        &hcallOnConnect, &hcallOnRequest);
    return XERR_SUCCESS;
}

void hcallOnConnect(int cid) { service().cid.store(cid); }

int hcallChannel() { return service().cid.load(); }

int hcallOnRequest(int /*cid*/, uint8_t* request, uint32_t /*requestLength*/, uint8_t* response,
    uint32_t* /*responseLength*/)
{
    // The request lies in guest memory, which the guest may change while it
    // is read: the call is decoded from a copy, so what was checked is what
    // is used.
    thread_local std::array<uint8_t, HCALL_BUFFER_SIZE> copy;
    // Takes the full buffer size rather than the request's length, so request must point to at
    // least HCALL_BUFFER_SIZE readable bytes. The texts given to handlers point into this copy,
    // which the next request on the same thread overwrites; whatever outlives the call needs its
    // own copy.
    std::memcpy(copy.data(), request, HCALL_BUFFER_SIZE);
    // A guest call made by a synchronous handler here could never complete:
    // it would need the device mutex this thread holds.
    GcallDeferScope deferGuestCalls;
    // The status tells only whether the call could be decoded. A handler's own error code travels
    // in the reply, under the status Done.
    return hcallDecode(copy.data(), HCALL_BUFFER_SIZE, response) ? VmsgStatusDone : VmsgStatusError;
}

bool hcallDecode(const uint8_t* message, uint32_t bufferLength, uint8_t* reply)
{
    // Must come first: load32 below needs 4 bytes, and readArgs counts on a whole header.
    if (bufferLength < HCALL_HEADER_SIZE) {
        guestError("hcallDecode: invalid bufferLen: {}", bufferLength);
        return false;
    }
    const uint32_t opcode = load32(message);
    // Guards the index into kCalls, and also keeps out row 0, whose name is null.
    if (opcode < 1 || opcode > HcallOpcodeLast) {
        guestError("hcallDecode: invalid opcode: {}", opcode);
        return false;
    }
    const CallInfo& call = kCalls[opcode];
    Arg args[kMaxArgs];
    // readArgs has to run first, since checkOutputs judges the values it decoded. Both finish
    // before dispatch, the only step given reply, so a refused call leaves the reply untouched.
    if (!readArgs(call, message, bufferLength, args) || !checkOutputs(opcode, args))
        return false;
    XLOGD(XLOG_MOD_HCALL, "{}", callLine(call, args));
    const int result = dispatch(opcode, args, reply);
    XLOGD(XLOG_MOD_HCALL, "{} returning ({})", call.name, result);
    return true;
}

bool hcallPostTask(std::function<void()> work)
{
    Service& s = service();
    // Held until the task has been added. pool is a plain pointer, and without the lock
    // hcallLibFini could take the pool away and destroy it between the lookup and the add.
    std::lock_guard lock(s.poolMutex);
    XthrPool* pool = runningPool(s);
    if (!pool) {
        XLOGW(XLOG_MOD_HCALL, "hcallPostTask: the host-call worker has stopped; the task is dropped");
        return false;
    }
    xthrPoolAddTask(*pool, std::move(work));
    return true;
}

bool hcallWaitIdle(std::chrono::milliseconds timeout)
{
    // The promise is shared because the marker task can outlive this function: after a timeout it
    // is still queued and sets the value later. std::function also needs a copyable callable,
    // which a lambda owning a promise would not be.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> idle = done->get_future();
    // The marker runs behind the tasks queued so far, so its value means they have finished.
    // Called from a host-call task, this would wait out the whole timeout, because the only worker
    // is busy with the caller.
    if (!hcallPostTask([done] { done->set_value(); }))
        return true; // stopped: nothing is queued any more
    return idle.wait_for(timeout) == std::future_status::ready;
}

void hcallLibFini()
{
    Service& s = service();
    // Takes over ownership, so the pool is destroyed on return, after xthrPoolStop is through with
    // it.
    std::unique_ptr<XthrPool> pool;
    {
        // The flag and the pool change under one lock, so a posting thread either gets its task in
        // before the stop or sees stopped. The lock is dropped before xthrPoolStop because a
        // queued task may call hcallPostTask, which would block on poolMutex while the stop waits
        // for that task. A second call finds no pool and does nothing.
        std::lock_guard lock(s.poolMutex);
        s.stopped = true;
        pool = std::move(s.pool);
    }
    // Runs what is queued; a task that posts another now finds the worker
    // stopped. The worker has let go of the pool when this returns.
    if (pool)
        xthrPoolStop(*pool);
}

uint64_t hcallGuestErrorCount() { return service().guestErrors.count(); }

void hcallResetForTest()
{
    Service& s = service();
    {
        // Clears only the flag: a pool that is still running is kept and used again. The lock ends
        // with this block, before hcallClearHandlers takes tableMutex.
        std::lock_guard lock(s.poolMutex);
        s.stopped = false; // the next use starts a fresh worker
    }
    s.cid.store(-1);
    s.guestErrors.reset();
    hcallClearHandlers();
}
