#pragma once
// Encoders of the player protocol: the messages other processes send to the
// player of an instance over its endpoint utlObjectName("plr_" + instance).
//
// Each message has a pure builder (plr...Packet) that returns the packet's
// bytes, header included, and a sender (plr...Rpc) that takes a client
// already initialised for the target player, sends what the builder made
// one-way and logs a failure; nothing is retried. Only plrBringToFrontRpc is
// two-way. Null strings are sent as empty strings.

#include <cstdint>
#include <vector>

class IpcClient;

enum PlrRpcOpcode : uint32_t {
    PLR_RPC_REQUEST_SHUTDOWN = 2000,
    PLR_RPC_BRING_TO_FRONT = 2001,
    PLR_RPC_ENABLE_ECO_MODE = 2002,
    PLR_RPC_MUTE_MEDIA = 2003,
    PLR_RPC_RESIZE_WINDOW = 2004,
    PLR_RPC_LAUNCH_APP_STORE = 2005,
    PLR_RPC_LAUNCH_APP_STORE_SEARCH = 2006,
    PLR_RPC_LAUNCH_APP = 2007,
    PLR_RPC_LAUNCH_URL = 2008,
    PLR_RPC_UNINSTALL_APP = 2009,
    PLR_RPC_INSTALL_APK = 2010,
    PLR_RPC_MNS_SYNC_KEY_EVENT = 2011,
    PLR_RPC_MNS_SYNC_MOUSE_EVENT = 2012,
    PLR_RPC_MNS_SYNC_IME_EVENT = 2013,
    PLR_RPC_MNS_SYNC_UI_EVENT = 2014,
    PLR_RPC_MNS_SYNC_START = 2015,
    PLR_RPC_MNS_SYNC_STOP = 2016,
    PLR_RPC_ON_CONF_CHANGED = 2017,
    PLR_RPC_MNS_ON_ANY_MACRO_CHANGED = 2018,
    PLR_RPC_MNS_SYNC_PAUSE_RESUME = 2019,
    PLR_RPC_MNS_SYNC_UI_VOLUME_EVENT = 2020,
    PLR_RPC_MNS_ON_MACRO_LOGS_CHANGED = 2021,
    PLR_RPC_LOCALE_CHANGED = 2022,
    PLR_RPC_UPDATE_EFFECT = 2023,
    PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE = 2024,
    PLR_RPC_REFRESH_XCS = 2025,
    PLR_RPC_EFFECT_GET_SHARE_DATA = 2026,
    PLR_RPC_ENABLE_CLIPWRIGHT = 2027,
    PLR_RPC_ONBOARDING_ON_DATA_CHANGED = 2028,
    PLR_RPC_UPDATE_LIST_ON_SHUTDOWN = 2029,
    // 2030 is no message.
    PLR_RPC_MNS_SYNC_TOUCH_EVENT = 2031,
    PLR_RPC_MNS_SYNC_TABLET_EVENT = 2032,
    PLR_RPC_ON_ZINTRA_ACCOUNT_SIGNED_OUT = 2033,
};

// Length of the reply to 2001: the receiver's main window handle.
inline constexpr uint32_t PLR_BRING_TO_FRONT_REPLY_LEN = 8;

// The arguments of a player message as kind letters of ipcUnpackArgs ("sbss"),
// or null for an opcode that is no player message (2030 included).
const char* plrRpcSignature(uint32_t opcode);
// The message's trace name ("plrLaunchApp"), or null.
const char* plrRpcName(uint32_t opcode);

// ---- builders: the packet of each message; empty for a packet over
// IPC_MAX_PACKET_LEN and for a block the sender refuses (a negative length, or
// a null block with a length).

std::vector<uint8_t> plrRequestShutdownPacket(bool shutdownOnlyIfHidden);
// outLen is PLR_BRING_TO_FRONT_REPLY_LEN.
std::vector<uint8_t> plrBringToFrontPacket();
std::vector<uint8_t> plrEnableEcoModePacket(bool enable);
std::vector<uint8_t> plrMuteMediaPacket(bool mute);
std::vector<uint8_t> plrResizeWindowPacket(int x, int y, int width, int height);
std::vector<uint8_t> plrLaunchAppStorePacket(
    const char* store, const char* package, const char* extras, const char* source);
std::vector<uint8_t> plrLaunchAppStoreSearchPacket(const char* store, const char* query);
std::vector<uint8_t> plrLaunchAppPacket(const char* package, const char* source);
std::vector<uint8_t> plrLaunchUrlPacket(const char* url);
std::vector<uint8_t> plrUninstallAppPacket(const char* package);
std::vector<uint8_t> plrInstallApkPacket(
    const char* apkFilePath, bool initedfrombridge, const char* attemptid, const char* source);
std::vector<uint8_t> plrMnsSyncKeyEventPacket(int key, bool down);
std::vector<uint8_t> plrMnsSyncMouseEventPacket(int event, double x, double y, int delta);
std::vector<uint8_t> plrMnsSyncImeEventPacket(const char* msg);
std::vector<uint8_t> plrMnsSyncUiEventPacket(int event);
std::vector<uint8_t> plrMnsSyncStartPacket(const char* instance, const char* targets);
std::vector<uint8_t> plrMnsSyncStopPacket(const char* instance);
std::vector<uint8_t> plrOnConfChangedPacket();
std::vector<uint8_t> plrMnsOnAnyMacroChangedPacket();
std::vector<uint8_t> plrMnsSyncPauseResumePacket();
std::vector<uint8_t> plrMnsSyncUiVolumeEventPacket(bool mute, int level, int maxLevel);
std::vector<uint8_t> plrMnsOnMacroLogsChangedPacket();
std::vector<uint8_t> plrLocaleChangedPacket(const char* locale);
std::vector<uint8_t> plrUpdateEffectPacket(const char* uid, const char* token);
std::vector<uint8_t> plrAffiliateTrackingForPackagePacket(
    const char* package, const char* source, const char* attemptId);
std::vector<uint8_t> plrRefreshXcsPacket();
std::vector<uint8_t> plrEffectGetShareDataPacket(const char* csid, const char* package);
std::vector<uint8_t> plrEnableClipwrightPacket(bool enable);
std::vector<uint8_t> plrOnboardingOnDataChangedPacket();
std::vector<uint8_t> plrUpdateListOnShutdownPacket(const char* instancesList);
std::vector<uint8_t> plrMnsSyncTouchEventPacket(const void* data, int length);
std::vector<uint8_t> plrMnsSyncTabletEventPacket(const void* data, int length);
std::vector<uint8_t> plrOnZintraAccountSignedOutPacket();

// ---- senders

void plrRequestShutdownRpc(IpcClient* client, bool shutdownOnlyIfHidden);
// Returns the receiver's window handle, or 0 when the send or the read failed.
uint64_t plrBringToFrontRpc(IpcClient* client);
void plrEnableEcoModeRpc(IpcClient* client, bool enable);
void plrMuteMediaRpc(IpcClient* client, bool mute);
void plrResizeWindowRpc(IpcClient* client, int x, int y, int width, int height);
void plrLaunchAppStoreRpc(
    IpcClient* client, const char* store, const char* package, const char* extras, const char* source);
void plrLaunchAppStoreSearchRpc(IpcClient* client, const char* store, const char* query);
void plrLaunchAppRpc(IpcClient* client, const char* package, const char* source);
void plrLaunchUrlRpc(IpcClient* client, const char* url);
void plrUninstallAppRpc(IpcClient* client, const char* package);
void plrInstallApkRpc(IpcClient* client, const char* apkFilePath, bool initedfrombridge,
    const char* attemptid, const char* source);
void plrMnsSyncKeyEventRpc(IpcClient* client, int key, bool down);
void plrMnsSyncMouseEventRpc(IpcClient* client, int event, double x, double y, int delta);
void plrMnsSyncImeEventRpc(IpcClient* client, const char* msg);
void plrMnsSyncUiEventRpc(IpcClient* client, int event);
void plrMnsSyncStartRpc(IpcClient* client, const char* instance, const char* targets);
void plrMnsSyncStopRpc(IpcClient* client, const char* instance);
void plrOnConfChangedRpc(IpcClient* client);
void plrMnsOnAnyMacroChangedRpc(IpcClient* client);
void plrMnsSyncPauseResumeRpc(IpcClient* client);
void plrMnsSyncUiVolumeEventRpc(IpcClient* client, bool mute, int level, int maxLevel);
void plrMnsOnMacroLogsChangedRpc(IpcClient* client);
void plrLocaleChangedRpc(IpcClient* client, const char* locale);
// The token is masked in the trace lines.
void plrUpdateEffectRpc(IpcClient* client, const char* uid, const char* token);
void plrAffiliateTrackingForPackageRpc(
    IpcClient* client, const char* package, const char* source, const char* attemptId);
void plrRefreshXcsRpc(IpcClient* client);
void plrEffectGetShareDataRpc(IpcClient* client, const char* csid, const char* package);
void plrEnableClipwrightRpc(IpcClient* client, bool enable);
void plrOnboardingOnDataChangedRpc(IpcClient* client);
void plrUpdateListOnShutdownRpc(IpcClient* client, const char* instancesList);
// data: the touch points, 16 bytes each; a negative length is refused.
void plrMnsSyncTouchEventRpc(IpcClient* client, const void* data, int length);
// data: one tablet event record.
void plrMnsSyncTabletEventRpc(IpcClient* client, const void* data, int length);
void plrOnZintraAccountSignedOutRpc(IpcClient* client);
