/*
 * Starts the services' notification settings, works out whether the data folder's volume has room
 * for a disk optimisation, and reports a memory trim. The space check keeps arithmetic apart from
 * gathering: plrDiskOptimizationSpaceRequired sums file sizes for plrDiskOptimizationSpaceMiB, and
 * plrDiskOptimizationSpaceAvailable asks the volume and leaves the comparison to
 * plrDiskOptimizationSpaceSuffices.
 */
#include "plr/window/PlrTools.h"

#include "plr/base/PlrQml.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <QStorageInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The data-disk files an instance may have, each counted when it exists.
constexpr const char* kDataDisks[] = { "Data.vdi", "Data_orig.vdi", "Data.vhd", "Data_orig.vhd" };

} // namespace

bool plrLaunchServicesNotificationSettings()
{
    const std::string path = xregReadString(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBoxServices", "Run", "");
    if (path.empty()) {
        XLOGE(XLOG_MOD_PLR,
            "Failed to launch KestraBox Services Push Notification settings: Path/Registry does not "
            "exist!!!");
        return false;
    }
    if (const int err = xprocCreate(
            nullptr, { path, "--manage-notification", "--hidden", "--trigger-point=zq5_settings" })) {
        XLOGE(XLOG_MOD_PLR, "{}: Failed to launch KestraBox Services Push Notification settings: err {}",
            "runKestraBoxServicesNotificationManager", err);
        return false;
    }
    cldSendZintraNotifyStats("manage_notifications_clicked", "zq5", "zq5_settings");
    return true;
}

int plrDiskOptimizationSpaceMiB(
    const std::vector<std::string>& images, const std::map<std::string, uint64_t>& diskBytes)
{
    uint64_t maxSum = 0;
    for (const std::string& image : images) {
        uint64_t sum = 0;
        for (const auto& [instance, bytes] : diskBytes)
            if (instance.starts_with(image))
                sum += bytes;
        maxSum = std::max(maxSum, sum);
    }
    // With two images whose instances total 10 GiB and 4 GiB, the larger counts: 10 + 10 * 0.2 * 2
    // = 14 GiB, returned as 14336. No images give 0.
    const double total = double(maxSum) + double(maxSum) * 0.2 * double(images.size());
    return static_cast<int>(static_cast<uint64_t>(total) >> 20);
}

int plrDiskOptimizationSpaceRequired()
{
    std::map<std::string, uint64_t> diskBytes;
    for (const std::string& instance : confGetInstanceNames()) {
        uint64_t& sum = diskBytes[instance];
        for (const char* disk : kDataDisks) {
            // With an error code, file_size reports a missing disk here instead of throwing, and
            // the file adds nothing.
            std::error_code ec;
            const uintmax_t size = fs::file_size(utlDataDir() / "Engine" / instance / disk, ec);
            if (!ec)
                sum += size;
        }
    }
    return plrDiskOptimizationSpaceMiB(confGetList("kbo.installed_images"), diskBytes);
}

bool plrDiskOptimizationSpaceSuffices(int64_t freeBytes, int sizeRequired)
{
    // Free space is rounded down to whole MiB and must exceed the need: exactly 14336 MiB free
    // does not suffice for 14336.
    return freeBytes >= 0 && int64_t(sizeRequired) < (freeBytes >> 20);
}

bool plrDiskOptimizationSpaceAvailable(int sizeRequired)
{
    const QStorageInfo volume(QString::fromStdString(utlDataDir().string()));
    if (!volume.isValid() || !volume.isReady())
        return false;
    return plrDiskOptimizationSpaceSuffices(volume.bytesAvailable(), sizeRequired);
}

void plrReportTrimmedMemory(int bytes)
{
    // Handled before the division, which would turn a small negative code such as -5 into 0 and so
    // report success.
    if (bytes < 0) {
        XLOGW(XLOG_MOD_PLR, "Memory trimming failed ({}): nothing was freed", bytes);
        plrMainShowMemoryTrimmedToast(-1);
        return;
    }
    const int megabytes = bytes / 1048576;
    XLOGI(XLOG_MOD_PLR, "Memory trimmed {} MB", megabytes);
    plrMainShowMemoryTrimmedToast(megabytes);
}
