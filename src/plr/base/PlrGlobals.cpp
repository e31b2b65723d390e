#include "plr/base/PlrGlobals.h"

#include "plr/base/PlrBootProgress.h"

#include "bridge/client/BridgeRpc.h"
#include "conf/Conf.h"
#include "mns/Mns.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

const char* const kStateNames[]
    = { "Initializing", "StartingKernel", "StartingAndroid", "Ready", "Stopping" };

// Made at load time so that it exists before main, never destroyed: threads
// that outlive main (detached workers) may still read it.
PlrGlobals* const gGlobalsAtLoad = &plrGlobals();

// The macro activity log's entry of a stopping instance, written on a thread
// of its own that takes no player lock.
void logInstanceStopped()
{
    // Read here: the thread may still run while the process ends and the
    // configuration store goes.
    const std::string name = confGetInstanceString("display_name");
    try {
        std::thread([name] {
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            mnsLogMacroEvent(now, name, name, MNS_LOG_STOPPED, true, true);
        }).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: no thread for the macro log: {}", __func__, e.what());
    }
}

} // namespace

PlrGlobals::PlrGlobals()
    : vmErrorPromise(std::make_unique<std::promise<int32_t>>())
{
}

PlrGlobals& plrGlobals()
{
    static PlrGlobals* globals = new PlrGlobals;
    return *globals;
}

const char* plrStateToString(PlrState state)
{
    const auto i = static_cast<uint32_t>(state);
    if (i >= std::size(kStateNames))
        XFATAL(XLOG_MOD_PLR);
    return kStateNames[i];
}

std::string plrLogIdent(const std::string& instance, PlrState state)
{
    if (instance.empty())
        return fmt::format("[{}]", state);
    return fmt::format("{} [{}]", instance, state);
}

PlrState plrGetState()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.state;
}

std::string plrGetForegroundPackage()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.foregroundPackage;
}

void plrSetState(PlrState state)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    if (g.state == state)
        return;
    if (g.state == PLR_STATE_STOPPING) {
        // A stop is final: a late step of the boot must not undo it.
        XLOGW(XLOG_MOD_PLR, "{}: the player is stopping, {} refused", "plrSetState", state);
        return;
    }
    g.state = state;
    xlogSetIdent(plrLogIdent(g.instanceName, state));
    plrBootProgressOnState(state);
    // The send blocks on the process's IPC client thread, which never takes
    // the state mutex, so holding it here cannot deadlock.
    if (g.bridgeClient)
        bridgeOnInstanceStateUpdatedRpc(g.bridgeClient, g.instanceName.c_str(), state, g.lastError.c_str());
    if (state == PLR_STATE_STOPPING && !g.warmup && g.confInstanceSet)
        logInstanceStopped();
}

bool plrWithMachine(const std::function<void(VmmgrMachine&)>& fn)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.machineMutex);
    if (!g.machine)
        return false;
    fn(*g.machine);
    return true;
}

void plrVmErrorAnswer(int32_t value)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.vmErrorMutex);
    try {
        g.vmErrorPromise->set_value(value);
    } catch (const std::future_error&) {
        // Answered already: the first answer ends the wait.
    }
}

std::future<int32_t> plrVmErrorFuture()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.vmErrorMutex);
    return g.vmErrorPromise->get_future();
}

void plrVmErrorRenew()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.vmErrorMutex);
    g.vmErrorPromise = std::make_unique<std::promise<int32_t>>();
}

bool plrListContains(const std::string& text)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.notifyListMutex);
    return std::find(g.shutdownNotifyList.begin(), g.shutdownNotifyList.end(), text)
        != g.shutdownNotifyList.end();
}

void plrSetShutdownNotifyList(const std::string& text)
{
    std::vector<std::string> list = xstrSplit(text, ",");
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.notifyListMutex);
    g.shutdownNotifyList = std::move(list);
}

std::vector<std::string> plrShutdownNotifyList()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.notifyListMutex);
    return g.shutdownNotifyList;
}

bool plrReadyFulfil(bool ready)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.readyMutex);
    if (g.readyFulfilled)
        return false;
    g.readyFulfilled = true;
    g.readyPromise.set_value(ready);
    return true;
}

bool plrReadyTakeFuture(std::future<bool>& out)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.readyMutex);
    if (g.readyFutureTaken)
        return false;
    g.readyFutureTaken = true;
    out = g.readyPromise.get_future();
    return true;
}

bool plrWithBridge(const std::function<void(IpcClient*)>& send)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    if (!g.bridgeClient)
        return false;
    send(g.bridgeClient);
    return true;
}

namespace {

std::mutex gPendingMutex;
std::map<std::string, PlrPendingInstall> gPending;

} // namespace

void plrAddPendingInstall(const std::string& fileName, PlrPendingInstall install)
{
    std::lock_guard lock(gPendingMutex);
    gPending[fileName] = std::move(install);
}

std::optional<PlrPendingInstall> plrTakePendingInstall(const std::string& fileName)
{
    std::lock_guard lock(gPendingMutex);
    const auto it = gPending.find(fileName);
    if (it == gPending.end())
        return std::nullopt;
    PlrPendingInstall out = std::move(it->second);
    gPending.erase(it);
    return out;
}

int plrNotifyInstanceConfigChanged()
{
    const std::string& instance = plrGlobals().instanceName;
    return plrWithBridge(
               [&](IpcClient* bridge) { bridgeOnInstanceConfigurationChangedRpc(bridge, instance.c_str()); })
        ? 0
        : -1;
}
