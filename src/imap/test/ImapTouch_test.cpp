// The touch table: slot allocation, the coordinates of a position (rotation,
// scaling, snap, values out of range) and what a flush sends, byte for byte.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/touch/ImapTouch.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapTouch_test {

namespace {

class ImapTouchTest : public testing::Test {
protected:
    ImapTestEngine engine;
    ImapLock lock { gImap->mutex };
};

void le32(ImapBytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST_F(ImapTouchTest, LowestFreeSlotFirstAndAFullTableStillFlushes)
{
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(imapAllocTouchSlot(), i);
    imapFreeTouchSlot(3);
    EXPECT_FALSE(imapIsTouchSlotUsed(3));
    EXPECT_EQ(imapAllocTouchSlot(), 3);
    for (int i = 6; i < 16; ++i)
        EXPECT_EQ(imapAllocTouchSlot(), i);
    imapFlushTouches();
    engine.guest.records.clear();

    // A full table refuses, and the refusal still marks the table changed.
    EXPECT_EQ(imapAllocTouchSlot(), -1);
    imapFlushTouches();
    EXPECT_EQ(engine.guest.records.size(), 1u);
    // Nothing changed since: a second flush sends nothing.
    imapFlushTouches();
    EXPECT_EQ(engine.guest.records.size(), 1u);
    // Freeing "no slot" changes nothing either.
    imapFreeTouchSlot(-1);
    imapFlushTouches();
    EXPECT_EQ(engine.guest.records.size(), 1u);
    EXPECT_TRUE(imapIsTouchSlotUsed(15));
    EXPECT_FALSE(imapIsTouchSlotUsed(16));
    EXPECT_FALSE(imapIsTouchSlotUsed(-1));
}

TEST_F(ImapTouchTest, Coordinates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int orientation;
        int fbWidth, fbHeight;
        float x, y;
        bool snap;
        int32_t gx, gy;
    } const cases[] = {
        // trunc(10 * 32767 / 100) = 3276, trunc(20 * 32767 / 100) = 6553
        { 0, 0, 0, 10, 20, false, 3276, 6553 },
        // orientation 1: (100 - y, x) = (80, 10)
        { 1, 0, 0, 10, 20, false, 26213, 3276 },
        // orientation 2: (100 - x, 100 - y) = (90, 80)
        { 2, 0, 0, 10, 20, false, 29490, 26213 },
        // orientation 3: (y, 100 - x) = (20, 90)
        { 3, 0, 0, 10, 20, false, 6553, 29490 },
        // other orientations are 0
        { 7, 0, 0, 10, 20, false, 3276, 6553 },
        // snap: 3276 * 1920 / 32767 = 191, 191 * 32767 / 1920 = 3259;
        // 6553 * 1080 / 32767 = 215, 215 * 32767 / 1080 = 6523
        { 0, 1920, 1080, 10, 20, true, 3259, 6523 },
        // snap uses the width for X and the height for Y after rotation
        { 1, 1920, 1080, 10, 20, true, 26213 * 1920 / 32767 * 32767 / 1920,
            3276 * 1080 / 32767 * 32767 / 1080 },
        // no frame-buffer size: no snap
        { 0, 0, 1080, 10, 20, true, 3276, 6523 },
        // the edges
        { 0, 0, 0, 0, 100, false, 0, 32767 },
        // outside the display: not clamped
        { 0, 0, 0, -10, 150, false, -3276, 49150 },
        // beyond the guest's integers: saturated; NaN is off-screen
        { 0, 0, 0, 1e30f, -1e30f, false, kMax, kMin },
        { 0, 0, 0, inf, -inf, false, kMax, kMin },
        { 0, 0, 0, nan, 50, false, kMax, 16383 },
        { 1, 0, 0, 50, nan, false, kMax, 16383 },
        // huge values snap without overflow
        { 0, 1920, 1080, 1e30f, 50, true,
            static_cast<int32_t>(int64_t { kMax } * 1920 / 32767 * 32767 / 1920),
            16383 * 1080 / 32767 * 32767 / 1080 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "orientation " << c.orientation << " (" << c.x << ", " << c.y << ")");
        ASSERT_EQ(imapSetOrientation(c.orientation), 0);
        gImap->fbWidth = c.fbWidth;
        gImap->fbHeight = c.fbHeight;
        const ImapGuestPoint p = imapTouchCoordinates(c.x, c.y, c.snap);
        EXPECT_EQ(p.x, c.gx);
        EXPECT_EQ(p.y, c.gy);
    }
}

TEST_F(ImapTouchTest, FlushSendsTheWholeTableByteForByte)
{
    gImap->orientation = 1;
    gImap->fbWidth = 1920;
    gImap->fbHeight = 1080;
    ImapTouchPoint a;
    ImapTouchPoint b;
    a.moveTo(10, 20, false);
    b.moveTo(10, 20, true);
    EXPECT_EQ(a.slot, 0);
    EXPECT_EQ(b.slot, 1);
    imapFlushTouches();

    ImapBytes expected;
    le32(expected, 2); // record type: touch
    le32(expected, 26213); // slot 0 x: (100 - 20) * 32767 / 100
    le32(expected, 3276); // slot 0 y: 10 * 32767 / 100
    le32(expected, 26213 * 1920 / 32767 * 32767 / 1920); // slot 1 x, snapped to the 1920 columns
    le32(expected, 3276 * 1080 / 32767 * 32767 / 1080); // slot 1 y, snapped to the 1080 rows
    for (int slot = 2; slot < 16; ++slot) {
        le32(expected, 0x7FFFFFFF); // x of a free slot
        le32(expected, 0x7FFFFFFF); // y of a free slot
    }
    ASSERT_EQ(expected.size(), 132u);
    ASSERT_EQ(engine.guest.records.size(), 1u);
    EXPECT_EQ(engine.guest.records[0], expected);

    // A freed slot goes out free although its last position was on screen.
    a.release();
    EXPECT_EQ(a.slot, -1);
    imapFlushTouches();
    ASSERT_EQ(engine.guest.records.size(), 2u);
    EXPECT_EQ(engine.guest.records[1],
        imapTestTouchRecord({ { 0x7FFFFFFF, 0x7FFFFFFF },
            { 26213 * 1920 / 32767 * 32767 / 1920, 3276 * 1080 / 32767 * 32767 / 1080 } }));

    // A slot taken again but never positioned keeps what the last flush wrote.
    EXPECT_EQ(imapAllocTouchSlot(), 0);
    imapFlushTouches();
    EXPECT_EQ(engine.guest.records.back(), engine.guest.records[1]);
}

TEST_F(ImapTouchTest, FullTableRecord)
{
    ImapTouchPoint points[17];
    for (int i = 0; i < 17; ++i)
        points[i].moveTo(static_cast<float>(i), 50, false);
    // The seventeenth finds no slot and stays as it was.
    EXPECT_EQ(points[16].slot, -1);
    EXPECT_EQ(points[16].x, 0);
    EXPECT_EQ(points[16].y, 0);
    imapFlushTouches();
    std::vector<std::pair<int32_t, int32_t>> slots;
    for (int i = 0; i < 16; ++i)
        slots.push_back({ static_cast<int32_t>(i * 32767.0 / 100), 16383 });
    ASSERT_EQ(engine.guest.records.size(), 1u);
    EXPECT_EQ(engine.guest.records[0], imapTestTouchRecord(slots));
    EXPECT_EQ(points[15].x, 15);
    EXPECT_EQ(points[15].y, 50);
}

TEST_F(ImapTouchTest, SlotsOutsideTheTableAreRefused)
{
    XplTestLog log;
    imapFlushTouches();
    imapSetTouchPos(16, 10, 10, false);
    imapSetTouchPos(-1, 10, 10, false);
    imapFreeTouchSlot(99);
    imapFreeTouchSlot(-2);
    imapFlushTouches();
    EXPECT_TRUE(engine.guest.records.empty());
    EXPECT_EQ(log.texts(XLOG_MOD_IMAP),
        (std::vector<std::string> { "imapSetTouchPos: no touch slot 16", "imapSetTouchPos: no touch slot -1",
            "imapFreeTouchSlot: no touch slot 99", "imapFreeTouchSlot: no touch slot -2" }));
}

} // namespace

} // namespace ImapTouch_test
