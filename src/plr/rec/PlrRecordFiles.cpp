#include "plr/rec/PlrRecordFiles.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

namespace {

std::mutex gFoldersMutex;
PlrMediaFolders gFolders;

} // namespace

std::string plrLogText(const std::string& text) { return xlogEscape(text); }

std::string plrLogText(const QString& text) { return xlogEscape(text.toStdString()); }

std::string plrLogText(const fs::path& path) { return xlogEscape(path.string()); }

PlrMediaFolders plrMediaFolders()
{
    std::lock_guard lock(gFoldersMutex);
    return gFolders;
}

void plrSetMediaFolders(PlrMediaFolders folders)
{
    std::lock_guard lock(gFoldersMutex);
    gFolders = std::move(folders);
}

bool plrIsOwnDirectory(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is a link to {}", "ownDirectory", plrLogText(folder),
            plrLogText(info.symLinkTarget()));
        return false;
    }
    return info.isDir();
}

bool plrClearDirectory(const QString& folder)
{
    if (QFileInfo(folder).isSymLink()) {
        plrIsOwnDirectory(folder); // logs the refusal
        return false;
    }
    QDir dir(folder);
    if (!dir.exists()) {
        XLOGI(XLOG_MOD_PLR, "[{}] Directory does not exist:{}", "clearDirectory", plrLogText(folder));
        return true;
    }
    // QFile::remove of a link removes the link itself.
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QString path = dir.filePath(name);
        if (QFile::remove(path))
            XLOGI(XLOG_MOD_PLR, "[{}] Removed file:{}", "clearDirectory", plrLogText(path));
        else
            XLOGI(XLOG_MOD_PLR, "[{}] Failed to remove file:{}", "clearDirectory", plrLogText(path));
    }
    return true;
}

bool plrEnsureDirectoryExists(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] dir:{} created.", "ensureDirectoryExists", plrLogText(folder));
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] create dir:{} failed.", "ensureDirectoryExists", plrLogText(folder));
    return false;
}

bool plrCreateDirectoryIfNotExists(const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    XLOGI(XLOG_MOD_PLR, "[{}] dir:{} does not exist", "createDirectoryIfNotExists", plrLogText(folder));
    return QDir().mkpath(folder);
}

bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target)
{
    static constexpr const char* fn = "copyFileWithCreateDirectory";
    XLOGI(XLOG_MOD_PLR, "[{}] sourceFilePath:{}, targetFilePath:{}", fn, plrLogText(source),
        plrLogText(target));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to create target directory:{}", fn, plrLogText(folder));
        return false;
    }
    if (!QFile::copy(source, target)) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to copy file", fn);
        return false;
    }
    return true;
}

bool plrCopyFile(const QString& source, const QString& target)
{
    if (QFile::copy(source, target)) {
        XLOGI(XLOG_MOD_PLR, "File copied:{}", plrLogText(target));
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "Failed to copy file:{}", plrLogText(source));
    return false;
}

bool plrRenameFile(const QString& source, const QString& target)
{
    // rename(2) replaces the target in one step: it is never missing meanwhile.
    if (::rename(source.toStdString().c_str(), target.toStdString().c_str()) == 0)
        return true;
    XLOGI(XLOG_MOD_PLR, "Failed to rename the file from {} to {}: {}", plrLogText(source), plrLogText(target),
        strerror(errno));
    return false;
}

bool plrHideDirectory(const QString& folder) { return QFileInfo(folder).isDir(); }
