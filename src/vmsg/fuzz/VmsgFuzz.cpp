// Fuzz target: a hostile guest (and busy host services) against the
// messaging device. The input is a list of records (testkit/KboFuzz.h)
//   u8 op, u8 width, u16 offset, u64 value
// replayed on the device of the player's three services after a machine
// reset, with the aperture handed over first:
//   op 0: register write (offset within the BAR page, width 0..16 bytes)
//   op 1: register read
//   op 2: guest memory: the aperture word at 4 x offset := low 32 bits of value
//   op 3: the host sends a message on cid (value % 6) - 1
//   op 4: the host completes the request of that cid, Done or Error
//   op 5: the host raises the interrupt for that cid
// The host never waits for the guest here (the guest wait is 0).
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/vmsg/test.

#include "vmsg/Vmsg.h"

#include "testkit/KboFuzz.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kApertureGpa = 0x100000;

int handleHcal(int, uint8_t* request, uint32_t length, uint8_t* response, uint32_t* responseLength)
{
    // Touches every byte the device says the request has.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += request[i];
    std::memcpy(response, &sum, 4);
    *responseLength = 4;
    return (sum & 1) ? VmsgStatusError : VmsgStatusDone;
}

KboFuzzMachine& machine()
{
    static KboFuzzMachine* m = [] {
        kboFuzzQuietLog();
        return new KboFuzzMachine([](VmmgrMachine& vm) {
            vmsgSetMachine(&vm);
            vmsgRegisterService(vmsgTag("inp"), 1, 0, 4096, {}, {});
            vmsgRegisterService(vmsgTag("hcal"), 2, 0x4000, 0x4000, {}, &handleHcal);
            vmsgRegisterService(vmsgTag("gcal"), 1, 4096, 4096, {},
                [](int, uint8_t*, uint32_t, uint8_t*, uint32_t*) { return int { VmsgStatusPending }; });
            vmsgInitRegisteredServices();
            vmsgSetGuestWait(std::chrono::milliseconds(0));
        });
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KboFuzzMachine& m = machine();
    m.reset();
    uint8_t* aperture = m.guestArea(kApertureGpa, vmsgApertureSize());
    m.write(VmsgRegApertureAddress, kApertureGpa);

    kboFuzzRecords(data, size, [&](KboFuzzRecord r) {
        r.op %= 6;
        if (m.registerAccess(r, 4096, 16))
            return;
        const int cid = static_cast<int>(r.value % 6) - 1;
        switch (r.op) {
        case 2: {
            const uint32_t word = static_cast<uint32_t>(r.value);
            std::memcpy(aperture + (uint64_t { r.offset } * 4) % vmsgApertureSize(), &word, 4);
            break;
        }
        case 3:
            if (uint8_t* buffer = vmsgGetSendBuffer(cid)) {
                std::memset(buffer, 0x5A, 4096);
                vmsgSendBuffer(cid, buffer);
            }
            break;
        case 4:
            vmsgCompleteRequest(cid, (r.value >> 8) & 1 ? VmsgStatusError : VmsgStatusDone);
            break;
        default:
            vmsgRaiseInterrupt(cid);
            break;
        }
    });
    return 0;
}
