// What the promotions and the volume shortcuts show over the game, on the
// real QML: the boot screen's app banner and its clearing, and the side
// bar's volume pop-up (its own window), each reached from the program by
// name, from the GUI thread or another.
#include "PlrBackendEnv.h"

#include "plr/eng/PlrPromotions.h"
#include "plr/process/PlrCmdLine.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"

#include "ui/Ui.h"
#include "utl/UtlDirs.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>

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
    EXPECT_EQ(plrTestReadFile(folder / "BootPromoApp_com.tiny.game"), png);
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
