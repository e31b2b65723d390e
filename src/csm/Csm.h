#pragma once
// The instance-state monitor: which other instances of the machine run, and
// in what state, and this player's own state told to them.
//
// Two sources: every running player holds its status mutex
// utlGlobalObjectName("plr_" + instance + "_status"), which the monitor's
// thread tests at every poll (once a second); and players send each other the
// instance-state message 4000 on their endpoints. A player that announces
// itself (state 1) gets the own state of every player that still saw it as
// running-unheard (0) or stopped (4).
//
//   csmInit("Pie64");                  // after the player's IPC server started
//   csmBroadcastState(CSM_STATE_READY, {});
//
// The player's decode function passes message 4000 to csmDecode.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IpcConnection;

enum CsmState : int {
    CSM_STATE_RUNNING = 0, // status mutex held, not heard from yet
    CSM_STATE_STARTING = 1, // its monitor started
    CSM_STATE_READY = 2, // the guest has booted
    CSM_STATE_STOPPING = 3,
    CSM_STATE_STOPPED = 4, // status mutex free
};

// The wait between two polls of the status mutexes.
inline constexpr int CSM_POLL_INTERVAL_MS = 1000;
// Instances the monitor follows at most (far more than a machine runs).
inline constexpr size_t CSM_MAX_PEERS = 256;

struct CsmInstanceState {
    std::string name;
    int state;
};

// (instance, state, extra text); called with the monitor's mutex held, on the
// monitor thread for poll changes and on the IPC server thread for messages.
// It may call the monitor's functions.
using CsmStateClbk = std::function<void(const std::string& name, int state, const std::string& extraData)>;

// Sets the own name, builds the peers from the configured instances (the own
// one left out) and starts the monitor thread. 0; XERR_ALREADY when called
// again. Needs the configuration store and a Qt application object (state
// messages are sent from the application's thread).
int csmInit(const std::string& ownName);

// Sets the own state and sends it to every peer not stopped (before csmInit:
// only sets it, and the monitor announces it when it starts); with state 3 the
// peers named in skip are left out. The sends run on the application's thread
// (at once when the caller is that thread).
void csmBroadcastState(int state, std::vector<std::string> skip);

// A copy of every peer's name and state, in list order.
std::vector<CsmInstanceState> csmGetInstanceStates();

// Sets the callback, which is called at once for every peer with its state
// and the extra text of its last state message.
void csmSetStateCallback(CsmStateClbk callback);

// Sent with the next state message; nothing is sent now.
void csmSetExtraData(const std::string& text);

// The IPC decode function of message 4000: true when it handled the packet.
// Packets too short, of another opcode, or whose fields run past the packet
// are refused with an error line.
bool csmDecode(
    IpcConnection* connection, const uint8_t* data, uint32_t dataLen, void* outBuf, uint32_t outLen);

// Handles a received state message. A message of an instance that is not
// configured (after a reload of a configuration file changed since it was
// last read), of the own instance or of none is ignored with a rate-limited
// line; so is one beyond CSM_MAX_PEERS instances.
void csmOnInstanceStateChangedClbk(const char* name, int state, const char* extraData);

// Tests: the poll interval (before or after csmInit).
void csmSetPollIntervalMs(int ms);
