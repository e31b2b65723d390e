#pragma once
// Colour filters: per-package colour filters applied by the renderer.
//
// This build has the start-up entry only: it settles the filters' folder.
// The filters themselves come with the game-graphics features.

#include <filesystem>
#include <string>

// Starts the colour filters (GUI thread, module start-up); 0 or an XERR code.
// The player ignores the result.
int gfilterInit();
// The folder of the filter files; empty before gfilterInit.
std::filesystem::path gfilterFolder();
// A share-data request for the package's colour filter (logged; no filter
// is applied yet, so there is nothing to share).
void gfilterOnGetShareData(const std::string& effectId, const std::string& package);
