// The gamepad modes' operations and the host mouse buttons: gamepad-mouse
// motion and clicks, native gamepad keys and analog values as Linux input
// events for the guest, and the release of the host's mouse buttons.

#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace ImapUtils {

namespace {

// Linux input event kinds and codes the guest reads as a game controller's.
constexpr int32_t kButton = 0;
constexpr int32_t kAxis = 1;
// These are Linux's own ABS_* numbers and go to the guest unchanged, so they cannot be renumbered.
constexpr int32_t kAbsX = 0, kAbsY = 1, kAbsZ = 2, kAbsRz = 5, kAbsGas = 9, kAbsBrake = 10;
// The D-pad is reported as two hat axes with the values -1, 0 and 1, not as four buttons.
constexpr int32_t kAbsHat0X = 16, kAbsHat0Y = 17;
// A trigger counts as pressed from this raw value on.
constexpr int kTriggerPressed = 128;
// Gamepad-mouse steps double once the stick is held longer than this.
constexpr int64_t kFastAfterNs = 200 * IMAP_NS_PER_MS;

// The name carries no pad suffix, so callers cut it off with splitPadSuffix before the lookup.
struct GuestButton {
    std::string_view name;
    int32_t code;
};
// The D-pad keys are absent because sendNativeGamepadKey sends them as hat axes before it looks
// here.
constexpr std::array<GuestButton, 12> kGuestButtons { {
    { "GamepadA", 304 },
    { "GamepadB", 305 },
    { "GamepadX", 307 },
    { "GamepadY", 308 },
    { "GamepadLeftShoulder", 310 },
    { "GamepadRightShoulder", 311 },
    { "GamepadLTrigger", 312 },
    { "GamepadRTrigger", 313 },
    { "GamepadBack", 314 },
    { "GamepadStart", 315 },
    { "GamepadLeftThumb", 317 },
    { "GamepadRightThumb", 318 },
} };

void hostClick(uint32_t flags) { imapHost().sendMouseInput(flags, 0); }

} // namespace

// Moves the host cursor by one step per call, from wherever it is now, so its speed depends on how
// often stick reports arrive. The pad number is ignored: any pad moves the same cursor.
void handleMouseMoveInGamepadMode(int32_t, const UiGamepadAnalogState& state)
{
    const double x = state.leftX;
    const double y = state.leftY;
    const double m = x * x + y * y;
    const int64_t now = imapNowNs();
    // Rest clears the flag, so the next deflection takes a new start time and begins with slow
    // steps again.
    if (m == 0) {
        gImap->gamepadMouseMoving = false;
    } else if (!gImap->gamepadMouseMoving) {
        gImap->gamepadMouseSince = now;
        gImap->gamepadMouseMoving = true;
    }
    const int multiplier = gImap->gamepadMouseMoving && now - gImap->gamepadMouseSince > kFastAfterNs ? 2 : 1;
    // The step is scaled by the stick value once more below. Full right (x = 1) moves 12 pixels,
    // or 24 once held for more than 200 ms; x = 0.5 moves 8 * 0.5 = 4.
    const int step = (std::sqrt(m) > 0.8 ? 12 : 8) * multiplier;
    int32_t x0 = 0;
    int32_t y0 = 0;
    // Without a current position there is nothing to add to, so this step is dropped; the hold
    // time has been updated already.
    if (!imapHost().getCursorPos(x0, y0))
        return;
    // Stick values are -1..1 (the input layer normalises them), so the
    // products stay small.
    const int32_t nx = x0 + static_cast<int32_t>(x * step);
    // Subtracted because stick up is positive while screen y grows downwards. The cast cuts
    // towards zero, so with a step of 8 a value of 0.1 does not move the cursor.
    const int32_t ny = y0 - static_cast<int32_t>(y * step);
    imapHost().setCursorPos(nx, ny);
    XLOGD(XLOG_MOD_IMAP, "prev ({}, {}) cur ({}, {})", x0, y0, nx, ny);
}

void gamepadLeftClick(bool pressed) { hostClick(pressed ? IMAP_HOST_LEFT_DOWN : IMAP_HOST_LEFT_UP); }

void gamepadRightClick(bool pressed) { hostClick(pressed ? IMAP_HOST_RIGHT_DOWN : IMAP_HOST_RIGHT_UP); }

// The guest's code is found by the key's name. Press or release comes from pressedKeys and not
// from the unnamed type parameter, so the set must be up to date before the call.
void sendNativeGamepadKey(int32_t, int32_t code, uint32_t flags)
{
    if (!(flags & UI_KEY_FLAG_GAMEPAD))
        return;
    const bool pressed = gImap->pressedKeys.count(code) != 0;
    std::string name = uiKeyCodeToName(code);
    int32_t pad = 0;
    // "GamepadA.1" becomes "GamepadA" with pad 1; a name without a suffix keeps pad 0.
    splitPadSuffix(name, pad);
    if (name.starts_with("GamepadDpad")) {
        const bool vertical = name == "GamepadDpadUp" || name == "GamepadDpadDown";
        // Up and left are the negative ends of their axes: Up pressed sends -1 on the vertical hat
        // axis, Down sends 1, and the release of either sends 0.
        const bool negative = name == "GamepadDpadUp" || name == "GamepadDpadLeft";
        imapGuest().sendGamepadEvent(
            kAxis, vertical ? kAbsHat0Y : kAbsHat0X, pressed ? (negative ? -1 : 1) : 0, pad);
        return;
    }
    int32_t button = 0;
    if (gamepadGuestButton(name, button) != 0) {
        XLOGE(XLOG_MOD_IMAP, "Couldn't find guest key for Gamepad key {}", name);
        return;
    }
    imapGuest().sendGamepadEvent(kButton, button, pressed ? 1 : 0, pad);
}

// Sends the channels that are off rest, and each one once more when it returns to rest. What was
// off rest last time is kept for each pad in nativeAnalogSent.
void sendNativeGamepadAnalog(int32_t pad, const UiGamepadAnalogState& state)
{
    // pad is an index into nativeAnalogSent below, so it is checked first.
    if (pad < 0 || pad > 3)
        return;
    struct Channel {
        int32_t code;
        int32_t value;
        bool offRest;
    };
    // The guest sees a trigger as fully pressed or not at all: raw 127 gives 0, raw 128 gives 255.
    const auto trigger = [](int32_t code, uint8_t raw) {
        const bool pressed = raw >= kTriggerPressed;
        return Channel { code, pressed ? 255 : 0, pressed };
    };
    const auto axis = [](int32_t code, int32_t value) { return Channel { code, value, value != 0 }; };
    // Linux's y axes grow downwards.
    const std::array<Channel, 6> channels { trigger(kAbsBrake, state.leftTrigger),
        trigger(kAbsGas, state.rightTrigger), axis(kAbsX, state.thumbLX),
        axis(kAbsY, -int32_t { state.thumbLY }), axis(kAbsZ, state.thumbRX),
        axis(kAbsRz, -int32_t { state.thumbRY }) };
    std::array<bool, 6>& sent = gImap->nativeAnalogSent[static_cast<size_t>(pad)];
    for (size_t i = 0; i < channels.size(); ++i) {
        // Without the second condition the guest would never see the return to rest. The values
        // 500, 0, 0 send 500, then 0, then nothing.
        if (channels[i].offRest || sent[i])
            imapGuest().sendGamepadEvent(kAxis, channels[i].code, channels[i].value, pad);
        sent[i] = channels[i].offRest;
    }
}

// The match is exact and case-sensitive. On XERR_INVAL code keeps the caller's value.
int gamepadGuestButton(const std::string& name, int32_t& code)
{
    for (const GuestButton& b : kGuestButtons) {
        if (b.name == name) {
            code = b.code;
            return XERR_SUCCESS;
        }
    }
    return XERR_INVAL;
}

// Without a dot neither argument is touched, so the caller sets pad beforehand. A suffix that does
// not start with a number gives pad 0 and is cut off all the same.
void splitPadSuffix(std::string& name, int32_t& pad)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return;
    int32_t value = 0;
    const char* first = name.data() + dot + 1;
    const char* last = name.data() + name.size();
    if (std::from_chars(first, last, value).ec != std::errc())
        value = 0;
    pad = value;
    // Comes last, because first and last point into the string.
    name.resize(dot);
}

// A code that is no mouse button leaves flags at 0 and is skipped, so a set with other keys in it
// can be passed.
void releaseMouseButtons(const std::set<int32_t>& codes)
{
    for (int32_t code : codes) {
        uint32_t flags = 0;
        uint32_t data = 0;
        mouseButtonUpFlags(code, flags, data);
        if (flags)
            imapHost().sendMouseInput(flags, data);
    }
}

// Does not check which buttons are down; each of the five gets its release.
void releaseAllMouseButtons()
{
    releaseMouseButtons({ UI_KEY_MOUSE_LBUTTON, UI_KEY_MOUSE_MBUTTON, UI_KEY_MOUSE_RBUTTON,
        UI_KEY_MOUSE_XBUTTON1, UI_KEY_MOUSE_XBUTTON2 });
}

// Writes only for the codes it knows, so the caller has to zero flags and data first.
void mouseButtonUpFlags(int32_t code, uint32_t& flags, uint32_t& data)
{
    switch (code) {
    case UI_KEY_MOUSE_LBUTTON:
        flags = IMAP_HOST_LEFT_UP;
        break;
    case UI_KEY_MOUSE_MBUTTON:
        flags = IMAP_HOST_MIDDLE_UP;
        break;
    case UI_KEY_MOUSE_RBUTTON:
        flags = IMAP_HOST_RIGHT_UP;
        break;
    case UI_KEY_MOUSE_XBUTTON1:
        flags = IMAP_HOST_X_UP;
        // Both X buttons share one flag; data tells them apart, 1 for the first and 2 for the
        // second.
        data = 1;
        break;
    case UI_KEY_MOUSE_XBUTTON2:
        flags = IMAP_HOST_X_UP;
        data = 2;
        break;
    default:
        break;
    }
}

// A press has an odd number and its release the next even one: right down is 5, right up is 6.
int32_t guestMouseAction(int32_t type)
{
    switch (type) {
    case UiMouseLeftDown:
        return 1;
    case UiMouseLeftUp:
        return 2;
    case UiMouseMiddleDown:
        return 3;
    case UiMouseMiddleUp:
        return 4;
    case UiMouseRightDown:
        return 5;
    case UiMouseRightUp:
        return 6;
    default:
        return 0; // move, and the kinds the guest has no action for
    }
}

} // namespace ImapUtils
