// Fuzz target: hostile texture maps, sprite maps and GIFs.
//
// An input that starts with "GIF8" is a GIF file: it goes through the block
// walk and giflib, then the composer is driven through positions forwards,
// backwards, past the end and by advance, as the replacement pass would.
//
// Any other input is a pair of maps: the text of
// "texturemap.cfg", then, after a zero byte, that of "spritemap.cfg" (without
// a zero, a sprite map that makes every image of id "a" to "c" sprite "s").
// Both are parsed from memory (the loaders' steps after their file's read,
// as tmapOnActivityDisplayed runs them) for a game whose context has, through the renderer
// stand-in, a 16 x 8 RGBA texture 1 of CRC 0x5F681ACA and a 5 x 3 RGB texture
// 2 of CRC 0x5BAB929C, both bound; sprite "s" is a 3 x 2 RGB PNG. Two frames
// then run the pass, so that every source of the map that matches is
// applied, scaled and uploaded (the CRCs above are what seeds name).
// A crash found here becomes a corpus entry (corpus/) and a regression
// test in src/tmap/test.

#include "conf/Conf.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "testkit/KboFuzz.h"
#include "tmap/Tmap.h"
#include "tmap/TmapGif.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGlTexture.h"
#include "xcs/XcsUser.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackage = "com.kestrabox.fuzz";
int64_t gUs = 0;
int64_t fuzzClock() { return gUs += 50000; }

// The sprite's pixels: 3 x 2 RGB.
const uint8_t kSprite[] = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 16, 32, 48, 64, 80, 96, 112, 128, 144 };

struct Target {
    Target()
        : lib(prepare())
    {
        if (!lib.ok())
            std::abort();
        feed = lib.feed;
        end = lib.end;
        tmapSetClockForTest(&fuzzClock);
        tmapInit(hooks, &api);
        lib.apiInit(&api, nullptr, hooks, &xlogGetFuncs());
        if (api.init(nullptr, 0, 0, 32, 16, 1, "fuzz_plus") != 0)
            std::abort();
        shared = fs::path(utlGetSharedFolderDir());
        fs::create_directories(shared / "Tmap" / "Resources" / "s");
        if (!stbi_write_png((shared / "Tmap" / "Resources" / "s" / "sprite").c_str(), 3, 2, 3, kSprite, 9))
            std::abort();
        rgba.resize(16 * 8 * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = uint8_t(i * 13 + 1);
        rgb.resize(5 * 3 * 3);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(i * 5 + 2);
    }

    static const char* prepare()
    {
        kboFuzzQuietLog();
        const char* dir = std::getenv("KBO_INSTALL_DIR");
        if (!dir || !*dir) {
            char self[4096] = {};
            const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
            if (n > 0) {
                const auto install
                    = fs::path(std::string(self, size_t(n))).parent_path().parent_path() / "install";
                setenv("KBO_INSTALL_DIR", install.c_str(), 1);
            }
        }
        kboFuzzConfStore("Pie64");
        const fs::path data = fs::path(std::getenv("KBO_ROOT")) / "data";
        fs::create_directories(data / "Logs");
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
        utlResetDirCachesForTest();
        confSetBool("kbo.feature.clipwright", true);
        xcsUserSet("", "");
        return "QV-Opengl-Native";
    }

    void game()
    {
        std::vector<uint8_t> m;
        const auto add = [&](const std::vector<uint8_t>& x) { m.insert(m.end(), x.begin(), x.end()); };
        add(RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).text(kPackage).finish());
        add(RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        add(RndWriter(RND_OP_TEX_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(0)
                .i32(0x1908)
                .i32(16)
                .i32(8)
                .u32(0x1908)
                .u32(0x1401)
                .bytes(rgba.data(), rgba.size())
                .finish());
        add(RndWriter(RND_OP_TEX_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(1)
                .i32(0x1908)
                .i32(8)
                .i32(4)
                .u32(0x1908)
                .u32(0x1401)
                .bytes(rgba.data(), 8 * 4 * 4)
                .finish());
        add(RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(2).finish());
        add(RndWriter(RND_OP_TEX_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(0)
                .i32(0x1907)
                .i32(5)
                .i32(3)
                .u32(0x1907)
                .u32(0x1401)
                .bytes(rgb.data(), rgb.size())
                .finish());
        for (int frame = 0; frame < 2; ++frame) {
            add(RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
            add(RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(2).finish());
            add(RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish());
        }
        feed(m.data(), int64_t(m.size()));
        end();
    }

    RendererTestLib lib;
    GrApi api {};
    void* hooks[TMAP_HOOK_COUNT] = {};
    RendererTestFeedFn feed = nullptr;
    RendererTestFeedEndFn end = nullptr;
    fs::path shared;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> rgb;
};

void fuzzGif(const uint8_t* data, size_t size)
{
    TmapGif gif;
    if (!gif.initFromMemory(data, size, "fuzz"))
        return;
    const uint32_t total = uint32_t(gif.totalDuration());
    for (uint32_t t : { 0u, 1u, total / 2, total, total + 1, 7u, 0xFFFFFFFFu }) {
        gif.seek(t);
        if (const TmapBitmap* b = gif.currentFrame(); b && b->valid()) {
            volatile uint8_t sink = b->bytes()[b->pixelCount() * 4 - 1];
            (void)sink;
        }
    }
    for (int i = 0; i < 8; ++i) {
        gif.advance(int32_t(60'000 * i));
        gif.currentFrame();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target t;
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) {
        fuzzGif(data, size);
        return 0;
    }
    static constexpr std::string_view kSpriteMap
        = R"({"images":[{"imageId":"a","sprite":"s"},{"imageId":"b","sprite":"s"},)"
          R"({"imageId":"c","sprite":"s","isGif":true}]})";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view textureMap = input.substr(0, zero);
    const std::string_view spriteMap = zero == std::string_view::npos ? kSpriteMap : input.substr(zero + 1);
    {
        std::lock_guard lock(g_tmap.lock);
        g_tmap.package = kPackage;
        if (tmapParseTextureMap(kPackage, textureMap))
            tmapParseSpriteMap(kPackage, spriteMap);
    }
    t.game();
    return 0;
}
