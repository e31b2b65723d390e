#include "gr/Gr.h"

#include "conf/Conf.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

namespace {

// Zeroed before main runs, filled once by grLibInit, never freed.
GrApi gApi {};

} // namespace

GrApi* grGetApi() { return &gApi; }

int grRendererFromName(const std::string& name)
{
    if (name == "gl")
        return GR_RENDERER_GL;
    if (name == "dx9")
        return GR_RENDERER_DX9;
    if (name == "dx11")
        return GR_RENDERER_DX11;
    if (name == "dx")
        return GR_RENDERER_DX;
    if (name == "vlcn")
        return GR_RENDERER_VULKAN;
    return GR_RENDERER_GL;
}

const char* grLibraryForEngine(const std::string& engine)
{
    if (engine == "pga")
        return "QV-Opengl-Native";
    if (engine == "aga")
        return "libOpenglRender";
    return nullptr;
}

int grLibInit(void* windowHandle, int a, int b, int width, int height, const std::string& name,
    const char* suffix, void** imageHooks, void** textureHooks)
{
    const std::string engine = confGetInstanceString("graphics_engine");
    const std::string renderer = confGetInstanceString("graphics_renderer");

    const char* library = grLibraryForEngine(engine);
    if (!library) {
        XLOGE(XLOG_MOD_GR, "Unknown graphics engine {}", engine);
        return -1;
    }

    // The library stays loaded for the life of the process (an Xlib never
    // unloads; loading the same file again shares the one copy).
    Xlib lib(library);
    auto apiInit = reinterpret_cast<GrApiInitFn>(lib.isLoaded() ? lib.resolve(GR_API_INIT_SYMBOL) : nullptr);
    if (!apiInit) {
        XLOGE(XLOG_MOD_GR, "Entry point grApiInit not found in {}", library);
        return -1;
    }

    // The renderer logs what the guest's streams make it log (a malformed
    // message, a refused allocation) as often as the guest likes: its lines
    // go through the pair that thins repeated lines of a call site.
    apiInit(&gApi, imageHooks, textureHooks, &xlogThinFuncs());

    const int rendererCode = grRendererFromName(renderer);
    const std::string initName = name + "_" + (suffix ? suffix : "");
    if (!gApi.init) {
        XLOGE(XLOG_MOD_GR, "{} filled no init entry", library);
        return -1;
    }
    const int result = gApi.init(windowHandle, a, b, width, height, rendererCode, initName.c_str());
    XLOGI(XLOG_MOD_GR, "Renderer {} ({}, {}) initialised for {}: {}", library, engine, rendererCode, initName,
        result);
    if (result != 0)
        return result;

    if (gApi.setFpsDisplay)
        gApi.setFpsDisplay(confGetInstanceBool("enable_fps_display"));
    if (gApi.setVsync)
        gApi.setVsync(confGetInstanceBool("enable_vsync"));
    if (gApi.setAstcDecodingMode)
        gApi.setAstcDecodingMode(confGetInstanceString("astc_decoding_mode").c_str());
    return 0;
}
