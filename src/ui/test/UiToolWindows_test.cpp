// The tool windows of the controls editor and of the macros, the data-disk
// repair window, the loading box and the onboarding window on the
// framework's key rule: a dialog takes the keyboard as it shows (the test's
// display has no window manager to give it), Esc is its close or Cancel
// button and Enter its button drawn as the default, unless an item of the
// window takes the key. The repair and the loading box, which nothing
// cancels, keep both keys.
#include "UiTestSupport.h"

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

// The onboarding page is no dialog; once it has the keyboard, Esc closes it
// as the pop-up's "Close" does, but only once its close button shows.
TEST_F(UiToolWindows, EscClosesTheOnboardingOnceItsCloseButtonShows)
{
    QPointer<QQuickWindow> w = open("qrc:/PlrOnboardingWindow.qml");
    ASSERT_NE(w, nullptr);
    w->requestActivate();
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

} // namespace
