/*
 * Lets the manager window be resized at its top and bottom borders, and shows the dialog that
 * refuses a second macro. mnsSetMacroWindow records the window and its border width in the
 * module's globals and installs an event filter. The filter and the native hit test then both turn
 * a pointer row into physical pixels and ask mnsMacroWindowHitTestEdge for the border, where zero
 * means none. The open dialog is also kept in the globals, which is how a repeated refusal finds
 * it.
 */
#include "mns/qml/MnsMacroWindow.h"

#include "mns/MnsGlobals.h"
#include "mns/MnsShortcut.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <cmath>

namespace {

// The context is part of the lookup key: text under another context would not be found and would
// appear untranslated.
QString translated(const char* text) { return QCoreApplication::translate("MnsShortcut", text); }

// Walks the theme one property at a time: "sizes" and "medium" read theme, buttons, sizes, medium.
// A missing step yields null.
QObject* themeButtons(const char* set, const char* name)
{
    QObject* o = uiGetTheme();
    for (const char* step : { "buttons", set, name }) {
        if (!o)
            return nullptr;
        o = o->property(step).value<QObject*>();
    }
    return o;
}

void closeMultipleMacrosDialog(UiDialogWindow* dialog)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    // Forgotten before close(), so if closing emits closed, that handler finds another value and
    // does nothing. The comparison protects a newer dialog.
    if (g.multipleMacrosDialog == dialog)
        g.multipleMacrosDialog = nullptr;
    dialog->close();
    // This runs inside a signal from the dialog or its button, so deletion has to wait for the
    // event loop.
    dialog->deleteLater();
}

// "Only a single macro can be played at a time", once: a refusal while it
// is open shows nothing new.
void showMultipleMacrosDialogOnce()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    if (g.multipleMacrosDialog)
        return;
    UiDialogWindow* dialog = uiShowMessageDialog(0, translated("Cannot run multiple macros").toStdString(),
        "", "", translated("Only a single macro can be played at a time").toStdString(), "",
        qobject_cast<QWindow*>(g.rootWindow), "");
    if (!dialog) {
        XLOGE(XLOG_MOD_MNS, "{}: no dialog", __func__);
        return;
    }
    g.multipleMacrosDialog = dialog;
    // The list belongs to the dialog and the button to the list, so deleting the dialog frees all
    // three.
    auto* buttons = new UiDialogButtonModelList(dialog);
    auto* okay = new UiDialogButtonModel(buttons);
    okay->setText(translated("Okay"));
    okay->setSize(themeButtons("sizes", "medium"));
    okay->setColor(themeButtons("colors", "accent"));
    buttons->append(okay);
    QObject::connect(
        okay, &UiDialogButtonModel::clicked, dialog, [dialog] { closeMultipleMacrosDialog(dialog); });
    QObject::connect(
        dialog, &UiDialogWindow::closeClicked, dialog, [dialog] { closeMultipleMacrosDialog(dialog); });
    // Closed another way (the window manager): the next refusal shows a new one.
    QObject::connect(dialog, &UiQuickWindow::closed, dialog, [dialog] {
        MnsMacroScheduleGlobals& gg = mnsGlobals();
        if (gg.multipleMacrosDialog == dialog) {
            gg.multipleMacrosDialog = nullptr;
            dialog->deleteLater();
        }
    });
    dialog->setButtonsList(buttons);
    dialog->show();
}

// Sees the manager window's pointer: a press in its top or bottom border
// hands the resize to the window manager, and hovering there shows the
// vertical resize cursor.
class MnsMacroWindowResizer : public QObject {
public:
    // As a child of the window the filter dies with it, so window_ needs no guard.
    explicit MnsMacroWindowResizer(QWindow* window)
        : QObject(window)
        , window_(window)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_)
            return false;
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
            return false;
        const auto* e = static_cast<QMouseEvent*>(event);
        const int edge = edgeAt(e->globalPos().y());
        if (type == QEvent::MouseMove) {
            // With a button held the cursor is left alone, since a drag may be under way.
            if (e->buttons() == Qt::NoButton) {
                if (edge && !cursorSet_)
                    window_->setCursor(Qt::SizeVerCursor);
                else if (!edge && cursorSet_)
                    window_->unsetCursor();
                // Remembers whether the resize cursor is ours, so it is set and unset only on
                // crossing a border.
                cursorSet_ = edge != 0;
            }
            return false;
        }
        if (e->button() != Qt::LeftButton || !edge)
            return false;
        // True consumes the press. When the platform cannot start a resize the result is false,
        // and the window gets the press as usual.
        return window_->startSystemResize(edge == MNS_HIT_TOP ? Qt::TopEdge : Qt::BottomEdge);
    }

private:
    // The border under a logical screen row, through the same test the
    // native hit test makes (physical pixels).
    int edgeAt(int y) const
    {
        const qreal dpr = window_->devicePixelRatio();
        const QRect r = window_->frameGeometry();
        const int top = static_cast<int>(std::lround(r.top() * dpr));
        // QRect's bottom() is the last row inside, hence the + 1. A frame with top 100 and height
        // 400 at ratio 1.5 has bottom() 499 and gives 150 and 750.
        const int bottom = static_cast<int>(std::lround((r.bottom() + 1) * dpr));
        return mnsMacroWindowHitTestEdge(
            static_cast<int>(std::lround(y * dpr)), top, bottom, rootRatio(), mnsGlobals().macroWindowMargin);
    }
    qreal rootRatio() const
    {
        auto* root = qobject_cast<QWindow*>(mnsGlobals().rootWindow);
        return root ? root->devicePixelRatio() : window_->devicePixelRatio();
    }

    QWindow* window_;
    bool cursorSet_ = false;
};

} // namespace

void mnsShowMultipleMacrosDialog() { showMultipleMacrosDialogOnce(); }

bool mnsMacroWindowHitTest(const void* window, int message, uintptr_t, intptr_t lParam, long* result)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    QWindow* macroWindow = g.macroWindowHandle;
    if (!macroWindow || window != macroWindow || message != MNS_WM_NCHITTEST)
        return false;
    // The row is the signed upper half of lParam, negative on a screen above the primary one:
    // 0xFFF6 becomes -10. Without the int16_t cast it would be 65526.
    const int y = static_cast<int16_t>((static_cast<uintptr_t>(lParam) >> 16) & 0xffff);
    const qreal dpr = macroWindow->devicePixelRatio();
    const QRect r = macroWindow->frameGeometry();
    auto* root = qobject_cast<QWindow*>(g.rootWindow);
    const int edge = mnsMacroWindowHitTestEdge(y, static_cast<int>(std::lround(r.top() * dpr)),
        static_cast<int>(std::lround((r.bottom() + 1) * dpr)), root ? root->devicePixelRatio() : dpr,
        g.macroWindowMargin);
    if (!edge)
        return false;
    // The edge value itself is the answer to the message; true tells the caller to stop handling
    // it.
    if (result)
        *result = edge;
    return true;
}

void mnsSetMacroWindow(QWindow* window)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    // A repeated call for the same window must not install a second filter, which would handle
    // each event twice.
    if (g.macroWindowHandle == window)
        return;
    g.macroWindowHandle = window;
    // Scaled to physical pixels, the unit of the hit test. A null window clears the handle, and
    // the native test then declines every message.
    g.macroWindowMargin = window ? mnsRoundPixels(MNS_MACRO_WINDOW_MARGIN * window->devicePixelRatio()) : 0;
    if (window)
        window->installEventFilter(new MnsMacroWindowResizer(window));
}
