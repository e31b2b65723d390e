#pragma once
// Desktop shortcuts as freedesktop ".desktop" launcher files.
//
// A shortcut starts a program with a command-line argument text, as a shell
// link does: utlCreateShortcut writes the launcher file (its Exec line holds
// the program and the arguments split and quoted by the desktop-entry rules)
// and keeps the argument text verbatim beside it, so that
// utlGetShortcutArguments gives back exactly what was written.

#include <string>

// File name extension of a shortcut on this platform.
inline constexpr const char* UTL_SHORTCUT_EXT = ".desktop";

// Writes the launcher file at linkPath (replacing it atomically) that starts
// target with arguments (a command-line text, split with the Windows rules:
// blanks separate, double quotes group, backslashes escape quotes) and shows
// iconPath (no icon when it is empty). Its display name is linkPath's file
// name without extension.
// 0 on success, -1 when the file cannot be written.
int utlCreateShortcut(const std::string& target, const std::string& linkPath, const std::string& arguments,
    const std::string& iconPath);

// The argument text of the launcher file at linkPath; empty when the file
// cannot be read or holds no launcher entry. Files written elsewhere give
// their Exec arguments re-joined into one command-line text.
std::u16string utlGetShortcutArguments(const std::string& linkPath);
