#pragma once
// The audio device "kboaudio": a paravirtual PCI function that carries the
// guest's sound to the host's playback device and the host's microphone to
// the guest, through the wave layer (platform/wave).
//
// The guest's driver hands the device 0x41000 bytes of shared memory (the
// SharedAddress register, or BAR 1 where the back end maps regions itself),
// writes a command into the command block and rings the Doorbell. The
// register callback only copies the command into a 64-byte slab block and
// queues it; the command thread carries the commands out one at a time in
// arrival order. Playback periods go from the playback ring straight to the
// wave output, capture periods from the wave input straight into the capture
// ring; each played or filled period raises the device's one interrupt
// (reason 7 or 13) once the guest has acknowledged the previous one.
//
// The guest is untrusted: every size it gives is checked before use (buffer
// and period sizes, stream byte counts, command lengths), a bad one refuses
// that command with a rate-limited log line, and the device goes on.
//
// Set-up on the player's core service thread, before the machine starts:
//   audLibInit(machine);              // the device record, the command thread
// The device is one VmmgrPciDevice a process; a later audLibInit (a new
// machine, as in tests) first quiesces it, as a machine reset does.
//
// Threads: the command thread ("aud-command"), the playback thread
// ("aud-playback") and the capture thread ("aud-capture"), for the life of
// the process; the wave layer's stream threads run the callbacks.

#include <chrono>
#include <cstdint>

class VmmgrMachine;

// ---- guest-visible constants ---------------------------------------------------

inline constexpr uint16_t AUD_VENDOR_ID = 0xB574;
inline constexpr uint16_t AUD_DEVICE_ID = 0x100D;
inline constexpr uint32_t AUD_PCI_ID = AUD_VENDOR_ID | (uint32_t { AUD_DEVICE_ID } << 16);
inline constexpr uint32_t AUD_REGISTER_BLOCK_SIZE = 0x40;
inline constexpr uint32_t AUD_SHARED_SIZE = 0x41000;

// Register block (region 0), write-only, little-endian.
enum AudRegister : uint64_t {
    AudRegDoorbell = 0x00, // any value: queue the command in the command block
    AudRegInterruptAck = 0x08, // any value: lower the interrupt, free the device for the next
    AudRegSharedAddress = 0x20, // 8 bytes: guest-physical address of the shared memory, 4-byte aligned
};

// Shared memory (region 1): byte offsets of its words and rings.
enum AudShared : uint32_t {
    AudShmInterruptReason = 0x0000, // u32, written before each interrupt
    AudShmCommand = 0x0400, // the command block
    AudShmCaptureCount = 0x0800, // u32, filled capture periods
    AudShmPlaybackCount = 0x0C00, // u32, played playback periods
    AudShmCaptureRing = 0x1000,
    AudShmPlaybackRing = 0x21000,
};
inline constexpr uint32_t AUD_RING_SIZE = 0x20000;

// The command block: u32 command, u32 reserved, u32 length (payload bytes),
// the payload from byte 12. The device copies length + 16 bytes of it; a
// copy must fit one 64-byte slab block.
inline constexpr uint32_t AUD_COMMAND_LENGTH_OFFSET = 8;
inline constexpr uint32_t AUD_COMMAND_PAYLOAD_OFFSET = 12;
inline constexpr uint32_t AUD_COMMAND_COPY_EXTRA = 16;

enum AudCommandCode : uint32_t {
    AudCmdPlaybackInit = 1,
    AudCmdPlaybackConfig = 3, // payload: AudConfig (28 bytes)
    AudCmdPlaybackStart = 4,
    AudCmdPlaybackStop = 5,
    AudCmdPlaybackStream = 6, // payload: i32 bytes just written, i32 unused (8 bytes)
    AudCmdCaptureInit = 8,
    AudCmdCaptureConfig = 10, // payload: AudConfig (28 bytes)
    AudCmdCaptureStart = 11,
    AudCmdCaptureStop = 12,
};
// Commands 2 and 9 exist and do nothing.
inline constexpr uint32_t AUD_CONFIG_PAYLOAD_SIZE = 28;
inline constexpr uint32_t AUD_STREAM_PAYLOAD_SIZE = 8;

enum AudInterruptReason : uint32_t {
    AudReasonPlayback = 7, // a playback period was played
    AudReasonCapture = 13, // a capture period was filled
};

// The payload of a config command: seven little-endian i32.
struct AudConfig {
    int32_t rate = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    int32_t bufferSize = 0; // bytes of the ring in use
    int32_t periodSize = 0; // bytes a period
    int32_t bytesPerSecond = 0;
    int32_t sampleAlign = 0;
};

// A config is taken only when the buffer fits its ring (1 .. AUD_RING_SIZE),
// the period is 1 .. buffer and divides it, the byte rate is 1 ..
// AUD_MAX_BYTES_PER_SECOND and the format is PCM the wave layer accepts.
inline constexpr int32_t AUD_MAX_BYTES_PER_SECOND = 384000 * 8 * 4;

// Playback and capture states.
enum AudStreamState : int { AudStopped = 0, AudStopping = 1, AudRunning = 2 };

// ---- the device ------------------------------------------------------------------

// Initialises the slab and the command queue, starts the command thread (once
// a process) and appends the device record to the machine. Throws
// VmmgrMachineDeviceInitFailed when the slab or the queue cannot be made.
void audLibInit(VmmgrMachine& machine);

// Register callbacks, on the machine's threads. Nothing is readable. A
// refused access (a read, another width or offset, a SharedAddress that is
// not 4-byte aligned) reads all ones, changes nothing, is logged as a guest
// error (rate-limited) and answers 0 (vmmgr/VmmgrPciDevice.h).
int audPciRead(uint64_t offset, uint8_t* data, uint32_t length);
int audPciWrite(uint64_t offset, const uint8_t* data, uint32_t length);
// Quiesces the device (closes the wave devices, releases a waiting
// interrupt) and unmaps the shared memory it mapped.
void audTeardown();

// The host devices the player's audio settings choose (a wave device id, -1
// for the system's default); applied on the command thread.
void audPlaybackSetDeviceId(int id);
void audCaptureSetDeviceId(int id);
// Stops the playback as the guest's stop command does, and waits for it;
// also called by the player shell when it stops the guest.
void audPlaybackStop();

// ---- for tests and diagnostics -------------------------------------------------

// Waits until the command thread has handled everything queued before the
// call; false when it did not within timeout. True at once before the first
// audLibInit.
bool audSync(std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct AudSnapshot {
    int playbackState = AudStopped;
    int playbackFilled = 0; // periods waiting in the ring
    int playbackOutstanding = 0; // blocks with the wave output
    bool playbackOpen = false;
    uint32_t playbackDeviceId = 0;
    int captureState = AudStopped;
    int captureQueued = 0; // blocks with the wave input
    bool captureOpen = false;
    uint32_t captureDeviceId = 0;
    int slabFree = 0;
    bool sharedMapped = false;
};
// The state as the command thread sees it between two commands.
AudSnapshot audSnapshot();

// Guest errors (refused accesses, commands and sizes) since audLibInit.
uint64_t audGuestErrorCount();

// How long a stop waits for the blocks with a wave device to come back before
// it resets the device (default 2 s).
void audSetDrainTimeout(std::chrono::milliseconds timeout);
