/*
 * Answers the calls that the hcall layer makes into the player, through the table that
 * plrRegisterHcallHandlers fills. The handlers copy configuration or host data into the caller's
 * buffer, record what is reported in PlrGlobals, or pass a request to the machine. Volume news
 * also goes to the QML sidebar, queued to the GUI thread. A changed foreground package is stored
 * under stateMutex first, and its scheme is activated once the engine runs.
 */
#include "plr/PlrHcall.h"

#include "plr/PlrGlobals.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "hcall/Hcall.h"
#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QVariant>

#include <cstring>
#include <string>

namespace {

// Calls a QML function of the main window's "sidebar" on the GUI thread.
template <typename... Args> void callSidebar(const char* function, Args... args)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The call is queued, so the arguments are captured by value. Of the function name only the
    // pointer is kept, so it must outlive the call, as the string literals passed here do.
    QMetaObject::invokeMethod(
        app,
        [function, args...] {
            QQuickWindow* w = plrGlobals().mainWindow;
            // Looked up when the queued call runs, since the window may be missing by then; the
            // call is dropped in that case.
            QObject* sidebar = w ? w->findChild<QObject*>(QStringLiteral("sidebar")) : nullptr;
            if (!sidebar) {
                XLOGD(XLOG_MOD_PLR, "{}: no sidebar for {}", "plrHcall", function);
                return;
            }
            QMetaObject::invokeMethod(sidebar, function, Q_ARG(QVariant, QVariant(args))...);
        },
        Qt::QueuedConnection);
}

} // namespace

int plrGetPropsHcall(char* buffer, int length, int* needed)
{
    const int err = confGetGuestProps(buffer, length, needed, [](const char* key, const char* value) {
        XLOGE(XLOG_MOD_PLR, "Invalid conf entry. Key = {}, value = {}", key, value);
        cldSendMiscStats("", "conf_stats", { key, value, "", "", "", "", "", "" });
    });
    // A failed read leaves the player state alone; only a successful one counts as Android
    // starting.
    if (err != 0)
        return err;
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    // Tested and set under one lock, so that a stop begun by plrStopPlayer is not overwritten.
    if (g.state != PLR_STATE_STOPPING) {
        XLOGI(XLOG_MOD_PLR, "Player state: starting android");
        plrSetState(PLR_STATE_STARTING_ANDROID);
    }
    return 0;
}

void plrGetTimeZoneHcall(char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const size_t size = static_cast<size_t>(length);
    std::memset(buffer, 0, size);
    const std::string id = hcallHostTimeZoneId();
    const size_t idLength = id.size() + 1; // with its zero
    // For "Asia/Tokyo" idLength is 11, so a buffer of 10 bytes falls through to the default below.
    // An empty id would fit as a lone zero, hence its own test.
    if (!id.empty() && idLength <= size) {
        std::memcpy(buffer, id.c_str(), idLength);
        XLOGI(XLOG_MOD_PLR, "tzbuf = {}, len = {}, timeZoneID = {}", id, idLength, id);
        return;
    }
    XLOGW(
        XLOG_MOD_PLR, "len = {} is greater than tzlen = {}, returning  default timeZoneID", idLength, length);
    // A buffer too small for the default as well stays zero: a cut id would
    // name another zone or none.
    if (sizeof(PLR_DEFAULT_TIME_ZONE) <= size)
        std::memcpy(buffer, PLR_DEFAULT_TIME_ZONE, sizeof(PLR_DEFAULT_TIME_ZONE));
}

void plrInitVolumeHcall(bool mute, int volume, int maxVolume)
{
    XLOGI(XLOG_MOD_PLR, "{}: mute: {}, volume: {}, maxVolume: {}", "plrInitVolumeHcall", mute ? 1 : 0, volume,
        maxVolume);
    plrGlobals().maxVolume = maxVolume;
    callSidebar("fInitVolume", mute, volume, maxVolume);
}

void plrOnVolumeChangedHcall(bool mute, int volume)
{
    PlrGlobals& g = plrGlobals();
    g.muted = mute;
    g.volume = volume;
    callSidebar("fVolumeChangedCb", mute, volume);
    // An unmuted instance ends the mute-all setting. Testing the setting first spares a commit on
    // ordinary volume changes.
    if (!mute && confGetBool("kbo.mute_all_instances")) {
        confSetBool("kbo.mute_all_instances", false);
        confCommit();
    }
}

void plrInitInputDebuggingStatusHcall(bool showTouches, bool showPointerLocation)
{
    PlrGlobals& g = plrGlobals();
    g.showTouchPoints = showTouches;
    g.showPointerLocation = showPointerLocation;
}

int plrConfigVdNoFlushHcall(bool enable)
{
    // Stays the result when plrWithMachine returns false.
    int result = -1;
    if (!plrWithMachine([&](VmmgrMachine& m) { result = m.configVDNoFlush(enable); }))
        XLOGW(XLOG_MOD_PLR, "{}: no machine runs", __func__);
    return result;
}

void plrOnActivityDisplayedHcall(
    const std::string& package, const std::string& activity, const std::string& callingPackage)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        XLOGI(XLOG_MOD_PLR, "{}: package: {} activity: {} callingPackage: {}", __func__, xlogEscape(package),
            xlogEscape(activity), xlogEscape(callingPackage));
        // A new activity within the same package needs no new activation.
        if (package == g.foregroundPackage)
            return;
        g.foregroundPackage = package;
    }
    // stateMutex is released by now, because the callee locks it itself.
    plrActivateForegroundScheme();
}

void plrActivateForegroundScheme()
{
    // The engine parses a scheme's expressions only once it runs: before
    // that, the package waits in foregroundPackage for the engine's start.
    // Set first, read after: whichever of the two comes second activates
    // (activating the same package twice does nothing).
    if (!imapIsInitialized()) {
        XLOGI(XLOG_MOD_PLR, "{}: the engine is not started; the scheme waits for it", __func__);
        return;
    }
    // Copied under the lock so that kmmOnActivityDisplayed runs without holding it.
    std::string package;
    {
        PlrGlobals& g = plrGlobals();
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    if (!package.empty())
        kmmOnActivityDisplayed(package);
}

void plrRegisterHcallHandlers()
{
    hcallRegisterHandlers([](HcallHandlers& h) {
        h.plrGetPropsHcall = plrGetPropsHcall;
        h.plrGetTimeZoneHcall = plrGetTimeZoneHcall;
        h.plrConfigVdNoFlushHcall = plrConfigVdNoFlushHcall;
        // Wrapped to hand out the state as a plain int.
        h.plrGetState = [] { return static_cast<int>(plrGetState()); };
        h.cldSendEngineBootStats = cldSendEngineBootStats;
        h.plrInitVolumeHcall = plrInitVolumeHcall;
        h.plrOnVolumeChangedHcall = plrOnVolumeChangedHcall;
        h.plrInitInputDebuggingStatusHcall = plrInitInputDebuggingStatusHcall;
        h.plrOnActivityDisplayedHcall = plrOnActivityDisplayedHcall;
    });
}
