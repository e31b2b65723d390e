// The input layer's cost per event: an X key event and an XInput raw motion
// event, as Qt hands them to the native event filter, through translation
// and the filter's branch to the input host; against the bare call of the
// host in place, which is what the layer adds its work to. Runs on the display of
// DISPLAY, else on a private Xvfb (the key path polls the layout watcher's
// connection, the raw path reads the window rectangle from its cache).
//
// Input: one event a iteration, the host counts it.

#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"

#include "testkit/KboXvfb.h"
#include "xwin/Xwin.h"

#include <QByteArray>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

int gCount = 0;

// The input host: keys and mouse events are counted, the rest left alone.
class CountingHost final : public UiInputHost {
public:
    bool onKey(void*, int, int code, uint16_t) override { return (gCount += code) != 0; }
    bool onMouse(void*, int, UiMousePoint* p, int) override { return (gCount += p->x) != 0; }
};

CountingHost* countingHost()
{
    static CountingHost* host = new CountingHost; // never destroyed
    return host;
}

bool setUp()
{
    static const bool ok = [] {
        if (!std::getenv("DISPLAY") && kboTestXvfb().empty())
            return false;
        if (!xwinInit(nullptr))
            return false;
        uiSetInputHost(countingHost());
        return true;
    }();
    return ok;
}

void BM_KeyEventThroughFilter(benchmark::State& state)
{
    if (!setUp()) {
        state.SkipWithError("no X server");
        return;
    }
    xcb_key_press_event_t e {};
    e.detail = 38; // "A"
    e.event = xwinRootWindow();
    UiNativeEventFilter filter;
    const QByteArray type("xcb_generic_event_t");
    bool press = true;
    for (auto _ : state) {
        e.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        press = !press;
        benchmark::DoNotOptimize(filter.nativeEventFilter(type, &e, nullptr));
    }
}
BENCHMARK(BM_KeyEventThroughFilter);

void BM_KeyCallbackBare(benchmark::State& state)
{
    void* window = reinterpret_cast<void*>(uintptr_t(1));
    uiSetInputHost(countingHost());
    for (auto _ : state)
        benchmark::DoNotOptimize(uiInputHost().onKey(window, 1, 46, 1));
}
BENCHMARK(BM_KeyCallbackBare);

void BM_RawMotionThroughFilter(benchmark::State& state)
{
    if (!setUp()) {
        state.SkipWithError("no X server");
        return;
    }
    xcb_connection_t* c = xwinConnection();
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    XwinRawInputDevice rid { 1, 2, XWIN_RIDEV_NOLEGACY, xwinHandle(xwinRootWindow()) };
    uint32_t err = 0;
    if (!xi || !xi->present || !xwinRegisterRawInputDevices(&rid, 1, sizeof(rid), &err)) {
        state.SkipWithError("no raw input");
        return;
    }
    uiEnableRawMouse(rid.hwndTarget, true, false, {});
    // A raw motion of both axes as xcb hands it over: the fixed part with
    // xcb's full sequence number, the valuator mask, then the transformed
    // and the device's values (16.16 integral and fraction words).
    struct {
        xcb_input_raw_button_press_event_t e;
        uint32_t mask;
        xcb_input_fp3232_t values[2];
        xcb_input_fp3232_t raw[2];
    } ev {};
    ev.e.response_type = XCB_GE_GENERIC;
    ev.e.extension = xi->major_opcode;
    ev.e.length = (sizeof(ev) - 36) / 4;
    ev.e.event_type = XCB_INPUT_RAW_MOTION;
    ev.e.valuators_len = 1;
    ev.mask = 3;
    ev.raw[0].integral = 1;
    ev.raw[1].integral = -1;
    UiNativeEventFilter filter;
    const QByteArray type("xcb_generic_event_t");
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.nativeEventFilter(type, &ev, nullptr));
    uiEnableRawMouse(nullptr, false, false, {});
}
BENCHMARK(BM_RawMotionThroughFilter);

void BM_MouseCallbackBare(benchmark::State& state)
{
    UiMousePoint p;
    p.x = 1;
    uiSetInputHost(countingHost());
    for (auto _ : state)
        benchmark::DoNotOptimize(uiInputHost().onMouse(nullptr, UiMouseMove, &p, 0));
}
BENCHMARK(BM_MouseCallbackBare);

} // namespace
