#pragma once
// The cursor lock (the "LockCursor" control): keeps the host cursor inside
// the player window while image detection reports the screen its
// StartCondition names (the start callback ImapUtils::lockCursorTagChanged),
// and its Key switches native-mouse panning on and off. For the game flagged
// isMinecraft a lock also hands the mouse to the guest as relative motion and
// hides the host cursor; elsewhere the lock is the player's own clip request,
// which clip calls of other parts do not undo.

#include "imap/runtimes/ImapRt.h"

#include <cstdint>

class ImapControlLockCursor;

class ImapRtLockCursor final : public ImapRt {
public:
    explicit ImapRtLockCursor(ImapControlLockCursor& control);

    // Key down: native-mouse panning on, then off at the next press.
    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    // Off: release; on: the lock held before is taken again.
    void onEnableChanged(bool keyMappingOn) override;
    // Undoes the flagged game's side of a lock; the lock itself is kept, so
    // that key mapping switched on again locks once more.
    void release() override;
    ImapControl* getControl() override;

    // Repeats every step when already locked.
    void lockCursor();
    // Nothing when not locked.
    void unlockCursor();

    bool panToggle = false; // what this runtime last asked of native-mouse panning
    ImapControlLockCursor& control;
};

namespace ImapUtils {
// The start callback: the StartCondition met locks, not met unlocks.
void lockCursorTagChanged(ImapRt& rt);
} // namespace ImapUtils
