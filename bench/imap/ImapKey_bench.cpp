// A key press through the engine against the bare send of the record it
// makes.
//
// Both go through the input channel of the simulated machine to the
// simulated guest's input driver:
//
//   ImapKeyToTouch       imapHandleEventKey of a key bound to a Tap control of
//                        an active scheme (with the built-in controls behind
//                        it): key-down and key-up alternate, each ends in one
//                        132-byte touch record (finger down, finger up)
//   InpSendTouchRecord   raw: inpSendTouchPoints of a prepared 132-byte record,
//                        alternately touched and free
//   ImapKeyNoChannel     the engine's own part: the same key events into a seam
//                        that drops the records
//
// One iteration is one key event and one record; the first two give the
// engine's overhead on the real path as a ratio.

#include "ImapBenchMachine.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "inp/Inp.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <benchmark/benchmark.h>

namespace {

// Key-down and key-up of Q, bound to a tap in the middle of the display.
void keyPresses(benchmark::State& state)
{
    const int32_t q = imapBenchActivateTapOnQ();
    int32_t type = UI_KEY_DOWN;
    for (auto _ : state) {
        benchmark::DoNotOptimize(imapHandleEventKey(type, q, 0));
        type = type == UI_KEY_DOWN ? UI_KEY_UP : UI_KEY_DOWN;
    }
    imapBenchDeactivate();
}

void ImapKeyToTouch(benchmark::State& state)
{
    ImapBenchMachine machine;
    keyPresses(state);
}
BENCHMARK(ImapKeyToTouch);

void InpSendTouchRecord(benchmark::State& state)
{
    ImapBenchMachine machine;
    int32_t points[2 * INP_TOUCH_SLOTS];
    for (int32_t& p : points)
        p = INP_TOUCH_FREE;
    bool touched = false;
    for (auto _ : state) {
        touched = !touched;
        points[0] = touched ? 16383 : INP_TOUCH_FREE;
        points[1] = touched ? 16383 : INP_TOUCH_FREE;
        benchmark::DoNotOptimize(inpSendTouchPoints(points));
    }
}
BENCHMARK(InpSendTouchRecord);

void ImapKeyNoChannel(benchmark::State& state)
{
    ImapBenchDropGuest drop;
    imapSetGuest(&drop);
    keyPresses(state);
    imapSetGuest(nullptr);
    // Records a key event makes: one touch record each, no key record.
    state.counters["touch_records"]
        = benchmark::Counter(double(drop.touchRecords), benchmark::Counter::kAvgIterations);
    state.counters["key_records"]
        = benchmark::Counter(double(drop.keyRecords), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ImapKeyNoChannel);

} // namespace
