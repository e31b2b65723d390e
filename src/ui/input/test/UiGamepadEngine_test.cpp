// Pads through the input-mapping engine: pad states in, through the gamepad
// layer's key events and analog records as the player hands them on, exact
// guest records out (engine and layer on manual clocks, passes by hand).

#include "UiInputTestUtil.h"

#include "ui/input/UiGamepad.h"
#include "ui/input/UiKeys.h"

#include "gamepad/GpadSim.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imaptest/ImapTestKit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// What the player's input host does with the gamepad layer's events.
class ToEngine : public UiInputRecorder {
public:
    bool onGamepadKey(void*, int type, int code, uint16_t flags, bool, const std::string&) override
    {
        imapHandleEventKey(type, code, flags);
        return true;
    }
    bool onGamepadAnalog(int pad, UiGamepadAnalogState* state) override
    {
        imapHandleEventGamepadAnalog(pad, *state, true);
        return true;
    }
};

void startGamepadsToEngine()
{
    static ToEngine* host = new ToEngine; // never destroyed: the poll thread may still call it
    uiSetInputHost(host);
    uiInitGamepads();
}

class UiGamepadEngine : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "ui_input_test";
            static char* argv[] = { name, nullptr };
            new QCoreApplication(argc, argv); // for the process
        }
    }
    void SetUp() override
    {
        uiGamepadResetForTest();
        gpadSetDriver(sim);
        engine.start();
    }
    void TearDown() override
    {
        uiGamepadResetForTest();
        gpadSetDeviceChangeHandler(nullptr);
        gpadSetDriver(nullptr);
    }
    void activate()
    {
        std::vector<ImapControl*> records;
        for (auto& c : controls)
            records.push_back(c.get());
        imapSetActivePackage(records, "com.example.game");
    }
    void tap(double x, double y, const char* key)
    {
        auto c = std::make_unique<ImapControlTap>();
        c->X = x;
        c->Y = y;
        imapParseKeys(c->Key, key, "");
        controls.push_back(std::move(c));
    }
    void pass()
    {
        uiGamepadPollPass();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<GpadSimDriver> sim = std::make_shared<GpadSimDriver>();
    ImapTestEngine engine;
    std::vector<std::unique_ptr<ImapControl>> controls;
};

TEST_F(UiGamepadEngine, PadButtonsAndTriggersHoldTheirTaps)
{
    tap(50, 50, "GamepadA");
    tap(10, 30, "GamepadLTrigger.1");
    activate();
    sim->plugXinput(0);
    const int stick = sim->plugDinput([] {
        GpadSimDinputDesc d;
        d.name = "[BETOP CONTROLLER]";
        d.vendor = 0x11C0;
        d.product = 0x5505;
        return d;
    }());
    startGamepadsToEngine();
    pass();
    EXPECT_TRUE(engine.guest.log.empty());

    sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_A });
    pass();
    GpadJoyState2 js;
    js.buttons[6] = 0x80; // the BETOP's left trigger button
    sim->setDinputState(stick, js);
    pass();
    sim->setXinputGamepad(0, {});
    pass();
    sim->setDinputState(stick, {});
    pass();
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(16383,16383)", "input: touch 0:(16383,16383) 1:(3276,9830)",
            "input: touch 1:(3276,9830)", "input: touch none" }));
}

TEST_F(UiGamepadEngine, NativeGamepadModeSendsTheButtonToTheGuest)
{
    tap(50, 50, "GamepadA");
    activate();
    gImap->gamepadMode = 1;
    sim->plugXinput(0);
    startGamepadsToEngine();
    pass();
    sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_A });
    pass();
    sim->setXinputGamepad(0, {});
    pass();
    // BTN_SOUTH (304) down and up for pad 0; no touch.
    EXPECT_EQ(engine.guest.log, (Lines { "input: gamepad 0 304 1 0", "input: gamepad 0 304 0 0" }));
}

} // namespace
