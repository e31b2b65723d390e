// PlrBackend: its construction rules, when its properties notify, the
// RecordMode enumeration for QML, and the window commands of the bars as the
// main window's QML functions and the player's state see them.
#include "plr/base/PlrGlobals.h"
#include "plr/face/PlrBackend.h"
#include "plr/window/PlrUiGeometry.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "testkit/KboTestGui.h"
#include "xpl/Xstr.h"

#include "PlrTestUtil.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackend_test {

namespace {

// The product's data directory and configuration, as the player has them
// when it makes its backend; the configuration closes with the scope.
struct ProductConf {
    // The text is written as configuration lines, for example kbo.country="CN" with its newline.
    // The data directory has to be installed first, because the body opens the kestrabox.conf
    // inside it.
    explicit ProductConf(const std::string& text = "")
        : data(plrTestInstallProduct(text))
    {
        // EXPECT, since an ASSERT cannot return from a constructor: a failed start is reported and
        // the test still runs on.
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    }
    // Closing here lets one test open several configurations in turn, as long as their scopes do
    // not overlap.
    ~ProductConf() { confFini(); }
    std::filesystem::path data;
};

TEST(PlrBackend, TheDiskOptimisationMarkerSetsTheRedDot)
{
    ProductConf product;
    // Each check makes a new backend, so the test covers what a backend shows when made before or
    // after the marker appears, not whether a living one notices the file.
    EXPECT_FALSE(PlrBackend().property("pDiskOptimizationOnboarding").toBool());
    plrTestWriteFile(
        product.data / "Engine" / "diskOptimization_onboarding", ""); // a marker: empty is enough
    EXPECT_TRUE(PlrBackend().property("pDiskOptimizationOnboarding").toBool());
}

TEST(PlrBackend, TheConfiguredCountryHidesThePushNotificationRows)
{
    {
        // The inner scope closes this configuration before the one with a country is opened; both
        // use the same process-wide store.
        ProductConf product;
        EXPECT_TRUE(PlrBackend().property("pPushNotificationSettingVisible").toBool());
    }
    ProductConf product("kbo.country=\"CN\"\n");
    EXPECT_FALSE(PlrBackend().property("pPushNotificationSettingVisible").toBool());
}

TEST(PlrBackend, SettersAlwaysNotifyAndQmlWritesOnlyOnAChange)
{
    ProductConf product;
    PlrBackend b;
    // The spies are attached after construction, so they count only what the calls below emit.
    QSignalSpy rect(&b, &PlrBackend::glWinRectChanged);
    QSignalSpy offsets(&b, &PlrBackend::plrWinOffsetsChanged);
    QSignalSpy input(&b, &PlrBackend::inputWinOffsetsChanged);
    QSignalSpy title(&b, &PlrBackend::titleChanged);
    QSignalSpy initializing(&b, &PlrBackend::settingWindowInitializingChanged);

    // The player's setters emit on every write, the same values included.
    b.setGlWinRect(0, 0, 0, 0);
    b.setGlWinRect(1, 33, 1280, 720);
    b.setPlrWinOffsets(1, 33, 33, 1);
    b.setInputWinOffsets(1, 33, 1280, 720);
    b.setTitle(QString());
    EXPECT_EQ(rect.count(), 2);
    EXPECT_EQ(offsets.count(), 1);
    EXPECT_EQ(input.count(), 1);
    EXPECT_EQ(title.count(), 1);
    // The property hands over the four numbers as a list, in the order of the setter's arguments.
    EXPECT_EQ(b.property("glWinRect").toList(), (QVariantList { 1, 33, 1280, 720 }));

    // A write through the property (QML's way) of the same value emits nothing.
    EXPECT_TRUE(b.setProperty("pSettingWindowInitializing", false));
    EXPECT_EQ(initializing.count(), 0);
    // setProperty returning true means that the property exists and took the type, not that its
    // value changed; the spy tells that. Two writes of true after the initial false give one
    // signal.
    EXPECT_TRUE(b.setProperty("pSettingWindowInitializing", true));
    EXPECT_TRUE(b.setProperty("pSettingWindowInitializing", true));
    EXPECT_EQ(initializing.count(), 1);
    EXPECT_TRUE(b.settingWindowInitializing());
}

TEST(PlrBackend, QmlSeesTheEnumerationAndNoModelUntilItIsHandedOver)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    ProductConf product;
    QQmlEngine engine;
    PlrBackend backend;
    // The name must be in the root context before the component is created, or the bindings on
    // plrBackend would not resolve.
    engine.rootContext()->setContextProperty("plrBackend", &backend);
    QQmlComponent c(&engine);
    // The comparisons are strict: a property the backend did not have would read as undefined and
    // fail both checks.
    c.setData("import QtQuick 2.15\nimport PlrScreenRecord 1.0\n"
              "QtObject {\n"
              "  property int moment: RecordMode.MOMENT\n"
              "  property int normal: RecordMode.NORMAL\n"
              "  property bool recording: plrBackend.pRecordMode === RecordMode.NONE\n"
              "  property bool noModel: plrBackend.pExitPromotionViewModel === null\n"
              "}\n",
        QUrl());
    std::unique_ptr<QObject> o(c.create());
    ASSERT_TRUE(o) << c.errorString().toStdString();
    EXPECT_EQ(o->property("moment").toInt(), 1);
    EXPECT_EQ(o->property("normal").toInt(), 2);
    // True here means that the mode equals NONE, so nothing is being recorded.
    EXPECT_TRUE(o->property("recording").toBool());
    EXPECT_TRUE(o->property("noModel").toBool());
    auto model = std::make_shared<QObject>();
    backend.setExitPromotionViewModel(model);
    EXPECT_EQ(backend.exitPromotionViewModel(), model.get());
}

// A main window whose QML functions record their calls.
class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so the tests can use the window without
        // checking it.
        ASSERT_NE(mApp, nullptr);
        // No guest: its calls (the preferred orientation) fail at once.
        gcallResetForTest();
        gcallLibFini();
        QQmlComponent c(&mEngine);
        // The side bar's function is empty and records nothing, so calls() holds the three window
        // functions alone.
        c.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                  "Window {\n"
                  "  property var calls: []\n"
                  "  function fUiShowMaximized() { calls.push('maximized') }\n"
                  "  function fUiShowNormal() { calls.push('normal') }\n"
                  "  function fUiShowFullscreen(showPopup) { calls.push('fullscreen ' + showPopup) }\n"
                  "  Item { objectName: 'sidebar'\n"
                  "    function fCloseAllPopupsOnOrientationChange() {} }\n"
                  "}\n",
            QUrl());
        mWindow.reset(qobject_cast<QQuickWindow*>(c.create()));
        ASSERT_TRUE(mWindow) << c.errorString().toStdString();
        // The globals outlive a test, so the modes, frame buffer and orientation are set afresh
        // for each one.
        PlrGlobals& g = plrGlobals();
        g.mainWindow = mWindow.get();
        g.backend = &mBackend;
        g.maximized = g.fullScreen = false;
        g.fbWidth = 1280;
        g.fbHeight = 720;
        g.fbAspect = 1280.0f / 720.0f;
        g.orientation = 0;
    }
    void TearDown() override
    {
        // The globals hold plain pointers to members of this fixture. TearDown runs before those
        // members are destroyed, so clearing them here leaves nothing dangling for the next test.
        plrGlobals().mainWindow = nullptr;
        plrGlobals().backend = nullptr;
        gcallResetForTest();
    }
    // The record grows through the whole test and is not cleared between steps.
    QStringList calls() const { return mWindow->property("calls").toStringList(); }

    QApplication* mApp = kboTestGuiApp(); // before the engine
    ProductConf mProduct;
    QQmlEngine mEngine;
    // Members are destroyed in reverse order, so the window goes before the engine that made it.
    std::unique_ptr<QQuickWindow> mWindow;
    PlrBackend mBackend;
};

TEST_F(WindowCommands, FullScreenReturnsToTheModeItCameFrom)
{
    PlrGlobals& g = plrGlobals();
    mBackend.onMaximizeClicked();
    EXPECT_TRUE(g.maximized);
    // The argument is passed on to the QML as showPopup; it does not choose between entering and
    // leaving. The current mode decides that, so the next call, with false, leaves full screen.
    mBackend.onFullscreenClicked(true);
    EXPECT_TRUE(g.fullScreen);
    mBackend.onFullscreenClicked(false);
    EXPECT_FALSE(g.fullScreen);
    EXPECT_TRUE(g.maximized); // the maximised flag survives full screen
    mBackend.onRestoreClicked();
    // Now neither maximised nor full screen: the first call enters ("fullscreen false") and the
    // second leaves to "normal", because the restore cleared the maximised flag.
    mBackend.onFullscreenClicked(false);
    mBackend.onFullscreenClicked(false);
    EXPECT_EQ(calls(),
        (QStringList {
            "maximized", "fullscreen true", "maximized", "normal", "fullscreen false", "normal" }));
    EXPECT_FALSE(g.maximized);

    mBackend.setWindowMaximizedState(true);
    mBackend.setWindowMinimizedState(true);
    EXPECT_TRUE(g.maximized);
    EXPECT_TRUE(g.minimized);
    EXPECT_EQ(calls().size(), 6); // the QML's own reports call nothing back
}

TEST_F(WindowCommands, RotationGoesToTheOtherQuarterAndTheAspectFollows)
{
    PlrGlobals& g = plrGlobals();
    struct Case {
        int from, to;
        float aspect;
    };
    // From 0 or 2 the turn goes to 1, from 1 or 3 to 0. Each case expects the other aspect than
    // the one before it left (0.5625, then about 1.778), so an aspect that was not updated fails.
    const Case cases[] = { { 0, 1, 720.0f / 1280.0f }, { 1, 0, 1280.0f / 720.0f }, { 2, 1, 720.0f / 1280.0f },
        { 3, 0, 1280.0f / 720.0f } };
    for (const Case& c : cases) {
        g.orientation = c.from;
        mBackend.onRotateClicked();
        EXPECT_EQ(g.orientation, c.to) << c.from;
        EXPECT_FLOAT_EQ(g.fbAspect, c.aspect) << c.from;
        // The ratio must be the float widened to double. 1280.0 / 720.0 worked out in double
        // differs from it by more than this comparison allows.
        EXPECT_DOUBLE_EQ(mBackend.getAspectedRatio(), static_cast<double>(c.aspect));
        // The configured frame buffer decides, not the turn.
        EXPECT_EQ(mBackend.getOrientation(), 0);
    }
    // Only the two sizes change here, while the orientation stays 0 from the last case: a frame
    // buffer higher than wide is enough for 1.
    g.fbWidth = 720;
    g.fbHeight = 1280;
    EXPECT_EQ(mBackend.getOrientation(), 1);
}

TEST_F(WindowCommands, TheMarginsAreStoredAndTheSideBarMovesTheDisplayOnlyWhenMaximised)
{
    PlrGlobals& g = plrGlobals();
    // Four margins in the order of PlrMargins, then the minimum width.
    mBackend.setBackendUiParams(1, 33, 33, 1, 244);
    EXPECT_EQ(g.margins, (PlrMargins { 1, 33, 33, 1 }));
    EXPECT_EQ(g.minimumWidth, 244);

    QSignalSpy moved(&mBackend, &PlrBackend::glWinRectChanged);
    mBackend.onSidebarVisibilityChanged();
    EXPECT_EQ(moved.count(), 0); // windowed: the window resizes itself
    g.maximized = true;
    mBackend.onSidebarVisibilityChanged();
    EXPECT_EQ(moved.count(), 1);
}

TEST(PlrBackendShortcut, RestoringDefaultsDropsEveryPendingChangeAndCommitsTheDefaults)
{
    ProductConf product;
    PlrBackend backend;
    ASSERT_EQ(confSetString("kbo.shortcut.go_back", "Ctrl + X"), 0);
    ASSERT_EQ(confSetString("kbo.shortcut.go_home", "Ctrl + Y"), 0);
    // Both shortcuts are committed first, so the revert has stored values to replace or to keep.
    ASSERT_EQ(confCommit(), 0);
    confSetString("kbo.country", "DE"); // pending, of another page
    backend.revertDefaultShortcuts({ "kbo.shortcut.go_back" });
    EXPECT_FALSE(confIsModified());
    // Discarding drops whatever is only pending, so the reads below show what was committed. Had
    // the revert merely set the default, "Ctrl + X" would be back.
    confDiscard();
    EXPECT_EQ(confGetString("kbo.shortcut.go_back"), "Ctrl + Shift + 2");
    EXPECT_EQ(confGetString("kbo.shortcut.go_home"), "Ctrl + Y"); // not listed
    EXPECT_EQ(confGetString("kbo.country"), "");
    // An empty list still drops what is pending.
    confSetString("kbo.country", "DE");
    backend.revertDefaultShortcuts({});
    EXPECT_FALSE(confIsModified());
    EXPECT_EQ(confGetString("kbo.country"), "");
}

} // namespace

} // namespace PlrBackend_test
