#pragma once
// Colour filters: per-package colour filters applied by the renderer.
//
// This build has the start-up entry only: it settles the filters' folder.
// The filters themselves come with the game-graphics features.

#include <filesystem>

// Starts the colour filters (GUI thread, module start-up); 0 or an XERR code.
// The player ignores the result.
int gfilterInit();
// The folder of the filter files; empty before gfilterInit.
std::filesystem::path gfilterFolder();
