// The layer's calls, each handed to the driver in use.

#include "gamepad/GpadDriver.h"
#include "gamepad/GpadSdl.h"
#include "gamepad/GpadSim.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// The driver in use, never destroyed: the poll thread may still call the
// layer while the process exits.
struct DriverSlot {
    std::mutex mutex;
    std::shared_ptr<GpadDriver> driver;
};
DriverSlot& slot()
{
    static DriverSlot* s = new DriverSlot;
    return *s;
}
// Null means no handler; atomic, so it can be set while another thread notifies.
std::atomic<GpadDeviceChangeFn> gDeviceChange { nullptr };

// Runs with the slot's mutex held (see gpadGetDriver), so nothing here may call gpadGetDriver or
// gpadSetDriver: the mutex is not recursive. The simulated driver is taken on request, else SDL,
// else a simulated one without test controls.
std::shared_ptr<GpadDriver> chooseDriver()
{
    const char* env = std::getenv("KBO_GAMEPAD_DRIVER");
    if (env && std::string(env) == "simulated") {
        auto sim = std::make_shared<GpadSimDriver>();
        const char* plug = std::getenv("KBO_TEST_GAMEPAD_PLUG_MS");
        const char* state = std::getenv("KBO_TEST_GAMEPAD_STATE");
        gpadSimStartTestControls(sim, plug ? plug : "", state ? state : "");
        return sim;
    }
    std::shared_ptr<GpadDriver> sdl = gpadSdlCreateDriver();
    if (sdl)
        return sdl;
    XLOGW(XLOG_MOD_UIGAMEPAD, "no host game controllers; simulated pads stand in (none attached)");
    return std::make_shared<GpadSimDriver>();
}

// Has the form of the plain function pointer that gpadXinputGetStateProc hands out. The driver is
// looked up on each call, so a pointer fetched earlier follows a later gpadSetDriver.
uint32_t xinputGetState(uint32_t userIndex, GpadXinputState* state)
{
    if (!state)
        return GPAD_ERROR_DEVICE_NOT_CONNECTED;
    return gpadGetDriver()->xinputGetState(userIndex, state);
}

uint32_t xinputSetState(uint32_t userIndex, GpadXinputVibration* vibration)
{
    if (!vibration)
        return GPAD_ERROR_DEVICE_NOT_CONNECTED;
    return gpadGetDriver()->xinputSetState(userIndex, *vibration);
}

} // namespace

// A null driver empties the slot, and the next gpadGetDriver chooses again.
void gpadSetDriver(std::shared_ptr<GpadDriver> driver)
{
    DriverSlot& s = slot();
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference, the driver's destructor runs without the mutex held.
    std::shared_ptr<GpadDriver> old;
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.driver, std::move(driver));
}

// Chooses the driver on first use. The caller gets a shared_ptr of its own, which keeps the driver
// alive through a call even if another thread replaces it.
std::shared_ptr<GpadDriver> gpadGetDriver()
{
    DriverSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.driver)
        s.driver = chooseDriver();
    return s.driver;
}

void gpadNotifyDeviceChange()
{
    // Loaded once, so a handler cleared by another thread between the test and the call cannot
    // leave a null pointer to call.
    if (GpadDeviceChangeFn fn = gDeviceChange.load())
        fn();
}

GpadXinputGetStateFn gpadXinputGetStateProc()
{
    return gpadGetDriver()->xinputAvailable() ? &xinputGetState : nullptr;
}

GpadXinputSetStateFn gpadXinputSetStateProc()
{
    return gpadGetDriver()->xinputAvailable() ? &xinputSetState : nullptr;
}

GpadHresult gpadDirectInput8Create(std::unique_ptr<GpadDinput>* out)
{
    if (!out)
        return GPAD_DIERR_INVALIDPARAM;
    return gpadGetDriver()->directInputCreate(out);
}

bool gpadIsXinputProduct(const GpadGuid& product) { return gpadGetDriver()->isXinputProduct(product); }

GpadHidHandle gpadHidOpen(const std::string& path) { return gpadGetDriver()->hidOpen(path); }

bool gpadHidWrite(GpadHidHandle handle, const uint8_t* report, size_t length)
{
    if (handle == GPAD_HID_INVALID || !report || !length)
        return false;
    return gpadGetDriver()->hidWrite(handle, report, length);
}

void gpadHidClose(GpadHidHandle handle)
{
    if (handle != GPAD_HID_INVALID)
        gpadGetDriver()->hidClose(handle);
}

void gpadSetDeviceChangeHandler(GpadDeviceChangeFn handler) { gDeviceChange.store(handler); }

void gpadPump() { gpadGetDriver()->pump(); }

std::string gpadDriverName() { return gpadGetDriver()->name(); }
