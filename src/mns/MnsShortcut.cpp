/*
 * Matches key presses against the shortcuts of the macro list and starts, stops or refuses a
 * macro. mnsOnMacroShortcutKey takes the key-down events: while a shortcut is being edited it
 * records the combination as text, otherwise it looks for the first row that mnsShortcutMatch
 * accepts. Both ways build the text alike, which lets a press be compared with a stored shortcut
 * as a string. A hit test for the macro window's edges stands apart from this.
 */
#include "mns/MnsShortcut.h"

#include "imap/Imap.h"
#include "mns/Mns.h"
#include "mns/MnsFace.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroViewModel.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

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

} // namespace

void mnsSetShortcutsBlocked(std::function<bool()> blocked) { shortcutsBlocked() = std::move(blocked); }

// Each modifier has to agree both ways: one held beyond those named fails as surely as one
// missing. Of several other keys the last counts, and a text of modifiers alone leaves key
// undefined and never matches. Trimming the parts lets the spaced text of
// mnsAppendShortcutModifiers be read back.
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

// The order is fixed, since mnsOnMacroShortcutKey compares the resulting text as a whole.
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
    // The function is tested before it is called, as calling an empty std::function throws.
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
    // The list may be shorter than the running index, hence the bound. The running macro's own
    // shortcut stops it; a match with another row is refused below, and the key still returns
    // true.
    if (running < static_cast<int>(rows.size())
        && QString::fromStdString(g.editedShortcut) == rows[static_cast<size_t>(running)]->shortcut) {
        mnsRootStopMacro();
        return true;
    }
    if (MnsFace* face = mnsFace())
        face->multipleMacrosRefused();
    return true;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int mnsRoundPixels(double value) { return static_cast<int>(std::round(value)); }

// Say the band is 10 pixels after scaling, margin 5, top 0 and bottom 300: y from 285 to 289 is
// the bottom edge, below 10 the top, and the rest, 290 and more included, gives 0. The bottom is
// tested first and wins where a low window makes the two overlap.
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
