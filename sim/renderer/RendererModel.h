#pragma once
// The renderer stand-in's shared part: the GL facts its model knows, the
// records of a context and its objects, the one process-wide state, the
// log and the hook tables; and what each half offers the other: the GL
// model and the GrApi entries (Renderer.cpp), the decoder of the renderer
// stream format, one thread a stream (RendererDecode.cpp). Everything is in
// the namespace rnd, hidden in the library.
#include "renderer/GrApi.h"
#include "renderer/HstSocketHost.h"
#include "xpl/Xlog.h"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define RENDERER_EXPORT extern "C" __attribute__((visibility("default")))

namespace rnd {

// GL facts the model knows.
constexpr uint32_t kGlTexture2D = 0x0DE1;
constexpr uint32_t kGlTexture0 = 0x84C0;
constexpr uint32_t kGlActiveTexture = 0x84E0;
constexpr uint32_t kGlTextureBinding2D = 0x8069;
constexpr uint32_t kGlTextureWidth = 0x1000;
constexpr uint32_t kGlTextureHeight = 0x1001;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlUnsignedShort = 0x1403;
constexpr uint32_t kGlUnsignedInt = 0x1405;
constexpr uint32_t kGlFloat = 0x1406;
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRgb = 0x1907;
constexpr uint32_t kGlAlpha = 0x1906;
constexpr uint32_t kGlLuminance = 0x1909;
constexpr uint32_t kGlRgba8 = 0x8058;
constexpr uint32_t kGlRgb8 = 0x8051;
constexpr uint32_t kGlAlpha8 = 0x803C;
constexpr uint32_t kGlLuminance8 = 0x8040;
constexpr uint32_t kGlArrayBuffer = 0x8892;
constexpr uint32_t kGlElementArrayBuffer = 0x8893;
constexpr uint32_t kGlArrayBufferBinding = 0x8894;
constexpr uint32_t kGlElementArrayBufferBinding = 0x8895;
constexpr uint32_t kGlCurrentProgram = 0x8B8D;
constexpr uint32_t kGlUniformBufferBinding = 0x8A28;
constexpr uint32_t kGlBufferSize = 0x8764;
constexpr uint32_t kGlUniformBlockDataSize = 0x8A40;
constexpr uint32_t kGlAttribEnabled = 0x8622;
constexpr uint32_t kGlAttribSize = 0x8623;
constexpr uint32_t kGlAttribStride = 0x8624;
constexpr uint32_t kGlAttribType = 0x8625;
constexpr uint32_t kGlAttribNormalized = 0x886A;
constexpr uint32_t kGlAttribPointer = 0x8645;
constexpr uint32_t kGlAttribBufferBinding = 0x889F;
constexpr uint32_t kGlOutOfMemory = 0x0505;
constexpr uint32_t kGlTriangles = 4;
constexpr uint32_t kGlTriangleStrip = 5;
constexpr int kUnits = 16;
constexpr int kAttribs = 16; // GL_MAX_VERTEX_ATTRIBS
constexpr int kMaxLevels = 13; // a 4096 side has 13 levels
// The stand-in's rasteriser reads clip-space positions from attribute 0 and
// texture coordinates from attribute 1.
constexpr int kPositionAttrib = 0;
constexpr int kTexCoordAttrib = 1;

struct Level {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    std::vector<uint8_t> pixels;
};

struct Texture {
    Level levels[kMaxLevels];
};

struct Attrib {
    bool enabled = false;
    int32_t size = 4;
    uint32_t type = kGlFloat;
    bool normalized = false;
    int32_t stride = 0;
    uint32_t buffer = 0; // the array buffer bound when the pointer was set
    uint32_t offset = 0; // into that buffer
    std::vector<uint8_t> client; // the client-side array, without a buffer
};

struct Uniform {
    std::string name;
    float values[4] = {};
    int32_t value = 0;
};

// The three vertices of a textured triangle of the frame, in clip space.
struct FrameTriangle {
    float x[3], y[3], u[3], v[3];
    uint32_t texture;
};

struct Context {
    uintptr_t handle = 0;
    std::string package;
    std::map<uint32_t, Texture> textures;
    uint32_t bound[kUnits] = {};
    int activeUnit = 0;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    uint32_t arrayBuffer = 0;
    uint32_t elementBuffer = 0;
    Attrib attribs[kAttribs];
    uint32_t program = 0;
    std::map<uint32_t, std::vector<Uniform>> programs; // location = position in the list
    std::map<std::pair<std::string, int32_t>, std::vector<float>> blocks;
    std::vector<FrameTriangle> frame; // drawn since the last swap
    int64_t lastBlockBytes = 0; // of the block grGetUniformBlockData last gave
    uint32_t error = 0; // the first GL error since the guest last asked (GET_ERROR)
    int64_t bytes = 0; // what its objects hold, counted against the guest's memory
};

// A guest's GL objects live in the memory a graphics driver has, not in
// the player's: a real driver fails an allocation past it with
// GL_OUT_OF_MEMORY. The stand-in holds every stream's objects in the
// player's process, so everything it keeps for a guest shares this budget:
// the contexts, their texture levels, buffers and buffer names, client
// arrays, programs' uniforms, uniform blocks, and the triangles drawn until
// the next swap.
constexpr int64_t kGuestMemoryLimit = int64_t { 512 } << 20;
// Contexts one stream may hold (a guest process has a few); a create past
// it fails as glCreateContext does.
constexpr size_t kStreamContexts = 64;
// Triangles a context keeps for its frame until the swap; a draw past them
// adds none.
constexpr size_t kFrameTriangles = 100000;
// What one more entry of a map costs besides its value: the tree node's
// links and colour, and the allocator's header.
constexpr size_t kMapNodeBytes = 48;
template <typename Map> constexpr size_t entryBytes()
{
    return sizeof(typename Map::value_type) + kMapNodeBytes;
}

struct State {
    // Set by grApiInit.
    const XlogFuncs* logger = nullptr;
    void** imageHooks = nullptr;
    void** textureHooks = nullptr;

    // Test controls.
    std::atomic<int> initResult { 0 };
    std::atomic<int> acceptResult { 0 };
    std::atomic<int> readyMode { -1 };
    std::atomic<bool> vulkan { false };
    std::atomic<bool> hwAstc { false };

    std::atomic<bool> initialised { false };
    std::atomic<int> rendererCode { 1 };
    // The display size given to init: frames drawn from GL calls have it.
    std::atomic<int> displayWidth { 0 };
    std::atomic<int> displayHeight { 0 };

    std::mutex callsMutex;
    std::string calls;

    // The latest frame, and the listener told of each new one.
    std::mutex frameMutex;
    std::vector<uint8_t> frame;
    GrFrameInfo frameInfo;
    std::atomic<uint64_t> frames { 0 };
    std::mutex listenerMutex;
    GrFrameListenerFn listener = nullptr;
    void* listenerContext = nullptr;

    // Capture for the screen recorder.
    std::mutex captureMutex;
    bool capture = false;
    int captureWidth = 0;
    int captureHeight = 0;
    int captureFps = 0;
    // The capture's slots (GR_CAPTURE_SLOT_RATE a second from its start),
    // under paceMutex: the guest sends a frame only when its screen
    // changes, and a picture stays on the screen until the next one, so the
    // last picture fills the slots up to the one a new picture takes (as a
    // renderer that captures at that rate would). captureSlots counts the
    // slots handed over; captureLast is the picture on the screen, handed
    // over for none yet when a faster guest drew it within a slot taken.
    std::mutex paceMutex;
    std::vector<uint8_t> captureLast;
    std::chrono::steady_clock::time_point captureStartAt;
    uint32_t captureSlots = 0;

    // GL contexts of every stream, by handle.
    std::mutex contextMutex;
    std::map<uintptr_t, std::unique_ptr<Context>> contexts;
    uintptr_t nextHandle = 0x1000;
    // What the contexts' objects hold together (under contextMutex), and
    // the most they may (a test lowers it).
    int64_t guestBytes = 0;
    std::atomic<int64_t> guestLimit { kGuestMemoryLimit };
    std::atomic<uint64_t> outOfMemory { 0 }; // allocations refused

    std::atomic<int64_t> streams { 0 };
    std::atomic<int64_t> messages { 0 };
    std::atomic<int64_t> dropped { 0 };
    std::atomic<int64_t> hookCalls { 0 };
};

// Never destroyed: stream threads may outlive everything else.
inline State& st()
{
    static State* state = new State;
    return *state;
}

template <typename... Args> void rlog(int level, fmt::format_string<Args...> format, Args&&... args)
{
    const XlogFuncs* l = st().logger;
    if (!l || !l->isEnabled || !l->write || !l->isEnabled(RENDERER_LOG_MODULE, level))
        return;
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    l->write(level, RENDERER_LOG_MODULE, __FILE__, "renderer", __LINE__, "%s", text.c_str());
}

template <typename... Args> void recordCall(fmt::format_string<Args...> format, Args&&... args)
{
    std::lock_guard lock(st().callsMutex);
    st().calls += fmt::format(format, std::forward<Args>(args)...);
    st().calls += '\n';
}

// A hook of one of the tables, or null.
template <typename Fn> Fn hook(void** table, int slot)
{
    if (!table || !table[slot])
        return nullptr;
    st().hookCalls.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<Fn>(table[slot]);
}

// ---- Renderer.cpp: the guest's memory, the GL model, frames ---------------------

// The context whose message the calling stream thread handles.
extern thread_local Context* tCurrent;
// An object of c growing (or shrinking) from `from` to `to` bytes, as an
// allocation of the driver (contextMutex held): false when the guest's
// objects would pass their limit.
bool charge(Context* c, size_t from, size_t to, const char* what);
// The bytes a texture's levels hold.
size_t textureBytes(const Texture& t);
int bytesPerPixel(uint32_t format, uint32_t type);
uint32_t formatOfInternal(uint32_t internalFormat);
size_t indexBytes(uint32_t type);
void glActiveTexture(uint32_t unit);
void glBindTexture(uint32_t target, uint32_t texture);
// Replaces a rectangle of a level of the bound texture.
void texSubImage(Context* c, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format,
    uint32_t type, const uint8_t* pixels, size_t n);
// The context of a handle (contextMutex held), or null.
Context* contextOf(uintptr_t handle);
// Makes pixels (width x height RGBA) the latest frame, tells the listener and
// hands it to the capture: what a FRAME message does.
void publishFrame(const uint8_t* pixels, size_t n, uint32_t width, uint32_t height);

// ---- RendererDecode.cpp: the streams ---------------------------------------------

// Takes a graphics-pipe stream and runs it on a thread of its own; 0, or
// the error the test controls set (22 without a stream, 12 without a thread).
int apiAcceptStream(HstSocketHost* stream);

} // namespace rnd
