#include "plr/PlrGlobals.h"

#include "bridge/client/BridgeRpc.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

namespace {

const char* const kStateNames[]
    = { "Initializing", "StartingKernel", "StartingAndroid", "Ready", "Stopping" };

// Made at load time so that it exists before main, never destroyed: threads
// that outlive main (detached workers) may still read it.
PlrGlobals* const gGlobalsAtLoad = &plrGlobals();

} // namespace

PlrGlobals::PlrGlobals()
    : vmErrorPromise(std::make_unique<std::promise<int32_t>>())
    , readyFuture(readyPromise.get_future().share())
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
    // The send blocks on the process's IPC client thread, which never takes
    // the state mutex, so holding it here cannot deadlock.
    if (g.bridgeClient)
        bridgeOnInstanceStateUpdatedRpc(g.bridgeClient, g.instanceName.c_str(), state, g.lastError.c_str());
}

bool plrListContains(const std::string& text)
{
    for (const std::string& entry : plrGlobals().shutdownNotifyList) {
        if (entry == text)
            return true;
    }
    return false;
}

void plrSetShutdownNotifyList(const std::string& text)
{
    plrGlobals().shutdownNotifyList = xstrSplit(text, ",");
}

int plrNotifyInstanceConfigChanged()
{
    PlrGlobals& g = plrGlobals();
    if (!g.bridgeClient)
        return -1;
    bridgeOnInstanceConfigurationChangedRpc(g.bridgeClient, g.instanceName.c_str());
    return 0;
}
