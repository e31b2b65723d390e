/*
 * Keeps the table of touch slots and turns positions in percent into the guest's touch
 * coordinates. ImapTouchPoint takes a slot at its first move, stores each position through
 * imapSetTouchPos and gives the slot back on release. These steps change only gTable and its dirty
 * mark; the guest learns of them when imapFlushTouches sends the whole table, so several changes
 * between two flushes go out as one record.
 */
#include "imap/touch/ImapTouch.h"

#include "imap/ImapState.h"
#include "imap/seams/ImapGuest.h"
#include "xpl/Xlog.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kFree = 0x7FFFFFFF;
constexpr int32_t kScale = 32767;

struct TouchTable {
    int32_t positions[2 * IMAP_TOUCH_SLOTS]; // x, y of each slot
    bool used[IMAP_TOUCH_SLOTS];
    bool dirty;
};

TouchTable gTable {};

bool validSlot(int32_t slot) { return slot >= 0 && slot < IMAP_TOUCH_SLOTS; }

// Truncates toward zero; values beyond the 32-bit range saturate and NaN is
// off-screen.
int32_t toGuestInt(double v)
{
    // Tested first, because a comparison with NaN is false and the cast at the end would then be
    // undefined, as it would be for values outside the 32-bit range.
    if (std::isnan(v))
        return kFree;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Onto the coordinate of the frame-buffer pixel the value falls in:
// v * size / 32767 * 32767 / size, each division truncating (64-bit, so that
// no value overflows).
int32_t snapToPixels(int32_t v, int32_t size)
{
    if (size <= 0)
        return v;
    const int64_t s = size;
    // With size 1600, 16383 falls in pixel 799 (26212800 / 32767), which becomes 799 * 32767 /
    // 1600 = 16363.
    return static_cast<int32_t>(static_cast<int64_t>(v) * s / kScale * kScale / s);
}

} // namespace

ImapGuestPoint imapTouchCoordinates(float x, float y, bool snap)
{
    const double dx = x;
    const double dy = y;
    double rx = dx;
    double ry = dy;
    // The position (10, 20) becomes (80, 10) for orientation 1, (90, 80) for 2 and (20, 90) for 3.
    switch (gImap->orientation) {
    case 1:
        rx = 100.0 - dy;
        ry = dx;
        break;
    case 2:
        rx = 100.0 - dx;
        ry = 100.0 - dy;
        break;
    case 3:
        rx = dy;
        ry = 100.0 - dx;
        break;
    default:
        break;
    }
    ImapGuestPoint p { toGuestInt(rx * kScale / 100.0), toGuestInt(ry * kScale / 100.0) };
    if (snap) {
        // Done after the turn, so x here is already on the guest's own horizontal axis and pairs
        // with fbWidth.
        p.x = snapToPixels(p.x, gImap->fbWidth);
        p.y = snapToPixels(p.y, gImap->fbHeight);
    }
    return p;
}

int32_t imapAllocTouchSlot()
{
    gTable.dirty = true;
    for (int32_t i = 0; i < IMAP_TOUCH_SLOTS; ++i) {
        if (!gTable.used[i]) {
            gTable.used[i] = true;
            return i;
        }
    }
    return -1;
}

void imapFreeTouchSlot(int32_t slot)
{
    if (slot == -1)
        return;
    if (!validSlot(slot)) {
        XLOGE(XLOG_MOD_IMAP, "{}: no touch slot {}", __func__, slot);
        return;
    }
    gTable.dirty = true;
    gTable.used[slot] = false;
}

void imapSetTouchPos(int32_t slot, float x, float y, bool snap)
{
    if (!validSlot(slot)) {
        XLOGE(XLOG_MOD_IMAP, "{}: no touch slot {}", __func__, slot);
        return;
    }
    gTable.dirty = true;
    const ImapGuestPoint p = imapTouchCoordinates(x, y, snap);
    gTable.positions[2 * slot] = p.x;
    gTable.positions[2 * slot + 1] = p.y;
}

bool imapIsTouchSlotUsed(int32_t slot) { return validSlot(slot) && gTable.used[slot]; }

void imapFlushTouches()
{
    if (!gTable.dirty)
        return;
    gTable.dirty = false;
    // Freeing a slot leaves its last position in the table; it is overwritten here, before the
    // record goes out.
    for (int i = 0; i < IMAP_TOUCH_SLOTS; ++i) {
        if (!gTable.used[i]) {
            gTable.positions[2 * i] = kFree;
            gTable.positions[2 * i + 1] = kFree;
        }
    }
    imapGuest().sendTouchPoints(gTable.positions);
}

void imapTouchResetForTest() { gTable = {}; }

void ImapTouchPoint::moveTo(float nx, float ny, bool snap)
{
    if (slot == -1) {
        slot = imapAllocTouchSlot();
        if (slot == -1)
            return;
    }
    imapSetTouchPos(slot, nx, ny, snap);
    x = nx;
    y = ny;
}

void ImapTouchPoint::release()
{
    if (slot != -1)
        imapFreeTouchSlot(slot);
    slot = -1;
}
