// The key-mapping core: saving and its fall-back, activation of a given cfg,
// scheme selection, the gamepad states, the recently-activated flag, the held
// keys of the binding capture, the Pan key text, crosshair paths, the cloud
// time's parsing, and the images handed to image detection.

#include "kmm/Kmm.h"
#include "kmm/KmmControl.h"

#include "effect/EffectRes.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imaptest/ImapTestKit.h"
#include "imgd/Imgd.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmCore_test {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The engine with its fakes, a data directory of its own, the manager
// forgetting everything, the timer by hand.
class KmmCoreTest : public testing::Test {
protected:
    // The order matters: the data folder comes first, then the engine, and the manager is reset
    // before the hand-driven timer goes in, so nothing a test schedules reaches a real timer. The
    // ASSERT stops the set-up if no folder was made; the test body is then skipped, but TearDown
    // still runs.
    void SetUp() override
    {
        data = kboTestDataFolder("core", "");
        ASSERT_FALSE(data.empty());
        engine.start();
        kmmResetForTest();
        // Requests are queued here instead of being run, so a test decides when a delay is over by
        // calling the stored task itself. The lambda holds the fixture's pointer, which is why
        // TearDown has to take it out again.
        kmmSetTimerForTest([this](int64_t delayUs, std::function<void()> task) {
            timers.push_back({ delayUs, std::move(task) });
        });
        folder = kmmSchemeFolder();
        // Without this folder a save falls back to the shipped path, so tests that expect a user
        // copy depend on it.
        fs::create_directories(folder / "UserFiles");
    }
    void TearDown() override
    {
        kmmResetForTest();
        // An empty function replaces the lambda before the fixture it points to is destroyed.
        kmmSetTimerForTest({});
        utlResetDirCachesForTest();
    }

    // Replaces what the file held before. The folders are created first because an ofstream does
    // not create them, and the temporary stream closes at the end of its statement, so the text is
    // on disk when the helper returns.
    void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path shipped(const std::string& package) { return folder / (package + ".cfg"); }
    fs::path user(const std::string& package) { return folder / "UserFiles" / (package + ".cfg"); }

    // One delayed task as the manager asked for it, with the delay in microseconds.
    struct Timer {
        int64_t delayUs;
        std::function<void()> task;
    };
    // In the order of the requests, so timers[0] is the oldest. Running a task does not remove it.
    std::vector<Timer> timers;
    ImapTestEngine engine;
    fs::path data;
    fs::path folder;
};

// A scheme file of the given schemes (JSON texts).
std::string cfg(const std::vector<std::string>& schemes)
{
    // The version is 9 on purpose: a saved file carries 17, so the two can be told apart.
    std::string s = R"({"MetaData": {"ParserVersion": "9"}, "ControlSchemes": [)";
    // The comma goes before each scheme but the first, so an empty list still gives a valid empty
    // array.
    for (size_t i = 0; i < schemes.size(); ++i)
        s += (i ? "," : "") + schemes[i];
    return s + R"(], "Strings": {}})";
}

// The arguments are pasted in unescaped, so a name must not contain quotes or backslashes. Several
// controls are passed as one text with commas between them, and "Images" is left out altogether
// when there are none.
std::string scheme(const std::string& name, bool builtIn, bool selected, const std::string& controls = "",
    const std::string& images = "")
{
    return R"({"Name": ")" + name + R"(", "BuiltIn": )" + (builtIn ? "true" : "false") + R"(, "Selected": )"
        + (selected ? "true" : "false") + R"(, "GameControls": [)" + controls + "]"
        + (images.empty() ? "" : R"(, "Images": [)" + images + "]") + "}";
}

// Y stays at 50, so X alone tells which scheme's tap was fired. At X 50 the guest sees 16383, half
// of 32767 rounded down. The pad key goes in as the alternative binding and is empty by default.
std::string tapAt(int x, const std::string& key = "Q", const std::string& pad = "")
{
    return R"({"Type": "Tap", "X": )" + std::to_string(x) + R"(, "Y": 50, "Key": ")" + key
        + R"(", "Key_alt1": ")" + pad + R"("})";
}

// The key that tapAt binds by default: pressing it shows which scheme is active by the place of
// the touch.
const int32_t kQ = uiKeyNameToCode("Q");

// Which schemes are flagged selected, and the index.
std::string selection(const KmmCfg& c)
{
    // Flags and index are shown side by side because they can disagree: "001 2" means the third of
    // three schemes is flagged and indexed, while "00 0" means none is flagged although the index
    // still says 0.
    std::string out;
    for (const KmmScheme& s : c.schemes)
        out += s.Selected ? "1" : "0";
    return out + " " + std::to_string(c.selectedIndex);
}

TEST_F(KmmCoreTest, SavingWritesTheUserCopyElseTheShippedPath)
{
    write(shipped("com.example.game"), cfg({ scheme("A", true, true, tapAt(10)) }));
    KmmCfg c = kmmCfgLoadForPackage("com.example.game");
    ASSERT_EQ(kmmCfgSaveForPackage(c, "com.example.game"), 0);
    EXPECT_EQ(kmmCfgLoadForPackage("com.example.game").metaData.ParserVersion, "17");
    // The file has to match the JSON of the cfg in memory byte for byte, so this also pins the
    // pretty-printed layout.
    EXPECT_EQ(kboTestReadFile(user("com.example.game")), xjsonPrettyString(kmmCfgToJson(c)));

    // Without "UserFiles" the shipped path takes the file, stamped.
    fs::remove_all(folder / "UserFiles");
    XplTestLog log;
    // The user copy went with its folder, so this load reads the shipped file.
    KmmCfg other = kmmCfgLoadForPackage("com.example.game");
    // A version that is neither the shipped 9 nor the stamped 17 shows that saving writes its own
    // number and not the one in the cfg.
    other.metaData.ParserVersion = "3";
    // The result is 0 because the second path worked; the failed first attempt shows only in the
    // log.
    EXPECT_EQ(kmmCfgSaveForPackage(other, "com.example.game"), 0);
    EXPECT_TRUE(log.contains("KMM E: kmmCfgSaveToFile: failed to write cfg to file: filename "
        + user("com.example.game").string()));
    EXPECT_NE(
        kboTestReadFile(shipped("com.example.game")).find(R"("ParserVersion" : "17")"), std::string::npos);

    // Nowhere to write: -1. A name that is no package name writes nothing.
    fs::remove_all(folder);
    // Saving does not create the scheme folder again, so both paths fail.
    EXPECT_EQ(kmmCfgSaveForPackage(other, "com.example.game"), -1);
    // With the folder back, the -1 below comes from the name and not from a failed write.
    fs::create_directories(folder / "UserFiles");
    EXPECT_EQ(kmmCfgSaveForPackage(other, "../com.example.game"), -1);
    EXPECT_TRUE(fs::is_empty(folder / "UserFiles"));
}

TEST_F(KmmCoreTest, SetActiveCfgActivatesOnlyTheActivePackagesCfg)
{
    write(shipped("com.example.game"),
        cfg({ scheme("A", true, true, tapAt(10)), scheme("B", false, false, tapAt(50)) }));
    kmmOnActivityDisplayed("com.example.game");

    // The change is made on a copy; the active cfg follows only once the copy is handed back.
    KmmCfg copy = kmmGetActiveCfgCopy();
    kmmCfgSelectScheme(copy, "B");
    ASSERT_EQ(kmmSetActiveCfg(copy, true), 0);
    // The touch at X 50 belongs to B. A's tap sits at X 10, so the log proves that the key mapping
    // changed and not just the cfg.
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)" }));
    EXPECT_EQ(kmmGetSelectedSchemeName("com.example.game"), "B"); // from the user copy now
    EXPECT_EQ(kmmGetActiveCfgCopy().selectedIndex, 1);

    // A cfg of another package is saved but not activated.
    KmmCfg foreign = copy;
    foreign.package = "com.example.other";
    // A is chosen so that a wrong activation would show: the active index would drop from 1 to 0.
    kmmCfgSelectScheme(foreign, "A");
    XplTestLog log;
    // The -1 reports only that nothing was activated; the file is written all the same, as the
    // check for the user copy shows.
    EXPECT_EQ(kmmSetActiveCfg(foreign, true), -1);
    EXPECT_TRUE(
        log.contains("KMM W: kmmSetActiveCfg: Active package com.example.game does not match cfg package "
                     "com.example.other. Ignoring!!!"));
    EXPECT_TRUE(fs::exists(user("com.example.other")));
    EXPECT_EQ(kmmGetActiveCfgCopy().selectedIndex, 1);
}

TEST_F(KmmCoreTest, SchemeSelectionByName)
{
    struct Case {
        std::vector<std::string> schemes;
        std::string name;
        std::string expected; // flags and index
    };
    const Case cases[] = {
        // The last custom scheme with the name, else the first one.
        { { scheme("A", true, false), scheme("A", false, false), scheme("A", false, false) }, "A", "001 2" },
        { { scheme("A", false, false), scheme("A", true, false) }, "A", "10 0" },
        { { scheme("B", false, true), scheme("A", true, false) }, "A", "01 1" },
        // A built-in scheme of the same name that was selected loses its flag.
        { { scheme("A", false, false), scheme("A", true, true) }, "A", "10 0" },
        { { scheme("A", true, true), scheme("A", true, false), scheme("A", false, false) }, "A", "001 2" },
        // A name no scheme has clears the flags and keeps the index.
        { { scheme("B", false, true), scheme("A", true, false) }, "C", "00 0" },
        // Names are compared exactly.
        { { scheme("B", false, true), scheme("a", true, false) }, "A", "00 0" },
    };
    for (const Case& c : cases) {
        // Each case is parsed afresh, so no flags carry over from the one before.
        KmmCfg x = kmmCfgFromJson("p", boost::json::parse(cfg(c.schemes)));
        kmmCfgSelectScheme(x, c.name);
        EXPECT_EQ(selection(x), c.expected) << c.name << " of " << c.schemes.size();
        // Written and read back, the same scheme is the selected one.
        const KmmCfg back = kmmCfgFromJson("p", kmmCfgToJson(x));
        // Cases that end without a flagged scheme, such as "00 0", are left out of the reload
        // check. The test for a negative index comes first, since the cast would turn -1 into a
        // huge subscript.
        if (x.selectedIndex >= 0 && x.schemes[static_cast<size_t>(x.selectedIndex)].Selected) {
            EXPECT_EQ(selection(back), c.expected) << c.name << " of " << c.schemes.size() << " reloaded";
        }
    }
}

TEST_F(KmmCoreTest, SelectingByNameSavesAndActivates)
{
    // kmmSelectBuiltInScheme acts only while a built-in scheme is selected.
    write(shipped("com.example.game"),
        cfg({ scheme("Landscape", false, false, tapAt(50)), scheme("Portrait", true, true, tapAt(10)),
            scheme("Landscape", true, false, tapAt(90)) }));
    kmmOnActivityDisplayed("com.example.game");
    // The selected Portrait is built in, so the call takes effect.
    kmmSelectBuiltInScheme("Landscape");
    EXPECT_EQ(selection(kmmGetActiveCfgCopy()), "100 0"); // the first with the name, custom or not
    EXPECT_TRUE(fs::exists(user("com.example.game")));
    // X 50 is the custom Landscape. The built-in one would have touched at 90 and Portrait at 10.
    imapHandleEventKey(UI_KEY_DOWN, kQ, 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)" }));
    imapHandleEventKey(UI_KEY_UP, kQ, 0);

    kmmSelectBuiltInScheme("Portrait"); // a custom scheme is selected now
    EXPECT_EQ(selection(kmmGetActiveCfgCopy()), "100 0");
    kmmSelectBuiltInScheme("Nothing");
    EXPECT_EQ(selection(kmmGetActiveCfgCopy()), "100 0");

    // This call has no such condition: it leaves a custom scheme for a built-in one, and saves as
    // well.
    EXPECT_EQ(kmmSetSelectedScheme("Portrait"), 0);
    EXPECT_EQ(kmmGetSelectedSchemeName("com.example.game"), "Portrait");
    EXPECT_EQ(selection(kmmGetActiveCfgCopy()), "010 1");
}

TEST_F(KmmCoreTest, GamepadStatesPerPackage)
{
    const std::string withPad = scheme("S", false, true, tapAt(10, "Q", "GamepadA"));
    write(shipped("com.example.p"), cfg({ withPad }));
    write(shipped("com.example.q"), cfg({ withPad }));
    write(shipped("com.example.keys"), cfg({ scheme("S", false, true, tapAt(10)) }));

    struct Step {
        std::function<void()> act;
        const char* what;
        int32_t p, q, keys; // expected states, -1 unknown
        bool selected; // gamepad controls selected for the package in front
    };
    // The steps build on each other, so their order must stay. Follow P: 0 without a pad, 3 when
    // the pad arrives while P is in front, 1 with pad controls selected once P is displayed again,
    // and 0 when keys are chosen. Reporting the same connection again does not lift that 0, but a
    // real reconnection does. It also gives 1 to the package without gamepad bindings, which had 0
    // when it was displayed.
    const Step steps[] = {
        { [] { kmmOnActivityDisplayed("com.example.p"); }, "P first, no pad", 0, -1, -1, false },
        { [] { kmmSetGamepadConnected(true); }, "pad connected with P in front", 3, -1, -1, false },
        { [] { kmmOnActivityDisplayed("com.example.q"); }, "Q first, pad there", 3, 1, -1, true },
        { [] { kmmOnActivityDisplayed("com.example.keys"); }, "no gamepad bindings", 3, 1, 0, false },
        { [] { kmmOnActivityDisplayed("com.example.p"); }, "P again", 1, 1, 0, true },
        { [] { kmmSetGamepadControlsSelected(false); }, "QML chooses keys", 0, 1, 0, false },
        { [] { kmmSetGamepadConnected(true); }, "the same state again", 0, 1, 0, false },
        { [] { kmmSetGamepadConnected(false); }, "pad gone", 0, 0, 0, false },
        { [] { kmmSetGamepadConnected(true); }, "pad back, P in front", 3, 1, 1, false },
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(kmmGetGamepadState("com.example.p"), s.p) << s.what;
        EXPECT_EQ(kmmGetGamepadState("com.example.q"), s.q) << s.what;
        EXPECT_EQ(kmmGetGamepadState("com.example.keys"), s.keys) << s.what;
        EXPECT_EQ(kmmGamepadControlsSelected(), s.selected) << s.what;
    }
}

TEST_F(KmmCoreTest, RecentlyActivatedForTenSecondsAfterAChangeOfPackage)
{
    kmmOnActivityDisplayed("com.example.a");
    EXPECT_TRUE(kmmIsRecentlyActivated());
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delayUs, 10'000'000);
    kmmOnActivityDisplayed("com.example.a"); // the same package: no new task
    kmmOnActivityDisplayed("com.example.b");
    kmmOnActivityDisplayed("com.example.a");
    // One task each for a, b and the return to a; the repeated a added none.
    ASSERT_EQ(timers.size(), 3u);
    // The return to a has a task of its own, timers[2], which has not run. The older one still
    // ends the flag, as a is in front again.
    timers[0].task(); // A's first task clears the flag
    EXPECT_FALSE(kmmIsRecentlyActivated());
}

TEST_F(KmmCoreTest, HeldKeysWhileABindingIsEdited)
{
    const int ctrl = UI_KEY_CTRL, shift = UI_KEY_SHIFT, a = uiKeyNameToCode("A"),
              esc = uiKeyNameToCode("Esc");
    struct Step {
        int kind, key, flags;
        const char* combo;
    };
    // The text shows the last two held keys, but all of them are remembered: with Ctrl, Shift and
    // A down it reads "Shift + A", and letting go of A brings Ctrl back. Esc, a key with the Win
    // flag and the undefined key are not added.
    const Step steps[] = {
        { UI_KEY_DOWN, ctrl, 0, "Ctrl" },
        { UI_KEY_DOWN, shift, 0, "Ctrl + Shift" },
        { UI_KEY_DOWN, a, 0, "Shift + A" },
        { UI_KEY_DOWN, a, 0, "Shift + A" }, // a repeat adds nothing
        { UI_KEY_UP, a, 0, "Ctrl + Shift" },
        { UI_KEY_DOWN, esc, 0, "Ctrl + Shift" },
        { UI_KEY_DOWN, a, UI_KEY_FLAG_WIN, "Ctrl + Shift" },
        { UI_KEY_DOWN, UI_KEY_UNDEFINED, 0, "Ctrl + Shift" },
        { UI_KEY_UP, ctrl, 0, "Shift" },
        { UI_KEY_UP, shift, 0, "" },
    };
    kmmIsEditing(true);
    for (const Step& s : steps) {
        EXPECT_FALSE(kmmOnKeyEvent(s.kind, s.key, s.flags));
        EXPECT_EQ(kmmGetCurrentCombo(), s.combo) << s.combo;
    }
    // The steps above released every key they added, so A stands alone here.
    kmmOnKeyEvent(UI_KEY_DOWN, a, 0);
    kmmIsEditing(false); // the list stays, nothing more is kept
    kmmOnKeyEvent(UI_KEY_DOWN, ctrl, 0);
    EXPECT_EQ(kmmGetCurrentCombo(), "A");
    kmmClearHeldKeys();
    EXPECT_EQ(kmmGetCurrentCombo(), "");
}

TEST_F(KmmCoreTest, ThePanKeyText)
{
    // The two bindings differ so that the text shows which was used. "Ctrl+GamepadA.1" becomes
    // "Ctrl + A.1": the joint gets spaces, the pad prefix goes and the suffix stays.
    // "GamepadRightShoulder" becomes "RB".
    const std::string pan = R"({"Type": "Pan", "X": 50, "Y": 50, "KeyStartStop": "Ctrl+GamepadA.1",)"
                            R"( "KeyStartStop_alt1": "GamepadRightShoulder"})";
    struct Case {
        std::string file;
        bool pad;
        bool result;
        const char* text;
    };
    // A Pan without a key still gives true but leaves the text alone. The result is false when the
    // scheme has images, has no Pan, or is not selected.
    const Case cases[] = {
        { cfg({ scheme("S", false, true, tapAt(10) + "," + pan) }), false, true, "Ctrl + A.1" },
        { cfg({ scheme("S", false, true, pan) }), true, true, "RB" },
        { cfg({ scheme("S", false, true, R"({"Type": "Pan", "X": 50, "Y": 50})") }), false, true,
            "unchanged" },
        { cfg({ scheme("S", false, true, pan, R"({"ImageId": "I", "ImageType": "t"})") }), false, false,
            "unchanged" },
        { cfg({ scheme("S", false, true, tapAt(10)) }), false, false, "unchanged" },
        { cfg({ scheme("S", false, false, pan) }), false, false, "unchanged" },
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh package per case makes each display a change of package. As n is raised here,
        // failure messages count the cases from 1.
        const std::string package = "com.example.pan" + std::to_string(n++);
        write(shipped(package), c.file);
        kmmOnActivityDisplayed(package);
        // Set after the display, because displaying a package makes its own choice between keys
        // and pad.
        kmmSetGamepadControlsSelected(c.pad);
        // A marker rather than an empty text, so that a call which writes nothing can be told from
        // one that clears the text.
        std::string text = "unchanged";
        EXPECT_EQ(kmmGetPanKeyText(text), c.result) << n;
        EXPECT_EQ(text, c.text) << n;
    }
}

TEST_F(KmmCoreTest, CrosshairImagesArePlainFileNamesInTheirFolders)
{
    // The same name lies in both folders, and Crosshair is expected to win over Crosshair_temp.
    write(folder / "Crosshair" / "dot.png", "png");
    write(folder / "Crosshair_temp" / "dot.png", "png");
    write(folder / "Crosshair_temp" / "ring.png", "png");
    // This file really exists, so the empty results for it below come from the form of the name
    // and not from a failed lookup.
    write(folder / "secret.png", "png");
    struct Case {
        std::string name;
        std::string path;
    };
    const Case cases[] = {
        { "dot.png", (folder / "Crosshair" / "dot.png").string() },
        { "ring.png", (folder / "Crosshair_temp" / "ring.png").string() },
        { "none.png", "" },
        { "../secret.png", "" },
        { "..", "" },
        { ".", "" },
        { "", "" },
        { (folder / "secret.png").string(), "" },
        { "a\\..\\..\\secret.png", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(kmmGetCrosshairImagePath(c.name), c.path) << c.name;
}

TEST_F(KmmCoreTest, CloudTimesAreUtcWhateverTheTimeZone)
{
    const char* old = std::getenv("TZ");
    // Copied at once, since setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // In these POSIX strings the sign is reversed: "IST-5:30" lies 5:30 east of UTC. If the text
    // were read as local time, the result would be 19800 seconds too small there, and 25200 too
    // large for PST8PDT, which has summer time in May.
    for (const char* zone : { "UTC0", "IST-5:30", "PST8PDT" }) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable.
        tzset();
        int64_t seconds = 0;
        EXPECT_TRUE(kmmParseUtcTime("2023-05-01 10:00:00", seconds));
        EXPECT_EQ(seconds, 1682935200) << zone;
    }
    // The environment is shared by the whole process, so the old zone is put back, and a variable
    // that was not set is removed rather than left empty.
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    // A marker: a failed parse must leave the output as it was.
    int64_t seconds = 7;
    // Besides incomplete and differently separated texts, these hold a day that does not exist,
    // hour 24, a trailing letter and a full-width digit. The date must be refused, not rolled over
    // into March.
    for (const char* bad : { "", "2023-05-01", "2023-02-30 10:00:00", "2023-05-01T10:00:00",
             "2023-05-01 24:00:00", "2023-05-01 10:00:00Z", "２023-05-01 10:00:00" })
        EXPECT_FALSE(kmmParseUtcTime(bad, seconds)) << bad;
    EXPECT_EQ(seconds, 7);
    EXPECT_TRUE(kmmParseUtcTime("1970-01-01 00:00:01", seconds));
    EXPECT_EQ(seconds, 1);
}

TEST_F(KmmCoreTest, SchemeAndEffectImagesGoToImageDetection)
{
    write(shipped("com.example.game"),
        cfg({ scheme("S", false, true, R"({"Type": "Tap", "X": 1, "Y": 1, "XExpr": "Door"})",
            R"({"ImageId": "Door", "ImageType": "t"})") }));
    write(effectResPackageFolder("com.example.game") / "events.cfg",
        R"({"Images": [{"ImageId": "Boom", "ImageType": "e"}]})");
    kmmOnActivityDisplayed("com.example.game");
    std::string package;
    // The call also reports which package the images belong to. The scheme's images come before
    // those of the effects.
    std::vector<ImgdTrackedImage*> tracked = imgdTrackedImages(IMGD_SOURCE_KMM, &package);
    EXPECT_EQ(package, "com.example.game");
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0]->image.name, "Door");
    EXPECT_TRUE(tracked[0]->detected); // named by the scheme's expression
    EXPECT_EQ(tracked[1]->image.name, "Boom");
    EXPECT_FALSE(tracked[1]->detected);
    // The effect image is known to the key mapping too, although no control names it.
    EXPECT_EQ(gImap->images.count("Boom"), 1u);

    // A broken events file gives no effect images; the scheme's stay.
    write(effectResPackageFolder("com.example.game") / "events.cfg", "{");
    XplTestLog log;
    kmmOnUpgradeEffect("com.example.game");
    // The list is fetched again, because the earlier one was taken before the reload.
    tracked = imgdTrackedImages(IMGD_SOURCE_KMM);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0]->image.name, "Door");
    EXPECT_TRUE(
        log.contains("EFFECT E: effectResLoadImages : failed to parse cfg data from effect resource : "
                     "package com.example.game, error"));

    // A package without a scheme file: only its effect images.
    write(effectResPackageFolder("com.example.fx") / "events.cfg",
        R"({"Images": [{"ImageId": "F", "ImageType": "e"}]})");
    kmmOnUpgradeEffect("com.example.fx");
    // This package was not displayed before; the upgrade call alone makes it the active one, and
    // the images of the previous package are dropped.
    EXPECT_EQ(kmmGetActivePackage(), "com.example.fx");
    tracked = imgdTrackedImages(IMGD_SOURCE_KMM);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0]->image.name, "F");
}

} // namespace

} // namespace KmmCore_test
