#pragma once
// The gamepad layer: the pad calls the gamepad code makes, with their
// contracts, over a back end that is either the host's game controllers
// (SDL2's game-controller layer, platform/gamepad/GpadSdl.cpp) or simulated
// pads (platform/gamepad/GpadSim.h) for tests.
//
// - XInput: up to four user slots of pads in the XInput layout, read whole
//   and made to rumble. On the host these are the pads SDL's mapping database
//   knows.
// - DirectInput: the attached game controllers with their raw buttons, axes
//   and hats, enumerated, checked (capabilities, properties) and read as the
//   272-byte extended joystick state. On the host every joystick SDL sees.
// - The XInput-product query: whether a product is served by XInput.
// - HID output reports written to a pad's raw HID node, never blocking.
// - Hot-plug: the back end reports devices that came or went through the
//   handler of gpadSetDeviceChangeHandler; gpadPump lets it look.
//
// Every call may come from any thread; the back end serialises them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// --- XInput ---------------------------------------------------------------

inline constexpr uint32_t GPAD_ERROR_SUCCESS = 0;
inline constexpr uint32_t GPAD_ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr uint32_t GPAD_XUSER_MAX_COUNT = 4;

// Button bits of the XInput layout.
inline constexpr uint16_t GPAD_XINPUT_DPAD_UP = 0x0001;
inline constexpr uint16_t GPAD_XINPUT_DPAD_DOWN = 0x0002;
inline constexpr uint16_t GPAD_XINPUT_DPAD_LEFT = 0x0004;
inline constexpr uint16_t GPAD_XINPUT_DPAD_RIGHT = 0x0008;
inline constexpr uint16_t GPAD_XINPUT_START = 0x0010;
inline constexpr uint16_t GPAD_XINPUT_BACK = 0x0020;
inline constexpr uint16_t GPAD_XINPUT_LEFT_THUMB = 0x0040;
inline constexpr uint16_t GPAD_XINPUT_RIGHT_THUMB = 0x0080;
inline constexpr uint16_t GPAD_XINPUT_LEFT_SHOULDER = 0x0100;
inline constexpr uint16_t GPAD_XINPUT_RIGHT_SHOULDER = 0x0200;
inline constexpr uint16_t GPAD_XINPUT_A = 0x1000;
inline constexpr uint16_t GPAD_XINPUT_B = 0x2000;
inline constexpr uint16_t GPAD_XINPUT_X = 0x4000;
inline constexpr uint16_t GPAD_XINPUT_Y = 0x8000;

// One pad in the XInput layout: sticks -32768..32767 with y positive upwards,
// triggers 0..255.
struct GpadXinputGamepad {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
    bool operator==(const GpadXinputGamepad&) const = default;
};

// A read: the packet number changes whenever the state does.
struct GpadXinputState {
    uint32_t packetNumber = 0;
    GpadXinputGamepad gamepad;
    bool operator==(const GpadXinputState&) const = default;
};

struct GpadXinputVibration {
    uint16_t leftMotorSpeed = 0; // the low-frequency motor
    uint16_t rightMotorSpeed = 0; // the high-frequency motor
};

// XInputGetState and XInputSetState: GPAD_ERROR_SUCCESS, or
// GPAD_ERROR_DEVICE_NOT_CONNECTED for an empty slot (or one of 4 and up).
using GpadXinputGetStateFn = uint32_t (*)(uint32_t userIndex, GpadXinputState* state);
using GpadXinputSetStateFn = uint32_t (*)(uint32_t userIndex, GpadXinputVibration* vibration);

// The two entry points as a load of the XInput library finds them; null
// where the back end has no XInput (each is looked up on its own).
GpadXinputGetStateFn gpadXinputGetStateProc();
GpadXinputSetStateFn gpadXinputSetStateProc();

// --- DirectInput ----------------------------------------------------------

// Results of the DirectInput calls (HRESULTs): negative is a failure.
using GpadHresult = int32_t;
inline constexpr GpadHresult GPAD_DI_OK = 0;
inline constexpr GpadHresult GPAD_DI_NOEFFECT = 1; // poll of a device that needs none
inline constexpr GpadHresult GPAD_E_FAIL = static_cast<GpadHresult>(0x80004005);
inline constexpr GpadHresult GPAD_DIERR_INVALIDPARAM = static_cast<GpadHresult>(0x80070057);
inline constexpr GpadHresult GPAD_DIERR_NOTINITIALIZED = static_cast<GpadHresult>(0x80070015);
inline constexpr GpadHresult GPAD_DIERR_NOTACQUIRED = static_cast<GpadHresult>(0x8007000C);
inline constexpr GpadHresult GPAD_DIERR_INPUTLOST = static_cast<GpadHresult>(0x8007001E);
inline constexpr GpadHresult GPAD_DIERR_DEVICENOTREG = static_cast<GpadHresult>(0x80040154);
inline constexpr GpadHresult GPAD_DIERR_UNSUPPORTED = static_cast<GpadHresult>(0x80004001);
inline constexpr GpadHresult GPAD_DIERR_UNPLUGGED = static_cast<GpadHresult>(0x80040209);
constexpr bool gpadFailed(GpadHresult hr) { return hr < 0; }

// A GUID as its 16 bytes (the first 32 bits little-endian).
struct GpadGuid {
    uint8_t bytes[16] {};
    bool operator==(const GpadGuid&) const = default;
    uint32_t data1() const
    {
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
            | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
};

// A product GUID as DirectInput forms it: the vendor id in the low and the
// product id in the high 16 bits of the first 32 bits, then "PIDVID".
inline GpadGuid gpadProductGuid(uint16_t vendor, uint16_t product)
{
    GpadGuid g;
    const uint32_t d1 = static_cast<uint32_t>(product) << 16 | vendor;
    for (int i = 0; i < 4; ++i)
        g.bytes[i] = static_cast<uint8_t>(d1 >> (8 * i));
    std::memcpy(g.bytes + 10, "PIDVID", 6);
    return g;
}

// One attached game controller as the enumeration reports it.
struct GpadDeviceInstance {
    GpadGuid instanceGuid; // this device while it stays attached
    GpadGuid productGuid; // its make (gpadProductGuid)
    std::string productName; // UTF-8
};

// Capabilities.
struct GpadDevCaps {
    uint32_t axes = 0;
    uint32_t buttons = 0;
    uint32_t povs = 0;
};

// The extended joystick state (the data format every device is set to): axes
// and sliders in the range set with setRange, POV hats in hundredths of a
// degree clockwise from up (0xFFFFFFFF centred), buttons with the high bit
// set while down.
struct GpadJoyState2 {
    int32_t lX = 0, lY = 0, lZ = 0;
    int32_t lRx = 0, lRy = 0, lRz = 0;
    int32_t sliders[2] {};
    uint32_t pov[4] { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };
    uint8_t buttons[128] {};
    // Velocities, accelerations and forces of the same axes; always 0 here.
    int32_t extended[24] {};
};
static_assert(sizeof(GpadJoyState2) == 272);

inline constexpr uint32_t GPAD_POV_CENTRED = 0xFFFFFFFF;

// An IDirectInputDevice8 (the object is the reference; destroying it
// releases the device).
class GpadDinputDevice {
public:
    virtual ~GpadDinputDevice() = default;
    virtual GpadHresult getCapabilities(GpadDevCaps* caps) = 0;
    // SetDataFormat with the extended joystick format (GpadJoyState2).
    virtual GpadHresult setDataFormatJoystick2() = 0;
    // DIPROP_VIDPID: the vendor id in the low, the product id in the high 16 bits.
    virtual GpadHresult getVidPid(uint32_t* vidPid) = 0;
    // DIPROP_RANGE of every axis (the whole device); min must be below max.
    virtual GpadHresult setRange(int32_t min, int32_t max) = 0;
    // DIPROP_GUIDANDPATH: the path of the device's raw HID node, or the
    // device's own path where it has no such node (UTF-8).
    virtual GpadHresult getPath(std::string* path) = 0;
    // DIPROP_GETPORTDISPLAYNAME: "USB Composite Device" for a pad on USB.
    virtual GpadHresult getPortDisplayName(std::string* name) = 0;
    virtual GpadHresult acquire() = 0;
    virtual GpadHresult poll() = 0;
    virtual GpadHresult getDeviceState(GpadJoyState2* state) = 0;
};

// An IDirectInput8.
class GpadDinput {
public:
    virtual ~GpadDinput() = default;
    // Called for each attached game controller in order; false stops the walk.
    using EnumCallback = bool (*)(const GpadDeviceInstance& device, void* context);
    // EnumDevices of the attached game controllers (DI8DEVCLASS_GAMECTRL,
    // DIEDFL_ATTACHEDONLY).
    virtual GpadHresult enumDevices(EnumCallback callback, void* context) = 0;
    // CreateDevice; GPAD_DIERR_DEVICENOTREG for an instance that is not attached.
    virtual GpadHresult createDevice(const GpadGuid& instance, std::unique_ptr<GpadDinputDevice>* device) = 0;
};

// DirectInput8Create.
GpadHresult gpadDirectInput8Create(std::unique_ptr<GpadDinput>* out);

// Whether the product (its vendor and product ids: the first 32 bits of the
// product GUID) is served by XInput; false when that cannot be told.
bool gpadIsXinputProduct(const GpadGuid& product);

// --- HID output reports ---------------------------------------------------

using GpadHidHandle = int;
inline constexpr GpadHidHandle GPAD_HID_INVALID = -1;

// Opens a device's raw HID node (the path getPath gave) for output reports;
// GPAD_HID_INVALID when the path is not such a node or cannot be opened.
GpadHidHandle gpadHidOpen(const std::string& path);
// Starts writing one output report and returns at once: true when the report
// was handed over, false when it could not be (the node is busy or gone).
bool gpadHidWrite(GpadHidHandle handle, const uint8_t* report, size_t length);
void gpadHidClose(GpadHidHandle handle);

// --- Hot-plug -------------------------------------------------------------

// Called when a game controller came or went, on the thread that noticed (the
// one in gpadPump, or a simulated plug). Null: nobody is told.
using GpadDeviceChangeFn = void (*)();
void gpadSetDeviceChangeHandler(GpadDeviceChangeFn handler);

// Lets the back end take in what its devices did since the last call (new
// states, devices that came or went); the poll thread calls it once a pass.
void gpadPump();

// The back end in use: "sdl" or "simulated". The first call of the layer
// chooses it: the host's controllers, unless the environment variable
// KBO_GAMEPAD_DRIVER is "simulated" or SDL cannot start (then simulated
// pads, none attached).
std::string gpadDriverName();
