#pragma once
// Encoders of the bridge messages: the notices a player sends to the product's
// central server process on the endpoint utlObjectName("launcher_bridge").
//
// Each message has a pure builder (bridge...Packet) that returns the packet's
// bytes, header included (empty only when it would exceed IPC_MAX_PACKET_LEN),
// and a sender (bridge...Rpc) that sends what the builder made. All are
// one-way: one packet, one send, a failure logged, nothing retried or queued.
// Null strings are sent as empty strings.

#include <cstdint>
#include <vector>

class IpcClient;

enum BridgeRpcOpcode : uint32_t {
    BRIDGE_RPC_ON_APP_INSTALLED = 3000,
    BRIDGE_RPC_ON_APP_UNINSTALLED = 3001,
    BRIDGE_RPC_ON_APK_INSTALL_COMPLETED = 3002,
    BRIDGE_RPC_ON_INSTANCE_LIST_UPDATED = 3003,
    BRIDGE_RPC_INSTALL_IMAGE_PROGRESS = 3004,
    BRIDGE_RPC_ON_CREATE_INSTANCE_COMPLETED = 3005,
    BRIDGE_RPC_ON_INSTANCE_CONFIGURATION_CHANGED = 3006,
    BRIDGE_RPC_ON_APP_DISPLAYED = 3007,
    BRIDGE_RPC_ON_ACCOUNT_LIST_UPDATED = 3008,
    BRIDGE_RPC_ON_AFFILIATE_TRACKING_COMPLETED = 3009,
    BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED = 3010,
    BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED = 3011,
};

// The arguments of a bridge message as kind letters of ipcUnpackArgs, or null.
const char* bridgeRpcSignature(uint32_t opcode);
// The message's name ("bridgeOnAppInstalled"), or null.
const char* bridgeRpcName(uint32_t opcode);

// ---- builders

std::vector<uint8_t> bridgeOnAppInstalledPacket(const char* instance, const char* package,
    const char* activity, const char* appLabel, int versionCode, const char* versionName,
    const char* iconFileName, bool isUpdate);
std::vector<uint8_t> bridgeOnAppUninstalledPacket(const char* instance, const char* package);
std::vector<uint8_t> bridgeOnApkInstallCompletedPacket(
    const char* instance, int status, const char* apkPath, const char* errorText, const char* package);
std::vector<uint8_t> bridgeOnInstanceListUpdatedPacket();
std::vector<uint8_t> bridgeInstallImageProgressPacket(const char* image, int status, double progress);
std::vector<uint8_t> bridgeOnCreateInstanceCompletedPacket(int status, const char* instance);
std::vector<uint8_t> bridgeOnInstanceConfigurationChangedPacket(const char* instance);
std::vector<uint8_t> bridgeOnAppDisplayedPacket(const char* instance, const char* package);
std::vector<uint8_t> bridgeOnAccountListUpdatedPacket(const char* instance, const char* emailId, int action);
std::vector<uint8_t> bridgeOnAffiliateTrackingCompletedPacket(const char* instance, const char* package);
std::vector<uint8_t> bridgeOnZintraAccountsUpdatedPacket();
std::vector<uint8_t> bridgeOnInstanceStateUpdatedPacket(
    const char* instance, int state, const char* machineId);

// ---- senders

void bridgeOnAppInstalledRpc(IpcClient* client, const char* instance, const char* package,
    const char* activity, const char* appLabel, int versionCode, const char* versionName,
    const char* iconFileName, bool isUpdate);
void bridgeOnAppUninstalledRpc(IpcClient* client, const char* instance, const char* package);
void bridgeOnApkInstallCompletedRpc(IpcClient* client, const char* instance, int status, const char* apkPath,
    const char* errorText, const char* package);
void bridgeOnInstanceListUpdatedRpc(IpcClient* client);
void bridgeInstallImageProgressRpc(IpcClient* client, const char* image, int status, double progress);
void bridgeOnCreateInstanceCompletedRpc(IpcClient* client, int status, const char* instance);
void bridgeOnInstanceConfigurationChangedRpc(IpcClient* client, const char* instance);
void bridgeOnAppDisplayedRpc(IpcClient* client, const char* instance, const char* package);
void bridgeOnAccountListUpdatedRpc(IpcClient* client, const char* instance, const char* emailId, int action);
void bridgeOnAffiliateTrackingCompletedRpc(IpcClient* client, const char* instance, const char* package);
void bridgeOnZintraAccountsUpdatedRpc(IpcClient* client);
// state: a player state value; machineId: the running machine's id.
void bridgeOnInstanceStateUpdatedRpc(
    IpcClient* client, const char* instance, int state, const char* machineId);
