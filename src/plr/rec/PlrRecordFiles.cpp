#include "plr/rec/PlrRecordFiles.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace {

// The user's Videos folder, which holds the recorder's own, and folder's
// path below it (empty when folder is not below it).
struct BelowVideos {
    fs::path videos, below;
};
BelowVideos belowVideos(const QString& folder)
{
    BelowVideos b;
    b.videos = plrMediaFolders().recordingsDir.parent_path().lexically_normal();
    b.below = fs::path(folder.toStdString()).lexically_normal().lexically_relative(b.videos);
    if (b.videos.empty() || b.below.empty() || *b.below.begin() == "..")
        b.below.clear();
    return b;
}

} // namespace

int plrOpenOwnFolder(const QString& folder)
{
    static constexpr const char* fn = "ownFolder";
    const auto [videos, below] = belowVideos(folder);
    if (below.empty()) {
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is not below the Videos folder {}", fn, plrLogText(folder),
            plrLogText(videos));
        errno = EXDEV;
        return -1;
    }
    int fd = open(videos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto part = below.begin(); fd >= 0 && part != below.end(); ++part) {
        if (*part == "." || part->empty())
            continue;
        const int next = openat(fd, part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        fd = next;
        errno = error;
    }
    if (fd < 0 && errno != ENOENT)
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is behind a link, or not a folder: {}", fn, plrLogText(folder),
            strerror(errno));
    return fd;
}

int plrOpenFolderOf(const QString& folder)
{
    if (!belowVideos(folder).below.empty())
        return plrOpenOwnFolder(folder);
    const int fd = open(folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        XLOGE(XLOG_MOD_PLR, "[{}] cannot open {}: {}", "workFile", plrLogText(folder), strerror(errno));
    return fd;
}

QString plrDescriptorPath(int fd) { return QStringLiteral("/proc/self/fd/%1").arg(fd); }

PlrWorkFile::PlrWorkFile(const QString& path)
    : mPath(path)
{
    const QFileInfo info(path);
    mName = info.fileName().toStdString();
    mFolder = plrOpenFolderOf(info.path());
    if (mFolder < 0)
        return;
    const int rc = xfileCreateNewAt(mFolder, mName, true, &mFd);
    if (rc == 0)
        return;
    mFd = -1;
    if (rc == XERR_EXIST)
        XLOGE(XLOG_MOD_PLR, "[{}] refused: a link or no file stands at {}; it is left as it is", "workFile",
            plrLogText(path));
    else
        XLOGE(XLOG_MOD_PLR, "[{}] cannot make {}: {}", "workFile", plrLogText(path), strerror(rc));
}

PlrWorkFile::~PlrWorkFile()
{
    if (mFd >= 0) {
        // unlinkat takes the name alone, whatever stands there.
        if (!mKeep)
            unlinkat(mFolder, mName.c_str(), 0);
        close(mFd);
    }
    if (mFolder >= 0)
        close(mFolder);
}

QString PlrWorkFile::ffmpegPath() const { return plrDescriptorPath(mFd); }

int64_t PlrWorkFile::size() const
{
    struct stat st;
    return mFd >= 0 && fstat(mFd, &st) == 0 ? int64_t(st.st_size) : 0;
}

bool PlrWorkFile::named() const
{
    struct stat own, at;
    return mFd >= 0 && fstat(mFd, &own) == 0 && fstatat(mFolder, mName.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0
        && own.st_dev == at.st_dev && own.st_ino == at.st_ino;
}

bool PlrWorkFile::moveTo(const QString& target)
{
    if (mFd < 0)
        return false;
    // One put in its place meanwhile (a link) is never moved to where the
    // player's file belongs.
    if (!named()) {
        XLOGE(XLOG_MOD_PLR, "[{}] refused: {} is no longer the file the player made; it is left as it is",
            "workFile", plrLogText(mPath));
        mKeep = true;
        return false;
    }
    const QFileInfo info(target);
    const bool here = QFileInfo(mPath).absolutePath() == info.absolutePath();
    const int folder = here ? mFolder : plrOpenFolderOf(info.path());
    const bool moved
        = folder >= 0 && renameat(mFolder, mName.c_str(), folder, info.fileName().toStdString().c_str()) == 0;
    if (!moved)
        XLOGI(XLOG_MOD_PLR, "Failed to rename the file from {} to {}: {}", plrLogText(mPath),
            plrLogText(target), strerror(errno));
    if (!here && folder >= 0)
        close(folder);
    mKeep = mKeep || moved;
    return moved;
}

bool plrIsOwnDirectory(const QString& folder)
{
    const int fd = plrOpenOwnFolder(folder);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool plrIsWorkFileName(const QString& name)
{
    static const QString stem = QStringLiteral("\\d{4}-\\d\\d-\\d\\d-\\d{6}(-\\d+)?");
    static const QRegularExpression own(
        QStringLiteral("^(zq5_video\\.mp4|ffmpeg\\.log|concat\\.txt"
                       "|zq5_seg_\\d{14}\\.mp4(\\.mp4)?|no-audio-%1\\.mp4|%1\\.wav"
                       "|\\.(zq5_seg_\\d{14}\\.mp4|no-audio-%1)\\.work\\.mp4)$")
            .arg(stem));
    return own.match(name).hasMatch();
}

namespace {

// Removes the work file name in the open folder dir (folder: its path, for
// the log); a folder, or a name that is not the recorder's, stays.
bool removeWorkFile(int dir, const QString& folder, const std::string& name, const char* fn)
{
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(name);
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    if (!plrIsWorkFileName(QString::fromStdString(name))) {
        XLOGW(XLOG_MOD_PLR, "[{}] not a file of the recorder's, left alone:{}", fn, plrLogText(path));
        return false;
    }
    // unlinkat removes a link itself, never what it points to.
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to remove file:{}", fn, plrLogText(path));
        return false;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] Removed file:{}", fn, plrLogText(path));
    return true;
}

} // namespace

bool plrClearDirectory(const QString& folder)
{
    static constexpr const char* fn = "clearDirectory";
    const int dir = plrOpenOwnFolder(folder);
    if (dir < 0) {
        if (errno != ENOENT)
            return false;
        XLOGI(XLOG_MOD_PLR, "[{}] Directory does not exist:{}", fn, plrLogText(folder));
        return true;
    }
    DIR* listing = fdopendir(dup(dir));
    std::vector<std::string> names;
    while (const dirent* entry = listing ? readdir(listing) : nullptr)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    if (listing)
        closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        removeWorkFile(dir, folder, name, fn);
    close(dir);
    return true;
}

bool plrRemoveWorkFile(const QString& path)
{
    const QFileInfo info(path);
    const int dir = plrOpenOwnFolder(info.path());
    if (dir < 0)
        return errno == ENOENT;
    const bool removed = removeWorkFile(dir, info.path(), info.fileName().toStdString(), "removeWorkFile");
    close(dir);
    return removed;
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
    if (xfileCopy(source.toStdString(), target.toStdString()) != 0) {
        XLOGI(XLOG_MOD_PLR, "[{}] Failed to copy file", fn);
        return false;
    }
    return true;
}

bool plrCopyFile(const QString& source, const QString& target)
{
    if (xfileCopy(source.toStdString(), target.toStdString()) == 0) {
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
