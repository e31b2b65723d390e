/*
 * Gives runtimes their shared base: event handlers that do nothing unless overridden, a destructor
 * that removes the runtime from the engine's shared lists, and the two steps of the
 * exclusive-touch wait.
 */
#include "imap/runtimes/ImapRt.h"

#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControl.h"
#include "imap/seams/ImapClock.h"

#include <algorithm>

// A destroyed runtime stays in none of the engine's lists.
ImapRt::~ImapRt()
{
    ImapLock lock(gImap->mutex);
    for (auto it = gImap->keyIndex.begin(); it != gImap->keyIndex.end();) {
        std::erase(it->second, this);
        // The iterator comes from erase when a key has no runtime left, since erasing invalidates
        // the old one.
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
void ImapRt::reanchor() { }

void ImapRt::waitForExclusive(int64_t now)
{
    ImapUtils::releaseOtherExclusives(this);
    activationTime = now;
}

bool ImapRt::takeExclusive(int64_t now, const std::function<void()>& touch)
{
    activationTime = now;
    // With another holder stamped at 1000 ms and a delay of 50 ms, calls before 1050 ms are
    // refused.
    if (now < ImapUtils::exclusiveHolderTime(this) + imapMs(getControl()->ExclusiveDelay))
        return false;
    gImap->exclusiveSet.clear();
    touch();
    gImap->exclusiveSet.insert(this);
    return true;
}
