// Game onboardings: reading the cloud's records, the version rule, the
// shared show counts, the page downloads against the local cloud, the
// choice of an onboarding on an app switch and on detection, and the window
// with its click areas.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrOnboarding.h"
#include "plr/guest/PlrHcall.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "imap/languages/ImapExpr.h"
#include "kmm/Kmm.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "utl/UtlNames.h"
#include "xpl/Xmutex.h"

#include <QQuickWindow>
#include <QTest>

#include <boost/json.hpp>

#include <climits>
#include <fstream>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrOnboarding_test {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using Strings = std::vector<std::string>;

// ---- fixtures ----

json::object page(const std::string& url)
{
    // The address is pasted into the JSON text as it is, so a quote or a backslash in it would
    // break the parse. Text is given for en-US alone, which is the locale OnboardingEnv sets. The
    // single button covers 10 to 50 percent both ways and leads to page index 1.
    return json::parse(R"({"img_idx":0,"do_not_show_again":false,"show_close_button":true,
        "close_button_timer":0,"horizontal_alignment":"left","vertical_alignment":"top",
        "fill_type":"Stretch","band_transparency":"#80000000","img_url":{"en-US":")"
        + url + R"("},"close_button_location":"90,2",
        "buttons":[{"location_top_left":"10,10","location_bottom_right":"50,50",
        "actions":[{"action":"GoToOnboardingImage","action_data":"1"}]}]})")
        .as_object();
}

// An onboarding any program version shows, once per process by default.
json::object onboarding(const std::string& id, std::vector<std::string> urls = { "https://img.test/p1.png" })
{
    // Each rule here is as wide as it can be, so a test changes one key and knows that this key
    // decided the outcome. max_session_count is left out, which leaves the default of 1 in force.
    json::object o = json::parse(R"({"show_multiple_instances":true,"launch_delay_seconds":0,
        "app_version_rule":{"version":"0","rule":"GreaterOrEqualTo"},
        "trigger_data":{"gamepad_connected":"any","enable_condition":"","start_day_from_app_install":0,
        "end_day_from_app_install":10000,"max_show_count":10,"from_product_version":"1.0",
        "to_product_version":"99.0","smart_images":[],"scheme_rules":[],"country":[]}})")
                         .as_object();
    o["onboarding_id"] = id;
    json::array images;
    for (const std::string& url : urls)
        images.push_back(page(url));
    // The pages stand in the order of the given addresses. The button action's page index counts
    // from 0, so index 1 is the second address.
    o["images"] = images;
    return o;
}

// Gives a reference into the onboarding, so changes land in the record itself. It is valid while
// the record lives and its trigger_data is not replaced; as_object throws if the key holds
// something other than an object.
json::object& trigger(json::object& o) { return o["trigger_data"].as_object(); }

// The order "circular" moves on to the next onboarding at each switch; the tests pass "sticky" to
// see a package stay on its choice. The onboardings array is taken by value, so one array can be
// used for several packages.
json::object package(const std::string& name, json::array onboardings, const char* order = "circular")
{
    return json::object { { "package_name", name }, { "do_not_show_onboardings", false },
        { "order_behaviour", order }, { "onboardings", std::move(onboardings) } };
}

// Hands out a shared pointer copied under the lock, so the package stays alive after the lock is
// gone, even if new boot-time data replaces the model. An unknown name gives null. The fields
// behind the pointer are then read without the lock, so the tests wait for running work first.
std::shared_ptr<PlrPackageOnboardings> known(const std::string& name)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    const auto it = g.packages.find(name);
    return it == g.packages.end() ? nullptr : it->second;
}

// A null package gives an empty list, just like a package without onboardings; a test that must
// tell the two apart compares known() with nullptr.
Strings ids(const std::shared_ptr<PlrPackageOnboardings>& p)
{
    Strings out;
    if (p)
        for (const auto& ob : p->onboardings)
            out.push_back(ob->onboardingId);
    return out;
}

// The chosen onboarding's id, or "-".
std::string chosen()
{
    // Reads the selection under the mutex that guards it. The test for a negative index has to
    // come before the cast: -1 as size_t would be a huge index.
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    if (!g.selection || g.selection->currentIndex < 0)
        return "-";
    return g.selection->onboardings[static_cast<size_t>(g.selection->currentIndex)]->onboardingId;
}

// Built anew at each call from the folder in the globals, so plrOnboardingSetFolders has to run
// before the first use.
fs::path metadataFile() { return plrOnboardingGlobals().metadataFolder / PLR_ONBOARDING_METADATA_FILE; }

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader on the next line finds the whole text. Binary mode keeps the bytes of a picture as
    // they are, with no newline translation.
    std::ofstream(path, std::ios::binary) << text;
}

// Starts each test with an empty onboarding state, a fixed locale and cloud address, and a host
// and clock the test controls through plain fields. The destructor's body runs before the members
// go, so the reset happens while the host and the captured this still exist. The host refers back
// to its environment, so an environment must not be copied.
struct OnboardingEnv : PlrBackendEnv {
    OnboardingEnv()
        : log(XplTestLogEcho::errors)
    {
        // Comes first, so that the folders, host and clock set below are what the test begins
        // with, whatever ran earlier in the process.
        plrOnboardingResetForTest();
        imapInitExprRanks(); // the player's input mapping does it at start-up
        plrOnboardingSetFolders("Pie64");
        confSetString("kbo.locale", "en-US");
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.test");
        plrOnboardingSetHost(&host);
        // The lambda reads the field at each call, so a test moves the date by assigning
        // env.today, with no need to set the clock again.
        plrOnboardingSetClockForTest([this] { return today; });
    }
    ~OnboardingEnv() { plrOnboardingResetForTest(); }

    // Tests look at the model right after this call, without waiting. The path through
    // plrOnboardingSetFromBootTimeData needs plrOnboardingWaitParsed first.
    void parse(const json::array& packages) { plrOnboardingParseFromJson(packages); }
    // The cache with com.example.game, version code 3, installed today.
    static void installToday()
    {
        // The install date is the system's date, not env.today, so the app's age is the difference
        // between the two: moving env.today on by one makes it one day. The version code 3 is what
        // the app version rule is compared with. ASSERT_EQ needs a void function and leaves this
        // helper alone, not the calling test.
        appcInit("Pie64");
        ASSERT_EQ(appcGetInstance()->syncInstalledApps(
                      R"({"filename": "", "apps": [{"package": "com.example.game", "activity": "A",)"
                      R"( "appLabel": "Game", "versionCode": 3, "versionName": "1.0", "installDate": ")"
                      + QDate::currentDate().toString("dd.MM.yyyy").toStdString() + R"("}]})"),
            0);
    }

    XplTestLog log;
    // The host reads these three fields at each question, so a change takes effect at the next
    // choice without telling anyone. By default there is no gamepad and the display is landscape.
    int pads = 0;
    float aspect = 16.0f / 9.0f;
    // The offset is not zero, so a window placed at the origin would be noticed. With 640 by 360
    // the percentages are easy to check: the client point 128,72 is 20 percent both ways.
    QRect area { 100, 120, 640, 360 };
    // A player whose gamepads, display aspect and render area are the ones above.
    struct Host final : PlrOnboardingHost {
        // Binds the reference and reads nothing from the environment, which matters because the
        // environment is still being built and today is not yet initialised.
        explicit Host(OnboardingEnv& e)
            : env(e)
        {
        }
        int gamepadCount() override { return env.pads; }
        float displayAspect() override { return env.aspect; }
        bool mainWindowHidden() override { return false; }
        std::string pendingLaunchPackage(bool) override { return {}; }
        QRect renderRect() override { return env.area; }
        QSize mainWindowSize() override { return QSize(800, 600); }
        bool mainWindowOnTop() override { return false; }
        OnboardingEnv& env;
    } host { *this };
    QDate today = QDate::currentDate();
};

// ---- pure rules ----

TEST(PlrOnboarding, VersionsCompareSegmentBySegment)
{
    // Segments are compared as numbers, so 10 is above 9 in "1.10" and "1.9". A missing segment
    // counts as 0, which makes "5.13" equal to "5.13.0" and the empty text equal to "0.0". In the
    // last row both second segments exceed the largest 64-bit value 9223372036854775807, are held
    // there, and so come out equal.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        { "5.13", "5.13.0", 0 },
        { "10.0", "9.9", 1 },
        { "1.10", "1.9", 1 },
        { "1.9", "1.10", -1 },
        { "5.13.200.1028", "5.13.200.1029", -1 },
        { "", "0.0", 0 },
        // Segments past the 64-bit range are held at its end.
        { "1.9223372036854775808", "1.5", 1 },
        { "1.99999999999999999999999", "1.9223372036854775808", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrOnboardingCompareVersions(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(PlrOnboarding, LocationsNeedTwoNumbersAndIgnoreBlanksAndTails)
{
    // Blanks around a number are skipped, text behind it is dropped, and a third part is not
    // looked at: "10px,20,30" gives 10 and 20. A missing or unreadable number throws, and that is
    // how a record with a bad location comes to be left out of its package.
    EXPECT_EQ(plrOnboardingParseLocation(" 95.5 , 2 "), std::make_pair(95.5, 2.0));
    EXPECT_EQ(plrOnboardingParseLocation("10px,20,30"), std::make_pair(10.0, 20.0));
    for (const char* bad : { "95.5", "", "x,1", "1,y" })
        EXPECT_THROW(plrOnboardingParseLocation(bad), std::invalid_argument) << bad;
}

TEST(PlrOnboarding, ImageFilesAreNamedByTheUrlsLastPart)
{
    // A name without an extension gets ".jpg", a known picture extension stays.
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/x/page1"), "page1.jpg");
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/x/page1.png"), "page1.png");
    // The leading dot does not begin an extension, so ".hidden" counts as having none and gets
    // ".jpg" too.
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/x/.hidden"), ".hidden.jpg");
    // Stored under a picture's extension only.
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/p.png?v=2"), "p.png?v=2.jpg");
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/x.html"), "x.html.jpg");
    // The part ".." would name the parent folder; with ".jpg" added it becomes the plain file name
    // "...jpg" inside the images folder.
    EXPECT_EQ(plrOnboardingImageFileName("https://a.test/.."), "...jpg");
}

TEST(PlrOnboarding, SchemePatternsMatchByPrefixBeforeTheStar)
{
    // What follows the star is not compared, so "Shoot*x" still matches "Shooter". A star in first
    // place leaves an empty prefix, which matches any name, the empty one included. Without a star
    // the whole name must be equal: "Default" does not match "Default2".
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        { "Shoot*", "Shooter Mode", true },
        { "Shoot*", "Default", false },
        { "Shoot*x", "Shooter", true },
        { "*", "", true },
        { "*abc", "", true },
        { "Shoot*", "", false },
        { "Default", "Default", true },
        { "Default", "Default2", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrOnboardingSchemeMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// ---- reading the cloud's records ----

TEST(PlrOnboarding, AMalformedOnboardingIsLeftOutAndTheRestOfItsPackageStays)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    json::object good = onboarding("good");
    // The CRC is in order here; the onboarding fails because the coordinates 0 and 1 are written
    // as integers where doubles are required.
    json::object coords = onboarding("coords");
    trigger(coords)["smart_images"] = json::parse(R"([{"ImageId":"a","ImageType":"t","TextureCRC":"0x1F",
        "TextureIndex":1,"VertexIndex":2,"TextureCoord":[0,1],"VertexRect":[0.0,1.0]}])");
    // Nine hexadecimal digits, 0x1FFFFFFFF, need 33 bits. The coordinates are written as 0.0, so
    // that nothing but the CRC can be the reason.
    json::object crc = onboarding("crc");
    trigger(crc)["smart_images"] = json::parse(R"([{"ImageId":"a","ImageType":"t","TextureCRC":"0x1FFFFFFFF",
        "TextureIndex":1,"VertexIndex":2,"TextureCoord":[0.0],"VertexRect":[0.0]}])");
    // The value is whole, but JSON's 2.0 is a double, and a count must be written as an integer.
    json::object fraction = onboarding("fraction");
    trigger(fraction)["max_show_count"] = 2.0;
    json::object wide = onboarding("wide");
    trigger(wide)["max_show_count"] = 4294967297; // would wrap to 1
    json::object location = onboarding("location");

    location["images"].as_array()[0].as_object()["close_button_location"] = "7";
    // An empty version bound is not an open one: the onboarding is dropped whether the empty text
    // stands at the upper end, as here, or at the lower end, as in the next record.
    json::object unranged = onboarding("unranged");
    trigger(unranged)["to_product_version"] = "";
    json::object unstarted = onboarding("unstarted");
    trigger(unstarted)["from_product_version"] = "";
    json::object old = onboarding("old");
    trigger(old)["to_product_version"] = "5.12";
    // Nine onboardings go into com.a: five fail to parse, three fall outside the product version
    // range, and one stays. com.none loses its only onboarding and com.bad lacks a required key,
    // while com.b after them must still be read.
    env.parse(json::array {
        package("com.a", { coords, good, crc, fraction, wide, location, unranged, unstarted, old }),
        package("com.none", { unranged }), json::object { { "package_name", "com.bad" } },
        package("com.b", { onboarding("b1") }) });

    EXPECT_EQ(ids(known("com.a")), Strings { "good" });
    EXPECT_EQ(ids(known("com.b")), Strings { "b1" });
    // A package left with no onboarding is not kept as an empty entry; it is unknown, like one
    // that failed to parse.
    EXPECT_EQ(known("com.none"), nullptr);
    EXPECT_EQ(known("com.bad"), nullptr);
    for (const char* line : { "Failed to parse onboarding for pkg com.a: TextureCoord: not a double",
             "Failed to parse onboarding for pkg com.a: TextureCRC: not a 32-bit hexadecimal number",
             "Failed to parse onboarding for pkg com.a: max_show_count: not an integer",
             "Failed to parse onboarding for pkg com.a: max_show_count: out of the 32-bit range",
             "Failed to parse onboarding for pkg com.a: location needs two numbers: 7",
             "No onboardings available for package : com.none",
             "PlrPackageOnboardings : Failed to parse package onboardings : err do_not_show_onboardings: "
             "missing" })
        EXPECT_TRUE(XplTestLog::contains(line)) << line;
    // Out of range is dropped without a word: five lines for the five errors.
    int failures = 0;
    // Adds 1 for each log line with the failure text. The loop above would pass with extra
    // failures, so this count is what shows that the version range drops three records silently.
    for (const std::string& text : XplTestLog::formatted())
        failures += text.find("Failed to parse onboarding for pkg com.a") != std::string::npos;
    EXPECT_EQ(failures, 5);
}

TEST(PlrOnboarding, MissingOptionalKeysTakeTheirDefaultsAndANewBootTimeDataReplacesTheModel)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    json::object o = onboarding("d");
    // Without the key the delay becomes 2 seconds, as checked below; the fixture's own value is 0.
    o.erase("launch_delay_seconds");
    // A CRC may come without the 0x prefix and in lower case, and "1e0" counts as a double
    // although it has no decimal point.
    trigger(o)["smart_images"] = json::parse(R"([{"ImageId":"a","ImageType":"t","TextureCRC":"1f",
        "TextureIndex":1,"VertexIndex":2,"TextureCoord":[0.5,1.0],"VertexRect":[1e0]}])");
    // The repeated "x" is kept once, which leaves two rules.
    trigger(o)["scheme_rules"] = json::parse(R"(["x","x","y"])");
    o["app_version_rule"].as_object()["rule"] = "LessThan";
    plrOnboardingSetFromBootTimeData(json::array { package("com.a", { o }) });
    // Boot-time data is parsed in the background. Without this wait the look-up below could still
    // see the old model.
    ASSERT_TRUE(plrOnboardingWaitParsed());
    const auto p = known("com.a");
    ASSERT_NE(p, nullptr);
    const PlrOnboarding& ob = *p->onboardings[0];
    EXPECT_EQ(ob.launchDelaySeconds, 2);
    EXPECT_EQ(ob.trigger.maxSessionCount, 1);
    EXPECT_EQ(ob.trigger.orientation, "*");
    EXPECT_EQ(ob.versionRule.rule, 0);
    EXPECT_EQ(ob.trigger.schemeRules.size(), 2u);
    ASSERT_EQ(ob.trigger.smartImages.size(), 1u);
    const ImgdTrackedImage& s = ob.trigger.smartImages[0];
    EXPECT_FALSE(s.DetectColor);
    EXPECT_EQ(s.matchColorValue, 0u);
    EXPECT_EQ(s.textureCrcValue, 0x1Fu);
    // The coordinate 0.5 of the record comes out as 50.0, multiplied by 100.
    EXPECT_EQ(s.image.x, 50.0);
    // Parsing chooses nothing: -1 stands until the first switch or detection, and chosen() gives
    // "-" for it.
    EXPECT_EQ(p->currentIndex, -1);
    // Smart images go to detection as source 1, their package watched.
    std::string registered;
    EXPECT_EQ(imgdTrackedImages(IMGD_SOURCE_ONBOARDING, &registered).size(), 1u);
    EXPECT_EQ(registered, "com.a");
    EXPECT_EQ(imgdTrackedPackages(), std::set<std::string> { "com.a" });

    // The second data set does not mention com.a, and that removes it: the model is replaced as a
    // whole, not merged package by package.
    plrOnboardingSetFromBootTimeData(json::array { package("com.b", { onboarding("b") }) });
    ASSERT_TRUE(plrOnboardingWaitParsed());
    EXPECT_EQ(known("com.a"), nullptr);
    EXPECT_EQ(ids(known("com.b")), Strings { "b" });
}

// ---- the shared metadata ----

TEST(PlrOnboarding, TheMetadataFileKeepsCountsAndABadFileIsSetAsideBeforeTheSave)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    writeFile(
        metadataFile(), R"([{"onboarding_id":"a","package":"p","do_not_show_again":false,"show_count":3},
        {"onboarding_id":"b","package":"p","show_count":"x"},7,{"onboarding_id":"c"}])");
    plrOnboardingLoadMetaData();
    ASSERT_EQ(plrOnboardingGlobals().metadata.size(), 2u);
    EXPECT_EQ(plrOnboardingGlobals().metadata[1]->showCount, 0);

    // "a" is in the file with 3 and goes to 4. "new" has no entry, so one is added at the end with
    // a count of 1.
    plrOnboardingIncrementShowCount("a", "p");
    plrOnboardingIncrementShowCount("new", "q");
    // Emptying the list in memory makes the next load the only source, so the checks below show
    // that the increments had been saved to the file.
    plrOnboardingGlobals().metadata.clear();
    plrOnboardingLoadMetaData();
    const auto& list = plrOnboardingGlobals().metadata;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->showCount, 4);
    EXPECT_EQ(list[2]->onboardingId, "new");
    EXPECT_EQ(list[2]->package, "q");
    EXPECT_EQ(list[2]->showCount, 1);

    // Counts beyond the integers are held at their ends (2.7 counts 2); one
    // the parser reads as no number (0 x 1e315) counts 0.
    std::vector<std::shared_ptr<PlrOnboardingData>> read;
    ASSERT_TRUE(plrOnboardingParseMetaData(
        R"([{"onboarding_id":"a","show_count":1e300},{"onboarding_id":"b","show_count":-1e300},)"
        R"({"onboarding_id":"c","show_count":2.7},{"onboarding_id":"d","show_count":4294967296},)"
        R"({"onboarding_id":"e","show_count":0e315}])",
        read));
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0]->showCount, INT_MAX);
    EXPECT_EQ(read[1]->showCount, INT_MIN);
    EXPECT_EQ(read[2]->showCount, 2);
    // 4294967296 is 2 to the power of 32, and its low 32 bits are zero: cutting it to an int would
    // give 0, so the limit has to be applied before the conversion.
    EXPECT_EQ(read[3]->showCount, INT_MAX);
    EXPECT_EQ(read[4]->showCount, 0);

    // Objects without an id are no entries, and the entries end at their
    // cap: a mebibyte of "{}" made 349,000 of them.
    size_t leftOut = 0;
    ASSERT_TRUE(plrOnboardingParseMetaData(
        R"([{},{"onboarding_id":""},{"onboarding_id":7},{"package":"p","show_count":3},{"onboarding_id":"x"}])",
        read, &leftOut));
    // The five entries of the previous parse are gone: the call replaces the list it is given. The
    // four left out are the object without keys, the empty id, the numeric id and the record with
    // a package but no id.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->onboardingId, "x");
    EXPECT_EQ(leftOut, 4u);
    std::string many = "[";
    // Three entries beyond the cap, so that the number left out must be exactly 3.
    for (int i = 0; i < PLR_ONBOARDING_METADATA_MAX_ENTRIES + 3; ++i)
        many += R"({"onboarding_id":"o)" + std::to_string(i) + R"("},)";
    // Each piece ends in a comma; the last one is overwritten with the bracket that closes the
    // array.
    many.back() = ']';
    ASSERT_TRUE(plrOnboardingParseMetaData(many, read, &leftOut));
    ASSERT_EQ(read.size(), static_cast<size_t>(PLR_ONBOARDING_METADATA_MAX_ENTRIES));
    // With ids counted from 0, the last kept id is the cap minus one: the entries at the front
    // stay and those behind the cap are left out. The counter is set anew at each call, 3 here and
    // not 4 plus 3.
    EXPECT_EQ(read.back()->onboardingId, "o" + std::to_string(PLR_ONBOARDING_METADATA_MAX_ENTRIES - 1));
    EXPECT_EQ(leftOut, 3u);

    // An object, not an array: the load empties the list, the save keeps the
    // old file aside.
    writeFile(metadataFile(), R"({"onboarding_id":"a"})");
    plrOnboardingLoadMetaData();
    EXPECT_TRUE(plrOnboardingGlobals().metadata.empty());
    plrOnboardingIncrementShowCount("z", "p");
    // The operator += adds to the file name as text, so ".bad" comes after the whole name and does
    // not replace an extension.
    EXPECT_EQ(plrTestReadFile(fs::path(metadataFile()) += ".bad"), R"({"onboarding_id":"a"})");
    EXPECT_NE(plrTestReadFile(metadataFile()).find("\"z\""), std::string::npos);
}

TEST(PlrOnboarding, ASaveThatCannotWriteAnswersMinusOneAndKeepsTheListInMemory)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    // The folder's place is taken by a file, until the end of the test: the
    // test processes share one data folder.
    const fs::path folder = plrOnboardingGlobals().metadataFolder;
    // Whatever the folder holds has to go first, since a file cannot be created where a folder
    // still stands.
    fs::remove_all(folder);
    writeFile(folder, "");
    // Puts the folder back on every way out of the test, a failed assertion included. It owns a
    // copy of the path and, being declared after env, is destroyed before the environment resets
    // the globals.
    struct Restore {
        fs::path folder;
        ~Restore()
        {
            fs::remove(folder);
            fs::create_directories(folder);
        }
    } restore { folder };
    plrOnboardingGlobals().metadata.push_back(
        std::make_shared<PlrOnboardingData>(PlrOnboardingData { "a", "p" }));
    // The failure is reported by the return value alone; the entry stays in memory and a later
    // save can still write it.
    EXPECT_EQ(plrOnboardingSaveMetaData(), -1);
    EXPECT_EQ(plrOnboardingGlobals().metadata.size(), 1u);
    EXPECT_TRUE(XplTestLog::contains("Failed in file open"));
}

// ---- images ----

struct CloudEnv : OnboardingEnv {
    // The cloud client starts after the base class has set the locale and the cloud address. The
    // check is an EXPECT because the ASSERT macros cannot be used in a constructor.
    CloudEnv()
    {
        EXPECT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
    }
    ~CloudEnv()
    {
        // Downloads still under way must finish before the client is shut down. The base class
        // resets the onboarding state after this destructor, so a late reply does not meet an
        // emptied state.
        cldTestWaitIdle();
        cldDeinit();
    }
    // Parses one onboarding and returns once its downloads have ended, well or badly, so the
    // caller can check files and counts at once. The default package is the home package, whose
    // pages are fetched without an installed app. The result is null when the package was dropped.
    // With a reply that hangs, use parse() instead, because this waits for the end of all
    // requests.
    std::shared_ptr<PlrOnboarding> parsed(
        const json::object& o, const std::string& name = PLR_ONBOARDING_HOME_PACKAGE)
    {
        parse(json::array { package(name, { o }) });
        EXPECT_TRUE(cldTestWaitIdle());
        const auto p = known(name);
        return p ? p->onboardings[0] : nullptr;
    }
    int count(const PlrOnboarding& ob)
    {
        // The counter is guarded by the onboarding's own mutex, not by the one of the globals. The
        // cast is there only to lock it through a const reference.
        std::lock_guard lock(const_cast<PlrOnboarding&>(ob).filesMutex);
        return ob.downloadedCount;
    }
};

TEST(PlrOnboardingCloud, OneFailedDownloadKeepsTheOnboardingNotReadyAndAWalkNeverCountsAFileTwice)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    // Pictures of different sizes have different bytes, so the comparisons below also show that
    // each reply went to its own file.
    const std::string one = plrTestPng(1, 1), two = plrTestPng(2, 2), three = plrTestPng(3, 3);
    cldTestSetReply("https://img.test/p1.png", 0, one);
    cldTestSetReply("https://img.test/p2", 0, two);
    cldTestSetReply("https://img.test/p3.png", 503, "");
    auto ob = env.parsed(
        onboarding("o", { "https://img.test/p1.png", "https://img.test/p2", "https://img.test/p3.png" }));
    ASSERT_NE(ob, nullptr);
    const fs::path folder = plrOnboardingGlobals().imagesFolder;
    EXPECT_EQ(plrTestReadFile(folder / "p1.png"), one);
    EXPECT_EQ(plrTestReadFile(folder / "p2.jpg"), two);
    EXPECT_FALSE(fs::exists(folder / "p3.png"));
    EXPECT_EQ(env.count(*ob), 2);
    // Two of three pages are there; the onboarding is ready only when the count reaches the number
    // of its pages.
    EXPECT_FALSE(ob->imagesReady);
    EXPECT_EQ(ob->images[1].localPath, (folder / "p2.jpg").string());

    // A second walk finds the two files again and fetches the third anew:
    // still two while it fails, three once it comes.
    plrOnboardingDownloadImages("", ob);
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.count(*ob), 2);
    EXPECT_FALSE(ob->imagesReady);
    // Drops the prepared replies and the list of sent requests. The count at the end therefore
    // covers this last walk alone.
    cldTestReset();
    cldTestSetReply("https://img.test/p3.png", 0, three);
    plrOnboardingDownloadImages("", ob);
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.count(*ob), 3);
    EXPECT_TRUE(ob->imagesReady);
    // Only the missing one was asked for.
    EXPECT_EQ(cldTestSent().size(), 1u);
}

TEST(PlrOnboardingCloud, FilesOnDiskNeedNoRequestAndAMissingLocaleEndsTheWalk)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    // The file has to be there before the parse, because parsing starts the walk that looks for
    // it.
    writeFile(plrOnboardingGlobals().imagesFolder / "a.png", plrTestPng());
    auto ready = env.parsed(onboarding("o", { "https://img.test/a.png" }));
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(ready->imagesReady);
    EXPECT_TRUE(cldTestSent().empty());

    // A file there that is no picture of ours is fetched again.
    writeFile(plrOnboardingGlobals().imagesFolder / "bad.png", "<html>not a picture</html>");
    cldTestSetReply("https://img.test/bad.png", 0, plrTestPng(3, 3));
    auto fetched = env.parsed(onboarding("o", { "https://img.test/bad.png" }));
    ASSERT_NE(fetched, nullptr);
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(cldTestSent().size(), 1u);
    EXPECT_TRUE(fetched->imagesReady);
    EXPECT_EQ(plrTestReadFile(plrOnboardingGlobals().imagesFolder / "bad.png"), plrTestPng(3, 3));
    // Clears the request for bad.png from the list, so that the emptiness check below speaks of
    // the next onboarding alone.
    cldTestReset();

    json::object o = onboarding("o", { "https://img.test/b.png", "https://img.test/c.png" });
    // The first page has an address for German alone while the locale is en-US. The second page
    // does have an English one, and yet it is not asked for: the walk ends at the first page
    // without an address.
    o["images"].as_array()[0].as_object()["img_url"] = json::object { { "de-DE", "https://img.test/b.png" } };
    auto none = env.parsed(o);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(cldTestSent().empty());
    EXPECT_FALSE(none->imagesReady);
}

TEST(PlrOnboardingCloud, AFailedDownloadLeavesNoFileAtItsPath)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    // The walk finds no file and asks for the page; while the request hangs
    // a file appears at its path. The failed download takes it away, so no
    // later walk counts a page that never came.
    // (A request the network layer sends again gets a refusal.)
    CldTestReply hang, refused;
    // The first request stays open until cldTestCloseHung; the second reply answers a repeat,
    // which would otherwise have nothing prepared for it.
    hang.hang = true;
    refused.status = 503;
    cldTestSetReplySequence("https://img.test/late.png", { hang, refused });
    // Uses parse() and not parsed(), which would wait for a request that is still hanging.
    env.parse(json::array {
        package(PLR_ONBOARDING_HOME_PACKAGE, { onboarding("o", { "https://img.test/late.png" }) }) });
    // Once the request has been sent, the walk has already looked at the disk. Writing the file
    // before that would make it count as a page that is there.
    ASSERT_TRUE(cldTestWaitForSent(1));
    const fs::path file = plrOnboardingGlobals().imagesFolder / "late.png";
    // A valid picture, so its removal can be put down to the failed download and not to its
    // content.
    writeFile(file, plrTestPng());
    cldTestCloseHung();
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_FALSE(fs::exists(file));
    const auto p = known(PLR_ONBOARDING_HOME_PACKAGE);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->onboardings[0]->imagesReady);
}

TEST(PlrOnboardingCloud, AFreshInstallWithNoLocaleFetchesTheEnglishPages)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    confSetString("kbo.locale", "");
    cldTestSetReply("https://img.test/en.png", 0, plrTestPng(4, 4));
    json::object o = onboarding("o");
    // German comes first, so taking simply the first address would fail the check; English is
    // picked by its key.
    o["images"].as_array()[0].as_object()["img_url"]
        = json::object { { "de-DE", "https://img.test/de.png" }, { "en-US", "https://img.test/en.png" } };
    auto ob = env.parsed(o);
    ASSERT_NE(ob, nullptr);
    ASSERT_EQ(cldTestSent().size(), 1u);
    EXPECT_EQ(cldTestSent()[0].url, "https://img.test/en.png");
    EXPECT_TRUE(ob->imagesReady);
    EXPECT_EQ(plrTestReadFile(plrOnboardingGlobals().imagesFolder / "en.png"), plrTestPng(4, 4));
}

TEST(PlrOnboardingCloud, AnAppInstalledAfterTheBootTimeDataGetsItsImagesThen)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    cldTestSetReply("https://img.test/p1.png", 0, plrTestPng());
    // The package is not the home package and its app is not installed, so parsing keeps the
    // onboarding but sends no request.
    auto ob = env.parsed(onboarding("o"), "com.example.game");
    ASSERT_NE(ob, nullptr);
    EXPECT_TRUE(cldTestSent().empty()); // not installed yet
    env.installGames();
    plrOnboardingDownloadImagesForPackage("com.example.game");
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_TRUE(ob->imagesReady);
}

TEST(PlrOnboardingCloud, TheFirstAppListOfAFreshInstanceFetchesThePagesOfItsGames)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    cldTestSetReply("https://img.test/game.png", 0, plrTestPng());
    const std::vector<std::string> names { "com.example.game", "com.example.absent" };
    json::array packages;
    for (const std::string& name : names) {
        json::object o = onboarding("o");
        // "com.example." has 12 characters, so substr(12) leaves "game" and "absent", and the
        // address of a request tells which package it was for.
        o["images"].as_array()[0].as_object()["img_url"]
            = json::object { { "en-US", "https://img.test/" + name.substr(12) + ".png" } };
        packages.push_back(package(name, { o }));
    }
    env.parse(packages);
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_TRUE(cldTestSent().empty()); // the app cache is still empty
    appcInit("Pie64");
    // The guest's app list is what starts the downloads here; the test does not ask for them.
    // com.example.absent is not in the list, so its page stays away although its onboarding is
    // known.
    plrSyncInstalledAppsHcall(R"({"filename": "", "apps": [{"package": "com.example.game", "activity": "A",)"
                              R"( "appLabel": "Game", "versionCode": 3, "versionName": "1.0"}]})");
    ASSERT_TRUE(cldTestWaitIdle());
    ASSERT_EQ(cldTestSent().size(), 1u);
    EXPECT_EQ(cldTestSent()[0].url, "https://img.test/game.png");
    EXPECT_TRUE(known("com.example.game")->onboardings[0]->imagesReady);
    EXPECT_FALSE(known("com.example.absent")->onboardings[0]->imagesReady);
}

// A package the cloud suppresses is known, but its pages are never fetched,
// neither at the boot-time data nor when its app is installed, and it is
// never chosen.
TEST(PlrOnboardingCloud, ASuppressedPackageFetchesNoPagesAndIsNeverChosen)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    env.installGames();
    // The reply is prepared although no request may come: a request sent by mistake would succeed
    // and show up in both the sent list and imagesReady.
    cldTestSetReply("https://img.test/p1.png", 0, plrTestPng());
    // The two names take different ways to a download: the game is fetched because it is
    // installed, the home package without that condition. Suppression has to hold on both.
    for (const std::string& name :
        { std::string("com.example.game"), std::string(PLR_ONBOARDING_HOME_PACKAGE) }) {
        SCOPED_TRACE(name);
        json::object p = package(name, { onboarding("o") });
        p["do_not_show_onboardings"] = true;
        env.parse(json::array { p });
        ASSERT_TRUE(cldTestWaitIdle());
        ASSERT_NE(known(name), nullptr);
        plrOnboardingDownloadImagesForPackage(name);
        ASSERT_TRUE(cldTestWaitIdle());
        EXPECT_TRUE(cldTestSent().empty());
        EXPECT_FALSE(known(name)->onboardings[0]->imagesReady);
        plrOnboardingTryShow(name, std::nullopt, false);
        EXPECT_EQ(chosen(), "-");
        EXPECT_FALSE(plrOnboardingIsShowing());
    }
}

// ---- choosing ----

TEST(PlrOnboarding, ACircularPackageMovesOnAtEachSwitchAndAnyOtherStaysOnItsChoice)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    json::array three;
    for (const char* id : { "a", "b", "c" }) {
        json::object o = onboarding(id);
        // Raised above the default of 1, so that the session limit cannot take part and the order
        // behaviour alone decides.
        trigger(o)["max_session_count"] = 10;
        three.push_back(o);
    }
    env.parse(json::array { package("com.c", three), package("com.s", three, "sticky") });
    Strings circular;
    Strings sticky;
    // Four rounds over three onboardings show the step from the last back to the first. The two
    // packages take turns, so each must keep its own position while the other is being switched
    // to.
    for (int i = 0; i < 4; ++i) {
        plrOnboardingTryShow("com.c", std::nullopt, false);
        circular.push_back(chosen());
        plrOnboardingTryShow("com.s", std::nullopt, false);
        sticky.push_back(chosen());
    }
    EXPECT_EQ(circular, (Strings { "a", "b", "c", "a" }));
    EXPECT_EQ(sticky, (Strings { "a", "a", "a", "a" }));
    EXPECT_TRUE(plrOnboardingIsShowing());
    // A switch to a package without onboardings also ends the previous showing.
    plrOnboardingTryShow("com.unknown", std::nullopt, false);
    EXPECT_FALSE(plrOnboardingIsShowing());
}

TEST(PlrOnboarding, EligibilityFollowsCountsPadsDaysVersionsCountryAndOrientation)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    // The day and version rules need an installed app with a date and a version code.
    env.installToday();
    // Builds a fresh onboarding, applies one change, parses it in place of the previous one and
    // switches to the app. Because the package is new each time, the position and the session
    // count of an earlier check do not carry over. The fields of env, the app cache and the
    // settings do carry over, so the order of the checks below matters.
    const auto eligible = [&](const std::function<void(json::object&)>& change) {
        json::object o = onboarding("x");
        change(o);
        env.parse(json::array { package("com.example.game", { o }) });
        plrOnboardingTryShow("com.example.game", std::nullopt, false);
        return chosen() == "x";
    };
    EXPECT_TRUE(eligible([](json::object&) {}));
    EXPECT_FALSE(eligible([](json::object& o) { trigger(o)["gamepad_connected"] = "true"; }));
    env.pads = 1;
    EXPECT_TRUE(eligible([](json::object& o) { trigger(o)["gamepad_connected"] = "true"; }));
    EXPECT_FALSE(eligible([](json::object& o) { trigger(o)["gamepad_connected"] = "false"; }));
    env.pads = 0;
    EXPECT_FALSE(eligible([](json::object& o) { trigger(o)["start_day_from_app_install"] = 1; }));
    // The app is now one day old: it reaches a start day of 1 and is past an end day of 0.
    env.today = env.today.addDays(1);
    EXPECT_TRUE(eligible([](json::object& o) { trigger(o)["start_day_from_app_install"] = 1; }));
    EXPECT_FALSE(eligible([](json::object& o) { trigger(o)["end_day_from_app_install"] = 0; }));
    env.today = QDate::currentDate();
    // The end day is the last allowed day: the install day itself for 0.
    EXPECT_TRUE(eligible([](json::object& o) { trigger(o)["end_day_from_app_install"] = 0; }));
    // The fixture's rule is GreaterOrEqualTo and the installed version code is 3, so 3 passes and
    // 4 does not.
    EXPECT_TRUE(eligible([](json::object& o) { o["app_version_rule"].as_object()["version"] = "3"; }));
    EXPECT_FALSE(eligible([](json::object& o) { o["app_version_rule"].as_object()["version"] = "4"; }));
    // The number is read up to the first character that is no digit: "4abc" counts as 4 and 3 is
    // less than 4. A blank in front, as in the next check, is skipped.
    EXPECT_TRUE(eligible([](json::object& o) {
        o["app_version_rule"] = json::object { { "version", "4abc" }, { "rule", "LessThan" } };
    }));
    EXPECT_TRUE(eligible([](json::object& o) {
        o["app_version_rule"] = json::object { { "version", " 3" }, { "rule", "EqualTo" } };
    }));
    confSetString("kbo.country", "IN");
    EXPECT_FALSE(eligible([](json::object& o) { trigger(o)["country"] = json::array { "US" }; }));
    EXPECT_TRUE(eligible([](json::object& o) { trigger(o)["country"] = json::array { "US", "IN" }; }));
    EXPECT_TRUE(eligible([](json::object& o) { trigger(o)["country"] = json::array { "ALL" }; }));
    // Scheme rules need the app's selected scheme to match one of them.
    const auto schemes
        = [](json::array rules) { return [rules](json::object& o) { trigger(o)["scheme_rules"] = rules; }; };
    // The inner lambda keeps its own copy of the rules, since it runs after the call that made it
    // has returned.
    EXPECT_FALSE(eligible(schemes({ "Shoot*" }))); // no scheme file: no scheme selected
    fs::create_directories(kmmSchemeFolder() / "UserFiles");
    std::ofstream(kmmSchemeFolder() / "UserFiles" / "com.example.game.cfg")
        << R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}, "ControlSchemes": [)"
        << R"({"Name": "Shooter", "BuiltIn": true, "Selected": true, "GameControls": []}]})";
    // One matching rule is enough: "Drive" does not fit the selected scheme "Shooter", "Shoot*"
    // does. In the next check "Shoot" has no star and would have to be the full name.
    EXPECT_TRUE(eligible(schemes({ "Drive", "Shoot*" })));
    EXPECT_FALSE(eligible(schemes({ "Drive", "Shoot" })));
    // The orientation is checked after the (here zero) launch delay.
    json::object portrait = onboarding("x");
    // The host's display is 16 to 9, which is landscape, so the orientation cannot match. The
    // check asks whether the onboarding is showing, not whether it was chosen.
    trigger(portrait)["orientation"] = "Portrait";
    env.parse(json::array { package("com.example.game", { portrait }) });
    plrOnboardingTryShow("com.example.game", std::nullopt, true);
    EXPECT_FALSE(plrOnboardingIsShowing());
}

TEST(PlrOnboarding, ShowCountsOfTheFileAndOfTheProcessLimitTheChoice)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    json::object o = onboarding("x");
    trigger(o)["max_show_count"] = 0;
    env.parse(json::array { package("com.a", { o }) });
    // No entry yet: shown even with a limit of 0.
    plrOnboardingTryShow("com.a", std::nullopt, false);
    EXPECT_EQ(chosen(), "x");
    // The entry now exists with a count of 1, which is over the limit of 0, so the next switch
    // finds nothing to choose.
    plrOnboardingIncrementShowCount("x", "com.a");
    plrOnboardingTryShow("com.a", std::nullopt, false);
    EXPECT_EQ(chosen(), "-");

    json::object session = onboarding("s");
    env.parse(json::array { package("com.b", { session }) });
    plrOnboardingTryShow("com.b", std::nullopt, false);
    EXPECT_EQ(chosen(), "s");
    // Opening the window is what raises this counter, and no window opens in this test, so it is
    // set by hand to reach the default session limit of 1.
    known("com.b")->onboardings[0]->processShowCount = 1;
    plrOnboardingTryShow("com.b", std::nullopt, false);
    EXPECT_EQ(chosen(), "-");
    // Do not show again.
    json::object never = onboarding("n");
    env.parse(json::array { package("com.n", { never }) });
    plrOnboardingTryShow("com.n", std::nullopt, false);
    // The call names no onboarding; it applies to the one chosen by the switch just above, so it
    // has to come after it.
    plrOnboardingOnDoNotShowAgain(false);
    plrOnboardingTryShow("com.n", std::nullopt, false);
    EXPECT_EQ(chosen(), "-");
    EXPECT_NE(plrTestReadFile(metadataFile()).find("\"do_not_show_again\" : true"), std::string::npos);
}

TEST(PlrOnboarding, SmartImagesWaitForDetectionWhichChecksTheCondition)
{
    if (plrTestInChild())
        return;
    OnboardingEnv env;
    json::object smart = onboarding("smart");
    trigger(smart)["smart_images"] = json::parse(R"([{"ImageId":"door","ImageType":"t","TextureCRC":"0xAB",
        "TextureIndex":1,"VertexIndex":2,"TextureCoord":[0.0],"VertexRect":[0.0]}])");
    // The names in the condition are compared with the ids reported for the frame. "trap" is
    // reported by no frame and so counts as absent.
    trigger(smart)["enable_condition"] = "door && !boss && !trap";
    env.parse(json::array { package("com.a", { smart }) });
    // A switch only registers the images.
    imgdUpdateTrackedImageInfo({}, "", nullptr, IMGD_SOURCE_ONBOARDING);
    // The list of this source was emptied just above, so the one image found below was registered
    // by this switch and not by the parse.
    plrOnboardingTryShow("com.a", std::nullopt, true);
    EXPECT_FALSE(plrOnboardingIsShowing());
    std::string registered;
    ASSERT_EQ(imgdTrackedImages(IMGD_SOURCE_ONBOARDING, &registered).size(), 1u);
    EXPECT_EQ(registered, "com.a");

    // Detection calls back at the end of each frame, as it does.
    ASSERT_TRUE(imgdReportFound(IMGD_SOURCE_ONBOARDING, {}));
    EXPECT_FALSE(plrOnboardingIsShowing());
    XplTestLog::clear();
    // With "boss" in the frame the onboarding becomes the current choice, but its condition is
    // false, so the log has no line for a show. The next frame, with "door" alone, makes it true.
    ASSERT_TRUE(imgdReportFound(IMGD_SOURCE_ONBOARDING, { "door", "boss" }));
    EXPECT_EQ(chosen(), "smart");
    EXPECT_FALSE(XplTestLog::contains("plrOnboardingShow: com.a"));
    ASSERT_TRUE(imgdReportFound(IMGD_SOURCE_ONBOARDING, { "door" }));
    EXPECT_TRUE(XplTestLog::contains("plrOnboardingShow: com.a"));

    // A frame while another thread holds the mutex is skipped, not waited for.
    XplTestLog::clear();
    std::thread holder;
    std::promise<void> held;
    std::promise<void> release;
    // The lock has to be held by another thread, because a thread must not try a standard mutex it
    // already owns. The first promise tells that the lock is taken, the second ends the hold;
    // reporting the frame before the first would prove nothing.
    holder = std::thread([&] {
        std::lock_guard lock(plrOnboardingGlobals().mutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    ASSERT_TRUE(imgdReportFound(IMGD_SOURCE_ONBOARDING, { "door" }));
    EXPECT_FALSE(XplTestLog::contains("plrOnboardingShow: com.a"));
    // Comes before the join, since the holder waits for this promise and the join would otherwise
    // not return.
    release.set_value();
    holder.join();
}

// ---- the window ----

struct WindowEnv : CloudEnv {
    // Prepares the QML engine and a two-page onboarding with both pictures downloaded, so that a
    // test can open the window at once. Page 1 keeps the fixture's button to page 2; on page 2 one
    // area covering the whole page carries five actions, four of which cannot be carried out.
    WindowEnv()
    {
        uiInitQml();
        uiSetContextProperty(QStringLiteral("plrBackend"), &backend);
        cldTestSetReply("https://img.test/p1.png", 0, plrTestPng());
        cldTestSetReply("https://img.test/p2.png", 0, plrTestPng());
        json::object o = onboarding("w", { "https://img.test/p1.png", "https://img.test/p2.png" });
        // With this off, the onboarding may be open in one player instance at a time, which brings
        // in the named lock the test of the second instance needs.
        o["show_multiple_instances"] = false;
        json::object& second = o["images"].as_array()[1].as_object();
        second["fill_type"] = "PreserveAspectFit";
        second["show_close_button"] = false;
        second["buttons"] = json::parse(R"([{"location_top_left":"0,0","location_bottom_right":"100,100",
            "actions":[{"action":"GoToOnboardingImage","action_data":"7"},
                       {"action":"GoToOnboardingImage","action_data":"x"},
                       {"action":"UserBrowser","action_data":"file:///etc/passwd"},
                       {"action":"UserBrowser","action_data":"https:///nohost"},
                       {"action":"CloseOnboarding","action_data":""}]}])");
        ob = parsed(o);
        // Forgets the two picture requests, so the tests count the statistics from zero.
        cldTestReset();
    }
    QQuickWindow* show()
    {
        // Opening the window depends on a choice having been made, so the switch comes first. The
        // result is null if the window did not open.
        plrOnboardingTryShow(PLR_ONBOARDING_HOME_PACKAGE, std::nullopt, false);
        plrOnboardingShowWindow(PLR_ONBOARDING_HOME_PACKAGE);
        return plrOnboardingWindow();
    }
    // Needs an open window: there is no check for null before the look-up.
    QObject* child(const char* name) { return plrOnboardingWindow()->findChild<QObject*>(name); }
    // A native message with the client point packed as the window system does.
    bool message(unsigned m, int x, int y)
    {
        QQuickWindow* w = plrOnboardingWindow();
        // The y goes into the upper 16 bits and the x into the lower ones: 128,72 becomes
        // 0x00480080. Going through uint16_t first keeps the sign bits of a negative x out of the
        // half that holds y.
        return plrOnboardingHandleNativeEvent(reinterpret_cast<void*>(w->winId()), m, 0,
            static_cast<int64_t>(
                (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x)));
    }
    Strings stats(const char* event)
    {
        // Looks at what has been sent so far and does not wait, so callers first wait for the
        // number of requests they expect.
        Strings out;
        for (const CldTestSent& s : cldTestSent())
            if (s.field("tag") == "game_onboarding" && s.field("event_type") == event)
                out.push_back(s.field("onboarding_action"));
        return out;
    }
    std::shared_ptr<PlrOnboarding> ob;
};

TEST(PlrOnboardingHostAtStart, ThePlayersHostInstalledBeforeMainIsKept)
{
    // A fresh process, where no test has set or reset the host: the one the
    // player installs before main (process/init) must still be there,
    // whichever of the program's globals were made first. Without it the
    // window had no render area to lie over (it came up small in a corner).
    if (plrTestInChild())
        return;
    EXPECT_TRUE(plrOnboardingHasHost());
}

TEST(PlrOnboardingWindow, AShowLiesOverTheRenderAreaCountsAndClicksTurnThePages)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    PlrTestUrls browser;
    ASSERT_TRUE(env.ob && env.ob->imagesReady);
    QQuickWindow* w = env.show();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), env.area);
    EXPECT_TRUE(w->title().endsWith(" Onboarding Window"));
    EXPECT_EQ(env.ob->processShowCount, 1);
    QObject* close = env.child("onboardingCloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->property("visible").toBool());
    // The record puts the close button at "90,2" in percent, so its x is 0.9 times 640, or 576.
    // One pixel of rounding is allowed.
    EXPECT_NEAR(close->property("x").toDouble(), 0.9 * 640, 1);
    // Shown once in the file, and reported.
    ASSERT_TRUE(plrTestWaitUntil(
        [] { return plrTestReadFile(metadataFile()).find("\"show_count\" : 1") != std::string::npos; },
        kPlrTestWait));
    ASSERT_TRUE(cldTestWaitForSent(1));
    EXPECT_EQ(env.stats("onboarding_shown"), Strings { "" });

    // The cursor: a hand over the area (10..50 %), the arrow outside.
    EXPECT_TRUE(env.message(0x0020, 128, 72));
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(env.message(0x0020, 600, 300));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Another window's message and other messages are not taken.
    EXPECT_FALSE(plrOnboardingHandleNativeEvent(nullptr, 0x0202, 0, 0));
    EXPECT_FALSE(env.message(0x0201, 128, 72));
    // The close button's square is left to the QML button even over an area.
    EXPECT_FALSE(plrOnboardingHandleClick(90.5, 2.5));
    EXPECT_FALSE(env.message(0x0202, 600, 300));

    // The area goes to page 2: its own fill, the close button stays visible.
    EXPECT_TRUE(env.message(0x0202, 128, 72));
    EXPECT_EQ(env.ob->currentImage, 1);
    EXPECT_EQ(env.child("onboardingPage")->property("fillMode").toInt(), 1); // PreserveAspectFit
    EXPECT_TRUE(close->property("visible").toBool());
    // Page 2's area: a page out of range, a word, a file address and a web
    // address without a host (both refused, nothing reaches the browser),
    // then the close; each is one click event.
    EXPECT_TRUE(plrOnboardingHandleClick(50, 50));
    EXPECT_EQ(env.ob->currentImage, 1);
    for (const char* line : { "no page 7 in onboarding w", "not a page number: x",
             "not an http or https address: file:///etc/passwd",
             "not an http or https address: https:///nohost" })
        EXPECT_TRUE(XplTestLog::contains(line)) << line;
    EXPECT_TRUE(browser.urls.empty());
    EXPECT_EQ(plrOnboardingWindow(), nullptr);
    // One report for the show, one click on page 1 and the five actions on page 2 make 7.
    ASSERT_TRUE(cldTestWaitForSent(7));
    EXPECT_EQ(env.stats("onboarding_clicked"),
        (Strings { "GoToOnboardingImage", "GoToOnboardingImage", "GoToOnboardingImage", "UserBrowser",
            "UserBrowser", "CloseOnboarding" }));
}

TEST(PlrOnboardingWindow, AnotherInstanceShowingTheOnboardingHoldsItBackUntilItCloses)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    std::promise<void> held;
    std::promise<void> release;
    std::thread other([&] {
        XmutexNamed m;
        // The name has to match the one the player builds, prefix, package and onboarding id "w";
        // with any other name the two would not exclude each other.
        ASSERT_EQ(
            m.init(utlGlobalObjectName(std::string("plr_onboarding_") + PLR_ONBOARDING_HOME_PACKAGE + "_w")),
            0);
        ASSERT_TRUE(m.try_lock());
        held.set_value();
        release.get_future().wait();
        m.unlock();
    });
    held.get_future().wait();
    EXPECT_EQ(env.show(), nullptr);
    // The held lock stopped the show before anything was counted, so the attempt does not use up
    // the session limit of 1 and the later show is still allowed.
    EXPECT_EQ(env.ob->processShowCount, 0);
    // The other thread releases the lock itself, and the join makes sure that this has happened
    // before the next attempt.
    release.set_value();
    other.join();
    ASSERT_NE(env.show(), nullptr);
    // While it is open the lock is ours.
    XmutexNamed probe;
    ASSERT_EQ(
        probe.init(utlGlobalObjectName(std::string("plr_onboarding_") + PLR_ONBOARDING_HOME_PACKAGE + "_w")),
        0);
    // Tried from a thread of its own, because a lock owned by the calling thread could be granted
    // to it a second time.
    std::thread([&] { EXPECT_FALSE(probe.try_lock()); }).join();
    plrOnboardingCloseWindow();
    std::thread([&] {
        EXPECT_TRUE(probe.try_lock());
        probe.unlock();
    }).join();
}

// Android's navigation keys of the bars leave the game the onboarding
// introduces: its window closes; the volume keys leave it open.
TEST(PlrOnboardingWindow, TheBarsNavigationKeysCloseItAndTheVolumeKeysDoNot)
{
    // Each row presses one key through its slot of the backend and says whether the window may
    // survive it.
    const struct {
        const char* what;
        void (PlrBackend::*press)();
        bool closes;
    } keys[] = { { "volume up", &PlrBackend::onVolumeUp, false },
        { "volume down", &PlrBackend::onVolumeDown, false }, { "back", &PlrBackend::onBackClicked, true },
        { "home", &PlrBackend::onHomeClicked, true },
        { "recent apps", &PlrBackend::onRecentAppsClicked, true } };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.what);
        // Each key gets a process of its own, so a window or lock left by one key cannot affect
        // the next. It is continue and not return, since the remaining rows still have to run.
        if (plrTestInChild())
            continue;
        WindowEnv env;
        ASSERT_NE(env.show(), nullptr);
        (env.backend.*k.press)();
        // Lets work that the key press put into Qt's queue run before the window is looked at.
        QCoreApplication::processEvents();
        EXPECT_EQ(plrOnboardingWindow() == nullptr, k.closes);
    }
}

TEST(PlrOnboardingWindow, EachClickActionReachesTheGuestTheSchemeOrTheWindowAndIsReported)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    env.installGames();
    // The game in front, with two schemes of the user's.
    const std::string game = "com.example.game";
    std::filesystem::create_directories(kmmSchemeFolder() / "UserFiles");
    std::ofstream(kmmSchemeFolder() / "UserFiles" / (game + ".cfg"))
        << R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}, "ControlSchemes": [)"
        << R"({"Name": "First", "BuiltIn": false, "Selected": true, "GameControls": []},)"
        << R"({"Name": "Second", "BuiltIn": false, "Selected": false, "GameControls": []}]})";
    // The SetScheme action carries a scheme name but no package, so the game has to be in front
    // before the action runs.
    ASSERT_EQ(kmmOnActivityDisplayed(game), 0);
    ASSERT_EQ(kmmGetSelectedSchemeName(game), "First");
    ASSERT_NE(env.show(), nullptr);

    const struct {
        const char* action;
        const char* data;
        std::vector<std::string> guest; // the calls the guest gets, a prefix for the last
    } rows[] = {
        { "SetScheme", "Second", {} },
        { "OpenPlayStore", "com.example.game", { "LaunchActivity com.example.game A " } },
        { "OpenPlayStore", "com.missing",
            { "LaunchAppStore com.android.vending com.missing {} game_onboarding" } },
        { "OpenVantor", "com.example.other",
            { "AffiliateTrackingForPackage com.example.other VantorApkInstallationGameOnboarding ",
                "LaunchActivity com.example.other B " } },
        { "OpenVantor", "com.missing",
            { "AffiliateTrackingForPackage com.missing VantorApkInstallationGameOnboarding ",
                "LaunchAppStore com.kestrabox.vantor com.missing {" } },
        { "ApplicationBrowser", "https://g.test/x", { "LaunchUrl https://g.test/x" } },
    };
    Strings reported;
    // The number of guest calls already checked. guestCalls gives the calls from the start of the
    // test, so each row's own calls begin at this index.
    size_t seen = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.action) + " " + r.data);
        plrOnboardingPerformAction({ r.action, r.data });
        reported.push_back(r.action);
        // SetScheme sends nothing to the guest; its effect is checked after the loop through the
        // selected scheme.
        if (r.guest.empty())
            continue;
        const auto calls = env.guestCalls(seen + r.guest.size());
        ASSERT_EQ(calls.size(), seen + r.guest.size()) << testing::PrintToString(calls);
        // Only the beginning is compared, because some calls end in values that differ from run to
        // run. With position 0, rfind looks at the start of the text and nowhere else.
        for (size_t i = 0; i < r.guest.size(); ++i)
            EXPECT_EQ(calls[seen + i].rfind(r.guest[i], 0), 0u) << calls[seen + i];
        seen = calls.size();
    }
    EXPECT_EQ(kmmGetSelectedSchemeName(game), "Second");
    // The two affiliate records of a Vantor click share the store's attempt id.
    const auto calls = env.guestCalls(seen);
    // Counting through the rows, index 4 is the tracking call for com.missing and index 5 the
    // store launch that follows it. The attempt id is the last word of the tracking call.
    const std::string attempt = calls[4].substr(calls[4].rfind(' ') + 1);
    // An empty text would be found in any string, so without this check the next one could pass
    // with no id at all.
    EXPECT_FALSE(attempt.empty());
    EXPECT_NE(calls[5].find(attempt), std::string::npos) << calls[5];

    // The page is not to come back: kept in the file, and the window closes.
    plrOnboardingPerformAction({ "DoNotShowAgain", "" });
    reported.push_back("DoNotShowAgain");
    EXPECT_EQ(plrOnboardingWindow(), nullptr);
    EXPECT_TRUE(plrTestWaitUntil(
        [] {
            return plrTestReadFile(metadataFile()).find("\"do_not_show_again\" : true") != std::string::npos;
        },
        kPlrTestWait));
    // Six rows and DoNotShowAgain make seven clicks, plus one for the show. The wait for idle
    // after it lets a surplus report arrive, which the comparison would then catch.
    ASSERT_TRUE(cldTestWaitForSent(reported.size() + 1)); // and the show's
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.stats("onboarding_clicked"), reported);
}

TEST(PlrOnboardingWindow, TheDoNotShowAgainChoiceIsKeptReportedAndClosesTheWindow)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    ASSERT_NE(env.show(), nullptr);
    env.backend.doNotShowOnboardingAgain();
    // The file is polled because the save need not be done when the slot returns.
    ASSERT_TRUE(plrTestWaitUntil(
        [] {
            return plrTestReadFile(metadataFile()).find("\"do_not_show_again\" : true") != std::string::npos;
        },
        kPlrTestWait));
    env.backend.destroyOnboardingPopup();
    EXPECT_EQ(plrOnboardingWindow(), nullptr);
    // Two reports are expected: the show and the choice.
    ASSERT_TRUE(cldTestWaitForSent(2));
    EXPECT_EQ(env.stats("do_not_show_again_clicked").size(), 1u);
}

} // namespace

} // namespace PlrOnboarding_test
