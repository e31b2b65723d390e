// DirectInput pads: the mapping table, the conversion into the XInput layout
// and the Sony pads' rumble reports.

#include "ui/input/UiGamepadDevices.h"

#include "utl/UtlGlTexture.h"
#include "xpl/Xlog.h"

namespace {

constexpr uint32_t vidPidWord(uint16_t vendor, uint16_t product)
{
    return static_cast<uint32_t>(product) << 16 | vendor;
}

// The seed byte of a Bluetooth output report's CRC (the HID transaction
// header of an output report).
constexpr uint8_t kBluetoothCrcSeed = 0xA2;

// Writes the CRC-32 of the seed and report bytes 0..73 into bytes 74..77,
// least significant byte first.
void sealBluetoothReport(std::vector<uint8_t>& r)
{
    uint8_t covered[75];
    covered[0] = kBluetoothCrcSeed;
    std::copy(r.begin(), r.begin() + 74, covered + 1);
    const uint32_t crc = utlCrc32(covered, sizeof(covered));
    for (int i = 0; i < 4; ++i)
        r[74 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

} // namespace

const std::vector<UiDinputMapping>& uiDinputMappings()
{
    // name, VID/PID, then the buttons of A, B, X, Y, LB, RB, Start, Back, LThumb, RThumb, LT, RT; POV hat
    static const std::vector<UiDinputMapping> list = {
        { "[BETOP CONTROLLER]", vidPidWord(0x11C0, 0x5505), 2, 1, 3, 0, 4, 5, 9, 8, 10, 11, 6, 7, 0 },
        { "Wireless Controller", vidPidWord(0x054C, 0x09CC), 1, 2, 0, 3, 4, 5, 9, 8, 10, 11, 6, 7, 0 },
        { "BETOP 2175 BFM", vidPidWord(0x20BC, 0x5500), 0, 1, 3, 4, 6, 7, 11, 10, 13, 14, 8, 9, 0 },
        { "Flydigi 2.4G Android", vidPidWord(0x04B4, 0x2410), 0, 1, 2, 3, 6, 7, 11, 10, 12, 13, 8, 9, 0 },
        // The same ids as the third entry: only ever chosen by its name.
        { "Logitech Dual Action", vidPidWord(0x20BC, 0x5500), 1, 2, 0, 3, 4, 5, 9, 8, 10, 11, 6, 7, 0 },
    };
    return list;
}

const UiDinputMapping* uiChooseDinputMapping(
    const std::vector<UiDinputMapping>& list, const std::string& productName, uint32_t vidPid)
{
    const UiDinputMapping* fallback = nullptr;
    for (const UiDinputMapping& m : list) {
        if (m.name == productName || m.vidPid == vidPid)
            return &m;
        if (m.vidPid == 0 && !fallback)
            fallback = &m;
    }
    return fallback;
}

int32_t getSubTypeUsingProductAndVendorId(uint32_t vidPid)
{
    const uint16_t vendor = vidPid & 0xFFFF;
    const uint16_t product = vidPid >> 16;
    if (vendor == 0x054C && (product == 0x05C4 || product == 0x09CC)) {
        XLOGI(XLOG_MOD_UIGAMEPAD, "Dualshock Controller");
        return UI_DINPUT_DUALSHOCK4;
    }
    if (vendor == 0x054C && product == 0x0CE6) {
        XLOGI(XLOG_MOD_UIGAMEPAD, "Dualsense Controller");
        return UI_DINPUT_DUALSENSE;
    }
    XLOGI(XLOG_MOD_UIGAMEPAD, "Genric Controller");
    return UI_DINPUT_GENERIC;
}

uint16_t uiPovToButtons(int32_t pov)
{
    constexpr uint16_t up = GPAD_XINPUT_DPAD_UP, down = GPAD_XINPUT_DPAD_DOWN;
    constexpr uint16_t left = GPAD_XINPUT_DPAD_LEFT, right = GPAD_XINPUT_DPAD_RIGHT;
    if (pov < 0)
        return 0; // centred
    if (pov == 0)
        return up;
    if (pov < 9000)
        return up | right;
    if (pov == 9000)
        return right;
    if (pov < 18000)
        return right | down;
    if (pov == 18000)
        return down;
    if (pov < 27000)
        return down | left;
    if (pov == 27000)
        return left;
    return left | up;
}

UiGamepadState convertDinputState(const GpadJoyState2& js, const UiDinputMapping& m)
{
    UiGamepadState s;
    GpadXinputGamepad& g = s.gamepad;
    if (m.pov >= 0 && m.pov < 4)
        g.buttons |= uiPovToButtons(static_cast<int32_t>(js.pov[m.pov]));
    auto down = [&js](int32_t button) { return button >= 0 && button < 128 && (js.buttons[button] & 0x80); };
    const std::pair<int32_t, uint16_t> buttons[] = {
        { m.a, GPAD_XINPUT_A },
        { m.b, GPAD_XINPUT_B },
        { m.x, GPAD_XINPUT_X },
        { m.y, GPAD_XINPUT_Y },
        { m.leftShoulder, GPAD_XINPUT_LEFT_SHOULDER },
        { m.rightShoulder, GPAD_XINPUT_RIGHT_SHOULDER },
        { m.start, GPAD_XINPUT_START },
        { m.back, GPAD_XINPUT_BACK },
        { m.leftThumb, GPAD_XINPUT_LEFT_THUMB },
        { m.rightThumb, GPAD_XINPUT_RIGHT_THUMB },
    };
    for (const auto& [button, bit] : buttons)
        if (down(button))
            g.buttons |= bit;
    if (down(m.leftTrigger))
        g.leftTrigger = 128;
    if (down(m.rightTrigger))
        g.rightTrigger = 128;
    g.thumbLX = static_cast<int16_t>(js.lX);
    g.thumbLY = static_cast<int16_t>(-js.lY);
    g.thumbRX = static_cast<int16_t>(js.lZ);
    g.thumbRY = static_cast<int16_t>(-js.lRz);
    return s;
}

std::vector<uint8_t> uiGamepadRumbleReport(int32_t subtype, bool wired, uint16_t left, uint16_t right)
{
    const uint8_t l = static_cast<uint8_t>(left);
    const uint8_t r = static_cast<uint8_t>(right);
    std::vector<uint8_t> report;
    if (subtype == UI_DINPUT_DUALSHOCK4 && wired) {
        report.assign(32, 0);
        report[0] = 0x05; // report id
        report[1] = 0xFF; // flags: motors and lights
        report[4] = r;
        report[5] = l;
    } else if (subtype == UI_DINPUT_DUALSHOCK4) {
        report.assign(78, 0);
        report[0] = 0x11; // report id
        report[1] = 0xC0;
        report[3] = 0x07;
        report[6] = r;
        report[7] = l;
        sealBluetoothReport(report);
    } else if (subtype == UI_DINPUT_DUALSENSE && wired) {
        report.assign(48, 0);
        report[0] = 0x02; // report id
        report[1] = 0xFF;
        report[2] = 0xF7;
        report[3] = r;
        report[4] = l;
    } else if (subtype == UI_DINPUT_DUALSENSE) {
        report.assign(78, 0);
        report[0] = 0x31; // report id
        report[1] = 0x02;
        report[2] = 0xFF;
        report[3] = 0xF7;
        report[4] = r;
        report[5] = l;
        sealBluetoothReport(report);
    }
    return report;
}

UiGamepadDinput::UiGamepadDinput() { kind = UI_GAMEPAD_KIND_DINPUT; }

UiGamepadDinput::~UiGamepadDinput()
{
    // The node goes with the pad (a rescan would otherwise leave one open
    // for every pad it drops).
    gpadHidClose(hidHandle);
}

void UiGamepadDinput::vibrate(uint16_t left, uint16_t right)
{
    if (subtype == UI_DINPUT_GENERIC || hidHandle == GPAD_HID_INVALID)
        return;
    const std::vector<uint8_t> report = uiGamepadRumbleReport(subtype, wired, left, right);
    // Never waits: a report the node cannot take now is dropped (the next
    // pass sends the current one again).
    gpadHidWrite(hidHandle, report.data(), report.size());
}

void UiGamepadDinput::getDeviceState()
{
    GpadHresult hr = device->acquire();
    if (gpadFailed(hr)) {
        XLOGE(XLOG_MOD_UIGAMEPAD, "Failed to acquire game controller (0x{:x})\n", static_cast<uint32_t>(hr));
        return;
    }
    device->poll();
    GpadJoyState2 js;
    hr = device->getDeviceState(&js);
    if (gpadFailed(hr)) {
        // Nothing of a failed read is processed.
        XLOGE(XLOG_MOD_UIGAMEPAD, "Failed to get controller state (0x{:x})\n", static_cast<uint32_t>(hr));
        return;
    }
    const UiGamepadState s = convertDinputState(js, *mapping);
    processState(*this, s);
    previousState = s;
}
