#pragma once
// The gamepad layer's back ends. The layer holds one driver: the host's
// controllers (GpadSdl.h) or simulated pads (GpadSim.h); tests install the
// one they want with gpadSetDriver before the code under test starts.

#include "gamepad/Gpad.h"

#include <memory>
#include <string>

class GpadDriver {
public:
    virtual ~GpadDriver() = default;
    virtual std::string name() const = 0;

    // XInput; xinputAvailable false: the library or its entry points are missing.
    virtual bool xinputAvailable() = 0;
    virtual uint32_t xinputGetState(uint32_t userIndex, GpadXinputState* state) = 0;
    virtual uint32_t xinputSetState(uint32_t userIndex, const GpadXinputVibration& vibration) = 0;

    virtual GpadHresult directInputCreate(std::unique_ptr<GpadDinput>* out) = 0;
    virtual bool isXinputProduct(const GpadGuid& product) = 0;

    virtual GpadHidHandle hidOpen(const std::string& path) = 0;
    virtual bool hidWrite(GpadHidHandle handle, const uint8_t* report, size_t length) = 0;
    virtual void hidClose(GpadHidHandle handle) = 0;

    virtual void pump() { }
};

// Installs a driver (null: choose again on next use, as at start).
void gpadSetDriver(std::shared_ptr<GpadDriver> driver);
// The driver in use, chosen on first use (see gpadDriverName).
std::shared_ptr<GpadDriver> gpadGetDriver();

// For drivers: tells the registered handler that devices came or went.
void gpadNotifyDeviceChange();
