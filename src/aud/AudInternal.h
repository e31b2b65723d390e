#pragma once
// What the parts of the audio device share (not for other modules).

#include "aud/Aud.h"
#include "aud/AudSlab.h"

#include "xpl/Xlog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

// ---- rate-limited log lines --------------------------------------------------------

// A token bucket: kBurst lines at once, then kPerSecond a second; counts the
// lines it holds back.
class AudLogLimit {
public:
    static constexpr double kBurst = 100;
    static constexpr double kPerSecond = 10;
    // True when a line may be written now; *held gets the lines held back
    // since the last one let through.
    bool allow(uint64_t* held);

private:
    std::mutex mMutex;
    uint64_t mEpoch = 0; // of audResetLogLimits
    double mTokens = kBurst;
    int64_t mLastMs = INT64_MIN;
    uint64_t mHeld = 0;
};

// A log line the guest can cause: each call site has a bucket of its own.
#define AUD_LOG_LIMITED(level, ...)                                                                          \
    do {                                                                                                     \
        static AudLogLimit audLimit_;                                                                        \
        uint64_t audHeld_ = 0;                                                                               \
        if (audLimit_.allow(&audHeld_)) {                                                                    \
            if (audHeld_)                                                                                    \
                XLOGW(XLOG_MOD_AUD, "{} similar messages suppressed", audHeld_);                             \
            XLOG(XLOG_MOD_AUD, level, __VA_ARGS__);                                                          \
        }                                                                                                    \
    } while (0)

// ---- the device (AudDevice.cpp) ------------------------------------------------------

AudSlab& audSlab();
// The shared memory's host address; null while none is mapped.
uint8_t* audShared();
// Word access to the shared memory (atomic: the guest reads it concurrently).
// No-ops while none is mapped.
void audSharedStore(uint32_t offset, uint32_t value);
void audSharedIncrement(uint32_t offset);
// The generation the interrupt raisers run in; a quiesce starts a new one.
uint64_t audGeneration();
// Waits until no interrupt is outstanding, writes the reason and raises the
// line. Returns at once without raising when the generation is no longer
// gen (the device was quiesced) or the device is torn down.
void audRaiseInterrupt(uint32_t reason, uint64_t gen);
// True while a quiesce waits for the command thread: drains give up.
bool audQuiescing();
// How long drains wait before they reset the wave device.
std::chrono::milliseconds audDrainTimeout();
// Waits until done() holds, polling each millisecond, up to the drain
// time-out or a quiesce; false when it gave up.
bool audDrain(const std::function<bool()>& done);
// Names the calling thread.
void audNameThread(const char* name);

// ---- playback (AudPlayback.cpp), command thread unless noted ---------------------------

void audPlaybackInitCmd();
void audPlaybackConfigCmd(const AudConfig& config);
void audPlaybackStartCmd();
void audPlaybackStopCmd();
void audPlaybackStreamCmd(int32_t size);
void audPlaybackSetDeviceCmd(uint32_t id);
// Closes the wave output and forgets the guest's set-up (a new init is needed).
void audPlaybackQuiesce();
void audPlaybackFill(AudSnapshot& s);

// ---- capture (AudCapture.cpp), command thread unless noted -----------------------------

void audCaptureInitCmd();
void audCaptureConfigCmd(const AudConfig& config);
void audCaptureStartCmd();
void audCaptureStopCmd();
void audCaptureSetDeviceCmd(uint32_t id);
void audCaptureQuiesce();
void audCaptureFill(AudSnapshot& s);

// A config the device takes (see AudConfig); logs why not.
bool audConfigValid(const AudConfig& config, const char* function);
