// Fuzz target: a hostile peer's packets against the player's IPC decoder. The
// input is one packet, decoded as exactly its own bytes (a buffer of the
// input's length, so that a read past it is caught) with a reply buffer of
// 8 bytes guarded on both sides. The handlers run for real in a product of
// their own (PlrFuzzKit.h: the effect and promotion handlers write below its
// data folder): guest calls find no guest and return at once, the launch
// wait finds the player ready. A crash found here becomes a corpus entry
// (corpus/) and a regression test in src/plr/test/PlrDec_test.cpp.

#include "plr/base/PlrGlobals.h"
#include "plr/process/PlrDec.h"

#include "PlrFuzzKit.h"

#include "gcall/Gcall.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kGuard = 16;
constexpr size_t kReply = 8;
constexpr uint8_t kGuardByte = 0xC5;

bool setUp()
{
    plrFuzzProduct();
    gcallLibFini(); // no guest: guest calls return at once
    plrReadyFulfil(true);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = setUp();
    (void)ready;
    if (size > 64 * 1024)
        return 0;
    const std::vector<uint8_t> packet(data, data + size);
    std::vector<uint8_t> reply(kReply + 2 * kGuard, kGuardByte);
    // The server hands over whole packets of at least the header; anything
    // shorter is offered as well.
    plrDecodeAll(nullptr, packet.data(), static_cast<uint32_t>(packet.size()), reply.data() + kGuard, kReply);
    for (size_t i = 0; i < kGuard; ++i)
        if (reply[i] != kGuardByte || reply[kGuard + kReply + i] != kGuardByte)
            std::abort();
    // A shutdown request moves the player to "Stopping": later inputs find
    // the same player as the first.
    plrGlobals().state = PLR_STATE_READY;
    return 0;
}
