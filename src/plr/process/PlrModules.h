#pragma once
// The player's modules, started one after the other on the GUI thread once
// the instance is secured, and stopped again after the event loop.
//
// Each step is logged before it runs; a step that fails logs
// "FATAL: <step> failed: err N", queues its failure dialog and skips every
// later step, and the player then waits in its event loop for that dialog to
// end it. The core service thread starts in the middle of the list and runs
// beside the later steps.
//
// Test control: KBO_TEST_PLR_FAIL_STEP="<step>=<code>" makes that step fail
// with the code instead of running; steps: cld, conf, ui, imap, graphics,
// ipc, csm, bridge.

#include <memory>
#include <thread>

class IpcClient;
class IpcServerThread;

// What main keeps of the started modules.
struct PlrStartedModules {
    PlrStartedModules();
    ~PlrStartedModules();
    PlrStartedModules(const PlrStartedModules&) = delete;
    PlrStartedModules& operator=(const PlrStartedModules&) = delete;

    bool cloudStarted = false;
    std::thread coreSvc; // joinable once started
    IpcServerThread* ipcServer = nullptr;
    std::unique_ptr<IpcClient> bridgeClient;
};

// Exit code shown (and returned) when the cloud client cannot start.
inline constexpr int PLR_EXIT_CLOUD_FAILED = 1001;

inline constexpr char PLR_FAIL_STEP_ENV[] = "KBO_TEST_PLR_FAIL_STEP";

// Runs the start-up steps; 0, or main's result after the step that failed.
int plrStartModules(PlrStartedModules& modules);

// The modules' stop after the event loop, in order: the hypervisor back ends,
// the window (hidden), the IPC server, the bridge client, the cloud client,
// then the core service thread is joined and the host-call worker runs what
// is queued and stops (hcallLibFini; later tasks are dropped). Safe on
// modules that never started.
void plrStopModules(PlrStartedModules& modules);
