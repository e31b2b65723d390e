#pragma once
// Texture replacement: user images in place of the games' textures, through
// hooks in the renderer's GL calls.
//
// The texture-replacement hook table is an array of TMAP_HOOK_COUNT entries
// owned by the player and handed to the renderer, which calls what is not
// null. This build has no replacement hooks yet: tmapInit leaves every entry
// null.

inline constexpr int TMAP_HOOK_COUNT = 11;

void tmapInit(void** table);
