// The player window's side bar, top bar and main window (qrc:/plr.qml) with
// a recording "plrBackend" and the real settings backend: the functions the
// player calls by name, and the controls that reach the backend's commands.
#include "UiBarsRecorder.h"

#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"
#include "xwin/XwinMsg.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QWheelEvent>

#include <algorithm>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace UiPlayerBars_test {

namespace {

class UiPlayerBars : public UiSettingsTest {
protected:
    void SetUp() override
    {
        UiSettingsTest::SetUp();
        uiSetContextProperty(QStringLiteral("plrBackend"), &bars_);
    }

    // The main window, tall enough for every side-bar button to show.
    QQuickWindow* mainWindow() { return openPlayerWindow(QSize(960, 1000)); }

    static void click(QQuickWindow* w, const char* name)
    {
        QQuickItem* item = uiTestItem(w, name, true);
        ASSERT_NE(item, nullptr) << name;
        // Where a hand sees it: once the bar has laid out what the last click changed.
        QCoreApplication::processEvents();
        QTest::mouseClick(w, Qt::LeftButton, {}, item->mapToScene(QPointF(8, 8)).toPoint());
    }

    // The visible top-level window of that object name.
    static QQuickWindow* shown(const char* name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->objectName() == QLatin1String(name))
                return qobject_cast<QQuickWindow*>(w);
        return nullptr;
    }

    // The text of the toast shown, or "".
    static QString toast()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->property("pToastMessage").isValid())
                return w->property("pToastMessage").toString();
        return {};
    }

    bool calledLast(const std::string& call) const
    {
        return !bars_.calls.empty() && bars_.calls.back() == call;
    }

    UiBarsRecorder bars_;
};

TEST_F(UiPlayerBars, TheSideBarsFunctionsThePlayerCallsDoWhatTheirShortcutsSay)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* bar = w->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(bar, nullptr);
    const struct {
        const char* function;
        QVariantList args;
        std::string call; // the backend's, or ""
        QString toast; // shown, or ""
    } cases[] = {
        { "fTrimMemoryClick", {}, "onTrimMemoryClicked", "" },
        { "fRequestMuteUnmute", {}, "muteUnmuteVolume", "" },
        { "fHandleScreenRecordingShortcut", {}, "startRecording:1", "" },
        { "fInstallApkFile", { QStringLiteral("file:///home/u/My%20game.apk") },
            "onInstallApkClicked:/home/u/My game.apk", "" },
        { "fToggleGameControlsState", { false }, "", "Game controls disabled" },
        { "fToggleGameControlsVisibility", { true }, "", "On-screen controls shown" },
        { "fToggleMediaLoaderState", { false, QStringLiteral("Your moment is saved.") }, "",
            "Your moment is saved." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        bars_.calls.clear();
        call(bar, c.function, c.args);
        if (!c.call.empty()) {
            EXPECT_EQ(bars_.calls, std::vector<std::string> { c.call });
        }
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(uiTestWaitFor([&] { return toast() == c.toast; })) << toast().toStdString();
        }
    }
    // The states the bar keeps: airplane mode as the shortcut set it (its
    // button switches from there), the media loader while a moment saves.
    call(bar, "fToggleAirplaneModeSetting", { true });
    EXPECT_TRUE(bar->property("pAirplaneMode").toBool());
    click(w, "sidebarAirplaneMode");
    EXPECT_TRUE(calledLast("setAirplaneModeSetting:0"));
    EXPECT_FALSE(bar->property("pAirplaneMode").toBool());
    call(bar, "fToggleMediaLoaderState", { true, QString() });
    EXPECT_TRUE(bar->property("pMediaLoading").toBool());
    call(bar, "fToggleGamepadControlsState", { false });
    EXPECT_FALSE(bar->property("pGamepadControlsSelected").toBool());
    EXPECT_TRUE(call(bar, "fGetInstallApkBtnEnabled").toBool());
    EXPECT_TRUE(call(bar, "fGetEcoModeBtnEnabled").toBool());
}

// A window too low for every side-bar button shows an arrow at the end that
// has more of them, and a click on it scrolls them on; tall enough, none.
// The arrows stand outside the buttons' view: a click on one never reaches a
// button, neither under it nor after it has gone at the end.
TEST_F(UiPlayerBars, TheSideBarShowsThatItsButtonsGoOnAndScrollsOnAClick)
{
    QQuickWindow* w = openPlayerWindow(QSize(960, 360));
    ASSERT_NE(w, nullptr);
    QQuickItem* below = uiTestItem(w, "sidebarMoreBelow", false);
    QQuickItem* above = uiTestItem(w, "sidebarMoreAbove", false);
    ASSERT_NE(below, nullptr);
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(uiTestWaitFor([&] { return below->isVisible(); }));
    EXPECT_FALSE(above->isVisible());
    QQuickItem* view = uiTestItem(w, "sidebarButtonsView", false);
    ASSERT_NE(view, nullptr);
    // Every button shows whole or not at all: none is cut at an end of the
    // view (a sliver of an icon above the arrow).
    const auto cutButtons = [&] {
        const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        int cut = 0;
        for (QQuickItem* b : uiTestItems(w))
            if (b->objectName().startsWith(QLatin1String("sidebar")) && b->isVisible()
                && view->isAncestorOf(b)) {
                const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
                cut += shown.intersects(r)
                    && (r.top() < shown.top() - 0.5 || r.bottom() > shown.bottom() + 0.5);
            }
        return cut;
    };
    EXPECT_EQ(cutButtons(), 0);
    // The wheel scrolls by whole buttons too.
    const QPoint inView = view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint();
    QWheelEvent wheel(inView, w->mapToGlobal(inView), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &wheel);
    EXPECT_GT(view->property("contentY").toDouble(), 0);
    EXPECT_EQ(cutButtons(), 0);
    // Clicked at one spot until the last button shows: the arrow below
    // goes, the one above has come, and no command ran.
    bars_.calls.clear();
    const QPoint spot = below->mapToScene(QPointF(below->width() / 2, below->height() / 2)).toPoint();
    for (int i = 0; i < 30 && below->isVisible(); ++i) {
        QTest::mouseClick(w, Qt::LeftButton, {}, spot);
        EXPECT_EQ(cutButtons(), 0) << i;
    }
    EXPECT_FALSE(below->isVisible());
    EXPECT_TRUE(above->isVisible());
    // Once more at the same spot, as a hand clicks on: nothing under it.
    for (const int y : { spot.y() - 5, spot.y(), spot.y() + 5 })
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(spot.x(), y));
    EXPECT_EQ(bars_.calls, std::vector<std::string> {});
    // The buttons' view lies between the two arrows: none covers an icon.
    EXPECT_GE(view->mapToScene(QPointF(0, 0)).y(), above->mapToScene(QPointF(0, above->height())).y());
    EXPECT_LE(view->mapToScene(QPointF(0, view->height())).y(), below->mapToScene(QPointF(0, 0)).y());
    // Whatever the window's height, the view ends where a button ends.
    for (int height = 340; height <= 420; height += 6) {
        w->resize(960, height);
        ASSERT_TRUE(uiTestWaitFor([&] { return w->height() == height; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(cutButtons(), 0) << height;
    }
    w->resize(960, 1000);
    EXPECT_TRUE(uiTestWaitFor([&] { return !below->isVisible() && !above->isVisible(); }));
}

// The volume buttons open the volume pop-up left of the bar, level with
// them, wherever the bar's buttons are.
TEST_F(UiPlayerBars, TheVolumePopUpOpensBesideTheVolumeButtons)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    click(w, "sidebarVolumeUp");
    EXPECT_TRUE(calledLast("onVolumeUp"));
    QQuickWindow* popup = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] { return (popup = shown("volumePopup")) != nullptr; }));
    QQuickItem* up = uiTestItem(w, "sidebarVolumeUp", true);
    QQuickItem* down = uiTestItem(w, "sidebarVolumeDown", true);
    ASSERT_TRUE(up && down);
    const int top = w->mapToGlobal(up->mapToScene(QPointF(0, 0)).toPoint()).y();
    const int bottom = w->mapToGlobal(down->mapToScene(QPointF(0, down->height())).toPoint()).y();
    const int middle = popup->y() + popup->height() / 2;
    EXPECT_GE(middle, top);
    EXPECT_LE(middle, bottom);
    EXPECT_LE(popup->x() + popup->width(), w->mapToGlobal(up->mapToScene(QPointF(0, 0)).toPoint()).x());
}

TEST_F(UiPlayerBars, TheEcoModePopupSwitchesEcoModeItsFrameRateAndItsSound)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    click(w, "sidebarEcoMode");
    QQuickWindow* popup = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] { return (popup = shown("ecoModePopup")) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, UI_TEST_WAIT_MS));
    QQuickItem* fps = uiTestItem(popup, "ecoModeFps");
    QQuickItem* sound = uiTestItem(popup, "ecoModeSound");
    ASSERT_TRUE(fps && sound);
    EXPECT_EQ(fps->property("value").toInt(), 5); // the stored rate
    EXPECT_FALSE(sound->isEnabled()); // only in eco mode

    // Off: a new rate is kept for later, the game's own rate stays.
    bars_.calls.clear();
    fps->setProperty("realValue", 12);
    EXPECT_TRUE(bars_.calls.empty());
    confDiscard();
    EXPECT_EQ(confGetInstanceI32("eco_mode_max_fps"), 12);

    QQuickItem* eco = uiTestItem(popup, "ecoModeSwitch");
    ASSERT_NE(eco, nullptr);
    QTest::mouseClick(popup, Qt::LeftButton, {}, eco->mapToScene(QPointF(10, eco->height() / 2)).toPoint());
    EXPECT_TRUE(calledLast("enableEcoMode:1 12"));
    EXPECT_TRUE(w->property("ecoMode").toBool());
    EXPECT_EQ(toast(), QString()); // the switch in view says it
    // On: the rate applies at once, and the sound may play.
    fps->setProperty("realValue", 20);
    EXPECT_TRUE(calledLast("setEcoModeMaxFps:20"));
    ASSERT_TRUE(sound->isEnabled());
    QTest::mouseClick(
        popup, Qt::LeftButton, {}, sound->mapToScene(QPointF(10, sound->height() / 2)).toPoint());
    EXPECT_TRUE(calledLast("forceMuteUnmute:0"));
    // The shortcut turned it off meanwhile: the pop-up follows, and a toast
    // says so; on again, with the rate it runs at.
    call(w, "fToggleEcoMode", { false });
    EXPECT_FALSE(eco->property("checked").toBool());
    EXPECT_TRUE(uiTestWaitFor([] { return toast() == "Eco mode is off"; }));
    call(w, "fToggleEcoMode", { true });
    const QString on = QStringLiteral("Eco mode is on: the game runs at %1 fps, without sound")
                           .arg(confGetInstanceI32("eco_mode_max_fps"));
    EXPECT_TRUE(uiTestWaitFor([&] { return toast() == on; })) << toast().toStdString();
}

TEST_F(UiPlayerBars, TheGameOrientationIsSetOnlyOnceTheUserAgreesToARestart)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString title = QStringLiteral("Restart the game?");
    for (const char* answer : { "Cancel", "Restart game" }) {
        SCOPED_TRACE(answer);
        click(w, "sidebarGameOrientation");
        QQuickWindow* popup = nullptr;
        ASSERT_TRUE(uiTestWaitFor([&] { return (popup = shown("gameOrientationPopup")) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, UI_TEST_WAIT_MS));
        QQuickItem* portrait = uiTestItem(popup, "orientationPortrait", true);
        ASSERT_NE(portrait, nullptr);
        bars_.calls.clear();
        QTest::mouseClick(popup, Qt::LeftButton, {}, portrait->mapToScene(QPointF(10, 10)).toPoint());
        ASSERT_TRUE(waitForPrompt(title));
        EXPECT_TRUE(bars_.calls.empty());
        ASSERT_TRUE(choose(title, QString::fromLatin1(answer)));
    }
    EXPECT_EQ(bars_.calls, std::vector<std::string> { "setGameOrientation:Portrait" });
    // The pop-up says which way the player's own screen stands, as it opens.
    for (int orientation : { 1, 0 }) {
        bars_.playerOrientation = orientation;
        click(w, "sidebarGameOrientation");
        QQuickWindow* popup = nullptr;
        ASSERT_TRUE(uiTestWaitFor([&] { return (popup = shown("gameOrientationPopup")) != nullptr; }));
        QQuickItem* said = uiTestItem(popup, "playerOrientation", true);
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(said->property("text").toString(),
            orientation == 1 ? QStringLiteral("The player's screen is portrait.")
                             : QStringLiteral("The player's screen is landscape."));
        popup->close();
    }
    // Not an installed game: nothing to choose.
    bars_.orientationSupported = false;
    click(w, "sidebarGameOrientation");
    QQuickWindow* popup = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] { return (popup = shown("gameOrientationPopup")) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, UI_TEST_WAIT_MS));
    EXPECT_EQ(uiTestItem(popup, "orientationPortrait", true), nullptr);
    popup->close();
}

TEST_F(UiPlayerBars, ClosingAsksForFeedbackOnceAGameAndThenCloses)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* bar = w->findChild<QObject*>(QStringLiteral("topbar"));
    ASSERT_NE(bar, nullptr);
    const QString title = QStringLiteral("How was Space Game?");
    call(bar, "fShowFeedbackPopup",
        { QStringLiteral("com.example.game"), QStringLiteral("Space Game"), true });
    click(w, "close");
    ASSERT_TRUE(waitForPrompt(title));
    EXPECT_EQ(bars_.calls.back(), "addToFeedbackPopupIgnoredList:com.example.game");
    ASSERT_TRUE(choose(title, QStringLiteral("Share feedback")));
    EXPECT_TRUE(uiTestWaitFor([&] { return calledLast("onCloseCalled"); }));
    EXPECT_TRUE(bars_.called("openAppSurvey:com.example.game"));
    // Asked once: the next close closes at once.
    bars_.calls.clear();
    click(w, "close");
    EXPECT_EQ(bars_.calls, (std::vector<std::string> { "logUIAction:Topbar close", "onCloseCalled" }));
    EXPECT_EQ(prompt(title), nullptr);
}

TEST_F(UiPlayerBars, AWindowManagersCloseRequestAsksAndOnlyTheAnswerCloses)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString title = QStringLiteral("Close KestraBox?");
    // A window manager that keeps Alt+F4 for itself sends a close request
    // (WM_DELETE_WINDOW), as QWindow::close does: the window stays and asks.
    for (const char* answer : { "Cancel", "Close" }) {
        SCOPED_TRACE(answer);
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        ASSERT_TRUE(waitForPrompt(title));
        EXPECT_FALSE(bars_.called("onCloseCalled"));
        ASSERT_TRUE(choose(title, QString::fromLatin1(answer)));
    }
    EXPECT_TRUE(uiTestWaitFor([&] { return calledLast("onCloseCalled"); }));
    EXPECT_TRUE(w->isVisible()); // the player's stop hides it
    // At log-off or shutdown (the session asked first) nobody answers: the
    // player stops at once.
    bars_.calls.clear();
    XwinMsg msg;
    msg.message = XWIN_WM_QUERYENDSESSION;
    UiNativeEventFilter::handleMessage(msg);
    EXPECT_FALSE(w->close());
    uiResetOsShuttingDownForTest();
    EXPECT_EQ(bars_.calls, std::vector<std::string> { "onCloseCalled" });
    EXPECT_EQ(prompt(title), nullptr);
}

TEST_F(UiPlayerBars, TheTopBarsMenuAndButtonsReachTheirCommands)
{
    bars_.quickLaunch = true;
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const struct {
        const char* entry;
        std::string call;
    } entries[] = {
        { "menuQuickLaunch", "launchAndArrangeAllInstances" },
        { "menuMuteAll", "enableMuteModeForRunningInstances:1" },
        { "menuMuteAll", "enableMuteModeForRunningInstances:0" },
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.call);
        click(w, "menu");
        QQuickWindow* menu = nullptr;
        ASSERT_TRUE(uiTestWaitFor([&] { return (menu = shown("topBarMenu")) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, UI_TEST_WAIT_MS));
        QQuickItem* item = uiTestItem(menu, e.entry, true);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, item->mapToScene(QPointF(20, 10)).toPoint());
        EXPECT_TRUE(bars_.called(e.call));
        bars_.calls.clear();
        EXPECT_TRUE(uiTestWaitFor([&] { return shown("topBarMenu") == nullptr; }));
    }
    // "Fix window size" is a switch: the window's border stops resizing it
    // (the setting every instance reads; the others are told), and the
    // entry shows it on; the second time it is off again.
    EXPECT_FALSE(confGetBool("kbo.fixed_window_size"));
    for (const bool fixedBefore : { false, true }) {
        SCOPED_TRACE(fixedBefore);
        click(w, "menu");
        QQuickWindow* menu = nullptr;
        ASSERT_TRUE(uiTestWaitFor([&] { return (menu = shown("topBarMenu")) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, UI_TEST_WAIT_MS));
        QQuickItem* toggle = uiTestItem(menu, "menuFixWindowSizeSwitch", true);
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->property("checked").toBool(), fixedBefore);
        QQuickItem* item = uiTestItem(menu, "menuFixWindowSize", true);
        QTest::mouseClick(menu, Qt::LeftButton, {}, item->mapToScene(QPointF(20, 10)).toPoint());
        EXPECT_EQ(confGetBool("kbo.fixed_window_size"), !fixedBefore);
        EXPECT_TRUE(bars_.called("reloadConfInAllInstances"));
        bars_.calls.clear();
        EXPECT_TRUE(uiTestWaitFor([&] { return shown("topBarMenu") == nullptr; }));
    }
    // Without Quick Launch the entry is not offered.
    bars_.quickLaunch = false;
    click(w, "menu");
    QQuickWindow* menu = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] { return (menu = shown("topBarMenu")) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, UI_TEST_WAIT_MS));
    EXPECT_EQ(uiTestItem(menu, "menuQuickLaunch", true), nullptr);
    menu->close();

    click(w, "cursorLock");
    EXPECT_TRUE(calledLast("onLockMouseCursorClicked"));
    // The mini player: no side bar, pinned, then the backend sizes it;
    // unpinned there, it is counted.
    bars_.calls.clear();
    click(w, "miniPlayer");
    EXPECT_FALSE(w->property("pSideBarShown").toBool());
    EXPECT_TRUE(w->flags().testFlag(Qt::WindowStaysOnTopHint));
    const auto at = [&](const char* call) {
        return std::find(bars_.calls.begin(), bars_.calls.end(), std::string(call)) - bars_.calls.begin();
    };
    ASSERT_TRUE(bars_.called("resizeToMiniPlayer"));
    EXPECT_LT(at("setPinToTop:1"), at("resizeToMiniPlayer"));
    // Its button again brings the window back: the side bar, no pin, and
    // the player puts the window where it was.
    bars_.calls.clear();
    click(w, "miniPlayer");
    EXPECT_TRUE(bars_.called("leaveMiniPlayer:1"));
    EXPECT_TRUE(w->property("pSideBarShown").toBool());
    EXPECT_FALSE(w->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(bars_.called("resizeToMiniPlayer"));
    // Maximised from the mini player, the restore comes back to the window
    // the mini player came from.
    click(w, "miniPlayer");
    call(w, "fUiShowMaximized");
    EXPECT_TRUE(bars_.called("leaveMiniPlayer:0"));
    EXPECT_EQ(w->property("pWindowed").toRectF(), QRectF(10, 20, 300, 200));
    call(w, "fUiShowNormal");
    // Unpinned in the mini player, it is counted.
    click(w, "miniPlayer");
    bars_.calls.clear();
    click(w, "pinToTop");
    ASSERT_TRUE(bars_.called("setPinToTop:0"));
    EXPECT_LT(at("sendMiniModeStats:1"), at("setPinToTop:0"));
}

TEST_F(UiPlayerBars, TheMainWindowsPromptsTipsAndBootDuration)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    // Raw mode: the warning, and at boot it is not asked again.
    confSetBool("kbo.show_raw_mode_warning", true);
    confCommit();
    call(w, "fShowRawModeWarning", { true });
    EXPECT_TRUE(calledLast("showRawModeWarningPopup"));
    confDiscard();
    EXPECT_FALSE(confGetBool("kbo.show_raw_mode_warning"));
    call(w, "fUpdateForRawMode");
    click(w, "rawModeWarning");
    EXPECT_TRUE(calledLast("showRawModeWarningPopup"));

    call(w, "fUiShowPanControlTooltip", { QStringLiteral("F1") });
    EXPECT_TRUE(uiTestWaitFor([] { return toast() == "Press F1 to aim and look around with the mouse"; }));

    const QString cameras = QStringLiteral("Multiple cameras detected");
    call(w, "fShowMultipleCameraDetectedPrompt");
    call(w, "fShowMultipleCameraDetectedPrompt");
    ASSERT_TRUE(waitForPrompt(cameras));
    int open = 0;
    for (QWindow* x : QGuiApplication::topLevelWindows())
        open += x->isVisible() && x->title() == cameras;
    EXPECT_EQ(open, 1);
    ASSERT_TRUE(choose(cameras, QStringLiteral("Okay")));

    // The boot's progress expects the last boot's duration and stores this one.
    QObject* boot = nullptr;
    for (QQuickItem* i : uiTestItems(w))
        if (i->property("pExpectedMs").isValid())
            boot = i;
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->property("pExpectedMs").toInt(), 12000);
    // The bar follows the boot's steps: at once to each step, creeping
    // toward the next one meanwhile but never to it, never back; the line
    // above it says what the boot does.
    QObject* bar = uiTestItem(w, "bootProgressBar");
    QObject* stage = uiTestItem(w, "bootStage");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(stage, nullptr);
    auto value = [&] { return bar->property("value").toReal(); };
    EXPECT_EQ(stage->property("text").toString(), QStringLiteral("Starting the virtual machine…"));
    EXPECT_LT(value(), 0.15);
    call(w, "fSetBootProgress", { 0.3, 0.41, 1 });
    EXPECT_TRUE(uiTestWaitFor([&] { return value() >= 0.3; })) << value();
    EXPECT_EQ(stage->property("text").toString(), QStringLiteral("Starting Android…"));
    QTest::qWait(400);
    EXPECT_LT(value(), 0.41);
    call(w, "fSetBootProgress", { 0.15, 0.3, 0 }); // late: the bar stays
    QTest::qWait(400);
    EXPECT_GE(value(), 0.3);
    EXPECT_EQ(stage->property("text").toString(), QStringLiteral("Starting Android…"));
    call(w, "fSetBootProgress", { 0.85, 0.97, 2 });
    EXPECT_TRUE(uiTestWaitFor([&] { return value() >= 0.85; })) << value();
    EXPECT_EQ(stage->property("text").toString(), QStringLiteral("Opening the home screen…"));
    QTest::qWait(20);
    call(w, "fUiHideBootProgressBar", { false });
    confDiscard();
    EXPECT_GT(confGetInstanceI32("boot_duration"), 0);
    // Full screen offers to open the game so every time.
    call(w, "fUiShowFullscreen", { false });
    EXPECT_TRUE(uiTestWaitFor([] { return toast() == "Open this game in full screen every time?"; }));
    call(w, "fUiShowNormal");
}

TEST_F(UiPlayerBars, TheBootAsksAboutTheAdsOnlyWhenItsDataOffersThemBack)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString boot = QStringLiteral("Ads are off");
    const QString info = QStringLiteral("About these ads");
    call(w, "fUiHideBootProgressBar", { false });
    EXPECT_EQ(prompt(boot), nullptr);
    EXPECT_EQ(prompt(info), nullptr);
    // The boot-time data offers the ads back: the prompt, once at a time,
    // whose every answer is counted; turned on, they are on for good.
    const struct {
        const char* button; // "": its close button
        std::string answer;
        bool adsOn;
    } answers[] = {
        { "Keep off", "disable", false },
        { "", "close", false },
        { "Turn on", "enable", true },
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.answer);
        writeConf("kbo.enable_programmatic_ads=\"0\"\n");
        bars_.calls.clear();
        call(w, "fUiHideBootProgressBar", { true });
        ASSERT_TRUE(waitForPrompt(boot));
        call(w, "fShowAdsInfoPrompt", { false });
        EXPECT_EQ(prompt(info), nullptr);
        if (*a.button)
            ASSERT_TRUE(choose(boot, QString::fromLatin1(a.button)));
        else
            prompt(boot)->close();
        EXPECT_TRUE(uiTestWaitFor([&] { return prompt(boot) == nullptr; }));
        EXPECT_EQ(bars_.calls,
            std::vector<std::string> { "sendDisplayAdsStats:reset_setting_popup_click " + a.answer });
        // The same answer as the ads preference it is.
        auto answered = [&] {
            std::vector<std::string> got;
            for (const CldTestSent& s : cldTestSent())
                if (s.path == "/qv_suite/setting_stats"
                    && s.field("event_type") == "programmatic_ads_preference_popup")
                    got.push_back(s.field("sub_event_type") + " " + s.field("arg1"));
            return got;
        };
        EXPECT_TRUE(uiTestWaitFor([&] { return !answered().empty(); }));
        EXPECT_EQ(answered(), std::vector<std::string> { "allow_ads " + a.answer + "_btn_clicked" });
        cldTestReset();
        // Stored, as the preferences page stores it.
        EXPECT_EQ(kboTestReadFile(dir_ / "kestrabox.conf").find("kbo.enable_programmatic_ads=\"1\"")
                != std::string::npos,
            a.adsOn);
    }
    // A banner's info icon asks what the ads are, uncounted; its settings
    // open once it has gone (a prompt behind them could not close).
    bars_.calls.clear();
    call(w, "fShowAdsInfoPrompt", { false });
    ASSERT_TRUE(waitForPrompt(info));
    ASSERT_TRUE(choose(info, QStringLiteral("Open settings")));
    QQuickWindow* settings = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] { return (settings = shown("settingsWindow")) != nullptr; }));
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(info) == nullptr; }));
    // Not over the settings.
    call(w, "fShowAdsInfoPrompt", { false });
    EXPECT_EQ(prompt(info), nullptr);
    settings->close();
    ASSERT_TRUE(uiTestWaitFor([&] { return shown("settingsWindow") == nullptr; }));
    call(w, "fShowAdsInfoPrompt", { false });
    ASSERT_TRUE(waitForPrompt(info));
    ASSERT_TRUE(choose(info, QStringLiteral("Okay")));
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(info) == nullptr; }));
    EXPECT_TRUE(std::none_of(bars_.calls.begin(), bars_.calls.end(),
        [](const std::string& c) { return c.rfind("sendDisplayAdsStats", 0) == 0; }));
}

TEST_F(UiPlayerBars, TheMomentsControlsFollowTheModeAndAskTheBackend)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* top = w->findChild<QObject*>(QStringLiteral("topbar"));
    ASSERT_NE(top, nullptr);

    // Over the home screen moments are not offered: a hint, no call.
    bars_.foreground = QStringLiteral("com.kestrabox.launcher");
    click(w, "sidebarMomentsSwitch");
    EXPECT_FALSE(bars_.called("handleMomentsToggled:1"));
    EXPECT_TRUE(uiTestWaitFor([] { return toast() == "Open a game to turn moments on"; }));
    EXPECT_FALSE(uiTestItem(w, "sidebarMomentsSwitch", true)->property("checked").toBool());
    bars_.foreground = QStringLiteral("com.example.game");

    // Off: the switch asks for moments; no save button, no indicator.
    EXPECT_EQ(uiTestItem(w, "sidebarSaveMoment", true), nullptr);
    click(w, "sidebarMomentsSwitch");
    EXPECT_TRUE(calledLast("handleMomentsToggled:1"));
    // The switch follows the backend's mode, not the click.
    EXPECT_FALSE(uiTestItem(w, "sidebarMomentsSwitch", true)->property("checked").toBool());

    // On: the save button asks for a moment; the top bar says moments record.
    bars_.setRecordMode(1);
    EXPECT_TRUE(uiTestItem(w, "sidebarMomentsSwitch", true)->property("checked").toBool());
    // The button takes its place below the switch at the next layout.
    ASSERT_TRUE(uiTestWaitFor([w] {
        QQuickItem* save = uiTestItem(w, "sidebarSaveMoment", true);
        QQuickItem* moments = uiTestItem(w, "sidebarMomentsSwitch", true);
        return save && moments
            && save->mapToScene(QPointF()).y() >= moments->mapToScene(QPointF(0, moments->height())).y();
    }));
    click(w, "sidebarSaveMoment");
    EXPECT_TRUE(calledLast("addScreenMoment"));
    EXPECT_EQ(top->property("pStatusText").toString(), QStringLiteral("Moments on"));
    EXPECT_NE(uiTestItem(w, "recordingDot", true), nullptr);
    // The cursor locked meanwhile: the bar tells both, the way out too.
    call(w, "fUiEnableMouseCursorLock", { true });
    EXPECT_EQ(top->property("pStatusText").toString(),
        QString::fromUtf8("Moments on \u00b7 Cursor locked \u00b7 press Esc to release it"));
    call(w, "fUiEnableMouseCursorLock", { false });
    EXPECT_EQ(top->property("pStatusText").toString(), QStringLiteral("Moments on"));
    call(w, "fCloseMomentsNotificationWindow");
    QObject* bar = w->findChild<QObject*>(QStringLiteral("sidebar"));
    EXPECT_FALSE(bar->property("pMomentsNotificationVisible").toBool());
    call(bar, "fShowMomentRunningToast",
        { QStringLiteral("Moment is being processed, cannot save a new Moment") });
    EXPECT_TRUE(
        uiTestWaitFor([] { return toast() == "Moment is being processed, cannot save a new Moment"; }));
    click(w, "sidebarMomentsSwitch");
    EXPECT_TRUE(calledLast("handleMomentsToggled:0"));

    EXPECT_EQ(uiTestItem(w, "topbarStopRecording", true), nullptr); // moments are no recording

    // A plain recording: the clock, from the start of each mode, and the
    // top bar's button that stops it.
    bars_.setRecordMode(2);
    call(top, "fHandleScreenRecordingStateChanged");
    EXPECT_EQ(top->property("pStatusText").toString(), QStringLiteral("Recording 00:00"));
    click(w, "topbarStopRecording");
    EXPECT_TRUE(calledLast("startRecording:0"));
    bars_.setRecordMode(0);
    EXPECT_EQ(uiTestItem(w, "recordingDot", true), nullptr);
    EXPECT_EQ(uiTestItem(w, "topbarStopRecording", true), nullptr);
    // A macro being recorded is no screen recording: its control says which.
    call(top, "fMacroControlVisibility", { true, true, true });
    QQuickItem* macro = uiTestItem(w, "macroControlText", true);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->property("text").toString(), QStringLiteral("Recording a macro"));
    call(top, "fMacroControlVisibility", { false, false, false });

    // The backend's questions: each first button goes on with its command.
    struct Case {
        const char* function;
        QVariantList args;
        QString title, first;
        std::string call;
    } cases[] = {
        { "fShowLowDiskSpaceDialog", { true }, "Low disk space", "Record anyway", "startMomentMode" },
        { "fShowLowDiskSpaceDialog", { false }, "Low disk space", "Record anyway", "recordScreen" },
        { "fShowDisableMomentsDialog", {}, "Turn moments off first", "Turn moments off",
            "handleMomentsToggled:0" },
        { "fShowDisableRecordingDialog", {}, "Stop the recording first", "Stop recording",
            "startRecording:0" },
        { "fShowSigninRequiredDialog", {}, "Sign in to use moments", "Sign in", "signinToZinTra" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        call(w, c.function, c.args);
        ASSERT_TRUE(waitForPrompt(c.title));
        ASSERT_TRUE(choose(c.title, c.first));
        EXPECT_TRUE(calledLast(c.call));
    }
}

TEST_F(UiPlayerBars, TheQuestIconsOpenTheirPagesAndTheRedDotGoesOnceLookedAt)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* top = w->findChild<QObject*>(QStringLiteral("topbar"));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(uiTestItem(w, "questPlayAndWin", true), nullptr);
    EXPECT_EQ(uiTestItem(w, "questRewardsCenter", true), nullptr);
    const int narrow = top->property("pMinimumWidth").toInt();
    // The boot turns them on: the bar keeps room for both.
    call(top, "fToggleQuestIcon", { true });
    // The bar lays them out at its next polish: play and win, then the rewards.
    ASSERT_TRUE(uiTestWaitFor([&] {
        QQuickItem* play = uiTestItem(w, "questPlayAndWin", true);
        QQuickItem* rewards = uiTestItem(w, "questRewardsCenter", true);
        return play && rewards && rewards->x() > play->x() + play->width() - 1;
    }));
    EXPECT_GT(top->property("pMinimumWidth").toInt(), narrow);
    click(w, "questPlayAndWin");
    EXPECT_TRUE(calledLast("onQuestIconClick:play_and_win "));

    // A notification asks for the rewards center's red dot.
    EXPECT_EQ(uiTestItem(w, "questRewardsRedDot", true), nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowQuestNotificationWindow",
        Q_ARG(QVariant, QStringLiteral(R"({"packageName": "com.kestrabox.quest"})")),
        Q_ARG(QVariant, QStringLiteral("Title")), Q_ARG(QVariant, QStringLiteral("Text")),
        Q_ARG(QVariant, QString()), Q_ARG(QVariant, true)));
    EXPECT_NE(uiTestItem(w, "questRewardsRedDot", true), nullptr);
    click(w, "questRewardsCenter");
    EXPECT_TRUE(calledLast(R"(onQuestIconClick:rewards_center {"QUERY_STRING":"page=rewards_center"})"));
    EXPECT_EQ(uiTestItem(w, "questRewardsRedDot", true), nullptr);
}

TEST_F(UiPlayerBars, ASavedFilesToastOpensTheFolderItWentTo)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* bar = w->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(bar, nullptr);
    const struct {
        const char* text;
        const char* path;
        std::string call;
    } cases[] = {
        // A recording or a moment is shown in its folder, a screenshot's media folder opens.
        { "Your video is saved.", "/home/u/Videos/KestraBox-Pie64/Recording-2024.mp4",
            "openSystemFolder:/home/u/Videos/KestraBox-Pie64/Recording-2024.mp4" },
        { "Your moment is saved.", "/home/u/Videos/KestraBox-Pie64/Moments/2024-01-02-030405.mp4",
            "openSystemFolder:/home/u/Videos/KestraBox-Pie64/Moments/2024-01-02-030405.mp4" },
        { "Your screenshot is saved.", "/home/u/Pictures/KestraBox/Screenshot-1.png",
            "openMediaFolder:Screenshot-1.png" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bars_.calls.clear();
        call(bar, "fShowMediaSavedPopup", { QString::fromLatin1(c.text), QString::fromLatin1(c.path) });
        QObject* shownToast = w->property("pToast").value<QObject*>();
        ASSERT_NE(shownToast, nullptr);
        EXPECT_TRUE(shownToast->property("pToastMessage").toString().startsWith(QLatin1String(c.text)));
        EXPECT_EQ(shownToast->property("pActionText").toString(), QStringLiteral("Open folder"));
        ASSERT_TRUE(QMetaObject::invokeMethod(shownToast, "actionClicked"));
        EXPECT_EQ(bars_.calls, std::vector<std::string> { c.call });
    }
}

TEST_F(UiPlayerBars, TheNotificationBarsCloseIsCounted)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowQuestNotificationWindow",
        Q_ARG(QVariant, QStringLiteral(R"({"packageName": "com.example.game"})")),
        Q_ARG(QVariant, QStringLiteral("Title")), Q_ARG(QVariant, QStringLiteral("Text")),
        Q_ARG(QVariant, QString()), Q_ARG(QVariant, false)));
    QPointer<QQuickWindow> bar;
    for (QWindow* x : QGuiApplication::topLevelWindows())
        if (x->isVisible() && x->property("pNotificationJson").isValid())
            bar = qobject_cast<QQuickWindow*>(x);
    ASSERT_FALSE(bar.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.data(), UI_TEST_WAIT_MS));
    QQuickItem* close = uiTestItem(bar.data(), "notificationBarClose");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(bar.data(), Qt::LeftButton, {}, close->mapToScene(QPointF(6, 6)).toPoint());
    EXPECT_TRUE(uiTestWaitFor([&] { return bar.isNull() || !bar->isVisible(); }));
    EXPECT_TRUE(bars_.called("sendNotificationBarStats:notification_bar_cross_clicked"));
}

} // namespace

} // namespace UiPlayerBars_test
