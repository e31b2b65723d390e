#pragma once
// The wave layer's clock: the steady clock until a test installs another
// (WaveManualClock of wave/WaveSim.h). The simulated devices pace themselves
// by it, and whoever must agree with them (the audio recording copy) reads
// it.

#include <atomic>
#include <cstdint>
#include <memory>

// Time for the simulated devices and for whoever must agree with them (the
// audio recording copy). Nanoseconds on a monotonic scale.
class WaveClock {
public:
    virtual ~WaveClock() = default;
    virtual int64_t nowNs() = 0;
    // Blocks until nowNs() >= deadline (true) or stop is set and wake() was
    // called (false).
    virtual bool sleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop) = 0;
    // Wakes every sleeper to check its stop flag.
    virtual void wake() = 0;
};

// Installs the layer's clock; null restores the steady clock. Streams opened
// before keep pacing on the clock they were opened with.
void waveSetClock(std::shared_ptr<WaveClock> clock);
// The layer's clock.
std::shared_ptr<WaveClock> waveClock();

// The steady clock.
std::shared_ptr<WaveClock> waveSteadyClock();
