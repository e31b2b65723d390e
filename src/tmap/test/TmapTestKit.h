#pragma once
// What the texture-replacement tests share: a data folder of their own with
// the feature switched on, the renderer stand-in with the module's hooks fed
// in process (a scripted game), a manual clock, and writers of the shared
// folder's maps, images and GIFs.

#include "conf/Conf.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/XplTestLog.h"
#include "tmap/Tmap.h"
#include "tmap/TmapGif.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGlTexture.h"
#include "xcs/XcsUser.h"
#include "xpl/Xerr.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"
#include "xpl/Xreg.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tmaptest {

namespace fs = std::filesystem;

inline constexpr uint32_t TEX2D = 0x0DE1, RGB = 0x1907, RGBA = 0x1908, UBYTE = 0x1401, CUBE = 0x8513;
inline constexpr const char* PKG = "com.kestrabox.neonracer";

inline std::atomic<int64_t> gNow { 5'000'000'000 };
inline int64_t testClock() { return gNow.load(); }

using Bytes = std::vector<uint8_t>;

// w x h pixels of bpp bytes, every pixel the same bytes.
inline Bytes solid(int w, int h, std::initializer_list<uint8_t> pixel)
{
    Bytes b;
    for (int i = 0; i < w * h; ++i)
        b.insert(b.end(), pixel.begin(), pixel.end());
    return b;
}

// w x h pixels of bpp bytes whose bytes count up from seed (every byte differs
// from its neighbours, so that a shifted row shows).
inline Bytes ramp(int w, int h, int bpp, uint8_t seed = 0)
{
    Bytes b(size_t(w) * size_t(h) * size_t(bpp));
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// One GIF frame for writeGif: a rectangle of colour indices and its control block.
struct GifFrame {
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> indices; // w x h
    int delay = 10; // hundredths of a second
    int disposal = 0;
    int transparent = -1; // index, -1: none
    bool control = true; // has a graphics control block
};

// Writes a GIF with giflib: screen w x h, a global map of colours (0xRRGGBB,
// a power of two of them) and the frames.
inline bool writeGif(const fs::path& path, int w, int h, const std::vector<uint32_t>& colours,
    const std::vector<GifFrame>& frames, int background = 0)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
    if (!g)
        return false;
    std::vector<GifColorType> c;
    for (uint32_t v : colours)
        c.push_back({ uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
    g->SWidth = w;
    g->SHeight = h;
    g->SColorResolution = 8;
    g->SBackGroundColor = background;
    g->SColorMap = GifMakeMapObject(int(c.size()), c.data());
    for (size_t i = 0; i < frames.size(); ++i) {
        const GifFrame& f = frames[i];
        SavedImage* s = GifMakeSavedImage(g, nullptr);
        s->ImageDesc.Left = f.left;
        s->ImageDesc.Top = f.top;
        s->ImageDesc.Width = f.w;
        s->ImageDesc.Height = f.h;
        s->RasterBits = static_cast<GifByteType*>(std::malloc(std::max<size_t>(f.indices.size(), 1)));
        std::memcpy(s->RasterBits, f.indices.data(), f.indices.size());
        if (f.control) {
            GraphicsControlBlock gcb { f.disposal, false, f.delay, f.transparent };
            EGifGCBToSavedExtension(&gcb, g, int(i));
        }
    }
    g->ImageCount = int(frames.size());
    return EGifSpew(g) == GIF_OK;
}

inline GifFrame whole(int w, int h, uint8_t index, int delay = 10, int disposal = 0, int transparent = -1)
{
    return { 0, 0, w, h, std::vector<uint8_t>(size_t(w) * size_t(h), index), delay, disposal, transparent };
}

// A data folder with "kbo.feature.clipwright" on, the stand-in with the
// module's hooks, and one game.
class TmapTest : public testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestDataFolder("tmap", "kbo.feature.clipwright=\"1\"\n");
        ASSERT_FALSE(data.empty());
        shared = fs::path(utlGetSharedFolderDir());
        fs::create_directories(shared / "Tmap" / "UserFiles" / PKG);
        ASSERT_TRUE(mLib.ok());
        tmapSetClockForTest(&testClock);
        tmapResetForTest();
        xlogThinReset(); // every test sees the first failures of a kind
        tmapInit(hooks, &api);
        mLib.reset();
        mLib.apiInit(&api, nullptr, hooks, &xlogGetFuncs());
        ASSERT_EQ(api.init(nullptr, 0, 0, 64, 32, 1, "tmap_plus"), 0);
        XplTestLog::clear();
    }
    void TearDown() override
    {
        if (mLib.ok()) {
            mLib.makeCurrent(nullptr);
            mLib.end();
        }
        tmapResetForTest();
    }

    // ---- files below the shared folder ----

    fs::path put(const fs::path& relative, const std::string& text)
    {
        const fs::path p = shared / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path mapPath(const std::string& package = PKG)
    {
        return shared / "Tmap" / "UserFiles" / package / "texturemap.cfg";
    }
    fs::path spriteMapPath(const std::string& package = PKG)
    {
        return shared / "CsUsers" / xcsUserGetHash() / "Tmap" / package / "spritemap.cfg";
    }
    fs::path spritePath(const std::string& sprite)
    {
        return shared / "Tmap" / "Resources" / sprite / "sprite";
    }
    void putMap(const std::string& json, const std::string& package = PKG)
    {
        put(fs::relative(mapPath(package), shared), json);
    }
    void putSpriteMap(const std::string& json, const std::string& package = PKG)
    {
        put(fs::relative(spriteMapPath(package), shared), json);
    }
    // A map of one image "img" with one source, and a sprite map that makes
    // it sprite "s" (a GIF when gif is set).
    void putOneImage(
        uint32_t crc, int width, int height, int x, int y, int w, int h, bool flip = false, bool gif = false)
    {
        char text[512];
        std::snprintf(text, sizeof text,
            R"({"images":[{"imageId":"img","flip":%s,"sources":[{"textureCrcSW":"0x%X","width":%d,"height":%d,)"
            R"("x":%d,"y":%d,"w":%d,"h":%d}]}]})",
            flip ? "true" : "false", crc, width, height, x, y, w, h);
        putMap(text);
        putSpriteMap(std::string(R"({"images":[{"imageId":"img","sprite":"s","isGif":)")
            + (gif ? "true" : "false") + "}]}");
    }
    // Writes a PNG of w x h pixels of channels bytes as the file of sprite.
    void putPng(const std::string& sprite, int w, int h, int channels, const Bytes& pixels)
    {
        fs::create_directories(spritePath(sprite).parent_path());
        ASSERT_EQ(stbi_write_png(spritePath(sprite).c_str(), w, h, channels, pixels.data(), w * channels), 1);
    }

    // ---- the game ----

    bool send(const std::vector<uint8_t>& m) { return mLib.feed(m.data(), int64_t(m.size())) == 1; }
    // Creates context id for package; its handle when the module keeps a table for it, else null.
    void* create(uint32_t id, const std::string& package = PKG)
    {
        std::vector<void*> before;
        {
            std::lock_guard lock(g_tmap.lock);
            for (auto& [h, c] : g_tmap.contexts)
                before.push_back(h);
        }
        send(RndWriter(RND_OP_CREATE_CONTEXT).u32(id).u32(0).text(package).finish());
        std::lock_guard lock(g_tmap.lock);
        for (auto& [h, c] : g_tmap.contexts)
            if (std::find(before.begin(), before.end(), h) == before.end())
                return h;
        return nullptr;
    }
    void bind(uint32_t ctx, uint32_t texture, uint32_t target = TEX2D)
    {
        send(RndWriter(RND_OP_BIND_TEXTURE).u32(ctx).u32(target).u32(texture).finish());
    }
    void texImage(uint32_t ctx, int level, int w, int h, const Bytes& pixels, uint32_t format = RGBA)
    {
        send(RndWriter(RND_OP_TEX_IMAGE_2D)
                 .u32(ctx)
                 .u32(TEX2D)
                 .i32(level)
                 .i32(int32_t(format))
                 .i32(w)
                 .i32(h)
                 .u32(format)
                 .u32(UBYTE)
                 .bytes(pixels.data(), pixels.size())
                 .finish());
    }
    void storage(uint32_t ctx, int levels, int w, int h, uint32_t internalFormat = 0x8058 /* GL_RGBA8 */)
    {
        send(RndWriter(RND_OP_TEX_STORAGE_2D)
                 .u32(ctx)
                 .u32(TEX2D)
                 .i32(levels)
                 .u32(internalFormat)
                 .i32(w)
                 .i32(h)
                 .finish());
    }
    void subImage(
        uint32_t ctx, int level, int x, int y, int w, int h, const Bytes& pixels, uint32_t format = RGBA)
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
    void remove(uint32_t ctx, uint32_t texture)
    {
        send(RndWriter(RND_OP_DELETE_TEXTURE).u32(ctx).u32(texture).finish());
    }
    // Ends a frame (the pass runs) after the clock moved on ms.
    void swap(uint32_t ctx, int ms = 50)
    {
        gNow += int64_t { ms } * 1000;
        send(RndWriter(RND_OP_SWAP_BUFFERS).u32(ctx).finish());
    }
    // Defines texture name of ctx with its level 0 and binds it.
    void upload(uint32_t ctx, uint32_t name, int w, int h, const Bytes& pixels, uint32_t format = RGBA)
    {
        bind(ctx, name);
        texImage(ctx, 0, w, h, pixels, format);
    }

    // The content of a level of a texture of the context of handle, rows
    // without padding (read back through the GL functions, which pad to 4).
    Bytes texture(void* handle, uint32_t name, int level, int w, int h, uint32_t format = RGBA)
    {
        const int bpp = format == RGB ? 3 : 4;
        mLib.makeCurrent(handle);
        int32_t before = 0;
        api.grGetBoundTexture2D(handle, &before);
        g_tmap.gl.bindTexture(TEX2D, name);
        const size_t row = size_t(w) * size_t(bpp), stride = (row + 3) & ~size_t(3);
        Bytes padded(stride * size_t(h));
        g_tmap.gl.getTexImage(TEX2D, level, format, UBYTE, padded.data());
        g_tmap.gl.bindTexture(TEX2D, uint32_t(before));
        mLib.makeCurrent(nullptr);
        Bytes out;
        for (int y = 0; y < h; ++y)
            out.insert(out.end(), padded.begin() + long(size_t(y) * stride),
                padded.begin() + long(size_t(y) * stride + row));
        return out;
    }
    TmapTexture* record(void* handle, uint32_t name)
    {
        std::lock_guard lock(g_tmap.lock);
        auto it = g_tmap.contexts.find(handle);
        if (it == g_tmap.contexts.end())
            return nullptr;
        auto t = it->second->textures.find(name);
        return t == it->second->textures.end() ? nullptr : t->second.get();
    }
    TmapSource& source(size_t image = 0, size_t index = 0)
    {
        return *g_tmap.images.at(image)->sources.at(index);
    }
    static uint32_t crcOf(const Bytes& b) { return utlCrc32(b.data(), b.size()); }

    XplTestLog log;
    GrApi api {};
    void* hooks[TMAP_HOOK_COUNT] = {};
    fs::path data;
    fs::path shared;

private:
    RendererTestLib mLib;
};

} // namespace tmaptest
