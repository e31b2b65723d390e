// The tool windows of the controls editor and of the macros, the data-disk
// repair window, the loading box and the onboarding window on the
// framework's key rule: a dialog takes the keyboard as it shows (the test's
// display has no window manager to give it), Esc is its close or Cancel
// button and Enter its button drawn as the default, unless an item of the
// window takes the key. The repair and the loading box, which nothing
// cancels, keep both keys.
#include "UiTestSupport.h"

#include "testkit/KboXvfb.h"
#include "ui/UiQuickWindow.h"

#include <QJSValue>
#include <QKeyEvent>
#include <QPointer>
#include <QSignalSpy>

#include <string>

namespace {

class UiToolWindows : public UiTest {
protected:
    void TearDown() override
    {
        // As the program lets them go: QML's destroy(), after which their
        // bindings no longer run.
        for (size_t i = 0; i < windows_.size(); i++)
            if (windows_[i])
                held_[i].property(QStringLiteral("destroy")).call();
        held_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UiTest::TearDown();
    }

    // The window as the program makes it (owned by the QML engine, so that
    // it may destroy itself when it closes), shown.
    QQuickWindow* open(const char* url, const QVariantMap& props = {})
    {
        QQmlComponent component(engine_, QUrl(QString::fromLatin1(url)));
        QObject* o = component.createWithInitialProperties(props, engine_->rootContext());
        EXPECT_NE(o, nullptr) << url << ": " << component.errorString().toStdString();
        auto* w = qobject_cast<QQuickWindow*>(o);
        if (!w) {
            delete o;
            return nullptr;
        }
        // Held from script, as the window that opens it holds it: the
        // collector leaves it alone.
        QQmlEngine::setObjectOwnership(w, QQmlEngine::JavaScriptOwnership);
        windows_.emplace_back(w);
        held_.push_back(engine_->newQObject(w));
        return showAndDraw(w) ? w : nullptr;
    }

    static QObject* named(QQuickWindow* w, const char* name)
    {
        return w->findChild<QObject*>(QString::fromLatin1(name));
    }

    static void key(QWindow* w, int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }

    // Gone or hidden: a window that closes may destroy itself.
    static bool closes(const QPointer<QQuickWindow>& w)
    {
        return uiTestWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull() || !w->isVisible();
        });
    }

    std::vector<QPointer<QQuickWindow>> windows_;
    std::vector<QJSValue> held_;
};

const QVariantMap kMacroSettings { { "name", "Farm" }, { "loopType", 1 }, { "loopNumber", 3 },
    { "loopTime", 60 }, { "loopInterval", 0 }, { "acceleration", 1.0 }, { "isPlayOnStart", false },
    { "isDoNotShowOnFinish", false }, { "isRestartPlayer", false }, { "restartPlayerAfterMinutes", 60 },
    { "stopOnHome", false } };

// Each window takes the keyboard as it shows; its keys name the buttons a
// hand expects, and Esc closes it.
TEST_F(UiToolWindows, EachTakesTheKeyboardAndEscClosesIt)
{
    const struct {
        const char* url;
        const char* cancel; // the button Esc clicks; null: Esc does nothing
        const char* enter; // the button Enter clicks; null: none
        QVariantMap props;
    } windows[] = {
        { "qrc:/KmmSchemesExportWindow.qml", "exportCancel", "exportButton", {} },
        { "qrc:/KmmSchemesImportWindow.qml", "importCancel", "importButton", {} },
        { "qrc:/KmmScriptEditorWindow.qml", "scriptCancel", "scriptDone", {} },
        { "qrc:/MnsMacroSettingsWindow.qml", "macroSettingsClose", "macroSettingsSave",
            { { "pMacroDetails", kMacroSettings } } },
        { "qrc:/MnsMergeMacroWindow.qml", "mergeClose", "mergeConfirm", {} },
        { "qrc:/MnsCreateMacroScheduleWindow.qml", "scheduleWindowClose", "scheduleConfirm", {} },
        { "qrc:/MnsMacroExportWindow.qml", "exportClose", "exportButton", {} },
        { "qrc:/MnsMacroImportWindow.qml", "importClose", "importButton", {} },
        { "qrc:/MnsMacroSchedulerWindow.qml", "schedulerClose", "emptyScheduleButton", {} },
        { "qrc:/PlrDataDiskCorruptionProgress.qml", nullptr, nullptr, {} },
        { "qrc:/UiLoadingPopup.qml", nullptr, nullptr, {} },
    };
    for (const auto& c : windows) {
        SCOPED_TRACE(c.url);
        QPointer<QQuickWindow> w = open(c.url, c.props);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(qobject_cast<UiQuickWindow*>(w), nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
        EXPECT_EQ(w->property("pCancelButton").value<QObject*>(), c.cancel ? named(w, c.cancel) : nullptr);
        EXPECT_EQ(w->property("pDefaultButton").value<QObject*>(), c.enter ? named(w, c.enter) : nullptr);
        if (c.enter) {
            EXPECT_NE(named(w, c.enter), nullptr) << c.enter;
        }
        key(w, Qt::Key_Escape);
        if (c.cancel) {
            EXPECT_TRUE(closes(w));
        } else {
            key(w, Qt::Key_Return);
            EXPECT_TRUE(w->isVisible());
            w->close();
        }
    }
}

// Enter saves the macro's settings, from a field too (a line field leaves
// Enter to its window); the window goes.
TEST_F(UiToolWindows, EnterSavesTheMacroSettings)
{
    QPointer<QQuickWindow> w = open(
        "qrc:/MnsMacroSettingsWindow.qml", { { "pMacroIndex", 2 }, { "pMacroDetails", kMacroSettings } });
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
    QSignalSpy saved(w.data(), SIGNAL(settingsSaved(QVariant, int)));
    auto* field = qobject_cast<QQuickItem*>(named(w, "loopHours"));
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    key(w, Qt::Key_Return);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(1).toInt(), 2);
    EXPECT_TRUE(closes(w));
}

// In the script text Enter is a line break; elsewhere it is "Done" (with
// nothing to check the script, a script that is not taken).
TEST_F(UiToolWindows, EnterInTheScriptIsALineBreakAndElsewhereDone)
{
    QPointer<QQuickWindow> w = open("qrc:/KmmScriptEditorWindow.qml");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
    auto* text = qobject_cast<QQuickItem*>(named(w, "scriptText"));
    QObject* error = named(w, "scriptError");
    ASSERT_TRUE(text && error);
    text->forceActiveFocus();
    key(w, Qt::Key_Return);
    EXPECT_EQ(text->property("text").toString(), "\n");
    EXPECT_FALSE(error->property("visible").toBool());
    text->setFocus(false);
    w->contentItem()->forceActiveFocus();
    key(w, Qt::Key_Return);
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_TRUE(w->isVisible());
}

// The onboarding page over the player stands over it in the window system
// (its transient there: a window manager keeps it above the player and
// minimises it with it) and takes the keyboard as it shows, also with no
// window manager to give it; Esc closes it as the pop-up's "Close" does,
// but only once its close button shows.
TEST_F(UiToolWindows, EscClosesTheOnboardingOnceItsCloseButtonShows)
{
    QQuickWindow player;
    player.setGeometry(100, 100, 800, 500);
    ASSERT_TRUE(showAndDraw(&player));
    QPointer<QQuickWindow> w = open("qrc:/PlrOnboardingWindow.qml",
        { { "transientParent", QVariant::fromValue<QObject*>(&player) }, { "x", 101 }, { "y", 133 },
            { "width", 700 }, { "height", 400 } });
    ASSERT_NE(w, nullptr);
    std::string transientFor;
    ASSERT_EQ(
        kboTestRun({ "xprop", "-id", std::to_string(w->winId()), "WM_TRANSIENT_FOR" }, &transientFor), 0);
    EXPECT_NE(transientFor.find(QString::number(player.winId(), 16).toStdString()), std::string::npos)
        << transientFor;
    EXPECT_EQ(w->geometry(), QRect(101, 133, 700, 400)); // over the render area, as placed
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, UI_TEST_WAIT_MS));
    key(w, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    // A page whose close button shows at once, with the do-not-show choice
    // (the button itself would open the pop-up of choices).
    ASSERT_TRUE(
        QMetaObject::invokeMethod(w, "fSetOnboardingImage", Q_ARG(QVariant, ""), Q_ARG(QVariant, "Stretch"),
            Q_ARG(QVariant, "center"), Q_ARG(QVariant, "center"), Q_ARG(QVariant, "transparent"),
            Q_ARG(QVariant, true), Q_ARG(QVariant, -1), Q_ARG(QVariant, -1), Q_ARG(QVariant, -1)));
    key(w, Qt::Key_Escape);
    EXPECT_TRUE(closes(w));
}

const char* const kCentredWindows[] = { "qrc:/KmmSchemesExportWindow.qml", "qrc:/KmmScriptEditorWindow.qml",
    "qrc:/MnsMacroExportWindow.qml", "qrc:/MnsMacroSchedulerWindow.qml", "qrc:/MnsMacroManagerWindow.qml" };

// A window's place on the screen as the X server has it.
QRect xGeometryOf(const QWindow& w)
{
    KboXGeometry g;
    kboTestXWindowOnScreen(std::to_string(w.winId()), &g);
    return QRect(g.x, g.y, g.width, g.height);
}

// With no window manager to place them, the tool windows open centred on
// the window they stand over; and whatever places them, within the screen:
// over a window at the screen's bottom-right corner each keeps all of
// itself on the screen.
TEST_F(UiToolWindows, EachOpensCentredOnItsParentAndOnTheScreen)
{
    QQuickWindow parent;
    parent.setGeometry(300, 200, 700, 600);
    ASSERT_TRUE(showAndDraw(&parent));
    const QVariantMap over { { "transientParent", QVariant::fromValue<QObject*>(&parent) } };
    for (const char* url : kCentredWindows) {
        SCOPED_TRACE(url);
        QPointer<QQuickWindow> w = open(url, over);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->x() + w->width() / 2.0, parent.x() + parent.width() / 2.0, 1.0);
        EXPECT_NEAR(w->y() + w->height() / 2.0, parent.y() + parent.height() / 2.0, 1.0);
        w->close();
    }
    parent.setGeometry(KBO_TEST_SCREEN_WIDTH - 200, KBO_TEST_SCREEN_HEIGHT - 150, 200, 150);
    const QRect screen(0, 0, KBO_TEST_SCREEN_WIDTH, KBO_TEST_SCREEN_HEIGHT);
    for (const char* url : kCentredWindows) {
        SCOPED_TRACE(url);
        QPointer<QQuickWindow> w = open(url, over);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(screen.contains(w->geometry())) << w->x() << ", " << w->y();
        w->close();
    }
}

// A window placed in the window system's own pixels (the key-controls
// overlay over the picture) stands exactly there: one never placed before
// too (Qt makes each with its place left to the window system, which would
// then take only the size), and again when it moves.
TEST_F(UiToolWindows, AWindowPlacedInTheSystemsPixelsStandsExactlyThere)
{
    QQuickWindow w;
    w.setFlags(Qt::Tool | Qt::FramelessWindowHint);
    w.create();
    const QRect first(303, 196, 641, 359);
    uiSetNativeGeometry(&w, first);
    ASSERT_TRUE(showAndDraw(&w));
    QRect x;
    EXPECT_TRUE(uiTestWaitFor([&] { return (x = xGeometryOf(w)) == first; }))
        << x.x() << "," << x.y() << " " << x.width() << "x" << x.height();
    EXPECT_EQ(uiNativeGeometry(&w), first);
    const QRect moved(517, 241, 533, 300);
    uiSetNativeGeometry(&w, moved);
    EXPECT_TRUE(uiTestWaitFor([&] { return (x = xGeometryOf(w)) == moved; }))
        << x.x() << "," << x.y() << " " << x.width() << "x" << x.height();
}

} // namespace
