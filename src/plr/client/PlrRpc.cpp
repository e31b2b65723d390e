/*
 * Sends the player's messages over an IpcClient and describes their arguments for code that has
 * only an opcode. A table pairs opcodes with a name and a signature string, and two lookups read
 * it. The send functions do not consult that table: each passes its arguments straight on, so the
 * order and types in a function and the signature in its row must be changed together. All but one
 * of the messages are one-way and report nothing to the caller; the bring-to-front call waits for
 * a reply and decodes a number from it.
 */
#include "plr/client/PlrRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

namespace {

struct PlrRpcInfo {
    uint32_t opcode;
    const char* name;
    // One letter per argument, in sending order: b for bool, i for int, d for double, s for a
    // string, k for an IpcBlock. "sbss" is thus the path, flag and two strings of
    // plrInstallApkRpc, and "" is a message without arguments.
    const char* signature;
};

// Wire order of every player message's arguments.
constexpr PlrRpcInfo kMessages[] = {
    { PLR_RPC_REQUEST_SHUTDOWN, "plrRequestShutdown", "b" },
    { PLR_RPC_BRING_TO_FRONT, "plrBringToFront", "" },
    { PLR_RPC_ENABLE_ECO_MODE, "plrEnableEcoMode", "b" },
    { PLR_RPC_MUTE_MEDIA, "plrMuteMedia", "b" },
    { PLR_RPC_RESIZE_WINDOW, "plrResizeWindow", "iiii" },
    { PLR_RPC_LAUNCH_APP_STORE, "plrLaunchAppStore", "ssss" },
    { PLR_RPC_LAUNCH_APP_STORE_SEARCH, "plrLaunchAppStoreSearch", "ss" },
    { PLR_RPC_LAUNCH_APP, "plrLaunchApp", "ss" },
    { PLR_RPC_LAUNCH_URL, "plrLaunchUrl", "s" },
    { PLR_RPC_UNINSTALL_APP, "plrUninstallApp", "s" },
    { PLR_RPC_INSTALL_APK, "plrInstallApk", "sbss" },
    { PLR_RPC_MNS_SYNC_KEY_EVENT, "plrMnsSyncKeyEvent", "ib" },
    { PLR_RPC_MNS_SYNC_MOUSE_EVENT, "plrMnsSyncMouseEvent", "iddi" },
    { PLR_RPC_MNS_SYNC_IME_EVENT, "plrMnsSyncImeEvent", "s" },
    { PLR_RPC_MNS_SYNC_UI_EVENT, "plrMnsSyncUiEvent", "i" },
    { PLR_RPC_MNS_SYNC_START, "plrMnsSyncStart", "ss" },
    { PLR_RPC_MNS_SYNC_STOP, "plrMnsSyncStop", "s" },
    { PLR_RPC_ON_CONF_CHANGED, "plrOnConfChanged", "" },
    { PLR_RPC_MNS_ON_ANY_MACRO_CHANGED, "plrMnsOnAnyMacroChanged", "" },
    { PLR_RPC_MNS_SYNC_PAUSE_RESUME, "plrMnsSyncPauseResume", "" },
    { PLR_RPC_MNS_SYNC_UI_VOLUME_EVENT, "plrMnsSyncUiVolumeEvent", "bii" },
    { PLR_RPC_MNS_ON_MACRO_LOGS_CHANGED, "plrMnsOnMacroLogsChanged", "" },
    { PLR_RPC_LOCALE_CHANGED, "plrLocaleChanged", "s" },
    { PLR_RPC_UPDATE_EFFECT, "plrUpdateEffect", "ss" },
    { PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE, "plrAffiliateTrackingForPackage", "sss" },
    { PLR_RPC_REFRESH_XCS, "plrRefreshXcs", "" },
    { PLR_RPC_EFFECT_GET_SHARE_DATA, "plrEffectGetShareData", "ss" },
    { PLR_RPC_ENABLE_CLIPWRIGHT, "plrEnableClipwright", "b" },
    { PLR_RPC_ONBOARDING_ON_DATA_CHANGED, "plrOnboardingDataChanged", "" },
    { PLR_RPC_UPDATE_LIST_ON_SHUTDOWN, "plrUpdateListOnShutdown", "s" },
    { PLR_RPC_MNS_SYNC_TOUCH_EVENT, "plrMnsSyncTouchEvent", "k" },
    { PLR_RPC_MNS_SYNC_TABLET_EVENT, "plrMnsSyncTabletEvent", "k" },
    { PLR_RPC_ON_ZINTRA_ACCOUNT_SIGNED_OUT, "plrOnZintraAccountSignedOut", "" },
};

// Linear scan in which the first match wins, so a second row with the same opcode would never be
// found. The result points into the constant table and stays valid for the life of the program.
const PlrRpcInfo* find(uint32_t opcode)
{
    for (const auto& m : kMessages)
        if (m.opcode == opcode)
            return &m;
    return nullptr;
}

// The argument types are deduced from the call, so a bool stays a bool and an int an int; passing
// another type compiles without any check against the table. The caller hands in its own __func__
// because here it would just give "send".
template <typename... Args> void send(const char* function, IpcClient* client, uint32_t opcode, Args... args)
{
    ipcRpcOneWay(XLOG_MOD_PLR, function, client, opcode, args...);
}

void sendBlock(const char* function, IpcClient* client, uint32_t opcode, const void* data, int length)
{
    // A length of 0 passes even with null data, giving an empty block. Negative lengths must be
    // stopped before the cast below, where -1 would turn into 4294967295.
    if (length < 0 || (length > 0 && !data)) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid block of {} bytes, opcode = {}", function, length, opcode);
        return;
    }
    send(function, client, opcode, IpcBlock { data, static_cast<uint32_t>(length) });
}

} // namespace

// Null means an unknown opcode, while "" means a known message without arguments, so callers must
// test the pointer and not just for an empty string.
const char* plrRpcSignature(uint32_t opcode)
{
    const PlrRpcInfo* m = find(opcode);
    return m ? m->signature : nullptr;
}

// Gives the table's name, not the sending function's: plrOnboardingOnDataChangedRpc, for instance,
// is listed as "plrOnboardingDataChanged". Null for an unknown opcode.
const char* plrRpcName(uint32_t opcode)
{
    const PlrRpcInfo* m = find(opcode);
    return m ? m->name : nullptr;
}

void plrRequestShutdownRpc(IpcClient* client, bool shutdownOnlyIfHidden)
{
    send(__func__, client, PLR_RPC_REQUEST_SHUTDOWN, shutdownOnlyIfHidden);
}

// Blocks on ipcCallRpc instead of using send, since the answer is needed. Returns 0 when the call
// fails, which a caller cannot tell from a reply of all zero bytes.
uint64_t plrBringToFrontRpc(IpcClient* client)
{
    XLOGD(XLOG_MOD_PLR, "{}()", __func__);
    // The same constant sizes the buffer, the packet's reply and the call's last argument, so the
    // three stay in step. It must be at least 8 because the loop below reads reply[7].
    uint8_t reply[PLR_BRING_TO_FRONT_REPLY_LEN] = {};
    uint64_t handle = 0;
    if (ipcCallRpc(XLOG_MOD_PLR, __func__, client,
            ipcBuildPacket(PLR_RPC_BRING_TO_FRONT, PLR_BRING_TO_FRONT_REPLY_LEN), reply,
            PLR_BRING_TO_FRONT_REPLY_LEN)
        == 0) {
        // The reply is little-endian: starting at the highest byte, each step shifts the value up
        // by 8 bits and adds the next lower byte. Bytes 34 12 followed by six zeros give 0x1234,
        // whatever the byte order of the host.
        for (int k = 7; k >= 0; --k)
            handle = handle << 8 | reply[k];
    }
    XLOGD(XLOG_MOD_PLR, "returning [{}] from {}()", handle, __func__);
    return handle;
}

void plrEnableEcoModeRpc(IpcClient* client, bool enable)
{
    send(__func__, client, PLR_RPC_ENABLE_ECO_MODE, enable);
}

void plrMuteMediaRpc(IpcClient* client, bool mute) { send(__func__, client, PLR_RPC_MUTE_MEDIA, mute); }

void plrResizeWindowRpc(IpcClient* client, int x, int y, int width, int height)
{
    send(__func__, client, PLR_RPC_RESIZE_WINDOW, x, y, width, height);
}

void plrLaunchAppStoreRpc(
    IpcClient* client, const char* store, const char* package, const char* extras, const char* source)
{
    send(__func__, client, PLR_RPC_LAUNCH_APP_STORE, store, package, extras, source);
}

void plrLaunchAppStoreSearchRpc(IpcClient* client, const char* store, const char* query)
{
    send(__func__, client, PLR_RPC_LAUNCH_APP_STORE_SEARCH, store, query);
}

void plrLaunchAppRpc(IpcClient* client, const char* package, const char* source)
{
    send(__func__, client, PLR_RPC_LAUNCH_APP, package, source);
}

void plrLaunchUrlRpc(IpcClient* client, const char* url) { send(__func__, client, PLR_RPC_LAUNCH_URL, url); }

void plrUninstallAppRpc(IpcClient* client, const char* package)
{
    send(__func__, client, PLR_RPC_UNINSTALL_APP, package);
}

void plrInstallApkRpc(IpcClient* client, const char* apkFilePath, bool initedfrombridge,
    const char* attemptid, const char* source)
{
    send(__func__, client, PLR_RPC_INSTALL_APK, apkFilePath, initedfrombridge, attemptid, source);
}

void plrMnsSyncKeyEventRpc(IpcClient* client, int key, bool down)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_KEY_EVENT, key, down);
}

void plrMnsSyncMouseEventRpc(IpcClient* client, int event, double x, double y, int delta)
{
    // The coordinates go as doubles between two ints, matching "iddi"; narrowing x or y to int
    // here would change the argument types sent.
    send(__func__, client, PLR_RPC_MNS_SYNC_MOUSE_EVENT, event, x, y, delta);
}

void plrMnsSyncImeEventRpc(IpcClient* client, const char* msg)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_IME_EVENT, msg);
}

void plrMnsSyncUiEventRpc(IpcClient* client, int event)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_UI_EVENT, event);
}

void plrMnsSyncStartRpc(IpcClient* client, const char* instance, const char* targets)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_START, instance, targets);
}

void plrMnsSyncStopRpc(IpcClient* client, const char* instance)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_STOP, instance);
}

void plrOnConfChangedRpc(IpcClient* client) { send(__func__, client, PLR_RPC_ON_CONF_CHANGED); }

void plrMnsOnAnyMacroChangedRpc(IpcClient* client)
{
    send(__func__, client, PLR_RPC_MNS_ON_ANY_MACRO_CHANGED);
}

void plrMnsSyncPauseResumeRpc(IpcClient* client) { send(__func__, client, PLR_RPC_MNS_SYNC_PAUSE_RESUME); }

void plrMnsSyncUiVolumeEventRpc(IpcClient* client, bool mute, int level, int maxLevel)
{
    send(__func__, client, PLR_RPC_MNS_SYNC_UI_VOLUME_EVENT, mute, level, maxLevel);
}

void plrMnsOnMacroLogsChangedRpc(IpcClient* client)
{
    send(__func__, client, PLR_RPC_MNS_ON_MACRO_LOGS_CHANGED);
}

void plrLocaleChangedRpc(IpcClient* client, const char* locale)
{
    send(__func__, client, PLR_RPC_LOCALE_CHANGED, locale);
}

void plrUpdateEffectRpc(IpcClient* client, const char* uid, const char* token)
{
    // The token is wrapped in IpcSecret while uid goes as a plain string, yet the table lists both
    // as s. Dropping the wrapper would therefore not show up as a signature mismatch.
    send(__func__, client, PLR_RPC_UPDATE_EFFECT, uid, IpcSecret { token });
}

void plrAffiliateTrackingForPackageRpc(
    IpcClient* client, const char* package, const char* source, const char* attemptId)
{
    send(__func__, client, PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE, package, source, attemptId);
}

void plrRefreshXcsRpc(IpcClient* client) { send(__func__, client, PLR_RPC_REFRESH_XCS); }

void plrEffectGetShareDataRpc(IpcClient* client, const char* csid, const char* package)
{
    send(__func__, client, PLR_RPC_EFFECT_GET_SHARE_DATA, csid, package);
}

void plrEnableClipwrightRpc(IpcClient* client, bool enable)
{
    send(__func__, client, PLR_RPC_ENABLE_CLIPWRIGHT, enable);
}

void plrOnboardingOnDataChangedRpc(IpcClient* client)
{
    send(__func__, client, PLR_RPC_ONBOARDING_ON_DATA_CHANGED);
}

void plrUpdateListOnShutdownRpc(IpcClient* client, const char* instancesList)
{
    // The whole list travels as one string argument; its format is not checked here.
    send(__func__, client, PLR_RPC_UPDATE_LIST_ON_SHUTDOWN, instancesList);
}

void plrMnsSyncTouchEventRpc(IpcClient* client, const void* data, int length)
{
    // Goes through sendBlock for its length check. A rejected block is logged and not sent, and
    // the caller gets no sign of it.
    sendBlock(__func__, client, PLR_RPC_MNS_SYNC_TOUCH_EVENT, data, length);
}

void plrMnsSyncTabletEventRpc(IpcClient* client, const void* data, int length)
{
    sendBlock(__func__, client, PLR_RPC_MNS_SYNC_TABLET_EVENT, data, length);
}

void plrOnZintraAccountSignedOutRpc(IpcClient* client)
{
    send(__func__, client, PLR_RPC_ON_ZINTRA_ACCOUNT_SIGNED_OUT);
}
