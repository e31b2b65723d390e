// A touch through the engine against the bare send of the same record.
//
// Both go through the input channel of the simulated machine to the
// simulated guest's input driver, which reads each record as the guest does:
//
//   ImapSlotMoveAndFlush   one finger moved to a new position (rotation,
//                          scaling, snap), then the touch table flushed: one
//                          132-byte record
//   InpSendTouchPoints     raw: inpSendTouchPoints of a prepared 132-byte record
//   ImapSlotMoveNoChannel  the engine's own part: the same move and flush into
//                          a seam that drops the record
//
// The first two give the engine's overhead on the real path as a ratio.

#include "ImapBenchMachine.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/seams/ImapGuest.h"
#include "imap/touch/ImapTouch.h"
#include "inp/Inp.h"

#include <benchmark/benchmark.h>

namespace {

void moveAndFlush(benchmark::State& state)
{
    ImapLock lock(gImap->mutex);
    gImap->orientation = 1;
    gImap->fbWidth = 1920;
    gImap->fbHeight = 1080;
    ImapTouchPoint finger;
    float x = 10;
    for (auto _ : state) {
        x = x < 90 ? x + 0.5f : 10;
        finger.moveTo(x, 50, true);
        imapFlushTouches();
    }
    finger.release();
    imapFlushTouches();
}

void ImapSlotMoveAndFlush(benchmark::State& state)
{
    ImapBenchMachine machine;
    imapResetForTest();
    moveAndFlush(state);
    imapResetForTest();
}
BENCHMARK(ImapSlotMoveAndFlush);

void InpSendTouchPoints(benchmark::State& state)
{
    ImapBenchMachine machine;
    int32_t points[2 * INP_TOUCH_SLOTS];
    for (int32_t& p : points)
        p = INP_TOUCH_FREE;
    int32_t x = 3276;
    for (auto _ : state) {
        x = x < 29490 ? x + 163 : 3276;
        points[0] = x;
        points[1] = 16383;
        benchmark::DoNotOptimize(inpSendTouchPoints(points));
    }
}
BENCHMARK(InpSendTouchPoints);

void ImapSlotMoveNoChannel(benchmark::State& state)
{
    ImapBenchDropGuest drop;
    imapResetForTest();
    imapSetGuest(&drop);
    moveAndFlush(state);
    imapSetGuest(nullptr);
    imapResetForTest();
}
BENCHMARK(ImapSlotMoveNoChannel);

} // namespace
