#pragma once
// UiOverlay.overlayRect on a UiQuickWindow: a see-through dimming window
// over the given rectangle, shown and hidden with the window it is attached
// to, over the window it covers and under its own; none where windows cannot
// be translucent as it would be made (uiWindowsTranslucent).

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QtQml/qqml.h>

class UiOverlayAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(QRect overlayRect READ overlayRect WRITE setOverlayRect NOTIFY overlayRectChanged)
    Q_PROPERTY(QString uiFilePath READ uiFilePath WRITE setUiFilePath)

public:
    explicit UiOverlayAttached(QObject* parent);
    ~UiOverlayAttached() override;

    QRect overlayRect() const { return overlayRect_; }
    QString uiFilePath() const { return uiFilePath_; }
    QObject* overlayWindow() const { return overlay_; }

    // Stores the rectangle and reports it; the first one on a UiQuickWindow
    // also makes the overlay window (later ones do not move it) where windows
    // can be translucent.
    Q_INVOKABLE void setOverlayRect(const QRect& rect);
    // The QML file of the next overlay made.
    Q_INVOKABLE void setUiFilePath(const QString& path) { uiFilePath_ = path; }

signals:
    void overlayRectChanged();

private:
    QRect overlayRect_;
    QString uiFilePath_ = QStringLiteral("qrc:/UiOverlay.qml");
    QPointer<QObject> overlay_;
};

class UiOverlay : public QObject {
    Q_OBJECT
    QML_ATTACHED(UiOverlayAttached)

public:
    static UiOverlayAttached* qmlAttachedProperties(QObject* object) { return new UiOverlayAttached(object); }
};
