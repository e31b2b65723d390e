#pragma once
// Where the product's files are.
//
// The data directory ("UserDefinedDir") and the install directory
// ("InstallDir") are values of the product's registry key, written by the
// installer. They are read once per process and kept; a change of the
// registry during the run is not seen. A missing or unusable directory is a
// state the process cannot go on from: fatal stop at its first use.
//
// Paths are std::filesystem paths; the "Dir" texts are UTF-8 and end in "/".

#include <filesystem>
#include <string>
#include <string_view>

// The product's registry key (HKEY_LOCAL_MACHINE) and its two values.
inline constexpr const char* UTL_PRODUCT_REG_KEY = "SOFTWARE\\KestraBox_vyn";
inline constexpr const char* UTL_REG_DATA_DIR = "UserDefinedDir";
inline constexpr const char* UTL_REG_INSTALL_DIR = "InstallDir";

// The data directory as a path, exactly as registered. Stops the process
// unless it is an absolute path.
std::filesystem::path utlDataDir();

// The install directory as a path; the same check.
std::filesystem::path utlInstallDir();

// The data directory and the install directory when they are registered as
// absolute paths; empty otherwise, without stopping: for a process that must
// report a product that is not (or no longer) properly installed.
std::filesystem::path utlFindDataDir();
std::filesystem::path utlFindInstallDir();

// The data directory text with a "/" at its end. Stops the process when the
// value is missing or empty (a relative value passes here).
std::string utlGetDataDir();

// The install directory text, nothing appended. Stops the process when empty.
std::string utlGetInstallDir();

// Folders under the data directory: "Logs/", "Client/Assets/" and the folder
// shared with the guest, "Engine/UserData/SharedFolder/".
std::string utlGetLogDir();
std::string utlGetClientAssetsDir();
std::string utlGetSharedFolderDir();

// The player's log file, "Logs/Player.log" under the data directory.
std::string utlGetPlayerLogPath();

// The data disk in an instance's folder: "Data.vhdx", else "Data.vhd", else
// "Data.vdi" (the first that exists; "Data.vdi" when none does).
std::filesystem::path utlInstanceDataDisk(const std::filesystem::path& instanceDir);

// A name another side gives for a file of a known folder: one plain path
// component (not empty, ".", "..", and without "/", "\" or NUL), so that it
// never leads out of the folder.
bool utlIsPlainFileName(std::string_view name);

// utlIsPlainFileName, and when it is false an error line under module:
// "<caller>: refused <what> [<name, escaped>]: not one plain folder name".
bool utlCheckPlainFileName(int module, std::string_view name, const char* caller, const char* what);

// True when text names an absolute path (a root directory follows its root
// name), the check behind utlDataDir and utlInstallDir.
bool utlIsRootedDir(std::string_view text);

// The user's Documents, Pictures and Videos folders (XDG user directories),
// asked afresh on every call; empty when the system cannot tell.
std::filesystem::path utlGetDocumentsDir();
std::filesystem::path utlGetPicturesDir();
std::filesystem::path utlGetVideosDir();
std::string utlGetDocumentsDirUtf8();
std::string utlGetPicturesDirUtf8();
std::string utlGetVideosDirUtf8();

// The registry key (HKEY_CURRENT_USER) of the sibling product KestraBox X:
// "SOFTWARE\KestraBox X", with "_" + edition appended for editions other
// than "vyn".
std::string utlKbxRegKey(std::string_view edition);

// A text value under the sibling product's key; defaultValue when the key or
// the value is missing or not a plain string.
std::string utlGetKbxRegString(const std::string& valueName, const std::string& defaultValue);

// Writes a text value under the sibling product's key, creating the key when
// needed; true on success.
bool utlSetKbxRegString(const std::string& valueName, const std::string& value);

// The sibling product's "guid" value, empty when there is none.
std::string utlGetKbxGuid();

// Tests only: forgets every cached directory so that the next call reads the
// registry again (each test sets up its own root and values).
void utlResetDirCachesForTest();
