#pragma once
// UiHelper.inputMethodEditing switches an item's input-method acceptance
// (off on fields that capture key names, so that an input method does not
// swallow the keys).

#include <QObject>
#include <QtQml/qqml.h>

class UiHelperAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool inputMethodEditing READ inputMethodEditing WRITE setInputMethodEditing NOTIFY
            inputMethodEditingChanged)

public:
    explicit UiHelperAttached(QObject* parent);

    bool inputMethodEditing() const { return inputMethodEditing_; }
    // On a Qt Quick item: sets its input-method acceptance and reports it.
    Q_INVOKABLE void setInputMethodEditing(bool value);

signals:
    void inputMethodEditingChanged();

private:
    bool inputMethodEditing_ = false;
};

class UiHelper : public QObject {
    Q_OBJECT
    QML_ATTACHED(UiHelperAttached)

public:
    static UiHelperAttached* qmlAttachedProperties(QObject* object) { return new UiHelperAttached(object); }
};
