/*
 * Decodes packets sent to the player over IPC and runs the matching callback. plrDecodeAll offers
 * a packet to plrDecode first and to csmDecode only when that returns false. plrDecode looks up
 * the opcode's name and signature, unpacks the arguments by that signature and only then switches
 * on the opcode. Its result tells whether the packet was accepted, which includes known opcodes
 * that are merely logged here.
 */
#include "plr/PlrDec.h"

#include "plr/PlrGlobals.h"
#include "plr/PlrStop.h"
#include "plr/PlrUi.h"

#include "csm/Csm.h"
#include "ipc/IpcPacket.h"
#include "plr/client/PlrRpc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The arguments as a log line may show them: the token of 2023 is a secret.
std::string shownArgs(uint32_t opcode, std::vector<IpcArg> args)
{
    // args is a copy, so masking it changes the log text and not what the callbacks receive.
    if (opcode == PLR_RPC_UPDATE_EFFECT && args.size() == 2)
        args[1].bytes = "***";
    return ipcFormatArgs(args);
}

} // namespace

void plrRequestShutdownClbk(bool shutdownOnlyIfHidden)
{
    XLOGI(XLOG_MOD_PLR, "{}: shutdownOnlyIfHidden = {}", __func__, static_cast<int>(shutdownOnlyIfHidden));
    // Passing the condition on lets the sender ask for a stop that applies only to a hidden
    // window.
    plrStopPlayer(shutdownOnlyIfHidden, "Close_by_MIM", true);
}

uint64_t plrBringToFrontClbk()
{
    XLOGI(XLOG_MOD_PLR, "{} called", __func__);
    return plrShowMainWindow(true);
}

void plrUpdateListOnShutdownClbk(const char* instancesList)
{
    // Only the logged text is escaped; the list is handed on as received. The pointer leads into
    // plrDecode's local arguments and is valid only during this call.
    XLOGI(XLOG_MOD_PLR, "{}: instancesList = {}", __func__, xlogEscape(instancesList));
    plrSetShutdownNotifyList(instancesList);
}

bool plrDecode(IpcConnection*, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength)
{
    // Compared as signed, so a length above 2147483647 turns negative and is refused too.
    if (static_cast<int32_t>(length) < 8) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid bufferLen: {}", "plrDecode", static_cast<int32_t>(length));
        return false;
    }
    int32_t opcode;
    // Copied because the packet bytes need not be aligned for an int32_t.
    std::memcpy(&opcode, packet, sizeof(opcode));
    const auto op = static_cast<uint32_t>(opcode);
    const char* name = plrRpcName(op);
    const char* signature = plrRpcSignature(op);
    if (!name || !signature) {
        XLOGE(XLOG_MOD_PLR, "{}: invalid opcode: {}", "plrDecode", opcode);
        return false;
    }
    std::vector<IpcArg> args;
    std::string error;
    // Must succeed before the switch, whose cases index args[0] without a check and rely on the
    // signature for it.
    if (ipcUnpackArgs(packet, length, signature, args, &error) != 0) {
        XLOGE(XLOG_MOD_PLR, "{}: malformed {} packet: {}", "plrDecode", name, error);
        return false;
    }
    XLOGD(XLOG_MOD_PLR, "{} {}", name, shownArgs(op, args));

    switch (op) {
    case PLR_RPC_REQUEST_SHUTDOWN:
        plrRequestShutdownClbk(args[0].i != 0);
        break;
    case PLR_RPC_BRING_TO_FRONT: {
        // Checked before the callback, so the window is not brought forward when the handle cannot
        // be returned.
        if (!reply || replyLength < PLR_BRING_TO_FRONT_REPLY_LEN) {
            XLOGE(XLOG_MOD_PLR, "{}: {} wants {} reply bytes, got room for {}", "plrDecode", name,
                PLR_BRING_TO_FRONT_REPLY_LEN, replyLength);
            return false;
        }
        const uint64_t handle = plrBringToFrontClbk();
        // Writes 8 bytes, so PLR_BRING_TO_FRONT_REPLY_LEN must not be less than that.
        std::memcpy(reply, &handle, sizeof(handle));
        XLOGD(XLOG_MOD_PLR, "{} returning ({})", name, handle);
        return true;
    }
    case PLR_RPC_UPDATE_LIST_ON_SHUTDOWN:
        plrUpdateListOnShutdownClbk(args[0].bytes.c_str());
        break;
    default:
        // Carried out by the handlers of the player window, the macros and
        // the guest channels as those modules come in.
        XLOGI(XLOG_MOD_PLR, "{}: {} {} received, not handled by this player", "plrDecode", name,
            shownArgs(op, args));
        // Falls through to return true, which keeps a known opcode from being offered to
        // csmDecode. The reply buffer stays untouched.
        break;
    }
    XLOGD(XLOG_MOD_PLR, "{} returning", name);
    return true;
}

bool plrDecodeAll(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength)
{
    if (plrDecode(connection, packet, length, reply, replyLength))
        return true;
    // Also reached for packets plrDecode knew but refused, such as malformed ones, not just for
    // unknown opcodes.
    if (csmDecode(connection, packet, length, reply, replyLength))
        return true;
    // Stays 0 in the log when the packet is shorter than the 4 bytes of an opcode.
    int32_t opcode = 0;
    if (length >= sizeof(opcode))
        std::memcpy(&opcode, packet, sizeof(opcode));
    XLOGE(XLOG_MOD_PLR, "{}: invalid opcode : {}", "plrDecodeAll", opcode);
    return false;
}
