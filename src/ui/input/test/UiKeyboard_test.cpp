// The virtual-key table, the extended keys and the scan codes the guest
// receives. Codes are the internal key codes (names in the comments).

#include "ui/input/UiKeys.h"
#include "ui/keys/UiKeyboard.h"

#include <gtest/gtest.h>

TEST(UiKeyboard, VirtualKeyTableHas129PairsByItsRules)
{
    int pairs = 0;
    for (uint32_t vk = 0; vk < 256; ++vk)
        pairs += uiVkToKeyCode(vk) != 1;
    EXPECT_EQ(pairs, 129);

    const struct {
        uint32_t vk;
        int code;
    } cases[] = {
        { 0x08, 2 }, // Backspace
        { 0x0D, 5 }, // Enter
        { 0x10, 6 }, // the generic Shift
        { 0x11, 7 }, // Ctrl
        { 0x12, 8 }, // Alt
        { 0x14, 10 }, // CapsLock
        { 0x15, 11 }, // Kana
        { 0x19, 14 }, // Hanja
        { 0x1B, 15 }, // Esc: code = vk - 12
        { 0x20, 20 }, // Space
        { 0x30, 36 }, // "0"
        { 0x39, 45 }, // "9"
        { 0x41, 46 }, // "A": code = vk - 19
        { 0x5A, 71 }, // "Z"
        { 0x5B, 72 }, // left Windows key: WinCmd
        { 0x5C, 72 }, // right Windows key: WinCmd
        { 0x5D, 73 }, // Apps
        { 0x5F, 74 }, // Sleep: code = vk - 21
        { 0x60, 75 }, // Num0
        { 0x6F, 90 }, // Div
        { 0x70, 91 }, // F1
        { 0x87, 114 }, // F24
        { 0x90, 115 }, // NumLock
        { 0x91, 116 }, // ScrlLock
        { 0xBA, 117 }, // Oem1: code = vk - 69
        { 0xC0, 123 }, // Oem3
        { 0xDB, 124 }, // Oem4: code = vk - 95
        { 0xDF, 128 }, // Oem8
        { 0xE2, 129 }, // OemBackSlash
        // Keys without an entry become "Undefined".
        { 0xA0, 1 }, // left Shift, as the keyboard hook reports it
        { 0xA5, 1 }, // right Alt
        { 0x16, 1 },
        { 0x1A, 1 },
        { 0x5E, 1 },
        { 0xAD, 1 }, // volume mute
        { 0xFF, 1 },
        { 0x100, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiVkToKeyCode(c.vk), c.code) << std::hex << c.vk;
}

TEST(UiKeyboard, ReverseTableGivesTheFirstVirtualKeyOfEachCode)
{
    for (int code = 2; code <= 129; ++code) {
        const uint32_t vk = uiKeyCodeToVk(code);
        ASSERT_NE(vk, 0u) << code;
        EXPECT_EQ(uiVkToKeyCode(vk), code);
    }
    EXPECT_EQ(uiKeyCodeToVk(72), 0x5Bu); // WinCmd: the left Windows key
    EXPECT_EQ(uiKeyCodeToVk(6), 0x10u); // Shift: the generic key
    // No key, Undefined, mouse, Shake, wheel and gamepad codes, and codes
    // outside the table have none.
    for (int code : { 0, 1, 130, 134, 135, 137, 138, 233, 234, -1 })
        EXPECT_EQ(uiKeyCodeToVk(code), 0u) << code;
}

TEST(UiKeyboard, ExtendedKeysAreTheNavigationBlockWinCmdAndApps)
{
    for (int code = 0; code < 234; ++code) {
        const bool expected = (code >= 21 && code <= 28) || code == 72 || code == 73;
        EXPECT_EQ(uiIsExtendedKeyCode(code), expected) << code;
    }
}

TEST(UiKeyboard, ScanCodesAreSetOneWithThePrefixOfExtendedKeys)
{
    const struct {
        int code;
        uint32_t scan;
    } cases[] = {
        { 25, 0xE04B }, // Left: extended
        { 21, 0xE049 }, // PgUp
        { 24, 0xE047 }, // Home
        { 28, 0xE050 }, // Down
        { 72, 0xE05B }, // WinCmd
        { 73, 0xE05D }, // Apps
        { 34, 0x53 }, // Delete: not in the extended set
        { 33, 0x52 }, // Insert
        { 80, 0x4C }, // Num5
        { 90, 0x35 }, // Div
        { 89, 0x53 }, // Decimal
        { 15, 0x01 }, // Esc
        { 2, 0x0E }, // Backspace
        { 5, 0x1C }, // Enter
        { 6, 0x2A }, // Shift
        { 7, 0x1D }, // Ctrl
        { 8, 0x38 }, // Alt
        { 20, 0x39 }, // Space
        { 36, 0x0B }, // "0"
        { 37, 0x02 }, // "1"
        { 46, 0x1E }, // "A"
        { 71, 0x2C }, // "Z"
        { 91, 0x3B }, // F1
        { 101, 0x57 }, // F11
        { 103, 0x64 }, // F13
        { 114, 0x76 }, // F24
        { 115, 0x45 }, // NumLock
        { 117, 0x27 }, // Oem1
        { 118, 0x0D }, // OemPlus
        { 123, 0x29 }, // Oem3
        { 129, 0x56 }, // OemBackSlash
        { 128, 0 }, // Oem8: no key of the standard layout
        { 130, 0 }, // MouseLButton: no virtual key
        { 148, 0 }, // GamepadA
        { 0, 0 },
        { -1, 0 },
        { 234, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiKeyCodeToScanCode(c.code), c.scan) << c.code;
}

TEST(UiKeyboard, CharacterOfACodeWithoutVirtualKeyIsEmpty)
{
    for (int code : { 0, 1, 130, 148, 234, -1 })
        EXPECT_EQ(uiKeyCodeToChar(code), "") << code;
}
