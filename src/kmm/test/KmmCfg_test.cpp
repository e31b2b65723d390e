// The scheme file format and the control wrappers: what is read, what is
// written back (byte for byte for a file in the written form), what is
// rejected, and that copies share nothing.

#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"

#include "imap/records/ImapControls.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace json = boost::json;

namespace {

// Points into the source tree through a path set by the build, so the tests do not depend on the
// directory they are started from.
const std::filesystem::path kData = std::filesystem::path(KBO_SOURCE_DIR) / "src" / "kmm" / "test" / "data";

// Two stages can throw: the JSON parser on bad syntax, then the config reader on a broken rule. A
// test that expects an exception therefore needs text that is valid JSON.
KmmCfg parse(const std::string& text) { return kmmCfgFromJson("com.example.game", json::parse(text)); }

std::string written(const KmmCfg& cfg) { return xjsonPrettyString(kmmCfgToJson(cfg)); }

// A file of the given schemes with a minimal frame.
std::string file(const std::string& schemes, const std::string& strings = "{}")
{
    // This is the least the reader accepts: a parser version given as a string, the list of
    // schemes and the texts. Leaving out any of them rejects the file.
    return R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [)" + schemes + R"(], "Strings": )"
        + strings + "}";
}

std::string scheme(const std::string& controls, const std::string& extra = "")
{
    // The extra members follow the closed control list, so they have to begin with a comma. The
    // scheme is marked as selected.
    return R"({"Name": "S", "BuiltIn": false, "Selected": true, "GameControls": [)" + controls + "]" + extra
        + "}";
}

TEST(KmmCfg, AFileInTheWrittenFormIsWrittenBackByteForByte)
{
    // Every control type, guidance, Zoom's own members, an image, two levels
    // of texts, every metadata key.
    const std::filesystem::path path = kData / "com.example.full.cfg";
    // The raw text is kept for comparison, while the config is read from the same file separately.
    const std::string text = kboTestReadFile(path);
    const KmmCfg cfg = kmmCfgFromJson("com.example.full", xjsonReadFromFile(path.string()));
    ASSERT_EQ(cfg.schemes.size(), 2u);
    // The data file has to hold one control for each known type. Adding a type without extending
    // the file fails here, before the comparison could miss it.
    EXPECT_EQ(cfg.schemes[1].controls.size(), imapControlTypeNames().size());
    EXPECT_EQ(cfg.selectedIndex, 1);
    // Equal text means that the key order, the number format and the indentation are kept as well,
    // not just the values.
    EXPECT_EQ(written(cfg), text);
    // A copy writes the same.
    const KmmCfg copy = cfg;
    EXPECT_EQ(written(copy), text);
}

TEST(KmmCfg, DefaultsAreReadAndEveryMemberIsWrittenInItsOrder)
{
    // No optional key anywhere, "$type" naming another type, unknown keys,
    // guidance out of order, texts out of order, a coordinate that is no
    // float.
    const KmmCfg cfg
        = parse(R"({"Extra": 1, "MetaData": {"ParserVersion": "9"}, "ControlSchemes": [)"
                R"({"Name": "S", "BuiltIn": true, "Selected": false, "Unknown": 2, "GameControls": [)"
                R"({"$type": "Pan, Kestrabox", "Type": "Tap", "X": 1, "Y": 2,)"
                R"( "Guidance": {"b": "3", "A": "1", "a": "2"}}]},)"
                R"({"Name": "T", "BuiltIn": false, "Selected": false, "GameControls": [],)"
                R"( "Images": [{"ImageId": "I", "ImageType": "t", "TextureCoord": [0.1]}]}],)"
                R"( "Strings": {"z": {"b": "2", "a": "1"}, "a": {}}})");
    // No scheme is marked, which gives -1 and not the first scheme.
    EXPECT_EQ(cfg.selectedIndex, -1);
    EXPECT_EQ(cfg.metaData.UpdateVersion, "1");
    const json::value out = kmmCfgToJson(cfg);
    // Compared as text to fix the order of the members too. The missing version is filled in as
    // "1", and the other missing members become empty strings.
    EXPECT_EQ(json::serialize(out.at("MetaData")),
        R"({"ParserVersion":"9","UpdateVersion":"1","UpdateArticleKey":"","CloudUpdateTimeUTC":""})");
    const json::object& s = out.at("ControlSchemes").at(0).as_object();
    EXPECT_EQ(json::serialize(s.at("Images")), "[]");
    EXPECT_EQ(s.at("IsBookMarked"), false);
    EXPECT_EQ(s.at("IsCategoryVisible"), true);
    EXPECT_EQ(s.at("KeyboardLayout"), "");
    // Keys the reader does not know are dropped, so they do not survive reading and writing a
    // file.
    EXPECT_FALSE(s.contains("Unknown"));
    const json::object& tap = s.at("GameControls").at(0).as_object();
    // The JSON object is walked in the order in which its members were added, so this list shows
    // the order in the written file.
    std::vector<std::string> keys;
    for (const auto& member : tap)
        keys.push_back(member.key());
    // Guards the access to the second-to-last key below.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[0], "$type");
    // The value is made from the control's real type; the "Pan" in the input had no influence on
    // what was read and is not kept.
    EXPECT_EQ(tap.at("$type"), "Tap, Kestrabox");
    EXPECT_EQ(keys[1], "Type");
    EXPECT_EQ(keys[keys.size() - 2], "GuidanceCategory");
    EXPECT_EQ(keys.back(), "Guidance");
    // The texts are sorted by character code, which puts the capital A before both small letters.
    EXPECT_EQ(json::serialize(tap.at("Guidance")), R"({"A":"1","a":"2","b":"3"})");
    EXPECT_EQ(tap.at("GuidanceCategory"), "");
    EXPECT_EQ(json::serialize(out.at("Strings")), R"({"a":{},"z":{"a":"1","b":"2"}})");
    EXPECT_FALSE(out.as_object().contains("Extra"));
    // The coordinate is held as a float. The float nearest to 0.1 is about 0.10000000149, and the
    // writer shows that value, not the 0.1 that was read.
    EXPECT_NE(xjsonPrettyString(out).find("0.1000000015"), std::string::npos);
}

TEST(KmmCfg, TheSelectedSchemeIsTheLastOneMarked)
{
    const std::string a = R"({"Name": "A", "BuiltIn": false, "Selected": true, "GameControls": []})";
    const std::string b = R"({"Name": "B", "BuiltIn": false, "Selected": false, "GameControls": []})";
    struct Case {
        std::string schemes;
        int32_t selected;
    };
    // With A, B, A the third scheme wins, giving index 2. Without a marked scheme, or without any
    // scheme, the index is -1.
    const Case cases[]
        = { { a + "," + b + "," + a, 2 }, { b + "," + b, -1 }, { "", -1 }, { a + "," + b, 0 } };
    // Reading does not clear the mark of the earlier scheme: the index alone says which one is in
    // use, and both marks go back into the file.
    for (const Case& c : cases) {
        const KmmCfg cfg = parse(file(c.schemes));
        EXPECT_EQ(cfg.selectedIndex, c.selected) << c.schemes;
        // Both flags of two marked schemes are written back as read.
        for (size_t i = 0; i < cfg.schemes.size(); ++i)
            EXPECT_EQ(kmmSchemeToJson(cfg.schemes[i]).at("Selected"), cfg.schemes[i].Selected);
    }
}

TEST(KmmCfg, ImageTextsAreKeptAndParsedAsLowerCaseHex)
{
    struct Case {
        const char* text;
        uint32_t value;
    };
    // A value is read only after a small "0x"; the digits after it may be of either case. 0xFF00FF
    // is 255 * 65536 + 255, or 16711935. Text of any other form counts as 0, including "0XFF" and
    // bare digits.
    const Case cases[] = { { "0xFF00FF", 16711935u }, { "0xff", 255u }, { "-1", 0u }, { "0XFF", 0u },
        { "FF", 0u }, { "", 0u } };
    for (const Case& c : cases) {
        const KmmSchemeImage image = kmmImageFromJson(
            json::parse(std::string(R"({"ImageId": "I", "ImageType": "t", "MatchColor": ")") + c.text
                + R"(", "TextureCRC": ")" + c.text + R"("})"));
        EXPECT_EQ(image.matchColorValue, c.value) << c.text;
        EXPECT_EQ(image.textureCrcValue, c.value) << c.text;
        // The text is stored beside its value, so a text that cannot be read as a number is still
        // written back unchanged.
        EXPECT_EQ(kmmImageToJson(image).at("TextureCRC"), c.text);
    }
    // An image needs its id and its type; everything else is filled in. The default texture
    // checksum "-1" has no prefix and so has the value 0.
    const KmmSchemeImage defaults = kmmImageFromJson(json::parse(R"({"ImageId": "I", "ImageType": "t"})"));
    EXPECT_EQ(json::serialize(kmmImageToJson(defaults)),
        R"({"ImageId":"I","ImageType":"t","DetectColor":false,"MatchColor":"0x0","TextureCRC":"-1",)"
        R"("TextureIndex":-1,"VertexIndex":-1,"TextureCoord":[],"VertexRect":[]})");
}

TEST(KmmCfg, AnyRuleBrokenRejectsTheWholeFile)
{
    // Both fragments are accepted on their own, so in a case built from them the added member is
    // what gets the file rejected.
    const std::string tap = R"({"Type": "Tap", "X": 1, "Y": 2})";
    const std::string image = R"({"ImageId": "I", "ImageType": "t"})";
    // These break the frame of the file: a missing member, one of the wrong type, or a text table
    // that does not map names to tables of strings. An empty scheme list is no error.
    const char* cases[] = {
        "[]",
        R"({"ControlSchemes": [], "Strings": {}})",
        R"({"MetaData": {}, "ControlSchemes": [], "Strings": {}})",
        R"({"MetaData": {"ParserVersion": 17}, "ControlSchemes": [], "Strings": {}})",
        R"({"MetaData": {"ParserVersion": "17", "UpdateVersion": 2}, "ControlSchemes": [], "Strings": {}})",
        R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": []})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": {}, "Strings": {}})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [7], "Strings": {}})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [], "Strings": []})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [], "Strings": {"a": "b"}})",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [], "Strings": {"a": {"b": 1}}})",
    };
    for (const char* text : cases)
        EXPECT_ANY_THROW(parse(text)) << text;
    // These break a scheme, an image or a control. Types are taken strictly: a flag does not
    // accept 0 or 1, a whole-number member does not accept 2.0, and a coordinate does not accept a
    // number in quotes. In the last case a good control comes first, yet the object without a type
    // after it still rejects everything.
    const std::string schemes[] = {
        R"({"BuiltIn": false, "Selected": true, "GameControls": []})",
        R"({"Name": "S", "Selected": true, "GameControls": []})",
        R"({"Name": "S", "BuiltIn": false, "GameControls": []})",
        R"({"Name": "S", "BuiltIn": false, "Selected": true})",
        R"({"Name": "S", "BuiltIn": 0, "Selected": true, "GameControls": []})",
        R"({"Name": "S", "BuiltIn": false, "Selected": true, "GameControls": {}})",
        R"({"Name": "S", "BuiltIn": false, "Selected": true, "IsBookMarked": "no", "GameControls": []})",
        R"({"Name": 5, "BuiltIn": false, "Selected": true, "GameControls": []})",
        scheme(tap, R"(, "Images": {})"),
        scheme(tap, R"(, "Images": [7])"),
        scheme(tap, R"(, "Images": [{"ImageId": "I"}])"),
        scheme(tap, R"(, "Images": [{"ImageType": "t"}])"),
        scheme(tap, R"(, "Images": [{"ImageId": "I", "ImageType": "t", "TextureIndex": 2.0}])"),
        scheme(tap, R"(, "Images": [{"ImageId": "I", "ImageType": "t", "TextureCoord": ["a"]}])"),
        scheme(tap, R"(, "Images": [{"ImageId": "I", "ImageType": "t", "VertexRect": 1}])"),
        scheme(tap, R"(, "Images": [{"ImageId": "I", "ImageType": "t", "DetectColor": 1}])"),
        scheme(R"("Tap")"),
        scheme(R"({"X": 1, "Y": 2})"),
        scheme(R"({"Type": 3, "X": 1, "Y": 2})"),
        scheme(R"({"Type": "Tap", "Y": 2})"),
        scheme(R"({"Type": "Tap", "X": "1", "Y": 2})"),
        scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "GuidanceCategory": 4})"),
        scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "Guidance": []})"),
        scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "Guidance": {"a": 1}})"),
        scheme(R"({"Type": "Zoom", "Amplitude": "big"})"),
        scheme(R"({"Type": "Zoom", "KeyWheel": 1})"),
        scheme(R"({"Type": "Alias", "KeyIn": 1})"),
        scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "Tweaks": 1.5})"),
        scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "Key": ["A"]})"),
        scheme(tap + "," + image),
    };
    for (const std::string& s : schemes)
        EXPECT_ANY_THROW(parse(file(s))) << s;
    // The good forms of the same keys are accepted.
    EXPECT_NO_THROW(parse(file(scheme(tap, R"(, "Images": [)" + image + "]"))));
}

TEST(KmmCfg, AnUnknownTypeIsSkippedAndTheRestRead)
{
    // Has to exist before the parse, or the error line would not be recorded.
    XplTestLog log;
    // Type names are case-sensitive, so "tap" is unknown. Its X of "any" would be an error in a
    // known control, but the control is skipped before its members are read.
    const KmmCfg cfg = parse(file(scheme(R"({"Type": "tap", "X": "any"},{"Type": "Tap", "X": 1, "Y": 2})")));
    ASSERT_EQ(cfg.schemes.at(0).controls.size(), 1u);
    EXPECT_EQ(cfg.schemes[0].controls[0]->typeName(), "Tap");
    EXPECT_TRUE(log.contains("KMM E: Ignoring unknown Control type tap"));
}

TEST(KmmCfg, ZoomKeepsItsOwnMembers)
{
    const KmmCfg cfg = parse(file(scheme(R"({"Type": "Zoom", "Amplitude": 7, "Acceleration": 0.5})")));
    // A cast to a reference throws if the control is of another class, so a wrong type fails the
    // test at this point.
    const auto& zoom = dynamic_cast<const KmmControlZoom&>(*cfg.schemes.at(0).controls.at(0));
    EXPECT_EQ(zoom.Amplitude, 7);
    EXPECT_EQ(zoom.Acceleration, 0.5);
    const json::object out = zoom.toJson();
    // The key was not in the input and is written as an empty string.
    EXPECT_EQ(out.at("KeyWheel"), "");
    // The amplitude was given as a whole number but is written as a floating-point one.
    EXPECT_EQ(out.at("Amplitude"), 7.0);
    EXPECT_EQ(out.at("Acceleration"), 0.5);
    // Defaults.
    const KmmControlZoom fresh;
    // A control made in code, without reading JSON, carries the same kind of defaults: 20 and 1.
    EXPECT_EQ(fresh.toJson().at("Amplitude"), 20.0);
    EXPECT_EQ(fresh.toJson().at("Acceleration"), 1.0);
}

TEST(KmmCfg, ClonesAndCopiesShareNothing)
{
    const KmmCfg source = parse(
        file(scheme(R"({"Type": "Tap", "X": 1, "Y": 2, "Key": "A", "Guidance": {"k": "v"}},{"Type": "Zoom"})")
            + "," + scheme(R"({"Type": "Dpad", "X": 1, "Y": 2})") + "," + scheme("")));
    // A reference into the source config, so changes made to the clone would show up here if the
    // two shared anything.
    const KmmControl& tap = *source.schemes[0].controls[0];
    std::unique_ptr<KmmControl> clone = tap.clone();
    // A clone starts without a parent; it does not take over the one of its origin.
    EXPECT_EQ(clone->parent(), nullptr);
    EXPECT_NE(clone.get(), &tap);
    EXPECT_EQ(clone->toJson(), tap.toJson());
    auto& cloned = dynamic_cast<KmmControlTap&>(*clone);
    // Changes a plain number, an entry of the key list and an entry of the guidance map, so that a
    // copy sharing any of these with its origin would be found out.
    cloned.record.X = 9;
    cloned.record.Key[0] = { uiKeyNameToCode("B") };
    cloned.Guidance["k"] = "w";
    const auto& original = dynamic_cast<const KmmControlTap&>(tap);
    EXPECT_EQ(original.record.X, 1);
    EXPECT_EQ(imapKeyComboToString(original.record.Key[0]), "A");
    EXPECT_EQ(original.Guidance.at("k"), "v");

    // A cfg of three schemes takes a cfg of two: two schemes of fresh clones.
    KmmCfg target = parse(file(scheme(R"({"Type": "Tap", "X": 5, "Y": 5})")));
    // Starts with three schemes, so the assignment below also has to remove one and not just
    // overwrite the first two.
    KmmCfg three = source;
    KmmCfg two
        = parse(file(scheme(R"({"Type": "Swipe", "X1": 1, "Y1": 2, "X2": 3, "Y2": 4})") + "," + scheme("")));
    three = two;
    ASSERT_EQ(three.schemes.size(), 2u);
    EXPECT_EQ(written(three), written(two));
    // Equal text alone could come from shared controls; different addresses show that the controls
    // were cloned.
    EXPECT_NE(three.schemes[0].controls[0].get(), two.schemes[0].controls[0].get());
    KmmCfg& alias = target; // a self-assignment, as a container's element can see one
    // An assignment that cleared its target before copying would lose the controls here, since
    // source and target are the same object.
    target = alias;
    EXPECT_EQ(target.schemes.at(0).controls.size(), 1u);

    // Empties this list alone. The config it was assigned from keeps its control, which would not
    // hold if the two shared ownership.
    kmmDeleteControls(three.schemes[0].controls);
    EXPECT_TRUE(three.schemes[0].controls.empty());
    EXPECT_EQ(two.schemes[0].controls.size(), 1u);
}

TEST(KmmCfg, GamepadBindingsOfAScheme)
{
    struct Case {
        const char* control;
        bool gamepad;
    };
    // An alternative key of a tap, repeat, swipe, pad, Pan or skill counts, and so does a stick.
    // The same kind of key on a FreeLook or a Rotate does not make the scheme a gamepad scheme. An
    // ordinary key never does.
    const Case cases[] = {
        { R"({"Type": "Tap", "X": 1, "Y": 2, "Key": "A"})", false },
        { R"({"Type": "Tap", "X": 1, "Y": 2, "Key_alt1": "GamepadA"})", true },
        { R"({"Type": "TapRepeat", "X": 1, "Y": 2, "Key_alt1": "GamepadB"})", true },
        { R"({"Type": "Swipe", "X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Key_alt1": "GamepadX"})", true },
        { R"({"Type": "Dpad", "X": 1, "Y": 2, "KeyLeft_alt1": "GamepadDpadLeft"})", true },
        { R"({"Type": "Dpad", "X": 1, "Y": 2, "GamepadStick": "LeftStick"})", true },
        { R"({"Type": "Dpad", "X": 1, "Y": 2})", false },
        { R"({"Type": "Pan", "X": 1, "Y": 2, "KeyLookAround_alt1": "GamepadY"})", true },
        { R"({"Type": "Pan", "X": 1, "Y": 2, "GamepadStick": "RightStick"})", true },
        { R"({"Type": "MOBASkill", "X": 1, "Y": 2, "KeyAutocastToggle_alt1": "GamepadA"})", true },
        { R"({"Type": "MOBASkill", "X": 1, "Y": 2, "GamepadStick": "RightStick"})", true },
        { R"({"Type": "FreeLook", "X": 1, "Y": 2, "Key_alt1": "GamepadA"})", false },
        { R"({"Type": "Rotate", "X": 1, "Y": 2, "KeyClock_alt1": "GamepadA"})", false },
    };
    // The flag is worked out while the scheme is parsed; nothing else has to be called before it
    // can be read.
    for (const Case& c : cases)
        EXPECT_EQ(parse(file(scheme(c.control))).schemes.at(0).hasGamepadBindings, c.gamepad) << c.control;
}

} // namespace
