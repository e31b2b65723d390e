// The work of host calls that needs nothing of the player: the guest's
// properties, the time zone, the services program, and the masking of
// addresses in log lines.

#include "hcall/Hcall.h"

#include "conf/Conf.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

int hcallWriteGuestProps(char* props, int len, int* outLen)
{
    return confGetGuestProps(props, len, outLen, [](const char* key, const char* value) {
        XLOGE(XLOG_MOD_HCALL, "Invalid conf entry. Key = {}, value = {}", key, value);
    });
}

namespace {

// The zone id in a path such as "/usr/share/zoneinfo/Europe/Berlin".
std::string zoneFromPath(std::string_view path)
{
    constexpr std::string_view marker = "zoneinfo/";
    const size_t at = path.rfind(marker);
    return at == std::string_view::npos ? std::string() : std::string(path.substr(at + marker.size()));
}

// Whether text looks like an IANA id ("Europe/Berlin", "UTC"), not a POSIX rule ("CET-1CEST").
bool plausibleZoneId(std::string_view id)
{
    if (id.empty() || id.size() > 64 || id.front() == '/' || id.find("..") != std::string_view::npos)
        return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+'))
            return false;
    return id.find('/') != std::string_view::npos || id == "UTC" || id == "GMT";
}

} // namespace

std::string hcallHostTimeZoneId()
{
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view v = tz;
        if (v.front() == ':')
            v.remove_prefix(1);
        if (std::string fromPath = zoneFromPath(v); plausibleZoneId(fromPath))
            return fromPath;
        if (plausibleZoneId(v))
            return std::string(v);
    }
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        if (std::string id = zoneFromPath(target.string()); plausibleZoneId(id))
            return id;
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line) && plausibleZoneId(line))
        return line;
    return "UTC";
}

void hcallWriteTimeZone(char* tzbuf, int tzlen)
{
    if (tzlen <= 0)
        return;
    std::memset(tzbuf, 0, static_cast<size_t>(tzlen));
    const std::string id = hcallHostTimeZoneId();
    const int needed = static_cast<int>(id.size()) + 1;
    if (needed <= tzlen) {
        std::memcpy(tzbuf, id.c_str(), static_cast<size_t>(needed));
        XLOGI(XLOG_MOD_HCALL, "tzbuf = {}, len = {}, timeZoneID = {}", tzbuf, needed, id);
        return;
    }
    XLOGW(
        XLOG_MOD_HCALL, "len = {} is greater than tzlen = {}, returning  default timeZoneID", needed, tzlen);
    // A buffer too small for the default too keeps its zeros: an empty id.
    if (static_cast<int>(sizeof(HCALL_DEFAULT_TIME_ZONE)) <= tzlen)
        std::memcpy(tzbuf, HCALL_DEFAULT_TIME_ZONE, sizeof(HCALL_DEFAULT_TIME_ZONE));
}

std::string hcallMaskEmail(const std::string& text)
{
    if (text.empty())
        return {};
    const size_t at = text.find('@');
    if (at == std::string::npos)
        return "***";
    return text.substr(0, at > 0 ? 1 : 0) + "***" + text.substr(at);
}

void hcallRunServicesWithUrl(const std::string& url)
{
    const std::string program
        = xregReadString(XREG_HKEY_CURRENT_USER, "Software\\KestraBoxServices", "Run", "");
    std::error_code ec;
    if (program.empty() || !std::filesystem::exists(program, ec)) {
        XLOGD(XLOG_MOD_HCALL, "{}: no services program", __func__);
        return;
    }
    // One argument, no shell: the guest's text reaches the program unchanged.
    const int rc = xprocCreate(nullptr, { program, url });
    if (rc != XERR_SUCCESS)
        XLOGE(XLOG_MOD_HCALL, "{}: starting {} failed: {}", __func__, program, rc);
}
