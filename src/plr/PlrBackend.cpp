/*
 * Turns calls from the main window's QML into changes of PlrGlobals, calls to the player, shortcut
 * and configuration code, and requests to the guest. State flows back to QML in two ways: property
 * setters store a value and emit its signal, and plrCallQml runs a named function in the main
 * window. The maximized, fullScreen and minimized flags live in PlrGlobals rather than in this
 * object, so the window commands share them with the rest of the player. Those flags are set
 * before QML or the geometry code is called.
 */
#include "plr/PlrBackend.h"

#include "plr/PlrGlobals.h"
#include "plr/PlrInput.h"
#include "plr/PlrQml.h"
#include "plr/PlrShortcut.h"
#include "plr/PlrStop.h"
#include "plr/PlrUi.h"
#include "plr/PlrUiGeometry.h"
#include "plr/PlrWinnt.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "xpl/Xlog.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <filesystem>
#include <system_error>

namespace {

// The QVariantList properties are filled through this helper, so QML finds four numbers in them
// from construction on, in argument order.
QVariantList fourInts(int a, int b, int c, int d) { return { a, b, c, d }; }

// The screen's rectangle and its available part, physical pixels.
QRect physical(const QRect& r, double dpr)
{
    // Each value is scaled and rounded separately: a width of 1280 at a dpr of 1.5 becomes 1920.
    return QRect(qRound(r.x() * dpr), qRound(r.y() * dpr), qRound(r.width() * dpr), qRound(r.height() * dpr));
}

} // namespace

PlrBackend::PlrBackend(QObject* parent, std::shared_ptr<QObject> exitPromotion)
    : QObject(parent)
    , glWinRect(fourInts(0, 0, 0, 0))
    , plrWinOffsets(fourInts(0, 0, 0, 0))
    , inputWinOffsets(fourInts(0, 0, 0, 0))
    , mExitPromotion(std::move(exitPromotion))
{
    // A marker only: its content is never read.
    std::error_code ec;
    // With the error code given, a lookup that fails counts as a missing marker and does not
    // throw.
    pDiskOptimizationOnboarding
        = std::filesystem::exists(utlDataDir() / "Engine" / "diskOptimization_onboarding", ec);

    if (hidesPushNotifications(
            utlGetOsVersion(), utlGetOsCurrentVersion, [] { return confGetString("kbo.country"); }))
        setPushNotificationSettingVisible(false);

    // Makes the enum's names usable in QML while refusing to create a PlrBackend there. It has to
    // run before QML that imports "PlrScreenRecord" is loaded.
    qmlRegisterUncreatableType<PlrBackend>(
        "PlrScreenRecord", 1, 0, "RecordMode", QStringLiteral("Not creatable as it is an enum type."));
    // The model comes later, through setExitPromotionViewModel.
    mExitPromotion.reset();
}

PlrBackend::~PlrBackend() = default;

bool PlrBackend::hidesPushNotifications(const std::string& osVersion,
    const std::function<std::string()>& currentVersion, const std::function<std::string()>& country)
{
    // Without a dot, find returns npos and substr keeps the whole text, so "0" and "0.5" both
    // match while "10.0" and an empty text do not.
    bool hide = false;
    // An old system shows as a first piece "0": the short version names it.
    if (osVersion.substr(0, osVersion.find('.')) == "0") {
        const std::string current = currentVersion();
        hide = current == "6.1" || current == "6.2" || current == "6.3";
    }
    // Checked whatever the version test gave, and it can only turn hiding on. country is called a
    // second time when the first answer is not "KR".
    if (country() == "KR" || country() == "CN")
        hide = true;
    return hide;
}

void PlrBackend::setVersion(const QString& value)
{
    version = value;
    emit versionChanged();
}

void PlrBackend::setTitle(const QString& value)
{
    title = value;
    emit titleChanged();
}

void PlrBackend::setGlWinRect(int left, int right, int width, int height)
{
    glWinRect = fourInts(left, right, width, height);
    emit glWinRectChanged();
}

void PlrBackend::setPlrWinOffsets(int left, int right, int top, int bottom)
{
    plrWinOffsets = fourInts(left, right, top, bottom);
    emit plrWinOffsetsChanged();
}

void PlrBackend::setInputWinOffsets(int x, int y, int width, int height)
{
    inputWinOffsets = fourInts(x, y, width, height);
    emit inputWinOffsetsChanged();
}

void PlrBackend::setExitPromotionViewModel(std::shared_ptr<QObject> model)
{
    mExitPromotion = std::move(model);
}

void PlrBackend::setDiskOptimizationOnboarding(bool value)
{
    pDiskOptimizationOnboarding = value;
    emit diskOptimizationOnboardingChanged();
}

void PlrBackend::setPushNotificationSettingVisible(bool value)
{
    pPushNotificationSettingVisible = value;
    emit pushNotificationSettingVisibilityChanged();
}

// ---- window commands --------------------------------------------------------------

void PlrBackend::setBackendUiParams(
    int glContainerLeft, int glContainerTop, int glContainerRight, int glContainerBottom, int minimumWidth)
{
    // The new margins and minimum width are stored first, so that the snapshot and the track sizes
    // below are made with them in place.
    PlrGlobals& g = plrGlobals();
    g.margins = { glContainerLeft, glContainerTop, glContainerRight, glContainerBottom };
    g.minimumWidth = minimumWidth;
    plrUpdateWindowSnapshot();
    // The system asks a window for its track sizes when the user sizes it;
    // an X window manager reads them from the window's hints, so they are
    // given again whenever they change.
    plrApplyTrackSizes();
}

void PlrBackend::onMaximizeClicked()
{
    // The flag outlives a switch to full screen, where onFullscreenClicked reads it to choose the
    // state to return to.
    plrGlobals().maximized = true;
    plrCallQml(PlrQml::Main, "fUiShowMaximized");
}

void PlrBackend::onRestoreClicked()
{
    plrGlobals().maximized = false;
    plrCallQml(PlrQml::Main, "fUiShowNormal");
}

// Only records the state, as the minimised counterpart below does; no QML function is called back.
void PlrBackend::setWindowMaximizedState(bool isMaximized) { plrGlobals().maximized = isMaximized; }

void PlrBackend::setWindowMinimizedState(bool isMinimized) { plrGlobals().minimized = isMinimized; }

// The first false means the stop is not limited to a hidden window, unlike a shutdown request that
// can carry that condition.
void PlrBackend::onCloseCalled(const QString& reason) { plrStopPlayer(false, reason.toStdString(), false); }

void PlrBackend::onCloseCalled() { onCloseCalled(QStringLiteral("Close_by_user")); }

void PlrBackend::onFullscreenClicked(bool showPopupInFullscreen)
{
    PlrGlobals& g = plrGlobals();
    // Flipped before the branch, which then acts on the new state. From a maximised window, the
    // first click shows full screen and the second calls "fUiShowMaximized", as long as maximized
    // was not changed in between.
    g.fullScreen = !g.fullScreen;
    if (g.fullScreen)
        plrCallQml(PlrQml::Main, "fUiShowFullscreen", { showPopupInFullscreen });
    else
        plrCallQml(PlrQml::Main, g.maximized ? "fUiShowMaximized" : "fUiShowNormal");
    plrUpdateEdgeScroll();
    // A locked cursor is confined to the new geometry by the cursor lock's
    // clip once that lock exists.
}

void PlrBackend::onSidebarVisibilityChanged()
{
    if (plrGlobals().maximized)
        plrUpdateGlWindowGeometry();
}

void PlrBackend::onRotateClicked()
{
    // The modulo folds all four rotations into two: from 2, (2 + 1) % 2 = 1. The player's side is
    // handled before the guest is asked, so it does not wait for that call.
    const int next = (plrGlobals().orientation + 1) % 2;
    plrOnOrientationChanged(next, true);
    XLOGD(XLOG_MOD_PLR, "Orientation : {}", next);
    gcallSetPreferredOrientationRpc(next);
}

// Applies the stored orientation again without sending the guest a request.
void PlrBackend::onRestoreOrientation() { plrOnOrientationChanged(plrGlobals().orientation, false); }

int PlrBackend::getOrientation()
{
    const PlrGlobals& g = plrGlobals();
    // The cast matters: 1920 / 1080 in integers is 1, which is not above 1.0, while in double it
    // is 1.78 and gives 0. A square buffer gives 1, and so does a height of 0, which is tested
    // first to avoid the division.
    return g.fbHeight != 0 && static_cast<double>(g.fbWidth) / static_cast<double>(g.fbHeight) > 1.0 ? 0 : 1;
}

double PlrBackend::getAspectedRatio() { return plrGlobals().fbAspect; }

QString PlrBackend::getVmName() { return QString::fromStdString(plrGlobals().instanceName); }

void PlrBackend::setMainWindowGeometryOnMaximized(int x, int y, int width, int height)
{
    QQuickWindow* w = plrGlobals().mainWindow;
    // Without a screen there is no geometry to fit into, so the window is left as it is.
    if (!w || !w->screen())
        return;
    const double dpr = w->devicePixelRatio();
    // The screen rectangles go in as physical pixels together with dpr. Width and height may be
    // changed through their pointers, while x and y are used as QML gave them.
    plrFitMaximizedIn(physical(w->screen()->geometry(), dpr), physical(w->screen()->availableGeometry(), dpr),
        dpr, &width, &height);
    w->setGeometry(x, y, width, height);
}

// ---- shortcuts and the bars' input commands --------------------------------------------

QString PlrBackend::getShortcutCombo() { return QString::fromStdString(plrShortcutGetCapturedCombo()); }

void PlrBackend::shortcutsEditingMode(bool enable) { plrShortcutSetEditing(enable); }

void PlrBackend::updateShortcutList() { plrShortcutListReinit(); }

void PlrBackend::revertDefaultShortcuts(const QStringList& keys)
{
    XLOGI(XLOG_MOD_PLR, "Restoring default shortcuts");
    // Comes first so that the commit below stores the restored defaults and not edits still
    // pending from elsewhere. This happens even with an empty key list.
    confDiscard();
    for (const QString& key : keys)
        confRestorePropDefault(key.toStdString());
    confCommit();
    // After the commit, so the table is rebuilt from the restored values.
    plrShortcutListReinit();
}

void PlrBackend::onLockMouseCursorClicked() { plrToggleCursorLock(); }

// The numbers 0, 1 and 2 in these three methods are the macro module's events UiBack, UiHome and
// UiRecentApps.
void PlrBackend::onBackClicked() { plrInjectUiEvent(0); }

void PlrBackend::onHomeClicked() { plrInjectUiEvent(1); }

void PlrBackend::onRecentAppsClicked() { plrInjectUiEvent(2); }

void PlrBackend::shake() { plrShake(); }
