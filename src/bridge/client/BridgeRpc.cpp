#include "bridge/client/BridgeRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

namespace {

struct BridgeRpcInfo {
    uint32_t opcode;
    const char* name;
    const char* signature;
};

// Wire order of every bridge message's arguments.
constexpr BridgeRpcInfo kMessages[] = {
    { BRIDGE_RPC_ON_APP_INSTALLED, "bridgeOnAppInstalled", "ssssissb" },
    { BRIDGE_RPC_ON_APP_UNINSTALLED, "bridgeOnAppUninstalled", "ss" },
    { BRIDGE_RPC_ON_APK_INSTALL_COMPLETED, "bridgeOnApkInstallCompleted", "sisss" },
    { BRIDGE_RPC_ON_INSTANCE_LIST_UPDATED, "bridgeOnInstanceListUpdated", "" },
    { BRIDGE_RPC_INSTALL_IMAGE_PROGRESS, "bridgeInstallImageProgress", "sid" },
    { BRIDGE_RPC_ON_CREATE_INSTANCE_COMPLETED, "bridgeOnCreateInstanceCompleted", "is" },
    { BRIDGE_RPC_ON_INSTANCE_CONFIGURATION_CHANGED, "bridgeOnInstanceConfigurationChanged", "s" },
    { BRIDGE_RPC_ON_APP_DISPLAYED, "bridgeOnAppDisplayed", "ss" },
    { BRIDGE_RPC_ON_ACCOUNT_LIST_UPDATED, "bridgeOnAccountListUpdated", "ssi" },
    { BRIDGE_RPC_ON_AFFILIATE_TRACKING_COMPLETED, "bridgeOnAffiliateTrackingCompleted", "ss" },
    { BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED, "bridgeOnZintraAccountsUpdated", "" },
    { BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED, "bridgeOnInstanceStateUpdated", "sis" },
};

const BridgeRpcInfo* find(uint32_t opcode)
{
    for (const auto& m : kMessages)
        if (m.opcode == opcode)
            return &m;
    return nullptr;
}

template <typename... Args> void send(const char* function, IpcClient* client, uint32_t opcode, Args... args)
{
    ipcRpcOneWay(XLOG_MOD_BRIDGE, function, client, opcode, args...);
}

} // namespace

const char* bridgeRpcSignature(uint32_t opcode)
{
    const BridgeRpcInfo* m = find(opcode);
    return m ? m->signature : nullptr;
}

const char* bridgeRpcName(uint32_t opcode)
{
    const BridgeRpcInfo* m = find(opcode);
    return m ? m->name : nullptr;
}

void bridgeOnAppInstalledRpc(IpcClient* client, const char* instance, const char* package,
    const char* activity, const char* appLabel, int versionCode, const char* versionName,
    const char* iconFileName, bool isUpdate)
{
    send(__func__, client, BRIDGE_RPC_ON_APP_INSTALLED, instance, package, activity, appLabel, versionCode,
        versionName, iconFileName, isUpdate);
}

void bridgeOnAppUninstalledRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, BRIDGE_RPC_ON_APP_UNINSTALLED, instance, package);
}

void bridgeOnApkInstallCompletedRpc(IpcClient* client, const char* instance, int status, const char* apkPath,
    const char* errorText, const char* package)
{
    send(
        __func__, client, BRIDGE_RPC_ON_APK_INSTALL_COMPLETED, instance, status, apkPath, errorText, package);
}

void bridgeOnInstanceListUpdatedRpc(IpcClient* client)
{
    send(__func__, client, BRIDGE_RPC_ON_INSTANCE_LIST_UPDATED);
}

void bridgeInstallImageProgressRpc(IpcClient* client, const char* image, int status, double progress)
{
    send(__func__, client, BRIDGE_RPC_INSTALL_IMAGE_PROGRESS, image, status, progress);
}

void bridgeOnCreateInstanceCompletedRpc(IpcClient* client, int status, const char* instance)
{
    send(__func__, client, BRIDGE_RPC_ON_CREATE_INSTANCE_COMPLETED, status, instance);
}

void bridgeOnInstanceConfigurationChangedRpc(IpcClient* client, const char* instance)
{
    send(__func__, client, BRIDGE_RPC_ON_INSTANCE_CONFIGURATION_CHANGED, instance);
}

void bridgeOnAppDisplayedRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, BRIDGE_RPC_ON_APP_DISPLAYED, instance, package);
}

void bridgeOnAccountListUpdatedRpc(IpcClient* client, const char* instance, const char* emailId, int action)
{
    send(__func__, client, BRIDGE_RPC_ON_ACCOUNT_LIST_UPDATED, instance, emailId, action);
}

void bridgeOnAffiliateTrackingCompletedRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, BRIDGE_RPC_ON_AFFILIATE_TRACKING_COMPLETED, instance, package);
}

void bridgeOnZintraAccountsUpdatedRpc(IpcClient* client)
{
    send(__func__, client, BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED);
}

void bridgeOnInstanceStateUpdatedRpc(
    IpcClient* client, const char* instance, int state, const char* machineId)
{
    send(__func__, client, BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED, instance, state, machineId);
}
