#pragma once
// The wave layer's back ends and its clock.
//
// A WaveDriver is one sound system: a list of output and input devices and a
// way to open one of them with a format. An open device is a WavePort, which
// moves the bytes of one header at a time on the stream's thread: an output
// port plays them (returning once they are consumed), an input port fills
// them. Ports pace themselves: the simulated device with the layer's clock
// at the format's byte rate, the host's devices by their own buffering.
//
// The layer holds one driver (the simulated one with one device each way
// until another is installed) and one clock (wave/WaveClock.h). Streams keep
// the driver they were opened on.

#include "wave/Wave.h"
#include "wave/WaveClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class WaveDirection { Out, In };

class WavePort {
public:
    virtual ~WavePort() = default;
    // Output: plays length bytes at data; input: fills them. Returns when
    // done or soon after stop turns true, with the bytes moved in *moved. The
    // result is WAVE_OK, or an error when the device failed (the header is
    // still returned).
    virtual uint32_t transfer(uint8_t* data, uint32_t length, uint32_t* moved, const std::atomic<bool>& stop)
        = 0;
    // Makes a transfer waiting on the device return soon (its stop flag is set).
    virtual void wake() { }
    // WAVE_OK while the device can take more, else why not (e.g.
    // WAVE_ERR_NODRIVER when it has gone); asked before each queued header.
    virtual uint32_t ready() { return WAVE_OK; }
    // Input: the stream starts or pauses.
    virtual void setRunning(bool /*running*/) { }
    virtual uint32_t setVolume(uint32_t /*volume*/) { return WAVE_ERR_NOTSUPPORTED; }
    virtual uint32_t getVolume(uint32_t* /*volume*/) { return WAVE_ERR_NOTSUPPORTED; }
};

struct WaveDeviceInfo {
    std::string name;
    uint16_t channels = 2;
};

class WaveDriver {
public:
    virtual ~WaveDriver() = default;
    virtual std::string name() const = 0;
    virtual std::vector<WaveDeviceInfo> devices(WaveDirection direction) = 0;
    // The device WAVE_MAPPER stands for (an index into devices()).
    virtual uint32_t defaultDevice(WaveDirection /*direction*/) { return 0; }
    // Opens device index (already checked against devices()) with a checked
    // PCM format.
    virtual uint32_t open(
        WaveDirection direction, uint32_t index, const WaveFormat& format, std::unique_ptr<WavePort>* port)
        = 0;
};

// Installs the driver new streams open on; null restores the default
// simulated driver. Open streams stay on the driver they were opened on.
void waveSetDriver(std::shared_ptr<WaveDriver> driver);
std::shared_ptr<WaveDriver> waveDriver();
