#pragma once
// The instance-state message: a player tells another player its own state.
//
//   offset 0   u32 opcode 4000
//          4   u32 packetLen = 24 + nameLen + extraLen
//          8   u32 outLen 0
//         12   u32 nameLen (the name's length + 1), the name and a zero
//   16+nameLen i32 state
//   20+nameLen u32 extraLen (the extra text's length + 1), the text and a zero

#include <cstdint>
#include <vector>

class IpcClient;

inline constexpr uint32_t CSM_RPC_INSTANCE_STATE = 4000;
// The message's arguments as kind letters of ipcUnpackArgs.
inline constexpr const char* CSM_RPC_INSTANCE_STATE_SIGNATURE = "sis";

// The packet of message 4000 (empty only when it would exceed
// IPC_MAX_PACKET_LEN).
std::vector<uint8_t> csmOnInstanceStateChangedPacket(const char* name, int state, const char* extraData);

// Sends this player's name, state and extra text one-way; a failure is logged
// and the message dropped.
void csmOnInstanceStateChangedRpc(IpcClient* client, const char* name, int state, const char* extraData);
