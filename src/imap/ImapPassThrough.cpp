// Touch pass-through: a host touch screen or pen reaches the guest as
// touches outside the scheme's controls, and a one-finger stroke from the
// edge of the display is checked as a gesture.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/seams/ImapHost.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cmath>

namespace {

// A stroke is a gesture when it starts within this many percent of an edge
// and moves less than this across its direction.
constexpr float kEdge = 5.0f;

// Flushing at once sends this finger's release before a later touch of the same list can use the
// freed slot.
void lift(ImapTouchPoint& finger)
{
    finger.release();
    imapFlushTouches();
}

} // namespace

// Uses the same mouseTouch finger as the left mouse button, so the two cannot be down as separate
// touches.
void imapHandleEventTouch(const ImapTouchEvent& touch)
{
    ImapLock lock(gImap->mutex);
    ImapTouchPoint& finger = gImap->mouseTouch;
    switch (touch.phase) {
    case IMAP_TOUCH_PRESSED:
        // Set even when the touch is not allowed to put a finger down, so that
        // imapHandleEventMultiTouch stays out of the stroke until its release.
        gImap->singleTouchActive = true;
        if (gImap->mouseTouchAllowed) {
            finger.moveTo(touch.x, touch.y, false);
            gImap->gestureTracking = true;
            gImap->gestureStart = { touch.x, touch.y };
        }
        break;
    case IMAP_TOUCH_MOVED:
        // A move only carries on a finger that holds a slot; it never starts one.
        if (finger.slot != -1 && gImap->mouseTouchAllowed)
            finger.moveTo(touch.x, touch.y, false);
        break;
    case IMAP_TOUCH_RELEASED:
        if (gImap->gestureTracking)
            imapDetectGesture(gImap->gestureStart.x, gImap->gestureStart.y, touch.x, touch.y);
        gImap->singleTouchActive = false;
        // Not tied to mouseTouchAllowed: a finger put down earlier must be lifted even if the
        // permission has gone since.
        finger.release();
        break;
    default:
        break;
    }
    imapFlushTouches();
}

// Runs in two passes: the first applies the phases, the second lifts fingers whose id is no longer
// listed. An empty list therefore lifts them all.
void imapHandleEventMultiTouch(const std::vector<ImapTouchEvent>& touches)
{
    ImapLock lock(gImap->mutex);
    if (!gImap->keyMappingEnabled || gImap->singleTouchActive)
        return;
    auto& fingers = gImap->touchIds;
    for (const ImapTouchEvent& t : touches) {
        const uint32_t id = static_cast<uint32_t>(t.id);
        const auto it = fingers.find(id);
        if (it != fingers.end()) {
            if (t.phase == IMAP_TOUCH_RELEASED) {
                if (gImap->gestureTracking)
                    imapDetectGesture(gImap->gestureStart.x, gImap->gestureStart.y, t.x, t.y);
                lift(*it->second);
                fingers.erase(it);
            } else if (t.phase == IMAP_TOUCH_MOVED || t.phase == IMAP_TOUCH_STATIONARY) {
                it->second->moveTo(t.x, t.y, false);
            }
            continue;
        }
        // An unknown id starts with a press only, so the moves of a contact whose press was
        // ignored stay ignored.
        if (t.phase != IMAP_TOUCH_PRESSED)
            continue;
        auto finger = std::make_unique<ImapTouchPoint>();
        finger->moveTo(t.x, t.y, false); // without a free slot it waits for one
        fingers.emplace(id, std::move(finger));
        // Counted after the insertion: the first finger makes the size 1 and starts tracking, a
        // second makes it 2 and ends it, so a pinch is not checked as a swipe.
        gImap->gestureTracking = fingers.size() == 1;
        if (gImap->gestureTracking)
            gImap->gestureStart = { t.x, t.y };
    }
    for (auto it = fingers.begin(); it != fingers.end();) {
        const bool listed = std::any_of(touches.begin(), touches.end(),
            [&](const ImapTouchEvent& t) { return static_cast<uint32_t>(t.id) == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        lift(*it->second);
        // erase returns the next element, so the loop steps forward itself only for listed
        // fingers.
        it = fingers.erase(it);
    }
    imapFlushTouches();
}

// Positions are percentages. From (50, 2) to (52, 40), dx is 2, dy is 38 and the start lies within
// 5 of the top, so the popup is shown. With both dx and dy above 5 the stroke counts as no
// gesture.
void imapDetectGesture(float startX, float startY, float endX, float endY)
{
    const float dx = std::fabs(endX - startX);
    const float dy = std::fabs(endY - startY);
    if (dx < kEdge && dy > kEdge) {
        if (startY < kEdge) {
            XLOGD(XLOG_MOD_IMAP, "Swipe down gesture detected");
            imapHost().showExitFullScreenPopup();
        } else if (startY > 100.0f - kEdge) {
            XLOGD(XLOG_MOD_IMAP, "Swipe up gesture detected");
        }
    } else if (dy < kEdge && dx > kEdge) {
        if (startX < kEdge)
            XLOGD(XLOG_MOD_IMAP, "Swipe left gesture detected");
        else if (startX > 100.0f - kEdge)
            XLOGD(XLOG_MOD_IMAP, "Swipe right gesture detected");
    }
}

// Covers the multi-touch fingers only; mouseTouch is left alone. The map owns its fingers, so they
// are released and the change is flushed before clear destroys them.
void imapClearTouchEvents()
{
    ImapLock lock(gImap->mutex);
    XLOGD(XLOG_MOD_IMAP, "Releasing -> {} touch events on window deactivate", gImap->touchIds.size());
    for (auto& [id, finger] : gImap->touchIds)
        finger->release();
    imapFlushTouches();
    gImap->touchIds.clear();
}
