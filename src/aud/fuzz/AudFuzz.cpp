// Fuzz target: a hostile guest (and a player changing devices) against the
// audio device. The input is a list of records (testkit/KboFuzz.h)
//   u8 op, u8 width, u16 offset, u64 value
// replayed on the device after a machine reset, with the shared memory
// handed over first and the simulated sound system running as fast as it is
// fed:
//   op 0: register write (offset below 0x48, width 0..8 bytes): a stray
//         register, a width no register takes, a SharedAddress elsewhere or
//         not aligned
//   op 1: register read
//   op 2: shared-memory word at 4 x offset := low 32 bits of value
//   op 3: a command: code = value & 0xFF, length word = (value >> 8) & 0xFF,
//         payload = a valid config with the word (value >> 16) % 7 replaced
//         by value >> 32, then the doorbell
//   op 4: the player chooses playback device (value % 4) - 1 and capture
//         device (value >> 8) % 4 - 1
//   op 5: the guest acknowledges the interrupt, or (odd value) the shell stops
//         the playback
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/aud/test.

#include "aud/Aud.h"

#include "testkit/KboFuzz.h"
#include "wave/WaveSim.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr uint64_t kSharedGpa = 0x100000;

KboFuzzMachine& machine()
{
    static KboFuzzMachine* m = [] {
        kboFuzzQuietLog();
        waveSetClock(std::make_shared<WaveManualClock>(WaveManualClock::FastForward));
        waveSetDriver(std::make_shared<WaveSimDriver>(WaveSimOptions { 2, 2, 0, 0, 0 }));
        return new KboFuzzMachine([](VmmgrMachine& vm) { audLibInit(vm); });
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KboFuzzMachine& m = machine();
    m.reset();
    uint8_t* shared = m.guestArea(kSharedGpa, AUD_SHARED_SIZE);
    m.write(AudRegSharedAddress, kSharedGpa);

    kboFuzzRecords(data, size, [&](KboFuzzRecord r) {
        r.op %= 6;
        if (m.registerAccess(r, 0x48, 8))
            return;
        switch (r.op) {
        case 2: {
            const uint32_t word = static_cast<uint32_t>(r.value);
            std::memcpy(shared + (uint64_t { r.offset } * 4) % AUD_SHARED_SIZE, &word, 4);
            break;
        }
        case 3: {
            int32_t payload[12] = { 48000, 16, 2, 16384, 4096, 192000, 4 };
            payload[(r.value >> 16) % 7] = static_cast<int32_t>(r.value >> 32);
            const uint32_t header[3]
                = { static_cast<uint32_t>(r.value & 0xFF), 0, static_cast<uint32_t>((r.value >> 8) & 0xFF) };
            std::memcpy(shared + AudShmCommand, header, sizeof header);
            std::memcpy(shared + AudShmCommand + AUD_COMMAND_PAYLOAD_OFFSET, payload, sizeof payload);
            m.write(AudRegDoorbell, uint32_t { 1 });
            break;
        }
        case 4:
            audPlaybackSetDeviceId(static_cast<int>(r.value % 4) - 1);
            audCaptureSetDeviceId(static_cast<int>((r.value >> 8) % 4) - 1);
            break;
        default:
            if (r.value & 1)
                audPlaybackStop();
            else
                m.write(AudRegInterruptAck, uint32_t { 1 });
            break;
        }
    });
    audSync();
    return 0;
}
