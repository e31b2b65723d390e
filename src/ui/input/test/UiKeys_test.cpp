// The key-name tables: all 234 codes both ways, the name lookup's case and
// ordering rules, the display texts and the printable-key set.

#include "ui/input/UiKeys.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// Codes 0 to 137, one name a code, spelled out.
const char* const kKeyboardAndMouse[] = {
    "", "Undefined", // 0, 1
    "Backspace", "Tab", "Clear", "Enter", "Shift", "Ctrl", "Alt", "Pause", "CapsLock", "Kana", // 2..11
    "Junja", "Final", "Hanja", "Esc", "Convert", "Nonconvert", "Accept", "Modechange", "Space",
    "PgUp", // 12..21
    "PgDn", "End", "Home", "Left", "Up", "Right", "Down", "Select", "Print", "Execute", // 22..31
    "Snapshot", "Insert", "Delete", "Help", // 32..35
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", // 36..45
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", // 46..58
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", // 59..71
    "WinCmd", "Apps", "Sleep", // 72..74
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9", // 75..84
    "Mul", "Add", "Separator", "Sub", "Decimal", "Div", // 85..90
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", // 91..102
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", // 103..114
    "NumLock", "ScrlLock", // 115, 116
    "Oem1", "OemPlus", "OemComma", "OemMinus", "OemPeriod", // 117..121
    "Oem2", "Oem3", "Oem4", "Oem5", "Oem6", "Oem7", "Oem8", "OemBackSlash", // 122..129
    "MouseLButton", "MouseMButton", "MouseRButton", "MouseXButton1", "MouseXButton2", // 130..134
    "Shake", "MouseWheelUp", "MouseWheelDown", // 135..137
};
static_assert(std::size(kKeyboardAndMouse) == 138);

// Gamepad buttons 0 to 23; pad p adds ".p" for p = 1..3.
const char* const kPadBase[] = { "GamepadDpadUp", "GamepadDpadDown", "GamepadDpadLeft", "GamepadDpadRight",
    "GamepadStart", "GamepadBack", "GamepadLeftThumb", "GamepadRightThumb", "GamepadLeftShoulder",
    "GamepadRightShoulder", "GamepadA", "GamepadB", "GamepadX", "GamepadY", "GamepadLStickUp",
    "GamepadLStickDown", "GamepadLStickLeft", "GamepadLStickRight", "GamepadRStickUp", "GamepadRStickDown",
    "GamepadRStickLeft", "GamepadRStickRight", "GamepadLTrigger", "GamepadRTrigger" };

std::vector<std::string> expectedNames()
{
    std::vector<std::string> names(std::begin(kKeyboardAndMouse), std::end(kKeyboardAndMouse));
    for (const char* suffix : { "", ".1", ".2", ".3" })
        for (const char* base : kPadBase)
            names.push_back(std::string(base) + suffix);
    return names;
}

std::string withCase(std::string s, int (*f)(int))
{
    std::transform(s.begin(), s.end(), s.begin(), [f](unsigned char c) { return static_cast<char>(f(c)); });
    return s;
}

TEST(UiKeys, EveryCodeBothWaysInAnyCase)
{
    const std::vector<std::string> names = expectedNames();
    ASSERT_EQ(names.size(), static_cast<size_t>(UI_KEY_COUNT));
    for (int code = 0; code < UI_KEY_COUNT; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(uiKeyCodeToName(code), names[code]);
        EXPECT_EQ(uiKeyNameToCode(names[code]), code);
        EXPECT_EQ(uiKeyNameToCode(withCase(names[code], ::tolower)), code);
        EXPECT_EQ(uiKeyNameToCode(withCase(names[code], ::toupper)), code);
    }
}

TEST(UiKeys, CodesNamedInTheDesign)
{
    struct Case {
        const char* name;
        int code;
    } const cases[] = {
        { "Esc", 15 },
        { "eSC", 15 },
        { "GamepadA", 148 },
        { "gamepada.1", 172 },
        { "GamepadRTrigger.3", 233 },
        { "GamepadDpadUp.1", 162 },
        { "MouseWheelDown", 137 },
        { "Shake", 135 },
        { "Oem8", 128 },
        // Nothing is trimmed, and neither prefixes nor extensions of a name match.
        { " Esc", UI_KEY_UNDEFINED },
        { "Esc ", UI_KEY_UNDEFINED },
        { "Es", UI_KEY_UNDEFINED },
        { "Escape", UI_KEY_UNDEFINED },
        { "Gamepad", UI_KEY_UNDEFINED },
        { "GamepadA.4", UI_KEY_UNDEFINED },
        { "F25", UI_KEY_UNDEFINED },
        { "Undefined", UI_KEY_UNDEFINED },
        { "", UI_KEY_NONE },
    };
    for (const Case& c : cases)
        EXPECT_EQ(uiKeyNameToCode(c.name), c.code) << '"' << c.name << '"';
    EXPECT_EQ(
        uiKeyNameToCode(std::string_view("A\0", 2)), UI_KEY_UNDEFINED); // the zero is a byte of the name
    EXPECT_EQ(uiGamepadKeyCode(1, UiPadA), 172);
    for (int code : { -1, 234, 100000, INT32_MIN })
        EXPECT_EQ(uiKeyCodeToName(code), "Undefined") << code;
}

// Answers every source text with a marked copy, so a test sees which texts
// went through the translator and under which context.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QStringLiteral("<%1:%2>").arg(QLatin1String(context), QLatin1String(source));
    }
};

TEST(UiKeys, DisplayNames)
{
    // Without a translator the source texts show.
    EXPECT_EQ(uiKeyDisplayName(34), "Delete key");
    EXPECT_EQ(uiKeyDisplayName(33), "Insert");

    int argc = 1;
    char arg0[] = "UiKeys_test";
    char* argv[] = { arg0, nullptr };
    QCoreApplication app(argc, argv);
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    struct Case {
        int code;
        const char* text;
    } const cases[] = {
        { 34, "<QObject:Delete key>" }, { 33, "<QObject:Insert>" }, { 2, "<QObject:Backspace>" },
        { 74, "<QObject:Sleep>" }, { 89, "<QObject:Decimal>" }, { 87, "<QObject:Separator>" },
        // Names shown as they are.
        { 15, "Esc" }, { 6, "Shift" }, { 91, "F1" }, { 3, "Tab" }, { 90, "Div" }, { 172, "GamepadA.1" },
        { 130, "MouseLButton" }, { 1, "Undefined" }, { 234, "Undefined" }, { -1, "Undefined" }, { 0, "" },
        // Punctuation keys show what they type in the X server's layout
        // (UiX11_test).
    };
    for (const Case& c : cases)
        EXPECT_EQ(uiKeyDisplayName(c.code), c.text) << c.code;
    QCoreApplication::removeTranslator(&translator);
}

TEST(UiKeys, PrintableKeys)
{
    std::vector<int> accepted;
    for (int code = -1; code <= UI_KEY_COUNT; ++code)
        if (uiIsKeyCodeAccepted(code))
            accepted.push_back(code);
    std::vector<int> expected { 20 }; // Space
    for (int c = 36; c <= 71; ++c) // digits and letters
        expected.push_back(c);
    for (int c = 75; c <= 86; ++c) // Num0..Num9, Mul, Add
        expected.push_back(c);
    expected.insert(expected.end(), { 88, 90 }); // Sub, Div
    for (int c = 117; c <= 128; ++c) // Oem1..Oem8, not OemBackSlash
        expected.push_back(c);
    EXPECT_EQ(accepted, expected);
}

} // namespace
