// The onboarding window: made over the render area on the GUI thread, its
// pages set through "fSetOnboardingImage", its click areas tested on the
// pointer's motion and left release (offered as the native messages 0x0020
// and 0x0202 with the client position packed in lParam), and its actions.
#include "plr/eng/PlrOnboarding.h"

#include "cld/CldStats.h"
#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"

#include "appc/Appc.h"
#include "gcall/Gcall.h"
#include "kmm/Kmm.h"
#include "ui/Ui.h"
#include "ui/UiOpen.h"
#include "utl/UtlNames.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xmutex.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <QUuid>

#include <boost/json.hpp>

#include <charconv>
#include <sstream>
#include <thread>

namespace {

constexpr unsigned kSetCursor = 0x0020;
constexpr unsigned kLeftButtonUp = 0x0202;

// x goes into the low 16 bits and y into the next 16: (300, 200) gives 200 * 65536 + 300 =
// 13107500. The casts through uint16_t keep the sign bits of a negative x out of y's half; -1 is
// stored as 0xffff and read back as -1 through int16_t.
int64_t packPoint(int x, int y)
{
    return static_cast<int64_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// The selected record's onboarding at its index, else null. Module mutex held.
std::shared_ptr<PlrOnboarding> selectedOnboarding()
{
    const auto& pkg = plrOnboardingGlobals().selection;
    // A negative index, such as the -1 that plrOnboardingShowWindow tests for, or one past the
    // list gives null rather than a read outside the vector.
    if (!pkg || pkg->currentIndex < 0 || pkg->currentIndex >= static_cast<int>(pkg->onboardings.size()))
        return nullptr;
    return pkg->onboardings[static_cast<size_t>(pkg->currentIndex)];
}

// The pointer leads into ob.images, so it is good only while the module mutex is held and the
// vector is not changed.
const PlrOnboardingImage* currentImage(const PlrOnboarding& ob)
{
    if (ob.currentImage < 0 || ob.currentImage >= static_cast<int>(ob.images.size()))
        return nullptr;
    return &ob.images[static_cast<size_t>(ob.currentImage)];
}

// winId creates the native window if there is none yet. The event filter and
// plrOnboardingHandleNativeEvent both get their handle here, so the two compare equal for the same
// window.
void* onboardingHandle(QWindow* w) { return w ? reinterpret_cast<void*>(w->winId()) : nullptr; }

// Offers the window's pointer motion and left release to the onboarding
// as native messages, as the window system of the product delivers them.
class OnboardingEventFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWindow*>(watched);
        if (!w)
            return false;
        if (event->type() == QEvent::MouseMove) {
            const auto* m = static_cast<QMouseEvent*>(event);
            // The cursor follows the areas; the motion goes on to the QML
            // close button, whose hover it drives.
            plrOnboardingHandleNativeEvent(
                onboardingHandle(w), kSetCursor, 0, packPoint(m->pos().x(), m->pos().y()));
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() != Qt::LeftButton)
                return false;
            // A release that hits a click area is consumed; one that misses, or lies on the close
            // button, gets false and goes on to the QML.
            return plrOnboardingHandleNativeEvent(
                onboardingHandle(w), kLeftButtonUp, 0, packPoint(m->pos().x(), m->pos().y()));
        }
        return false;
    }
};

// Callers hold the module mutex. The lock is given up before its object is destroyed, and the flag
// keeps a second call from unlocking again, so a call with nothing held is harmless.
void releaseNamedLock()
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    if (g.namedLockHeld && g.namedLock) {
        g.namedLock->unlock();
        g.namedLockHeld = false;
    }
    g.namedLock.reset();
}

void onboardingLaunch(const std::string& package, const AppcAppInfo& app)
{
    gcallLaunchActivityRpc(package, app.activity, "");
}

bool onboardingAppInfo(const std::string& package, AppcAppInfo& app)
{
    const auto cache = appcGetInstance();
    return cache && appcGetAppInfo(cache, package, app) == 0;
}

} // namespace

QQuickWindow* plrOnboardingWindow() { return plrOnboardingGlobals().window.data(); }

// The mutex is held from the first check to the end, so a call from another thread waits and then
// finds g.window set.
void plrOnboardingShowWindow(const std::string& package)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    PlrOnboardingHost& h = plrOnboardingHost();
    std::unique_lock lock(g.mutex);
    const auto pkg = g.selection;
    if (!pkg || pkg->currentIndex == -1 || g.window)
        return;
    if (h.mainWindowHidden())
        return;
    const auto pending = [&h](bool take) { return h.pendingLaunchPackage(take); };
    // The home package passes at once. Another package needs a pending launch or must be the one
    // in the foreground.
    if (package != PLR_ONBOARDING_HOME_PACKAGE && pending(false).empty()
        && package != engHost().foregroundPackage())
        return;
    pending(true);
    const auto ob = selectedOnboarding();
    // The selection may belong to another package, or its pictures may not be ready; no window is
    // made then.
    if (!ob || ob->images.empty() || !ob->imagesReady || pkg->packageName != package)
        return;
    if (!ob->showMultipleInstances) {
        releaseNamedLock();
        // Held in a local until it is won: on failure the return destroys it and the globals stay
        // without a lock.
        auto lockOfMachine = std::make_unique<XmutexNamed>();
        if (lockOfMachine->init(utlGlobalObjectName("plr_onboarding_" + package + "_" + ob->onboardingId))
                != 0
            || !lockOfMachine->try_lock()) {
            XLOGI(XLOG_MOD_PLR, "{}: {} is shown by another instance", __func__, ob->onboardingId);
            return;
        }
        g.namedLock = std::move(lockOfMachine);
        g.namedLockHeld = true;
    }
    ++ob->processShowCount;
    XLOGI(XLOG_MOD_PLR, "Showing onboarding for package : {}", package);
    QQmlEngine* engine = uiGetQmlEngine();
    QWindow* main = engHost().mainWindow();
    const QRect rect = h.renderRect();
    QQuickWindow* w = nullptr;
    if (engine) {
        QQmlComponent component(engine, QUrl(QString::fromLatin1(PLR_ONBOARDING_WINDOW_URL)));
        const QVariantMap props {
            { "transientParent", QVariant::fromValue(main) },
            { "width", rect.width() },
            { "height", rect.height() },
            { "x", rect.x() },
            { "y", rect.y() },
        };
        // Qt 5.15 crashes creating from a component that did not load.
        QObject* object = component.isReady()
            ? component.createWithInitialProperties(props, engine->rootContext())
            : nullptr;
        // Null both when nothing was created and when the root object is no window; in the second
        // case the object is deleted below.
        w = qobject_cast<QQuickWindow*>(object);
        if (!w) {
            XLOGE(XLOG_MOD_PLR, "{}: no window from {}: {}", __func__, PLR_ONBOARDING_WINDOW_URL,
                component.errorString().toStdString());
            delete object;
        }
    }
    // Without a window the lock must go, or other instances would be kept from showing this
    // onboarding.
    if (!w) {
        releaseNamedLock();
        return;
    }
    // Set before plrOnboardingSetImage, which sends the page to g.window and would otherwise only
    // record the index.
    g.window = w;
    g.windowOpen = true;
    // The window is the filter's parent and deletes it with itself.
    w->installEventFilter(new OnboardingEventFilter(w));
    // Takes the module mutex again while it is held here, so that mutex has to be recursive. The
    // page is set before show so that the window does not appear without one.
    plrOnboardingSetImage(0);
    w->show();
    w->setFlag(Qt::WindowStaysOnTopHint, h.mainWindowOnTop());
    plrOnboardingUpdateWindowGeometry();
    const std::string id = ob->onboardingId;
    // The thread gets copies because it is detached and may outlive this call and the record.
    std::thread([id, package] { plrOnboardingIncrementShowCount(id, package); }).detach();
    if (g.selection)
        cldSendGameOnboardingStats("onboarding_shown", id, "");
}

void plrOnboardingSetImage(int index)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    const auto ob = selectedOnboarding();
    if (!ob)
        return;
    // With three pages 0 to 2 pass; any other index leaves the current page as it was.
    if (index < 0 || index >= static_cast<int>(ob->images.size())) {
        XLOGW(XLOG_MOD_PLR, "{}: no page {} in onboarding {} ({} pages)", __func__, index, ob->onboardingId,
            ob->images.size());
        return;
    }
    ob->currentImage = index;
    const PlrOnboardingImage& image = ob->images[static_cast<size_t>(index)];
    // A page without a close button sends -1 for x, y and timer.
    const int x = image.showCloseButton ? static_cast<int>(image.closeX) : -1;
    const int y = image.showCloseButton ? static_cast<int>(image.closeY) : -1;
    const int timer = image.showCloseButton ? image.closeButtonTimer : -1;
    if (QQuickWindow* w = g.window.data())
        engOnboardingSetImage(w, QString::fromStdString(image.localPath),
            QString::fromStdString(image.fillType), QString::fromStdString(image.horizontalAlignment),
            QString::fromStdString(image.verticalAlignment), QString::fromStdString(image.bandTransparency),
            image.doNotShowAgain, x, y, timer);
}

void plrOnboardingCloseWindow()
{
    // The pointer is read inside the GUI step, so a second close finds null and does nothing.
    engHost().runOnGui(false, [] {
        PlrOnboardingGlobals& g = plrOnboardingGlobals();
        std::lock_guard lock(g.mutex);
        QQuickWindow* w = g.window.data();
        if (!w)
            return;
        releaseNamedLock();
        w->close();
        // Deferred, because a click action can lead here from inside the window's own event
        // filter; deleting at once would free the window while its event is still being handled.
        w->deleteLater();
        g.window.clear();
        g.windowOpen = false;
    });
}

void plrOnboardingUpdateWindowGeometry()
{
    QQuickWindow* w = plrOnboardingGlobals().window.data();
    if (!w)
        return;
    const QRect r = plrOnboardingHost().renderRect();
    if (r.isEmpty())
        return;
    w->setGeometry(r);
    w->requestUpdate();
}

bool plrOnboardingHandleNativeEvent(void* window, unsigned message, uint64_t wParam, int64_t lParam)
{
    (void)wParam;
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    QQuickWindow* w = g.window.data();
    if (!w || window != onboardingHandle(w))
        return false;
    if (message != kSetCursor && message != kLeftButtonUp)
        return false;
    // Positions become percent of the window, the unit of the click areas: x = 200 in a width of
    // 800 gives 25. The lower bound of 1 avoids a division by zero.
    const double width = std::max(1, w->width());
    const double height = std::max(1, w->height());
    const double x = static_cast<int16_t>(lParam & 0xffff) * 100.0 / width;
    const double y = static_cast<int16_t>((lParam >> 16) & 0xffff) * 100.0 / height;
    // Leaves before the lock, since the click handler takes the mutex itself and frees it before
    // it runs any action.
    if (message == kLeftButtonUp)
        return plrOnboardingHandleClick(x, y);
    std::lock_guard lock(g.mutex);
    const auto ob = selectedOnboarding();
    const PlrOnboardingImage* image = ob ? currentImage(*ob) : nullptr;
    bool over = false;
    if (image)
        for (const PlrOnboardingButton& b : image->buttons)
            over = over || (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom);
    if (over)
        w->setCursor(Qt::PointingHandCursor);
    else
        w->unsetCursor();
    return true;
}

bool plrOnboardingHandleClick(double x, double y)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::vector<PlrOnboardingAction> actions;
    {
        std::lock_guard lock(g.mutex);
        const auto ob = selectedOnboarding();
        const PlrOnboardingImage* image = ob ? currentImage(*ob) : nullptr;
        if (!image)
            return false;
        const QSize main = plrOnboardingHost().mainWindowSize();
        const double wm = std::max(1, main.width());
        const double hm = std::max(1, main.height());
        // The close button's square is 32 pixels a side, written as percent of the main window:
        // 3200 / 1280 = 2.5 at a width of 1280. A hit returns false so that the release reaches
        // the QML button.
        if (x >= image->closeX && x <= image->closeX + 3200 / wm && y >= image->closeY
            && y <= image->closeY + 3200 / hm)
            return false;
        const PlrOnboardingButton* hit = nullptr;
        for (const PlrOnboardingButton& b : image->buttons) {
            if (x >= b.left && x <= b.right && y >= b.top && y <= b.bottom) {
                // Where areas overlap, the first in the list wins.
                hit = &b;
                break;
            }
        }
        if (!hit)
            return false;
        // Copied so that the actions can run after the mutex is released, even when one of them
        // turns the page or closes the window.
        actions = hit->actions;
    }
    for (const PlrOnboardingAction& a : actions)
        plrOnboardingPerformAction(a);
    return true;
}

// Runs one action by name and then reports it as clicked; an unknown name does nothing but is
// still reported.
void plrOnboardingPerformAction(const PlrOnboardingAction& action)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    const std::string& name = action.action;
    const std::string& data = action.actionData;
    XLOGI(XLOG_MOD_PLR, "{}: {} {}", __func__, name, xlogEscape(data));
    AppcAppInfo app;
    if (name == "SetScheme") {
        kmmSetSelectedScheme(data);
    } else if (name == "OpenPlayStore") {
        if (onboardingAppInfo(data, app))
            onboardingLaunch(data, app);
        else
            engHost().launchAppStore("com.android.vending", data, "", "game_onboarding", false);
    } else if (name == "OpenVantor") {
        // One id goes to both the tracking call and the store's extra data, so the two can be
        // matched. Tracking comes before the lookup, and so also for an app that is merely
        // launched.
        const std::string attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        gcallAffiliateTrackingForPackageRpc(data, "VantorApkInstallationGameOnboarding", attempt);
        if (onboardingAppInfo(data, app)) {
            onboardingLaunch(data, app);
        } else {
            boost::json::object extra;
            extra["app_name"] = "";
            extra["is_auto_install"] = false;
            extra["is_exit_popup"] = false;
            extra["attempt_id"] = attempt;
            std::ostringstream text;
            xjsonPrettyPrint(extra, text);
            engHost().launchAppStore(
                "com.kestrabox.vantor", data, text.str(), "VantorApkInstallationGameOnboarding", false);
        }
    } else if (name == "UserBrowser") {
        const QUrl url = uiWebAddress(QString::fromStdString(data));
        if (!url.isEmpty())
            QDesktopServices::openUrl(url);
        else
            XLOGW(XLOG_MOD_PLR, "{}: not an http or https address: {}", __func__, xlogEscape(data));
    } else if (name == "ApplicationBrowser") {
        gcallLaunchUrlRpc(data);
    } else if (name == "CloseOnboarding") {
        plrOnboardingCloseWindow();
    } else if (name == "GoToOnboardingImage") {
        const char* first = data.data();
        const char* last = data.data() + data.size();
        // std::from_chars takes neither leading space nor a plus sign, so both are skipped by
        // hand: " +2" gives 2. Text after the digits is ignored, so "2x" also gives 2.
        while (first != last && std::isspace(static_cast<unsigned char>(*first)))
            ++first;
        if (first != last && *first == '+')
            ++first;
        int index = 0;
        const auto [end, ec] = std::from_chars(first, last, index);
        // Text without digits and numbers beyond int are caught here; a negative page, or one past
        // the last, is left to plrOnboardingSetImage to refuse.
        if (ec != std::errc() || end == first)
            XLOGW(XLOG_MOD_PLR, "{}: not a page number: {}", __func__, xlogEscape(data));
        else
            plrOnboardingSetImage(index);
    } else if (name == "DoNotShowAgain") {
        {
            std::lock_guard lock(g.mutex);
            if (const auto ob = selectedOnboarding())
                if (ob->currentImage >= 0 && ob->currentImage < static_cast<int>(ob->images.size()))
                    ob->images[static_cast<size_t>(ob->currentImage)].doNotShowAgain = true;
        }
        plrOnboardingOnDoNotShowAgain(false);
        plrOnboardingCloseWindow();
    }
    // Read under the mutex, since this function holds no lock while the action runs; without a
    // selection the id stays empty.
    std::string id;
    {
        std::lock_guard lock(g.mutex);
        if (const auto ob = selectedOnboarding())
            id = ob->onboardingId;
    }
    cldSendGameOnboardingStats("onboarding_clicked", id, name);
}
