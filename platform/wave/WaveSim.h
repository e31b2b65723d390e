#pragma once
// The simulated sound system: devices that consume and produce audio at the
// real byte rate of their format, timed by the layer's clock, with controls
// for tests. It is the wave layer's back end wherever the host has no sound
// device, and in every test.
//
//   auto clock = std::make_shared<WaveManualClock>(WaveManualClock::FastForward);
//   auto sim = std::make_shared<WaveSimDriver>(WaveSimOptions { .outputs = 2, .keepBytes = 1 << 20 });
//   waveSetClock(clock);
//   waveSetDriver(sim);
//   ... play ...; sim->output(0).played() holds what reached the "speaker".

#include "wave/WaveDriver.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A clock that moves only when told: advance() steps it; in FastForward mode
// every sleep also moves it to the sleeper's deadline at once, so simulated
// devices run as fast as their callers let them, in order.
class WaveManualClock : public WaveClock {
public:
    enum Mode { Stepped, FastForward };
    explicit WaveManualClock(Mode mode = Stepped, int64_t startNs = 1'000'000'000);
    int64_t nowNs() override;
    bool sleepUntil(int64_t deadlineNs, const std::atomic<bool>& stop) override;
    void wake() override;
    void advance(int64_t ns);
    void setMode(Mode mode);
    // Sleepers waiting at the moment (Stepped mode), for tests that step.
    int sleepers();

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    int64_t mNow;
    Mode mMode;
    int mSleepers = 0;
};

// Fills data with the length bytes that follow offset bytes of a capture.
using WaveSimSource = std::function<void(uint64_t offset, uint8_t* data, uint32_t length)>;

// One simulated device; its counters and controls are safe from any thread.
class WaveSimDevice {
public:
    WaveSimDevice(std::string name, size_t keepBytes);

    const std::string& name() const { return mName; }
    // Output: bytes played, and the first keepBytes of them.
    uint64_t bytesPlayed();
    std::vector<uint8_t> played();
    // Input: bytes produced.
    uint64_t bytesCaptured();
    // Opens so far, the format of the last, and how many are open now.
    int opens();
    int openNow();
    WaveFormat lastFormat();
    uint32_t volume();

    // The device is unplugged: opens fail with WAVE_ERR_BADDEVICEID, open
    // streams with WAVE_ERR_NODRIVER on their next header.
    void setUnplugged(bool unplugged);
    bool unplugged();
    // Input: what the "microphone" hears (default: silence).
    void setSource(WaveSimSource source);

    // ---- for the driver's ports ----
    void noteOpen(const WaveFormat& format);
    void noteClose();
    void notePlayed(const uint8_t* data, uint32_t length);
    uint64_t capture(uint8_t* data, uint32_t length); // returns the stream offset used
    void noteVolume(uint32_t volume);

private:
    std::mutex mMutex;
    std::string mName;
    size_t mKeep;
    std::vector<uint8_t> mPlayed;
    uint64_t mBytesPlayed = 0;
    uint64_t mBytesCaptured = 0;
    int mOpens = 0;
    int mOpenNow = 0;
    WaveFormat mLastFormat;
    uint32_t mVolume = 0xFFFFFFFF;
    bool mUnplugged = false;
    WaveSimSource mSource;
};

struct WaveSimOptions {
    int outputs = 1;
    int inputs = 1;
    // Bytes of played audio each output keeps for tests (0 in normal use).
    size_t keepBytes = 0;
    // Which device WAVE_MAPPER stands for.
    uint32_t defaultOutput = 0;
    uint32_t defaultInput = 0;
    // The devices' names, in order, for those the lists name (the others
    // are "Simulated Speakers", "Simulated Speakers 2", ...).
    std::vector<std::string> outputNames {};
    std::vector<std::string> inputNames {};
};

class WaveSimDriver : public WaveDriver {
public:
    explicit WaveSimDriver(WaveSimOptions options = {});
    std::string name() const override { return "simulated"; }
    std::vector<WaveDeviceInfo> devices(WaveDirection direction) override;
    uint32_t defaultDevice(WaveDirection direction) override;
    uint32_t open(WaveDirection direction, uint32_t index, const WaveFormat& format,
        std::unique_ptr<WavePort>* port) override;

    WaveSimDevice& output(size_t index) { return *mOutputs.at(index); }
    WaveSimDevice& input(size_t index) { return *mInputs.at(index); }

private:
    WaveSimOptions mOptions;
    std::vector<std::shared_ptr<WaveSimDevice>> mOutputs;
    std::vector<std::shared_ptr<WaveSimDevice>> mInputs;
};
