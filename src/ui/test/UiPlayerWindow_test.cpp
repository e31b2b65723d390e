// The player's main window (qrc:/plr.qml) on the framework: the functions
// the player calls by name show what they should, without a Qt warning.
#include "UiSettingsTest.h"
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include "testkit/KboXvfb.h"
#include "ui/UiWindowMask.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QScreen>

#include <functional>
#include <string>

namespace {

class UiPlayerWindow : public UiTest {
protected:
    QQuickWindow* mainWindow()
    {
        QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/plr.qml")));
        QObject* o = component.create();
        EXPECT_NE(o, nullptr) << component.errorString().toStdString();
        if (!o)
            return nullptr;
        objects_.emplace_back(o);
        auto* w = qobject_cast<QQuickWindow*>(o);
        return w && showAndDraw(w) ? w : nullptr;
    }

    // The texts of the visible toast windows.
    static QStringList toasts()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->property("pToastMessage").isValid())
                out << w->property("pToastMessage").toString();
        return out;
    }
};

TEST_F(UiPlayerWindow, ToastsShowOverTheGameOneAtATime)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowMemoryTrimmedToast", Q_ARG(QVariant, 12)));
    EXPECT_TRUE(uiTestWaitFor([] { return toasts() == QStringList { "Memory optimized: 12 MB freed" }; }))
        << toasts().join('|').toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowMemoryTrimmedToast", Q_ARG(QVariant, 30)));
    EXPECT_TRUE(uiTestWaitFor([] { return toasts() == QStringList { "Memory optimized: 30 MB freed" }; }))
        << toasts().join('|').toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowAirplaneSettingChangedToast", Q_ARG(QVariant, true)));
    EXPECT_TRUE(uiTestWaitFor([] { return toasts() == QStringList { "Airplane mode is on" }; }))
        << toasts().join('|').toStdString();
}

TEST_F(UiPlayerWindow, TheFullScreenHintSitsAtTheTopCentreOfTheScreenAndNamesItsKey)
{
    UiTestBackend backend;
    backend.conf.insert(QStringLiteral("kbo.shortcut.toggle_fullscreen"), QStringLiteral("f11"));
    UiTestPlrBackend plr;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    uiSetContextProperty(QStringLiteral("plrBackend"), &plr);
    // The stand-ins leave the engine with the test, whatever it found.
    struct Unset {
        ~Unset()
        {
            uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
            uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
        }
    } unset;
    // Its window still windowed, away from the screen's centre, as it is
    // when the hint is asked for on the way to full screen.
    auto* w = qobject_cast<QQuickWindow*>(make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: main
    x: 40
    y: 300
    width: 500
    height: 300
    PlrExitFullScreenPopup { objectName: "hint"; transientParent: main; pWindow: main }
})"));
    ASSERT_TRUE(w && showAndDraw(w));
    auto* hint = w->findChild<QQuickWindow*>(QStringLiteral("hint"));
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(hint, "fShowFor", Q_ARG(QVariant, 60000)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(hint, UI_TEST_WAIT_MS));
    const QRect screen = w->screen()->geometry();
    EXPECT_NEAR(hint->x() + hint->width() / 2.0, screen.x() + screen.width() / 2.0, 1.0);
    EXPECT_EQ(hint->y(), screen.y() + 16);
    QQuickItem* text = uiTestItem(hint, "exitFullScreenText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Exit full screen (F11)"));
    hint->close();
    objects_.clear();
}

TEST_F(UiPlayerWindow, TheSideBarsFullScreenPromptShowsBesideItsButton)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* sidebar = w->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    auto* blurb = sidebar->findChild<QQuickWindow*>(QStringLiteral("fullScreenBlurb"));
    ASSERT_NE(blurb, nullptr);
    EXPECT_FALSE(blurb->isVisible());
    ASSERT_TRUE(QMetaObject::invokeMethod(sidebar, "fShowFullScreenBlurbPrompt"));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(blurb, UI_TEST_WAIT_MS));
    // Left of the side bar, below the top bar (its buttons stay in sight).
    EXPECT_LT(blurb->x() + blurb->width(), w->x() + w->width());
    QQuickItem* topBar = uiTestItem(w, "topbar");
    ASSERT_NE(topBar, nullptr);
    EXPECT_GE(blurb->y(), w->y() + topBar->height());
    QMetaObject::invokeMethod(sidebar, "fCloseAllPopupsOnOrientationChange");
    EXPECT_FALSE(blurb->isVisible());
}

// The hints over the game are opaque also while a compositing manager
// blends windows: the game never shows through their text.
TEST_F(UiPlayerWindow, TheFullScreenHintsAreOpaqueUnderACompositor)
{
    const UiTestCompositor compositor;
    ASSERT_TRUE(compositor.started());
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QObject* sidebar = w->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    auto* blurb = sidebar->findChild<QQuickWindow*>(QStringLiteral("fullScreenBlurb"));
    auto* hint = w->findChild<QQuickWindow*>(QStringLiteral("exitFullScreenPopup"));
    ASSERT_TRUE(blurb && hint);
    ASSERT_TRUE(QMetaObject::invokeMethod(sidebar, "fShowFullScreenBlurbPrompt"));
    ASSERT_TRUE(QMetaObject::invokeMethod(hint, "fShowFor", Q_ARG(QVariant, 60000)));
    for (QQuickWindow* shown : { blurb, hint }) {
        SCOPED_TRACE(shown->objectName().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, UI_TEST_WAIT_MS));
        EXPECT_TRUE(shown->format().hasAlpha()); // see-through round its shape
        // A point of the body clear of its text and border.
        const QImage drawn = shown->grabWindow();
        EXPECT_EQ(drawn.pixelColor(4, drawn.height() / 2).alpha(), 255);
        shown->close();
    }
}

TEST_F(UiPlayerWindow, ShortcutsStayOnUntilAPromptShowsAndComeBackWhenItCloses)
{
    UiTestBackend backend;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(backend.shortcutsEnabled); // no prompt is made before it is asked for
    QObject* bar = w->findChild<QObject*>(QStringLiteral("topbar"));
    ASSERT_NE(bar, nullptr);
    const struct {
        QObject* owner;
        const char* prompt;
        std::function<bool()> show;
        QString title;
    } cases[] = {
        { bar, "closePrompt", [bar] { return QMetaObject::invokeMethod(bar, "fShowClosePlrMsg"); },
            QStringLiteral("Close KestraBox?") },
        { w, "controlsUpdatedPrompt",
            [w] {
                return QMetaObject::invokeMethod(
                    w, "fShowGameControlsUpdatedInfo", Q_ARG(QVariant, QStringLiteral("faq-12")));
            },
            QStringLiteral("Game controls updated") },
    };
    for (const auto& c : cases) {
        auto prompts = [&c] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return c.owner->findChildren<QQuickWindow*>(QString::fromLatin1(c.prompt));
        };
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(std::string(c.prompt) + " round " + std::to_string(round));
            ASSERT_TRUE(c.show());
            ASSERT_TRUE(c.show()); // asked again while open: the same prompt
            ASSERT_EQ(prompts().size(), 1);
            QPointer<QQuickWindow> prompt = prompts().front();
            EXPECT_EQ(prompt->title(), c.title);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(prompt.data(), UI_TEST_WAIT_MS));
            EXPECT_FALSE(backend.shortcutsEnabled);
            prompt->close();
            EXPECT_TRUE(uiTestWaitFor([&] { return prompt.isNull() && backend.shortcutsEnabled; }));
            EXPECT_TRUE(prompts().empty());
        }
    }
    EXPECT_EQ(w->property("pControlsArticleKey"), QVariant(QStringLiteral("faq-12")));
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// The main window with the recording backend and a real configuration.
class UiPlayerSignIn : public UiSettingsTest {
protected:
    QQuickWindow* mainWindow() { return openPlayerWindow(); }
};

// The sign-in goes through its steps in one dialog that changes in place:
// no step opens a window over the one before.
TEST_F(UiPlayerSignIn, OneDialogFollowsTheSignInThroughItsSteps)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString required = QStringLiteral("Sign in to use moments");
    const QString checkBrowser = QStringLiteral("Check your browser");
    const QString noBrowser = QStringLiteral("No web browser found");
    const QString signedIn = QStringLiteral("Signed in");
    auto open = [] {
        int n = 0;
        for (QWindow* x : QGuiApplication::topLevelWindows())
            n += qobject_cast<UiDialogWindow*>(x) && x->isVisible();
        return n;
    };
    // The browser took the page as the player asked it to.
    plr_.onSignIn = [w] { QMetaObject::invokeMethod(w, "fShowCheckBrowserDialog"); };
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSigninRequiredDialog"));
    ASSERT_TRUE(waitForPrompt(required));
    QPointer<UiDialogWindow> dialog = prompt(required);
    ASSERT_TRUE(choose(required, QStringLiteral("Sign in")));
    EXPECT_TRUE(plr_.called("signinToZinTra"));
    EXPECT_TRUE(waitForPrompt(checkBrowser));
    EXPECT_EQ(prompt(checkBrowser), dialog.data());
    EXPECT_EQ(open(), 1);
    // Asked again, and tried again: still the one dialog.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowCheckBrowserDialog"));
    plr_.calls.clear();
    ASSERT_TRUE(choose(checkBrowser, QStringLiteral("Try Again")));
    EXPECT_TRUE(plr_.called("signinToZinTra"));
    EXPECT_EQ(prompt(checkBrowser), dialog.data());
    EXPECT_EQ(open(), 1);
    plr_.onSignIn = nullptr;

    // No browser: the page's address goes to the clipboard for one the user starts.
    const QString address = QStringLiteral("https://signin.example/login?state=a%7Cb");
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowNoBrowserDialog", Q_ARG(QVariant, address)));
    ASSERT_TRUE(waitForPrompt(noBrowser));
    EXPECT_EQ(prompt(noBrowser), dialog.data());
    ASSERT_TRUE(choose(noBrowser, QStringLiteral("Copy address")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_EQ(prompt(noBrowser), dialog.data());

    // The tokens are stored: the same dialog says so, once, and the account
    // counts as signed in.
    EXPECT_FALSE(confGetBool("kbo.zintra_signin_completed"));
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSigninSuccessfulDialog"));
    ASSERT_TRUE(waitForPrompt(signedIn));
    EXPECT_EQ(prompt(signedIn), dialog.data());
    EXPECT_EQ(open(), 1);
    EXPECT_TRUE(confGetBool("kbo.zintra_signin_completed"));
    ASSERT_TRUE(choose(signedIn, QStringLiteral("Turn on moments")));
    EXPECT_TRUE(plr_.called("sendZintraSignInStats:moments_signin_enabled"));
    EXPECT_TRUE(plr_.called("handleMomentsToggled:1")); // and moments go on
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(signedIn) == nullptr; }));
    EXPECT_FALSE(plr_.called("sendZintraSignInStats:moments_signin_popup_closed"));
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSigninSuccessfulDialog"));
    QTest::qWait(50);
    EXPECT_EQ(prompt(signedIn), nullptr);

    // Closing the first step is counted.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSigninRequiredDialog"));
    ASSERT_TRUE(waitForPrompt(required));
    ASSERT_TRUE(choose(required, QStringLiteral("Close")));
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(required) == nullptr; }));
    EXPECT_TRUE(plr_.called("sendZintraSignInStats:moments_signin_popup_closed"));
}

// The battery warning shows only when the player says it is due, and is
// counted; the machine's turn goes back when it is not due and once the
// warning closes. "Do not show this again" turns it off for good.
TEST_F(UiPlayerSignIn, TheBatteryWarningShowsWhenDueAndGivesTheTurnBack)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString title = QStringLiteral("Running on battery");
    const auto turnBack = [&] { return plr_.called("releaseDisplayChargerWarningLock"); };

    plr_.chargerWarningDue = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowChargerWarning"));
    EXPECT_EQ(plr_.calls,
        (std::vector<std::string> { "isChargerWarningRequired", "releaseDisplayChargerWarningLock" }));
    EXPECT_EQ(prompt(title), nullptr);

    // Due: shown and counted; the turn is kept while it is open.
    plr_.chargerWarningDue = true;
    for (const bool tick : { false, true }) {
        SCOPED_TRACE(tick ? "ticked" : "not ticked");
        plr_.calls.clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowChargerWarning"));
        ASSERT_TRUE(waitForPrompt(title));
        EXPECT_EQ(plr_.calls,
            (std::vector<std::string> {
                "isChargerWarningRequired", "sendPopupStats:charger_warning impression" }));
        if (tick) {
            QObject* box = uiTestItem(prompt(title), "dialogCheckBox");
            ASSERT_NE(box, nullptr);
            box->setProperty("checked", true);
            QMetaObject::invokeMethod(box, "clicked");
        }
        ASSERT_TRUE(choose(title, QStringLiteral("Okay")));
        EXPECT_TRUE(uiTestWaitFor([&] { return prompt(title) == nullptr && turnBack(); }));
        EXPECT_EQ(confGetBool("kbo.show_charger_warning"), !tick);
        EXPECT_EQ(kboTestReadFile(dir_ / "kestrabox.conf").find("kbo.show_charger_warning=\"0\"")
                != std::string::npos,
            tick);
    }
}

// Signing out is asked over the window that asks (the gallery), so that
// the gallery stays in front of the main window, before and after.
TEST_F(UiPlayerSignIn, TheSignOutQuestionStandsOverTheWindowThatAsksIt)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString title = QStringLiteral("Sign out of your video account?");
    QQuickWindow gallery;
    gallery.setTransientParent(w);
    gallery.show();
    for (QWindow* asking : { static_cast<QWindow*>(&gallery), static_cast<QWindow*>(nullptr) }) {
        SCOPED_TRACE(asking ? "gallery" : "no window");
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSignOutDialog",
            Q_ARG(QVariant, asking ? QVariant::fromValue<QObject*>(asking) : QVariant())));
        ASSERT_TRUE(waitForPrompt(title));
        EXPECT_EQ(prompt(title)->transientParent(), asking ? asking : w);
        closePrompts();
    }
}

// The gallery's "Turn Moments ON" runs the switch, whose question (sign in
// first) stands over the gallery: the gallery stays open in front, behind the
// question. With no question the gallery closes. The main window's own
// questions stand over the main window.
TEST_F(UiPlayerSignIn, AQuestionOfTheGallerysTurnMomentsOnStandsOverTheGallery)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    const QString required = QStringLiteral("Sign in to use moments");
    const auto gallery = [w] {
        return QPointer<QQuickWindow>(
            qobject_cast<QQuickWindow*>(w->property("pMediaGalleryWindow").value<QObject*>()));
    };
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fOpenMediaGalleryWindow"));
    QPointer<QQuickWindow> g = gallery();
    ASSERT_FALSE(g.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g.data(), UI_TEST_WAIT_MS));
    const auto turnMomentsOn = [&] {
        QQuickItem* b = uiTestItem(g.data(), "galleryTurnMomentsOn", true);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(
            g.data(), Qt::LeftButton, {}, b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    // Signed out: the player asks to sign in first.
    plr_.onMomentsToggled = [w] { QMetaObject::invokeMethod(w, "fShowSigninRequiredDialog"); };
    turnMomentsOn();
    EXPECT_TRUE(plr_.called("handleMomentsToggled:1"));
    ASSERT_TRUE(waitForPrompt(required));
    EXPECT_EQ(prompt(required)->transientParent(), g.data());
    ASSERT_FALSE(g.isNull());
    EXPECT_TRUE(g->isVisible());
    EXPECT_EQ(gallery(), g);
    ASSERT_TRUE(choose(required, QStringLiteral("Close")));
    EXPECT_TRUE(uiTestWaitFor([&] { return prompt(required) == nullptr; }));
    ASSERT_FALSE(g.isNull());
    EXPECT_TRUE(g->isVisible());

    // Moments go on at once: the gallery closes.
    plr_.onMomentsToggled = nullptr;
    turnMomentsOn();
    EXPECT_TRUE(uiTestWaitFor([&] { return g.isNull(); }));
    EXPECT_EQ(gallery(), nullptr);

    // The side bar's switch asks over the main window.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowSigninRequiredDialog"));
    ASSERT_TRUE(waitForPrompt(required));
    EXPECT_EQ(prompt(required)->transientParent(), w);
}

TEST_F(UiPlayerSignIn, TheTroubleButtonShowsOverTheGameAndCountsItsFirstShowing)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    auto* button = w->findChild<QQuickWindow*>(QStringLiteral("troubleSigningIn"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowTroubleSigningInBtn", Q_ARG(QVariant, true)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button, UI_TEST_WAIT_MS));
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowTroubleSigningInBtn", Q_ARG(QVariant, false)));
        EXPECT_FALSE(button->isVisible());
    }
    EXPECT_EQ(std::count(plr_.calls.begin(), plr_.calls.end(),
                  std::string("sendTroubleSigningInBtnStats:trouble_signing_in_shown")),
        1);
    // Inside the render area, at its bottom.
    const QRectF area = w->property("pRenderArea").toRectF();
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "fShowTroubleSigningInBtn", Q_ARG(QVariant, true)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button, UI_TEST_WAIT_MS));
    const QRect inWindow(button->position() - w->position(), button->size());
    EXPECT_TRUE(area.contains(QRectF(inWindow))) << inWindow.x() << "," << inWindow.y();
    EXPECT_GT(inWindow.center().y(), area.center().y());
    // A click runs the log collector for a Google sign-in problem.
    xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, kboTestInstallDir().string());
    utlResetDirCachesForTest();
    const std::filesystem::path reports = kboTestRoot() / "run" / "problem-reports";
    std::filesystem::remove_all(reports);
    QQuickItem* click = uiTestItem(button, "troubleSigningInButton");
    ASSERT_NE(click, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, click->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_TRUE(uiTestWaitFor(
        [&] { return plr_.called("sendTroubleSigningInBtnStats:trouble_signing_in_clicked"); }));
    std::string report;
    ASSERT_TRUE(uiTestWaitFor([&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(reports, ec))
            report = kboTestReadFile(e.path() / "report.json");
        return !report.empty();
    }));
    EXPECT_NE(report.find(R"("arguments":["-instance=Pie64","-googleLoginIssue"])"), std::string::npos)
        << report;
}

TEST_F(UiPlayerSignIn, PinToTopKeepsTheWindowAboveOthersAndIsStored)
{
    QQuickWindow* w = mainWindow();
    ASSERT_NE(w, nullptr);
    QQuickItem* pin = uiTestItem(w, "pinToTop");
    ASSERT_NE(pin, nullptr);
    for (const bool on : { true, false }) {
        QTest::mouseClick(w, Qt::LeftButton, {}, pin->mapToScene(QPointF(10, 10)).toPoint());
        EXPECT_TRUE(uiTestWaitFor([&] { return w->flags().testFlag(Qt::WindowStaysOnTopHint) == on; })) << on;
        EXPECT_EQ(confGetInstanceBool("pin_to_top"), on);
        EXPECT_EQ(plr_.calls.back(), std::string("setPinToTop:") + (on ? "1" : "0"));
        // The other flags stay.
        EXPECT_TRUE(w->flags().testFlag(Qt::FramelessWindowHint));
    }
    // Stored on: the next window starts pinned.
    confSetInstanceBool("pin_to_top", true);
    QQuickWindow* next = mainWindow();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(next->property("pPinnedToTop").toBool());
}

} // namespace
