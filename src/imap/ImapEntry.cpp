// The engine's doors for input: keys, the physical mouse, the synthetic
// pointers of macro playback and synchronised input, gamepad analog values,
// the shake key, text, and the key-ups of held keys.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControl.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "inp/Inp.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "ui/keys/UiKeyboard.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cmath>

namespace {

// Sorts host input by the current modes and hands it to the control runtimes, the native gamepad
// and mouse paths or the guest's keyboard. For keys and the physical mouse, the press picks a
// route and stores it in keyRoutes or buttonRoutes, and the release reads it back, so a mode
// switch in between does not split the pair. Mouse events on the controls route come back as key
// events for the wheel and the buttons other than left. These entry points call each other under
// the engine mutex, so the lock has to allow re-entry by its own thread.
constexpr int32_t kKeyEsc = 15;
constexpr int32_t kKeyA = 46;
constexpr int32_t kKeyC = 48;
constexpr int32_t kKeyV = 67;
constexpr int32_t kPadStart = uiGamepadKeyCode(0, UiPadStart);
constexpr int32_t kPadLeftThumb = uiGamepadKeyCode(0, UiPadLeftThumb);
constexpr int32_t kPadA = uiGamepadKeyCode(0, UiPadA);
constexpr int32_t kPadB = uiGamepadKeyCode(0, UiPadB);

// A scan code of 0 means the key has none, and nothing is sent. Callers can therefore pass in any
// held code, as imapGenerateFakeKeyUps does.
void sendScancode(int32_t code, bool down)
{
    const uint32_t scancode = uiKeyCodeToScanCode(code);
    if (scancode)
        imapGuest().sendKeyScancode(scancode, down);
}

// imapHandleEventKey updates pressedKeys before it delivers, so this is true during a key's press
// and false during its release.
bool isHeld(int32_t code) { return gImap->pressedKeys.count(code) != 0; }

// Each runtime of the list whose control is enabled, in list order. By index:
// a runtime may call entry points again.
template <typename Fn> void forEachEnabled(Fn&& fn)
{
    // The size is read again on each pass because a callback may change the list, which could
    // leave an iterator dangling.
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        ImapRt* rt = gImap->runtimes[i].get();
        if (rt->getControl()->enabled)
            fn(*rt);
    }
}

// Where a key's press goes now (the modes as they are).
ImapKeyRoute routeFor(int32_t code, uint32_t flags)
{
    // Tested first, so Esc reaches the guest even with key mapping off, and in text-edit mode so
    // does every other key that has a scan code.
    if (code == kKeyEsc || gImap->textEditMode)
        return ImapKeyRoute::GuestDirect;
    // Pad keys are sorted out before the keyMappingEnabled test below, so the native and mouse
    // modes work with key mapping off. A pad key that none of these rules takes falls through to
    // the keyboard rules.
    if (flags & UI_KEY_FLAG_GAMEPAD) {
        if (!gImap->gamepadDetection)
            return ImapKeyRoute::Nowhere;
        // Comes before the Start test: in a native mode Start is an ordinary button for the guest
        // and does not toggle the gamepad mouse.
        if (gImap->gamepadMode != 0)
            return ImapKeyRoute::PadNative;
        // Comes before the gamepadMouseMode test: otherwise a second Start would be routed to
        // PadMouse and could not switch the mode off again.
        if (code == kPadStart)
            return ImapKeyRoute::PadMouseToggle;
        if (gImap->gamepadMouseMode)
            return ImapKeyRoute::PadMouse;
    }
    if (!gImap->keyMappingEnabled)
        return ImapKeyRoute::Nowhere;
    // A key that no control binds still goes to the controls while forwardAllKeys is set. Without
    // it, such a key is plain guest input.
    if (gImap->gameControlsEnabled && (ImapUtils::isKeyBound(code) || gImap->forwardAllKeys))
        return ImapKeyRoute::Controls;
    return ImapKeyRoute::Guest;
}

// A key event taken the way its route says.
void deliverKey(ImapKeyRoute route, int32_t type, int32_t code, uint32_t flags)
{
    // Guest and GuestDirect leave the switch by break and share the scan code send at the end; the
    // other routes return from their own case.
    switch (route) {
    case ImapKeyRoute::Nowhere:
        return;
    case ImapKeyRoute::PadNative:
        ImapUtils::sendNativeGamepadKey(type, code, flags);
        return;
    case ImapKeyRoute::PadMouseToggle:
        // Only the press toggles; a release that did the same would undo it at once.
        if (type == UI_KEY_DOWN) {
            const bool on = !gImap->gamepadMouseMode;
            gImap->gamepadMouseMode = on;
            // Forgets a stick movement under way, so the wait for the faster steps starts from
            // zero.
            gImap->gamepadMouseMoving = false;
            if (on)
                imapResetControls();
        }
        return;
    case ImapKeyRoute::PadMouse:
        // The direction of the click comes from pressedKeys through isHeld, not from type. Pad
        // keys other than these three do nothing in this mode.
        if (code == kPadLeftThumb || code == kPadA)
            ImapUtils::gamepadLeftClick(isHeld(code));
        else if (code == kPadB)
            ImapUtils::gamepadRightClick(isHeld(code));
        return;
    case ImapKeyRoute::Controls:
        // The runtimes get the low 16 bits of the flags; anything above is cut off by the cast.
        forEachEnabled([&](ImapRt& rt) { rt.onKeyEvent(type, code, static_cast<uint16_t>(flags)); });
        // The key-up of a bound Ctrl takes this route and would not reach the guest by itself. If
        // a Ctrl press was injected for a shortcut, it has to be ended here, or the guest would
        // keep Ctrl down.
        if (type == UI_KEY_UP && code == UI_KEY_CTRL && gImap->ctrlInjected) {
            sendScancode(UI_KEY_CTRL, false);
            gImap->ctrlInjected = false;
        }
        imapFlushTouches();
        return;
    case ImapKeyRoute::Guest:
        // Ctrl went to a control: the guest still needs it for Ctrl+A/C/V.
        if ((code == kKeyA || code == kKeyC || code == kKeyV) && (flags & UI_KEY_FLAG_CTRL)
            && !gImap->ctrlInjected) {
            // Example: Ctrl is bound and held, then C is pressed. Ctrl down goes out here, C down
            // follows at the end of the function, and Ctrl up is sent by the Controls case when
            // the key is let go.
            sendScancode(UI_KEY_CTRL, type == UI_KEY_DOWN);
            gImap->ctrlInjected = true;
        }
        break;
    case ImapKeyRoute::GuestDirect:
        break;
    }
    // A Ctrl key-up that reaches the guest ends an injected Ctrl as well:
    // otherwise the flag would outlive the key and the next Ctrl+C of a
    // scheme that binds Ctrl would reach the guest without its Ctrl.
    if (code == UI_KEY_CTRL && type != UI_KEY_DOWN)
        gImap->ctrlInjected = false;
    sendScancode(code, type == UI_KEY_DOWN);
}

// The button a mouse event presses or lets go (an IMAP_MOUSE_* bit; 0 for
// a move or the wheel).
struct MouseButton {
    uint32_t bit = 0;
    bool down = false;
};

// The down and up types of a button share one bit, which is the key of buttonRoutes.
// UiMouseRightUp, for example, gives IMAP_MOUSE_RIGHT with down false.
MouseButton buttonOf(int32_t type)
{
    switch (type) {
    case UiMouseLeftDown:
    case UiMouseLeftUp:
        return { IMAP_MOUSE_LEFT, type == UiMouseLeftDown };
    case UiMouseMiddleDown:
    case UiMouseMiddleUp:
        return { IMAP_MOUSE_MIDDLE, type == UiMouseMiddleDown };
    case UiMouseRightDown:
    case UiMouseRightUp:
        return { IMAP_MOUSE_RIGHT, type == UiMouseRightDown };
    case UiMouseX1Down:
    case UiMouseX1Up:
        return { IMAP_MOUSE_X1, type == UiMouseX1Down };
    case UiMouseX2Down:
    case UiMouseX2Up:
        return { IMAP_MOUSE_X2, type == UiMouseX2Down };
    default:
        return {};
    }
}

// Where a mouse event goes now (the modes as they are).
ImapButtonRoute buttonRouteFor()
{
    if (!gImap->keyMappingEnabled)
        return ImapButtonRoute::Nowhere;
    // Comes before the controls, so in native mouse mode an event goes to the one native-cursor
    // runtime and not to the enabled runtimes in turn.
    if (gImap->nativeMouse)
        return ImapButtonRoute::NativeCursor;
    return gImap->gameControlsEnabled ? ImapButtonRoute::Controls : ImapButtonRoute::Pointer;
}

// The pixel position of a percentage of the display window, in single
// precision as the window reports it; out-of-range values saturate.
int32_t percentToPixels(int32_t size, float percent)
{
    // Example: a size of 1920 and 25 percent give 1920 * 0.25 = 480.
    return ImapUtils::saturatingInt(static_cast<float>(size) * (percent / 100.0f));
}

// std::clamp is not meant for NaN, so NaN is handed back as it came. 104 becomes 100 and -3
// becomes 0.
float clampPercent(float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 100.0f); }

} // namespace

// Answers for a press made now and records nothing. The release of a key already held may go
// elsewhere, since it follows keyRoutes.
bool imapKeyGoesToControls(int32_t code, uint32_t flags)
{
    ImapLock lock(gImap->mutex);
    return routeFor(code, flags) == ImapKeyRoute::Controls;
}

// Keeps pressedKeys and keyRoutes in step around deliverKey. The result is 0 for ignored events
// too.
int imapHandleEventKey(int32_t type, int32_t code, uint32_t flags)
{
    ImapLock lock(gImap->mutex);
    ImapKeyRoute route;
    if (type == UI_KEY_DOWN) {
        // The key enters the set before delivery, because isHeld and sendNativeGamepadKey read the
        // set to tell a press from a release.
        if (!gImap->pressedKeys.insert(code).second)
            return 0; // auto-repeat
        route = routeFor(code, flags);
        // Stored before delivery: a reset of the controls during deliverKey looks up this route to
        // decide whether the key stays held.
        gImap->keyRoutes[code] = route;
    } else if (type == UI_KEY_UP) {
        // A key-up without a recorded press is dropped, for example the real one that follows a
        // fake key-up, so the guest gets no second release.
        if (!gImap->pressedKeys.erase(code))
            return 0;
        // The release goes where the press went.
        const auto it = gImap->keyRoutes.find(code);
        // If gameControlsEnabled changes while a bound key is down, the key-up still takes the
        // Controls route and the guest does not get a release without a press.
        if (it != gImap->keyRoutes.end()) {
            route = it->second;
            gImap->keyRoutes.erase(it);
        } else {
            route = routeFor(code, flags); // held by a script's own key-down
        }
    } else {
        route = routeFor(code, flags);
    }
    deliverKey(route, type, code, flags);
    return 0;
}

// Works in stages: route, button mask, native cursor, the left button's finger, the runtimes, and
// last the matching key event. Each early return ends the chain for routes that need no more.
int imapDispatchMouseEvent(int32_t type, const UiMousePoint& point, int32_t value)
{
    ImapLock lock(gImap->mutex);
    const MouseButton button = buttonOf(type);
    ImapButtonRoute route = buttonRouteFor();
    if (button.bit != 0) {
        if (button.down) {
            // Nowhere is stored as well: a press dropped while mapping is off has its release
            // dropped too, even if mapping is back on by then.
            gImap->buttonRoutes[button.bit] = route;
        } else if (const auto it = gImap->buttonRoutes.find(button.bit); it != gImap->buttonRoutes.end()) {
            // The release goes where the press went.
            route = it->second;
            gImap->buttonRoutes.erase(it);
        }
    }
    if (route == ImapButtonRoute::Nowhere)
        return 0;
    // For a move or the wheel the bit is 0, so the mask stays as it is.
    if (button.down)
        gImap->mouseButtons |= button.bit;
    else
        gImap->mouseButtons &= ~button.bit;
    if (route == ImapButtonRoute::NativeCursor) {
        // The event ends here even when no such runtime is found. The last mouse position and
        // mouseTouch are not updated on this route.
        if (ImapRt* rt = ImapUtils::findNativeCursorRuntime())
            rt->onMouseEvent(type, point, value);
        return 0;
    }
    gImap->lastMouseScreen = { point.screenX, point.screenY };
    gImap->lastMousePos = { point.x, point.y };
    gImap->lastMousePercent = { point.xPercent, point.yPercent };

    // Any event that gets this far moves the finger while left is held and lifts it otherwise, so
    // withdrawing mouseTouchAllowed takes effect at the next event. Clamping keeps the finger at
    // the edge when a drag leaves the window.
    if ((gImap->mouseButtons & IMAP_MOUSE_LEFT) && gImap->mouseTouchAllowed)
        gImap->mouseTouch.moveTo(clampPercent(point.xPercent), clampPercent(point.yPercent), false);
    else
        gImap->mouseTouch.release();
    // The Pointer route returns just below, so the finger's change has to be sent before that.
    imapFlushTouches();

    if (route != ImapButtonRoute::Controls)
        return 0;
    forEachEnabled([&](ImapRt& rt) { rt.onMouseEvent(type, point, value); });
    imapFlushTouches();

    // The nested call picks its own route and filters repeats through pressedKeys, so a mouse
    // button can be bound like a key.
    auto key = [](int32_t keyType, int32_t code) { imapHandleEventKey(keyType, code, 0); };
    switch (type) {
    case UiMouseMiddleDown:
        key(UI_KEY_DOWN, UI_KEY_MOUSE_MBUTTON);
        break;
    case UiMouseMiddleUp:
        key(UI_KEY_UP, UI_KEY_MOUSE_MBUTTON);
        break;
    case UiMouseRightDown:
        key(UI_KEY_DOWN, UI_KEY_MOUSE_RBUTTON);
        break;
    case UiMouseRightUp:
        key(UI_KEY_UP, UI_KEY_MOUSE_RBUTTON);
        break;
    case UiMouseX1Down:
        key(UI_KEY_DOWN, UI_KEY_MOUSE_XBUTTON1);
        break;
    case UiMouseX1Up:
        key(UI_KEY_UP, UI_KEY_MOUSE_XBUTTON1);
        break;
    case UiMouseX2Down:
        key(UI_KEY_DOWN, UI_KEY_MOUSE_XBUTTON2);
        break;
    case UiMouseX2Up:
        key(UI_KEY_UP, UI_KEY_MOUSE_XBUTTON2);
        break;
    case UiMouseWheel: {
        // Only the sign counts: -120 gives wheel down, 120 gives wheel up, and 0 counts as up.
        const int32_t code = value < 0 ? UI_KEY_WHEEL_DOWN : UI_KEY_WHEEL_UP;
        // A wheel notch has no release, so both halves are sent at once. Without the key-up the
        // code would stay in pressedKeys and the next notch would pass for auto-repeat.
        key(UI_KEY_DOWN, code);
        key(UI_KEY_UP, code);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Each source has a finger of its own in mouseSources, apart from the physical mouse's mouseTouch,
// so their left-button strokes do not disturb each other. x and y are percentages of the display
// window.
int imapHandleEventMouse(int32_t source, int32_t type, float x, float y, int32_t value)
{
    // Checked before the cast to size_t, which would turn -1 into a huge index.
    if (source < 0 || source >= IMAP_MOUSE_SOURCES) {
        XLOGE(XLOG_MOD_IMAP, "{}: Invalid auto mouse event src {}", "imapHandleEventMouse", source);
        return XERR_INVAL;
    }
    ImapLock lock(gImap->mutex);
    ImapTouchPoint* finger = gImap->mouseSources[static_cast<size_t>(source)].get();
    if (!finger) {
        XLOGE(XLOG_MOD_IMAP, "{}: src {} before the engine started", "imapHandleEventMouse", source);
        return XERR_INVAL;
    }
    switch (type) {
    case UiMouseMove:
        // A slot of -1 means the finger holds no touch slot; a move alone does not put it down.
        if (finger->slot != -1)
            finger->moveTo(x, y, false);
        break;
    case UiMouseLeftDown:
        if (finger->slot == -1)
            finger->moveTo(x, y, false);
        break;
    case UiMouseLeftUp:
        finger->release();
        break;
    case UiMouseRightDown:
    case UiMouseRightUp:
    case UiMouseWheel: {
        UiMousePoint point;
        // Right button and wheel take the physical mouse's path so that bindings on them work.
        // That path wants pixels as well: a width of 1280 and x of 50 give 640.
        point.x = percentToPixels(gImap->glWindowWidth, x);
        point.y = percentToPixels(gImap->glWindowHeight, y);
        point.xPercent = x;
        point.yPercent = y;
        imapDispatchMouseEvent(type, point, value);
        break;
    }
    default:
        break;
    }
    imapFlushTouches();
    return 0;
}

int imapHandleEventGamepadAnalog(int32_t pad, const UiGamepadAnalogState& state, bool windowActive)
{
    ImapLock lock(gImap->mutex);
    // The second half lets the stick drive the cursor with key mapping off, provided the window is
    // active.
    if (!((gImap->keyMappingEnabled && gImap->gamepadDetection) || (windowActive && gImap->gamepadMouseMode)))
        return 0;
    // Same order as in routeFor, native before gamepad mouse before controls, so a pad's sticks
    // and buttons follow the same mode.
    if (gImap->gamepadMode != 0) {
        ImapUtils::sendNativeGamepadAnalog(pad, state);
    } else if (gImap->gamepadMouseMode) {
        ImapUtils::handleMouseMoveInGamepadMode(pad, state);
    } else if (gImap->gameControlsEnabled) {
        forEachEnabled([&](ImapRt& rt) { rt.onGamepadAnalogEvent(pad, state); });
        imapFlushTouches();
    }
    return 0;
}

// One lock spans both calls, so no other input gets in between. The key-up clears the key from
// pressedKeys; without it the next shake would be ignored as a repeat.
void imapShake()
{
    ImapLock lock(gImap->mutex);
    imapHandleEventKey(UI_KEY_DOWN, UI_KEY_SHAKE, 0);
    imapHandleEventKey(UI_KEY_UP, UI_KEY_SHAKE, 0);
}

int imapSendText(std::string_view text)
{
    // The limit is in bytes, not characters. A longer text is refused whole, since cutting it
    // could split a multi-byte character.
    if (text.size() > INP_TEXT_MAX) {
        XLOGW(XLOG_MOD_IMAP, "{}: a text of {} bytes is longer than {}; not sent", __func__, text.size(),
            INP_TEXT_MAX);
        return XERR_INVAL;
    }
    ImapLock lock(gImap->mutex);
    imapGuest().sendText(text);
    return 0;
}

// Sends a key-up for each held key whatever route its press took, then forgets the keys so that
// their real key-ups are ignored later. The runtimes hear nothing of this; imapSetTextEditMode
// resets them separately.
void imapGenerateFakeKeyUps()
{
    ImapLock lock(gImap->mutex);
    for (int32_t code : gImap->pressedKeys) {
        XLOGD(XLOG_MOD_IMAP, "Generating fake key up for key {}", imapHost().keyDisplayName(code));
        sendScancode(code, false);
    }
    gImap->pressedKeys.clear();
    gImap->keyRoutes.clear();
}
