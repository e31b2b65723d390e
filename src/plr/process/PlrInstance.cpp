#include "plr/process/PlrInstance.h"

#include "plr/base/PlrGlobals.h"
#include "plr/process/PlrHandover.h"
#include "plr/process/PlrIpcFiles.h"

#include "prpc/PlrRpc.h"
#include "ui/Ui.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <charconv>

namespace {

void initMutex(XmutexNamed& m, const std::string& middle)
{
    // A failure is logged by the platform layer; the waits that follow then
    // stop the process, as a mutex that cannot be made leaves no safe way on.
    m.init(utlGlobalObjectName(middle));
}

} // namespace

void PlrInstanceLocks::releaseAll()
{
    if (startInstanceHeld) {
        startInstance.unlock();
        startInstanceHeld = false;
    }
    if (statusHeld) {
        status.unlock();
        statusHeld = false;
    }
    if (lifetimeHeld) {
        lifetime.unlock();
        lifetimeHeld = false;
    }
}

PlrInstanceOutcome plrSecureInstance(PlrInstanceLocks& locks)
{
    PlrGlobals& g = plrGlobals();
    const std::string base = "plr_" + g.instanceName;

    initMutex(locks.lifetime, base);
    initMutex(g.takeoverMutex, base + "_takeover");
    initMutex(g.dontHandoverMutex, base + "_dontHandover");

    XLOGI(XLOG_MOD_PLR, "Trying to take takeover mutex");
    if (!g.takeoverMutex.try_lock()) {
        XLOGI(XLOG_MOD_PLR, "Takeover mutex failed, checking waiting lock");
        if (g.dontHandoverMutex.try_lock()) {
            // The owner has not reached the point where it accepts commands.
            XLOGI(XLOG_MOD_PLR, "DontHandover lock acquired, releasing");
            g.dontHandoverMutex.unlock();
            XLOGI(XLOG_MOD_PLR, "DontHandover released and exiting");
            return PlrInstanceOutcome::Refused;
        }
        XLOGI(XLOG_MOD_PLR, "Handover lock failed passing cmd to another process");
        plrPerformKbxLaunchIfRequired(true);
        plrPerformCommandLineAction(true);
        // The normal end of a second start: the running player has the command.
        XLOGI(XLOG_MOD_PLR, "Another process already running. Exiting.");
        return PlrInstanceOutcome::HandedOver;
    }

    initMutex(locks.startInstance, "plrStartInstance");
    locks.startInstance.lock();
    locks.startInstanceHeld = true;

    initMutex(locks.displayAds, "plrDisplayAds");
    g.displayAdsLock = std::unique_lock<XmutexNamed>(locks.displayAds, std::try_to_lock);

    initMutex(g.chargerWarningMutex, "plrDisplayChargerWarning");

    if (!plrIsOtherPlayerRunning())
        plrRemoveBoostInterprocessFiles();

    XLOGI(XLOG_MOD_PLR, "Waiting for lifetime mutex");
    locks.lifetime.lock();
    locks.lifetimeHeld = true;

    XLOGI(XLOG_MOD_PLR, "Acquired lifetime mutex waiting donthandover");
    g.dontHandoverMutex.lock();
    XLOGI(XLOG_MOD_PLR, "Acquired donthandover");
    g.instanceLocksHeld = true;

    initMutex(locks.status, base + "_status");
    locks.status.lock();
    locks.statusHeld = true;

    locks.startInstance.unlock();
    locks.startInstanceHeld = false;

    // The application user model id only groups taskbar buttons on Windows;
    // the desktop file name plays that part here.
    XLOGD(XLOG_MOD_PLR, "application id {}", utlGetProductRegName());
    XLOGI(XLOG_MOD_PLR, "Player initializing");
    return PlrInstanceOutcome::Owner;
}

std::string plrRemoteDebuggingAddress(const std::string& debugPort)
{
    int port = 0;
    const char* begin = debugPort.data();
    const char* end = begin + debugPort.size();
    const auto [ptr, ec] = std::from_chars(begin, end, port);
    if (debugPort.empty() || ec != std::errc() || ptr != end || port < 1 || port > 65535)
        return {};
    return "127.0.0.1:" + std::to_string(port);
}

void plrSetWebEngineEnv()
{
    PlrGlobals& g = plrGlobals();
    const std::string helper = xstrPathToUtf8(utlInstallDir() / "KestraBoxQvsuiteWeb");
    xprocSetEnv("QTWEBENGINEPROCESS_PATH", helper);
    xprocSetEnv("QTWEBENGINE_CHROMIUM_FLAGS",
        std::string("--disable-gpu --disable-pinch ") + UI_WEB_ENGINE_QUOTA_FLAG);

    // The debugging endpoint drives every page of the web engine: it listens
    // on the loopback address only, and only for a plain port number.
    const std::string port = g.cmdLine.value(QStringLiteral("debugPort")).toStdString();
    const std::string address = plrRemoteDebuggingAddress(port);
    if (!port.empty() && address.empty())
        XLOGW(XLOG_MOD_PLR, "ignoring debugPort '{}': not a port number", port);
    xprocSetEnv("QTWEBENGINE_REMOTE_DEBUGGING", address);
    xprocSetEnv("QTWEBENGINE_DISABLE_SANDBOX", "--no-sandbox");
}
