#pragma once
// Files dropped on the game view (Qt's drag and drop, switched on once the
// guest is Ready). Each drop is worked through on a detached thread, in
// drop order: packages (".apk", ".xapk") are installed one by one; other
// regular files are collected and imported together after a space check
// (twice their size must be free, else the low-disk dialog); a folder ends
// the drop with the window's folder popup. Devices, pipes and paths that
// are gone are skipped (logged); a file-system error ends the drop (logged).

#include <string>
#include <vector>

class QWindow;

// Whether the file name of path ends in ".apk" or ".xapk", any letter case.
// The extension starts at the name's last dot; a name whose only dot is its
// first character (".apk") has none.
bool plrIsPackageFile(const std::string& path);

// Starts a detached worker that runs plrHandleDrop on the paths.
void plrGetDropFiles(std::vector<std::string> paths);
// The worker's body (tests call it directly).
void plrHandleDrop(const std::vector<std::string>& paths);

// Lets the render window take dropped local files (GUI thread; once; a
// window other than the render window given by the test).
void plrEnableDrops(QWindow* window = nullptr);
