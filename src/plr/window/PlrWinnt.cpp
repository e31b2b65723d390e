#include "plr/window/PlrWinnt.h"

#include "plr/base/PlrDialog.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrBannerAdUi.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "imap/Imap.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"
#include "xwin/Xwin.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <fstream>
#include <memory>

namespace {

PlrNativeEventFilter* gFilter = nullptr;
// Qt's largest window size: no maximum.
constexpr int kNoMaximum = (1 << 24) - 1;

int roundPx(double v) { return static_cast<int>(std::lround(v)); }

XwinHandle handleOf(const QWindow* w) { return w ? xwinHandle(static_cast<uint32_t>(w->winId())) : nullptr; }

// The main window's rectangle on the screen, physical pixels.
XwinRect screenRect(const QWindow* w)
{
    const QRect g = uiNativeGeometry(w);
    return { g.x(), g.y(), g.x() + g.width(), g.y() + g.height() };
}

Qt::Edges edgesOf(int32_t edge)
{
    switch (edge) {
    case PLR_EDGE_TOP_LEFT:
        return Qt::TopEdge | Qt::LeftEdge;
    case PLR_EDGE_TOP:
        return Qt::TopEdge;
    case PLR_EDGE_TOP_RIGHT:
        return Qt::TopEdge | Qt::RightEdge;
    case PLR_EDGE_RIGHT:
        return Qt::RightEdge;
    case PLR_EDGE_BOTTOM_RIGHT:
        return Qt::BottomEdge | Qt::RightEdge;
    case PLR_EDGE_BOTTOM:
        return Qt::BottomEdge;
    case PLR_EDGE_BOTTOM_LEFT:
        return Qt::BottomEdge | Qt::LeftEdge;
    case PLR_EDGE_LEFT:
        return Qt::LeftEdge;
    default:
        return {};
    }
}

Qt::CursorShape cursorOf(int32_t edge)
{
    switch (edge) {
    case PLR_EDGE_TOP_LEFT:
    case PLR_EDGE_BOTTOM_RIGHT:
        return Qt::SizeFDiagCursor;
    case PLR_EDGE_TOP_RIGHT:
    case PLR_EDGE_BOTTOM_LEFT:
        return Qt::SizeBDiagCursor;
    case PLR_EDGE_LEFT:
    case PLR_EDGE_RIGHT:
        return Qt::SizeHorCursor;
    default:
        return Qt::SizeVerCursor;
    }
}

// ---- the main window's table --------------------------------------------------------

// The resize hit test: a hit code, or false for Qt and the window to decide.
bool mainHitTest(const XwinMsg& msg, int64_t* result)
{
    PlrGlobals& g = plrGlobals();
    if (g.fullScreen || g.maximized || confGetBool("kbo.fixed_window_size") || !g.mainWindow)
        return false;
    PlrHitTest t;
    t.window = screenRect(g.mainWindow);
    t.border = g.resizeBorder;
    t.x = xwinParamX(msg.lParam);
    t.y = xwinParamY(msg.lParam);
    int32_t edge = PLR_EDGE_NONE;
    const int32_t code = plrFrameHitTestFor(t, &edge);
    g.sizingEdge = edge;
    if (code == 0)
        return false;
    *result = code;
    return true;
}

PlrSizing sizingFacts(const QWindow* w, const QRect& current)
{
    const PlrGlobals& g = plrGlobals();
    PlrSizing s;
    s.edge = g.sizingEdge;
    s.dpr = w->devicePixelRatio();
    s.margins = g.margins;
    s.aspect = g.fbAspect;
    s.minimumWidth = g.minimumWidth;
    s.fbHeight = g.fbHeight;
    if (const QScreen* screen = w->screen()) {
        s.available = screen->availableGeometry().size();
        s.availableNative = uiNativeAvailableGeometry(screen).size();
    }
    // The window's own pixels when it is where it was last accepted (a
    // drag's step), else that geometry as Qt scales it.
    s.currentNative = current == w->geometry()
        ? uiNativeGeometry(w)
        : QRect(roundPx(current.x() * s.dpr), roundPx(current.y() * s.dpr), roundPx(current.width() * s.dpr),
            roundPx(current.height() * s.dpr));
    return s;
}

// The render window takes the keyboard focus from the main window, as the
// game has the keys. Not while a press on the main window is held: Qt Quick
// drops the pressed item's grab when its window is about to lose the focus,
// and the release would click nothing. The hand-over waits for the release,
// looked at every kRenderActivateMs; a release the window manager took
// (after a move) never reaches Qt, so after kRenderActivateTries looks the
// render window takes the focus anyway. Nothing when the main window has
// lost the focus meanwhile: the program learns of a focus move a moment
// after it, so the X server is asked. (A window the player opened with a
// press, a pop-up over the bar, asks for the focus before the program has
// seen the main window get it; the render window must not take it after.)
constexpr int kRenderActivateMs = 50;
constexpr int kRenderActivateTries = 40;
// Button1..Button5 in the X server's pointer state.
constexpr uint32_t kServerButtons = 0x1F00;

// Whether a button is down: as Qt has seen it, or as the X server has it. A
// window manager that activates the window on a press (openbox) sends the
// focus ahead of the press itself, so the activation reaches the window
// before Qt has seen the press that caused it; the server knows already.
bool pointerButtonHeld()
{
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return true;
    int x = 0, y = 0;
    uint32_t mask = 0;
    return xwinGetCursorPos(&x, &y, &mask) && (mask & kServerButtons) != 0;
}

// Whether the main window has the keyboard now: no other window of the
// player has it as Qt sees it (a pop-up that a window manager gave no X
// focus has it only there), and the X server has it on the main window (Qt
// learns of a move a moment after it).
bool mainWindowHasFocus()
{
    PlrGlobals& g = plrGlobals();
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus != g.mainWindow && focus != g.renderWindow)
        return false;
    return QGuiApplication::platformName() != QLatin1String("xcb")
        || xwinWindowId(xwinGetFocus()) == static_cast<uint32_t>(g.mainWindowId);
}

void activateRenderWindow(int triesLeft)
{
    PlrGlobals& g = plrGlobals();
    if (!g.renderWindow || !g.renderWindow->isVisible())
        return;
    if (pointerButtonHeld() && triesLeft > 0) {
        QTimer::singleShot(
            kRenderActivateMs, g.renderWindow, [triesLeft] { activateRenderWindow(triesLeft - 1); });
        return;
    }
    if (mainWindowHasFocus())
        g.renderWindow->requestActivate();
}

// On X a full-screen or maximised window is given its size by the window
// manager; with none the window would only lose its bars and keep its size
// and place. It then takes its screen's area itself. The way back is the
// window's own (the main window's QML puts the windowed geometry back).
void fillScreenWithoutWindowManager(QWindow* w, Qt::WindowState state)
{
    if ((state != Qt::WindowFullScreen && state != Qt::WindowMaximized) || !w->screen()
        || QGuiApplication::platformName() != QLatin1String("xcb") || xwinWindowManagerRunning())
        return;
    // In the screen's own pixels: a logical size may miss it by one.
    const QRect screen = uiNativeScreenGeometry(w->screen());
    QRect area = state == Qt::WindowFullScreen ? screen : uiNativeAvailableGeometry(w->screen());
    // Maximised over the whole screen it leaves the taskbar its room at
    // once: the window's own report of that size may come before the
    // window system has placed it, and then there is none.
    if (state == Qt::WindowMaximized && area == screen) {
        int width = area.width(), height = area.height();
        plrFitMaximizedIn(screen, area, 1.0, &width, &height);
        area.setSize(QSize(width, height));
    }
    XLOGI(XLOG_MOD_PLR, "Window: {} with no window manager: the window takes {} x {} at {}, {}",
        state == Qt::WindowFullScreen ? "full screen" : "maximised", area.width(), area.height(), area.x(),
        area.y());
    uiSetNativeGeometry(w, area);
}

bool mainMessage(const XwinMsg& msg, int64_t* result)
{
    PlrGlobals& g = plrGlobals();
    switch (msg.message) {
    case XWIN_WM_NCHITTEST:
        return mainHitTest(msg, result);
    case XWIN_WM_GETMINMAXINFO:
        *reinterpret_cast<XwinMinMaxInfo*>(msg.lParam) = plrTrackSizes();
        return false;
    case XWIN_WM_WINDOWPOSCHANGING: {
        auto* pos = reinterpret_cast<XwinWindowPos*>(msg.lParam);
        if (!g.screenChanged && (pos->flags & XWIN_SWP_NOSIZE))
            return false;
        if (g.fullScreen || g.maximized)
            g.sizingEdge = PLR_EDGE_NONE;
        if (!g.screenChanged && g.sizingEdge == PLR_EDGE_NONE)
            return false;
        g.screenChanged = false;
        if (gFilter && g.mainWindow)
            plrAdjustWindowPosFor(sizingFacts(g.mainWindow, gFilter->lastGeometry()), pos);
        return false;
    }
    case XWIN_WM_WINDOWPOSCHANGED: {
        // The key-controls overlay, the interstitial ad and the onboarding
        // window follow the render area.
        plrAdsUpdateAdUiGeometry(plrAdsInterstitialAds());
        plrOnboardingUpdateWindowGeometry();
        if (g.mainWindow) {
            int x = 0, y = 0, w = 0, h = 0;
            plrGetRenderRect(&x, &y, &w, &h);
            plrPlaceKeyOverlay(x, y, w, h);
        }
        plrUpdateWindowSnapshot();
        return false;
    }
    case XWIN_WM_SIZE:
        g.screenChanged = false;
        plrUpdateGlWindowGeometry();
        return false;
    case XWIN_WM_SETFOCUS:
        // The keys go to the render window, as to the game; no touch the
        // engine held while the window was away stays down in the guest.
        activateRenderWindow(kRenderActivateTries);
        imapClearTouchEvents();
        return false;
    case XWIN_WM_POWERBROADCAST:
        if (msg.wParam == XWIN_PBT_APMRESUMEAUTOMATIC) {
            XLOGI(XLOG_MOD_PLR, "Resumed from sleep: the guest synchronises its clock");
            if (const int err = gcallSynchronizeTimeRpc(); err != 0)
                XLOGW(XLOG_MOD_PLR, "gcallSynchronizeTimeRpc failed: err {}", err);
        } else if (msg.wParam == XWIN_PBT_APMPOWERSTATUSCHANGE) {
            XLOGI(XLOG_MOD_PLR, "Power status changed");
            plrCheckChargerWarning();
        }
        return false;
    default:
        return false;
    }
}

// ---- the render window's table --------------------------------------------------------

bool renderMessage(const XwinMsg& msg, int64_t* result)
{
    PlrGlobals& g = plrGlobals();
    switch (msg.message) {
    case XWIN_WM_NCHITTEST: {
        if (g.cursorLocked || g.fullScreen || !g.mainWindow)
            return false;
        PlrHitTest t;
        t.window = screenRect(g.mainWindow);
        t.border = g.resizeBorder;
        t.x = xwinParamX(msg.lParam);
        t.y = xwinParamY(msg.lParam);
        if (!plrRenderWindowPassesFor(t))
            return false;
        *result = XWIN_HTTRANSPARENT;
        return true;
    }
    case XWIN_WM_SIZE: {
        // The renderer's surface is the render window itself here, so only
        // the engine learns the display window's size.
        const int32_t width = static_cast<int16_t>(msg.lParam & 0xFFFF);
        const int32_t height = static_cast<int16_t>((msg.lParam >> 16) & 0xFFFF);
        imapSetGlWindowParams(0, 0, width, height);
        return false;
    }
    default:
        // Dropped files and input-method text come as Qt events, not through
        // this table (guest/PlrDrop.cpp, PlrInputWindow.cpp).
        return false;
    }
}

} // namespace

bool plrWindowMessage(const XwinMsg& msg, int64_t* result)
{
    const PlrGlobals& g = plrGlobals();
    int64_t ignored = 0;
    if (!result)
        result = &ignored;
    if (msg.hwnd && msg.hwnd == xwinHandle(static_cast<uint32_t>(g.renderWindowId)))
        return renderMessage(msg, result);
    if (msg.hwnd && msg.hwnd == xwinHandle(static_cast<uint32_t>(g.mainWindowId)))
        return mainMessage(msg, result);
    return false;
}

// ---- pure rules ------------------------------------------------------------------------

int32_t plrFrameHitTestFor(const PlrHitTest& t, int32_t* edge)
{
    const XwinRect& r = t.window;
    const bool left = r.left <= t.x && t.x < r.left + t.border;
    const bool right = r.right - t.border <= t.x && t.x < r.right;
    const bool top = r.top <= t.y && t.y < r.top + t.border;
    const bool bottom = r.bottom - t.border <= t.y && t.y < r.bottom;
    struct Case {
        bool hit;
        int32_t code;
        int32_t edge;
    };
    const Case cases[] = {
        { top && left, XWIN_HTTOPLEFT, PLR_EDGE_TOP_LEFT },
        { top && right, XWIN_HTTOPRIGHT, PLR_EDGE_TOP_RIGHT },
        { bottom && right, XWIN_HTBOTTOMRIGHT, PLR_EDGE_BOTTOM_RIGHT },
        { bottom && left, XWIN_HTBOTTOMLEFT, PLR_EDGE_BOTTOM_LEFT },
        { left, XWIN_HTLEFT, PLR_EDGE_LEFT },
        { top, XWIN_HTTOP, PLR_EDGE_TOP },
        { right, XWIN_HTRIGHT, PLR_EDGE_RIGHT },
        { bottom, XWIN_HTBOTTOM, PLR_EDGE_BOTTOM },
    };
    for (const Case& c : cases) {
        if (c.hit) {
            *edge = c.edge;
            return c.code;
        }
    }
    *edge = PLR_EDGE_NONE;
    return 0;
}

bool plrRenderWindowPassesFor(const PlrHitTest& t)
{
    const XwinRect& r = t.window;
    return t.x < r.left + t.border || t.x >= r.right - t.border || t.y < r.top + t.border
        || t.y >= r.bottom - t.border;
}

void plrAdjustWindowPosFor(const PlrSizing& s, XwinWindowPos* pos)
{
    const double r = s.dpr;
    auto hForW = [&](int w) { return plrHeightForWidthIn(s.margins, s.aspect, w); };
    auto wForH = [&](int h) { return plrWidthForHeightIn(s.margins, s.aspect, h); };
    int w = roundPx(pos->cx / r), h = roundPx(pos->cy / r);
    const int e = s.edge;
    if (e == PLR_EDGE_TOP_LEFT || e == PLR_EDGE_TOP || e == PLR_EDGE_TOP_RIGHT || e == PLR_EDGE_BOTTOM)
        w = wForH(h);
    else
        h = hForW(w);
    if (w <= s.minimumWidth) {
        w = s.minimumWidth;
        h = hForW(w);
    }
    if (w > s.available.width()) {
        w = s.available.width();
        h = hForW(w);
    }
    if (h > s.available.height()) {
        h = s.available.height();
        w = wForH(h);
    }
    // The width the height gives, as restoring and the next start rebuild
    // the window from its height: a width the height only approximates (a
    // side drag) would come back a pixel off after maximise and restore.
    // The nearest height whose width stays within the minimum and the
    // available width.
    if (s.aspect > 0) {
        int fit = wForH(h);
        for (int i = 0; i < 4 && fit < s.minimumWidth; ++i)
            fit = wForH(++h);
        for (int i = 0; i < 4 && fit > s.available.width() && s.available.width() > 0; ++i)
            fit = wForH(--h);
        w = fit;
    }
    // In the window system's pixels: the height (the one dragged to when
    // the bounds above kept it), the width that holds the picture at it
    // (within the minimum and the available width, as Qt gives the window
    // system its bounds), and the opposite side exactly where it was.
    int cy = h == roundPx(pos->cy / r) ? pos->cy : roundPx(h * r);
    PlrRenderArea area;
    area.dpr = r;
    area.margins = s.margins;
    area.aspect = s.aspect;
    area.fbHeight = s.fbHeight;
    const auto holding = [&](int height) {
        area.window = QSize(0, height);
        return plrNativeWidthHoldingPicture(area);
    };
    int cx = holding(cy);
    const int least = roundPx(s.minimumWidth * r);
    for (int i = 0; i < 4 && cx < least; ++i)
        cx = holding(++cy);
    for (int i = 0; i < 4 && cx > s.availableNative.width() && s.availableNative.width() > 0; ++i)
        cx = holding(--cy);
    const QRect& n = s.currentNative;
    const int right = n.x() + n.width(), bottom = n.y() + n.height();
    switch (e) {
    case PLR_EDGE_RIGHT:
    case PLR_EDGE_BOTTOM_RIGHT:
    case PLR_EDGE_BOTTOM:
        pos->x = n.x();
        pos->y = n.y();
        break;
    case PLR_EDGE_TOP:
    case PLR_EDGE_TOP_RIGHT:
        pos->x = n.x();
        pos->y = bottom - cy;
        break;
    case PLR_EDGE_TOP_LEFT:
        pos->x = right - cx;
        pos->y = bottom - cy;
        break;
    case PLR_EDGE_BOTTOM_LEFT:
    case PLR_EDGE_LEFT:
        pos->x = right - cx;
        pos->y = n.y();
        break;
    default:
        break;
    }
    pos->cx = cx;
    pos->cy = cy;
}

XwinMinMaxInfo plrTrackSizes()
{
    const PlrGlobals& g = plrGlobals();
    XwinMinMaxInfo info;
    const QWindow* w = g.mainWindow;
    if (!w)
        return info;
    const double r = w->devicePixelRatio();
    info.ptMinTrackSize = { roundPx(r * g.minimumWidth), roundPx(plrHeightForWidth(g.minimumWidth) * r) };
    if (const QScreen* screen = w->screen()) {
        const QSize a = uiNativeAvailableGeometry(screen).size();
        info.ptMaxTrackSize = { a.width(), a.height() };
    }
    return info;
}

void plrApplyTrackSizes()
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* w = g.mainWindow;
    if (!w)
        return;
    XwinMinMaxInfo info;
    XwinMsg msg { handleOf(w), XWIN_WM_GETMINMAXINFO, 0, reinterpret_cast<int64_t>(&info) };
    plrWindowMessage(msg, nullptr);
    const double r = w->devicePixelRatio();
    if (info.ptMinTrackSize.x > 0)
        w->setMinimumSize(QSize(roundPx(info.ptMinTrackSize.x / r), roundPx(info.ptMinTrackSize.y / r)));
    // Maximised and full screen the window covers more than the track size.
    if (g.maximized || g.fullScreen || info.ptMaxTrackSize.x <= 0)
        w->setMaximumSize(QSize(kNoMaximum, kNoMaximum));
    else
        // Rounded up: a logical maximum that Qt scales to a pixel less
        // than the screen would keep the window from it.
        w->setMaximumSize(QSize(static_cast<int>(std::ceil(info.ptMaxTrackSize.x / r)),
            static_cast<int>(std::ceil(info.ptMaxTrackSize.y / r))));
}

// ---- the filter --------------------------------------------------------------------------

PlrNativeEventFilter::PlrNativeEventFilter() = default;

PlrNativeEventFilter::~PlrNativeEventFilter()
{
    if (gFilter == this)
        gFilter = nullptr;
}

void PlrNativeEventFilter::watch(QWindow* mainWindow, QWindow* renderWindow)
{
    mMain = mainWindow;
    mRender = renderWindow;
    mLast = mainWindow->geometry();
    mainWindow->installEventFilter(this);
    renderWindow->installEventFilter(this);
    connect(mainWindow, &QWindow::windowStateChanged, this,
        [mainWindow](Qt::WindowState state) { fillScreenWithoutWindowManager(mainWindow, state); });
}

bool PlrNativeEventFilter::press(XwinHandle window, int x, int y)
{
    if (!mMain || (window != handleOf(mMain) && window != handleOf(mRender)))
        return false;
    int64_t code = 0;
    XwinMsg msg { window, XWIN_WM_NCHITTEST, 0, xwinPointParam(x, y) };
    if (window == handleOf(mRender)) {
        // The render window's outer strip belongs to the main window's border.
        if (!plrWindowMessage(msg, &code) || code != XWIN_HTTRANSPARENT)
            return false;
        msg.hwnd = handleOf(mMain);
    }
    if (!plrWindowMessage(msg, &code))
        return false;
    const int32_t edge = plrGlobals().sizingEdge;
    mLast = mMain->geometry();
    // The window follows the drag itself, also under a window manager that
    // offers a resize (_NET_WM_MOVERESIZE): one that sizes the window
    // itself (openbox) takes no other size from the window until the
    // release, so the aspect could not be kept while the user drags. The
    // press's implicit grab brings the pointer's motion here until the
    // release.
    mDrag = { true, edge, QPoint(x, y), mMain->geometry(), QRect() };
    return true;
}

void PlrNativeEventFilter::hover(XwinHandle window, int x, int y)
{
    if (!mMain || (window != handleOf(mMain) && window != handleOf(mRender)))
        return;
    int64_t code = 0;
    XwinMsg msg { window, XWIN_WM_NCHITTEST, 0, xwinPointParam(x, y) };
    bool border = true;
    if (window == handleOf(mRender)) {
        border = plrWindowMessage(msg, &code) && code == XWIN_HTTRANSPARENT;
        msg.hwnd = handleOf(mMain);
    }
    const int32_t edgeBefore = plrGlobals().sizingEdge;
    border = border && plrWindowMessage(msg, &code);
    // A hover only shows the cursor; the edge is the press's to decide.
    const int32_t edge = plrGlobals().sizingEdge;
    plrGlobals().sizingEdge = edgeBefore;
    QWindow* target = window == handleOf(mRender) ? mRender : mMain;
    if (border) {
        target->setCursor(cursorOf(edge));
        mCursorSet = true;
    } else if (mCursorSet) {
        // The render window takes its style's cursor again: without one of
        // its own it would show whatever its parent shows.
        mMain->unsetCursor();
        plrApplyCurrentCursorStyle();
        mCursorSet = false;
    }
}

void PlrNativeEventFilter::dragTo(int x, int y)
{
    const double r = mMain->devicePixelRatio();
    const int dx = roundPx((x - mDrag.start.x()) / r), dy = roundPx((y - mDrag.start.y()) / r);
    QRect g = mDrag.geometry;
    const Qt::Edges edges = edgesOf(mDrag.edge);
    if (edges & Qt::LeftEdge)
        g.setLeft(g.left() + dx);
    if (edges & Qt::RightEdge)
        g.setRight(g.right() + dx);
    if (edges & Qt::TopEdge)
        g.setTop(g.top() + dy);
    if (edges & Qt::BottomEdge)
        g.setBottom(g.bottom() + dy);
    XwinWindowPos pos { handleOf(mMain), roundPx(g.x() * r), roundPx(g.y() * r), roundPx(g.width() * r),
        roundPx(g.height() * r), 0 };
    plrGlobals().sizingEdge = mDrag.edge;
    mLast = mMain->geometry();
    XwinMsg msg { handleOf(mMain), XWIN_WM_WINDOWPOSCHANGING, 0, reinterpret_cast<int64_t>(&pos) };
    plrWindowMessage(msg, nullptr);
    // In the window system's pixels, as the adjustment gave them: the
    // logical ones may stand for a pixel more or less.
    uiSetNativeGeometry(mMain, QRect(pos.x, pos.y, pos.cx, pos.cy));
    mDrag.asked = QRect(pos.x, pos.y, pos.cx, pos.cy);
}

void PlrNativeEventFilter::release()
{
    if (mDrag.active && !mDrag.asked.isNull()) {
        const QRect& a = mDrag.asked;
        XLOGI(XLOG_MOD_PLR, "Window: resized to {} x {} at {}, {}", a.width(), a.height(), a.x(), a.y());
    }
    mDrag = {};
    // The size the user gave is the user's: a later change of the window
    // (a window manager's, the program's) has no edge to keep.
    plrGlobals().sizingEdge = PLR_EDGE_NONE;
    // A banner column may have changed its width with the height meanwhile.
    scheduleFit();
}

void PlrNativeEventFilter::scheduleFit()
{
    if (mFitPending || !mMain)
        return;
    mFitPending = true;
    QTimer::singleShot(0, this, &PlrNativeEventFilter::fit);
}

void PlrNativeEventFilter::fit()
{
    mFitPending = false;
    const PlrGlobals& g = plrGlobals();
    if (!mMain || mDrag.active || g.maximized || g.fullScreen || g.minimized || !mMain->isVisible()
        || mMain->windowState() != Qt::WindowNoState)
        return;
    PlrWindowFit f = plrMainWindowFitFor(mMain->geometry());
    f.before = mBefore;
    const QRect wanted = plrFitWindowToPictureFor(f);
    // Its picture's shape within the logical pixel, it may still miss the
    // picture by a pixel or two in the window system's pixels: the width
    // that holds it is given then too.
    const bool holds = wanted == f.window && plrMainWindowHoldsPicture();
    if (holds || f.window == mFitFrom) {
        // It holds its picture, or a window manager put back the geometry
        // a fit changed: it stays so.
        if (holds)
            mFitFrom = QRect();
        return;
    }
    mFitFrom = f.window;
    const QRect from = uiNativeGeometry(mMain);
    plrSetMainWindowGeometryFor(
        wanted.x(), wanted.y(), wanted.width(), wanted.height(), plrWindowFitMarginsAt(f, wanted.height()));
    const QRect n = uiNativeGeometry(mMain);
    // Its logical shape off, the window may hold its picture in the window
    // system's pixels all the same: nothing changed then, and nothing is
    // said.
    if (n == from)
        return;
    XLOGI(XLOG_MOD_PLR,
        "Window: fitted to the picture: {} x {} at {}, {} (from {} x {} at {}, {}; margins {} {} {} {})",
        n.width(), n.height(), n.x(), n.y(), from.width(), from.height(), from.x(), from.y(), f.margins.left,
        f.margins.top, f.margins.right, f.margins.bottom);
}

PlrWindowFit plrMainWindowFitFor(const QRect& window)
{
    const PlrGlobals& g = plrGlobals();
    PlrWindowFit f;
    f.margins = g.margins;
    f.aspect = g.fbAspect;
    f.minimumWidth = g.minimumWidth;
    if (const QScreen* s = g.mainWindow ? g.mainWindow->screen() : nullptr)
        f.available = s->availableGeometry();
    f.window = window;
    // A banner column's width follows the window's height: the fit is for
    // the column beside the height it gives.
    const PlrBannerAdUiModel* ads = g.adsBackend ? g.adsBackend->leftAds() : nullptr;
    if (PlrBannerAdUi* banner = ads && ads->count() > 0 ? ads->get(0) : nullptr;
        banner && banner->adVisible() && banner->appliedWidth() > 0) {
        const int bare = g.margins.left - banner->appliedWidth();
        f.leftAt = [banner, bare](int height) { return bare + banner->bannerWidth(height); };
    }
    return f;
}

bool PlrNativeEventFilter::startMove()
{
    mMoveHandedOver = mMain && mMain->startSystemMove();
    return mMoveHandedOver;
}

bool PlrNativeEventFilter::pointer(QWindow* window, const QMouseEvent* e)
{
    // Screen points in physical pixels, as the frame's messages carry them.
    const QPointF at = e->screenPos() * window->devicePixelRatio();
    const int x = roundPx(at.x()), y = roundPx(at.y());
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (mMoveHandedOver) {
            // The press that started the window manager's move never got
            // its release: the item that took it (the top bar) still holds
            // the mouse, and Qt Quick would hand it this press too, which
            // then starts another move instead of clicking what is under
            // the pointer (the close button right after a move).
            mMoveHandedOver = false;
            auto* main = qobject_cast<QQuickWindow*>(mMain);
            if (QQuickItem* held = main ? main->mouseGrabberItem() : nullptr) {
                XLOGI(XLOG_MOD_PLR,
                    "Window: a press after the window manager's move; the item that started "
                    "the move lets the mouse go");
                held->ungrabMouse();
            }
        }
        return e->button() == Qt::LeftButton && press(handleOf(window), x, y);
    case QEvent::MouseMove:
        if (mDrag.active) {
            dragTo(x, y);
            return true;
        }
        if (e->buttons() == Qt::NoButton)
            hover(handleOf(window), x, y);
        return false;
    case QEvent::MouseButtonRelease:
        if (mDrag.active && e->button() == Qt::LeftButton) {
            release();
            return true;
        }
        if (mMoveHandedOver && e->button() == Qt::LeftButton) {
            // The window manager never saw this release: its move ends here.
            mMoveHandedOver = false;
            XLOGI(XLOG_MOD_PLR, "the window manager's move ends at a release it missed");
            xwinCancelMoveResize(handleOf(mMain));
        }
        return false;
    default:
        return false;
    }
}

bool PlrNativeEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mMain || watched == mRender) {
        auto* window = static_cast<QWindow*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            const bool taken = pointer(window, static_cast<QMouseEvent*>(event));
            if (watched == mMain && event->type() != QEvent::MouseMove)
                mItemPressHeld = event->type() == QEvent::MouseButtonPress && !taken;
            if (taken)
                return true;
            break;
        }
        case QEvent::FocusAboutToChange:
            // Qt Quick drops the pressed item's grab when its window is
            // about to lose the focus, and the release then clicks nothing.
            // The focus can move in the middle of a press however short:
            // the render window's activation asked just before the press
            // (or another window's) reaches the player right after it on a
            // busy machine. A press the main window's items hold keeps its
            // grab; not one handed to the window manager's move, whose
            // release Qt never sees.
            if (watched == mMain && mItemPressHeld && !mMoveHandedOver
                && QGuiApplication::mouseButtons() != Qt::NoButton)
                return true;
            break;
        default:
            break;
        }
    }
    if (watched == mRender && event->type() == QEvent::Resize) {
        const QSize s = static_cast<QResizeEvent*>(event)->size() * mRender->devicePixelRatio();
        XwinMsg msg { handleOf(mRender), XWIN_WM_SIZE, 0, xwinPointParam(s.width(), s.height()) };
        plrWindowMessage(msg, nullptr);
    } else if (watched == mMain) {
        switch (event->type()) {
        case QEvent::Resize:
            windowMoved(true);
            break;
        case QEvent::Move:
            windowMoved(false);
            break;
        case QEvent::FocusIn: {
            XwinMsg msg { handleOf(mMain), XWIN_WM_SETFOCUS, 0, 0 };
            plrWindowMessage(msg, nullptr);
            break;
        }
        default:
            break;
        }
    }
    return false;
}

void PlrNativeEventFilter::windowMoved(bool sized)
{
    // The window system has placed the window already: the adjustment is
    // asked afterwards, against the geometry last accepted, and a different
    // answer is applied at once (it comes back as an event of its own). A
    // geometry that comes again unchanged is taken as it is, so a window
    // manager that insists is never fought.
    const double r = mMain->devicePixelRatio();
    const QRect now = mMain->geometry();
    const bool repeat = now == mSeen;
    mSeen = now;
    XwinWindowPos pos { handleOf(mMain), roundPx(now.x() * r), roundPx(now.y() * r), roundPx(now.width() * r),
        roundPx(now.height() * r), sized ? 0u : XWIN_SWP_NOSIZE };
    if (!mDrag.active && !repeat) {
        XwinMsg changing { handleOf(mMain), XWIN_WM_WINDOWPOSCHANGING, 0, reinterpret_cast<int64_t>(&pos) };
        plrWindowMessage(changing, nullptr);
        const QRect wanted(roundPx(pos.x / r), roundPx(pos.y / r), roundPx(pos.cx / r), roundPx(pos.cy / r));
        if (wanted != now) {
            mMain->setGeometry(wanted);
            return;
        }
    }
    if (now != mLast) {
        mBefore = mLast;
        mLast = now;
    }
    XwinMsg changed { handleOf(mMain), XWIN_WM_WINDOWPOSCHANGED, 0, reinterpret_cast<int64_t>(&pos) };
    plrWindowMessage(changed, nullptr);
    if (sized) {
        XwinMsg size { handleOf(mMain), XWIN_WM_SIZE, 0, xwinPointParam(pos.cx, pos.cy) };
        plrWindowMessage(size, nullptr);
    }
}

void plrInstallNativeEventFilter()
{
    if (gFilter)
        return;
    gFilter = new PlrNativeEventFilter;
    // The machine's sleep and power source, for the main window's table.
    new PlrPowerWatch(PLR_POWER_SUPPLY_DIR, PLR_POWER_POLL, gFilter);
}

PlrNativeEventFilter* plrNativeEventFilter() { return gFilter; }

// ---- power --------------------------------------------------------------------------------

int plrOnMainsPower(const std::filesystem::path& dir)
{
    std::error_code ec;
    int mains = -1;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string type, online;
        std::ifstream(entry.path() / "type") >> type;
        if (type != "Mains" && type != "USB")
            continue;
        std::ifstream(entry.path() / "online") >> online;
        if (online == "1")
            return 1;
        if (online == "0")
            mains = 0;
    }
    return mains;
}

PlrPowerWatch::PlrPowerWatch(std::filesystem::path supplyDir, std::chrono::milliseconds poll, QObject* parent)
    : QObject(parent)
    , mDir(std::move(supplyDir))
    , mMains(plrOnMainsPower(mDir))
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        mSleep = bus.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    }
    XLOGI(XLOG_MOD_PLR, "Power: sleep {}, mains power {}", mSleep ? "watched" : "not watched (no system bus)",
        mMains < 0   ? "unknown"
            : mMains ? "on"
                     : "off");
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlrPowerWatch::poll);
    timer->start(static_cast<int>(poll.count()));
}

void PlrPowerWatch::onPrepareForSleep(bool start)
{
    if (start)
        return;
    XwinMsg msg { xwinHandle(static_cast<uint32_t>(plrGlobals().mainWindowId)), XWIN_WM_POWERBROADCAST,
        XWIN_PBT_APMRESUMEAUTOMATIC, 0 };
    plrWindowMessage(msg, nullptr);
}

void PlrPowerWatch::poll()
{
    const int mains = plrOnMainsPower(mDir);
    if (mains == mMains)
        return;
    mMains = mains;
    XwinMsg msg { xwinHandle(static_cast<uint32_t>(plrGlobals().mainWindowId)), XWIN_WM_POWERBROADCAST,
        XWIN_PBT_APMPOWERSTATUSCHANGE, 0 };
    plrWindowMessage(msg, nullptr);
}
