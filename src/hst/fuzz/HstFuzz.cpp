// Fuzz target: a hostile guest against the graphics pipe. The input is a
// list of 12-byte records
//   u8 op, u8 width, u16 offset, u64 value
// replayed on a fresh device on the simulated machine. The control area and
// the slots of cids 0, 1, 2 and 127 are handed over first; a host thread
// takes every stream the device opens and runs an echo loop on it, as a
// renderer would.
//   op 0: register write (offset within the register block, width 0..8)
//   op 1: register read
//   op 2: control area word at 4 x offset := low 32 bits of value
//   op 3: slot word: slot (value >> 32) % 4, at 4 x offset := low 32 bits of
//         value (the page-ring header lives at the slot's start)
//   op 4: command (value >> 8) % 8 with length (int32) (value >> 32) on cid
//         value % 4 of those above, then the doorbell
//   op 5: acknowledge the interrupt
// A crash found here becomes a regression test in src/hst/test.

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "hst/HstSocketHost.h"
#include "simvm/vmmgr/VmmgrMachineSim.h"
#include "xpl/Xlog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

constexpr uint64_t kControlGpa = 0x100000;
constexpr uint64_t kSlotGpa[4] = { 0x200000, 0x240000, 0x280000, 0x400000 };
constexpr int32_t kCids[4] = { 0, 1, 2, 127 };

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

void echo(HstSocketHost* s)
{
    int rc = s->handshake();
    while (rc == 0) {
        const void* p = nullptr;
        if ((rc = s->peek(8, &p)) != 0)
            break;
        uint32_t size;
        std::memcpy(&size, static_cast<const uint8_t*>(p) + 4, 4);
        if (size < 8 || size > (1u << 22) || (rc = s->recv(static_cast<int>(size), &p)) != 0)
            break;
        if (void* out = s->alloc(static_cast<int>(size)))
            std::memmove(out, p, size);
    }
    s->close();
}

bool ready() { return true; }
int accept(HstSocketHost* s)
{
    std::thread(echo, s).detach();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const XlogFuncs quiet = { &quietEnabled, &quietWrite };
    static const bool once = [] {
        xlogLibInit(&quiet, "");
        HstTimings t;
        t.rendererPoll = std::chrono::milliseconds(1);
        t.rendererLimit = std::chrono::milliseconds(10);
        t.closeWait = std::chrono::milliseconds(50);
        t.teardownWait = std::chrono::seconds(5);
        hstSetTimings(t);
        grGetApi()->isReady = &ready;
        grGetApi()->acceptStream = &accept;
        return true;
    }();
    (void)once;

    VmmgrMachineSim machine(VmmgrMachineSimConfig { 16, SimvmSharedRegions::GuestMemory });
    hstLibInit(machine);
    machine.start();
    SimvmMachine& engine = machine.engine();
    const uint32_t slot = engine.pciFunctions().back().slot;
    engine.barWrite(slot, 0, HST_REG_CONTROL_ADDRESS, &kControlGpa, 8);
    uint8_t* control = engine.guestPointer(kControlGpa, HST_CONTROL_SIZE);
    uint8_t* slots[4] = {};
    for (int i = 0; i < 4; ++i) {
        const uint32_t bytes = kCids[i] < HST_SMALL_CHANNELS ? HST_SMALL_SLOT : HST_BIG_SLOT;
        std::memcpy(control, &kCids[i], 4);
        engine.barWrite(
            slot, 0, i < 3 ? HST_REG_SMALL_SLOT_ADDRESS : HST_REG_BIG_SLOT_ADDRESS, &kSlotGpa[i], 8);
        slots[i] = engine.guestPointer(kSlotGpa[i], bytes);
    }

    for (size_t at = 0; at + 12 <= size; at += 12) {
        const uint8_t op = data[at] % 6;
        const uint32_t width = data[at + 1] % 9;
        uint16_t offset;
        uint64_t value;
        std::memcpy(&offset, data + at + 2, 2);
        std::memcpy(&value, data + at + 4, 8);
        uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);
        const uint32_t word = static_cast<uint32_t>(value);
        switch (op) {
        case 0:
            engine.barWrite(slot, 0, offset % HST_REGS_SIZE, bytes, width);
            break;
        case 1:
            engine.barRead(slot, 0, offset % HST_REGS_SIZE, bytes, width);
            break;
        case 2:
            std::memcpy(control + (uint64_t { offset } * 4) % HST_CONTROL_SIZE, &word, 4);
            break;
        case 3: {
            const int i = static_cast<int>((value >> 32) % 4);
            const uint32_t bytesInSlot = kCids[i] < HST_SMALL_CHANNELS ? HST_SMALL_SLOT : HST_BIG_SLOT;
            std::memcpy(slots[i] + (uint64_t { offset } * 4) % bytesInSlot, &word, 4);
            break;
        }
        case 4: {
            const int32_t cid = kCids[value % 4];
            const int32_t command = static_cast<int32_t>((value >> 8) % 8);
            const int32_t length = static_cast<int32_t>(value >> 32);
            std::memcpy(control + cid * HST_ENTRY_SIZE + HST_ENTRY_COMMAND, &command, 4);
            std::memcpy(control + cid * HST_ENTRY_SIZE + HST_ENTRY_LENGTH, &length, 4);
            engine.barWrite(slot, 0, HST_REG_DOORBELL, &cid, 4);
            break;
        }
        case 5: {
            int32_t cid = 0;
            std::memcpy(&cid, control + HST_RAISED_CID_OFFSET, 4);
            engine.barWrite(slot, 0, HST_REG_INTERRUPT_ACK, &cid, 4);
            break;
        }
        }
    }
    // The machine's teardown ends every stream; the host threads close them.
    return 0;
}
