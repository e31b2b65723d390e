/*
 * Turns each step of a scripted game into one stream message, built with RndWriter and handed at
 * once to the feed function, so a test can check its effect when the helper returns. A test asks
 * ready() first, then makes a context with create(), binds a texture or sets arrays on it, uploads
 * or draws, and ends the frame with swap() or armNext(). The clock and the dump package are
 * globals shared by the Feeds of a process: the clock runs on from test to test, while the
 * destructor resets the package.
 */
#pragma once
// Image detection's tests drive its hooks as the renderer does: the renderer
// stand-in is loaded, handed the hook table imgdInitHooks fills, and fed
// messages of the renderer stream format in process (a scripted game). The
// data directory, the dump package and the clock are the test's own.

#include "imgd/Imgd.h"
#include "imgd/ImgdUtils.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace imgdtest {

// GL's own enum values, as the messages and the hooks carry them.
inline constexpr uint32_t TEX2D = 0x0DE1, RGBA = 0x1908, LUMINANCE = 0x1909, UBYTE = 0x1401, USHORT = 0x1403,
                          FLOAT = 0x1406, TRIANGLES = 4, STRIP = 5, ARRAY_BUFFER = 0x8892,
                          ELEMENT_BUFFER = 0x8893;

// The test's clock for arming (microseconds).
inline std::atomic<int64_t> gNow { 1'000'000'000 };
// Time stands still until a test moves gNow, so the arming interval can be tested to the
// microsecond.
inline int64_t testClock() { return gNow.load(); }

// The dump package handed to imgdInitHooks.
inline std::mutex gDumpMutex;
// Guarded by gDumpMutex; the callback given to imgdInitHooks copies it under the same lock.
inline std::string gDumpPackage;
inline void setDumpPackage(const std::string& p)
{
    std::lock_guard lock(gDumpMutex);
    gDumpPackage = p;
}

// The values' raw bytes in host order, 4 per float, ready for attrib(): two floats give 8 bytes.
inline std::vector<uint8_t> floatBytes(std::initializer_list<float> v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}
// As floatBytes for another element type, which must be trivially copyable because its bytes are
// copied as they lie.
template <typename T> std::vector<uint8_t> bytesOf(std::initializer_list<T> v)
{
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

// The renderer stand-in with image detection's hooks, and one game context.
class Feed {
public:
    // A library that does not load ends the setup here: mReady stays false and the function
    // pointers stay null.
    Feed()
    {
        if (!mLib.ok())
            return;
        mFeed = mLib.feed;
        mEnd = mLib.end;
        mMakeCurrent = mLib.makeCurrent;
        // Made once per process and reused by later Feeds, so files left by one test are still
        // there for the next. The registry value is written before the directory caches are reset,
        // so that a path cached earlier does not hide it.
        static const std::filesystem::path data = [] {
            auto dir = kboTestMakeDir("data");
            std::filesystem::create_directories(dir / "Logs");
            std::filesystem::create_directories(dir / "Engine/UserData/SharedFolder/Effects");
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, dir.string());
            utlResetDirCachesForTest();
            return dir;
        }();
        mData = data;
        imgdSetClockForTest(&testClock);
        // Fills mHooks, so it must run before apiInit is handed that table. mApi is still zeroed
        // here; its entries can be called only after apiInit.
        imgdInitHooks(mHooks, &mApi, [] {
            std::lock_guard lock(gDumpMutex);
            return gDumpPackage;
        });
        mLib.reset();
        mLib.apiInit(&mApi, mHooks, nullptr, &xlogGetFuncs());
        // Zero means success. The 64 x 32 is the frame size, by which a test that copies the
        // latest frame sizes its buffer.
        mReady = mApi.init(nullptr, 0, 0, 64, 32, 1, "imgd_plus") == 0;
        // Every test starts without tracked images or onboarding packages.
        imgdUpdateTrackedImageInfo({}, "", {}, IMGD_SOURCE_KMM);
        imgdUpdateTrackedImageInfo({}, "", {}, IMGD_SOURCE_ONBOARDING);
        imgdSetTrackedImages({});
    }
    // The current context is released before the stream ends. Both pointers are tested because a
    // Feed whose library did not load has neither.
    ~Feed()
    {
        if (mMakeCurrent)
            mMakeCurrent(nullptr);
        if (mEnd)
            mEnd();
        // Back to the initial value, so that a package set by one test does not start dumps in the
        // next.
        setDumpPackage("");
    }

    // The sending helpers call through mFeed without testing it, so this must be asserted before
    // the first of them.
    bool ready() const { return mReady; }
    // The context of handle becomes current on this thread (GL functions).
    void makeCurrent(void* handle) { mMakeCurrent(handle); }
    const GrApi& api() const { return mApi; }
    // The table itself, not a copy: a test can save an entry and put its own function in front of
    // it.
    void** hooks() { return mHooks; }
    const std::filesystem::path& dataDir() const { return mData; }

    // Feeds one message; false when it was not a whole message.
    bool send(const std::vector<uint8_t>& m) { return mFeed(m.data(), static_cast<int64_t>(m.size())) == 1; }
    // Feeds several messages; how many were handled (-1 when cut short).
    int64_t feedAll(const std::vector<uint8_t>& m) { return mFeed(m.data(), static_cast<int64_t>(m.size())); }

    // Creates context id with package in mode; its handle when image
    // detection watches it, else null.
    void* create(uint32_t id, const std::string& package, int mode = 1)
    {
        // The stream returns no handle, so the new one is found by comparison: with A watched
        // before and A and B after, B is returned. An unwatched context leaves the list unchanged
        // and gives null.
        const auto before = imgdContextsForTest();
        send(
            RndWriter(RND_OP_CREATE_CONTEXT).u32(id).u32(static_cast<uint32_t>(mode)).text(package).finish());
        for (void* h : imgdContextsForTest())
            if (std::find(before.begin(), before.end(), h) == before.end())
                return h;
        return nullptr;
    }
    // Acts on the texture unit made active last; texImage and subImage name no texture and go to
    // the one bound here.
    void bind(uint32_t ctx, uint32_t texture)
    {
        send(RndWriter(RND_OP_BIND_TEXTURE).u32(ctx).u32(TEX2D).u32(texture).finish());
    }
    // Empty pixels stand for a glTexImage2D without data: the texture is defined but gets no CRC.
    void texImage(uint32_t ctx, int level, int w, int h, const std::vector<uint8_t>& pixels,
        uint32_t format = RGBA, uint32_t type = UBYTE)
    {
        send(rndTexImage2D(ctx, TEX2D, level, format, w, h, type, pixels.data(), pixels.size()));
    }
    // The pixels are the region's alone, in unsigned bytes: 16 x 16 RGBA takes 1024 of them.
    void subImage(uint32_t ctx, int level, int x, int y, int w, int h, const std::vector<uint8_t>& pixels,
        uint32_t format = RGBA)
    {
        send(RndWriter(RND_OP_TEX_SUB_IMAGE_2D)
                 .u32(ctx)
                 .u32(TEX2D)
                 .i32(level)
                 .i32(x)
                 .i32(y)
                 .i32(w)
                 .i32(h)
                 .u32(format)
                 .u32(UBYTE)
                 .bytes(pixels.data(), pixels.size())
                 .finish());
    }
    // A client-side attribute array.
    void attrib(uint32_t ctx, uint32_t index, int size, uint32_t type, const std::vector<uint8_t>& data,
        bool normalized = false, int stride = 0, bool enabled = true)
    {
        // A stride of 0 is GL's tightly packed: with size 2 and FLOAT, vertex 3 starts at byte 24.
        send(RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
                 .u32(ctx)
                 .u32(index)
                 .i32(size)
                 .u32(type)
                 .u32(normalized)
                 .i32(stride)
                 .u32(0)
                 .bytes(data.data(), data.size())
                 .finish());
        // Setting a pointer does not enable an array in GL, so the enable state is sent with every
        // call.
        send(RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(ctx).u32(index).u32(enabled).finish());
    }
    // A base vertex of 0 goes out as the plain draw, so the base-vertex message needs another
    // value: with 4, index 2 names vertex 6.
    void drawElements(uint32_t ctx, uint32_t mode, const std::vector<uint16_t>& indices, int baseVertex = 0)
    {
        const auto count = static_cast<int32_t>(indices.size());
        if (baseVertex == 0)
            send(RndWriter(RND_OP_DRAW_ELEMENTS)
                     .u32(ctx)
                     .u32(mode)
                     .i32(count)
                     .u32(USHORT)
                     .bytes(indices.data(), indices.size() * 2)
                     .finish());
        else
            send(RndWriter(RND_OP_DRAW_ELEMENTS_BASE_VERTEX)
                     .u32(ctx)
                     .u32(mode)
                     .i32(count)
                     .u32(USHORT)
                     .i32(baseVertex)
                     .bytes(indices.data(), indices.size() * 2)
                     .finish());
    }
    void drawArrays(uint32_t ctx, uint32_t mode, int first, int count)
    {
        send(RndWriter(RND_OP_DRAW_ARRAYS).u32(ctx).u32(mode).i32(first).i32(count).finish());
    }
    // Leaves the clock alone, unlike armNext: swapping again at the time of the last arming leaves
    // the next frame unarmed.
    void swap(uint32_t ctx) { send(RndWriter(RND_OP_SWAP_BUFFERS).u32(ctx).finish()); }
    // Carries one vec4, so a 4 x 4 matrix takes four calls, with names ending in [0] to [3].
    void uniform(uint32_t ctx, uint32_t program, const std::string& name, float x, float y, float z, float w,
        int32_t value = 0)
    {
        send(RndWriter(RND_OP_UNIFORM)
                 .u32(ctx)
                 .u32(program)
                 .text(name)
                 .f32(x)
                 .f32(y)
                 .f32(z)
                 .f32(w)
                 .i32(value)
                 .finish());
    }
    void useProgram(uint32_t ctx, uint32_t program)
    {
        send(RndWriter(RND_OP_USE_PROGRAM).u32(ctx).u32(program).finish());
    }
    // The floats travel as raw bytes, 4 each, so 16 values make 64 bytes.
    void block(uint32_t ctx, const std::string& name, int32_t selector, const std::vector<float>& values)
    {
        send(RndWriter(RND_OP_UNIFORM_BLOCK)
                 .u32(ctx)
                 .text(name)
                 .i32(selector)
                 .bytes(values.data(), values.size() * 4)
                 .finish());
    }
    // Ends the current frame and arms the next (the clock moves on 300 ms).
    void armNext(uint32_t ctx)
    {
        // Moved before the swap, because the frame's end reads the clock; 300000 us exceeds the
        // 200000 us that must have passed since the last arming.
        gNow += 300000;
        swap(ctx);
    }

private:
    RendererTestLib mLib;
    GrApi mApi {};
    void* mHooks[GR_IMAGE_HOOK_COUNT] = {};
    RendererTestFeedFn mFeed = nullptr;
    RendererTestFeedEndFn mEnd = nullptr;
    RendererTestMakeCurrentFn mMakeCurrent = nullptr;
    std::filesystem::path mData;
    bool mReady = false;
};

} // namespace imgdtest
