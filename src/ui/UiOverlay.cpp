#include "ui/UiOverlay.h"

#include "ui/Ui.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiWindowMask.h"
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
    // Where windows cannot be see-through the layer would be opaque and
    // hide all it covers, what the dialog over it asks about among it: the
    // window stays as it is.
    if (overlay_ || !uiWindowsTranslucent())
        return;
    auto* window = qobject_cast<UiQuickWindow*>(parent());
    QQmlEngine* engine = uiGetQmlEngine();
    if (!window || !engine)
        return;
    // A window inside the one it covers (a child window over its content,
    // the render window's too): a window of its own could stand over its
    // dialog, since a window manager raises a dialog's parent with it.
    QWindow* covered = window->transientParent();
    const QRect at = covered ? rect.translated(-covered->position()) : rect;
    QQmlComponent component(engine, QUrl(uiFilePath_));
    const QVariantMap props {
        { QStringLiteral("x"), at.x() },
        { QStringLiteral("y"), at.y() },
        { QStringLiteral("width"), at.width() },
        { QStringLiteral("height"), at.height() },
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
    if (covered)
        overlay->setParent(covered);
    // Over the covered window's other child windows (the render window).
    auto showUnder = [overlay] {
        overlay->show();
        overlay->raise();
    };
    connect(window, &QWindow::visibleChanged, overlay, [overlay, showUnder](bool visible) {
        if (visible) {
            showUnder();
        } else {
            overlay->hide();
        }
    });
    // A window shown already (one that sets its rectangle as it shows)
    // gets its overlay now.
    if (window->isVisible())
        showUnder();
    connect(window, &UiQuickWindow::closed, overlay, &QWindow::close);
    connect(window, &UiQuickWindow::destroyed, this, [this] {
        if (overlay_)
            overlay_->deleteLater();
        overlay_ = nullptr;
    });
}
