// Endpoint names, socket paths and the tunable waits.

#include "ipc/IpcServerThread.h"

#include "xpl/Xroot.h"

#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace {
std::atomic<int> gWaitMs { IPC_WAIT_MS };
std::atomic<int> gStallMs { IPC_STALL_MS };

} // namespace

namespace {
// $KBO_ROOT/run/pipes, private to the user. Checked and made once per process
// (every send names an endpoint; the check costs a dozen system calls), and
// again by each server before it listens.
std::string pipesDir(bool recheck)
{
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard<std::mutex> lock(mutex);
    if (cached.empty() || recheck)
        cached = xplRunSubDir("pipes").string();
    return cached;
}

std::string endpointPath(const std::string& name, bool recheck)
{
    // The name becomes one file name in the pipes folder; anything that could
    // point elsewhere is refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        return {};
    const std::string dir = pipesDir(recheck);
    if (dir.empty())
        return {};
    std::string path = dir + "/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}
} // namespace

std::string ipcEndpointPath(const std::string& name) { return endpointPath(name, false); }

std::string ipcServerEndpointPath(const std::string& name) { return endpointPath(name, true); }

int ipcWaitMs() { return gWaitMs.load(std::memory_order_relaxed); }

void ipcSetWaitMs(int ms) { gWaitMs.store(ms > 0 ? ms : IPC_WAIT_MS, std::memory_order_relaxed); }

int ipcStallMs() { return gStallMs.load(std::memory_order_relaxed); }

void ipcSetStallMs(int ms) { gStallMs.store(ms > 0 ? ms : IPC_STALL_MS, std::memory_order_relaxed); }
