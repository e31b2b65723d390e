// Endpoint names, socket paths and the tunable waits.

#include "ipc/Ipc.h"

#include "xpl/Xroot.h"

#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace {
std::atomic<int> gWaitMs { IPC_WAIT_MS };

} // namespace

std::string ipcEndpointPath(const std::string& name)
{
    // The name becomes one file name in the pipes folder; anything that could
    // point elsewhere is refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        return {};
    // $KBO_ROOT/run/pipes, private to the user (made on demand).
    const std::filesystem::path dir = xplRunSubDir("pipes");
    if (dir.empty())
        return {};
    std::string path = (dir / name).string();
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

int ipcWaitMs() { return gWaitMs.load(std::memory_order_relaxed); }

void ipcSetWaitMs(int ms) { gWaitMs.store(ms > 0 ? ms : IPC_WAIT_MS, std::memory_order_relaxed); }
