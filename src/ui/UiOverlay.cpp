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
    if (overlay_)
        return;
    auto* window = qobject_cast<UiQuickWindow*>(parent());
    QQmlEngine* engine = uiGetQmlEngine();
    if (!window || !engine)
        return;
    // The layer is seen through only while a compositing manager blends
    // windows, as the display is now; elsewhere it would be opaque and hide
    // all it covers, what the dialog over it asks about among it: the window
    // stays as it is.
    if (!uiWindowsTranslucent())
        return;
    QWindow* covered = window->transientParent();
    QQmlComponent component(engine, QUrl(uiFilePath_));
    const QVariantMap props {
        { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(covered) },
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
    // A top-level window of its own, with an alpha channel whatever the
    // windows made before have: a compositing manager blends top-level
    // windows only. (A child window's pixels, alpha and all, replace its
    // parent's, which turned the covered window into the see-through layer.)
    uiMatchWindowToDisplay(overlay);
    if (covered) {
        // It keeps its place on the covered window, its edges as far from
        // that window's, when that moves or changes size (the player grows
        // as its banner column comes while a question shows).
        const QRect c = covered->geometry();
        const QMargins inset(rect.left() - c.left(), rect.top() - c.top(), c.right() - rect.right(),
            c.bottom() - rect.bottom());
        auto follow
            = [overlay, covered, inset] { overlay->setGeometry(covered->geometry().marginsRemoved(inset)); };
        connect(covered, &QWindow::xChanged, overlay, follow);
        connect(covered, &QWindow::yChanged, overlay, follow);
        connect(covered, &QWindow::widthChanged, overlay, follow);
        connect(covered, &QWindow::heightChanged, overlay, follow);
    }
    // Over the covered window and whatever stands on it, under the dialog.
    auto showUnder = [overlay, window] {
        overlay->show();
        overlay->raise();
        window->raise();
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
