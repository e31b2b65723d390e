// The key-mapping manager's activation of a package's scheme file: which
// copy is read, what a bad file, an unknown control type or a package name
// that is no file name do, and what the engine receives.

#include "kmm/Kmm.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControls.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "utl/UtlDirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace Kmm_test {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The engine with its fakes, the data directory registered, the manager
// forgetting its package; the scheme folder empty.
class KmmTest : public testing::Test {
protected:
    // The order matters: the data folder is set up first, the engine starts next, and the scheme
    // folder is asked for only after the manager is reset. Creating UserFiles also creates the
    // scheme folder above it.
    void SetUp() override
    {
        data = kboTestDataFolder("data", "");
        ASSERT_FALSE(data.empty());
        engine.start();
        kmmResetForTest();
        folder = kmmSchemeFolder();
        fs::create_directories(folder / "UserFiles");
    }
    // Runs before the engine member is destroyed, so the manager is reset while the engine still
    // exists.
    void TearDown() override
    {
        kmmResetForTest();
        utlResetDirCachesForTest();
    }

    void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    fs::path shipped(const std::string& package) { return folder / (package + ".cfg"); }
    fs::path user(const std::string& package) { return folder / "UserFiles" / (package + ".cfg"); }

    // The kinds in the order of the engine's runtime list, so a test can compare both the set and
    // the order with one expectation.
    std::vector<ImapRtKind> kinds()
    {
        std::vector<ImapRtKind> out;
        for (const auto& rt : gImap->runtimes)
            out.push_back(rt->kind());
        return out;
    }

    ImapTestEngine engine;
    fs::path data;
    fs::path folder;
};

// A scheme file with the given schemes (JSON texts).
std::string cfg(const std::vector<std::string>& schemes)
{
    std::string s = R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [)";
    // A comma goes before each scheme but the first; an empty list leaves a valid empty array.
    for (size_t i = 0; i < schemes.size(); ++i)
        s += (i ? "," : "") + schemes[i];
    return s + R"(], "Strings": {"en": {"k": "v"}}})";
}

// selected: true, false or any other JSON text.
std::string scheme(const std::string& name, const std::string& selected, const std::string& controls,
    const std::string& images = "")
{
    // selected is pasted in unquoted, so a caller can pass a value of the wrong kind, such as a
    // JSON string, to test that the file is refused.
    return R"({"Name": ")" + name + R"(", "BuiltIn": false, "Selected": )" + selected
        + R"(, "GameControls": [)" + controls + "]"
        + (images.empty() ? "" : R"(, "Images": [)" + images + "]") + "}";
}

std::string scheme(
    const std::string& name, bool selected, const std::string& controls, const std::string& images = "")
{
    // The explicit std::string picks the overload above. A bare const char* would convert to bool
    // before std::string, and this function would call itself without end.
    return scheme(name, std::string(selected ? "true" : "false"), controls, images);
}

// x is a percentage of the width and Y stays at 50. The touches expected below fit a range of
// 32767 with the fraction cut: x 50 gives 16383, x 10 gives 3276.
std::string tapAt(int x, const char* key)
{
    return R"({"Type": "Tap", "X": )" + std::to_string(x) + R"(, "Y": 50, "Key": ")" + key + R"("})";
}

// The key code that the engine matches with the scheme's key name Q; the tests press it to make a
// mapped tap touch.
constexpr int32_t kQ = 62;

TEST_F(KmmTest, AFileWithEveryControlTypeActivatesItsSelectedScheme)
{
    // One object a type with every key a type requires; the others ignore them.
    std::string controls;
    for (std::string_view type : imapControlTypeNames()) {
        if (!controls.empty())
            controls += ",";
        controls += R"({"Type": ")" + std::string(type)
            + R"(", "X": 10, "Y": 20, "X1": 1, "Y1": 2, "X2": 3, "Y2": 4, "Commands": [], "Swipes": []})";
    }
    // The unselected scheme stands first, so taking the first scheme, or merging both, would
    // change the count and the logged name.
    write(shipped("com.example.all"),
        cfg({ scheme("Other", false, tapAt(10, "Q")), scheme("All", true, controls) }));
    XplTestLog log;
    EXPECT_EQ(kmmOnActivityDisplayed("com.example.all"), 0);
    EXPECT_EQ(kmmGetActivePackage(), "com.example.all");
    // The 24 types, then the shake (the file brings Zoom, MouseZoom and Scroll).
    ASSERT_EQ(gImap->runtimes.size(), 25u);
    EXPECT_EQ(kinds().front(), ImapRtKind::Tap);
    EXPECT_EQ(kinds().back(), ImapRtKind::Raw);
    // Level values grow as severity falls, so greater than W means that the manager logged no
    // warning and no error for a control type it should know.
    for (const XplLogLine& line : XplTestLog::lines()) {
        if (line.module == XLOG_MOD_KMM) {
            EXPECT_GT(line.level, XLOG_LEVEL_W) << line.text;
        }
    }
    EXPECT_TRUE(
        log.contains("KMM I: kmmApplyActiveScheme: com.example.all: scheme All with 24 controls, 0 images"));
}

TEST_F(KmmTest, TheUserCopyComesFirstAndAKeyPressTouches)
{
    // Both copies map the same key but at different places, so the touch tells which file was
    // read: 16383 across is the user copy, 3276 would be the shipped one.
    write(shipped("com.example.game"), cfg({ scheme("Shipped", true, tapAt(10, "Q")) }));
    write(user("com.example.game"), cfg({ scheme("Mine", true, tapAt(50, "Q")) }));
    kmmOnActivityDisplayed("com.example.game");
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)" }));
}

TEST_F(KmmTest, AnUnknownTypeSkipsThatControlOnly)
{
    // The lower-case tap shows that type names are compared with case. It stands before a good
    // control to prove that reading goes on after it.
    write(shipped("com.example.game"),
        cfg({ scheme("S", true, R"({"Type": "tap", "X": 1, "Y": 1},)" + tapAt(10, "Q")) }));
    XplTestLog log;
    kmmOnActivityDisplayed("com.example.game");
    EXPECT_TRUE(log.contains("KMM E: Ignoring unknown Control type tap"));
    // The list is exact: the one good Tap, then the four runtimes the engine has even when a
    // scheme brings no controls.
    EXPECT_EQ(kinds(),
        (std::vector<ImapRtKind> {
            ImapRtKind::Tap, ImapRtKind::Zoom, ImapRtKind::MouseZoom, ImapRtKind::Raw, ImapRtKind::Scroll }));
}

TEST_F(KmmTest, ABadFileActivatesNothingLogsAndLiftsTheOldTouches)
{
    // A good scheme with its key still held comes first, so that the first bad file has a finger
    // to lift.
    write(shipped("com.example.good"), cfg({ scheme("S", true, tapAt(50, "Q")) }));
    kmmOnActivityDisplayed("com.example.good");
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    ASSERT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)" }));

    struct Case {
        const char* what;
        std::string text;
        std::string exc = ""; // the start of the exception's text, when it matters
    };
    const std::string tap = tapAt(10, "Q");
    // Each text breaks one thing. The cut at 40 characters ends inside the key ControlSchemes, the
    // one at 90 at the opening quote of the scheme's Selected. 1e999 is beyond a double, and
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
    const Case cases[] = {
        { "a number as text", cfg({ scheme("S", true, R"({"Type": "Tap", "X": "ten", "Y": 1})") }) },
        { "a control without Type", cfg({ scheme("S", true, tap + R"(,{"X": 1, "Y": 1})") }) },
        { "a missing required key", cfg({ scheme("S", true, R"({"Type": "Swipe", "X1": 1})") }) },
        { "a control that is no object", cfg({ scheme("S", true, tap + ",7") }) },
        { "no Strings", R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": []})",
            "missing key Strings" },
        { "schemes that are no list",
            R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": {}, "Strings": {}})",
            "ControlSchemes is no array" },
        { "an image without ImageType", cfg({ scheme("S", true, tap, R"({"ImageId": "Door"})") }) },
        { "not JSON", cfg({ scheme("S", true, tap) }).substr(0, 40) },
        { "a root that is no object", "[1, 2]" },
        { "truncated", cfg({ scheme("S", true, tap) }).substr(0, 90) },
        { "wrong kinds", cfg({ scheme("S", std::string(R"("yes")"), tap) }) },
        { "nested too deep",
            cfg({ scheme("S", true, tap) })
                .insert(1, R"("x": )" + std::string(40, '[') + std::string(40, ']') + ",") },
        { "a huge number", cfg({ scheme("S", true, R"({"Type": "Tap", "X": 1e999, "Y": 1})") }) },
        { "a huge integer",
            cfg({ scheme(
                "S", true, R"({"Type": "Tap", "X": 1, "Y": 1, "Tweaks": 18446744073709551616})") }) },
        { "invalid UTF-8", cfg({ scheme("S\xff\xfe", true, tap) }) },
    };
    // Another package's copy is never touched.
    const std::string other = cfg({ scheme("Other", true, tap) });
    write(user("com.example.other"), other);
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a package of its own, since activating the same package twice does not
        // read its file again.
        const std::string package = "com.example.bad" + std::to_string(n++);
        write(user(package), c.text);
        XplTestLog log;
        // Forgets the touches of earlier rounds, so the check at the end of the first round sees
        // only what this activation sent.
        engine.guest.clear();
        kmmOnActivityDisplayed(package);
        // The rejected user copy is kept aside, whole, before anything could
        // write its path.
        EXPECT_FALSE(fs::exists(user(package))) << c.what;
        std::vector<fs::path> aside;
        // The prefix includes .cfg, so the files of bad1 are not confused with those of bad10 to
        // bad14.
        for (const auto& entry : fs::directory_iterator(folder / "UserFiles"))
            if (entry.path().filename().string().starts_with(package + ".cfg.bad-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_EQ(kboTestReadFile(aside[0]), c.text) << c.what;
        EXPECT_TRUE(log.contains("KMM W: kmmCfgLoadForPackage: rejected file " + user(package).string()
            + " kept as " + aside[0].string()))
            << c.what;
        // One fault rejects the whole file: even where a valid tap stands beside the broken part,
        // no Tap appears.
        EXPECT_EQ(kinds(),
            (std::vector<ImapRtKind> {
                ImapRtKind::Zoom, ImapRtKind::MouseZoom, ImapRtKind::Raw, ImapRtKind::Scroll }))
            << c.what;
        const std::string prefix = "KMM E: kmmCfgLoadForPackage: failed to parse cfg file: filename "
            + user(package).string() + ", exc " + c.exc;
        // Only the start of the line is compared; where a case gives no exc, the exception's
        // wording is left open.
        const Lines lines = XplTestLog::formatted();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with(prefix);
        })) << c.what;
        // n was already raised when the package was named, so 1 means the first round; later
        // rounds start with no finger down.
        if (n == 1) { // the finger of the good scheme went up
            EXPECT_EQ(engine.guest.log, (Lines { "input: touch none" }));
        }
    }

    EXPECT_EQ(kboTestReadFile(user("com.example.other")), other);

    // A broken user copy falls back to the shipped one.
    write(user("com.example.good2"), "{");
    write(shipped("com.example.good2"), cfg({ scheme("S", true, tapAt(50, "Q")) }));
    kmmOnActivityDisplayed("com.example.good2");
    EXPECT_EQ(kinds().front(), ImapRtKind::Tap);
}

TEST_F(KmmTest, APackageNameMustBeOneToBecomeAFileName)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // The NUL case passes its length of 9, as a plain literal would end at com.ga, which is a
    // valid name. The last two cases pin the limit: KMM_PACKAGE_NAME_MAX characters are accepted,
    // one more is not.
    const Case cases[] = {
        { "com.example.game", true },
        { "android", true },
        { "com.Ex_1.g2", true },
        { "", false },
        { "..", false },
        { "../UserFiles/x", false },
        { "com..game", false },
        { ".com.game", false },
        { "com.game.", false },
        { "com/game", false },
        { "com.ex-ample", false },
        { "com.exämple", false },
        { std::string("com.ga\0me", 9), false },
        { std::string(KMM_PACKAGE_NAME_MAX, 'a'), true },
        { std::string(KMM_PACKAGE_NAME_MAX + 1, 'a'), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(kmmIsValidPackageName(c.name), c.valid) << c.name;

    // A hostile name reaches no file: the scheme of a real file is not read.
    write(folder / "evil.cfg", cfg({ scheme("S", true, tapAt(50, "Q")) }));
    XplTestLog log;
    // Joined to the scheme folder, this name would lead out of UserFiles and back to evil.cfg. Had
    // it been read, its Tap would make five runtimes instead of four.
    kmmOnActivityDisplayed("UserFiles/../evil");
    EXPECT_EQ(kinds().size(), 4u);
    EXPECT_TRUE(
        log.contains("KMM W: kmmCfgLoadForPackage: not a package name, no scheme: UserFiles/../evil"));
}

TEST_F(KmmTest, SelectionAndRepeatedActivities)
{
    // The last scheme marked selected wins.
    write(shipped("com.example.game"),
        cfg({ scheme("A", true, tapAt(10, "Q")), scheme("B", true, tapAt(50, "Q")),
            scheme("C", false, "") }));
    write(shipped("com.example.none"), cfg({ scheme("A", false, tapAt(10, "Q")) }));
    kmmOnActivityDisplayed("com.example.game");
    // A taps at 10 and B at 50, so 16383 across shows that B, the later of the two selected
    // schemes, is active.
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)" }));

    // The same package again is not read again.
    write(shipped("com.example.game"), cfg({ scheme("A", true, "") }));
    XplTestLog log;
    kmmOnActivityDisplayed("com.example.game");
    // Reading the rewritten file would have logged its activation and removed the Tap, since its
    // scheme has no controls.
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(kinds().front(), ImapRtKind::Tap);

    // No scheme selected: no controls, no package.
    kmmOnActivityDisplayed("com.example.none");
    EXPECT_EQ(kinds().size(), 4u);
    EXPECT_TRUE(log.contains("KMM I: kmmApplyActiveScheme: com.example.none: no scheme selected"));
    // No file at all: the same.
    kmmOnActivityDisplayed("com.example.missing");
    EXPECT_EQ(kinds().size(), 4u);
}

TEST_F(KmmTest, ImagesOfTheSchemeBecomeTheEnginesImages)
{
    const std::string control = R"({"Type": "Tap", "X": 10, "Y": 10, "XExpr": "Door+5", "Key": "Q"})";
    const std::string images = R"({"ImageId": "Door", "ImageType": "t", "MatchColor": "0xFF00FF"},)"
                               R"({"ImageId": "Gate", "ImageType": "t", "TextureCRC": "-1"})";
    write(shipped("com.example.game"), cfg({ scheme("S", true, control, images) }));
    kmmOnActivityDisplayed("com.example.game");
    ASSERT_EQ(gImap->images.size(), 2u);
    const ImapImage* door = gImap->images.at("Door");
    EXPECT_EQ(door->x, 50); // until image detection finds it
    imapSetTags({ "Door" });
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    // The expression wins over the plain X of 10: the door's 50 plus 5 is 55, and 55 percent of
    // 32767 is 18021 with the fraction cut.
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(18021,3276)" })); // 55 %, 10 %

    // The reader's image fields.
    KmmCfg read = kmmCfgLoadForPackage("com.example.game");
    ASSERT_EQ(read.schemes.at(0).images.size(), 2u);
    EXPECT_EQ(read.schemes[0].images[0].matchColorValue, 0xFF00FFu);
    // The text -1 is read as 0, not as a wrapped unsigned number.
    EXPECT_EQ(read.schemes[0].images[1].textureCrcValue, 0u);
    EXPECT_EQ(read.strings.at("en").at("k"), "v");
    // The file names only ParserVersion, so this is the reader's default.
    EXPECT_EQ(read.metaData.UpdateVersion, "1");
}

} // namespace

} // namespace Kmm_test
