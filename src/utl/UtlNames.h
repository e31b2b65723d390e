#pragma once
// Names of the product, of its named kernel objects and IPC endpoints, and
// the probes that tell whether another program of the product is running.
//
// Named objects follow one scheme: "kbo_" + name + "_vyn" for IPC endpoints
// and objects of one logon, and the same with "Global\" in front for objects
// shared by every user (mutexes, semaphores, shared memory).

#include <string>
#include <string_view>

// Constants of the build.
inline constexpr std::string_view UTL_PRODUCT_NAME = "KestraBox";
inline constexpr std::string_view UTL_EDITION = "vyn";

// Locks of the product's other programs; they do not follow the scheme (the
// edition code is appended with no separator).
inline constexpr const char* UTL_INSTALLER_LOCK = "Global\\KestraBox_Installer_Lockvyn";
inline constexpr const char* UTL_MICRO_INSTALLER_LOCK = "Global\\KestraBox_MicroInstaller_Lockvyn";
inline constexpr const char* UTL_UNINSTALLER_LOCK = "Global\\KestraBox_Uninstaller_Lockvyn";
inline constexpr const char* UTL_DATA_MANAGER_LOCK = "Global\\KestraBox_DataManager_Lockvyn";
// Held by the product's main application for as long as it runs.
inline constexpr const char* UTL_APP_OBJECT = "VXLObject";

// "Global\kbo_" + name + "_vyn"; the name is used unchanged (empty allowed).
std::string utlGlobalObjectName(std::string_view name);

// A dotted Android package name: at least two parts, each a letter followed
// by letters, digits or "_"; at most 255 bytes. Such a name is safe as a file
// name, a command-line argument or part of a path.
bool utlIsValidPackageName(std::string_view package);

// A locale name as the UI and the guest take it: a language of two or
// three letters, then parts of two to eight letters or digits, each after
// "-" or "_" ("en", "en-US", "zh-Hant-TW", "pt_BR"); at most 35 bytes. Such
// a name is safe in a file name, a query value or a log line.
bool utlIsValidLocaleName(std::string_view locale);

// "kbo_" + name + "_vyn".
std::string utlObjectName(std::string_view name);

// "KestraBox_vyn": the product's registry name and application id.
std::string utlGetProductRegName();

// True while the installer, the small installer or the uninstaller runs.
bool utlIsInstallerRunning();

// True while the data-manager tool runs.
bool utlIsDataManagerRunning();

// True while the disk-optimisation tool holds its lock ("dot").
bool utlIsDotLockHeld();

// True while the product's main application runs.
bool utlIsAppRunning();
