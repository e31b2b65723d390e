#include "ui/UiSettingElementModel.h"

#include "ui/UiQmlList.h"

UiSettingElementModel::UiSettingElementModel(QObject* parent)
    : QObject(parent)
{
}

void UiSettingElementModel::setButtonId(const QString& value)
{
    buttonId_ = value;
    emit buttonIdChanged();
}

void UiSettingElementModel::setButtonText(const QString& value)
{
    buttonText_ = value;
    emit buttonTextChanged();
}

void UiSettingElementModel::setQmlSource(const QString& value)
{
    qmlSource_ = value;
    emit qmlSourceChanged();
}

void UiSettingElementModel::setComponentArgs(const QJsonValue& value)
{
    componentArgs_ = value;
    emit componentArgsChanged();
}

void UiSettingElementModel::setComponentObj(QObject* value)
{
    componentObj_ = value;
    emit componentObjChanged();
}

void UiSettingElementModel::setShowRedDot(bool value)
{
    showRedDot_ = value;
    emit showRedDotChanged();
}

void UiSettingElementModel::setVisible(bool value)
{
    visible_ = value;
    emit visibilityChanged();
}

UiSettingElementModelList::UiSettingElementModelList(QObject* parent)
    : QObject(parent)
{
}

QQmlListProperty<UiSettingElementModel> UiSettingElementModelList::settingElementsProperty()
{
    return UiQmlList<UiSettingElementModel>::property(this, &elements_);
}

void UiSettingElementModelList::append(UiSettingElementModel* element) { elements_.append(element); }

std::vector<UiSettingElementModel*> UiSettingElementModelList::settingElements() const
{
    return { elements_.begin(), elements_.end() };
}
