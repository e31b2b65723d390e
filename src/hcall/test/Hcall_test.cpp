// Host calls on the simulated machine: the simulated guest sends them on
// "hcal" (sim/simguest/SimguestHcall) exactly as the guest does, and
// reads the answers in the channel's response buffer.

#include "hcall/Hcall.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "inp/Inp.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestServices.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "vmsg/Vmsg.h"
#include "xpl/Xerr.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The run's end: the worker stops before exit destroys what its tasks read.
struct HcallStopAtExit : testing::Environment {
    void TearDown() override { hcallLibFini(); }
};
// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object, which is why it is allocated with new and not deleted here.
// Nothing reads the pointer; it exists so that the registration has something to initialize.
[[maybe_unused]] testing::Environment* const gStopAtExit
    = testing::AddGlobalTestEnvironment(new HcallStopAtExit);
using Msg = SimguestHcallMessage;

// Both sides of the wire agree.
static_assert(SIMGUEST_HCALL_BUFFER_SIZE == HCALL_BUFFER_SIZE);
// The two constants belong to different enum types, so both are converted to uint32_t before they
// are compared. An opcode appended on one side of the wire but not the other stops the build here.
// Two opcodes swapped in the middle would pass this check; the name comparison in the next test
// catches that.
static_assert(uint32_t { SimguestHcallConfigVDNoFlush } == uint32_t { HcallOpcodeLast });

TEST(HcallNames, BothSidesNameEveryOpcodeAlike)
{
    // Opcodes start at 1 and run up to and including HcallOpcodeLast. The host's name has to be
    // the guest's name with "hcall" in front, so a renamed or reordered opcode fails with its
    // number printed.
    for (uint32_t op = 1; op <= HcallOpcodeLast; ++op)
        EXPECT_EQ(std::string("hcall") + simguestHcallName(op), hcallName(op)) << op;
    EXPECT_EQ(hcallName(0), nullptr);
    // 57 has to stay above HcallOpcodeLast: the loop above demands a name for every opcode up to
    // that one, so both checks cannot hold once 57 is in use. Whoever adds opcodes up to it must
    // move this value and the one in UnknownOpcodesAreAnsweredWithAnError.
    EXPECT_EQ(hcallName(57), nullptr);
    // The property call returns its text in the reply, so it has to be finished before the guest
    // is answered. The activity report returns nothing but a 0 and may be queued for the worker.
    EXPECT_TRUE(hcallIsSync(HcallGetProps));
    EXPECT_FALSE(hcallIsSync(HcallOnActivityDisplayed));
}

// What the handlers were called with, in order, as "entry|arg|arg".
class Recorder {
public:
    // Called from the handlers, which run on the host-call worker or on the machine's thread,
    // while the test body reads from its own thread; hence the lock in every method. The line is
    // formatted by the caller and moved in, which keeps the locked part short.
    void add(std::string line)
    {
        std::lock_guard lock(mMutex);
        mLines.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a comparison works on a stable list even if a
    // handler adds a line meanwhile. For queued calls the caller runs hcallWaitIdle() first,
    // otherwise lines may still be missing.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }
    // Used between the cases of a table. The previous case's handlers must be finished by then, or
    // a late line would be counted for the next case.
    void clear()
    {
        std::lock_guard lock(mMutex);
        mLines.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Empty parts after the first keep their separator, so a missing text remains visible: "stats",
// "op", "", "ok" gives "stats|op||ok", and a trailing empty part leaves a trailing bar. The bar
// depends on the output so far being non-empty, so the first part must be a non-empty entry name.
std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += '|';
        out += p;
    }
    return out;
}

// Two overloads, so that a bool is written as a word and not promoted to 1 or 0; a handler that
// receives an int where a bool is expected then shows up in the text. Texts go to join() directly:
// a character pointer passed to str() would convert to bool and come out as "true".
std::string str(int v) { return std::to_string(v); }
std::string str(bool v) { return v ? "true" : "false"; }

// Gives every test reset modules and a settings store with one instance, "Pie64". The machine is
// not started by SetUp but by boot(), which a test calls itself: it can then register handlers
// before the guest comes up, or do without a machine and use the worker alone. Handlers normally
// write to rec, which lives as long as the fixture; a handler that captures a local of the test
// body needs that test to wait for the worker before it returns.
class HcallTest : public testing::Test {
protected:
    void SetUp() override
    {
        vmsgSetMachine(nullptr); // a device of no machine, no services
        // The modules keep process-wide state, so handlers or services left by an earlier test
        // would leak into this one. EmptyEntriesHaveDefaults in particular depends on starting
        // without handlers.
        inpResetForTest();
        gcallResetForTest();
        hcallResetForTest();
        const auto dir = kboTestMakeDir("conf");
        confPath = (dir / "kestrabox.conf").string();
        // Opening the stream for output creates the file, or empties an existing one, so the store
        // starts from no settings.
        std::ofstream(confPath).flush();
        ASSERT_EQ(confInit(confPath, false, false), 0);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        // Committed, so the fixture leaves no pending change of its own: the confIsModified()
        // check after SetGoogleAdId is then about that call's write.
        ASSERT_EQ(confCommit(), 0);
    }
    void TearDown() override
    {
        // Comes first because queued tasks may still call handlers that write to rec or read the
        // store. What follows takes things down in the order of their dependence: the guest before
        // the machine whose engine it was built on, and the settings store last.
        ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
        gcallLibFini();
        guest.reset();
        machine.reset();
        hcallResetForTest();
        gcallResetForTest();
        inpResetForTest();
        vmsgSetMachine(nullptr); // a device of no machine, no services
        confFini();
    }

    // The player's three services, in its order, and the guest's drivers.
    // android: the drivers as the Android image adds them (start-up calls included).
    void boot(SimguestHcallConfig config = {}, bool android = false)
    {
        // Built in layers: the machine, then the guest on its engine, then the vmsg driver that
        // the two other drivers take as an argument. Nothing runs yet; the guest starts with
        // machine->start() below.
        machine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
        guest = std::make_unique<Simguest>(machine->engine());
        vmsgDrv = &guest->addDriver<SimguestVmsg>();
        if (android) {
            // These drivers send the start-up calls by themselves, so a test that wants to see
            // them registers its handlers before boot(). The config argument has no effect on this
            // path.
            const SimguestAndroidServices services = simguestAddAndroidServices(*guest, *vmsgDrv);
            hcallDrv = services.hcall;
            gcallDrv = services.gcall;
        } else {
            hcallDrv = &guest->addDriver<SimguestHcall>(*vmsgDrv, config);
            gcallDrv = &guest->addDriver<SimguestGcall>(*vmsgDrv);
        }
        // The device has to know its machine, and the three libraries have to be initialized,
        // before the services are set up and the machine starts; a guest that boots earlier would
        // find no channels to open. The order of the three init calls also gives the channel ids:
        // a service placed ahead of "hcal" would shift its ids and fail the two checks at the end.
        vmsgSetMachine(machine.get());
        ASSERT_EQ(inpLibInit(), 0);
        ASSERT_EQ(hcallLibInit(), 0);
        ASSERT_EQ(gcallLibInit(), 0);
        vmsgInitRegisteredServices();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
        // cid 0 is "inp", 1 and 2 "hcal", 3 "gcal".
        ASSERT_EQ(hcallDrv->cid(0), 1);
        ASSERT_EQ(hcallDrv->cid(1), 2);
    }

    // Makes the call in the guest's context and hands its reply back to the test thread; run() has
    // to finish first, since the lambda writes to a local. EXPECT is used because an ASSERT cannot
    // stand in a function that returns a value. If the run fails, the caller gets a default reply,
    // so tests check the status before they trust the data.
    SimguestVmsgReply send(const Msg& m, int channel = 0)
    {
        SimguestVmsgReply reply;
        EXPECT_TRUE(guest->run([&](Simguest& g) { reply = hcallDrv->call(g, m, channel); }));
        return reply;
    }

    std::string confPath;
    Recorder rec;
    // Declared before guest on purpose: members are destroyed in reverse order, so the guest goes
    // before the machine it runs on even if TearDown stops at its first check.
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    // The three driver pointers are null until boot() sets them and must not be used once TearDown
    // has reset the guest.
    SimguestVmsg* vmsgDrv = nullptr;
    SimguestHcall* hcallDrv = nullptr;
    SimguestGcall* gcallDrv = nullptr;
};

// ---- synchronous calls and their reply layouts ----------------------------------------------

TEST_F(HcallTest, GetPropsAnswersTheGuestTextOrTheNeededSize)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.cldSendEngineBootStats
            = [&](const std::string& op, const std::string& extra, const std::string& status) {
                  rec.add(join({ "stats", op, extra, status }));
              };
    });
    char expected[HCALL_BUFFER_SIZE];
    int needed = 0;
    ASSERT_EQ(confGetGuestProps(expected, sizeof(expected), &needed, {}), 0);
    // At least one character and its NUL, so the length of 1 in the second request below is
    // certain to be too small.
    ASSERT_GT(needed, 1);

    // props (c1 = 4096), len, outLen (c2 = 8): result at 4104.
    SimguestVmsgReply r = send(Msg(HcallGetProps).o(4096).i(4096).o(8));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), std::string(expected));
    EXPECT_EQ(SimguestHcall::replyInt(r, 4096), needed) << "bytes written, NUL included";
    EXPECT_EQ(SimguestHcall::replyInt(r, 4096 + 8), 0);

    // Too small: 27 at c1 + c2, the needed count at c1, the text left alone.
    r = send(Msg(HcallGetProps).o(16).i(1).o(4));
    // A buffer that is too small is still an answered call: the refusal travels in the reply as
    // 27, with the size to ask for next. That differs from a length larger than the declared
    // output, which MalformedCallsAreRejectedWithoutTouchingTheReply expects to end in an error
    // status.
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(SimguestHcall::replyInt(r, 16), needed);
    EXPECT_EQ(SimguestHcall::replyInt(r, 20), 27);

    EXPECT_EQ(rec.lines(),
        (std::vector<std::string> {
            "stats|kernel_boot_completed||success", "stats|kernel_boot_completed||success" }))
        << "sent on every property request, before the text";
}

TEST_F(HcallTest, GetTimeInfoAnswersTimeZoneAndMilliseconds)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string zone = "America/Argentina/Buenos_Aires";
    ASSERT_EQ(setenv("TZ", zone.c_str(), 1), 0);
    // The id has 30 characters, so n is 31 with the NUL.
    const int n = static_cast<int>(zone.size()) + 1;
    struct Case {
        const char* what;
        uint32_t c2;
        int tzlen;
        std::string zone;
    };
    // The lengths walk down the fallbacks: 31 bytes hold the id exactly, 30 do not and give the
    // default zone, and 13 are too few for the default as well and give an empty text. The last
    // case separates the two sizes: with a capacity of 200 and a tzlen of 40 the result stands at
    // 8 + 200 = 208, so its place follows the capacity and not the length used.
    const Case cases[] = {
        { "ample room", 64, 64, zone },
        { "exactly the id and its NUL", 64, n, zone },
        { "one byte less: the default", 64, n - 1, HCALL_DEFAULT_TIME_ZONE },
        { "smaller than the default too: empty", 64, 13, "" },
        { "tzlen below the buffer's capacity", 200, 40, zone },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host's clock is read before and after the call, and the answer has to lie between
        // the two; an exact value cannot be expected.
        const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        // msecs (c1 = 8), tzbuf (c2), tzlen: result at 8 + c2.
        const SimguestVmsgReply r = send(Msg(HcallGetTimeInfo).o(8).o(c.c2).i(c.tzlen));
        const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
        int64_t msecs = 0;
        // Copied out because the reply is a plain byte buffer with no promise of alignment for a
        // 64-bit integer.
        std::memcpy(&msecs, r.data.data(), 8);
        EXPECT_GE(msecs, before);
        EXPECT_LE(msecs, after);
        // Reading stops at the first NUL, so this compares the id alone. The loop below looks at
        // the rest of tzlen; in the empty case it starts at index 0 and covers the whole 13 bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 8)), c.zone);
        // The whole of tzlen is zero-filled after the id.
        for (int i = static_cast<int>(c.zone.size()); i < c.tzlen; ++i)
            ASSERT_EQ(r.data[8 + static_cast<size_t>(i)], 0) << i;
        EXPECT_EQ(SimguestHcall::replyInt(r, 8 + c.c2), 0);
    }
    // The variable belongs to the process, not to the fixture, and would otherwise set the zone
    // for later tests too.
    unsetenv("TZ");
}

TEST_F(HcallTest, SynchronousCallsAnswerWithTheirHandlersResults)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrIsAppLaunchAllowedHcall = [&](const char* package, bool recent) {
            rec.add(join({ "allowed?", package, str(recent) }));
            return std::string(package) != "blocked";
        };
        h.plrConfigVdNoFlushHcall = [&](bool enable) {
            rec.add(join({ "noflush", str(enable) }));
            // Four different bytes, so the next call's reply can be told apart from what was there
            // before. In the buffer they stand as 44 33 22 11; IsAppLaunchAllowed then replaces
            // the first one, which is why the checks below look for 33, 22 and 11 at positions 1
            // to 3.
            return 0x11223344;
        };
        h.plrOnCursorLocationChangedHcall = [&](int x, int y) {
            rec.add(join({ "cursor", str(x), str(y) }));
        };
        h.plrLaunchKbxWithIntro = [&] { rec.add("kbx"); };
    });

    // ConfigVDNoFlush: the machine's result is the reply.
    SimguestVmsgReply r = send(Msg(HcallConfigVDNoFlush).b(true));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(SimguestHcall::replyInt(r, 0), 0x11223344);

    // IsAppLaunchAllowed writes one byte; the previous reply's other bytes stay.
    r = send(Msg(HcallIsAppLaunchAllowed).s("blocked").b(false));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(r.data[0], 0);
    EXPECT_EQ(r.data[1], 0x33);
    EXPECT_EQ(r.data[2], 0x22);
    EXPECT_EQ(r.data[3], 0x11);
    r = send(Msg(HcallIsAppLaunchAllowed).s("game").b(true));
    EXPECT_EQ(r.data[0], 1);
    EXPECT_EQ(r.data[1], 0x33);

    struct Case {
        const char* what;
        Msg message;
        int32_t result;
    };
    // None of these calls returns a value of its own, so a full 32-bit 0 is expected. The first
    // case has something to overwrite: the launch checks before it left 01 33 22 11 in the buffer,
    // which would read as a non-zero number if a single byte were cleared.
    const Case cases[] = {
        { "cursor", Msg(HcallOnCursorLocationChanged).i(-5).i(700), 0 },
        { "launch the sibling app", Msg(HcallLaunchKbx), 0 },
        { "locale: logged only", Msg(HcallOnLocaleChanged).s("de-DE"), 0 },
        { "uninstall completed: logged only", Msg(HcallOnUninstallAppCompleted).i(3), 0 },
        { "launch completed: logged only", Msg(HcallOnLaunchActivityCompleted).i(0), 0 },
        { "stop completed: logged only", Msg(HcallOnStopAppCompleted).i(1), 0 },
        { "recording started: values unused", Msg(HcallScreenRecordingStarted).b(true).b(false).i(9), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r = send(c.message);
        ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
        EXPECT_EQ(SimguestHcall::replyInt(r, 0), c.result);
    }
    // Synchronous handlers have run when the guest sees the answer.
    EXPECT_EQ(rec.lines(),
        (std::vector<std::string> {
            "noflush|true", "allowed?|blocked|false", "allowed?|game|true", "cursor|-5|700", "kbx" }));
}

TEST_F(HcallTest, EmptyEntriesHaveDefaults)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(SimguestHcall::replyInt(send(Msg(HcallConfigVDNoFlush).b(false)), 0), XERR_FAILURE)
        << "no machine to ask is no success";
    // Without a handler an app launch is allowed, while ConfigVDNoFlush above reports a failure.
    // The defaults differ by call, so a new entry needs its own decision on what an empty handler
    // means.
    EXPECT_EQ(send(Msg(HcallIsAppLaunchAllowed).s("any").b(false)).data[0], 1);
    // Queued calls without a handler are still answered 0.
    const SimguestVmsgReply r = send(Msg(HcallOnActivityDisplayed).s("p").s("a").s("c"));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(SimguestHcall::replyInt(r, 0), 0);
}

TEST_F(HcallTest, SetGoogleAdIdStoresAndCommitsTheInstanceKey)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    const SimguestVmsgReply r = send(Msg(HcallSetGoogleAdId).s("ad-42"));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    // There is no hcallWaitIdle() before these checks: the value must be stored and committed by
    // the time the guest has its answer.
    EXPECT_EQ(SimguestHcall::replyInt(r, 0), 0);
    EXPECT_EQ(confGetInstanceString("android_google_ad_id"), "ad-42");
    EXPECT_FALSE(confIsModified()) << "committed";
    // The file is read directly, because the getter above answers from the store and would not
    // show whether the value was written out. The line carries the current instance's name, Pie64,
    // between the common prefix and the key.
    std::stringstream file;
    file << std::ifstream(confPath).rdbuf();
    EXPECT_NE(file.str().find("kbo.instance.Pie64.android_google_ad_id=\"ad-42\""), std::string::npos)
        << file.str();
}

TEST_F(HcallTest, OnVibrateReachesTheGamepadsOnlyWhenReadyAndEnabled)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // Atomic because the test thread changes it between cases while the handler reads it on
    // another thread.
    std::atomic<int> state { HCALL_PLAYER_READY };
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrGetState = [&] { return state.load(); };
        h.uiGamepadVibrate = [&](int duration) { rec.add(join({ "vibrate", str(duration) })); };
    });
    struct Case {
        const char* what;
        int state;
        bool detection, vibration, vibrates;
    };
    // Starting from the case where everything is in place, each further case takes away one
    // condition, so a failure names the check that is missing. A suppressed vibration is not an
    // error: the guest gets status done and 0 in all four.
    const Case cases[] = {
        { "ready and enabled", HCALL_PLAYER_READY, true, true, true },
        { "starting Android", 2, true, true, false },
        { "detection off", HCALL_PLAYER_READY, false, true, false },
        { "vibration off", HCALL_PLAYER_READY, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.clear();
        state = c.state;
        // The settings change while the same machine keeps running, so they have to be looked up
        // on every call; a value remembered from boot would fail the later cases.
        confSetBool("kbo.enable_gamepad_detection", c.detection);
        confSetBool("kbo.enable_gamepad_vibration", c.vibration);
        const SimguestVmsgReply r = send(Msg(HcallOnVibrate).i(250).s("com.game"));
        ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
        EXPECT_EQ(SimguestHcall::replyInt(r, 0), 0);
        EXPECT_EQ(rec.lines(),
            c.vibrates ? std::vector<std::string> { "vibrate|250" } : std::vector<std::string> {});
    }
}

TEST_F(HcallTest, ASynchronousHandlerMayMakeAGuestCall)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // The launch check stops an app from inside the guest's request: the guest
    // call goes out once the request is answered, instead of hanging the
    // machine's thread on the device mutex it holds.
    hcallRegisterHandlers([](HcallHandlers& h) {
        h.plrIsAppLaunchAllowedHcall = [](const char* package, bool) {
            // Returns 0 although the guest has not seen the call yet: it is accepted here and sent
            // later, so this result says nothing about whether the app was stopped. The journal
            // check below shows that it arrived.
            EXPECT_EQ(gcallStopAppRpc(package), 0);
            return true;
        };
    });
    // Taken before the request, so that waitFor() skips what the guest recorded while booting and
    // finds the call made by the handler.
    const size_t from = guest->journal().size();
    const SimguestVmsgReply r = send(Msg(HcallIsAppLaunchAllowed).s("com.over.limit").b(false));
    ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
    EXPECT_EQ(r.data[0], 1);
    auto call = guest->journal().waitFor("gcall", "call", SIMGUEST_WAIT, from);
    ASSERT_TRUE(call.has_value());
    const SimguestGcallMessage m = SimguestGcall::parse(call->data);
    EXPECT_EQ(m.opcode, GcallStopApp);
    EXPECT_EQ(m.textArg(0), "com.over.limit");
}

// ---- queued calls -------------------------------------------------------------------

TEST_F(HcallTest, QueuedCallsAnswerZeroAndReachTheirHandlers)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrInitVolumeHcall = [&](bool m, int v, int max) {
            rec.add(join({ "initVolume", str(m), str(v), str(max) }));
        };
        // Serves two opcodes: both InitImeStatus and OnImeChanged end here, which accounts for the
        // two "ime" lines in the expected list.
        h.plrOnImeChangedHcall = [&](const std::string& ime) { rec.add(join({ "ime", ime })); };
        h.plrOnActivityDisplayedHcall
            = [&](const std::string& p, const std::string& a, const std::string& c) {
                  rec.add(join({ "activity", p, a, c }));
              };
        h.plrOnAppInstalledHcall = [&](const std::string& p, const std::string& a, const std::string& l,
                                       int vc, const std::string& vn, const std::string& icon,
                                       const std::string& src, bool upd, bool home, const std::string& at) {
            rec.add(join({ "installed", p, a, l, str(vc), vn, icon, src, str(upd), str(home), at }));
        };
        h.plrSetAppConfigDbParamsHcall
            = [&](const std::string& p, bool macros, bool feedback, const std::string& cursor, bool pad) {
                  rec.add(join({ "appConfig", p, str(macros), str(feedback), cursor, str(pad) }));
              };
        h.plrOnInstallApkCompletedHcall = [&](int s, const std::string& apk, const std::string& err,
                                              const std::string& at, const std::string& p) {
            rec.add(join({ "apkDone", str(s), apk, err, at, p }));
        };
        h.plrOnStartExportFilesClickedHcall = [&] { rec.add("exportClicked"); };
        h.plrOnEffectControl = [&](int code, const std::string& n, const std::string& d) {
            rec.add(join({ "effect", str(code), n, d }));
        };
        h.cldSendKestraboxLoginCompletedStats = [&](const std::string& e) {
            rec.add(join({ "loginStats", e }));
        };
        h.plrOnVolumeChangedHcall = [&](bool m, int v) { rec.add(join({ "volume", str(m), str(v) })); };
        h.plrGoogleAccountListUpdatedHcall = [&](const std::string& e, int a) {
            rec.add(join({ "accounts", e, str(a) }));
        };
        h.plrOpenUrl = [&](const std::string& u) { rec.add(join({ "openUrl", u })); };
    });
    // Keeps OnAppInstalled to its own handler; the shortcut steps that may follow it have a test
    // of their own below.
    confSetBool("kbo.create_desktop_shortcuts", false);

    // Only the first byte of a boolean counts.
    Msg volume(HcallInitVolume);
    // As bytes this word is 00 01 00 00. The first is 0, so the handler must see false, although
    // the word as a whole is not zero.
    volume.u32(0x00000100).i(7).i(15);
    const Msg messages[] = {
        volume,
        Msg(HcallInitImeStatus).s("com.android.inputmethod.latin/.LatinIME"),
        Msg(HcallOnImeChanged).s("other.ime"),
        Msg(HcallOnActivityDisplayed).s("com.game").s("com.game.Main").s(""),
        Msg(HcallOnAppInstalled)
            .s("com.app")
            .s("com.app.Main")
            .s("App")
            .i(42)
            .s("1.2")
            .s("icon.png")
            .s("store")
            .b(false)
            .b(true)
            .s("att-1"),
        Msg(HcallSetAppConfigDbParams).s("com.app").b(true).b(false).s("arrow").b(true),
        Msg(HcallOnInstallApkCompleted).i(-3).s("a.apk").s("no room").s("att-2").s("com.apk"),
        Msg(HcallStartExportFiles),
        Msg(HcallClipwrightEffectControl).i(4).s("flash").s("{}"),
        Msg(HcallOnKestraboxLoginCompleted).s("jane@example.com"),
        Msg(HcallOnVolumeChanged).b(true).i(0),
        Msg(HcallGoogleAccountListUpdated).s("a@b.c").i(1),
        Msg(HcallOpenUrl).s("https://example.com/?q=1"),
    };
    // Each call is answered before the next is sent, so the worker's queue has the order of the
    // table even though the calls alternate between two channels. The expected lines below can
    // therefore be compared in sequence.
    for (const Msg& m : messages) {
        SCOPED_TRACE(simguestHcallName(m.opcode()));
        const SimguestVmsgReply r = send(m, m.opcode() % 2); // both channels are served alike
        ASSERT_EQ(r.status, SIMGUEST_VMSG_DONE);
        // The 0 says that the call was accepted, not that its handler ran or what it reported: the
        // failed installation with status -3 gets the same answer. Hence the wait before the
        // recorded lines are read.
        EXPECT_EQ(SimguestHcall::replyInt(r, 0), 0);
    }
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    EXPECT_EQ(rec.lines(),
        (std::vector<std::string> {
            "initVolume|false|7|15",
            "ime|com.android.inputmethod.latin/.LatinIME",
            "ime|other.ime",
            "activity|com.game|com.game.Main|",
            "installed|com.app|com.app.Main|App|42|1.2|icon.png|store|false|true|att-1",
            "appConfig|com.app|true|false|arrow|true",
            "apkDone|-3|a.apk|no room|att-2|com.apk",
            "exportClicked",
            "effect|4|flash|{}",
            "loginStats|jane@example.com",
            "volume|true|0",
            "accounts|a@b.c|1",
            "openUrl|https://example.com/?q=1",
        }));
}

TEST_F(HcallTest, AnInstalledUpdateReplacesItsDesktopShortcutsWhenAsked)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrOnAppInstalledHcall
            = [&](const std::string& p, const std::string&, const std::string&, int, const std::string&,
                  const std::string&, const std::string&, bool, bool, const std::string&) {
                  rec.add(join({ "installed", p }));
              };
        h.plrRemoveDesktopShortcuts = [&](const std::string& p) { rec.add(join({ "remove", p })); };
        h.plrCreateDesktopShortcut = [&](const std::string& p, const std::string& l, const std::string& i) {
            rec.add(join({ "create", p, l, i }));
        };
    });
    // The cases differ in the update flag alone. The label and the icon matter as well, because
    // they have to reach plrCreateDesktopShortcut unchanged.
    auto installed = [](bool isUpdate) {
        return Msg(HcallOnAppInstalled)
            .s("com.app")
            .s("A")
            .s("Label")
            .i(1)
            .s("1")
            .s("i.png")
            .s("src")
            .b(isUpdate)
            .b(false)
            .s("");
    };
    struct Case {
        const char* what;
        bool shortcuts, isUpdate;
        std::vector<std::string> expected;
    };
    // For an update the old shortcuts go before the new one is made; the other way round the
    // removal, which names just the package, could take the new one with it. With the setting off
    // the update flag makes no difference and the shortcuts are left alone.
    const Case cases[] = {
        { "update with shortcuts", true, true,
            { "installed|com.app", "remove|com.app", "create|com.app|Label|i.png" } },
        { "new install with shortcuts", true, false, { "installed|com.app", "create|com.app|Label|i.png" } },
        { "shortcuts off", false, true, { "installed|com.app" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.clear();
        confSetBool("kbo.create_desktop_shortcuts", c.shortcuts);
        ASSERT_EQ(send(installed(c.isUpdate)).status, SIMGUEST_VMSG_DONE);
        ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
        EXPECT_EQ(rec.lines(), c.expected);
    }
}

TEST_F(HcallTest, QuestRulesArriveParsedOrNull)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    std::vector<boost::json::value> got;
    std::mutex m;
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.qstSetQuestRules = [&](const boost::json::value& v) {
            std::lock_guard lock(m);
            // The handler gets a reference, so the value is copied to be looked at after the call.
            // The worker fills the list under the mutex; the checks below read it without one
            // because hcallWaitIdle() has returned by then.
            got.push_back(v);
        };
    });
    // 31 arrays around a number make 32 nested values, the deepest text here that must parse. The
    // other text is 33 arrays inside one another and must be refused.
    const std::string deep32 = std::string(31, '[') + "1" + std::string(31, ']');
    const std::string deep33 = std::string(33, '[') + std::string(33, ']');
    for (const std::string& text :
        { std::string(R"({"quest":{"quest_name":"q"}})"), std::string("not json"), deep32, deep33 })
        ASSERT_EQ(send(Msg(HcallUpdateQuestRules).s(text)).status, SIMGUEST_VMSG_DONE);
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    // Four messages, four calls: a text that does not parse still reaches the handler, as null,
    // and is not dropped. Fatal on failure, since the checks below index the list.
    ASSERT_EQ(got.size(), 4u);
    ASSERT_TRUE(got[0].is_object());
    EXPECT_EQ(got[0].at("quest").at("quest_name").as_string(), "q");
    EXPECT_TRUE(got[1].is_null());
    EXPECT_TRUE(got[2].is_array()) << "32 levels parse";
    EXPECT_TRUE(got[3].is_null()) << "33 levels do not";
}

TEST_F(HcallTest, QueuedCallsRunOneAtATimeInArrivalOrderWithTheirOwnTexts)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    // Tells the test that the worker is inside the first handler. Without it the later calls might
    // be sent before the worker is busy, and the check that nothing ran would prove little.
    std::promise<void> firstEntered;
    std::atomic<int> running { 0 }, overlaps { 0 };
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrOnScreenshotSavedHcall = [&](const std::string& name) {
            // Counts the handlers that are inside at the same moment; a second one entering before
            // the first has left is recorded as an overlap.
            if (++running > 1)
                ++overlaps;
            if (name == "first") {
                // A promise can be set once, so the name "first" must be sent just once in this
                // test; a second one would throw on the worker.
                firstEntered.set_value();
                go.wait(); // A blocks: B may not start before it returns
            }
            rec.add(name);
            --running;
        };
    });
    ASSERT_EQ(send(Msg(HcallOnScreenshotSaved).s("first")).status, SIMGUEST_VMSG_DONE);
    ASSERT_EQ(firstEntered.get_future().wait_for(SIMGUEST_WAIT), std::future_status::ready);
    // The request buffers are reused, longer and shorter, on both channels.
    const std::vector<std::string> later = { "second-and-longer", "3", "fourth", "", "the fifth one" };
    // Channel 0 carries "first", then "second-and-longer", "fourth" and "the fifth one", all
    // before the worker is released. A queued call that pointed into the request buffer instead of
    // holding its own copy would show a later text here. The empty name has to come through as a
    // line of its own.
    for (size_t i = 0; i < later.size(); ++i)
        ASSERT_EQ(send(Msg(HcallOnScreenshotSaved).s(later[i]), static_cast<int>(i % 2)).status,
            SIMGUEST_VMSG_DONE);
    // The first handler records its name after the wait, so even "first" is missing at this point.
    EXPECT_TRUE(rec.lines().empty()) << "nothing ran while the first blocks";
    release.set_value();
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    std::vector<std::string> expected = { "first" };
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(rec.lines(), expected);
    EXPECT_EQ(overlaps.load(), 0);
}

// The worker's stop at exit: what is queued runs while the stores it reads
// are still there, and the stop returns only then; later tasks are dropped.
TEST_F(HcallTest, StopRunsTheQueuedTasksBeforeItReturnsAndDropsLaterOnes)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> storeAlive { true };
    // Three outcomes can be told apart: -1 means the task was dropped, 0 that it ran after the
    // store was gone, 1 that it ran in time.
    std::atomic<int> sawStore { -1 };
    // Holds the worker until the release, so the task behind it is certain to be still queued when
    // the stop begins. No machine is booted; tasks can be posted without one.
    hcallPostTask([released] { released.wait(); });
    hcallPostTask([&] { sawStore = storeAlive ? 1 : 0; });

    // Runs on a thread of its own because the stop blocks: the test thread has to stay free to
    // release the task that the stop is waiting for.
    std::future<void> stopped = std::async(std::launch::async, [] { hcallLibFini(); });
    // A task is still running: the stop waits for it (and for the one behind).
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    // Returns when hcallLibFini() has returned. Marking the store as gone is right only after
    // this, since it stands for what exit destroys after the stop.
    stopped.get();
    storeAlive = false; // what exit would destroy next
    EXPECT_EQ(sawStore.load(), 1);

    std::atomic<bool> late { false };
    // After the stop a task is refused with false and never queued, so waiting for idle returns at
    // once instead of hanging on work that nobody will do.
    EXPECT_FALSE(hcallPostTask([&] { late = true; }));
    EXPECT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    hcallLibFini(); // a second stop is harmless
    EXPECT_FALSE(late.load());

    // Tests start a fresh worker.
    hcallResetForTest();
    std::promise<void> ran;
    std::future<void> ranFuture = ran.get_future();
    EXPECT_TRUE(hcallPostTask([&] { ran.set_value(); }));
    EXPECT_EQ(ranFuture.wait_for(SIMGUEST_WAIT), std::future_status::ready);
}

// ---- bad calls ----------------------------------------------------------------------

TEST_F(HcallTest, UnknownOpcodesAreAnsweredWithAnError)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    XplTestLog log;
    // The value below the first opcode, one just outside the range, a larger one, and the largest
    // the field can hold.
    for (uint32_t opcode : { 0u, 57u, 1000u, 0xFFFFFFFFu }) {
        SCOPED_TRACE(opcode);
        const SimguestVmsgReply r = send(Msg(opcode).i(1));
        EXPECT_EQ(r.status, SIMGUEST_VMSG_ERROR);
        // The whole line is compared and each opcode appears in its own text, so a line from an
        // earlier round cannot satisfy a later one. The number is printed as unsigned: 0xFFFFFFFF
        // has to appear as 4294967295.
        bool logged = false;
        for (const std::string& line : XplTestLog::texts(XLOG_MOD_HCALL))
            logged = logged || line == "hcallDecode: invalid opcode: " + std::to_string(opcode);
        EXPECT_TRUE(logged);
    }
}

TEST_F(HcallTest, MalformedCallsAreRejectedWithoutTouchingTheReply)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    // Counts both kinds of handler, synchronous and queued. One counter is enough, because no call
    // in the table may reach a handler at all.
    std::atomic<int> handled { 0 };
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrGetPropsHcall = [&](char*, int, int*) { return ++handled, 0; };
        h.plrGetTimeZoneHcall = [&](char*, int) { ++handled; };
        h.plrOnScreenshotSavedHcall = [&](const std::string&) { ++handled; };
        h.plrOnActivityDisplayedHcall
            = [&](const std::string&, const std::string&, const std::string&) { ++handled; };
    });

    // A text that fills the rest of the buffer without its NUL.
    const std::string noNul(HCALL_BUFFER_SIZE - 12, 'x');
    // The text begins after 8 bytes of header and 4 bytes of count, so SIZE - 12 characters reach
    // the last byte of the buffer. The count itself fits; what is wrong is that the last counted
    // byte is not a NUL.
    Msg unterminated(HcallOnScreenshotSaved);
    unterminated.u32(static_cast<uint32_t>(noNul.size())).raw(noNul.data(), noNul.size());
    // Texts that end exactly at the buffer's end, then a missing argument.
    const std::string filler(HCALL_BUFFER_SIZE - 8 - 4 - 1, 'y');
    // 8 + 4 + (SIZE - 13) + 1 is exactly SIZE, so the first text is valid and complete. The call
    // needs two more, and the count of the second would start at the first byte after the buffer.
    Msg cut(HcallOnActivityDisplayed);
    cut.s(filler);

    struct Case {
        const char* what;
        Msg message;
    };
    // The offsets come from the guest and must be added without wrapping: 0xFFFFFFF0 + 0x20 is
    // 0x10 in 32 bits, which would look like a place inside the reply. The lengths are checked
    // against the declared capacity, so 17 in 16 is refused, and so is a negative one. Outputs
    // must also hold their type: 4 bytes for the needed size, 8 for the milliseconds. A text count
    // of 0 is refused because the count includes the NUL, which makes 1 the smallest.
    const Case cases[] = {
        { "text count past the buffer", Msg(HcallOnScreenshotSaved).u32(HCALL_BUFFER_SIZE) },
        { "text count of 0xFFFFFFFF", Msg(HcallOnScreenshotSaved).u32(0xFFFFFFFF) },
        { "text count 0", Msg(HcallOnScreenshotSaved).u32(0) },
        { "text without its NUL", unterminated },
        { "arguments past the buffer", cut },
        { "GetProps outputs beyond the reply", Msg(HcallGetProps).o(HCALL_BUFFER_SIZE).i(1).o(4) },
        { "GetProps outputs that wrap", Msg(HcallGetProps).o(0xFFFFFFF0).i(1).o(0x20) },
        { "GetProps len beyond props", Msg(HcallGetProps).o(16).i(17).o(4) },
        { "GetProps negative len", Msg(HcallGetProps).o(16).i(-1).o(4) },
        { "GetProps outLen under 4 bytes", Msg(HcallGetProps).o(16).i(16).o(3) },
        { "GetTimeInfo msecs under 8 bytes", Msg(HcallGetTimeInfo).o(4).o(64).i(64) },
        { "GetTimeInfo tzlen beyond tzbuf", Msg(HcallGetTimeInfo).o(8).o(16).i(17) },
        { "GetTimeInfo negative tzlen", Msg(HcallGetTimeInfo).o(8).o(16).i(-4) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A known reply first, to see that a refused call writes nothing.
        const SimguestVmsgReply before = send(Msg(HcallOnLocaleChanged).s("x"));
        ASSERT_EQ(before.status, SIMGUEST_VMSG_DONE);
        // Read after the good call and right before the bad one, so the difference of exactly 1
        // belongs to the refused request.
        const uint64_t errors = hcallGuestErrorCount();
        const SimguestVmsgReply r = send(c.message);
        EXPECT_EQ(r.status, SIMGUEST_VMSG_ERROR);
        EXPECT_EQ(r.data, before.data);
        EXPECT_EQ(hcallGuestErrorCount(), errors + 1);
    }
    // A wrongly accepted call of the queued kind would reach its handler later, on the worker; the
    // counter means something only once the queue is empty.
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    EXPECT_EQ(handled.load(), 0);
    // The channel serves the next good call.
    EXPECT_EQ(send(Msg(HcallOnLocaleChanged).s("fine")).status, SIMGUEST_VMSG_DONE);
}

TEST(HcallDecode, EveryTruncatedCallIsRefusedCleanly)
{
    // Not a fixture test: the decoder is called directly, without a machine or a store, so the
    // reset that SetUp normally does has to be done here.
    hcallResetForTest();
    std::atomic<int> handled { 0 };
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrOnAppUninstalledHcall = [&](const std::string&) { ++handled; };
        h.plrOnImportFilesCompletedHcall = [&](int, const std::string&) { ++handled; };
    });
    const Msg calls[]
        = { Msg(HcallOnAppUninstalled).s("com.app"), Msg(HcallOnImportFilesCompleted).i(1).s("Kbo-1") };
    for (const Msg& m : calls) {
        const std::vector<uint8_t>& whole = m.bytes();
        // Covers every cut, from no bytes at all to one byte short of the whole, and so each place
        // inside the header, a count, a number and a text.
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(n);
            // Only the prefix exists: a copy of exactly n bytes.
            std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            // Filled with a pattern, so that a single byte written by a refused call shows in the
            // comparison.
            std::vector<uint8_t> reply(HCALL_BUFFER_SIZE, 0xAB);
            EXPECT_FALSE(hcallDecode(prefix.data(), static_cast<uint32_t>(n), reply.data()));
            EXPECT_EQ(reply, std::vector<uint8_t>(HCALL_BUFFER_SIZE, 0xAB));
        }
        // The uncut message must pass. That shows the refusals above were due to the missing bytes
        // and not to a message that was wrong from the start.
        std::vector<uint8_t> reply(HCALL_BUFFER_SIZE, 0xAB);
        EXPECT_TRUE(hcallDecode(whole.data(), static_cast<uint32_t>(whole.size()), reply.data()));
        EXPECT_EQ(SimguestHcall::replyInt({ 0, 0, reply }, 0), 0);
    }
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    // One for each complete message; any prefix that got through would raise the count.
    EXPECT_EQ(handled.load(), 2);
    // The handlers refer to a counter on this function's stack, so they have to be dropped before
    // it returns.
    hcallResetForTest();
}

// ---- logs, services program, start-up ---------------------------------------------------

TEST_F(HcallTest, AddressesAndTokensStayOutOfTheLog)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    XplTestLog log;
    const Msg messages[] = {
        Msg(HcallOnGoogleLoginCompleted).s("jane.doe@example.com"),
        Msg(HcallOnKestraboxLoginCompleted).s("jane.doe@example.com"),
        Msg(HcallGoogleAccountListUpdated).s("jane.doe@example.com").i(0),
        Msg(HcallOnZintraAccountRemoved).s("jane.doe@example.com"),
        Msg(HcallOnZintraAccountAdded).s(R"({"email":"jane.doe@example.com","Token":"tok-secret"})"),
        Msg(HcallAvailableZintraAccounts)
            .i(-1)
            .s(R"({"accounts":[{"accountName":"jane.doe@example.com","Token":"tok-secret"}]})"),
        Msg(HcallSetClipboardText).s("clipboard secret"),
    };
    for (const Msg& m : messages)
        ASSERT_EQ(send(m).status, SIMGUEST_VMSG_DONE);
    // The queued calls may write their log lines from the worker, so the log is complete only when
    // it is idle.
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    std::string all;
    for (const std::string& line : XplTestLog::texts(XLOG_MOD_HCALL))
        all += line + "\n";
    EXPECT_EQ(all.find("jane.doe"), std::string::npos) << all;
    EXPECT_EQ(all.find("tok-secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("clipboard secret"), std::string::npos) << all;
    // The masked form keeps the first letter and the domain. This check and the next also prove
    // that the lines were captured: with an empty log the three searches above would pass without
    // showing anything.
    EXPECT_NE(all.find("hcallOnGoogleLoginCompletedClbk : emailId = j***@example.com"), std::string::npos)
        << all;
    EXPECT_NE(all.find("hcallSetClipboardTextClbk : is called"), std::string::npos) << all;
}

TEST_F(HcallTest, AWalletMessageStartsTheServicesProgramWithTheUrlAsOneArgument)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    const auto dir = kboTestMakeDir("services");
    const auto out = dir / "args.txt";
    const auto program = dir / "services.sh";
    {
        // The script writes the number of its arguments and the first one, as "count|argument". It
        // writes to a temporary name and renames it, so the loop that waits for the file never
        // finds it half written. The enclosing block closes the stream before the script is run.
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '"
               << out.string() << ".tmp' '" << out.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // Nothing registered: nothing starts.
    xregDeleteValue(XREG_HKEY_CURRENT_USER, "Software\\KestraBoxServices", "Run");
    ASSERT_EQ(send(Msg(HcallOnWalletMessage).s("https://pay.example/a")).status, SIMGUEST_VMSG_DONE);
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));

    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_CURRENT_USER, "Software\\KestraBoxServices", "Run", program.string()));
    // Holds characters that a shell would act on: & and ; would split the command, $(...) would
    // run another one, and the spaces would make several arguments. Passed on directly, the text
    // arrives whole and the script counts 1.
    const std::string url = "https://pay.example/?a=1&b=$(touch x); echo hi";
    ASSERT_EQ(send(Msg(HcallOnWalletMessage).s(url)).status, SIMGUEST_VMSG_DONE);
    const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
    // An idle worker would only mean that the program was started; it runs as a process of its
    // own, so its output is polled for. If the deadline passes, the text read below is empty and
    // the comparison fails.
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    EXPECT_EQ(got.str(), "1|" + url) << "one argument, unchanged";
    // Removed so that a later wallet message in the same run finds no program to start.
    xregDeleteValue(XREG_HKEY_CURRENT_USER, "Software\\KestraBoxServices", "Run");
}

TEST_F(HcallTest, TheGuestsStartUpCallsReachThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    Recorder sync; // the synchronous calls, on the machine's thread
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrGetPropsHcall = [&](char* props, int len, int* outLen) {
            // Hands the work to the library's own writer, so the guest gets the real text while
            // the length asked for and the result are recorded. The time zone handler below does
            // the same.
            const int rc = hcallWriteGuestProps(props, len, outLen);
            sync.add(join({ "props", str(len), str(rc) }));
            return rc;
        };
        h.plrGetTimeZoneHcall = [&](char* tz, int len) {
            hcallWriteTimeZone(tz, len);
            sync.add("timezone");
        };
        h.plrOnImeChangedHcall = [&](const std::string& ime) { rec.add(join({ "ime", ime })); };
        h.plrInitVolumeHcall = [&](bool m, int v, int max) {
            rec.add(join({ "initVolume", str(m), str(v), str(max) }));
        };
        h.plrInitInputDebuggingStatusHcall = [&](bool t, bool p) {
            rec.add(join({ "debug", str(t), str(p) }));
        };
        h.plrConfigVdNoFlushHcall = [&](bool e) { return sync.add(join({ "noflush", str(e) })), 0; };
        h.plrOnActivityDisplayedHcall
            = [&](const std::string& p, const std::string& a, const std::string& c) {
                  rec.add(join({ "activity", p, a, c }));
              };
    });
    char text[HCALL_BUFFER_SIZE];
    int needed = 0;
    ASSERT_EQ(confGetGuestProps(text, sizeof(text), &needed, {}), 0);

    SimguestBootCalls calls;
    calls.propsCapacity = 8; // too small: the guest asks again with the size it is told
    calls.sendVdNoFlush = true;
    bool ok = false;
    ASSERT_TRUE(guest->run([&](Simguest& g) { ok = hcallDrv->bootCalls(g, calls); }));
    EXPECT_TRUE(ok);
    // The journal entry is the guest's view: the text it ended up with after its second request
    // and the result of that request.
    auto props = guest->journal().waitFor("hcall", "props", SIMGUEST_WAIT);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->text, std::string(text));
    EXPECT_EQ(props->value, 0);
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    // The first request offers 8 bytes and gets 27, the second offers the size it was told and
    // gets 0. Synchronous and queued calls are kept in separate recorders because they run on
    // different threads: the order within each is fixed, but not how the two interleave.
    EXPECT_EQ(sync.lines(),
        (std::vector<std::string> {
            "props|8|27", "props|" + str(needed) + "|0", "timezone", "noflush|false" }));
    EXPECT_EQ(rec.lines(),
        (std::vector<std::string> {
            "ime|com.android.inputmethod.latin/.LatinIME",
            "initVolume|false|8|15",
            "debug|false|false",
            "activity|com.kestrabox.launcher|com.kestrabox.launcher.HomeActivity|",
        }))
        << "queued calls in their order";
}

TEST_F(HcallTest, AGuestBootingAsAndroidSendsItsStartUpCallsByItself)
{
    // Registered before boot(), because here the guest makes its calls on its own while starting;
    // a handler added afterwards could miss them.
    hcallRegisterHandlers([&](HcallHandlers& h) {
        h.plrOnActivityDisplayedHcall
            = [&](const std::string& p, const std::string& a, const std::string& c) {
                  rec.add(join({ "activity", p, a, c }));
              };
    });
    ASSERT_NO_FATAL_FAILURE(boot({}, true));
    // Waiting for this entry means that the start-up calls have been made; its value of 1 reports
    // that they succeeded.
    auto booted = guest->journal().waitFor("hcall", "booted", SIMGUEST_WAIT);
    ASSERT_TRUE(booted.has_value());
    EXPECT_EQ(booted->value, 1);
    char text[HCALL_BUFFER_SIZE];
    int needed = 0;
    ASSERT_EQ(confGetGuestProps(text, sizeof(text), &needed, {}), 0);
    auto props = guest->journal().waitFor("hcall", "props", SIMGUEST_WAIT);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->text, std::string(text)) << "the store's text, without a player handler";
    ASSERT_TRUE(hcallWaitIdle(SIMGUEST_WAIT));
    // One handler is registered, so one line is expected; the other start-up calls go through the
    // defaults and leave no trace here.
    EXPECT_EQ(rec.lines(),
        (std::vector<std::string> {
            "activity|com.kestrabox.launcher|com.kestrabox.launcher.HomeActivity|" }));
}

} // namespace
