#include "ui/UiOverlay.h"

#include "ui/Ui.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

UiOverlayAttached::UiOverlayAttached(QObject* parent)
    : QObject(parent)
{
}

UiOverlayAttached::~UiOverlayAttached()
{
    if (overlay_)
        overlay_->deleteLater();
}

void UiOverlayAttached::setOverlayRect(const QRect& rect)
{
    overlayRect_ = rect;
    emit overlayRectChanged();
    if (overlay_)
        return;
    auto* window = qobject_cast<UiQuickWindow*>(parent());
    QQmlEngine* engine = uiGetQmlEngine();
    if (!window || !engine)
        return;
    QQmlComponent component(engine, QUrl(uiFilePath_));
    const QVariantMap props {
        { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(window->transientParent()) },
        { QStringLiteral("x"), rect.x() },
        { QStringLiteral("y"), rect.y() },
        { QStringLiteral("width"), rect.width() },
        { QStringLiteral("height"), rect.height() },
    };
    QObject* object = component.createWithInitialProperties(props, engine->rootContext());
    auto* overlay = qobject_cast<QQuickWindow*>(object);
    if (!overlay) {
        XLOGW(XLOG_MOD_UI, "no overlay window from {}: {}", uiFilePath_.toStdString(),
            component.errorString().toStdString());
        delete object;
        return;
    }
    overlay_ = overlay;
    connect(window, &QWindow::visibleChanged, overlay, [overlay](bool visible) {
        if (visible) {
            overlay->show();
        } else {
            overlay->hide();
        }
    });
    connect(window, &UiQuickWindow::closed, overlay, &QWindow::close);
    connect(window, &UiQuickWindow::destroyed, this, [this] {
        if (overlay_)
            overlay_->deleteLater();
        overlay_ = nullptr;
    });
}
