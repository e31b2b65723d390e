/*
 * Turns key events into tag changes, guest scan codes or other key events, and keeps a marker's
 * position. Each constructor fills the anchor lists; State and Alias also register their keys.
 * State alone works with a delay: onKeyEvent then only queues the event's time, and onTimerEvent
 * later feeds it back through onUserEvent. Alias calls imapHandleEventKey, so its output is
 * handled nested inside the event that caused it.
 */
#include "imap/runtimes/ImapRtKeys.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "ui/keys/UiKeyboard.h"
#include "xpl/Xlog.h"

namespace {

template <class Control> void buildAnchors(ImapRt& rt, const Control& control)
{
    ImapExpr::buildAnchorList(control.XExpr, rt.xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, rt.yAnchors);
}

// The first key of the primary combination; 0 when there is none.
int32_t firstKey(const ImapKeyList& keys) { return keys.empty() || keys[0].empty() ? 0 : keys[0][0]; }

} // namespace

// ---- State ------------------------------------------------------------------

ImapRtState::ImapRtState(ImapControlState& c)
    : ImapRt(ImapRtKind::State)
    , control(c)
{
    buildAnchors(*this, c);
    ImapUtils::registerKeys(this, c.Key);
}

ImapRtState::~ImapRtState() = default;

ImapControl* ImapRtState::getControl() { return &control; }

// The type is dropped because onUserEvent looks up for itself whether a combination is held.
void ImapRtState::onKeyEvent(int32_t, int32_t code, uint16_t) { onUserEvent(code, true); }

void ImapRtState::onUserEvent(int32_t code, bool fromUser)
{
    if (!imapBindingsContainKey(control.Key, code))
        return;
    // Read when the event is applied, so a delayed event acts on the keys held by then, not on
    // those held when it was queued.
    const bool pressed = imapIsAnyComboPressed(control.Key);
    if (fromUser && control.Delay != 0) {
        // Only the time is kept; the replay takes its code from the first key of Key.
        pendingEvents.push_back(imapNowNs());
        return;
    }
    XLOGI(XLOG_MOD_IMAP, "Got State with Key {}, pressed {}", uiKeyCodeToName(code), pressed ? 1 : 0);
    // Modifier keeps the tag on while a combination is held; Toggle flips it on a press and
    // ignores releases. In both, the tag changes before imapUpdateControls, so that the update
    // sees the new tag set.
    if (control.Model == "Modifier") {
        if (pressed)
            ImapUtils::activateTag(control.Name);
        else
            ImapUtils::deactivateTag(control.Name);
        imapUpdateControls();
    } else if (control.Model == "Toggle") {
        if (!pressed)
            return;
        toggleOn = !toggleOn;
        if (toggleOn)
            ImapUtils::activateTag(control.Name);
        else
            ImapUtils::deactivateTag(control.Name);
        imapUpdateControls();
    } else {
        XLOGE(XLOG_MOD_IMAP, "Unexpected Model {}", control.Model);
    }
}

void ImapRtState::onTimerEvent(int64_t& now)
{
    if (pendingEvents.empty())
        return;
    const int64_t t = pendingEvents.front();
    // With a Delay of 100 ms and the last applied event from 1000 ms, an event from 1200 is due at
    // 1300, but one from 1050 is due at 1250. lastAppliedTime holds the event's own time, not the
    // moment it was applied.
    const int64_t delay = static_cast<int64_t>(control.Delay) * IMAP_NS_PER_MS;
    // An event that came less than Delay after the last applied one waits twice as long.
    const int64_t due = t - lastAppliedTime >= delay ? t + delay : t + 2 * delay;
    // At most one event is applied per tick, oldest first; a later one waits behind the front even
    // when its own time has come.
    if (now <= due)
        return;
    pendingEvents.pop_front();
    lastAppliedTime = t;
    // The first key of Key passes the binding check in onUserEvent, and false keeps the event from
    // being queued again. Without a key the event is just dropped.
    if (const int32_t code = firstKey(control.Key))
        onUserEvent(code, false);
}

// ---- SendOriginalKeys -------------------------------------------------------

ImapRtSendOriginalKeys::ImapRtSendOriginalKeys(ImapControlSendOriginalKeys& c)
    : ImapRt(ImapRtKind::SendOriginalKeys)
    , control(c)
{
    buildAnchors(*this, c);
}

ImapControl* ImapRtSendOriginalKeys::getControl() { return &control; }

void ImapRtSendOriginalKeys::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    // A key without a scan code is skipped; any type but UI_KEY_DOWN goes out as a release.
    if (const uint32_t scancode = uiKeyCodeToScanCode(code))
        imapGuest().sendKeyScancode(scancode, type == UI_KEY_DOWN);
}

// ---- DontForwardKeys --------------------------------------------------------

ImapRtDontForwardKeys::ImapRtDontForwardKeys(ImapControlDontForwardKeys& c)
    : ImapRt(ImapRtKind::DontForwardKeys)
    , control(c)
{
    buildAnchors(*this, c);
    // Setting this flag is the control's whole effect: it registers no keys and overrides no event
    // handler.
    gImap->forwardAllKeys = true;
}

ImapControl* ImapRtDontForwardKeys::getControl() { return &control; }

// ---- Alias ------------------------------------------------------------------

ImapRtAlias::ImapRtAlias(ImapControlAlias& c)
    : ImapRt(ImapRtKind::Alias)
    , control(c)
{
    buildAnchors(*this, c);
    ImapUtils::registerKeys(this, c.KeyIn);
    // This can bring KeyOut's own events here as well, so onKeyEvent lets only those of KeyIn
    // through.
    ImapUtils::registerKeys(this, c.KeyOut);
}

ImapControl* ImapRtAlias::getControl() { return &control; }

// The type is passed on unchanged, so a press gives a press and a release a release. Of KeyOut,
// only the first key of the first combination is sent.
void ImapRtAlias::onKeyEvent(int32_t type, int32_t code, uint16_t flags)
{
    if (!imapBindingsContainKey(control.KeyIn, code))
        return;
    // The nested event updates the pressed-key set first: a key already in the
    // state asked for is dropped there, which ends alias chains after one step.
    if (const int32_t out = firstKey(control.KeyOut))
        imapHandleEventKey(type, out, flags);
}

// ---- Callback ---------------------------------------------------------------

ImapRtCallback::ImapRtCallback(ImapControlCallback& c)
    : ImapRt(ImapRtKind::Callback)
    , control(c)
{
    buildAnchors(*this, c);
}

ImapControl* ImapRtCallback::getControl() { return &control; }

void ImapRtCallback::reanchor()
{
    // Both stay 0 until the first call, since the constructor does not copy X and Y from the
    // record.
    x = ImapUtils::anchoredX(control.X, xAnchors);
    y = ImapUtils::anchoredY(control.Y, yAnchors);
}
