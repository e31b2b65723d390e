#include "ui/UiToolTip.h"

#include "ui/Ui.h"
#include "xpl/Xlog.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

// The process-wide tool-tip: at most one pending show and one window (GUI
// thread only).
QPointer<QTimer> gPendingTimer;
QPointer<QQuickWindow> gWindow;
int gDelayMs = UI_TOOLTIP_DELAY_MS;

} // namespace

void uiSetToolTipDelayMs(int milliseconds)
{
    gDelayMs = milliseconds > 0 ? milliseconds : UI_TOOLTIP_DELAY_MS;
}

void uiCloseToolTip()
{
    if (gPendingTimer) {
        gPendingTimer->stop();
        delete gPendingTimer.data();
    }
    if (gWindow) {
        gWindow->close();
        gWindow->deleteLater();
        gWindow = nullptr;
    }
}

UiToolTipAttached::UiToolTipAttached(QObject* parent)
    : QObject(parent)
{
}

UiToolTipAttached::~UiToolTipAttached() { uiCloseToolTip(); }

const char* UiToolTipAttached::windowUrl() const { return "qrc:/UiToolTip.qml"; }

QVariantMap UiToolTipAttached::windowProperties() const
{
    return { { QStringLiteral("toolTipText"), text_ } };
}

void UiToolTipAttached::setVisible(bool visible) { requestVisible(visible); }

void UiToolTipAttached::requestVisible(bool visible)
{
    if (!qobject_cast<QQuickItem*>(parent()))
        return;
    uiCloseToolTip();
    if (visible && hasContent()) {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            timer->deleteLater();
            showNow();
        });
        // A timer whose tool-tip goes away never fires.
        connect(this, &QObject::destroyed, timer, &QObject::deleteLater);
        gPendingTimer = timer;
        timer->start(gDelayMs);
        return;
    }
    visible_ = false;
    emit visibileChanged();
}

void UiToolTipAttached::showNow()
{
    auto* item = qobject_cast<QQuickItem*>(parent());
    QQmlEngine* engine = uiGetQmlEngine();
    if (!item || !engine)
        return;
    QQmlComponent component(engine, QUrl(QString::fromLatin1(windowUrl())));
    QObject* object = component.createWithInitialProperties(windowProperties(), engine->rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        XLOGW(XLOG_MOD_UI, "no tool-tip window from {}: {}", windowUrl(),
            component.errorString().toStdString());
        delete object;
        return;
    }
    gWindow = window;

    const QPointF global = item->mapToGlobal(QPointF(0, 0));
    QScreen* screen = QGuiApplication::screenAt(global.toPoint());
    if (!screen)
        return; // stays hidden until the next close
    window->setScreen(screen);
    const QRect itemRect(static_cast<int>(global.x()), static_cast<int>(global.y()),
        static_cast<int>(item->width()), static_cast<int>(item->height()));
    const QQuickWindow* itemWindow = item->window();
    window->setPosition(uiToolTipPosition(
        itemRect, window->size(), screen->geometry(), side_, itemWindow ? itemWindow->geometry() : QRect()));
    window->show();
    visible_ = true;
    emit visibileChanged();
}

QPoint uiToolTipPosition(
    const QRect& item, const QSize& size, const QRect& screen, UiToolTipSide side, const QRect& window)
{
    const int w = size.width(), h = size.height();
    int x = 0, y = 0;
    if (side == UiToolTipSide::Left) {
        constexpr int kGap = 4;
        x = item.x() - kGap - w;
        if (x < screen.left())
            x = item.x() + item.width() + kGap;
        y = item.y() + (item.height() - h) / 2;
    } else {
        x = item.x() - w / 2;
        y = item.y() + item.height() + 1;
        // A tip that fits its window does not hang over the window's edges.
        if (!window.isEmpty() && w <= window.width())
            x = std::max(std::min(x, window.right() + 1 - w), window.left());
    }
    // Inside the screen: the right and bottom edges first, so that a
    // tool-tip larger than the screen keeps its top-left corner on it.
    x = std::max(std::min(x, screen.right() - w), screen.left());
    y = std::max(std::min(y, screen.bottom() + 1 - h), screen.top());
    return { x, y };
}

UiShortcutToolTipAttached::UiShortcutToolTipAttached(QObject* parent)
    : UiToolTipAttached(parent)
{
}

void UiShortcutToolTipAttached::setShortcutMap(const QVariantList& map)
{
    if (!shortcutMap_.isSharedWith(map))
        shortcutMap_ = map;
}

void UiShortcutToolTipAttached::setVisible(bool visible) { requestVisible(visible); }

bool UiShortcutToolTipAttached::hasContent() const { return !text().isEmpty() || !shortcutMap_.isEmpty(); }

const char* UiShortcutToolTipAttached::windowUrl() const { return "qrc:/UiShortcutTooltip.qml"; }

QVariantMap UiShortcutToolTipAttached::windowProperties() const
{
    QVariantMap props = UiToolTipAttached::windowProperties();
    props.insert(QStringLiteral("shortcutMap"), shortcutMap_);
    return props;
}
