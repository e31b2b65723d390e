#pragma once
// Translucent windows, and what stands in for them where the display cannot
// show them. On X11 a window of a translucent (32-bit) visual is drawn by the
// server's own compositing, and without a compositing manager the windows
// beneath it paint over it whenever they redraw: a toast over the running
// game never appears. There the framework's windows stay opaque, and a
// UiWindowMask cuts a pop-up's window to the rounded rectangle it shows
// (the X shape extension), so only its shadow is lost. A compositing
// manager may start or stop while the player runs: each window is made
// see-through or opaque as the display is when the window is made.

#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QRegion>

class QWindow;

// Whether windows can be translucent now: everywhere but on an X11 display
// without a compositing manager (the toolkit follows the manager's coming
// and going). Needs the application object.
bool uiWindowsTranslucent();
// Makes a window that has no native window yet see-through (a surface with
// an alpha channel) where windows can be translucent now, else opaque; a
// window made already keeps its surface. Whether the window is see-through.
bool uiMatchWindowToDisplay(QWindow* window);
// Tests: the answer uiWindowsTranslucent gives from now on (true or false),
// or the display's again (-1).
void uiSetWindowsTranslucentForTest(int translucent);

// The region of rect with corners rounded by radius (whole pixels; a
// radius larger than half the shorter side is cut to it).
QRegion uiRoundedRegion(const QRect& rect, qreal radius);

// Put in a window, it makes the window see-through or opaque as the display
// is then (uiMatchWindowToDisplay). An opaque window's mask it keeps on
// pTarget's rectangle with corners of pRadius; the window's own colour must
// then be opaque, which QML chooses by pTranslucent (before the item is in a
// window: whether windows can be translucent now).
class UiWindowMask : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool pTranslucent READ translucent NOTIFY translucentChanged)
    Q_PROPERTY(QQuickItem* pTarget READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal pRadius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit UiWindowMask(QQuickItem* parent = nullptr);

    bool translucent() const;
    QQuickItem* target() const { return target_; }
    void setTarget(QQuickItem* target);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

    // The mask last set on the window (empty before one is set).
    QRegion appliedMask() const { return applied_; }

signals:
    void translucentChanged();
    void targetChanged();
    void radiusChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void applyMask();
    void watch(QQuickItem* item);

    // Guarded: the window's items going together say nothing on their way
    // out (UiQuickWindow).
    QPointer<QQuickItem> target_;
    qreal radius_ = 0;
    QRegion applied_;
    // Whether the window it is in is see-through; -1 before it is in one.
    int seeThrough_ = -1;
    QMetaObject::Connection targetGone_;
};
