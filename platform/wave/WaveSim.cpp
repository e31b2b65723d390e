/*
 * Each block takes as long as it would last at its format's byte rate. The driver opens a port on
 * a shared device record; the port turns a block's length into a deadline, sleeps on the clock it
 * took at construction, and only then records or generates the bytes. Device state sits behind the
 * device's own mutex, because stream threads and outside callers both touch it. To cut a sleep
 * short, the stop flag has to be set before wake() is called.
 */
#include "wave/WaveSim.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Nanoseconds that length bytes last at byteRate (length below 2^32, so the
// product stays below 2^63).
int64_t durationNs(uint32_t length, uint32_t byteRate)
{
    // 17640 bytes at 176400 bytes per second give 100,000,000 ns, a tenth of a second. Multiplying
    // first keeps the rounding loss below one nanosecond; byteRate must not be zero.
    return static_cast<int64_t>(uint64_t { length } * kNsPerSecond / byteRate);
}

class SteadyClock : public WaveClock {
public:
    int64_t nowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool sleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop) override
    {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
        std::unique_lock lock(mMutex);
        // wait_until returns the predicate, which is true when stop is set even if the deadline
        // has passed too. The result is therefore false for a stopped sleep and true for a
        // finished one.
        return !mCond.wait_until(lock, deadline, [&stop] { return stop.load(); });
    }

    void wake() override
    {
        // Taking the mutex closes the gap between a sleeper's check of stop and its wait;
        // otherwise the notification could fall in between and be missed. Sleepers of other
        // streams wake too, find their own stop flag false and go on waiting.
        std::lock_guard lock(mMutex);
        mCond.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
};

// An open simulated output: plays each block in its time, back to back; a
// block that arrives late starts when it arrives (the device ran dry).
class SimOutPort : public WavePort {
public:
    SimOutPort(std::shared_ptr<WaveSimDevice> device, const WaveFormat& format)
        : mDevice(std::move(device))
        , mClock(waveClock())
        , mByteRate(format.avgBytesPerSec)
    {
        mDevice->noteOpen(format);
    }
    ~SimOutPort() override { mDevice->noteClose(); }

    uint32_t transfer(uint8_t* data, uint32_t length, uint32_t* moved, const std::atomic<bool>& stop) override
    {
        *moved = 0;
        if (mDevice->unplugged())
            return WAVE_ERR_NODRIVER;
        // With a playhead of 1.10 s and 100 ms blocks, a block arriving at 1.05 s runs from 1.10
        // to 1.20 s; one arriving at 1.30 s runs from 1.30 to 1.40 s. The initial INT64_MIN makes
        // the first block start now.
        const int64_t start = std::max(mClock->nowNs(), mPlayhead);
        const int64_t end = start + durationNs(length, mByteRate);
        if (!mClock->sleepUntil(end, stop)) {
            mPlayhead = mClock->nowNs();
            return WAVE_OK; // reset: the block is not heard
        }
        mDevice->notePlayed(data, length);
        mPlayhead = end;
        *moved = length;
        return WAVE_OK;
    }
    void wake() override { mClock->wake(); }
    uint32_t ready() override { return mDevice->unplugged() ? WAVE_ERR_NODRIVER : WAVE_OK; }
    uint32_t setVolume(uint32_t volume) override
    {
        mDevice->noteVolume(volume);
        return WAVE_OK;
    }
    uint32_t getVolume(uint32_t* volume) override
    {
        *volume = mDevice->volume();
        return WAVE_OK;
    }

private:
    std::shared_ptr<WaveSimDevice> mDevice;
    std::shared_ptr<WaveClock> mClock;
    uint32_t mByteRate;
    int64_t mPlayhead = INT64_MIN; // worker thread only
};

// An open simulated input: hands out what its source produced during each
// block's time, from the moment the stream was started.
class SimInPort : public WavePort {
public:
    SimInPort(std::shared_ptr<WaveSimDevice> device, const WaveFormat& format)
        : mDevice(std::move(device))
        , mClock(waveClock())
        , mByteRate(format.avgBytesPerSec)
    {
        mDevice->noteOpen(format);
    }
    ~SimInPort() override { mDevice->noteClose(); }

    uint32_t transfer(uint8_t* data, uint32_t length, uint32_t* moved, const std::atomic<bool>& stop) override
    {
        *moved = 0;
        if (mDevice->unplugged())
            return WAVE_ERR_NODRIVER;
        // The block covers the time after the previous one; a device left
        // without blocks for longer than one block's time has lost the rest.
        const int64_t duration = durationNs(length, mByteRate);
        // With 100 ms blocks and a position of 1.00 s, a request at 1.05 s covers 1.00 to 1.10 s
        // and sleeps 50 ms; one at 1.50 s covers 1.40 to 1.50 s, returns at once, and the 0.40 s
        // before it are dropped.
        const int64_t start = std::max(mPosition.load(), mClock->nowNs() - duration);
        const int64_t end = start + duration;
        if (!mClock->sleepUntil(end, stop))
            return WAVE_OK;
        mDevice->capture(data, length);
        mPosition = end;
        *moved = length;
        return WAVE_OK;
    }
    void wake() override { mClock->wake(); }
    uint32_t ready() override { return mDevice->unplugged() ? WAVE_ERR_NODRIVER : WAVE_OK; }
    void setRunning(bool running) override
    {
        if (running)
            mPosition = mClock->nowNs(); // nothing heard while paused
    }

private:
    std::shared_ptr<WaveSimDevice> mDevice;
    std::shared_ptr<WaveClock> mClock;
    uint32_t mByteRate;
    std::atomic<int64_t> mPosition { INT64_MIN };
};

} // namespace

std::shared_ptr<WaveClock> waveSteadyClock()
{
    static std::shared_ptr<WaveClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

// ---- WaveManualClock -------------------------------------------------------------

WaveManualClock::WaveManualClock(Mode mode, int64_t startNs)
    : mNow(startNs)
    , mMode(mode)
{
}

int64_t WaveManualClock::nowNs()
{
    std::lock_guard lock(mMutex);
    return mNow;
}

bool WaveManualClock::sleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mMutex);
    // The lock is held from here until the wait blocks, so a test that sees this thread in
    // sleepers() can call advance() knowing the wake-up will reach it.
    ++mSleepers;
    mCond.notify_all();
    mCond.wait(lock, [&] { return mMode == FastForward || mNow >= deadlineNs || stop.load(); });
    --mSleepers;
    // A deadline already reached wins over stop. Stopping early leaves the time where it was.
    if (mNow < deadlineNs && stop.load())
        return false;
    if (mNow < deadlineNs) {
        mNow = deadlineNs;
        mCond.notify_all();
    }
    return true;
}

void WaveManualClock::wake()
{
    std::lock_guard lock(mMutex);
    mCond.notify_all();
}

void WaveManualClock::advance(int64_t ns)
{
    std::lock_guard lock(mMutex);
    mNow += ns;
    mCond.notify_all();
}

void WaveManualClock::setMode(Mode mode)
{
    std::lock_guard lock(mMutex);
    mMode = mode;
    // A sleeper blocked in Stepped mode has to recheck the mode, or a switch to FastForward would
    // not release it.
    mCond.notify_all();
}

int WaveManualClock::sleepers()
{
    std::lock_guard lock(mMutex);
    return mSleepers;
}

// ---- WaveSimDevice ---------------------------------------------------------------

WaveSimDevice::WaveSimDevice(std::string name, size_t keepBytes)
    : mName(std::move(name))
    , mKeep(keepBytes)
{
}

uint64_t WaveSimDevice::bytesPlayed()
{
    std::lock_guard lock(mMutex);
    return mBytesPlayed;
}

std::vector<uint8_t> WaveSimDevice::played()
{
    std::lock_guard lock(mMutex);
    return mPlayed;
}

uint64_t WaveSimDevice::bytesCaptured()
{
    std::lock_guard lock(mMutex);
    return mBytesCaptured;
}

int WaveSimDevice::opens()
{
    std::lock_guard lock(mMutex);
    return mOpens;
}

int WaveSimDevice::openNow()
{
    std::lock_guard lock(mMutex);
    return mOpenNow;
}

WaveFormat WaveSimDevice::lastFormat()
{
    std::lock_guard lock(mMutex);
    return mLastFormat;
}

uint32_t WaveSimDevice::volume()
{
    std::lock_guard lock(mMutex);
    return mVolume;
}

// Ports read this flag at the start of a transfer and in ready(); a block already sleeping is not
// interrupted and still completes.
void WaveSimDevice::setUnplugged(bool unplugged)
{
    std::lock_guard lock(mMutex);
    mUnplugged = unplugged;
}

bool WaveSimDevice::unplugged()
{
    std::lock_guard lock(mMutex);
    return mUnplugged;
}

void WaveSimDevice::setSource(WaveSimSource source)
{
    std::lock_guard lock(mMutex);
    mSource = std::move(source);
}

void WaveSimDevice::noteOpen(const WaveFormat& format)
{
    std::lock_guard lock(mMutex);
    ++mOpens;
    ++mOpenNow;
    mLastFormat = format;
}

void WaveSimDevice::noteClose()
{
    std::lock_guard lock(mMutex);
    --mOpenNow;
}

void WaveSimDevice::notePlayed(const uint8_t* data, uint32_t length)
{
    std::lock_guard lock(mMutex);
    mBytesPlayed += length;
    if (mPlayed.size() < mKeep) {
        // With mKeep 1000 and 900 bytes held, a 200-byte block adds its first 100; mBytesPlayed
        // still grows by 200.
        const size_t n = std::min<size_t>(length, mKeep - mPlayed.size());
        mPlayed.insert(mPlayed.end(), data, data + n);
    }
}

uint64_t WaveSimDevice::capture(uint8_t* data, uint32_t length)
{
    WaveSimSource source;
    uint64_t offset;
    {
        std::lock_guard lock(mMutex);
        // The source is copied and then called without the lock, so it may call this device's
        // methods without deadlock. The byte range is reserved first, so two ports capturing at
        // once get different offsets. The offset counts bytes handed out, not time, so dropped
        // time leaves no gap in it.
        source = mSource;
        offset = mBytesCaptured;
        mBytesCaptured += length;
    }
    if (source)
        source(offset, data, length);
    else
        std::memset(data, 0, length);
    return offset;
}

void WaveSimDevice::noteVolume(uint32_t volume)
{
    std::lock_guard lock(mMutex);
    mVolume = volume;
}

// ---- WaveSimDriver ---------------------------------------------------------------

WaveSimDriver::WaveSimDriver(WaveSimOptions options)
    : mOptions(options)
{
    // With three outputs and the single name "A", the devices are A, Simulated Speakers 2 and
    // Simulated Speakers 3: the number is the position, not a count of unnamed devices.
    const auto name = [](const std::vector<std::string>& names, int i, const std::string& kind) {
        if (static_cast<size_t>(i) < names.size())
            return names[static_cast<size_t>(i)];
        return i == 0 ? kind : kind + " " + std::to_string(i + 1);
    };
    for (int i = 0; i < options.outputs; ++i)
        mOutputs.push_back(std::make_shared<WaveSimDevice>(
            name(options.outputNames, i, "Simulated Speakers"), options.keepBytes));
    for (int i = 0; i < options.inputs; ++i)
        mInputs.push_back(
            std::make_shared<WaveSimDevice>(name(options.inputNames, i, "Simulated Microphone"), 0));
}

std::vector<WaveDeviceInfo> WaveSimDriver::devices(WaveDirection direction)
{
    std::vector<WaveDeviceInfo> list;
    for (const auto& d : direction == WaveDirection::Out ? mOutputs : mInputs)
        list.push_back({ d->name(), 2 });
    return list;
}

uint32_t WaveSimDriver::defaultDevice(WaveDirection direction)
{
    return direction == WaveDirection::Out ? mOptions.defaultOutput : mOptions.defaultInput;
}

uint32_t WaveSimDriver::open(
    WaveDirection direction, uint32_t index, const WaveFormat& format, std::unique_ptr<WavePort>* port)
{
    auto& list = direction == WaveDirection::Out ? mOutputs : mInputs;
    // devices() goes on listing an unplugged device, so the others keep their indexes; it is
    // refused here instead.
    if (index >= list.size() || list[index]->unplugged())
        return WAVE_ERR_BADDEVICEID;
    // The port shares ownership of the device, so it can outlive the driver.
    if (direction == WaveDirection::Out)
        *port = std::make_unique<SimOutPort>(list[index], format);
    else
        *port = std::make_unique<SimInPort>(list[index], format);
    return WAVE_OK;
}
