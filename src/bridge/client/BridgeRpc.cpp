/*
 * Encodes the bridge messages, sends them one way, and keeps the table that lets a receiver read
 * them back. A sender gets the bytes from its builder, then hands them to send() with its own name
 * and the arguments again, this time for the trace. Builders take the wire layout from the order
 * and types of their arguments and never look at kMessages, so the two must be kept in step by
 * hand. Apart from that constant table there is no state, and calls need no order.
 */
#include "bridge/client/BridgeRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

namespace {

// One row per opcode. A new message needs a row here besides its enum value, builder and sender:
// without one both lookups return null and bridgeDecode refuses the opcode with XERR_BADMSG.
struct BridgeRpcInfo {
    uint32_t opcode;
    const char* name;
    // One letter per argument, in wire order: s string, i int, d double, b bool. So "sid" stands
    // for image, status, progress. A message without arguments still has a non-null signature.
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

// Linear scan over a dozen rows. The result points into the constant table, so it and the strings
// it holds stay valid for the whole run.
const BridgeRpcInfo* find(uint32_t opcode)
{
    for (const auto& m : kMessages)
        if (m.opcode == opcode)
            return &m;
    return nullptr;
}

// The public sender passes its own __func__, since __func__ taken here would read "send" in the
// trace. The packet is already built, so a sender may pass a changed value for the log without
// altering the bytes.
template <typename... Args>
void send(const char* function, IpcClient* client, const std::vector<uint8_t>& packet, Args... traceArgs)
{
    ipcRpcOneWay(XLOG_MOD_BRIDGE, function, client, packet, traceArgs...);
}

} // namespace

const char* bridgeRpcSignature(uint32_t opcode)
{
    const BridgeRpcInfo* m = find(opcode);
    // Null is how bridgeDecode tells an unknown opcode, before it unpacks anything.
    return m ? m->signature : nullptr;
}

const char* bridgeRpcName(uint32_t opcode)
{
    const BridgeRpcInfo* m = find(opcode);
    return m ? m->name : nullptr;
}

// ---- builders

std::vector<uint8_t> bridgeOnAppInstalledPacket(const char* instance, const char* package,
    const char* activity, const char* appLabel, int versionCode, const char* versionName,
    const char* iconFileName, bool isUpdate)
{
    // The 0 after the opcode is the header's outLen: no reply bytes are expected. The bool takes
    // four bytes on the wire, like an int.
    return ipcBuildPacket(BRIDGE_RPC_ON_APP_INSTALLED, 0, instance, package, activity, appLabel, versionCode,
        versionName, iconFileName, isUpdate);
}

std::vector<uint8_t> bridgeOnAppUninstalledPacket(const char* instance, const char* package)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_APP_UNINSTALLED, 0, instance, package);
}

std::vector<uint8_t> bridgeOnApkInstallCompletedPacket(
    const char* instance, int status, const char* apkPath, const char* errorText, const char* package)
{
    return ipcBuildPacket(
        BRIDGE_RPC_ON_APK_INSTALL_COMPLETED, 0, instance, status, apkPath, errorText, package);
}

std::vector<uint8_t> bridgeOnInstanceListUpdatedPacket()
{
    return ipcBuildPacket(BRIDGE_RPC_ON_INSTANCE_LIST_UPDATED, 0);
}

std::vector<uint8_t> bridgeInstallImageProgressPacket(const char* image, int status, double progress)
{
    // progress travels as an 8-byte double: with "Pie64" the packet is 12 + 10 + 4 + 8 = 34 bytes.
    return ipcBuildPacket(BRIDGE_RPC_INSTALL_IMAGE_PROGRESS, 0, image, status, progress);
}

std::vector<uint8_t> bridgeOnCreateInstanceCompletedPacket(int status, const char* instance)
{
    // status goes before instance, matching the "is" row; in bridgeOnInstanceStateUpdatedPacket
    // the instance comes first.
    return ipcBuildPacket(BRIDGE_RPC_ON_CREATE_INSTANCE_COMPLETED, 0, status, instance);
}

std::vector<uint8_t> bridgeOnInstanceConfigurationChangedPacket(const char* instance)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_INSTANCE_CONFIGURATION_CHANGED, 0, instance);
}

std::vector<uint8_t> bridgeOnAppDisplayedPacket(const char* instance, const char* package)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_APP_DISPLAYED, 0, instance, package);
}

std::vector<uint8_t> bridgeOnAccountListUpdatedPacket(const char* instance, const char* emailId, int action)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_ACCOUNT_LIST_UPDATED, 0, instance, emailId, action);
}

std::vector<uint8_t> bridgeOnAffiliateTrackingCompletedPacket(const char* instance, const char* package)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_AFFILIATE_TRACKING_COMPLETED, 0, instance, package);
}

std::vector<uint8_t> bridgeOnZintraAccountsUpdatedPacket()
{
    return ipcBuildPacket(BRIDGE_RPC_ON_ZINTRA_ACCOUNTS_UPDATED, 0);
}

std::vector<uint8_t> bridgeOnInstanceStateUpdatedPacket(
    const char* instance, int state, const char* machineId)
{
    return ipcBuildPacket(BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED, 0, instance, state, machineId);
}

// ---- senders

void bridgeOnAppInstalledRpc(IpcClient* client, const char* instance, const char* package,
    const char* activity, const char* appLabel, int versionCode, const char* versionName,
    const char* iconFileName, bool isUpdate)
{
    send(__func__, client,
        bridgeOnAppInstalledPacket(
            instance, package, activity, appLabel, versionCode, versionName, iconFileName, isUpdate),
        instance, package, activity, appLabel, versionCode, versionName, iconFileName, isUpdate);
}

void bridgeOnAppUninstalledRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, bridgeOnAppUninstalledPacket(instance, package), instance, package);
}

void bridgeOnApkInstallCompletedRpc(IpcClient* client, const char* instance, int status, const char* apkPath,
    const char* errorText, const char* package)
{
    send(__func__, client, bridgeOnApkInstallCompletedPacket(instance, status, apkPath, errorText, package),
        instance, status, apkPath, errorText, package);
}

void bridgeOnInstanceListUpdatedRpc(IpcClient* client)
{
    send(__func__, client, bridgeOnInstanceListUpdatedPacket());
}

void bridgeInstallImageProgressRpc(IpcClient* client, const char* image, int status, double progress)
{
    send(
        __func__, client, bridgeInstallImageProgressPacket(image, status, progress), image, status, progress);
}

void bridgeOnCreateInstanceCompletedRpc(IpcClient* client, int status, const char* instance)
{
    send(__func__, client, bridgeOnCreateInstanceCompletedPacket(status, instance), status, instance);
}

void bridgeOnInstanceConfigurationChangedRpc(IpcClient* client, const char* instance)
{
    send(__func__, client, bridgeOnInstanceConfigurationChangedPacket(instance), instance);
}

void bridgeOnAppDisplayedRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, bridgeOnAppDisplayedPacket(instance, package), instance, package);
}

void bridgeOnAccountListUpdatedRpc(IpcClient* client, const char* instance, const char* emailId, int action)
{
    // The trace shows the address's domain only: the user's address stays
    // out of the log.
    const std::string address = emailId ? emailId : "";
    const size_t at = address.find('@');
    const std::string masked = at == std::string::npos ? "***" : "***" + address.substr(at);
    // The packet carries the full emailId; only the trace argument is masked. masked must stay a
    // named local, as its c_str() is in use until send returns.
    send(__func__, client, bridgeOnAccountListUpdatedPacket(instance, emailId, action), instance,
        masked.c_str(), action);
}

void bridgeOnAffiliateTrackingCompletedRpc(IpcClient* client, const char* instance, const char* package)
{
    send(__func__, client, bridgeOnAffiliateTrackingCompletedPacket(instance, package), instance, package);
}

void bridgeOnZintraAccountsUpdatedRpc(IpcClient* client)
{
    send(__func__, client, bridgeOnZintraAccountsUpdatedPacket());
}

void bridgeOnInstanceStateUpdatedRpc(
    IpcClient* client, const char* instance, int state, const char* machineId)
{
    send(__func__, client, bridgeOnInstanceStateUpdatedPacket(instance, state, machineId), instance, state,
        machineId);
}
