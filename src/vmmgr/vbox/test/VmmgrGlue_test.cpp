// The glue against the runtime stand-in: client start and the registrar,
// sessions, settings, power, the event loop and disks.
#include "VmmgrVboxTestKit.h"

#include "testkit/XplTestLog.h"
#include "vmmgr/vbox/VmmgrGlue.h"

#include "simguest/Simguest.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestChild.h"
#include "xpl/Xerr.h"
#include "xpl/Xmem.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class VmmgrGlueTest : public VmmgrVboxTest {
protected:
    // The instance's machine made, the client started, a session open.
    VmmgrGlueVm* openPie64()
    {
        initBackend();
        makeInstance("Pie64");
        VmmgrGlueVm* vm = nullptr;
        // A failed open is only recorded here and the test goes on, so null can come back. Callers
        // check the result with ASSERT_NE before they use it.
        EXPECT_EQ(vmmgrGlueOpenVm("Pie64", &vm), 0);
        return vm;
    }

    // Waits until a log line contains text (the loop logs its start).
    static bool waitForLine(const XplTestLog& log, const std::string& text)
    {
        // The steady clock keeps a change of the system time from stretching or cutting the ten
        // seconds.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            // Matches any part of any line captured so far. A start line left by an earlier loop
            // would satisfy this at once, so each loop that is waited for needs a log of its own.
            if (log.contains(text))
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Collects the logged state names in their order, so that a test can compare the whole
    // sequence and notice a missing or extra change.
    static std::vector<std::string> stateLines(const XplTestLog& log)
    {
        std::vector<std::string> out;
        for (const std::string& l : log.formatted()) {
            const size_t at = l.find("OnStateChanged: ");
            // 16 is the length of "OnStateChanged: ", so "OnStateChanged: Paused\n" yields
            // "Paused". Without a line break, find gives npos, the computed length stays huge, and
            // substr takes the rest of the line.
            if (at != std::string::npos)
                out.push_back(l.substr(at + 16, l.find('\n', at) - at - 16));
        }
        return out;
    }
};

TEST_F(VmmgrGlueTest, UnknownMachineIsNoMediumNotFailure)
{
    initBackend();
    XplTestLog log;
    // Starts as a non-null pointer that is never dereferenced, so the null check below proves that
    // a failed open clears the caller's pointer.
    VmmgrGlueVm* vm = reinterpret_cast<VmmgrGlueVm*>(&log);
    EXPECT_EQ(vmmgrGlueOpenVm("Nope", &vm), XERR_NOMEDIUM);
    EXPECT_EQ(vm, nullptr);
    EXPECT_TRUE(log.contains("VMMGR E: FindMachine failed for Nope. Err = 0x80bb0001."));
}

TEST_F(VmmgrGlueTest, MachineFileThatDoesNotParseIsNamedWithTheReason)
{
    initBackend();
    makeInstance("Pie64");
    // The registered machine's file is cut short after its registration.
    const fs::path file = engine / "Pie64" / "Pie64.krel";
    ASSERT_TRUE(fs::exists(file));
    writeText(file, "<?xml version=\"1.0\"?>\n<Machine broken");
    XplTestLog log;
    VmmgrGlueVm* vm = nullptr;
    // The return code is the same as for a name that was never registered. Only the log tells the
    // two cases apart.
    EXPECT_EQ(vmmgrGlueOpenVm("Pie64", &vm), XERR_NOMEDIUM);
    // The runtime's own words, then the file and the parser's reason.
    EXPECT_TRUE(log.contains("Could not find a registered machine named 'Pie64'"));
    // 2:16 is line and column: "<Machine broken" on the second line has 15 characters, so the
    // parser runs out of text at column 16.
    EXPECT_TRUE(log.contains("VMMGR E: registered machine file " + file.string()
        + " cannot be read: Settings file '" + file.string() + "' does not parse: 2:16 "))
        << log.formatted().back();
}

TEST_F(VmmgrGlueTest, UnregisteredClientRunsTheRegistrarOnce)
{
    // The test registrar adds one line to this file for each run. An old file is removed first, or
    // its lines would be counted too.
    const fs::path calls = xplRunDir() / "QV-ComRegistrar-calls.log";
    fs::remove(calls);
    // Without this value the client class counts as unregistered, which is the one start failure
    // that sends the glue to the registrar.
    ASSERT_TRUE(xregDeleteValue(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE));

    // The registrar fails: the client does not start.
    xprocSetEnv("KBO_TEST_COMREGISTRAR_EXIT", "5");
    {
        XplTestLog log;
        EXPECT_EQ(vmmgrGlueInit(), -1);
        EXPECT_TRUE(log.contains("VMMGR W: Get VirtualBoxClient failed. Err = 0x80040154\n"));
        EXPECT_TRUE(log.contains("VMMGR I: Trying to register COM server...\n"));
        EXPECT_TRUE(log.contains("VMMGR E: QV-ComRegistrar returned error code 5\n"));
        EXPECT_TRUE(log.contains("VMMGR E: Failed registering Krel com server\n"));
    }
    // One line means one run: after the registrar's failure the glue gives up and does not call it
    // again.
    EXPECT_EQ(readText(calls), "-reg\n");
    // A failed start leaves no function table behind, so callers can tell from null that the glue
    // is not bound.
    EXPECT_EQ(vmmgrGlueFunctions(), nullptr);
    // It was started through the elevation path, which is only recorded here.
    EXPECT_NE(readText(xplHostActionLogPath()).find("runas"), std::string::npos);

    // The registrar succeeds: the class is registered and the client starts.
    xprocSetEnv("KBO_TEST_COMREGISTRAR_EXIT", "");
    {
        XplTestLog log;
        EXPECT_EQ(vmmgrGlueInit(), 0);
        EXPECT_TRUE(log.contains("VMMGR I: Successfully registered COM server, retrying initialization"));
    }
    // One more line than before: the second init also ran the registrar once, then retried the
    // client start.
    EXPECT_EQ(readText(calls), "-reg\n-reg\n");
    EXPECT_FALSE(
        xregReadString(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE, "").empty());
}

TEST_F(VmmgrGlueTest, ClientStartFailuresEndTheBinding)
{
    // Another failure than the missing class is not retried.
    krelTestFail("Client::Initialize", KREL_E_FAIL, 1);
    {
        XplTestLog log;
        // The failure is set for a single call. A hidden second attempt would have succeeded and
        // returned 0, so -1 shows that there was none.
        EXPECT_EQ(vmmgrGlueInit(), -1);
        EXPECT_FALSE(log.contains("Trying to register COM server"));
    }
    EXPECT_EQ(vmmgrGlueFunctions(), nullptr);

    krelTestFail("IVirtualBoxClient::get_VirtualBox", KREL_E_FAIL, 1);
    {
        XplTestLog log;
        EXPECT_EQ(vmmgrGlueInit(), -1);
        EXPECT_TRUE(log.contains("VMMGR E: FATAL: get VirtualBox failed. Err = 0x80004005\n"));
    }
    EXPECT_NE(journal().find("Client::Initialize"), std::string::npos);

    // The library is looked for only in VBOX_APP_HOME.
    xprocSetEnv("VBOX_APP_HOME", kboTestMakeDir("empty").string());
    {
        XplTestLog log;
        EXPECT_EQ(vmmgrGlueInit(), -1);
        EXPECT_TRUE(log.contains("VMMGR E: FATAL: VBoxCGlueInit failed."));
    }
    xprocSetEnv("VBOX_APP_HOME", kboTestInstallDir().string());
    // With the folder restored, the same process can start the client: the three failed starts
    // above left nothing that blocks a later one.
    EXPECT_EQ(vmmgrGlueInit(), 0);
    vmmgrGlueTerm();
    vmmgrGlueTerm(); // a second end does nothing
}

TEST_F(VmmgrGlueTest, PortForwardListensOnLoopbackUnlessRemoteAccess)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    const struct {
        int remote;
        uint16_t hostPort;
        const char* expected;
    } cases[] = {
        { 0, 5565, "INATEngine::AddRedirect ,1,127.0.0.1,5565,,5555\n" },
        { 1, 5566, "INATEngine::AddRedirect ,1,,5566,,5555\n" },
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the redirect found below can only come from this call.
        krelTestClearJournal();
        const VmmgrGluePortRule rule { c.hostPort, 5555 };
        EXPECT_EQ(vmmgrGlueAddForwardPort(vm, &rule, 1, c.remote), 0);
        EXPECT_NE(journal().find(c.expected), std::string::npos) << journal();
    }

    // The first refused rule ends the call; the rules before it stay.
    const VmmgrGluePortRule rules[] = { { 6000, 5555 }, { 5565, 5555 }, { 6001, 5555 } };
    {
        XplTestLog log;
        // The first case above already took host port 5565, so the middle rule is refused. The log
        // counts rules from zero and calls it #1. Port 6000 was added before it, and 6001 is never
        // tried.
        EXPECT_EQ(vmmgrGlueAddForwardPort(vm, rules, 3, 0), -1);
        EXPECT_TRUE(log.contains("VMMGR E: AddRedirect failed for rule #1. Err = 0x80070057\n"));
    }
    // The redirects are read back from the runtime itself, through the session machine's network
    // adapter 0, because the return code alone does not tell which rules stayed.
    INetworkAdapter* adapter = nullptr;
    INATEngine* nat = nullptr;
    ASSERT_EQ(vm->machine->GetNetworkAdapter(0, &adapter), 0);
    ASSERT_EQ(adapter->get_NATEngine(&nat), 0);
    uint32_t count = 0;
    KrelBstr* list = nullptr;
    ASSERT_EQ(nat->get_Redirects(&count, &list), 0);
    EXPECT_EQ(count, 3u); // 5565, 5566 and 6000
    // The strings and the array belong to the caller. The strings go first, since they can only be
    // reached through the array.
    for (uint32_t i = 0; i < count; ++i)
        vmmgrGlueFunctions()->pfnComUnallocString(list[i]);
    vmmgrGlueFunctions()->pfnArrayOutFree(list);
    // Each getter handed out a reference of its own, which has to be given back before the session
    // closes.
    nat->Release();
    adapter->Release();
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, SettingsReachTheSessionMachine)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vmmgrGlueSetCPUCount(vm, 1), 0);
    EXPECT_EQ(vmmgrGlueSetMemorySize(vm, 300), 0);
    EXPECT_EQ(vmmgrGlueSetHwVirt(vm, 0), 0);
    EXPECT_EQ(vmmgrGlueSetHMForced(vm, 0), 0);
    EXPECT_EQ(vmmgrGlueEnablePageFusion(vm, 1), 0);
    const std::string j = journal();
    // The two virtualization switches reach the runtime by different ways: one as a property call,
    // the other as extra data, where the number becomes the text after the equals sign.
    for (const char* line : { "IMachine::put_CPUCount 1\n", "IMachine::put_MemorySize 300\n",
             "IMachine::SetHWVirtExProperty 1 0\n", "IMachine::SetExtraData VBoxInternal/HM/HMForced=0\n",
             "IMachine::put_PageFusionEnabled 1\n" })
        EXPECT_NE(j.find(line), std::string::npos) << line;

    // Refusals are reported with the runtime's code.
    XplTestLog log;
    // The glue passes a count of 0 on and leaves the refusal to the runtime, whose code then
    // appears in the log.
    EXPECT_EQ(vmmgrGlueSetCPUCount(vm, 0), -1);
    EXPECT_TRUE(log.contains("VMMGR E: SetCPUCount 0 failed. Err = 0x80070057\n"));
    krelTestFail("IMachine::put_PageFusionEnabled", KREL_E_FAIL, 1);
    EXPECT_EQ(vmmgrGlueEnablePageFusion(vm, 1), -1);
    // Logged as a warning only, yet the call still returns -1, so the caller decides whether the
    // start may go on without it.
    EXPECT_TRUE(log.contains("VMMGR W: Enabling Mem_Dedup failed. Err = 0x80004005\n"));
    // The disk-flush switch needs a running machine.
    EXPECT_EQ(vmmgrGlueConfigVDNoFlush(vm, 1), -1);
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, SecondSessionOfALockedMachineFails)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    VmmgrGlueVm* second = nullptr;
    {
        XplTestLog log;
        // A locked machine gives -1 and not XERR_NOMEDIUM: it was found, but no second session can
        // change it.
        EXPECT_EQ(vmmgrGlueOpenVm("Pie64", &second), -1);
        EXPECT_TRUE(log.contains("VMMGR E: Failed to get mutable machine Pie64."));
    }
    EXPECT_EQ(second, nullptr);
    vmmgrGlueCloseVm(vm);
    // Works only because the close released the lock, and because the failed attempt before it
    // kept nothing locked.
    EXPECT_EQ(vmmgrGlueOpenVm("Pie64", &second), 0);
    vmmgrGlueCloseVm(second);
    // Closing null is allowed, so a caller can close without checking after a failed open.
    vmmgrGlueCloseVm(nullptr);
}

TEST_F(VmmgrGlueTest, FailedStartCopiesTheErrorTextIntoTheBuffer)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    // Start copies at most size characters and adds no terminator. Size 0 leaves the buffer alone;
    // size 5 writes "VERR_" and the three old "#" stay behind it; size 8 fills everything up to
    // the zero in buf[8]. A caller therefore passes one less than its buffer's size and keeps the
    // last byte zero.
    struct {
        unsigned size;
        std::string expected;
    } cases[] = { { 0, "########" }, { 5, "VERR_###" }, { 8, "VERR_VMX" } };
    for (const auto& c : cases) {
        char buf[9] = "########";
        // One queued error serves one start, so each case queues its own.
        krelTestQueuePowerUpError("VERR_VMX_NO_VMX");
        EXPECT_EQ(vmmgrGlueStartVm(vm, buf, c.size), -1);
        EXPECT_EQ(std::string(buf), c.expected) << c.size;
    }
    // Here the power-up call itself is refused, instead of failing later with an error text. A
    // null buffer is accepted together with size 0.
    krelTestFail("IConsole::PowerUp", KREL_E_FAIL, 1);
    XplTestLog log;
    EXPECT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), -1);
    EXPECT_TRUE(log.contains("VMMGR E: PowerUp failed. rc = 0x80004005."));
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, EventLoopLogsStatesAndEndsWhenPoweredOff)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), 0);
    XplTestLog log;
    // The future of std::async joins its thread when destroyed. Declared after the log, it goes
    // first, so the loop has ended before the capture does.
    auto loop = std::async(std::launch::async, [vm] { return vmmgrGlueEventLoop(vm); });
    // The machine is paused only once the loop has started; an earlier change could be missing
    // from the states compared below.
    ASSERT_TRUE(waitForLine(log, "VMMGR I: Starting event loop..."));
    ASSERT_EQ(vm->console->Pause(), 0);
    vmmgrGlueResumeMachine(vm);
    // The same call is refused in SettingsReachTheSessionMachine, where the machine was never
    // started.
    EXPECT_EQ(vmmgrGlueConfigVDNoFlush(vm, 1), 0);
    EXPECT_EQ(vmmgrGluePowerDownMachine(vm), 0);
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    // The change to Running made by the start is absent because the loop began after it. One
    // power-down accounts for both Stopping and PoweredOff.
    EXPECT_EQ(stateLines(log), (std::vector<std::string> { "Paused", "Running", "Stopping", "PoweredOff" }));
    EXPECT_TRUE(log.contains("VMMGR I: Exited event loop."));
    // A powered-off machine cannot be powered down again.
    EXPECT_EQ(vmmgrGluePowerDownMachine(vm), -1);
    // A loop that starts after the end learns it at once.
    EXPECT_EQ(vmmgrGlueEventLoop(vm), 0);
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, RuntimeErrorsEndTheLoopOnlyForWholeIdentifiers)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), 0);
    // Each case carries the other's identifier, because a wrong match on the longer name must show
    // up as a different result. With its own identifier, the loop would end early with the
    // expected code and the mistake would pass.
    const struct {
        const char* id;
        int result;
        const char* other; // the other known identifier
    } cases[] = { { "HostMemoryLow", XERR_NOMEM, "DevAHCI_DISKFULL" },
        { "DevAHCI_DISKFULL", XERR_NOSPC, "HostMemoryLow" } };
    for (const auto& c : cases) {
        // A new log for each case, or the start line of the previous loop would end the wait
        // before this loop runs.
        XplTestLog log;
        auto loop = std::async(std::launch::async, [vm] { return vmmgrGlueEventLoop(vm); });
        ASSERT_TRUE(waitForLine(log, "Starting event loop..."));
        // A longer identifier that only begins with a known one is no end
        // (taken for one, it would end the loop with the other's result).
        ASSERT_EQ(krelTestRaiseRuntimeError("Pie64", (std::string(c.other) + "Soon").c_str(), 0), 0);
        ASSERT_EQ(krelTestRaiseRuntimeError("Pie64", c.id, 0), 0);
        ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(loop.get(), c.result) << c.id;
        // The loop has ended but the machine has not: it is only paused. It must be resumed here,
        // since the next case expects a running machine.
        EXPECT_EQ(krelTestMachineState("Pie64"), KREL_MACHINE_PAUSED);
        vmmgrGlueResumeMachine(vm);
        EXPECT_EQ(krelTestMachineState("Pie64"), KREL_MACHINE_RUNNING);
    }
    // An aborted machine ends the wait as well.
    XplTestLog log;
    auto loop = std::async(std::launch::async, [vm] { return vmmgrGlueEventLoop(vm); });
    ASSERT_TRUE(waitForLine(log, "Starting event loop..."));
    // The identifier is not one of the known ones. The last argument, 1 instead of 0, makes the
    // runtime abort the machine rather than pause it, and the loop reports that as XERR_IO.
    ASSERT_EQ(krelTestRaiseRuntimeError("Pie64", "SomethingFatal", 1), 0);
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(loop.get(), XERR_IO);
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, EventLoopGivesUpWhenTheRuntimeKeepsFailing)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), 0);

    // A few failed fetches are retried.
    krelTestFail("IEventSource::GetEvent", KREL_E_FAIL, 3);
    {
        XplTestLog log;
        auto loop = std::async(std::launch::async, [vm] { return vmmgrGlueEventLoop(vm); });
        ASSERT_TRUE(waitForLine(log, "Starting event loop..."));
        EXPECT_EQ(vmmgrGluePowerDownMachine(vm), 0);
        ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(loop.get(), 0);
    }
    // The first part powered the machine down, so it is started again for the second.
    ASSERT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), 0);
    // With -1 the failure does not wear off after some calls but lasts until krelTestReset.
    krelTestFail("IEventSource::GetEvent", KREL_E_FAIL, -1);
    XplTestLog log;
    // Called on the test's own thread: with every fetch failing, the loop has to end by itself.
    EXPECT_EQ(vmmgrGlueEventLoop(vm), -1);
    const auto lines = log.formatted();
    // An exact count: the loop neither gives up before the limit nor tries once more after it.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("GetEvent failed.") != std::string::npos; }),
        VMMGR_GLUE_EVENT_FETCH_LIMIT);
    // Unreadable events are skipped, the loop goes on.
    krelTestReset();
    // The machine is still running, as giving up on events did not stop it. That is why another
    // loop can follow without a new start.
    krelTestFail("IEvent::get_Type", KREL_E_FAIL, 1);
    XplTestLog skipped;
    auto loop = std::async(std::launch::async, [vm] { return vmmgrGlueEventLoop(vm); });
    ASSERT_TRUE(waitForLine(skipped, "Starting event loop..."));
    ASSERT_EQ(vm->console->Pause(), 0); // its event cannot be read
    EXPECT_EQ(vmmgrGluePowerDownMachine(vm), 0);
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    EXPECT_TRUE(skipped.contains("VMMGR W: cannot get event type. Err = 0x80004005\n"));
    // Paused is missing because the single scripted failure hit that event. The two later events
    // were read normally.
    EXPECT_EQ(stateLines(skipped), (std::vector<std::string> { "Stopping", "PoweredOff" }));
    vmmgrGlueCloseVm(vm);
}

TEST_F(VmmgrGlueTest, SwitchMediumStopsAtAFailedDetach)
{
    initBackend();
    makeInstance("Pie64");
    // Making the instance has filled the journal already. Without this, the searches below could
    // find calls that the switch did not make.
    krelTestClearJournal();
    krelTestFail("IMachine::DetachDevice", KREL_E_FAIL, 1);
    XplTestLog log;
    const std::string disk = (engine / "Pie64" / "Data_orig.vhdx").string();
    EXPECT_EQ(vmmgrGlueCreateNewVmSwitchMedium(nullptr, "Pie64", nullptr, disk.c_str()), -1);
    EXPECT_TRUE(log.contains("VMMGR E: DetachDevice failed. rc = 0x80004005\n"));
    // The old disk is detached before the new one is opened, so a failed detach ends the switch
    // with the new disk untouched.
    EXPECT_EQ(journal().find("IVirtualBox::OpenMedium"), std::string::npos);
    // The session was closed on the way out.
    EXPECT_NE(journal().find("ISession::UnlockMachine"), std::string::npos);
    EXPECT_EQ(vmmgrGlueCreateNewVmSwitchMedium(nullptr, "Nope", nullptr, disk.c_str()), XERR_NOMEDIUM);
}

TEST_F(VmmgrGlueTest, DataDiskCanBeReadDetachedAndAttached)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    // Gives the file name without its folder, in memory that the caller releases with xmemFree.
    char* name = vmmgrGlueGetVmDataDiskName(vm);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Data.vhdx");
    xmemFree(name);
    EXPECT_EQ(vmmgrGlueDetachDataDisk(vm), 0);
    {
        XplTestLog log;
        // An empty disk slot gives null and a log line; a second detach below fails instead of
        // passing silently.
        EXPECT_EQ(vmmgrGlueGetVmDataDiskName(vm), nullptr);
        EXPECT_TRUE(log.contains("VMMGR E: Failed to get SATA(1,0) attachment."));
        EXPECT_EQ(vmmgrGlueDetachDataDisk(vm), -1);
    }
    const std::string orig = (engine / "Pie64" / "Data_orig.vhdx").string();
    EXPECT_EQ(vmmgrGlueAttachDataDisk(vm, orig.c_str()), 0);
    name = vmmgrGlueGetVmDataDiskName(vm);
    EXPECT_STREQ(name, "Data_orig.vhdx");
    xmemFree(name);
    // Detach and attach change the session's machine. The file read at the end shows them only
    // because the settings are saved before the close.
    EXPECT_EQ(vmmgrGlueSaveSettings(vm), 0);
    vmmgrGlueCloseVm(vm);
    // The disk was attached by its full path, but the machine file stores it relative to its own
    // folder.
    EXPECT_NE(
        readText(engine / "Pie64" / "Pie64.krel").find("location=\"Data_orig.vhdx\""), std::string::npos);
}

TEST_F(VmmgrGlueTest, RuntimeSavesThatFailHalfWayKeepTheirFiles)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    const fs::path file = engine / "Pie64" / "Pie64.krel";
    const fs::path prev = engine / "Pie64" / "Pie64.krel-prev";
    const std::string before = readText(file);
    // Removed so that finding it after the failed save could only mean that this save had made it.
    fs::remove(prev);
    // Gives the save a real change to write, so the file's content can differ once a save
    // succeeds.
    ASSERT_EQ(vmmgrGlueDetachDataDisk(vm), 0);
    {
        // The disk fills half way through the machine file.
        KboTestFileSizeLimit full(before.size() / 2);
        // The size limit lasts as long as this block. It has to be gone before the second save,
        // which needs the room.
        EXPECT_NE(vmmgrGlueSaveSettings(vm), 0);
    }
    EXPECT_EQ(readText(file), before);
    // The failed save cleans up its partly written copy, and the machine file keeps its old
    // content in full.
    EXPECT_FALSE(fs::exists(file.string() + "-tmp"));
    EXPECT_FALSE(fs::exists(prev)); // the old file became no previous copy either
    // With room again the save goes through, and the old file is the previous copy.
    EXPECT_EQ(vmmgrGlueSaveSettings(vm), 0);
    EXPECT_NE(readText(file), before);
    EXPECT_EQ(readText(prev), before);
    vmmgrGlueCloseVm(vm);

    // The machine registry: a second machine's entry does not fit.
    const fs::path global = engine / "Manager" / "KrelGlobal.xml";
    const std::string registry = readText(global);
    const fs::path other = layOutImage("Nougat32") / "Nougat32.krel";
    // A complete machine file that the registry does not know yet, so registering it has to add an
    // entry.
    fs::copy_file(engine / "Nougat32" / "Android.krel.in", other);
    {
        // Ten bytes above the present size: a registry of 1000 bytes may grow to 1010. The old
        // content would fit, but not with a further entry.
        KboTestFileSizeLimit full(registry.size() + 10);
        EXPECT_NE(vmmgrGlueRegisterVmByFileName(other.c_str()), 0);
    }
    EXPECT_EQ(readText(global), registry);
    EXPECT_FALSE(fs::exists(global.string() + "-tmp"));
}

TEST_F(VmmgrGlueTest, MachineListNamesEveryRegisteredMachine)
{
    initBackend();
    makeInstance("Pie64");
    makeInstance("Nougat32");
    // A machine whose file went missing is listed as inaccessible.
    fs::rename(engine / "Nougat32" / "Nougat32.krel", engine / "Nougat32" / "away");
    VmmgrGlueVmListIterator* it = nullptr;
    ASSERT_EQ(vmmgrGlueInitVmListIterator(&it), 0);
    std::vector<std::string> names;
    int inaccessible = 0;
    // Three outcomes are told apart: XERR_NOENT ends the list, XERR_ACCES stands for one
    // unreadable machine and the walk goes on, and 0 hands over a name that the caller frees.
    // Taking XERR_ACCES for the end would drop the machines after it.
    for (;;) {
        char* name = nullptr;
        const int rc = vmmgrGlueVmListNext(it, &name);
        if (rc == XERR_NOENT)
            break;
        if (rc == XERR_ACCES) {
            ++inaccessible;
            continue;
        }
        ASSERT_EQ(rc, 0);
        names.push_back(name);
        xmemFree(name);
    }
    vmmgrGlueFreeVmListIterator(it);
    EXPECT_EQ(names, std::vector<std::string> { "Pie64" });
    EXPECT_EQ(inaccessible, 1);
}

TEST_F(VmmgrGlueTest, DeletingALockedMachineShowsTheRuntimesError)
{
    VmmgrGlueVm* vm = openPie64();
    ASSERT_NE(vm, nullptr);
    {
        XplTestLog log;
        // The session opened above holds the lock, so the runtime refuses to unregister the
        // machine and its own error text goes to the log.
        EXPECT_EQ(vmmgrGlueDeleteInstance("Pie64"), -1);
        EXPECT_TRUE(log.contains("VMMGR E: Unregister failed for Pie64. rc = 0x80bb0007\n"));
        EXPECT_TRUE(log.contains("VMMGR E: Extended error info (IVirtualBoxErrorInfo):"));
        EXPECT_TRUE(log.contains("VMMGR E:   resultCode=0x80bb0007\n"));
        EXPECT_TRUE(
            log.contains("VMMGR E:   text=Cannot unregister the machine 'Pie64' while it is locked\n"));
    }
    vmmgrGlueCloseVm(vm);
    // After the close the same call succeeds and takes the machine file and the attached data disk
    // with it.
    EXPECT_EQ(vmmgrGlueDeleteInstance("Pie64"), 0);
    EXPECT_FALSE(fs::exists(engine / "Pie64" / "Pie64.krel"));
    EXPECT_FALSE(fs::exists(engine / "Pie64" / "Data.vhdx"));
    EXPECT_TRUE(fs::exists(engine / "Pie64" / "Data_orig.vhdx")); // not attached: stays
    // Deleting a machine that is no longer registered gives -1, unlike opening one, which gives
    // XERR_NOMEDIUM.
    EXPECT_EQ(vmmgrGlueDeleteInstance("Pie64"), -1);
}

TEST_F(VmmgrGlueTest, ScriptFileControlsTheRuntimeOfAnotherProcess)
{
    const fs::path script = data / "krel-script.json";
    writeText(script,
        R"({"fail": {"IVirtualBox::FindMachine": {"hr": "0x80004005", "count": 1}},
            "powerUpErrors": ["VERR_VMX_NO_VMX"]})");
    // The variable is needed only while the client starts. It is cleared right after, so later
    // starts do not load the script, while what it set up stays in force.
    xprocSetEnv("KBO_TEST_KREL_SCRIPT", script.string());
    initBackend();
    xprocSetEnv("KBO_TEST_KREL_SCRIPT", "");
    makeInstance("Pie64");
    VmmgrGlueVm* vm = nullptr;
    // The scripted code is a general failure, yet the result is the same as for an unknown name: a
    // failed lookup is reported as XERR_NOMEDIUM here too.
    EXPECT_EQ(vmmgrGlueOpenVm("Pie64", &vm), XERR_NOMEDIUM); // scripted once
    ASSERT_EQ(vmmgrGlueOpenVm("Pie64", &vm), 0);
    char text[64] = {};
    // One byte less than the buffer, since the copied text gets no terminator; the zero-filled
    // last byte ends it.
    EXPECT_EQ(vmmgrGlueStartVm(vm, text, sizeof(text) - 1), -1);
    EXPECT_STREQ(text, "VERR_VMX_NO_VMX");
    // The script queued one power-up error and the first start used it up.
    EXPECT_EQ(vmmgrGlueStartVm(vm, text, sizeof(text) - 1), 0);
    vmmgrGlueCloseVm(vm);
}

// The guest of a machine a process leaves running as it exits. Made before
// main, this object goes after every static the runtime makes later (its
// state, its log's folder): its guest powers off only then, and the runtime
// logs the state change from the guest thread while the exit goes on.
class VmmgrGlueExitGuest {
public:
    ~VmmgrGlueExitGuest()
    {
        // Null except in the child process of the exit test, so elsewhere the destructor does
        // nothing.
        if (!guest)
            return;
        // The power-off is posted to the guest, and the wait after it holds up the exit until the
        // machine has ended. Without the wait, the process could be gone before the last state
        // change is logged.
        guest->post([](Simguest& g) { g.powerOff(0); });
        guest->machine().waitForFinish();
    }
    // Not owned. The child sets it once its machine runs.
    Simguest* guest = nullptr;
};

VmmgrGlueExitGuest gVmmgrGlueExitGuest;

// A guest without drivers: it runs until it is told to power off.
void vmmgrGlueBareGuest(Simguest*, void*) { }

TEST_F(VmmgrGlueTest, MachineEndingAsTheClientExitsLogsIntoTheRuntimesLog)
{
    // The test body runs in two processes. The parent starts a child that takes this branch,
    // leaves a machine running and exits; the parent then examines what the exit left on disk.
    if (xplTestIsChild()) {
        // An empty folder made for this child, so any file found in it later was written by the
        // child.
        fs::current_path(xprocGetEnv("VMMGR_TEST_EXIT_CWD"));
        // Has to be set before the machine starts. The bare guest does nothing on its own, so the
        // machine is still running when the child returns.
        krelTestSetGuestSetup(&vmmgrGlueBareGuest, nullptr);
        VmmgrGlueVm* vm = openPie64();
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vmmgrGlueStartVm(vm, nullptr, 0), 0);
        gVmmgrGlueExitGuest.guest = krelTestGuest("Pie64");
        ASSERT_NE(gVmmgrGlueExitGuest.guest, nullptr);
        return; // the session stays open, the machine running
    }
    const fs::path cwd = kboTestMakeDir("exit-cwd");
    XprocHandle child;
    ASSERT_EQ(xplTestStartChild(&child, { { "VMMGR_TEST_EXIT_CWD", cwd.string() } }), 0);
    // Returns only after the child is gone, so the log is complete when read. A child that fails,
    // even during its exit, does not give 0.
    ASSERT_EQ(xplTestFinish(&child), 0);
    // The child's runtime home is this test's: the same root, the same folder.
    const std::string log = readText(engine / "Manager" / "KrelRuntime.log");
    EXPECT_NE(log.find("Pie64 state Running\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Pie64 state PoweredOff\n"), std::string::npos) << log;
    // Nothing lands in the working directory of the process.
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(cwd))
        stray.push_back(e.path().filename().string());
    EXPECT_EQ(stray, std::vector<std::string> {});
}

TEST(VmmgrGlueNames, MachineStateNames)
{
    // The names have a gap: 18 and 22 are named, while 19 between them is not. Values in the gap
    // and past the end give "no idea", whereas 0 has a text of its own.
    EXPECT_STREQ(vmmgrGlueMachineStateName(0), "<null>");
    EXPECT_STREQ(vmmgrGlueMachineStateName(1), "PoweredOff");
    EXPECT_STREQ(vmmgrGlueMachineStateName(18), "DeletingSnapshotPaused");
    EXPECT_STREQ(vmmgrGlueMachineStateName(19), "no idea");
    EXPECT_STREQ(vmmgrGlueMachineStateName(22), "SettingUp");
    EXPECT_STREQ(vmmgrGlueMachineStateName(23), "no idea");
}

} // namespace
