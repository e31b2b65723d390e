// A key through the macro module's entry against the engine's key entry
// called directly.
//
//   EngineKeyDirect        imapHandleEventKey: key-down and key-up of A
//                          alternate, into an engine with key mapping on, no
//                          scheme, and a guest that drops what it is sent
//   MacroKeyIdle           mnsOnKeyEvent of the same keys, nothing recorded and
//                          no sync: the engine call plus the state test
//   MacroKeyRecording      mnsOnKeyEvent while a recording runs: each key also
//                          becomes a stamped event appended to the recording
//                          (the recording is restarted every 65536 keys, off
//                          the clock, so memory stays flat)
//
// One iteration is one key event; the last two over the first give the
// macro module's cost on every key as a ratio.

#include "MnsBenchEngine.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/seams/ImapGuest.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <benchmark/benchmark.h>

#include <string_view>

namespace {

void EngineKeyDirect(benchmark::State& state)
{
    const int a = mnsBenchSetUpEngine();
    int type = UI_KEY_DOWN;
    for (auto _ : state) {
        benchmark::DoNotOptimize(imapHandleEventKey(type, a, 0));
        type = type == UI_KEY_DOWN ? UI_KEY_UP : UI_KEY_DOWN;
    }
}
BENCHMARK(EngineKeyDirect);

void MacroKeyIdle(benchmark::State& state)
{
    const int a = mnsBenchSetUpEngine();
    mnsResetForTest();
    int type = UI_KEY_DOWN;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mnsOnKeyEvent(nullptr, type, a, 0));
        type = type == UI_KEY_DOWN ? UI_KEY_UP : UI_KEY_DOWN;
    }
}
BENCHMARK(MacroKeyIdle);

void MacroKeyRecording(benchmark::State& state)
{
    const int a = mnsBenchSetUpEngine();
    mnsResetForTest();
    mnsBeginRecording();
    int type = UI_KEY_DOWN;
    unsigned n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mnsOnKeyEvent(nullptr, type, a, 0));
        type = type == UI_KEY_DOWN ? UI_KEY_UP : UI_KEY_DOWN;
        if (++n % 65536 == 0) {
            state.PauseTiming();
            mnsTakeRecording();
            mnsBeginRecording();
            state.ResumeTiming();
        }
    }
    mnsTakeRecording();
}
BENCHMARK(MacroKeyRecording);

} // namespace
