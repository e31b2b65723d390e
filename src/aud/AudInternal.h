#pragma once
// What the parts of the audio device share (not for other modules): the
// device object, its playback and its capture.

#include "aud/Aud.h"
#include "aud/AudSlab.h"

#include "vmmgr/VmmgrPciDevice.h"
#include "wave/Wave.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class AudDevice;

// ---- playback (AudPlayback.cpp), command thread unless noted -------------------------

// The guest's periods from the playback ring to the wave output. Everything
// runs on the command thread except the wave callback (the output's stream
// thread: counters, the wake flag and the slab) and the playback thread
// (raises the interrupt). The ring's offsets, the open device and the
// guest's set-up are the command thread's alone.
class AudPlayback {
public:
    explicit AudPlayback(AudDevice& device)
        : mDevice(device)
    {
    }

    void initCmd();
    void configCmd(const AudConfig& config);
    void startCmd();
    void stopCmd();
    void streamCmd(int32_t size);
    void setDeviceCmd(uint32_t id);
    // Closes the wave output and forgets the guest's set-up (a new init is needed).
    void quiesce();
    void fill(AudSnapshot& s);

private:
    static void callback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t);
    void threadEntry();
    void ensureThread();
    void initLikeCommand();
    void openWaveOutDevice(uint32_t id);
    void releaseWaveOutDevice();
    void closeWaveOutDevice();
    void recover();
    void writeDirtyBuffersToDevice();

    AudDevice& mDevice;
    WaveOutHandle mOut = nullptr;
    uint32_t mSelectedId = WAVE_MAPPER;
    uint32_t mDeviceCount = 0; // by the last init; 0: every command returns at once
    int mRate = 0, mBits = 0, mChannels = 0; // the open format
    int mBufferSize = 0, mPeriodSize = 0, mBytesPerSecond = 0, mSampleAlign = 0;
    int mPeriods = 0; // 0 until a config was taken
    uint8_t* mRing = nullptr;
    int mWriteOffset = 0, mReadOffset = 0, mFilled = 0;

    // Read by the playback thread and the callback.
    std::atomic<int> mState { AudStopped };
    std::atomic<int> mOutstanding { 0 }; // headers with the wave output

    // The playback thread's wake flag.
    std::mutex mWakeMutex;
    std::condition_variable mWakeCond;
    bool mWake = false;
    bool mThreadStarted = false; // command thread
};

// ---- capture (AudCapture.cpp), command thread unless noted -----------------------------

// The wave input's blocks straight into the guest's capture ring. The
// command thread (the capture commands, the device choice) and the capture
// thread (queueing the next period) both drive the wave input, so the state
// is guarded by one mutex. The wave callback (the input's stream thread)
// touches only counters, the wake flag and the slab.
class AudCapture {
public:
    explicit AudCapture(AudDevice& device)
        : mDevice(device)
    {
    }

    void initCmd();
    void configCmd(const AudConfig& config);
    void startCmd();
    void stopCmd();
    void setDeviceCmd(uint32_t id);
    void quiesce();
    void fill(AudSnapshot& s);

private:
    static void callback(void*, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t);
    void threadEntry();
    void ensureThread();
    WaveInHandle openWaveInDevice(uint32_t id, int rate, int bits, int channels);
    void releaseWaveInDevice();
    void closeWaveInDevice();
    void openAndStart(uint32_t id);
    bool queueCaptureBufferOnDevice();
    bool startLocked();
    void refill();

    AudDevice& mDevice;
    std::mutex mMutex; // guards the fields up to the atomics
    WaveInHandle mIn = nullptr;
    uint32_t mSelectedId = WAVE_MAPPER;
    uint32_t mDeviceCount = 0;
    int mRate = 0, mBits = 0, mChannels = 0; // the open format
    int mBufferSize = 0, mPeriodSize = 0, mBytesPerSecond = 0, mSampleAlign = 0;
    int mPeriods = 0;
    int mWriteOffset = 0;
    int mFlags = 0;
    uint8_t* mRing = nullptr;
    bool mThreadStarted = false;

    std::atomic<int> mState { AudStopped };
    std::atomic<int> mQueued { 0 }; // blocks with the wave input

    std::mutex mWakeMutex;
    std::condition_variable mWakeCond;
    bool mWake = false;
};

// ---- the device (AudDevice.cpp) ------------------------------------------------------

class AudDevice final : public VmmgrPciDevice {
public:
    AudDevice();

    void libInit(VmmgrMachine& machine);
    void setPlaybackDeviceId(int id);
    void setCaptureDeviceId(int id);
    void stopPlayback();
    bool sync(std::chrono::milliseconds timeout);
    AudSnapshot snapshot();
    void setDrainTimeout(std::chrono::milliseconds timeout) { mDrainTimeoutMs = timeout.count(); }

    // ---- for the playback and the capture ----
    AudSlab& slab() { return mSlab; }
    // The shared memory's host address; null while none is mapped.
    uint8_t* shared() const { return mShared.host(); }
    // Word access to the shared memory (atomic: the guest reads it
    // concurrently; the area is 4-byte aligned). No-ops while none is mapped.
    void sharedStore(uint32_t offset, uint32_t value);
    void sharedIncrement(uint32_t offset);
    // The generation the interrupt raisers run in; a quiesce starts a new one.
    uint64_t generation();
    // Waits until no interrupt is outstanding, writes the reason and raises the
    // line. Returns at once without raising when the generation is no longer
    // gen (the device was quiesced) or the device is torn down.
    void raiseInterrupt(uint32_t reason, uint64_t gen);
    // Waits until done() holds, polling each millisecond, up to the drain
    // time-out or a quiesce; false when it gave up.
    bool drain(const std::function<bool()>& done);
    // A config the device takes (see AudConfig); logs why not.
    bool configValid(const AudConfig& config, const char* function);
    // Lines of the streams' ordinary life (starts, stops, configs) that a
    // guest can cause as often as it likes: thinned apart from the guest
    // errors, so that a flood of either leaves the other its lines.
    XlogLimit streamLines;

    AudPlayback playback { *this };
    AudCapture capture { *this };

protected:
    int writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t value) override;
    void logRefused(const VmmgrAccess& access) override;
    void onReset() override;
    void onTeardown() override;

private:
    // One item of the command queue: a guest command's copy (a slab block) or
    // a piece of work of the host's own (a device choice, a stop, a barrier).
    struct Work {
        uint8_t* command = nullptr;
        std::function<void()> job;
    };

    void handleCommand(const uint8_t* copy);
    void commandThreadEntry();
    void enqueue(Work work);
    bool runOnCommandThread(std::function<void()> job, bool wait,
        std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    void quiesce();
    int doorbell();
    void interruptAck();
    int sharedAddress(uint64_t gpa);

    // The shared memory: mapped at the guest's SharedAddress or a BAR the
    // back end stores through the record's slot. mapMutex is held by a
    // doorbell while it copies a command and by a remap or quiesce throughout.
    std::mutex mMapMutex;
    VmmgrGuestArea mShared { "shared memory", AUD_SHARED_SIZE, 4 };

    // Interrupts, guarded by mMutex.
    std::mutex mMutex;
    std::condition_variable mCond;
    uint32_t mInterruptPending = 0;
    uint64_t mGeneration = 0;
    bool mDetached = true; // no machine to raise on
    std::atomic<bool> mQuiescing { false };

    // The command queue, guarded by mQueueMutex.
    std::mutex mQueueMutex;
    std::condition_variable mQueueCond;
    std::deque<Work> mQueue;
    bool mThreadStarted = false;
    std::thread::id mCommandThreadId;

    AudSlab mSlab;
    std::atomic<int64_t> mDrainTimeoutMs { 2000 };
};

// A line the guest can cause in the streams' life (see streamLines).
#define AUD_STREAM_LINE(device, level, ...)                                                                  \
    XLOG_LIMITED((device).streamLines, XLOG_MOD_AUD, level, __VA_ARGS__)

// Names the calling thread.
void audNameThread(const char* name);
