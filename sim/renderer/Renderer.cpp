// The renderer stand-in: built twice, as libQV-Opengl-Native.so (engine
// "pga") and libOpenglRender.so (engine "aga"). It fills the player's GrApi
// table at grApiInit, takes the graphics pipe's streams, decodes the
// renderer stream format (RendererStream.h) on one thread a stream, keeps
// the latest frame for the player's window, hands captured frames to the
// frame sink, and drives the hook tables with a small model of GL calls.
#include "renderer/GrApi.h"
#include "renderer/HstSocketHost.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "xpl/Xlog.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define RENDERER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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
// player's process, so their texture levels, buffers, client arrays and
// uniform blocks (and the contexts themselves) share this budget.
constexpr int64_t kGuestMemoryLimit = int64_t { 512 } << 20;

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
    // The last captured picture and when it came, under paceMutex: the
    // guest sends a frame only when its screen changes, and a picture stays
    // on the screen until the next one, so it fills the capture's slots
    // until then (as a renderer that captures at the frame rate would).
    std::mutex paceMutex;
    std::vector<uint8_t> captureLast;
    std::chrono::steady_clock::time_point captureLastAt;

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
State& st()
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

// ---- the guest's memory ---------------------------------------------------------

// An object of c growing (or shrinking) from `from` to `to` bytes, as an
// allocation of the driver (contextMutex held): false when the guest's
// objects would pass their limit, with GL_OUT_OF_MEMORY recorded for the
// context and a line in the log: the first few, then one in 1024.
bool charge(Context* c, size_t from, size_t to, const char* what)
{
    State& s = st();
    const int64_t grow = static_cast<int64_t>(to) - static_cast<int64_t>(from);
    if (grow > 0 && s.guestBytes + grow > s.guestLimit.load()) {
        if (c->error == 0)
            c->error = kGlOutOfMemory;
        const uint64_t n = s.outOfMemory.fetch_add(1) + 1;
        if (n <= 8 || n % 1024 == 0)
            rlog(XLOG_LEVEL_W,
                "renderer: {} of {} bytes refused: the guest's GL objects hold {} of {} bytes "
                "(GL_OUT_OF_MEMORY; {} refused so far)",
                what, to, s.guestBytes, s.guestLimit.load(), n);
        return false;
    }
    s.guestBytes += grow;
    c->bytes += grow;
    return true;
}

// Bytes of a texture's levels.
size_t textureBytes(const Texture& t)
{
    size_t n = sizeof(Texture);
    for (const Level& l : t.levels)
        n += l.pixels.size();
    return n;
}

// ---- the GL model -----------------------------------------------------------------

// The context whose message the calling stream thread handles.
thread_local Context* tCurrent = nullptr;

int bytesPerPixel(uint32_t format, uint32_t type)
{
    if (type != kGlUnsignedByte)
        return 0;
    switch (format) {
    case kGlRgba:
        return 4;
    case kGlRgb:
        return 3;
    case kGlAlpha:
    case kGlLuminance:
        return 1;
    default:
        return 0;
    }
}

// The format of the sized internal formats storage takes.
uint32_t formatOfInternal(uint32_t internalFormat)
{
    switch (internalFormat) {
    case kGlRgba8:
    case kGlRgba:
        return kGlRgba;
    case kGlRgb8:
    case kGlRgb:
        return kGlRgb;
    case kGlAlpha8:
    case kGlAlpha:
        return kGlAlpha;
    case kGlLuminance8:
    case kGlLuminance:
        return kGlLuminance;
    default:
        return 0;
    }
}

// Bytes of one index of a draw: 1, 4, or 2 for any other type.
size_t indexBytes(uint32_t type) { return type == kGlUnsignedByte ? 1 : type == kGlUnsignedInt ? 4 : 2; }

Texture* boundTexture(Context* c)
{
    if (!c)
        return nullptr;
    const uint32_t name = c->bound[c->activeUnit];
    if (name == 0)
        return nullptr;
    auto it = c->textures.find(name);
    return it == c->textures.end() ? nullptr : &it->second;
}

const Level* boundLevel(Context* c, int32_t level)
{
    Texture* t = boundTexture(c);
    return t && level >= 0 && level < kMaxLevels ? &t->levels[level] : nullptr;
}

void glGetTexImage(uint32_t, int32_t level, uint32_t format, uint32_t type, void* pixels)
{
    const Level* l = boundLevel(tCurrent, level);
    if (!l || !pixels || format != l->format || type != l->type)
        return;
    // Rows are packed to 4 bytes, as GL_PACK_ALIGNMENT 4 packs them.
    const size_t row = size_t(l->width) * size_t(bytesPerPixel(format, type));
    const size_t padded = (row + 3) & ~size_t(3);
    for (int32_t y = 0; y < l->height && row > 0; ++y)
        std::memcpy(
            static_cast<uint8_t*>(pixels) + size_t(y) * padded, l->pixels.data() + size_t(y) * row, row);
}

void glActiveTexture(uint32_t unit)
{
    if (tCurrent && unit >= kGlTexture0 && unit < kGlTexture0 + kUnits)
        tCurrent->activeUnit = static_cast<int>(unit - kGlTexture0);
}

void glGetTexLevelParameteriv(uint32_t, int32_t level, uint32_t pname, int32_t* out)
{
    if (!out)
        return;
    *out = 0;
    const Level* l = boundLevel(tCurrent, level);
    if (!l)
        return;
    if (pname == kGlTextureWidth)
        *out = l->width;
    else if (pname == kGlTextureHeight)
        *out = l->height;
}

const Uniform* uniformAt(uint32_t program, int32_t location)
{
    if (!tCurrent || location < 0)
        return nullptr;
    auto it = tCurrent->programs.find(program);
    if (it == tCurrent->programs.end() || size_t(location) >= it->second.size())
        return nullptr;
    return &it->second[size_t(location)];
}

int32_t glGetUniformLocation(uint32_t program, const char* name)
{
    if (!tCurrent || !name)
        return -1;
    auto it = tCurrent->programs.find(program);
    if (it == tCurrent->programs.end())
        return -1;
    for (size_t i = 0; i < it->second.size(); ++i)
        if (it->second[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

void glGetUniformfv(uint32_t program, int32_t location, float* out)
{
    if (!out)
        return;
    const Uniform* u = uniformAt(program, location);
    for (int i = 0; i < 4; ++i)
        out[i] = u ? u->values[i] : 0.0f;
}

void glGetUniformiv(uint32_t program, int32_t location, int32_t* out)
{
    if (!out)
        return;
    const Uniform* u = uniformAt(program, location);
    *out = u ? u->value : 0;
}

int32_t glGetAttribLocation(uint32_t, const char*) { return -1; }

void glBindTexture(uint32_t target, uint32_t texture)
{
    if (tCurrent && target == kGlTexture2D)
        tCurrent->bound[tCurrent->activeUnit] = texture;
}

// Replaces a rectangle of a level of the bound texture.
void texSubImage(Context* c, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format,
    uint32_t type, const uint8_t* pixels, size_t n)
{
    Texture* t = boundTexture(c);
    const int bpp = bytesPerPixel(format, type);
    if (!t || level < 0 || level >= kMaxLevels)
        return;
    Level& l = t->levels[level];
    if (!pixels || bpp == 0 || format != l.format || type != l.type || x < 0 || y < 0 || w < 0 || h < 0
        || int64_t { x } + w > l.width || int64_t { y } + h > l.height
        || n < size_t(w) * size_t(h) * size_t(bpp))
        return;
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(&l.pixels[(size_t(y + row) * size_t(l.width) + size_t(x)) * size_t(bpp)],
            pixels + size_t(row) * size_t(w) * size_t(bpp), size_t(w) * size_t(bpp));
}

// The hooks' texSubImage2D: rows are read as GL_UNPACK_ALIGNMENT 4 (GL's
// default) spaces them, at 4-byte boundaries; the last row ends the data.
void glTexSubImage2D(uint32_t, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format,
    uint32_t type, const void* pixels)
{
    if (w < 0 || h < 0 || !pixels)
        return;
    const size_t row = size_t(w) * size_t(bytesPerPixel(format, type));
    const size_t stride = (row + 3) & ~size_t(3);
    if (stride == row || h <= 1) {
        texSubImage(
            tCurrent, level, x, y, w, h, format, type, static_cast<const uint8_t*>(pixels), row * size_t(h));
        return;
    }
    for (int32_t r = 0; r < h; ++r)
        texSubImage(tCurrent, level, x, y + r, w, 1, format, type,
            static_cast<const uint8_t*>(pixels) + size_t(r) * stride, row);
}

// The table handed to the hooks: the same calls under the context lock
// (hooks run outside it, on the stream's thread).
std::mutex& contextMutex();

const GrGlFunctions kGlFunctions = {
    [](uint32_t target, int32_t level, uint32_t format, uint32_t type, void* pixels) {
        std::lock_guard lock(contextMutex());
        glGetTexImage(target, level, format, type, pixels);
    },
    [](uint32_t unit) {
        std::lock_guard lock(contextMutex());
        glActiveTexture(unit);
    },
    [](uint32_t target, int32_t level, uint32_t pname, int32_t* out) {
        std::lock_guard lock(contextMutex());
        glGetTexLevelParameteriv(target, level, pname, out);
    },
    [](uint32_t program, const char* name) {
        std::lock_guard lock(contextMutex());
        return glGetUniformLocation(program, name);
    },
    [](uint32_t program, int32_t location, float* out) {
        std::lock_guard lock(contextMutex());
        glGetUniformfv(program, location, out);
    },
    [](uint32_t program, int32_t location, int32_t* out) {
        std::lock_guard lock(contextMutex());
        glGetUniformiv(program, location, out);
    },
    &glGetAttribLocation,
    [](uint32_t target, uint32_t texture) {
        std::lock_guard lock(contextMutex());
        glBindTexture(target, texture);
    },
    [](uint32_t target, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format,
        uint32_t type, const void* pixels) {
        std::lock_guard lock(contextMutex());
        glTexSubImage2D(target, level, x, y, w, h, format, type, pixels);
    },
};

std::mutex& contextMutex() { return st().contextMutex; }

Context* contextOf(uintptr_t handle)
{
    auto it = st().contexts.find(handle);
    return it == st().contexts.end() ? nullptr : it->second.get();
}

// ---- the GrApi entries ----------------------------------------------------------------

int apiInit(void* window, int a, int b, int width, int height, int rendererCode, const char* name)
{
    recordCall("init {} {} {} {} {} {}{}", a, b, width, height, rendererCode, name ? name : "",
        window ? "" : " (no window)");
    const int result = st().initResult.load();
    if (result != 0) {
        rlog(XLOG_LEVEL_E, "renderer: init for {} refused: {}", name ? name : "", result);
        return result;
    }
    st().rendererCode = rendererCode;
    st().displayWidth = std::clamp(width, 0, int(RND_MAX_FRAME_SIDE));
    st().displayHeight = std::clamp(height, 0, int(RND_MAX_FRAME_SIDE));
    st().initialised = true;
    if (auto fn = hook<GrHookSetGlFunctions>(st().imageHooks, GR_IMGD_SET_GL_FUNCTIONS))
        fn(&kGlFunctions);
    if (auto fn = hook<GrHookSetGlFunctions>(st().textureHooks, GR_TMAP_SET_GL_FUNCTIONS))
        fn(&kGlFunctions);
    rlog(XLOG_LEVEL_I, "renderer: {} initialised, {}x{}, renderer {}", RENDERER_NAME, width, height,
        rendererCode);
    return 0;
}

void apiSetFrameListener(GrFrameListenerFn listener, void* context)
{
    std::lock_guard lock(st().listenerMutex);
    st().listener = listener;
    st().listenerContext = context;
}

bool apiIsReady()
{
    const int mode = st().readyMode.load();
    return mode < 0 ? st().initialised.load() : mode > 0;
}

int apiGetStatusCode() { return st().rendererCode.load(); }

int apiCopyLatestFrame(void* dst, int64_t capacity, GrFrameInfo* info)
{
    std::lock_guard lock(st().frameMutex);
    if (info)
        *info = st().frameInfo;
    if (st().frameInfo.frameIndex == 0)
        return 61; // XERR_NODATA
    if (!dst || capacity < static_cast<int64_t>(st().frame.size()))
        return 27; // XERR_FBIG
    std::memcpy(dst, st().frame.data(), st().frame.size());
    return 0;
}

const char* apiGetRendererName() { return RENDERER_NAME; }
void apiSendKey(unsigned int scanCode) { recordCall("sendKey {}", scanCode); }
void apiSetDisplayTransform(float x, float y, int orientation)
{
    recordCall("setDisplayTransform {} {} {}", x, y, orientation);
}
void apiSetFpsDisplay(bool on) { recordCall("setFpsDisplay {}", on ? 1 : 0); }
bool apiIsHwAstcSupported() { return st().hwAstc.load(); }
bool apiIsVulkanSupported() { return st().vulkan.load(); }
void apiSetAstcDecodingMode(const char* mode)
{
    recordCall("setAstcDecodingMode {}", mode ? mode : "(null)");
}
void apiSetVsync(bool on) { recordCall("setVsync {}", on ? 1 : 0); }

std::vector<uint8_t> scaled(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh);

// Hands the last captured picture on again for the capture's slots after its
// first one, up to now (paceMutex held).
void fillHeldSlots(int fps, std::chrono::steady_clock::time_point now, uint32_t index)
{
    std::vector<uint8_t>& last = st().captureLast;
    auto sink = hook<GrHookFrameSink>(st().imageHooks, GR_IMGD_FRAME_SINK);
    if (last.empty() || fps <= 0 || !sink)
        return;
    const double slots = std::chrono::duration<double>(now - st().captureLastAt).count() * fps;
    const long extra = std::lround(slots) - 1;
    if (extra > 0)
        sink(last.data(), static_cast<uint32_t>(last.size()), static_cast<uint32_t>(extra), index);
}

void apiSetCapture(bool on, int setting, int frameWidth, int frameHeight, int outWidth, int outHeight)
{
    recordCall(
        "setCapture {} {} {} {} {} {}", on ? 1 : 0, setting, frameWidth, frameHeight, outWidth, outHeight);
    const bool sane
        = outWidth > 0 && outHeight > 0 && outWidth <= RND_MAX_FRAME_SIDE && outHeight <= RND_MAX_FRAME_SIDE;
    // Lock order: pace, then capture or frame.
    std::lock_guard pace(st().paceMutex);
    const auto now = std::chrono::steady_clock::now();
    int fps;
    {
        std::lock_guard lock(st().captureMutex);
        fps = st().captureFps;
    }
    // The picture on the screen when the capture changes fills its slots first.
    fillHeldSlots(fps, now, static_cast<uint32_t>(st().frames.load()));
    st().captureLast.clear();
    {
        std::lock_guard lock(st().captureMutex);
        st().capture = on && sane;
        st().captureWidth = sane ? outWidth : 0;
        st().captureHeight = sane ? outHeight : 0;
        st().captureFps = on ? setting : 0;
    }
    auto sink = hook<GrHookFrameSink>(st().imageHooks, GR_IMGD_FRAME_SINK);
    if (!on || !sane || !sink)
        return;
    // The picture on the screen as the capture starts is its first.
    std::vector<uint8_t> src;
    GrFrameInfo info;
    {
        std::lock_guard lock(st().frameMutex);
        src = st().frame;
        info = st().frameInfo;
    }
    if (src.empty())
        return;
    auto out = scaled(src, info.width, info.height, outWidth, outHeight);
    sink(out.data(), static_cast<uint32_t>(out.size()), 1, static_cast<uint32_t>(info.frameIndex));
    st().captureLast = std::move(out);
    st().captureLastAt = now;
}

const char* apiGetContextPackage(void* context)
{
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    return c && !c->package.empty() ? c->package.c_str() : nullptr;
}

void apiGetIntegerv(void* context, uint32_t pname, int32_t* out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = 0;
    if (!c)
        return;
    switch (pname) {
    case kGlActiveTexture:
        *out = static_cast<int32_t>(kGlTexture0) + c->activeUnit;
        break;
    case kGlTextureBinding2D:
        *out = static_cast<int32_t>(c->bound[c->activeUnit]);
        break;
    case kGlArrayBufferBinding:
        *out = static_cast<int32_t>(c->arrayBuffer);
        break;
    case kGlElementArrayBufferBinding:
        *out = static_cast<int32_t>(c->elementBuffer);
        break;
    case kGlCurrentProgram:
        *out = static_cast<int32_t>(c->program);
        break;
    default:
        break;
    }
}

void apiGetBufferData(void* context, uint32_t buffer, void** out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = nullptr;
    if (!c)
        return;
    auto it = c->buffers.find(buffer);
    if (it != c->buffers.end() && !it->second.empty())
        *out = it->second.data();
}

const Attrib* attribOf(Context* c, uint32_t index)
{
    return c && index < uint32_t(kAttribs) ? &c->attribs[index] : nullptr;
}

void apiGetVertexAttribiv(void* context, uint32_t index, uint32_t pname, int32_t* out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    const Attrib* a = attribOf(contextOf(reinterpret_cast<uintptr_t>(context)), index);
    *out = 0;
    if (!a)
        return;
    switch (pname) {
    case kGlAttribEnabled:
        *out = a->enabled ? 1 : 0;
        break;
    case kGlAttribSize:
        *out = a->size;
        break;
    case kGlAttribStride:
        *out = a->stride;
        break;
    case kGlAttribType:
        *out = static_cast<int32_t>(a->type);
        break;
    case kGlAttribNormalized:
        *out = a->normalized ? 1 : 0;
        break;
    case kGlAttribBufferBinding:
        *out = static_cast<int32_t>(a->buffer);
        break;
    default:
        break;
    }
}

void apiGetVertexAttribPointerv(void* context, uint32_t index, uint32_t pname, void** out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    const Attrib* a = attribOf(contextOf(reinterpret_cast<uintptr_t>(context)), index);
    *out = nullptr;
    if (!a || pname != kGlAttribPointer)
        return;
    // With a buffer the pointer is the offset into it, as GL gives it.
    if (a->buffer != 0)
        *out = reinterpret_cast<void*>(uintptr_t { a->offset });
    else if (!a->client.empty())
        *out = const_cast<uint8_t*>(a->client.data());
}

void apiGetUniformBlockData(void* context, uint32_t pname, const char* name, int32_t selector, void** out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = nullptr;
    if (!c || !name || pname != kGlUniformBufferBinding)
        return;
    auto it = c->blocks.find({ name, selector });
    c->lastBlockBytes = 0;
    if (it != c->blocks.end() && !it->second.empty()) {
        *out = it->second.data();
        c->lastBlockBytes = static_cast<int64_t>(it->second.size() * sizeof(float));
    }
}

void apiGetDataSize(void* context, uint32_t pname, uint32_t nameOrIndex, int64_t* out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = 0;
    if (!c)
        return;
    if (pname == kGlBufferSize) {
        auto it = c->buffers.find(nameOrIndex);
        if (it != c->buffers.end())
            *out = static_cast<int64_t>(it->second.size());
    } else if (pname == kGlUniformBlockDataSize) {
        *out = c->lastBlockBytes;
    } else if (pname == kGlAttribPointer) {
        if (const Attrib* a = attribOf(c, nameOrIndex); a && a->buffer == 0)
            *out = static_cast<int64_t>(a->client.size());
    }
}

void apiGetTextureBinding(void* context, uint32_t pname, int32_t* out, int unit)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = c && pname == kGlTextureBinding2D && unit >= 0 && unit < kUnits
        ? static_cast<int32_t>(c->bound[unit])
        : 0;
}

void apiGetBoundTexture2D(void* context, int32_t* out)
{
    if (!out)
        return;
    std::lock_guard lock(st().contextMutex);
    Context* c = contextOf(reinterpret_cast<uintptr_t>(context));
    *out = c ? static_cast<int32_t>(c->bound[c->activeUnit]) : 0;
}

// ---- streams ------------------------------------------------------------------------

// Nearest-neighbour scaling of an RGBA frame.
std::vector<uint8_t> scaled(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh)
{
    std::vector<uint8_t> out(size_t(dw) * size_t(dh) * 4);
    for (int y = 0; y < dh; ++y) {
        const int sy = static_cast<int>(int64_t { y } * sh / dh);
        for (int x = 0; x < dw; ++x) {
            const int sx = static_cast<int>(int64_t { x } * sw / dw);
            std::memcpy(&out[(size_t(y) * size_t(dw) + size_t(x)) * 4],
                &src[(size_t(sy) * size_t(sw) + size_t(sx)) * 4], 4);
        }
    }
    return out;
}

// Makes pixels (width x height RGBA) the latest frame, tells the listener and
// hands it to the capture: what a FRAME message does.
void publishFrame(const uint8_t* pixels, size_t n, uint32_t width, uint32_t height)
{
    uint64_t index;
    std::vector<uint8_t> pixelsCopy;
    {
        std::lock_guard lock(st().frameMutex);
        st().frame.assign(pixels, pixels + n);
        index = st().frames.fetch_add(1) + 1;
        st().frameInfo
            = { static_cast<int32_t>(width), static_cast<int32_t>(height), GR_FRAME_RGBA8888, 0, index };
    }
    {
        std::lock_guard lock(st().listenerMutex);
        if (st().listener)
            st().listener(st().listenerContext, index);
    }
    int cw, ch, fps;
    {
        std::lock_guard lock(st().captureMutex);
        cw = st().capture ? st().captureWidth : 0;
        ch = st().capture ? st().captureHeight : 0;
        fps = st().captureFps;
    }
    if (cw > 0) {
        if (auto sink = hook<GrHookFrameSink>(st().imageHooks, GR_IMGD_FRAME_SINK)) {
            const std::vector<uint8_t> src(pixels, pixels + n);
            auto out = scaled(src, int(width), int(height), cw, ch);
            std::lock_guard pace(st().paceMutex);
            const auto now = std::chrono::steady_clock::now();
            fillHeldSlots(fps, now, static_cast<uint32_t>(index));
            sink(out.data(), static_cast<uint32_t>(out.size()), 1, static_cast<uint32_t>(index));
            st().captureLast = std::move(out);
            st().captureLastAt = now;
        }
    }
}

class Stream {
public:
    explicit Stream(HstSocketHost* s)
        : mStream(s)
    {
    }

    // Messages handed over in process (the test control's feed): each whole
    // message in data is handled on the calling thread as a stream's would
    // be, answers dropped. The number handled, or -1 when a size cannot be
    // trusted (the rest is then not followed).
    int64_t feed(const uint8_t* data, size_t n)
    {
        int64_t handled = 0;
        while (n >= RND_HEADER_SIZE) {
            uint32_t op = 0, size = 0;
            rndReadHeader(data, &op, &size);
            if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE || size > n) {
                st().dropped.fetch_add(1);
                return -1;
            }
            ++mMessages;
            st().messages.fetch_add(1);
            if (!handle(op, data, size)) {
                rlog(XLOG_LEVEL_W, "renderer: feed: malformed message {} of {} bytes dropped", op, size);
                st().dropped.fetch_add(1);
            }
            ++handled;
            data += size;
            n -= size;
        }
        return n == 0 ? handled : -1;
    }

    // The stream's contexts die with it.
    void dropContexts()
    {
        while (!mContexts.empty())
            dropContext(mContexts.begin());
    }

    void run()
    {
        int rc = mStream->handshake();
        if (rc != 0) {
            rlog(XLOG_LEVEL_W, "renderer: handshake failed: {}", rc);
        } else {
            mName = mStream->getInfo();
            rlog(XLOG_LEVEL_I, "renderer: stream of {}", mName);
            while ((rc = next()) == 0) { }
            rlog(XLOG_LEVEL_I, "renderer: stream of {} ends: {}", mName, rc);
        }
        dropContexts();
        mStream->close();
    }

private:
    // One message: 0 to go on, else the reason to end the stream.
    int next()
    {
        const void* p = nullptr;
        if (int rc = mStream->peek(RND_HEADER_SIZE, &p))
            return rc;
        uint32_t op = 0, size = 0;
        rndReadHeader(p, &op, &size);
        if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE) {
            // The stream cannot be followed past a length it cannot trust.
            rlog(XLOG_LEVEL_W, "renderer: {}: message {} of {} bytes; stream closed", mName, op, size);
            st().dropped.fetch_add(1);
            return 22;
        }
        if (int rc = mStream->recv(static_cast<int>(size), &p))
            return rc;
        ++mMessages;
        st().messages.fetch_add(1);
        const auto* msg = static_cast<const uint8_t*>(p);
        if (!handle(op, msg, size)) {
            rlog(XLOG_LEVEL_W, "renderer: {}: malformed message {} of {} bytes dropped", mName, op, size);
            st().dropped.fetch_add(1);
        }
        return 0;
    }

    // False for a message whose fields do not hold together.
    bool handle(uint32_t op, const uint8_t* msg, uint32_t size)
    {
        RndReader r(msg + RND_HEADER_SIZE, size - RND_HEADER_SIZE);
        switch (op) {
        case RND_OP_ECHO: {
            void* out = mStream ? mStream->alloc(static_cast<int>(size)) : nullptr;
            if (out)
                std::memmove(out, msg, size); // the slot may hold both
            return true;
        }
        case RND_OP_SYNC: {
            const uint32_t token = r.u32();
            if (!r.ok())
                return false;
            if (!mStream)
                return true;
            const auto answer = RndWriter(RND_OP_SYNC)
                                    .u32(token)
                                    .u32(static_cast<uint32_t>(mMessages))
                                    .u64(st().frames.load())
                                    .finish();
            mStream->allocCopy(answer.data(), static_cast<int>(answer.size()));
            return true;
        }
        case RND_OP_FRAME:
            return frame(r);
        case RND_OP_GET_ERROR:
            return getError(r);
        case RND_OP_CREATE_CONTEXT:
        case RND_OP_DESTROY_CONTEXT:
        case RND_OP_BIND_TEXTURE:
        case RND_OP_TEX_IMAGE_2D:
        case RND_OP_TEX_SUB_IMAGE_2D:
        case RND_OP_DELETE_TEXTURE:
        case RND_OP_DRAW_ELEMENTS:
        case RND_OP_DRAW_ARRAYS:
        case RND_OP_SWAP_BUFFERS:
        case RND_OP_ACTIVE_TEXTURE:
        case RND_OP_TEX_STORAGE_2D:
        case RND_OP_BIND_BUFFER:
        case RND_OP_BUFFER_DATA:
        case RND_OP_VERTEX_ATTRIB_POINTER:
        case RND_OP_ENABLE_VERTEX_ATTRIB:
        case RND_OP_DRAW_ELEMENTS_BASE_VERTEX:
        case RND_OP_USE_PROGRAM:
        case RND_OP_UNIFORM:
        case RND_OP_UNIFORM_BLOCK:
            return gl(op, r);
        default:
            rlog(XLOG_LEVEL_D, "renderer: {}: message {} skipped", mName, op);
            return false;
        }
    }

    // glGetError of a context: its first error since the last question, then
    // none. Always answered (the guest waits for it); an unknown context
    // gets GL_INVALID_OPERATION.
    bool getError(RndReader& r)
    {
        const uint32_t id = r.u32();
        uint32_t error = 0x0502;
        auto it = mContexts.find(id);
        if (r.ok() && it != mContexts.end()) {
            std::lock_guard lock(st().contextMutex);
            if (Context* c = contextOf(it->second))
                error = std::exchange(c->error, 0u);
        }
        if (mStream) {
            const auto answer = RndWriter(RND_OP_GET_ERROR).u32(id).u32(error).finish();
            mStream->allocCopy(answer.data(), static_cast<int>(answer.size()));
        }
        return r.ok() && it != mContexts.end();
    }

    bool frame(RndReader& r)
    {
        const uint32_t width = r.u32(), height = r.u32(), format = r.u32();
        size_t n = 0;
        const uint8_t* pixels = r.rest(&n);
        if (!r.ok() || format != RND_FORMAT_RGBA8888 || width == 0 || height == 0
            || width > uint32_t(RND_MAX_FRAME_SIDE) || height > uint32_t(RND_MAX_FRAME_SIDE)
            || n != size_t(width) * size_t(height) * 4)
            return false;
        publishFrame(pixels, n, width, height);
        return true;
    }

    bool gl(uint32_t op, RndReader& r)
    {
        const uint32_t id = r.u32();
        if (op == RND_OP_CREATE_CONTEXT) {
            const int32_t mode = r.i32();
            const std::string package = r.text();
            if (!r.ok() || mContexts.count(id))
                return false;
            auto c = std::make_unique<Context>();
            c->package = package;
            {
                std::lock_guard lock(st().contextMutex);
                if (!charge(c.get(), 0, sizeof(Context), "a context"))
                    return true; // refused as glCreateContext fails; later calls name no context
                c->handle = st().nextHandle++;
                mContexts[id] = c->handle;
                st().contexts[c->handle] = std::move(c);
            }
            void* h = reinterpret_cast<void*>(mContexts[id]);
            if (auto fn = hook<GrHookImgdCreateContext>(st().imageHooks, GR_IMGD_CREATE_CONTEXT))
                fn(h, mode);
            if (auto fn = hook<GrHookContext>(st().textureHooks, GR_TMAP_CREATE_CONTEXT))
                fn(h);
            return true;
        }
        auto it = mContexts.find(id);
        if (!r.ok() || it == mContexts.end())
            return false;
        void* h = reinterpret_cast<void*>(it->second);
        Context* c;
        {
            std::lock_guard lock(st().contextMutex);
            c = contextOf(it->second);
        }
        Context* const before = tCurrent; // a test's current context stays
        tCurrent = c;
        const bool ok = glCall(op, r, c, h);
        tCurrent = before;
        if (op == RND_OP_DESTROY_CONTEXT && ok)
            dropContext(it);
        return ok;
    }

    bool glCall(uint32_t op, RndReader& r, Context* c, void* h)
    {
        void** img = st().imageHooks;
        void** tex = st().textureHooks;
        switch (op) {
        case RND_OP_DESTROY_CONTEXT:
            return r.ok();
        case RND_OP_BIND_TEXTURE: {
            const uint32_t target = r.u32(), texture = r.u32();
            if (!r.ok())
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                glBindTexture(target, texture);
            }
            if (auto fn = hook<GrHookBindTexture>(tex, GR_TMAP_BIND_TEXTURE))
                fn(h, target, texture);
            return true;
        }
        case RND_OP_ACTIVE_TEXTURE: {
            const uint32_t unit = r.u32();
            if (!r.ok() || unit < kGlTexture0 || unit >= kGlTexture0 + kUnits)
                return false;
            std::lock_guard lock(st().contextMutex);
            glActiveTexture(unit);
            return true;
        }
        case RND_OP_TEX_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), internalFormat = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            const int bpp = bytesPerPixel(format, type);
            if (!r.ok() || width < 0 || height < 0 || width > RND_MAX_FRAME_SIDE
                || height > RND_MAX_FRAME_SIDE || level < 0 || level >= kMaxLevels
                || (n > 0 && (bpp == 0 || n != size_t(width) * size_t(height) * size_t(bpp))))
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                const uint32_t name = c->bound[c->activeUnit];
                const size_t bytes = size_t(width) * size_t(height) * size_t(bpp);
                auto found = c->textures.find(name);
                const size_t before
                    = found == c->textures.end() ? 0 : found->second.levels[level].pixels.size();
                const size_t entry = found == c->textures.end() ? sizeof(Texture) : 0;
                if (target == kGlTexture2D && name != 0 && charge(c, before, entry + bytes, "glTexImage2D")) {
                    Level& l = c->textures[name].levels[level];
                    l.width = width;
                    l.height = height;
                    l.format = format;
                    l.type = type;
                    if (n > 0 && bpp > 0)
                        l.pixels.assign(pixels, pixels + n);
                    else
                        l.pixels.assign(bytes, 0);
                }
            }
            const void* data = n > 0 ? pixels : nullptr;
            if (auto fn = hook<GrHookTexImage2D>(img, GR_IMGD_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            if (auto fn = hook<GrHookTexImage2D>(tex, GR_TMAP_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            return true;
        }
        case RND_OP_TEX_STORAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t levels = r.i32();
            const uint32_t internalFormat = r.u32();
            const int32_t width = r.i32(), height = r.i32();
            if (!r.ok() || levels < 1 || levels > kMaxLevels || width < 1 || height < 1
                || width > RND_MAX_FRAME_SIDE || height > RND_MAX_FRAME_SIDE)
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                const uint32_t name = c->bound[c->activeUnit];
                const uint32_t format = formatOfInternal(internalFormat);
                // The whole chain is allocated, or nothing changes.
                size_t before = 0, after = 0;
                auto found = c->textures.find(name);
                if (found == c->textures.end())
                    after += sizeof(Texture);
                for (int32_t i = 0; i < levels; ++i) {
                    if (found != c->textures.end())
                        before += found->second.levels[i].pixels.size();
                    after += size_t(std::max(width >> i, 1)) * size_t(std::max(height >> i, 1))
                        * size_t(bytesPerPixel(format, kGlUnsignedByte));
                }
                if (target == kGlTexture2D && name != 0 && format != 0
                    && charge(c, before, after, "glTexStorage2D")) {
                    Texture& t = c->textures[name];
                    for (int32_t i = 0; i < levels; ++i) {
                        Level& l = t.levels[i];
                        l.width = std::max(width >> i, 1);
                        l.height = std::max(height >> i, 1);
                        l.format = format;
                        l.type = kGlUnsignedByte;
                        l.pixels.assign(
                            size_t(l.width) * size_t(l.height) * size_t(bytesPerPixel(format, l.type)), 0);
                    }
                }
            }
            if (auto fn = hook<GrHookTexStorage2D>(img, GR_IMGD_TEX_STORAGE_2D))
                fn(h, target, levels, static_cast<int32_t>(internalFormat), width, height);
            if (auto fn = hook<GrHookTexStorage2D>(tex, GR_TMAP_TEX_STORAGE_2D))
                fn(h, target, levels, static_cast<int32_t>(internalFormat), width, height);
            return true;
        }
        case RND_OP_TEX_SUB_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), x = r.i32(), y = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            // Pixels are width x height of a known format, or none.
            const int bpp = bytesPerPixel(format, type);
            if (!r.ok() || width < 0 || height < 0 || width > RND_MAX_FRAME_SIDE
                || height > RND_MAX_FRAME_SIDE
                || (n > 0 && (bpp == 0 || n < size_t(width) * size_t(height) * size_t(bpp))))
                return false;
            if (target == kGlTexture2D) {
                std::lock_guard lock(st().contextMutex);
                texSubImage(c, level, x, y, width, height, format, type, pixels, n);
            }
            if (auto fn = hook<GrHookTexSubImage2D>(img, GR_IMGD_TEX_SUB_IMAGE_2D))
                fn(h, target, level, x, y, width, height, format, type, n > 0 ? pixels : nullptr);
            if (auto fn = hook<GrHookTexSubImage2D>(tex, GR_TMAP_TEX_SUB_IMAGE_2D))
                fn(h, target, level, x, y, width, height, format, type, n > 0 ? pixels : nullptr);
            return true;
        }
        case RND_OP_DELETE_TEXTURE: {
            const uint32_t texture = r.u32();
            if (!r.ok())
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                if (auto t = c->textures.find(texture); t != c->textures.end()) {
                    charge(c, textureBytes(t->second), 0, "glDeleteTextures");
                    c->textures.erase(t);
                }
                for (uint32_t& b : c->bound)
                    if (b == texture)
                        b = 0;
            }
            if (auto fn = hook<GrHookDeleteTexture>(tex, GR_TMAP_DELETE_TEXTURE))
                fn(h, texture);
            return true;
        }
        case RND_OP_BIND_BUFFER: {
            const uint32_t target = r.u32(), buffer = r.u32();
            if (!r.ok() || (target != kGlArrayBuffer && target != kGlElementArrayBuffer))
                return false;
            std::lock_guard lock(st().contextMutex);
            (target == kGlArrayBuffer ? c->arrayBuffer : c->elementBuffer) = buffer;
            if (buffer != 0)
                c->buffers[buffer]; // a bound name exists from then on
            return true;
        }
        case RND_OP_BUFFER_DATA: {
            const uint32_t target = r.u32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            std::lock_guard lock(st().contextMutex);
            const uint32_t buffer = target == kGlArrayBuffer ? c->arrayBuffer
                : target == kGlElementArrayBuffer            ? c->elementBuffer
                                                             : 0;
            if (!r.ok() || buffer == 0)
                return false;
            std::vector<uint8_t>& b = c->buffers[buffer];
            if (charge(c, b.size(), n, "glBufferData"))
                b.assign(data, data + n);
            return true;
        }
        case RND_OP_VERTEX_ATTRIB_POINTER: {
            const uint32_t index = r.u32();
            const int32_t size = r.i32();
            const uint32_t type = r.u32(), normalized = r.u32();
            const int32_t stride = r.i32();
            const uint32_t offset = r.u32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            if (!r.ok() || index >= uint32_t(kAttribs) || size < 1 || size > 4 || stride < 0)
                return false;
            std::lock_guard lock(st().contextMutex);
            Attrib& a = c->attribs[index];
            if (!charge(c, a.client.size(), c->arrayBuffer != 0 ? 0 : n, "a client array"))
                return true;
            a.size = size;
            a.type = type;
            a.normalized = normalized != 0;
            a.stride = stride;
            a.buffer = c->arrayBuffer;
            a.offset = a.buffer != 0 ? offset : 0;
            if (a.buffer != 0)
                a.client.clear();
            else
                a.client.assign(data, data + n);
            return true;
        }
        case RND_OP_ENABLE_VERTEX_ATTRIB: {
            const uint32_t index = r.u32(), on = r.u32();
            if (!r.ok() || index >= uint32_t(kAttribs))
                return false;
            std::lock_guard lock(st().contextMutex);
            c->attribs[index].enabled = on != 0;
            return true;
        }
        case RND_OP_USE_PROGRAM: {
            const uint32_t program = r.u32();
            if (!r.ok())
                return false;
            std::lock_guard lock(st().contextMutex);
            c->program = program;
            return true;
        }
        case RND_OP_UNIFORM: {
            const uint32_t program = r.u32();
            const std::string name = r.text(128);
            Uniform u;
            u.name = name;
            for (float& f : u.values)
                f = r.f32();
            u.value = r.i32();
            if (!r.ok() || program == 0 || name.empty())
                return false;
            std::lock_guard lock(st().contextMutex);
            auto& list = c->programs[program];
            auto it
                = std::find_if(list.begin(), list.end(), [&](const Uniform& x) { return x.name == name; });
            if (it != list.end())
                *it = u;
            else if (list.size() < 256)
                list.push_back(u);
            else
                return false;
            return true;
        }
        case RND_OP_UNIFORM_BLOCK: {
            const std::string name = r.text(128);
            const int32_t selector = r.i32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            if (!r.ok() || name.empty() || n % 4 != 0)
                return false;
            std::vector<float> values(n / 4);
            if (n > 0)
                std::memcpy(values.data(), data, n);
            std::lock_guard lock(st().contextMutex);
            if (c->blocks.size() >= 64 && !c->blocks.count({ name, selector }))
                return false;
            auto found = c->blocks.find({ name, selector });
            const size_t before = found == c->blocks.end() ? 0 : found->second.size() * sizeof(float);
            if (charge(c, before, n, "a uniform block"))
                c->blocks[{ name, selector }] = std::move(values);
            return true;
        }
        case RND_OP_DRAW_ELEMENTS:
        case RND_OP_DRAW_ELEMENTS_BASE_VERTEX: {
            const uint32_t mode = r.u32();
            const int32_t count = r.i32();
            const uint32_t type = r.u32();
            const int32_t baseVertex = op == RND_OP_DRAW_ELEMENTS_BASE_VERTEX ? r.i32() : 0;
            size_t n = 0;
            const uint8_t* rest = r.rest(&n);
            if (!r.ok() || count < 0)
                return false;
            // A draw needs count indices behind it: in the bound element
            // buffer at the byte offset the message gives, or in the message.
            const void* indices = n > 0 ? rest : nullptr;
            std::vector<uint8_t> copy;
            {
                std::lock_guard lock(st().contextMutex);
                const uint64_t need = uint64_t(count) * indexBytes(type);
                if (c->elementBuffer != 0) {
                    RndReader o(rest, n);
                    const uint32_t offset = o.u32();
                    const auto& buf = c->buffers[c->elementBuffer];
                    if (!o.ok() || offset > buf.size() || buf.size() - offset < need)
                        return false;
                    indices = reinterpret_cast<const void*>(uintptr_t { offset });
                    copy.assign(buf.begin() + offset, buf.begin() + offset + static_cast<ptrdiff_t>(need));
                } else {
                    if (n < need)
                        return false;
                    copy.assign(rest, rest + need);
                }
                collect(c, mode, count, false,
                    [&](int32_t j) -> int64_t { return readIndex(copy.data(), type, j) + baseVertex; });
            }
            if (op == RND_OP_DRAW_ELEMENTS) {
                if (auto fn = hook<GrHookDrawElements>(img, GR_IMGD_DRAW_ELEMENTS))
                    fn(h, mode, count, type, indices);
            } else if (auto fn = hook<GrHookDrawElementsBaseVertex>(img, GR_IMGD_DRAW_ELEMENTS_BASE_VERTEX)) {
                fn(h, mode, count, type, indices, baseVertex);
            }
            return true;
        }
        case RND_OP_DRAW_ARRAYS: {
            const uint32_t mode = r.u32();
            const int32_t first = r.i32(), count = r.i32();
            if (!r.ok() || first < 0 || count < 0)
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                collect(c, mode, count, true, [&](int32_t j) -> int64_t { return int64_t { first } + j; });
            }
            if (auto fn = hook<GrHookDrawArrays>(img, GR_IMGD_DRAW_ARRAYS))
                fn(h, mode, first, count);
            return true;
        }
        case RND_OP_SWAP_BUFFERS:
            if (!r.ok())
                return false;
            present(c);
            if (auto fn = hook<GrHookContext>(img, GR_IMGD_FRAME_END))
                fn(h);
            if (auto fn = hook<GrHookContext>(tex, GR_TMAP_FRAME))
                fn(h);
            return true;
        default:
            return false;
        }
    }

    static int64_t readIndex(const uint8_t* p, uint32_t type, int32_t j)
    {
        if (type == kGlUnsignedByte)
            return p[j];
        if (type == kGlUnsignedInt) {
            uint32_t v;
            std::memcpy(&v, p + size_t(j) * 4, 4);
            return v;
        }
        uint16_t v;
        std::memcpy(&v, p + size_t(j) * 2, 2);
        return v;
    }

    // Two components of vertex v of attribute a (float, or unsigned short,
    // normalised or not); false when they lie outside the data behind it.
    static bool fetch(const Context* c, const Attrib& a, int64_t v, float out[2])
    {
        const uint8_t* base;
        size_t avail;
        if (a.buffer != 0) {
            auto it = c->buffers.find(a.buffer);
            if (it == c->buffers.end() || a.offset > it->second.size())
                return false;
            base = it->second.data() + a.offset;
            avail = it->second.size() - a.offset;
        } else {
            base = a.client.data();
            avail = a.client.size();
        }
        const size_t comp = a.type == kGlFloat ? 4 : a.type == kGlUnsignedShort ? 2 : 0;
        if (!a.enabled || comp == 0 || a.size < 2 || v < 0)
            return false;
        const size_t stride = a.stride > 0 ? size_t(a.stride) : comp * size_t(a.size);
        if (uint64_t(v) > (avail / std::max<size_t>(stride, 1)) || uint64_t(v) * stride + 2 * comp > avail)
            return false;
        const uint8_t* p = base + size_t(v) * stride;
        for (int i = 0; i < 2; ++i) {
            if (comp == 4) {
                std::memcpy(&out[i], p + 4 * i, 4);
            } else {
                uint16_t u;
                std::memcpy(&u, p + 2 * i, 2);
                out[i] = a.normalized ? float(u) / 65535.0f : float(u);
            }
        }
        return true;
    }

    // Keeps the textured triangles of a draw for the frame (contextMutex held).
    template <typename VertexOf>
    static void collect(Context* c, uint32_t mode, int32_t count, bool arrays, VertexOf vertexOf)
    {
        if ((mode != kGlTriangles && mode != kGlTriangleStrip) || count < 3 || c->frame.size() > 100000)
            return;
        const Attrib& pos = c->attribs[kPositionAttrib];
        const Attrib& uv = c->attribs[kTexCoordAttrib];
        const uint32_t texture = c->bound[c->activeUnit];
        const int32_t step = mode == kGlTriangles ? 3 : 1;
        for (int32_t i = 0; i + 2 < count && c->frame.size() <= 100000; i += step) {
            FrameTriangle t {};
            t.texture = texture;
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                float xy[2], st2[2];
                const int64_t v = vertexOf(i + k);
                ok = fetch(c, pos, v, xy) && fetch(c, uv, v, st2);
                t.x[k] = xy[0];
                t.y[k] = xy[1];
                t.u[k] = st2[0];
                t.v[k] = st2[1];
            }
            if (ok)
                c->frame.push_back(t);
            else if (arrays)
                break; // the vertices after it are past the data too
        }
    }

    // The frame's textured triangles, drawn at the display size with nearest
    // sampling, become the latest frame.
    static void present(Context* c)
    {
        std::vector<FrameTriangle> tris;
        std::vector<uint8_t> pixels;
        const int w = st().displayWidth.load(), h = st().displayHeight.load();
        {
            std::lock_guard lock(st().contextMutex);
            tris.swap(c->frame);
            if (tris.empty() || w <= 0 || h <= 0)
                return;
            pixels.assign(size_t(w) * size_t(h) * 4, 0);
            for (size_t i = 3; i < pixels.size(); i += 4)
                pixels[i] = 255;
            for (const FrameTriangle& t : tris)
                rasterise(c, t, w, h, pixels.data());
        }
        publishFrame(pixels.data(), pixels.size(), uint32_t(w), uint32_t(h));
    }

    // The nearest texel of coordinate t on a side of n (any float, NaN too).
    static int texel(float t, int n)
    {
        if (!(t > 0))
            return 0;
        if (t >= 1)
            return n - 1;
        return std::min(static_cast<int>(t * float(n)), n - 1);
    }

    static void rasterise(const Context* c, const FrameTriangle& t, int w, int h, uint8_t* out)
    {
        auto it = c->textures.find(t.texture);
        if (it == c->textures.end())
            return;
        const Level& l = it->second.levels[0];
        const int bpp = bytesPerPixel(l.format, l.type);
        if (bpp == 0 || l.width <= 0 || l.height <= 0
            || l.pixels.size() < size_t(l.width) * size_t(l.height) * size_t(bpp))
            return;
        float sx[3], sy[3];
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(t.x[k]) || !std::isfinite(t.y[k]))
                return;
            sx[k] = (std::clamp(t.x[k], -2.0f, 2.0f) + 1.0f) * 0.5f * float(w);
            sy[k] = (1.0f - std::clamp(t.y[k], -2.0f, 2.0f)) * 0.5f * float(h);
        }
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-6f)
            return;
        const int x0 = std::max(0, int(std::floor(std::min({ sx[0], sx[1], sx[2] }))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({ sx[0], sx[1], sx[2] }))));
        const int y0 = std::max(0, int(std::floor(std::min({ sy[0], sy[1], sy[2] }))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({ sy[0], sy[1], sy[2] }))));
        for (int y = y0; y <= y1; ++y) {
            const float py = float(y) + 0.5f;
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f;
                const float b0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                const float b1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                const float b2 = 1.0f - b0 - b1;
                if (b0 < 0 || b1 < 0 || b2 < 0)
                    continue;
                const float u = b0 * t.u[0] + b1 * t.u[1] + b2 * t.u[2];
                const float v = b0 * t.v[0] + b1 * t.v[1] + b2 * t.v[2];
                const int tx = texel(u, l.width);
                const int ty = texel(v, l.height);
                const uint8_t* s = &l.pixels[(size_t(ty) * size_t(l.width) + size_t(tx)) * size_t(bpp)];
                uint8_t* d = &out[(size_t(y) * size_t(w) + size_t(x)) * 4];
                if (bpp >= 3) {
                    if (bpp == 4 && s[3] == 0)
                        continue;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                } else {
                    d[0] = d[1] = d[2] = s[0];
                }
            }
        }
    }

    void dropContext(std::map<uint32_t, uintptr_t>::iterator it)
    {
        void* h = reinterpret_cast<void*>(it->second);
        if (auto fn = hook<GrHookContext>(st().imageHooks, GR_IMGD_CONTEXT_DESTROYED))
            fn(h);
        if (auto fn = hook<GrHookContext>(st().textureHooks, GR_TMAP_CONTEXT_DESTROYED))
            fn(h);
        {
            std::lock_guard lock(st().contextMutex);
            if (auto c = st().contexts.find(it->second); c != st().contexts.end()) {
                st().guestBytes -= c->second->bytes;
                st().contexts.erase(c);
            }
        }
        mContexts.erase(it);
    }

    HstSocketHost* mStream;
    std::string mName;
    int64_t mMessages = 0;
    std::map<uint32_t, uintptr_t> mContexts; // the guest's context ids
};

int apiAcceptStream(HstSocketHost* stream)
{
    const int result = st().acceptResult.load();
    if (result != 0 || !stream)
        return result != 0 ? result : 22;
    st().streams.fetch_add(1);
    try {
        std::thread([stream] {
            Stream(stream).run();
            st().streams.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        st().streams.fetch_sub(1);
        rlog(XLOG_LEVEL_E, "renderer: no thread for a stream: {}", e.what());
        return 12;
    }
    return 0;
}

} // namespace

RENDERER_EXPORT void grApiInit(GrApi* table, void** imageHooks, void** textureHooks, const XlogFuncs* logger)
{
    State& s = st();
    s.logger = logger;
    s.imageHooks = imageHooks;
    s.textureHooks = textureHooks;
    if (!table)
        return;
    *table = GrApi {};
    table->init = &apiInit;
    table->setFrameListener = &apiSetFrameListener;
    table->isReady = &apiIsReady;
    table->getStatusCode = &apiGetStatusCode;
    table->copyLatestFrame = &apiCopyLatestFrame;
    table->getRendererName = &apiGetRendererName;
    table->sendKey = &apiSendKey;
    table->setDisplayTransform = &apiSetDisplayTransform;
    table->setFpsDisplay = &apiSetFpsDisplay;
    table->isHwAstcSupported = &apiIsHwAstcSupported;
    table->isVulkanSupported = &apiIsVulkanSupported;
    table->setAstcDecodingMode = &apiSetAstcDecodingMode;
    table->setVsync = &apiSetVsync;
    table->setCapture = &apiSetCapture;
    table->acceptStream = &apiAcceptStream;
    table->grGetContextPackage = &apiGetContextPackage;
    table->grGetIntegerv = &apiGetIntegerv;
    table->grGetTextureBinding = &apiGetTextureBinding;
    table->grGetBoundTexture2D = &apiGetBoundTexture2D;
    table->grGetBufferData = &apiGetBufferData;
    table->grGetVertexAttribiv = &apiGetVertexAttribiv;
    table->grGetVertexAttribPointerv = &apiGetVertexAttribPointerv;
    table->grGetUniformBlockData = &apiGetUniformBlockData;
    table->grGetDataSize = &apiGetDataSize;
    rlog(XLOG_LEVEL_I, "renderer: {} loaded", RENDERER_NAME);
}

// ---- test controls (RendererControl.h) ----------------------------------------------------

RENDERER_EXPORT void rendererTestReset()
{
    State& s = st();
    s.initResult = 0;
    s.acceptResult = 0;
    s.readyMode = -1;
    s.vulkan = false;
    s.hwAstc = false;
    s.guestLimit = kGuestMemoryLimit;
    s.outOfMemory = 0;
    s.initialised = false;
    {
        std::lock_guard lock(s.callsMutex);
        s.calls.clear();
    }
    {
        std::lock_guard lock(s.frameMutex);
        s.frame.clear();
        s.frameInfo = {};
    }
    s.frames = 0;
    apiSetFrameListener(nullptr, nullptr);
    {
        std::lock_guard lock(s.captureMutex);
        s.capture = false;
    }
    s.messages = 0;
    s.dropped = 0;
    s.hookCalls = 0;
}

RENDERER_EXPORT void rendererTestSetInitResult(int value) { st().initResult = value; }
RENDERER_EXPORT void rendererTestSetAcceptResult(int value) { st().acceptResult = value; }
RENDERER_EXPORT void rendererTestSetReady(int value) { st().readyMode = value; }

RENDERER_EXPORT void rendererTestSetVulkanSupported(int value) { st().vulkan = value != 0; }

RENDERER_EXPORT void rendererTestSetHwAstcSupported(int value) { st().hwAstc = value != 0; }

RENDERER_EXPORT int rendererTestCalls(char* buffer, int size)
{
    std::lock_guard lock(st().callsMutex);
    const std::string& c = st().calls;
    if (buffer && size > 0) {
        const size_t n = std::min(c.size(), size_t(size - 1));
        std::memcpy(buffer, c.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(c.size());
}

namespace {
std::mutex gFeedMutex;
Stream* gFeed = nullptr; // under gFeedMutex; its contexts live until rendererTestFeedEnd
} // namespace

RENDERER_EXPORT int64_t rendererTestFeed(const void* data, int64_t size)
{
    if (!data || size < 0)
        return -1;
    std::lock_guard lock(gFeedMutex);
    if (!gFeed)
        gFeed = new Stream(nullptr);
    return gFeed->feed(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

RENDERER_EXPORT void rendererTestFeedEnd()
{
    std::lock_guard lock(gFeedMutex);
    if (gFeed)
        gFeed->dropContexts();
}

RENDERER_EXPORT void rendererTestMakeCurrent(void* context)
{
    std::lock_guard lock(st().contextMutex);
    tCurrent = contextOf(reinterpret_cast<uintptr_t>(context));
}

RENDERER_EXPORT int64_t rendererTestStreams() { return st().streams.load(); }
RENDERER_EXPORT int64_t rendererTestMessages() { return st().messages.load(); }
RENDERER_EXPORT int64_t rendererTestDropped() { return st().dropped.load(); }
RENDERER_EXPORT int64_t rendererTestHookCalls() { return st().hookCalls.load(); }
RENDERER_EXPORT int64_t rendererTestOutOfMemory() { return static_cast<int64_t>(st().outOfMemory.load()); }
RENDERER_EXPORT void rendererTestSetGuestMemoryLimit(int64_t bytes)
{
    st().guestLimit = bytes > 0 ? bytes : kGuestMemoryLimit;
}
RENDERER_EXPORT int64_t rendererTestGuestMemory()
{
    std::lock_guard lock(st().contextMutex);
    return st().guestBytes;
}
