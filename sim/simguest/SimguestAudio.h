#pragma once
// The guest's driver of the audio device "kboaudio" (PCI b574:100d), driving
// it as the guest's own sound driver must:
//
//   boot:      hand the device its 0x41000 bytes of shared memory: guest memory
//              whose address goes to SharedAddress, or the shared BAR 1 where
//              the machine exposes one
//   command:   fill the command block (command, reserved, length, payload)
//              and write the Doorbell; the device has copied it when the write
//              returns
//   playback:  write a period into the playback ring at the driver's own write
//              position, then send the stream command with its byte count;
//              before writing over a period, wait until playbackCount says it
//              was played
//   capture:   on each capture interrupt, take the periods captureCount says
//              were filled since the last one, from the ring slots in order
//   interrupt: read interruptReason and the counters, then write InterruptAck
//
// The driver keeps its own copy of the device's register map: it is the
// other side of the wire, and the device's tests check both against each other.
//
// Journal (source "audio"):
//   "ready"     after boot; text: "memory" or "bars" (how the memory was shared)
//   "played"    a playback interrupt (reason 7); value: playbackCount
//   "captured"  a capture interrupt (reason 13); value: captureCount; data:
//               the bytes of the periods filled since the last one
//   "irq"       an interrupt of another reason; value: the reason
//
// Steps run on the guest thread (guest.run).

#include "simguest/Simguest.h"

#include <cstdint>
#include <vector>

inline constexpr uint16_t SIMGUEST_AUDIO_VENDOR_ID = 0xB574;
inline constexpr uint16_t SIMGUEST_AUDIO_DEVICE_ID = 0x100D;
inline constexpr uint32_t SIMGUEST_AUDIO_SHARED_SIZE = 0x41000;

// Registers (BAR 0).
inline constexpr uint64_t SIMGUEST_AUDIO_DOORBELL = 0x00;
inline constexpr uint64_t SIMGUEST_AUDIO_INTERRUPT_ACK = 0x08;
inline constexpr uint64_t SIMGUEST_AUDIO_SHARED_ADDRESS = 0x20;
// Shared memory.
inline constexpr uint32_t SIMGUEST_AUDIO_REASON = 0x0000;
inline constexpr uint32_t SIMGUEST_AUDIO_COMMAND = 0x0400;
inline constexpr uint32_t SIMGUEST_AUDIO_CAPTURE_COUNT = 0x0800;
inline constexpr uint32_t SIMGUEST_AUDIO_PLAYBACK_COUNT = 0x0C00;
inline constexpr uint32_t SIMGUEST_AUDIO_CAPTURE_RING = 0x1000;
inline constexpr uint32_t SIMGUEST_AUDIO_PLAYBACK_RING = 0x21000;
inline constexpr uint32_t SIMGUEST_AUDIO_RING_SIZE = 0x20000;
// Commands and interrupt reasons.
enum : uint32_t {
    SIMGUEST_AUDIO_PLAYBACK_INIT = 1,
    SIMGUEST_AUDIO_PLAYBACK_CONFIG = 3,
    SIMGUEST_AUDIO_PLAYBACK_START = 4,
    SIMGUEST_AUDIO_PLAYBACK_STOP = 5,
    SIMGUEST_AUDIO_PLAYBACK_STREAM = 6,
    SIMGUEST_AUDIO_CAPTURE_INIT = 8,
    SIMGUEST_AUDIO_CAPTURE_CONFIG = 10,
    SIMGUEST_AUDIO_CAPTURE_START = 11,
    SIMGUEST_AUDIO_CAPTURE_STOP = 12,
    SIMGUEST_AUDIO_REASON_PLAYBACK = 7,
    SIMGUEST_AUDIO_REASON_CAPTURE = 13,
};

// A stream's set-up as the guest's sound system asks for it.
struct SimguestAudioConfig {
    int32_t rate = 48000;
    int32_t bits = 16;
    int32_t channels = 2;
    int32_t bufferSize = 16384;
    int32_t periodSize = 4096;
    int32_t bytesPerSecond = 192000;
    int32_t sampleAlign = 4;
};

class SimguestAudio : public SimguestDriver {
public:
    const char* name() const override { return "audio"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override;
    void onBoot(Simguest& guest) override;
    void onInterrupt(Simguest& guest, uint32_t vector) override;

    // ---- steps (guest thread) ----
    // Writes a command with its payload and rings the doorbell; the result is
    // the doorbell write's.
    int command(uint32_t code, const void* payload = nullptr, uint32_t length = 0);
    // The same with a length word of the caller's, whatever the payload.
    int rawCommand(uint32_t code, uint32_t lengthWord, const void* payload, uint32_t payloadBytes);
    void playbackInit();
    void playbackConfig(const SimguestAudioConfig& config);
    void playbackStart();
    void playbackStop();
    // Writes one period at the driver's write position and streams it. With
    // waitForRoom, first takes interrupts until the period it overwrites has
    // been played (false when none came within SIMGUEST_WAIT).
    bool playbackWrite(Simguest& guest, const std::vector<uint8_t>& period, bool waitForRoom = true);
    void captureInit();
    void captureConfig(const SimguestAudioConfig& config);
    void captureStart();
    void captureStop();

    // Hands the device other memory as its shared memory (a driver loaded
    // again); the streams must be set up anew.
    void useSharedMemory(const SimguestBuffer& buffer);
    // Reads a word of the shared memory.
    uint32_t sharedWord(uint32_t offset) const;
    uint8_t* shared() const { return mShared; }
    SimguestPci* pci() const { return mPci; }
    // Whether interrupts are acknowledged (default true).
    void setAcknowledge(bool acknowledge) { mAcknowledge = acknowledge; }
    // Every captured byte so far, in order.
    const std::vector<uint8_t>& captured() const { return mCaptured; }

private:
    void handleInterrupt(Simguest& guest);

    SimguestPci* mPci = nullptr;
    uint8_t* mShared = nullptr;
    SimguestBuffer mMemory;
    bool mAcknowledge = true;
    SimguestAudioConfig mPlayback;
    uint32_t mPlayWrite = 0; // byte offset in the playback ring
    uint64_t mStreamed = 0; // periods streamed since the config
    uint32_t mPlayed = 0; // playbackCount last read
    SimguestAudioConfig mCapture;
    uint32_t mCaptureSeen = 0; // captureCount taken so far
    std::vector<uint8_t> mCaptured;
};
