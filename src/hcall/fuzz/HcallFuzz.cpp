// Fuzz target: a hostile guest's host calls against the decoder. The input is
// one request: it is decoded twice, once as exactly its own bytes (a buffer of
// the input's length, so that a read past it is caught) and once at the start
// of a request buffer of the service's size, as the device hands it over. The
// reply buffer is guarded on both sides; nothing may be written outside it.
// Queued calls run on the host-call worker with the default (empty) handlers.
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/hcall/test.

#include "hcall/Hcall.h"

#include "testkit/KboFuzz.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC5;

bool setUp()
{
    kboFuzzQuietLog();
    // The calls that read settings read them from a store of their own.
    kboFuzzConfStore("Pie64");
    // Queued calls read the store: the worker stops before exit destroys it
    // (registered after the store was made, so it runs first).
    std::atexit([] { hcallLibFini(); });
    return true;
}

void decode(const uint8_t* message, uint32_t length)
{
    std::vector<uint8_t> reply(HCALL_BUFFER_SIZE + 2 * kGuard, kGuardByte);
    hcallDecode(message, length, reply.data() + kGuard);
    for (size_t i = 0; i < kGuard; ++i)
        if (reply[i] != kGuardByte || reply[kGuard + HCALL_BUFFER_SIZE + i] != kGuardByte)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > HCALL_BUFFER_SIZE)
        size = HCALL_BUFFER_SIZE;

    const std::vector<uint8_t> exact(data, data + size);
    decode(exact.data(), static_cast<uint32_t>(exact.size()));

    std::vector<uint8_t> request(HCALL_BUFFER_SIZE, 0);
    std::memcpy(request.data(), data, size);
    decode(request.data(), HCALL_BUFFER_SIZE);

    // Queued calls run before the next input, so the queue stays short.
    if (!hcallWaitIdle(std::chrono::seconds(10)))
        std::abort();
    return 0;
}
