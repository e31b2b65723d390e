// The host back end over SDL's virtual joysticks: a mapped pad through the
// XInput calls, a raw joystick through the DirectInput calls, hot-plug and
// rumble; and the raw HID node checks.

#include "gamepad/Gpad.h"
#include "gamepad/GpadDriver.h"
#include "gamepad/GpadHidraw.h"
#include "gamepad/GpadSdl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Counts the device-change calls. The tests check it only against lower bounds, because the number
// of calls one plug or unplug makes is not part of what they promise.
std::atomic<int> gChanges { 0 };
void onChange() { ++gChanges; }

class GpadSdlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The variable and the driver are both cleared before the name is asked, so neither an
        // outside setting nor a driver left by another test decides which back end runs.
        unsetenv("KBO_GAMEPAD_DRIVER");
        gpadSetDriver(nullptr);
        if (gpadDriverName() != "sdl")
            GTEST_SKIP() << "SDL's game-controller layer does not start here";
        gpadSetDeviceChangeHandler(&onChange);
        // Zeroed after the handler is installed, so that calls made up to this point do not count
        // for the test.
        gChanges = 0;
    }
    // GoogleTest runs this after a skipped SetUp too, so it must not rely on the handler having
    // been set.
    void TearDown() override { gpadSetDeviceChangeHandler(nullptr); }
};

TEST_F(GpadSdlTest, MappedVirtualPadServesTheXinputCalls)
{
    GpadXinputGetStateFn get = gpadXinputGetStateProc();
    GpadXinputSetStateFn set = gpadXinputSetStateProc();
    ASSERT_TRUE(get && set);
    GpadXinputState s;
    gpadPump();
    ASSERT_EQ(get(0, &s), GPAD_ERROR_DEVICE_NOT_CONNECTED);

    GpadSdlVirtualDesc desc;
    desc.vendor = 0x1D79;
    desc.product = 0x0301;
    const int pad = gpadSdlAttachVirtual(desc);
    ASSERT_GE(pad, 0);
    gpadPump();
    EXPECT_GE(gChanges.load(), 1);
    ASSERT_EQ(get(0, &s), GPAD_ERROR_SUCCESS);
    EXPECT_EQ(get(1, &s), GPAD_ERROR_DEVICE_NOT_CONNECTED);
    // XInput user indexes end at 3; an index past them is expected to give the same result as the
    // empty slot 1.
    EXPECT_EQ(get(4, &s), GPAD_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(gpadIsXinputProduct(gpadProductGuid(0x1D79, 0x0301)));
    // Differs from the pad in the product number only, so a match on the vendor alone would fail
    // here.
    EXPECT_FALSE(gpadIsXinputProduct(gpadProductGuid(0x1D79, 0x0302)));

    ASSERT_TRUE(gpadSdlSetVirtualButton(pad, GpadSdlA, true));
    ASSERT_TRUE(gpadSdlSetVirtualButton(pad, GpadSdlDpadLeft, true));
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, GpadSdlLeftX, -32768));
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, GpadSdlLeftY, -32768)); // pushed up
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, GpadSdlRightY, 16384));
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, GpadSdlTriggerRight, 32767));
    gpadPump();
    GpadXinputState moved;
    ASSERT_EQ(get(0, &moved), GPAD_ERROR_SUCCESS);
    EXPECT_EQ(moved.gamepad.buttons, GPAD_XINPUT_A | GPAD_XINPUT_DPAD_LEFT);
    EXPECT_EQ(moved.gamepad.thumbLX, -32768);
    // Turning the axis over makes -32768 into 32768, one more than 16 bits hold, so the full push
    // is expected as 32767. The 16384 of the right stick simply becomes -16384.
    EXPECT_EQ(moved.gamepad.thumbLY, 32767); // y up, as XInput has it
    EXPECT_EQ(moved.gamepad.thumbRY, -16384);
    // The trigger's 0 to 32767 is scaled to XInput's 0 to 255, so its top value must give exactly
    // 255.
    EXPECT_EQ(moved.gamepad.rightTrigger, 255);
    EXPECT_EQ(moved.gamepad.leftTrigger, 0);
    EXPECT_NE(moved.packetNumber, s.packetNumber);
    GpadXinputState again;
    get(0, &again);
    EXPECT_EQ(again.packetNumber, moved.packetNumber); // nothing changed

    GpadXinputVibration v { 0xFFFF, 0x1234 };
    EXPECT_EQ(set(0, &v), GPAD_ERROR_SUCCESS);
    const GpadSdlRumble r = gpadSdlVirtualRumble(pad);
    EXPECT_EQ(r.calls, 1);
    // The first speed must arrive as low and the second as high, both unscaled.
    EXPECT_EQ(r.low, 0xFFFF);
    EXPECT_EQ(r.high, 0x1234);

    // Attaching has already raised the count, so the unplug is measured from here and not from
    // zero.
    const int before = gChanges;
    ASSERT_TRUE(gpadSdlDetachVirtual(pad));
    gpadPump();
    EXPECT_GT(gChanges.load(), before);
    EXPECT_EQ(get(0, &s), GPAD_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(set(0, &v), GPAD_ERROR_DEVICE_NOT_CONNECTED);
    // A pad's number is spent once it is detached; a second detach must report failure.
    EXPECT_FALSE(gpadSdlDetachVirtual(pad));
}

struct Found {
    GpadDeviceInstance inst;
    bool seen = false;
};

// Returns true on a match as well, so it never ends the enumeration itself; if two devices had the
// name, the later one would stay in inst.
bool findByName(const GpadDeviceInstance& d, void* ctx)
{
    auto* f = static_cast<Found*>(ctx);
    if (d.productName == "Raw Stick") {
        f->inst = d;
        f->seen = true;
    }
    return true;
}

TEST_F(GpadSdlTest, RawJoystickServesTheDirectInputCalls)
{
    GpadSdlVirtualDesc desc;
    // Without a controller mapping the device is served by the DirectInput calls, and its product
    // must not be reported as an XInput one.
    desc.mapped = false;
    desc.name = "Raw Stick";
    desc.vendor = 0x11C0;
    desc.product = 0x5505;
    desc.axes = 4;
    desc.buttons = 12;
    desc.hats = 1;
    const int pad = gpadSdlAttachVirtual(desc);
    ASSERT_GE(pad, 0);
    gpadPump();

    std::unique_ptr<GpadDinput> di;
    ASSERT_EQ(gpadDirectInput8Create(&di), GPAD_DI_OK);
    Found found;
    ASSERT_EQ(di->enumDevices(findByName, &found), GPAD_DI_OK);
    ASSERT_TRUE(found.seen);
    // The product is the high word and the vendor the low word: 0x5505 << 16 | 0x11C0 is
    // 0x550511C0. getVidPid packs them the same way.
    EXPECT_EQ(found.inst.productGuid.data1(), 0x550511C0u);
    EXPECT_FALSE(gpadIsXinputProduct(found.inst.productGuid));

    std::unique_ptr<GpadDinputDevice> dev;
    ASSERT_EQ(di->createDevice(found.inst.instanceGuid, &dev), GPAD_DI_OK);
    GpadDevCaps caps;
    ASSERT_EQ(dev->getCapabilities(&caps), GPAD_DI_OK);
    EXPECT_EQ(caps.axes, 4u);
    EXPECT_EQ(caps.buttons, 12u);
    EXPECT_EQ(caps.povs, 1u);
    uint32_t vidPid = 0;
    ASSERT_EQ(dev->getVidPid(&vidPid), GPAD_DI_OK);
    EXPECT_EQ(vidPid, 0x550511C0u);
    // A range needs a minimum below its maximum; an empty one is refused.
    EXPECT_EQ(dev->setRange(10, 10), GPAD_DIERR_INVALIDPARAM);
    ASSERT_EQ(dev->setRange(-32767, 32767), GPAD_DI_OK);
    GpadJoyState2 js;
    // Reading needs the data format first and the acquire second, and each missing step has its
    // own error.
    EXPECT_EQ(dev->getDeviceState(&js), GPAD_DIERR_NOTINITIALIZED); // no data format yet
    ASSERT_EQ(dev->setDataFormatJoystick2(), GPAD_DI_OK);
    EXPECT_EQ(dev->getDeviceState(&js), GPAD_DIERR_NOTACQUIRED);
    ASSERT_EQ(dev->acquire(), GPAD_DI_OK);

    ASSERT_TRUE(gpadSdlSetVirtualButton(pad, 3, true));
    ASSERT_TRUE(gpadSdlSetVirtualButton(pad, 11, true));
    ASSERT_TRUE(gpadSdlSetVirtualHat(pad, 0, GPAD_SDL_HAT_UP | GPAD_SDL_HAT_RIGHT));
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, 0, 32767));
    ASSERT_TRUE(gpadSdlSetVirtualAxis(pad, 1, -32768));
    gpadPump();
    // Success is any result that is not negative, so poll may return a success code other than
    // GPAD_DI_OK.
    EXPECT_GE(dev->poll(), 0);
    ASSERT_EQ(dev->getDeviceState(&js), GPAD_DI_OK);
    EXPECT_EQ(js.buttons[3], 0x80);
    EXPECT_EQ(js.buttons[11], 0x80);
    EXPECT_EQ(js.buttons[0], 0);
    // A hat reads in hundredths of a degree clockwise from up, so up and right together are 45
    // degrees, or 4500. The device has one hat, which leaves pov[1] centred.
    EXPECT_EQ(js.pov[0], 4500u);
    EXPECT_EQ(js.pov[1], GPAD_POV_CENTRED);
    EXPECT_EQ(js.lX, 32767);
    // The axis was put at -32768, but the range set above starts at -32767, so its low end reads
    // as that. The untouched third axis reads 0, the middle of the range.
    EXPECT_EQ(js.lY, -32767);
    EXPECT_EQ(js.lZ, 0);

    ASSERT_TRUE(gpadSdlDetachVirtual(pad));
    gpadPump();
    // Only the sign is checked: a failure is negative, and which code a lost device gives is left
    // open.
    EXPECT_LT(dev->getDeviceState(&js), 0);
    EXPECT_LT(dev->acquire(), 0);
    EXPECT_EQ(di->createDevice(found.inst.instanceGuid, &dev), GPAD_DIERR_DEVICENOTREG);
}

TEST(GpadHidraw, OnlyRawHidNodesAreOpened)
{
    // The whole path has to match, prefix and then digits to the end:
    // "/dev/hidraw1/../../etc/passwd" starts like a node but leads elsewhere.
    const struct {
        const char* path;
        bool node;
    } cases[] = {
        { "/dev/hidraw0", true },
        { "/dev/hidraw12", true },
        { "/dev/hidraw", false },
        { "/dev/hidraw1/../../etc/passwd", false },
        { "/dev/input/event3", false },
        { "/dev/hidraw-1", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpadHidrawIsNodePath(c.path), c.node) << c.path;

    // A regular file is never written, even when it opens.
    char file[] = "/tmp/gpad-hidraw-XXXXXX";
    // mkstemp creates the file, so the refusal below cannot come from a missing path.
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(gpadHidrawOpen(file), GPAD_HID_INVALID);
    unlink(file);
    EXPECT_EQ(gpadHidrawOpen("/dev/hidraw999999"), GPAD_HID_INVALID);
}

} // namespace
