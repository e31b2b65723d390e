#pragma once
// The renderer library's loader: picks, loads and initialises the renderer of
// the instance's graphics engine and holds the process-wide GrApi table
// (renderer/GrApi.h) that everybody reaches the renderer through afterwards.

#include "renderer/GrApi.h"

#include <string>

// ---- the loader --------------------------------------------------------------

// Renderer codes of graphics_renderer.
enum GrRendererCode : int {
    GR_RENDERER_GL = 1,
    GR_RENDERER_DX9 = 2,
    GR_RENDERER_DX11 = 3,
    GR_RENDERER_DX = 4,
    GR_RENDERER_VULKAN = 5,
};

// Loads the renderer library of the instance's graphics_engine, hands it the
// table, the hook tables and the logger, and initialises it for the window
// (the name given to init is the instance name, "_" and suffix). 0 on
// success, -1 when the library cannot be used, else init's result. Called
// once, on the GUI thread, before the machine starts.
int grLibInit(void* windowHandle, int a, int b, int width, int height, const std::string& name,
    const char* suffix, void** imageHooks, void** textureHooks);

// The table; never null.
GrApi* grGetApi();

// "gl" 1, "dx9" 2, "dx11" 3, "dx" 4, "vlcn" 5, anything else 1 (exact, case-sensitive).
int grRendererFromName(const std::string& name);

// The library of a graphics engine ("pga", "aga"), or null for any other text.
const char* grLibraryForEngine(const std::string& engine);
