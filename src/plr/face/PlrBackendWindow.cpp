// PlrBackend's window commands and Android keys: the title bar, top bar and
// side bar's buttons, and the shortcuts that call the same commands.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "cld/Cld.h"
#include "gcall/Gcall.h"
#include "hcall/Hcall.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/Mns.h"
#include "ui/keys/UiInputTypes.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

// ---- window commands --------------------------------------------------------------

void PlrBackend::setBackendUiParams(
    int glContainerLeft, int glContainerTop, int glContainerRight, int glContainerBottom, int minimumWidth)
{
    PlrGlobals& g = plrGlobals();
    g.margins = { glContainerLeft, glContainerTop, glContainerRight, glContainerBottom };
    g.minimumWidth = minimumWidth;
    plrUpdateWindowSnapshot();
    // The system asks a window for its track sizes when the user sizes it;
    // an X window manager reads them from the window's hints, so they are
    // given again whenever they change.
    plrApplyTrackSizes();
}

void PlrBackend::setPinToTop(bool isTopmost)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}", __func__, isTopmost ? "on" : "off");
    kmmOverlaySetStaysOnTop(isTopmost);
    plrAdsSetPinToTop(plrAdsInterstitialAds(), isTopmost);
}

void PlrBackend::onMaximizeClicked()
{
    plrGlobals().maximized = true;
    plrMainUiShowMaximized();
}

void PlrBackend::onRestoreClicked() { plrRestoreWindow(); }

bool PlrBackend::startWindowMove()
{
    PlrNativeEventFilter* filter = plrNativeEventFilter();
    return filter && filter->startMove();
}

void PlrBackend::setWindowMaximizedState(bool isMaximized) { plrGlobals().maximized = isMaximized; }

void PlrBackend::setWindowMinimizedState(bool isMinimized) { plrGlobals().minimized = isMinimized; }

void PlrBackend::onCloseCalled(const QString& reason) { plrStopPlayer(false, reason.toStdString(), false); }

void PlrBackend::onCloseCalled() { onCloseCalled(QStringLiteral("Close_by_user")); }

void PlrBackend::onFullscreenClicked(bool showPopupInFullscreen)
{
    plrToggleFullScreen(showPopupInFullscreen);
}

void PlrBackend::onSidebarVisibilityChanged()
{
    if (plrGlobals().maximized)
        plrUpdateGlWindowGeometry();
}

void PlrBackend::setEditorWindowVisible(bool visible)
{
    if (PlrAdsBackend* ads = plrGlobals().adsBackend)
        ads->setEditorWindowVisible(visible);
}

void PlrBackend::onRotateClicked()
{
    const int next = (plrGlobals().orientation + 1) % 2;
    plrOnOrientationChanged(next, true);
    XLOGD(XLOG_MOD_PLR, "Orientation : {}", next);
    gcallSetPreferredOrientationRpc(next);
}

void PlrBackend::onRestoreOrientation() { plrOnOrientationChanged(plrGlobals().orientation, false); }

int PlrBackend::getOrientation()
{
    const PlrGlobals& g = plrGlobals();
    return g.fbHeight != 0 && static_cast<double>(g.fbWidth) / static_cast<double>(g.fbHeight) > 1.0 ? 0 : 1;
}

double PlrBackend::getAspectedRatio() { return plrGlobals().fbAspect; }

QVariant PlrBackend::gameFrame() const
{
    const PlrInputWindow* w = plrGlobals().renderWindow;
    const QImage frame = w ? w->frameImage() : QImage();
    return frame.isNull() ? QVariant() : QVariant::fromValue(frame);
}

QString PlrBackend::getVmName() { return QString::fromStdString(plrGlobals().instanceName); }

void PlrBackend::setMainWindowGeometryOnMaximized(int, int, int, int)
{
    QQuickWindow* w = plrGlobals().mainWindow;
    if (!w || !w->screen())
        return;
    // In the screen's own pixels, which the window covers exactly now: the
    // logical size the QML read may stand for a pixel more or less.
    const QRect now = plrNativeGeometry(w);
    int nativeWidth = now.width(), nativeHeight = now.height();
    plrFitMaximizedIn(plrNativeScreenGeometry(w->screen()), plrNativeAvailableGeometry(w->screen()), 1.0,
        &nativeWidth, &nativeHeight);
    XLOGI(XLOG_MOD_PLR,
        "Window: maximised over the whole screen: {} x {} at {}, {} leaves the taskbar its room", nativeWidth,
        nativeHeight, now.x(), now.y());
    plrSetNativeGeometry(w, QRect(now.topLeft(), QSize(nativeWidth, nativeHeight)));
}

// ---- the guest's keys, sound and the device ------------------------------------------

void PlrBackend::onLockMouseCursorClicked() { plrToggleCursorLock(); }

// Android's navigation keys leave the game the onboarding introduces: its
// window closes.
void PlrBackend::onBackClicked()
{
    mnsRecordUiEvent("UiBack");
    plrOnboardingCloseWindow();
}

void PlrBackend::onHomeClicked()
{
    mnsRecordUiEvent("UiHome");
    plrOnboardingCloseWindow();
}

void PlrBackend::onRecentAppsClicked()
{
    mnsRecordUiEvent("UiRecentApps");
    plrOnboardingCloseWindow();
}

void PlrBackend::onVolumeUp() { mnsRecordUiEvent("UiVolumeUp"); }

void PlrBackend::onVolumeDown() { mnsRecordUiEvent("UiVolumeDown"); }

void PlrBackend::forceMuteUnmute(bool isMute)
{
    // The guest's volume state belongs to the host-call worker: the flag is
    // set there, before the call, after the guest's reports queued so far.
    hcallPostTask([isMute] {
        PlrGlobals& g = plrGlobals();
        g.muted = isMute;
        gcallSetVolumeRpc(isMute ? 1 : 0, g.volume);
    });
}

void PlrBackend::muteUnmuteVolume()
{
    // The flag itself follows the guest's report.
    hcallPostTask([] {
        const PlrGlobals& g = plrGlobals();
        gcallSetVolumeRpc(g.muted ? 0 : 1, g.volume);
    });
}

void PlrBackend::requestSetVolume(bool isMuted, int volume, int maxVolume)
{
    mnsRecordUiVolumeSetEvent(isMuted, volume, maxVolume);
}

void PlrBackend::shake()
{
    mnsRecordShakeEvent(UI_KEY_DOWN);
    mnsRecordShakeEvent(UI_KEY_UP);
    plrStartWorker("shake", plrShakeWorker);
}

void PlrBackend::onTrimMemoryClicked()
{
    plrStartWorker("onTrimMemoryClicked", [] { reportTrimmedMemory(utlTrimMemoryAllProcs()); });
}

void PlrBackend::reportTrimmedMemory(int bytes)
{
    // The toast says what happened: the megabytes freed (0: less than one),
    // or -1 when the trim failed.
    if (bytes < 0) {
        XLOGW(XLOG_MOD_PLR, "Memory trimming failed ({}): nothing was freed", bytes);
        plrMainShowMemoryTrimmedToast(-1);
        return;
    }
    const int megabytes = bytes / 1048576;
    XLOGI(XLOG_MOD_PLR, "Memory trimmed {} MB", megabytes);
    plrMainShowMemoryTrimmedToast(megabytes);
}

// ---- mini player --------------------------------------------------------------------------

QRect PlrBackend::miniPlayerGeometry(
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

void PlrBackend::resizeToMiniPlayer(const QRect& cameFrom)
{
    PlrGlobals& g = plrGlobals();
    QQuickWindow* w = g.mainWindow;
    if (!w || !w->screen())
        return;
    QScreen* screen = w->screen();
    if (!g.miniPlayer) {
        g.beforeMiniPlayer = cameFrom.isEmpty() ? w->geometry() : cameFrom;
        g.miniPlayer = true;
    }
    // A banner column beside the game widens the mini player.
    const bool banner = g.adsBackend && g.adsBackend->currentBannerAdVisibile();
    const QRect r = miniPlayerGeometry(g.fbAspect, banner, screen->devicePixelRatio(), screen->geometry(),
        screen->availableGeometry(), w->minimumSize());
    XLOGI(XLOG_MOD_PLR, "Mini player: {} x {} at {}, {} (from {} x {} at {}, {})", r.width(), r.height(),
        r.x(), r.y(), g.beforeMiniPlayer.width(), g.beforeMiniPlayer.height(), g.beforeMiniPlayer.x(),
        g.beforeMiniPlayer.y());
    plrSetMainWindowGeometry(r.x(), r.y(), r.width(), r.height());
    std::string package;
    {
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    cldSendMiniModeStats(package, false);
}

QRect PlrBackend::leaveMiniPlayer(bool restore)
{
    PlrGlobals& g = plrGlobals();
    if (!g.miniPlayer)
        return {};
    g.miniPlayer = false;
    const QRect r = g.beforeMiniPlayer;
    XLOGI(XLOG_MOD_PLR, "Mini player: left; it came from {} x {} at {}, {}{}", r.width(), r.height(), r.x(),
        r.y(), restore ? ", where the window goes" : "");
    if (restore && g.mainWindow && !r.isEmpty())
        plrSetMainWindowGeometry(r.x(), r.y(), r.width(), r.height());
    return r;
}
