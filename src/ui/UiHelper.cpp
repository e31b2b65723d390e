/*
 * Both uses of the attached object rest on a cast of its parent, the object QML attached it to: an
 * item takes the input-method calls, a window the geometry calls, and a parent of another type
 * leaves them without effect.
 */
#include "ui/UiHelper.h"

#include "ui/UiQuickWindow.h"

#include <QQuickItem>
#include <QWindow>

UiHelperAttached::UiHelperAttached(QObject* parent)
    : QObject(parent)
{
    // Starts from the item's own flag, so a read before the first write gives its real state.
    if (auto* item = qobject_cast<QQuickItem*>(parent))
        inputMethodEditing_ = item->flags().testFlag(QQuickItem::ItemAcceptsInputMethod);
}

void UiHelperAttached::setInputMethodEditing(bool value)
{
    auto* item = qobject_cast<QQuickItem*>(parent());
    if (!item)
        return;
    inputMethodEditing_ = value;
    item->setFlag(QQuickItem::ItemAcceptsInputMethod, value);
    emit inputMethodEditingChanged();
}

QRect UiHelperAttached::nativeGeometry() const
{
    const auto* window = qobject_cast<const QWindow*>(parent());
    return window ? uiNativeGeometry(window) : QRect();
}

void UiHelperAttached::setNativeGeometry(const QRect& rect)
{
    if (auto* window = qobject_cast<QWindow*>(parent()))
        uiSetNativeGeometry(window, rect);
}
