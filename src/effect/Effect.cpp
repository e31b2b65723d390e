#include "effect/Effect.h"

#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <exception>
#include <mutex>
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

namespace {
std::mutex gAccountMutex;
std::string gUserId;
std::string gToken;
} // namespace

void effectOnAccountRefresh(const std::string& userId, const std::string& token)
{
    std::lock_guard lock(gAccountMutex);
    gUserId = userId;
    gToken = token;
}

void effectGetAccount(std::string& userId, std::string& token)
{
    std::lock_guard lock(gAccountMutex);
    userId = gUserId;
    token = gToken;
}

int effectOnEffectControl(int code, const std::string& name, const std::string& data)
{
    XLOGW(XLOG_MOD_EFFECT, "{}: no effect to control: code {}, name {}, {} bytes of data", __func__, code,
        xlogEscape(name), data.size());
    return -1;
}

void effectGetShareData(const std::string& effectId, const std::string& package)
{
    XLOGI(XLOG_MOD_EFFECT, "{}: no share data for effect {} of {}", __func__, xlogEscape(effectId),
        xlogEscape(package));
}
