// The framework's windowed pop-up: its content with the shadow around it, on
// its parent's screen; it closes on a press on any other window of the
// program (the game's among them), on Esc, through the button that opened it,
// whose own press leaves it to that button, and when another window takes the
// keyboard. The help pop-up's arrow.
#include "UiTestBackend.h"
#include "UiTestSupport.h"
#include "ui/UiQuickWindow.h"

#include <QPointer>
#include <QScreen>

#include <cmath>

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
    property int pClosed: 0
    flags: Qt.FramelessWindowHint
    x: 100
    y: 100
    width: 300
    height: 200
    Rectangle { id: toggle; objectName: "toggle"; x: 10; y: 10; width: 40; height: 40 }
    Component {
        id: popup
        UiWindowedPopup {
            contentWidth: 120
            contentHeight: 60
            TextInput { objectName: "popupInput"; width: 100; height: 20 }
        }
    }
    function fOpen(extra) {
        var props = { transientParent: main, pToggleItem: toggle, x: 420, y: 100 }
        for (var k in extra)
            props[k] = extra[k]
        var p = popup.createObject(null, props)
        p.closePopup.connect(function() { main.pClosed++ })
        p.show()
        p.requestActivate()
        return p
    }
})"));
        return w && showAndDraw(w) ? w : nullptr;
    }

    static QPointer<QQuickWindow> open(QQuickWindow* main, const QVariantMap& extra = {})
    {
        QVariant result;
        QMetaObject::invokeMethod(main, "fOpen", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, extra));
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

    static bool gone(const QPointer<QQuickWindow>& p)
    {
        return uiTestWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return p.isNull();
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
    EXPECT_TRUE(gone(p));
    EXPECT_EQ(main->property("pClosed").toInt(), 1);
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

// Another window of the program taking the keyboard closes it, once and for
// good, unless an item in it has the keyboard's focus or it is told to stay.
TEST_F(UiPopup, AnotherWindowTakingTheKeyboardClosesItUnlessItHoldsTheFocusOrStays)
{
    QQuickWindow* main = mainWindow();
    ASSERT_NE(main, nullptr);
    // Not the pop-up's parent, whose taking the keyboard leaves it active.
    auto* other = qobject_cast<QQuickWindow*>(make("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                                                   "Window { x: 100; y: 400; width: 200; height: 100 }\n"));
    ASSERT_TRUE(other && showAndDraw(other));
    const struct {
        const char* name;
        QVariantMap extra;
        bool focusInside;
        bool closes;
    } cases[] = {
        { "bare", {}, false, true },
        { "an input with the focus", {}, true, false },
        { "told to stay", { { QStringLiteral("closeOnPressOutside"), false } }, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main->setProperty("pClosed", 0);
        QPointer<QQuickWindow> p = open(main, c.extra);
        ASSERT_TRUE(p);
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.data(), UI_TEST_WAIT_MS));
        if (c.focusInside) {
            auto* input = uiTestItem(p.data(), "popupInput");
            ASSERT_NE(input, nullptr);
            input->forceActiveFocus();
            ASSERT_TRUE(input->hasActiveFocus());
        }
        other->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other, UI_TEST_WAIT_MS));
        if (c.closes) {
            EXPECT_TRUE(closed(p));
            EXPECT_TRUE(gone(p));
            EXPECT_EQ(main->property("pClosed").toInt(), 1);
            continue;
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(p && p->isVisible());
        EXPECT_EQ(main->property("pClosed").toInt(), 0);
        if (p)
            p->close();
        EXPECT_TRUE(gone(p));
        EXPECT_EQ(main->property("pClosed").toInt(), 1);
    }
}

// A pop-up is its content with the shadow around it: 200 x 200 unless told,
// its content alone with the shadow off.
TEST_F(UiPopup, ItIsItsContentWithTheShadowAround)
{
    const struct {
        const char* members;
        int width, height;
        bool shadow;
    } cases[] = {
        { "", 200, 200, true },
        { "contentWidth: 120; contentHeight: 60", 120, 60, true },
        { "contentWidth: 120; contentHeight: 60; shadowVisibility: false", 120, 60, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        auto* p
            = qobject_cast<QQuickWindow*>(make(std::string("import QtQuick 2.15\nUiWindowedPopup {\n"
                                                           " closeOnPressOutside: false; x: 100; y: 100\n")
                + c.members + "\n Item { objectName: \"content\"; anchors.fill: parent }\n}\n"));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(showAndDraw(p));
        const int t = p->property("shadowThickness").toInt();
        EXPECT_EQ(t > 0, c.shadow) << t;
        EXPECT_EQ(p->size(), QSize(c.width + 2 * t, c.height + 2 * t));
        QQuickItem* content = uiTestItem(p, "content");
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->mapRectToScene(QRectF(0, 0, content->width(), content->height())),
            QRectF(t, t, c.width, c.height));
    }
}

// A help pop-up is a column 200 wide with an arrow 16 x 8 (8 x 16 on the
// right) at the middle of the edge it names, pointing away from the column,
// filled in the column's colour and drawn in its border's; the pop-up holds
// the two, the arrow's point included, and nothing more.
TEST_F(UiPopup, AHelpPopupsArrowPointsAwayFromTheEdgeItNames)
{
    enum Edge { Top, Bottom, Right };
    const struct {
        const char* position;
        Edge edge;
    } cases[] = {
        { "", Bottom },
        { "UiHelpPopup.TopCenter", Top },
        { "UiHelpPopup.BottomCenter", Bottom },
        { "UiHelpPopup.RightCenter", Right },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        std::string qml = "import QtQuick 2.15\nimport QtQuick.Layouts 1.15\n"
                          "UiHelpPopup {\n closeOnPressOutside: false; x: 100; y: 100\n";
        if (*c.position)
            qml += std::string(" arrowPosition: ") + c.position + "\n";
        qml += " Item { Layout.fillWidth: true; Layout.preferredHeight: 40 }\n}\n";
        auto* p = qobject_cast<QQuickWindow*>(make(qml));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(showAndDraw(p));
        auto* column = p->property("pInnerLayout").value<QQuickItem*>();
        QQuickItem* arrow = uiTestItem(p, "helpArrow");
        ASSERT_NE(column, nullptr);
        ASSERT_NE(arrow, nullptr);
        const QRectF col = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
        const QRectF arr = arrow->mapRectToScene(QRectF(0, 0, arrow->width(), arrow->height()));
        EXPECT_EQ(col.width(), 200);
        EXPECT_EQ(col.height(), column->implicitHeight());
        EXPECT_GE(col.height(), 40);
        EXPECT_EQ(arr.size(), c.edge == Right ? QSizeF(8, 16) : QSizeF(16, 8));
        const qreal t = p->property("shadowThickness").toReal();
        const QRectF content(t, t, p->width() - 2 * t, p->height() - 2 * t);
        const QRectF both = col.united(arr);
        EXPECT_TRUE(content.contains(both))
            << content.x() << "," << content.y() << " " << content.width() << "x" << content.height();
        EXPECT_LE(content.width() - both.width(), 1);
        EXPECT_LE(content.height() - both.height(), 1);
        // Its base on the edge's middle (the two overlap by the border).
        // `along` leads from the base towards the point, `across` along the base.
        QPointF base, along, across;
        switch (c.edge) {
        case Top:
            EXPECT_NEAR(arr.center().x(), col.center().x(), 0.5);
            EXPECT_NEAR(arr.bottom(), col.top(), 1);
            base = QPointF(arr.center().x(), arr.bottom()), along = QPointF(0, -1), across = QPointF(1, 0);
            break;
        case Bottom:
            EXPECT_NEAR(arr.center().x(), col.center().x(), 0.5);
            EXPECT_NEAR(arr.top(), col.bottom(), 1);
            base = QPointF(arr.center().x(), arr.top()), along = QPointF(0, 1), across = QPointF(1, 0);
            break;
        case Right:
            EXPECT_NEAR(arr.center().y(), col.center().y(), 0.5);
            EXPECT_NEAR(arr.left(), col.right(), 1);
            base = QPointF(arr.left(), arr.center().y()), along = QPointF(1, 0), across = QPointF(0, 1);
            break;
        }
        // Drawn: near its base the arrow is wide, near its point narrow.
        const QImage shot = p->grabWindow();
        const auto pixel = [&](qreal a, qreal b) {
            const QPointF at = base + a * along + b * across;
            return shot.pixelColor(
                static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
        };
        const QColor columnColour = shot.pixelColor(col.center().toPoint());
        EXPECT_EQ(pixel(2.5, 3), columnColour) << pixel(2.5, 3).name().toStdString();
        EXPECT_NE(pixel(6.5, 4), columnColour) << pixel(6.5, 4).name().toStdString();
        EXPECT_EQ(arrow->property("pStrokeColor").value<QColor>(),
            column->property("border").value<QObject*>()->property("color").value<QColor>());
    }
}

// Two X screens: a pop-up shows on the screen of the window it belongs to.
class UiPopupTwoScreens : public UiPopup {
protected:
    void SetUp() override
    {
        if (!kboTestSecondScreen())
            GTEST_SKIP() << "the display was made with one screen (a binary run whole)";
        UiPopup::SetUp();
    }
};

TEST_F(UiPopupTwoScreens, ItShowsOnItsParentsScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    // A window made in QML, as the player's main window is.
    auto* parent = qobject_cast<QQuickWindow*>(make("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                                                    "Window { width: 300; height: 200 }\n"));
    ASSERT_NE(parent, nullptr);
    parent->setScreen(screens[1]);
    parent->setPosition(100, 100);
    ASSERT_TRUE(showAndDraw(parent));
    ASSERT_EQ(parent->screen(), screens[1]);
    auto* p = qobject_cast<QQuickWindow*>(
        make("import QtQuick 2.15\nUiWindowedPopup { closeOnPressOutside: false; x: 150; y: 150 }\n",
            { { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(parent) } }));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(showAndDraw(p));
    EXPECT_EQ(p->screen(), screens[1]);
}

// The framework's QML windows over a window made in C++ (a dialog, a tool
// window): QML reads that window's screen as a plain QScreen, which a QML
// window's screen does not take. The parent may also be given after QML
// made the window, just before it shows.
TEST_F(UiPopupTwoScreens, AQmlWindowShowsOnTheScreenOfAParentMadeInCpp)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    auto* parent = new UiQuickWindow;
    objects_.emplace_back(parent);
    parent->setScreen(screens[1]);
    parent->setGeometry(100, 100, 300, 200);
    ASSERT_TRUE(showAndDraw(parent));
    ASSERT_EQ(parent->screen(), screens[1]);
    const struct {
        const char* type;
        bool parentLater;
    } cases[] = {
        { "UiWindowedPopup { closeOnPressOutside: false; x: 150; y: 150 }", false },
        { "UiOverlay { x: 100; y: 100; width: 300; height: 200 }", false },
        { "UiWindowedPopup { closeOnPressOutside: false; x: 150; y: 150 }", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.parentLater ? ", parent given later" : ""));
        QVariantMap props;
        if (!c.parentLater)
            props.insert(QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(parent));
        auto* w
            = qobject_cast<QQuickWindow*>(make(std::string("import QtQuick 2.15\n") + c.type + "\n", props));
        ASSERT_NE(w, nullptr);
        // Made with its parent, it is on that screen before it shows (what
        // it binds to its screen is right from the start).
        if (c.parentLater)
            w->setTransientParent(parent);
        else
            EXPECT_EQ(w->screen(), screens[1]);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, UI_TEST_WAIT_MS));
        EXPECT_EQ(w->screen(), screens[1]);
        w->hide();
    }
}

} // namespace
