/*
 * Builds the record of one gamepad poll: the raw values are stored unchanged, and trigger() and
 * stick() derive the normalised floats beside them.
 */
#include "ui/keys/UiInputTypes.h"

#include <cstdint>

namespace {

// The range isn't stretched after the cut: 29 gives 0, while 30 gives 30 / 255, about 0.12.
float trigger(uint8_t raw) { return raw >= UI_GAMEPAD_TRIGGER_THRESHOLD ? raw / 255.0f : 0.0f; }

float axis(int16_t raw) { return raw < 0 ? raw / 32767.0f : raw / 32768.0f; }

// Leaves (outX, outY) at 0 inside the dead zone. The squared distance is
// compared in 64 bits: 2 * 32768^2 does not fit 32.
void stick(int16_t x, int16_t y, int deadzone, float& outX, float& outY)
{
    const int64_t d2 = int64_t { x } * x + int64_t { y } * y;
    // Returning early keeps the record's initial zeros. A distance equal to the dead zone counts
    // as outside.
    if (d2 < int64_t { deadzone } * deadzone)
        return;
    outX = axis(x);
    outY = axis(y);
}

} // namespace

UiGamepadAnalogState uiGamepadAnalogState(uint8_t leftTrigger, uint8_t rightTrigger, int16_t thumbLX,
    int16_t thumbLY, int16_t thumbRX, int16_t thumbRY)
{
    UiGamepadAnalogState s;
    s.leftTrigger = leftTrigger;
    s.rightTrigger = rightTrigger;
    s.thumbLX = thumbLX;
    s.thumbLY = thumbLY;
    s.thumbRX = thumbRX;
    s.thumbRY = thumbRY;
    s.leftTriggerValue = trigger(leftTrigger);
    s.rightTriggerValue = trigger(rightTrigger);
    stick(thumbLX, thumbLY, UI_GAMEPAD_LEFT_DEADZONE, s.leftX, s.leftY);
    stick(thumbRX, thumbRY, UI_GAMEPAD_RIGHT_DEADZONE, s.rightX, s.rightY);
    return s;
}
