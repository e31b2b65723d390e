#pragma once
// The single-instance protocol: at most one player runs an instance. A second
// start hands its command to the running player (or gives up while that one
// is still taking its mutexes) and exits with PLR_EXIT_INSTANCE_TAKEN; a new
// player takes over from one that is stopping and waits until the old process
// has left its event loop.
//
// Named mutexes, by the middle part of their name:
//   "plr_" + instance                  lifetime: held while this process serves the instance
//   "plr_" + instance + "_takeover"    the owner; released by the stop continuation
//   "plr_" + instance + "_dontHandover" held once the owner accepts handed-over commands
//   "plr_" + instance + "_status"      held while the instance runs (other players poll it)
//   "plrStartInstance"                 serialises the acquisition of all of the above
//   "plrDisplayAds"                    the first player of the machine shows the boot ads
//   "plrDisplayChargerWarning"         the player showing the charger warning

#include "xpl/Xmutex.h"

#include <cstdint>
#include <string>

class IpcClient;

// Exit code of a start that found its instance owned by another process (or
// an installer running).
inline constexpr int PLR_EXIT_INSTANCE_TAKEN = 114;

// The mutexes main holds itself, and whether it holds them now.
struct PlrInstanceLocks {
    XmutexNamed lifetime;
    XmutexNamed status;
    XmutexNamed startInstance;
    XmutexNamed displayAds;
    bool lifetimeHeld = false;
    bool statusHeld = false;
    bool startInstanceHeld = false;

    // Gives up what is still held (main's last step).
    void releaseAll();
};

enum class PlrInstanceOutcome {
    Owner, // this process runs the instance
    HandedOver, // the command went to the running player; exit 114
    Refused, // the owner is still starting; exit 114 without hand-over
};

// Runs the protocol for plrGlobals().instanceName on the calling (main)
// thread. Owner: takeover, don't-hand-over, lifetime and status mutexes held,
// "plrStartInstance" released again.
PlrInstanceOutcome plrSecureInstance(PlrInstanceLocks& locks);

// Sets the web-engine environment for this process: helper program, flags,
// remote-debugging address (from the "debugPort" option) and sandbox.
void plrSetWebEngineEnv();

// The remote-debugging address for a "debugPort" value: "127.0.0.1:<port>"
// for a port number from 1 to 65535, else empty (no remote debugging).
std::string plrRemoteDebuggingAddress(const std::string& debugPort);
