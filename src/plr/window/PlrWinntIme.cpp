// Input-method text to the guest: while the guest edits a text field with
// its stock input method, what the user types on the render window goes to
// the guest as text messages.

#include "plr/window/PlrWinnt.h"

#include "plr/base/PlrGlobals.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/window/PlrInputWindow.h"

#include "mns/Mns.h"
#include "xpl/Xlog.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QRect>
#include <QVariant>
#include <QVector>

#include <cmath>
#include <fmt/format.h>

namespace {

void send(const std::string& message) { mnsRecordImeEvent(message); }

// Ctrl held without Alt: a command (Ctrl+C), no text. Ctrl with Alt (AltGr) types.
bool ctrlOnly(Qt::KeyboardModifiers m) { return (m & Qt::ControlModifier) && !(m & Qt::AltModifier); }

} // namespace

std::string plrImeMessage(std::string_view text, bool backspace, bool enter, bool composing)
{
    return fmt::format("s_{}_e dl={:d} en={:d} cp={:d}", text, backspace, enter, composing);
}

void plrImeSendCompositionState(bool composing) { send(plrImeMessage("", false, false, composing)); }

bool plrIsZhTwKeyboardLayout()
{
    // X keyboard layouts carry no Windows layout number: the Traditional
    // Chinese input method's own handling is never needed here.
    return false;
}

bool plrImeKeyPress(const QKeyEvent& event)
{
    PlrGlobals& g = plrGlobals();
    if (!g.textEditMode || g.imeComposing)
        return false;
    const int key = event.key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || ctrlOnly(event.modifiers()))
        return false;
    if (key == Qt::Key_Backspace) {
        send(plrImeMessage("", true, false, false));
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        send(plrImeMessage("", false, true, false));
        return true;
    }
    // The whole text of the key: a character outside the basic plane stays
    // one character (its two UTF-16 halves are never converted apart).
    const QString text = event.text();
    const QVector<uint> chars = text.toUcs4();
    if (chars.isEmpty() || !QChar::isPrint(chars.first()))
        return false;
    send(plrImeMessage(text.toStdString(), false, false, false));
    return true;
}

void plrImeInputMethodEvent(const QInputMethodEvent& event)
{
    PlrGlobals& g = plrGlobals();
    const std::string commit = event.commitString().toStdString();
    const std::string preedit = event.preeditString().toStdString();
    // Text typed through the input method is the user's input, as a key is.
    if (!commit.empty() || !preedit.empty())
        plrUsageStatsOnUserActivity();
    if (!g.textEditMode)
        return;
    if (!preedit.empty() && !g.imeComposing) {
        // A composition starts: the candidates go where the guest types.
        g.imeComposing = true;
        plrImeMoveCandidateWindow(-1, -1);
        plrImeSendCompositionState(true);
    }
    if (!commit.empty())
        send(plrImeMessage(commit, false, false, false));
    if (!preedit.empty()) {
        send(plrImeMessage(preedit, false, false, true));
    } else if (g.imeComposing) {
        g.imeComposing = false;
        plrImeSendCompositionState(false);
    }
}

PlrImeCandidate plrImeCandidateFor(const PlrImeCaret& c)
{
    PlrImeCandidate out;
    if (c.x >= 0 && c.y >= 0 && c.fbWidth > 0 && c.fbHeight > 0 && c.width > 0 && c.height > 0) {
        int fw = c.fbWidth;
        int fh = c.fbHeight;
        // The guest display turned: its frame buffer's sides swap.
        if (std::fabs(c.aspect - static_cast<float>(fw) / static_cast<float>(fh)) > 0.1f)
            std::swap(fw, fh);
        out.x = static_cast<int>(static_cast<double>((c.x + 40) * c.width) / fw);
        out.y = static_cast<int>(static_cast<double>(c.y * c.height) / fh);
        out.anchorX = static_cast<double>(out.x) / c.width;
        out.anchorY = static_cast<double>(out.y) / c.height;
        out.newAnchor = true;
    } else {
        out.x = static_cast<int>(c.width * c.anchorX);
        out.y = static_cast<int>(c.height * c.anchorY);
    }
    return out;
}

void plrImeMoveCandidateWindow(int x, int y)
{
    PlrGlobals& g = plrGlobals();
    PlrInputWindow* w = g.renderWindow;
    if (!g.imeComposing || !w)
        return;
    PlrImeCaret c;
    c.x = x;
    c.y = y;
    c.fbWidth = g.fbWidth;
    c.fbHeight = g.fbHeight;
    c.aspect = g.fbAspect;
    c.width = w->width();
    c.height = w->height();
    c.anchorX = g.imeAnchorX;
    c.anchorY = g.imeAnchorY;
    const PlrImeCandidate p = plrImeCandidateFor(c);
    if (p.newAnchor) {
        g.imeAnchorX = p.anchorX;
        g.imeAnchorY = p.anchorY;
    }
    w->setImeCandidatePoint(QPoint(p.x, p.y));
    if (QGuiApplication::focusObject() == w)
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}
