#include "ui/input/UiKeyboard.h"
#include "ui/input/UiKeys.h"

#include "xwin/Xwin.h"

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
    const uint32_t vk = uiKeyCodeToVk(code);
    if (!vk)
        return 0;
    uint32_t scan = xwinMapVirtualKey(vk, XWIN_MAPVK_VK_TO_VSC);
    if (isExtended(uiVkToKeyCode(vk)))
        scan |= 0xE000;
    return scan;
}

std::string uiKeyCodeToChar(int code)
{
    const uint32_t vk = uiKeyCodeToVk(code);
    return vk ? xwinVkToText(vk) : std::string();
}
