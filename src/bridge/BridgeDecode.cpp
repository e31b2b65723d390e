/*
 * Turns a received packet into a BridgeMessage: the header gives the opcode, the opcode's row in
 * the message table gives the layout, and the arguments are unpacked against that layout.
 */
#include "bridge/BridgeDecode.h"

#include "bridge/client/BridgeRpc.h"
#include "xpl/Xerr.h"

#include <fmt/format.h>

int bridgeDecode(const uint8_t* data, uint32_t len, BridgeMessage& out, std::string* error)
{
    IpcPacketReader reader(data, len);
    IpcPacketHeader header;
    if (!reader.header(header)) {
        if (error)
            *error = fmt::format("packet of {} bytes is shorter than its header", len);
        return XERR_PROTO;
    }
    const char* signature = bridgeRpcSignature(header.opcode);
    if (!signature) {
        if (error)
            *error = fmt::format("opcode {} is no bridge message", header.opcode);
        return XERR_BADMSG;
    }
    // Unpacked into a local first, so a failure part-way leaves out untouched.
    std::vector<IpcArg> args;
    if (int rc = ipcUnpackArgs(data, len, signature, args, error))
        return rc;
    out.opcode = header.opcode;
    out.name = bridgeRpcName(header.opcode);
    out.args = std::move(args);
    return XERR_SUCCESS;
}
