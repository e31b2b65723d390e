#include "effect/Effect.h"

#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <boost/json.hpp>

#include <exception>
#include <system_error>

std::filesystem::path effectResPackageFolder(const std::string& package)
{
    return std::filesystem::path(utlGetSharedFolderDir()) / "Effects" / package;
}

boost::json::value effectResLoadImages(const std::string& package)
{
    const char* name = "events.cfg";
    const std::filesystem::path path = effectResPackageFolder(package) / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        XLOGW(XLOG_MOD_EFFECT, "[{}] [{}] for pkg [{}] not found!", __func__, name, package);
        return nullptr;
    }
    try {
        return xjsonReadFromFile(path.string());
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_EFFECT, "{} : failed to parse cfg data from effect resource : package {}, error {}",
            __func__, package, e.what());
        return nullptr;
    }
}
