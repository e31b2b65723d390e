#include "utl/UtlCrashReport.h"

#include "utl/UtlDirs.h"

#include <mutex>

namespace fs = std::filesystem;

namespace {

std::mutex gWerMutex;
fs::path gWerHandler; // guarded by gWerMutex

} // namespace

int utlRegisterWerHandler()
{
    // A product whose install directory is unknown has no handler to load.
    const fs::path dir = utlFindInstallDir();
    if (dir.empty())
        return -1;
    const fs::path module = dir / "libQV-WerHandler.so";
    std::error_code ec;
    if (!fs::is_regular_file(module, ec))
        return -1;
    std::lock_guard<std::mutex> lock(gWerMutex);
    gWerHandler = module;
    return 0;
}

fs::path utlRegisteredWerHandler()
{
    std::lock_guard<std::mutex> lock(gWerMutex);
    return gWerHandler;
}
