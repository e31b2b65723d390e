// Playback: the guest's periods from the playback ring to the wave output.
//
// Everything here runs on the command thread except the wave callback (the
// output's stream thread: counters, the wake flag and the slab) and the
// playback thread (raises the interrupt). The ring's offsets, the open device
// and the guest's set-up are the command thread's alone.

#include "aud/AudInternal.h"
#include "aud/AudRecord.h"

#include "wave/Wave.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace {

struct Playback {
    // Command thread.
    WaveOutHandle out = nullptr;
    uint32_t selectedId = WAVE_MAPPER;
    uint32_t deviceCount = 0; // by the last init; 0: every command returns at once
    int rate = 0, bits = 0, channels = 0; // the open format
    int bufferSize = 0, periodSize = 0, bytesPerSecond = 0, sampleAlign = 0;
    int periods = 0; // 0 until a config was taken
    uint8_t* ring = nullptr;
    int writeOffset = 0, readOffset = 0, filled = 0;

    // Read by the playback thread and the callback.
    std::atomic<int> state { AudStopped };
    std::atomic<int> outstanding { 0 }; // headers with the wave output

    // The playback thread's wake flag.
    std::mutex wakeMutex;
    std::condition_variable wakeCond;
    bool wake = false;
    bool threadStarted = false; // command thread
};

Playback& pb()
{
    static Playback* p = new Playback;
    return *p;
}

void audPlaybackThreadEntry()
{
    audNameThread("aud-playback");
    Playback& p = pb();
    for (;;) {
        {
            std::unique_lock lock(p.wakeMutex);
            p.wakeCond.wait(lock, [&p] { return p.wake; });
            p.wake = false;
        }
        const uint64_t gen = audGeneration();
        if (p.state.load() == AudRunning)
            audRaiseInterrupt(AudReasonPlayback, gen);
    }
}

// The wave output is done with a block (its stream thread).
void playbackCallback(void*, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t)
{
    if (message != WAVE_WOM_DONE)
        return;
    Playback& p = pb();
    // The block goes back first: once the guest hears of the period, the
    // device holds nothing of it.
    audSlab().free(reinterpret_cast<void*>(param1));
    p.outstanding.fetch_sub(1);
    audSharedIncrement(AudShmPlaybackCount);
    std::lock_guard lock(p.wakeMutex);
    p.wake = true;
    p.wakeCond.notify_one();
}

// One playback thread for the process; later inits find it running.
void ensureThread(Playback& p)
{
    if (p.threadStarted)
        return;
    try {
        std::thread(audPlaybackThreadEntry).detach();
        p.threadStarted = true;
    } catch (const std::system_error&) {
        XLOGE(XLOG_MOD_AUD, "{}: cannot start the playback thread", "audPlaybackInit");
    }
}

// Device count, ring and counter as an init sets them.
void initLikeCommand(Playback& p)
{
    p.deviceCount = waveOutGetNumDevs();
    if (p.deviceCount == 0) {
        XLOGW(XLOG_MOD_AUD, "No playback device present on the system\n");
        return;
    }
    p.ring = audShared() ? audShared() + AudShmPlaybackRing : nullptr;
    audSharedStore(AudShmPlaybackCount, 0);
    ensureThread(p);
}

void openWaveOutDevice(Playback& p, uint32_t id)
{
    const WaveFormat f = wavePcmFormat(
        static_cast<uint32_t>(p.rate), static_cast<uint16_t>(p.bits), static_cast<uint16_t>(p.channels));
    XLOGD(XLOG_MOD_AUD, "Opening waveOut device");
    WaveOutHandle h = nullptr;
    uint32_t rc = waveOutOpen(&h, id, &f, &playbackCallback, 0, WAVE_CALLBACK_FUNCTION);
    if (rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveOutOpen failed. Err = {}\n", rc);
        p.out = nullptr;
        return;
    }
    XLOGD(XLOG_MOD_AUD, "waveOut Opened");
    p.out = h;
    if ((rc = waveOutSetVolume(h, 0xFFFFFFFF)) != WAVE_OK) {
        XLOGI(XLOG_MOD_AUD, "waveOutSetVolume failed. Err = {}", rc);
        uint32_t volume = 0;
        if ((rc = waveOutGetVolume(h, &volume)) != WAVE_OK)
            XLOGI(XLOG_MOD_AUD, "waveOutGetVolume failed. Err = {}", rc);
        else
            XLOGE(XLOG_MOD_AUD, "Current WaveOut device volume = 0x{:x}", volume);
    }
}

// Lets go of the open device without touching the playback state: its
// queued blocks come back (counted as played), then it closes.
void releaseWaveOutDevice(Playback& p)
{
    if (!p.out)
        return;
    waveOutReset(p.out);
    if (const uint32_t rc = waveOutClose(p.out); rc != WAVE_OK)
        XLOGE(XLOG_MOD_AUD, "waveOutClose failed. Err = {}", rc);
    p.out = nullptr;
}

void closeWaveOutDevice(Playback& p)
{
    if (p.state.load() != AudStopped) {
        XLOGW(XLOG_MOD_AUD, "{}: Got close in non-stopped state\n", "closeWaveOutDevice");
        p.state = AudStopped;
    }
    releaseWaveOutDevice(p);
}

// A block could not be handed to the device: count the devices anew and go
// over to the system's default device.
void recoverPlayback(Playback& p)
{
    initLikeCommand(p);
    if (p.out && p.selectedId != WAVE_MAPPER) {
        releaseWaveOutDevice(p);
        openWaveOutDevice(p, WAVE_MAPPER);
    }
    p.selectedId = WAVE_MAPPER;
}

// Hands every filled period to the device while the playback runs.
void writeDirtyBuffersToDevice(Playback& p)
{
    while (p.state.load() != AudStopped && p.filled > 0 && p.periods > 0) {
        const int off = p.readOffset;
        p.readOffset = (p.readOffset + p.periodSize) % p.bufferSize;
        --p.filled;
        if (p.state.load() == AudStopping)
            return; // the period is dropped
        if (!p.ring)
            return;
        // Never past the ring, whatever the offsets went through.
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(p.periodSize, AUD_RING_SIZE - off));
        auto* h = static_cast<WaveHeader*>(audSlab().alloc(sizeof(WaveHeader)));
        if (!h)
            return;
        *h = WaveHeader {};
        h->data = p.ring + off;
        h->bufferLength = length;
        p.outstanding.fetch_add(1);
        uint32_t rc = waveOutPrepareHeader(p.out, h, sizeof(WaveHeader));
        if (rc == WAVE_OK)
            rc = waveOutWrite(p.out, h, sizeof(WaveHeader));
        if (rc != WAVE_OK) {
            // The block never reached the device: it comes back to the slab here.
            p.outstanding.fetch_sub(1);
            audSlab().free(h);
            AUD_LOG_LIMITED(XLOG_LEVEL_E, "waveOutWrite failed. Err = {}", rc);
            recoverPlayback(p);
            return;
        }
        audRecordFeed(p.ring + off, static_cast<int>(length), p.filled);
    }
}

} // namespace

void audPlaybackInitCmd() { initLikeCommand(pb()); }

void audPlaybackConfigCmd(const AudConfig& c)
{
    Playback& p = pb();
    if (p.deviceCount == 0)
        return;
    AUD_LOG_LIMITED(XLOG_LEVEL_I,
        "{}: rate = {} bits = {} channels = {} pcm_buffer_size = {} pcm_period_size = {} pcm_bps = {} "
        "pcm_salign = {}\n",
        "audPlaybackConfig", c.rate, c.bits, c.channels, c.bufferSize, c.periodSize, c.bytesPerSecond,
        c.sampleAlign);
    if (!audConfigValid(c, "audPlaybackConfig"))
        return;
    audSharedStore(AudShmPlaybackCount, 0);
    p.bytesPerSecond = c.bytesPerSecond;
    p.sampleAlign = c.sampleAlign;
    p.bufferSize = c.bufferSize;
    p.periodSize = c.periodSize;
    p.periods = c.bufferSize / c.periodSize;
    // Offsets of an earlier, larger buffer wrap into this one.
    p.writeOffset %= p.bufferSize;
    p.readOffset %= p.bufferSize;
    p.filled = std::min(p.filled, p.periods);
    audRecordSetFormat(c.rate, c.bits, c.channels, c.bytesPerSecond);
    if (p.out) {
        if (c.rate == p.rate && c.bits == p.bits && c.channels == p.channels)
            return;
        XLOGI(XLOG_MOD_AUD, "Playback config changed - reopen device with new config\n");
        closeWaveOutDevice(p);
    }
    p.rate = c.rate;
    p.bits = c.bits;
    p.channels = c.channels;
    openWaveOutDevice(p, p.selectedId);
}

void audPlaybackStartCmd()
{
    Playback& p = pb();
    if (p.deviceCount == 0)
        return;
    if (p.state.load() != AudStopped)
        AUD_LOG_LIMITED(XLOG_LEVEL_W, "{}: got start in non-stopped state", "audPlaybackStart");
    p.state = AudRunning;
    writeDirtyBuffersToDevice(p);
    AUD_LOG_LIMITED(XLOG_LEVEL_I, "PlaybackStarted");
}

void audPlaybackStreamCmd(int32_t size)
{
    Playback& p = pb();
    if (p.deviceCount == 0)
        return;
    if (p.periods == 0) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: stream before a config was taken", "audPlaybackStream");
        return;
    }
    if (size <= 0 || size > p.bufferSize) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: stream of {} bytes refused (buffer {})", "audPlaybackStream", size,
            p.bufferSize);
        return;
    }
    if (size != p.periodSize)
        AUD_LOG_LIMITED(XLOG_LEVEL_I, "{}: buffer size {} does not match pcm_period_size {}",
            "audPlaybackStream", size, p.periodSize);
    if (p.filled >= p.periods) {
        AUD_LOG_LIMITED(XLOG_LEVEL_I, "Dropping playback data: offset {}, size {}\n", p.readOffset, size);
        p.readOffset = (p.readOffset + size) % p.bufferSize;
        --p.filled;
    }
    p.writeOffset = (p.writeOffset + size) % p.bufferSize;
    ++p.filled;
    writeDirtyBuffersToDevice(p);
}

void audPlaybackStopCmd()
{
    Playback& p = pb();
    if (p.deviceCount == 0)
        return;
    audRecordPlaybackStopped();
    p.state = AudStopping;
    // The blocks with the device play out; one that never comes back (a
    // device that hangs) is taken back by a reset rather than waited for.
    if (!audDrain([&p] { return p.outstanding.load() <= 0; }) && p.out)
        waveOutReset(p.out);
    if (p.filled > 0)
        XLOGW(XLOG_MOD_AUD, "DataBufQ should have been empty by this time\n");
    p.writeOffset = p.readOffset = p.filled = 0;
    p.state = AudStopped;
    AUD_LOG_LIMITED(XLOG_LEVEL_I, "PlaybackStopped");
}

void audPlaybackSetDeviceCmd(uint32_t id)
{
    Playback& p = pb();
    if (p.out && id != p.selectedId) {
        releaseWaveOutDevice(p);
        openWaveOutDevice(p, id);
    }
    p.selectedId = id;
}

void audPlaybackQuiesce()
{
    Playback& p = pb();
    p.state = AudStopped;
    releaseWaveOutDevice(p);
    p.deviceCount = 0;
    p.ring = nullptr;
    p.rate = p.bits = p.channels = 0;
    p.bufferSize = p.periodSize = p.bytesPerSecond = p.sampleAlign = p.periods = 0;
    p.writeOffset = p.readOffset = p.filled = 0;
}

void audPlaybackFill(AudSnapshot& s)
{
    Playback& p = pb();
    s.playbackState = p.state.load();
    s.playbackFilled = p.filled;
    s.playbackOutstanding = p.outstanding.load();
    s.playbackOpen = p.out != nullptr;
    s.playbackDeviceId = p.selectedId;
}
