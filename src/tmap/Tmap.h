#pragma once
// Texture replacement: user images in place of the games' textures, through
// hooks in the renderer's GL calls.
//
// The texture-replacement hook table is an array of TMAP_HOOK_COUNT entries
// owned by the player and handed to the renderer, which calls what is not
// null. This build has no replacement hooks yet: tmapInit leaves every entry
// null.

#include <string>

inline constexpr int TMAP_HOOK_COUNT = 11;

void tmapInit(void** table);

// A share-data request for the package's texture map (logged; no texture is
// replaced yet, so there is nothing to share).
void tmapOnGetShareData(const std::string& effectId, const std::string& package);
