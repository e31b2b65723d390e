// Fuzz target: a hostile guest (and a player changing devices) against the
// audio device. The input is a list of 12-byte records
//   u8 op, u8 width, u16 offset, u64 value
// replayed on a fresh device on the simulated machine, with the shared
// memory handed over first and the simulated sound system running as fast
// as it is fed:
//   op 0: register write (offset below 0x48, width 0..8 bytes)
//   op 1: register read
//   op 2: shared-memory word at 4 x offset := low 32 bits of value
//   op 3: a command: code = value & 0xFF, length word = (value >> 8) & 0xFF,
//         payload = a valid config with the word (value >> 16) % 7 replaced
//         by value >> 32, then the doorbell
//   op 4: the player chooses playback device (value % 4) - 1 and capture
//         device (value >> 8) % 4 - 1
//   op 5: the guest acknowledges the interrupt, or (odd value) the shell stops
//         the playback
// A crash found here becomes a regression test in src/aud/test.

#include "aud/Aud.h"

#include "simvm/vmmgr/VmmgrMachineSim.h"
#include "wave/WaveSim.h"
#include "xpl/Xlog.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr uint64_t kSharedGpa = 0x100000;

int quietEnabled(int, int) { return 0; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const XlogFuncs quiet = { &quietEnabled, &quietWrite };
    static const bool once = [] {
        xlogLibInit(&quiet, "");
        waveSetClock(std::make_shared<WaveManualClock>(WaveManualClock::FastForward));
        waveSetDriver(std::make_shared<WaveSimDriver>(WaveSimOptions { 2, 2, 0, 0, 0 }));
        return true;
    }();
    (void)once;

    {
        VmmgrMachineSim machine(VmmgrMachineSimConfig { 4, SimvmSharedRegions::GuestMemory });
        audLibInit(machine);
        machine.start();
        SimvmMachine& engine = machine.engine();
        const uint32_t slot = engine.pciFunctions().back().slot;
        engine.barWrite(slot, 0, AudRegSharedAddress, &kSharedGpa, 8);
        uint8_t* shared = engine.guestPointer(kSharedGpa, AUD_SHARED_SIZE);

        for (size_t at = 0; at + 12 <= size; at += 12) {
            const uint8_t op = data[at] % 6;
            const uint32_t width = data[at + 1] % 9;
            uint16_t offset;
            uint64_t value;
            std::memcpy(&offset, data + at + 2, 2);
            std::memcpy(&value, data + at + 4, 8);
            uint8_t bytes[8];
            std::memcpy(bytes, &value, 8);
            switch (op) {
            case 0:
                engine.barWrite(slot, 0, offset % 0x48, bytes, width);
                break;
            case 1:
                engine.barRead(slot, 0, offset % 0x48, bytes, width);
                break;
            case 2: {
                const uint32_t word = static_cast<uint32_t>(value);
                std::memcpy(shared + (uint64_t { offset } * 4) % AUD_SHARED_SIZE, &word, 4);
                break;
            }
            case 3: {
                int32_t payload[12] = { 48000, 16, 2, 16384, 4096, 192000, 4 };
                payload[(value >> 16) % 7] = static_cast<int32_t>(value >> 32);
                const uint32_t header[3]
                    = { static_cast<uint32_t>(value & 0xFF), 0, static_cast<uint32_t>((value >> 8) & 0xFF) };
                std::memcpy(shared + AudShmCommand, header, sizeof header);
                std::memcpy(shared + AudShmCommand + AUD_COMMAND_PAYLOAD_OFFSET, payload, sizeof payload);
                const uint32_t ring = 1;
                engine.barWrite(slot, 0, AudRegDoorbell, &ring, 4);
                break;
            }
            case 4:
                audPlaybackSetDeviceId(static_cast<int>(value % 4) - 1);
                audCaptureSetDeviceId(static_cast<int>((value >> 8) % 4) - 1);
                break;
            case 5:
                if (value & 1) {
                    audPlaybackStop();
                } else {
                    const uint32_t ack = 1;
                    engine.barWrite(slot, 0, AudRegInterruptAck, &ack, 4);
                }
                break;
            }
        }
        audSync();
    }
    return 0;
}
