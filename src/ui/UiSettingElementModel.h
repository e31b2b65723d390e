#pragma once
// The pages of the settings window: one UiSettingElementModel a page (tab
// text, the page's QML file and its initial properties, the page object
// once loaded, the red dot and the tab's visibility), collected in a
// UiSettingElementModelList that the window shows in order.
//
//   SettingElementModelList {
//       SettingElementModel { pButtonText: qsTr("Display"); pQmlSource: "UiDisplaySetting.qml" }
//   }
//
// Native code finds a loaded page through settingElements() and each
// element's pComponentObj (null while the page has not loaded).

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

#include <vector>

class UiSettingElementModel : public QObject {
    Q_OBJECT
    // "gameSettings" and "shortcuts" are the ids the window treats apart.
    Q_PROPERTY(QString pButtonId READ buttonId WRITE setButtonId NOTIFY buttonIdChanged)
    Q_PROPERTY(QString pButtonText READ buttonText WRITE setButtonText NOTIFY buttonTextChanged)
    // Relative to the settings window's own file ("UiDisplaySetting.qml").
    Q_PROPERTY(QString pQmlSource READ qmlSource WRITE setQmlSource NOTIFY qmlSourceChanged)
    // The page's initial properties as a JSON object; null means none.
    Q_PROPERTY(
        QJsonValue pComponentArgs READ componentArgs WRITE setComponentArgs NOTIFY componentArgsChanged)
    // The object the page's file produced, set by the window once loaded.
    Q_PROPERTY(QObject* pComponentObj READ componentObj WRITE setComponentObj NOTIFY componentObjChanged)
    Q_PROPERTY(bool pShowRedDot READ showRedDot WRITE setShowRedDot NOTIFY showRedDotChanged)
    Q_PROPERTY(bool pIsVisible READ isVisible WRITE setVisible NOTIFY visibilityChanged)

public:
    explicit UiSettingElementModel(QObject* parent = nullptr);

    QString buttonId() const { return buttonId_; }
    QString buttonText() const { return buttonText_; }
    QString qmlSource() const { return qmlSource_; }
    QJsonValue componentArgs() const { return componentArgs_; }
    QObject* componentObj() const { return componentObj_; }
    bool showRedDot() const { return showRedDot_; }
    bool isVisible() const { return visible_; }

    // Each setter emits its change signal, also for an unchanged value.
    void setButtonId(const QString& value);
    void setButtonText(const QString& value);
    void setQmlSource(const QString& value);
    void setComponentArgs(const QJsonValue& value);
    void setComponentObj(QObject* value);
    void setShowRedDot(bool value);
    void setVisible(bool value);

signals:
    void buttonIdChanged();
    void buttonTextChanged();
    void qmlSourceChanged();
    void componentArgsChanged();
    void componentObjChanged();
    void showRedDotChanged();
    void visibilityChanged();

private:
    QString buttonId_;
    QString buttonText_;
    QString qmlSource_;
    QJsonValue componentArgs_ { QJsonValue::Null };
    // Not owned: the page belongs to the window's loader and goes with the
    // window; the pointer is not used after the window is gone.
    QObject* componentObj_ = nullptr;
    bool showRedDot_ = false;
    bool visible_ = true;
};

// A plain list of pages in tab order; it takes no ownership (elements
// declared inside it in QML are its QObject children and go with it), and
// none of its list operations emits settingElementsChanged.
class UiSettingElementModelList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<UiSettingElementModel> pSettingElements READ settingElementsProperty NOTIFY
            settingElementsChanged)
    Q_CLASSINFO("DefaultProperty", "pSettingElements")

public:
    explicit UiSettingElementModelList(QObject* parent = nullptr);

    QQmlListProperty<UiSettingElementModel> settingElementsProperty();
    void append(UiSettingElementModel* element);
    // A copy of the element pointers, in list order.
    std::vector<UiSettingElementModel*> settingElements() const;

signals:
    void settingElementsChanged();

private:
    QList<UiSettingElementModel*> elements_;
};
