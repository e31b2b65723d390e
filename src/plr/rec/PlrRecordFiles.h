#pragma once
// Where the recordings live, and the small folder and file routines the
// recorder's pieces share.
//
// The instance's recordings folder is the user's Videos folder +
// "/KestraBox-" + instance; its "Moments" hold the finished moments, and the
// recorder's work goes into its "Segments" (ffmpeg's rolling segments) and
// "Temp" (copies, cuts, audio, the one-file recording). plrInitMediaGallery
// sets the two folders once; any thread reads them.
//
// The routines keep no state and log under their own names; none throws.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

// The instance's recordings folder and its "Moments" subfolder; empty until
// the gallery is set up.
struct PlrMediaFolders {
    std::filesystem::path recordingsDir;
    std::filesystem::path momentsDir;
};
PlrMediaFolders plrMediaFolders();
// plrInitMediaGallery sets them; tests put their own.
void plrSetMediaFolders(PlrMediaFolders folders);

// The recorder's own folders are the recordings folder and those below it
// (Temp, Segments, Moments). The user's Videos folder, which holds them, is
// taken as it is (it may well be a link to another disk); below it no link
// is ever followed, wherever on the way it is: a link there could lead the
// recorder to empty a folder that is not its own.
//
// Opens such a folder for reading without following a link below the
// Videos folder: its descriptor (the caller closes it), or -1 with errno
// ENOENT (a part is missing), ELOOP or ENOTDIR (a part is a link or no
// folder; logged) or EXDEV (not below the Videos folder; logged).
int plrOpenOwnFolder(const QString& folder);
// Whether folder is a folder of the player's own: it exists and no link
// leads to it (see plrOpenOwnFolder; the refusal is logged).
bool plrIsOwnDirectory(const QString& folder);
// Whether name is one the recorder gives its work files in Temp and
// Segments: "zq5_video.mp4", "ffmpeg.log", "concat.txt", segments and their
// copies "zq5_seg_" + 14 digits + ".mp4" (merged: one more ".mp4"), cuts
// "no-audio-" + moment stem + ".mp4", moment sounds stem + ".wav", and the
// jobs' hidden work files of these ("." + name + ".work.mp4"). A moment
// stem is "yyyy-MM-dd-hhmmss", perhaps with "-" and a number.
bool plrIsWorkFileName(const QString& name);
// Deletes the recorder's work files (plrIsWorkFileName) in one of its own
// folders; anything else there stays (logged), and so do subfolders. A
// link among the files goes itself, never what it points to. True once
// done or when the folder is missing; false (nothing deleted) when it is
// behind a link.
bool plrClearDirectory(const QString& folder);
// Deletes one work file (plrIsWorkFileName) in one of the recorder's own
// folders, the same way; whether it is gone.
bool plrRemoveWorkFile(const QString& path);
// A file the recorder's ffmpeg writes, made by the player itself: in its
// folder (one of the recorder's own opened without following a link on the
// way, plrOpenOwnFolder; a folder outside them as it is), anew and never
// through a link (xfileCreateNewAt: a leftover file of the work name is
// replaced, while a link or anything else there refuses the file, logged).
// ffmpeg is handed the file by its descriptor (ffmpegPath), so it writes
// this file whatever comes to stand at its name meanwhile. Unless kept or
// moved into place, the file goes with the object.
class PlrWorkFile {
public:
    explicit PlrWorkFile(const QString& path);
    ~PlrWorkFile();
    PlrWorkFile(const PlrWorkFile&) = delete;
    PlrWorkFile& operator=(const PlrWorkFile&) = delete;

    bool valid() const { return mFd >= 0; }
    // Its descriptor (close-on-exec: a child that writes it is told to keep it).
    int fd() const { return mFd; }
    const QString& path() const { return mPath; }
    // What ffmpeg opens to write it: the descriptor's own name
    // ("/proc/self/fd/N", the child's copy of it), which leads to this file
    // and no other. It has no suffix: ffmpeg is told the format.
    QString ffmpegPath() const;
    // Its size now; 0 when not valid.
    int64_t size() const;
    // Its name still leads to this file (nothing was put in its place).
    bool named() const;
    // Renamed onto target (one rename: whatever stands there is replaced, a
    // link never followed); refused (logged, left as it is) when its name no
    // longer leads to this file. Whether done.
    bool moveTo(const QString& target);
    // Left in place when the object goes.
    void keep() { mKeep = true; }

private:
    QString mPath;
    std::string mName;
    int mFolder = -1;
    int mFd = -1;
    bool mKeep = false;
};
// The name of the descriptor fd a child process inherits ("/proc/self/fd/N").
QString plrDescriptorPath(int fd);
// A folder of the recorder's own (plrOpenOwnFolder) or, outside them, as
// it is: its descriptor, or -1 (logged).
int plrOpenFolderOf(const QString& folder);

// The folder and its missing parents; whether it exists afterwards.
bool plrEnsureDirectoryExists(const QString& folder);
// The folder of a file path (and its missing parents); whether it exists.
bool plrCreateDirectoryIfNotExists(const QString& filePath);
// Copies source to target, making target's folder; never over an existing
// file, nor through a link (xfileCopy makes the target anew).
bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target);
// Copies source to target; never over an existing file, nor through a link.
bool plrCopyFile(const QString& source, const QString& target);
// Moves source onto target in one rename (an existing target is replaced).
bool plrRenameFile(const QString& source, const QString& target);
// No hidden attribute here (a leading dot would rename the folder): whether
// the folder exists.
bool plrHideDirectory(const QString& folder);

// Outside text in a log line (paths, file and video names, ids, metadata,
// ffmpeg's messages): escaped (xlogEscape), so that a line feed or a
// control in it never forges a line of the log.
std::string plrLogText(const std::string& text);
std::string plrLogText(const QString& text);
std::string plrLogText(const std::filesystem::path& path);
