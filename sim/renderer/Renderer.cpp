// The renderer stand-in: built twice, as libQV-Opengl-Native.so (engine
// "pga") and libOpenglRender.so (engine "aga"). It fills the player's GrApi
// table at grApiInit, takes the graphics pipe's streams, decodes the
// renderer stream format (RendererStream.h) on one thread a stream, keeps
// the latest frame for the player's window, hands captured frames to the
// frame sink, and drives the hook tables with a small model of GL calls.
// This file: the guest's memory, the GL model, the GrApi entries, frames
// and the test controls; the decoder of the streams is RendererDecode.cpp,
// and what both share RendererModel.h.
#include "RendererModel.h"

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

namespace rnd {

// ---- the guest's memory ---------------------------------------------------------

// An object of c growing (or shrinking) from `from` to `to` bytes, as an
// allocation of the driver (contextMutex held): false when the guest's
// objects would pass their limit, with GL_OUT_OF_MEMORY recorded for the
// context and a line in the log (the player's logger thins repeated ones).
bool charge(Context* c, size_t from, size_t to, const char* what)
{
    State& s = st();
    const int64_t grow = static_cast<int64_t>(to) - static_cast<int64_t>(from);
    if (grow > 0 && s.guestBytes + grow > s.guestLimit.load()) {
        if (c->error == 0)
            c->error = kGlOutOfMemory;
        const uint64_t n = s.outOfMemory.fetch_add(1) + 1;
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
    size_t n = entryBytes<decltype(Context::textures)>();
    for (const Level& l : t.levels)
        n += l.pixels.size();
    return n;
}

// ---- the GL model -----------------------------------------------------------------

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

// The capture's slot at now: the one a picture shown now takes (paceMutex held).
uint32_t slotAt(std::chrono::steady_clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - st().captureStartAt).count();
    return static_cast<uint32_t>(std::max(0.0, seconds) * GR_CAPTURE_SLOT_RATE);
}

// Hands the picture on the screen on for the slots from the last one handed
// up to (not including) until (paceMutex held).
void fillSlots(uint32_t until)
{
    std::vector<uint8_t>& last = st().captureLast;
    auto sink = hook<GrHookFrameSink>(st().imageHooks, GR_IMGD_FRAME_SINK);
    if (last.empty() || !sink || until <= st().captureSlots)
        return;
    const uint32_t repeat = until - st().captureSlots;
    st().captureSlots = until;
    sink(last.data(), static_cast<uint32_t>(last.size()), repeat, until);
}

// A new picture on the screen at now: the last one fills the slots up to
// now's, the new one takes now's unless that is taken (paceMutex held).
void showCaptured(std::vector<uint8_t> picture, std::chrono::steady_clock::time_point now)
{
    const uint32_t slot = slotAt(now);
    fillSlots(slot);
    st().captureLast = std::move(picture);
    fillSlots(slot + 1);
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
    bool was;
    {
        std::lock_guard lock(st().captureMutex);
        was = st().capture;
    }
    // The picture on the screen when the capture changes fills its slots
    // first: the capture's length is the time it ran.
    if (was) {
        const double seconds = std::chrono::duration<double>(now - st().captureStartAt).count();
        fillSlots(static_cast<uint32_t>(std::lround(seconds * GR_CAPTURE_SLOT_RATE)));
    }
    st().captureLast.clear();
    st().captureSlots = 0;
    st().captureStartAt = now;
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
    showCaptured(scaled(src, info.width, info.height, outWidth, outHeight), now);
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
    int cw, ch;
    {
        std::lock_guard lock(st().captureMutex);
        cw = st().capture ? st().captureWidth : 0;
        ch = st().capture ? st().captureHeight : 0;
    }
    if (cw > 0 && hook<GrHookFrameSink>(st().imageHooks, GR_IMGD_FRAME_SINK)) {
        const std::vector<uint8_t> src(pixels, pixels + n);
        auto out = scaled(src, int(width), int(height), cw, ch);
        std::lock_guard pace(st().paceMutex);
        showCaptured(std::move(out), std::chrono::steady_clock::now());
    }
}

} // namespace rnd

using namespace rnd;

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
