#include "ui/UiDialogButtonModel.h"

#include "ui/Ui.h"
#include "ui/UiQmlList.h"

#include <QVariant>

namespace {

// A colour set of the theme's buttons (buttons.colors.NAME), or null.
QObject* buttonColors(const char* name)
{
    QObject* o = uiGetTheme();
    for (const char* step : { "buttons", "colors", name })
        o = o ? o->property(step).value<QObject*>() : nullptr;
    return o;
}

} // namespace

UiDialogButtonModel::UiDialogButtonModel(QObject* parent)
    : QObject(parent)
{
}

void UiDialogButtonModel::setSize(QObject* value)
{
    size_ = value;
    emit sizeChanged();
}

void UiDialogButtonModel::setColor(QObject* value)
{
    color_ = value;
    emit colorChanged();
}

void UiDialogButtonModel::setText(const QString& value)
{
    text_ = value;
    emit textChanged();
}

void UiDialogButtonModel::setImage(const QString& value)
{
    image_ = value;
    emit imageChanged();
}

void UiDialogButtonModel::setExtn(const QString& value)
{
    extn_ = value;
    emit extnChanged();
}

UiDialogButtonModelList::UiDialogButtonModelList(QObject* parent)
    : QObject(parent)
{
}

QQmlListProperty<UiDialogButtonModel> UiDialogButtonModelList::buttonsProperty()
{
    return UiQmlList<UiDialogButtonModel>::property(this, &buttons_);
}

void UiDialogButtonModelList::append(UiDialogButtonModel* button) { buttons_.append(button); }

UiDialogButtonModel* UiDialogButtonModelList::defaultButton() const
{
    QObject* const danger = buttonColors("danger");
    const QObject* const accents[] = { nullptr, buttonColors("accent"), buttonColors("accentWhiteBorder") };
    UiDialogButtonModel* harmless = nullptr;
    for (UiDialogButtonModel* b : buttons_) {
        if (!b || (b->color() && b->color() == danger))
            continue;
        for (const QObject* accent : accents)
            if (b->color() == accent)
                return b;
        if (!harmless)
            harmless = b;
    }
    return harmless;
}
