#include "prpc/PlrRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

namespace {

struct PlrRpcInfo {
    uint32_t opcode;
    const char* name;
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

const PlrRpcInfo* find(uint32_t opcode)
{
    for (const auto& m : kMessages)
        if (m.opcode == opcode)
            return &m;
    return nullptr;
}

using Packet = std::vector<uint8_t>;

template <typename... Args>
void send(const char* function, IpcClient* client, const Packet& packet, Args... traceArgs)
{
    ipcRpcOneWay(XLOG_MOD_PLR, function, client, packet, traceArgs...);
}

bool blockValid(const void* data, int length) { return length >= 0 && (length == 0 || data); }

Packet blockPacket(uint32_t opcode, const void* data, int length)
{
    if (!blockValid(data, length))
        return {};
    return ipcBuildPacket(opcode, 0, IpcBlock { data, static_cast<uint32_t>(length) });
}

void sendBlock(const char* function, IpcClient* client, const Packet& packet, uint32_t opcode,
    const void* data, int length)
{
    if (!blockValid(data, length)) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid block of {} bytes, opcode = {}", function, length, opcode);
        return;
    }
    send(function, client, packet, IpcBlock { data, static_cast<uint32_t>(length) });
}

} // namespace

const char* plrRpcSignature(uint32_t opcode)
{
    const PlrRpcInfo* m = find(opcode);
    return m ? m->signature : nullptr;
}

const char* plrRpcName(uint32_t opcode)
{
    const PlrRpcInfo* m = find(opcode);
    return m ? m->name : nullptr;
}

// ---- builders

Packet plrBringToFrontPacket()
{
    return ipcBuildPacket(PLR_RPC_BRING_TO_FRONT, PLR_BRING_TO_FRONT_REPLY_LEN);
}

Packet plrMnsSyncTouchEventPacket(const void* data, int length)
{
    return blockPacket(PLR_RPC_MNS_SYNC_TOUCH_EVENT, data, length);
}

Packet plrMnsSyncTabletEventPacket(const void* data, int length)
{
    return blockPacket(PLR_RPC_MNS_SYNC_TABLET_EVENT, data, length);
}

Packet plrRequestShutdownPacket(bool shutdownOnlyIfHidden)
{
    return ipcBuildPacket(PLR_RPC_REQUEST_SHUTDOWN, 0, shutdownOnlyIfHidden);
}

Packet plrEnableEcoModePacket(bool enable) { return ipcBuildPacket(PLR_RPC_ENABLE_ECO_MODE, 0, enable); }

Packet plrMuteMediaPacket(bool mute) { return ipcBuildPacket(PLR_RPC_MUTE_MEDIA, 0, mute); }

Packet plrResizeWindowPacket(int x, int y, int width, int height)
{
    return ipcBuildPacket(PLR_RPC_RESIZE_WINDOW, 0, x, y, width, height);
}

Packet plrLaunchAppStorePacket(const char* store, const char* package, const char* extras, const char* source)
{
    return ipcBuildPacket(PLR_RPC_LAUNCH_APP_STORE, 0, store, package, extras, source);
}

Packet plrLaunchAppStoreSearchPacket(const char* store, const char* query)
{
    return ipcBuildPacket(PLR_RPC_LAUNCH_APP_STORE_SEARCH, 0, store, query);
}

Packet plrLaunchAppPacket(const char* package, const char* source)
{
    return ipcBuildPacket(PLR_RPC_LAUNCH_APP, 0, package, source);
}

Packet plrLaunchUrlPacket(const char* url) { return ipcBuildPacket(PLR_RPC_LAUNCH_URL, 0, url); }

Packet plrUninstallAppPacket(const char* package)
{
    return ipcBuildPacket(PLR_RPC_UNINSTALL_APP, 0, package);
}

Packet plrInstallApkPacket(
    const char* apkFilePath, bool initedfrombridge, const char* attemptid, const char* source)
{
    return ipcBuildPacket(PLR_RPC_INSTALL_APK, 0, apkFilePath, initedfrombridge, attemptid, source);
}

Packet plrMnsSyncKeyEventPacket(int key, bool down)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_KEY_EVENT, 0, key, down);
}

Packet plrMnsSyncMouseEventPacket(int event, double x, double y, int delta)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_MOUSE_EVENT, 0, event, x, y, delta);
}

Packet plrMnsSyncImeEventPacket(const char* msg)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_IME_EVENT, 0, msg);
}

Packet plrMnsSyncUiEventPacket(int event) { return ipcBuildPacket(PLR_RPC_MNS_SYNC_UI_EVENT, 0, event); }

Packet plrMnsSyncStartPacket(const char* instance, const char* targets)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_START, 0, instance, targets);
}

Packet plrMnsSyncStopPacket(const char* instance)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_STOP, 0, instance);
}

Packet plrOnConfChangedPacket() { return ipcBuildPacket(PLR_RPC_ON_CONF_CHANGED, 0); }

Packet plrMnsOnAnyMacroChangedPacket() { return ipcBuildPacket(PLR_RPC_MNS_ON_ANY_MACRO_CHANGED, 0); }

Packet plrMnsSyncPauseResumePacket() { return ipcBuildPacket(PLR_RPC_MNS_SYNC_PAUSE_RESUME, 0); }

Packet plrMnsSyncUiVolumeEventPacket(bool mute, int level, int maxLevel)
{
    return ipcBuildPacket(PLR_RPC_MNS_SYNC_UI_VOLUME_EVENT, 0, mute, level, maxLevel);
}

Packet plrMnsOnMacroLogsChangedPacket() { return ipcBuildPacket(PLR_RPC_MNS_ON_MACRO_LOGS_CHANGED, 0); }

Packet plrLocaleChangedPacket(const char* locale)
{
    return ipcBuildPacket(PLR_RPC_LOCALE_CHANGED, 0, locale);
}

Packet plrUpdateEffectPacket(const char* uid, const char* token)
{
    return ipcBuildPacket(PLR_RPC_UPDATE_EFFECT, 0, uid, token);
}

Packet plrAffiliateTrackingForPackagePacket(const char* package, const char* source, const char* attemptId)
{
    return ipcBuildPacket(PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE, 0, package, source, attemptId);
}

Packet plrRefreshXcsPacket() { return ipcBuildPacket(PLR_RPC_REFRESH_XCS, 0); }

Packet plrEffectGetShareDataPacket(const char* csid, const char* package)
{
    return ipcBuildPacket(PLR_RPC_EFFECT_GET_SHARE_DATA, 0, csid, package);
}

Packet plrEnableClipwrightPacket(bool enable) { return ipcBuildPacket(PLR_RPC_ENABLE_CLIPWRIGHT, 0, enable); }

Packet plrOnboardingOnDataChangedPacket() { return ipcBuildPacket(PLR_RPC_ONBOARDING_ON_DATA_CHANGED, 0); }

Packet plrUpdateListOnShutdownPacket(const char* instancesList)
{
    return ipcBuildPacket(PLR_RPC_UPDATE_LIST_ON_SHUTDOWN, 0, instancesList);
}

Packet plrOnZintraAccountSignedOutPacket() { return ipcBuildPacket(PLR_RPC_ON_ZINTRA_ACCOUNT_SIGNED_OUT, 0); }

// ---- senders

uint64_t plrBringToFrontRpc(IpcClient* client)
{
    XLOGD(XLOG_MOD_PLR, "{}()", __func__);
    uint8_t reply[PLR_BRING_TO_FRONT_REPLY_LEN] = {};
    uint64_t handle = 0;
    if (ipcCallRpc(
            XLOG_MOD_PLR, __func__, client, plrBringToFrontPacket(), reply, PLR_BRING_TO_FRONT_REPLY_LEN)
        == 0) {
        for (int k = 7; k >= 0; --k)
            handle = handle << 8 | reply[k];
    }
    XLOGD(XLOG_MOD_PLR, "returning [{}] from {}()", handle, __func__);
    return handle;
}

void plrMnsSyncTouchEventRpc(IpcClient* client, const void* data, int length)
{
    sendBlock(__func__, client, plrMnsSyncTouchEventPacket(data, length), PLR_RPC_MNS_SYNC_TOUCH_EVENT, data,
        length);
}

void plrMnsSyncTabletEventRpc(IpcClient* client, const void* data, int length)
{
    sendBlock(__func__, client, plrMnsSyncTabletEventPacket(data, length), PLR_RPC_MNS_SYNC_TABLET_EVENT,
        data, length);
}

void plrRequestShutdownRpc(IpcClient* client, bool shutdownOnlyIfHidden)
{
    send(__func__, client, plrRequestShutdownPacket(shutdownOnlyIfHidden), shutdownOnlyIfHidden);
}

void plrEnableEcoModeRpc(IpcClient* client, bool enable)
{
    send(__func__, client, plrEnableEcoModePacket(enable), enable);
}

void plrMuteMediaRpc(IpcClient* client, bool mute) { send(__func__, client, plrMuteMediaPacket(mute), mute); }

void plrResizeWindowRpc(IpcClient* client, int x, int y, int width, int height)
{
    send(__func__, client, plrResizeWindowPacket(x, y, width, height), x, y, width, height);
}

void plrLaunchAppStoreRpc(
    IpcClient* client, const char* store, const char* package, const char* extras, const char* source)
{
    send(__func__, client, plrLaunchAppStorePacket(store, package, extras, source), store, package, extras,
        source);
}

void plrLaunchAppStoreSearchRpc(IpcClient* client, const char* store, const char* query)
{
    send(__func__, client, plrLaunchAppStoreSearchPacket(store, query), store, query);
}

void plrLaunchAppRpc(IpcClient* client, const char* package, const char* source)
{
    send(__func__, client, plrLaunchAppPacket(package, source), package, source);
}

void plrLaunchUrlRpc(IpcClient* client, const char* url)
{
    send(__func__, client, plrLaunchUrlPacket(url), url);
}

void plrUninstallAppRpc(IpcClient* client, const char* package)
{
    send(__func__, client, plrUninstallAppPacket(package), package);
}

void plrInstallApkRpc(IpcClient* client, const char* apkFilePath, bool initedfrombridge,
    const char* attemptid, const char* source)
{
    send(__func__, client, plrInstallApkPacket(apkFilePath, initedfrombridge, attemptid, source), apkFilePath,
        initedfrombridge, attemptid, source);
}

void plrMnsSyncKeyEventRpc(IpcClient* client, int key, bool down)
{
    send(__func__, client, plrMnsSyncKeyEventPacket(key, down), key, down);
}

void plrMnsSyncMouseEventRpc(IpcClient* client, int event, double x, double y, int delta)
{
    send(__func__, client, plrMnsSyncMouseEventPacket(event, x, y, delta), event, x, y, delta);
}

void plrMnsSyncImeEventRpc(IpcClient* client, const char* msg)
{
    send(__func__, client, plrMnsSyncImeEventPacket(msg), msg);
}

void plrMnsSyncUiEventRpc(IpcClient* client, int event)
{
    send(__func__, client, plrMnsSyncUiEventPacket(event), event);
}

void plrMnsSyncStartRpc(IpcClient* client, const char* instance, const char* targets)
{
    send(__func__, client, plrMnsSyncStartPacket(instance, targets), instance, targets);
}

void plrMnsSyncStopRpc(IpcClient* client, const char* instance)
{
    send(__func__, client, plrMnsSyncStopPacket(instance), instance);
}

void plrOnConfChangedRpc(IpcClient* client) { send(__func__, client, plrOnConfChangedPacket()); }

void plrMnsOnAnyMacroChangedRpc(IpcClient* client)
{
    send(__func__, client, plrMnsOnAnyMacroChangedPacket());
}

void plrMnsSyncPauseResumeRpc(IpcClient* client) { send(__func__, client, plrMnsSyncPauseResumePacket()); }

void plrMnsSyncUiVolumeEventRpc(IpcClient* client, bool mute, int level, int maxLevel)
{
    send(__func__, client, plrMnsSyncUiVolumeEventPacket(mute, level, maxLevel), mute, level, maxLevel);
}

void plrMnsOnMacroLogsChangedRpc(IpcClient* client)
{
    send(__func__, client, plrMnsOnMacroLogsChangedPacket());
}

void plrLocaleChangedRpc(IpcClient* client, const char* locale)
{
    send(__func__, client, plrLocaleChangedPacket(locale), locale);
}

void plrUpdateEffectRpc(IpcClient* client, const char* uid, const char* token)
{
    send(__func__, client, plrUpdateEffectPacket(uid, token), uid, IpcSecret { token });
}

void plrAffiliateTrackingForPackageRpc(
    IpcClient* client, const char* package, const char* source, const char* attemptId)
{
    send(__func__, client, plrAffiliateTrackingForPackagePacket(package, source, attemptId), package, source,
        attemptId);
}

void plrRefreshXcsRpc(IpcClient* client) { send(__func__, client, plrRefreshXcsPacket()); }

void plrEffectGetShareDataRpc(IpcClient* client, const char* csid, const char* package)
{
    send(__func__, client, plrEffectGetShareDataPacket(csid, package), csid, package);
}

void plrEnableClipwrightRpc(IpcClient* client, bool enable)
{
    send(__func__, client, plrEnableClipwrightPacket(enable), enable);
}

void plrOnboardingOnDataChangedRpc(IpcClient* client)
{
    send(__func__, client, plrOnboardingOnDataChangedPacket());
}

void plrUpdateListOnShutdownRpc(IpcClient* client, const char* instancesList)
{
    send(__func__, client, plrUpdateListOnShutdownPacket(instancesList), instancesList);
}

void plrOnZintraAccountSignedOutRpc(IpcClient* client)
{
    send(__func__, client, plrOnZintraAccountSignedOutPacket());
}
