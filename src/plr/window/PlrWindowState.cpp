#include "plr/window/PlrWindowState.h"

#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWinnt.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <mutex>

void plrToggleFullScreen(bool showPopupInFullScreen)
{
    PlrGlobals& g = plrGlobals();
    g.fullScreen = !g.fullScreen;
    if (g.fullScreen)
        plrMainUiShowFullscreen(showPopupInFullScreen);
    else
        g.maximized ? plrMainUiShowMaximized() : plrMainUiShowNormal();
    plrUpdateEdgeScroll();
    // A locked cursor is confined to the window's new geometry.
    plrClipMouseCursor(g.cursorLocked, false);
}

void plrRestoreWindow()
{
    plrGlobals().maximized = false;
    plrMainUiShowNormal();
}

void plrShowFullScreenHint()
{
    const std::string package = plrGetForegroundPackage();
    AppcAppInfo app;
    if (package.empty() || appcGetAppInfo(appcGetInstance(), package, app) != 0)
        return;
    PlrGlobals& g = plrGlobals();
    if (confGetBool("kbo.fullscreen_blurb_shown") || g.fullScreen)
        return;
    plrSidebarShowFullScreenBlurbPrompt();
    confSetBool("kbo.fullscreen_blurb_shown", true);
    confCommit();
}

void plrCheckHardwareEncoder()
{
    if (auto* recorder = qobject_cast<PlrScreenRecord*>(plrFace().screenRecorder()))
        recorder->runCheckValidHardwareEncoder();
}

QRect plrMiniPlayerGeometry(
    double aspect, bool banner, double dpr, const QRect& screen, const QRect& available, const QSize& minimum)
{
    const bool landscape = aspect > 1.0;
    const int physicalWidth = landscape ? (banner ? 528 : 440) : (banner ? 396 : 244);
    const int physicalHeight = landscape ? 280 : 464;
    const int width = std::max(static_cast<int>(physicalWidth / dpr), minimum.width());
    const int height = std::max(static_cast<int>(physicalHeight / dpr), minimum.height());
    // A taskbar at the bottom or the right leaves the available part at the
    // screen's own corner; one at the top or the left does not move it.
    int w = screen.width();
    if (available.x() == screen.x() && available.width() < screen.width())
        w = available.width();
    int h = screen.height();
    if (available.y() == screen.y() && available.height() < screen.height())
        h = available.height();
    return QRect(screen.x() + w - width, screen.y() + h - height, width, height);
}

void plrEnterMiniPlayer(const QRect& cameFrom)
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* w = g.mainWindow;
    if (!w || !w->screen())
        return;
    QScreen* screen = w->screen();
    if (!g.miniPlayer) {
        g.beforeMiniPlayer = cameFrom.isEmpty() ? uiNativeGeometry(w) : cameFrom;
        g.miniPlayer = true;
    }
    // A banner column beside the game widens the mini player.
    const bool banner = g.adsBackend && g.adsBackend->currentBannerAdVisibile();
    QRect r = plrMiniPlayerGeometry(g.fbAspect, banner, screen->devicePixelRatio(), screen->geometry(),
        screen->availableGeometry(), w->minimumSize());
    // At its height the picture takes the width it needs beside the banner
    // column: the window holds it from the start, with no black band beside
    // it and no fit moving it out of its corner afterwards.
    const PlrWindowFit f = plrMainWindowFitFor(r);
    const QRect held = plrFitWindowToPictureFor(f);
    r = QRect(
        r.x() + r.width() - held.width(), r.y() + r.height() - held.height(), held.width(), held.height());
    XLOGI(XLOG_MOD_PLR, "Mini player: {} x {} at {}, {} (from {} x {} at {}, {})", r.width(), r.height(),
        r.x(), r.y(), g.beforeMiniPlayer.width(), g.beforeMiniPlayer.height(), g.beforeMiniPlayer.x(),
        g.beforeMiniPlayer.y());
    plrSetMainWindowGeometryFor(r.x(), r.y(), r.width(), r.height(), plrWindowFitMarginsAt(f, held.height()));
    std::string package;
    {
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    cldSendMiniModeStats(package, false);
}

QRect plrLeaveMiniPlayer(bool restore)
{
    PlrGlobals& g = plrGlobals();
    if (!g.miniPlayer)
        return {};
    g.miniPlayer = false;
    const QRect r = g.beforeMiniPlayer;
    XLOGI(XLOG_MOD_PLR, "Mini player: left; it came from {} x {} at {}, {}{}", r.width(), r.height(), r.x(),
        r.y(), restore ? ", where the window goes" : "");
    if (restore && g.mainWindow && !r.isEmpty())
        plrRestoreMainWindowGeometry(r);
    return r;
}

// ---- the game settings' full-screen launch -----------------------------------------------

bool plrFullScreenSettingForApp(const std::string& package)
{
    const std::string app = package.empty() ? plrGetForegroundPackage() : package;
    AppcAppInfo info;
    return !app.empty() && appcGetAppInfo(appcGetInstance(), app, info) == 0 && info.isFullScreen;
}
