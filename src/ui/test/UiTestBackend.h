#pragma once
// A stand-in of the settings backend "uiBackend" with the members the
// framework's controls touch; tests set it as a root-context object.

#include <QMap>
#include <QObject>
#include <QString>

class UiTestBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pIsShortcutsEnabled MEMBER shortcutsEnabled NOTIFY shortcutsEnabledChanged)
    Q_PROPERTY(bool pIsEditingTextfield MEMBER editingTextfield NOTIFY editingTextfieldChanged)
    Q_PROPERTY(bool pFlickableMoving MEMBER flickableMoving NOTIFY flickableMovingChanged)
    Q_PROPERTY(QString productName MEMBER productName CONSTANT)

public:
    Q_INVOKABLE QString confGetString(const QString& key) const { return conf.value(key); }
    Q_INVOKABLE bool confGetInstanceBool(const QString& key) const { return conf.value(key) == "1"; }
    // Only the right half of any image counts as visible.
    Q_INVOKABLE bool isTransparentClickAccepted(const QString&, double width, double, double x, double) const
    {
        return x >= width / 2;
    }

    bool shortcutsEnabled = true;
    bool editingTextfield = false;
    bool flickableMoving = false;
    QString productName = QStringLiteral("KestraBox");
    QMap<QString, QString> conf;

signals:
    void shortcutsEnabledChanged();
    void editingTextfieldChanged();
    void flickableMovingChanged();
};

// A stand-in of "plrBackend" for the shortcut tool-tip: "ctrl+b" shows as
// "Ctrl + B".
class UiTestPlrBackend : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE QString getDisplayComboFromNameCombo(const QString& combo) const
    {
        QStringList parts = combo.split(QLatin1Char('+'), Qt::SkipEmptyParts);
        for (QString& p : parts)
            p = p.left(1).toUpper() + p.mid(1);
        return parts.join(QStringLiteral(" + "));
    }
};
