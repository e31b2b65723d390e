/*
 * Connects the engagement, recording and onboarding code to the player through three adapter
 * objects and a table of hooks, so that those parts call interfaces instead of the player's
 * globals. The adapters hold no state: they look up the windows, backend and settings at each call
 * and pass the work on. Values shared between threads, such as the foreground package and the
 * pending launch package, are copied out under their mutexes. plrInstallHosts registers everything
 * and has to run before those parts use their host.
 */
#include "plr/process/PlrHosts.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrShell.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrMomentsGlobals.h"
#include "plr/eng/PlrNotification.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/face/PlrBackend.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/process/PlrHandover.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordControl.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWinnt.h"
#include "ui/UiQuickWindow.h"

#include <QMetaObject>
#include <QQuickWindow>
#include <QScreen>

#include <mutex>

namespace {

PlrHandover handover(bool queued) { return queued ? PlrHandover::Queued : PlrHandover::Auto; }

// Works for both hosts' Qml enumerations, which are separate types sharing the names Sidebar and
// Topbar. Other values fall through to the main window's QML.
template <typename Qml> PlrQml qmlTarget(Qml where)
{
    if (where == Qml::Sidebar)
        return PlrQml::Sidebar;
    if (where == Qml::Topbar)
        return PlrQml::Topbar;
    return PlrQml::Main;
}

// Overload resolution prefers this plain function for RecHost::Qml, the one enumeration here with
// a gallery window. The explicit template argument in the call is needed: without it the function
// would call itself without end.
PlrQml qmlTarget(RecHost::Qml where)
{
    return where == RecHost::Qml::GalleryWindow ? PlrQml::GalleryWindow : qmlTarget<RecHost::Qml>(where);
}

// Window and backend pointers are read from the globals at the time of the call and may be null,
// so the object can be registered before they exist. Methods that act through the backend, the
// gallery or the event filter then do nothing or return false.
class PlrEngHost final : public EngHost {
public:
    void runOnGui(bool queued, std::function<void()> fn) override
    {
        plrRunOnGui(handover(queued), std::move(fn));
    }
    bool startWorker(const char* name, std::function<void()> work) override
    {
        return plrStartWorker(name, std::move(work));
    }
    void callQml(Qml where, const char* function, const QVariantList& args, bool queued) override
    {
        plrCallQml(qmlTarget(where), function, args, handover(queued));
    }
    QString tr(const char* text) override { return plrTr(text); }
    QWindow* mainWindow() override { return plrGlobals().mainWindow; }
    void showMainWindow(bool showNormal) override { plrShowMainWindow(showNormal); }
    PlrAdsBackend* adsBackend() override { return plrGlobals().adsBackend; }
    // Collects the layout in one value. Without a main window its size, ratio and area keep the
    // defaults of WindowLayout, while margins and state flags are still filled in. The height is
    // in device-independent pixels and dpr converts it: 720 at a ratio of 1.5 is 1080 device
    // pixels.
    WindowLayout windowLayout() override
    {
        const PlrGlobals& g = plrGlobals();
        WindowLayout l;
        l.left = g.margins.left;
        l.top = g.margins.top;
        l.right = g.margins.right;
        l.bottom = g.margins.bottom;
        l.minimumWidth = g.minimumWidth;
        if (g.mainWindow) {
            l.logicalHeight = g.mainWindow->height();
            l.window = uiNativeGeometry(g.mainWindow);
            l.dpr = g.mainWindow->devicePixelRatio();
            // A window may have no screen, and then the area keeps its default.
            if (const QScreen* s = g.mainWindow->screen())
                l.area = uiNativeAvailableGeometry(s);
        }
        l.maximized = g.maximized;
        l.fullScreen = g.fullScreen;
        return l;
    }
    void setRenderMargins(int left, int top, int right, int bottom, int minimumWidth) override
    {
        if (PlrBackend* backend = plrGlobals().backend)
            backend->setBackendUiParams(left, top, right, bottom, minimumWidth);
    }
    void updateRenderGeometry() override { plrUpdateGlWindowGeometry(); }
    void setMainWindowGeometry(const QRect& native) override { plrRestoreMainWindowGeometry(native); }
    void fitMainWindowToPicture() override
    {
        if (PlrNativeEventFilter* filter = plrNativeEventFilter())
            filter->scheduleFit();
    }
    bool reloadConfInAllInstances() override
    {
        PlrBackend* backend = plrGlobals().backend;
        // Invoked by name through Qt's meta-object system, so the method name and argument type
        // must match the backend's declaration. The result tells whether the call could be made,
        // not how the reload went.
        return backend && QMetaObject::invokeMethod(backend, "reloadConfInAllInstances", Q_ARG(bool, false));
    }
    void videoAccountSignedIn() override
    {
        if (MediaGalleryBackend* gallery = plrMediaGallery())
            gallery->onBrowserSignIn();
    }
    void listPortalVideos() override
    {
        if (MediaGalleryBackend* gallery = plrMediaGallery())
            gallery->getZintraVideoList("");
    }
    std::string instanceName() override { return plrGlobals().instanceName; }
    std::pair<std::string, std::string> publicAddresses() override
    {
        PlrGlobals& g = plrGlobals();
        // One lock covers both copies, so the two addresses belong to the same state.
        std::lock_guard lock(g.stateMutex);
        return { g.publicIpv4, g.publicIpv6 };
    }
    std::string foregroundPackage() override
    {
        PlrGlobals& g = plrGlobals();
        std::lock_guard lock(g.stateMutex);
        return g.foregroundPackage;
    }
    // A threshold rather than an equality, so states after ready count as well.
    bool bootScreenDone() override { return plrGetState() >= PLR_STATE_READY; }
    bool holdsDisplayAds() override { return plrGlobals().displayAdsLock.owns_lock(); }
    // Only raises a flag; the offer itself is not made here.
    void offerAdsReenable() override { plrGlobals().bootTimeDataReceived.store(true); }
    int frameWidth() override { return plrGlobals().fbWidth; }
    int frameHeight() override { return plrGlobals().fbHeight; }
    std::string commandLineAction() override
    {
        const QCommandLineParser& cmd = plrGlobals().cmdLine;
        return cmd.isSet(QStringLiteral("cmd")) ? cmd.value(QStringLiteral("cmd")).toStdString()
                                                : std::string();
    }
    std::string commandLinePackage() override
    {
        // No isSet test is needed: value() gives the option's default or an empty text when it is
        // absent.
        return plrGlobals().cmdLine.value(QStringLiteral("package")).toStdString();
    }
    // Clears the same flag that the installApp and searchApp actions of the command line clear.
    void disallowLauncherOverlay() override { plrGlobals().firstStart = false; }
    void launchAppStore(const std::string& store, const std::string& package, const std::string& extras,
        const std::string& source, bool promptAllowed) override
    {
        plrLaunchAppStore(store, package, extras, source, promptAllowed);
    }
    bool launchKbx(const std::string& argument) override { return plrLaunchKbx(argument); }
    bool kbxInstalled() override { return plrKbxInstalled(); }
    std::filesystem::path sharedFolderPath() override { return plrGetSharedFolderPath(); }
};

// The recording side's counterpart of the engagement adapter, with the same rule: globals are read
// at each call, and a missing backend gives null, false or no action.
class PlrRecHost final : public RecHost {
public:
    RecSession session() override
    {
        const PlrGlobals& g = plrGlobals();
        RecSession s;
        s.instanceName = g.instanceName;
        s.frameWidth = g.fbWidth;
        s.frameHeight = g.fbHeight;
        s.orientation = g.orientation;
        return s;
    }
    void runOnGui(bool queued, std::function<void()> fn) override
    {
        plrRunOnGui(handover(queued), std::move(fn));
    }
    void callQml(Qml where, const char* function, const QVariantList& args, bool queued) override
    {
        plrCallQml(qmlTarget(where), function, args, handover(queued));
    }
    QString tr(const char* text) override { return plrTr(text); }
    void openFolder(const QString& folder) override { plrShellOpenFolder(folder); }
    void selectFile(const QString& file) override { plrShellSelectFile(file); }
    void showRecordingUnsupported() override { plrShowRecordingUnsupportedDialog(); }
    PlrScreenRecord* recorder() override
    {
        PlrBackend* backend = plrGlobals().backend;
        // Null both without a backend and when the returned object is not a PlrScreenRecord, so
        // callers must check the result.
        return backend ? qobject_cast<PlrScreenRecord*>(backend->getScreenRecordInstance()) : nullptr;
    }
    bool momentsSignedIn() override
    {
        PlrBackend* backend = plrGlobals().backend;
        return backend && backend->isZinTraAccountSignedIn();
    }
    RecAccountSettings accountSettings() override
    {
        const PlrMomentsSettings m = plrMomentsSettings();
        // Filled by position, so this order has to follow the fields of RecAccountSettings.
        return { m.ssoHost, m.clientId, m.clientSecret, m.maxVideoUploadDurationSecs };
    }
    bool reloadConfInAllInstances(bool currentOnly) override
    {
        PlrBackend* backend = plrGlobals().backend;
        // Unlike the engagement adapter, which passes false, this one lets the caller choose the
        // argument.
        return backend
            && QMetaObject::invokeMethod(backend, "reloadConfInAllInstances", Q_ARG(bool, currentOnly));
    }
    void signinToZinTra() override
    {
        if (PlrBackend* backend = plrGlobals().backend)
            QMetaObject::invokeMethod(backend, "signinToZinTra");
    }
    bool openUrl(const std::string& address) override
    {
        return plrOpenInHostBrowser(address, "mediaBackend");
    }
    std::string foregroundPackage() override
    {
        PlrGlobals& g = plrGlobals();
        std::lock_guard lock(g.stateMutex);
        return g.foregroundPackage;
    }
    bool startWorker(const char* name, std::function<void()> work) override
    {
        return plrStartWorker(name, std::move(work));
    }
    bool galleryWindowOpen() override
    {
        QQuickWindow* w = plrGlobals().mainWindow;
        // The gallery window is found through a property of the main window. If the property does
        // not exist or holds no object, the conversion gives null and the gallery counts as
        // closed.
        return w && w->property("pMediaGalleryWindow").value<QObject*>() != nullptr;
    }
};

// The onboarding's view of the player.
class PlrOnbHost final : public PlrOnboardingHost {
public:
    int gamepadCount() override { return static_cast<int>(plrGlobals().gamepadCount); }
    float displayAspect() override { return plrWindowSnapshot().aspect; }
    bool mainWindowHidden() override { return static_cast<bool>(plrGlobals().hidden); }
    // The package is put there by the local launch action in PlrHandover.cpp under the same mutex.
    // With take set, reading and clearing are one locked step, so two callers cannot both take the
    // same package; without it the value stays for a later call.
    std::string pendingLaunchPackage(bool take) override
    {
        PlrGlobals& g = plrGlobals();
        std::lock_guard lock(g.launchMutex);
        std::string package = g.cmdLinePackage;
        if (take)
            g.cmdLinePackage.clear();
        return package;
    }
    QRect renderRect() override
    {
        QWindow* w = plrGlobals().renderWindow;
        // Mapping the window's own origin gives its place on the screen even when it is a child
        // window; without a render window the rectangle is null.
        return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
    }
    QSize mainWindowSize() override
    {
        QQuickWindow* w = plrGlobals().mainWindow;
        return w ? w->size() : QSize();
    }
    bool mainWindowOnTop() override
    {
        QQuickWindow* w = plrGlobals().mainWindow;
        return w && w->flags().testFlag(Qt::WindowStaysOnTopHint);
    }
};

} // namespace

void plrInstallHosts()
{
    // Made at the first call, which may come before this file's own
    // initialisation, and never destroyed: detached workers may still call
    // through them while the process ends.
    static PlrEngHost* const eng = new PlrEngHost;
    static PlrRecHost* const rec = new PlrRecHost;
    static PlrOnbHost* const onboarding = new PlrOnbHost;
    // The adapters are registered before the hooks are filled in. Repeated calls set the same
    // objects again, as the statics are created once.
    engSetHost(eng);
    recSetHost(rec);
    plrOnboardingSetHost(onboarding);
    plrInstallFace();
    PlrHooks& hooks = plrHooks();
    hooks.closeOnScreenKeyboard = plrCloseOnScreenKeyboard;
    hooks.toggleEcoMode = plrToggleEcoMode;
    hooks.saveGeometry = plrSaveGeometry;
    hooks.hideMainWindow = plrHideMainWindow;
    hooks.stopRecording = plrStopRecordingForExit;
    // The hook keeps the function's handover argument: true sends the action to the running
    // player, false carries it out in this one.
    hooks.performCommandLineAction = plrPerformCommandLineAction;
    hooks.clearDesktopNotifications = plrClearDesktopNotifications;
    // The advertisement object is looked up when the hook runs, not when it is installed, and its
    // windows close before the onboarding's.
    hooks.closeEngagementWindows = [] {
        plrAdsCloseAdUi(plrAdsInterstitialAds());
        plrOnboardingCloseWindow();
    };
    hooks.onboardingShowing = plrOnboardingIsShowing;
    hooks.sendPlaytime = [] { plrUsageStatsSend("app_playtime"); };
}
