#pragma once
// The native cursor (the "NativeCursor" control): hands the mouse to the
// guest as a real mouse instead of turning it into touches. While the
// engine's native mouse mode is on, every mouse event goes to the first
// enabled native-cursor runtime, which sends the pointer position, the
// buttons and the wheel to the guest (guest call sendMouseData). The mode
// follows the control's EnableCondition through the enable hook
// ImapUtils::nativeCursorEnableChanged; Key switches between absolute
// positions and relative panning (deltas divided by RelativeNorm), and the
// host cursor can be confined while the right button is held.
//
// Tweaks: bit 0 (1) throttles moves to moveRate a second; bit 1 (2) lets Key
// and the enable switches act on native-mouse panning.

#include "imap/runtimes/ImapRt.h"

#include <cstdint>

class ImapControlNativeCursor;

class ImapRtNativeCursor final : public ImapRt {
public:
    explicit ImapRtNativeCursor(ImapControlNativeCursor& control);

    // Key down: relative panning on or off.
    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    // Off: release; on: native panning as it was before.
    void onEnableChanged(bool keyMappingOn) override;
    // Ends native panning, keeping whether it was on for onEnableChanged.
    void release() override;
    ImapControl* getControl() override;

    int32_t moveRate = 125; // moves a second with Tweaks bit 0
    int64_t lastSendTime = 0; // engine clock, ns
    bool savedPanState = false;
    ImapControlNativeCursor& control;
};

namespace ImapUtils {
// The enable hook: native mouse mode on (and every host button released) when
// the control becomes enabled, off when it becomes disabled.
void nativeCursorEnableChanged(ImapRt& rt, bool enabled);
} // namespace ImapUtils
