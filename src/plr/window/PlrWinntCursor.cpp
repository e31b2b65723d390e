// The render window's pointer: the lock, the warp, the display count and the
// cursor styles.

#include "plr/window/PlrWinnt.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrUiUtil.h"

#include "conf/Conf.h"
#include "ui/input/UiInput.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"
#include "xwin/Xwin.h"

#include <QCursor>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace {

std::atomic<int> gDisplayCount { 0 };
// The cursor images found missing, each reported once (GUI thread).
std::set<std::string> gMissingImages;

XwinHandle renderHandle() { return xwinHandle(static_cast<uint32_t>(plrGlobals().renderWindowId)); }

// The render window's rectangle on the X screen; false (logged) when there is
// no X server or the render window is none of its windows.
bool renderRect(XwinRect* rect, const char* caller)
{
    if (!xwinConnection()) {
        XLOGW(XLOG_MOD_PLR, "{}: no X server: the pointer cannot be confined or moved", caller);
        return false;
    }
    if (plrGlobals().renderWindowId == 0 || !xwinGetWindowRect(renderHandle(), rect)) {
        XLOGW(XLOG_MOD_PLR, "{}: the render window is no X window: the pointer cannot be confined or moved",
            caller);
        return false;
    }
    return true;
}

std::string currentStyle()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.cursorStyle;
}

// GUI thread: the shape of a style on the render window.
void applyNow(const std::string& style)
{
    PlrInputWindow* w = plrGlobals().renderWindow;
    if (!w)
        return;
    if (gDisplayCount < 0) {
        w->setCursor(Qt::BlankCursor);
        return;
    }
    const PlrCursorChoice c
        = plrCursorChoiceFor(style, currentStyle(), confGetBool("kbo.custom_cursor_enabled"));
    switch (c.kind) {
    case PlrCursorChoice::Blank:
        w->setCursor(Qt::BlankCursor);
        break;
    case PlrCursorChoice::Image: {
        QPixmap pixmap(QString::fromStdString(xstrPathToUtf8(plrGetAssetsDir() / c.image)));
        if (pixmap.isNull()) {
            // Without its picture (the assets are not installed, or the file
            // is broken) the style shows the system's arrow: the X server
            // refuses a cursor made of an empty picture, and Qt would log it
            // at every change of the cursor.
            if (gMissingImages.insert(c.image).second)
                XLOGW(XLOG_MOD_PLR, "{}: no cursor image {}: the system cursor is shown",
                    "plrApplyCursorStyle", c.image);
            w->setCursor(Qt::ArrowCursor);
            break;
        }
        pixmap.setDevicePixelRatio(plrGetQtScaleFactor());
        w->setCursor(QCursor(pixmap, c.hotX, c.hotY));
        break;
    }
    case PlrCursorChoice::System:
        // Set, not unset: a window without a cursor of its own shows its
        // parent's, and the main window's follows its bars (a pointing hand
        // over a button, an arrow for the resize edge) while the pointer
        // leaves it for the game without the main window seeing it go.
        w->setCursor(Qt::ArrowCursor);
        break;
    }
}

} // namespace

PlrCursorChoice plrCursorChoiceFor(
    const std::string& style, const std::string& currentStyle, bool customEnabled)
{
    if (style == "blank")
        return { PlrCursorChoice::Blank };
    if (!customEnabled || currentStyle == "default")
        return { PlrCursorChoice::System };
    if (style == "moba")
        return { PlrCursorChoice::Image, "Moba_cursor.png", 0, 0 };
    if (style == "moba_right")
        return { PlrCursorChoice::Image, "Moba_cursor_right.png", 16, 16 };
    return { PlrCursorChoice::Image, "Mouse_cursor.png", 0, 0 };
}

bool plrConfineCursor(bool confine)
{
    if (!confine) {
        if (!xwinConnection())
            return false;
        xwinClipCursor(nullptr);
        return true;
    }
    XwinRect rect;
    if (!renderRect(&rect, "plrClipMouseCursor"))
        return false;
    if (!xwinClipCursor(&rect)) {
        XLOGW(XLOG_MOD_PLR, "{}: the X server has no pointer barriers: the cursor lock is refused", __func__);
        return false;
    }
    return true;
}

int plrClipMouseCursor(bool lock, bool remember)
{
    PlrGlobals& g = plrGlobals();
    if (remember)
        g.cursorLocked = lock;
    // While the user's lock is on, a request to free the pointer keeps it.
    if (lock || !g.cursorLocked)
        plrConfineCursor(lock);
    return 0;
}

int plrEnableRawMouse(bool enable, bool ballistics, const UiMousePoint& start)
{
    return uiEnableRawMouse(reinterpret_cast<void*>(plrGlobals().renderWindowId), enable, ballistics, start);
}

int plrSetMouseCursorPos(int x, int y)
{
    XwinRect rect;
    if (!renderRect(&rect, __func__) || !xwinSetCursorPos(rect.left + x, rect.top + y)) {
        const int err = XERR_NODEV;
        XLOGW(XLOG_MOD_PLR, "{}: SetCursorPos failed: err {}: {}", __func__, err, xerrToString(err));
    }
    return 0;
}

int plrShowCursor(bool show)
{
    gDisplayCount += show ? 1 : -1;
    plrRunOnGui(PlrHandover::Auto, [] { applyNow(currentStyle()); });
    return 0;
}

int plrCursorDisplayCount() { return gDisplayCount; }

void plrSetCursorHidden(bool hidden)
{
    PlrGlobals& g = plrGlobals();
    std::string style;
    {
        std::lock_guard lock(g.stateMutex);
        g.cursorStyle = hidden ? "blank" : g.appCursorStyle;
        style = g.cursorStyle;
    }
    plrApplyCursorStyle(style);
}

void plrSetCursorStyle(const std::string& style)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        if (g.cursorStyle == "blank")
            return;
        g.cursorStyle = style;
    }
    plrApplyCursorStyle(style);
}

void plrApplyCursorStyle(const std::string& style)
{
    plrRunOnGui(PlrHandover::Auto, [style] { applyNow(style); });
}

void plrApplyCurrentCursorStyle() { plrApplyCursorStyle(currentStyle()); }

bool plrIsMouseButtonDown()
{
    switch (plrGlobals().lastMainMouseType.load()) {
    case UiMouseLeftDown:
    case UiMouseMiddleDown:
    case UiMouseRightDown:
    case UiMouseX1Down:
    case UiMouseX2Down:
        return true;
    default:
        return false;
    }
}
