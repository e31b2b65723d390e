// Gamepad states into key events, the console-mode call and analog records.

#include "ui/input/UiGamepadDevices.h"
#include "ui/input/UiGamepadInternal.h"
#include "ui/input/UiKeys.h"

#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <cmath>

namespace {

constexpr uint16_t kIgnoredButtons = 0x0400 | 0x0800;
constexpr uint32_t kIgnoredPacket = 10000000;
constexpr uint8_t kTriggerThreshold = UI_GAMEPAD_TRIGGER_THRESHOLD;
constexpr float kLeftDeadZone = UI_GAMEPAD_LEFT_DEADZONE;
constexpr float kRightDeadZone = UI_GAMEPAD_RIGHT_DEADZONE;

// Button bits and their keys, in the order their events go out.
constexpr struct {
    uint16_t bit;
    int button;
} kButtons[] = {
    { GPAD_XINPUT_DPAD_UP, UiPadDpadUp },
    { GPAD_XINPUT_DPAD_DOWN, UiPadDpadDown },
    { GPAD_XINPUT_DPAD_LEFT, UiPadDpadLeft },
    { GPAD_XINPUT_DPAD_RIGHT, UiPadDpadRight },
    { GPAD_XINPUT_START, UiPadStart },
    { GPAD_XINPUT_BACK, UiPadBack },
    { GPAD_XINPUT_LEFT_THUMB, UiPadLeftThumb },
    { GPAD_XINPUT_RIGHT_THUMB, UiPadRightThumb },
    { GPAD_XINPUT_LEFT_SHOULDER, UiPadLeftShoulder },
    { GPAD_XINPUT_RIGHT_SHOULDER, UiPadRightShoulder },
    { GPAD_XINPUT_A, UiPadA },
    { GPAD_XINPUT_B, UiPadB },
    { GPAD_XINPUT_X, UiPadX },
    { GPAD_XINPUT_Y, UiPadY },
};

// Direction bits of a stick and the first of its four keys (up, down, left,
// right follow in that order).
constexpr int kDirectionBits[] = { 1, 2, 4, 8 };

void postStick(UiGamepad& pad, int before, int after, int firstButton)
{
    for (int i = 0; i < 4; ++i) {
        const int bit = kDirectionBits[i];
        if ((before ^ after) & bit)
            uiGamepadPostKeyEvent(uiGamepadKeyCode(0, firstButton + i), (after & bit) != 0, pad);
    }
}

void postTrigger(UiGamepad& pad, uint8_t before, uint8_t after, int button)
{
    if (before >= kTriggerThreshold && after < kTriggerThreshold)
        uiGamepadPostKeyEvent(uiGamepadKeyCode(0, button), false, pad);
    else if (before < kTriggerThreshold && after >= kTriggerThreshold)
        uiGamepadPostKeyEvent(uiGamepadKeyCode(0, button), true, pad);
}

float stickDistance(int16_t x, int16_t y)
{
    const float fx = x;
    const float fy = y;
    return std::sqrt(fx * fx + fy * fy);
}

void* activeWindow()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QWindow* w = app ? QGuiApplication::focusWindow() : nullptr;
    return w ? reinterpret_cast<void*>(w->winId()) : nullptr;
}

} // namespace

int uiStickSectorDirections(double a)
{
    constexpr double b1 = 0.39269908169872414; // pi/8
    constexpr double b3 = 1.1780972450961724; // 3pi/8
    constexpr double b5 = 1.9634954084936207; // 5pi/8
    constexpr double b7 = 2.748893571891069; // 7pi/8
    if (a > b7 || a <= -b7)
        return 4; // left
    if (a > b5)
        return 1 | 4; // up and left
    if (a > b3)
        return 1; // up
    if (a > b1)
        return 1 | 8; // up and right
    if (a > -b1)
        return 8; // right
    if (a > -b3)
        return 2 | 8; // down and right
    if (a > -b5)
        return 2; // down
    return 2 | 4; // down and left
}

int uiStickToDirections(int16_t x, int16_t y, bool left)
{
    if (stickDistance(x, y) < (left ? kLeftDeadZone : kRightDeadZone))
        return 0;
    return uiStickSectorDirections(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

void processState(UiGamepad& pad, const UiGamepadState& state)
{
    const GpadXinputGamepad& now = state.gamepad;
    const GpadXinputGamepad& before = pad.previousState.gamepad;
    if ((now.buttons & kIgnoredButtons) || state.packetNumber == kIgnoredPacket)
        return;

    if (now.buttons != before.buttons) {
        for (const auto& b : kButtons)
            if ((now.buttons ^ before.buttons) & b.bit)
                uiGamepadPostKeyEvent(uiGamepadKeyCode(0, b.button), (now.buttons & b.bit) != 0, pad);
        constexpr uint16_t chord = GPAD_XINPUT_BACK | GPAD_XINPUT_RIGHT_SHOULDER;
        if ((now.buttons & chord) == chord && uiGamepadConsoleChordOn())
            uiInputHost().onConsoleMode();
    }

    if (now.thumbLX != before.thumbLX || now.thumbLY != before.thumbLY)
        postStick(pad, uiStickToDirections(before.thumbLX, before.thumbLY, true),
            uiStickToDirections(now.thumbLX, now.thumbLY, true), UiPadLStickUp);
    if (now.thumbRX != before.thumbRX || now.thumbRY != before.thumbRY)
        postStick(pad, uiStickToDirections(before.thumbRX, before.thumbRY, false),
            uiStickToDirections(now.thumbRX, now.thumbRY, false), UiPadRStickUp);

    postTrigger(pad, before.leftTrigger, now.leftTrigger, UiPadLTrigger);
    postTrigger(pad, before.rightTrigger, now.rightTrigger, UiPadRTrigger);

    UiGamepadAnalogState record = uiGamepadAnalogState(
        now.leftTrigger, now.rightTrigger, now.thumbLX, now.thumbLY, now.thumbRX, now.thumbRY);
    uiInputHost().onGamepadAnalog(pad.index, &record);
}

void uiGamepadPostKeyEvent(int code, bool pressed, const UiGamepad& pad)
{
    // A fifth pad's codes would leave the key code space.
    if (pad.index < 0 || pad.index >= UI_KEY_GAMEPAD_PADS)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const int fullCode = code + UI_KEY_GAMEPAD_BUTTONS * pad.index;
    const bool isXinput = pad.kind == UI_GAMEPAD_KIND_XINPUT;
    QMetaObject::invokeMethod(
        app,
        [pressed, fullCode, isXinput, name = pad.name] {
            uiInputHost().onGamepadKey(activeWindow(), pressed ? UI_KEY_DOWN : UI_KEY_UP, fullCode,
                UI_KEY_FLAG_GAMEPAD, isXinput, name);
        },
        Qt::AutoConnection);
}
