/*
 * Runs the loaders and the edits of the effect files against real files in the fixture's shared
 * folder. A test writes its configuration with put, calls the function or load, then checks the
 * return code, the event table, the files left behind and often the log line that gives the
 * reason. The cases cover the lookup order, defaults, damaged or linked files, refused names and
 * edits that are read back. The codes matter as much as the data: callers tell "not found" (2),
 * "not found and no fallback" (-1) and "refused or unusable" (22) apart.
 */
#include "EffectTestKit.h"

#include <boost/json.hpp>

#include <unistd.h>

#include <functional>

namespace {

const std::string kPkg = "com.example.game";
// The smallest file that yields one detectable event. Tests that expect a refusal reuse it, so
// that a table filled by mistake would show.
const char* kEvents = R"({"Events": [{"Name": "Boom", "EnableCondition": "Boom"}]})";

class EffectResTest : public EffectTest {
protected:
    // Loads the package's table and gives its events by name.
    int load(const std::string& package = kPkg)
    {
        table.clear();
        return effectResLoadCfg(package, table);
    }
    // Null when the table has no such event. The pointer belongs to the table and dangles after
    // the next load, so tests ask again after each one.
    const EffectEvent* event(const std::string& name) const
    {
        for (const auto& e : table)
            if (e->name == name)
                return e.get();
        return nullptr;
    }
    EffectEventTable table;
};

// Puts both files in all four places, then removes the "events.cfg" copies from the highest
// priority down; each removal must uncover the next folder in the array, so the array order is the
// expected lookup order.
TEST_F(EffectResTest, CopiesAreLookedUpShareAccountUserShipped)
{
    const std::string hash = xcsUserGetHash();
    const fs::path shareDir = fs::path("Share") / "cs9" / "Effects" / kPkg;
    const fs::path copies[] = { shareDir, fs::path("CsUsers") / hash / "Effects" / kPkg,
        fs::path("Effects") / "UserFiles" / kPkg, fs::path("Effects") / kPkg };
    for (const fs::path& dir : copies)
        for (const char* name : { EFFECT_EVENTS_FILE, EFFECT_EFFECTS_FILE })
            put(dir / name, "{}");
    // Makes the share request for this package; without it the copy under Share would not be
    // considered.
    effectGetShareData("cs9", kPkg);
    fs::path found;
    // Each copy in turn, as the ones before it go away.
    for (const fs::path& dir : copies) {
        ASSERT_EQ(effectResFindFile(kPkg, EFFECT_EVENTS_FILE, found), 0);
        EXPECT_EQ(found, shared / dir / EFFECT_EVENTS_FILE);
        fs::remove(shared / dir / EFFECT_EVENTS_FILE);
    }
    // With all four copies gone the result is a plain "none", even though the share request still
    // stands: a missing shared "events.cfg" only falls back.
    EXPECT_EQ(effectResFindFile(kPkg, EFFECT_EVENTS_FILE, found), 2);
    // A shared configuration without "effects.cfg" has none at all.
    fs::remove(shared / shareDir / EFFECT_EFFECTS_FILE);
    // The account's, the user's and the shipped "effects.cfg" still exist here, so -1 proves that
    // the lookup stopped at the share instead of mixing configurations.
    EXPECT_EQ(effectResFindFile(kPkg, EFFECT_EFFECTS_FILE, found), -1);
    // The share steers only its own package.
    put(fs::path("Effects") / "com.other" / EFFECT_EFFECTS_FILE, "{}");
    EXPECT_EQ(effectResFindFile("com.other", EFFECT_EFFECTS_FILE, found), 0);
}

// One load covers the good values, the defaults and the elements that must be skipped. The seven
// elements of "Events" give five events, and a bad element or field does not fail the load.
TEST_F(EffectResTest, EventsAndEffectsLoadWithTheirDefaults)
{
    put("Effects/com.example.game/events.cfg", R"({"Events": [
        {"Name": "Boom", "EnableCondition": "Boom && !Menu", "Tip": "t", "Enabled": 0},
        {"Name": "Shot", "EnableCondition": "Win", "TakeScreenshot": 1},
        {"Name": "Boom", "EnableCondition": "Other"},
        {"Name": "Quiet"},
        {"Name": "Blank", "EnableCondition": ""},
        {"Name": "Typed", "EnableCondition": 5, "Enabled": true, "TakeScreenshot": 2.5, "Tip": []},
        "not an object"]})");
    put("Effects/com.example.game/effects.cfg", R"({
        "Boom": {"Active": ["fx1", {"Id": "fx2"}, "ghost", 7, ""], "Candidate": ["fx1", {"Id": "fx2"}, "nofolder", "fx1"]},
        "Unknown": {"Candidate": ["fx1"]}})");
    put("Effects/Resources/fx1/desc.cfg",
        R"({"Description": {"Name": "Fire", "FrameInterval": 16, "LoopCount": 3, "ImageX": 1, "ImageY": 2,)"
        R"( "ImageWidth": 30, "ImageHeight": 40}})");
    // The folder alone makes the effect exist; its values then come from the defaults in
    // EffectInfo.
    fs::create_directories(shared / "Effects/UserFiles/Resources/fx2"); // no desc.cfg anywhere
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(table.size(), 5u); // the second "Boom" is dropped, the string skipped
    // The positions matter, because detection walks the table in file order.
    EXPECT_EQ(table[0]->name, "Boom");
    EXPECT_EQ(table[1]->name, "Shot");

    const EffectEvent* boom = event("Boom");
    ASSERT_NE(boom, nullptr);
    EXPECT_EQ(boom->enabled, 0);
    EXPECT_EQ(boom->tip, "t");
    EXPECT_NE(boom->condition, nullptr);
    // The number 7 and the empty id are skipped, while "ghost" stays although nothing was loaded
    // for it: "Active" is not checked against the candidates.
    EXPECT_EQ(boom->active, (std::vector<std::string> { "fx1", "fx2", "ghost" }));
    // The list keeps the repeated "fx1" and the id without a folder; only the effects map below is
    // unique and limited to effects found.
    EXPECT_EQ(boom->candidates, (std::vector<std::string> { "fx1", "fx2", "nofolder", "fx1" }));
    ASSERT_EQ(boom->effects.size(), 2u); // "ghost" is not a candidate, "nofolder" has no folder
    const EffectInfo& fx1 = boom->effects.at("fx1");
    EXPECT_EQ(fx1.name, "Fire");
    EXPECT_EQ(fx1.frameInterval, 16);
    EXPECT_EQ(fx1.loopCount, 3);
    // 1 + 2 + 30 + 40 = 73, one sum for the four image fields.
    EXPECT_EQ(fx1.imageX + fx1.imageY + fx1.imageWidth + fx1.imageHeight, 73);
    EXPECT_TRUE(fx1.builtIn);
    const EffectInfo& fx2 = boom->effects.at("fx2");
    EXPECT_EQ(fx2.name, "");
    EXPECT_EQ(fx2.frameInterval, 30);
    EXPECT_EQ(fx2.loopCount, 1);
    EXPECT_FALSE(fx2.builtIn);

    EXPECT_EQ(event("Shot")->takeScreenshot, 1);
    EXPECT_EQ(event("Quiet")->condition, nullptr);
    EXPECT_EQ(event("Blank")->condition, nullptr);
    // The fields are present but of the wrong type, which is not the same as missing: "Enabled":
    // true is a JSON boolean, not an integer, so it gives 0 and not the default 1.
    const EffectEvent* typed = event("Typed"); // wrong types read as 0 and ""
    EXPECT_EQ(typed->condition, nullptr);
    EXPECT_EQ(typed->enabled, 0);
    EXPECT_EQ(typed->takeScreenshot, 0);
    EXPECT_EQ(typed->tip, "");
    EXPECT_TRUE(log.contains("EFFECT I: [effectResLoadEvents] Found [5] events!"));
    // The first count is the candidate list with its duplicate (4), the second the effects map
    // (fx1 and fx2), the third the active list (3).
    EXPECT_TRUE(log.contains(
        "EFFECT I: [effectResLoadEffectForEvent] Found [4] effects for [Boom], [2] exist, [3] actived!"));
    EXPECT_TRUE(log.contains("EFFECT D: index 0, Name = Boom\n"));
    EXPECT_TRUE(log.contains("EFFECT D: Enabled not defined for effect at index 1\n"));
}

// Three descriptions of fx1 with different names show which file was used. The user's per-package
// copy is tried first, then the shipped per-package one; "own", from the effect's folder, is the
// last resort and must not appear.
TEST_F(EffectResTest, ThePerPackageDescriptionComesFirst)
{
    put("Effects/com.example.game/events.cfg", kEvents);
    put("Effects/com.example.game/effects.cfg", R"({"Boom": {"Candidate": ["fx1"]}})");
    put("Effects/Resources/fx1/desc.cfg", R"({"Description": {"Name": "own"}})");
    put("Effects/com.example.game/Resources/fx1/desc.cfg", R"({"Description": {"Name": "shipped"}})");
    put("Effects/UserFiles/com.example.game/Resources/fx1/desc.cfg", "not json");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(event("Boom")->effects.at("fx1").name, "shipped"); // the user's does not parse
    // The user's own copy, once it parses, comes before the shipped one.
    put("Effects/UserFiles/com.example.game/Resources/fx1/desc.cfg",
        R"({"Description": {"Name": "user's"}})");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(event("Boom")->effects.at("fx1").name, "user's");
}

// Only a JSON false under "Enabled" switches the package off. The number 0, the string "false", a
// root that is no object and a file that does not parse all leave it on, so a damaged file cannot
// silence a package.
TEST_F(EffectResTest, EventDataSwitchesEffectsOffOnlyWithFalse)
{
    put("Effects/com.example.game/events.cfg", kEvents);
    for (const auto& [text, on] : std::vector<std::pair<std::string, bool>> {
             { R"({"Enabled": false})", false }, { R"({"Enabled": 0})", true },
             { R"({"Enabled": "false"})", true }, { "[false]", true }, { "{", true } }) {
        put("Effects/com.example.game/event_data.cfg", text);
        EXPECT_EQ(effectResIsPackageEnabled(kPkg), on) << text;
        // The result is not checked, as this package has no "effects.cfg"; the number of events
        // tells whether the switch was obeyed.
        load();
        EXPECT_EQ(table.size(), on ? 1u : 0u) << text;
        EXPECT_EQ(effectResLoadImages(kPkg).is_null(), !on) << text;
    }
    EXPECT_TRUE(log.contains("EFFECT I: Effect for [com.example.game] disabled!"));
}

// Each case builds one bad "events.cfg" and expects an empty table, the given code and a log line
// with the reason. The code is 22 when the file cannot be used as a JSON object and 2 when it can
// but has no "Events" array.
TEST_F(EffectResTest, BadEventFilesLoadNothingAndSayWhy)
{
    // Holds valid events, so a link that was followed would fill the table and fail the case.
    const fs::path outside = data / "outside.cfg";
    std::ofstream(outside) << kEvents;
    const fs::path file = shared / "Effects" / kPkg / EFFECT_EVENTS_FILE;
    const struct {
        const char* what;
        std::function<void()> make;
        int code;
        const char* line; // a log line that says why
        // Set for files that are valid JSON of the wrong shape: the event loader refuses them,
        // while effectResLoadImages still returns the document.
        bool parses = false; // a JSON document all the same, for the key-mapping manager
    } cases[] = {
        { "missing", [] {}, 22, "[effectResLoadEvents] [events.cfg] for [com.example.game] not usable!" },
        { "empty", [&] { put(file.lexically_relative(shared), ""); }, 22, "Parse json failed with" },
        { "truncated", [&] { put(file.lexically_relative(shared), std::string(kEvents).substr(0, 30)); }, 22,
            "Parse json failed with" },
        { "over the cap",
            [&] {
                // Spaces after the document are harmless to a JSON parser, so only the size cap
                // can refuse this file.
                put(file.lexically_relative(shared),
                    std::string(kEvents) + std::string(EFFECT_CFG_MAX_BYTES, ' '));
            },
            22, "bytes allowed" },
        { "not JSON", [&] { put(file.lexically_relative(shared), "Events = Boom"); }, 22,
            "Parse json failed with" },
        { "invalid UTF-8",
            [&] { put(file.lexically_relative(shared), "{\"Events\": [{\"Name\": \"\xC3\x28\"}]}"); }, 22,
            "Parse json failed with" },
        { "deep nesting",
            [&] {
                // Brackets that match but nest 100000 deep: the parser must give up with an error
                // rather than recurse until the stack runs out.
                put(file.lexically_relative(shared), std::string(100000, '[') + std::string(100000, ']'));
            },
            22, "Parse json failed with" },
        { "root not an object", [&] { put(file.lexically_relative(shared), "[1, 2]"); }, 22, "not usable!",
            true },
        { "Events not an array",
            [&] { put(file.lexically_relative(shared), R"({"Events": {"Name": "Boom"}})"); }, 2,
            "[effectResLoadEvents] Array [Events] not found!", true },
        { "a folder in place of the file", [&] { fs::create_directories(file); }, 22,
            "Parse json failed with" },
        { "a link out of the shared folder",
            [&] {
                fs::create_directories(file.parent_path());
                fs::create_symlink(outside, file);
            },
            22, "reached through a symbolic link" },
        { "a linked package folder",
            [&] {
                // Here the file itself is regular and the link is the folder above it, so checking
                // only the last path component would miss it.
                fs::create_directories(data / "linked");
                std::ofstream(data / "linked" / EFFECT_EVENTS_FILE) << kEvents;
                fs::create_directories(file.parent_path().parent_path());
                fs::create_directory_symlink(data / "linked", file.parent_path());
            },
            22, "reached through a symbolic link" },
    };
    for (const auto& c : cases) {
        // Each case starts without the files or links of the one before; remove_all deletes a link
        // itself and not its target. Clearing the log makes sure the line found belongs to this
        // case.
        fs::remove_all(shared / "Effects");
        XplTestLog::clear();
        c.make();
        EXPECT_EQ(load(), c.code) << c.what;
        EXPECT_TRUE(table.empty()) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
        EXPECT_EQ(effectResLoadImages(kPkg).is_null(), !c.parses) << c.what;
    }
    // Neither loading nor the clean-up between cases may have touched the link's target.
    EXPECT_EQ(read(outside), kEvents);
}

// A single "&" is no operator of the condition language, so the expression gives no tree. The
// event is still loaded and the load reports success; with a null condition it is never detected.
TEST_F(EffectResTest, AConditionThatDoesNotParseLeavesTheEventUndetectable)
{
    put("Effects/com.example.game/events.cfg",
        R"({"Events": [{"Name": "Boom", "EnableCondition": "Boom & Win"}]})");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]->condition, nullptr);
}

TEST_F(EffectResTest, NamesThatAreNoPlainFolderNameAreRefused)
{
    // Lies where "../victim" leads from Effects and "../../victim" from Effects/Resources, so a
    // name let through would find something real.
    put("victim/events.cfg", kEvents);
    put("Effects/com.example.game/events.cfg", kEvents);
    put("Effects/com.example.game/effects.cfg", R"({"Boom": {"Candidate": ["..", "../../victim", "a/b"]}})");
    // The explicit length keeps the NUL inside the string; without it the name would end at "x"
    // and be a plain one.
    for (const std::string& bad : { std::string("../victim"), std::string(".."), std::string("a/b"),
             std::string("x\0y", 3), std::string() })
        EXPECT_EQ(load(bad), 22) << bad;
    // A refused effect id costs only that effect: the load succeeds and the event stays, without
    // effects.
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(event("Boom")->effects.empty());
    EXPECT_TRUE(log.contains("EFFECT W: [effectResFindEffectFolder] refused effect id [../../victim]"));
    // An edit never leaves its folder.
    EXPECT_EQ(effectResDeleteCfg(kPkg, "Boom", ".."), 22);
    EXPECT_EQ(effectResDeleteCfg("..", "Boom", "victim"), 22);
    EXPECT_EQ(effectResCreateCfg(kPkg, "Boom", "../x", "n", 1), 22);
    EXPECT_EQ(effectResSaveEventCfg("../victim", "Boom", {}), 22);
    EXPECT_TRUE(fs::exists(shared / "victim" / "events.cfg"));
    EXPECT_FALSE(effectIsAppFirstLaunch("../victim"));
}

// A chain of edits on one file, where each step works on what the one before wrote. The first edit
// finds no user's copy and starts from the shipped one; the end of the test loads the result like
// any other package.
TEST_F(EffectResTest, EditsWriteTheUsersCopyAndReadBack)
{
    put("Effects/com.example.game/effects.cfg",
        R"({"Boom": {"Active": ["a"], "Candidate": ["a", "b", "a", {"Id": "b"}]}, "Win": {"Active": 3}})");
    // "Candidate" goes from a, b, a, {"Id": b} to b, {"Id": b}, a. The quotes in the name check
    // that it is escaped in "desc.cfg".
    ASSERT_EQ(effectResCreateCfg(kPkg, "Boom", "a", "Fire \"hot\"", 40), 0);
    const fs::path user = shared / "Effects" / "UserFiles" / kPkg / EFFECT_EFFECTS_FILE;
    // Every "a" goes, one comes at the end; written from the shipped copy.
    EXPECT_EQ(read(user),
        "{\n    \"Boom\": {\n        \"Active\": [\n            \"a\"\n        ],\n        \"Candidate\": [\n"
        "            \"b\",\n            {\n                \"Id\": \"b\"\n            },\n            "
        "\"a\"\n"
        "        ]\n    },\n    \"Win\": {\n        \"Active\": 3\n    }\n}");
    EXPECT_EQ(read(shared / "Effects/UserFiles/Resources/a/desc.cfg"),
        "{\n    \"Description\": {\n        \"Name\": \"Fire \\\"hot\\\"\",\n        \"FrameInterval\": 40\n "
        "   }\n}");
    EXPECT_EQ(effectResCreateCfg(kPkg, "Win", "a", "n", 1), 22); // no "Candidate" array

    // The old "Active" of "Win" is a number; the edit replaces the value whatever its type was.
    ASSERT_EQ(effectResSaveEventCfg(kPkg, "Win", { "x", "y" }), 0);
    ASSERT_EQ(effectResSaveEventCfg(kPkg, "Boom", { "b" }), 0);
    EXPECT_EQ(effectResSaveEventCfg(kPkg, "Lost", { "b" }), 22);
    EXPECT_TRUE(log.contains("EFFECT W: [effectResSaveEventCfg] [Lost] not found!"));

    // Two folders for the same id: the per-package one, which the deletion removes, and the
    // effect's own, which must survive because other packages may use it.
    put("Effects/UserFiles/com.example.game/Resources/b/frame0.png", "png");
    fs::create_directories(shared / "Effects/UserFiles/Resources/b");
    // The list was b, {"Id": b}, a; the plain string goes and the object form stays, which still
    // reads back as "b" at the end of the test.
    ASSERT_EQ(effectResDeleteCfg(kPkg, "Boom", "b"), 0); // the first "b" only
    EXPECT_FALSE(fs::exists(shared / "Effects/UserFiles/com.example.game/Resources/b"));
    EXPECT_TRUE(fs::exists(shared / "Effects/UserFiles/Resources/b"));
    // The count includes the folder itself: frame0.png and its folder make 2.
    EXPECT_TRUE(log.contains("EFFECT I: [effectResDeleteCfg] [2] files removed!"));
    // Deleting from an event without a "Candidate" array is only logged and returns 0, unlike
    // creating, which returned 22 for the same event.
    EXPECT_EQ(effectResDeleteCfg(kPkg, "Win", "b"), 0);
    EXPECT_TRUE(log.contains("EFFECT W: [effectResDeleteCfg] event [Win] not found!"));

    const EffectJson back = effectResLoadJson(user);
    ASSERT_NE(back, nullptr);
    // The edits touched only "effects.cfg"; the loader also needs "events.cfg", since it reads
    // effects just for the events listed there.
    put("Effects/com.example.game/events.cfg", R"({"Events": [{"Name": "Boom"}, {"Name": "Win"}]})");
    put("Effects/Resources/a/desc.cfg", "{}");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(event("Boom")->active, std::vector<std::string> { "b" });
    EXPECT_EQ(event("Boom")->candidates, (std::vector<std::string> { "b", "a" }));
    // x and y are not candidates of "Win", yet the saved active list comes back whole.
    EXPECT_EQ(event("Win")->active, (std::vector<std::string> { "x", "y" }));
}

// A folder without write permission stops the temporary file from being created, so the rename is
// never reached and the old file keeps its content.
TEST_F(EffectResTest, AFailedWriteKeepsTheOldCopy)
{
    const std::string before = R"({"Boom": {"Candidate": ["a"]}})";
    const fs::path user = put("Effects/UserFiles/com.example.game/effects.cfg", before);
    fs::permissions(user.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const int rc = effectResSaveEventCfg(kPkg, "Boom", { "a" });
    // Restored before any check or skip can leave the test, so that the folder can be deleted
    // afterwards.
    fs::permissions(user.parent_path(), fs::perms::owner_all);
    // Root ignores the permission bits, so the write succeeds and there is no failure to test.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    EXPECT_NE(rc, 0);
    EXPECT_EQ(read(user), before);
    EXPECT_TRUE(log.contains("EFFECT E: [effectResSaveEventCfg] write"));
}

// The first call deletes the marker, which is why the second finds none; an empty file is enough,
// as only its existence counts.
TEST_F(EffectResTest, TheFirstLaunchMarkerAnswersOnce)
{
    put("Effects/UserFiles/com.example.game/cs_init", "");
    EXPECT_TRUE(effectIsAppFirstLaunch(kPkg));
    EXPECT_FALSE(effectIsAppFirstLaunch(kPkg));
}

// The file has no "Events", which the event loader would refuse, but this reader hands over the
// whole document without looking inside. The copy lies in the user's folder, so the usual lookup
// applies here too.
TEST_F(EffectResTest, TheImagesGoToTheKeyMappingManagerAsTheyAre)
{
    put("Effects/UserFiles/com.example.game/events.cfg", R"({"Images": [{"ImageId": "Boom"}]})");
    const boost::json::value v = effectResLoadImages(kPkg);
    EXPECT_EQ(boost::json::serialize(v), R"({"Images":[{"ImageId":"Boom"}]})");
    // A package without any files gives a null value and a warning, not an empty object.
    EXPECT_TRUE(effectResLoadImages("com.none").is_null());
    EXPECT_TRUE(log.contains("EFFECT W: [effectResLoadImages] [events.cfg] for pkg [com.none] not found!"));
}

} // namespace
