#pragma once
// Image detection in game textures: its hooks into the renderer's GL calls.
//
// The image-detection hook table is an array of IMGD_HOOK_COUNT entries owned
// by the player; imgdInitHooks fills entries 1 to 10, the player puts the
// screen recorder's frame sink into entry IMGD_HOOK_FRAME_SINK, and the
// renderer calls what is not null. This build has no detection hooks yet:
// imgdInitHooks leaves entries 1 to 10 null.

#include <cstddef>
#include <cstdint>

inline constexpr int IMGD_HOOK_COUNT = 12;
inline constexpr int IMGD_HOOK_FRAME_SINK = 11;

void imgdInitHooks(void** table);

// The standard CRC-32 (reflected, polynomial 0xEDB88320, initial value all
// ones, final complement) of length bytes at buffer; 0 for a null buffer.
// Texture replacement matches images by it; the gamepad layer seals
// Bluetooth rumble reports with it.
uint32_t imgdCrc32(const void* buffer, size_t length);
