#pragma once
// The player's modules, started one after the other on the GUI thread once
// the instance is secured, and stopped again after the event loop.
//
// Each step is logged before it runs; a step that fails logs
// "FATAL: <step> failed: err N", queues the start-up failure dialog and skips
// every later step, and the player then waits in its event loop for that
// dialog to end it.

#include <memory>

class IpcClient;
class IpcServerThread;

// What main keeps of the started modules.
struct PlrStartedModules {
    PlrStartedModules();
    ~PlrStartedModules();
    PlrStartedModules(const PlrStartedModules&) = delete;
    PlrStartedModules& operator=(const PlrStartedModules&) = delete;

    IpcServerThread* ipcServer = nullptr;
    std::unique_ptr<IpcClient> bridgeClient;
};

// Exit code shown (and returned) when the cloud client cannot start.
inline constexpr int PLR_EXIT_CLOUD_FAILED = 1001;

// Runs the start-up steps; 0, or main's result after the step that failed.
int plrStartModules(PlrStartedModules& modules);

// The first steps after the event loop: stops the IPC server and lets go of
// the bridge client. Safe on modules that never started.
void plrStopModules(PlrStartedModules& modules);
