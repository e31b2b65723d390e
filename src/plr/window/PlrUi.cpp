#include "plr/window/PlrUi.h"

#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrBootTimeData.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrPromotions.h"
#include "plr/qml/PlrDevicesViewModel.h"
#include "plr/qml/PlrGameSettingModel.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordCompletion.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrUiUtil.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "gr/Gr.h"
#include "grm/Grm.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmEditor.h"
#include "kmm/qml/KmmOverlay.h"
#include "kmm/qml/KmmQml.h"
#include "ui/Ui.h"
#include "ui/UiBackend.h"
#include "ui/UiSettingElementModel.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QTouchDevice>
#include <QTranslator>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr char kMainQml[] = "qrc:/plr.qml";
// The product version the window shows.
constexpr char kVersion[] = "5.13.200.1028";

// The main window moved to another screen: the render window follows, and
// the border's width follows the new pixel ratio.
void onScreenChanged()
{
    PlrGlobals& g = plrGlobals();
    g.screenChanged = true;
    plrUpdateGlWindowGeometry();
    if (g.mainWindow)
        g.resizeBorder = static_cast<int>(std::lround(g.mainWindow->devicePixelRatio() * 6.0));
    plrApplyTrackSizes();
}

// Another program's text reaches the guest once it runs; the key-mapping
// manager gets every text (once it exists).
void onClipboardChanged()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    kmmSetClipboardText(clipboard->text());
    if (plrGetState() == PLR_STATE_READY && !clipboard->ownsClipboard()) {
        const std::string text = plrClipboardTextForGuest(clipboard->text());
        if (const int err = gcallSetClipboardTextRpc(text); err != 0)
            XLOGW(XLOG_MOD_PLR, "{}: the guest did not take the clipboard text: err {}", __func__, err);
    }
}

} // namespace

// ---- set-up --------------------------------------------------------------------------------

int plrUiInit(int fbWidth, int fbHeight)
{
    PlrGlobals& g = plrGlobals();
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine) {
        XLOGE(XLOG_MOD_PLR, "{}: no QML engine", __func__);
        return -1;
    }
    // 1.-3. The display, the scene-graph backend, the aspect.
    g.fbWidth = fbWidth;
    g.fbHeight = fbHeight;
    g.fbAspect = fbHeight > 0 ? static_cast<float>(fbWidth) / static_cast<float>(fbHeight) : 1.0f;
    // The scene-graph backend is chosen before the first Qt Quick window.
    uiSetQtRenderer(confGetString("kbo.qt_renderer"));
    // 4. The window-event and gamepad callbacks, and the engine's host.
    plrInitInputRouting();
    // 5. The frame's filter.
    plrInstallNativeEventFilter();
    // 6. The application's icon; a missing file leaves it empty.
    QGuiApplication::setWindowIcon(
        QIcon(QString::fromStdString(xstrPathToUtf8(plrGetAssetsDir() / "ProductLogo.png"))));
    // 7. The promotions' and ads' QML types are registered with their
    //    modules below (12, 13).
    // 8. The settings backend.
    g.uiBackend = new UiBackend(nullptr);
    engine->rootContext()->setContextProperty(QStringLiteral("uiBackend"), g.uiBackend);
    // 9.-10. The player's backend.
    const QString title = QString::fromStdString(confGetInstanceString("display_name"));
    QObject* backend = plrFace().createBackend(QString::fromLatin1(kVersion), title);
    engine->rootContext()->setContextProperty(QStringLiteral("plrBackend"), backend);
    // The game settings page's list of apps.
    g.gameSettingModel = new PlrGameSettingModel(backend);
    engine->rootContext()->setContextProperty(QStringLiteral("plrGameSettingViewModel"), g.gameSettingModel);
    // 11. The key mapping's windows' side and its backend ("kmmBackend").
    kmmQmlInit();
    // The controls editor sizes the main window through the window code.
    kmmEditorSetHost({ plrUiShowNormalForEditor, plrUiShowMaximizedForEditor, plrSetMainWindowForEditor,
        plrRestoreMainWindowGeometry, plrNotifyEditorWindowClosed });
    // 12. The boot promotions (the installed-app cache exists) and the exit
    //    promotions' model, which the close prompt reads.
    plrPromotionsInit(g.instanceName);
    qmlRegisterType<PlrExitPromotionViewModel>("ExitPromotionViewModel", 1, 0, "ExitPromotionViewModel");
    {
        auto exitPromotions = std::make_shared<PlrExitPromotionViewModel>();
        plrSetExitPromotionViewModel(exitPromotions);
        plrFace().setExitPromotionViewModel(exitPromotions);
    }
    //     The requirement rules: the cloud's current files, else the local ones.
    grmInit(g.instanceName);
    //    The onboardings' folders, before the boot-time data hands them over.
    plrOnboardingSetFolders(g.instanceName);
    //    The boot-time data, once a process (its thread then starts the app
    //    image preference).
    plrGetBootTimeDataAsync(g.instanceName);
    // 13. The banner ads' backend and the banner column's QML types.
    plrRegisterBannerAdTypes();
    g.adsBackend = new PlrAdsBackend(nullptr);
    engine->rootContext()->setContextProperty(QStringLiteral("adsBackend"), g.adsBackend);
    // 14. The image traits.
    uiFillImageTraitList(g.uiBackend);
    // 15. The media gallery (its folders, "mediaBackend"); without its folders
    //    the player goes on and records nothing.
    plrInitMediaGallery(g.instanceName);
    //    The recordings' encoder: the hardware one this machine has, probed once on a worker.
    plrCheckHardwareEncoder();

    // 16. The main window.
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kMainQml)));
    QObject* root = component.create(engine->rootContext());
    if (!root) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot load {}: {}", __func__, kMainQml,
            component.errorString().toStdString());
        return -1;
    }
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        XLOGE(XLOG_MOD_PLR, "{}: {} is not a window", __func__, kMainQml);
        delete root;
        return -1;
    }
    g.qmlRoot = root;
    g.mainWindow = window;
    window->setTitle(title);
    // 17. Screen changes and the clipboard.
    QObject::connect(
        window, &QWindow::screenChanged, QCoreApplication::instance(), [](QScreen*) { onScreenChanged(); });
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, QGuiApplication::clipboard(),
        onClipboardChanged, Qt::DirectConnection);
    // 18.-19. The border, the saved geometry.
    g.resizeBorder = static_cast<int>(std::lround(window->devicePixelRatio() * 6.0));
    plrRestoreGeometry();
    // 20. Shown unless started hidden; the native window exists either way.
    //    Once shown, it tells of a recording the last exit cut short.
    if (!g.hidden) {
        window->show();
        plrTellRecordingCutAtLastExit();
    }
    g.mainWindowId = static_cast<uint64_t>(window->winId());
    // 21. The render window over the render area.
    const int x = static_cast<int>(std::floor(window->devicePixelRatio() * g.margins.left));
    const int y = static_cast<int>(std::floor(window->devicePixelRatio() * g.margins.top));
    g.renderWindow = new PlrInputWindow(window);
    g.renderWindow->setWidth(fbWidth);
    g.renderWindow->setHeight(fbHeight);
    g.renderWindow->setX(x);
    g.renderWindow->setY(y);
    g.renderWindowId = static_cast<uint64_t>(g.renderWindow->winId());
    // Hidden until the guest is ready (the boot-completed steps show it):
    // the boot screen and its promotion stay in view and take clicks while
    // the guest draws its own boot frames.
    plrNativeEventFilter()->watch(window, g.renderWindow);
    // Its pointer: the configured style (the product's cursor) from the
    // start; the guest's app configuration only changes it later.
    plrApplyCurrentCursorStyle();
    // 22. Its geometry.
    plrUpdateGlWindowGeometry();
    plrApplyTrackSizes();
    // 23.-24. Started above: the promotions, requirement rules, onboarding
    //    folders and boot-time data (12) and the game settings' list (after
    //    10); the installed-app cache starts before the UI, with the core
    //    service (PlrModules.cpp).
    // 25. The tablet-mode flag.
    plrUpdateTabletMode();
    XLOGI(XLOG_MOD_PLR, "{}: main window {} {}, render window {}", __func__, g.mainWindowId,
        g.hidden ? "hidden" : "shown", g.renderWindowId);
    return 0;
}

void* plrGetRenderWindowHandle() { return reinterpret_cast<void*>(plrGlobals().renderWindowId); }

void plrUiAttachRenderer()
{
    if (PlrInputWindow* w = plrGlobals().renderWindow)
        w->attachRenderer(grGetApi());
}

void plrUiFini()
{
    PlrGlobals& g = plrGlobals();
    // The renderer stops calling into the render window before it goes.
    delete g.renderWindow;
    g.renderWindow = nullptr;
    g.renderWindowId = 0;
    // The overlay's window is a child of the main window's; it goes first.
    kmmOverlayDestroy();
    delete g.qmlRoot;
    g.qmlRoot = nullptr;
    g.mainWindow = nullptr;
    g.mainWindowId = 0;
}

// ---- showing and hiding -------------------------------------------------------------------------

uint64_t plrShowMainWindow(bool showNormal)
{
    PlrGlobals& g = plrGlobals();
    g.hidden = false;
    if (plrGetState() == PLR_STATE_STOPPING)
        return g.mainWindowId;
    // The mute state saved when the window hid (the boss key, a hidden start) comes back.
    if (g.pendingMuteSet.exchange(false))
        plrSetMuteState(g.pendingMute);
    plrRunOnGui(PlrHandover::Auto, [showNormal] {
        PlrGlobals& g = plrGlobals();
        QQuickWindow* w = g.mainWindow;
        if (!w)
            return;
        if (showNormal) {
            if (g.fullScreen && g.backend)
                plrToggleFullScreen(false);
            if (g.maximized && g.backend)
                plrRestoreWindow();
            w->show();
        } else if (g.minimized) {
            w->showMinimized();
            w->show();
            if (g.fullScreen)
                w->showFullScreen();
        } else if (g.fullScreen) {
            w->showFullScreen();
        } else if (g.maximized) {
            w->showMaximized();
        } else {
            w->show();
        }
        w->raise();
        for (QWindow* owned : plrTransientsToRaise(w))
            owned->raise();
        w->requestActivate();
        // A player started hidden shows its window here the first time.
        plrTellRecordingCutAtLastExit();
    });
    return g.mainWindowId;
}

void plrHideMainWindow(bool closeChildren)
{
    plrGlobals().hidden = true;
    plrRunOnGui(PlrHandover::Auto, [closeChildren] {
        QQuickWindow* w = plrGlobals().mainWindow;
        if (!w)
            return;
        if (closeChildren) {
            kmmCloseEditor();
            kmmOverlaySetVisible(false);
            plrMainCloseAllChildWindows();
        } else {
            w->showMinimized();
        }
        w->hide();
    });
}

// ---- services -------------------------------------------------------------------------------------

PlrWindowSnapshot plrWindowSnapshot()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.windowMutex);
    return g.windowSnapshot;
}

void plrUpdateWindowSnapshot()
{
    PlrGlobals& g = plrGlobals();
    PlrWindowSnapshot s;
    s.margins = g.margins;
    s.aspect = g.fbAspect;
    if (QQuickWindow* w = g.mainWindow) {
        s.x = w->x();
        s.y = w->y();
        s.width = w->width();
        s.height = w->height();
    }
    std::lock_guard lock(g.windowMutex);
    g.windowSnapshot = s;
}

namespace {

// The last launch check was of this package, from the recent-apps list.
bool launchedFromRecentApps(const std::string& package)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.launchMutex);
    return g.launchCheckResult && g.launchCheckPackage == package;
}

} // namespace

void plrShowActivityOverlays(const std::string& package)
{
    XLOGD(XLOG_MOD_PLR, "{}: {}", __func__, xlogEscape(package));
    // A landscape game may get an interstitial ad over its picture instead
    // of the hint; otherwise the app's onboarding may come (the launcher's
    // only when no other start-up window had the screen), and the hint only
    // while no onboarding is chosen. An app the user switched back to from
    // the recent apps is already running: it gets neither again.
    const bool own = package.starts_with("com.android") || package.starts_with("com.kestrabox")
        || package.starts_with("com.google") || package == "system";
    if (!own && launchedFromRecentApps(package)) {
        XLOGI(XLOG_MOD_PLR, "{}: {} came back from the recent apps: no ad, no onboarding", __func__,
            xlogEscape(package));
    } else {
        if (const auto ads = own ? nullptr : plrAdsInterstitialAds()) {
            const PlrWindowSnapshot s = plrWindowSnapshot();
            const QRect area(s.x + s.margins.left, s.y + s.margins.top,
                s.width - s.margins.right - s.margins.left, s.height - s.margins.bottom - s.margins.top);
            if (s.aspect >= 1.0f && ads->showAd(package, nullptr, area))
                return;
        }
        if (package != PLR_ONBOARDING_HOME_PACKAGE || plrGlobals().firstStart)
            plrOnboardingTryShow(package, std::nullopt, true);
    }
    if (plrOnboardingIsShowing())
        return;
    plrRunOnGui(PlrHandover::Auto, [] {
        if (plrGlobals().backend)
            plrShowFullScreenHint();
    });
}

bool plrTabletModeFrom(bool slateMode, uint32_t digitizer)
{
    return slateMode && (digitizer & PLR_DIGITIZER_READY) != 0
        && (digitizer & (PLR_DIGITIZER_INTEGRATED_TOUCH | PLR_DIGITIZER_EXTERNAL_TOUCH)) != 0;
}

bool plrSlateModeOn(const std::filesystem::path& devicesList, const std::filesystem::path& devDir)
{
    // Blocks of "H: Handlers=... eventN ..." and "B: SW=<hex mask>"; a device
    // whose switch mask has SW_TABLET_MODE is asked for the switch's state.
    std::ifstream in(devicesList);
    std::string line;
    std::string event;
    bool hasSwitch = false;
    const auto check = [&]() {
        bool on = false;
        if (hasSwitch && !event.empty()) {
            const int fd = ::open((devDir / event).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                unsigned long
                    bits[(SW_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] {};
                if (::ioctl(fd, EVIOCGSW(sizeof(bits)), bits) >= 0)
                    on = (bits[0] >> SW_TABLET_MODE) & 1;
                ::close(fd);
            }
        }
        event.clear();
        hasSwitch = false;
        return on;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (check())
                return true;
        } else if (line.rfind("H: Handlers=", 0) == 0) {
            std::istringstream words(line.substr(12));
            for (std::string w; words >> w;)
                if (w.rfind("event", 0) == 0 && w.find('/') == std::string::npos)
                    event = w;
        } else if (line.rfind("B: SW=", 0) == 0) {
            // The lowest word of the mask is written last.
            const std::string mask = line.substr(line.find_last_of(" =") + 1);
            const unsigned long low = std::strtoul(mask.c_str(), nullptr, 16);
            hasSwitch = (low >> SW_TABLET_MODE) & 1;
        }
    }
    return check();
}

void plrUpdateTabletMode()
{
    uint32_t digitizer = 0;
    for (const QTouchDevice* d : QTouchDevice::devices())
        if (d->type() == QTouchDevice::TouchScreen)
            digitizer |= PLR_DIGITIZER_INTEGRATED_TOUCH | PLR_DIGITIZER_READY;
    const bool slate = digitizer != 0 && plrSlateModeOn("/proc/bus/input/devices", "/dev/input");
    const bool tablet = plrTabletModeFrom(slate, digitizer);
    if (plrGlobals().tabletMode.exchange(tablet) != tablet || tablet)
        XLOGI(XLOG_MOD_PLR, "{}: tablet mode {} (touch screen {}, slate {})", __func__, tablet ? 1 : 0,
            digitizer != 0 ? 1 : 0, slate ? 1 : 0);
}

void plrLoadTranslations(const QString& locale)
{
    XLOGI(XLOG_MOD_PLR, "setting locale : {}", xlogEscape(locale.toStdString()));
    plrRunOnGui(PlrHandover::Auto, [locale] { plrApplyTranslation(locale); });
}

bool plrApplyTranslation(const QString& locale)
{
    PlrGlobals& g = plrGlobals();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The texts are written in English: an English locale needs no file and
    // takes the translation shown now away. Any other is loaded aside, so a
    // locale without a file keeps the texts shown now.
    const bool english = !locale.isEmpty() && QLocale(locale).language() == QLocale::English;
    auto* loaded = english ? nullptr : new QTranslator(app);
    if (loaded && !loaded->load(QStringLiteral(":/i18n.") + locale + QStringLiteral(".qm"))) {
        if (locale.isEmpty())
            XLOGI(XLOG_MOD_PLR, "No locale chosen: the texts stay as they are");
        else
            XLOGW(XLOG_MOD_PLR, "Failed to load translation : {}, the texts stay as they are",
                xlogEscape(locale.toStdString()));
        delete loaded;
        return false;
    }
    if (g.translator) {
        QCoreApplication::removeTranslator(g.translator);
        delete g.translator;
    }
    g.translator = loaded;
    if (QObject* theme = uiGetTheme())
        theme->setProperty("pProductLocale", locale);
    if (loaded)
        QCoreApplication::installTranslator(loaded);
    if (QQmlEngine* engine = uiGetQmlEngine())
        engine->retranslate();
    // The device models' default rows in the new language.
    const PlrDeviceModels& models = plrDeviceModels();
    for (PlrDevicesViewModel* model : { models.microphones, models.speakers, models.cameras })
        if (model)
            model->retranslateDefaultRow();
    if (QObject* shortcuts = plrFindSettingsItem(QLatin1String(kPlrShortcutsPageName)))
        plrShortcutsPageReloadShortcutsForTranslations(shortcuts);
    return true;
}

QObject* plrFindSettingsItem(const QString& name)
{
    QObject* window = plrGlobals().settingsWindow;
    const auto* list = window
        ? qobject_cast<UiSettingElementModelList*>(window->property("pSettingsItems").value<QObject*>())
        : nullptr;
    if (!list)
        return nullptr;
    // Each element holds the page its file made; one whose page did not
    // load holds none and is skipped.
    for (const UiSettingElementModel* element : list->settingElements()) {
        QObject* page = element ? element->componentObj() : nullptr;
        if (page && page->objectName() == name)
            return page;
    }
    return nullptr;
}
