// The control records: a scheme holding every type reads and writes back
// with all keys in table order, reading defaults (computed ones too), the
// rejection table, key fields, integers beyond 32 bits, copies, runtimes.

#include "imap/records/ImapControls.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xexception.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapControls_test {

namespace json = boost::json;

namespace {

// A scheme of every type with every key set off its default, in table order.
const std::filesystem::path kAllTypes
    = std::filesystem::path(KBO_SOURCE_DIR) / "src" / "imap" / "test" / "data" / "AllTypes.json";

// The record's own keys as its writer writes them.
json::object written(const ImapControl& control)
{
    // The writer adds to the object it is given, so starting from an empty one makes the result
    // hold this record's keys and nothing else.
    json::object out;
    control.toJson(out);
    return out;
}

// Boost.JSON compares two objects without regard to member order. Tests that care about the order
// of the written keys therefore compare these lists, which keep the order of insertion.
std::vector<std::string> keysOf(const json::object& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object)
        keys.emplace_back(member.key());
    return keys;
}

// The type is given apart from the text, as the reader does not take it from the object. Text that
// is not JSON throws from json::parse before the reader runs, and an unknown type gives a null
// pointer.
std::unique_ptr<ImapControl> read(const std::string& type, const std::string& text)
{
    return imapReadControl(type, json::parse(text));
}

TEST(ImapControls, ASchemeOfEveryTypeReadsAndWritesBackWithAllKeysInTableOrder)
{
    const json::value scheme = xjsonReadFromFile(kAllTypes.string());
    const json::array& controls = scheme.at("GameControls").as_array();
    // These are views, compared after the loop when the records are gone. The type names must
    // therefore live in storage that does not belong to a record.
    std::vector<std::string_view> seen;
    // Each control goes from the fixture to a record, back to JSON, and once more through the
    // reader. The first comparison finds a key that is lost, added or moved, the second a written
    // value that the reader takes differently.
    for (const json::value& item : controls) {
        const std::string type(item.at("Type").as_string());
        SCOPED_TRACE(type);
        const std::unique_ptr<ImapControl> control = imapReadControl(type, item);
        // Must be fatal: the reader returns null for a type it does not know, and the next lines
        // dereference the record.
        ASSERT_TRUE(control);
        EXPECT_EQ(imapControlTypeName(*control), type);
        seen.push_back(imapControlTypeName(*control));

        // The fixture without the manager's "$type" and "Type" (erase would
        // move the last member into the gap).
        json::object expected;
        // Inserting into an empty object appends, so the remaining members keep the order they
        // have in the fixture.
        for (const auto& member : item.as_object())
            if (member.key() != "$type" && member.key() != "Type")
                expected[member.key()] = member.value();
        const json::object out = written(*control);
        // Checked apart from the values, since the object comparison below would also pass with
        // the same members in another order.
        EXPECT_EQ(keysOf(out), keysOf(expected));
        EXPECT_EQ(out, expected);
        // What was written reads back to the same record.
        EXPECT_EQ(written(*imapReadControl(type, out)), out);
    }
    // Order counts here too: the fixture must list each type once, in the order of
    // imapControlTypeNames(). A missing, repeated or swapped control fails.
    EXPECT_EQ(seen, imapControlTypeNames());
    // Pins the number of types. A new type needs an entry in the fixture and in minimal(), and a
    // new number here.
    EXPECT_EQ(seen.size(), 24u);
}

// Minimal objects: the required members only.
const std::map<std::string, std::string>& minimal()
{
    // Built on the first call and shared by the tests after that. Lookups use at(), so a type
    // without an entry throws instead of being tested with an empty object.
    static const std::map<std::string, std::string> objects = {
        { "Tap", R"({"X": 1, "Y": 2})" },
        { "TapRepeat", R"({"X": 1, "Y": 2})" },
        { "Swipe", R"({"X1": 1, "Y1": 2, "X2": 3, "Y2": 4})" },
        { "Script", R"({"X": 1, "Y": 2, "Commands": []})" },
        { "State", R"({"X": 1, "Y": 2})" },
        { "Callback", R"({"X": 1, "Y": 2})" },
        { "Alias", R"({})" },
        { "LockCursor", R"({})" },
        { "DontForwardKeys", R"({})" },
        { "SendOriginalKeys", R"({})" },
        { "Scroll", R"({"X": 1, "Y": 2})" },
        { "Zoom", R"({})" },
        { "MouseZoom", R"({})" },
        { "EdgeScroll", R"({"X": 1, "Y": 2})" },
        { "NativeCursor", R"({})" },
        { "Dpad", R"({"X": 1, "Y": 2})" },
        { "FreeLook", R"({"X": 1, "Y": 2})" },
        { "Tilt", R"({"X": 1, "Y": 2})" },
        { "Rotate", R"({"X": 1, "Y": 2})" },
        { "GenericSwipe", R"({"X": 1, "Y": 2})" },
        { "SmartScroll", R"({"Swipes": []})" },
        { "Pan", R"({"X": 1, "Y": 2})" },
        { "MOBADpad", R"({"X": 1, "Y": 2})" },
        { "MOBASkill", R"({"X": 1, "Y": 2})" },
    };
    return objects;
}

// Reads the smallest valid object of a type, writes the record and looks at one key of the result.
// What is compared is thus the value that would land in a scheme file, not just the field in
// memory.
TEST(ImapControls, ReadingDefaults)
{
    // Compares the counts, so a type added to the name table without a minimal object stops the
    // test here.
    ASSERT_EQ(minimal().size(), imapControlTypeNames().size());
    struct Case {
        const char* type;
        const char* key;
        // The kind matters as well as the value: Boost.JSON holds the integer 60 and the double
        // 60.0 to be different. The Speed of Rotate is therefore listed as 60, an integer key, and
        // the Speed of Dpad as 150.0, a floating one.
        json::value value;
    };
    const Case cases[] = {
        { "Tap", "Tweaks", 0 },
        { "Tap", "Exclusive", false },
        { "Tap", "ExclusiveDelay", 200 },
        { "Tap", "EnableCondition", "" },
        { "Tap", "ShowOnOverlay", false }, // false when read, true in a new record
        { "Tap", "X", 1.0 }, // an integer is accepted for a number and written as a double
        { "Tap", "Key", "" },
        { "Tap", "Key_alt1", "" },
        { "TapRepeat", "Count", 1 },
        { "TapRepeat", "Delay", 16 },
        { "TapRepeat", "RepeatUntilKeyUp", true },
        { "Swipe", "Speed", 200.0 },
        { "State", "Model", "Modifier" },
        { "Scroll", "Amplitude", 20.0 },
        { "Scroll", "Override", true },
        { "Zoom", "X1", 0.0 }, // a read Zoom starts at 0, a new one at -1
        { "Zoom", "ResetDelay", 75 },
        { "Zoom", "KeyIn", "" },
        { "MouseZoom", "Amplitude", 25.0 },
        { "EdgeScroll", "SpeedUpWaitTime", 200 },
        { "NativeCursor", "RelativeNorm", 1.0 },
        { "Dpad", "ActivationTime", 50 },
        { "Dpad", "Speed", 150.0 },
        { "Dpad", "AnalogType", 0 },
        { "FreeLook", "Delay", 50 },
        { "FreeLook", "Speed", 100.0 }, // a new FreeLook has 20
        { "FreeLook", "Sensitivity", 1.0 },
        { "Tilt", "AutoReset", true },
        { "Tilt", "MaxAngle", 45.0 }, // a new Tilt has 20
        { "Tilt", "Speed", 45.0 }, // a new Tilt has 90
        { "Tilt", "Radius", 10.0 },
        { "Rotate", "XRadius", 6.0 },
        { "Rotate", "StartingAngle", 90.0 },
        { "Rotate", "Speed", 60 },
        { "Rotate", "ActivationTime", 100 },
        { "SmartScroll", "X", 50.0 },
        { "SmartScroll", "Y", 50.0 },
        { "SmartScroll", "Swipes", json::array {} },
        { "Pan", "Sensitivity", -1.0 },
        { "Pan", "SensitivityRatioY", -1.0 },
        { "Pan", "LButtonX", -1.0 },
        { "Pan", "IsLookAroundEnabled", false },
        { "Pan", "IsShootOnClickEnabled", false },
        { "Pan", "Left", 250.0 },
        { "Pan", "Top", 1000.0 },
        { "Pan", "KeyAction", "MouseLButton" },
        { "Pan", "CrosshairX", 50.05 },
        { "Pan", "CrosshairY", 50.05 },
        { "Pan", "IsCrosshairEnabled", false },
        { "Pan", "CrosshairType", "Cross" },
        { "Pan", "CrosshairColor", "#FFFFFF" },
        { "MOBADpad", "OriginX", 50.0 },
        { "MOBADpad", "KeyMove", "MouseRButton" },
        { "MOBADpad", "IsCancelSkillEnabled", false },
        { "MOBASkill", "XRadius", 8.0 },
        { "MOBASkill", "AdvancedMode", true },
        { "MOBASkill", "AutocastEnabled", true },
        { "MOBASkill", "ExtraData", json::array {} },
    };
    for (const Case& c : cases) {
        const auto control = read(c.type, minimal().at(c.type));
        // at() throws when the key is absent, so each case also requires that the writer puts out
        // a default value instead of leaving the key away.
        EXPECT_EQ(written(*control).at(c.key), c.value) << c.type << ' ' << c.key;
    }
    // These two are checked on the record's own fields, not through the written object.
    const auto pan = read("Pan", minimal().at("Pan"));
    EXPECT_TRUE(static_cast<ImapControlPan&>(*pan).CrosshairShown);
    EXPECT_TRUE(pan->enabled);
}

// A new record (default constructor) has the reading defaults but
// ShowOnOverlay true, the required numbers 0, and for Zoom, MouseZoom, the
// movement controls, TapRepeat, State, SmartScroll, MOBADpad and Pan the
// editor's start values.
TEST(ImapControls, NewRecordsHaveTheReadingDefaults)
{
    // Holds just the keys whose start value differs from the reading default. A type that is not
    // listed, such as Tap or Swipe, is expected to differ in ShowOnOverlay alone.
    const std::map<std::string, json::object> starts = {
        { "Dpad",
            { { "KeyUp", "W" }, { "KeyDown", "S" }, { "KeyLeft", "A" }, { "KeyRight", "D" },
                { "XRadius", 8.0 } } },
        { "FreeLook",
            { { "Key", "V" }, { "KeyUp", "Up" }, { "KeyDown", "Down" }, { "KeyLeft", "Left" },
                { "KeyRight", "Right" }, { "Speed", 20.0 } } },
        { "Tilt",
            { { "KeyUp", "Up" }, { "KeyDown", "Down" }, { "KeyLeft", "Left" }, { "KeyRight", "Right" },
                { "MaxAngle", 20.0 }, { "Speed", 90.0 } } },
        { "Rotate", { { "KeyClock", "X" }, { "KeyAntiClock", "Z" } } },
        { "TapRepeat", { { "Count", 5 }, { "Delay", 100 } } },
        { "State", { { "Model", "" } } },
        { "SmartScroll", { { "X", 0.0 }, { "Y", 0.0 } } },
        { "MOBADpad", { { "OriginX", -1.0 }, { "OriginY", -1.0 } } },
        { "Pan",
            { { "KeyStartStop", "F1" }, { "KeySuspend", "Alt" }, { "Sensitivity", 1.0 },
                { "SensitivityRatioY", 1.0 }, { "GamepadSensitivity", 1.0 }, { "DeadzoneRadius", 0.0 },
                { "Left", 0.0 }, { "Right", 0.0 }, { "Top", 0.0 }, { "Bottom", 0.0 }, { "Speed", 0.0 },
                { "ActivationTimeMs", 0 } } },
    };
    // One maker per type, returning the default-constructed record as a pointer to the base. Zoom
    // and MouseZoom are not in this table; their start values are checked after the loop.
    const std::map<std::string, std::function<std::unique_ptr<ImapControl>()>> make = {
        { "Tap", [] { return std::make_unique<ImapControlTap>(); } },
        { "TapRepeat", [] { return std::make_unique<ImapControlTapRepeat>(); } },
        { "Swipe", [] { return std::make_unique<ImapControlSwipe>(); } },
        { "Script", [] { return std::make_unique<ImapControlScript>(); } },
        { "State", [] { return std::make_unique<ImapControlState>(); } },
        { "Callback", [] { return std::make_unique<ImapControlCallback>(); } },
        { "Alias", [] { return std::make_unique<ImapControlAlias>(); } },
        { "LockCursor", [] { return std::make_unique<ImapControlLockCursor>(); } },
        { "DontForwardKeys", [] { return std::make_unique<ImapControlDontForwardKeys>(); } },
        { "SendOriginalKeys", [] { return std::make_unique<ImapControlSendOriginalKeys>(); } },
        { "Scroll", [] { return std::make_unique<ImapControlScroll>(); } },
        { "EdgeScroll", [] { return std::make_unique<ImapControlEdgeScroll>(); } },
        { "NativeCursor", [] { return std::make_unique<ImapControlNativeCursor>(); } },
        { "Dpad", [] { return std::make_unique<ImapControlDpad>(); } },
        { "FreeLook", [] { return std::make_unique<ImapControlFreeLook>(); } },
        { "Tilt", [] { return std::make_unique<ImapControlTilt>(); } },
        { "Rotate", [] { return std::make_unique<ImapControlRotate>(); } },
        { "GenericSwipe", [] { return std::make_unique<ImapControlGenericSwipe>(); } },
        { "SmartScroll", [] { return std::make_unique<ImapControlSmartScroll>(); } },
        { "Pan", [] { return std::make_unique<ImapControlPan>(); } },
        { "MOBADpad", [] { return std::make_unique<ImapControlMOBADpad>(); } },
        { "MOBASkill", [] { return std::make_unique<ImapControlMOBASkill>(); } },
    };
    for (const auto& [type, makeOne] : make) {
        SCOPED_TRACE(type);
        // The minimal object with its required numbers at 0.
        json::object zeros = json::parse(minimal().at(type)).as_object();
        // A new record has its required numbers at 0, while minimal() uses other values to tell
        // the fields apart. For Swipe, 1, 2, 3 and 4 all become 0. Members that are not numbers,
        // such as the empty Commands of Script, stay as they are.
        for (auto& member : zeros)
            if (member.value().is_number())
                member.value() = 0;
        // The expected object comes from the reader, so the defaults need not be listed a second
        // time. The differences are then laid over it: for TapRepeat, Count goes from the read
        // default 1 to 5 and Delay from 16 to 100.
        json::object expected = written(*imapReadControl(type, zeros));
        expected["ShowOnOverlay"] = true;
        // Assigning to a key that exists replaces its value. A key in the table that the writer
        // does not know would be added instead, and the comparison below would fail.
        if (const auto start = starts.find(type); start != starts.end())
            for (const auto& member : start->second)
                expected[member.key()] = member.value();
        EXPECT_EQ(written(*makeOne()), expected);
    }

    // Neither type has a required member, so an empty object reads, with the four coordinates at
    // 0.
    json::object zoom = written(*read("Zoom", "{}"));
    json::object mouseZoom = written(*read("MouseZoom", "{}"));
    // Goes through pointers so that the changes reach the two objects themselves and not copies of
    // them.
    for (json::object* o : { &zoom, &mouseZoom }) {
        (*o)["ShowOnOverlay"] = true;
        for (const char* key : { "X1", "Y1", "X2", "Y2" })
            (*o)[key] = -1.0;
    }
    zoom["KeyIn"] = "OemPlus";
    zoom["KeyOut"] = "OemMinus";
    mouseZoom["KeyModifier"] = "Ctrl";
    EXPECT_EQ(written(ImapControlZoom()), zoom);
    EXPECT_EQ(written(ImapControlMouseZoom()), mouseZoom);
    // This record has no entry in minimal(), so its expected object is spelled out in full: the
    // ten base keys and the key pair, with no position.
    EXPECT_EQ(written(ImapControlRaw()),
        (json::object { { "Tweaks", 0 }, { "Exclusive", false }, { "ExclusiveDelay", 200 }, { "XExpr", "" },
            { "YExpr", "" }, { "XOverlayOffset", "" }, { "YOverlayOffset", "" }, { "StartCondition", "" },
            { "EnableCondition", "" }, { "ShowOnOverlay", true }, { "Key", "" }, { "Key_alt1", "" } }));
}

// The writers of the timed and key controls: their own keys in their order
// after the ten base keys, and a second read gives the same record back.
// GenericSwipe and the SmartScroll entries read "_alt1" but never write it.
TEST(ImapControls, TimedAndKeyControlWritersKeepTheirOrder)
{
    // Each case gives the object to read and the keys that must follow the base keys. Keys that
    // the object leaves out are expected too, as the writers put out defaults.
    struct Case {
        const char* type;
        const char* object;
        std::vector<std::string> keys; // after the base keys
    };
    // The checks after the loop use the GenericSwipe and SmartScroll cases by their index, 2 and
    // 3. A case added or moved before them changes what those checks read.
    const Case cases[] = {
        { "TapRepeat", R"({"X": 1, "Y": 2, "Key": "A", "Key_alt1": "B", "Count": 3, "Delay": 40})",
            { "X", "Y", "Count", "Delay", "RepeatUntilKeyUp", "Key", "Key_alt1" } },
        { "Swipe", R"({"X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Hold": true, "Key": "Ctrl + A"})",
            { "X1", "Y1", "X2", "Y2", "Speed", "Hold", "KeyUpStop", "Key", "Key_alt1" } },
        { "GenericSwipe", R"({"X": 1, "Y": 2, "Activate": "G", "Activate_alt1": "H", "Diff3": "3"})",
            { "X", "Y", "Activate", "Deactivate", "Left", "Right", "Up", "Down", "Diff1", "Diff2",
                "Diff3" } },
        { "SmartScroll", R"({"Swipes": [{"X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Speed": 5, "Key": "Q",
            "Key_alt1": "W"}, {"X1": 6, "Y1": 7, "X2": 8, "Y2": 9, "Speed": 10, "Name": "b"}]})",
            { "X", "Y", "Speed", "Swipes" } },
        { "EdgeScroll", R"({"X": 1, "Y": 2, "ResetDelay": 5})",
            { "X", "Y", "XVelocity", "YVelocity", "XActiveMargin", "YActiveMargin", "SpeedUpFactor",
                "ResetDelay", "SpeedUpWaitTime", "EdgeScrollEnabled" } },
        { "State", R"({"X": 1, "Y": 2, "Key": "T", "Name": "aim", "Model": "Toggle", "Delay": 300})",
            { "X", "Y", "Delay", "Key", "Key_alt1", "Name", "Model" } },
        { "SendOriginalKeys", R"({"Comments": "hi"})", { "Comments" } },
        { "DontForwardKeys", "{}", {} },
        { "Alias", R"({"KeyIn": "Q", "KeyIn_alt1": "E", "KeyOut": "W"})",
            { "KeyIn", "KeyIn_alt1", "KeyOut", "KeyOut_alt1" } },
        { "Callback", R"({"X": 1, "Y": 2, "Id": "i", "Action": "a"})", { "X", "Y", "Id", "Action" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const json::object out = written(*read(c.type, c.object));
        std::vector<std::string> keys;
        for (const auto& member : out)
            keys.emplace_back(member.key());
        // Must be fatal: with fewer than ten keys, begin() + 10 in the next line would point past
        // the end, which is undefined behaviour.
        ASSERT_GE(keys.size(), 10u);
        // What is left after the ten base keys. For DontForwardKeys that is an empty list, as the
        // type has no keys of its own.
        EXPECT_EQ(std::vector<std::string>(keys.begin() + 10, keys.end()), c.keys);
        // Goes through text this time, so the numbers must also survive being printed and parsed.
        EXPECT_EQ(written(*read(c.type, json::serialize(out))), out);
    }
    // The case gave "G" and the alternative "H". The alternative is missing from the written
    // object, so it is gone after one save: the record read back has the combination { 0 }, no
    // key, in its second place.
    const json::object generic = written(*read("GenericSwipe", cases[2].object));
    EXPECT_EQ(generic.at("Activate"), "G");
    EXPECT_FALSE(generic.contains("Activate_alt1"));
    const auto reread = read("GenericSwipe", json::serialize(generic));
    EXPECT_EQ(static_cast<ImapControlGenericSwipe&>(*reread).Activate[1], ImapKeyCombo { 0 });

    // The entries have a writer of their own, so their keys are checked apart from those of the
    // control. The first entry was given neither Name nor EnableCondition, yet both are written,
    // while its "Key_alt1" is not.
    const json::object scroll = written(*read("SmartScroll", cases[3].object));
    const json::array& swipes = scroll.at("Swipes").as_array();
    ASSERT_EQ(swipes.size(), 2u);
    std::vector<std::string> entryKeys;
    for (const auto& member : swipes[0].as_object())
        entryKeys.emplace_back(member.key());
    EXPECT_EQ(entryKeys,
        (std::vector<std::string> { "X1", "Y1", "X2", "Y2", "Speed", "Name", "EnableCondition", "Key" }));
    EXPECT_EQ(swipes[0].at("Key"), "Q");
    EXPECT_EQ(swipes[1].at("Name"), "b");
}

// Each object must be refused with the right kind of exception and, where one is listed, the right
// message. The kinds are a parse error that is also logged, out_of_range for a missing member, and
// invalid_argument for a value of the wrong kind or a position off the screen.
TEST(ImapControls, RejectionTable)
{
    enum Error { OutOfRange, InvalidArgument, ParseError };
    struct Case {
        const char* type;
        const char* object;
        Error error;
        // Null for a missing member, whose message is not compared.
        const char* what; // the message, or the log line of a ParseError
    };
    // 9223372036854775808 is one above the largest int64, so Boost.JSON parses it as an unsigned
    // number and the int64 field refuses it. The Dpad case has no Y and still expects the position
    // error, so X must be checked before Y is looked up. In the same way the Tap with both
    // coordinates off the screen reports X.
    const Case cases[] = {
        // Integers must be JSON integers, even whole floating values are not.
        { "Tap", R"({"X": 1, "Y": 2, "ExclusiveDelay": 200.0})", InvalidArgument, "not an int64" },
        { "Tap", R"({"X": 1, "Y": 2, "Tweaks": 1.5})", InvalidArgument, "not an int64" },
        { "Tap", R"({"X": 1, "Y": 2, "Tweaks": 9223372036854775808})", InvalidArgument, "not an int64" },
        { "Pan", R"({"X": 1, "Y": 2, "WaitAfterShootTime": 16.5})", InvalidArgument, "not an int64" },
        { "TapRepeat", R"({"X": 1, "Y": 2, "Count": 16.0})", InvalidArgument, "not an int64" },
        { "Rotate", R"({"X": 1, "Y": 2, "Speed": 60.0})", InvalidArgument, "not an int64" },
        // Numbers of another kind.
        { "Tap", R"({"X": "50", "Y": 2})", ParseError, "Illegal type for a double value. index = X" },
        { "Swipe", R"({"X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Speed": true})", ParseError,
            "Illegal type for a double value. index = Speed" },
        { "MOBASkill", R"({"X": 1, "Y": 2, "ExtraData": [1, 2, "3"]})", ParseError,
            "Illegal type for a double value. index = ExtraData" },
        { "MOBASkill", R"({"X": 1, "Y": 2, "ExtraData": [null]})", ParseError,
            "Illegal type for a double value. index = ExtraData" },
        { "MOBASkill", R"({"X": 1, "Y": 2, "ExtraData": 5})", InvalidArgument, "array required" },
        // Booleans and texts.
        { "Tap", R"({"X": 1, "Y": 2, "Exclusive": 1})", InvalidArgument, "bool required" },
        { "Tap", R"({"X": 1, "Y": 2, "ShowOnOverlay": "true"})", InvalidArgument, "bool required" },
        { "Tap", R"({"X": 1, "Y": 2, "EnableCondition": 3})", InvalidArgument, "not a string" },
        { "Tap", R"({"X": 1, "Y": 2, "Key": 65})", InvalidArgument, "not a string" },
        { "Tap", R"({"X": 1, "Y": 2, "Key_alt1": ["A"]})", InvalidArgument, "not a string" },
        { "Script", R"({"X": 1, "Y": 2, "Commands": ["tap", 5]})", InvalidArgument, "not a string" },
        { "Script", R"({"X": 1, "Y": 2, "Commands": "tap"})", InvalidArgument, "array required" },
        // Swipes.
        { "SmartScroll", R"({"Swipes": {}})", InvalidArgument, "array required" },
        { "SmartScroll", R"({"Swipes": [1]})", InvalidArgument, "not an object" },
        { "SmartScroll", R"({"Swipes": [{"X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Speed": 5}, []]})",
            InvalidArgument, "not an object" },
        { "SmartScroll", R"({"Swipes": [{"X1": 1, "Y1": 2, "X2": 3, "Y2": 4}]})", OutOfRange, nullptr },
        { "SmartScroll", R"({"X": 1})", OutOfRange, nullptr },
        // Positions are percent of the screen, 0 to 100, or a negative
        // percent for a control that is not placed.
        { "Tap", R"({"X": 1e308, "Y": -1e307})", InvalidArgument, "position outside the screen: X = 1e+308" },
        { "Tap", R"({"X": 50, "Y": -1e307})", InvalidArgument, "position outside the screen: Y = -1e+307" },
        { "TapRepeat", R"({"X": 100.5, "Y": 2})", InvalidArgument, "position outside the screen: X = 100.5" },
        { "Swipe", R"({"X1": 1, "Y1": 2, "X2": -100.5, "Y2": 4})", InvalidArgument,
            "position outside the screen: X2 = -100.5" },
        { "Zoom", R"({"Y2": 101})", InvalidArgument, "position outside the screen: Y2 = 101" },
        { "Dpad", R"({"X": 150})", InvalidArgument, "position outside the screen: X = 150" },
        { "SmartScroll",
            R"({"X": 1, "Y": 2, "Swipes": [{"X1": 1, "Y1": 200, "X2": 3, "Y2": 4, "Speed": 5}]})",
            InvalidArgument, "position outside the screen: Y1 = 200" },
        // Missing required members.
        { "Tap", R"({"X": 1})", OutOfRange, nullptr },
        { "Swipe", R"({"X1": 1, "Y1": 2, "X2": 3})", OutOfRange, nullptr },
        { "Script", R"({"X": 1, "Y": 2})", OutOfRange, nullptr },
        { "Pan", R"({"Y": 2})", OutOfRange, nullptr },
        { "EdgeScroll", R"({"X": 1})", OutOfRange, nullptr },
        // A control that is no object.
        { "Tap", R"([1, 2])", InvalidArgument, "not an object" },
        { "DontForwardKeys", R"("DontForwardKeys")", InvalidArgument, "not an object" },
        { "Zoom", R"(null)", InvalidArgument, "not an object" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.object);
        // A log of its own for each case, made before the read, so the line looked for belongs to
        // this case.
        XplTestLog log;
        // Parsed outside the try block: a mistake in a case's own text then ends the test instead
        // of passing for a rejection by the reader.
        const json::value object = json::parse(c.object);
        // Exactly one path is right for a case. A read that succeeds reaches the failure below,
        // and an exception of a fourth kind leaves the handlers and fails the test.
        try {
            imapReadControl(c.type, object);
            ADD_FAILURE() << "read";
        } catch (const XjsonParseError&) {
            EXPECT_EQ(c.error, ParseError);
            // The details of this error are looked for in the log, not in the exception's own
            // message.
            EXPECT_TRUE(log.contains(c.what));
        } catch (const std::out_of_range&) {
            // Only the kind is compared, as the cases of this kind list no message.
            EXPECT_EQ(c.error, OutOfRange);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.error, InvalidArgument);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// Every place on the screen reads, from edge to edge, and so does a control
// that is not placed (-1 in stored schemes); a record written, read and
// written again gives the same text (the scheme file does not change with
// each save). The fields that hold -1 for "not set" beside a position read
// too.
TEST(ImapControls, PositionsFromEdgeToEdgeReadAndWriteBackTheSame)
{
    // Includes both limits, 100 and -100, values just below a whole number, one very close to 0,
    // and whole numbers written with and without a fraction.
    for (const char* value : { "0", "100", "0.0", "100.0", "99.99999999999", "0.99999999999", "1e-300",
             "50.123456789012", "12.3456789", "-1", "-1.0", "-100" }) {
        SCOPED_TRACE(value);
        const std::string text = std::string(R"({"X": )") + value + R"(, "Y": )" + value + "}";
        for (const char* type : { "Tap", "Script", "Dpad" }) {
            std::unique_ptr<ImapControl> control;
            // Script also requires Commands. The closing brace is cut off and the member added, so
            // {"X": 0, "Y": 0} becomes {"X": 0, "Y": 0, "Commands": []}.
            if (std::string(type) == "Script")
                control = read(type, text.substr(0, text.size() - 1) + R"(, "Commands": []})");
            else
                control = read(type, text);
            // The first written text is the reference, not the input: "0" is an integer in the
            // input but a double once written. From then on the text must not change.
            const std::string first = xjsonPrettyString(written(*control));
            const std::string second = xjsonPrettyString(written(*imapReadControl(type, json::parse(first))));
            EXPECT_EQ(second, first) << type;
        }
    }
    // The -1 values here are JSON integers, read into fields that mark a missing point by -1. They
    // must arrive as exactly -1, since the computed flags compare against it.
    const auto pan = read("Pan", R"({"X": 10, "Y": 20, "TapX": -1, "TapY": -1, "LookAroundX": -1})");
    EXPECT_EQ(static_cast<ImapControlPan&>(*pan).TapX, -1);
    const auto skill = read("MOBASkill", R"({"X": 10, "Y": 20, "CancelX": -1, "CancelY": -1})");
    EXPECT_EQ(static_cast<ImapControlMOBASkill&>(*skill).CancelX, -1);
}

// Values that fit in 64 bits are cut to 32 without an error, as a conversion modulo 2^32 does. A
// number too large for an int64 does not come this far; it is refused, as RejectionTable shows.
TEST(ImapControls, IntegersKeepTheirLow32Bits)
{
    // 4294967297 is 2^32 + 1 and leaves 1. 2147483648 is 0x80000000, the lowest int32. -4294967297
    // is -2^32 - 1 and leaves -1, as does the largest int64, whose low 32 bits are all ones.
    const std::pair<const char*, int32_t> cases[] = {
        { "4294967296", 0 },
        { "4294967297", 1 },
        { "8589934591", -1 }, // 0x1FFFFFFFF
        { "2147483648", INT32_MIN },
        { "-1", -1 },
        { "-4294967297", -1 },
        { "9223372036854775807", -1 },
    };
    for (const auto& [text, low] : cases) {
        // One value goes into a field of the base record and one into a field of the Dpad, so both
        // readers of integers are covered.
        const auto control = read("Dpad",
            std::string(R"({"X": 1, "Y": 2, "Tweaks": )") + text + R"(, "ActivationTime": )" + text + "}");
        EXPECT_EQ(control->Tweaks, low) << text;
        EXPECT_EQ(static_cast<ImapControlDpad&>(*control).ActivationTime, low) << text;
    }
}

// A flag that is not in the object is worked out from its coordinates: true as soon as one of them
// is other than -1. A flag that is given wins in both directions.
TEST(ImapControls, ComputedDefaults)
{
    struct Case {
        const char* type;
        // Begins with a comma when it is not empty, as it is placed directly behind "Y": 2.
        const char* members;
        const char* flag;
        bool value;
    };
    // Being set means being different from -1, not being positive: 0 and -0.5 turn the flag on,
    // while -1.0 equals -1 and does not. Each flag looks at its own coordinates, so LookAroundX
    // leaves IsShootOnClickEnabled false.
    const Case cases[] = {
        { "Pan", "", "IsLookAroundEnabled", false },
        { "Pan", R"(, "LookAroundX": 30)", "IsLookAroundEnabled", true },
        { "Pan", R"(, "LookAroundY": 0)", "IsLookAroundEnabled", true },
        { "Pan", R"(, "LookAroundX": -1, "LookAroundY": -1.0)", "IsLookAroundEnabled", false },
        { "Pan", R"(, "LookAroundX": 1e99999)", "IsLookAroundEnabled", true }, // infinity
        { "Pan", R"(, "LookAroundX": 30, "IsLookAroundEnabled": false)", "IsLookAroundEnabled", false },
        { "Pan", R"(, "IsLookAroundEnabled": true)", "IsLookAroundEnabled", true },
        { "Pan", R"(, "LButtonX": 80)", "IsShootOnClickEnabled", true },
        { "Pan", R"(, "LButtonX": 80, "IsShootOnClickEnabled": false)", "IsShootOnClickEnabled", false },
        { "Pan", R"(, "LookAroundX": 30)", "IsShootOnClickEnabled", false },
        { "MOBADpad", "", "IsCancelSkillEnabled", false },
        { "MOBADpad", R"(, "CancelY": 90)", "IsCancelSkillEnabled", true },
        { "MOBASkill", "", "IsCancelSkillEnabled", false },
        { "MOBASkill", R"(, "CancelX": -0.5)", "IsCancelSkillEnabled", true },
        { "MOBASkill", R"(, "CancelX": 5, "IsCancelSkillEnabled": false)", "IsCancelSkillEnabled", false },
    };
    for (const Case& c : cases) {
        const auto control = read(c.type, std::string(R"({"X": 1, "Y": 2)") + c.members + "}");
        EXPECT_EQ(written(*control).at(c.flag), json::value(c.value)) << c.type << c.members;
    }
    // Only the given coordinate moves.
    const auto pan = read("Pan", R"({"X": 1, "Y": 2, "LookAroundX": 30})");
    EXPECT_EQ(static_cast<ImapControlPan&>(*pan).LookAroundY, -1);
}

// A key field becomes two combinations, the main one and the "_alt1" one, and { 0 } stands for no
// key. The cases compare the codes in the record and the text written from them, which need not be
// the text that was read.
TEST(ImapControls, KeyFields)
{
    // The codes stand in the order of the text, so "Ctrl+A" gives Ctrl first and then A.
    const ImapKeyCombo ctrlA { UI_KEY_CTRL, uiKeyNameToCode("A") };
    const ImapKeyCombo a { uiKeyNameToCode("A") };
    struct Case {
        const char* members;
        ImapKeyList keys;
        const char* writtenKey;
    };
    // Spaces around a name are dropped, and the writer joins names with " + ". An empty part in
    // front is left out, but one at the end stays as code 0, so "A+" becomes { A, 0 }. An unknown
    // name becomes UI_KEY_UNDEFINED and is written as "Undefined", so the original name is not
    // kept.
    const Case cases[] = {
        { R"("Key": "Ctrl+A")", { ctrlA, { 0 } }, "Ctrl + A" },
        { R"("Key": " Ctrl + A ")", { ctrlA, { 0 } }, "Ctrl + A" }, { R"("Key": "+A")", { a, { 0 } }, "A" },
        { R"("Key": "A+")", { { a[0], 0 }, { 0 } }, "A + " }, // can never be held
        { R"("Key": "")", { { 0 }, { 0 } }, "" }, { "", { { 0 }, { 0 } }, "" }, // missing: both empty texts
        { R"("Key": "NoSuchKey")", { { UI_KEY_UNDEFINED }, { 0 } }, "Undefined" },
        { R"("Key_alt1": "GamepadA.1")", { { 0 }, { uiKeyNameToCode("GamepadA.1") } }, "" },
        { R"("Key": "A\u0000B")", { a, { 0 } }, "A" }, // up to the first zero character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // The comma is added only when there are members to follow, since a comma before the
        // closing brace would not parse.
        const std::string text
            = std::string(R"({"X": 1, "Y": 2)") + (*c.members ? ", " : "") + c.members + "}";
        const auto tap = read("Tap", text);
        EXPECT_EQ(static_cast<ImapControlTap&>(*tap).Key, c.keys);
        EXPECT_EQ(written(*tap).at("Key"), c.writtenKey);
    }
    // imapReadKeysFromJson appends.
    ImapKeyList keys { a };
    // Both combinations go behind the one already in the list, which makes three. A caller that
    // wants the main one at index 0 and the alternative at index 1 must pass an empty list.
    imapReadKeysFromJson(keys, json::parse(R"({"K": "Ctrl+A", "K_alt1": "A"})"), "K");
    EXPECT_EQ(keys, (ImapKeyList { a, ctrlA, a }));
}

TEST(ImapControls, TextsStopAtTheirFirstZeroCharacter)
{
    // In a raw string the escape reaches the JSON parser as written and becomes a real zero
    // character there. EnableCondition starts with one, so nothing of it is left.
    const auto state
        = read("State", R"({"X": 1, "Y": 2, "Name": "Me\u0000nu", "EnableCondition": "\u0000A"})");
    EXPECT_EQ(static_cast<ImapControlState&>(*state).Name, "Me");
    EXPECT_EQ(state->EnableCondition, "");
    // The escape takes exactly four hex digits, so the text is "tap", a zero character and "1",
    // and is cut to "tap". An empty command stays in the list as an entry.
    const auto script = read("Script", R"({"X": 1, "Y": 2, "Commands": ["tap\u00001", ""]})");
    EXPECT_EQ(static_cast<ImapControlScript&>(*script).Commands, (std::vector<std::string> { "tap", "" }));
}

TEST(ImapControls, MembersNoTableNamesAreIgnored)
{
    // "Count" and "Type" have kinds that a known member would be refused for, so unknown members
    // are not even checked. The 14 keys are the ten base keys, X, Y, Key and Key_alt1.
    const auto tap = read("Tap", R"({"X": 1, "Y": 2, "x": "a", "Count": [], "Type": 7})");
    EXPECT_EQ(keysOf(written(*tap)).size(), 14u);
    // An unknown type gives null, not an exception, so callers have to check the pointer.
    EXPECT_EQ(imapReadControl("Unknown", json::parse("{}")), nullptr);
    EXPECT_EQ(imapReadControl("tap", json::parse(R"({"X": 1, "Y": 2})")), nullptr); // names are exact
}

TEST(ImapControls, CopiesShareNothing)
{
    const json::value scheme = xjsonReadFromFile(kAllTypes.string());
    for (const json::value& item : scheme.at("GameControls").as_array()) {
        const std::string type(item.at("Type").as_string());
        SCOPED_TRACE(type);
        const std::unique_ptr<ImapControl> source = imapReadControl(type, item);
        std::unique_ptr<ImapControl> copy = imapCopyControl(*source);
        ASSERT_TRUE(copy);
        const ImapControl& copied = *copy;
        const ImapControl& original = *source;
        // typeid of a reference to a polymorphic class gives the type of the object itself. This
        // shows that the copy is of the same derived class and not just of the base.
        EXPECT_EQ(typeid(copied), typeid(original));
        EXPECT_EQ(written(*copy), written(*source));
        // Changing the copy's texts leaves the source as it was.
        const json::object before = written(*source);
        // One text grows and the other is emptied; if the two records shared either of them, the
        // source would be written differently.
        copy->EnableCondition += "||More";
        copy->XExpr.clear();
        EXPECT_EQ(written(*source), before);
    }

    // The loop changes only texts of the base record. Here the copy constructor is used directly
    // and the lists inside are changed: an entry's name, the codes of its key combination and the
    // number of entries.
    const auto scroll = read("SmartScroll",
        R"({"Swipes": [{"X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Speed": 5, "Name": "a", "Key": "F1"}]})");
    auto& source = static_cast<ImapControlSmartScroll&>(*scroll);
    ImapControlSmartScroll copy(source);
    copy.Swipes[0].Name = "b";
    copy.Swipes[0].Key[0].push_back(UI_KEY_CTRL);
    copy.Swipes.emplace_back();
    EXPECT_EQ(source.Swipes.size(), 1u);
    EXPECT_EQ(source.Swipes[0].Name, "a");
    // The innermost list: the source still has the single code for F1, while the copy has Ctrl
    // behind it.
    EXPECT_EQ(source.Swipes[0].Key[0].size(), 1u);

    const auto skill = read("MOBASkill", R"({"X": 1, "Y": 2, "ExtraData": [1, 2]})");
    ImapControlMOBASkill skillCopy(static_cast<ImapControlMOBASkill&>(*skill));
    skillCopy.ExtraData[0] = 9;
    EXPECT_EQ(static_cast<ImapControlMOBASkill&>(*skill).ExtraData[0], 1);
}

// The types whose runtimes their own tests drive.
const std::set<std::string> kTypesWithRuntimes = { "Dpad", "FreeLook", "Rotate", "Tilt", "TapRepeat", "Swipe",
    "GenericSwipe", "SmartScroll", "EdgeScroll", "State", "SendOriginalKeys", "DontForwardKeys", "Alias",
    "Callback", "MOBADpad", "Script", "MOBASkill", "Pan", "LockCursor", "NativeCursor" };

// For each type that is not in kTypesWithRuntimes, makes the runtime from the fixture's record,
// sends it a key, a timer event and a release, and finally checks that the guest received nothing.
TEST(ImapControls, TheOtherTypesMakeTheirOwnRuntimeWithTheRecordsAnchors)
{
    ImapTestEngine engine;
    const json::value scheme = xjsonReadFromFile(kAllTypes.string());
    // Held to the end of the test, as the runtimes are called directly and gImap is read and
    // changed here. Being declared after the engine, the lock is let go before the engine is
    // destroyed.
    ImapLock lock(gImap->mutex);
    for (const json::value& item : scheme.at("GameControls").as_array()) {
        const std::string type(item.at("Type").as_string());
        SCOPED_TRACE(type);
        if (kTypesWithRuntimes.count(type))
            continue;
        // Declared before the runtime, so it is destroyed after it. The runtime refers to this
        // very record, as the getControl() check below shows, and must not outlive it.
        const std::unique_ptr<ImapControl> control = imapReadControl(type, item);
        std::unique_ptr<ImapRt> rt = control->createRuntime();
        ASSERT_TRUE(rt);
        EXPECT_EQ(rt->getControl(), control.get());
        // The types whose runtime exists have it; the others are never taken
        // for a pan or cursor runtime.
        static const std::map<std::string, ImapRtKind> built { { "Tap", ImapRtKind::Tap },
            { "Scroll", ImapRtKind::Scroll }, { "Zoom", ImapRtKind::Zoom },
            { "MouseZoom", ImapRtKind::MouseZoom } };
        const auto own = built.find(type);
        // A type that is missing from the table is expected to be of kind Other.
        EXPECT_EQ(rt->kind(), own == built.end() ? ImapRtKind::Other : own->second);
        // The anchor lists of XExpr "Door+5" and YExpr "Door-2".
        EXPECT_EQ(rt->xAnchors, (ImapAnchorList { { "Door", 5 } }));
        EXPECT_EQ(rt->yAnchors, (ImapAnchorList { { "Door", -2 } }));
        // It reacts to nothing.
        gImap->pressedKeys.insert(uiKeyNameToCode("A"));
        rt->onKeyEvent(1, uiKeyNameToCode("A"), 0);
        // onTimerEvent takes its time by non-const reference, so it needs a variable and not the
        // result of a call.
        int64_t now = engine.clock.nowNs();
        rt->onTimerEvent(now);
        rt->release();
        // The set is shared, so the key must be taken out before the next type's turn.
        gImap->pressedKeys.clear();
    }
    // It is a set, so Door appears once although the runtimes name it on both axes.
    EXPECT_EQ(gImap->anchorNames, (std::set<std::string> { "Door" }));
    // Flushing first sends out what may still be waiting; otherwise the empty record list would
    // prove little.
    imapFlushTouches();
    EXPECT_TRUE(engine.guest.records.empty());
}

// A runtime for the scenario: while its Tap record's key is held, its touch
// is at the record's position, anchored to the images that its XExpr and
// YExpr name while image detection reports them.
class AnchoredTapRt final : public ImapRt {
public:
    // The anchors are worked out once, here, from the two expressions. A later change to XExpr or
    // YExpr has no effect on this runtime. The record is kept by reference and must live as long
    // as the runtime.
    explicit AnchoredTapRt(ImapControlTap& control)
        : ImapRt(ImapRtKind::Other)
        , m_control(control)
    {
        ImapExpr::buildAnchorList(control.XExpr, xAnchors);
        ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    }
    void onTimerEvent(int64_t&) override
    {
        // Runs on each timer event, so while the key is up release() is called again and again and
        // not just once.
        if (!imapIsAnyComboPressed(m_control.Key)) {
            m_touch.release();
            return;
        }
        std::string x = "X";
        std::string y = "Y";
        // The call may change the record as well as return a value. With Door reported at 40 and
        // an offset of 5, the touch goes to 45 while m_control.X becomes 40. When Door is no
        // longer reported, the stored 40 is used without the offset.
        const double atX = ImapUtils::anchoredCoordinate(m_control.X, xAnchors, x);
        const double atY = ImapUtils::anchoredCoordinate(m_control.Y, yAnchors, y);
        m_touch.moveTo(static_cast<float>(atX), static_cast<float>(atY), false);
    }
    void release() override { m_touch.release(); }
    ImapControl* getControl() override { return &m_control; }

private:
    ImapControlTap& m_control;
    ImapTouchPoint m_touch;
};

// Follows one touch through four states: image not reported, image reported, image gone again, key
// released. The real timer tick drives the runtime, and the result is read from the records the
// guest received.
TEST(ImapControls, ARecordAnchoredToAReportedImageTouchesBesideIt)
{
    ImapTestEngine engine;
    const auto record
        = read("Tap", R"({"X": 10, "Y": 20, "XExpr": "Door+5", "YExpr": "Door-2", "Key": "A"})");
    auto& tap = static_cast<ImapControlTap&>(*record);
    // gImap->images keeps just a pointer to this object, so it has to stay alive while the ticks
    // run.
    const ImapImage door { "Door", 40, 60 };
    const int32_t keyA = uiKeyNameToCode("A");
    {
        // The lock covers only the changes to gImap and ends with the block; the ticks below run
        // without the test holding it.
        ImapLock lock(gImap->mutex);
        gImap->images["Door"] = &door;
        gImap->runtimes.push_back(std::make_unique<AnchoredTapRt>(tap));
        gImap->pressedKeys.insert(keyA);
    }
    // Guest coordinates: trunc(percent * 32767 / 100).
    auto touchAt = [&](int32_t x, int32_t y) {
        // The clock moves on by one full period before each tick, so the runtime's timer event is
        // due.
        engine.clock.advance(IMAP_TIMER_PERIOD_NS);
        imapTimerTick();
        const std::vector<ImapBytes> touches = engine.guest.touchRecords();
        // Must be fatal, since back() of an empty list is undefined behaviour. It leaves only the
        // lambda, and the test itself goes on.
        ASSERT_FALSE(touches.empty());
        EXPECT_EQ(touches.back(), imapTestTouchRecord({ { x, y } }));
    };

    // Door is not reported: the record's own position.
    touchAt(3276, 6553); // (10, 20)
    // Door is reported at (40, 60): 5 to the right of it, 2 above.
    {
        ImapLock lock(gImap->mutex);
        // The size of the image plays no part in this: the tag alone says that Door is on the
        // screen, and where.
        gImap->imageTags["Door"] = ImapPos { 40, 60 };
    }
    // 40 + 5 = 45 percent gives 14745.15 and 60 - 2 = 58 percent gives 19004.86; both are cut, not
    // rounded.
    touchAt(14745, 19004); // (45, 58)
    // The record's coordinates followed the image and stay there.
    EXPECT_EQ(tap.X, 40);
    // The record holds the image's own place, 60, and not the touched 58. If the offset were
    // stored too, it would be added again at each tick and the touch would drift away.
    EXPECT_EQ(tap.Y, 60);
    {
        ImapLock lock(gImap->mutex);
        // Only the report goes away. The image stays in gImap->images and the anchors stay in the
        // runtime.
        gImap->imageTags.clear();
    }
    touchAt(13106, 19660); // (40, 60)

    // Released: the slot is free again.
    {
        ImapLock lock(gImap->mutex);
        // No key is held now, so the next timer event takes the release branch of the runtime.
        gImap->pressedKeys.clear();
    }
    engine.clock.advance(IMAP_TIMER_PERIOD_NS);
    imapTimerTick();
    // The last record has no contacts in it: lifting the only finger is sent to the guest as an
    // empty touch record.
    EXPECT_EQ(engine.guest.touchRecords().back(), imapTestTouchRecord({}));
}

} // namespace

} // namespace ImapControls_test
