// What the promotions and the volume shortcuts show over the game, on the
// real QML: the boot screen's app banner and its clearing, and the side
// bar's volume pop-up (its own window), each reached from the program by
// name, from the GUI thread or another.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrPromotions.h"
#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrCmdLine.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"

#include "ui/Ui.h"
#include "utl/UtlDirs.h"

#include "hcall/Hcall.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>

#include <boost/json.hpp>

#include <map>
#include <mutex>
#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrPromotions_test {

namespace {

namespace fs = std::filesystem;

// A main window of the framework's engine with the real boot screen and
// side bar; its backend records the volume requests.
struct ScreenEnv : PlrBackendEnv {
    ScreenEnv()
    {
        uiInitQml();
        // The boot screen's clicks reach the program through the backend.
        uiGetQmlEngine()->rootContext()->setContextProperty("plrBackend", &backend);
        QQmlComponent component(uiGetQmlEngine());
        component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: w
    width: 640; height: 420; visible: true
    property var calls: []
    property QtObject pBackend: QtObject {
        function requestSetVolume(muted, level, max) { w.calls = w.calls.concat(["requestSetVolume " + muted + " " + level + " " + max]) }
        function muteUnmuteVolume() { w.calls = w.calls.concat(["muteUnmuteVolume"]) }
    }
    function fChangeBootPromotion(image, button, message) { boot.fShowPromotion(image, button, message) }
    function fSetBootPromotionClickStatus(text) { boot.pPromotionMessage = text }
    function fSetDefaultAppSpecificBootBanner(fileName, title, appDetails) { boot.fSetAppBanner(fileName, title, appDetails) }
    PlrBootProgress { id: boot; objectName: "bootProgress"; width: 560; height: 420 }
    PlrSideBar { objectName: "sidebar"; x: 580; width: 60; height: 420; pWindow: w }
}
)",
            QUrl(QStringLiteral("qrc:/PlrPromotionsTestWindow.qml")));
        window = qobject_cast<QQuickWindow*>(component.create());
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (!window)
            return;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        plrGlobals().mainWindow = window;
        boot = window->findChild<QQuickItem*>("bootProgress");
        sidebar = window->findChild<QQuickItem*>("sidebar");
        popup = sidebar ? sidebar->findChild<QQuickWindow*>("volumePopup") : nullptr;
    }
    ~ScreenEnv()
    {
        plrGlobals().mainWindow = main;
        uiGetQmlEngine()->rootContext()->setContextProperty("plrBackend", QVariant());
        // Its render thread stops with it, not while the process ends.
        delete window;
    }

    std::vector<std::string> volumeCalls()
    {
        std::vector<std::string> out;
        for (const QVariant& v : window->property("calls").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }
    bool bannerShown() const
    {
        auto* banner = boot->findChild<QQuickItem*>("bootAppBanner");
        return banner && banner->isVisible();
    }

    QQuickWindow* window = nullptr;
    QQuickItem* boot = nullptr;
    QQuickItem* sidebar = nullptr;
    QQuickWindow* popup = nullptr;
};

std::string writePng(const std::string& name)
{
    const std::string path = (kboTestRoot() / name).string();
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

TEST(PlrPromotions, TheAppBannerShowsUntilAPromotionImageAndComesBackWhenItIsCleared)
{
    if (plrTestInChild())
        return;
    ScreenEnv env;
    ASSERT_NE(env.boot, nullptr);
    EXPECT_FALSE(env.bannerShown());
    const std::string icon = writePng("BootPromoApp_com.tiny.game");
    // From the cloud worker's thread: queued to the GUI thread.
    std::thread([&icon] {
        plrSetDefaultAppSpecificBootBanner(icon, "Tiny Game", "Puzzle | Tiny Studio");
    }).join();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.bannerShown(); }, kPlrTestWait));
    EXPECT_EQ(env.boot->property("pAppBannerTitle").toString(), "Tiny Game");
    EXPECT_EQ(env.boot->property("pAppBannerDetails").toString(), "Puzzle | Tiny Studio");
    EXPECT_EQ(env.boot->property("pAppBannerImage").toString().toStdString(), icon);

    // A promotion image takes the place; clearing it brings the banner back.
    const std::string image = writePng("BootPromotion_1.png");
    QMetaObject::invokeMethod(env.boot, "fShowPromotion", Q_ARG(QVariant, QString::fromStdString(image)),
        Q_ARG(QVariant, QString("Play")), Q_ARG(QVariant, QString("Thanks")));
    EXPECT_TRUE(plrTestWaitUntil([&] { return !env.bannerShown(); }, kPlrTestWait));
    plrClearBootPromotion();
    EXPECT_EQ(env.boot->property("pPromotionImage").toString(), "");
    EXPECT_EQ(env.boot->property("pPromotionButton").toString(), "");
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.bannerShown(); }, kPlrTestWait));
}

std::string pngBytes()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

const char kBannerReply[] = R"({"success": true, "auto_gen_boot_banner": {"app_name": "Tiny Game",
    "app_category": "Puzzle", "developer_name": "Tiny Studio", "app_icon_url": "https://cdn.test/tiny.png"}})";

TEST(PlrPromotions, TheStartedAppsBannerComesFromTheCloudAndAnEmptyPromotionClearsTheFolder)
{
    if (plrTestInChild())
        return;
    ScreenEnv env;
    PlrGlobals& g = plrGlobals();
    plrAddCmdLineOptions(g.cmdLine);
    ASSERT_TRUE(g.cmdLine.parse(
        { "QV-Player", "--instance", "Pie64", "--cmd", "launchApp", "--package", "com.tiny.game" }));
    g.fbWidth = 1280;
    g.fbHeight = 720;
    ASSERT_EQ(cldInit("Pie64", false), 0);
    cldTestReset();
    cldTestSetReply("/zq3/promotions", 0, kBannerReply);
    const std::string png = pngBytes();
    cldTestSetReply("https://cdn.test/tiny.png", 0, png);
    // A file of an earlier promotion; the reply brings none, which clears it.
    const fs::path folder = utlDataDir() / "Engine" / "Pie64" / "Promotions";
    fs::create_directories(folder / "keep");
    plrTestWriteFile(folder / "Promotions.json", "{}");

    plrPromotionsInit("Pie64");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.bannerShown(); }, kPlrTestWait));
    EXPECT_EQ(env.boot->property("pAppBannerTitle").toString(), "Tiny Game");
    EXPECT_EQ(env.boot->property("pAppBannerDetails").toString(), "Puzzle | Tiny Studio");
    EXPECT_EQ(plrTestReadFile(folder / "BootPromoApp_com.tiny.game.png"), png);
    EXPECT_FALSE(fs::exists(folder / "Promotions.json"));
    EXPECT_TRUE(fs::is_directory(folder / "keep"));
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].field("package"), "com.tiny.game");
    EXPECT_EQ(sent[0].field("resolution"), "1280x720");
    cldDeinit();
}

TEST(PlrPromotions, AMalformedOrRefusedReplyShowsNoBanner)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    ASSERT_NE(kboTestGuiApp(), nullptr); // the cloud client needs the application
    ASSERT_EQ(cldInit("Pie64", false), 0);
    struct Case {
        const char* package;
        const char* body;
        const char* logged;
    };
    const Case cases[] = {
        { "com.tiny.game", R"({"success": false})", "Promotions call returned failure" },
        { "com.tiny.game", R"({"banner": 1})", "json value success: Not defined" },
        { "com.tiny.game",
            R"({"success": true, "auto_gen_boot_banner": {"app_name": "T", "app_category": "P",
                "app_icon_url": "https://cdn.test/x.png"}})",
            "json value developer_name: Not defined" },
        // The icon's file is named after the package: never another name.
        { "../../escape", kBannerReply, "no app banner without a valid package" },
        { "com.tiny.game", "not json", "the promotions reply is no JSON object" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        cldTestReset();
        plrOnPromotionsReply(c.package, 0, c.body);
        EXPECT_TRUE(plrTestLogged(c.logged));
        EXPECT_TRUE(cldTestSent().empty()); // no icon is fetched
    }
    cldDeinit();
}

// ---- bundles, rotation, cache, clicks ----------------------------------------------------------

const QDateTime kNow(QDate(2024, 3, 10), QTime(12, 0, 0));

std::string image(const std::string& id, const std::string& url, const std::string& payload)
{
    return R"({"id": ")" + id + R"(", "image_url": ")" + url + R"(", "button_text": "Play )" + id
        + R"(", "promo_button_click_status_text": "Thanks )" + id + R"(", "order": "o)" + id
        + R"(", "extra_payload": )" + payload + "}";
}

const std::string kGuestUrl
    = R"({"click_generic_action": "OpenGuestUrl", "click_action_value": "https://g.test/1", "hash_tags": "#a"})";
const std::string kBrowser
    = R"({"click_generic_action": "UserBrowser", "click_action_value": "https://b.test/2"})";
const std::string kNone = R"({"click_generic_action": "None"})";

std::string reply(const std::string& id, const std::vector<std::string>& images, int displayTime = 2000)
{
    std::string list;
    for (const std::string& i : images)
        list += (list.empty() ? "" : ",") + i;
    return R"({"success": true, "boot_promotion_obj": {"boot_promotion_id": ")" + id
        + R"(", "boot_promotion_display_time": )" + std::to_string(displayTime)
        + R"(, "boot_promotion_images": [)" + list + "]}}";
}

// A booting player (no command-line app) of a 1280x720 display, the boot
// screen, the cloud's images, a clock and the rotation's steps by hand.
struct PromoEnv : ScreenEnv {
    PromoEnv()
    {
        PlrGlobals& g = plrGlobals();
        plrAddCmdLineOptions(g.cmdLine);
        EXPECT_TRUE(g.cmdLine.parse({ "QV-Player", "--instance", "Pie64" }));
        g.fbWidth = 1280;
        g.fbHeight = 720;
        g.state = PLR_STATE_STARTING_ANDROID;
        EXPECT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
        for (const char* name : { "1.png", "2.png", "3.png" })
            cldTestSetReply(std::string("https://cdn.test/") + name, 0, pngBytes());
        plrPromotionsSetClockForTest([this] { return now; });
        plrPromotionsSetTimerForTest([this](int64_t us, std::function<void()> step) {
            std::lock_guard lock(mutex);
            steps.push_back({ us, std::move(step) });
        });
    }
    ~PromoEnv()
    {
        plrPromotionsSetTimerForTest(nullptr);
        plrPromotionsSetClockForTest(nullptr);
        cldDeinit();
    }
    // Starts the promotions with the cloud's reply (empty: the request fails).
    void start(const std::string& body)
    {
        cldTestSetReply("/zq3/promotions", body.empty() ? 1 : 0, body);
        plrPromotionsInit("Pie64");
    }
    std::string shown() const { return boot->property("pPromotionImage").toString().toStdString(); }
    bool waitShown(const std::string& name)
    {
        const std::string path = name.empty() ? "" : (folder / name).string();
        return plrTestWaitUntil([&] { return shown() == path; }, kPlrTestWait);
    }
    // Runs the next step of the rotation; false when none is due.
    bool step()
    {
        std::pair<int64_t, std::function<void()>> next;
        if (!plrTestWaitUntil(
                [&] {
                    std::lock_guard lock(mutex);
                    return !steps.empty();
                },
                std::chrono::milliseconds(300)))
            return false;
        {
            std::lock_guard lock(mutex);
            next = std::move(steps.front());
            steps.erase(steps.begin());
        }
        EXPECT_EQ(next.first, 2000000); // the display time
        next.second();
        return true;
    }
    QDateTime now = kNow;
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::function<void()>>> steps;
    const fs::path folder = utlDataDir() / "Engine" / "Pie64" / "Promotions";
};

std::map<std::string, std::string> frequencies(const std::string& banners)
{
    std::map<std::string, std::string> out;
    const boost::json::value parsed = boost::json::parse(banners);
    for (const boost::json::value& b : parsed.as_array())
        out[std::string(b.at("id").as_string())] = std::string(b.at("frequency").as_string());
    return out;
}

TEST(PlrPromotions, ABundleDownloadsRotatesInOrderIsCachedAndReportsHowOftenEachImageShowed)
{
    if (plrTestInChild())
        return;
    PromoEnv env;
    // A fourth image whose action no player knows is left out.
    env.start(reply("b1",
        { image("1", "https://cdn.test/1.png", kGuestUrl),
            image("x", "https://cdn.test/1.png", R"({"click_generic_action": "Fly"})"),
            image("2", "https://cdn.test/2.png", kBrowser), image("3", "https://cdn.test/3.png", kNone) }));
    ASSERT_TRUE(env.waitShown("BootPromotion_1.png"));
    EXPECT_EQ(env.boot->property("pPromotionButton").toString(), "Play 1");
    EXPECT_EQ(env.boot->property("pPromotionMessage").toString(), "Thanks 1");
    // Five steps in all: 1, 2, 3, 1, 2.
    for (const char* next :
        { "BootPromotion_2.png", "BootPromotion_3.png", "BootPromotion_1.png", "BootPromotion_2.png" }) {
        ASSERT_TRUE(env.step());
        ASSERT_TRUE(env.waitShown(next));
    }
    EXPECT_EQ(frequencies(plrPromotionsImpressionStatsText()),
        (std::map<std::string, std::string> { { "1", "2" }, { "2", "2" }, { "3", "1" } }));
    // The bytes the cloud has always received: compact, each banner's members
    // in the order of their keys, as Qt's writer gives them.
    const std::string stats = plrPromotionsImpressionStatsText();
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(stats))
                  .toJson(QJsonDocument::Compact)
                  .toStdString(),
        stats);
    EXPECT_NE(stats.find(R"({"button_text":"Play 1","click_action_packagename":"",)"
                         R"("click_action_value":"https://g.test/1","click_generic_action":"OpenGuestUrl",)"
                         R"("frequency":"2","hash_tags":"#a","id":"1",)"),
        std::string::npos)
        << stats;

    // The cache: file names, the display's orientation, the save's time.
    const boost::json::value cache = boost::json::parse(plrTestReadFile(env.folder / "Promotions.json"));
    EXPECT_EQ(cache.at("boot_promotion_orientation"), "landscape");
    const boost::json::object& obj = cache.at("boot_promotion_obj").as_object();
    EXPECT_EQ(obj.at("boot_promotion_id"), "b1");
    EXPECT_EQ(obj.at("boot_promotion_display_time"), 2000);
    EXPECT_EQ(
        std::string(obj.at("last_modified_time").as_string()), kNow.toString(Qt::TextDate).toStdString());
    const boost::json::array& images = obj.at("boot_promotion_images").as_array();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].at("image_url"), "BootPromotion_1.png");
    EXPECT_EQ(images[0].at("order"), "o1");
    EXPECT_EQ(images[0].at("extra_payload"),
        boost::json::parse(
            R"({"click_generic_action": "OpenGuestUrl", "click_action_value": "https://g.test/1",
            "click_action_packagename": "", "hash_tags": "#a"})"));

    // The player's first Ready: the counts go to the cloud, then the end.
    cldTestReset();
    plrPromotionsSendBootPromoImpressionStats();
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent()[0];
    EXPECT_EQ(sent.path, "/zq4/stats/client_boot_promotion_stats");
    EXPECT_EQ(frequencies(sent.field("boot_banners")),
        (std::map<std::string, std::string> { { "1", "2" }, { "2", "2" }, { "3", "1" } }));
    plrPromotionsDeinit();
    EXPECT_EQ(plrPromotionsImpressionStatsText(), "[]");
    ASSERT_TRUE(env.step()); // the step that was due shows nothing more
    EXPECT_FALSE(env.step());
    EXPECT_EQ(env.shown(), (env.folder / "BootPromotion_2.png").string());
}

TEST(PlrPromotions, ASecondStartShowsAFittingCacheAtOnceAndAnEmptyReplyClearsIt)
{
    if (plrTestInChild())
        return;
    PromoEnv env;
    env.start(reply(
        "b1", { image("1", "https://cdn.test/1.png", kNone), image("2", "https://cdn.test/2.png", kNone) }));
    ASSERT_TRUE(env.waitShown("BootPromotion_1.png"));
    const std::string saved = plrTestReadFile(env.folder / "Promotions.json");
    struct Case {
        int64_t ageS;
        int width, height;
        bool shown;
    };
    const Case cases[] = {
        { 172800, 1280, 720, true }, // exactly 48 hours
        { 172801, 1280, 720, false }, { 0, 720, 1280, false }, // saved in landscape, now portrait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageS);
        plrPromotionsResetForTest();
        plrClearBootPromotion();
        ASSERT_TRUE(env.waitShown(""));
        plrTestWriteFile(env.folder / "Promotions.json", saved);
        env.now = kNow.addSecs(c.ageS);
        plrGlobals().fbWidth = c.width;
        plrGlobals().fbHeight = c.height;
        cldTestReset();
        env.start(""); // the cloud does not answer
        if (c.shown) {
            EXPECT_TRUE(env.waitShown("BootPromotion_1.png"));
        } else {
            ASSERT_TRUE(cldTestWaitForSent(1));
            ASSERT_TRUE(cldTestWaitIdle());
            // A cached image would have been handed over before the request.
            QCoreApplication::processEvents();
            EXPECT_EQ(env.shown(), "");
        }
    }
    // The cloud repeats the bundle's id: the cache is renewed, nothing downloaded.
    plrPromotionsResetForTest();
    plrGlobals().fbWidth = 1280;
    plrGlobals().fbHeight = 720;
    env.now = kNow.addSecs(60);
    cldTestReset();
    env.start(reply("b1", { image("1", "https://cdn.test/9.png", kNone) }));
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            return plrTestReadFile(env.folder / "Promotions.json")
                       .find(env.now.toString(Qt::TextDate).toStdString())
                != std::string::npos;
        },
        kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(cldTestSent().size(), 1u); // the request alone
    // An empty bundle: the boot screen's own look, the files and the counts gone.
    EXPECT_NE(plrPromotionsImpressionStatsText(), "[]");
    cldTestReset();
    plrOnPromotionsReply("", 0, R"({"success": true})");
    EXPECT_TRUE(env.waitShown(""));
    EXPECT_EQ(plrPromotionsImpressionStatsText(), "[]");
    EXPECT_FALSE(fs::exists(env.folder / "Promotions.json"));
    EXPECT_FALSE(fs::exists(env.folder / "BootPromotion_1.png"));
    EXPECT_FALSE(fs::exists(env.folder / "BootPromotion_2.png"));
}

TEST(PlrPromotions, FileNamesFromTheCloudOrTheCacheStayInTheFolder)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PromoEnv env;
    cldTestSetReply("https://cdn.test/a.b/c", 0, pngBytes());
    cldTestSetReply("https://cdn.test/q.png", 0, pngBytes());
    cldTestSetReply("https://cdn.test/x.html", 0, pngBytes());
    // Each bundle's only image; a failed download keeps a bundle from showing.
    struct Case {
        const char* id;
        const char* url;
        const char* file; // written, when a plain name
    };
    const Case cases[] = {
        { "../../x", "https://cdn.test/1.png", nullptr },
        // What follows the last "." is no picture's extension: the
        // picture's own format names the file.
        { "1", "https://cdn.test/a.b/c", "BootPromotion_1.png" },
        { "2", "https://cdn.test/x.html", "BootPromotion_2.png" },
        { "3", "https://cdn.test/q.png?x=1", "BootPromotion_3.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        plrPromotionsResetForTest();
        plrClearBootPromotion();
        ASSERT_TRUE(cldTestWaitIdle());
        fs::remove(env.folder / "Promotions.json"); // each case's bundle is the first shown
        env.start(reply(std::string("b-") + c.id + c.url, { image(c.id, c.url, kNone) }));
        if (c.file) {
            EXPECT_TRUE(env.waitShown(c.file));
        } else {
            ASSERT_TRUE(plrTestWaitUntil([] { return plrTestLogged("is no plain name"); }, kPlrTestWait));
            // Its download ended as a failure: the bundle is neither
            // switched in nor cached.
            ASSERT_TRUE(cldTestWaitIdle());
            EXPECT_FALSE(fs::exists(env.folder / "Promotions.json"));
            EXPECT_EQ(env.shown(), "");
        }
        XplTestLog::clear();
    }
    EXPECT_FALSE(fs::exists(env.folder.parent_path().parent_path() / "BootPromotion_..png"));
    EXPECT_FALSE(fs::exists(env.folder / "BootPromotion_1.b"));

    // A cache naming a file outside the folder is not used, and a clear
    // removes nothing there.
    plrPromotionsResetForTest();
    plrClearBootPromotion();
    const fs::path outside = env.folder.parent_path() / "keep.png";
    plrTestWriteFile(outside, "keep");
    ASSERT_TRUE(cldTestWaitIdle()); // the last bundle's cache is written
    std::string cache = plrTestReadFile(env.folder / "Promotions.json");
    const size_t at = cache.find("BootPromotion_3.png");
    ASSERT_NE(at, std::string::npos);
    cache.replace(at, std::string("BootPromotion_3.png").size(), "../keep.png");
    plrTestWriteFile(env.folder / "Promotions.json", cache);
    env.start(R"({"success": true})");
    ASSERT_TRUE(plrTestWaitUntil([&] { return !fs::exists(env.folder / "Promotions.json"); }, kPlrTestWait));
    EXPECT_TRUE(plrTestLogged("is no plain name"));
    EXPECT_EQ(plrTestReadFile(outside), "keep");
}

TEST(PlrPromotions, AClickRunsItsActionNowOrWhenTheGuestIsReadyAndStopsTheRotation)
{
    if (plrTestInChild())
        return;
    PromoEnv env;
    PlrTestUrls browser;
    struct Case {
        const char* bundle;
        const std::string& payload;
        bool stats;
        const char* browserOpens; // at once
        bool browserThere; // the desktop has a browser
        const char* status; // shown after the click
        const char* guestCall; // at the end
    };
    const Case cases[] = {
        { "guest", kGuestUrl, true, nullptr, true, "Thanks 1", "LaunchUrl https://g.test/1" },
        { "browser", kBrowser, true, "https://b.test/2", true, "Thanks 1", nullptr },
        // No browser: the promotion's own text would say the page opened.
        { "nobrowser", kBrowser, true, "https://b.test/2", false, "No web browser could open b.test.",
            nullptr },
        { "none", kNone, false, nullptr, true, "Thanks 1", nullptr },
    };
    size_t guestCalls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        browser.opens = c.browserThere;
        plrPromotionsResetForTest();
        plrClearBootPromotion();
        ASSERT_TRUE(env.waitShown(""));
        // Before any image a click does nothing.
        plrPromotionsOnButtonClicked();
        // No cached bundle: the click is on this case's first image.
        fs::remove(env.folder / "Promotions.json");
        cldTestReset();
        for (const char* name : { "1.png", "2.png" })
            cldTestSetReply(std::string("https://cdn.test/") + name, 0, pngBytes());
        env.start(reply(c.bundle,
            { image("1", "https://cdn.test/1.png", c.payload),
                image("2", "https://cdn.test/2.png", kNone) }));
        ASSERT_TRUE(env.waitShown("BootPromotion_1.png"));
        auto* picture = env.boot->findChild<QQuickItem*>("bootPromotionImage");
        ASSERT_TRUE(plrTestWaitUntil([&] { return picture->isVisible(); }, kPlrTestWait));
        ASSERT_TRUE(cldTestWaitIdle());
        cldTestReset();
        // The user clicks the picture.
        QTest::mouseClick(env.window, Qt::LeftButton, Qt::NoModifier,
            picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint());
        auto* status = env.boot->findChild<QQuickItem*>("bootPromotionClickStatus");
        EXPECT_TRUE(plrTestWaitUntil(
            [&] { return status->isVisible() && status->property("text").toString() == c.status; },
            kPlrTestWait))
            << status->property("text").toString().toStdString();
        if (c.stats) {
            ASSERT_TRUE(cldTestWaitForSent(1));
            const CldTestSent click = cldTestSent()[0];
            EXPECT_EQ(click.field("tag"), "BootPromotion");
            QJsonObject written;
            plrPromotionActionParseFromJson(
                QJsonDocument::fromJson(QByteArray::fromStdString(c.payload)).object())
                ->writeJson(written);
            EXPECT_EQ(
                click.field("arg3"), QJsonDocument(written).toJson(QJsonDocument::Compact).toStdString());
        }
        EXPECT_EQ(browser.urls,
            c.browserOpens ? std::vector<std::string> { c.browserOpens } : std::vector<std::string> {});
        browser.urls.clear();
        // The rotation stops: the next step shows nothing else.
        ASSERT_TRUE(env.step());
        EXPECT_EQ(env.shown(), (env.folder / "BootPromotion_1.png").string());
        EXPECT_FALSE(env.step());
        ASSERT_TRUE(cldTestWaitIdle());
        EXPECT_EQ(cldTestSent().size(), c.stats ? 1u : 0u); // one click a process
        EXPECT_TRUE(hcallWaitIdle(kPlrTestWait));
        EXPECT_EQ(env.guest.calls().size(), guestCalls);
        plrPromotionsDeinit(); // the player's first Ready
        if (c.guestCall) {
            const std::vector<std::string> calls = env.guestCalls(++guestCalls);
            EXPECT_EQ(calls.back(), c.guestCall);
        }
    }
}

// The boot screen's promotions last as long as the boot: Android's own first
// screen leaves them rotating; the player's first Ready sends how often each
// image showed and ends them.
TEST(PlrPromotions, TheFirstReadyEndsTheBootPromotions)
{
    if (plrTestInChild())
        return;
    PromoEnv env;
    fs::remove_all(env.folder); // no cached bundle of an earlier test
    env.start(reply(
        "b1", { image("1", "https://cdn.test/1.png", kNone), image("2", "https://cdn.test/2.png", kNone) }));
    ASSERT_TRUE(env.waitShown("BootPromotion_1.png"));
    plrOnActivityDisplayedHcall("android", "android.Boot", "");
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID);
    ASSERT_TRUE(env.step());
    ASSERT_TRUE(env.waitShown("BootPromotion_2.png"));

    ASSERT_TRUE(cldTestWaitIdle());
    cldTestReset();
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    ASSERT_EQ(plrGetState(), PLR_STATE_READY);
    EXPECT_EQ(plrPromotionsImpressionStatsText(), "[]");
    ASSERT_TRUE(cldTestWaitIdle());
    std::vector<CldTestSent> shown;
    for (const CldTestSent& r : cldTestSent())
        if (r.path == "/zq4/stats/client_boot_promotion_stats")
            shown.push_back(r);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(frequencies(shown[0].field("boot_banners")),
        (std::map<std::string, std::string> { { "1", "1" }, { "2", "1" } }));
    ASSERT_TRUE(env.step()); // the step that was due shows nothing more
    EXPECT_FALSE(env.step());
    EXPECT_EQ(env.shown(), (env.folder / "BootPromotion_2.png").string());
}

TEST(PlrPromotions, BundlesAreReadWithTheirDefaultsAndRefusedWhenMalformedOrOld)
{
    plrPromotionsSetClockForTest([] { return kNow; });
    const auto read = [](const std::string& obj) {
        return plrGetPromotionBundleFromJsonObj(
            boost::json::parse(R"({"boot_promotion_obj": )" + obj + "}").as_object());
    };
    const std::string img = image("1", "u.png", kNone);
    const std::string old48 = kNow.addSecs(-172800).toString(Qt::TextDate).toStdString();
    const std::string old48and1 = kNow.addSecs(-172801).toString(Qt::TextDate).toStdString();
    const struct {
        std::string obj;
        bool read;
        size_t images;
        int displayTime;
    } cases[] = {
        { "null", true, 0, -1 },
        { "{}", true, 0, -1 },
        { R"({"boot_promotion_display_time": 1500.6, "boot_promotion_images": [)" + img + "]}", true, 1,
            1501 },
        { R"({"last_modified_time": ")" + old48 + R"(", "boot_promotion_images": [)" + img + "]}", true, 1,
            -1 },
        { R"({"last_modified_time": ")" + old48and1 + R"(", "boot_promotion_images": [)" + img + "]}", false,
            0, 0 },
        { R"({"last_modified_time": "not a date"})", true, 0, -1 },
        { R"({"boot_promotion_images": [)" + img + "," + image("2", "v.png", R"({"click_generic_action": 3})")
                + "]}",
            true, 1, -1 },
        { R"({"boot_promotion_images": [{"id": "1", "image_url": "u", "promo_button_click_status_text": "t",
            "extra_payload": {"click_generic_action": "None"}}]})",
            false, 0, 0 },
        { R"({"boot_promotion_images": [1]})", false, 0, 0 },
        { R"({"boot_promotion_images": [{"id": "1", "image_url": "u", "button_text": "b",
            "promo_button_click_status_text": "t", "extra_payload": "None"}]})",
            false, 0, 0 },
        { R"({"boot_promotion_display_time": "2000"})", false, 0, 0 },
        { R"({"boot_promotion_id": 7})", false, 0, 0 },
        { "[]", false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj);
        const auto bundle = read(c.obj);
        ASSERT_EQ(bundle != nullptr, c.read);
        if (!bundle)
            continue;
        EXPECT_EQ(bundle->images.size(), c.images);
        EXPECT_EQ(bundle->displayTime, c.displayTime);
    }
    plrPromotionsSetClockForTest(nullptr);
}

TEST(PlrPromotions, TheVolumeShortcutsPopUpTheVolumeWindowOutsideFullScreenOnly)
{
    if (plrTestInChild())
        return;
    ScreenEnv env;
    ASSERT_NE(env.popup, nullptr);
    QQmlProperty::write(env.sidebar, "pMaxVolumeLevel", 15);
    QMetaObject::invokeMethod(env.sidebar, "fVolumeChangedCb", Q_ARG(QVariant, false), Q_ARG(QVariant, 9));
    plrShowVolumePopup();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.popup->isVisible(); }, kPlrTestWait));
    // Beside the bar, over the render area, on the bar's screen height.
    const QPoint bar = env.sidebar->mapToGlobal(QPointF(0, 0)).toPoint();
    EXPECT_EQ(env.popup->x() + env.popup->width(), bar.x() - 8);
    EXPECT_GT(env.popup->y(), bar.y());
    auto* level = env.popup->findChild<QObject*>("volumePopupLevel");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->property("text").toString(), "9");
    QMetaObject::invokeMethod(env.sidebar, "fVolumeChangedCb", Q_ARG(QVariant, true), Q_ARG(QVariant, 9));
    EXPECT_EQ(level->property("text").toString(), "0"); // muted
    // Its mute button asks the player.
    QObject* mute = env.popup->findChild<QObject*>("volumePopupMute");
    ASSERT_NE(mute, nullptr);
    QMetaObject::invokeMethod(mute, "clicked");
    EXPECT_EQ(env.volumeCalls(), std::vector<std::string> { "muteUnmuteVolume" });

    // A second shortcut while it shows closes it.
    plrShowVolumePopup();
    EXPECT_TRUE(plrTestWaitUntil([&] { return !env.popup->isVisible(); }, kPlrTestWait));
    // In full screen the volume changes without it.
    plrGlobals().fullScreen = true;
    std::thread([] { plrShowVolumePopup(); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(env.popup->isVisible());
    plrGlobals().fullScreen = false;

    // Opened by a shortcut it goes after its time.
    env.popup->setProperty("pCloseAfterMs", 50);
    plrShowVolumePopup();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.popup->isVisible(); }, kPlrTestWait));
    EXPECT_TRUE(plrTestWaitUntil([&] { return !env.popup->isVisible(); }, kPlrTestWait));
}

} // namespace

} // namespace PlrPromotions_test
