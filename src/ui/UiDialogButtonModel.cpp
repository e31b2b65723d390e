#include "ui/UiDialogButtonModel.h"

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
    return { this, &buttons_, &appendTo, &countOf, &at, &clear, &replace, &removeLast };
}

void UiDialogButtonModelList::append(UiDialogButtonModel* button) { buttons_.append(button); }

namespace {
QList<UiDialogButtonModel*>& listOf(QQmlListProperty<UiDialogButtonModel>* list)
{
    return *static_cast<QList<UiDialogButtonModel*>*>(list->data);
}
} // namespace

void UiDialogButtonModelList::appendTo(
    QQmlListProperty<UiDialogButtonModel>* list, UiDialogButtonModel* button)
{
    listOf(list).append(button);
}

int UiDialogButtonModelList::countOf(QQmlListProperty<UiDialogButtonModel>* list)
{
    return listOf(list).size();
}

UiDialogButtonModel* UiDialogButtonModelList::at(QQmlListProperty<UiDialogButtonModel>* list, int index)
{
    const QList<UiDialogButtonModel*>& l = listOf(list);
    return index >= 0 && index < l.size() ? l.at(index) : nullptr;
}

void UiDialogButtonModelList::clear(QQmlListProperty<UiDialogButtonModel>* list) { listOf(list).clear(); }

void UiDialogButtonModelList::replace(
    QQmlListProperty<UiDialogButtonModel>* list, int index, UiDialogButtonModel* button)
{
    QList<UiDialogButtonModel*>& l = listOf(list);
    if (index >= 0 && index < l.size())
        l[index] = button;
}

void UiDialogButtonModelList::removeLast(QQmlListProperty<UiDialogButtonModel>* list)
{
    QList<UiDialogButtonModel*>& l = listOf(list);
    if (!l.isEmpty())
        l.removeLast();
}
