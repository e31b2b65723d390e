// The framework's windowed pop-up closes on a press on any other window of
// the program (the game's among them), on Esc and through the button that
// opened it, whose own press leaves it to that button.
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include <QPointer>

namespace {

class UiPopup : public UiTest {
protected:
    // The main window with the pop-up's button at (10, 10), 40 x 40.
    QQuickWindow* mainWindow()
    {
        auto* w = qobject_cast<QQuickWindow*>(make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: main
    flags: Qt.FramelessWindowHint
    x: 100
    y: 100
    width: 300
    height: 200
    Rectangle { id: toggle; objectName: "toggle"; x: 10; y: 10; width: 40; height: 40 }
    Component { id: popup; UiWindowedPopup { contentWidth: 120; contentHeight: 60 } }
    function fOpen() {
        var p = popup.createObject(null, { transientParent: main, pToggleItem: toggle, x: 420, y: 100 })
        p.show()
        p.requestActivate()
        return p
    }
})"));
        return w && showAndDraw(w) ? w : nullptr;
    }

    static QPointer<QQuickWindow> open(QQuickWindow* main)
    {
        QVariant result;
        QMetaObject::invokeMethod(main, "fOpen", Q_RETURN_ARG(QVariant, result));
        QPointer<QQuickWindow> p = qobject_cast<QQuickWindow*>(result.value<QObject*>());
        if (p) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(p.data(), UI_TEST_WAIT_MS));
        }
        return p;
    }

    static bool closed(const QPointer<QQuickWindow>& p)
    {
        return uiTestWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !p || !p->isVisible();
        });
    }

    static void click(QWindow* w, QPoint at)
    {
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    }
};

TEST_F(UiPopup, APressOnAnotherWindowClosesItButNotOneOnItsButtonOrInside)
{
    QQuickWindow* main = mainWindow();
    ASSERT_NE(main, nullptr);
    QPointer<QQuickWindow> p = open(main);
    ASSERT_TRUE(p);

    // Its button and its own content: it stays.
    click(main, QPoint(30, 30));
    click(p.data(), QPoint(p->width() / 2, p->height() / 2));
    QCoreApplication::processEvents();
    ASSERT_TRUE(p && p->isVisible());

    // Anywhere else in the program: it goes, and it is gone for good.
    click(main, QPoint(200, 150));
    EXPECT_TRUE(closed(p));
    EXPECT_TRUE(uiTestWaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    }));
}

TEST_F(UiPopup, EscClosesIt)
{
    QQuickWindow* main = mainWindow();
    ASSERT_NE(main, nullptr);
    QPointer<QQuickWindow> p = open(main);
    ASSERT_TRUE(p);
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.data(), UI_TEST_WAIT_MS));
    // The press closes it; its release goes to whatever window has the
    // keyboard then, not to the pop-up being destroyed.
    QTest::keyPress(p.data(), Qt::Key_Escape);
    EXPECT_TRUE(closed(p));
    QTest::keyRelease(main, Qt::Key_Escape);
}

} // namespace
