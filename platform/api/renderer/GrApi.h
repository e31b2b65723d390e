#pragma once
// The renderer library's interface: its entry-point table, the hook tables
// handed to it and the export through which it is entered.
//
// The renderer is a separate shared library ("QV-Opengl-Native" for the
// graphics engine "pga", "libOpenglRender" for "aga"), loaded from the
// install directory and entered at its exported grApiInit, which fills the
// process-wide GrApi table (the loader is gr/Gr.h). Any slot may be empty and
// optional slots are tested first.
//
// This header and renderer/HstSocketHost.h are what a renderer library is
// built against: it uses the types below and the logger pair's type
// (xpl/Xlog.h) and nothing else of the program.

#include <cstdint>

class HstSocketHost;
struct XlogFuncs;

// A rendered frame as the latest-frame slot holds it: RGBA, 8 bits a
// channel, rows of width x 4 bytes, top row first.
struct GrFrameInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0; // GR_FRAME_RGBA8888
    uint32_t reserved = 0;
    uint64_t frameIndex = 0; // running count of the renderer's frames, from 1
};
inline constexpr uint32_t GR_FRAME_RGBA8888 = 1;
// The capture's slots a second: the rate at which the screen recorder's
// encoder reads its input.
inline constexpr int GR_CAPTURE_SLOT_RATE = 30;

// Called on a renderer thread each time a new frame is in the latest-frame
// slot; the listener must only note it (e.g. queue a repaint) and return.
using GrFrameListenerFn = void (*)(void* context, uint64_t frameIndex);

// The renderer's 28 entry points, filled by its grApiInit. Slots that the
// program never calls keep their place as opaque pointers.
struct GrApi {
    // 0: initialises the renderer for the render window; 0 success.
    int (*init)(void* window, int a, int b, int width, int height, int rendererCode, const char* name);
    // 1: registers the listener told of every new frame (null clears it).
    void (*setFrameListener)(GrFrameListenerFn listener, void* context);
    // 2: the renderer takes streams (polled before each graphics-pipe open).
    bool (*isReady)();
    // 3: the renderer's status (the GL mode the start statistics report).
    int (*getStatusCode)();
    // 4: copies the latest frame into dst: 0, XERR_NODATA before the first
    // frame, XERR_FBIG when capacity is too small (info is filled either way).
    int (*copyLatestFrame)(void* dst, int64_t capacity, GrFrameInfo* info);
    // 5: the renderer's name, UTF-8.
    const char* (*getRendererName)();
    void* slot6;
    // 7: a keyboard scan code for the renderer's own key handling.
    void (*sendKey)(unsigned int scanCode);
    // 8: display transform (1.0, 1.0, orientation 0 to 3).
    void (*setDisplayTransform)(float x, float y, int orientation);
    void* slot9;
    // 10 to 14: display settings and capabilities.
    void (*setFpsDisplay)(bool on);
    bool (*isHwAstcSupported)();
    bool (*isVulkanSupported)();
    void (*setAstcDecodingMode)(const char* mode);
    void (*setVsync)(bool on);
    // 15: frame capture for the screen recorder: while on, every frame goes,
    // scaled to outWidth x outHeight RGBA, to the frame sink of the image
    // hooks. The frames fill GR_CAPTURE_SLOT_RATE slots a second from the
    // start whatever setting (the recording's own rate, which its encoder
    // makes): a frame's repeatCount is the slots it fills, frameIndex the
    // running count of slots handed over, repeats counted.
    void (*setCapture)(bool on, int setting, int frameWidth, int frameHeight, int outWidth, int outHeight);
    void* slot16;
    // 17: takes one graphics-pipe stream; 0 when accepted (the renderer then
    // owns it and ends it with its close).
    int (*acceptStream)(HstSocketHost* stream);
    // 18 to 24, 27: GL state of a renderer context for the game-graphics features.
    const char* (*grGetContextPackage)(void* context);
    void (*grGetBufferData)(void* context, uint32_t buffer, void** out);
    void (*grGetIntegerv)(void* context, uint32_t pname, int32_t* out);
    void (*grGetTextureBinding)(void* context, uint32_t pname, int32_t* out, int unit);
    void (*grGetVertexAttribiv)(void* context, uint32_t index, uint32_t pname, int32_t* out);
    void (*grGetVertexAttribPointerv)(void* context, uint32_t index, uint32_t pname, void** out);
    void (*grGetUniformBlockData)(
        void* context, uint32_t pname, const char* blockName, int32_t selector, void** out);
    // 25: how many bytes lie behind an address the renderer gave out: pname
    // GL_BUFFER_SIZE (0x8764) with a buffer name, the contents of that buffer
    // (grGetBufferData); GL_VERTEX_ATTRIB_ARRAY_POINTER (0x8645) with an
    // attribute index, the client-side array behind that attribute's pointer
    // (0 when a buffer holds it); GL_UNIFORM_BLOCK_DATA_SIZE (0x8A40), the
    // block the context's last grGetUniformBlockData gave. 0 for anything unknown.
    void (*grGetDataSize)(void* context, uint32_t pname, uint32_t nameOrIndex, int64_t* out);
    void* slot26;
    void (*grGetBoundTexture2D)(void* context, int32_t* out);
};
static_assert(sizeof(GrApi) == 28 * sizeof(void*), "28 entry-point slots");

// ---- hook tables: filled by the game-graphics features, called by the renderer ----

// The image-detection table: 12 slots, 0 empty, 11 the screen recorder's frame sink.
inline constexpr int GR_IMAGE_HOOK_COUNT = 12;
// The texture-replacement table: 11 slots.
inline constexpr int GR_TEXTURE_HOOK_COUNT = 11;

// The nine GL entry points the renderer hands to the first hook of each table;
// they act on the context current on the calling renderer thread.
struct GrGlFunctions {
    void (*getTexImage)(uint32_t target, int32_t level, uint32_t format, uint32_t type, void* pixels);
    void (*activeTexture)(uint32_t unit);
    void (*getTexLevelParameteriv)(uint32_t target, int32_t level, uint32_t pname, int32_t* out);
    int32_t (*getUniformLocation)(uint32_t program, const char* name);
    void (*getUniformfv)(uint32_t program, int32_t location, float* out);
    void (*getUniformiv)(uint32_t program, int32_t location, int32_t* out);
    int32_t (*getAttribLocation)(uint32_t program, const char* name);
    void (*bindTexture)(uint32_t target, uint32_t texture);
    void (*texSubImage2D)(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
        uint32_t format, uint32_t type, const void* pixels);
};

// Image-detection slots and their hook types.
enum GrImageHook : int {
    GR_IMGD_SET_GL_FUNCTIONS = 1,
    GR_IMGD_CREATE_CONTEXT = 2,
    GR_IMGD_TEX_IMAGE_2D = 3,
    GR_IMGD_TEX_STORAGE_2D = 4,
    GR_IMGD_TEX_SUB_IMAGE_2D = 5,
    GR_IMGD_DRAW_ELEMENTS = 6,
    GR_IMGD_DRAW_ELEMENTS_BASE_VERTEX = 7,
    GR_IMGD_DRAW_ARRAYS = 8,
    GR_IMGD_FRAME_END = 9,
    GR_IMGD_CONTEXT_DESTROYED = 10,
    GR_IMGD_FRAME_SINK = 11,
};
// Texture-replacement slots.
enum GrTextureHook : int {
    GR_TMAP_SET_GL_FUNCTIONS = 0,
    GR_TMAP_CREATE_CONTEXT = 1,
    GR_TMAP_TEX_IMAGE_2D = 2,
    GR_TMAP_TEX_STORAGE_2D = 3,
    GR_TMAP_TEX_SUB_IMAGE_2D = 4,
    GR_TMAP_BIND_TEXTURE = 7,
    GR_TMAP_DELETE_TEXTURE = 8,
    GR_TMAP_FRAME = 9,
    GR_TMAP_CONTEXT_DESTROYED = 10,
};

using GrHookSetGlFunctions = void (*)(const GrGlFunctions* functions);
using GrHookImgdCreateContext = void (*)(void* context, int mode);
using GrHookContext = void (*)(void* context);
using GrHookTexImage2D = void (*)(void* context, uint32_t target, int32_t level, int32_t internalFormat,
    int32_t width, int32_t height, int32_t border, uint32_t format, uint32_t type, const void* pixels);
using GrHookTexStorage2D = void (*)(
    void* context, uint32_t target, int32_t levels, int32_t internalFormat, int32_t width, int32_t height);
using GrHookTexSubImage2D = void (*)(void* context, uint32_t target, int32_t level, int32_t x, int32_t y,
    int32_t width, int32_t height, uint32_t format, uint32_t type, const void* pixels);
using GrHookDrawElements
    = void (*)(void* context, uint32_t mode, int32_t count, uint32_t type, const void* indices);
using GrHookDrawElementsBaseVertex = void (*)(
    void* context, uint32_t mode, int32_t count, uint32_t type, const void* indices, int32_t baseVertex);
using GrHookDrawArrays = void (*)(void* context, uint32_t mode, int32_t first, int32_t count);
using GrHookBindTexture = void (*)(void* context, uint32_t target, uint32_t texture);
using GrHookDeleteTexture = void (*)(void* context, uint32_t texture);
// The frame sink: one captured RGBA frame; returns 0.
using GrHookFrameSink
    = int (*)(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex);

// The renderer library's export.
using GrApiInitFn = void (*)(GrApi* table, void** imageHooks, void** textureHooks, const XlogFuncs* logger);
inline constexpr const char* GR_API_INIT_SYMBOL = "grApiInit";
