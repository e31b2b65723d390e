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

// Deletes the folder's files (not its subfolders and their content); a
// link among them goes, never what it points to. A folder that is itself a
// link is refused (false, nothing deleted): it would empty another folder.
bool plrClearDirectory(const QString& folder);
// The folder and its missing parents; whether it exists afterwards.
bool plrEnsureDirectoryExists(const QString& folder);
// Whether folder is a real folder of the player's own: one that exists and
// is no symbolic link (logged when it is one).
bool plrIsOwnDirectory(const QString& folder);
// The folder of a file path (and its missing parents); whether it exists.
bool plrCreateDirectoryIfNotExists(const QString& filePath);
// Copies source to target, making target's folder; never over an existing file.
bool plrCopyFileWithCreateDirectory(const QString& source, const QString& target);
// Copies source to target; never over an existing file.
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
