// Endpoint names, socket paths and the tunable waits.

#include "ipc/Ipc.h"

#include <sys/un.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
std::atomic<int> gWaitMs { IPC_WAIT_MS };

// $KBO_ROOT/run, the run folder of the product's machine-wide state.
std::string ipcRunDir()
{
    const char* root = std::getenv("KBO_ROOT");
    if (root && *root)
        return std::string(root) + "/run";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.kestrabox/run";
}
} // namespace

std::string ipcEndpointPath(const std::string& name)
{
    // The name becomes one file name in the pipes folder; anything that could
    // point elsewhere is refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        return {};
    std::string path = ipcRunDir() + "/pipes/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

int ipcWaitMs() { return gWaitMs.load(std::memory_order_relaxed); }

void ipcSetWaitMs(int ms) { gWaitMs.store(ms > 0 ? ms : IPC_WAIT_MS, std::memory_order_relaxed); }
