// A key at the render window until the simulated guest has its touch,
// against the bare send of the same record until the guest has it.
//
// Both end in the simulated machine's guest: its input driver reads each
// record from the input channel and journals it; an iteration ends when the
// journal holds the record.
//
//   PlrKeyToGuestTouch    one WM_KEYDOWN or WM_KEYUP of Q (bound to a Tap of
//                         the active scheme) on the render window through the
//                         input layer's filter: the player's routing, the
//                         macros, the engine, one 132-byte touch record
//                         (finger down, finger up) to the guest
//   InpTouchToGuest       raw: inpSendTouchPoints of a prepared record,
//                         alternately touched and free
//
// The difference is what the window layer, the routing and the engine add
// to the path a touch takes anyway; the target is one engine tick (16 ms)
// plus 100 microseconds at most, and a key's touch goes out at once, without
// waiting for a tick.

#include "../imap/ImapBenchMachine.h"

#include "plr/base/PlrGlobals.h"
#include "plr/window/PlrInput.h"

#include "imap/Imap.h"
#include "inp/Inp.h"
#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"
#include "xwin/XwinMsg.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// The player's routing of keys and the mouse, as its input host hands them on.
class RoutingHost final : public UiInputHost {
public:
    bool onKey(void* window, int type, int code, uint16_t flags) override
    {
        return plrOnKeyboardEvent(window, type, code, flags);
    }
    bool onMouse(void* window, int type, UiMousePoint* point, int value) override
    {
        return plrOnMouseEvent(window, type, point, value);
    }
};

// Counts the touch records the guest has read.
struct GuestTouches {
    explicit GuestTouches(Simguest& guest)
    {
        guest.journal().listen([this](const SimguestEvent& e) {
            if (e.source == "input" && e.kind == "touch")
                count.fetch_add(1, std::memory_order_release);
        });
    }
    // Returns once the guest has read the touch record after `seen`.
    void waitFor(int64_t seen) const
    {
        while (count.load(std::memory_order_acquire) <= seen)
            std::this_thread::yield();
    }
    std::atomic<int64_t> count { 0 };
};

void PlrKeyToGuestTouch(benchmark::State& state)
{
    ImapBenchMachine machine;
    GuestTouches touches(machine.guest());
    imapBenchActivateTapOnQ();
    // The render window as the input layer sees it: its handle, the routing's host.
    constexpr uint64_t kRenderWindow = 0x4000001;
    plrGlobals().renderWindowId = kRenderWindow;
    static RoutingHost* host = new RoutingHost; // never destroyed
    uiSetInputHost(host);
    XwinMsg msg;
    msg.hwnd = reinterpret_cast<XwinHandle>(kRenderWindow);
    msg.wParam = 'Q';
    bool down = true;
    for (auto _ : state) {
        msg.message = down ? XWIN_WM_KEYDOWN : XWIN_WM_KEYUP;
        msg.lParam = 1 | (0x10 << 16) | (down ? 0 : (int64_t(3) << 30));
        const int64_t seen = touches.count.load(std::memory_order_acquire);
        benchmark::DoNotOptimize(UiNativeEventFilter::handleMessage(msg));
        touches.waitFor(seen);
        down = !down;
    }
    uiSetInputHost(nullptr);
    plrGlobals().renderWindowId = 0;
    imapBenchDeactivate();
}
BENCHMARK(PlrKeyToGuestTouch)->UseRealTime();

void InpTouchToGuest(benchmark::State& state)
{
    ImapBenchMachine machine;
    GuestTouches touches(machine.guest());
    int32_t points[2 * INP_TOUCH_SLOTS];
    for (int32_t& p : points)
        p = INP_TOUCH_FREE;
    bool touched = false;
    for (auto _ : state) {
        touched = !touched;
        points[0] = touched ? 16383 : INP_TOUCH_FREE;
        points[1] = touched ? 16383 : INP_TOUCH_FREE;
        const int64_t seen = touches.count.load(std::memory_order_acquire);
        benchmark::DoNotOptimize(inpSendTouchPoints(points));
        touches.waitFor(seen);
    }
}
BENCHMARK(InpTouchToGuest)->UseRealTime();

} // namespace
