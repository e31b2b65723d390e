#pragma once
// The decoder of the player's IPC endpoint: player messages 2000 to 2033 from
// other processes (a second start, the multi-instance manager, other players).

#include <cstdint>

struct IpcConnection;

// The decode function of the player's IPC server: player messages, then the
// instance-state message of the other players; true when one of them knew it.
bool plrDecodeAll(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength);

// Player messages only. Every field is checked against the packet's length: a
// packet whose arguments overrun it, or leave bytes over, is refused with an
// error line.
bool plrDecode(
    IpcConnection* connection, const uint8_t* packet, uint32_t length, void* reply, uint32_t replyLength);
