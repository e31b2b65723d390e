#include "ui/keys/UiKeyCodes.h"
#include "ui/keys/UiKeyboard.h"

#include "xwin/Xwin.h"

#include <gtest/gtest.h>

// The scan codes are the window system's mapping of each key's virtual key
// on the standard layout, with 0xE000 on the extended keys: the two tables
// must not drift apart.
TEST(UiKeyCodes, ScanCodesAreTheWindowSystemsMappingOfEveryKey)
{
    for (int code = 0; code < UI_KEY_COUNT + 2; ++code) {
        const uint32_t vk = uiKeyCodeToVk(code);
        uint32_t expected = vk ? xwinMapVirtualKey(vk, XWIN_MAPVK_VK_TO_VSC) : 0;
        if (expected && uiIsExtendedKeyCode(code))
            expected |= 0xE000;
        EXPECT_EQ(uiKeyCodeToScanCode(code), expected) << uiKeyCodeToName(code);
    }
    EXPECT_EQ(uiKeyCodeToScanCode(-1), 0u);
}
