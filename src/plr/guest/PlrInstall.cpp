// APK installs and file imports through the shared folder.
#include "plr/guest/PlrInstall.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/guest/PlrHcallFiles.h"

#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "gcall/Gcall.h"
#include "utl/UtlDirs.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMinFreeBytes = 2147483648ULL; // 2 GiB
// Attempts at a fresh staging folder before the import gives up.
constexpr int kStagingAttempts = 16;

std::mutex gSpaceMutex;
PlrSpaceQuery gSpaceQuery;
std::atomic<int64_t> gLastStagingMs = 0;

// The part after the last "\" or "/".
std::string fileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A regular file (links followed); false with ec set when the status
// cannot be read.
bool isRegular(const fs::path& path, std::error_code& ec)
{
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::is_regular_file(st);
}

// Copies source to a new file at destination (xfileCopy: a failure leaves
// no partial file behind, and a file or link that was there before is never
// touched).
bool copyExclusive(const fs::path& source, const fs::path& destination, std::error_code& ec)
{
    const int err = xfileCopy(source.string(), destination.string());
    ec = err ? std::error_code(err, std::generic_category()) : std::error_code();
    return err == 0;
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void sendInstallEvent(const std::string& type, const std::string& status, const std::string& code,
    const std::string& apkFilePath, const std::string& attemptId, const std::string& source, bool withSpace)
{
    CldAppInstallEvent e;
    e.eventType = type;
    e.source = source;
    e.sourceExtraData = fileNamePart(apkFilePath);
    e.attemptId = attemptId;
    e.eventStatus = status;
    e.eventStatusCode = code;
    if (withSpace) {
        std::error_code ec;
        const uintmax_t available = plrAvailableSpace(utlDataDir(), ec);
        e.arg1 = ec ? "" : std::to_string(available);
    }
    cldSendAppInstallStatsV2(e);
}

void failToBridge(bool initedFromBridge, const std::string& apkFilePath, const char* reason)
{
    if (!initedFromBridge)
        return;
    const std::string& instance = plrGlobals().instanceName;
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnApkInstallCompletedRpc(bridge, instance.c_str(), -1, apkFilePath.c_str(), reason, "");
    });
}

void logFsError(const char* function, const char* operation, const fs::path& path, const std::error_code& ec)
{
    XLOGE(XLOG_MOD_PLR, "{}: {} failed for {}: {{{}, {}}}", function, operation, xlogEscapeCut(path.string()),
        ec.value(), ec.message());
}

} // namespace

void plrShowLowDiskDialog(const QString& description)
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.title = plrTr("Low disk space");
    d.description = description;
    d.imageSource = QStringLiteral("ErrorBanner");
    d.firstButtonText = plrTr("Okay");
    d.secondButtonText = plrTrProduct("Exit %1");
    d.onSecondButtonClicked = [] { plrStopPlayer(false, "", false); };
    d.hyperlink = plrTr("Learn more");
    d.onHyperlinkClicked = [] { plrOpenHelpArticle("low_disk_space"); };
    plrShowDialog(d);
}

uintmax_t plrInstallRequiredSpace(uintmax_t apkSize, bool linked)
{
    const uintmax_t factor = linked ? 2 : 3;
    const uintmax_t need = apkSize > UINTMAX_MAX / factor ? UINTMAX_MAX : apkSize * factor;
    return std::max(kMinFreeBytes, need);
}

int64_t plrNextStagingMs()
{
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = gLastStagingMs.load();
    int64_t next = 0;
    do
        next = std::max(now, last + 1);
    while (!gLastStagingMs.compare_exchange_weak(last, next));
    return next;
}

uintmax_t plrAvailableSpace(const fs::path& path, std::error_code& ec)
{
    {
        std::lock_guard lock(gSpaceMutex);
        if (gSpaceQuery)
            return gSpaceQuery(path, ec);
    }
    return fs::space(path, ec).available;
}

void plrSetSpaceQueryForTest(PlrSpaceQuery query)
{
    std::lock_guard lock(gSpaceMutex);
    gSpaceQuery = std::move(query);
}

bool plrIsPackageArchive(const fs::path& path, bool apk)
{
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 4> magic {};
    if (!in.read(reinterpret_cast<char*>(magic.data()), magic.size()) || le32(magic.data()) != 0x04034b50)
        return false;
    if (!apk)
        return true;
    // The end record is in the last 22 + 65535 bytes (its comment at most).
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 22 + 65535);
    std::vector<unsigned char> end(static_cast<size_t>(tail));
    in.seekg(size - tail);
    if (tail < 22 || !in.read(reinterpret_cast<char*>(end.data()), tail))
        return false;
    size_t at = end.size() - 22;
    while (le32(&end[at]) != 0x06054b50) {
        if (at == 0)
            return false;
        at--;
    }
    const uint32_t dirSize = le32(&end[at + 12]);
    const uint32_t dirOffset = le32(&end[at + 16]);
    constexpr uint32_t kMaxDir = 64u << 20;
    if (dirSize > kMaxDir || static_cast<std::streamoff>(dirOffset) + dirSize > size)
        return false;
    std::vector<unsigned char> dir(dirSize);
    in.seekg(dirOffset);
    if (!in.read(reinterpret_cast<char*>(dir.data()), dirSize))
        return false;
    constexpr char kManifest[] = "AndroidManifest.xml";
    for (size_t p = 0; p + 46 <= dir.size() && le32(&dir[p]) == 0x02014b50;) {
        const size_t nameLength = le16(&dir[p + 28]);
        const size_t next = p + 46 + nameLength + le16(&dir[p + 30]) + le16(&dir[p + 32]);
        if (p + 46 + nameLength > dir.size())
            return false;
        if (nameLength == sizeof(kManifest) - 1 && std::memcmp(&dir[p + 46], kManifest, nameLength) == 0)
            return true;
        p = next;
    }
    return false;
}

void plrInstallApk(const std::string& apkFilePath, bool initedFromBridge, const std::string& attemptId,
    const std::string& source)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} bridge {} attempt {} source {}", __func__, xlogEscapeCut(apkFilePath),
        initedFromBridge ? 1 : 0, xlogEscapeCut(attemptId), xlogEscapeCut(source));
    const fs::path apk = fs::path(apkFilePath);
    std::error_code ec;
    const std::string name = fileNamePart(apkFilePath);
    const bool isApk = name.size() >= 4 && std::equal(name.end() - 4, name.end(), ".apk", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (!isRegular(apk, ec) || !plrIsPackageArchive(apk, isApk)) {
        if (ec)
            logFsError(__func__, "status", apk, ec);
        else
            XLOGE(XLOG_MOD_PLR, "{}: refusing {}: not a package file", __func__, xlogEscapeCut(apkFilePath));
        failToBridge(initedFromBridge, apkFilePath, "invalid_apk_file");
        return;
    }
    const fs::path shared = plrGetSharedFolderPath();
    fs::create_directories(shared, ec);
    if (ec) {
        logFsError(__func__, "create_directory", shared, ec);
        return;
    }
    const std::string copyName = "Kbo-" + std::to_string(plrNextStagingMs()) + name;
    const fs::path destination = shared / fs::path(copyName);

    const uintmax_t size = fs::file_size(apk, ec);
    if (ec) {
        logFsError(__func__, "file_size", apk, ec);
        return;
    }
    std::error_code linkError;
    fs::create_hard_link(apk, destination, linkError);
    const bool linked = !linkError;
    if (!linked)
        XLOGI(XLOG_MOD_PLR, "Hardlink creation failed doubling req free space, ec: {}", linkError.value());
    const uintmax_t required = plrInstallRequiredSpace(size, linked);

    uintmax_t available = plrAvailableSpace(utlDataDir(), ec);
    if (!ec && available < required) {
        plrShowLowDiskDialog(
            plrTr("Your PC is out of disk space. Please free up some space to install the APK."));
        available = plrAvailableSpace(utlDataDir(), ec);
    }
    if (ec) {
        logFsError(__func__, "space", utlDataDir(), ec);
        return; // a link made already stays; the completion never comes for it
    }
    if (available < required) {
        XLOGI(XLOG_MOD_PLR, "apk install failed low disk space available space in byte:{} required: {}",
            available, required);
        failToBridge(initedFromBridge, apkFilePath, "low_disk_space");
        sendInstallEvent("apk_install_failed", "low_disk_space", "-1", apkFilePath, attemptId, source, true);
        if (linked && !fs::remove(destination, ec))
            XLOGE(XLOG_MOD_PLR, "Failed to delete apk file from path {}. Err = {}", destination.string(),
                ec.value());
        return;
    }
    if (!linked) {
        XLOGI(XLOG_MOD_PLR, "Hardlink creation failed copying file, ec: {}", linkError.value());
        if (!copyExclusive(apk, destination, ec)) {
            XLOGE(XLOG_MOD_PLR, "Failed to copy apk file {} from {}. ec: {}", destination.string(),
                apkFilePath, ec.value());
            failToBridge(initedFromBridge, apkFilePath, "hardlink_copy_fail");
            sendInstallEvent(
                "apk_install_failed", "hardlink_copy_fail", "-1", apkFilePath, attemptId, source, true);
            return;
        }
    }
    sendInstallEvent("apk_install_start", "success", "0", apkFilePath, attemptId, source, false);
    plrAddPendingInstall(copyName, { apkFilePath, false });
    gcallInstallApkRpc(copyName, attemptId, source);
}

namespace {

// The install workers still running (tests wait for them).
struct InstallWorkers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
InstallWorkers& installWorkers()
{
    static auto* w = new InstallWorkers; // outlives the detached workers
    return *w;
}

} // namespace

bool plrWaitInstallWorkersForTest(std::chrono::milliseconds timeout)
{
    InstallWorkers& w = installWorkers();
    std::unique_lock lock(w.mutex);
    return w.idle.wait_for(lock, timeout, [&] { return w.running == 0; });
}

void plrInstallApkOnWorker(const std::string& apkFilePath, bool initedFromBridge,
    const std::string& attemptId, const std::string& source)
{
    InstallWorkers& w = installWorkers();
    {
        std::lock_guard lock(w.mutex);
        ++w.running;
    }
    const auto done = [&w] {
        std::lock_guard lock(w.mutex);
        if (--w.running == 0)
            w.idle.notify_all();
    };
    try {
        // A peer's request: its lines thinned as the peer's are.
        std::thread(xlogThinCarry([=] {
            plrInstallApk(apkFilePath, initedFromBridge, attemptId, source);
            done();
        })).detach();
    } catch (const std::system_error& e) {
        done();
        XLOGE(XLOG_MOD_PLR, "{}: no thread for the install of {}: {}", __func__, xlogEscapeCut(apkFilePath),
            e.what());
    }
}

void plrImportFilesToGuest(const std::vector<std::string>& files)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} files", __func__, files.size());
    const fs::path shared = plrGetSharedFolderPath();
    std::error_code ec;
    fs::create_directories(shared, ec);
    if (ec) {
        logFsError(__func__, "create_directory", shared, ec);
        return;
    }
    // A fresh folder of our own: a name already taken (by anything the guest
    // put there) is left alone and the next one is tried.
    std::string name;
    fs::path staging;
    bool made = false;
    for (int i = 0; i < kStagingAttempts && !made; i++) {
        name = "Kbo-" + std::to_string(plrNextStagingMs());
        staging = shared / name;
        made = fs::create_directory(staging, ec);
        if (ec) {
            logFsError(__func__, "create_directory", staging, ec);
            return;
        }
    }
    if (!made) {
        XLOGE(XLOG_MOD_PLR, "{}: no fresh staging folder in {}", __func__, shared.string());
        return;
    }
    for (const std::string& file : files) {
        const fs::path source = fs::path(file);
        const fs::path destination = staging / source.filename();
        bool done = isRegular(source, ec) && !source.filename().empty();
        if (!done) {
            XLOGE(XLOG_MOD_PLR, "{}: refusing {}: not a regular file", __func__, xlogEscape(file));
        } else {
            fs::create_hard_link(source, destination, ec);
            done = !ec;
            if (!done) {
                XLOGI(XLOG_MOD_PLR, "Failed to create hardlink {} from {}. Err = {}", destination.string(),
                    file, ec.value());
                done = copyExclusive(source, destination, ec);
                if (!done)
                    XLOGE(XLOG_MOD_PLR, "Failed to copy file {} from {}. Err = {}", destination.string(),
                        file, ec.value());
            }
        }
        if (!done) {
            plrMainShowAllImportFailedPopup(PlrHandover::Queued);
            fs::remove_all(staging, ec);
            if (ec)
                logFsError(__func__, "remove_all", staging, ec);
            return;
        }
    }
    plrIssueStagingFolder(name);
    gcallImportFilesRpc(name);
}
