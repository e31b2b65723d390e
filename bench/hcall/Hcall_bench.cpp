// What a host call costs the machine's callback thread, the thread that
// holds the messaging device's mutex while it decodes.
//
//   HcallSyncCall     OnCursorLocationChanged (two integers), answered at once:
//                     the copy of the 0x4000-byte request buffer, the checks,
//                     the handler, the reply
//   HcallQueuedCall   OnActivityDisplayed (three texts of 20 to 40 bytes):
//                     the same, plus the texts copied into a task for the worker
//   RawCopyAndParse   the raw mechanism: a 0x4000-byte memcpy and two words read
//
// Logging is off, as at the default level for these lines it costs nothing
// but the check. The ratio to RawCopyAndParse is the decoder's overhead.

#include "hcall/Hcall.h"

#include "xpl/Xlog.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

void quiet()
{
    static const XlogFuncs funcs = { &quietEnabled, &quietWrite };
    static const bool once = (xlogLibInit(&funcs, ""), true);
    (void)once;
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    uint8_t w[4];
    std::memcpy(w, &v, 4);
    b.insert(b.end(), w, w + 4);
}

void putText(std::vector<uint8_t>& b, const std::string& t)
{
    put32(b, static_cast<uint32_t>(t.size() + 1));
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
}

std::vector<uint8_t> requestBuffer(const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> buffer(HCALL_BUFFER_SIZE, 0);
    std::memcpy(buffer.data(), message.data(), message.size());
    return buffer;
}

void HcallSyncCall(benchmark::State& state)
{
    quiet();
    hcallRegisterHandlers([](HcallHandlers& h) { h.plrOnCursorLocationChangedHcall = [](int, int) {}; });
    std::vector<uint8_t> m;
    put32(m, HcallOnCursorLocationChanged);
    put32(m, 16);
    put32(m, 100);
    put32(m, 200);
    std::vector<uint8_t> request = requestBuffer(m);
    std::vector<uint8_t> reply(HCALL_BUFFER_SIZE);
    uint32_t length = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(hcallOnRequest(1, request.data(), 16, reply.data(), &length));
    hcallClearHandlers();
}
BENCHMARK(HcallSyncCall);

void HcallQueuedCall(benchmark::State& state)
{
    quiet();
    hcallRegisterHandlers([](HcallHandlers& h) {
        h.plrOnActivityDisplayedHcall = [](const std::string&, const std::string&, const std::string&) {};
    });
    std::vector<uint8_t> m;
    put32(m, HcallOnActivityDisplayed);
    put32(m, 0);
    putText(m, "com.example.somegame");
    putText(m, "com.example.somegame.MainActivityWithName");
    putText(m, "com.kestrabox.launcher");
    std::vector<uint8_t> request = requestBuffer(m);
    std::vector<uint8_t> reply(HCALL_BUFFER_SIZE);
    uint32_t length = 0;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hcallOnRequest(1, request.data(), 0, reply.data(), &length));
        // Keep the worker's queue short; the wait is outside the measurement.
        if (++n % 1024 == 0) {
            state.PauseTiming();
            hcallWaitIdle(std::chrono::seconds(10));
            state.ResumeTiming();
        }
    }
    hcallWaitIdle(std::chrono::seconds(10));
    hcallClearHandlers();
}
BENCHMARK(HcallQueuedCall);

void RawCopyAndParse(benchmark::State& state)
{
    std::vector<uint8_t> request(HCALL_BUFFER_SIZE, 1);
    std::vector<uint8_t> copy(HCALL_BUFFER_SIZE);
    for (auto _ : state) {
        std::memcpy(copy.data(), request.data(), HCALL_BUFFER_SIZE);
        benchmark::ClobberMemory();
        uint32_t opcode, x;
        std::memcpy(&opcode, copy.data(), 4);
        std::memcpy(&x, copy.data() + 8, 4);
        benchmark::DoNotOptimize(opcode + x);
    }
}
BENCHMARK(RawCopyAndParse);

} // namespace
