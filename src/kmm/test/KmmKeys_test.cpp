// Key display texts, the editor's gamepad key capture, unique scheme names
// and the small parsers.

#include "kmm/KmmKeys.h"

#include "kmm/KmmFace.h"
#include "kmm/qml/KmmQml.h"
#include "ui/input/UiKeys.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KmmKeys, DisplayNamesOfKeys)
{
    // The face is shared by the whole process, so the test installs the one it needs instead of
    // relying on what an earlier test left behind.
    kmmSetWindowsFace(); // the current keyboard layout's texts
    struct Case {
        const char* name;
        // A string and not a literal, because the two punctuation cases compute their expected
        // text at run time from the current layout.
        std::string text;
    };
    // A suffix such as ".2" survives the shortening: "GamepadRightShoulder.2" gives "RB.2". Names
    // without a display text of their own, such as "GamepadStart", come back unchanged, and so
    // does an empty name.
    const Case cases[] = {
        { "GamepadLStickLeft", "LS Left" },
        { "GamepadA", "A" },
        { "GamepadRightShoulder.2", "RB.2" },
        { "GamepadDpadUp.3", "Up.3" },
        { "LeftStick", "Left stick" },
        { "GamepadStart", "GamepadStart" },
        { "Delete", "Delete key" },
        { "OemBackSlash", "OemBackSlash" },
        { "Ctrl", "Ctrl" },
        { "", "" },
        { "Oem1", uiKeyCodeToChar(uiKeyNameToCode("Oem1")) }, // what the current layout types
        { "OemComma", uiKeyCodeToChar(uiKeyNameToCode("OemComma")) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(kmmKeyDisplayName(c.name), c.text) << c.name;
}

TEST(KmmKeys, DisplayTextsOfCombinations)
{
    struct Case {
        const char* combo;
        const char* text;
    };
    // Blanks around a key don't matter and empty parts are dropped: "Ctrl ++ A" splits into Ctrl,
    // nothing and A, and is joined again as "Ctrl + A". A lone "+" leaves no part, so the text is
    // empty.
    const Case cases[] = {
        { "Ctrl+A", "Ctrl + A" },
        { "Ctrl + A", "Ctrl + A" },
        { "Ctrl ++ A", "Ctrl + A" },
        { " Shift+GamepadB.1 ", "Shift + B.1" },
        { "+", "" },
        { "", "" },
        { "Delete", "Delete key" },
    };
    for (const Case& c : cases) {
        // The casts pick the overload; the std::string and QString forms must give the same text.
        EXPECT_EQ(kmmKeyComboDisplayText(std::string(c.combo)), c.text) << c.combo;
        EXPECT_EQ(kmmKeyComboDisplayText(QString(c.combo)), QString(c.text)) << c.combo;
    }
}

// Without the windows' side a key shows its name, and a punctuation key,
// whose text only the keyboard layout knows, none.
TEST(KmmKeys, KeyTextsWithoutTheWindowsSide)
{
    kmmSetFace(nullptr);
    const int ctrl = uiKeyNameToCode("Ctrl"), oem1 = uiKeyNameToCode("Oem1");
    // The same key gives two results here: the single-key text needs the layout's character and is
    // empty without a face, while the combination text falls back to the key's name.
    EXPECT_EQ(kmmKeyDisplayName("Oem1"), "");
    EXPECT_EQ(kmmKeyCodesDisplayText({ ctrl, oem1 }), "Ctrl + Oem1");

    // Each answer carries its own mark, "<...>" or "#...", so the checks below show which of the
    // two methods was asked.
    struct : KmmFace {
        void createWindows(QObject*, const std::function<void()>&) override { }
        void showGameControlsUpdatedInfo(const QString&) override { }
        void toggleGamepadControlsState(bool) override { }
        std::string keyDisplayName(int code) override { return "<" + uiKeyCodeToName(code) + ">"; }
        std::string keyCodeToChar(int code) override { return "#" + std::to_string(code); }
        bool openFolder(const QUrl&) override { return false; }
    } face;
    kmmSetFace(&face);
    EXPECT_EQ(kmmKeyDisplayName("Oem1"), "#" + std::to_string(oem1));
    EXPECT_EQ(kmmKeyCodesDisplayText({ ctrl, oem1 }), "<Ctrl> + <Oem1>");
    // Replaces the pointer to the local face before that object goes out of scope; later tests
    // would otherwise call through a dangling pointer.
    kmmSetWindowsFace();
}

TEST(KmmKeys, UniqueSchemeNames)
{
    struct Case {
        std::vector<QString> names;
        const char* base;
        const char* unique;
    };
    // The number is one above the highest in use, compared as a number and without regard to case:
    // 9 and 10 give 11, and "race (2)" gives 3. A name that merely starts with the base, like
    // "Races", already forces a suffix. "(x)", "(-4)" and "(7)" without the blank before it don't
    // raise the number.
    const Case cases[] = {
        { { "Race", "race (2)", "Race (x)" }, "Race", "Race (3)" },
        { { "Races" }, "Race", "Race (1)" },
        { { "Drive", "Run (5)" }, "Race", "Race" },
        { {}, "Race", "Race" },
        { { "Race (9)", "Race (10)", "Race (-4)" }, "Race", "Race (11)" },
        { { "Race(7)" }, "Race", "Race (1)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(kmmMakeUniqueSchemeName(c.names, c.base), QString(c.unique)) << c.base;
}

TEST(KmmKeys, TheEditorCapturesGamepadKeys)
{
    std::vector<QString> handed;
    kmmSetEditorKeySink([&](const QString& keys) { handed.push_back(keys); });
    kmmEditorClearCapturedKeys();
    struct Step {
        const char* name;
        bool down;
        std::vector<QString> handed; // what the editor got so far
    };
    // At most two keys are handed over: with A and B down, X gives "GamepadB + GamepadX".
    // Releasing X, which was down, hands over nothing, and neither does Start. Releasing Y, which
    // was never pressed, hands over the current pair again.
    const Step steps[] = {
        { "GamepadA", true, { "GamepadA" } },
        { "GamepadB", true, { "GamepadA", "GamepadA + GamepadB" } },
        { "GamepadX", true, { "GamepadA", "GamepadA + GamepadB", "GamepadB + GamepadX" } },
        { "GamepadX", false, { "GamepadA", "GamepadA + GamepadB", "GamepadB + GamepadX" } },
        { "GamepadStart", true, { "GamepadA", "GamepadA + GamepadB", "GamepadB + GamepadX" } },
        { "GamepadA", true,
            { "GamepadA", "GamepadA + GamepadB", "GamepadB + GamepadX", "GamepadA + GamepadB" } },
        { "GamepadY", false,
            { "GamepadA", "GamepadA + GamepadB", "GamepadB + GamepadX", "GamepadA + GamepadB",
                "GamepadA + GamepadB" } },
    };
    for (const Step& s : steps) {
        kmmEditorCaptureKey(s.name, s.down);
        // Comparing the whole history after every step pins a missing or extra call to the step
        // that caused it.
        EXPECT_EQ(handed, s.handed) << s.name << (s.down ? " down" : " up");
    }
    // The sink refers to the local vector, so it must be removed before the test returns.
    kmmSetEditorKeySink({});
    kmmEditorClearCapturedKeys();
}

TEST(KmmKeys, ParsersOfCombosAndMembers)
{
    const int ctrl = uiKeyNameToCode("Ctrl"), a = uiKeyNameToCode("A");
    // The result stays parallel to the input: "+" yields an empty entry, and an unknown name
    // becomes 1 instead of being dropped, so "Nokey+A" is still two keys long.
    EXPECT_EQ(kmmParseKeyCombos({ "Ctrl + A", "a", "+", "Nokey+A" }),
        (std::vector<std::vector<int32_t>> { { ctrl, a }, { 1 }, {}, { 1, a } })); // names in their own case

    const boost::json::value o
        = boost::json::parse(R"({"Key": "A", "Key_alt1": "GamepadA", "Lines": ["x", "y"],)"
                             R"( "Half": "B", "Bad": 3})");
    EXPECT_EQ(kmmReadBindingPair(o, "Key"), (std::vector<std::string> { "A", "GamepadA" }));
    EXPECT_ANY_THROW(kmmReadBindingPair(o, "Half"));
    // Defaults apply to each member separately: "Half" exists and keeps "B", while its absent
    // "_alt1" partner takes "e".
    EXPECT_EQ(kmmReadBindingPair(o, "Half", "d", "e"), (std::vector<std::string> { "B", "e" }));
    // A default stands in only for an absent member; one of the wrong type, here a number, still
    // throws.
    EXPECT_ANY_THROW(kmmReadBindingPair(o, "Bad", "", ""));
    EXPECT_EQ(kmmReadTextList(o, "Lines"), (std::vector<std::string> { "x", "y" }));
    EXPECT_ANY_THROW(kmmReadTextList(o, "None"));
    EXPECT_EQ(kmmReadTextList(o, "None", { "z" }), (std::vector<std::string> { "z" }));
    EXPECT_ANY_THROW(kmmReadTextList(o, "Bad", {}));
}

} // namespace
