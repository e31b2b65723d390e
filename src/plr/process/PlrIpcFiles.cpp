/*
 * Names, clears and creates the file-backed shared objects of the players. The cleanup deletes by
 * name prefix alone, so plrSecureInstance runs it only after the probe of the other instances'
 * lifetime mutexes finds none held, and does both while holding "plrStartInstance".
 */
#include "plr/process/PlrIpcFiles.h"

#include "plr/base/PlrGlobals.h"

#include "conf/Conf.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xroot.h"
#include "xpl/Xshm.h"
#include "xpl/Xstr.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
namespace bip = boost::interprocess;

std::string plrStartupShmName()
{
    return std::string("KboShm_") + kConfProductVersion + "_" + std::string(UTL_EDITION);
}

fs::path plrInterprocessDir() { return xplRunSubDir("shm"); }

bool plrIsOtherPlayerRunning()
{
    const std::string& self = plrGlobals().instanceName;
    for (const std::string& name : confGetInstanceNames()) { // std::set: byte order
        if (name == self)
            continue;
        XmutexNamed lifetime;
        // A mutex that cannot be set up counts as not held: the instance is passed over.
        if (lifetime.init(utlGlobalObjectName("plr_" + name)) != 0)
            continue;
        if (!lifetime.try_lock())
            return true;
        // The probe must not keep the mutex, or that instance's own start would wait on it.
        lifetime.unlock();
    }
    return false;
}

void plrRemoveBoostInterprocessFiles()
{
    XLOGI(XLOG_MOD_PLR, "{}", "plrRemoveBoostInterprocessFiles");
    const fs::path dir = plrInterprocessDir();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return;
    XLOGI(XLOG_MOD_PLR, "Clearing boost interprocess folder: {}", xstrPathToUtf8(dir));

    // Links are removed as links, never followed into other folders. A file
    // that cannot be examined or removed is logged and the walk goes on: a
    // stale object left behind is harmless, a player that does not start is not.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // An error of the walk itself ends the loop and is logged after it; typeEc and rmEc keep one
    // entry's error from doing so.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        // is_directory follows links, so a link to a folder needs the second test to reach the
        // removal.
        if (entry.is_directory(typeEc) && !entry.is_symlink(typeEc))
            continue;
        const std::string fileName = xstrPathToUtf8(entry.path().filename());
        // Shorter names simply compare unequal; "KboShm_..." objects stay.
        if (fileName.compare(0, 4, "plr_") != 0)
            continue;
        std::error_code rmEc;
        // False without an error means the file was already gone, which needs no warning.
        if (!fs::remove(entry.path(), rmEc) && rmEc)
            XLOGW(XLOG_MOD_PLR, "{}: cannot remove {}: {}", "plrRemoveBoostInterprocessFiles",
                xstrPathToUtf8(entry.path()), rmEc.message());
    }
    if (ec)
        XLOGW(XLOG_MOD_PLR, "{}: cannot walk {}: {}", "plrRemoveBoostInterprocessFiles", xstrPathToUtf8(dir),
            ec.message());
}

void plrCreateSharedMemory(const std::string& name)
{
    // Checked first, so a bad name throws before anything is removed.
    if (xshmPath(name).empty())
        throw std::invalid_argument("shared memory name is not a plain file name: " + name);
    xshmRemove(name);
    xshmCreateNew(name, PLR_ZEROED_SHM_SIZE);
    bip::mapped_region region = xshmMap(name, bip::read_write);
    const uint32_t zero = 0;
    // Writes four bytes, so PLR_ZEROED_SHM_SIZE must not shrink below that.
    std::memcpy(region.get_address(), &zero, sizeof(zero));
}
