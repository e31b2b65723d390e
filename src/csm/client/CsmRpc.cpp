/*
 * Builds the instance-state packet and sends it one-way; the sender passes the plain arguments
 * along as well, for its log lines.
 */
#include "csm/client/CsmRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

std::vector<uint8_t> csmOnInstanceStateChangedPacket(const char* name, int state, const char* extraData)
{
    return ipcBuildPacket(CSM_RPC_INSTANCE_STATE, 0, name, state, extraData);
}

void csmOnInstanceStateChangedRpc(IpcClient* client, const char* name, int state, const char* extraData)
{
    ipcRpcOneWay(XLOG_MOD_CSM, __func__, client, csmOnInstanceStateChangedPacket(name, state, extraData),
        name, state, extraData);
}
