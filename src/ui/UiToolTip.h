#pragma once
// Tool-tips shown after a delay in a window of their own, so that they may
// reach beyond the frameless window that holds their item: UiToolTip.text
// and UiToolTip.visible on any item, and UiShortcutToolTip, which also lists
// keyboard shortcuts read from the configuration. At most one tool-tip (and
// one pending show) exists in the process.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

// How long a tool-tip waits before it shows.
inline constexpr int UI_TOOLTIP_DELAY_MS = 800;
// Tests shorten the delay; 0 or less restores UI_TOOLTIP_DELAY_MS.
void uiSetToolTipDelayMs(int milliseconds);

// Stops the pending show and closes the shown tool-tip window.
void uiCloseToolTip();

// Where a tool-tip goes beside its item: below it (centred on its left edge),
// or to its left, vertically centred on it (the side bar's buttons, whose
// neighbours are above and below them).
enum class UiToolTipSide { Below, Left };

class UiToolTipAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY visibileChanged)
    // UiToolTip.Below (the default) or UiToolTip.Left.
    Q_PROPERTY(int side READ side WRITE setSide NOTIFY sideChanged)

public:
    explicit UiToolTipAttached(QObject* parent);
    ~UiToolTipAttached() override;

    QString text() const { return text_; }
    bool visible() const { return visible_; }
    int side() const { return static_cast<int>(side_); }
    void setSide(int side)
    {
        const UiToolTipSide next
            = side == static_cast<int>(UiToolTipSide::Left) ? UiToolTipSide::Left : UiToolTipSide::Below;
        if (next == side_)
            return;
        side_ = next;
        emit sideChanged();
    }

    // A binding may follow the text (a shortcut tool-tip that names it).
    Q_INVOKABLE void setText(const QString& text)
    {
        if (text == text_)
            return;
        text_ = text;
        emit textChanged();
    }
    // true: closes any tool-tip and, when there is something to show, starts
    // the delay; false (or nothing to show): closes it and reports hidden.
    Q_INVOKABLE virtual void setVisible(bool visible);

signals:
    void visibileChanged();
    void textChanged();
    void sideChanged();

protected:
    virtual bool hasContent() const { return !text_.isEmpty(); }
    virtual const char* windowUrl() const;
    virtual QVariantMap windowProperties() const;
    void requestVisible(bool visible);

private:
    void showNow();

    QString text_;
    bool visible_ = false;
    UiToolTipSide side_ = UiToolTipSide::Below;
};

// Where a tool-tip of size `size` goes beside an item whose global
// rectangle is `item`, on a screen whose geometry is `screen`: below the
// item (one pixel down, centred on its left edge) or to its left (four
// pixels off, centred on it vertically); moved back inside the screen on
// both axes. A tool-tip that has no room to the left of its item goes to
// its right. A tool-tip below its item that is no wider than the item's
// window (`window`, when not empty) stays within that window's sides.
QPoint uiToolTipPosition(
    const QRect& item, const QSize& size, const QRect& screen, UiToolTipSide side, const QRect& window = {});

class UiShortcutToolTipAttached : public UiToolTipAttached {
    Q_OBJECT
    // Entries {"text": label, "value": shortcut name after "kbo.shortcut."}.
    Q_PROPERTY(QVariantList shortcutMap READ shortcutMap WRITE setShortcutMap)

public:
    explicit UiShortcutToolTipAttached(QObject* parent);

    QVariantList shortcutMap() const { return shortcutMap_; }
    Q_INVOKABLE void setShortcutMap(const QVariantList& map);
    Q_INVOKABLE void setVisible(bool visible) override;

protected:
    bool hasContent() const override;
    const char* windowUrl() const override;
    QVariantMap windowProperties() const override;

private:
    QVariantList shortcutMap_;
};

// The attaching types: empty objects that name their attached object.
class UiToolTip : public QObject {
    Q_OBJECT
    QML_ATTACHED(UiToolTipAttached)

public:
    enum Side {
        Below = static_cast<int>(UiToolTipSide::Below),
        Left = static_cast<int>(UiToolTipSide::Left)
    };
    Q_ENUM(Side)

    static UiToolTipAttached* qmlAttachedProperties(QObject* object) { return new UiToolTipAttached(object); }
};

class UiShortcutToolTip : public QObject {
    Q_OBJECT
    QML_ATTACHED(UiShortcutToolTipAttached)

public:
    static UiShortcutToolTipAttached* qmlAttachedProperties(QObject* object)
    {
        return new UiShortcutToolTipAttached(object);
    }
};
