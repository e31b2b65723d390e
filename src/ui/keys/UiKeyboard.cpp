#include "ui/keys/UiKeyboard.h"
#include "ui/keys/UiKeyCodes.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kUndefined = 1;
constexpr int kCodes = 234;

// The virtual-key table: 129 pairs of (virtual key, internal key code).
struct VkTables {
    std::array<int16_t, 256> codeOfVk {}; // 0: no entry
    std::array<uint8_t, kCodes> vkOfCode {}; // the first virtual key listed for a code
    int pairs = 0;

    void add(int vk, int code)
    {
        codeOfVk[vk] = static_cast<int16_t>(code);
        if (!vkOfCode[code])
            vkOfCode[code] = static_cast<uint8_t>(vk);
        ++pairs;
    }
    void range(int firstVk, int lastVk, int firstCode)
    {
        for (int vk = firstVk; vk <= lastVk; ++vk)
            add(vk, firstCode + (vk - firstVk));
    }

    VkTables()
    {
        add(0x08, 2); // Backspace
        add(0x09, 3); // Tab
        add(0x0C, 4); // Clear
        add(0x0D, 5); // Enter
        range(0x10, 0x14, 6); // Shift, Ctrl, Alt, Pause, CapsLock
        add(0x15, 11); // Kana
        add(0x17, 12); // Junja
        add(0x18, 13); // Final
        add(0x19, 14); // Hanja
        range(0x1B, 0x39, 15); // Esc .. "9"
        range(0x41, 0x5B, 46); // "A" .. "Z", left Windows key: WinCmd
        add(0x5C, 72); // right Windows key: WinCmd too
        add(0x5D, 73); // Apps
        range(0x5F, 0x87, 74); // Sleep, Num0 .. Num9, Mul .. Div, F1 .. F24
        range(0x90, 0x91, 115); // NumLock, ScrlLock
        range(0xBA, 0xC0, 117); // Oem1 .. Oem3
        range(0xDB, 0xDF, 124); // Oem4 .. Oem8
        add(0xE2, 129); // OemBackSlash
    }
};

const VkTables& tables()
{
    static const VkTables t;
    return t;
}

// The set-1 scan code of each keyboard key (codes 0..129) on the standard
// layout, without the 0xE0 prefix of the extended keys; 0: none.
constexpr std::array<uint8_t, 130> kScanOfCode = {
    0x00, 0x00, 0x0E, 0x0F, 0x4C, 0x1C, 0x2A, 0x1D, 0x38, 0x45, // 0..9
    0x3A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // 10..19
    0x39, 0x49, 0x51, 0x4F, 0x47, 0x4B, 0x48, 0x4D, 0x50, 0x00, // 20..29
    0x00, 0x00, 0x54, 0x52, 0x53, 0x00, 0x0B, 0x02, 0x03, 0x04, // 30..39
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x1E, 0x30, 0x2E, 0x20, // 40..49
    0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, // 50..59
    0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, // 60..69
    0x15, 0x2C, 0x5B, 0x5D, 0x5F, 0x52, 0x4F, 0x50, 0x51, 0x4B, // 70..79
    0x4C, 0x4D, 0x47, 0x48, 0x49, 0x37, 0x4E, 0x00, 0x4A, 0x53, // 80..89
    0x35, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, // 90..99
    0x44, 0x57, 0x58, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, // 100..109
    0x6B, 0x6C, 0x6D, 0x6E, 0x76, 0x45, 0x46, 0x27, 0x0D, 0x33, // 110..119
    0x0C, 0x34, 0x35, 0x29, 0x1A, 0x2B, 0x1B, 0x28, 0x00, 0x56, // 120..129
};

bool isExtended(int code) { return (code >= 21 && code <= 28) || code == 72 || code == 73; }

} // namespace

int uiVkToKeyCode(uint32_t vk)
{
    if (vk >= 256)
        return kUndefined;
    const int code = tables().codeOfVk[vk];
    return code ? code : kUndefined;
}

uint32_t uiKeyCodeToVk(int code)
{
    if (code < 0 || code >= kCodes)
        return 0;
    return tables().vkOfCode[code];
}

bool uiIsExtendedKeyCode(int code) { return isExtended(code); }

uint32_t uiKeyCodeToScanCode(int code)
{
    if (code < 0 || code >= static_cast<int>(kScanOfCode.size()) || !kScanOfCode[code])
        return 0;
    return isExtended(code) ? 0xE000u | kScanOfCode[code] : kScanOfCode[code];
}
