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

} // namespace

// The wave input filled a block (its stream thread). Only a whole period
// counts: a block handed back empty by a stop or reset holds nothing new.
void AudCapture::callback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t)
{
    if (message != WAVE_WIM_DATA)
        return;
    AudCapture& c = *reinterpret_cast<AudCapture*>(instance);
    auto* h = reinterpret_cast<WaveHeader*>(param1);
    const bool whole = h->bytesRecorded == h->bufferLength;
    c.mDevice.slab().free(h);
    c.mQueued.fetch_sub(1);
    if (whole)
        c.mDevice.sharedIncrement(AudShmCaptureCount);
    std::lock_guard lock(c.mWakeMutex);
    c.mWake = true;
    c.mWakeCond.notify_one();
}

WaveInHandle AudCapture::openWaveInDevice(uint32_t id, int rate, int bits, int channels)
{
    const WaveFormat f = wavePcmFormat(
        static_cast<uint32_t>(rate), static_cast<uint16_t>(bits), static_cast<uint16_t>(channels));
    WaveInHandle h = nullptr;
    const uint32_t rc = waveInOpen(
        &h, id, &f, &AudCapture::callback, reinterpret_cast<uintptr_t>(this), WAVE_CALLBACK_FUNCTION);
    if (rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveInOpen failed. MMErr = {}\n", rc);
        return nullptr;
    }
    return h;
}

// Lets go of the open device: its queued blocks come back, then it closes.
void AudCapture::releaseWaveInDevice()
{
    if (!mIn)
        return;
    waveInReset(mIn);
    if (const uint32_t rc = waveInClose(mIn); rc != WAVE_OK)
        XLOGE(XLOG_MOD_AUD, "waveInClose failed. Err = {}", rc);
    mIn = nullptr;
}

void AudCapture::closeWaveInDevice()
{
    if (mState.load() != AudStopped) {
        XLOGW(XLOG_MOD_AUD, "{}: Got close in non-stopped state\n", "closeWaveInDevice");
        mState = AudStopped;
    }
    releaseWaveInDevice();
}

// Opens id at the initial format and starts it (the device choice and the
// recovery do this).
void AudCapture::openAndStart(uint32_t id)
{
    mRate = kInitRate;
    mBits = kInitBits;
    mChannels = kInitChannels;
    mIn = openWaveInDevice(id, mRate, mBits, mChannels);
    if (!mIn)
        return;
    if (const uint32_t rc = waveInStart(mIn); rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveInStart failed. Err = {}", rc);
        releaseWaveInDevice();
    }
}

// Hands the next period of the ring to the device while capture runs.
bool AudCapture::queueCaptureBufferOnDevice()
{
    if (mState.load() != AudRunning || mPeriods == 0 || !mRing)
        return false;
    const int off = mWriteOffset;
    mWriteOffset = (mWriteOffset + mPeriodSize) % mBufferSize;
    const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(mPeriodSize, AUD_RING_SIZE - off));
    auto* h = static_cast<WaveHeader*>(mDevice.slab().alloc(sizeof(WaveHeader)));
    if (!h)
        return false;
    *h = WaveHeader {};
    h->data = mRing + off;
    h->bufferLength = length;
    mQueued.fetch_add(1);
    uint32_t rc = waveInPrepareHeader(mIn, h, sizeof(WaveHeader));
    if (rc == WAVE_OK)
        rc = waveInAddBuffer(mIn, h, sizeof(WaveHeader));
    if (rc == WAVE_OK)
        return true;
    mQueued.fetch_sub(1);
    mDevice.slab().free(h);
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_E, "waveInAddBuffer failed. Err = {}", rc);
    if (mIn && mSelectedId != WAVE_MAPPER) {
        // Go over to the system's default device and start afresh.
        releaseWaveInDevice();
        openAndStart(WAVE_MAPPER);
        mSelectedId = WAVE_MAPPER;
        return startLocked();
    }
    return false;
}

bool AudCapture::startLocked()
{
    if (mState.load() != AudStopped) {
        AUD_STREAM_LINE(mDevice, XLOG_LEVEL_W, "{}: got start in non-stopped state", "audCaptureStart");
    } else if (const uint32_t rc = waveInStart(mIn); rc != WAVE_OK) {
        AUD_STREAM_LINE(mDevice, XLOG_LEVEL_E, "waveInStart failed. Err = {}", rc);
        closeWaveInDevice();
        return false;
    }
    mState = AudRunning;
    const bool first = queueCaptureBufferOnDevice();
    const bool second = first && queueCaptureBufferOnDevice();
    if (first && second) {
        AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I, "CaptureStarted");
        return true;
    }
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_E, "audCaptureStart failed");
    return false;
}

// Queues the periods that have come back since the last refill, so that the
// device holds kQueuedPeriods again: wakes that came together while the guest
// was slow to acknowledge still leave the device its periods. Counted once
// up front, since the device may hand periods back while this runs.
void AudCapture::refill()
{
    for (int n = kQueuedPeriods - mQueued.load(); n > 0 && mIn; --n) {
        if (!queueCaptureBufferOnDevice())
            return;
    }
}

void AudCapture::threadEntry()
{
    audNameThread("aud-capture");
    for (;;) {
        {
            std::unique_lock lock(mWakeMutex);
            mWakeCond.wait(lock, [this] { return mWake; });
            mWake = false;
        }
        const uint64_t gen = mDevice.generation();
        bool raise = false;
        {
            std::lock_guard lock(mMutex);
            if (mState.load() == AudRunning) {
                refill();
                raise = (mFlags & kFlagInterrupt) != 0;
            }
        }
        if (raise)
            mDevice.raiseInterrupt(AudReasonCapture, gen);
    }
}

void AudCapture::ensureThread()
{
    if (mThreadStarted)
        return;
    try {
        std::thread(&AudCapture::threadEntry, this).detach();
        mThreadStarted = true;
    } catch (const std::system_error&) {
        XLOGE(XLOG_MOD_AUD, "{}: cannot start the capture thread", "audCaptureInit");
    }
}

void AudCapture::initCmd()
{
    std::lock_guard lock(mMutex);
    mDeviceCount = waveInGetNumDevs();
    if (mDeviceCount == 0) {
        XLOGW(XLOG_MOD_AUD, "No capture device present on the system\n");
        return;
    }
    mRing = mDevice.shared() ? mDevice.shared() + AudShmCaptureRing : nullptr;
    mDevice.sharedStore(AudShmCaptureCount, 0);
    ensureThread();
    // A second init finds the device of the first.
    mState = AudStopped;
    releaseWaveInDevice();
    mRate = kInitRate;
    mBits = kInitBits;
    mChannels = kInitChannels;
    mIn = openWaveInDevice(mSelectedId, mRate, mBits, mChannels);
    if (!mIn)
        XLOGI(XLOG_MOD_AUD, "Failed to open capture device in init.");
    mFlags = kFlagInterrupt;
}

void AudCapture::configCmd(const AudConfig& cfg)
{
    std::lock_guard lock(mMutex);
    if (mDeviceCount == 0)
        return;
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I,
        "{}: rate = {} bits = {} channels = {} pcm_buffer_size = {} pcm_period_size = {} pcm_bps = {} "
        "pcm_salign = {}\n",
        "audCaptureConfig", cfg.rate, cfg.bits, cfg.channels, cfg.bufferSize, cfg.periodSize,
        cfg.bytesPerSecond, cfg.sampleAlign);
    if (!mDevice.configValid(cfg, "audCaptureConfig"))
        return;
    mDevice.sharedStore(AudShmCaptureCount, 0);
    mPeriodSize = cfg.periodSize;
    mBytesPerSecond = cfg.bytesPerSecond;
    mSampleAlign = cfg.sampleAlign;
    mBufferSize = cfg.bufferSize;
    mWriteOffset = 0;
    mPeriods = cfg.bufferSize / cfg.periodSize;
    if (mPeriods == 0) {
        XLOGE(XLOG_MOD_AUD, "Failed to allocate/prepare audio capture buffers");
        return;
    }
    if (mIn) {
        if (cfg.rate == mRate && cfg.bits == mBits && cfg.channels == mChannels)
            return;
        XLOGI(XLOG_MOD_AUD, "Capture config changed - reopen device with new config\n");
        closeWaveInDevice();
    }
    mRate = cfg.rate;
    mBits = cfg.bits;
    mChannels = cfg.channels;
    mIn = openWaveInDevice(mSelectedId, mRate, mBits, mChannels);
    if (mIn)
        mState = AudStopped;
}

void AudCapture::startCmd()
{
    std::lock_guard lock(mMutex);
    if (mDeviceCount == 0)
        return;
    if (mPeriods == 0) {
        mDevice.guestError(XLOG_LEVEL_E, "{}: start before a config was taken", "audCaptureStart");
        return;
    }
    startLocked();
}

void AudCapture::stopCmd()
{
    std::lock_guard lock(mMutex);
    if (mDeviceCount == 0)
        return;
    mState = AudStopping;
    mDevice.drain([this] { return mQueued.load() <= 0; });
    mWriteOffset = 0;
    mState = AudStopped;
    if (mIn)
        waveInReset(mIn);
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I, "CaptureStopped");
}

void AudCapture::setDeviceCmd(uint32_t id)
{
    std::lock_guard lock(mMutex);
    XLOGI(XLOG_MOD_AUD, "capture device: wave device {}{}", static_cast<int32_t>(id),
        mIn && id != mSelectedId ? ", reopened" : "");
    if (mIn && id != mSelectedId) {
        releaseWaveInDevice();
        openAndStart(id);
        mSelectedId = id;
        // The periods the old device gave back are queued anew on this one.
        refill();
    }
    mSelectedId = id;
}

void AudCapture::quiesce()
{
    std::lock_guard lock(mMutex);
    mState = AudStopped;
    releaseWaveInDevice();
    mDeviceCount = 0;
    mRing = nullptr;
    mFlags = 0;
    mRate = mBits = mChannels = 0;
    mBufferSize = mPeriodSize = mBytesPerSecond = mSampleAlign = mPeriods = 0;
    mWriteOffset = 0;
}

void AudCapture::fill(AudSnapshot& s)
{
    std::lock_guard lock(mMutex);
    s.captureState = mState.load();
    s.captureQueued = mQueued.load();
    s.captureOpen = mIn != nullptr;
    s.captureDeviceId = mSelectedId;
}
