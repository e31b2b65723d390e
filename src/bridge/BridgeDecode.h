#pragma once
// The receiving side of the bridge messages, as the central server process
// (or whatever stands in for it) reads them: opcode, name and the arguments
// checked against the message's layout.

#include "ipc/IpcPacket.h"

#include <cstdint>
#include <string>
#include <vector>

struct BridgeMessage {
    uint32_t opcode = 0;
    const char* name = nullptr; // "bridgeOnAppInstalled"
    std::vector<IpcArg> args;
};

// 0, XERR_BADMSG for an opcode that is no bridge message, XERR_PROTO for a
// malformed packet (error tells why); out is filled only on success.
int bridgeDecode(const uint8_t* data, uint32_t len, BridgeMessage& out, std::string* error = nullptr);
