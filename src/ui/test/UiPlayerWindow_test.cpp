// The player's main window (qrc:/plr.qml) on the framework: the functions
// the player calls by name show what they should, without a Qt warning.
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>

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
    // Left of the side bar, inside the main window's height.
    EXPECT_LT(blurb->x() + blurb->width(), w->x() + w->width());
    EXPECT_GE(blurb->y(), w->y());
    QMetaObject::invokeMethod(sidebar, "fCloseAllPopupsOnOrientationChange");
    EXPECT_FALSE(blurb->isVisible());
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

} // namespace
