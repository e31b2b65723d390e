#pragma once
// The wave layer: the waveOut/waveIn calls the audio device makes, with their
// contracts, over a back end that is either the host's sound system (Qt
// Multimedia, platform/wave/qt) or a simulated device (platform/wave/WaveSim.h),
// which is the default and what tests use.
//
// A stream is opened on a device id (0 .. count-1, or WAVE_MAPPER for the
// system's default device) with a PCM format and an optional callback. The
// caller prepares headers, each naming a block of its own memory, and queues
// them: waveOutWrite hands a block to be played, waveInAddBuffer one to be
// filled. The layer never copies or keeps the blocks beyond their turn: a
// header is returned, marked done, through the callback (WAVE_WOM_DONE,
// WAVE_WIM_DATA) on the stream's own thread, in queue order, once the device
// has consumed or filled it. Reset returns every queued header at once.
//
// The callback runs on the stream's thread and must not call this layer for
// its own stream; it may touch counters, wake threads and free the header.
//
// Every function answers a result code (WAVE_OK or a WAVE_ERR_... below; the
// numbers are those the audio device logs) and may be called from any
// thread. A closed or unknown handle gives WAVE_ERR_INVALHANDLE, never a crash:
// handles are numbers that are never reused.

#include <cstdint>

// Result codes.
enum : uint32_t {
    WAVE_OK = 0,
    WAVE_ERR_ERROR = 1, // unspecified error
    WAVE_ERR_BADDEVICEID = 2, // no device of that id
    WAVE_ERR_ALLOCATED = 4, // the device is in use
    WAVE_ERR_INVALHANDLE = 5, // not an open stream
    WAVE_ERR_NODRIVER = 6, // the device has gone
    WAVE_ERR_NOMEM = 7,
    WAVE_ERR_NOTSUPPORTED = 8,
    WAVE_ERR_INVALFLAG = 10,
    WAVE_ERR_INVALPARAM = 11,
    WAVE_ERR_BADFORMAT = 32, // the format is not PCM the device can take
    WAVE_ERR_STILLPLAYING = 33, // headers are still queued
    WAVE_ERR_UNPREPARED = 34, // the header was not prepared
};

// The system's default device, as a device id.
inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFF;

// Callback messages.
enum : uint32_t {
    WAVE_WOM_OPEN = 0x3BB,
    WAVE_WOM_CLOSE = 0x3BC,
    WAVE_WOM_DONE = 0x3BD, // param1: the WaveHeader* played
    WAVE_WIM_OPEN = 0x3BE,
    WAVE_WIM_CLOSE = 0x3BF,
    WAVE_WIM_DATA = 0x3C0, // param1: the WaveHeader* filled (bytesRecorded)
};

// Open flags.
enum : uint32_t {
    WAVE_CALLBACK_NULL = 0,
    WAVE_CALLBACK_FUNCTION = 0x30000,
};

// Header flags.
enum : uint32_t {
    WAVE_WHDR_DONE = 0x01,
    WAVE_WHDR_PREPARED = 0x02,
    WAVE_WHDR_INQUEUE = 0x10,
};

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Limits of a format the layer accepts.
inline constexpr uint32_t WAVE_MIN_RATE = 1000;
inline constexpr uint32_t WAVE_MAX_RATE = 384000;
inline constexpr uint16_t WAVE_MAX_CHANNELS = 8;

struct WaveFormat {
    uint16_t formatTag = WAVE_FORMAT_PCM;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0; // samplesPerSec x blockAlign
    uint16_t blockAlign = 0; // channels x bitsPerSample / 8
    uint16_t bitsPerSample = 0; // 8, 16, 24 or 32
    uint16_t extraSize = 0; // always 0 for PCM
};

// A PCM format with its derived fields filled in.
WaveFormat wavePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels);
// WAVE_OK when the layer accepts the format, else WAVE_ERR_BADFORMAT.
uint32_t waveCheckFormat(const WaveFormat& format);

// One block of audio (48 bytes, the size the audio device reserves for it).
struct WaveHeader {
    uint8_t* data = nullptr; // the caller's memory
    uint32_t bufferLength = 0; // bytes at data
    uint32_t bytesRecorded = 0; // input: bytes filled
    uint64_t user = 0; // the caller's
    uint32_t flags = 0; // WAVE_WHDR_...
    uint32_t loops = 0; // unused
    WaveHeader* next = nullptr; // reserved for the layer
    uint64_t reserved = 0; // reserved for the layer
};
static_assert(sizeof(WaveHeader) == 48);

// What a device calls itself; name holds at most 31 bytes of UTF-8 and its end.
struct WaveCaps {
    char name[32] = {};
    uint16_t channels = 0;
};

using WaveOutHandle = struct WaveOutOpaque*;
using WaveInHandle = struct WaveInOpaque*;

// handle: the stream (WaveOutHandle or WaveInHandle); message: WAVE_WOM_...
// or WAVE_WIM_...; instance: the open call's; param1: the header for DONE/DATA.
using WaveCallbackFn
    = void (*)(void* handle, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

// ---- playback ------------------------------------------------------------------
uint32_t waveOutGetNumDevs();
uint32_t waveOutGetDevCaps(uint32_t deviceId, WaveCaps* caps);
// flags: WAVE_CALLBACK_FUNCTION (callback required) or WAVE_CALLBACK_NULL.
uint32_t waveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const WaveFormat* format,
    WaveCallbackFn callback, uintptr_t instance, uint32_t flags);
// WAVE_ERR_STILLPLAYING while headers are queued (reset first).
uint32_t waveOutClose(WaveOutHandle handle);
// Stops at once and returns every queued header, done, through the callback
// before it returns.
uint32_t waveOutReset(WaveOutHandle handle);
uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize);
uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize);
// Queues a prepared header for playing; WAVE_ERR_NODRIVER when the device has gone.
uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize);
// Low 16 bits left, high 16 bits right; 0xFFFF is full volume.
uint32_t waveOutSetVolume(WaveOutHandle handle, uint32_t volume);
uint32_t waveOutGetVolume(WaveOutHandle handle, uint32_t* volume);

// ---- capture -------------------------------------------------------------------
uint32_t waveInGetNumDevs();
uint32_t waveInGetDevCaps(uint32_t deviceId, WaveCaps* caps);
uint32_t waveInOpen(WaveInHandle* handle, uint32_t deviceId, const WaveFormat* format,
    WaveCallbackFn callback, uintptr_t instance, uint32_t flags);
uint32_t waveInClose(WaveInHandle handle);
// Begins filling the queued headers, in order, at the format's byte rate.
uint32_t waveInStart(WaveInHandle handle);
// Pauses; the header being filled is returned with what it holds.
uint32_t waveInStop(WaveInHandle handle);
// Stops and returns every queued header through the callback before it returns.
uint32_t waveInReset(WaveInHandle handle);
uint32_t waveInPrepareHeader(WaveInHandle handle, WaveHeader* header, uint32_t headerSize);
uint32_t waveInUnprepareHeader(WaveInHandle handle, WaveHeader* header, uint32_t headerSize);
uint32_t waveInAddBuffer(WaveInHandle handle, WaveHeader* header, uint32_t headerSize);

// Streams open at the moment (both directions), for tests and diagnostics.
int waveOpenStreamCount();
