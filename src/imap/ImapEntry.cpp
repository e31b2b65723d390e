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

constexpr int32_t kKeyEsc = 15;
constexpr int32_t kKeyA = 46;
constexpr int32_t kKeyC = 48;
constexpr int32_t kKeyV = 67;
constexpr int32_t kPadStart = uiGamepadKeyCode(0, UiPadStart);
constexpr int32_t kPadLeftThumb = uiGamepadKeyCode(0, UiPadLeftThumb);
constexpr int32_t kPadA = uiGamepadKeyCode(0, UiPadA);
constexpr int32_t kPadB = uiGamepadKeyCode(0, UiPadB);

void sendScancode(int32_t code, bool down)
{
    const uint32_t scancode = uiKeyCodeToScanCode(code);
    if (scancode)
        imapGuest().sendKeyScancode(scancode, down);
}

bool isHeld(int32_t code) { return gImap->pressedKeys.count(code) != 0; }

// Each runtime of the list whose control is enabled, in list order. By index:
// a runtime may call entry points again.
template <typename Fn> void forEachEnabled(Fn&& fn)
{
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        ImapRt* rt = gImap->runtimes[i].get();
        if (rt->getControl()->enabled)
            fn(*rt);
    }
}

// The gamepad branches of a key event; true when they took the event.
bool handleGamepadKey(int32_t type, int32_t code, uint32_t flags)
{
    if (!gImap->gamepadDetection)
        return true;
    if (gImap->gamepadMode != 0) {
        ImapUtils::sendNativeGamepadKey(type, code, flags);
        return true;
    }
    if (code == kPadStart && isHeld(code)) {
        const bool on = !gImap->gamepadMouseMode;
        gImap->gamepadMouseMode = on;
        gImap->gamepadMouseMoving = false;
        if (on)
            imapResetControls();
        return true;
    }
    if (gImap->gamepadMouseMode) {
        if (code == kPadLeftThumb || code == kPadA)
            ImapUtils::gamepadLeftClick(isHeld(code));
        else if (code == kPadB)
            ImapUtils::gamepadRightClick(isHeld(code));
        return true;
    }
    return false;
}

// The pixel position of a percentage of the display window, in single
// precision as the window reports it; out-of-range values saturate.
int32_t percentToPixels(int32_t size, float percent)
{
    return ImapUtils::saturatingInt(static_cast<float>(size) * (percent / 100.0f));
}

float clampPercent(float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 100.0f); }

} // namespace

int imapHandleEventKey(int32_t type, int32_t code, uint32_t flags)
{
    ImapLock lock(gImap->mutex);
    if (type == UI_KEY_DOWN) {
        if (!gImap->pressedKeys.insert(code).second)
            return 0; // auto-repeat
    } else if (type == UI_KEY_UP) {
        if (!gImap->pressedKeys.erase(code))
            return 0;
    }
    if (code != kKeyEsc && !gImap->textEditMode) {
        if ((flags & UI_KEY_FLAG_GAMEPAD) && handleGamepadKey(type, code, flags))
            return 0;
        if (!gImap->keyMappingEnabled)
            return 0;
        if (gImap->gameControlsEnabled && (ImapUtils::isKeyBound(code) || gImap->forwardAllKeys)) {
            forEachEnabled([&](ImapRt& rt) { rt.onKeyEvent(type, code, static_cast<uint16_t>(flags)); });
            if (type == UI_KEY_UP && code == UI_KEY_CTRL && gImap->ctrlInjected) {
                sendScancode(UI_KEY_CTRL, false);
                gImap->ctrlInjected = false;
            }
            imapFlushTouches();
            return 0;
        }
        // Ctrl went to a control: the guest still needs it for Ctrl+A/C/V.
        if ((code == kKeyA || code == kKeyC || code == kKeyV) && (flags & UI_KEY_FLAG_CTRL)
            && !gImap->ctrlInjected) {
            sendScancode(UI_KEY_CTRL, type == UI_KEY_DOWN);
            gImap->ctrlInjected = true;
        }
    }
    // A Ctrl key-up that reaches the guest ends an injected Ctrl as well:
    // otherwise the flag would outlive the key and the next Ctrl+C of a
    // scheme that binds Ctrl would reach the guest without its Ctrl.
    if (code == UI_KEY_CTRL && type != UI_KEY_DOWN)
        gImap->ctrlInjected = false;
    sendScancode(code, type == UI_KEY_DOWN);
    return 0;
}

int imapDispatchMouseEvent(int32_t type, const UiMousePoint& point, int32_t value)
{
    ImapLock lock(gImap->mutex);
    if (!gImap->keyMappingEnabled)
        return 0;
    uint32_t& buttons = gImap->mouseButtons;
    switch (type) {
    case UiMouseLeftDown:
        buttons |= IMAP_MOUSE_LEFT;
        break;
    case UiMouseLeftUp:
        buttons &= ~IMAP_MOUSE_LEFT;
        break;
    case UiMouseMiddleDown:
        buttons |= IMAP_MOUSE_MIDDLE;
        break;
    case UiMouseMiddleUp:
        buttons &= ~IMAP_MOUSE_MIDDLE;
        break;
    case UiMouseRightDown:
        buttons |= IMAP_MOUSE_RIGHT;
        break;
    case UiMouseRightUp:
        buttons &= ~IMAP_MOUSE_RIGHT;
        break;
    case UiMouseX1Down:
        buttons |= IMAP_MOUSE_X1;
        break;
    case UiMouseX1Up:
        buttons &= ~IMAP_MOUSE_X1;
        break;
    case UiMouseX2Down:
        buttons |= IMAP_MOUSE_X2;
        break;
    case UiMouseX2Up:
        buttons &= ~IMAP_MOUSE_X2;
        break;
    default:
        break;
    }
    if (gImap->nativeMouse) {
        if (ImapRt* rt = ImapUtils::findNativeCursorRuntime())
            rt->onMouseEvent(type, point, value);
        return 0;
    }
    gImap->lastMouseScreen = { point.screenX, point.screenY };
    gImap->lastMousePos = { point.x, point.y };
    gImap->lastMousePercent = { point.xPercent, point.yPercent };

    if ((buttons & IMAP_MOUSE_LEFT) && gImap->mouseTouchAllowed)
        gImap->mouseTouch.moveTo(clampPercent(point.xPercent), clampPercent(point.yPercent), false);
    else
        gImap->mouseTouch.release();
    imapFlushTouches();

    if (!gImap->gameControlsEnabled)
        return 0;
    forEachEnabled([&](ImapRt& rt) { rt.onMouseEvent(type, point, value); });
    imapFlushTouches();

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
        const int32_t code = value < 0 ? UI_KEY_WHEEL_DOWN : UI_KEY_WHEEL_UP;
        key(UI_KEY_DOWN, code);
        key(UI_KEY_UP, code);
        break;
    }
    default:
        break;
    }
    return 0;
}

int imapHandleEventMouse(int32_t source, int32_t type, float x, float y, int32_t value)
{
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
    if (!((gImap->keyMappingEnabled && gImap->gamepadDetection) || (windowActive && gImap->gamepadMouseMode)))
        return 0;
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

void imapShake()
{
    ImapLock lock(gImap->mutex);
    imapHandleEventKey(UI_KEY_DOWN, UI_KEY_SHAKE, 0);
    imapHandleEventKey(UI_KEY_UP, UI_KEY_SHAKE, 0);
}

int imapSendText(std::string_view text)
{
    if (text.size() > INP_TEXT_MAX) {
        XLOGW(XLOG_MOD_IMAP, "{}: a text of {} bytes is longer than {}; not sent", __func__, text.size(),
            INP_TEXT_MAX);
        return XERR_INVAL;
    }
    ImapLock lock(gImap->mutex);
    imapGuest().sendText(text);
    return 0;
}

void imapGenerateFakeKeyUps()
{
    ImapLock lock(gImap->mutex);
    for (int32_t code : gImap->pressedKeys) {
        XLOGD(XLOG_MOD_IMAP, "Generating fake key up for key {}", imapHost().keyDisplayName(code));
        sendScancode(code, false);
    }
    gImap->pressedKeys.clear();
}
