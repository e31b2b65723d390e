// Fuzz target: a hostile guest against the graphics pipe. The input is a
// list of records (testkit/KboFuzz.h)
//   u8 op, u8 width, u16 offset, u64 value
// replayed on the device after a machine reset (which ends every stream of
// the input before). The control area and the slots of cids 0, 1, 2 and 127
// are handed over first; a host thread takes every stream the device opens
// and runs an echo loop on it, as a renderer would.
//   op 0: register write (offset within the register block, width 0..8)
//   op 1: register read
//   op 2: control area word at 4 x offset := low 32 bits of value
//   op 3: slot word: slot (value >> 32) % 4, at 4 x offset := low 32 bits of
//         value (the page-ring header lives at the slot's start)
//   op 4: command (value >> 8) % 8 with length (int32) (value >> 32) on cid
//         value % 4 of those above, then the doorbell
//   op 5: acknowledge the interrupt
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/hst/test.

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "renderer/HstSocketHost.h"
#include "testkit/KboFuzz.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

constexpr uint64_t kControlGpa = 0x100000;
constexpr uint64_t kSlotGpa[4] = { 0x200000, 0x240000, 0x280000, 0x400000 };
constexpr int32_t kCids[4] = { 0, 1, 2, 127 };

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

uint32_t slotBytes(int i) { return kCids[i] < HST_SMALL_CHANNELS ? HST_SMALL_SLOT : HST_BIG_SLOT; }

KboFuzzMachine& machine()
{
    static KboFuzzMachine* m = [] {
        kboFuzzQuietLog();
        HstTimings t;
        t.rendererPoll = std::chrono::milliseconds(1);
        t.rendererLimit = std::chrono::milliseconds(10);
        t.closeWait = std::chrono::milliseconds(50);
        t.teardownWait = std::chrono::seconds(5);
        hstSetTimings(t);
        grGetApi()->isReady = &ready;
        grGetApi()->acceptStream = &accept;
        return new KboFuzzMachine(
            [](VmmgrMachine& vm) { hstLibInit(vm); }, { 16, SimvmSharedRegions::GuestMemory });
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KboFuzzMachine& m = machine();
    m.reset();
    m.write(HST_REG_CONTROL_ADDRESS, kControlGpa);
    uint8_t* control = m.guestArea(kControlGpa, HST_CONTROL_SIZE);
    uint8_t* slots[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(control, &kCids[i], 4);
        m.write(i < 3 ? HST_REG_SMALL_SLOT_ADDRESS : HST_REG_BIG_SLOT_ADDRESS, kSlotGpa[i]);
        slots[i] = m.guestArea(kSlotGpa[i], slotBytes(i));
    }

    kboFuzzRecords(data, size, [&](KboFuzzRecord r) {
        r.op %= 6;
        if (m.registerAccess(r, HST_REGS_SIZE, 8))
            return;
        const uint32_t word = static_cast<uint32_t>(r.value);
        switch (r.op) {
        case 2:
            std::memcpy(control + (uint64_t { r.offset } * 4) % HST_CONTROL_SIZE, &word, 4);
            break;
        case 3: {
            const int i = static_cast<int>((r.value >> 32) % 4);
            std::memcpy(slots[i] + (uint64_t { r.offset } * 4) % slotBytes(i), &word, 4);
            break;
        }
        case 4: {
            const int32_t cid = kCids[r.value % 4];
            const int32_t command = static_cast<int32_t>((r.value >> 8) % 8);
            const int32_t length = static_cast<int32_t>(r.value >> 32);
            std::memcpy(control + cid * HST_ENTRY_SIZE + HST_ENTRY_COMMAND, &command, 4);
            std::memcpy(control + cid * HST_ENTRY_SIZE + HST_ENTRY_LENGTH, &length, 4);
            m.write(HST_REG_DOORBELL, cid);
            break;
        }
        default: {
            int32_t cid = 0;
            std::memcpy(&cid, control + HST_RAISED_CID_OFFSET, 4);
            m.write(HST_REG_INTERRUPT_ACK, cid);
            break;
        }
        }
    });
    return 0;
}
