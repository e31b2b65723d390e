#include "ui/UiWindowMask.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QX11Info>

#include <algorithm>
#include <cmath>

namespace {

int gTranslucentForTest = -1;

} // namespace

void uiSetWindowsTranslucentForTest(int translucent) { gTranslucentForTest = translucent; }

bool uiWindowsTranslucent()
{
    if (gTranslucentForTest >= 0)
        return gTranslucentForTest != 0;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QX11Info::isPlatformX11())
        return true;
    // The toolkit keeps this current from the display's own notices of the
    // compositing selection's owner; no round trip.
    return QX11Info::isCompositingManagerRunning();
}

bool uiMatchWindowToDisplay(QWindow* window)
{
    if (!window->handle()) {
        QSurfaceFormat format = window->requestedFormat();
        format.setAlphaBufferSize(uiWindowsTranslucent() ? 8 : 0);
        window->setFormat(format);
    }
    return window->format().hasAlpha();
}

QRegion uiRoundedRegion(const QRect& rect, qreal radius)
{
    if (rect.isEmpty())
        return {};
    const int r
        = std::clamp(static_cast<int>(std::lround(radius)), 0, std::min(rect.width(), rect.height()) / 2);
    if (r == 0)
        return QRegion(rect);
    QRegion region(rect.adjusted(0, r, 0, -r));
    // Row i of a corner (0 at the outer edge) starts where the circle around
    // the corner's centre crosses the row's middle.
    for (int i = 0; i < r; ++i) {
        const double dy = r - i - 0.5;
        const int inset = static_cast<int>(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
        const int width = rect.width() - 2 * inset;
        region += QRect(rect.left() + inset, rect.top() + i, width, 1);
        region += QRect(rect.left() + inset, rect.bottom() - i, width, 1);
    }
    return region;
}

UiWindowMask::UiWindowMask(QQuickItem* parent)
    : QQuickItem(parent)
{
}

bool UiWindowMask::translucent() const
{
    return seeThrough_ >= 0 ? seeThrough_ != 0 : uiWindowsTranslucent();
}

void UiWindowMask::setTarget(QQuickItem* target)
{
    if (target == target_)
        return;
    if (target_)
        disconnect(target_, nullptr, this, nullptr);
    disconnect(targetGone_);
    target_ = target;
    if (target_) {
        watch(target_);
        targetGone_ = connect(target_, &QObject::destroyed, this, [this] {
            target_ = nullptr;
            applyMask();
        });
    }
    emit targetChanged();
    applyMask();
}

void UiWindowMask::setRadius(qreal radius)
{
    if (radius == radius_)
        return;
    radius_ = radius;
    emit radiusChanged();
    applyMask();
}

void UiWindowMask::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    if (value.window) {
        const bool was = translucent();
        seeThrough_ = uiMatchWindowToDisplay(value.window) ? 1 : 0;
        if (translucent() != was)
            emit translucentChanged();
    }
    applyMask();
}

void UiWindowMask::watch(QQuickItem* item)
{
    for (auto signal : { &QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
             &QQuickItem::heightChanged })
        connect(item, signal, this, &UiWindowMask::applyMask);
}

void UiWindowMask::applyMask()
{
    QQuickWindow* w = window();
    if (!w || !target_ || translucent())
        return;
    const QRectF r = target_->mapRectToScene(QRectF(0, 0, target_->width(), target_->height()));
    const QRegion mask = uiRoundedRegion(r.toRect(), radius_);
    if (mask == applied_)
        return;
    applied_ = mask;
    w->setMask(mask);
}
