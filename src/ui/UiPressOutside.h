#pragma once
// UiPressOutside watches the process's mouse presses for a pop-up window: a
// press on any other window of the process (the game's render window among
// them, which never takes the focus from the pop-up) emits pressedOutside,
// except a press inside exceptItem (the button that toggles the pop-up,
// which closes it itself). It watches while it is enabled and its window is
// visible; windows whose transient parent chain leads to the pop-up (its own
// pop-ups) count as inside.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QWindow>

class UiPressOutside : public QObject {
    Q_OBJECT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QQuickItem* exceptItem READ exceptItem WRITE setExceptItem NOTIFY exceptItemChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit UiPressOutside(QObject* parent = nullptr);
    ~UiPressOutside() override;

    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);
    QQuickItem* exceptItem() const { return exceptItem_; }
    void setExceptItem(QQuickItem* item);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Whether a press at the global point on target is outside the window
    // (the rules above).
    bool isOutside(const QWindow* target, const QPointF& globalPos) const;

signals:
    void windowChanged();
    void exceptItemChanged();
    void enabledChanged();
    void pressedOutside();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    QPointer<QQuickItem> exceptItem_;
    bool enabled_ = true;
};
