#pragma once
// File functions over UTF-8 paths. Every result is an XERR code, 0 for
// success; on Linux the XERR numbering is the errno numbering, so a failed
// call returns its errno. Nothing here throws.
//
// A handle is a file descriptor held in a variable of the caller; the
// functions take the variable's address. xfileOpen stores a new handle there
// (nothing on failure); xfileClose closes it but does not clear the variable.
// Every handle is opened close-on-exec, so child processes never inherit it.
// A file may be renamed or deleted while open (the log rotation relies on it).

#include <cstdint>
#include <string>
#include <string_view>

using XfileHandle = int;
inline constexpr XfileHandle XFILE_INVALID_HANDLE = -1;

// Open modes.
enum : int {
    XFILE_MODE_READ = 1, // read only; a missing file fails
    XFILE_MODE_READ_WRITE = 2, // read and write; opened or created
    XFILE_MODE_APPEND = 3, // append only, every write goes to the end; opened or created
    XFILE_MODE_TRUNCATE = 4, // read and write; emptied or created
    XFILE_MODE_EXISTING = 5, // read and write; a missing file fails
};

// Seek origins.
enum : int {
    XFILE_SEEK_SET = 0,
    XFILE_SEEK_CUR = 1,
    XFILE_SEEK_END = 2,
};

// Unless the mode is XFILE_MODE_READ, first creates the file's missing folder
// (the part of the path before its last "/") with xfileMkdirs.
int xfileOpen(XfileHandle* handle, const std::string& path, int mode);
int xfileClose(XfileHandle* handle);

// One read of up to count bytes; 0 bytes read with success is the end of file.
int xfileRead(XfileHandle* handle, void* buffer, int count, int64_t* countRead);
// Reads exactly count bytes; a file that ends first gives XERR_NODATA.
int xfileReadAll(XfileHandle* handle, void* buffer, int64_t count);
// One write of up to count bytes.
int xfileWrite(XfileHandle* handle, const void* buffer, int count, int64_t* countWritten);
// Writes exactly count bytes.
int xfileWriteAll(XfileHandle* handle, const void* buffer, int64_t count);

int xfileSeek(XfileHandle* handle, int64_t distance, int method, int64_t* newPosition);
int xfileGetSize(XfileHandle* handle, int64_t* size);
int xfileGetSizeByPath(const std::string& path, int64_t* size);

// 0 when a file or folder exists at the path, else the look-up's XERR
// (XERR_NOENT for a missing one).
int xfileExists(const std::string& path);

// Flushes the file's data to disk (open, fsync, close).
int xfileFlush(const std::string& path);
// Flushes the source (a failure is logged as a warning under XFILE and the
// move goes on), then renames it over the target. The result is the rename's.
int xfileMove(const std::string& from, const std::string& to);
// Renames or moves a file, replacing an existing target.
int xfileRename(const std::string& from, const std::string& to);
// Renames a file unless something stands at the target (XERR_EXIST): never
// replaces anything. Where the file system has no such rename, a second
// name is made (link) and the first removed.
int xfileRenameNoReplace(const std::string& from, const std::string& to);
// How xfileCopy treats the two names.
struct XfileCopyOptions {
    // Whatever stands at the target (a file, a link itself, never what it
    // leads to) is replaced; otherwise an existing target fails the copy
    // with XERR_EXIST and stays as it is.
    bool replace = false;
    // A link at the source is followed (a file the user chose may be one);
    // otherwise it fails the copy with XERR_LOOP.
    bool followSource = true;
};
// Copies a regular file through a work file of its own: the content goes
// into a file made anew beside the target (XfileAtomic: O_EXCL |
// O_NOFOLLOW, under a hidden temporary name), which is flushed and renamed
// into place once whole. No partial copy ever stands at the target's name,
// and nothing there, a link above all, is ever written through or followed.
// The copy takes the source's permissions (less the umask). XERR_ISDIR for
// a folder, XERR_INVAL for anything else that is no regular file.
int xfileCopy(const std::string& from, const std::string& to, const XfileCopyOptions& options = {});
// Moves a file, also to another file system: a rename where it can be (a
// link at the source moves as the link), otherwise (EXDEV) an xfileCopy
// that replaces the target and follows no link at the source, then the
// source deleted. Replaces whatever stands at the target, a link itself.
int xfileMoveAcross(const std::string& from, const std::string& to);
// A file made anew for writing that no link leads to: name in the open
// folder folderFd (AT_FDCWD: name is a path taken as it is), created with
// O_CREAT | O_EXCL | O_NOFOLLOW and opened read and write (permissions 0666
// less the umask), so that whatever stands at the name is never written,
// truncated or followed. With replaceFile a regular file there (a leftover
// the caller owns by its name) is removed first, only its name; anything
// else there, a link above all, fails with XERR_EXIST and stays as it is.
// The folder is not made.
int xfileCreateNewAt(int folderFd, const std::string& name, bool replaceFile, XfileHandle* handle);
int xfileHardLink(const std::string& existing, const std::string& link);
// A missing file counts as deleted.
int xfileDelete(const std::string& path);
// An existing folder counts as created; an existing file is XERR_EXIST.
int xfileMkdir(const std::string& path);
// Creates the folder and every missing folder above it.
int xfileMkdirs(const std::string& path);
// Removes an empty folder.
int xfileRemoveDir(const std::string& path);
// The absolute, lexically normalised form of a path against the current folder.
int xfileFullPath(const std::string& path, std::string* fullPath);

// ---- Saving a file whole ----
//
// XfileAtomic writes a file's new content under a temporary name beside it
// and puts it in place only once every byte is written and flushed to disk: a
// failure at any step (a full disk, a crash, a power loss) leaves the old file
// as it was, and a reader sees the old file or the new one, never a part.
//
//     XfileAtomic save;
//     int rc = save.open(path, options);
//     if (rc == 0)
//         rc = save.write(text); // as often as needed
//     if (rc == 0)
//         rc = save.commit();
//
// Every call returns 0 or the XERR of the step that failed; after a failure
// the later calls do nothing and return it again. The temporary file is
// deleted at the failure, or when the object goes without a commit. No folder is
// created: the target's folder must exist.

struct XfileAtomicOptions {
    // The temporary file, where a file's design names one ("-temp", "-tmp");
    // a stale file of that name is deleted and the file made anew. Empty: a
    // new name ".NAME.tmpPID-N" in the target's folder.
    std::string tempPath;
    // Permissions of the new file, less the umask.
    unsigned mode = 0666;
    // The new file takes the permissions of the regular file it replaces
    // (mode then only counts for a new file).
    bool keepMode = false;
    // Where a file's design keeps the previous content ("-prev"): once the
    // new file is on disk, the file it replaces becomes this copy (a hard
    // link renamed over the old copy, so that one of them exists at every
    // moment). Best effort: a copy that cannot be made fails no save.
    std::string previousPath;
    // A symbolic link at the target is followed (link by link, also to a
    // target not there yet): the file it leads to is replaced and the link
    // stays. Otherwise the link itself is replaced.
    bool followLink = false;
    // The commit never replaces anything: a target that exists by then
    // fails it with XERR_EXIST (the step XFILE_STEP_REPLACE) and stays.
    bool noReplace = false;
};

// The steps XfileAtomic::failedStep names. A caller that words its message
// by the step compares the pointer with these (the texts are for logs).
inline constexpr const char* XFILE_STEP_CREATE = "cannot create temporary file";
inline constexpr const char* XFILE_STEP_PERMISSIONS = "cannot set permissions";
inline constexpr const char* XFILE_STEP_WRITE = "cannot write";
inline constexpr const char* XFILE_STEP_FLUSH = "cannot flush";
inline constexpr const char* XFILE_STEP_CLOSE = "cannot close";
inline constexpr const char* XFILE_STEP_REPLACE = "cannot replace";

class XfileAtomic {
public:
    XfileAtomic() = default;
    ~XfileAtomic();
    XfileAtomic(const XfileAtomic&) = delete;
    XfileAtomic& operator=(const XfileAtomic&) = delete;

    // Creates the temporary file for path.
    int open(const std::string& path, const XfileAtomicOptions& options = {});
    // Appends data, all of it.
    int write(std::string_view data);
    // Appends what is left to read of the open file fd, to its end.
    int writeFrom(int fd);
    // Flushes the temporary file to disk and closes it; commit does it when
    // it was not done (a caller that must act between the two calls it).
    int finish();
    // Keeps the previous copy where asked, renames the temporary file over
    // the target, then flushes the folder so
    // that the new name survives a power loss (a failure of that last flush
    // is logged as a warning under XFILE: the new file is in place).
    int commit();

    // What failed, one of the XFILE_STEP_ texts; null while nothing failed.
    const char* failedStep() const { return step_; }
    const std::string& tempPath() const { return temp_; }

private:
    int fail(const char* step, int err);

    std::string path_;
    std::string temp_;
    std::string previous_;
    XfileHandle handle_ = XFILE_INVALID_HANDLE;
    const char* step_ = nullptr;
    int err_ = 0;
    bool committed_ = false;
    bool noReplace_ = false;
};

// The whole of data as the file's content, through XfileAtomic; the step
// that failed (XfileAtomic::failedStep) in *failedStep when it is given.
int xfileWriteAtomic(const std::string& path, std::string_view data, const XfileAtomicOptions& options = {},
    const char** failedStep = nullptr);
