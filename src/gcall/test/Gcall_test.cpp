// Guest calls on the simulated machine: the simulated guest keeps a request
// open on "gcal" (sim/simguest/SimguestGcall) and reads each call as the
// guest does.

#include "gcall/Gcall.h"

#include "simguest/Simguest.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/XplTestLog.h"
#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Ties the simulated guest's opcode range and buffer size to the header's, so a change made on one
// side only stops the build instead of showing up as puzzling test failures.
static_assert(SIMGUEST_GCALL_FIRST == GcallSetDeviceProfile && SIMGUEST_GCALL_LAST == GcallStartRecording);
static_assert(SIMGUEST_GCALL_BUFFER_SIZE == GCALL_BUFFER_SIZE);

// Shifts the value out lowest byte first, so the result does not depend on the host's byte order:
// 1021 (0x3FD) becomes FD 03 00 00.
void le32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An expected message built field by field; the length word is filled last.
class Golden {
public:
    // Writes the opcode and then a zero in bytes 4 to 7. The total length is not known until the
    // last argument is appended, so bytes() fills that place.
    explicit Golden(uint32_t opcode)
    {
        le32(mBytes, opcode);
        le32(mBytes, 0);
    }
    // The cast keeps the two's complement bits, so -1 goes out as FF FF FF FF. Returning the
    // object lets a case chain its arguments in wire order.
    Golden& i(int32_t v)
    {
        le32(mBytes, static_cast<uint32_t>(v));
        return *this;
    }
    // The count includes the NUL and is taken in bytes, not characters: "ca" gives 03 00 00 00,
    // the two letters and 00, seven bytes in all.
    Golden& s(const std::string& t)
    {
        le32(mBytes, static_cast<uint32_t>(t.size() + 1));
        mBytes.insert(mBytes.end(), t.begin(), t.end());
        mBytes.push_back(0);
        return *this;
    }
    // Patches the length into a copy, so the object itself keeps its zero and could still be
    // extended. Golden(1037).i(5) holds 4 + 4 + 4 bytes, so bytes 4 to 7 become 0C 00 00 00.
    Bytes bytes() const
    {
        Bytes b = mBytes;
        const uint32_t n = static_cast<uint32_t>(b.size());
        for (int k = 0; k < 4; ++k)
            b[4 + k] = static_cast<uint8_t>(n >> (8 * k));
        return b;
    }

private:
    Bytes mBytes;
};

// Gives each test its own machine and guest. A test calls boot() with the guest behaviour it
// needs, notes the journal's position, makes guest calls and then checks what the guest journalled
// from that position on.
class GcallTest : public testing::Test {
protected:
    void SetUp() override
    {
        vmsgSetMachine(nullptr); // a device of no machine, no services
        // The channel, the open request and the queue outlive a fixture object, so what an earlier
        // test left behind must be dropped before boot() registers the service again.
        gcallResetForTest();
    }
    void TearDown() override
    {
        // Callers still waiting for the guest return before it goes away.
        gcallLibFini();
        // The guest was built on the machine's engine, so it has to go before the machine does.
        guest.reset();
        machine.reset();
        gcallResetForTest();
        vmsgSetMachine(nullptr); // a device of no machine, no services
    }

    // The service is registered after the device got its machine and before the machine starts, so
    // that the guest finds it when it connects. The tests use the config's first flag for a
    // request open from the start and the second for reopening after each call. A failing ASSERT
    // here leaves only this helper, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    void boot(SimguestGcallConfig config = {})
    {
        machine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
        guest = std::make_unique<Simguest>(machine->engine());
        vmsgDrv = &guest->addDriver<SimguestVmsg>();
        gcallDrv = &guest->addDriver<SimguestGcall>(*vmsgDrv, config);
        vmsgSetMachine(machine.get());
        ASSERT_EQ(gcallLibInit(), 0);
        vmsgInitRegisteredServices();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
    }

    // Collects messages the guest rejected ("bad") along with the good ones, so a malformed
    // message raises the count instead of going unnoticed.
    std::vector<SimguestEvent> calls(size_t from = 0)
    {
        std::vector<SimguestEvent> out;
        for (SimguestEvent& e : guest->journal().snapshot(from))
            if (e.source == "gcall" && (e.kind == "call" || e.kind == "bad"))
                out.push_back(std::move(e));
        return out;
    }

    // The position must be read from the journal before the call is sent. Read afterwards, it
    // could already lie behind the event, and the wait would run into its time limit.
    std::optional<SimguestEvent> waitCall(size_t from)
    {
        return guest->journal().waitFor(
            [](const SimguestEvent& e) {
                return e.source == "gcall" && (e.kind == "call" || e.kind == "bad");
            },
            SIMGUEST_WAIT, from);
    }

    // Waits for n calls from position from on.
    bool waitCalls(size_t n, size_t from)
    {
        // The count lives outside the predicate and grows as events are shown to it, so it relies
        // on seeing each event once. The wait ends at the nth call and says nothing about further
        // ones; tests that need an exact number also check calls().
        size_t seen = 0;
        return guest->journal()
            .waitFor(
                [&](const SimguestEvent& e) {
                    if (e.source == "gcall" && (e.kind == "call" || e.kind == "bad"))
                        ++seen;
                    return seen == n;
                },
                SIMGUEST_WAIT, from)
            .has_value();
    }

    // Declared before the guest so that, members being destroyed in reverse order, the guest still
    // goes first when TearDown has not reset them.
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    // Both driver pointers are borrowed from the guest: boot() sets them, and they must not be
    // used once the guest is reset.
    SimguestVmsg* vmsgDrv = nullptr;
    SimguestGcall* gcallDrv = nullptr;
};

TEST_F(GcallTest, EncodersWriteTheGoldenBytes)
{
    ASSERT_NO_FATAL_FAILURE(boot());

    // The first four messages are spelled out without Golden, so an error in that helper cannot
    // hide the same error in the encoders.
    Bytes synchronizeTime;
    le32(synchronizeTime, 1021); // opcode SynchronizeTime
    le32(synchronizeTime, 8); // length: the header only

    Bytes enableAdb;
    le32(enableAdb, 1014); // opcode EnableAdb
    le32(enableAdb, 12); // length
    le32(enableAdb, 1); // enable

    Bytes clearAppData;
    le32(clearAppData, 1017); // opcode ClearAppData
    le32(clearAppData, 24); // length: 8 + 4 + 12
    le32(clearAppData, 12); // count: 11 characters and the NUL
    for (char c : std::string("com.example"))
        clearAppData.push_back(static_cast<uint8_t>(c)); // the package
    clearAppData.push_back(0); // its NUL

    Bytes launchActivity;
    le32(launchActivity, 1010); // opcode LaunchActivity
    le32(launchActivity, 31); // 8 + (4 + 4) + (4 + 1) + (4 + 6)
    le32(launchActivity, 4); // package count
    launchActivity.insert(launchActivity.end(), { 'p', 'k', 'g', 0 });
    le32(launchActivity, 1); // the empty activity: its NUL only
    launchActivity.push_back(0);
    le32(launchActivity, 6); // extra count
    launchActivity.insert(launchActivity.end(), { 'e', 'x', 't', 'r', 'a', 0 });

    // The call is wrapped in a function so that it runs inside the loop, after the journal
    // position has been taken, and not while the table is built.
    struct Case {
        const char* what;
        std::function<int()> send;
        Bytes expected;
    };
    const Case cases[] = {
        { "no arguments", [] { return gcallSynchronizeTimeRpc(); }, synchronizeTime },
        { "one integer", [] { return gcallEnableAdbRpc(1); }, enableAdb },
        { "one text", [] { return gcallClearAppDataRpc("com.example"); }, clearAppData },
        { "an empty text among others", [] { return gcallLaunchActivityRpc("pkg", "", "extra"); },
            launchActivity },
        { "negative integers", [] { return gcallSendMouseDataRpc(-1, 32767, 0, -2); },
            Golden(1020).i(-1).i(32767).i(0).i(-2).bytes() },
        { "four texts", [] { return gcallSetCustomDeviceProfileRpc("Maker", "Brand", "Model", "ca"); },
            Golden(1001).s("Maker").s("Brand").s("Model").s("ca").bytes() },
        { "integer then texts", [] { return gcallClipwrightEffectControlRpc(7, "flash", "{\"a\":1}"); },
            Golden(1025).i(7).s("flash").s("{\"a\":1}").bytes() },
        { "the lower-case one", [] { return gcallshowNativeMousePointerRpc(1); }, Golden(1033).i(1).bytes() },
        { "the first", [] { return gcallSetDeviceProfileRpc("p1", "sel"); },
            Golden(1000).s("p1").s("sel").bytes() },
        { "the last", [] { return gcallStartRecordingRpc(5); }, Golden(1037).i(5).bytes() },
        { "UTF-8 text counts bytes", [] { return gcallSetLocaleRpc("fr-\xC3\xA9"); },
            Golden(1002).s("fr-\xC3\xA9").bytes() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = guest->journal().size();
        ASSERT_EQ(c.send(), 0);
        auto e = waitCall(from);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, "call");
        // Compared before the contents because a wrong size is easier to read in a failure than
        // two byte dumps.
        EXPECT_EQ(e->data.size(), c.expected.size());
        EXPECT_EQ(e->data, c.expected);
    }
}

TEST_F(GcallTest, EveryEncoderSendsItsOpcodeAndArgumentsAsTheGuestReadsThem)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // Opcodes are given as plain numbers, not through GcallOpcode, so renumbering the enum by
    // mistake fails here.
    struct Case {
        uint32_t opcode;
        std::function<int()> send;
    };
    const Case cases[] = {
        { 1000, [] { return gcallSetDeviceProfileRpc("a", "b"); } },
        { 1001, [] { return gcallSetCustomDeviceProfileRpc("a", "b", "c", "d"); } },
        { 1002, [] { return gcallSetLocaleRpc("en"); } },
        { 1003, [] { return gcallRootDeviceRpc(1); } },
        { 1004, [] { return gcallEnableInputDebuggingRpc(1, 0); } },
        { 1005, [] { return gcallSetPreferredOrientationRpc(2); } },
        { 1006, [] { return gcallSetMaxFpsRpc(60); } },
        { 1007, [] { return gcallInstallApkRpc("a.apk", "x", "y"); } },
        { 1008, [] { return gcallUninstallAppRpc("p"); } },
        { 1009, [] { return gcallTakeScreenshotRpc(); } },
        { 1010, [] { return gcallLaunchActivityRpc("p", "a", "e"); } },
        { 1011, [] { return gcallLaunchUrlRpc("https://example.com"); } },
        { 1012, [] { return gcallImportFilesRpc("f"); } },
        { 1013, [] { return gcallExportFilesRpc("f"); } },
        { 1014, [] { return gcallEnableAdbRpc(0); } },
        { 1015, [] { return gcallEnableNativeMouseRpc(1, 1); } },
        { 1016, [] { return gcallSetClipboardTextRpc("clip"); } },
        { 1017, [] { return gcallClearAppDataRpc("p"); } },
        { 1018, [] { return gcallLaunchAppStoreRpc("s", "p", "e", "src"); } },
        { 1019, [] { return gcallSendAccelerometerDataRpc(1, 2, 3); } },
        { 1020, [] { return gcallSendMouseDataRpc(1, 2, 3, 4); } },
        { 1021, [] { return gcallSynchronizeTimeRpc(); } },
        { 1022, [] { return gcallSetVolumeRpc(0, 9); } },
        { 1023, [] { return gcallLaunchAppStoreSearchRpc("s", "q"); } },
        { 1024, [] { return gcallSetGamepadStateRpc(1); } },
        { 1025, [] { return gcallClipwrightEffectControlRpc(1, "n", "d"); } },
        { 1026, [] { return gcallAffiliateTrackingForPackageRpc("p", "s", "e"); } },
        { 1027, [] { return gcallGetZintraAccountsRpc(-1); } },
        { 1028, [] { return gcallAddZintraAccountRpc("{}"); } },
        { 1029, [] { return gcallRemoveZintraAccountRpc("a@b.c"); } },
        { 1030, [] { return gcallEnableSignInPopupRpc(1); } },
        { 1031, [] { return gcallEnableClickSoundRpc(0); } },
        { 1032, [] { return gcallStopAppRpc("p"); } },
        { 1033, [] { return gcallshowNativeMousePointerRpc(0); } },
        { 1034, [] { return gcallSetDifferentImagesPkgRpc("p"); } },
        { 1035, [] { return gcallSetCustomAppOrientationRpc("[]"); } },
        { 1036, [] { return gcallSetAirplaneModeRpc(1); } },
        { 1037, [] { return gcallStartRecordingRpc(1); } },
    };
    // 1037 - 1000 + 1 = 38, one case for each opcode. A new opcode needs its own row and a new
    // count here.
    ASSERT_EQ(std::size(cases), 38u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        const size_t from = guest->journal().size();
        ASSERT_EQ(c.send(), 0);
        auto e = waitCall(from);
        ASSERT_TRUE(e.has_value());
        // The guest's own table of the calls' arguments accepts the message.
        const SimguestGcallMessage m = SimguestGcall::parse(e->data);
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.opcode, c.opcode);
        // Compares the length word inside the message with the number of bytes the guest actually
        // received.
        EXPECT_EQ(m.length, e->data.size());
    }
}

TEST_F(GcallTest, AMessageOverTheLimitIsRefusedAndTheNextOneGoesThrough)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // 8 header bytes + 4 count bytes + the text + its NUL.
    const std::string fits(GCALL_MESSAGE_MAX - 13, 'x');
    // One character more than fits: 4084 characters make 8 + 4 + 4084 + 1 = 4097 bytes, while the
    // 4083 above give exactly 4096.
    const std::string over(GCALL_MESSAGE_MAX - 12, 'x');

    size_t from = guest->journal().size();
    ASSERT_EQ(gcallSetClipboardTextRpc(fits), 0);
    auto e = waitCall(from);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->data.size(), GCALL_MESSAGE_MAX);
    EXPECT_EQ(SimguestGcall::parse(e->data).textArg(0), fits);

    from = guest->journal().size();
    EXPECT_EQ(gcallSetClipboardTextRpc(over), XERR_MSGSIZE);
    // A refused size hands out no buffer, so nothing is held and no gcallSendEncBuffer may follow.
    EXPECT_EQ(gcallGetEncBuffer(GCALL_MESSAGE_MAX + 1), nullptr);
    // The open request is still there for the next call.
    ASSERT_EQ(gcallLaunchUrlRpc("u"), 0);
    e = waitCall(from);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, "LaunchUrl");
    // The position was taken before both refused attempts, so a single event proves that neither
    // of them reached the guest.
    EXPECT_EQ(calls(from).size(), 1u);
}

TEST_F(GcallTest, ACallerEncodingItsOwnMessageUsesTheOpenRequest)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // This opcode has no arguments, so the message is just the header: eight bytes with a length
    // word of 8.
    const Bytes expected = Golden(1009).bytes();
    const size_t from = guest->journal().size();
    uint8_t* buffer = gcallGetEncBuffer(static_cast<uint32_t>(expected.size()));
    ASSERT_NE(buffer, nullptr);
    std::copy(expected.begin(), expected.end(), buffer);
    // Has to run on the thread that took the buffer, since the buffer belongs to that thread
    // between the two halves.
    ASSERT_EQ(gcallSendEncBuffer(), 0);
    auto e = waitCall(from);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->data, expected);
    // The first send used up the taken buffer, so a second one without a new gcallGetEncBuffer is
    // an error and not a repeat of the message.
    EXPECT_EQ(gcallSendEncBuffer(), XERR_INVAL) << "nothing taken";
}

TEST_F(GcallTest, ConcurrentCallersTakeOneRequestEach)
{
    ASSERT_NO_FATAL_FAILURE(boot({ true, false })); // one request open, not reopened by itself
    const size_t from = guest->journal().size();
    auto first = std::async(std::launch::async, [] { return gcallStopAppRpc("one"); });
    auto second = std::async(std::launch::async, [] { return gcallStopAppRpc("two"); });
    ASSERT_TRUE(waitCalls(1, from));
    // One caller got the open request; the other waits for the guest's next.
    auto ready = [](std::future<int>& f) { return f.wait_for(0s) == std::future_status::ready; };
    const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
    // The guest may journal the call before the sending thread has returned, so the test polls
    // until one future is ready, with a deadline against hanging.
    while (!ready(first) && !ready(second) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Gives the second caller time to return wrongly; without the pause the next check could pass
    // merely because that thread was slow.
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(ready(first), ready(second)) << "exactly one call is through";
    EXPECT_EQ(calls(from).size(), 1u);

    // Must come before both get() calls: the caller left over can only return once this request is
    // open.
    ASSERT_TRUE(guest->run([&](Simguest& g) { gcallDrv->openRequest(g); }));
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    ASSERT_TRUE(waitCalls(2, from));
    std::vector<std::string> packages;
    for (const SimguestEvent& e : calls(from))
        packages.push_back(SimguestGcall::parse(e.data).textArg(0));
    // Either thread may win the first request, so the order of arrival is not part of the
    // expectation.
    std::sort(packages.begin(), packages.end());
    EXPECT_EQ(packages, (std::vector<std::string> { "one", "two" }));
}

TEST_F(GcallTest, ACallerWaitsUntilTheGuestOpensARequest)
{
    ASSERT_NO_FATAL_FAILURE(boot({ false, true })); // connected, nothing open yet
    const size_t from = guest->journal().size();
    auto caller = std::async(std::launch::async, [] { return gcallSetVolumeRpc(1, 3); });
    // A timeout is the wanted result here: it shows that the call is blocked and has not returned
    // early with an error or been queued.
    EXPECT_EQ(caller.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(guest->run([&](Simguest& g) { gcallDrv->openRequest(g); }));
    EXPECT_EQ(caller.get(), 0);
    auto e = waitCall(from);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->data, Golden(1022).i(1).i(3).bytes());
}

TEST_F(GcallTest, TheGuiThreadWaitsBoundedAndItsCallsFollowInOrder)
{
    ASSERT_NO_FATAL_FAILURE(boot({ false, true }));
    // Shortens the default of 500 ms, as the first call below has to sit out the whole wait.
    gcallSetGuiWait(50ms);
    const size_t from = guest->journal().size();
    // The mark applies to the calling thread, so a thread of its own keeps the test's main thread
    // unmarked. The first call waits 50 ms and is then queued; the second joins the queue behind
    // it.
    std::thread gui([] {
        gcallMarkGuiThread();
        EXPECT_EQ(gcallLaunchUrlRpc("first"), 0);
        EXPECT_EQ(gcallLaunchUrlRpc("second"), 0);
    });
    gui.join(); // returned although the guest has no request open
    EXPECT_EQ(gcallDeferredCount(), 2u);
    EXPECT_TRUE(calls(from).empty());

    // One request is enough for two calls, because this config makes the guest open the next one
    // after each call.
    ASSERT_TRUE(guest->run([&](Simguest& g) { gcallDrv->openRequest(g); }));
    ASSERT_TRUE(waitCalls(2, from));
    const auto got = calls(from);
    EXPECT_EQ(SimguestGcall::parse(got[0].data).textArg(0), "first");
    EXPECT_EQ(SimguestGcall::parse(got[1].data).textArg(0), "second");
    EXPECT_EQ(gcallDeferredCount(), 0u);
}

TEST_F(GcallTest, ADeferringThreadNeverWaitsForTheGuest)
{
    ASSERT_NO_FATAL_FAILURE(boot({ false, true }));
    const size_t from = guest->journal().size();
    {
        // The inner block ends the scope before the guest opens a request, which shows that a
        // queued call is still delivered after its scope is gone.
        GcallDeferScope defer;
        EXPECT_EQ(gcallStopAppRpc("late"), 0);
    }
    EXPECT_EQ(gcallDeferredCount(), 1u);
    ASSERT_TRUE(guest->run([&](Simguest& g) { gcallDrv->openRequest(g); }));
    auto e = waitCall(from);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->data, Golden(1032).s("late").bytes());
}

TEST_F(GcallTest, TheSenderHoldsOnlyABoundedQueue)
{
    ASSERT_NO_FATAL_FAILURE(boot({ false, true }));
    // Without the scope the very first call would block, since the guest never opens a request in
    // this test. For the same reason nothing drains the queue while it fills.
    GcallDeferScope defer;
    for (size_t i = 0; i < GCALL_DEFER_MAX; ++i)
        ASSERT_EQ(gcallSetMaxFpsRpc(static_cast<int>(i)), 0);
    // The 256 calls of the loop fill the queue, so this is the 257th. The count below stays at 256
    // because a refused call is not added.
    EXPECT_EQ(gcallSetMaxFpsRpc(1), XERR_NOBUFS);
    EXPECT_EQ(gcallDeferredCount(), GCALL_DEFER_MAX);
}

TEST_F(GcallTest, FiniReleasesWaitingCallersAndRefusesLaterOnes)
{
    ASSERT_NO_FATAL_FAILURE(boot({ false, true }));
    auto caller = std::async(std::launch::async, [] { return gcallTakeScreenshotRpc(); });
    EXPECT_EQ(caller.wait_for(50ms), std::future_status::timeout);
    // TearDown calls this again after the test, so gcallLibFini has to stand being called twice.
    gcallLibFini();
    EXPECT_EQ(caller.get(), XERR_NODEV);
    EXPECT_EQ(gcallTakeScreenshotRpc(), XERR_NODEV);
    // Eight bytes is a valid message size, so the null comes from the shutdown and not from the
    // size limit.
    EXPECT_EQ(gcallGetEncBuffer(8), nullptr);
}

TEST_F(GcallTest, SecretsStayOutOfTheLog)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    XplTestLog log;
    ASSERT_EQ(gcallAddZintraAccountRpc("{\"Token\":\"tok-123\"}"), 0);
    ASSERT_EQ(gcallRemoveZintraAccountRpc("jane.doe@example.com"), 0);
    ASSERT_EQ(gcallSetClipboardTextRpc("my password"), 0);
    ASSERT_EQ(gcallLaunchActivityRpc("pkg", "act", "x"), 0);
    ASSERT_EQ(gcallClipwrightEffectControlRpc(10, "user-1", "tok-456"), 0); // the account's token
    ASSERT_EQ(gcallClipwrightEffectControlRpc(1, "fx", "Boom"), 0);
    // The lines are read without waiting for the guest, as the checks concern only what the calls
    // log on this side.
    const auto lines = XplTestLog::texts(XLOG_MOD_GCALL);
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    EXPECT_EQ(all.find("tok-123"), std::string::npos) << all;
    EXPECT_EQ(all.find("jane.doe"), std::string::npos) << all;
    EXPECT_EQ(all.find("my password"), std::string::npos) << all;
    EXPECT_EQ(all.find("tok-456"), std::string::npos) << all;
    // With code 10 only the last text is masked and the name stays readable. The next check makes
    // the same call with code 1 and expects its text in full, so masking must depend on the code.
    EXPECT_NE(all.find("gcallClipwrightEffectControlRpc(10, user-1, ***)"), std::string::npos) << all;
    EXPECT_NE(all.find("gcallClipwrightEffectControlRpc(1, fx, Boom)"), std::string::npos) << all;
    EXPECT_NE(all.find("gcallAddZintraAccountRpc(xxxxx)"), std::string::npos) << all;
    // Masking keeps the first letter and the domain, enough to tell accounts apart in a log
    // without showing the whole name.
    EXPECT_NE(all.find("gcallRemoveZintraAccountRpc(j***@example.com)"), std::string::npos) << all;
    EXPECT_NE(all.find("gcallLaunchActivityRpc(pkg, act, x)"), std::string::npos) << all;
    // A call also logs its return with the arguments repeated, so masking has to cover that line
    // as well; the searches for secrets above run over both.
    EXPECT_NE(all.find("returning from gcallLaunchActivityRpc(pkg, act, x)"), std::string::npos) << all;
}

} // namespace
