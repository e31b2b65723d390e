/*
 * Translates between key names and key codes through two tables. names() holds the strings in code
 * order, and codesByName() sorts views of them, paired with their codes, for a binary search that
 * ignores ASCII case. A code is nothing but the position at which buildNames adds the name, so
 * inserting or moving an entry shifts the codes after it away from the header's constants.
 */
#include "ui/keys/UiKeyCodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

using NameTable = std::array<std::string, UI_KEY_COUNT>;

// Index plus 2 is the code: "Shift" at index 4 is UI_KEY_SHIFT, 6.
constexpr const char* kKeys2To35[] = { "Backspace", "Tab", "Clear", "Enter", "Shift", "Ctrl", "Alt", "Pause",
    "CapsLock", "Kana", "Junja", "Final", "Hanja", "Esc", "Convert", "Nonconvert", "Accept", "Modechange",
    "Space", "PgUp", "PgDn", "End", "Home", "Left", "Up", "Right", "Down", "Select", "Print", "Execute",
    "Snapshot", "Insert", "Delete", "Help" };

constexpr const char* kPadButtons[UI_KEY_GAMEPAD_BUTTONS] = { "GamepadDpadUp", "GamepadDpadDown",
    "GamepadDpadLeft", "GamepadDpadRight", "GamepadStart", "GamepadBack", "GamepadLeftThumb",
    "GamepadRightThumb", "GamepadLeftShoulder", "GamepadRightShoulder", "GamepadA", "GamepadB", "GamepadX",
    "GamepadY", "GamepadLStickUp", "GamepadLStickDown", "GamepadLStickLeft", "GamepadLStickRight",
    "GamepadRStickUp", "GamepadRStickDown", "GamepadRStickLeft", "GamepadRStickRight", "GamepadLTrigger",
    "GamepadRTrigger" };

// The table ordered by code.
NameTable buildNames()
{
    NameTable t;
    int c = 0;
    // The index isn't checked, so the calls below must add up to exactly UI_KEY_COUNT names.
    auto add = [&](std::string name) { t[c++] = std::move(name); };
    add("");
    add("Undefined");
    for (const char* n : kKeys2To35)
        add(n);
    for (char d = '0'; d <= '9'; ++d)
        add(std::string(1, d));
    for (char l = 'A'; l <= 'Z'; ++l)
        add(std::string(1, l));
    for (const char* n : { "WinCmd", "Apps", "Sleep" })
        add(n);
    for (int d = 0; d <= 9; ++d)
        add("Num" + std::to_string(d));
    for (const char* n : { "Mul", "Add", "Separator", "Sub", "Decimal", "Div" })
        add(n);
    for (int f = 1; f <= 24; ++f)
        add("F" + std::to_string(f));
    for (const char* n : { "NumLock", "ScrlLock", "Oem1", "OemPlus", "OemComma", "OemMinus", "OemPeriod" })
        add(n);
    for (int o = 2; o <= 8; ++o)
        add("Oem" + std::to_string(o));
    for (const char* n : { "OemBackSlash", "MouseLButton", "MouseMButton", "MouseRButton", "MouseXButton1",
             "MouseXButton2", "Shake", "MouseWheelUp", "MouseWheelDown" })
        add(n);
    // Pad 0 has no suffix. "GamepadA" is button 10, so "GamepadA.2" gets 138 + 24 * 2 + 10 = 196.
    for (int pad = 0; pad < UI_KEY_GAMEPAD_PADS; ++pad)
        for (const char* b : kPadButtons)
            add(pad == 0 ? std::string(b) : std::string(b) + "." + std::to_string(pad));
    return t;
}

const NameTable& names()
{
    static const NameTable table = buildNames();
    return table;
}

// Bytes outside "A" to "Z" pass unchanged, whatever the locale.
unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Byte-wise over the lower-cased names; on an equal common part the shorter
// name orders first.
bool lessNoCase(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

// The table ordered by name.
using CodeTable = std::array<std::pair<std::string_view, int>, UI_KEY_COUNT>;

const CodeTable& codesByName()
{
    // The views stay valid because the strings in names() are static and never change.
    static const CodeTable table = [] {
        CodeTable t;
        for (int c = 0; c < UI_KEY_COUNT; ++c)
            t[c] = { names()[c], c };
        std::sort(
            t.begin(), t.end(), [](const auto& a, const auto& b) { return lessNoCase(a.first, b.first); });
        return t;
    }();
    return table;
}

} // namespace

int uiKeyNameToCode(std::string_view name)
{
    const CodeTable& t = codesByName();
    const auto it = std::lower_bound(t.begin(), t.end(), name,
        [](const auto& entry, std::string_view n) { return lessNoCase(entry.first, n); });
    // lower_bound gives the first entry not below the name; if the name is below that entry, they
    // differ. "f1" stops at "F1", which orders before "F10".
    if (it == t.end() || lessNoCase(name, it->first))
        return UI_KEY_UNDEFINED;
    return it->second;
}

const std::string& uiKeyCodeToName(int code)
{
    return names()[code >= 0 && code < UI_KEY_COUNT ? code : UI_KEY_UNDEFINED];
}

bool uiIsKeyCodeAccepted(int code)
{
    // The gaps leave out 87 "Separator" and 89 "Decimal"; 129 "OemBackSlash" lies just past the
    // last range.
    return code == 20 || (code >= 36 && code <= 71) || (code >= 75 && code <= 86) || code == 88 || code == 90
        || (code >= 117 && code <= 128);
}
