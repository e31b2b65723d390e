// The core service thread on a simulated back end: the machine's start-up
// order, its normal end, the stop before power-on, held machines answered by
// the GUI, the unexpected shutdown, the machine errors and their dialogs, the
// Hyper-V data-disk prompt, the power-down watchdog; and the adb port scan.

#include "PlrCoreSvcKit.h"
#include "PlrHcallEnv.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrStop.h"
#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrCoreSvc.h"

#include "conf/Conf.h"
#include "simguest/Simguest.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "ui/UiBackend.h"
#include "utl/UtlAccounts.h"
#include "utl/UtlDirs.h"
#include "vmmgr/VmmgrException.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrCoreSvc_test {

namespace fs = std::filesystem;

namespace {

std::string confFileText() { return plrTestReadFile(utlDataDir() / "kestrabox.conf"); }

// Runs fn on a thread of its own beside the event loop; joined by the caller.
std::thread beside(std::function<void()> fn) { return std::thread(std::move(fn)); }

bool waitUntil(const std::function<bool()>& ready)
{
    const auto end = std::chrono::steady_clock::now() + kPlrTestWait;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts the player, stops it once its machine runs (and `then` holds, when
// given), and waits for its end.
void startAndStopOnceRunning(PlrCoreSvcEnv& env, const std::function<bool()>& then = {})
{
    env.start();
    auto script = beside([&then] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        if (then) {
            EXPECT_TRUE(waitUntil(then));
        }
        plrStopPlayer(false, "test", false);
    });
    EXPECT_TRUE(env.runLoop());
    script.join();
    env.join();
}

// The step lines of a start, in the order the machine must get them.
const std::vector<std::string> kStartOrder = {
    "Initializing hypervisor...",
    "Selected hypervisor vbox",
    "Trying to find instance...",
    "Initializing ser...",
    "Initializing inp...",
    "Initializing cam...",
    "Initializing audio...",
    "Initializing hst...",
    "Initializing hcall...",
    "Initializing gcall...",
    "Initializing registered vmsg services...",
    "Scanning for available host adb port...",
    "Player state: starting kernel",
};

TEST(PlrCoreSvc, StartsTheMachineInOrderAndPowersItOffOnStop)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().boot.homePackage.clear(); // Android never gets ready here
    // The runtime back end never looks at a data disk that needs converting.
    plrTestWriteFile(utlDataDir() / "Engine" / "Pie64" / "Data.vdi", "x");
    env.start();
    auto script = beside([] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        // The guest's property request moves the player on.
        EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STARTING_ANDROID; }));
        // The disk-flush switch reaches the running machine.
        plrTestWithMachine([](PlrTestMachine& m) { EXPECT_FALSE(m.vdNoFlush()); });
        EXPECT_EQ(plrConfigVdNoFlushHcall(true), 0);
        plrTestWithMachine([](PlrTestMachine& m) { EXPECT_TRUE(m.vdNoFlush()); });
        plrStopPlayer(false, "test", false);
    });
    EXPECT_TRUE(env.runLoop());
    script.join();
    env.join();

    int last = -1;
    for (const std::string& line : kStartOrder) {
        const int i = plrTestLogIndex(line);
        EXPECT_GT(i, last) << line;
        last = i;
    }
    EXPECT_TRUE(plrTestLogged("Available host port"));
    EXPECT_GT(plrTestLogIndex("Player state: starting android"), last);
    EXPECT_GT(plrTestLogIndex("VM is powered off"), plrTestLogIndex("Player state: starting android"));
    EXPECT_GT(plrTestLogIndex("Exiting: plrCoreSvcThreadEntry"), plrTestLogIndex("VM is powered off"));
    EXPECT_FALSE(plrTestLogged("Changes required"));

    PlrGlobals& g = plrGlobals();
    EXPECT_EQ(g.coreSvcErr, 0);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    EXPECT_FALSE(g.machine);
    EXPECT_EQ(plrTestBackendCounts().starts, 1);
    // Asked on its input channel, the guest powered itself off.
    EXPECT_EQ(plrTestBackendCounts().stops, 0);
    EXPECT_FALSE(plrTestLogged("Forcing power down"));
    // The hypervisor and the adb port reach the configuration file together.
    const std::string conf = confFileText();
    EXPECT_NE(conf.find("kbo.status.hypervisor=\"vbox\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("kbo.instance.Pie64.status.adb_port="), std::string::npos) << conf;
    EXPECT_TRUE(env.dialogs->shown().empty());
}

TEST(PlrCoreSvc, HypervisorMismatchShowsItsDialogWithoutOpeningTheMachine)
{
    if (plrTestInChild())
        return;
    // The 32-bit image runs only on the runtime; the back end reports Hyper-V.
    PlrCoreSvcEnv env("Nougat32");
    plrTestBackendScript().reportedName = "hyperv";
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    env.start();
    EXPECT_TRUE(env.runLoop()); // the dialog quits on close
    env.join();

    PlrGlobals& g = plrGlobals();
    EXPECT_EQ(g.coreSvcErr, -1);
    EXPECT_EQ(g.lastError, "VmmgrHypervisorMismatch");
    EXPECT_TRUE(g.collectLogsOnCoreError); // left as it was
    EXPECT_EQ(plrTestBackendCounts().opens, 0);
    const auto shown = env.dialogs->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title.toStdString(), "Incompatible Windows settings");
    EXPECT_EQ(shown[0].firstButtonText.toStdString(), "Review the FAQ");
    EXPECT_TRUE(shown[0].secondButtonText.isEmpty());
    EXPECT_TRUE(shown[0].quitOnClose);
    bool exceptionLine = false;
    for (const XplLogLine& l : XplTestLog::lines())
        exceptionLine |= l.module == XLOG_MOD_PLR && l.level == XLOG_LEVEL_E
            && l.text.find("EXCEPTION:") != std::string::npos
            && l.text.find("runCoreSvc") != std::string::npos;
    EXPECT_TRUE(exceptionLine);
    // The name is set in the store but not written by the thread.
    EXPECT_EQ(confGetString("kbo.status.hypervisor"), "hyperv");
    EXPECT_EQ(confFileText().find("kbo.status.hypervisor"), std::string::npos);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
}

// Holds the core service thread in the back end's initialisation until
// released.
class InitGate {
public:
    InitGate()
    {
        plrTestBackendScript().onInit = [this] {
            std::unique_lock lock(mMutex);
            mCv.wait(lock, [this] { return mReleased; });
        };
    }
    void release()
    {
        std::lock_guard lock(mMutex);
        mReleased = true;
        mCv.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mReleased = false;
};

TEST(PlrCoreSvc, StopBeforePowerOnEndsWithoutStartingTheMachine)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    InitGate gate;
    env.start();
    auto script = beside([&] {
        EXPECT_TRUE(waitUntil([] { return plrTestBackendCounts().inits == 1; }));
        plrStopPlayer(false, "early", false);
        gate.release();
    });
    EXPECT_TRUE(env.runLoop()); // the thread's quit continuation ends it
    script.join();
    env.join();

    EXPECT_TRUE(plrTestLogged("Not starting VM because we are shutting down"));
    EXPECT_FALSE(plrTestLogged("Player state: starting kernel"));
    EXPECT_EQ(plrTestBackendCounts().opens, 1);
    EXPECT_EQ(plrTestBackendCounts().starts, 0);
    EXPECT_EQ(plrGlobals().coreSvcErr, 0);
}

// A stop made on another thread while the machine is still being prepared:
// the core service thread sees "Stopping", ends and queues its quit before the
// stop has posted its second half (held back here in the on-screen keyboard's
// close, the step just before). The second half still runs, once, before the
// loop ends.
std::atomic<bool> gLoopEnded { false };
std::atomic<int> gRecordingStops { 0 };

TEST(PlrCoreSvc, StopWhoseThreadEndsFirstStillRunsItsSecondHalf)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    InitGate gate;
    plrHooks().stopRecording = [] { gRecordingStops++; };
    plrHooks().closeOnScreenKeyboard = [] {
        // Only now may the thread go on: its quit lands, and the loop ends,
        // before this stop's own post.
        EXPECT_TRUE(waitUntil([] { return gLoopEnded.load(); }));
    };
    env.start();
    auto script = beside([&] {
        EXPECT_TRUE(waitUntil([] { return plrTestBackendCounts().inits == 1; }));
        std::thread releaser([&] {
            EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STOPPING; }));
            gate.release();
        });
        plrStopPlayer(false, "early", false);
        releaser.join();
    });
    EXPECT_TRUE(env.runLoop());
    gLoopEnded = true;
    script.join();
    env.join();

    EXPECT_TRUE(plrTestLogged("Not starting VM because we are shutting down"));
    EXPECT_EQ(gRecordingStops.load(), 1);
    // Nothing is left for a later post to run.
    plrRunPendingStop();
    EXPECT_EQ(gRecordingStops.load(), 1);
}

TEST(PlrCoreSvc, HeldMachineAnsweredWithOkayIsResumedAndWaitedForAgain)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().boot.homePackage.clear(); // Android never gets ready here
    env.start();
    auto script = beside([&] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STARTING_ANDROID; }));

        // Out of disk space before Android is ready: "Okay" resumes.
        plrTestWithMachine([](PlrTestMachine& m) { m.pause(28); });
        auto titles = env.dialogs->waitFor(1);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0], "Cannot start KestraBox");
        EXPECT_TRUE(plrGlobals().machineLoopFailed);
        env.dialogs->answer(0, PlrDialogResult::Button2);
        EXPECT_TRUE(waitUntil([] {
            int resumes = 0;
            plrTestWithMachine([&](PlrTestMachine& m) { resumes = m.resumeCount(); });
            return resumes == 1;
        }));
        EXPECT_TRUE(waitUntil([] { return !plrGlobals().machineLoopFailed; }));

        // Low memory once the player is ready: its own title, "Okay" resumes.
        plrSetState(PLR_STATE_READY);
        plrTestWithMachine([](PlrTestMachine& m) { m.pause(12); });
        titles = env.dialogs->waitFor(2);
        ASSERT_EQ(titles.size(), 2u);
        EXPECT_EQ(titles[1], "Low memory");
        env.dialogs->answer(1, PlrDialogResult::Button1);
        EXPECT_TRUE(waitUntil([] {
            int resumes = 0;
            plrTestWithMachine([&](PlrTestMachine& m) { resumes = m.resumeCount(); });
            return resumes == 2;
        }));
        EXPECT_TRUE(waitUntil([] { return !plrGlobals().machineLoopFailed; }));

        // Out of disk space once the player is ready: the title says so.
        plrTestWithMachine([](PlrTestMachine& m) { m.pause(28); });
        titles = env.dialogs->waitFor(3);
        ASSERT_EQ(titles.size(), 3u);
        EXPECT_EQ(titles[2], "Low disk space");
        env.dialogs->answer(2, PlrDialogResult::Button2);
        EXPECT_TRUE(waitUntil([] {
            int resumes = 0;
            plrTestWithMachine([&](PlrTestMachine& m) { resumes = m.resumeCount(); });
            return resumes == 3;
        }));
        EXPECT_TRUE(waitUntil([] { return !plrGlobals().machineLoopFailed; }));
        plrStopPlayer(false, "test", false);
    });
    EXPECT_TRUE(env.runLoop());
    script.join();
    env.join();

    const auto shown = env.dialogs->shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].description.toStdString(),
        "Your PC is out of disk space. Please free up some space to continue using KestraBox.");
    EXPECT_EQ(shown[0].firstButtonText.toStdString(), "Exit KestraBox");
    EXPECT_EQ(shown[0].secondButtonText.toStdString(), "Okay");
    EXPECT_EQ(shown[1].description.toStdString(),
        " Your PC is low on RAM. Please close a few applications to continue using KestraBox.");
    EXPECT_TRUE(shown[1].secondButtonText.isEmpty());
    EXPECT_FALSE(shown[0].quitOnClose);
    EXPECT_TRUE(plrTestLogged("vmmgrEventLoop exited with error: 28"));
    EXPECT_TRUE(plrTestLogged("vmmgrEventLoop exited with error: 12"));
    EXPECT_TRUE(plrTestLogged("VM is powered off"));
    EXPECT_EQ(plrGlobals().coreSvcErr, 0);
    EXPECT_EQ(plrGlobals().dataDiskPopup, nullptr);
}

// How a held machine's wait ends without "Okay": the user's exit, or a stop
// of the player while the dialog is open.
enum class PlrHeldEnd { Exit, Close, Stop };

class PlrHeldMachine : public ::testing::TestWithParam<PlrHeldEnd> { };

TEST_P(PlrHeldMachine, EndsWithTheMachineStoppedByTheThread)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().boot.homePackage.clear(); // Android never gets ready here
    env.start();
    auto script = beside([&] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STARTING_ANDROID; }));
        plrTestWithMachine([](PlrTestMachine& m) { m.pause(28); });
        ASSERT_EQ(env.dialogs->waitFor(1).size(), 1u);
        switch (GetParam()) {
        case PlrHeldEnd::Exit:
            env.dialogs->answer(0, PlrDialogResult::Button1);
            break;
        case PlrHeldEnd::Close:
            env.dialogs->answer(0, PlrDialogResult::Closed);
            break;
        case PlrHeldEnd::Stop:
            plrStopPlayer(false, "test", false);
            break;
        }
    });
    EXPECT_TRUE(env.runLoop());
    script.join();
    env.join();

    EXPECT_GE(plrTestBackendCounts().stops, 1);
    EXPECT_GE(plrTestBackendCounts().finis, 1); // the thread released the back ends
    EXPECT_FALSE(plrTestLogged("VM is powered off"));
    EXPECT_EQ(plrGlobals().coreSvcErr, 0);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    if (GetParam() == PlrHeldEnd::Stop) {
        EXPECT_TRUE(plrTestLogged("VMMGR event loop not running. Returning..."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlrHeldMachine, ::testing::Values(PlrHeldEnd::Exit, PlrHeldEnd::Close, PlrHeldEnd::Stop));

TEST(PlrCoreSvc, StopRightAfterOkayStillEndsTheMachine)
{
    if (plrTestInChild())
        return;
    // The stop finds the answer given already and the loop not running, so it
    // sends no power-off: the thread must end the machine itself.
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().boot.homePackage.clear(); // Android never gets ready here
    env.start();
    auto script = beside([&] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STARTING_ANDROID; }));
        plrTestWithMachine([](PlrTestMachine& m) { m.pause(28); });
        ASSERT_EQ(env.dialogs->waitFor(1).size(), 1u);
        // "Okay" and a stop at once: the thread wakes with 0 and finds the
        // player stopping (the state mutex holds it back until both are done).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                std::lock_guard lock(plrGlobals().stateMutex);
                plrVmErrorAnswer(0);
                plrStopPlayer(false, "test", false);
            },
            Qt::BlockingQueuedConnection);
    });
    EXPECT_TRUE(env.runLoop());
    script.join();
    env.join();
    EXPECT_TRUE(plrTestLogged("the player stops; the held machine is not resumed"));
    EXPECT_GE(plrTestBackendCounts().stops, 1);
    EXPECT_EQ(plrGlobals().coreSvcErr, 0);
}

class PlrUnexpectedShutdown : public ::testing::TestWithParam<bool> { };

TEST_P(PlrUnexpectedShutdown, GivesMinusOneAndItsDialog)
{
    if (plrTestInChild())
        return;
    const bool hidden = GetParam();
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().boot.homePackage.clear(); // the guest ends while Android starts
    plrGlobals().hidden = hidden;
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Button2); };
    env.start();
    auto script = beside([] {
        ASSERT_TRUE(plrTestWaitMachineStarted());
        EXPECT_TRUE(waitUntil([] { return plrGetState() == PLR_STATE_STARTING_ANDROID; }));
        // The guest powers itself off.
        plrTestWithMachine([](PlrTestMachine& m) { m.guest().post([](Simguest& g) { g.powerOff(0); }); });
    });
    EXPECT_TRUE(env.runLoop()); // the dialog quits on close
    script.join();
    env.join();

    PlrGlobals& g = plrGlobals();
    EXPECT_EQ(g.coreSvcErr, -1);
    EXPECT_EQ(g.lastError, "Unexpected shutdown");
    EXPECT_EQ(g.collectLogsOnCoreError, hidden);
    EXPECT_TRUE(plrTestLogged("FATAL: Unexpected shutdown. PlrState: 2"));
    if (!hidden) {
        const auto shown = env.dialogs->shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title.toStdString(), "Error");
        EXPECT_EQ(shown[0].description.toStdString(), "Unexpected shutdown. Please send a problem report.");
        EXPECT_EQ(shown[0].firstButtonText.toStdString(), "Report a problem");
        EXPECT_EQ(shown[0].secondButtonText.toStdString(), "Close");
        EXPECT_TRUE(shown[0].quitOnClose);
    }
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
}

INSTANTIATE_TEST_SUITE_P(Window, PlrUnexpectedShutdown, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Hidden" : "Shown"; });

// A machine error thrown at some step: the name it leaves, whether it
// collects logs, and its dialog.
struct PlrErrorCase {
    const char* name;
    std::function<void()> arrange;
    const char* lastError;
    bool collectsLogs;
    const char* title;
    const char* button1;
};

void PrintTo(const PlrErrorCase& c, std::ostream* os) { *os << c.name; }

class PlrMachineError : public ::testing::TestWithParam<PlrErrorCase> { };

TEST_P(PlrMachineError, LeavesItsNameAndShowsItsDialog)
{
    if (plrTestInChild())
        return;
    const PlrErrorCase& c = GetParam();
    PlrCoreSvcEnv env("Pie64");
    plrGlobals().hidden = false;
    plrGlobals().collectLogsOnCoreError = true;
    c.arrange();
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    env.start();
    EXPECT_TRUE(env.runLoop());
    env.join();

    PlrGlobals& g = plrGlobals();
    EXPECT_EQ(g.coreSvcErr, -1);
    EXPECT_EQ(g.lastError, c.lastError);
    // The errors that collect logs copy hidden (false here); the others leave true.
    EXPECT_EQ(g.collectLogsOnCoreError, !c.collectsLogs);
    const auto shown = env.dialogs->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title.toStdString(), c.title);
    EXPECT_EQ(shown[0].firstButtonText.toStdString(), c.button1);
    EXPECT_FALSE(g.machine);
}

INSTANTIATE_TEST_SUITE_P(Classes, PlrMachineError,
    ::testing::Values(PlrErrorCase { "InitFailed",
                          [] { plrTestBackendScript().onInit = [] { throw VmmgrHypervisorInitFailed(); }; },
                          "VmmgrHypervisorInitFailed", true, "Error", "Report a problem" },
        PlrErrorCase { "StartFailed", [] { plrTestBackendScript().failStart = true; },
            "VmmgrMachineStartFailed", true, "Error", "Report a problem" },
        PlrErrorCase { "LowDiskAtOpen",
            [] { plrTestBackendScript().onOpen = [] { throw VmmgrLowDiskSpace(); }; }, "VmmgrLowDiskSpace",
            false, "Cannot start KestraBox", "View article" },
        PlrErrorCase { "HypervEnabled",
            [] {
                plrTestBackendScript().onOpen = [] { throw VmmgrHypervisorSelectionFailedHypervEnabled(); };
            },
            "VmmgrHypervisorSelectionFailedHypervEnabled", false, "Failed to launch", "Check FAQ" },
        // The open-network failure offers what the user may do: the enabler
        // to a Hyper-V administrator, the grant and restart to anyone else.
        PlrErrorCase { "OpenNetworkForAHypervAdministrator",
            [] {
                xprocSetEnv(UTL_HYPERV_GROUP_ENV, getgrgid(getegid())->gr_name);
                plrTestBackendScript().onOpen = [] { throw VmmgrMachineStartOpenNetworkFailed(); };
            },
            "VmmgrMachineStartOpenNetworkFailed", false, "Incompatible Windows settings", "Continue" },
        PlrErrorCase { "OpenNetworkForAnotherUser",
            [] {
                xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
                plrTestBackendScript().onOpen = [] { throw VmmgrMachineStartOpenNetworkFailed(); };
            },
            "VmmgrMachineStartOpenNetworkFailed", false, "Hyper-V inaccessible", "Grant And Restart" },
        // The runtime is missing: a problem report is worth sending.
        PlrErrorCase { "KrelNotFound",
            [] { plrTestBackendScript().onOpen = [] { throw VmmgrKrelNotFound(); }; }, "VmmgrKrelNotFound",
            true, "Error", "Report a problem" },
        PlrErrorCase { "NotListedClass",
            [] { plrTestBackendScript().onOpen = [] { throw VmmgrMachineConfigurationFailed(); }; },
            "Generic Exception", true, "Error", "Report a problem" },
        PlrErrorCase { "LibraryError",
            [] { plrTestBackendScript().onOpen = [] { throw std::runtime_error("boom"); }; },
            "Generic Exception", true, "Error", "Report a problem" }),
    [](const ::testing::TestParamInfo<PlrErrorCase>& p) { return p.param.name; });

TEST(PlrCoreSvc, ClassWithoutItsOwnHandlerIsLoggedByName)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().onOpen = [] { throw VmmgrMachineConfigurationFailed(); };
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    env.start();
    EXPECT_TRUE(env.runLoop());
    env.join();
    EXPECT_TRUE(plrTestLogged("Got exception: VmmgrMachineConfigurationFailed"));
}

TEST(PlrCoreSvc, DeclinedDataDiskPromptEndsWithoutOpeningTheMachine)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrTestBackendScript().reportedName = "hyperv";
    plrTestWriteFile(utlDataDir() / "Engine" / "Pie64" / "Data.vdi", "x");
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    env.start();
    EXPECT_TRUE(env.runLoop()); // the thread's quit continuation
    env.join();

    const auto shown = env.dialogs->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title.toStdString(), "Changes required to launch");
    EXPECT_EQ(shown[0].firstButtonText.toStdString(), "Continue");
    EXPECT_EQ(shown[0].hyperlink.toStdString(), "Know More");
    EXPECT_FALSE(shown[0].quitOnClose);
    EXPECT_EQ(plrTestBackendCounts().opens, 0);
    EXPECT_EQ(plrGlobals().coreSvcErr, 0);
    EXPECT_FALSE(plrTestLogged("Trying to find instance..."));
}

TEST(PlrCoreSvc, DataDiskPromptsLinkOpensItsHelpArticle)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64", "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
    PlrTestUrls catcher;
    plrGlobals().uiBackend = new UiBackend(nullptr);
    plrTestBackendScript().reportedName = "hyperv";
    plrTestWriteFile(utlDataDir() / "Engine" / "Pie64" / "Data.vdi", "x");
    env.start();
    // The prompt comes through the event loop.
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !env.dialogs->shown().empty();
        },
        kPlrTestWait));
    env.dialogs->answer(0, PlrDialogResult::Link);
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !catcher.urls.empty();
        },
        kPlrTestWait));
    EXPECT_NE(catcher.urls[0].find("/zq3/help_articles"), std::string::npos) << catcher.urls[0];
    EXPECT_NE(catcher.urls[0].find("article=ConvertVdiToVhd_help"), std::string::npos) << catcher.urls[0];
    // The link answers nothing: the thread still waits for the user.
    EXPECT_EQ(plrTestBackendCounts().opens, 0);
    EXPECT_FALSE(plrTestLogged("Exiting: plrCoreSvcThreadEntry"));
    plrStopPlayer(false, "test", false);
    EXPECT_TRUE(env.runLoop());
    env.join();
    EXPECT_EQ(plrTestBackendCounts().opens, 0);
}

TEST(PlrCoreSvc, WatchdogStopsAMachineThatIgnoresThePowerOff)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrSetPowerDownWaitForTest(std::chrono::milliseconds(200));
    // A guest that never gets as far as Android, in a machine that ignores
    // the first stop.
    plrTestBackendScript().android = false;
    plrTestBackendScript().ignoreStops = 1;
    startAndStopOnceRunning(env, [] { return plrGetState() == PLR_STATE_STARTING_KERNEL; });
    EXPECT_TRUE(plrTestLogged("VM did not power down in 20 seconds. Forcing power down..."));
    EXPECT_GT(plrTestLogIndex("VM is powered off"),
        plrTestLogIndex("VM did not power down in 20 seconds. Forcing power down..."));
    EXPECT_EQ(plrTestBackendCounts().stops, 2);
}

// A process that outlives the wait after its machine powered off (a long
// save at exit) gets no false "did not power down" and no second stop.
TEST(PlrCoreSvc, WatchdogLeavesAMachineThatPoweredOffAlone)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64");
    plrSetPowerDownWaitForTest(std::chrono::milliseconds(200));
    plrTestBackendScript().boot.homePackage.clear();
    startAndStopOnceRunning(env, [] { return plrGetState() == PLR_STATE_STARTING_ANDROID; });
    ASSERT_TRUE(plrTestLogged("VM is powered off"));
    // The watchdog's wait is over once it has said one thing or the other.
    EXPECT_TRUE(waitUntil([] {
        return plrTestLogged("the machine powered off in time") || plrTestLogged("Forcing power down");
    }));
    EXPECT_FALSE(plrTestLogged("Forcing power down"));
    EXPECT_EQ(plrTestBackendCounts().stops, 0);
}

// ---- the adb port scan (in this process) -------------------------------------

// A socket bound to a port on every address, kept until the end of the test.
struct PlrHeldPort {
    int fd = -1;
    explicit PlrHeldPort(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~PlrHeldPort()
    {
        if (fd >= 0)
            close(fd);
    }
    bool held() const { return fd >= 0; }
};

// A base port whose range of n ports this test could hold whole a moment ago
// (a port the system gave out, then its neighbours).
int freeRange(int n, std::vector<std::unique_ptr<PlrHeldPort>>& hold)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        PlrHeldPort probe(0);
        sockaddr_in a = {};
        socklen_t len = sizeof(a);
        getsockname(probe.fd, reinterpret_cast<sockaddr*>(&a), &len);
        const int base = ntohs(a.sin_port);
        if (base + n > 65535)
            continue;
        hold.clear();
        bool ok = true;
        for (int p = base + 1; p < base + n && ok; p++) {
            hold.push_back(std::make_unique<PlrHeldPort>(p));
            ok = hold.back()->held();
        }
        if (!ok)
            continue;
        hold.clear();
        return base;
    }
    ADD_FAILURE() << "no free port range";
    return 0;
}

// The machine's adb port: the first port of the instance's range of ten that
// is free, committed.
TEST(PlrCoreSvc, TheAdbPortIsTheFirstFreeOfTheInstancesTenAndIsCommitted)
{
    if (plrTestInChild())
        return;
    std::vector<std::unique_ptr<PlrHeldPort>> hold;
    const int base = freeRange(10, hold);
    PlrCoreSvcEnv env("Pie64", "kbo.instance.Pie64.adb_port=\"" + std::to_string(base) + "\"\n");
    plrTestBackendScript().boot.homePackage.clear();
    PlrHeldPort first(base), second(base + 1);
    ASSERT_TRUE(first.held() && second.held());
    startAndStopOnceRunning(env);
    const std::string conf = confFileText();
    EXPECT_NE(conf.find("kbo.instance.Pie64.status.adb_port=\"" + std::to_string(base + 2) + "\""),
        std::string::npos)
        << conf;
}

// "Continue" on the Hyper-V data-disk prompt converts the old data disk of
// every instance of this instance's image, then the machine starts.
TEST(PlrCoreSvc, ContinueConvertsTheDataDisksOfEveryInstanceOfTheSameImage)
{
    if (plrTestInChild())
        return;
    PlrCoreSvcEnv env("Pie64", plrTestConfFor({ "Nougat64", "Pie64_1" }));
    plrTestBackendScript().reportedName = "hyperv";
    plrTestBackendScript().boot.homePackage.clear();
    const fs::path engine = utlDataDir() / "Engine";
    for (const char* name : { "Nougat64", "Pie64", "Pie64_1" }) {
        plrTestWriteFile(engine / name / "Data.vdi", std::string("user data of ") + name);
        plrTestWriteFile(engine / name / (std::string(name) + ".krel"),
            R"(<?xml version="1.0"?>
<Krel version="1.16"><Machine name="m"><MediaRegistry><HardDisks>
<HardDisk uuid="{01234567-89ab-cdef-0123-456789abcdef}" location="Data.vdi" format="VDI" type="Normal"/>
</HardDisks></MediaRegistry></Machine></Krel>
)");
    }
    env.dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Button1); };
    startAndStopOnceRunning(env);
    plrWaitForDiskConversions();

    ASSERT_EQ(env.dialogs->shown().size(), 1u);
    EXPECT_EQ(plrTestBackendCounts().opens, 1);
    for (const char* name : { "Pie64", "Pie64_1" }) {
        EXPECT_TRUE(fs::exists(engine / name / "Data.vhdx")) << name;
        EXPECT_FALSE(fs::exists(engine / name / "Data.vdi")) << name;
    }
    // Another image's instance keeps its disk.
    EXPECT_TRUE(fs::exists(engine / "Nougat64" / "Data.vdi"));
    EXPECT_FALSE(fs::exists(engine / "Nougat64" / "Data.vhdx"));
}

// The camera's report when the guest starts a capture: its statistic once a
// package (never for the launcher, the system UI or the store), the prompt
// about several cameras once a process.
TEST(PlrCoreSvc, CameraReportsSendTheirStatisticOncePerPackageAndPromptOnce)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    confSetBool("kbo.show_camera_detection_message", true);
    const auto report = [](const std::string& package, int count) {
        {
            std::lock_guard lock(plrGlobals().stateMutex);
            plrGlobals().foregroundPackage = package;
        }
        plrShowMultipleCameraAttachedInfo("Cam " + package, count, "", "480,720", "480");
    };
    report("com.android.vending", 2); // the store: nothing
    report("com.example.game", 1);
    report("com.example.game", 2); // reported already; two cameras: the prompt
    report("com.example.other", 3); // the prompt was shown already
    const auto sent = PlrHcallEnv::sent("/qv_suite/camera_stats", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].field("event_type"), "camera_capture_started");
    EXPECT_EQ(sent[0].field("sub_event_type"), "");
    EXPECT_EQ(sent[0].field("app_package"), "com.example.game");
    EXPECT_EQ(sent[0].field("arg1"), "Cam com.example.game");
    EXPECT_EQ(sent[0].field("arg2"), "1");
    EXPECT_EQ(sent[0].field("arg4"), "480,720");
    EXPECT_EQ(sent[0].field("arg5"), "480");
    EXPECT_EQ(sent[1].field("app_package"), "com.example.other");
    EXPECT_EQ(env.calls(), Log { "fShowMultipleCameraDetectedPrompt" });
}

TEST(PlrPortScan, SkipsBoundPortsOnBothAddressKinds)
{
    XplTestLog log;
    for (bool any : { false, true }) {
        std::vector<std::unique_ptr<PlrHeldPort>> hold;
        const int base = freeRange(10, hold);
        PlrHeldPort first(base), second(base + 1);
        ASSERT_TRUE(first.held() && second.held());
        EXPECT_EQ(plrGetAvailablePort(base, base + 10, any), base + 2) << "any " << any;
        // Only probed: the port is free again.
        PlrHeldPort third(base + 2);
        EXPECT_TRUE(third.held());
    }
    EXPECT_FALSE(log.texts(XLOG_MOD_PLR).empty());
}

TEST(PlrPortScan, FullRangeWarnsAndGivesTheFirstPort)
{
    XplTestLog log;
    std::vector<std::unique_ptr<PlrHeldPort>> hold;
    const int base = freeRange(10, hold);
    for (int p = base; p < base + 10; p++) {
        hold.push_back(std::make_unique<PlrHeldPort>(p));
        ASSERT_TRUE(hold.back()->held());
    }
    EXPECT_EQ(plrGetAvailablePort(base, base + 10, false), base);
    bool warned = false;
    for (const XplLogLine& l : XplTestLog::lines())
        warned |= l.level == XLOG_LEVEL_W
            && l.text == fmt::format("Host port not available in range {}-{}", base, base + 10);
    EXPECT_TRUE(warned);
}

} // namespace

} // namespace PlrCoreSvc_test
