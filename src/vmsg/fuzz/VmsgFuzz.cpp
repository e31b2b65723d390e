// Fuzz target: a hostile guest (and busy host services) against the
// messaging device. The input is a list of 12-byte records
//   u8 op, u8 width, u16 offset, u64 value
// replayed on a fresh device of the player's three services on the simulated
// machine, with the aperture handed over first:
//   op 0: register write (offset within the BAR page, width 0..16 bytes)
//   op 1: register read
//   op 2: guest memory: the aperture word at 4 x offset := low 32 bits of value
//   op 3: the host sends a message on cid (value % 6) - 1
//   op 4: the host completes the request of that cid, Done or Error
//   op 5: the host raises the interrupt for that cid
// The host never waits for the guest here (the guest wait is 0).
// A crash found here becomes a regression test in src/vmsg/test.

#include "vmsg/Vmsg.h"

#include "simvm/vmmgr/VmmgrMachineSim.h"
#include "xpl/Xlog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kApertureGpa = 0x100000;

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const XlogFuncs quiet = { &quietEnabled, &quietWrite };
    static const bool logOff = (xlogLibInit(&quiet, ""), true);
    (void)logOff;

    vmsgResetForTest();
    {
        VmmgrMachineSim machine(VmmgrMachineSimConfig { 4, SimvmSharedRegions::GuestMemory });
        vmsgSetMachine(&machine);
        vmsgRegisterService(vmsgTag("inp"), 1, 0, 4096, {}, {});
        vmsgRegisterService(vmsgTag("hcal"), 2, 0x4000, 0x4000, {}, &handleHcal);
        vmsgRegisterService(vmsgTag("gcal"), 1, 4096, 4096, {},
            [](int, uint8_t*, uint32_t, uint8_t*, uint32_t*) { return int { VmsgStatusPending }; });
        vmsgInitRegisteredServices();
        machine.start();
        vmsgSetGuestWait(std::chrono::milliseconds(0));
        SimvmMachine& engine = machine.engine();
        const uint32_t slot = engine.pciFunctions().back().slot;
        engine.barWrite(slot, 0, VmsgRegApertureAddress, &kApertureGpa, 8);
        uint8_t* aperture = engine.guestPointer(kApertureGpa, vmsgApertureSize());

        for (size_t at = 0; at + 12 <= size; at += 12) {
            const uint8_t op = data[at] % 6;
            const uint32_t width = data[at + 1] % 17;
            uint16_t offset;
            uint64_t value;
            std::memcpy(&offset, data + at + 2, 2);
            std::memcpy(&value, data + at + 4, 8);
            const int cid = static_cast<int>(value % 6) - 1;
            uint8_t bytes[16] = {};
            std::memcpy(bytes, &value, 8);
            switch (op) {
            case 0:
                engine.barWrite(slot, 0, offset % 4096, bytes, width);
                break;
            case 1:
                engine.barRead(slot, 0, offset % 4096, bytes, width);
                break;
            case 2:
                if (aperture) {
                    const uint32_t word = static_cast<uint32_t>(value);
                    std::memcpy(aperture + (uint64_t { offset } * 4) % vmsgApertureSize(), &word, 4);
                }
                break;
            case 3:
                if (uint8_t* buffer = vmsgGetSendBuffer(cid)) {
                    std::memset(buffer, 0x5A, 4096);
                    vmsgSendBuffer(cid, buffer);
                }
                break;
            case 4:
                vmsgCompleteRequest(cid, (value >> 8) & 1 ? VmsgStatusError : VmsgStatusDone);
                break;
            case 5:
                vmsgRaiseInterrupt(cid);
                break;
            }
        }
    }
    vmsgResetForTest();
    return 0;
}
