/*
 * Answers where the product's data, install and user folders are, checks file names, and reads and
 * writes the per-user registry settings of the edition. The data and install directories come from
 * two machine-wide registry values that are read on first use and then kept under one mutex, so
 * later registry changes go unseen until the cache is reset. The utlFind functions return an empty
 * path for an unusable value, whereas the others log an error and call xlogFatal. The user folders
 * come from Qt and the edition's settings from the registry on each call; neither is cached.
 */
#include "utl/UtlDirs.h"

#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xreg.h"

#include <QStandardPaths>
#include <QString>

#include <mutex>
#include <optional>

namespace {

// The two registry values, each read once on first use; the path and the
// text functions (and the folders below the data directory) are all built
// from them, so they always agree. A concurrent first caller waits for the
// first under the mutex.
struct DirCache {
    std::mutex mutex;
    std::optional<std::string> dataDirValue; // "UserDefinedDir" as read
    std::optional<std::string> installDirValue; // "InstallDir" as read
};

// A function-local static is built on the first call and its initialisation is thread-safe, so
// this also works during the start-up of other static objects.
DirCache& cache()
{
    static DirCache c;
    return c;
}

std::string readProductValue(const char* valueName)
{
    return xregReadString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, valueName, "");
}

// The registry value behind one of the two directories, read once.
std::string cachedValue(std::optional<std::string>& slot, const char* valueName)
{
    // Held across the registry read, so two first callers cannot both read. The mutex is not
    // recursive: nothing called from here may come back to cachedValue.
    std::lock_guard lock(cache().mutex);
    // An empty result fills the slot as well, so a missing value is not looked up again.
    if (!slot)
        slot = readProductValue(valueName);
    // Returns a copy, which callers may change, as utlGetDataDir does, without touching the cache.
    return *slot;
}

std::filesystem::path standardDir(QStandardPaths::StandardLocation location)
{
    const QString dir = QStandardPaths::writableLocation(location);
    if (dir.isEmpty())
        return {};
    return std::filesystem::path(dir.toStdString());
}

} // namespace

// True for "/data", false for "data" and for the empty text, so a missing registry value counts as
// unusable.
bool utlIsRootedDir(std::string_view text) { return std::filesystem::path(text).has_root_directory(); }

std::filesystem::path utlFindDataDir()
{
    const std::string value = cachedValue(cache().dataDirValue, UTL_REG_DATA_DIR);
    return utlIsRootedDir(value) ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path utlFindInstallDir()
{
    const std::string value = cachedValue(cache().installDirValue, UTL_REG_INSTALL_DIR);
    return utlIsRootedDir(value) ? std::filesystem::path(value) : std::filesystem::path();
}

// For callers that cannot go on without the directory; utlFindDataDir is the variant for those
// that can handle an empty path.
std::filesystem::path utlDataDir()
{
    const std::string value = cachedValue(cache().dataDirValue, UTL_REG_DATA_DIR);
    if (!utlIsRootedDir(value)) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to initialize dataDir properly: Got {}", "utlDataDir", value);
        xlogFatal(XLOG_MOD_UTL, __FILE__, __LINE__, "utlDataDir");
    }
    return std::filesystem::path(value);
}

std::filesystem::path utlInstallDir()
{
    const std::string value = cachedValue(cache().installDirValue, UTL_REG_INSTALL_DIR);
    if (!utlIsRootedDir(value)) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to initialize installDir properly: Got {}", "utlInstallDir", value);
        xlogFatal(XLOG_MOD_UTL, __FILE__, __LINE__, "utlInstallDir");
    }
    return std::filesystem::path(value);
}

// Only checks that the value is not empty, not that it is rooted as utlDataDir does. The result
// ends in a slash, "/data" becoming "/data/", and the functions below rely on that when they
// append folder names directly.
std::string utlGetDataDir()
{
    std::string value = cachedValue(cache().dataDirValue, UTL_REG_DATA_DIR);
    if (value.empty()) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to get data dir properly", "utlGetDataDir");
        xlogFatal(XLOG_MOD_UTL, __FILE__, __LINE__, "utlGetDataDir");
    }
    if (value.back() != '/')
        value += '/';
    return value;
}

// Returned as read, without the slash that utlGetDataDir adds, so a caller appending a name must
// supply the separator.
std::string utlGetInstallDir()
{
    std::string value = cachedValue(cache().installDirValue, UTL_REG_INSTALL_DIR);
    if (value.empty()) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to get install dir properly", "utlGetInstallDir");
        xlogFatal(XLOG_MOD_UTL, __FILE__, __LINE__, "utlGetInstallDir");
    }
    return value;
}

std::string utlGetLogDir() { return utlGetDataDir() + "Logs/"; }

std::string utlGetClientAssetsDir() { return utlGetDataDir() + "Client/Assets/"; }

std::string utlGetSharedFolderDir() { return utlGetDataDir() + "Engine/UserData/SharedFolder/"; }

std::string utlGetPlayerLogPath() { return utlGetLogDir() + "Player.log"; }

// The order decides when several disks exist: Data.vhdx wins over Data.vhd. Data.vdi is returned
// without looking, so the result may name a file that does not exist. A file system error counts
// as not found and does not throw.
std::filesystem::path utlInstanceDataDisk(const std::filesystem::path& instanceDir)
{
    for (const char* name : { "Data.vhdx", "Data.vhd" }) {
        std::error_code ec;
        if (std::filesystem::exists(instanceDir / name, ec))
            return instanceDir / name;
    }
    return instanceDir / "Data.vdi";
}

bool utlIsPlainFileName(std::string_view name)
{
    // The explicit length 3 makes the zero byte part of the searched set; without it the text
    // would end before it. "a/b" and ".." are refused, while "..data" passes.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool utlCheckPlainFileName(int module, std::string_view name, const char* caller, const char* what)
{
    if (utlIsPlainFileName(name))
        return true;
    // The refused name may hold any bytes, so it is escaped before it goes into the log.
    XLOGE(module, "{}: refused {} [{}]: not one plain folder name", caller, what,
        xlogEscape(std::string(name)));
    return false;
}

std::filesystem::path utlGetDocumentsDir() { return standardDir(QStandardPaths::DocumentsLocation); }

std::filesystem::path utlGetPicturesDir() { return standardDir(QStandardPaths::PicturesLocation); }

std::filesystem::path utlGetVideosDir() { return standardDir(QStandardPaths::MoviesLocation); }

std::string utlGetDocumentsDirUtf8() { return utlGetDocumentsDir().string(); }

std::string utlGetPicturesDirUtf8() { return utlGetPicturesDir().string(); }

std::string utlGetVideosDirUtf8() { return utlGetVideosDir().string(); }

// The edition "vyn" uses the bare key; any other is appended after an underscore, so "abc" gives
// "SOFTWARE\KestraBox X_abc".
std::string utlKbxRegKey(std::string_view edition)
{
    std::string key = "SOFTWARE\\KestraBox X";
    if (edition != "vyn") {
        key += "_";
        key += edition;
    }
    return key;
}

std::string utlGetKbxRegString(const std::string& valueName, const std::string& defaultValue)
{
    return xregReadString(XREG_HKEY_CURRENT_USER, utlKbxRegKey(UTL_EDITION), valueName, defaultValue);
}

bool utlSetKbxRegString(const std::string& valueName, const std::string& value)
{
    const bool ok = xregWriteString(XREG_HKEY_CURRENT_USER, utlKbxRegKey(UTL_EDITION), valueName, value);
    // The warning names the value and its key but leaves out the text that was to be written.
    if (!ok)
        XLOGW(XLOG_MOD_UTL, "cannot write {} under {}", valueName, utlKbxRegKey(UTL_EDITION));
    return ok;
}

std::string utlGetKbxGuid() { return utlGetKbxRegString("guid", ""); }

void utlResetDirCachesForTest()
{
    // Both slots are cleared under one lock, so no reader sees just one of them reset.
    std::lock_guard lock(cache().mutex);
    cache().dataDirValue.reset();
    cache().installDirValue.reset();
}
