#pragma once
// The core service thread on a simulated back end, for the player's tests.
//
// Every scenario runs in a child process of its own (plrTestInChild): the
// messaging device and the back-end registry are one per process, like in
// the player. In the child a PlrCoreSvcEnv installs the product on the test's
// root, selects the instance, records the dialogs, registers the simulated
// back end "vbox" and runs the core service thread and the event loop:
//
//   TEST(PlrCoreSvc, Something) {
//       if (plrTestInChild()) return;       // the parent waits for the child
//       PlrCoreSvcEnv env("Pie64");
//       env.start();
//       ... drive the machine (plrTestWithMachine), stop, answer dialogs ...
//       env.runLoop();                      // until the quit continuation
//       env.join();
//   }

#include "plr/base/PlrDialog.h"

#include "simguest/SimguestHcall.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Simguest;

// Upper bound of every wait of these tests; never reached when things work.
inline constexpr std::chrono::milliseconds kPlrTestWait { 10000 };

// What the simulated back end does; set before the core service thread starts.
struct PlrTestBackendScript {
    std::string reportedName = "vbox"; // the back end's name() (the image check reads it)
    std::function<void()> onInit; // inside VmmgrHypervisor::init (may block or throw)
    std::function<void()> onOpen; // inside openMachine (may throw)
    bool failStart = false; // start throws VmmgrMachineStartFailed
    std::atomic<int> ignoreStops { 0 }; // stops that do nothing (a guest that does not power off)
    bool android = true; // the guest boots Android (else it has no drivers and stays silent)
    SimguestBootCalls boot; // Android's start-up calls of the machine's guest
};

struct PlrTestBackendCounts {
    std::atomic<int> inits { 0 };
    std::atomic<int> finis { 0 };
    std::atomic<int> opens { 0 };
    std::atomic<int> starts { 0 };
    std::atomic<int> stops { 0 };
};

PlrTestBackendScript& plrTestBackendScript();
PlrTestBackendCounts& plrTestBackendCounts();

// A simulated machine with its guest; counts its starts and stops.
class PlrTestMachine : public VmmgrMachineSim {
public:
    PlrTestMachine();
    ~PlrTestMachine() override;
    void start() override;
    void stop() override;
    Simguest& guest() { return *mGuest; }

private:
    std::unique_ptr<Simguest> mGuest;
};

// Runs fn with the machine the back end opened while it exists; false when
// none exists (not opened yet, or destroyed by the core service thread).
bool plrTestWithMachine(const std::function<void(PlrTestMachine&)>& fn);
// Waits until the machine has been started (and not yet destroyed).
bool plrTestWaitMachineStarted();

// Records every dialog; each is answered by `answer` at once when it returns
// a result, else left open until the test answers it.
class PlrTestDialogs : public PlrDialogPresenter {
public:
    struct Shown {
        PlrDialogInfo info;
        std::function<void(PlrDialogResult)> done;
        bool answered = false;
    };
    void show(const PlrDialogInfo& info, std::function<void(PlrDialogResult)> done) override;
    // Waits until at least n dialogs were shown; their titles.
    std::vector<std::string> waitFor(size_t n);
    // Answers dialog i on the GUI thread.
    void answer(size_t i, PlrDialogResult result);
    std::vector<PlrDialogInfo> shown();

    // Immediate answer, or -1 to leave the dialog open.
    std::function<int(const PlrDialogInfo&)> autoAnswer = [](const PlrDialogInfo&) { return -1; };

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    std::vector<Shown> mShown;
};

class PlrCoreSvcEnv {
public:
    // Installs the product with the instance (configuration text appended),
    // initialises the configuration store on it, makes the application, the
    // dialog recorder and the simulated back end.
    explicit PlrCoreSvcEnv(const std::string& instance, const std::string& extraConf = "");
    ~PlrCoreSvcEnv();

    // Starts the core service thread.
    void start();
    // Runs the event loop until it quits; false when it did not within the wait.
    bool runLoop(std::chrono::milliseconds limit = kPlrTestWait);
    // Joins the core service thread.
    void join();

    std::shared_ptr<PlrTestDialogs> dialogs;

private:
    std::thread mThread;
};

// True in the parent, after running the current test in a child process and
// checking that it passed; false in the child, which then runs the test body.
bool plrTestInChild();
// For a table test whose rows each need a process of their own: in the test's
// process, runs a child for this row and returns true; in a child, true for
// every row but the one it was started for.
bool plrTestInChildFor(size_t row);
// The parent's part alone: runs the current test in a child process and
// gives its exit code (-1 when it did not end in time).
int plrTestChildExitCode();

// The texts of the PLR lines logged so far, and whether one contains text.
std::vector<std::string> plrTestLog();
bool plrTestLogged(const std::string& text);
// Index of the first PLR line containing text, -1 when none.
int plrTestLogIndex(const std::string& text);
