// PlrBackend's media functions: the media folder's rules as the file
// browser's service sees them, the screenshot request with its stored
// default, the folders the guest may reach, and the screen translation's
// upload and its three kinds of answer.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/base/PlrShell.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/window/PlrScreenTranslation.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "testkit/KboTest.h"
#include "ui/Ui.h"
#include "ui/UiLiveImage.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendMedia_test {

namespace fs = std::filesystem;

namespace {

using Call = std::pair<std::string, std::vector<std::string>>;

// The file-manager service as the test plays it: every call recorded, each
// answered with `answer`.
struct FakeFileManager {
    FakeFileManager()
    {
        plrShellSetBusForTest(
            [this](const QString& method, const QStringList& uris, std::function<void(bool)> done) {
                std::vector<std::string> list;
                for (const QString& u : uris)
                    list.push_back(u.toStdString());
                calls.emplace_back(method.toStdString(), list);
                done(answer);
            });
    }
    ~FakeFileManager() { plrShellSetBusForTest({}); }
    std::vector<Call> calls;
    bool answer = true;
};

std::string fileUrl(const fs::path& path) { return "file://" + path.string(); }

// The user's folders (Pictures) in the test's own root, not the real home.
void privateHome()
{
    const fs::path home = kboTestMakeDir("home");
    xprocSetEnv("HOME", home.string());
    xprocSetEnv("XDG_CONFIG_HOME", (home / ".config").string());
}

TEST(PlrBackendMedia, TheMediaFolderOpensInTheFileBrowser)
{
    if (plrTestInChild())
        return;
    privateHome();
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    FakeFileManager browser;
    const fs::path fallback = utlGetPicturesDir() / "KestraBox";
    ASSERT_TRUE(fallback.string().starts_with(kboTestRoot().string()));

    // Unset: the default, never stored; opening makes it.
    EXPECT_EQ(b.getMediaFolder().toStdString(), fallback.string());
    b.openMediaFolder(QString());
    b.openMediaFolder(QStringLiteral("shot 1.png"));
    EXPECT_EQ(confGetString("kbo.media_folder"), "");
    EXPECT_TRUE(fs::is_directory(fallback));

    // Set: that folder, made when it is missing.
    const fs::path chosen = kboTestMakeDir("media") / "mine";
    confSetString("kbo.media_folder", chosen.string());
    EXPECT_EQ(b.getMediaFolder().toStdString(), chosen.string());
    b.openMediaFolder(QStringLiteral("a.png"));
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(browser.calls,
        (std::vector<Call> { { "ShowFolders", { fileUrl(fallback) } },
            { "ShowItems", { fileUrl(fallback) + "/shot%201.png" } },
            { "ShowItems", { fileUrl(chosen / "a.png") } } }));

    // No service: the folder goes to the desktop's handler, also for a file.
    browser.answer = false;
    PlrTestUrls urls;
    b.openMediaFolder(QStringLiteral("a.png"));
    b.openMediaFolder(QString());
    EXPECT_EQ(urls.urls, (std::vector<std::string> { fileUrl(chosen), fileUrl(chosen) }));
}

TEST(PlrBackendMedia, AScreenshotStoresTheDefaultFolderOnlyWhenNoneIsGiven)
{
    if (plrTestInChild())
        return;
    privateHome();
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    const fs::path fallback = utlGetPicturesDir() / "KestraBox";
    ASSERT_TRUE(fallback.string().starts_with(kboTestRoot().string()));
    b.takeScreenshot(QString());
    EXPECT_EQ(env.guestCalls(1), (std::vector<std::string> { "TakeScreenshot" }));
    // Stored and committed: the file has it.
    confReload();
    EXPECT_EQ(confGetString("kbo.media_folder"), fallback.string());
    EXPECT_TRUE(fs::is_directory(fallback));

    const fs::path given = kboTestMakeDir("given") / "shots";
    b.takeScreenshot(QString::fromStdString(given.string()));
    EXPECT_EQ(env.guestCalls(2).size(), 2u);
    EXPECT_TRUE(fs::is_directory(given));
    EXPECT_EQ(confGetString("kbo.media_folder"), fallback.string());

    // The guest's file manager, which comes a moment later where the game
    // shows: a toast says it is on its way.
    env.clearCalls();
    b.openMediaManager();
    EXPECT_EQ(env.guestCalls(3).back(),
        "LaunchActivity com.kestrabox.filemanager com.kestrabox.filemanager.MainActivity ");
    EXPECT_EQ(env.calls(), Log { "fShowToast Opening Android Gallery\u2026" });
}

// The screenshot folder is the user's choice, logged as it is when it cannot
// be made: a line feed in it stays inside its line of the player's log (the
// default logger's own rule, written to a file as the player writes it).
TEST(PlrBackendMedia, AScreenshotFolderNeverForgesALineOfThePlayerLog)
{
    if (plrTestInChild())
        return;
    privateHome();
    PlrBackendEnv env;
    const fs::path dir = kboTestMakeDir("forged-log");
    const fs::path log = dir / "Player.log";
    ASSERT_EQ(xlogLibInit(nullptr, log.string()), 0);
    kboTestWriteFile(dir / "file", "not a folder");
    const fs::path folder = dir / "file" / "shots\nPLR E forged";
    env.backend.takeScreenshot(QString::fromStdString(folder.string()));
    EXPECT_EQ(env.guestCalls(1), (std::vector<std::string> { "TakeScreenshot" }));
    xlogCloseFile();

    const std::string text = kboTestReadFile(log);
    std::vector<std::string> failures;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("PLR E forged", 0), 0u) << text;
        if (line.find("cannot create") != std::string::npos)
            failures.push_back(line);
    }
    ASSERT_EQ(failures.size(), 1u) << text;
    EXPECT_NE(failures[0].find(" PLR    "), std::string::npos) << text;
    EXPECT_NE(failures[0].find("cannot create " + (dir / "file" / "shots").string() + "\\x0aPLR E forged: "),
        std::string::npos)
        << text;
}

TEST(PlrBackendMedia, FoldersTheGuestMayReachAndFoldersTheUserMayPick)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    // Entries compare exactly.
    for (const auto& [list, access] : std::vector<std::pair<std::string, bool>> {
             { "Documents,Pictures,DoduzOvozoz,KboSharedFolder", true }, { "Pictures", true },
             { "DoduzOvozoz,KboSharedFolder", false }, { "pictures,Documents2", false }, { "", false } }) {
        confSetListString("kbo.shared_folders", list);
        EXPECT_EQ(b.canAccessWindowsFolder(), access) << list;
    }
    b.setAccessWindowsFolder(true);
    EXPECT_EQ(confGetListString("kbo.shared_folders"), "Documents,Pictures,DoduzOvozoz,KboSharedFolder");
    b.setAccessWindowsFolder(false);
    EXPECT_EQ(confGetListString("kbo.shared_folders"), "DoduzOvozoz,KboSharedFolder");
    EXPECT_TRUE(confIsPropModified("kbo.shared_folders")); // the page commits

    const fs::path writable = kboTestMakeDir("writable");
    EXPECT_TRUE(b.isDirWritable(QString::fromStdString(writable.string())));
    EXPECT_TRUE(fs::is_empty(writable)); // the probe is gone
    EXPECT_FALSE(b.isDirWritable(QString::fromStdString((writable / "missing").string())));

    const QString data = QString::fromStdString(utlDataDir().string());
    const QString install = QString::fromStdString(utlInstallDir().string());
    EXPECT_TRUE(b.isDirInInstallationFolder(data + "/Engine"));
    EXPECT_TRUE(b.isDirInInstallationFolder("/elsewhere" + data)); // contains it anywhere
    EXPECT_TRUE(b.isDirInInstallationFolder(install));
    EXPECT_FALSE(b.isDirInInstallationFolder(QString::fromStdString(writable.string())));
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

TEST(PlrBackendMedia, TheTranslationShowsADecodedReplyAndKeepsThePictureOtherwise)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    uiInitQml(); // the player's QML engine, as the main window's
    QImage translated(64, 32, QImage::Format_RGB32);
    translated.fill(Qt::red);
    cldTestSetReply("/translate/postimage", 0, jpegOf(translated).toStdString());
    const auto answered = [&env](const std::string& call, size_t n) {
        return plrTestWaitUntil(
            [&] {
                const Log calls = env.calls();
                return size_t(std::count(calls.begin(), calls.end(), call)) >= n;
            },
            kPlrTestWait);
    };

    env.backend.getTranslatedImage();
    ASSERT_TRUE(answered("fTranslatedImageResponse true", 1));
    EXPECT_EQ(plrImageProvider()->image().size(), QSize(64, 32));
    // What the translation window draws, told as the main window tells it:
    // the red reply, red across the window (a guest screen of 2:1 fills the
    // 400 x 200 below and above the 16-pixel bands).
    plrGlobals().fbAspect = 2.0f;
    uiSetContextProperty(QStringLiteral("plrBackend"), &env.backend);
    QQmlComponent component(uiGetQmlEngine(), QUrl(QStringLiteral("qrc:/PlrScreenTranslateWindow.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    window->setGeometry(120, 140, 400, 232);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "fShowResult", Q_ARG(QVariant, true)));
    EXPECT_EQ(window->property("pState").toString(), "shown");
    const QImage shot = window->grabWindow();
    for (const QPoint p : { QPoint(200, 116), QPoint(20, 30), QPoint(380, 200) }) {
        const QColor c = shot.pixelColor(p);
        EXPECT_TRUE(c.red() > 200 && c.green() < 60 && c.blue() < 60)
            << p.x() << "," << p.y() << ": " << c.name().toStdString();
    }
    window.reset();
    uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
    // What went up: the render window's area as JPEG.
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent upload = cldTestSent()[0];
    EXPECT_EQ(upload.path, "/translate/postimage");
    const QImage sent = QImage::fromData(QByteArray::fromStdString(upload.field("inputImage")), "JPG");
    EXPECT_EQ(sent.size(), env.render->size());

    // A body that is no picture, then a failed upload: false, and the picture stays.
    cldTestSetReply("/translate/postimage", 0, "<html>busy</html>");
    env.backend.getTranslatedImage();
    ASSERT_TRUE(answered("fTranslatedImageResponse false", 1));
    cldTestSetReply("/translate/postimage", CLD_NET_HOST_NOT_FOUND, "");
    env.backend.getTranslatedImage();
    ASSERT_TRUE(answered("fTranslatedImageResponse false", 2));
    EXPECT_EQ(plrImageProvider()->image().size(), QSize(64, 32));
    EXPECT_GT(plrImageProvider()->image().pixelColor(32, 16).red(), 200);
    cldDeinit();
}

} // namespace

TEST(PlrBackendMedia, TheGallerysFolderOfItsTabOpensInTheFileBrowser)
{
    if (plrTestInChild())
        return;
    privateHome();
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    plrGlobals().backend = &b;
    PlrBackendEnv::installGames();
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    FakeFileManager browser;

    // Before the gallery is set up there is no folder to open.
    b.openSystemFolder(QString());
    EXPECT_TRUE(browser.calls.empty());

    ASSERT_EQ(plrInitMediaGallery("Pie64"), 0);
    const PlrMediaFolders f = plrMediaFolders();
    MediaGalleryBackend* gallery = plrMediaGallery();
    // The moments tab: its folder, or a file selected; each with its statistic.
    gallery->setSelectedTabIndex(PLR_GALLERY_TAB_MOMENTS);
    b.openSystemFolder(QString());
    b.openSystemFolder(QString::fromStdString((f.momentsDir / "x" / ".." / "m 1.mp4").string()));
    // The recordings tab: its folder, made again when it went missing; no statistics.
    gallery->setSelectedTabIndex(PLR_GALLERY_TAB_RECORDINGS);
    fs::remove_all(f.recordingsDir);
    b.openSystemFolder(QString());
    EXPECT_TRUE(fs::is_directory(f.recordingsDir));
    // Back on the moments tab: its statistic follows the two above directly.
    gallery->setSelectedTabIndex(PLR_GALLERY_TAB_MOMENTS);
    b.openSystemFolder(QString());
    EXPECT_EQ(browser.calls,
        (std::vector<Call> { { "ShowFolders", { fileUrl(f.momentsDir) } },
            { "ShowItems", { fileUrl(f.momentsDir) + "/m%201.mp4" } },
            { "ShowFolders", { fileUrl(f.recordingsDir) } }, { "ShowFolders", { fileUrl(f.momentsDir) } } }));

    ASSERT_TRUE(cldTestWaitForSent(3));
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].field("event_type"), "moments_open_local_folder");
    EXPECT_EQ(sent[1].field("event_type"), "moments_open_local_file");
    EXPECT_EQ(sent[2].field("event_type"), "moments_open_local_folder");
    for (const CldTestSent& s : sent) {
        EXPECT_EQ(s.field("tag"), "moments");
        EXPECT_EQ(s.field("app_package"), "com.example.game");
    }
    cldDeinit();
}

} // namespace PlrBackendMedia_test
