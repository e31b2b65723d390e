#include "plr/rec/PlrRecordFiles.h"

#include "xpl/Xlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex gFoldersMutex;
PlrMediaFolders gFolders;

} // namespace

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
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is a link to {}", "ownDirectory", folder.toStdString(),
            info.symLinkTarget().toStdString());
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
        XLOGI(XLOG_MOD_PLR, "[{}] Directory does not exist:{}", "clearDirectory", folder.toStdString());
        return true;
    }
    // QFile::remove of a link removes the link itself.
    for (const QString& name : dir.entryList(QDir::Files)) {
        const QString path = dir.filePath(name);
        if (QFile::remove(path))
            XLOGI(XLOG_MOD_PLR, "[{}] Removed file:{}", "clearDirectory", path.toStdString());
        else
            XLOGI(XLOG_MOD_PLR, "[{}] Failed to remove file:{}", "clearDirectory", path.toStdString());
    }
    return true;
}

bool plrEnsureDirectoryExists(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] dir:{} created.", "ensureDirectoryExists", folder.toStdString());
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] create dir:{} failed.", "ensureDirectoryExists", folder.toStdString());
    return false;
}

bool plrCreateDirectoryIfNotExists(const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    XLOGI(XLOG_MOD_PLR, "[{}] dir:{} does not exist", "createDirectoryIfNotExists", folder.toStdString());
    return QDir().mkpath(folder);
}

bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target)
{
    static constexpr const char* fn = "copyFileWithCreateDirectory";
    XLOGI(XLOG_MOD_PLR, "[{}] sourceFilePath:{}, targetFilePath:{}", fn, source.toStdString(),
        target.toStdString());
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to create target directory:{}", fn, folder.toStdString());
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
        XLOGI(XLOG_MOD_PLR, "File copied:{}", target.toStdString());
        return true;
    }
    XLOGI(XLOG_MOD_PLR, "Failed to copy file:{}", source.toStdString());
    return false;
}

bool plrRenameFile(const QString& source, const QString& target)
{
    // rename(2) replaces the target in one step: it is never missing meanwhile.
    if (::rename(source.toStdString().c_str(), target.toStdString().c_str()) == 0)
        return true;
    XLOGI(XLOG_MOD_PLR, "Failed to rename the file from {} to {}: {}", source.toStdString(),
        target.toStdString(), strerror(errno));
    return false;
}

bool plrHideDirectory(const QString& folder) { return QFileInfo(folder).isDir(); }
