/*
 * Gathers facts about the host for the log and translates the memory-optimisation level to and
 * from configuration switches. The logging runs on a detached thread: the system lines first, then
 * one line for each graphics adapter, whose missing driver version is filled in from the kernel's
 * own. Exceptions are caught and logged inside that thread, because one leaving it would end the
 * process. The level itself is not stored; it is worked out from the switches at each read, so the
 * getter and the setter must change together.
 */
#include "plr/process/PlrHostFacts.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGpu.h"
#include "utl/UtlMachine.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <QString>
#include <QSysInfo>

#include <sys/utsname.h>

#include <charconv>
#include <exception>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the kernel says of itself: its release and the date it was built
// (the last "(YYYY-MM-DD)" of its version text), the version and date of a
// driver built with it.
struct KernelBuild {
    std::string release;
    std::string date;
};

// Fields that cannot be found stay empty: both when uname fails, the date alone when the version
// text has no date in the expected shape.
KernelBuild kernelBuild()
{
    KernelBuild k;
    utsname u {};
    if (uname(&u) != 0)
        return k;
    k.release = u.release;
    const std::string version = u.version;
    const size_t open = version.rfind('(');
    // With the bracket at 0, "(2024-01-15)" has its dashes at 5 and 8 and the closing bracket at
    // 11, hence the minimum of 12 characters. The length test must come first, as it keeps the
    // indexing inside the text.
    if (open != std::string::npos && version.size() >= open + 12 && version[open + 11] == ')'
        && version[open + 5] == '-' && version[open + 8] == '-')
        k.date = version.substr(open + 1, 10);
    return k;
}

void logAvailableSpace()
{
    const fs::path dataDir = utlFindDataDir(); // never stops the process
    std::error_code ec;
    // The error_code overload does not throw, so an unknown size costs this one line and the
    // processor line still follows.
    const fs::space_info space = fs::space(dataDir, ec);
    if (ec) {
        XLOGW(XLOG_MOD_PLR, "System info: available datadir disk space unknown: {}: {}", dataDir.string(),
            ec.message());
        return;
    }
    XLOGI(XLOG_MOD_PLR, "System info: available datadir disk space: {} bytes",
        static_cast<long long>(space.available));
}

} // namespace

std::string plrOsVersionName(const std::string& osVersion)
{
    const std::vector<std::string> parts = xstrSplit(osVersion, ".");
    if (parts.size() == 3 && parts[0] == "10" && parts[1] == "0") {
        long long build = 0;
        const char* end = parts[2].data() + parts[2].size();
        const auto r = std::from_chars(parts[2].data(), end, build);
        // The whole third part must be a number: "10.0.22000" passes, while "10.0.22000a" stops
        // before the end and "10.0.19045" is too low, so both get the toolkit's name.
        if (r.ec == std::errc() && r.ptr == end && build > 21999)
            return "Windows 11";
    }
    return QSysInfo::prettyProductName().toStdString();
}

std::string plrCpuNameFromCpuinfo(const std::string& cpuinfo)
{
    std::istringstream in(cpuinfo);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        // The key is trimmed because padding stands before the colon; cutting at the first colon
        // keeps later ones in the name.
        if (colon != std::string::npos && xstrTrim(line.substr(0, colon)) == "model name")
            return xstrTrim(line.substr(colon + 1));
    }
    return {};
}

void plrLogGpuInfoFrom(const fs::path& drmDir)
{
    try {
        const KernelBuild kernel = kernelBuild();
        const std::vector<UtlGpuAdapter> adapters = utlListGpusFrom(drmDir);
        if (adapters.empty())
            XLOGW(XLOG_MOD_PLR, "System info: no graphics adapter in {}", drmDir.string());
        for (const UtlGpuAdapter& a : adapters) {
            // A driver of its own carries its version; one built with the
            // kernel has the kernel's release and build date.
            const bool ownVersion = !a.driverVersion.empty();
            const std::string version = ownVersion ? a.driverVersion : kernel.release;
            // The kernel's build date says nothing about a driver with its own version, so that
            // driver's date is "unknown".
            const std::string date = ownVersion || kernel.date.empty() ? "unknown" : kernel.date;
            XLOGI(XLOG_MOD_PLR, "System info: gpu # date # version: {} # {} # {} ", a.description, date,
                version);
        }
    } catch (const std::exception& e) {
        XLOGW(XLOG_MOD_PLR, "Error in log gpu info, Ex: {}", e.what());
    }
}

void plrLogGpuInfo() { plrLogGpuInfoFrom("/sys/class/drm"); }

void plrLogSystemInfo()
{
    try {
        XLOGI(XLOG_MOD_PLR, "System info: os_version: {}", plrOsVersionName(utlGetOsVersion()));
        XLOGI(XLOG_MOD_PLR, "System info: os_arch: {}", QSysInfo::buildCpuArchitecture().toStdString());
        logAvailableSpace();
        XLOGI(XLOG_MOD_PLR, "System info: cpu: {}", plrCpuNameFromCpuinfo(utlReadSmallFile("/proc/cpuinfo")));
    } catch (const std::exception& e) {
        // The lines are facts for a reader of the log: a failure ends them,
        // never the player.
        XLOGW(XLOG_MOD_PLR, "Error in log system info, Ex: {}", e.what());
    }
    // Stands outside the try block, so the adapter lines are still written after a failure above.
    plrLogGpuInfo();
}

void plrStartHostFactsThread()
{
    try {
        // Detached because nobody joins it; destroying a std::thread that is still joinable would
        // terminate the process.
        std::thread(plrLogSystemInfo).detach();
    } catch (const std::system_error& e) {
        XLOGW(XLOG_MOD_PLR, "cannot start the host facts thread: {}", e.what());
    }
}

// The order of the tests matters: kbo.mem_pcd_enabled decides first, whatever the others say.
// Mixed settings fall back to 0, for example swap and kbo.mem_pcr_enabled on with a limit of 90.
int32_t plrGetMemoryOptimizationLevel()
{
    const bool swap = confGetBool("kbo.mem_swap_enabled");
    const bool pcd = confGetBool("kbo.mem_pcd_enabled");
    const bool pcr = confGetBool("kbo.mem_pcr_enabled");
    const int32_t pcrLimit = confGetI32("kbo.mem_pcr_pclimit");
    if (pcd)
        return 0;
    if (!swap && !pcr)
        return 1;
    if (swap && pcr && pcrLimit == 96)
        return 2;
    return 0;
}

// Each level writes all three switches, so nothing of the previous level remains on. A limit is
// written only where its switch is turned on; the other keeps its old value, which the getter does
// not look at in that state.
void plrSetMemoryOptimizationLevel(int32_t level)
{
    switch (level) {
    case 0:
        confSetBool("kbo.mem_swap_enabled", false);
        confSetBool("kbo.mem_pcd_enabled", true);
        confSetI32("kbo.mem_pcd_pclimit", 40);
        confSetBool("kbo.mem_pcr_enabled", false);
        break;
    case 1:
        confSetBool("kbo.mem_swap_enabled", false);
        confSetBool("kbo.mem_pcd_enabled", false);
        confSetBool("kbo.mem_pcr_enabled", false);
        break;
    case 2:
        confSetBool("kbo.mem_swap_enabled", true);
        confSetBool("kbo.mem_pcd_enabled", false);
        confSetBool("kbo.mem_pcr_enabled", true);
        confSetI32("kbo.mem_pcr_pclimit", 96);
        break;
    default:
        XLOGW(XLOG_MOD_PLR, "{}: no memory optimisation level {}", __func__, level);
        break;
    }
    confCommit();
}
