#include "plr/window/PlrUiGeometry.h"

#include "plr/base/PlrFace.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "conf/Conf.h"
#include "gr/Gr.h"
#include "imap/Imap.h"
#include "kmm/qml/KmmEditor.h"
#include "kmm/qml/KmmOverlay.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Rounded half away from zero, as an int.
int rnd(double v) { return static_cast<int>(std::lround(v)); }

// A geometry in the window system's pixels in the logical ones of a window
// of that device pixel ratio.
QRect logicalOf(const QRect& native, double dpr)
{
    return QRect(
        rnd(native.x() / dpr), rnd(native.y() / dpr), rnd(native.width() / dpr), rnd(native.height() / dpr));
}

} // namespace

// ---- aspect ----------------------------------------------------------------------

int plrHeightForWidthIn(const PlrMargins& m, float aspect, int width)
{
    const double a = aspect;
    return rnd((width - m.left - m.right) / a + m.top + m.bottom);
}

int plrWidthForHeightIn(const PlrMargins& m, float aspect, int height)
{
    const double a = aspect;
    return rnd((height - m.top - m.bottom) * a + m.left + m.right);
}

int plrHeightForWidth(int width)
{
    return plrHeightForWidthIn(plrGlobals().margins, plrGlobals().fbAspect, width);
}

int plrWidthForHeight(int height)
{
    return plrWidthForHeightIn(plrGlobals().margins, plrGlobals().fbAspect, height);
}

double plrQtScaleFactorFrom(const char* text)
{
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Every use divides by it: what is not a positive number counts as 1.
    if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0)
        return 1.0;
    return v;
}

double plrGetQtScaleFactor() { return plrQtScaleFactorFrom(std::getenv("QT_SCALE_FACTOR")); }

// ---- placement and saving ----------------------------------------------------------

QRect plrPlaceWindowFor(const PlrPlacement& p, bool* keptX, bool* keptY)
{
    bool savedX = false, savedY = false;
    const PlrMargins& m = p.margins;
    const double sf = p.scale;
    const int ax = rnd(p.available.x() * sf), ay = rnd(p.available.y() * sf);
    const int aw = rnd(p.available.width() * sf), ah = rnd(p.available.height() * sf);
    auto hForW = [&](int w) { return plrHeightForWidthIn(m, p.aspect, w); };
    auto wForH = [&](int h) { return plrWidthForHeightIn(m, p.aspect, h); };
    int x, y, w, h;
    if (p.savedHeight == -1) {
        // Nothing saved: the frame buffer one to one, within 98 % of the area.
        w = static_cast<int>(m.left + p.fbWidth / p.dpr + m.right);
        h = static_cast<int>(m.top + p.fbHeight / p.dpr + m.bottom);
        if (h > rnd(ah * 0.98)) {
            h = rnd(ah * 0.98);
            w = wForH(h);
        }
        if (w >= rnd(aw * 0.98)) {
            // The width the height gives, as a restore after maximise
            // rebuilds the window from its height.
            h = hForW(rnd(aw * 0.98));
            w = wForH(h);
        }
        x = ax + (aw - w) / 2;
        y = ay + (ah - h) / 2;
    } else {
        w = m.left + m.right + static_cast<int>(std::lround(static_cast<float>(p.savedHeight) * p.aspect));
        h = m.top + m.bottom + p.savedHeight;
        x = ax + p.savedX - m.left;
        y = ay + p.savedY - m.top;
        if (w > aw) {
            w = static_cast<int>(static_cast<double>(static_cast<float>(aw)) * 0.98);
            h = hForW(w);
            x = ax + (aw - w) / 2;
            y = ay + (ah - h) / 2;
        }
        if (h > ah) {
            h = static_cast<int>(ah * 0.98);
            w = wForH(h);
            x = ax + (aw - w) / 2;
            y = ay + (ah - h) / 2;
        }
        if (w < p.minimumWidth) {
            w = p.minimumWidth;
            h = hForW(w);
        }
        x = std::min(ax + aw - w, std::max(ax, x));
        y = std::min(ay + ah - h, std::max(ay, y));
        savedX = x == ax + p.savedX - m.left;
        savedY = y == ay + p.savedY - m.top;
    }
    if (keptX)
        *keptX = savedX;
    if (keptY)
        *keptY = savedY;
    return QRect(rnd(x / sf), rnd(y / sf), rnd(w / sf), rnd(h / sf));
}

void plrRestoreGeometry()
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* win = g.mainWindow;
    if (!win)
        return;
    const QString saved = QString::fromStdString(confGetInstanceString("gl_win_screen"));
    QScreen* screen = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == saved) {
            screen = s;
            break;
        }
    }
    if (!screen)
        return;
    win->setScreen(screen);
    PlrPlacement p;
    p.margins = g.margins;
    p.aspect = g.fbAspect;
    p.fbWidth = g.fbWidth;
    p.fbHeight = g.fbHeight;
    p.minimumWidth = g.minimumWidth;
    p.dpr = win->devicePixelRatio();
    p.scale = plrGetQtScaleFactor();
    p.available = screen->availableGeometry();
    p.savedX = confGetInstanceI32("gl_win_x");
    p.savedY = confGetInstanceI32("gl_win_y");
    p.savedHeight = confGetInstanceI32("gl_win_height");
    bool keptX = false, keptY = false;
    const QRect r = plrPlaceWindowFor(p, &keptX, &keptY);
    plrSetMainWindowGeometry(r.x(), r.y(), r.width(), r.height());
    if (!(keptX || keptY) || g.fullScreen || g.maximized)
        return;
    // Where the saved place stands (on the axes the placement kept it), the
    // picture's corner goes to the very pixel plrSaveGeometry reads it from:
    // the logical window place and the margins, each scaled on its own, may
    // miss it by one, and the saved place would creep at every start.
    const double dpr = win->devicePixelRatio();
    const QRect n = uiNativeGeometry(win);
    const int ax = rnd(p.available.x() * p.scale), ay = rnd(p.available.y() * p.scale);
    const auto cornerAt = [&](bool kept, int saved, int areaAt, int margin, int now) {
        if (!kept)
            return now;
        return rnd((areaAt + saved) * dpr / p.scale) - static_cast<int>(std::floor(dpr * margin));
    };
    const QPoint at(cornerAt(keptX, p.savedX, ax, p.margins.left, n.x()),
        cornerAt(keptY, p.savedY, ay, p.margins.top, n.y()));
    if (at != n.topLeft())
        uiSetNativeGeometry(win, QRect(at, n.size()));
}

void plrSaveGeometry()
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* win = g.mainWindow;
    if (!win || g.maximized || g.fullScreen || g.minimized)
        return;
    QScreen* screen = win->screen();
    if (!screen)
        return;
    const double sf = plrGetQtScaleFactor();
    const QRect a = screen->availableGeometry();
    const int ax = rnd(a.x() * sf), ay = rnd(a.y() * sf);
    XLOGI(XLOG_MOD_PLR, "QtScaleFactor: {}", sf);
    // The mini player is a passing state: the next start comes back at the
    // window it came from.
    const double dpr = win->devicePixelRatio();
    const QRect native
        = g.miniPlayer && !g.beforeMiniPlayer.isEmpty() ? g.beforeMiniPlayer : uiNativeGeometry(win);
    const QRect w = logicalOf(native, dpr);
    // The picture's corner as the render area puts it in the window
    // system's pixels: the margins the window has now (a banner column's
    // too, which shows after the start-up placement) and its place, each
    // taken logically and added, may stand a pixel off it.
    const int x = rnd((native.x() + std::floor(dpr * g.margins.left)) * sf / dpr) - ax;
    const int y = rnd((native.y() + std::floor(dpr * g.margins.top)) * sf / dpr) - ay;
    const int height = rnd(w.height() * sf) - g.margins.top - g.margins.bottom;
    const std::string name = screen->name().toStdString();
    confSetInstanceI32("gl_win_x", x);
    confSetInstanceI32("gl_win_y", y);
    confSetInstanceI32("gl_win_height", height);
    confSetInstanceString("gl_win_screen", name);
    XLOGI(XLOG_MOD_PLR, "GEOMETRY_SAVED: screen:{} gl_win_x:{} gl_win_y:{} gl_win_height:{}", name, x, y,
        height);
    confCommit();
}

// ---- the render rectangle ------------------------------------------------------------

namespace {

// The bars' margins around the render area in the window system's pixels:
// the area starts on the pixel its logical edge falls in and ends before
// the one the far bars start in.
struct NativeMargins {
    int left, top, right, bottom;
};
NativeMargins nativeMarginsOf(const PlrRenderArea& a)
{
    const PlrMargins& m = a.margins;
    return { static_cast<int>(std::floor(a.dpr * m.left)), static_cast<int>(std::floor(a.dpr * m.top)),
        static_cast<int>(std::ceil(a.dpr * m.right)), static_cast<int>(std::ceil(a.dpr * m.bottom)) };
}

// A windowed window's picture height for an area availH high: the frame
// buffer's own when the area misses it by a pixel at most.
int windowedPictureHeight(const PlrRenderArea& a, int availH)
{
    return std::abs(a.fbHeight - availH) <= 1 ? a.fbHeight : availH;
}

} // namespace

QRect plrRenderRectFor(const PlrRenderArea& a)
{
    const NativeMargins nm = nativeMarginsOf(a);
    int l = nm.left;
    const int r = nm.right;
    int t = nm.top;
    const int b = nm.bottom;
    const int availW = a.window.width() - r - l;
    const int availH = a.window.height() - t - b;
    int width, height;
    if (a.letterbox) {
        if (static_cast<float>(availH) * a.aspect > static_cast<float>(availW)) {
            height = static_cast<int>(static_cast<float>(availW) / a.aspect);
            width = availW;
            t += (availH - height) / 2;
        } else {
            width = static_cast<int>(static_cast<float>(availH) * a.aspect);
            height = availH;
            l += (availW - width) / 2;
        }
        // A render window that covers the whole screen exactly would make
        // the system treat the game as a full-screen application.
        if (width == a.screen.width() && height == a.screen.height())
            height -= 1;
    } else {
        height = windowedPictureHeight(a, availH);
        width = static_cast<int>(static_cast<float>(height) * a.aspect);
        // A window whose shape the player did not give it (a window
        // manager's size, a margin that changed) may hold a render area of
        // another shape for a moment, or for good when the window manager
        // insists: the picture then fits into the area, centred, and never
        // reaches under the bars.
        if (width > availW + 1 && a.aspect > 0) {
            width = availW;
            height = static_cast<int>(static_cast<float>(availW) / a.aspect);
            t += (availH - height) / 2;
        } else if (width < availW - 1) {
            l += (availW - width) / 2;
        }
    }
    return QRect(l, t, width, height);
}

int plrNativeWidthHoldingPicture(const PlrRenderArea& a)
{
    const NativeMargins nm = nativeMarginsOf(a);
    const int height = windowedPictureHeight(a, a.window.height() - nm.top - nm.bottom);
    return nm.left + static_cast<int>(static_cast<float>(height) * a.aspect) + nm.right;
}

namespace {

// The render area of the main window at a size in the window system's pixels.
PlrRenderArea renderAreaOf(QQuickWindow* win, const QSize& native)
{
    const PlrGlobals& g = plrGlobals();
    PlrRenderArea a;
    a.dpr = win->devicePixelRatio();
    a.window = native;
    a.margins = g.margins;
    a.aspect = g.fbAspect;
    a.letterbox = g.fullScreen || g.maximized;
    a.fbHeight = g.fbHeight;
    if (QScreen* s = win->screen())
        a.screen = uiNativeScreenGeometry(s).size();
    return a;
}

} // namespace

void plrGetRenderRect(int* x, int* y, int* width, int* height)
{
    QQuickWindow* win = plrGlobals().mainWindow;
    *x = *y = *width = *height = 0;
    if (!win)
        return;
    const QRect r = plrRenderRectFor(renderAreaOf(win, uiNativeGeometry(win).size()));
    *x = r.x();
    *y = r.y();
    *width = r.width();
    *height = r.height();
}

void plrUpdateGlWindowGeometry()
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* win = g.mainWindow;
    if (!win)
        return;
    int x, y, w, h;
    plrGetRenderRect(&x, &y, &w, &h);
    imapSetOrientation(g.orientation);
    if (GrApi* api = grGetApi(); api->setDisplayTransform)
        api->setDisplayTransform(1.0f, 1.0f, g.orientation);
    const double dpr = win->devicePixelRatio();
    if (g.renderWindow)
        uiSetNativeGeometry(g.renderWindow, QRect(x, y, w, h));
    plrFace().setRenderArea(static_cast<int>(x / dpr), static_cast<int>(y / dpr), static_cast<int>(w / dpr),
        static_cast<int>(h / dpr));
    plrPlaceKeyOverlay(x, y, w, h);
    plrUpdateWindowSnapshot();
    // The interstitial ad and the onboarding window follow the window.
    plrAdsUpdateAdUiGeometry(plrAdsInterstitialAds());
    plrOnboardingUpdateWindowGeometry();
}

void plrPlaceKeyOverlay(int x, int y, int width, int height)
{
    if (plrGlobals().mainWindow)
        kmmOverlaySetGeometry(x, y, width, height);
}

void plrRefreshGlWindowGeometry()
{
    PlrGlobals& g = plrGlobals();
    g.margins.bottom += 2;
    plrUpdateGlWindowGeometry();
    g.margins.bottom -= 2;
    plrUpdateGlWindowGeometry();
}

namespace {

// What a window of the main window's shape is fitted into: every screen.
PlrResizeFit mainWindowFit()
{
    const PlrGlobals& g = plrGlobals();
    PlrResizeFit f;
    for (QScreen* s : QGuiApplication::screens())
        f.desktop |= s->geometry();
    f.margins = g.margins;
    f.aspect = g.fbAspect;
    f.minimumWidth = g.minimumWidth;
    return f;
}

} // namespace

namespace {

// What plrSetMainWindowGeometry gives the main window of a request
// (logical): false when no window can be made of it (logged).
bool fitMainWindowRequest(int& x, int& y, int& width, int& height)
{
    // Whoever asks (a banner page's sizes, the controls editor, a rotation),
    // the window stays on the screens and within what X can carry.
    const int askedX = x, askedY = y, askedW = width, askedH = height;
    const PlrResizeFit f = mainWindowFit();
    if (!plrFitResizeRequest(f, x, y, width, height)) {
        XLOGE(XLOG_MOD_PLR, "{}: no window of {} x {} can be made; left as it is", "plrSetMainWindowGeometry",
            askedW, askedH);
        return false;
    }
    // Narrowed to the screens, it keeps the display's shape: the guest
    // screen shrinks rather than reach under the side bar.
    if (const int shaped = plrHeightForWidthIn(f.margins, f.aspect, width);
        width < askedW && shaped > 0 && shaped < height) {
        height = shaped;
        plrFitResizeRequest(f, x, y, width, height);
    }
    if (x != askedX || y != askedY || width != askedW || height != askedH)
        XLOGW(XLOG_MOD_PLR, "{}: {} x {} at {}, {} fitted to {} x {} at {}, {}", "plrSetMainWindowGeometry",
            askedW, askedH, askedX, askedY, width, height, x, y);
    return true;
}

} // namespace

QRect plrNativeWindowFor(const PlrNativeRequest& q)
{
    const QRect& r = q.request;
    const QRect& now = q.current;
    const QRect& nowN = q.currentNative;
    const QRect& a = q.available;
    const QRect& aN = q.availableNative;
    const double dpr = q.area.dpr;
    // Along one axis: the size, then the place. An edge the request leaves
    // where it is, or puts on the available area's edge, stays exactly
    // there in the window system's pixels.
    const auto place = [dpr](int at, int size, int nativeSize, int nowAt, int nowEnd, int nowNativeAt,
                           int nowNativeEnd, int areaAt, int areaEnd, int areaNativeAt, int areaNativeEnd) {
        if (at == nowAt)
            return nowNativeAt;
        if (at + size == nowEnd)
            return nowNativeEnd - nativeSize;
        if (at + size == areaEnd)
            return areaNativeEnd - nativeSize;
        if (at == areaAt)
            return areaNativeAt;
        return rnd(at * dpr);
    };
    const int height = r.height() == now.height() ? nowN.height() : rnd(r.height() * dpr);
    PlrRenderArea area = q.area;
    area.window = QSize(0, height);
    const int width = plrNativeWidthHoldingPicture(area);
    const int x = place(r.x(), r.width(), width, now.x(), now.x() + now.width(), nowN.x(),
        nowN.x() + nowN.width(), a.x(), a.x() + a.width(), aN.x(), aN.x() + aN.width());
    const int y = place(r.y(), r.height(), height, now.y(), now.y() + now.height(), nowN.y(),
        nowN.y() + nowN.height(), a.y(), a.y() + a.height(), aN.y(), aN.y() + aN.height());
    return QRect(x, y, width, height);
}

bool plrMainWindowHoldsPicture()
{
    const PlrGlobals& g = plrGlobals();
    QQuickWindow* win = g.mainWindow;
    if (!win || g.fullScreen || g.maximized)
        return true;
    const QRect n = uiNativeGeometry(win);
    return n.width() == plrNativeWidthHoldingPicture(renderAreaOf(win, n.size()));
}

void plrSetMainWindowGeometry(int x, int y, int width, int height)
{
    plrSetMainWindowGeometryFor(x, y, width, height, plrGlobals().margins);
}

void plrSetMainWindowGeometryFor(int x, int y, int width, int height, const PlrMargins& margins)
{
    PlrGlobals& g = plrGlobals();
    g.sizingEdge = PLR_EDGE_NONE;
    QQuickWindow* win = g.mainWindow;
    if (!win || !fitMainWindowRequest(x, y, width, height))
        return;
    // A window of the picture's shape is given it in the window system's
    // pixels: a logical width, scaled on its own at a ratio that is not
    // whole (and rounded where the picture's width is cut), misses the
    // picture its height gives by a pixel or two, which is then drawn
    // smaller or beside a black band.
    if (!g.fullScreen && !g.maximized
        && std::abs(width - plrWidthForHeightIn(margins, g.fbAspect, height)) <= 1) {
        // Placed before it is shown, the window exists already: its first
        // geometry is the window system's one too.
        win->create();
        PlrNativeRequest q;
        q.request = QRect(x, y, width, height);
        q.current = win->geometry();
        q.currentNative = uiNativeGeometry(win);
        if (QScreen* s = win->screen()) {
            q.available = s->availableGeometry();
            q.availableNative = uiNativeAvailableGeometry(s);
        }
        q.area = renderAreaOf(win, QSize());
        q.area.margins = margins;
        const QRect native = plrNativeWindowFor(q);
        // The request has the picture's shape within the logical pixel;
        // the bars' margins and the picture's width cut to whole pixels
        // (a banner column's too) may each move it by a pixel more here.
        const int slack = 2 + 2 * static_cast<int>(std::ceil(q.area.dpr));
        if (std::abs(native.width() - rnd(width * q.area.dpr)) <= slack) {
            if (native != q.currentNative)
                uiSetNativeGeometry(win, native);
            return;
        }
    }
    win->setPosition(x, y);
    win->setGeometry(x, y, width, height);
}

void plrSetMainWindowForEditor(int x, int y, int width, int height)
{
    int h = height;
    int w = plrWidthForHeight(h);
    for (int i = 0; i < 4 && w > width && h > 1; ++i)
        w = plrWidthForHeight(--h);
    plrSetMainWindowGeometry(x, y, w, h);
}

void plrRestoreMainWindowGeometry(const QRect& native)
{
    PlrGlobals& g = plrGlobals();
    g.sizingEdge = PLR_EDGE_NONE;
    QQuickWindow* win = g.mainWindow;
    if (!win || native.isEmpty())
        return;
    const QRect logical = logicalOf(native, win->devicePixelRatio());
    int x = logical.x(), y = logical.y(), width = logical.width(), height = logical.height();
    if (!fitMainWindowRequest(x, y, width, height))
        return;
    if (QRect(x, y, width, height) == logical)
        uiSetNativeGeometry(win, native);
    else
        win->setGeometry(x, y, width, height);
}

bool plrFitResizeRequest(const PlrResizeFit& f, int& x, int& y, int& width, int& height)
{
    const QRect& d = f.desktop;
    if (width <= 0 || height <= 0 || d.isEmpty() || !(f.aspect > 0))
        return false;
    const int maxW = std::min(d.width(), kPlrXMaxCoordinate);
    const int maxH = std::min(d.height(), kPlrXMaxCoordinate);
    auto hForW = [&](int w) { return plrHeightForWidthIn(f.margins, f.aspect, w); };
    auto wForH = [&](int h) { return plrWidthForHeightIn(f.margins, f.aspect, h); };
    // Bounded first, so the shape arithmetic below never sees a huge value.
    int w = std::min(width, maxW);
    int h = std::min(height, maxH);
    if (f.portrait)
        w = wForH(h);
    if (w > maxW) {
        w = maxW;
        h = hForW(w);
    }
    if (h > maxH) {
        h = maxH;
        w = wForH(h);
    }
    if (w <= f.minimumWidth) {
        w = f.minimumWidth;
        h = hForW(w);
    }
    if (w <= 0 || h <= 0 || w > kPlrXMaxCoordinate || h > kPlrXMaxCoordinate)
        return false;
    // As much of the window on the desktop as fits, its top-left corner first.
    auto place = [](int v, int lo, int extent, int size) {
        const int64_t hi = std::max<int64_t>(lo, int64_t { lo } + extent - size);
        return static_cast<int>(std::clamp<int64_t>(v, lo, hi));
    };
    x = place(x, d.left(), d.width(), w);
    y = place(y, d.top(), d.height(), h);
    width = w;
    height = h;
    return true;
}

void plrResizeWindow(int x, int y, int width, int height)
{
    // Read and decided on the GUI thread, which owns the window state.
    plrRunOnGui(PlrHandover::Queued, [x, y, width, height]() mutable {
        PlrGlobals& g = plrGlobals();
        if (!g.mainWindow)
            return;
        PlrResizeFit f = mainWindowFit();
        const QSize now = g.mainWindow->size();
        f.portrait = now.height() > 0 && now.width() < now.height();
        const int askedW = width, askedH = height;
        if (!plrFitResizeRequest(f, x, y, width, height)) {
            XLOGE(XLOG_MOD_PLR, "{}: no window of {} x {} can be made; request refused", "plrResizeWindow",
                askedW, askedH);
            return;
        }
        if ((g.fullScreen || g.maximized) && g.backend)
            plrRestoreWindow();
        plrSetMainWindowGeometry(x, y, width, height);
        kmmOnPlayerWindowGeometryChanged();
    });
}

PlrMargins plrWindowFitMarginsAt(const PlrWindowFit& f, int height)
{
    PlrMargins m = f.margins;
    if (f.leftAt)
        m.left = f.leftAt(height);
    return m;
}

QRect plrFitWindowToPictureFor(const PlrWindowFit& f)
{
    const QRect& now = f.window;
    if (!(f.aspect > 0) || now.isEmpty())
        return now;
    int h = now.height();
    PlrMargins m = plrWindowFitMarginsAt(f, h);
    int w = plrWidthForHeightIn(m, f.aspect, h);
    if (std::abs(w - now.width()) <= 1)
        return now;
    // A width bounded by the area or the minimum gives the height, and the
    // height the margin beside it: a few rounds find the pair that holds.
    const auto heightFor = [&](int width) {
        for (int i = 0; i < 4; ++i) {
            const int next = plrHeightForWidthIn(m, f.aspect, width);
            const PlrMargins nm = plrWindowFitMarginsAt(f, next);
            const bool same = next == h && nm == m;
            h = next;
            m = nm;
            if (same)
                break;
        }
        return plrHeightForWidthIn(m, f.aspect, width);
    };
    const QRect& a = f.available;
    if (!a.isEmpty() && w > a.width()) {
        w = a.width();
        h = heightFor(w);
    }
    if (w < f.minimumWidth) {
        w = f.minimumWidth;
        h = heightFor(w);
    }
    const QRect& b = f.before;
    const bool keepRight = b.isEmpty() || (b.left() != now.left() && b.right() == now.right());
    int x = keepRight ? now.x() + now.width() - w : now.x();
    if (!a.isEmpty() && keepRight && x < now.x() && x < a.x())
        x = std::min(now.x(), a.x());
    if (!a.isEmpty() && !keepRight && x + w > now.x() + now.width() && x + w > a.x() + a.width())
        x = std::max(std::min(now.x(), a.x() + a.width() - w), a.x());
    return QRect(x, now.y(), w, h);
}

void plrFitMaximizedIn(const QRect& monitor, const QRect& work, double dpr, int* width, int* height)
{
    if (work.top() == monitor.top() && work.bottom() == monitor.bottom()) {
        if (work.left() == monitor.left() && work.right() == monitor.right()) {
            *height -= 1; // no visible taskbar
        } else {
            const int w
                = static_cast<int>(((work.left() - monitor.left()) + (monitor.right() - work.right())) / dpr);
            *width -= std::max(1, w);
        }
    } else {
        const int h
            = static_cast<int>(((work.top() - monitor.top()) + (monitor.bottom() - work.bottom())) / dpr);
        *height -= std::max(1, h);
    }
}

void plrFitMaximizedMainWindow()
{
    QQuickWindow* w = plrGlobals().mainWindow;
    if (!w || !w->screen())
        return;
    // In the screen's own pixels, which the window covers exactly now: the
    // logical size the QML read may stand for a pixel more or less.
    const QRect now = uiNativeGeometry(w);
    int nativeWidth = now.width(), nativeHeight = now.height();
    plrFitMaximizedIn(uiNativeScreenGeometry(w->screen()), uiNativeAvailableGeometry(w->screen()), 1.0,
        &nativeWidth, &nativeHeight);
    XLOGI(XLOG_MOD_PLR,
        "Window: maximised over the whole screen: {} x {} at {}, {} leaves the taskbar its room", nativeWidth,
        nativeHeight, now.x(), now.y());
    uiSetNativeGeometry(w, QRect(now.topLeft(), QSize(nativeWidth, nativeHeight)));
}

// ---- orientation, editor, full screen -----------------------------------------------------

QRect plrRotatedWindowFor(const PlrRotation& r)
{
    auto hForW = [&](int w) { return plrHeightForWidthIn(r.margins, r.aspect, w); };
    auto wForH = [&](int h) { return plrWidthForHeightIn(r.margins, r.aspect, h); };
    const QSize s = r.window.size();
    int height = s.height();
    int width = wForH(height);
    if (r.changed && PlrSize { s.width(), s.height() } == r.after && r.before.width > 0) {
        // Turning back restores the window the first turn left.
        width = r.before.width;
        height = r.before.height;
    }
    if (width <= r.minimumWidth) {
        width = r.minimumWidth;
        height = hForW(width);
    }
    const QRect& a = r.available;
    if (width > a.width()) {
        width = a.width();
        height = hForW(width);
    }
    if (height > a.height()) {
        height = a.height();
        width = wForH(height);
    }
    int x = r.window.x() + (s.width() - width) / 2;
    int y = r.window.y();
    if (x > a.x() + a.width())
        x = a.x() + a.width() - width;
    if (x + width < a.x())
        x = a.x();
    if (y > a.y() + a.height())
        y = a.y() + a.height() - height;
    if (y + height < a.y())
        y = a.y();
    return QRect(x, y, width, height);
}

namespace {

// The window's share of a rotation: the aspect, the window's new size, the
// listeners.
void rotateWindow(int orientation, bool closeOnboarding)
{
    PlrGlobals& g = plrGlobals();
    const int previous = g.orientation;
    g.orientation = orientation;
    // Moments being recorded start again at the new shape.
    if (orientation != previous)
        plrFace().orientationSwitched();
    const bool quarter = orientation == 1 || orientation == 3;
    if (g.fbWidth > 0 && g.fbHeight > 0)
        g.fbAspect = quarter ? static_cast<float>(g.fbHeight) / static_cast<float>(g.fbWidth)
                             : static_cast<float>(g.fbWidth) / static_cast<float>(g.fbHeight);
    // A shown interstitial ad closes on a quarter turn; the onboarding
    // window when asked.
    if (closeOnboarding)
        plrOnboardingCloseWindow();
    if (quarter)
        plrAdsCloseAdUi(plrAdsInterstitialAds());
    plrApplyTrackSizes();
    QQuickWindow* win = g.mainWindow;
    if (!win)
        return;
    if (g.fullScreen || g.maximized) {
        plrUpdateGlWindowGeometry();
        return;
    }
    PlrRotation r;
    r.margins = g.margins;
    r.aspect = g.fbAspect;
    r.minimumWidth = g.minimumWidth;
    r.window = win->geometry();
    r.available = win->screen() ? win->screen()->availableGeometry() : QRect(QPoint(), win->size());
    r.changed = orientation != previous;
    r.before = g.sizeBeforeRotation;
    r.after = g.sizeAfterRotation;
    const QRect n = plrRotatedWindowFor(r);
    // Not turned, a window that holds its picture stays to the pixel (a
    // restore asks so): its logical width, a pixel or two off the one its
    // height gives, would re-centre it.
    if (r.changed || !plrMainWindowHoldsPicture())
        plrSetMainWindowGeometry(n.x(), n.y(), n.width(), n.height());
    kmmOnPlayerWindowGeometryChanged();
    if (r.changed) {
        g.sizeBeforeRotation = { r.window.width(), r.window.height() };
        g.sizeAfterRotation = { n.width(), n.height() };
    }
    plrSidebarCloseAllPopupsOnOrientationChange();
}

} // namespace

void plrOnOrientationChanged(int orientation, bool closeOnboarding)
{
    rotateWindow(orientation, closeOnboarding);
    // A locked cursor stays within the render area, which has moved (also
    // in full screen, where the area is letterboxed anew).
    if (plrGlobals().cursorLocked)
        plrConfineCursor(true);
}

bool plrUiShowNormalForEditor()
{
    PlrGlobals& g = plrGlobals();
    const bool was = g.maximized;
    g.maximized = false;
    if (was)
        plrMainUiShowNormal();
    return was;
}

void plrUiShowMaximizedForEditor()
{
    plrGlobals().maximized = true;
    plrMainUiShowMaximized();
}

void plrNotifyEditorWindowClosed()
{
    if (PlrAdsBackend* ads = plrGlobals().adsBackend)
        ads->setEditorWindowVisible(false);
}

void plrUpdateEdgeScroll()
{
    const PlrGlobals& g = plrGlobals();
    imapEnableScrollOnEdge(g.fullScreen || g.cursorLocked);
}

void plrShowExitFullScreenPopup() { plrMainShowExitFullScreenPopup(PlrHandover::Queued); }
