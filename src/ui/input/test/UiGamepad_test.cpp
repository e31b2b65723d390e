// The gamepad layer on simulated pads: enumeration and its rejections, the
// state processing into key events and analog records, the vibration passes
// and the Sony pads' rumble reports, rescans, and the poll thread.

#include "UiInputTestUtil.h"

#include "ui/input/UiGamepad.h"
#include "ui/input/UiGamepadDevices.h"
#include "ui/input/UiKeys.h"

#include "gamepad/GpadSim.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A clock that moves only when the test says. set moves the time without
// waking the poll thread (tests run passes by hand); advanceTo also lets the
// poll thread run the passes whose time has come.
class TestClock final : public UiGamepadClock {
public:
    // Locked because the poll thread and the test thread both use the clock.
    int64_t nowNs() override
    {
        std::lock_guard lock(mMutex);
        return mNow;
    }
    // Waits for mReleased, not mNow, which is why set cannot wake a sleeper. After advanceTo(t),
    // every deadline up to t returns at once.
    void sleepUntilNs(int64_t deadlineNs) override
    {
        std::unique_lock lock(mMutex);
        mCv.wait(lock, [&] { return mReleased >= deadlineNs; });
        // A sleeper that was released late must not turn the clock back.
        mNow = std::max(mNow, deadlineNs);
    }
    void set(int64_t ns)
    {
        std::lock_guard lock(mMutex);
        mNow = ns;
    }
    void advanceTo(int64_t ns)
    {
        std::lock_guard lock(mMutex);
        mNow = ns;
        mReleased = ns;
        mCv.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    // The same second that SetUp sets before each test.
    int64_t mNow = 1'000'000'000;
    // At 0 no deadline after time 0 is released until a test calls advanceTo.
    int64_t mReleased = 0;
};

// The poll thread sleeps in it for the rest of the process.
TestClock& testClock()
{
    // Never deleted, so the mutex and condition variable that the sleeping thread uses outlive the
    // static objects at exit.
    static TestClock* c = new TestClock;
    return *c;
}

// Nanoseconds in a millisecond.
constexpr int64_t kMs = 1'000'000;

struct KeyEvent {
    int type;
    int code;
    uint16_t flags;
    bool isXinput;
    std::string name;
    // Compares all the fields, so one comparison of two lists checks order, codes, flags, kind and
    // names together.
    bool operator==(const KeyEvent&) const = default;
};

// GoogleTest finds this function by its name and the argument's type, and uses it to print events
// in failure messages.
void PrintTo(const KeyEvent& e, std::ostream* os)
{
    *os << (e.type == UI_KEY_DOWN ? "down "
            : e.type == UI_KEY_UP ? "up "
                                  : "type? ")
        << e.code << " flags 0x" << std::hex << e.flags << std::dec << (e.isXinput ? " xinput" : " dinput")
        << " \"" << e.name << "\"";
}

// The input host of these tests: records what the gamepad layer hands it.
class Recorder : public UiInputRecorder {
public:
    // Hides the list of the same name in UiInputRecorder: Recorder::keys holds gamepad events
    // only.
    static inline std::vector<KeyEvent> keys;
    static inline std::vector<std::pair<int, UiGamepadAnalogState>> analog;
    static inline std::vector<bool> connections;
    static inline int consoleModes = 0;

    bool onGamepadKey(
        void*, int type, int code, uint16_t flags, bool isXinput, const std::string& name) override
    {
        keys.push_back({ type, code, flags, isXinput, name });
        return true;
    }
    bool onGamepadAnalog(int pad, UiGamepadAnalogState* state) override
    {
        // Stores a copy of the record and not the pointer, which belongs to the caller.
        analog.emplace_back(pad, *state);
        return true;
    }
    void onGamepadState(bool listed) override { connections.push_back(listed); }
    void onConsoleMode() override { ++consoleModes; }
    static Recorder* host()
    {
        static Recorder* recorder = new Recorder; // never destroyed: the poll thread may still call it
        return recorder;
    }
    // Leaves the lists of the base class alone; it empties only the ones declared here.
    static void clear()
    {
        keys.clear();
        analog.clear();
        connections.clear();
        consoleModes = 0;
    }
};

// The defaults describe an XInput pad, whose events carry an empty name.
KeyEvent down(int code, bool xinput = true, std::string name = {})
{
    return { UI_KEY_DOWN, code, UI_KEY_FLAG_GAMEPAD, xinput, std::move(name) };
}
KeyEvent up(int code, bool xinput = true, std::string name = {})
{
    return { UI_KEY_UP, code, UI_KEY_FLAG_GAMEPAD, xinput, std::move(name) };
}

// The built-in mapping entries' descriptions.
GpadSimDinputDesc betop(std::string path = {})
{
    GpadSimDinputDesc d;
    d.name = "[BETOP CONTROLLER]";
    // The layer joins the ids with the product in the high word, so this pad logs as 550511C0.
    d.vendor = 0x11C0;
    d.product = 0x5505;
    d.path = std::move(path);
    return d;
}
GpadSimDinputDesc dualShock4(std::string path, bool wired)
{
    GpadSimDinputDesc d;
    d.name = "Wireless Controller";
    d.vendor = 0x054C;
    d.product = 0x09CC;
    d.path = std::move(path);
    // The port name is what tells wired from Bluetooth, and with it which rumble report layout the
    // pad gets.
    d.port = wired ? "USB Composite Device" : "Bluetooth HID Device";
    return d;
}
GpadSimDinputDesc dualSense(std::string path, bool wired)
{
    GpadSimDinputDesc d = dualShock4(std::move(path), wired);
    d.product = 0x0CE6; // found by its name, a DualSense by its ids
    return d;
}

// The pressed buttons of a joystick state.
GpadJoyState2 joyState(std::initializer_list<int> buttons, uint32_t pov = GPAD_POV_CENTRED)
{
    GpadJoyState2 s;
    // A button counts as down when its high bit is set, hence 0x80.
    for (int b : buttons)
        s.buttons[b] = 0x80;
    // The hat angle is in hundredths of a degree, clockwise from up: 4500 is up and right.
    s.pov[0] = pov;
    return s;
}

class UiGamepadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // There can be one application object per process, and another suite in the same program
        // may have made it already.
        if (!QCoreApplication::instance()) {
            // Static because QCoreApplication keeps a reference to argc and uses argv for as long
            // as it lives.
            static int argc = 1;
            static char name[] = "ui_input_test";
            static char* argv[] = { name, nullptr };
            new QCoreApplication(argc, argv); // for the process
        }
        // Set for the whole suite before any test calls uiInitGamepads, so the layer keeps time by
        // this clock from the start.
        uiGamepadSetClock(&testClock());
    }
    void SetUp() override
    {
        // The layer keeps its state in globals, so what an earlier test left must go before the
        // new driver comes in.
        uiGamepadResetForTest();
        Recorder::clear();
        gpadSetDriver(sim);
        testClock().set(1'000'000'000);
    }
    void TearDown() override
    {
        // The layer lets go of its pads first, while the driver they came from is still set; the
        // driver goes last.
        uiGamepadResetForTest();
        gpadSetDeviceChangeHandler(nullptr);
        gpadSetDriver(nullptr);
    }

    void init()
    {
        // The host comes first because enumeration already reports the connection state to it.
        uiSetInputHost(Recorder::host());
        uiInitGamepads();
    }
    // One pass of the poll thread, run here; its key events arrive at once.
    void pass()
    {
        uiGamepadPollPass();
        // Key events are queued to the application thread, so they reach the recorder only here;
        // analog records come during the pass itself.
        QCoreApplication::processEvents();
    }
    // Empties the list while reading it, so each step of a test sees only its own events.
    std::vector<KeyEvent> takeKeys() { return std::exchange(Recorder::keys, {}); }
    std::vector<std::string> padLog() { return log.texts(XLOG_MOD_UIGAMEPAD); }
    bool logged(const std::string& text)
    {
        const auto texts = padLog();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    XplTestLog log;
    // GoogleTest builds a new fixture for each test, so each one starts with a driver without
    // pads.
    std::shared_ptr<GpadSimDriver> sim = std::make_shared<GpadSimDriver>();
};

// --- Enumeration -------------------------------------------------------

TEST_F(UiGamepadTest, XinputPadsComeFirstThenDirectInputPadsTakeTheNextNumbers)
{
    sim->plugXinput(0);
    // Leaves slot 1 free on purpose, to show that DirectInput pads fill gaps before they go past
    // the last XInput number.
    sim->plugXinput(2);
    sim->plugDinput(betop());
    GpadSimDinputDesc ds4 = dualShock4("/dev/hidraw7", true);
    sim->plugDinput(ds4);
    init();
    const std::vector<UiGamepadInfo> expected = {
        { 0, UI_GAMEPAD_KIND_XINPUT, "" },
        { 2, UI_GAMEPAD_KIND_XINPUT, "" },
        // Numbers no XInput pad holds: slot 1 stayed empty.
        { 1, UI_GAMEPAD_KIND_DINPUT, "[BETOP CONTROLLER]" },
        { 3, UI_GAMEPAD_KIND_DINPUT, "Wireless Controller" },
    };
    EXPECT_EQ(uiGamepadList(), expected);
    // The axis range set on the first DirectInput device; it is symmetric, so a later change of
    // sign cannot overflow 16 bits.
    EXPECT_EQ(sim->dinputRange(0), std::make_pair(-32767, 32767));
    EXPECT_FALSE(Recorder::connections.empty());
    EXPECT_TRUE(
        std::all_of(Recorder::connections.begin(), Recorder::connections.end(), [](bool b) { return b; }));
    EXPECT_TRUE(logged("GamePad ProductName: [BETOP CONTROLLER] Type: DinputDevice PropertyData: 550511C0"));
    EXPECT_TRUE(logged("Dualshock Controller"));
    EXPECT_TRUE(logged("Controller device handle: path: /dev/hidraw7"));
}

TEST_F(UiGamepadTest, NoPadsReportsAnEmptyListToTheConnectionCallback)
{
    init();
    EXPECT_TRUE(uiGamepadList().empty());
    // The callback must come even when nothing was found, and must say false.
    ASSERT_FALSE(Recorder::connections.empty());
    EXPECT_FALSE(Recorder::connections.back());
}

TEST_F(UiGamepadTest, DevicesThatFailTheChecksAreRejectedAndReleased)
{
    struct Case {
        const char* what;
        GpadSimDinputDesc desc;
        const char* message;
    };
    // Starts from a pad that passes and changes one property, so that property alone explains the
    // rejection.
    auto with = [](auto change) {
        GpadSimDinputDesc d = betop();
        change(d);
        return d;
    };
    const Case cases[] = {
        { "7 buttons", with([](auto& d) { d.buttons = 7; }), "Some error in enumDeviceCallback" },
        { "1 axis", with([](auto& d) { d.axes = 1; }), "Some error in enumDeviceCallback" },
        { "no mapping", with([](auto& d) {
             // Name and vendor both change, because a match on either the name or the ids would
             // find the mapping.
             d.name = "Some Pad";
             d.vendor = 0x1234;
         }),
            "Some error in enumDeviceCallback" },
        { "caps fail", with([](auto& d) { d.capsResult = GPAD_E_FAIL; }),
            "Some error in enumDeviceCallback" },
        { "format fails", with([](auto& d) { d.formatResult = GPAD_E_FAIL; }),
            "Some error in enumDeviceCallback" },
        { "ids fail", with([](auto& d) { d.vidPidResult = GPAD_E_FAIL; }),
            "Some error in enumDeviceCallback" },
        { "range fails", with([](auto& d) { d.rangeResult = GPAD_DIERR_UNSUPPORTED; }),
            "Some error in enumDeviceCallback" },
        { "path fails", with([](auto& d) { d.pathResult = GPAD_E_FAIL; }),
            "Some error in enumDeviceCallback" },
        { "port fails", with([](auto& d) { d.portResult = GPAD_E_FAIL; }),
            "Some error in enumDeviceCallback" },
        { "create fails", with([](auto& d) { d.createResult = GPAD_E_FAIL; }),
            "Couldn't create Dinput device" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a layer without pads before the driver under it is replaced.
        uiGamepadResetForTest();
        log.clear();
        sim = std::make_shared<GpadSimDriver>();
        gpadSetDriver(sim);
        sim->plugDinput(c.desc);
        init();
        EXPECT_TRUE(uiGamepadList().empty());
        EXPECT_TRUE(logged(c.message));
        // A rejected device must be released as well, including one that fails only after it was
        // created.
        EXPECT_EQ(sim->dinputDevicesAlive(), 0);
    }
}

TEST_F(UiGamepadTest, MappingIsChosenByNameOrIdsInTableOrder)
{
    const auto& list = uiDinputMappings();
    // Fixes the size of the table, because the cases below depend on its order and on its third
    // and last entries.
    ASSERT_EQ(list.size(), 5u);
    const struct {
        const char* name;
        uint32_t vidPid;
        const char* chosen; // null: none
    } cases[] = {
        { "[BETOP CONTROLLER]", 0, "[BETOP CONTROLLER]" },
        { "Any Name", 0x09CC054C, "Wireless Controller" },
        // The last entry has the third's ids: the third wins on ids.
        { "Something", 0x550020BC, "BETOP 2175 BFM" },
        { "Logitech Dual Action", 0x550020BC, "BETOP 2175 BFM" },
        { "Logitech Dual Action", 0x12345678, "Logitech Dual Action" },
        { "logitech dual action", 0x12345678, nullptr }, // names match byte for byte
        { "", 0, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UiDinputMapping* m = uiChooseDinputMapping(list, c.name, c.vidPid);
        // A null name in the table means that no mapping may be found at all.
        if (!c.chosen) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, c.chosen);
    }
    // An entry with ids 0 is a fall-back that a later exact entry beats.
    std::vector<UiDinputMapping> withFallback = { { "Fallback", 0 }, { "Exact", 0x22221111 } };
    // The low words of the ids agree, 1111, but the high words differ, so this is no exact match
    // and the entry with ids 0 is taken.
    EXPECT_EQ(uiChooseDinputMapping(withFallback, "Other", 0x33331111)->name, "Fallback");
    EXPECT_EQ(uiChooseDinputMapping(withFallback, "Other", 0x22221111)->name, "Exact");
}

TEST_F(UiGamepadTest, XinputProductIsListedOnceAsAnXinputPad)
{
    sim->plugXinput(0);
    // Makes the driver answer that these ids belong to an XInput pad.
    sim->addXinputProduct(0x045E, 0x028E);
    GpadSimDinputDesc xbox = betop();
    xbox.name = "[BETOP CONTROLLER]"; // a name the table knows: only the query keeps it out
    xbox.vendor = 0x045E;
    xbox.product = 0x028E;
    sim->plugDinput(xbox);
    init();
    EXPECT_EQ(uiGamepadList(), (std::vector<UiGamepadInfo> { { 0, UI_GAMEPAD_KIND_XINPUT, "" } }));
    EXPECT_TRUE(logged("Some error in enumDeviceCallback"));
    // The device was turned away because the same pad is already listed through XInput, and it
    // must not stay open.
    EXPECT_EQ(sim->dinputDevicesAlive(), 0);
}

TEST_F(UiGamepadTest, ADeviceEnumeratedTwiceIsListedOnce)
{
    GpadSimDinputDesc twice = betop();
    twice.enumeratedTwice = true;
    sim->plugDinput(twice);
    init();
    EXPECT_EQ(uiGamepadList(),
        (std::vector<UiGamepadInfo> { { 0, UI_GAMEPAD_KIND_DINPUT, "[BETOP CONTROLLER]" } }));
    EXPECT_TRUE(logged("Some error in enumDeviceCallback"));
    // The second device object is released and the first one kept.
    EXPECT_EQ(sim->dinputDevicesAlive(), 1);
}

TEST_F(UiGamepadTest, MissingXinputLeavesDirectInputWorking)
{
    sim->setXinputMissing(true);
    // The pad is plugged in but cannot be seen without XInput, so the BETOP pad gets number 0.
    sim->plugXinput(0);
    sim->plugDinput(betop());
    init();
    EXPECT_EQ(uiGamepadList(),
        (std::vector<UiGamepadInfo> { { 0, UI_GAMEPAD_KIND_DINPUT, "[BETOP CONTROLLER]" } }));
}

TEST_F(UiGamepadTest, FailedDirectInputStartListsOnlyXinputPads)
{
    // DirectInput fails in two places, first when its interface is created and then when devices
    // are enumerated; XInput pads must still be listed.
    sim->setDirectInputCreateResult(GPAD_E_FAIL);
    sim->plugXinput(1);
    sim->plugDinput(betop());
    init();
    EXPECT_TRUE(logged("Failed to create DirectInput8 interface"));
    EXPECT_EQ(uiGamepadList(), (std::vector<UiGamepadInfo> { { 1, UI_GAMEPAD_KIND_XINPUT, "" } }));

    sim->setDirectInputCreateResult(0);
    sim->setEnumResult(GPAD_E_FAIL);
    // Takes the layer back to its unstarted state, so the second init starts from the beginning
    // with the other failure set.
    uiGamepadResetForTest();
    init();
    EXPECT_TRUE(logged("Failed to enumerate dinput8 devices"));
}

// --- Rescans ------------------------------------------------------------

TEST_F(UiGamepadTest, PluggingAPadRescansThroughTheDeviceChangeBranch)
{
    sim->plugXinput(0);
    init();
    const std::string node = "/dev/hidraw3";
    sim->addHidNode(node);
    sim->plugDinput(dualShock4(node, true)); // tells the layer, which posts to this thread
    // Delivers the posted notice, which starts the rescan. Only then is there something for the
    // next line to wait for.
    QCoreApplication::processEvents();
    uiGamepadWaitForRescans();
    EXPECT_EQ(uiGamepadList(),
        (std::vector<UiGamepadInfo> {
            { 0, UI_GAMEPAD_KIND_XINPUT, "" }, { 1, UI_GAMEPAD_KIND_DINPUT, "Wireless Controller" } }));
    EXPECT_EQ(sim->hidOpenCount(node), 1);

    // Each rescan drops the pads with their devices and HID nodes first.
    uiGamepadRescan();
    // Run twice because a rescan that kept the old handle would show here as a count above 1.
    uiGamepadRescan();
    EXPECT_EQ(sim->hidOpenCount(node), 1);
    EXPECT_EQ(sim->dinputDevicesAlive(), 1);

    // The argument is the simulator's own index of the DirectInput device, not the pad number,
    // which is 1 here.
    sim->unplugDinput(0);
    QCoreApplication::processEvents();
    uiGamepadWaitForRescans();
    EXPECT_EQ(uiGamepadList(), (std::vector<UiGamepadInfo> { { 0, UI_GAMEPAD_KIND_XINPUT, "" } }));
    EXPECT_EQ(sim->hidOpenCount(node), 0);
    EXPECT_EQ(sim->dinputDevicesAlive(), 0);
}

TEST_F(UiGamepadTest, DisablingDropsThePadsAndEnablingListsThemAgain)
{
    sim->plugXinput(0);
    sim->plugDinput(betop());
    init();
    // The pads are gone when the call returns, so no wait is needed; enabling them again rescans
    // in the background and does need one.
    uiEnableGamepads(false);
    EXPECT_TRUE(uiGamepadList().empty());
    EXPECT_EQ(sim->dinputDevicesAlive(), 0);
    pass(); // polls nothing
    EXPECT_TRUE(Recorder::analog.empty());

    uiEnableGamepads(true);
    uiGamepadWaitForRescans();
    EXPECT_EQ(uiGamepadList().size(), 2u);
}

// The XInput half of a rescan reports an empty list; the DirectInput pad
// found after it must report the pads connected again.
TEST_F(UiGamepadTest, ARescanFindingOnlyADirectInputPadReportsItConnected)
{
    // Starts without pads, so the last report before the plug-in is false.
    init();
    sim->plugDinput(betop());
    QCoreApplication::processEvents();
    uiGamepadWaitForRescans();
    ASSERT_EQ(uiGamepadList().size(), 1u);
    ASSERT_FALSE(Recorder::connections.empty());
    // Only the last report counts: a false from the XInput half may come before it.
    EXPECT_TRUE(Recorder::connections.back());
}

TEST_F(UiGamepadTest, RescanBeforeStartDoesNothing)
{
    sim->plugXinput(0);
    // Tries both ways to rescan without uiInitGamepads. The plugged pad would show up in the list
    // if either of them ran.
    uiGamepadRescanAsync();
    uiGamepadWaitForRescans();
    uiGamepadRescan();
    EXPECT_TRUE(uiGamepadList().empty());
}

// --- State processing -------------------------------------------------

TEST_F(UiGamepadTest, ButtonsGiveTheirKeysInTableOrder)
{
    sim->plugXinput(0);
    init();
    // A first pass with nothing pressed, so that the next one has a released state to compare
    // with.
    pass();
    // Sets the 14 button bits of XInput, 0 to 9 and 12 to 15, which give codes 138 to 151. Bits 10
    // and 11 are left out.
    sim->setXinputGamepad(0, { .buttons = 0xF3FF });
    pass();
    std::vector<KeyEvent> pressed;
    for (int code = 138; code <= 151; ++code)
        pressed.push_back(down(code));
    EXPECT_EQ(takeKeys(), pressed);

    sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_B });
    pass();
    std::vector<KeyEvent> released;
    // B, code 149, stays held, so 13 releases come and no new press.
    for (int code = 138; code <= 151; ++code)
        if (code != 149)
            released.push_back(up(code));
    EXPECT_EQ(takeKeys(), released);

    pass(); // nothing changed
    EXPECT_TRUE(takeKeys().empty());
}

TEST_F(UiGamepadTest, DirectInputPadAfterAnXinputPadGetsTheSecondPadsCodes)
{
    sim->plugXinput(0);
    const int stick = sim->plugDinput(betop());
    init();
    // BETOP: A is button 2, left trigger button 6, the hat the d-pad.
    sim->setDinputState(stick, joyState({ 2, 6 }, 4500));
    pass();
    // Codes move up by 24 for each pad: A is 148 on pad 0 and 172 on pad 1.
    EXPECT_EQ(uiKeyCodeToName(172), "GamepadA.1");
    const std::string n = "[BETOP CONTROLLER]";
    // The hat at 45 degrees presses two keys, up (138) and right (141). Then come A (148) and the
    // left trigger (160), all with 24 added for pad 1.
    EXPECT_EQ(takeKeys(),
        (std::vector<KeyEvent> { down(138 + 24, false, n), down(141 + 24, false, n), down(148 + 24, false, n),
            down(160 + 24, false, n) }));
    sim->setDinputState(stick, joyState({}));
    pass();
    EXPECT_EQ(takeKeys(),
        (std::vector<KeyEvent> { up(138 + 24, false, n), up(141 + 24, false, n), up(148 + 24, false, n),
            up(160 + 24, false, n) }));
}

TEST_F(UiGamepadTest, TriggersCrossTheirThresholdAt30)
{
    // On pad 1 the trigger codes 160 and 161 become 184 and 185.
    sim->plugXinput(1);
    init();
    // A trigger is down from 30 on and up again at 29, with the same limit both ways. In the
    // fourth step the right trigger at 30 stays down while the left one is released.
    const struct {
        uint8_t left, right;
        std::vector<KeyEvent> keys;
    } steps[] = {
        { 29, 0, {} },
        { 30, 0, { down(184) } },
        { 255, 31, { down(185) } },
        { 29, 30, { up(184) } },
        { 0, 29, { up(185) } },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << int(s.left) << " " << int(s.right));
        sim->setXinputGamepad(1, { .leftTrigger = s.left, .rightTrigger = s.right });
        pass();
        EXPECT_EQ(takeKeys(), s.keys);
    }
}

TEST_F(UiGamepadTest, SticksReadAsFourWayPads)
{
    sim->plugXinput(0);
    init();
    // Up, down, left and right are codes 152 to 155 for the left stick, and start at 156 for the
    // right one. Events are the difference from the step before: in the last step the left stick
    // goes from down to left, so 153 is released and 154 pressed.
    const struct {
        int16_t lx, ly, rx, ry;
        std::vector<KeyEvent> keys;
    } steps[] = {
        { 10000, 0, 0, 0, { down(155) } }, // left stick right
        { 10000, 10000, 0, 0, { down(152) } }, // up joins, right stays held
        { 0, 5000, 0, 0, { up(152), up(155) } }, // inside the dead zone
        { 0, -8000, 0, 0, { down(153) } },
        { 0, -8000, -8000, 0, {} }, // the right stick's dead zone is 8689
        { 0, -8000, -8700, 0, { down(158) } },
        { 0, -8000, -8700, 8700, { down(156) } }, // up and left
        { -8000, 0, 0, -9000, { up(153), down(154), up(156), down(157), up(158) } },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.lx << "," << s.ly << " " << s.rx << "," << s.ry);
        sim->setXinputGamepad(0, { .thumbLX = s.lx, .thumbLY = s.ly, .thumbRX = s.rx, .thumbRY = s.ry });
        pass();
        EXPECT_EQ(takeKeys(), s.keys);
    }
}

TEST_F(UiGamepadTest, StickSectorsIncludeTheirUpperBound)
{
    // Odd multiples of pi / 8, the bounds between eight sectors of 45 degrees centred on the main
    // and diagonal directions.
    const double b1 = 0.39269908169872414, b3 = 1.1780972450961724, b5 = 1.9634954084936207,
                 b7 = 2.748893571891069;
    // A step small enough to land just past a bound and far from the next.
    const double e = 1e-9;
    // In the bits, 1 is up, 2 down, 4 left and 8 right, so 9 is up and right. An angle exactly on
    // a bound still gives the sector below it: b1 gives 8, and a little more gives 9.
    const struct {
        double angle;
        int bits;
    } cases[] = {
        { 0, 8 },
        { b1, 8 },
        { b1 + e, 9 },
        { b3, 9 },
        { b3 + e, 1 },
        { b5, 1 },
        { b5 + e, 5 },
        { b7, 5 },
        { b7 + e, 4 },
        { std::numbers::pi, 4 },
        { -b7, 4 },
        { -b7 + e, 6 },
        { -b5, 6 },
        { -b5 + e, 2 },
        { -b3, 2 },
        { -b3 + e, 10 },
        { -b1, 10 },
        { -b1 + e, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiStickSectorDirections(c.angle), c.bits) << c.angle;
    // The dead zones end at 7849 for the left stick and 8689 for the right; the limit itself
    // already counts as moved.
    EXPECT_EQ(uiStickToDirections(7848, 0, true), 0);
    EXPECT_EQ(uiStickToDirections(7849, 0, true), 8);
    EXPECT_EQ(uiStickToDirections(8688, 0, false), 0);
    EXPECT_EQ(uiStickToDirections(8689, 0, false), 8);
    // The farthest corner, down and left. Its squares add up to 2^31, one more than a signed
    // 32-bit integer holds.
    EXPECT_EQ(uiStickToDirections(-32768, -32768, true), 6);
}

TEST_F(UiGamepadTest, IgnoredStatesGiveNothingAndStillBecomeThePrevious)
{
    sim->plugXinput(0);
    init();
    pass();
    // The baseline pass has already sent a record, which must not count below.
    Recorder::analog.clear();
    // Two kinds of state are ignored: one with the 0x0400 button bit set, and, in the next step,
    // one with packet number 10000000.
    sim->setXinputState(0, { 5, { .buttons = GPAD_XINPUT_A | 0x0400 } });
    pass();
    sim->setXinputState(0, { 10000000, { .buttons = GPAD_XINPUT_B, .thumbLX = 20000 } });
    pass();
    EXPECT_TRUE(takeKeys().empty());
    EXPECT_TRUE(Recorder::analog.empty());
    // The ignored read is the previous state: only B's release differs.
    sim->setXinputState(0, { 6, {} });
    pass();
    // B and the stick to the right come from the second ignored state. A, from the first, gets no
    // release, because the second state had replaced it.
    EXPECT_EQ(takeKeys(), (std::vector<KeyEvent> { up(149), up(155) }));
}

TEST_F(UiGamepadTest, AFailedReadProcessesNothing)
{
    // A is held before the layer ever reads the pad; the first pass reports it as a press.
    sim->plugXinput(0, { .buttons = GPAD_XINPUT_A });
    const int stick = sim->plugDinput(betop());
    init();
    pass();
    EXPECT_EQ(takeKeys().size(), 1u); // the XInput pad's A
    Recorder::analog.clear();

    sim->setXinputReadFailure(0, GPAD_ERROR_DEVICE_NOT_CONNECTED);
    // A default description with only one result changed, so reading the state fails while the
    // rest works.
    GpadSimDinputDesc failing;
    failing.stateResult = GPAD_DIERR_INPUTLOST;
    sim->setDinputResults(stick, failing);
    pass();
    EXPECT_TRUE(takeKeys().empty());
    EXPECT_TRUE(Recorder::analog.empty());
    EXPECT_TRUE(logged("Failed to get controller state (0x8007001e)\n"));

    // Now the read would work, but acquiring the device, a separate step with its own message,
    // fails.
    failing.stateResult = 0;
    failing.acquireResult = GPAD_DIERR_NOTACQUIRED;
    sim->setDinputResults(stick, failing);
    log.clear();
    pass();
    pass();
    const auto texts = padLog();
    // Two passes give two lines: the failure is logged on every pass, not only on the first.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Failed to acquire game controller (0x8007000c)\n"), 2);

    // Reads that work again pick up from the last good state.
    sim->setXinputReadFailure(0, 0);
    sim->setDinputResults(stick, {});
    sim->setDinputState(stick, joyState({ 2 }));
    pass();
    // The XInput pad's A was held before and after the failure, so it gives no event; only the
    // BETOP pad's new press does.
    EXPECT_EQ(takeKeys(), (std::vector<KeyEvent> { down(172, false, "[BETOP CONTROLLER]") }));
}

TEST_F(UiGamepadTest, AnalogRecordGoesOutEveryPass)
{
    sim->plugXinput(0);
    init();
    pass();
    pass();
    // Two passes over an unchanged, idle pad give two records; unlike keys, analog values do not
    // wait for a change.
    ASSERT_EQ(Recorder::analog.size(), 2u);
    for (const auto& [pad, a] : Recorder::analog) {
        EXPECT_EQ(pad, 0);
        EXPECT_EQ(a.thumbLX, 0);
        EXPECT_EQ(a.leftX, 0.0f);
        EXPECT_EQ(a.rightY, 0.0f);
        EXPECT_EQ(a.leftTriggerValue, 0.0f);
    }

    // Negative values are divided by 32767 and positive ones by 32768. The dead zone is round:
    // (8000, 4000) is about 8944 from the centre, past 8689, so both axes pass, while (7000, 3000)
    // is about 7616, inside 7849, and both become 0. A trigger below 30 gives 0, and 30 gives 30 /
    // 255.
    const struct {
        GpadXinputGamepad in;
        float ltv, rtv, lx, ly, rx, ry;
    } cases[] = {
        { { .thumbLX = -32768 }, 0, 0, -32768.0f / 32767, 0, 0, 0 },
        { { .thumbLX = 32767 }, 0, 0, 32767.0f / 32768, 0, 0, 0 },
        { { .thumbLX = 7000, .thumbLY = 3000 }, 0, 0, 0, 0, 0, 0 }, // inside 7849
        { { .leftTrigger = 29, .rightTrigger = 30 }, 0, 30.0f / 255, 0, 0, 0, 0 },
        { { .thumbRX = 8000, .thumbRY = 4000 }, 0, 0, 0, 0, 8000.0f / 32768, 4000.0f / 32768 },
        { { .thumbRX = 8000, .thumbRY = 3000 }, 0, 0, 0, 0, 0, 0 }, // inside 8689 (about 8544)
        { { .thumbLX = -32768, .thumbLY = -32768 }, 0, 0, -32768.0f / 32767, -32768.0f / 32767, 0, 0 },
    };
    for (const auto& c : cases) {
        sim->setXinputGamepad(0, c.in);
        // Drops the records of earlier cases, so exactly one is left after the pass.
        Recorder::analog.clear();
        pass();
        ASSERT_EQ(Recorder::analog.size(), 1u);
        const UiGamepadAnalogState& a = Recorder::analog[0].second;
        SCOPED_TRACE(testing::Message() << c.in.thumbLX << "," << c.in.thumbLY << " " << c.in.thumbRX << ","
                                        << c.in.thumbRY << " " << int(c.in.leftTrigger));
        // The raw fields keep the input as it was, also inside the dead zone; only the float
        // fields are cut to 0.
        EXPECT_EQ(a.thumbLX, c.in.thumbLX);
        EXPECT_EQ(a.thumbLY, c.in.thumbLY);
        EXPECT_EQ(a.thumbRX, c.in.thumbRX);
        EXPECT_EQ(a.leftTrigger, c.in.leftTrigger);
        EXPECT_EQ(a.rightTrigger, c.in.rightTrigger);
        EXPECT_FLOAT_EQ(a.leftTriggerValue, c.ltv);
        EXPECT_FLOAT_EQ(a.rightTriggerValue, c.rtv);
        EXPECT_FLOAT_EQ(a.leftX, c.lx);
        EXPECT_FLOAT_EQ(a.leftY, c.ly);
        EXPECT_FLOAT_EQ(a.rightX, c.rx);
        EXPECT_FLOAT_EQ(a.rightY, c.ry);
    }
}

TEST_F(UiGamepadTest, PadsPastTheFourthGiveAnalogRecordsButNoKeys)
{
    // Fills all four XInput slots, so that the DirectInput pad has to take number 4.
    for (uint32_t i = 0; i < 4; ++i)
        sim->plugXinput(i);
    const int stick = sim->plugDinput(betop());
    init();
    ASSERT_EQ(uiGamepadList().back().index, 4);
    sim->setDinputState(stick, joyState({ 2 }));
    pass();
    EXPECT_TRUE(takeKeys().empty());
    // Pad 4's A would be 148 + 96 = 244, a code with no key name.
    EXPECT_EQ(uiKeyCodeToName(148 + 4 * 24), "Undefined");
    // One pass gives a record for each of the five pads.
    ASSERT_EQ(Recorder::analog.size(), 5u);
    EXPECT_EQ(Recorder::analog.back().first, 4);
}

TEST_F(UiGamepadTest, ConsoleChordOnlyInThePax5Edition)
{
    sim->plugXinput(0);
    init();
    const uint16_t chord = GPAD_XINPUT_BACK | GPAD_XINPUT_RIGHT_SHOULDER;
    sim->setXinputGamepad(0, { .buttons = chord });
    pass();
    EXPECT_EQ(Recorder::consoleModes, 0);
    // Without the edition the chord is just two ordinary keys, Back (143) and the right shoulder
    // button (147).
    EXPECT_EQ(takeKeys(), (std::vector<KeyEvent> { down(143), down(147) }));

    uiGamepadSetEditionForTest("PAX5");
    sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_BACK });
    pass(); // one button of the chord: no call
    EXPECT_EQ(Recorder::consoleModes, 0);
    // Goes back to nothing pressed, so that the chord arrives as a change in the next pass.
    sim->setXinputGamepad(0, {});
    pass();
    sim->setXinputGamepad(0, { .buttons = chord });
    pass();
    EXPECT_EQ(Recorder::consoleModes, 1);
    // The call depends on a changed state, so holding the chord does not repeat it.
    pass(); // held, unchanged: no second call
    EXPECT_EQ(Recorder::consoleModes, 1);
    sim->setXinputGamepad(0, { .buttons = chord | GPAD_XINPUT_A });
    pass(); // changed with the chord still down
    // Any change while both buttons are down calls again, here the press of A.
    EXPECT_EQ(Recorder::consoleModes, 2);
}

TEST_F(UiGamepadTest, CallbacksCallingBackIntoTheLayerAreRefusedNotDeadlocked)
{
    // A host whose analog call turns back to the layer.
    class CallingBack : public Recorder {
    public:
        bool onGamepadAnalog(int, UiGamepadAnalogState*) override
        {
            // Both calls come in the middle of a pass; each must return at once with a log line
            // instead of waiting for that pass to end.
            uiGamepadVibrate(1000);
            uiEnableGamepads(false);
            return true;
        }
    };
    static CallingBack* host = new CallingBack; // never destroyed: the poll thread may still call it
    sim->plugXinput(0);
    uiSetInputHost(host);
    uiInitGamepads();
    // A pass run by hand counts as the poll thread for this check.
    pass();
    EXPECT_TRUE(logged("uiGamepadVibrate called from a gamepad callback on the poll thread: ignored"));
    EXPECT_TRUE(logged("uiEnableGamepads called from a gamepad callback on the poll thread: ignored"));
    // The pad is still listed, which shows that the request to disable was dropped and not put
    // off.
    EXPECT_EQ(uiGamepadList().size(), 1u);
    pass();
    EXPECT_TRUE(sim->vibrations().empty());
    uiGamepadVibrate(100); // outside a pass it works
    pass();
    // The callback asks for vibration again in this pass and is refused, so only the request made
    // outside shows.
    EXPECT_EQ(sim->vibrations().size(), 1u);
}

// --- Vibration and rumble reports -------------------------------------

TEST_F(UiGamepadTest, VibrationRumblesEveryPadUntilItEndsThenStopsOnce)
{
    sim->plugXinput(0);
    const std::string node = "/dev/hidraw5";
    sim->addHidNode(node);
    sim->plugDinput(dualShock4(node, true));
    sim->plugDinput(betop()); // a generic pad sends nothing
    init();
    // The vibration's end is counted from the time of the request, so all times below are relative
    // to this one.
    const int64_t start = testClock().nowNs();
    uiGamepadVibrate(500);
    const std::vector<uint8_t> full = uiGamepadRumbleReport(UI_DINPUT_DUALSHOCK4, true, 0xFFFF, 0xFFFF);
    const std::vector<uint8_t> stop = uiGamepadRumbleReport(UI_DINPUT_DUALSHOCK4, true, 0, 0);

    // The last of the three times is one nanosecond short of 500 ms, where the pads must still
    // rumble.
    for (int64_t t : { int64_t(0), 16 * kMs, 499 * kMs + kMs - 1 }) {
        testClock().set(start + t);
        pass();
    }
    // Each pass sends full strength again, so three passes give three equal entries.
    EXPECT_EQ(sim->vibrations(), (std::vector<GpadSimVibration>(3, { 0, 0xFFFF, 0xFFFF })));
    EXPECT_EQ(sim->hidWrites(node), (std::vector<std::vector<uint8_t>>(3, full)));

    // The first pass at 500 ms stops each pad once; later passes send nothing.
    testClock().set(start + 500 * kMs);
    pass();
    // A second pass at the same time must not repeat the stop.
    pass();
    testClock().set(start + 900 * kMs);
    pass();
    std::vector<GpadSimVibration> xinput(3, { 0, 0xFFFF, 0xFFFF });
    // A stop is an ordinary vibration call with both motors at 0.
    xinput.push_back({ 0, 0, 0 });
    EXPECT_EQ(sim->vibrations(), xinput);
    std::vector<std::vector<uint8_t>> reports(3, full);
    reports.push_back(stop);
    EXPECT_EQ(sim->hidWrites(node), reports);
    // Only the calls of the next part should count.
    sim->clearVibrations();

    // A new request while one runs starts over from its own time.
    uiGamepadVibrate(100);
    testClock().set(start + 999 * kMs);
    pass();
    // The first request, made at 900 ms, would end at 1000 ms. This one, made at 999 ms, lasts
    // until 1099 ms, so the pass at 1050 ms still rumbles.
    uiGamepadVibrate(100);
    testClock().set(start + 1050 * kMs);
    pass();
    EXPECT_EQ(sim->vibrations(), (std::vector<GpadSimVibration>(2, { 0, 0xFFFF, 0xFFFF })));
}

TEST_F(UiGamepadTest, BusyOrMissingHidNodeOnlyMeansNoRumble)
{
    const std::string busy = "/dev/hidraw1";
    sim->addHidNode(busy);
    // The node opens but refuses writes; the second pad below covers the other case, a node that
    // is not there.
    sim->setHidBusy(busy, true);
    sim->plugDinput(dualSense(busy, false));
    sim->plugDinput(dualSense("/dev/hidraw9", true)); // a node that does not open
    init();
    EXPECT_EQ(uiGamepadList().size(), 2u);
    uiGamepadVibrate(100);
    pass();
    pass();
    EXPECT_TRUE(sim->hidWrites(busy).empty());
    // Two passes over two pads make four records: a failed rumble write does not disturb reading.
    EXPECT_EQ(Recorder::analog.size(), 4u); // both pads still read
    // The clock has not moved, so the vibration is still running and the next pass tries the write
    // again.
    sim->setHidBusy(busy, false);
    pass();
    ASSERT_EQ(sim->hidWrites(busy).size(), 1u);
    // 0x31 is the first byte of the Bluetooth report, the layout chosen for a pad that is not
    // wired.
    EXPECT_EQ(sim->hidWrites(busy)[0][0], 0x31);
}

// The CRC-32 as zlib computes it over the seed byte and report bytes 0..73.
uint32_t zlibSeal(const std::vector<uint8_t>& r)
{
    uint8_t seed = 0xA2;
    uLong crc = crc32(0, &seed, 1);
    // Passing the earlier result back in continues the same checksum, so both calls together cover
    // the seed and 74 bytes.
    crc = crc32(crc, r.data(), 74);
    return static_cast<uint32_t>(crc);
}

uint32_t storedCrc(const std::vector<uint8_t>& r)
{
    // The checksum is stored with its low byte first. The cast on the last byte keeps a value of
    // 0x80 or more from being shifted into the sign of an int.
    return r[74] | r[75] << 8 | r[76] << 16 | static_cast<uint32_t>(r[77]) << 24;
}

TEST(UiGamepadReports, SonyRumbleReportsByteForByte)
{
    // Left 0x12AB and right 0x34CD: only the low bytes go out.
    const uint16_t left = 0x12AB, right = 0x34CD;
    struct Case {
        const char* what;
        int32_t subtype;
        bool wired;
        size_t size;
        // Pairs of position and value; the right motor's byte, 0xCD, stands before the left one's,
        // 0xAB, in every layout.
        std::vector<std::pair<size_t, uint8_t>> set; // every byte that is not 0, CRC aside
    };
    const Case cases[] = {
        { "DualShock 4 wired", UI_DINPUT_DUALSHOCK4, true, 32,
            { { 0, 0x05 }, { 1, 0xFF }, { 4, 0xCD }, { 5, 0xAB } } },
        { "DualShock 4 Bluetooth", UI_DINPUT_DUALSHOCK4, false, 78,
            { { 0, 0x11 }, { 1, 0xC0 }, { 3, 0x07 }, { 6, 0xCD }, { 7, 0xAB } } },
        { "DualSense wired", UI_DINPUT_DUALSENSE, true, 48,
            { { 0, 0x02 }, { 1, 0xFF }, { 2, 0xF7 }, { 3, 0xCD }, { 4, 0xAB } } },
        { "DualSense Bluetooth", UI_DINPUT_DUALSENSE, false, 78,
            { { 0, 0x31 }, { 1, 0x02 }, { 2, 0xFF }, { 3, 0xF7 }, { 4, 0xCD }, { 5, 0xAB } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> r = uiGamepadRumbleReport(c.subtype, c.wired, left, right);
        ASSERT_EQ(r.size(), c.size);
        // Starts from zeros, so the comparison at the end also fails on a byte set where none
        // belongs.
        std::vector<uint8_t> expected(c.size, 0);
        for (const auto& [at, value] : c.set)
            expected[at] = value;
        // Only Bluetooth reports carry a checksum: 74 bytes and then 4 for the CRC make 78.
        if (!c.wired) {
            // The CRC covers the filled bytes.
            const uint32_t crc = zlibSeal(r);
            EXPECT_EQ(storedCrc(r), crc);
            // Writes the low byte first: 0x12345678 is stored as 78 56 34 12.
            for (int i = 0; i < 4; ++i)
                expected[74 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        EXPECT_EQ(r, expected);
    }
    // For a generic pad the report is empty, and the vibration pass has nothing to send.
    EXPECT_TRUE(uiGamepadRumbleReport(UI_DINPUT_GENERIC, true, 0xFFFF, 0xFFFF).empty());
}

TEST(UiGamepadConvert, SonyPadsAreKnownByVendorAndProduct)
{
    // The function takes both ids in one number with the product in the high word, as 0x09CC054C,
    // so vendor and product must both be right and in their places.
    const struct {
        uint16_t vendor;
        uint16_t product;
        int32_t subtype;
    } cases[] = {
        { 0x054C, 0x05C4, UI_DINPUT_DUALSHOCK4 }, { 0x054C, 0x09CC, UI_DINPUT_DUALSHOCK4 },
        { 0x054C, 0x0CE6, UI_DINPUT_DUALSENSE }, { 0x054C, 0x0CE7, UI_DINPUT_GENERIC },
        { 0x11C0, 0x05C4, UI_DINPUT_GENERIC }, // a Sony product id of another vendor
        { 0x0CE6, 0x054C, UI_DINPUT_GENERIC }, // vendor and product the wrong way round
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            getSubTypeUsingProductAndVendorId(static_cast<uint32_t>(c.product) << 16 | c.vendor), c.subtype)
            << std::hex << c.vendor << ":" << c.product;
}

TEST(UiGamepadConvert, PovHatToDpadBits)
{
    // Exact quarter turns give one direction and all angles between them two: 9000 is right (8),
    // 9001 right and down (0xA). The last angle, 35999, is still up and left, and -1 means a
    // centred hat.
    const struct {
        int32_t pov;
        uint16_t bits;
    } cases[] = {
        { -1, 0 },
        { 0, 0x1 },
        { 1, 0x9 },
        { 4500, 0x9 },
        { 8999, 0x9 },
        { 9000, 0x8 },
        { 9001, 0xA },
        { 17999, 0xA },
        { 18000, 0x2 },
        { 18001, 0x6 },
        { 26999, 0x6 },
        { 27000, 0x4 },
        { 27001, 0x5 },
        { 35999, 0x5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiPovToButtons(c.pov), c.bits) << c.pov;
}

TEST(UiGamepadConvert, JoystickStateIntoTheXinputLayout)
{
    const UiDinputMapping& flydigi
        = uiDinputMappings()[3]; // A0 B1 X2 Y3 LB6 RB7 Start11 Back10 LT8 RT9 12 13
    // By the table entry these are A, Y, the left shoulder, Back, the left stick's press and the
    // right trigger; the hat at 0 adds up.
    GpadJoyState2 js = joyState({ 0, 3, 6, 10, 12, 9 }, 0);
    js.lX = 32767;
    // DirectInput's vertical axes grow downwards and XInput's upwards, so both are negated: -32767
    // here and 200 in lRz come out as 32767 and -200.
    js.lY = -32767; // pushed up
    js.lZ = -100;
    js.lRz = 200;
    js.lRx = 5000; // not read
    const UiGamepadState s = convertDinputState(js, flydigi);
    EXPECT_EQ(s.packetNumber, 0u);
    EXPECT_EQ(s.gamepad.buttons,
        GPAD_XINPUT_DPAD_UP | GPAD_XINPUT_A | GPAD_XINPUT_Y | GPAD_XINPUT_LEFT_SHOULDER | GPAD_XINPUT_BACK
            | GPAD_XINPUT_LEFT_THUMB);
    EXPECT_EQ(s.gamepad.leftTrigger, 0);
    // A trigger that is only a button has no travel to report; pressed it gives 128, well past the
    // key limit of 30.
    EXPECT_EQ(s.gamepad.rightTrigger, 128);
    EXPECT_EQ(s.gamepad.thumbLX, 32767);
    EXPECT_EQ(s.gamepad.thumbLY, 32767);
    EXPECT_EQ(s.gamepad.thumbRX, -100);
    EXPECT_EQ(s.gamepad.thumbRY, -200);
    // Only the high bit counts as down.
    GpadJoyState2 low = joyState({});
    // Every bit but the high one is set, and the button must still read as up.
    low.buttons[0] = 0x7F;
    EXPECT_EQ(convertDinputState(low, flydigi).gamepad.buttons, 0);
}

// --- The poll thread ---------------------------------------------------

TEST_F(UiGamepadTest, PollThreadPassesEvery16msAndQueuesKeysToTheAppThread)
{
    sim->plugXinput(0);
    init();
    // Set before the clock moves, so the poll thread meets A already pressed.
    sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_A });
    const int pumps = sim->pumps();
    // Lets the poll thread run until it has pumped once more and its key
    // event has reached this thread.
    int64_t t = testClock().nowNs();
    // Each round lets the thread run one more 16 ms period and then waits up to 5 ms for the
    // queued key event, since the thread needs real time to finish its pass.
    while (Recorder::keys.empty()) {
        t += UI_GAMEPAD_POLL_NS;
        testClock().advanceTo(t);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // The count has grown although this test never calls pass itself, so the poll thread did the
    // pumping.
    EXPECT_GT(sim->pumps(), pumps);
    // Several passes may have run by now, but the button did not change again, so there is still
    // just one event.
    EXPECT_EQ(Recorder::keys, (std::vector<KeyEvent> { down(148) }));
}

} // namespace
