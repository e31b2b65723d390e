// Raw relative mouse input (records injected as the X11 layer hands them
// over) and the pointer ballistics.

#include "UiInputTestUtil.h"

#include "testkit/XplTestLog.h"
#include "xwin/Xwin.h"

#include <gtest/gtest.h>

namespace {

XwinMsg rawMessage(const XwinRawInput& rec, uint32_t size = sizeof(XwinRawInput))
{
    XwinMsg m;
    m.message = XWIN_WM_INPUT;
    m.lParam = xwinTestRawInputHandle(&rec, size);
    return m;
}

XwinRawInput motion(int32_t dx, int32_t dy, uint16_t buttons = 0, int16_t data = 0)
{
    XwinRawInput r {};
    r.header.dwType = XWIN_RIM_TYPEMOUSE;
    r.header.dwSize = sizeof(r);
    r.mouse.lLastX = dx;
    r.mouse.lLastY = dy;
    r.mouse.usButtonFlags = buttons;
    r.mouse.usButtonData = static_cast<uint16_t>(data);
    return r;
}

UiMousePoint at(int x, int y)
{
    UiMousePoint p;
    p.x = x;
    p.y = y;
    return p;
}

class UiRawMouse : public testing::Test {
protected:
    void SetUp() override
    {
        UiInputRecorder::clear();
        uiSetInputHost(UiInputRecorder::host());
        for (const char* v : { "SmoothMouseXCurve", "SmoothMouseYCurve" })
            xregDeleteValue(XREG_HKEY_CURRENT_USER, "Control Panel\\Mouse", v);
    }
    void TearDown() override { uiEnableRawMouse(nullptr, false, false, {}); }
    XplTestLog log;
};

} // namespace

TEST_F(UiRawMouse, BallisticsFollowTheStandardCurve)
{
    uiTestWriteStandardCurve();
    uiReadPointerCurve();
    EXPECT_TRUE(log.contains("UI D: InflectionPoints ->"));
    EXPECT_TRUE(log.contains("UI D: 40.000000, 443.750000"));
    // Expected values by hand: v = |delta| / 3.5 on the segment that holds
    // it, r = slope * v + intercept, out = ceil(r * 96 / 150).
    const struct {
        int32_t delta;
        int32_t out;
    } cases[] = {
        { 0, 0 }, // v = 0 is not above the first point
        { 1, 1 }, // v 0.286 on (0, 0.43]: r 0.711
        { 2, 2 }, // v 0.571 on (0.43, 1.25]: r 1.600
        { 7, 6 }, // v 2 on (1.25, 3.86]: r 8.406
        { -7, -6 },
        { 35, 59 }, // v 10 on (3.86, 40]: r 91.15
        { 140, 284 }, // v 40, the last point: r 443.75
        { 141, 0 }, // beyond the last point
        { -100000, 0 },
    };
    for (const auto& c : cases) {
        int32_t out = 12345;
        getPointerFromMouseData(c.delta, &out);
        EXPECT_EQ(out, c.out) << c.delta;
    }
    EXPECT_TRUE(
        log.contains("MouseVirtVel 7, MousePhysVel 2, Inflection Pt (3.8600006103515625, 18.984375)"));
}

TEST_F(UiRawMouse, MissingCurveValuesLeaveItEmpty)
{
    uiReadPointerCurve();
    EXPECT_TRUE(log.contains("UI W: SmoothXCurve reg val failed with error 2"));
    int32_t out = 7;
    getPointerFromMouseData(35, &out);
    EXPECT_EQ(out, 0);

    uiTestWriteStandardCurve();
    xregDeleteValue(XREG_HKEY_CURRENT_USER, "Control Panel\\Mouse", "SmoothMouseYCurve");
    log.clear();
    uiReadPointerCurve();
    EXPECT_TRUE(log.contains("UI W: Get Reg val failed with error 2"));
    getPointerFromMouseData(35, &out);
    EXPECT_EQ(out, 0);
}

TEST_F(UiRawMouse, RelativeMotionMovesTheVirtualPointer)
{
    // Without an X server the registration fails; the state is set anyway.
    uiEnableRawMouse(nullptr, true, false, at(100, 50));
    EXPECT_TRUE(log.contains("UI E: enableRawMouse: enable true: RegisterRawInputDevices failed: err 87"));

    EXPECT_TRUE(UiNativeEventFilter::handleMessage(rawMessage(motion(10, -5))));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].type, UiMouseMove);
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 110);
    EXPECT_EQ(UiInputRecorder::mice[0].point.y, 45);

    // A button change reports the new position with the button alone.
    UiInputRecorder::clear();
    UiInputRecorder::consume = false; // consumed whatever the callback says
    EXPECT_TRUE(UiNativeEventFilter::handleMessage(rawMessage(motion(1, 1, XWIN_RI_LEFT_DOWN))));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].type, UiMouseLeftDown);
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 111);
    EXPECT_EQ(UiInputRecorder::mice[0].point.y, 46);
}

TEST_F(UiRawMouse, ButtonsComeInTheirOrderAndTheWheelWithItsDelta)
{
    uiEnableRawMouse(nullptr, true, false, at(0, 0));
    const uint16_t all = XWIN_RI_LEFT_DOWN | XWIN_RI_LEFT_UP | XWIN_RI_RIGHT_DOWN | XWIN_RI_RIGHT_UP
        | XWIN_RI_MIDDLE_DOWN | XWIN_RI_MIDDLE_UP | XWIN_RI_BUTTON_4_DOWN | XWIN_RI_BUTTON_4_UP
        | XWIN_RI_BUTTON_5_DOWN | XWIN_RI_BUTTON_5_UP | XWIN_RI_WHEEL | XWIN_RI_HWHEEL;
    EXPECT_TRUE(UiNativeEventFilter::handleMessage(rawMessage(motion(0, 0, all, -120))));
    std::vector<int> types;
    for (const UiRecordedMouse& m : UiInputRecorder::mice)
        types.push_back(m.type);
    // Left, middle, right, extra 1, extra 2, wheel; the horizontal wheel is not reported.
    EXPECT_EQ(types, (std::vector<int> { 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }));
    EXPECT_EQ(UiInputRecorder::mice.back().value, -120);
}

TEST_F(UiRawMouse, BallisticsApplyToEachAxis)
{
    uiTestWriteStandardCurve();
    uiReadPointerCurve();
    uiEnableRawMouse(nullptr, true, true, at(100, 50));
    log.clear();
    UiNativeEventFilter::handleMessage(rawMessage(motion(7, -35)));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 106);
    EXPECT_EQ(UiInputRecorder::mice[0].point.y, -9);
    EXPECT_TRUE(log.contains("UI D: Mouse deltaX 7, pointer deltaX 6"));
    EXPECT_TRUE(log.contains("UI D: Mouse deltaY -35, pointer deltaY -59"));
}

TEST_F(UiRawMouse, RecordsOtherThanRelativeMouseMotionAreNotConsumed)
{
    uiEnableRawMouse(nullptr, true, false, at(5, 5));
    XwinRawInput absolute = motion(30000, 30000);
    absolute.mouse.usFlags = XWIN_MOUSE_MOVE_ABSOLUTE;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(rawMessage(absolute)));
    EXPECT_TRUE(log.contains("UI D: Unexpected mouse flag 1 - only expecting Relative raw mouse input"));

    XwinRawInput keyboard = motion(1, 1);
    keyboard.header.dwType = 1;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(rawMessage(keyboard)));
    EXPECT_TRUE(UiInputRecorder::mice.empty());

    // Nothing moved the pointer.
    UiNativeEventFilter::handleMessage(rawMessage(motion(0, 0)));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 5);
}

TEST_F(UiRawMouse, RecordOfUnexpectedSizeIsLoggedAndDropped)
{
    uiEnableRawMouse(nullptr, true, false, at(0, 0));
    const XwinRawInput rec = motion(3, 3);
    for (uint32_t size : { 40u, 56u }) {
        log.clear();
        EXPECT_FALSE(UiNativeEventFilter::handleMessage(rawMessage(rec, size))) << size;
        EXPECT_TRUE(
            log.contains("UI E: UiNativeEventFilter::nativeEventFilter: raw input record of unexpected size"))
            << size;
    }
    EXPECT_TRUE(UiInputRecorder::mice.empty());
}

TEST_F(UiRawMouse, DisablingClearsThePointerAndEnablingTakesTheNewStart)
{
    uiEnableRawMouse(nullptr, true, false, at(100, 50));
    UiNativeEventFilter::handleMessage(rawMessage(motion(10, 10)));
    uiEnableRawMouse(nullptr, false, false, at(100, 50));
    UiNativeEventFilter::handleMessage(rawMessage(motion(0, 0)));
    ASSERT_EQ(UiInputRecorder::mice.size(), 2u);
    const UiMousePoint& p = UiInputRecorder::mice[1].point;
    EXPECT_EQ(p.screenX, 0);
    EXPECT_EQ(p.screenY, 0);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.xPercent, 0.0f);
    EXPECT_EQ(p.yPercent, 0.0f);

    uiEnableRawMouse(nullptr, true, false, at(7, 8));
    UiNativeEventFilter::handleMessage(rawMessage(motion(1, 1)));
    EXPECT_EQ(UiInputRecorder::mice.back().point.x, 8);
    EXPECT_EQ(UiInputRecorder::mice.back().point.y, 9);
}
