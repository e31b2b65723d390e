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

void AudPlayback::threadEntry()
{
    audNameThread("aud-playback");
    for (;;) {
        {
            std::unique_lock lock(mWakeMutex);
            mWakeCond.wait(lock, [this] { return mWake; });
            mWake = false;
        }
        const uint64_t gen = mDevice.generation();
        if (mState.load() == AudRunning)
            mDevice.raiseInterrupt(AudReasonPlayback, gen);
    }
}

// The wave output is done with a block (its stream thread).
void AudPlayback::callback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t)
{
    if (message != WAVE_WOM_DONE)
        return;
    AudPlayback& p = *reinterpret_cast<AudPlayback*>(instance);
    // The block goes back first: once the guest hears of the period, the
    // device holds nothing of it.
    p.mDevice.slab().free(reinterpret_cast<void*>(param1));
    p.mOutstanding.fetch_sub(1);
    p.mDevice.sharedIncrement(AudShmPlaybackCount);
    std::lock_guard lock(p.mWakeMutex);
    p.mWake = true;
    p.mWakeCond.notify_one();
}

// One playback thread for the device; later inits find it running.
void AudPlayback::ensureThread()
{
    if (mThreadStarted)
        return;
    try {
        std::thread(&AudPlayback::threadEntry, this).detach();
        mThreadStarted = true;
    } catch (const std::system_error&) {
        XLOGE(XLOG_MOD_AUD, "{}: cannot start the playback thread", "audPlaybackInit");
    }
}

// Device count, ring and counter as an init sets them.
void AudPlayback::initLikeCommand()
{
    mDeviceCount = waveOutGetNumDevs();
    if (mDeviceCount == 0) {
        XLOGW(XLOG_MOD_AUD, "No playback device present on the system\n");
        return;
    }
    mRing = mDevice.shared() ? mDevice.shared() + AudShmPlaybackRing : nullptr;
    mDevice.sharedStore(AudShmPlaybackCount, 0);
    ensureThread();
}

void AudPlayback::openWaveOutDevice(uint32_t id)
{
    const WaveFormat f = wavePcmFormat(
        static_cast<uint32_t>(mRate), static_cast<uint16_t>(mBits), static_cast<uint16_t>(mChannels));
    XLOGD(XLOG_MOD_AUD, "Opening waveOut device");
    WaveOutHandle h = nullptr;
    uint32_t rc = waveOutOpen(
        &h, id, &f, &AudPlayback::callback, reinterpret_cast<uintptr_t>(this), WAVE_CALLBACK_FUNCTION);
    if (rc != WAVE_OK) {
        XLOGE(XLOG_MOD_AUD, "waveOutOpen failed. Err = {}\n", rc);
        mOut = nullptr;
        return;
    }
    XLOGD(XLOG_MOD_AUD, "waveOut Opened");
    mOut = h;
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
void AudPlayback::releaseWaveOutDevice()
{
    if (!mOut)
        return;
    waveOutReset(mOut);
    if (const uint32_t rc = waveOutClose(mOut); rc != WAVE_OK)
        XLOGE(XLOG_MOD_AUD, "waveOutClose failed. Err = {}", rc);
    mOut = nullptr;
}

void AudPlayback::closeWaveOutDevice()
{
    if (mState.load() != AudStopped) {
        XLOGW(XLOG_MOD_AUD, "{}: Got close in non-stopped state\n", "closeWaveOutDevice");
        mState = AudStopped;
    }
    releaseWaveOutDevice();
}

// A block could not be handed to the device: count the devices anew and go
// over to the system's default device.
void AudPlayback::recover()
{
    initLikeCommand();
    if (mOut && mSelectedId != WAVE_MAPPER) {
        releaseWaveOutDevice();
        openWaveOutDevice(WAVE_MAPPER);
    }
    mSelectedId = WAVE_MAPPER;
}

// Hands every filled period to the device while the playback runs.
void AudPlayback::writeDirtyBuffersToDevice()
{
    while (mState.load() != AudStopped && mFilled > 0 && mPeriods > 0) {
        const int off = mReadOffset;
        mReadOffset = (mReadOffset + mPeriodSize) % mBufferSize;
        --mFilled;
        if (mState.load() == AudStopping)
            return; // the period is dropped
        if (!mRing)
            return;
        // Never past the ring, whatever the offsets went through.
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(mPeriodSize, AUD_RING_SIZE - off));
        auto* h = static_cast<WaveHeader*>(mDevice.slab().alloc(sizeof(WaveHeader)));
        if (!h)
            return;
        *h = WaveHeader {};
        h->data = mRing + off;
        h->bufferLength = length;
        mOutstanding.fetch_add(1);
        uint32_t rc = waveOutPrepareHeader(mOut, h, sizeof(WaveHeader));
        if (rc == WAVE_OK)
            rc = waveOutWrite(mOut, h, sizeof(WaveHeader));
        if (rc != WAVE_OK) {
            // The block never reached the device: it comes back to the slab here.
            mOutstanding.fetch_sub(1);
            mDevice.slab().free(h);
            AUD_STREAM_LINE(mDevice, XLOG_LEVEL_E, "waveOutWrite failed. Err = {}", rc);
            recover();
            return;
        }
        audRecordFeed(mRing + off, static_cast<int>(length), mFilled);
    }
}

void AudPlayback::initCmd() { initLikeCommand(); }

void AudPlayback::configCmd(const AudConfig& c)
{
    if (mDeviceCount == 0)
        return;
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I,
        "{}: rate = {} bits = {} channels = {} pcm_buffer_size = {} pcm_period_size = {} pcm_bps = {} "
        "pcm_salign = {}\n",
        "audPlaybackConfig", c.rate, c.bits, c.channels, c.bufferSize, c.periodSize, c.bytesPerSecond,
        c.sampleAlign);
    if (!mDevice.configValid(c, "audPlaybackConfig"))
        return;
    mDevice.sharedStore(AudShmPlaybackCount, 0);
    mBytesPerSecond = c.bytesPerSecond;
    mSampleAlign = c.sampleAlign;
    mBufferSize = c.bufferSize;
    mPeriodSize = c.periodSize;
    mPeriods = c.bufferSize / c.periodSize;
    // Offsets of an earlier, larger buffer wrap into this one.
    mWriteOffset %= mBufferSize;
    mReadOffset %= mBufferSize;
    mFilled = std::min(mFilled, mPeriods);
    audRecordSetFormat(c.rate, c.bits, c.channels, c.bytesPerSecond);
    if (mOut) {
        if (c.rate == mRate && c.bits == mBits && c.channels == mChannels)
            return;
        XLOGI(XLOG_MOD_AUD, "Playback config changed - reopen device with new config\n");
        closeWaveOutDevice();
    }
    mRate = c.rate;
    mBits = c.bits;
    mChannels = c.channels;
    openWaveOutDevice(mSelectedId);
}

void AudPlayback::startCmd()
{
    if (mDeviceCount == 0)
        return;
    if (mState.load() != AudStopped)
        AUD_STREAM_LINE(mDevice, XLOG_LEVEL_W, "{}: got start in non-stopped state", "audPlaybackStart");
    mState = AudRunning;
    writeDirtyBuffersToDevice();
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I, "PlaybackStarted");
}

void AudPlayback::streamCmd(int32_t size)
{
    if (mDeviceCount == 0)
        return;
    if (mPeriods == 0) {
        mDevice.guestError(XLOG_LEVEL_E, "{}: stream before a config was taken", "audPlaybackStream");
        return;
    }
    if (size <= 0 || size > mBufferSize) {
        mDevice.guestError(XLOG_LEVEL_E, "{}: stream of {} bytes refused (buffer {})", "audPlaybackStream",
            size, mBufferSize);
        return;
    }
    if (size != mPeriodSize)
        AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I, "{}: buffer size {} does not match pcm_period_size {}",
            "audPlaybackStream", size, mPeriodSize);
    if (mFilled >= mPeriods) {
        AUD_STREAM_LINE(
            mDevice, XLOG_LEVEL_I, "Dropping playback data: offset {}, size {}\n", mReadOffset, size);
        mReadOffset = (mReadOffset + size) % mBufferSize;
        --mFilled;
    }
    mWriteOffset = (mWriteOffset + size) % mBufferSize;
    ++mFilled;
    writeDirtyBuffersToDevice();
}

void AudPlayback::stopCmd()
{
    if (mDeviceCount == 0)
        return;
    audRecordPlaybackStopped();
    mState = AudStopping;
    // The blocks with the device play out; one that never comes back (a
    // device that hangs) is taken back by a reset rather than waited for.
    if (!mDevice.drain([this] { return mOutstanding.load() <= 0; }) && mOut)
        waveOutReset(mOut);
    if (mFilled > 0)
        XLOGW(XLOG_MOD_AUD, "DataBufQ should have been empty by this time\n");
    mWriteOffset = mReadOffset = mFilled = 0;
    mState = AudStopped;
    AUD_STREAM_LINE(mDevice, XLOG_LEVEL_I, "PlaybackStopped");
}

void AudPlayback::setDeviceCmd(uint32_t id)
{
    XLOGI(XLOG_MOD_AUD, "playback device: wave device {}{}", static_cast<int32_t>(id),
        mOut && id != mSelectedId ? ", reopened" : "");
    if (mOut && id != mSelectedId) {
        releaseWaveOutDevice();
        openWaveOutDevice(id);
    }
    mSelectedId = id;
}

void AudPlayback::quiesce()
{
    mState = AudStopped;
    releaseWaveOutDevice();
    mDeviceCount = 0;
    mRing = nullptr;
    mRate = mBits = mChannels = 0;
    mBufferSize = mPeriodSize = mBytesPerSecond = mSampleAlign = mPeriods = 0;
    mWriteOffset = mReadOffset = mFilled = 0;
}

void AudPlayback::fill(AudSnapshot& s)
{
    s.playbackState = mState.load();
    s.playbackFilled = mFilled;
    s.playbackOutstanding = mOutstanding.load();
    s.playbackOpen = mOut != nullptr;
    s.playbackDeviceId = mSelectedId;
}
