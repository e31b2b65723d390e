// The manager's outside world: the main window's QML functions it calls
// (the side bar's gamepad state, the "controls updated" notice) and the
// cloud's newer scheme files, decided on and merged into the user's copy.

#include "kmm/Kmm.h"
#include "kmm/KmmCloud.h"
#include "kmm/KmmPopup.h"
#include "kmm/qml/KmmQml.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "imap/ImapState.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"

#include <QObject>
#include <QVariant>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A QML object: its functions are methods of its meta-object.
class QmlObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void fToggleGamepadControlsState(const QVariant& value) { calls.push_back(value); }
    Q_INVOKABLE void fShowGameControlsUpdatedInfo(const QVariant& value) { calls.push_back(value); }
    std::vector<QVariant> calls;
};

// Data directory, configuration, the cloud's worker, the installed-app cache
// knowing com.example.game, the engine; the GUI thread's queue and the timer
// by hand.
class KmmCloudTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr); // the cloud client needs the application
        kmmSetWindowsFace(); // the notice and the side bar's call go to the main window's QML
        data = kboTestDataFolder(
            "cloud", "kbo.kestrabox_cloud_url=\"https://cloud.example\"\nkbo.country=\"AT\"\n");
        ASSERT_FALSE(data.empty());
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        appcInit("Pie64");
        ASSERT_EQ(appcGetInstance()->syncInstalledApps(
                      R"({"filename": "", "apps": [{"package": "com.example.game", "activity": "A",)"
                      R"( "appLabel": "Game", "versionCode": 41, "versionName": "4.1"}]})"),
            0);
        ASSERT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
        engine.start();
        kmmResetForTest();
        kmmSetTimerForTest(
            [this](int64_t, std::function<void()> task) { timers.push_back(std::move(task)); });
        kmmSetAppPoster([this](std::function<void()> task) {
            std::lock_guard lock(guiMutex);
            gui.push_back(std::move(task));
            guiChanged.notify_all();
        });
        sidebar->setObjectName("sidebar");
        folder = data / "Engine" / "UserData" / "DoduzOvozoz";
        fs::create_directories(folder / "UserFiles");
    }
    void TearDown() override
    {
        cldDeinit();
        kmmSetAppPoster({});
        kmmResetForTest();
        // The cache outlives the test: other tests' packages are no installed apps.
        appcGetInstance()->syncInstalledApps(R"({"filename": "", "apps": []})");
        kmmSetTimerForTest({});
        confFini();
        utlResetDirCachesForTest();
    }

    void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    fs::path shipped(const std::string& package) { return folder / (package + ".cfg"); }
    fs::path user(const std::string& package) { return folder / "UserFiles" / (package + ".cfg"); }

    // Runs the GUI thread's queued tasks, waiting up to 10 s for the first.
    bool runGui(size_t atLeast = 1)
    {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(guiMutex);
            if (!guiChanged.wait_for(lock, std::chrono::seconds(10), [&] { return gui.size() >= atLeast; }))
                return false;
            tasks.swap(gui);
        }
        for (auto& task : tasks)
            task();
        return true;
    }

    fs::path data;
    fs::path folder;
    ImapTestEngine engine;
    QmlObject root;
    QmlObject* sidebar = new QmlObject(&root);
    std::vector<std::function<void()>> timers;
    std::mutex guiMutex;
    std::condition_variable guiChanged;
    std::vector<std::function<void()>> gui;
};

// A scheme file: metadata members and schemes (JSON texts).
std::string cfgText(const std::string& meta, const std::vector<std::string>& schemes)
{
    std::string s = R"({"MetaData": {"ParserVersion": "9")" + meta + R"(}, "ControlSchemes": [)";
    for (size_t i = 0; i < schemes.size(); ++i)
        s += (i ? "," : "") + schemes[i];
    return s + R"(], "Strings": {}})";
}

std::string scheme(const std::string& name, bool builtIn, bool selected, const std::string& images = "")
{
    return R"({"Name": ")" + name + R"(", "BuiltIn": )" + (builtIn ? "true" : "false") + R"(, "Selected": )"
        + (selected ? "true" : "false")
        + R"(, "GameControls": [{"Type": "Tap", "X": 1, "Y": 2}], "Images": [)" + images + "]}";
}

std::string image(const std::string& crc, const std::string& extra = "")
{
    return R"({"ImageId": "Scope", "ImageType": "t", "TextureCRC": ")" + crc + "\"" + extra + "}";
}

// The names of the cfg's schemes, the selected one starred.
std::string names(const KmmCfg& cfg)
{
    std::string out;
    for (const KmmScheme& s : cfg.schemes)
        out += (out.empty() ? "" : ",") + s.Name + (s.Selected ? "*" : "");
    return out;
}

TEST_F(KmmCloudTest, TheSideBarHearsOfADisconnectedPad)
{
    EXPECT_EQ(kmmInit(&root, {}), 0);
    EXPECT_TRUE(kmmIsKeyMappingEnabled()); // the property's default
    kmmSetGamepadConnected(true);
    EXPECT_TRUE(sidebar->calls.empty());
    kmmSetGamepadConnected(false);
    kmmSetGamepadConnected(false);
    ASSERT_EQ(sidebar->calls.size(), 1u);
    EXPECT_EQ(sidebar->calls[0], QVariant(false));
    EXPECT_TRUE(root.calls.empty());

    // Key mapping off and on, in the engine too.
    EXPECT_EQ(kmmToggleKeyMapping(), 0);
    EXPECT_FALSE(gImap->gameControlsEnabled);
    EXPECT_EQ(kmmToggleKeyMapping(), 1);
    EXPECT_TRUE(gImap->gameControlsEnabled);

    // The instance's stored choice wins over the default.
    confSetInstanceBool("game_controls_enabled", false);
    EXPECT_EQ(kmmInit(&root, {}), 0);
    EXPECT_FALSE(kmmIsKeyMappingEnabled());
}

TEST_F(KmmCloudTest, ANewerFileIsMergedIntoTheUserCopyAndTheNoticeShows)
{
    kmmInit(&root, {});
    const std::string old = cfgText("", { scheme("Default", true, true), scheme("Mine", false, false) });
    write(user("com.example.game"), old);
    const std::string fresh = cfgText(R"(, "UpdateVersion": "3", "UpdateArticleKey": "faq-12",)"
                                      R"( "CloudUpdateTimeUTC": "2023-05-01 10:00:00")",
        { scheme("Default", true, false), scheme("Pro", true, true) });
    cldTestSetReply("/get_cfg_info", 0,
        R"({"success": true, "cfg_file_url": {"normal": "https://cdn.example/game.cfg",)"
        R"( "last_updated_at": "1682935200"}})");
    cldTestSetReply("https://cdn.example/game.cfg", 0, fresh);

    XplTestLog log;
    kmmOnActivityDisplayed("com.example.game");
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent().at(0);
    EXPECT_EQ(sent.url, "https://cloud.example/get_cfg_info");
    EXPECT_EQ(sent.field("package_name"), "com.example.game");
    EXPECT_EQ(sent.field("parser_version"), "17");
    EXPECT_EQ(sent.field("package_version_code"), "41");
    EXPECT_EQ(sent.field("country"), "AT");
    // A selected scheme without a cloud time asks with the fixed time.
    EXPECT_TRUE(
        log.contains("KMM I: CloudUpdateTimeUTC not found, epoch time for cfg com.example.game 1262284200"));

    ASSERT_TRUE(runGui(2)); // the notice and the merge are the GUI thread's
    EXPECT_EQ(root.calls, std::vector<QVariant> { QVariant(QString("faq-12")) });
    const KmmCfg merged = kmmCfgLoadForPackage("com.example.game");
    EXPECT_EQ(names(merged), "Pro,Default*,Mine");
    EXPECT_EQ(merged.selectedIndex, 1);
    EXPECT_EQ(merged.metaData.CloudUpdateTimeUTC, "2023-05-01 10:00:00");
    EXPECT_EQ(merged.metaData.ParserVersion, "17");
    EXPECT_EQ(merged.metaData.UpdateVersion, "1"); // the user copy keeps its own
    EXPECT_EQ(names(kmmGetActiveCfgCopy()), "Pro,Default*,Mine");
    // The shipped copy is the file as received.
    EXPECT_EQ(kboTestReadFile(shipped("com.example.game")),
        xjsonPrettyString(kmmCfgToJson(kmmCfgFromJson("p", boost::json::parse(fresh)))));

    // Asked once per package and process.
    kmmOnActivityDisplayed("com.example.other");
    kmmOnActivityDisplayed("com.example.game");
    kmmFetchCfgForPackage("com.example.game", true, 0); // an installation asks again
    ASSERT_TRUE(cldTestWaitForSent(2));
    EXPECT_EQ(cldTestSent().size(), 2u);
}

TEST_F(KmmCloudTest, WhatCountsAsAnUpdate)
{
    struct Case {
        const char* what;
        int status;
        std::string data;
        bool shippedBefore;
        std::string activeTime; // of the package's active cfg, when it has one
        bool force;
        bool update; // the shipped copy is replaced and activated
        bool notice;
    };
    kmmInit(&root, {});
    const std::string newer = cfgText(R"(, "UpdateVersion": "3", "UpdateArticleKey": "k",)"
                                      R"( "CloudUpdateTimeUTC": "2023-01-01 00:00:01")",
        { scheme("Cloud", true, true) });
    const std::string same
        = cfgText(R"(, "CloudUpdateTimeUTC": "2023-01-01 00:00:00")", { scheme("Cloud", true, true) });
    const std::string timeless = cfgText(R"(, "UpdateVersion": "3")", { scheme("Cloud", true, true) });
    const Case cases[] = {
        { "a failed request", -1, "", false, "", false, false, false },
        { "no newer file", 0, "", false, "", false, false, false },
        { "a file that is no scheme", 0, std::string(500, 'x'), false, "", false, false, false },
        { "a first file", 0, timeless, false, "", false, true, true },
        { "a first file, forced", 0, timeless, false, "", true, true, false },
        { "no time while a shipped copy exists", 0, timeless, true, "", false, false, false },
        { "the same time", 0, same, true, "2023-01-01 00:00:00", false, false, false },
        { "a second later", 0, newer, true, "2023-01-01 00:00:00", false, true, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string package = "com.example.u" + std::to_string(n++);
        const std::string before
            = cfgText(R"(, "CloudUpdateTimeUTC": ")" + c.activeTime + "\"", { scheme("Old", true, true) });
        if (c.shippedBefore)
            write(shipped(package), before);
        kmmOnActivityDisplayed(package); // not in the app cache: no request of its own
        root.calls.clear();
        XplTestLog log;
        kmmOnCfgFetched(package, c.status, c.data, c.force);
        const KmmCfg active = kmmGetActiveCfgCopy();
        EXPECT_EQ(names(active), c.update ? "Cloud*" : c.shippedBefore ? "Old*" : "") << c.what;
        EXPECT_EQ(fs::exists(shipped(package)), c.update || c.shippedBefore) << c.what;
        if (c.update) {
            EXPECT_EQ(kboTestReadFile(shipped(package)),
                xjsonPrettyString(kmmCfgToJson(kmmCfgFromJson("p", boost::json::parse(c.data)))))
                << c.what;
        }
        runGui(0); // the notice is the GUI thread's
        EXPECT_EQ(root.calls.size(), c.notice ? 1u : 0u) << c.what;
        if (c.data.size() == 500) {
            EXPECT_TRUE(log.contains(
                "KMM E: operator () : failed to parse cfg data fetched from cloud : package " + package
                + ", data " + std::string(KMM_CLOUD_LOG_PREFIX, 'x') + "... (500 bytes), error"));
        }
    }
    // Outside the 10 seconds no notice: the first timer clears the flag.
    ASSERT_FALSE(timers.empty());
    timers.back()();
    root.calls.clear();
    kmmOnCfgFetched("com.example.u3", 0,
        cfgText(R"(, "UpdateVersion": "4", "CloudUpdateTimeUTC": "2024-01-01 00:00:00")",
            { scheme("Later", true, true) }),
        false);
    runGui(0);
    EXPECT_TRUE(root.calls.empty());
}

TEST_F(KmmCloudTest, APackageIsAskedOnceUnlessTheRequestFailed)
{
    // The game comes to the front again, then another package is asked:
    // once that one's record is in and the client is idle, the game's
    // request (if any) and its completion have run.
    auto frontAgain = [&](size_t total) {
        kmmOnActivityDisplayed("com.example.other");
        kmmOnActivityDisplayed("com.example.game");
        kmmFetchCfgForPackage("com.example.sync", true, 0);
        return cldTestWaitForSent(total) && cldTestWaitIdle() && cldTestSent().size() == total
            && cldTestSent().back().field("package_name") == "com.example.sync";
    };
    cldTestSetReply("/get_cfg_info", 3, ""); // the network failed
    EXPECT_TRUE(frontAgain(2));
    const std::string nothingNewer
        = R"({"success": true, "cfg_file_url": {"normal": "", "last_updated_at": "0"}})";
    cldTestSetReply("/get_cfg_info", 0, nothingNewer);
    EXPECT_TRUE(frontAgain(4)); // asked again
    EXPECT_TRUE(frontAgain(5)); // answered before: not asked again
}

TEST_F(KmmCloudTest, MergingKeepsTheUsersSchemesAndCarriesTheSelection)
{
    struct Case {
        const char* what;
        std::vector<std::string> old, fresh;
        bool dropClashing;
        std::string merged;
    };
    const Case cases[] = {
        { "a built-in selection carried by name",
            { scheme("Default", true, true), scheme("Mine", false, false) },
            { scheme("Default", true, false), scheme("Pro", true, false) }, false, "Pro,Default*,Mine" },
        { "a custom selection kept", { scheme("Default", true, false), scheme("Mine", false, true) },
            { scheme("Default", true, false), scheme("Pro", true, false) }, false, "Pro,Default,Mine*" },
        { "the selected built-in gone", { scheme("Old", true, true), scheme("Mine", false, false) },
            { scheme("Default", true, false), scheme("Pro", true, false) }, false, "Pro*,Default,Mine" },
        { "a clashing custom scheme kept", { scheme("Default", true, false), scheme("default", false, true) },
            { scheme("Default", true, false) }, false, "Default,default*" },
        { "a clashing custom scheme dropped",
            { scheme("Default", true, false), scheme("default", false, true) },
            { scheme("Default", true, false) }, true, "Default*" },
        { "nothing left", { scheme("Old", true, true) }, {}, false, "" },
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string package = "com.example.m" + std::to_string(n++);
        write(user(package), cfgText("", c.old));
        kmmOnActivityDisplayed(package);
        KmmCfg fresh = kmmCfgFromJson(package, boost::json::parse(cfgText("", c.fresh)));
        EXPECT_EQ(kmmMergeAndSetActiveCfg(fresh, package, c.dropClashing), 0) << c.what;
        EXPECT_EQ(names(kmmGetActiveCfgCopy()), c.merged) << c.what;
        EXPECT_EQ(names(kmmCfgLoadForPackage(package)), c.merged) << c.what;
    }

    // A custom scheme made from the built-in Sniper takes SNIPER's new images
    // (the colour members are no part of an image's identity).
    write(user("com.example.img"),
        cfgText("",
            { scheme("Sniper", true, true, image("0x1")),
                scheme("My sniper", false, false,
                    image("0x1", R"(, "DetectColor": true, "MatchColor": "0xFF")")),
                scheme("Other", false, false, image("0x2")) }));
    kmmOnActivityDisplayed("com.example.img");
    EXPECT_EQ(kmmMergeAndSetActiveCfg(
                  kmmCfgFromJson(
                      "", boost::json::parse(cfgText("", { scheme("SNIPER", true, false, image("0x9")) }))),
                  "com.example.img", false),
        0);
    const KmmCfg merged = kmmGetActiveCfgCopy();
    ASSERT_EQ(names(merged), "SNIPER*,My sniper,Other");
    EXPECT_EQ(merged.schemes[1].images.at(0).TextureCRC, "0x9");
    EXPECT_EQ(merged.schemes[2].images.at(0).TextureCRC, "0x2");

    // A package no longer in front: both files written, the activation refused.
    write(user("com.example.away"), cfgText("", { scheme("Mine", false, true) }));
    XplTestLog log;
    EXPECT_EQ(kmmMergeAndSetActiveCfg(
                  kmmCfgFromJson("", boost::json::parse(cfgText("", { scheme("Cloud", true, false) }))),
                  "com.example.away", false),
        -1);
    EXPECT_EQ(names(kmmCfgLoadForPackage("com.example.away")), "Cloud,Mine*");
    EXPECT_TRUE(fs::exists(shipped("com.example.away")));
    EXPECT_EQ(kmmGetActivePackage(), "com.example.img");
}

// A file of many schemes: above the cap it is refused whole; at the cap it
// merges with every scheme in its place (the merge is linear in the number
// of schemes: bench/kmm shows it).
TEST_F(KmmCloudTest, AFileHoldsAtMostTheCapOfSchemesAndMergesWhole)
{
    auto many = [](size_t n, const char* prefix, bool builtIn) {
        std::vector<std::string> out;
        for (size_t k = 0; k < n; ++k)
            out.push_back(scheme(prefix + std::to_string(k), builtIn, false));
        return out;
    };
    EXPECT_THROW(kmmCfgFromJson("com.example.big",
                     boost::json::parse(cfgText("", many(KMM_MAX_SCHEMES_PER_FILE + 1, "S", true)))),
        std::invalid_argument);

    std::vector<std::string> old = many(KMM_MAX_SCHEMES_PER_FILE / 2, "Mine", false);
    old.push_back(scheme("b0", true, true)); // the selected built-in, renewed as "B0"
    write(user("com.example.big"), cfgText("", old));
    kmmOnActivityDisplayed("com.example.big");
    std::vector<std::string> fresh = many(KMM_MAX_SCHEMES_PER_FILE, "B", true);
    ASSERT_EQ(
        kmmMergeAndSetActiveCfg(kmmCfgFromJson("com.example.big", boost::json::parse(cfgText("", fresh))),
            "com.example.big", false),
        0);
    const KmmCfg merged = kmmGetActiveCfgCopy();
    ASSERT_EQ(merged.schemes.size(), KMM_MAX_SCHEMES_PER_FILE + KMM_MAX_SCHEMES_PER_FILE / 2);
    EXPECT_EQ(merged.schemes.front().Name, "B" + std::to_string(KMM_MAX_SCHEMES_PER_FILE - 1));
    EXPECT_EQ(merged.schemes[KMM_MAX_SCHEMES_PER_FILE - 1].Name, "B0");
    EXPECT_TRUE(merged.schemes[KMM_MAX_SCHEMES_PER_FILE - 1].Selected);
    EXPECT_EQ(merged.selectedIndex, static_cast<int32_t>(KMM_MAX_SCHEMES_PER_FILE - 1));
    EXPECT_EQ(merged.schemes[KMM_MAX_SCHEMES_PER_FILE].Name, "Mine0");
    EXPECT_EQ(merged.schemes.back().Name, "Mine" + std::to_string(KMM_MAX_SCHEMES_PER_FILE / 2 - 1));
}

TEST_F(KmmCloudTest, ImageKeys)
{
    auto key = [](const std::string& images) {
        return kmmImagesKey(
            kmmCfgFromJson("p", boost::json::parse(cfgText("", { scheme("S", false, false, images) })))
                .schemes.at(0)
                .images);
    };
    EXPECT_EQ(key(""), "[]");
    EXPECT_EQ(key(image("0x1")), key(image("0x1", R"(, "DetectColor": true, "MatchColor": "0xFF")")));
    EXPECT_NE(key(image("0x1")), key(image("0x2")));
    EXPECT_NE(key(image("0x1")), key(image("0x1", R"(, "TextureCoord": [0.5])")));
    EXPECT_NE(key(image("0x1") + "," + image("0x2")), key(image("0x2") + "," + image("0x1")));
}

} // namespace

#include "KmmCloud_test.moc"
