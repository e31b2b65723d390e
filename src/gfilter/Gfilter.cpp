#include "gfilter/Gfilter.h"

#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <mutex>
#include <system_error>

namespace {
std::mutex gMutex;
std::filesystem::path gFolder;
} // namespace

int gfilterInit()
{
    const std::filesystem::path folder = utlDataDir() / "Client" / "Assets" / "ColorFilters";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        XLOGE(XLOG_MOD_GFILTER, "{}: cannot create {}: {}", __func__, folder.string(), ec.message());
        return XERR_IO;
    }
    std::lock_guard lock(gMutex);
    gFolder = folder;
    XLOGD(XLOG_MOD_GFILTER, "{}: folder {}", __func__, folder.string());
    return XERR_SUCCESS;
}

std::filesystem::path gfilterFolder()
{
    std::lock_guard lock(gMutex);
    return gFolder;
}

void gfilterOnGetShareData(const std::string& effectId, const std::string& package)
{
    XLOGI(XLOG_MOD_GFILTER, "{}: no colour filter to share for effect {} of {}", __func__,
        xlogEscape(effectId), xlogEscape(package));
}
