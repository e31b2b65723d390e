#pragma once
// UiHelper.inputMethodEditing switches an item's input-method acceptance
// (off on fields that capture key names, so that an input method does not
// swallow the keys). On a window, UiHelper's nativeGeometry() and
// setNativeGeometry() read and give its geometry in the window system's own
// pixels (uiNativeGeometry, uiSetNativeGeometry): a geometry kept to be given
// back later is kept so, as a logical one may come back a pixel off.

#include <QObject>
#include <QRect>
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
    // On a window (else empty, and nothing).
    Q_INVOKABLE QRect nativeGeometry() const;
    Q_INVOKABLE void setNativeGeometry(const QRect& rect);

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
