#include "ui/UiPressOutside.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTouchEvent>

UiPressOutside::UiPressOutside(QObject* parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

UiPressOutside::~UiPressOutside() = default;

void UiPressOutside::setWindow(QWindow* window)
{
    if (window_ == window)
        return;
    window_ = window;
    emit windowChanged();
}

void UiPressOutside::setExceptItem(QQuickItem* item)
{
    if (exceptItem_ == item)
        return;
    exceptItem_ = item;
    emit exceptItemChanged();
}

void UiPressOutside::setEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    emit enabledChanged();
}

bool UiPressOutside::isOutside(const QWindow* target, const QPointF& globalPos) const
{
    if (!window_ || !target)
        return false;
    for (const QWindow* w = target; w; w = w->transientParent() ? w->transientParent() : w->parent())
        if (w == window_)
            return false;
    if (exceptItem_ && exceptItem_->window() && exceptItem_->isVisible()) {
        const QPointF local = exceptItem_->mapFromGlobal(globalPos);
        if (exceptItem_->contains(local))
            return false;
    }
    return true;
}

bool UiPressOutside::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::TouchBegin)
        return false;
    // Items get the event again from their window; the window's copy counts.
    if (!enabled_ || !window_ || !window_->isVisible() || !watched->isWindowType())
        return false;
    QPointF at;
    if (type == QEvent::MouseButtonPress) {
        at = static_cast<QMouseEvent*>(event)->screenPos();
    } else {
        const auto& points = static_cast<QTouchEvent*>(event)->touchPoints();
        if (points.isEmpty())
            return false;
        at = points.first().screenPos();
    }
    if (isOutside(static_cast<QWindow*>(watched), at))
        emit pressedOutside();
    return false;
}
