// Capture: the wave input's blocks straight into the guest's capture ring.
//
// The command thread (the capture commands, the device choice) and the
// capture thread (queueing the next period) both drive the wave input, so
// the capture state below is guarded by one mutex. The wave callback (the
// input's stream thread) touches only counters, the wake flag and the slab.

#include "aud/AudInternal.h"

#include "wave/Wave.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace {

// Periods the capture keeps with the wave input.
constexpr int kQueuedPeriods = 2;
// The format capture opens its device with until a config says otherwise.
constexpr int kInitRate = 48000, kInitBits = 16, kInitChannels = 2;
// Capture flags: raise the interrupt for each filled period.
constexpr int kFlagInterrupt = 2;

struct Capture {
    std::mutex mutex; // guards the fields up to the atomics
    WaveInHandle in = nullptr;
    uint32_t selectedId = WAVE_MAPPER;
    uint32_t deviceCount = 0;
    int rate = 0, bits = 0, channels = 0; // the open format
    int bufferSize = 0, periodSize = 0, bytesPerSecond = 0, sampleAlign = 0;
    int periods = 0;
    int writeOffset = 0;
    int flags = 0;
    uint8_t* ring = nullptr;
    bool threadStarted = false;

    std::atomic<int> state { AudStopped };
    std::atomic<int> queued { 0 }; // blocks with the wave input

    std::mutex wakeMutex;
    std::condition_variable wakeCond;
    bool wake = false;
};

Capture& cp()
{
    static Capture* c = new Capture;
    return *c;
}

bool startLocked(Capture& c);

// The wave input filled a block (its stream thread). Only a whole period
// counts: a block handed back empty by a stop or reset holds nothing new.
void captureCallback(void*, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t)
{
    if (message != WAVE_WIM_DATA)
        return;
    Capture& c = cp();
    auto* h = reinterpret_cast<WaveHeader*>(param1);
    const bool whole = h->bytesRecorded == h->bufferLength;
    audSlab().free(h);
    c.queued.fetch_sub(1);
    if (whole)
        audSharedIncrement(AudShmCaptureCount);
    std::lock_guard lock(c.wakeMutex);
    c.wake = true;
    c.wakeCond.notify_one();
}

WaveInHandle openWaveInDevice(uint32_t id, int rate, int bits, int channels)
{
    const WaveFormat f = wavePcmFormat(
        static_cast<uint32_t>(rate), static_cast<uint16_t>(bits), static_cast<uint16_t>(channels));
    WaveInHandle h = nullptr;
    const uint32_t rc = waveInOpen(&h, id, &f, &captureCallback, 0, WAVE_CALLBACK_FUNCTION);
    if (rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveInOpen failed. MMErr = {}\n", rc);
        return nullptr;
    }
    return h;
}

// Lets go of the open device: its queued blocks come back, then it closes.
void releaseWaveInDevice(Capture& c)
{
    if (!c.in)
        return;
    waveInReset(c.in);
    if (const uint32_t rc = waveInClose(c.in); rc != WAVE_OK)
        XLOGE(XLOG_MOD_AUD, "waveInClose failed. Err = {}", rc);
    c.in = nullptr;
}

void closeWaveInDevice(Capture& c)
{
    if (c.state.load() != AudStopped) {
        XLOGW(XLOG_MOD_AUD, "{}: Got close in non-stopped state\n", "closeWaveInDevice");
        c.state = AudStopped;
    }
    releaseWaveInDevice(c);
}

// Opens id at the initial format and starts it (the device choice and the
// recovery do this).
void openAndStart(Capture& c, uint32_t id)
{
    c.rate = kInitRate;
    c.bits = kInitBits;
    c.channels = kInitChannels;
    c.in = openWaveInDevice(id, c.rate, c.bits, c.channels);
    if (!c.in)
        return;
    if (const uint32_t rc = waveInStart(c.in); rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveInStart failed. Err = {}", rc);
        releaseWaveInDevice(c);
    }
}

// Hands the next period of the ring to the device while capture runs.
bool queueCaptureBufferOnDevice(Capture& c)
{
    if (c.state.load() != AudRunning || c.periods == 0 || !c.ring)
        return false;
    const int off = c.writeOffset;
    c.writeOffset = (c.writeOffset + c.periodSize) % c.bufferSize;
    const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(c.periodSize, AUD_RING_SIZE - off));
    auto* h = static_cast<WaveHeader*>(audSlab().alloc(sizeof(WaveHeader)));
    if (!h)
        return false;
    *h = WaveHeader {};
    h->data = c.ring + off;
    h->bufferLength = length;
    c.queued.fetch_add(1);
    uint32_t rc = waveInPrepareHeader(c.in, h, sizeof(WaveHeader));
    if (rc == WAVE_OK)
        rc = waveInAddBuffer(c.in, h, sizeof(WaveHeader));
    if (rc == WAVE_OK)
        return true;
    c.queued.fetch_sub(1);
    audSlab().free(h);
    AUD_LOG_LIMITED(XLOG_LEVEL_E, "waveInAddBuffer failed. Err = {}", rc);
    if (c.in && c.selectedId != WAVE_MAPPER) {
        // Go over to the system's default device and start afresh.
        releaseWaveInDevice(c);
        openAndStart(c, WAVE_MAPPER);
        c.selectedId = WAVE_MAPPER;
        return startLocked(c);
    }
    return false;
}

bool startLocked(Capture& c)
{
    if (c.state.load() != AudStopped) {
        AUD_LOG_LIMITED(XLOG_LEVEL_W, "{}: got start in non-stopped state", "audCaptureStart");
    } else if (const uint32_t rc = waveInStart(c.in); rc != WAVE_OK) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "waveInStart failed. Err = {}", rc);
        closeWaveInDevice(c);
        return false;
    }
    c.state = AudRunning;
    const bool first = queueCaptureBufferOnDevice(c);
    const bool second = first && queueCaptureBufferOnDevice(c);
    if (first && second) {
        AUD_LOG_LIMITED(XLOG_LEVEL_I, "CaptureStarted");
        return true;
    }
    AUD_LOG_LIMITED(XLOG_LEVEL_E, "audCaptureStart failed");
    return false;
}

// Queues the periods that have come back since the last refill, so that the
// device holds kQueuedPeriods again: wakes that came together while the guest
// was slow to acknowledge still leave the device its periods. Counted once
// up front, since the device may hand periods back while this runs.
void refill(Capture& c)
{
    for (int n = kQueuedPeriods - c.queued.load(); n > 0 && c.in; --n) {
        if (!queueCaptureBufferOnDevice(c))
            return;
    }
}

void audCaptureThreadEntry()
{
    audNameThread("aud-capture");
    Capture& c = cp();
    for (;;) {
        {
            std::unique_lock lock(c.wakeMutex);
            c.wakeCond.wait(lock, [&c] { return c.wake; });
            c.wake = false;
        }
        const uint64_t gen = audGeneration();
        bool raise = false;
        {
            std::lock_guard lock(c.mutex);
            if (c.state.load() == AudRunning) {
                refill(c);
                raise = (c.flags & kFlagInterrupt) != 0;
            }
        }
        if (raise)
            audRaiseInterrupt(AudReasonCapture, gen);
    }
}

void ensureThread(Capture& c)
{
    if (c.threadStarted)
        return;
    try {
        std::thread(audCaptureThreadEntry).detach();
        c.threadStarted = true;
    } catch (const std::system_error&) {
        XLOGE(XLOG_MOD_AUD, "{}: cannot start the capture thread", "audCaptureInit");
    }
}

} // namespace

void audCaptureInitCmd()
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    c.deviceCount = waveInGetNumDevs();
    if (c.deviceCount == 0) {
        XLOGW(XLOG_MOD_AUD, "No capture device present on the system\n");
        return;
    }
    c.ring = audShared() ? audShared() + AudShmCaptureRing : nullptr;
    audSharedStore(AudShmCaptureCount, 0);
    ensureThread(c);
    // A second init finds the device of the first.
    c.state = AudStopped;
    releaseWaveInDevice(c);
    c.rate = kInitRate;
    c.bits = kInitBits;
    c.channels = kInitChannels;
    c.in = openWaveInDevice(c.selectedId, c.rate, c.bits, c.channels);
    if (!c.in)
        XLOGI(XLOG_MOD_AUD, "Failed to open capture device in init.");
    c.flags = kFlagInterrupt;
}

void audCaptureConfigCmd(const AudConfig& cfg)
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    if (c.deviceCount == 0)
        return;
    AUD_LOG_LIMITED(XLOG_LEVEL_I,
        "{}: rate = {} bits = {} channels = {} pcm_buffer_size = {} pcm_period_size = {} pcm_bps = {} "
        "pcm_salign = {}\n",
        "audCaptureConfig", cfg.rate, cfg.bits, cfg.channels, cfg.bufferSize, cfg.periodSize,
        cfg.bytesPerSecond, cfg.sampleAlign);
    if (!audConfigValid(cfg, "audCaptureConfig"))
        return;
    audSharedStore(AudShmCaptureCount, 0);
    c.periodSize = cfg.periodSize;
    c.bytesPerSecond = cfg.bytesPerSecond;
    c.sampleAlign = cfg.sampleAlign;
    c.bufferSize = cfg.bufferSize;
    c.writeOffset = 0;
    c.periods = cfg.bufferSize / cfg.periodSize;
    if (c.periods == 0) {
        XLOGE(XLOG_MOD_AUD, "Failed to allocate/prepare audio capture buffers");
        return;
    }
    if (c.in) {
        if (cfg.rate == c.rate && cfg.bits == c.bits && cfg.channels == c.channels)
            return;
        XLOGI(XLOG_MOD_AUD, "Capture config changed - reopen device with new config\n");
        closeWaveInDevice(c);
    }
    c.rate = cfg.rate;
    c.bits = cfg.bits;
    c.channels = cfg.channels;
    c.in = openWaveInDevice(c.selectedId, c.rate, c.bits, c.channels);
    if (c.in)
        c.state = AudStopped;
}

void audCaptureStartCmd()
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    if (c.deviceCount == 0)
        return;
    if (c.periods == 0) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: start before a config was taken", "audCaptureStart");
        return;
    }
    startLocked(c);
}

void audCaptureStopCmd()
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    if (c.deviceCount == 0)
        return;
    c.state = AudStopping;
    audDrain([&c] { return c.queued.load() <= 0; });
    c.writeOffset = 0;
    c.state = AudStopped;
    if (c.in)
        waveInReset(c.in);
    AUD_LOG_LIMITED(XLOG_LEVEL_I, "CaptureStopped");
}

void audCaptureSetDeviceCmd(uint32_t id)
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    if (c.in && id != c.selectedId) {
        releaseWaveInDevice(c);
        openAndStart(c, id);
        c.selectedId = id;
        // The periods the old device gave back are queued anew on this one.
        refill(c);
    }
    c.selectedId = id;
}

void audCaptureQuiesce()
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    c.state = AudStopped;
    releaseWaveInDevice(c);
    c.deviceCount = 0;
    c.ring = nullptr;
    c.flags = 0;
    c.rate = c.bits = c.channels = 0;
    c.bufferSize = c.periodSize = c.bytesPerSecond = c.sampleAlign = c.periods = 0;
    c.writeOffset = 0;
}

void audCaptureFill(AudSnapshot& s)
{
    Capture& c = cp();
    std::lock_guard lock(c.mutex);
    s.captureState = c.state.load();
    s.captureQueued = c.queued.load();
    s.captureOpen = c.in != nullptr;
    s.captureDeviceId = c.selectedId;
}
