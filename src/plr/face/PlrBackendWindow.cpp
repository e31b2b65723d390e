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
#include "plr/window/PlrTools.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "gcall/Gcall.h"
#include "hcall/Hcall.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/Mns.h"
#include "ui/keys/UiInputTypes.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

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

void PlrBackend::setMainWindowGeometryOnMaximized(int, int, int, int) { plrFitMaximizedMainWindow(); }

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
    plrStartWorker("onTrimMemoryClicked", [] { plrReportTrimmedMemory(utlTrimMemoryAllProcs()); });
}

// ---- mini player --------------------------------------------------------------------------

void PlrBackend::resizeToMiniPlayer(const QRect& cameFrom) { plrEnterMiniPlayer(cameFrom); }

QRect PlrBackend::leaveMiniPlayer(bool restore) { return plrLeaveMiniPlayer(restore); }
