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
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRgb = 0x1907;
constexpr uint32_t kGlAlpha = 0x1906;
constexpr uint32_t kGlLuminance = 0x1909;
constexpr int kUnits = 16;

struct Texture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    std::vector<uint8_t> pixels;
};

struct Context {
    uintptr_t handle = 0;
    std::string package;
    std::map<uint32_t, Texture> textures;
    uint32_t bound[kUnits] = {};
    int activeUnit = 0;
};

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

void glGetTexImage(uint32_t, int32_t level, uint32_t format, uint32_t type, void* pixels)
{
    Texture* t = boundTexture(tCurrent);
    if (!t || level != 0 || !pixels || format != t->format || type != t->type)
        return;
    std::memcpy(pixels, t->pixels.data(), t->pixels.size());
}

void glActiveTexture(uint32_t unit)
{
    if (tCurrent && unit >= kGlTexture0 && unit < kGlTexture0 + kUnits)
        tCurrent->activeUnit = static_cast<int>(unit - kGlTexture0);
}

void glGetTexLevelParameteriv(uint32_t, int32_t level, uint32_t pname, int32_t* out)
{
    Texture* t = boundTexture(tCurrent);
    if (!out)
        return;
    *out = 0;
    if (!t || level != 0)
        return;
    if (pname == kGlTextureWidth)
        *out = t->width;
    else if (pname == kGlTextureHeight)
        *out = t->height;
}

int32_t glGetUniformLocation(uint32_t, const char*) { return -1; }
void glGetUniformfv(uint32_t, int32_t, float* out)
{
    if (out)
        std::fill(out, out + 4, 0.0f);
}
void glGetUniformiv(uint32_t, int32_t, int32_t* out)
{
    if (out)
        *out = 0;
}
int32_t glGetAttribLocation(uint32_t, const char*) { return -1; }

void glBindTexture(uint32_t target, uint32_t texture)
{
    if (tCurrent && target == kGlTexture2D)
        tCurrent->bound[tCurrent->activeUnit] = texture;
}

// Replaces a rectangle of the bound texture's level 0.
void texSubImage(Context* c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format, uint32_t type,
    const uint8_t* pixels, size_t n)
{
    Texture* t = boundTexture(c);
    const int bpp = bytesPerPixel(format, type);
    if (!t || !pixels || bpp == 0 || format != t->format || type != t->type || x < 0 || y < 0 || w < 0
        || h < 0 || int64_t { x } + w > t->width || int64_t { y } + h > t->height
        || n < size_t(w) * size_t(h) * size_t(bpp))
        return;
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(&t->pixels[(size_t(y + row) * size_t(t->width) + size_t(x)) * size_t(bpp)],
            pixels + size_t(row) * size_t(w) * size_t(bpp), size_t(w) * size_t(bpp));
}

void glTexSubImage2D(uint32_t, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t format,
    uint32_t type, const void* pixels)
{
    if (level == 0 && w >= 0 && h >= 0)
        texSubImage(tCurrent, x, y, w, h, format, type, static_cast<const uint8_t*>(pixels),
            size_t(w) * size_t(h) * size_t(bytesPerPixel(format, type)));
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
    &glGetUniformLocation,
    &glGetUniformfv,
    &glGetUniformiv,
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
    if (pname == kGlActiveTexture)
        *out = static_cast<int32_t>(kGlTexture0) + c->activeUnit;
    else if (pname == kGlTextureBinding2D)
        *out = static_cast<int32_t>(c->bound[c->activeUnit]);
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

class Stream {
public:
    explicit Stream(HstSocketHost* s)
        : mStream(s)
    {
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
            void* out = mStream->alloc(static_cast<int>(size));
            if (out)
                std::memmove(out, msg, size); // the slot may hold both
            return true;
        }
        case RND_OP_SYNC: {
            const uint32_t token = r.u32();
            if (!r.ok())
                return false;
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
        case RND_OP_CREATE_CONTEXT:
        case RND_OP_DESTROY_CONTEXT:
        case RND_OP_BIND_TEXTURE:
        case RND_OP_TEX_IMAGE_2D:
        case RND_OP_TEX_SUB_IMAGE_2D:
        case RND_OP_DELETE_TEXTURE:
        case RND_OP_DRAW_ELEMENTS:
        case RND_OP_DRAW_ARRAYS:
        case RND_OP_SWAP_BUFFERS:
            return gl(op, r);
        default:
            rlog(XLOG_LEVEL_D, "renderer: {}: message {} skipped", mName, op);
            return false;
        }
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
        tCurrent = c;
        const bool ok = glCall(op, r, c, h);
        tCurrent = nullptr;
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
        case RND_OP_TEX_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), internalFormat = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            const int bpp = bytesPerPixel(format, type);
            if (!r.ok() || width < 0 || height < 0 || width > RND_MAX_FRAME_SIDE
                || height > RND_MAX_FRAME_SIDE
                || (n > 0 && bpp > 0 && n != size_t(width) * size_t(height) * size_t(bpp)))
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                const uint32_t name = c->bound[c->activeUnit];
                if (target == kGlTexture2D && level == 0 && name != 0) {
                    Texture& t = c->textures[name];
                    t.width = width;
                    t.height = height;
                    t.format = format;
                    t.type = type;
                    if (n > 0)
                        t.pixels.assign(pixels, pixels + n);
                    else
                        t.pixels.assign(size_t(width) * size_t(height) * size_t(bpp), 0);
                }
            }
            const void* data = n > 0 ? pixels : nullptr;
            if (auto fn = hook<GrHookTexImage2D>(img, GR_IMGD_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            if (auto fn = hook<GrHookTexImage2D>(tex, GR_TMAP_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            return true;
        }
        case RND_OP_TEX_SUB_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), x = r.i32(), y = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            if (!r.ok() || width < 0 || height < 0)
                return false;
            if (target == kGlTexture2D && level == 0) {
                std::lock_guard lock(st().contextMutex);
                texSubImage(c, x, y, width, height, format, type, pixels, n);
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
                c->textures.erase(texture);
                for (uint32_t& b : c->bound)
                    if (b == texture)
                        b = 0;
            }
            if (auto fn = hook<GrHookDeleteTexture>(tex, GR_TMAP_DELETE_TEXTURE))
                fn(h, texture);
            return true;
        }
        case RND_OP_DRAW_ELEMENTS: {
            const uint32_t mode = r.u32();
            const int32_t count = r.i32();
            const uint32_t type = r.u32();
            size_t n = 0;
            const uint8_t* indices = r.rest(&n);
            if (!r.ok() || count < 0)
                return false;
            if (auto fn = hook<GrHookDrawElements>(img, GR_IMGD_DRAW_ELEMENTS))
                fn(h, mode, count, type, n > 0 ? indices : nullptr);
            return true;
        }
        case RND_OP_DRAW_ARRAYS: {
            const uint32_t mode = r.u32();
            const int32_t first = r.i32(), count = r.i32();
            if (!r.ok() || first < 0 || count < 0)
                return false;
            if (auto fn = hook<GrHookDrawArrays>(img, GR_IMGD_DRAW_ARRAYS))
                fn(h, mode, first, count);
            return true;
        }
        case RND_OP_SWAP_BUFFERS:
            if (!r.ok())
                return false;
            if (auto fn = hook<GrHookContext>(img, GR_IMGD_FRAME_END))
                fn(h);
            if (auto fn = hook<GrHookContext>(tex, GR_TMAP_FRAME))
                fn(h);
            return true;
        default:
            return false;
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
            st().contexts.erase(it->second);
        }
        mContexts.erase(it);
    }

    // The stream's contexts die with it.
    void dropContexts()
    {
        while (!mContexts.empty())
            dropContext(mContexts.begin());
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

RENDERER_EXPORT int64_t rendererTestStreams() { return st().streams.load(); }
RENDERER_EXPORT int64_t rendererTestMessages() { return st().messages.load(); }
RENDERER_EXPORT int64_t rendererTestDropped() { return st().dropped.load(); }
RENDERER_EXPORT int64_t rendererTestHookCalls() { return st().hookCalls.load(); }
