#pragma once
// Host files into the guest through the shared folder (the folder the
// guest sees too): APK installs and file imports.
//
//   plrInstallApk("/home/u/game.apk", false, attemptId, "apk_dragdrop");
//   plrImportFilesToGuest({ "/home/u/a.png", "/home/u/b.mp4" });
//
// An install puts the package into the shared folder under a fresh name
// ("Kbo-" + a millisecond clock value + the file's name), as a hard link or
// else a copy, records it as a pending install and asks the guest to
// install it (guest call InstallApk); the guest's answer finishes it
// (plrOnInstallApkCompletedHcall). An import makes a fresh staging folder
// ("Kbo-" + the clock value) with the files linked or copied into it and
// names it to the guest (ImportFiles); plrOnImportFilesCompletedHcall ends it.
//
// Only regular files are taken (a folder, device or pipe is refused, logged);
// an APK must be a zip archive that holds "AndroidManifest.xml", an XAPK a
// zip archive. Names are strictly increasing, so two requests never share
// one; links, copies and folders are made exclusively and nothing that was
// already in the shared folder is ever deleted; a failed copy removes its
// partial file. A file-system error ends the request with a log line.
//
// Both run on the caller's thread (a large copy blocks it); window work is
// queued to the GUI thread.

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

void plrInstallApk(const std::string& apkFilePath, bool initedFromBridge, const std::string& attemptId,
    const std::string& source);

// plrInstallApk on a detached worker thread, so that the caller (the IPC
// server thread, the command-line action) is not held up by a copy.
void plrInstallApkOnWorker(const std::string& apkFilePath, bool initedFromBridge,
    const std::string& attemptId, const std::string& source);
// Waits until no install worker runs; false when timeout passed first.
bool plrWaitInstallWorkersForTest(std::chrono::milliseconds timeout);

// The files (UTF-8 host paths of regular files) into the guest's media.
void plrImportFilesToGuest(const std::vector<std::string>& files);

// The low-disk dialog of installs and imports with its text: "Okay", "Exit
// KestraBox" (stops the player) and the "Learn more" help article.
void plrShowLowDiskDialog(const QString& description);

// The bytes an install needs free on the data directory's volume: the
// larger of 2 GiB and the APK's size times 2 (linked) or 3 (copied).
uintmax_t plrInstallRequiredSpace(uintmax_t apkSize, bool linked);

// The next value of the staging clock: the steady clock in milliseconds,
// but always above the last value handed out.
int64_t plrNextStagingMs();

// Whether the file at path is a zip archive (for an APK: one holding
// "AndroidManifest.xml"). Reads the archive's central directory.
bool plrIsPackageArchive(const std::filesystem::path& path, bool apk);

// The space available to the user on the volume of path; the seam lets
// tests answer (null restores std::filesystem::space).
uintmax_t plrAvailableSpace(const std::filesystem::path& path, std::error_code& ec);
using PlrSpaceQuery = std::function<uintmax_t(const std::filesystem::path&, std::error_code&)>;
void plrSetSpaceQueryForTest(PlrSpaceQuery query);
