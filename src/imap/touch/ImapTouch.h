#pragma once
// The touch table: 16 touch slots that everything the engine does to the
// guest's touch screen passes through. Runtimes, the mouse sources and the
// pass-through touches take a slot, move it and free it; after each event or
// timer tick the engine flushes the table, which sends all 16 slots to the
// guest as one touch record when anything changed. A free slot goes out as
// (0x7FFFFFFF, 0x7FFFFFFF), far outside the screen.
//
// Positions come in percent of the guest display as the user sees it; the
// table turns them by the display orientation into the guest's axes and
// scales them to 0..32767. Values outside 0..100 are not clamped; values too
// large for the guest's integers saturate, and NaN counts as off-screen
// (0x7FFFFFFF).
//
// Everything here runs with the engine mutex held (ImapState.h) and takes no
// lock itself.

#include <cstdint>

inline constexpr int IMAP_TOUCH_SLOTS = 16;
// Below this distance a moving touch has arrived.
inline constexpr double IMAP_TOUCH_ARRIVED = 0.01;

// Takes the lowest free slot and returns it; -1 when all 16 are used. Marks
// the table dirty either way.
int32_t imapAllocTouchSlot();
// Frees a slot and marks the table dirty; -1 does nothing. A slot outside
// 0..15 is refused and logged.
void imapFreeTouchSlot(int32_t slot);
// Sets a slot's guest coordinates from a position in percent, snapped onto
// the frame buffer's pixel grid when asked (not when its size is 0), and marks
// the table dirty. Does not look at the used flag. A slot outside 0..15 is
// refused and logged.
void imapSetTouchPos(int32_t slot, float x, float y, bool snap);
// Whether slot 0..15 is taken (false for any other number).
bool imapIsTouchSlotUsed(int32_t slot);
// When something changed since the last flush: sends the 16 slots to the
// guest (free slots as 0x7FFFFFFF twice) and clears the change mark.
void imapFlushTouches();

// The guest coordinates (0..32767 inside the display) of a position in
// percent, as imapSetTouchPos stores them.
struct ImapGuestPoint {
    int32_t x;
    int32_t y;
};
ImapGuestPoint imapTouchCoordinates(float x, float y, bool snap);

// A touch slot paired with the position it was last given; the usual way to
// use the table. Destroying a point does not free its slot: its owner
// releases it first.
class ImapTouchPoint {
public:
    // Takes a slot when the point holds none (when none is free, nothing else
    // happens: the slot stays -1 and the position unchanged), then sets the
    // slot's coordinates as imapSetTouchPos does and keeps the position.
    void moveTo(float x, float y, bool snap);
    // Frees the slot, if any (the table is marked dirty); slot becomes -1.
    void release();

    float x = 0; // last position given, percent of the display width
    float y = 0; // and height
    int32_t slot = -1; // the slot held, -1 when none
};
static_assert(sizeof(ImapTouchPoint) == 12);

// Frees every slot and forgets the change mark (tests).
void imapTouchResetForTest();
