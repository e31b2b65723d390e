#include "csm/client/CsmRpc.h"

#include "ipc/IpcPacket.h"
#include "xpl/Xlog.h"

void csmOnInstanceStateChangedRpc(IpcClient* client, const char* name, int state, const char* extraData)
{
    ipcRpcOneWay(XLOG_MOD_CSM, __func__, client, CSM_RPC_INSTANCE_STATE, name, state, extraData);
}
