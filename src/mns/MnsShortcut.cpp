#include "mns/MnsShortcut.h"

#include "imap/Imap.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroViewModel.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "ui/input/UiInputTypes.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <cmath>

namespace {

// The Windows (command) key, "WinCmd", and the key "0": without Ctrl, Alt or
// Shift it stops a running macro while a shortcut is being typed.
constexpr int kKeyWin = 72;
constexpr int kKeyZero = 36;

bool isModifier(int code)
{
    return code == UI_KEY_SHIFT || code == UI_KEY_CTRL || code == UI_KEY_ALT || code == kKeyWin;
}

std::function<bool()>& shortcutsBlocked()
{
    static std::function<bool()> blocked;
    return blocked;
}

QString translated(const char* text) { return QCoreApplication::translate("MnsShortcut", text); }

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
    if (g.multipleMacrosDialog == dialog)
        g.multipleMacrosDialog = nullptr;
    dialog->close();
    dialog->deleteLater();
}

// "Only a single macro can be played at a time", once: a refusal while it
// is open shows nothing new.
void showMultipleMacrosDialog()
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
            if (e->buttons() == Qt::NoButton) {
                if (edge && !cursorSet_)
                    window_->setCursor(Qt::SizeVerCursor);
                else if (!edge && cursorSet_)
                    window_->unsetCursor();
                cursorSet_ = edge != 0;
            }
            return false;
        }
        if (e->button() != Qt::LeftButton || !edge)
            return false;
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

void mnsSetShortcutsBlocked(std::function<bool()> blocked) { shortcutsBlocked() = std::move(blocked); }

bool mnsShortcutMatch(const QString& shortcut, int code, bool ctrl, bool alt, bool shift, bool win)
{
    bool needCtrl = false, needAlt = false, needShift = false, needWin = false;
    int key = UI_KEY_UNDEFINED;
    for (const QString& raw : shortcut.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const std::string part = raw.trimmed().toStdString();
        const int c = uiKeyNameToCode(part);
        if (c == UI_KEY_UNDEFINED)
            XLOGW(XLOG_MOD_MNS, "{}: Unknown shortcut key name: {}", __func__, xlogEscape(part));
        if (c == UI_KEY_CTRL)
            needCtrl = true;
        else if (c == UI_KEY_ALT)
            needAlt = true;
        else if (c == UI_KEY_SHIFT)
            needShift = true;
        else if (c == kKeyWin)
            needWin = true;
        else
            key = c;
    }
    return code != UI_KEY_UNDEFINED && code == key && ctrl == needCtrl && alt == needAlt && shift == needShift
        && win == needWin;
}

void mnsAppendShortcutModifiers(std::string& text, bool ctrl, bool alt, bool shift, bool win)
{
    const std::pair<bool, int> mods[]
        = { { ctrl, UI_KEY_CTRL }, { alt, UI_KEY_ALT }, { shift, UI_KEY_SHIFT }, { win, kKeyWin } };
    for (const auto& [held, code] : mods)
        if (held)
            text += uiKeyCodeToName(code) + " + ";
}

bool mnsOnMacroShortcutKey(void*, int type, int code, uint16_t flags)
{
    if (type != UI_KEY_DOWN)
        return false;
    MnsMacroScheduleGlobals& g = mnsGlobals();
    const bool ctrl = flags & UI_KEY_FLAG_CTRL, alt = flags & UI_KEY_FLAG_ALT,
               shift = flags & UI_KEY_FLAG_SHIFT, win = flags & UI_KEY_FLAG_WIN;
    if (g.isEditingShortcut) {
        // Captured as text; the key still reaches the field.
        g.editedShortcut.clear();
        if (isModifier(code))
            return false;
        if (ctrl || alt || shift) {
            mnsAppendShortcutModifiers(g.editedShortcut, ctrl, alt, shift, win);
        } else if (code == kKeyZero) {
            mnsRootStopMacro();
            return false;
        }
        g.editedShortcut += uiKeyCodeToName(code);
        return false;
    }
    if ((shortcutsBlocked() && shortcutsBlocked()()) || imapIsTextEditMode())
        return false;
    g.editedShortcut.clear();
    mnsAppendShortcutModifiers(g.editedShortcut, ctrl, alt, shift, win);
    g.editedShortcut += uiKeyCodeToName(code);

    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    if (!list)
        return false;
    const std::vector<MnsMacroInfoPtr>& rows = list->rows();
    MnsMacroInfoPtr match;
    for (const MnsMacroInfoPtr& row : rows)
        if (!row->shortcut.isEmpty() && mnsShortcutMatch(row->shortcut, code, ctrl, alt, shift, win)) {
            match = row;
            break;
        }
    if (!match)
        return false;
    int running = -1;
    {
        std::lock_guard lock(g.mutex);
        running = g.runningMacroIndex;
    }
    if (running == -1) {
        XLOGI(XLOG_MOD_MNS, "{}: {} plays {}", __func__, xlogEscape(g.editedShortcut),
            xlogEscape(match->name.toStdString()));
        mnsRootCloseMacroManagerWindow();
        mnsPlayMacro(match->name.toStdString(), 0);
        return true;
    }
    if (running < static_cast<int>(rows.size())
        && QString::fromStdString(g.editedShortcut) == rows[static_cast<size_t>(running)]->shortcut) {
        mnsRootStopMacro();
        return true;
    }
    showMultipleMacrosDialog();
    return true;
}

int mnsRoundPixels(double value) { return static_cast<int>(std::round(value)); }

int mnsMacroWindowHitTestEdge(int y, int top, int bottom, double dpr, int margin)
{
    const int band = mnsRoundPixels(MNS_MACRO_WINDOW_BAND * dpr);
    const int bottomEdge = bottom - band;
    const int topEdge = top + band;
    if (bottomEdge - margin <= y && y < bottomEdge)
        return MNS_HIT_BOTTOM;
    if (y < topEdge)
        return MNS_HIT_TOP;
    return 0;
}

bool mnsMacroWindowHitTest(const void* window, int message, uintptr_t, intptr_t lParam, long* result)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    QWindow* macroWindow = g.macroWindowHandle;
    if (!macroWindow || window != macroWindow || message != MNS_WM_NCHITTEST)
        return false;
    const int y = static_cast<int16_t>((static_cast<uintptr_t>(lParam) >> 16) & 0xffff);
    const qreal dpr = macroWindow->devicePixelRatio();
    const QRect r = macroWindow->frameGeometry();
    auto* root = qobject_cast<QWindow*>(g.rootWindow);
    const int edge = mnsMacroWindowHitTestEdge(y, static_cast<int>(std::lround(r.top() * dpr)),
        static_cast<int>(std::lround((r.bottom() + 1) * dpr)), root ? root->devicePixelRatio() : dpr,
        g.macroWindowMargin);
    if (!edge)
        return false;
    if (result)
        *result = edge;
    return true;
}

void mnsSetMacroWindow(QWindow* window)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    if (g.macroWindowHandle == window)
        return;
    g.macroWindowHandle = window;
    g.macroWindowMargin = window ? mnsRoundPixels(MNS_MACRO_WINDOW_MARGIN * window->devicePixelRatio()) : 0;
    if (window)
        window->installEventFilter(new MnsMacroWindowResizer(window));
}
