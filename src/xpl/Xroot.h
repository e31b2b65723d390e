#pragma once
// The product's machine-wide root folder.
//
// Everything the product's processes share lives below one folder:
//   registry/   the registry hives (mode 0700)
//   run/        locks, sockets, shared memory, host-actions.log (mode 0700)
//   data/       the default data directory
// KBO_ROOT names the folder; without it the root is $HOME/.kestrabox. A test
// points KBO_ROOT at a fresh temporary folder and is then isolated from every
// other test and from the user's own files.
//
// Each function creates its folder on demand (the parents too) and returns its
// absolute path. A private folder (registry/, run/ and those below run/) must
// be a real folder owned by this user; one that is not (another user's, or a
// symbolic link) is refused: the function logs it and returns an empty path,
// which every caller treats as failure. A private folder with group or other
// access is tightened to 0700.

#include <filesystem>
#include <string>
#include <string_view>

// The root folder; empty when it cannot be made.
std::filesystem::path xplRootDir();

// root/registry (0700).
std::filesystem::path xplRegistryDir();

// root/run (0700).
std::filesystem::path xplRunDir();

// root/run/NAME (0700), for one kind of runtime object: "locks", "pipes",
// "shm". NAME must be one plain path component; anything else gives an empty path.
std::filesystem::path xplRunSubDir(std::string_view name);

// Why the private folders cannot serve this process: the first of
// registry/, run/, run/locks, run/pipes and run/shm that exists and is
// refused, as "<folder>: it is a symbolic link", "<folder>: it is not a
// folder" or "<folder>: it belongs to uid N, not to this user (uid M)";
// empty when none is. Creates nothing below the root.
std::string xplRefusedPrivateDir();

// root/data: the data directory the set-up step registers by default.
std::filesystem::path xplDefaultDataDir();

// root/run/host-actions.log (the file itself is not created here).
std::filesystem::path xplHostActionLogPath();

// Records a request to act on the host machine (restart, elevation, driver
// load, group change...) that the player never carries out on Linux: one line
// "<local time> pid <pid> <text>" appended to host-actions.log. The text is
// escaped as a log field is (XlogEscape.h), so one request is always one line
// and holds no control. 0 or an XERR.
int xplHostAction(std::string_view text);
