#include "ui/UiDialogButtonModel.h"

#include "ui/UiQmlList.h"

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
