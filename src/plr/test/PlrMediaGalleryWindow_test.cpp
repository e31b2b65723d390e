// The media gallery window on a real backend: it loads without a QML
// warning, its tabs reach the backend, the counts, "Load more", the empty
// states with the recorder's state, the options pop-up's rules, and the
// rename flow's toasts, all driven through the mouse and the keyboard.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/rec/PlrMediaGalleryBackend.h"

#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboTestQml.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGalleryWindow_test {

namespace fs = std::filesystem;

namespace {

// A small real picture, so that the grid's images load.
void picture(const fs::path& path)
{
    QImage image(32, 20, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPG")) << path;
}

struct GalleryWindowEnv {
    GalleryWindowEnv()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        uiInitQml();
        folders = plrTestMediaFolders();
        gallery.populateModel();
        QQmlComponent c(uiGetQmlEngine());
        c.setData(R"(
import QtQuick 2.15
QtObject {
    property bool pIsScreenRecorderOn: false
    property int pRecordMode: 0
    property var calls: []
    function record(t) { calls = calls.concat([t]) }
    function openSystemFolder(p) { record("openSystemFolder " + p) }
    function openMediaFolder(p) { record("openMediaFolder " + p) }
    function openMediaManager() { record("openMediaManager") }
    function handleMomentsToggled(on) { record("handleMomentsToggled " + on) }
    function startRecording(on) { record("startRecording " + on) }
}
)",
            QUrl());
        plr.reset(c.create());
        EXPECT_NE(plr, nullptr) << c.errorString().toStdString();
        uiSetContextProperty(QStringLiteral("plrBackend"), plr.get());
        uiSetContextProperty(QStringLiteral("mediaBackend"), &gallery);
    }
    ~GalleryWindowEnv()
    {
        delete window.data();
        uiSetContextProperty(QStringLiteral("mediaBackend"), nullptr);
        uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
    }
    // A video of the kind, newest last, with its picture.
    void add(const std::string& stem, bool isMoment)
    {
        const fs::path dir = isMoment ? folders.momentsDir : folders.recordingsDir;
        kboTestWriteFile(dir / (stem + ".mp4"), "video");
        picture(dir / (stem + ".jpg"));
        gallery.addMediaItem((dir / (stem + ".mp4")).string(), isMoment);
        // A second apart, so that the grid's order is known.
        gallery.itemModel().getItemAt(0)->createdAt
            = QDateTime(QDate(2026, 3, 5), QTime(14, 0)).addSecs(added++);
    }
    // Made as the main window makes it (from QML, so that closing destroys it).
    bool open()
    {
        gallery.mediaGalleryViewModel()->invalidate(); // sorted by the times above
        QQmlComponent host(uiGetQmlEngine());
        host.setData(R"(
import QtQuick 2.15
QtObject {
    // Held here as the main window holds it: an object no one refers to is
    // the garbage collector's, which would destroy the window mid-test.
    property QtObject made: null
    function fMake() {
        made = Qt.createComponent("qrc:/PlrMediaGalleryWindow.qml").createObject(null)
        return made
    }
}
)",
            QUrl());
        maker.reset(host.create());
        QVariant made;
        if (!maker || !QMetaObject::invokeMethod(maker.get(), "fMake", Q_RETURN_ARG(QVariant, made)))
            return false;
        window = qobject_cast<QQuickWindow*>(made.value<QObject*>());
        EXPECT_NE(window, nullptr);
        if (!window)
            return false;
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }
    QQuickItem* item(const QString& name) const { return kboTestFindItem(window->contentItem(), name); }
    QString text(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("(no %1)").arg(name);
    }
    // A press and release in the middle of the item, as a hand makes it.
    void click(QQuickItem* i)
    {
        ASSERT_NE(i, nullptr);
        QQuickWindow* w = i->window();
        const QPointF p = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(w, Qt::LeftButton, {}, p.toPoint());
        QCoreApplication::processEvents();
    }
    void click(const QString& name) { click(item(name)); }
    int gridCount() const { return item("galleryGrid")->property("count").toInt(); }
    // The toast's message (its one text).
    static QString textIn(QQuickItem* in)
    {
        for (QQuickItem* c : in->childItems()) {
            if (c->metaObject()->indexOfProperty("wrapMode") >= 0)
                return c->property("text").toString();
            if (const QString t = textIn(c); !t.isEmpty())
                return t;
        }
        return {};
    }
    QString toastText() const { return textIn(item("galleryToast")); }
    QStringList plrCalls() const { return plr->property("calls").toStringList(); }
    QQuickWindow* popup() const
    {
        for (QWindow* t : QGuiApplication::topLevelWindows())
            if (t->objectName() == "galleryOptionsPopup" && t->isVisible())
                return qobject_cast<QQuickWindow*>(t);
        return nullptr;
    }
    QQuickItem* option(const char* key) const
    {
        QQuickWindow* p = popup();
        return p ? kboTestFindItem(p->contentItem(), QStringLiteral("galleryOption") + key) : nullptr;
    }
    // The options pop-up of the grid's row.
    QQuickWindow* openOptions(int row)
    {
        QQuickItem* cell = item(QStringLiteral("galleryItem%1").arg(row));
        EXPECT_NE(cell, nullptr);
        if (!cell)
            return nullptr;
        click(kboTestFindItem(cell, "galleryOptions"));
        plrTestWaitUntil([&] { return popup() != nullptr; }, kPlrTestWait);
        return popup();
    }
    // "Rename" of the row's options: its name editor once it has the keyboard.
    QQuickItem* startRename(int row)
    {
        openOptions(row);
        click(option("Rename"));
        const QString cell = QStringLiteral("galleryItem%1").arg(row);
        QQuickItem* editor = nullptr;
        plrTestWaitUntil(
            [&] {
                editor = item(cell) ? kboTestFindItem(item(cell), "galleryNameEditor") : nullptr;
                return editor && editor->isVisible() && editor->hasActiveFocus();
            },
            kPlrTestWait);
        return editor && editor->hasActiveFocus() ? editor : nullptr;
    }

    XplTestLog log;
    int added = 0;
    PlrMediaFolders folders;
    MediaGalleryBackend gallery;
    std::unique_ptr<QObject> plr;
    std::unique_ptr<QObject> maker;
    QPointer<QQuickWindow> window;
};

} // namespace

TEST(PlrMediaGalleryWindow, TabsCountsAndLoadMoreFollowTheBackend)
{
    if (plrTestInChild())
        return;
    GalleryWindowEnv env;
    for (int i = 0; i < 14; ++i)
        env.add("moment" + std::to_string(i), true);
    env.add("rec0", false);
    env.add("rec1", false);
    env.gallery.itemModel().setItemPublishingState(
        QString::fromStdString((env.folders.recordingsDir / "rec1.mp4").string()), true);
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
    ASSERT_TRUE(env.open());
    EXPECT_TRUE(env.window->title().endsWith("Media Gallery"));

    // Opened on the last saved kind: a page of 12 moments and "Load more".
    EXPECT_EQ(env.gallery.selectedTabIndex(), PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(env.text("galleryHeaderText"), "14 Moments Captured");
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.gridCount() == 12; }, kPlrTestWait));
    EXPECT_EQ(env.text("galleryItemsCount"), "12 items");
    EXPECT_FALSE(env.item("galleryStatusText")->isVisible()); // no moment is publishing
    QQuickItem* loadMore = env.item("galleryLoadMore");
    ASSERT_NE(loadMore, nullptr);
    EXPECT_TRUE(loadMore->isVisible());
    // Below the page: scrolled to first, as a hand would.
    QMetaObject::invokeMethod(env.item("galleryGrid"), "positionViewAtEnd");
    QTest::qWait(50);
    env.click(loadMore);
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.gridCount() == 14; }, kPlrTestWait));
    EXPECT_FALSE(env.gallery.loadMoreBtnVisible());
    EXPECT_TRUE(env.item("galleryShareFeedback")->isVisible()); // the moments' footer

    // Recordings: the backend switches, one is publishing.
    env.click("galleryTab1");
    EXPECT_EQ(env.gallery.selectedTabIndex(), PLR_GALLERY_TAB_RECORDINGS);
    EXPECT_EQ(env.text("galleryHeaderText"), "2 Recordings");
    EXPECT_EQ(env.text("galleryStatusText"), "Uploading Recording to your Zintra account");
    EXPECT_TRUE(env.item("galleryStatusLoader")->isVisible());
    // Rows of the other tab sized to nothing may count in "items"; the header counts the tab.
    EXPECT_TRUE(env.item("galleryGrid")->isVisible());

    // The cloud folder button follows the account.
    EXPECT_FALSE(env.item("galleryOpenCloudFolder")->isEnabled());
    env.gallery.setZintraAccountSignedIn(true);
    EXPECT_TRUE(env.item("galleryOpenCloudFolder")->isEnabled());
    env.click("galleryOpenLocalFolder");
    EXPECT_EQ(env.plrCalls(), QStringList { "openSystemFolder " });

    // Screenshots: no header, grid or status bar; "Open Folder" closes the window.
    env.click("galleryTab2");
    EXPECT_EQ(env.gallery.selectedTabIndex(), PLR_GALLERY_TAB_SCREENSHOTS);
    EXPECT_FALSE(env.item("galleryHeader")->isVisible());
    EXPECT_FALSE(env.item("galleryGrid")->isVisible());
    EXPECT_FALSE(env.item("galleryItemsCount")->isVisible());
    EXPECT_TRUE(env.item("galleryScreenshots")->isVisible());
    env.click("galleryOpenFolder");
    EXPECT_EQ(env.plrCalls().last(), "openMediaFolder ");
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.window.isNull(); }, kPlrTestWait));
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

TEST(PlrMediaGalleryWindow, EmptyTabsOfferWhatTheRecorderIsNotDoing)
{
    if (plrTestInChild())
        return;
    GalleryWindowEnv env;
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
    // Moments are being recorded: no "Turn Moments ON".
    env.plr->setProperty("pIsScreenRecorderOn", true);
    env.plr->setProperty("pRecordMode", 1);
    ASSERT_TRUE(env.open());
    EXPECT_TRUE(env.item("galleryEmptyMoments")->isVisible());
    EXPECT_FALSE(env.item("galleryGrid")->isVisible());
    EXPECT_FALSE(env.item("galleryTurnMomentsOn")->isVisible());
    env.plr->setProperty("pIsScreenRecorderOn", false);
    EXPECT_TRUE(env.item("galleryTurnMomentsOn")->isVisible());

    env.click("galleryTab1");
    EXPECT_TRUE(env.item("galleryEmptyRecordings")->isVisible());
    EXPECT_TRUE(env.item("galleryRecord")->isVisible());
    EXPECT_FALSE(env.item("galleryStopRecording")->isVisible());
    env.plr->setProperty("pIsScreenRecorderOn", true);
    env.plr->setProperty("pRecordMode", 2);
    EXPECT_FALSE(env.item("galleryRecord")->isVisible());
    EXPECT_TRUE(env.item("galleryStopRecording")->isVisible());
    env.click("galleryStopRecording");
    EXPECT_EQ(env.plrCalls(), QStringList { "startRecording false" });
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.window.isNull(); }, kPlrTestWait));
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

TEST(PlrMediaGalleryWindow, TheOptionsFollowTheItemAndTheRenameFlowShowsItsToasts)
{
    if (plrTestInChild())
        return;
    GalleryWindowEnv env;
    env.add("taken", true);
    env.add("uploaded", true);
    env.add("clip", true); // newest: row 0
    const QString uploaded = QString::fromStdString((env.folders.momentsDir / "uploaded.mp4").string());
    env.gallery.itemModel().setItemVideoId(uploaded, "vid1");
    env.gallery.itemModel().setItemSynced("vid1");
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
    ASSERT_TRUE(env.open());
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.gridCount() == 3; }, kPlrTestWait));

    // A moment not uploaded, signed out: no play, upload shown but off.
    ASSERT_NE(env.openOptions(0), nullptr);
    EXPECT_FALSE(env.option("Play")->isEnabled());
    EXPECT_TRUE(env.option("Rename")->isEnabled());
    EXPECT_FALSE(env.option("OpenOnCloud")->isVisible());
    EXPECT_TRUE(env.option("Upload")->isVisible());
    EXPECT_FALSE(env.option("Upload")->isEnabled());
    // Opening another closes this one; the uploaded moment opens on the cloud even signed out.
    ASSERT_NE(env.openOptions(1), nullptr);
    EXPECT_TRUE(env.option("Play")->isEnabled());
    EXPECT_TRUE(env.option("OpenOnCloud")->isVisible());
    EXPECT_TRUE(env.option("OpenOnCloud")->isEnabled());
    EXPECT_FALSE(env.option("Upload")->isVisible());
    int popups = 0;
    for (QWindow* t : QGuiApplication::topLevelWindows())
        popups += t->objectName() == "galleryOptionsPopup" && t->isVisible() ? 1 : 0;
    EXPECT_EQ(popups, 1);
    env.click(env.option("OpenLocalFile"));
    EXPECT_EQ(env.plrCalls(), QStringList { "openSystemFolder " + uploaded });
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.popup() == nullptr; }, kPlrTestWait));

    // "Rename" opens the name editor with the name, the cursor at its end.
    auto rename = [&](const QString& typed) {
        QQuickItem* editor = env.startRename(0);
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return;
        EXPECT_EQ(editor->property("text").toString(), "clip");
        EXPECT_EQ(editor->property("cursorPosition").toInt(), 4);
        editor->setProperty("text", typed);
        QTest::keyClick(env.window, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    rename("  clip \n"); // unchanged once trimmed: no toast
    EXPECT_FALSE(env.gallery.itemModel().getItemAt(0)->editMode);
    EXPECT_EQ(env.toastText(), "");
    rename("clip:1");
    EXPECT_EQ(env.toastText(), "Video name cannot contain following characters \\ / | ? * < > : \"");
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.item("galleryToast")->opacity() > 0.5; }, kPlrTestWait));
    EXPECT_TRUE(fs::exists(env.folders.momentsDir / "clip.mp4"));
    rename("taken");
    EXPECT_EQ(env.toastText(), "A video with same name already exists");
    rename("");
    EXPECT_EQ(env.toastText(), "Video name cannot be empty");
    rename("Con");
    EXPECT_EQ(env.toastText(), "Video name cannot be a reserved file name");
    rename(QString(10000, QLatin1Char('n')));
    EXPECT_EQ(env.toastText(), "Video name is too long");
    // A good name renames file and row.
    rename("best run");
    EXPECT_TRUE(fs::exists(env.folders.momentsDir / "best run.mp4"));
    EXPECT_TRUE(fs::exists(env.folders.momentsDir / "best run.jpg"));
    EXPECT_FALSE(fs::exists(env.folders.momentsDir / "clip.mp4"));
    EXPECT_EQ(kboTestFindItem(env.item("galleryItem0"), "galleryItemName")->property("text").toString(),
        "best run");
    // Its thumbnail shows from the renamed file (read on a thread of its own:
    // a delete before it is read would leave the picture nothing to read).
    QQuickItem* thumbnail = kboTestFindItem(env.item("galleryItem0"), "galleryThumbnail");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return thumbnail->property("status").toInt() != 2; }, kPlrTestWait)); // Image.Loading
    EXPECT_TRUE(thumbnail->property("source").toUrl().toLocalFile().endsWith("/best run.jpg"));
    EXPECT_EQ(thumbnail->property("status").toInt(), 1); // Image.Ready

    // "Delete" removes the row at once.
    env.openOptions(0);
    env.click(env.option("Delete"));
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.gridCount() == 2; }, kPlrTestWait));
    EXPECT_FALSE(fs::exists(env.folders.momentsDir / "best run.mp4"));
    EXPECT_EQ(env.text("galleryHeaderText"), "2 Moments Captured");
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

// Esc goes to what has the keyboard: the options pop-up, then a name being
// edited (the edit is given up), and only then the window, which closes as
// its close button closes it.
TEST(PlrMediaGalleryWindow, EscClosesThePopUpThenGivesUpTheEditThenClosesTheWindow)
{
    if (plrTestInChild())
        return;
    GalleryWindowEnv env;
    env.add("clip", true);
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
    ASSERT_TRUE(env.open());
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.gridCount() == 1; }, kPlrTestWait));
    // Held a moment, as a hand holds it: the release goes to the window that
    // has the keyboard by then (the pressed one may be gone).
    const auto escape = [](QWindow* pressed) {
        QTest::keyPress(pressed, Qt::Key_Escape);
        QTest::qWait(30);
        if (QWindow* focus = QGuiApplication::focusWindow())
            QTest::keyRelease(focus, Qt::Key_Escape);
        QCoreApplication::processEvents();
    };

    QQuickWindow* options = env.openOptions(0);
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(options));
    escape(options);
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.popup() == nullptr; }, kPlrTestWait));
    ASSERT_FALSE(env.window.isNull());
    EXPECT_TRUE(env.window->isVisible());
    // The keyboard is back in the window (with no window manager it would go nowhere).
    EXPECT_TRUE(QTest::qWaitForWindowActive(env.window));

    QQuickItem* editor = env.startRename(0);
    ASSERT_NE(editor, nullptr);
    editor->setProperty("text", "other");
    escape(env.window);
    EXPECT_FALSE(env.gallery.itemModel().getItemAt(0)->editMode);
    EXPECT_EQ(
        kboTestFindItem(env.item("galleryItem0"), "galleryItemName")->property("text").toString(), "clip");
    EXPECT_TRUE(fs::exists(env.folders.momentsDir / "clip.mp4"));
    EXPECT_FALSE(fs::exists(env.folders.momentsDir / "other.mp4"));
    EXPECT_EQ(env.toastText(), "");
    ASSERT_FALSE(env.window.isNull()); // a close hides the window at once
    EXPECT_TRUE(env.window->isVisible());

    // The window goes as its close button takes it: destroyed, its maker's
    // reference cleared with it.
    escape(env.window);
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.window.isNull(); }, kPlrTestWait));
    EXPECT_EQ(env.maker->property("made").value<QObject*>(), nullptr);
    EXPECT_TRUE(fs::exists(env.folders.momentsDir / "clip.mp4"));
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();
}

} // namespace PlrMediaGalleryWindow_test
