// Tool-tips after their delay and where they go, the shortcut tool-tip's
// lines, the overlay window and the input-method switch.
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include "ui/UiHelper.h"
#include "ui/UiOverlay.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiToolTip.h"
#include "ui/UiWindowMask.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

constexpr int kShortDelayMs = 30;

class UiAttached : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        uiSetToolTipDelayMs(kShortDelayMs);
    }
    void TearDown() override
    {
        uiCloseToolTip();
        uiSetToolTipDelayMs(0);
        UiTest::TearDown();
    }

    // The shown tool-tip window, if any.
    static QQuickWindow* toolTipWindow()
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && (w->flags() & Qt::ToolTip) == Qt::ToolTip)
                return qobject_cast<QQuickWindow*>(w);
        return nullptr;
    }

    // A frameless window at (x, y) holding one item of the given size at
    // (itemX, 0).
    QQuickWindow* windowWithItem(int x, int y, int itemX, int itemWidth, int itemHeight)
    {
        QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    flags: Qt.FramelessWindowHint
    width: 700
    height: 200
    Item { objectName: "target" }
})");
        auto* w = qobject_cast<QQuickWindow*>(o);
        if (!w)
            return nullptr;
        w->setPosition(x, y);
        QQuickItem* item = child<QQuickItem>(w, "target");
        item->setPosition(QPointF(itemX, 0));
        item->setSize(QSizeF(itemWidth, itemHeight));
        return showAndDraw(w) ? w : nullptr;
    }
};

template <typename T> auto* attached(QObject* item)
{
    return qobject_cast<decltype(T::qmlAttachedProperties(nullptr))>(
        qmlAttachedPropertiesObject<T>(item, true));
}

TEST_F(UiAttached, LeavingBeforeTheDelayShowsNoToolTip)
{
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiToolTipControl 1.0
Window {
    width: 200
    height: 100
    UiImageButton { objectName: "button"; x: 50; y: 30; asset: "Reload"; pImageWidth: 24; pImageHeight: 24; UiToolTip.text: "Reload" }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_TRUE(w && showAndDraw(w));
    auto* tip = attached<UiToolTip>(child<QObject>(w, "button"));
    ASSERT_NE(tip, nullptr);
    QSignalSpy changed(tip, &UiToolTipAttached::visibileChanged);
    QTest::mouseMove(w, QPoint(60, 40));
    ASSERT_TRUE(uiTestWaitFor([&] { return child<QObject>(w, "button")->property("hovered").toBool(); }));
    QTest::mouseMove(w, QPoint(150, 90));
    // Well past the delay: the leave stopped the pending show.
    QTest::qWait(5 * kShortDelayMs);
    EXPECT_FALSE(tip->visible());
    EXPECT_EQ(toolTipWindow(), nullptr);
    ASSERT_GE(changed.count(), 1);
}

TEST_F(UiAttached, ByDefaultATipWaits800Ms)
{
    uiSetToolTipDelayMs(0); // the default delay
    QQuickWindow* w = windowWithItem(100, 100, 20, 80, 30);
    ASSERT_NE(w, nullptr);
    auto* tip = attached<UiToolTip>(child<QObject>(w, "target"));
    tip->setText(QStringLiteral("Tip"));
    QElapsedTimer clock;
    clock.start();
    tip->setVisible(true);
    ASSERT_TRUE(uiTestWaitFor([&] { return tip->visible(); }));
    // A coarse timer may fire up to 5 % early, never earlier.
    EXPECT_GE(clock.elapsed(), 760);
}

TEST_F(UiAttached, AnEmptyTextHidesTheShownToolTip)
{
    QQuickWindow* w = windowWithItem(100, 100, 20, 80, 30);
    ASSERT_NE(w, nullptr);
    QObject* item = child<QObject>(w, "target");
    auto* first = attached<UiToolTip>(item);
    first->setText(QStringLiteral("First"));
    first->setVisible(true);
    ASSERT_TRUE(uiTestWaitFor([&] { return first->visible() && toolTipWindow(); }));
    EXPECT_EQ(toolTipWindow()->property("toolTipText").toString(), QStringLiteral("First"));

    QQuickItem other(w->contentItem());
    auto* second = attached<UiToolTip>(&other);
    QSignalSpy changed(second, &UiToolTipAttached::visibileChanged);
    second->setVisible(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(second->visible());
    EXPECT_TRUE(uiTestWaitFor([&] { return toolTipWindow() == nullptr; }));
    // The first one learns of it only when it is next set.
    EXPECT_TRUE(first->visible());
}

TEST_F(UiAttached, ShortTextsStayOnOneLineAndLongOnesWrap)
{
    QQuickWindow* w = windowWithItem(100, 100, 20, 80, 30);
    ASSERT_NE(w, nullptr);
    auto* tip = attached<UiToolTip>(child<QObject>(w, "target"));
    // Texts whose natural width is not a whole number of pixels among them;
    // a file name of digits and dashes fits on one line (the box was 160
    // pixels wide and broke it in the middle of a number), a text past 320
    // pixels wraps.
    const struct {
        const char* text;
        bool oneLine;
    } cases[] = {
        { "KestraBox", true },
        { "Full screen", true },
        { "Hide side bar", true },
        { "2 CPU cores, 2048 MB memory and a longer tail", true },
        { "Recording-2026-12-15-10-22-33-Neon-Racer.mp4", true },
        { "2 CPU cores, 2048 MB memory and a longer tail that goes on well past the widest line of the box",
            false },
    };
    for (const auto& c : cases) {
        tip->setText(QString::fromLatin1(c.text));
        tip->setVisible(true);
        ASSERT_TRUE(uiTestWaitFor([&] {
            QQuickWindow* t = toolTipWindow();
            return t && t->property("toolTipText").toString() == QLatin1String(c.text);
        })) << c.text;
        QQuickItem* label = nullptr;
        for (QQuickItem* i : uiTestItems(toolTipWindow()))
            if (i->property("lineCount").isValid())
                label = i;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("lineCount").toInt() == 1, c.oneLine) << c.text;
        EXPECT_LE(toolTipWindow()->width(), 360) << c.text;
        tip->setVisible(false);
        ASSERT_TRUE(uiTestWaitFor([&] { return toolTipWindow() == nullptr; }));
    }
}

TEST_F(UiAttached, ToolTipsSitUnderTheItemsLeftEdgeAndStayOnTheScreen)
{
    const int itemHeight = 30;
    for (int left : { 10, 500 }) {
        QQuickWindow* w = windowWithItem(0, 100, left, 80, itemHeight);
        ASSERT_NE(w, nullptr);
        auto* tip = attached<UiToolTip>(child<QObject>(w, "target"));
        tip->setText(QStringLiteral("Tip text"));
        tip->setVisible(true);
        ASSERT_TRUE(uiTestWaitFor([&] { return toolTipWindow() != nullptr; }));
        QQuickWindow* t = toolTipWindow();
        EXPECT_EQ(t->x(), std::max(0, left - t->width() / 2)) << left;
        EXPECT_EQ(t->y(), 100 + itemHeight + 1) << left;
        uiCloseToolTip();
        objects_.clear();
    }
}

TEST_F(UiAttached, ToolTipsGoLeftOfTheirItemInsideTheScreenAndTakeNoClick)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(100, 30);
    const struct {
        QRect item;
        UiToolTipSide side;
        QPoint at;
    } cases[] = {
        // Left of a side-bar button, centred on it vertically, four pixels off.
        { QRect(1800, 500, 28, 28), UiToolTipSide::Left, QPoint(1696, 499) },
        // No room on the left: on the right.
        { QRect(50, 500, 28, 28), UiToolTipSide::Left, QPoint(82, 499) },
        // Near the top and the bottom of the screen: kept on it.
        { QRect(1800, 2, 28, 10), UiToolTipSide::Left, QPoint(1696, 0) },
        { QRect(1800, 1070, 28, 28), UiToolTipSide::Left, QPoint(1696, 1050) },
        // Below, as before, and pulled up when the screen ends.
        { QRect(500, 100, 80, 30), UiToolTipSide::Below, QPoint(450, 131) },
        { QRect(500, 1060, 80, 20), UiToolTipSide::Below, QPoint(450, 1050) },
        // Below an item at the screen's left or right edge: kept on it.
        { QRect(10, 100, 80, 30), UiToolTipSide::Below, QPoint(0, 131) },
        { QRect(1900, 100, 20, 30), UiToolTipSide::Below, QPoint(1819, 131) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiToolTipPosition(c.item, size, screen, c.side), c.at) << c.item.x() << "," << c.item.y();
    // Below an item near its window's edge: within the window when it fits
    // (a gallery cell's name at the window's right or left), over the edge
    // when the window is narrower than the tip.
    const QRect gallery(1000, 200, 400, 300);
    EXPECT_EQ(uiToolTipPosition(QRect(1380, 300, 20, 20), size, screen, UiToolTipSide::Below, gallery),
        QPoint(1300, 321));
    EXPECT_EQ(uiToolTipPosition(QRect(1010, 300, 20, 20), size, screen, UiToolTipSide::Below, gallery),
        QPoint(1000, 321));
    EXPECT_EQ(uiToolTipPosition(
                  QRect(1380, 300, 20, 20), size, screen, UiToolTipSide::Below, QRect(1350, 200, 60, 300)),
        QPoint(1330, 321));

    // A real one: left of its item, and clicks pass through it.
    QQuickWindow* w = windowWithItem(300, 100, 400, 28, 28);
    ASSERT_NE(w, nullptr);
    auto* tip = attached<UiToolTip>(child<QObject>(w, "target"));
    tip->setText(QStringLiteral("Volume up"));
    tip->setSide(UiToolTip::Left);
    tip->setVisible(true);
    ASSERT_TRUE(uiTestWaitFor([&] { return toolTipWindow() != nullptr; }));
    QQuickWindow* t = toolTipWindow();
    EXPECT_EQ(t->x() + t->width(), 300 + 400 - 4);
    EXPECT_EQ(t->y() + t->height() / 2, 100 + 14);
    EXPECT_TRUE(t->flags() & Qt::WindowTransparentForInput);
}

TEST_F(UiAttached, APressHidesTheToolTipAndStopsOneWaitingForItsDelay)
{
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiToolTipControl 1.0
Window {
    width: 200
    height: 100
    UiImageButton { objectName: "button"; x: 50; y: 30; asset: "Reload"; pImageWidth: 24; pImageHeight: 24; UiToolTip.text: "Reload" }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_TRUE(w && showAndDraw(w));
    // A long delay: the press comes while the show still waits.
    uiSetToolTipDelayMs(20 * kShortDelayMs);
    QTest::mouseMove(w, QPoint(60, 40));
    ASSERT_TRUE(uiTestWaitFor([&] { return child<QObject>(w, "button")->property("hovered").toBool(); }));
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(60, 40));
    // Held past the delay: no tool-tip comes.
    QTest::qWait(25 * kShortDelayMs);
    EXPECT_EQ(toolTipWindow(), nullptr);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(60, 40));
}

TEST_F(UiAttached, ShortcutToolTipLinesNameTheConfiguredKeys)
{
    UiTestBackend backend;
    backend.conf.insert(QStringLiteral("kbo.shortcut.go_back"), QStringLiteral("ctrl+b"));
    backend.conf.insert(QStringLiteral("kbo.shortcut.take_screenshot"), QStringLiteral("ctrl+shift+s"));
    UiTestPlrBackend plr;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    uiSetContextProperty(QStringLiteral("plrBackend"), &plr);

    QQuickWindow* w = windowWithItem(100, 100, 20, 80, 30);
    ASSERT_NE(w, nullptr);
    auto* tip = attached<UiShortcutToolTip>(child<QObject>(w, "target"));
    // No text, but entries: set shortcuts, an unset one, and an empty entry.
    tip->setShortcutMap({ QVariantMap { { "text", "Back" }, { "value", "go_back" } },
        QVariantMap { { "text", "Home" }, { "value", "go_home" } }, QVariantMap {},
        QVariantMap { { "text", "Take a screenshot" }, { "value", "take_screenshot" } } });
    tip->setVisible(true);
    ASSERT_TRUE(uiTestWaitFor([&] { return tip->visible() && toolTipWindow(); }));
    QStringList lines;
    for (QQuickItem* line : uiTestItems(toolTipWindow()))
        if (line->objectName() == QLatin1String("shortcutLine") && line->isVisible()) {
            lines << line->property("text").toString();
            // The box is as wide as its widest line: none wraps (a width
            // rounded down wrapped the last key onto a line of its own).
            EXPECT_EQ(line->property("lineCount").toInt(), 1) << lines.back().toStdString();
        }
    EXPECT_EQ(lines,
        QStringList({ QStringLiteral("Back (Ctrl + B)"), QStringLiteral("Home"),
            QStringLiteral("Take a screenshot (Ctrl + Shift + S)") }));

    uiCloseToolTip();
    objects_.clear();
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
    uiSetContextProperty(QStringLiteral("plrBackend"), nullptr);
}

TEST_F(UiAttached, TheOverlayIsMadeOnceAndFollowsItsWindow)
{
    // Where windows can be see-through (none is made elsewhere).
    uiSetWindowsTranslucentForTest(1);
    QQuickWindow player;
    player.setGeometry(50, 50, 600, 400);
    auto* dialog = new UiQuickWindow;
    objects_.emplace_back(dialog);
    dialog->setTransientParent(&player);
    dialog->resize(100, 100);
    auto* overlay = attached<UiOverlay>(dialog);
    QSignalSpy changed(overlay, &UiOverlayAttached::overlayRectChanged);
    overlay->setOverlayRect(QRect(60, 70, 300, 200));
    QObject* made = overlay->overlayWindow();
    ASSERT_NE(made, nullptr);
    overlay->setOverlayRect(QRect(0, 0, 10, 10));
    uiSetWindowsTranslucentForTest(-1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(overlay->overlayWindow(), made);
    auto* window = qobject_cast<QQuickWindow*>(made);
    ASSERT_NE(window, nullptr);
    // A window over the player (its transient parent) at the rectangle's
    // place on the screen, which keeps its place on the player.
    EXPECT_EQ(window->transientParent(), &player);
    EXPECT_EQ(window->geometry(), QRect(60, 70, 300, 200));
    player.setPosition(80, 40);
    EXPECT_EQ(window->geometry(), QRect(90, 60, 300, 200));
    EXPECT_FALSE(window->isVisible());

    dialog->show();
    EXPECT_TRUE(window->isVisible());
    dialog->hide();
    EXPECT_FALSE(window->isVisible());
    QPointer<QObject> gone(made);
    dialog->deleteLater();
    objects_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(UiAttached, NoOverlayOnAPlainWindow)
{
    QObject* o = make("import QtQuick.Window 2.15\nWindow {}\n");
    ASSERT_NE(o, nullptr);
    auto* overlay = attached<UiOverlay>(o);
    uiSetWindowsTranslucentForTest(1); // also where one could be see-through
    overlay->setOverlayRect(QRect(0, 0, 100, 100));
    uiSetWindowsTranslucentForTest(-1);
    EXPECT_EQ(overlay->overlayWindow(), nullptr);
    EXPECT_EQ(overlay->overlayRect(), QRect(0, 0, 100, 100));
}

TEST_F(UiAttached, InputMethodEditingSwitchesTheItemsFlag)
{
    QObject* o = make("import QtQuick 2.15\nTextInput {}\n");
    auto* input = qobject_cast<QQuickItem*>(o);
    ASSERT_NE(input, nullptr);
    auto* helper = attached<UiHelper>(input);
    EXPECT_TRUE(helper->inputMethodEditing());
    QSignalSpy changed(helper, &UiHelperAttached::inputMethodEditingChanged);
    helper->setInputMethodEditing(false);
    EXPECT_FALSE(input->flags().testFlag(QQuickItem::ItemAcceptsInputMethod));
    helper->setInputMethodEditing(false);
    EXPECT_EQ(changed.count(), 2);

    // On something that is not an item it does nothing.
    QObject plain;
    auto* none = attached<UiHelper>(&plain);
    none->setInputMethodEditing(true);
    EXPECT_FALSE(none->inputMethodEditing());
}

} // namespace
