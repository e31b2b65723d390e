#pragma once
// Desktop shortcuts of the guest's apps: a launcher file on the user's
// desktop (freedesktop ".desktop" files through utlCreateShortcut) that
// starts this player for this instance and launches the app, with the app's
// icon as an ICO file in the installed-app cache folder.
//
// The file is named after the app's label, made one safe file name (no
// separators, no characters forbidden on Windows, no control characters, no
// leading dots, at most PLR_SHORTCUT_NAME_MAX bytes), followed by " - " and
// the instance's display name in every instance but the first installed
// one; a name in use gets " (1)", " (2)" ... The package must be a valid
// Android package name before it enters the launcher's command line. A
// shortcut belongs to an instance and a package when its arguments hold the
// instance name as one word and the package in double quotes as another.
//
// Host-call thread; the folder is the XDG desktop folder.

#include <filesystem>
#include <string>
#include <vector>

inline constexpr size_t PLR_SHORTCUT_NAME_MAX = 200;

// OnAppInstalled (13, when "kbo.create_desktop_shortcuts" is set) and
// CreateDesktopShortcut (27): an empty label or icon name takes both from
// the installed-app cache (nothing when the package is not cached).
void plrCreateDesktopShortcut(
    const std::string& package, const std::string& appLabel, const std::string& iconFileName);
// CreateDesktopShortcut (27): the cached label and icon.
void plrCreateDesktopShortcutHcall(const std::string& package);
// Removes this instance's shortcuts of the package (an update, an uninstall).
void plrRemoveDesktopShortcuts(const std::string& package);

// ---- Parts (tests) ------------------------------------------------------------

// The label made one safe file name (see above); "" when nothing is left.
std::string plrShortcutFileStem(const std::string& label);
// The first free "stem.desktop", "stem (1).desktop", ... among names.
std::string plrShortcutLinkName(const std::string& stem, const std::vector<std::string>& names);
// Whether the argument text names the instance and the package.
bool plrShortcutArgumentsMatch(
    const std::string& arguments, const std::string& instance, const std::string& package);

// The desktop folder (XDG); tests set their own.
std::filesystem::path plrDesktopFolder();
void plrSetDesktopFolderForTest(const std::filesystem::path& folder);
