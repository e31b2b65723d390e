/*
 * Gives runtimes event handlers that do nothing by default, and a destructor that takes the
 * object's address out of the key index, the exclusive set and the aiming slot.
 */
#include "imap/ImapRt.h"

#include "imap/ImapState.h"

#include <algorithm>

// A destroyed runtime stays in none of the engine's lists.
ImapRt::~ImapRt()
{
    ImapLock lock(gImap->mutex);
    for (auto it = gImap->keyIndex.begin(); it != gImap->keyIndex.end();) {
        std::erase(it->second, this);
        // Erasing a map entry invalidates its iterator, so the walk goes on from the one erase
        // returns.
        it = it->second.empty() ? gImap->keyIndex.erase(it) : std::next(it);
    }
    gImap->exclusiveSet.erase(this);
    if (gImap->aimingSkill == this)
        gImap->aimingSkill = nullptr;
}

void ImapRt::onKeyEvent(int32_t, int32_t, uint16_t) { }
void ImapRt::onMouseEvent(int32_t, const UiMousePoint&, int32_t) { }
void ImapRt::onGamepadAnalogEvent(int32_t, const UiGamepadAnalogState&) { }
void ImapRt::onTimerEvent(int64_t&) { }
void ImapRt::onEnableChanged(bool) { }
void ImapRt::release() { }
