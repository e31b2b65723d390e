#include "gfilter/Gfilter.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "xcs/XcsUser.h"
#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

GfilterState& g_gfilter = *new GfilterState; // lives as long as the process

namespace {

constexpr const char* kParameterNames[]
    = { "hueAdjustment", "red", "green", "blue", "brightness", "contrast", "saturation", "tint" };

std::string esc(const fs::path& p) { return xlogEscape(p.string()); }

bool plainName(const std::string& name, const char* caller, const char* what)
{
    return utlCheckPlainFileName(XLOG_MOD_GFILTER, name, caller, what);
}

// 1: a file is there, below the shared folder, reached through no link;
// 0: nothing is there; -1: refused or not determinable.
int filterFileThere(const fs::path& path)
{
    if (xfileCheckBelow(g_gfilter.sharedFolder.string(), path.string()) != 0)
        return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return 1;
}

// The folders, also for an activity report or a share-data request that
// comes before gfilterInit (a fast guest's first app precedes the graphics
// start-up): they are the player's shared folder either way.
void settleFolders()
{
    if (!g_gfilter.sharedFolder.empty())
        return;
    g_gfilter.sharedFolder = fs::path(utlGetSharedFolderDir());
    g_gfilter.gfilterFolder = g_gfilter.sharedFolder / "Gfilter";
}

} // namespace

int gfilterInit()
{
    std::lock_guard lock(g_gfilter.lock);
    g_gfilter.sharedFolder.clear();
    settleFolders();
    g_gfilter.filterMode = 0;
    gfilterSetDefaults();
    XLOGD(XLOG_MOD_GFILTER, "{}: folder {}", __func__, esc(g_gfilter.gfilterFolder));
    return XERR_SUCCESS;
}

void gfilterSetDefaults()
{
    std::lock_guard lock(g_gfilter.lock);
    auto& p = g_gfilter.parameters;
    p.clear();
    p["hueAdjustment"] = 0;
    p["red"] = 1;
    p["green"] = 1;
    p["blue"] = 1;
    p["brightness"] = 0;
    p["contrast"] = 1;
    p["saturation"] = 1;
    p["tint"] = 0;
}

bool gfilterIsEnabled(const std::string& package)
{
    std::lock_guard lock(g_gfilter.lock);
    return confGetBool("kbo.feature.clipwright")
        && !(g_gfilter.csid == "0" && package == g_gfilter.sharePackage);
}

void gfilterOnActivityDisplayed(const std::string& package)
{
    XLOGI(XLOG_MOD_GFILTER, "{}: package {}", __func__, xlogEscape(package));
    std::lock_guard lock(g_gfilter.lock);
    settleFolders();
    g_gfilter.package = package;
    g_gfilter.filterMode = 0;
    if (gfilterIsEnabled(package)) {
        gfilterSetDefaults();
        gfilterLoadCfg(package);
    }
}

void gfilterLoadCfg(const std::string& package)
{
    std::lock_guard lock(g_gfilter.lock);
    if (!plainName(package, __func__, "package"))
        return;
    const std::string fileName = package + ".filter";
    fs::path path;
    if (!g_gfilter.csid.empty() && package == g_gfilter.sharePackage) {
        if (!plainName(g_gfilter.csid, __func__, "share id"))
            return;
        path = g_gfilter.sharedFolder / "Share" / g_gfilter.csid / "Gfilter" / fileName;
        if (filterFileThere(path) != 1)
            return;
    } else {
        const std::string hash = xcsUserGetHash();
        path = g_gfilter.gfilterFolder / fileName;
        if (utlIsPlainFileName(hash)) {
            const fs::path user = g_gfilter.sharedFolder / "CsUsers" / hash / "Gfilter" / fileName;
            if (filterFileThere(user) == 1)
                path = user;
        }
    }
    if (g_gfilter.package.empty()) {
        XLOGE(XLOG_MOD_GFILTER, "g_gfilter.package is empty");
        return;
    }
    const int there = filterFileThere(path);
    if (there == 0)
        return;
    std::string text;
    std::string why = "reached through a link or outside the shared folder";
    const int rc
        = there < 0 ? XERR_PERM : xfileReadRegular(path.string(), &text, GFILTER_MAX_FILE_BYTES, &why);
    if (rc == XERR_NOENT)
        return;
    if (rc != 0) {
        XLOGE(XLOG_MOD_GFILTER, "read failed for {}: {} (err {})", esc(path), why, rc);
        return;
    }
    GfilterFile file;
    if (!gfilterParseFile(text, file)) {
        XLOGE(XLOG_MOD_GFILTER, "sscanf_s failed for {}", esc(path));
        return;
    }
    const float* v = file.values;
    g_gfilter.filterMode = file.mode;
    for (size_t i = 0; i < 8; ++i)
        g_gfilter.parameters[kParameterNames[i]] = v[i];
    XLOGI(XLOG_MOD_GFILTER,
        "{}: {} mode {} hue {} rgb {} {} {} brightness {} contrast {} saturation {} tint {}", __func__,
        esc(path), file.mode, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

bool gfilterParseFile(const std::string& text, GfilterFile& out)
{
    GfilterFile file;
    float* v = file.values;
    // The text up to its first zero.
    const int n = std::sscanf(text.c_str(), "%d %f %f %f %f %f %f %f %f", &file.mode, &v[0], &v[1], &v[2],
        &v[3], &v[4], &v[5], &v[6], &v[7]);
    for (size_t i = 0; i < 8; ++i)
        if (!std::isfinite(v[i]))
            return false;
    if (n < 9)
        return false;
    out = file;
    return true;
}

void gfilterOnGetShareData(const std::string& shareId, const std::string& package)
{
    XLOGI(XLOG_MOD_GFILTER, "[{}] csid:{}, pkg:{}", __func__, xlogEscapeCut(shareId), xlogEscapeCut(package));
    if ((!shareId.empty() && !plainName(shareId, __func__, "share id"))
        || !plainName(package, __func__, "package"))
        return;
    std::lock_guard lock(g_gfilter.lock);
    const bool withdraw = shareId == "0" && g_gfilter.csid != "0";
    g_gfilter.csid = shareId;
    g_gfilter.sharePackage = package;
    if (withdraw)
        gfilterOnActivityDisplayed(package);
}

GfilterValues gfilterValues()
{
    std::lock_guard lock(g_gfilter.lock);
    return { g_gfilter.filterMode, g_gfilter.parameters };
}

void gfilterResetForTest()
{
    std::lock_guard lock(g_gfilter.lock);
    g_gfilter.package.clear();
    g_gfilter.csid.clear();
    g_gfilter.sharePackage.clear();
    g_gfilter.filterMode = 0;
}
