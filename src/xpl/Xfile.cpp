/*
 * Wraps the Linux file calls in functions that return 0 or an XERR code and hand handles, sizes
 * and counts back through pointers. Whole-file saves go through XfileAtomic: open creates a
 * temporary file, write or writeFrom fills it, and commit flushes it and renames it over the
 * target, so a reader sees the old content or the new, not a part. xfileCopy and xfileWriteAtomic
 * run that sequence themselves. The first error sticks to the object: later calls return it, and
 * the temporary file is removed.
 */
#include "xpl/Xfile.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Largest count handed to one read or write by the *All loops.
constexpr int64_t kChunk = 1 << 30;

// errno of the failed call as an XERR code (the numbering is the same); a
// call that failed without setting errno still reports a failure.
int lastError() { return errno != 0 ? errno : XERR_FAILURE; }

// path taken in the open folder folderFd (AT_FDCWD: as it is).
int openRawAt(int folderFd, const char* path, int flags, mode_t mode = 0666)
{
    int fd;
    do {
        fd = openat(folderFd, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openRaw(const char* path, int flags, mode_t mode = 0666)
{
    return openRawAt(AT_FDCWD, path, flags, mode);
}

// Not repeated on EINTR: Linux has freed the descriptor by then, and a second close could hit one
// that another thread has just opened.
int closeRaw(int fd) { return close(fd) == 0 ? 0 : lastError(); }

// Copies with copy_file_range where the file systems allow it, else with
// read/write.
int copyContents(int in, int out)
{
    // Turned off at most once and for the rest of the copy. Both ways use and advance the files'
    // own offsets, so read and write go on where copy_file_range stopped.
    bool useCopyRange = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n;
        if (useCopyRange) {
            n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useCopyRange = false;
                continue;
            }
        } else {
            n = read(in, buffer, sizeof(buffer));
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        return w < 0 ? lastError() : XERR_IO;
                    done += w;
                }
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return 0;
    }
}

} // namespace

int xfileOpen(XfileHandle* handle, const std::string& path, int mode)
{
    int flags;
    switch (mode) {
    case XFILE_MODE_READ:
        flags = O_RDONLY;
        break;
    case XFILE_MODE_READ_WRITE:
        flags = O_RDWR | O_CREAT;
        break;
    case XFILE_MODE_APPEND:
        flags = O_WRONLY | O_APPEND | O_CREAT;
        break;
    case XFILE_MODE_TRUNCATE:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    case XFILE_MODE_EXISTING:
        flags = O_RDWR;
        break;
    default:
        return XERR_INVAL;
    }
    if (mode != XFILE_MODE_READ) {
        // A failure here shows as the open's own error below.
        const size_t slash = path.rfind('/');
        // "a/b/c.txt" gives the folder "a/b". A bare name or a file directly under / has no folder
        // to create.
        if (slash != std::string::npos && slash > 0) {
            const std::string folder = path.substr(0, slash);
            if (xfileExists(folder) != 0)
                xfileMkdirs(folder);
        }
    }
    const int fd = openRaw(path.c_str(), flags);
    if (fd < 0)
        return lastError();
    if (mode == XFILE_MODE_READ) {
        // A folder opens read-only on Linux but is no file to read.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            return XERR_ISDIR;
        }
    }
    *handle = fd;
    return 0;
}

// The caller's handle keeps its number, which the system may give to another file, so it must not
// be used or closed again.
int xfileClose(XfileHandle* handle) { return closeRaw(*handle); }

int xfileRead(XfileHandle* handle, void* buffer, int count, int64_t* countRead)
{
    if (count < 0)
        return XERR_INVAL;
    ssize_t n;
    do {
        n = read(*handle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    *countRead = n;
    return 0;
}

// Repeats xfileRead until count bytes are in. Asking 10 bytes of a file with 6 left fills the
// first 6, then the read of 0 gives XERR_NODATA.
int xfileReadAll(XfileHandle* handle, void* buffer, int64_t count)
{
    if (count < 0)
        return XERR_INVAL;
    int64_t done = 0;
    while (done < count) {
        int64_t n = 0;
        const int err = xfileRead(
            handle, static_cast<char*>(buffer) + done, static_cast<int>(std::min(count - done, kChunk)), &n);
        if (err)
            return err;
        if (n == 0)
            return XERR_NODATA;
        done += n;
    }
    return 0;
}

int xfileWrite(XfileHandle* handle, const void* buffer, int count, int64_t* countWritten)
{
    if (count < 0)
        return XERR_INVAL;
    ssize_t n;
    do {
        n = write(*handle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    *countWritten = n;
    return 0;
}

// Repeats xfileWrite, since one call may take only a part. Pieces are capped at kChunk, 1 GiB, so
// that the cast to int can't overflow. After an error the bytes already written stay in the file.
int xfileWriteAll(XfileHandle* handle, const void* buffer, int64_t count)
{
    if (count < 0)
        return XERR_INVAL;
    int64_t done = 0;
    while (done < count) {
        int64_t n = 0;
        const int err = xfileWrite(handle, static_cast<const char*>(buffer) + done,
            static_cast<int>(std::min(count - done, kChunk)), &n);
        if (err)
            return err;
        if (n == 0)
            return XERR_IO;
        done += n;
    }
    return 0;
}

int xfileSeek(XfileHandle* handle, int64_t distance, int method, int64_t* newPosition)
{
    int whence;
    switch (method) {
    case XFILE_SEEK_SET:
        whence = SEEK_SET;
        break;
    case XFILE_SEEK_CUR:
        whence = SEEK_CUR;
        break;
    case XFILE_SEEK_END:
        whence = SEEK_END;
        break;
    default:
        return XERR_INVAL;
    }
    const off_t position = lseek(*handle, static_cast<off_t>(distance), whence);
    if (position < 0)
        return lastError();
    *newPosition = position;
    return 0;
}

int xfileGetSize(XfileHandle* handle, int64_t* size)
{
    struct stat st;
    if (fstat(*handle, &st) != 0)
        return lastError();
    *size = st.st_size;
    return 0;
}

int xfileGetSizeByPath(const std::string& path, int64_t* size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return lastError();
    *size = st.st_size;
    return 0;
}

// 0 means the path exists, so the result reads the other way round from a bool. Links are
// followed: a link whose target is gone gives XERR_NOENT.
int xfileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? 0 : lastError();
}

int xfileFlush(const std::string& path)
{
    // fsync needs no write access on Linux, so read-only files flush too.
    const int fd = openRaw(path.c_str(), O_RDONLY);
    if (fd < 0)
        return lastError();
    const int err = fsync(fd) == 0 ? 0 : lastError();
    const int closeErr = closeRaw(fd);
    return err ? err : closeErr;
}

// The content is flushed before the rename, so that the new name leads to data already on disk. A
// failed flush is only logged and the rename still goes ahead.
int xfileMove(const std::string& from, const std::string& to)
{
    const int err = xfileFlush(from);
    if (err)
        XLOGW(XLOG_MOD_XFILE, "Error in flushing file {} to disk. Error = {}", from, err);
    return xfileRename(from, to);
}

int xfileRename(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
}

int xfileRenameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel tests for an existing target and renames in one step, so no file can slip in
    // between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return lastError();
    // A file system without the flag: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return lastError();
    // link refuses an existing target, which keeps the no-replace rule. If the old name can't be
    // removed, the new one is taken back, with the error saved before unlink changes errno.
    if (unlink(from.c_str()) != 0) {
        const int err = lastError();
        unlink(to.c_str());
        return err;
    }
    return 0;
}

int xfileCopy(const std::string& from, const std::string& to, const XfileCopyOptions& options)
{
    // Without blocking: a FIFO or a device never holds up the open, and is
    // refused below.
    const int in = openRaw(from.c_str(), O_RDONLY | O_NONBLOCK | (options.followSource ? 0 : O_NOFOLLOW));
    if (in < 0)
        return lastError();
    struct stat st;
    int err = 0;
    if (fstat(in, &st) != 0)
        err = lastError();
    else if (S_ISDIR(st.st_mode))
        err = XERR_ISDIR;
    else if (!S_ISREG(st.st_mode))
        err = XERR_INVAL; // devices and pipes are no files to copy
    else if (struct stat at; !options.replace && lstat(to.c_str(), &at) == 0)
        err = XERR_EXIST; // refused before the copy; the rename holds to it too
    // The copy goes through XfileAtomic, so an error halfway leaves the target as it was. The
    // source's permission bits are used to create the temporary file.
    if (err == 0) {
        XfileAtomicOptions atomic;
        atomic.mode = st.st_mode & 07777;
        atomic.noReplace = !options.replace;
        XfileAtomic copy;
        err = copy.open(to, atomic);
        if (err == 0)
            err = copy.writeFrom(in);
        if (err == 0)
            err = copy.commit();
    }
    close(in);
    return err;
}

int xfileMoveAcross(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return lastError();
    XfileCopyOptions options;
    // Set to act like rename, which replaces the target. With followSource off a symbolic link
    // isn't copied as the file it points to; it fails with XERR_LOOP.
    options.replace = true;
    options.followSource = false;
    if (const int err = xfileCopy(from, to, options); err != 0)
        return err;
    // The file is in place; a source that cannot go is only a leftover.
    if (const int err = xfileDelete(from); err != 0)
        XLOGW(XLOG_MOD_XFILE, "moved {} by a copy, but cannot remove it: {}", from, err);
    return 0;
}

int xfileCreateNewAt(int folderFd, const std::string& name, bool replaceFile, XfileHandle* handle)
{
    if (name.empty())
        return XERR_INVAL;
    struct stat st;
    // Only a regular file is removed; a folder or a link stays and makes the open below fail with
    // XERR_EXIST. ENOENT means that the file went away in the meantime, which serves as well.
    if (replaceFile && fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
        return lastError();
    const int fd = openRawAt(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? XERR_EXIST : lastError();
    *handle = fd;
    return 0;
}

int xfileHardLink(const std::string& existing, const std::string& link)
{
    return ::link(existing.c_str(), link.c_str()) == 0 ? 0 : lastError();
}

int xfileDelete(const std::string& path)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return lastError();
}

int xfileMkdir(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    const int err = lastError();
    // An existing folder, or a link to one, counts as success; another kind of file under that
    // name keeps XERR_EXIST.
    if (err == XERR_EXIST) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
    }
    return err;
}

int xfileMkdirs(const std::string& path)
{
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return ec.value() ? ec.value() : XERR_FAILURE;
    // Walk the components as the kernel resolves them (no lexical ".."
    // folding, which symbolic links would make wrong).
    std::string running;
    // "/a/./b/" is walked as /a and /a/b. A folder that another process makes between the test and
    // xfileMkdir is no error, as xfileMkdir accepts it.
    for (const fs::path& component : full) {
        const std::string& part = component.native();
        if (part.empty() || part == "." || part == "/")
            continue;
        running += '/';
        running += part;
        if (xfileExists(running) != 0) {
            const int err = xfileMkdir(running);
            if (err)
                return err;
        }
    }
    return 0;
}

int xfileRemoveDir(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : lastError(); }

// Works on the text alone once the path is absolute, so the file need not exist; "/a/b/../c"
// becomes "/a/c" without looking whether b is a link.
int xfileFullPath(const std::string& path, std::string* fullPath)
{
    if (path.empty())
        return XERR_NOENT;
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return ec.value() ? ec.value() : XERR_FAILURE;
    *fullPath = full.lexically_normal().string();
    return 0;
}

// ---- Saving a file whole ----

namespace {

// Where a chain of symbolic links from path ends (path itself when it is no
// link); a chain that does not end within 128 links is not followed.
std::string linkEnd(const std::string& path)
{
    fs::path at(path);
    for (int depth = 0; depth < 128; ++depth) {
        std::error_code ec;
        // A missing file is no link, so a link to a file not yet there ends at that file's path,
        // where a save can create it.
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            return at.string();
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return path;
        // A relative link counts from the folder that holds it: /d/cur pointing to v2/f leads to
        // /d/v2/f.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

} // namespace

XfileAtomic::~XfileAtomic()
{
    if (handle_ != XFILE_INVALID_HANDLE)
        close(handle_);
    if (!temp_.empty() && !committed_)
        unlink(temp_.c_str());
}

// Callers work out err before this runs, since close and unlink may change errno. A set err_ makes
// later calls return at once, so step_ keeps the first failure.
int XfileAtomic::fail(const char* step, int err)
{
    step_ = step;
    err_ = err;
    if (handle_ != XFILE_INVALID_HANDLE) {
        close(handle_);
        handle_ = XFILE_INVALID_HANDLE;
    }
    if (!temp_.empty() && !committed_)
        unlink(temp_.c_str());
    return err;
}

int XfileAtomic::open(const std::string& pathGiven, const XfileAtomicOptions& options)
{
    if (err_)
        return err_;
    if (!temp_.empty())
        return fail(XFILE_STEP_CREATE, XERR_INVAL); // one save an object
    // The later rename would replace a link itself; following it first makes the save replace the
    // file at its end.
    const std::string path = options.followLink ? linkEnd(pathGiven) : pathGiven;
    path_ = path;
    previous_ = options.previousPath;
    noReplace_ = options.noReplace;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    const auto mode = static_cast<mode_t>(options.mode & 07777);
    int fd = -1;
    if (!options.tempPath.empty()) {
        // A leftover under this name is removed so that O_EXCL can succeed. temp_ is set only
        // after this object has created the file, so fail doesn't delete one it didn't make.
        if (unlink(options.tempPath.c_str()) != 0 && errno != ENOENT)
            return fail(XFILE_STEP_CREATE, lastError());
        fd = openRaw(options.tempPath.c_str(), flags, mode);
        if (fd >= 0)
            temp_ = options.tempPath;
    } else {
        // The temporary file lies beside the target because rename can't cross file systems. For
        // cfg.json in process 1234 the first name is .cfg.json.tmp1234-0; a name already taken
        // moves on to the next, up to 100 tries.
        const fs::path target(path);
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const std::string name = "." + target.filename().string() + ".tmp" + std::to_string(getpid())
                + "-" + std::to_string(attempt);
            const std::string candidate = (dir / name).string();
            fd = openRaw(candidate.c_str(), flags, mode);
            if (fd >= 0)
                temp_ = candidate;
            else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return fail(XFILE_STEP_CREATE, lastError());
    handle_ = fd;

    struct stat st;
    // fchmod isn't cut by the umask, unlike the mode given at creation. It runs before data is
    // written; without an old file the creation mode stands.
    if (options.keepMode && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && fchmod(fd, st.st_mode & 07777) != 0)
        return fail(XFILE_STEP_PERMISSIONS, lastError());
    return 0;
}

int XfileAtomic::write(std::string_view data)
{
    if (err_)
        return err_;
    if (handle_ == XFILE_INVALID_HANDLE)
        return fail(XFILE_STEP_WRITE, XERR_BADF);
    if (const int err = xfileWriteAll(&handle_, data.data(), static_cast<int64_t>(data.size())); err != 0)
        return fail(XFILE_STEP_WRITE, err);
    return 0;
}

int XfileAtomic::writeFrom(int fd)
{
    if (err_)
        return err_;
    if (handle_ == XFILE_INVALID_HANDLE)
        return fail(XFILE_STEP_WRITE, XERR_BADF);
    if (const int err = copyContents(fd, handle_); err != 0)
        return fail(XFILE_STEP_WRITE, err);
    return 0;
}

// Flushes before commit renames, so that the target's name isn't given to content still missing on
// disk. It may be called ahead of commit, which then finds no handle but a temp_ and goes on.
int XfileAtomic::finish()
{
    if (err_)
        return err_;
    if (handle_ == XFILE_INVALID_HANDLE)
        return temp_.empty() ? fail(XFILE_STEP_FLUSH, XERR_BADF) : 0; // finished before
    if (fsync(handle_) != 0)
        return fail(XFILE_STEP_FLUSH, lastError());
    // handle_ is cleared first so that fail doesn't close the same descriptor again.
    const int fd = handle_;
    handle_ = XFILE_INVALID_HANDLE;
    if (close(fd) != 0)
        return fail(XFILE_STEP_CLOSE, lastError());
    return 0;
}

int XfileAtomic::commit()
{
    if (const int err = finish(); err != 0)
        return err;
    // Keeps the present file as previous_ through a second hard link, so path_ isn't without a
    // file meanwhile. The link is made under a side name and renamed, which replaces an older
    // previous_ in one step. A failure here doesn't stop the save.
    if (!previous_.empty() && xfileExists(path_) == 0) {
        const std::string link = previous_ + "-tmp";
        unlink(link.c_str());
        if (::link(path_.c_str(), link.c_str()) == 0 && rename(link.c_str(), previous_.c_str()) != 0)
            unlink(link.c_str());
    }
    if (noReplace_) {
        if (const int err = xfileRenameNoReplace(temp_, path_); err != 0)
            return fail(XFILE_STEP_REPLACE, err);
    } else if (rename(temp_.c_str(), path_.c_str()) != 0) {
        return fail(XFILE_STEP_REPLACE, lastError());
    }
    committed_ = true;

    const fs::path target(path_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // The rename is an entry in the folder, so the folder is flushed too. The new content is in
    // place already, so a failure is only logged.
    const int dfd = openRaw(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const int err = dfd < 0 ? lastError() : fsync(dfd) == 0 ? 0 : lastError();
    if (dfd >= 0)
        close(dfd);
    if (err)
        XLOGW(XLOG_MOD_XFILE, "Error in flushing folder {} to disk. Error = {}", dir, err);
    return 0;
}

int xfileWriteAtomic(const std::string& path, std::string_view data, const XfileAtomicOptions& options,
    const char** failedStep)
{
    XfileAtomic save;
    int err = save.open(path, options);
    if (err == 0)
        err = save.write(data);
    if (err == 0)
        err = save.commit();
    // Set on success too, from whatever the object has recorded.
    if (failedStep)
        *failedStep = save.failedStep();
    return err;
}
