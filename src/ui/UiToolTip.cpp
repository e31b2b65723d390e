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
    // Centred on the item's left edge, kept on the screen horizontally.
    const QRect area = screen->geometry();
    const int w = window->width();
    int x = static_cast<int>(global.x()) - w / 2;
    if (x > area.right() - w)
        x = area.right() - w;
    if (x < area.left())
        x = area.left();
    // One pixel below the item.
    const int y = static_cast<int>(item->height() + static_cast<int>(global.y()) + 1);
    window->setPosition(x, y);
    window->show();
    visible_ = true;
    emit visibileChanged();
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
