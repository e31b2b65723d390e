// The launch-app cover: the window filled from scripted cloud replies (texts,
// the category's fall-back, pictures saved into the instance's cache folder),
// unusable and late replies, names that may not become file names, and the
// player window's functions that make, show and close it.
#include "UiTestSupport.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "ui/UiCloud.h"
#include "ui/UiLaunchAppWindow.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

// The player backend's calls the cover and the player window make.
class UiTestCoverBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER title CONSTANT)

public:
    Q_INVOKABLE void setBackendUiParams(int, int, int, int, int) { }
    Q_INVOKABLE void setWindowMinimizedState(bool) { }
    Q_INVOKABLE void setWindowMaximizedState(bool) { }
    Q_INVOKABLE void launchAppStore(
        const QString& store, const QString& package, const QString& extra, const QString& source)
    {
        calls << QStringList { QStringLiteral("launchAppStore"), store, package, extra, source };
    }
    Q_INVOKABLE void sendPopupStats(const QString& type, const QString& event, const QString& package)
    {
        calls << QStringList { QStringLiteral("sendPopupStats"), type, event, package };
    }

    QString title = QStringLiteral("KestraBox");
    QList<QStringList> calls;
};

namespace {

constexpr char kInfoPath[] = "/app/info";
constexpr char kBannerUrl[] = "https://cdn.example/banner.webp";
constexpr char kIconUrl[] = "https://cdn.example/icon.png";
// Picture bytes with a zero and a byte above 0x7F: saved as they came.
const std::string kBannerBytes("RIFF\0\x01\xFFWEBP", 11);
const std::string kIconBytes("\x89PNG\r\n\x1A\n\0\0", 10);

std::string infoReply(const std::string& appInfo) { return R"({"status":"ok","app_info":)" + appInfo + "}"; }

const std::string kFullInfo
    = infoReply(R"({"title":"Castle Quest","localised_category":"Strategie",)"
                R"("category":"Strategy","banner_url":"https://cdn.example/banner.webp",)"
                R"("icon_url":"https://cdn.example/icon.png"})");

class UiLaunchApp : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        confFini();
        const fs::path dir = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(dir / "kestrabox.conf") << "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n"
                                                 "kbo.country=\"AT\"\n"
                                                 "kbo.locale=\"de-AT\"\n";
        ASSERT_EQ(confInit((dir / "kestrabox.conf").string(), false, false), 0);
        dataDir_ = dir / "data";
        fs::create_directories(dataDir_);
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, dataDir_.string());
        utlResetDirCachesForTest();
        ASSERT_EQ(cldInit("Pie64", false), 0);
        // The player hands the UI the cloud client in the same way.
        uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
            cldSendCustomResolutionStats, cldGetAppInfoAsync, cldGetUrlAsync });
        cldTestReset();
        cldTestSetReply(kBannerUrl, 0, kBannerBytes);
        cldTestSetReply(kIconUrl, 0, kIconBytes);
    }
    void TearDown() override
    {
        UiTest::TearDown();
        cldDeinit();
        confFini();
    }

    fs::path cacheDir(const std::string& instance) const
    {
        return dataDir_ / "Engine" / instance / "Promotions" / "FleAppCache";
    }

    // Waits until every request made so far, and every one that handling
    // their replies makes (on the worker or on the GUI thread), has been
    // answered and handled; then lets the GUI thread take the property
    // writes handed to it.
    static bool drain()
    {
        for (int round = 0; round < 50; ++round) {
            const uint64_t made = cldTestSequence();
            if (!cldTestWaitIdle(UI_TEST_WAIT_MS))
                return false;
            QCoreApplication::sendPostedEvents();
            if (cldTestSequence() == made && cldTestPending() == 0)
                return true;
        }
        return false;
    }

    // Picture requests held back: the test answers them when it likes.
    struct HeldRequest {
        std::string address;
        UiCloudReplyFn reply;
    };
    static std::mutex& heldMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<HeldRequest>& held()
    {
        static std::vector<HeldRequest> v;
        return v;
    }
    static void holdGetUrl(const std::string& address, UiCloudReplyFn reply)
    {
        std::lock_guard lock(heldMutex());
        held().push_back({ address, std::move(reply) });
    }
    static size_t heldCount()
    {
        std::lock_guard lock(heldMutex());
        return held().size();
    }
    // From now on the picture requests are held back (or, hold false,
    // answered by the cloud client again).
    static void holdPictures(bool hold)
    {
        {
            std::lock_guard lock(heldMutex());
            held().clear();
        }
        uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
            cldSendCustomResolutionStats, cldGetAppInfoAsync, hold ? holdGetUrl : cldGetUrlAsync });
    }
    // Answers the picture requests held back with their pictures; their
    // addresses, in order.
    static std::vector<std::string> answerHeld()
    {
        std::vector<HeldRequest> replies;
        {
            std::lock_guard lock(heldMutex());
            replies.swap(held());
        }
        std::vector<std::string> addresses;
        for (const HeldRequest& r : replies) {
            r.reply(0, r.address == kBannerUrl ? kBannerBytes : kIconBytes);
            addresses.push_back(r.address);
        }
        return addresses;
    }

    // The requests of the app information made so far.
    static std::vector<CldTestSent> infoRequests()
    {
        std::vector<CldTestSent> out;
        for (const CldTestSent& s : cldTestSent())
            if (s.path == kInfoPath)
                out.push_back(s);
        return out;
    }
    static size_t requestsTo(const std::string& path)
    {
        size_t n = 0;
        for (const CldTestSent& s : cldTestSent())
            n += s.path == path;
        return n;
    }

    fs::path dataDir_;
};

TEST_F(UiLaunchApp, RepliesFillTheWindowOnTheGuiThread)
{
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    UiLaunchAppWindow w;
    EXPECT_EQ(w.coverImage(), QStringLiteral("qrcAssets/AppInstallCoverImage.png"));
    std::vector<QThread*> threads;
    for (auto signal : { &UiLaunchAppWindow::appNameChanged, &UiLaunchAppWindow::appCategoryChanged,
             &UiLaunchAppWindow::coverImageChanged, &UiLaunchAppWindow::appIconImageChanged }) {
        QObject::connect(&w, signal, [&] { threads.push_back(QThread::currentThread()); });
    }

    // Surrounding double quotes go, in the property, the request and the files.
    w.loadWindow(QStringLiteral("\"com.kestra.castle\""), QStringLiteral("Pie64_2"));
    EXPECT_EQ(w.appPackage(), QStringLiteral("com.kestra.castle"));
    ASSERT_TRUE(uiTestWaitFor(
        [&] { return !w.appIconImage().isEmpty() && w.coverImage().startsWith(QLatin1String("file:")); }));

    const std::vector<CldTestSent> info = infoRequests();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].url,
        "https://cloud.example/app/info?pkg=com.kestra.castle&country=AT&include_fields=banner&locale=de-AT");
    EXPECT_EQ(w.appName(), QStringLiteral("Castle Quest"));
    EXPECT_EQ(w.appCategory(), QStringLiteral("Strategie"));

    // Local-file URLs of the saved pictures, which hold exactly the bytes.
    const fs::path banner = cacheDir("Pie64_2") / "com.kestra.castle_bannerurl.png";
    const fs::path icon = cacheDir("Pie64_2") / "com.kestra.castle_iconurl.png";
    EXPECT_EQ(w.coverImage(), QStringLiteral("file://") + QString::fromStdString(banner.string()));
    EXPECT_FALSE(w.coverImage().startsWith(QStringLiteral("file:////")));
    EXPECT_EQ(QUrl(w.appIconImage()).toLocalFile().toStdString(), icon.string());
    EXPECT_EQ(kboTestReadFile(banner), kBannerBytes);
    EXPECT_EQ(kboTestReadFile(icon), kIconBytes);

    EXPECT_EQ(threads.size(), 4u);
    for (QThread* t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

TEST_F(UiLaunchApp, CategoryFallBackAndMissingPictures)
{
    const struct {
        const char* appInfo;
        const char* category;
    } cases[] = {
        { R"({"title":"A","localised_category":"","category":"Arcade"})", "Arcade" },
        { R"({"title":"A","category":"Arcade"})", "Arcade" },
        { R"({"title":"A","localised_category":"","category":""})", "" },
        { R"({"title":"A","localised_category":7,"category":["x"],"banner_url":""})", "" },
    };
    for (const auto& c : cases) {
        cldTestReset();
        cldTestSetReply(kInfoPath, 0, infoReply(c.appInfo));
        UiLaunchAppWindow w;
        QSignalSpy category(&w, &UiLaunchAppWindow::appCategoryChanged);
        w.loadWindow(QStringLiteral("com.a"), QStringLiteral("Pie64"));
        ASSERT_TRUE(drain());
        EXPECT_EQ(w.appName(), QStringLiteral("A")) << c.appInfo;
        EXPECT_EQ(w.appCategory(), QString::fromLatin1(c.category)) << c.appInfo;
        // The localised text first, then the plain category.
        EXPECT_EQ(category.count(), 2) << c.appInfo;
        // No picture address: nothing asked, the built-in banner stays.
        EXPECT_EQ(cldTestSent().size(), 1u) << c.appInfo; // the information only
        EXPECT_EQ(w.coverImage(), QStringLiteral("qrcAssets/AppInstallCoverImage.png"));
        EXPECT_TRUE(w.appIconImage().isEmpty());
        // The folder is there, empty.
        EXPECT_TRUE(fs::is_directory(cacheDir("Pie64")));
        EXPECT_TRUE(fs::is_empty(cacheDir("Pie64")));
    }
}

TEST_F(UiLaunchApp, UnusableRepliesChangeNothing)
{
    const struct {
        int error;
        const char* body;
    } cases[] = {
        { 5, "" },
        { 0, "" },
        { 0, "not json" },
        { 0, "[1,2]" },
        { 0, R"({"app_info":"Castle"})" },
        { 0, R"({"other":{}})" },
        { 0, R"({"app_info":{"title":"T")" },
    };
    for (const auto& c : cases) {
        cldTestReset();
        cldTestSetReply(kInfoPath, c.error, c.body);
        UiLaunchAppWindow w;
        QSignalSpy name(&w, &UiLaunchAppWindow::appNameChanged);
        QSignalSpy category(&w, &UiLaunchAppWindow::appCategoryChanged);
        w.loadWindow(QStringLiteral("com.a"), QStringLiteral("Pie64"));
        ASSERT_TRUE(drain());
        EXPECT_EQ(name.count() + category.count(), 0) << c.body;
        EXPECT_TRUE(w.appName().isEmpty()) << c.body;
        EXPECT_FALSE(fs::exists(cacheDir("Pie64"))) << c.body;
    }
    XplTestLog::clear(); // the unusable bodies were logged
    // A picture that fails to come keeps the built-in banner.
    cldTestReset();
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    cldTestSetReply(kBannerUrl, 7, "");
    cldTestSetReply(kIconUrl, 0, kIconBytes);
    UiLaunchAppWindow w;
    w.loadWindow(QStringLiteral("com.a"), QStringLiteral("Pie64"));
    ASSERT_TRUE(drain());
    EXPECT_EQ(w.coverImage(), QStringLiteral("qrcAssets/AppInstallCoverImage.png"));
    EXPECT_FALSE(w.appIconImage().isEmpty());
    EXPECT_FALSE(fs::exists(cacheDir("Pie64") / "com.a_bannerurl.png"));
}

TEST_F(UiLaunchApp, TheNextAppsInformationEmptiesTheCacheFolder)
{
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    UiLaunchAppWindow first;
    first.loadWindow(QStringLiteral("com.first"), QStringLiteral("Pie64"));
    ASSERT_TRUE(drain());
    ASSERT_TRUE(fs::exists(cacheDir("Pie64") / "com.first_bannerurl.png"));
    ASSERT_TRUE(fs::exists(cacheDir("Pie64") / "com.first_iconurl.png"));

    cldTestSetReply(
        kInfoPath, 0, infoReply(R"({"title":"Second","icon_url":"https://cdn.example/icon.png"})"));
    UiLaunchAppWindow second;
    second.loadWindow(QStringLiteral("com.second"), QStringLiteral("Pie64"));
    ASSERT_TRUE(drain());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(cacheDir("Pie64")))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string> { "com.second_iconurl.png" });
    // Another instance's folder is its own.
    EXPECT_FALSE(fs::exists(cacheDir("Pie64_1")));
}

TEST_F(UiLaunchApp, RepliesForAClosedWindowAreDropped)
{
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    // The worker is held while the window opens and goes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    cldGetUrlAsync("hold", [released](int, const std::string&) { released.wait(); });
    auto w = std::make_unique<UiLaunchAppWindow>();
    w->loadWindow(QStringLiteral("com.gone"), QStringLiteral("Pie64"));
    w.reset();
    release.set_value();
    ASSERT_TRUE(drain());
    ASSERT_EQ(infoRequests().size(), 1u);
    EXPECT_FALSE(fs::exists(cacheDir("Pie64")));
    EXPECT_EQ(requestsTo(kBannerUrl), 0u);

    // Gone between the information and the pictures: no picture is written.
    // The pictures' replies are held back until the window is gone.
    holdPictures(true);
    w = std::make_unique<UiLaunchAppWindow>();
    w->loadWindow(QStringLiteral("com.gone"), QStringLiteral("Pie64"));
    ASSERT_TRUE(uiTestWaitFor([] { return heldCount() == 2; })); // the banner and the icon
    w.reset();
    const std::vector<std::string> answered = answerHeld();
    ASSERT_TRUE(drain());
    EXPECT_EQ(answered[0], kBannerUrl);
    EXPECT_TRUE(fs::is_directory(cacheDir("Pie64")));
    EXPECT_TRUE(fs::is_empty(cacheDir("Pie64")));
    holdPictures(false);
}

// A link at a picture's name, made after the information emptied the
// folder, to a file of the user's: the picture replaces the link and
// leaves the file alone.
TEST_F(UiLaunchApp, APictureReplacesALinkAtItsNameAndNeverWritesThroughIt)
{
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    holdPictures(true);
    UiLaunchAppWindow w;
    w.loadWindow(QStringLiteral("com.linked"), QStringLiteral("Pie64"));
    ASSERT_TRUE(uiTestWaitFor([] { return heldCount() == 2; }));
    const fs::path user = dataDir_.parent_path() / "notes.txt";
    std::ofstream(user) << "the user's notes";
    const fs::path banner = cacheDir("Pie64") / "com.linked_bannerurl.png";
    fs::create_symlink(user, banner);
    answerHeld();
    ASSERT_TRUE(drain());
    EXPECT_EQ(kboTestReadFile(user), "the user's notes");
    EXPECT_FALSE(fs::is_symlink(banner));
    EXPECT_EQ(kboTestReadFile(banner), kBannerBytes);
    holdPictures(false);
}

TEST_F(UiLaunchApp, NamesThatAreNotPlainAreRefused)
{
    const struct {
        const char* package;
        const char* instance;
    } cases[] = {
        { "../../evil", "Pie64" },
        { "com/evil", "Pie64" },
        { "com..evil", "Pie64" },
        { "com.evil\\x", "Pie64" },
        { "com.evil&country=XX", "Pie64" },
        { "com.evil x", "Pie64" },
        { "", "Pie64" },
        { "\"\"", "Pie64" },
        { "com.ok", "../Pie64" },
        { "com.ok", "Pie64/x" },
        { "com.ok", "" },
        { "com.ok", ".." },
    };
    for (const auto& c : cases) {
        cldTestReset();
        UiLaunchAppWindow w;
        QSignalSpy package(&w, &UiLaunchAppWindow::appPackageChanged);
        XplTestLog::clear();
        w.loadWindow(QString::fromUtf8(c.package), QString::fromUtf8(c.instance));
        ASSERT_TRUE(drain());
        EXPECT_TRUE(infoRequests().empty()) << c.package << " " << c.instance;
        EXPECT_EQ(package.count(), 0) << c.package << " " << c.instance;
        EXPECT_NE(uiTestJoin(uiTestQtProblems()).find("not a plain name"), std::string::npos) << c.package;
    }
    XplTestLog::clear();
    EXPECT_FALSE(fs::exists(dataDir_ / "Engine"));
    for (const char* ok : { "com.kestra.castle_2", "Pie64_1", "a", "A.b_C9" })
        EXPECT_TRUE(uiIsPlainName(ok)) << ok;
}

// A picture the window can show: PNG bytes of a plain colour.
std::string pngBytes(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST_F(UiLaunchApp, ThePlayerWindowMakesShowsAndClosesOneCover)
{
    cldTestSetReply(kInfoPath, 0, kFullInfo);
    cldTestSetReply(kBannerUrl, 0, pngBytes(800, 400, Qt::darkCyan));
    cldTestSetReply(kIconUrl, 0, pngBytes(128, 128, Qt::yellow));
    UiTestCoverBackend backend;
    uiSetContextProperty(QStringLiteral("plrBackend"), &backend);
    QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/plr.qml")));
    std::unique_ptr<QObject> player(component.create());
    ASSERT_NE(player, nullptr) << component.errorString().toStdString();
    auto* main = qobject_cast<QQuickWindow*>(player.get());
    ASSERT_TRUE(showAndDraw(main));

    const auto cover = [&] { return player->property("pFlePopup").value<QObject*>(); };
    ASSERT_TRUE(QMetaObject::invokeMethod(player.get(), "fShowFlePopup", Q_ARG(QVariant, "google_play"),
        Q_ARG(QVariant, "com.kestra.castle"), Q_ARG(QVariant, "extra"), Q_ARG(QVariant, "ad"),
        Q_ARG(QVariant, "Pie64")));
    QPointer<UiLaunchAppWindow> w(qobject_cast<UiLaunchAppWindow*>(cover()));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->transientParent(), main);
    ASSERT_TRUE(uiTestWaitFor([&] { return w->isExposed() && !w->appIconImage().isEmpty(); }));
    EXPECT_EQ(w->title(), QStringLiteral("Fle popup"));
    EXPECT_EQ(w->modality(), Qt::ApplicationModal);
    // Centred over the render area.
    const QRect area = player->property("pRenderArea").toRect();
    EXPECT_NEAR(w->x() + w->width() / 2.0, main->x() + area.center().x(), 2);
    EXPECT_NEAR(w->y() + w->height() / 2.0, main->y() + area.center().y(), 2);
    // A second request while it is there changes nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        player.get(), "fCreateFlePopup", Q_ARG(QVariant, "com.other"), Q_ARG(QVariant, "Pie64")));
    ASSERT_TRUE(drain());
    EXPECT_EQ(infoRequests().size(), 1u);
    EXPECT_EQ(cover(), w.data());

    // The texts show; the install button goes on to the store and closes.
    auto* title = uiTestItem(w, "flePopupTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Castle Quest"));
    QQuickItem* install = uiTestItem(w, "flePopupInstall");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, install->mapToScene(QPointF(20, 10)).toPoint());
    ASSERT_TRUE(uiTestWaitFor([&] { return w.isNull(); }));
    EXPECT_EQ(cover(), nullptr);
    using Calls = QList<QStringList>;
    EXPECT_EQ(backend.calls,
        (Calls {
            { "sendPopupStats", "fle_gp", "impression", "com.kestra.castle" },
            { "launchAppStore", "google_play", "com.kestra.castle", "extra", "ad" },
            { "sendPopupStats", "fle_gp", "install_clicked", "com.kestra.castle" },
        }));

    // A new one, closed by the program.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        player.get(), "fCreateFlePopup", Q_ARG(QVariant, "com.other"), Q_ARG(QVariant, "Pie64")));
    QPointer<QObject> second(cover());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(player.get(), "fCloseFlePopup"));
    ASSERT_TRUE(uiTestWaitFor([&] { return second.isNull(); }));
    EXPECT_EQ(cover(), nullptr);
    ASSERT_TRUE(drain());
    player.reset();
    uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
}

} // namespace

#include "UiLaunchAppWindow_test.moc"
