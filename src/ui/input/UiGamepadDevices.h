#pragma once
// The pads of the gamepad layer, the DirectInput mapping table, the state
// conversion, the rumble reports and the state processing. The layer's own
// code and its tests use these; others go through ui/input/UiGamepad.h.

#include "gamepad/Gpad.h"
#include "ui/input/UiGamepad.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A pad's state in the XInput layout.
using UiGamepadState = GpadXinputState;

inline constexpr int32_t UI_GAMEPAD_KIND_XINPUT = 1;
inline constexpr int32_t UI_GAMEPAD_KIND_DINPUT = 2;

class UiGamepad {
public:
    virtual ~UiGamepad();
    // Sets both motors (only the DirectInput pads' low bytes count).
    virtual void vibrate(uint16_t left, uint16_t right) = 0;
    // Reads the device and processes the new state.
    virtual void getDeviceState() = 0;

    int32_t index = -1; // the pad number of its key codes and analog records
    UiGamepadState previousState; // the last processed state
    std::string name; // the DirectInput product name; empty for XInput pads
    int32_t kind = 0; // UI_GAMEPAD_KIND_*
};

class UiGamepadXinput final : public UiGamepad {
public:
    explicit UiGamepadXinput(int32_t userIndex);
    void vibrate(uint16_t left, uint16_t right) override;
    void getDeviceState() override;
};

// A mapping of a DirectInput pad's buttons onto the XInput layout.
struct UiDinputMapping {
    std::string name;
    uint32_t vidPid = 0; // vendor id in the low, product id in the high 16 bits
    int32_t a = 0, b = 0, x = 0, y = 0;
    int32_t leftShoulder = 0, rightShoulder = 0;
    int32_t start = 0, back = 0;
    int32_t leftThumb = 0, rightThumb = 0;
    int32_t leftTrigger = 0, rightTrigger = 0;
    int32_t pov = 0; // the POV hat read as the d-pad
};

// The built-in mappings in search order.
const std::vector<UiDinputMapping>& uiDinputMappings();
// The first entry whose name is the product name or whose VID/PID word is
// the device's; an entry with VID/PID word 0 serves as a fall-back; null
// when none fits.
const UiDinputMapping* uiChooseDinputMapping(
    const std::vector<UiDinputMapping>& list, const std::string& productName, uint32_t vidPid);

inline constexpr int32_t UI_DINPUT_GENERIC = 0;
inline constexpr int32_t UI_DINPUT_DUALSHOCK4 = 1;
inline constexpr int32_t UI_DINPUT_DUALSENSE = 2;
// The subtype of a VID/PID word (logs "Dualshock Controller", ...).
int32_t getSubTypeUsingProductAndVendorId(uint32_t vidPid);

class UiGamepadDinput final : public UiGamepad {
public:
    UiGamepadDinput();
    ~UiGamepadDinput() override; // releases the device, closes the HID node
    void vibrate(uint16_t left, uint16_t right) override;
    void getDeviceState() override;

    std::string devicePath;
    GpadHidHandle hidHandle = GPAD_HID_INVALID;
    bool wired = true;
    int32_t subtype = UI_DINPUT_GENERIC;
    GpadGuid instanceGuid;
    std::unique_ptr<GpadDinputDevice> device;
    const UiDinputMapping* mapping = nullptr; // not owned
};

// A DirectInput state in the XInput layout (the packet number stays 0).
UiGamepadState convertDinputState(const GpadJoyState2& state, const UiDinputMapping& mapping);
// The d-pad bits of a POV hat value (hundredths of a degree; negative: centred).
uint16_t uiPovToButtons(int32_t pov);

// The rumble output report of a Sony pad (empty for a generic pad): only
// the low byte of each motor value is sent.
std::vector<uint8_t> uiGamepadRumbleReport(int32_t subtype, bool wired, uint16_t left, uint16_t right);

// Turns the difference between the pad's previous state and the new one into
// key events, the console-mode call and the analog record. The caller stores
// the new state as previousState afterwards.
void processState(UiGamepad& pad, const UiGamepadState& state);

// Queues one key event of the pad (its pad-0 code) to the application's
// thread; pads outside 0..3 give none.
void uiGamepadPostKeyEvent(int code, bool pressed, const UiGamepad& pad);

// The pads listed now: (index, kind, name) of each, in list order.
struct UiGamepadInfo {
    int32_t index;
    int32_t kind;
    std::string name;
    bool operator==(const UiGamepadInfo&) const = default;
};
std::vector<UiGamepadInfo> uiGamepadList();
