#pragma once
// Simulated pads: the gamepad layer's back end for tests (and where the host
// has no game controllers). Tests script pads of both kinds, plug and unplug
// them, make calls fail, and read what the code sent them.
//
//   auto sim = std::make_shared<GpadSimDriver>();
//   gpadSetDriver(sim);
//   sim->plugXinput(0);
//   sim->setXinputGamepad(0, { .buttons = GPAD_XINPUT_A });
//   int stick = sim->plugDinput({ .name = "[BETOP CONTROLLER]", .vendor = 0x11C0, .product = 0x5505 });
//   ... sim->vibrations(), sim->hidWrites("/dev/hidraw3") ...
//
// Plugging and unplugging tell the layer's device-change handler at once,
// on the calling thread. Every member may be called from any thread.

#include "gamepad/GpadDriver.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One DirectInput device and the results its calls give (0: it works).
struct GpadSimDinputDesc {
    std::string name = "Simulated Joystick";
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint32_t axes = 4;
    uint32_t buttons = 12;
    uint32_t povs = 1;
    std::string path; // DIPROP_GUIDANDPATH
    std::string port = "USB Composite Device"; // DIPROP_GETPORTDISPLAYNAME
    // The enumeration reports the device twice under its one instance GUID.
    bool enumeratedTwice = false;
    GpadHresult createResult = 0;
    GpadHresult capsResult = 0;
    GpadHresult formatResult = 0;
    GpadHresult vidPidResult = 0;
    GpadHresult rangeResult = 0;
    GpadHresult pathResult = 0;
    GpadHresult portResult = 0;
    GpadHresult acquireResult = 0;
    GpadHresult stateResult = 0;
};

// One XInputSetState call.
struct GpadSimVibration {
    uint32_t userIndex;
    uint16_t left;
    uint16_t right;
    bool operator==(const GpadSimVibration&) const = default;
};

// Made with std::make_shared (its device objects keep it alive).
class GpadSimDriver final : public GpadDriver, public std::enable_shared_from_this<GpadSimDriver> {
public:
    std::string name() const override { return "simulated"; }
    bool xinputAvailable() override;
    uint32_t xinputGetState(uint32_t userIndex, GpadXinputState* state) override;
    uint32_t xinputSetState(uint32_t userIndex, const GpadXinputVibration& vibration) override;
    GpadHresult directInputCreate(std::unique_ptr<GpadDinput>* out) override;
    bool isXinputProduct(const GpadGuid& product) override;
    GpadHidHandle hidOpen(const std::string& path) override;
    bool hidWrite(GpadHidHandle handle, const uint8_t* report, size_t length) override;
    void hidClose(GpadHidHandle handle) override;
    void pump() override;

    // --- XInput ---
    // The XInput library is missing (no entry points).
    void setXinputMissing(bool missing);
    void plugXinput(uint32_t userIndex, const GpadXinputGamepad& gamepad = {});
    void unplugXinput(uint32_t userIndex);
    // A new state; the packet number moves on.
    void setXinputGamepad(uint32_t userIndex, const GpadXinputGamepad& gamepad);
    // The whole read as given, packet number included.
    void setXinputState(uint32_t userIndex, const GpadXinputState& state);
    // Reads of the slot fail with this result while it is not 0 (the state
    // buffer is filled with garbage first, as a failing read may leave it).
    void setXinputReadFailure(uint32_t userIndex, uint32_t result);
    std::vector<GpadSimVibration> vibrations();
    void clearVibrations();

    // --- DirectInput ---
    void setDirectInputCreateResult(GpadHresult result);
    void setEnumResult(GpadHresult result);
    // Attaches a device; returns its number (the order of enumeration).
    int plugDinput(const GpadSimDinputDesc& desc);
    void unplugDinput(int device);
    // Changes a device's results (its description otherwise stays).
    void setDinputResults(int device, const GpadSimDinputDesc& results);
    // The state its reads give (as the test writes it; setRange only records).
    void setDinputState(int device, const GpadJoyState2& state);
    // The range the code set, {0, 0} before.
    std::pair<int32_t, int32_t> dinputRange(int device);
    // Devices created and not yet released.
    int dinputDevicesAlive();
    // Products the XInput-product query answers true for.
    void addXinputProduct(uint16_t vendor, uint16_t product);
    // Number of XInput-product queries so far.
    int xinputProductQueries();

    // --- HID ---
    // A raw HID node that opens.
    void addHidNode(const std::string& path);
    std::vector<std::vector<uint8_t>> hidWrites(const std::string& path);
    // Handles open on the node now.
    int hidOpenCount(const std::string& path);
    // Writes to the node are refused (as when the device is busy).
    void setHidBusy(const std::string& path, bool busy);

    // Passes of gpadPump so far.
    int pumps();

    struct DinputDevice;

private:
    friend class GpadSimDinput;
    friend class GpadSimDinputDeviceObject;
    struct HidNode {
        std::vector<std::vector<uint8_t>> writes;
        int open = 0;
        bool busy = false;
    };
    struct XinputSlot {
        bool connected = false;
        GpadXinputState state;
        uint32_t failure = 0;
    };

    std::mutex mMutex;
    bool mXinputMissing = false;
    XinputSlot mSlots[GPAD_XUSER_MAX_COUNT];
    std::vector<GpadSimVibration> mVibrations;
    GpadHresult mCreateResult = 0;
    GpadHresult mEnumResult = 0;
    std::vector<std::shared_ptr<DinputDevice>> mDevices; // every device ever plugged
    std::set<uint32_t> mXinputProducts;
    int mProductQueries = 0;
    int mAlive = 0;
    std::map<std::string, HidNode> mHid;
    std::map<GpadHidHandle, std::string> mHandles;
    GpadHidHandle mNextHandle = 100;
    int mPumps = 0;
};

// Test controls for a whole program, such as the player under Xvfb, which has
// no pad to plug or press. plugSpec "N" or "N,M" plugs an XInput pad into
// slot 0 N ms from now and unplugs it at M ms (M >= N); anything else is
// logged and ignored. While the pad is plugged, statePath (unless empty) is
// read every 16 ms, and each new content of the file that
// gpadSimParseState takes becomes the pad's state (other content is logged
// once and changes nothing). Gpad.cpp starts them from the environment:
// KBO_TEST_GAMEPAD_PLUG_MS and KBO_TEST_GAMEPAD_STATE.
void gpadSimStartTestControls(
    const std::shared_ptr<GpadSimDriver>& sim, const std::string& plugSpec, const std::string& statePath);

// A pad state as one line of seven numbers: "BUTTONS LT RT LX LY RX RY" (the
// XInput button bits, decimal or "0x" hex; the triggers 0 to 255; the sticks
// -32768 to 32767, up positive). False for anything else.
bool gpadSimParseState(const std::string& text, GpadXinputGamepad* out);
