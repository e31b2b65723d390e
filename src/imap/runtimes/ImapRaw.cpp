/*
 * Plays a timed list of touch sets and accelerometer readings for one key binding. A key event
 * that finds a combination held stamps the start time and rewinds the index; the timer then plays
 * the entries that have come due and goes idle after the last. A touch entry replaces the whole
 * set of held fingers, while a tilt entry is rotated and sent to the guest as integers. During
 * playback the index only moves forward, so an entry waits for those before it in the list.
 */
#include "imap/runtimes/ImapRaw.h"

#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "xpl/Xlog.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kGravity = 9.81;

// The guest's integer of a reading: millionths, cut toward zero; readings
// beyond its range saturate and NaN is 0.
int32_t toMillionths(float v)
{
    // The sign is flipped along with the scaling, so a reading of 0.5 is sent as -500000.
    const double m = double { v } * -1000000.0;
    if (std::isnan(m))
        return 0;
    // Casting an out-of-range double to an integer is undefined, so both limits are tested before
    // the cast.
    if (m >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (m <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(m);
}

} // namespace

ImapRtRaw::ImapRtRaw(ImapControlRaw& c)
    : ImapRt(ImapRtKind::Raw)
    , control(c)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.Key);
}

ImapRtRaw::~ImapRtRaw() = default;

ImapControl* ImapRtRaw::getControl() { return &control; }

void ImapRtRaw::onKeyEvent(int32_t, int32_t code, uint16_t)
{
    if (!imapBindingsContainKey(control.Key, code))
        return;
    const bool pressed = imapIsAnyComboPressed(control.Key);
    XLOGI(XLOG_MOD_IMAP, "Got Raw with Key {}, pressed {}",
        imapKeyComboToString(control.Key.empty() ? ImapKeyCombo {} : control.Key[0]), pressed ? 1 : 0);
    if (!pressed)
        return;
    start = imapNowNs();
    next = 0;
    state = Playing;
}

void ImapRtRaw::onTimerEvent(int64_t& now)
{
    if (state != Playing)
        return;
    // A late tick catches up: 120 ms after the start, whichever of the entries for 0, 50 and 100
    // ms are still unplayed go out in one call.
    while (next < events.size() && int64_t { events[next].time } * IMAP_NS_PER_MS <= now - start) {
        const ImapRawEvent& e = events[next];
        if (e.name == "Touch") {
            // Fingers missing from the new set must not stay down, so all are lifted first; an
            // entry without points only lifts.
            liftAll();
            for (size_t i = 0; i < e.points.size() && i < fingers.size(); ++i) {
                fingers[i].moveTo(e.points[i].x, e.points[i].y, false);
                XLOGD(XLOG_MOD_IMAP, "Allocated TP[{}] at {}, {}", i, e.points[i].x, e.points[i].y);
            }
            imapFlushTouches();
        } else if (e.name == "Tilt") {
            float x = static_cast<float>(e.x);
            float y = static_cast<float>(e.y);
            const float z = static_cast<float>(e.z);
            ImapUtils::rotateTilt(x, y, z);
            imapGuest().sendAccelerometerData(toMillionths(x), toMillionths(y), toMillionths(z));
        }
        ++next;
    }
    if (next >= events.size())
        state = Idle;
}

void ImapRtRaw::liftAll()
{
    for (ImapTouchPoint& finger : fingers)
        finger.release();
}

void ImapRtRaw::release()
{
    state = Idle;
    liftAll();
}

std::vector<ImapRawEvent> imapShakeEvents(int b)
{
    const int h[20] = { -b, b + 5, -(b + 15), b + 30, -(b + 50), b + 75, -(b + 105), b + 140, -(b + 180),
        b + 225, -(b + 180), b + 140, -(b + 105), b + 75, -(b + 50), b + 30, -(b + 15), b + 5, -b, 0 };
    std::vector<ImapRawEvent> events;
    events.reserve(20);
    for (int i = 0; i < 20; ++i) {
        ImapRawEvent e;
        e.name = "Tilt";
        e.time = 50 * i;
        // Each offset swings the vector around a resting one. With b = 0 the tenth entry has h =
        // 225 and x = -(225 + 9.81) / 9.81, about -23.94; the last has h = 0 and gives the resting
        // vector, about (-1, -0.023, 0.174).
        e.x = -(h[i] + kGravity) / kGravity;
        e.y = -(h[i] + 0.23) / kGravity;
        e.z = (h[i] + 1.71) / kGravity;
        events.push_back(std::move(e));
    }
    return events;
}
