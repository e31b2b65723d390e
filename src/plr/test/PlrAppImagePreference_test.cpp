// The app image preference: which listed apps an instance keeps (its image
// and ABI against each object's supported images), bad replies and entries,
// the cache and the guest's list file with guest call 1034, the cloud
// request, and the popup with its buttons and statistics.
#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrAppImagePreference.h"
#include "plr/guest/PlrHcallFiles.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "utl/UtlDirs.h"

#include <QGuiApplication>
#include <QQmlListReference>
#include <QTimer>

#include <boost/json.hpp>

#include <filesystem>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrAppImagePreference_test {

namespace fs = std::filesystem;

namespace {

using Packages = std::vector<std::string>;

Packages listed()
{
    Packages out;
    for (const auto& [package, data] : plrAppImagePreferenceApps())
        out.push_back(package);
    return out;
}

fs::path sharedFile() { return plrGetSharedFolderPath() / PLR_APP_IMAGE_PREF_SHARED_FILE; }

bool parse(const std::string& json) { return plrParseAppImagePreferenceData(boost::json::parse(json)); }

// One reply object: its supported images and its apps (package names, each
// named "Name of " + package).
std::string object(const std::string& images, const Packages& apps)
{
    std::string list;
    for (const std::string& p : apps)
        list += std::string(list.empty() ? "" : ",") + R"({"app_package":")" + p + R"(","app_name":"Name of )"
            + p + R"(","website_url":"https://site.test/)" + p + R"("})";
    return R"({"supported_android_images":[)" + images + R"(],"allowed_apps":[)" + list + "]}";
}

// The store of instance Pie64 and the simulated guest; the cloud client is
// not running unless a test starts it.
struct PrefEnv : PlrBackendEnv {
    PrefEnv()
    {
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.test");
        plrResetAppImagePreferenceForTest();
    }
    ~PrefEnv() { plrResetAppImagePreferenceForTest(); }
};

TEST(PlrAppImagePreference, AnObjectThatSupportsTheInstanceImageAddsNoneOfItsApps)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PrefEnv env;
    const std::string pie0 = R"({"android_image":"Pie64","abi_value":"0"})";
    const std::string pie2 = R"({"android_image":"Pie64","abi_value":"2"})";
    const std::string rvc = R"({"android_image":"Rvc64"})";
    const struct {
        int mask;
        std::string reply;
        Packages apps;
    } cases[] = {
        // ABI 0: any ABI of the image.
        { 2, "[" + object(pie0, { "com.a" }) + "]", {} },
        { 1, "[" + object(pie2, { "com.a" }) + "]", { "com.a" } },
        { 2, "[" + object(pie2, { "com.a" }) + "]", {} },
        // Other images only; "abi_value" defaults to 0.
        { 2, "[" + object(rvc, { "com.b", "com.a" }) + "," + object(pie0, { "com.c" }) + "]",
            { "com.a", "com.b" } },
        { 2, "[" + object(R"({"android_image":"Pie64"})", { "com.a" }) + "]", {} },
        // A bad entry is skipped; the next supported image still counts.
        { 2, "[" + object(R"({"android_image":"Pie64","abi_value":"x86"},)" + pie0, { "com.a" }) + "]", {} },
        { 2, "[" + object(R"({"android_image":"Pie64","abi_value":" +2abc"})", { "com.a" }) + "]", {} },
        { 2,
            "["
                + object(
                    R"({"android_image":"Pie64","abi_value":"99999999999"},7,{"abi_value":"0"})", { "com.a" })
                + "]",
            { "com.a" } },
        // No supported image at all.
        { 2, "[" + object("", { "com.a" }) + "]", { "com.a" } },
        { 2, "[]", {} },
    };
    for (const auto& c : cases) {
        plrInitAppImagePreference("Pie64", c.mask);
        EXPECT_TRUE(parse(c.reply)) << c.reply;
        EXPECT_EQ(listed(), c.apps) << c.reply;
    }
    EXPECT_TRUE(XplTestLog::contains(
        R"(PLR W: Error in parsing supported image error: abi_value has no number: x86, json: {"android_image":"Pie64","abi_value":"x86"})"));
    EXPECT_TRUE(
        XplTestLog::contains("Error in parsing supported image error: abi_value out of range: 99999999999"));
    EXPECT_TRUE(XplTestLog::contains("Error in parsing supported image error: not an object, json: 7"));
    EXPECT_TRUE(XplTestLog::contains(
        R"(Error in parsing supported image error: out of range, json: {"abi_value":"0"})"));
}

TEST(PlrAppImagePreference, AppEntriesGetTheSiteByDefaultAndBadOnesAreSkipped)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PrefEnv env;
    plrInitAppImagePreference("Pie64", 2);
    ASSERT_TRUE(parse(R"([{"supported_android_images":[],"allowed_apps":[
        {"app_package":"com.a","app_name":"A"},
        {"app_package":"com.b"},
        {"app_package":"com.c","app_name":"C","website_url":5},
        "com.d",
        {"app_package":"com.e","app_name":"E1","website_url":"https://e.test/1"},
        {"app_package":"com.e","app_name":"E2","website_url":"https://e.test/2"}]}])"));
    const PlrAppImagePreferenceMap apps = plrAppImagePreferenceApps();
    ASSERT_EQ(listed(), (Packages { "com.a", "com.e" }));
    EXPECT_EQ(apps.at("com.a")->appName, "A");
    EXPECT_EQ(apps.at("com.a")->websiteUrl, "https://cloud.test");
    // A later entry for a package replaces the earlier one.
    EXPECT_EQ(apps.at("com.e")->appName, "E2");
    EXPECT_EQ(apps.at("com.e")->websiteUrl, "https://e.test/2");
    EXPECT_TRUE(XplTestLog::contains(
        R"(Error in parsing supported image error: out of range, json: {"app_package":"com.b"})"));
    EXPECT_TRUE(XplTestLog::contains(
        "Error in parsing supported image error: not a string, json: {\"app_package\":\"com.c\""));
    EXPECT_TRUE(
        XplTestLog::contains(R"(Error in parsing supported image error: not an object, json: "com.d")"));
}

TEST(PlrAppImagePreference, EachParseWritesTheGuestsListAndTellsTheGuest)
{
    if (plrTestInChild())
        return;
    PrefEnv env;
    plrInitAppImagePreference("Pie64", 2);
    ASSERT_TRUE(parse("[" + object("", { "com.b", "com.a" }) + "]"));
    EXPECT_EQ(plrTestReadFile(sharedFile()),
        "[\n"
        "    \"com.a\",\n"
        "    \"com.b\"\n"
        "]\n");
    ASSERT_TRUE(parse("[]"));
    EXPECT_EQ(plrTestReadFile(sharedFile()), "[\n\n]\n");
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(env.guestCalls(2),
        (Log { "SetDifferentImagesPkg .package_image_pref.json",
            "SetDifferentImagesPkg .package_image_pref.json" }));
}

TEST(PlrAppImagePreference, AReplyOfTheWrongShapeKeepsTheListAndItsFile)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PrefEnv env;
    plrInitAppImagePreference("Pie64", 2);
    ASSERT_TRUE(parse("[" + object("", { "com.a" }) + "]"));
    const std::string file = plrTestReadFile(sharedFile());
    for (const char* bad : { R"({"allowed_apps":[]})", "[1]", R"([{"allowed_apps":[]}])",
             R"([{"supported_android_images":[],"allowed_apps":{}}])",
             R"([{"supported_android_images":null,"allowed_apps":[]}])", "null" }) {
        EXPECT_FALSE(parse(bad)) << bad;
        EXPECT_EQ(listed(), (Packages { "com.a" })) << bad;
    }
    EXPECT_EQ(plrTestReadFile(sharedFile()), file);
    EXPECT_TRUE(XplTestLog::contains(
        "PLR E: plrParseAppImagePreferenceData: not an array; the list stays as it was"));
    // One guest call: the good parse's.
    EXPECT_EQ(env.guestCalls(1).size(), 1u);
}

TEST(PlrAppImagePreference, TheCacheIsReadAtStartAndAGoodCloudReplyReplacesIt)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PrefEnv env;
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    confSetString("kbo.launcher_version", "10.1");
    const fs::path cache = plrAppImagePreferenceCachePath();
    EXPECT_EQ(cache, utlDataDir() / "Engine" / "AppImagePreference.json");
    plrTestWriteFile(cache, "[" + object("", { "com.cached" }) + "]");
    const std::string reply = "[" + object("", { "com.new" }) + "]";
    cldTestSetReply("/qv_suite/get_apps_image_preference", 0, reply);
    plrInitAppImagePreference("Pie64", 2);
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent()[0];
    EXPECT_EQ(sent.url, "https://cloud.test/qv_suite/get_apps_image_preference");
    EXPECT_EQ(sent.field("kbx_version"), "10.1");
    ASSERT_TRUE(plrTestWaitUntil([] { return listed() == Packages { "com.new" }; }, kPlrTestWait));
    cldDeinit(); // the reply's work is done
    EXPECT_EQ(boost::json::parse(plrTestReadFile(cache)), boost::json::parse(reply));
    EXPECT_EQ(plrTestReadFile(cache).substr(0, 6), "[\n    "); // indented
    // The cache is read back at the next start.
    plrResetAppImagePreferenceForTest();
    plrInitAppImagePreference("Pie64", 2);
    EXPECT_EQ(listed(), (Packages { "com.new" }));
}

TEST(PlrAppImagePreference, FailedOrBadRepliesAndAnUnreadableCacheChangeNothing)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PrefEnv env;
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    const fs::path cache = plrAppImagePreferenceCachePath();
    plrTestWriteFile(cache, "not json");
    plrInitAppImagePreference("Pie64", 2); // the request is answered "host not found"
    EXPECT_TRUE(XplTestLog::contains("plrInitAppImagePreference: cannot read the cache"));
    ASSERT_TRUE(parse("[" + object("", { "com.a" }) + "]"));
    // Each reply is taken before the next is scripted: the local cloud
    // answers with what is scripted when a request arrives.
    size_t sent = 1;
    for (const char* body : { "[{", R"({"x":1})" }) {
        cldTestSetReply("/qv_suite/get_apps_image_preference", 0, body);
        plrGetAppImagePreferenceFromCloud();
        ASSERT_TRUE(cldTestWaitForSent(++sent));
        ASSERT_TRUE(cldTestWaitIdle());
    }
    cldTestSetReply("/qv_suite/get_apps_image_preference", 5, "[]");
    plrGetAppImagePreferenceFromCloud();
    ASSERT_TRUE(cldTestWaitForSent(4));
    cldDeinit();
    EXPECT_EQ(listed(), (Packages { "com.a" }));
    EXPECT_EQ(plrTestReadFile(cache), "not json");
    EXPECT_TRUE(XplTestLog::contains("plrGetAppImagePreferenceFromCloud: the reply is not JSON"));
    // A post that fails reaches the callback with -1.
    EXPECT_TRUE(XplTestLog::contains("plrGetAppImagePreferenceFromCloud: request failed, status -1"));
    // A cache that cannot be written is logged; the list is still taken.
    fs::remove(cache);
    fs::create_directories(cache / "in-the-way");
    ASSERT_EQ(cldInit("Pie64", false), 0);
    cldTestSetReply("/qv_suite/get_apps_image_preference", 0, "[" + object("", { "com.b" }) + "]");
    plrGetAppImagePreferenceFromCloud();
    ASSERT_TRUE(plrTestWaitUntil([] { return listed() == Packages { "com.b" }; }, kPlrTestWait));
    cldDeinit();
    EXPECT_TRUE(XplTestLog::contains("plrGetAppImagePreferenceFromCloud: cannot write"));
}

// ---- the popup ----------------------------------------------------------------------------------

// The popup window of an app once it shows (by its title).
QQuickWindow* awaitPopup(const QString& title)
{
    QQuickWindow* found = nullptr;
    plrTestWaitUntil(
        [&] {
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (w->title() == title && w->isVisible())
                    found = qobject_cast<QQuickWindow*>(w);
            return found != nullptr;
        },
        kPlrTestWait);
    return found;
}

// Waits until the window has been deleted (its deferred deletion runs).
bool awaitGone(const QPointer<QQuickWindow>& window)
{
    return plrTestWaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        },
        kPlrTestWait);
}

void clickContinue(QQuickWindow* popup)
{
    QObject* buttons = popup->property("pButtonsList").value<QObject*>();
    ASSERT_NE(buttons, nullptr);
    QQmlListReference models(buttons, "pButtons");
    ASSERT_EQ(models.count(), 1);
    EXPECT_EQ(models.at(0)->property("pText").toString(), "Continue");
    QMetaObject::invokeMethod(models.at(0), "clicked");
}

// The popup's environment: the framework's engine, a listed app, the cloud
// record, and the sibling app as a script that writes its arguments.
struct PopupEnv : PrefEnv {
    PopupEnv()
    {
        uiInitQml();
        plrInitAppImagePreference("Pie64", 2); // no cloud client yet: no request
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        EXPECT_TRUE(parse("[" + object("", { "com.big.game" }) + "]"));
        // The arguments appear whole: written aside, then renamed.
        plrTestWriteFile(
            kbx, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
        fs::permissions(kbx, fs::perms::owner_all);
        EXPECT_TRUE(utlSetKbxRegString("run", kbx.string()));
    }
    ~PopupEnv() { cldDeinit(); }

    // The popup statistics so far: event type, package, URL and "arg1".
    std::vector<std::vector<std::string>> popupStats(size_t n)
    {
        EXPECT_TRUE(cldTestWaitForSent(n));
        std::vector<std::vector<std::string>> out;
        for (const CldTestSent& s : cldTestSent())
            if (s.field("popup_type") == "image_preference")
                out.push_back(
                    { s.field("event_type"), s.field("app_pkg"), s.field("popup_url"), s.field("arg1") });
        return out;
    }

    const fs::path kbx = kboTestRoot() / "kbx-run.sh";
};

using Stats = std::vector<std::vector<std::string>>;

TEST(PlrAppImagePreference, TheCheckShowsThePopupOnlyForListedApps)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PopupEnv env;
    EXPECT_FALSE(plrCheckAppImagePreference("com.other", env.main));
    ASSERT_TRUE(plrCheckAppImagePreference("com.big.game", env.main));
    QQuickWindow* popup = awaitPopup("Name of com.big.game");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->transientParent(), env.main);
    EXPECT_EQ(popup->property("pSubtitle").toString(), "Additional files required");
    EXPECT_EQ(popup->property("pDescription").toString(),
        "This game requires different android version. Please choose the option to download.");
    EXPECT_TRUE(popup->property("pIsKbxInstalled").toBool());
    EXPECT_EQ(popup->property("pSelectedOption").toString(), "primary");
    EXPECT_EQ(popup->width(), 440 + 2 * 15);
    // Close: its statistic, and the window goes.
    QPointer<QQuickWindow> guard(popup);
    QObject* close = popup->findChild<QObject*>("imagePreferenceClose");
    ASSERT_NE(close, nullptr);
    QMetaObject::invokeMethod(close, "clicked");
    EXPECT_TRUE(awaitGone(guard));
    EXPECT_EQ(env.popupStats(2),
        (Stats { { "impression", "com.big.game", "", "" }, { "close_clicked", "com.big.game", "", "" } }));
    for (const XplLogLine& l : XplTestLog::lines())
        if (l.module == XLOG_MOD_UI && l.level <= XLOG_LEVEL_W)
            ADD_FAILURE() << l.text;
}

TEST(PlrAppImagePreference, ContinueStartsTheSiblingAppOrOpensTheSite)
{
    if (plrTestInChild())
        return;
    PopupEnv env;
    PlrTestUrls urls;
    // With the sibling app installed the first row starts selected.
    ASSERT_TRUE(plrCheckAppImagePreference("com.big.game", env.main));
    QQuickWindow* first = awaitPopup("Name of com.big.game");
    ASSERT_NE(first, nullptr);
    clickContinue(first);
    const fs::path args = env.kbx.string() + ".args";
    ASSERT_TRUE(plrTestWaitUntil([&] { return fs::exists(args); }, kPlrTestWait));
    EXPECT_EQ(plrTestReadFile(args), "-fle=com.big.game\n");

    // Without it only the web page is offered; the guest's click shows it too.
    ASSERT_TRUE(utlSetKbxRegString("run", ""));
    QPointer<QQuickWindow> gone(first);
    ASSERT_TRUE(awaitGone(gone));
    plrOnDifferentImagePkgClickedHcall("com.big.game");
    QQuickWindow* second = awaitPopup("Name of com.big.game");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->property("pIsKbxInstalled").toBool());
    EXPECT_EQ(second->property("pSelectedOption").toString(), "secondary");
    EXPECT_EQ(second->transientParent(), env.main);
    QObject* kbxRow = second->findChild<QObject*>("imagePreferenceKbx");
    ASSERT_NE(kbxRow, nullptr);
    EXPECT_FALSE(kbxRow->property("enabled").toBool());
    clickContinue(second);
    ASSERT_TRUE(plrTestWaitUntil([&] { return !urls.urls.empty(); }, kPlrTestWait));
    EXPECT_EQ(urls.urls, (std::vector<std::string> { "https://site.test/com.big.game" }));
    EXPECT_EQ(env.popupStats(4),
        (Stats { { "impression", "com.big.game", "", "" }, { "continue_clicked", "com.big.game", "", "kbx" },
            { "impression", "com.big.game", "", "" },
            { "continue_clicked", "com.big.game", "https://site.test/com.big.game", "website" } }));
}

TEST(PlrAppImagePreference, AStoreLaunchOfAListedAppShowsThePopupInstead)
{
    if (plrTestInChild())
        return;
    PopupEnv env;
    plrLaunchAppStore("com.android.vending", "com.big.game", "{}", "boot_promo", false);
    ASSERT_NE(awaitPopup("Name of com.big.game"), nullptr);
    plrLaunchAppStore("com.android.vending", "com.free.game", "{}", "boot_promo", false);
    // Only the unlisted app reaches the guest's store.
    EXPECT_EQ(env.guestCalls(2),
        (Log { "SetDifferentImagesPkg .package_image_pref.json",
            "LaunchAppStore com.android.vending com.free.game {} boot_promo" }));
}

} // namespace

} // namespace PlrAppImagePreference_test
