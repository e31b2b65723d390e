// The gamepad analog record: raw values kept, triggers and sticks normalised
// with their thresholds and dead zones.

#include "ui/keys/UiInputTypes.h"

#include <gtest/gtest.h>

namespace {

struct Raw {
    uint8_t lt = 0, rt = 0;
    int16_t lx = 0, ly = 0, rx = 0, ry = 0;
};

UiGamepadAnalogState make(const Raw& r) { return uiGamepadAnalogState(r.lt, r.rt, r.lx, r.ly, r.rx, r.ry); }

TEST(UiGamepadAnalog, TriggersFromTheThresholdOn)
{
    const struct {
        uint8_t raw;
        float value;
    } cases[] = { { 0, 0 }, { 29, 0 }, { 30, 30 / 255.0f }, { 128, 128 / 255.0f }, { 255, 1 } };
    // Each trigger pressed alone: the other stays at 0.
    for (const auto& c : cases) {
        const UiGamepadAnalogState l = make({ .lt = c.raw });
        EXPECT_EQ(l.leftTrigger, c.raw);
        EXPECT_EQ(l.leftTriggerValue, c.value) << int { c.raw };
        EXPECT_EQ(l.rightTrigger, 0);
        EXPECT_EQ(l.rightTriggerValue, 0) << int { c.raw };
        const UiGamepadAnalogState r = make({ .rt = c.raw });
        EXPECT_EQ(r.rightTrigger, c.raw);
        EXPECT_EQ(r.rightTriggerValue, c.value) << int { c.raw };
        EXPECT_EQ(r.leftTrigger, 0);
        EXPECT_EQ(r.leftTriggerValue, 0) << int { c.raw };
    }
}

TEST(UiGamepadAnalog, SticksOutsideTheirDeadZones)
{
    const struct {
        const char* what;
        int16_t x, y;
        float left[2]; // as the left stick
        float right[2]; // as the right stick
    } cases[] = {
        { "at rest", 0, 0, { 0, 0 }, { 0, 0 } },
        { "full left: just below -1", -32768, 0, { -32768 / 32767.0f, 0 }, { -32768 / 32767.0f, 0 } },
        { "full right: just below 1", 32767, 0, { 32767 / 32768.0f, 0 }, { 32767 / 32768.0f, 0 } },
        { "distance about 7616: inside both", 7000, 3000, { 0, 0 }, { 0, 0 } },
        { "7849 exactly: outside the left zone only", 0, 7849, { 0, 7849 / 32768.0f }, { 0, 0 } },
        { "7848: inside", 0, -7848, { 0, 0 }, { 0, 0 } },
        { "8689: outside both", -8689, 0, { -8689 / 32767.0f, 0 }, { -8689 / 32767.0f, 0 } },
        // A corner: x^2 + y^2 overflows 32 bits and must still count as far out.
        { "corner", -32768, -32768, { -32768 / 32767.0f, -32768 / 32767.0f },
            { -32768 / 32767.0f, -32768 / 32767.0f } },
        // Each axis alone is inside, the diagonal is not (5600^2 * 2 > 7849^2).
        { "diagonal", 5600, -5600, { 5600 / 32768.0f, -5600 / 32767.0f }, { 0, 0 } },
    };
    for (const auto& c : cases) {
        const UiGamepadAnalogState left = make({ .lx = c.x, .ly = c.y });
        EXPECT_EQ(left.thumbLX, c.x);
        EXPECT_EQ(left.thumbLY, c.y);
        EXPECT_EQ(left.leftX, c.left[0]) << c.what;
        EXPECT_EQ(left.leftY, c.left[1]) << c.what;
        EXPECT_EQ(left.rightX, 0) << c.what;
        const UiGamepadAnalogState right = make({ .rx = c.x, .ry = c.y });
        EXPECT_EQ(right.thumbRX, c.x);
        EXPECT_EQ(right.thumbRY, c.y);
        EXPECT_EQ(right.rightX, c.right[0]) << c.what;
        EXPECT_EQ(right.rightY, c.right[1]) << c.what;
        EXPECT_EQ(right.leftY, 0) << c.what;
    }
}

} // namespace
