// The cost of texture replacement per frame of a scripted game, against the
// bare frame. A frame, fed in process to the renderer stand-in at a display
// of 1280 x 720: the game binds its 512 x 512 atlas, draws 50 quads of it
// (client-side positions and texture coordinates) and swaps (which draws
// the frame's triangles into the latest frame, as the renderer's work).
//
// - Bare: the hook table is empty (no texture replacement).
// - Idle: the hooks, a texture map of 8 images whose still image was applied
//   to the atlas before the run: every pass finds the atlas bound and
//   nothing pending.
// - Gif: the same, and one more image, a 256 x 256 GIF of two frames of
//   50 ms into a 256 x 256 rectangle of the atlas; the pass clock moves
//   50 ms a pass, so that every pass composes the other frame and uploads it.
// The figures are the ratios of Idle and Gif to Bare.
//
// Uploads: one 1024 x 1024 RGBA upload (4 MiB) of the same bytes into a
// bound texture of a context with a texture folder, fed to the stand-in
// (which copies the pixels into its texture: the plain upload is about one
// memcpy).
// - UploadPlain: the hook table is empty.
// - UploadMiss: the hooks, a texture map whose sources are all 512 x 512:
//   no source can match an upload of this size.
// - UploadHit: the same with the map's sources at 1024 x 1024: the upload
//   has to be recognised (its CRC-32).
// The figures are the ratios of Miss and Hit to Plain.
//
// Measured on the shared build machine (RelWithDebInfo, load about 15, 9
// repetitions of 0.5 s in random interleaving, CPU-time medians): Bare 8.5 ms
// a frame (the stand-in's drawing of the frame at 1280 x 720 is most of it),
// Idle 0.98 of Bare (within the noise: a set lookup and 9 images without
// work a pass), Gif256 1.13 of Bare (composing a 256 x 256 frame and
// uploading it every pass, about 1.1 ms).

#include "conf/Conf.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "tmap/Tmap.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGlTexture.h"
#include "xcs/XcsUser.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackage = "com.example.bench";
constexpr int kAtlas = 512;

int64_t gUs = 0;
int64_t benchClock() { return gUs += 50000; }

enum class Mode { bare, idle, gif };

int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_I; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

void add(std::vector<uint8_t>& out, const std::vector<uint8_t>& m)
{
    out.insert(out.end(), m.begin(), m.end());
}

// A private data directory with the feature on, and the stand-in from the
// install directory beside the benchmarks' folder unless KBO_INSTALL_DIR
// names one.
const char* prepare()
{
    static bool done = [] {
        const char* dir = std::getenv("KBO_INSTALL_DIR");
        if (!dir || !*dir) {
            char self[4096] = {};
            const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
            if (n > 0)
                setenv("KBO_INSTALL_DIR",
                    (fs::path(std::string(self, size_t(n))).parent_path().parent_path() / "install").c_str(),
                    1);
        }
        char root[] = "/tmp/kbo-bench-XXXXXX";
        if (!mkdtemp(root))
            std::abort();
        setenv("KBO_ROOT", root, 1);
        const auto data = fs::path(root) / "data";
        fs::create_directories(data / "Logs");
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
        utlResetDirCachesForTest();
        std::ofstream(data / "kestrabox.conf") << "kbo.feature.clipwright=\"1\"\n";
        confInit((data / "kestrabox.conf").string(), false, false);
        xcsUserSet("", "");
        return true;
    }();
    (void)done;
    return "QV-Opengl-Native";
}

// A 256 x 256 GIF of two frames of 50 ms, each one colour.
void writeGif(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
    if (!g)
        std::abort();
    GifColorType colours[] = { { 255, 0, 0 }, { 0, 0, 255 } };
    g->SWidth = 256;
    g->SHeight = 256;
    g->SColorResolution = 8;
    g->SColorMap = GifMakeMapObject(2, colours);
    for (int i = 0; i < 2; ++i) {
        SavedImage* s = GifMakeSavedImage(g, nullptr);
        s->ImageDesc = { 0, 0, 256, 256, false, nullptr };
        s->RasterBits = static_cast<GifByteType*>(std::malloc(256 * 256));
        std::memset(s->RasterBits, i, 256 * 256);
        GraphicsControlBlock gcb { 0, false, 5, NO_TRANSPARENT_COLOR };
        EGifGCBToSavedExtension(&gcb, g, i);
    }
    if (EGifSpew(g) != GIF_OK)
        std::abort();
}

struct Game {
    explicit Game(Mode mode)
        : lib(prepare())
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        if (!lib.ok())
            std::abort();
        feed = lib.feed;
        end = lib.end;
        lib.reset();
        tmapSetClockForTest(&benchClock);
        tmapResetForTest();
        if (mode != Mode::bare)
            tmapInit(hooks, &api);
        lib.apiInit(&api, nullptr, hooks, nullptr);
        if (api.init(nullptr, 0, 0, 1280, 720, 1, "bench_plus") != 0)
            std::abort();

        std::vector<uint8_t> atlas(size_t(kAtlas) * kAtlas * 4);
        for (size_t i = 0; i < atlas.size(); ++i)
            atlas[i] = static_cast<uint8_t>(i * 31 + 7);
        const uint32_t crc = utlCrc32(atlas.data(), atlas.size());
        const fs::path shared(utlGetSharedFolderDir());
        std::string map = R"({"images":[)";
        std::string sprites = R"({"images":[)";
        for (int i = 0; i < 8; ++i) {
            map += fmt::format(
                R"({{"imageId":"still{}","sources":[{{"textureCrcSW":"0x{:X}","width":{},"height":{},)"
                R"("x":{},"y":0,"w":16,"h":16}}]}},)",
                i, crc, kAtlas, kAtlas, 16 * i);
            sprites += fmt::format(R"({{"imageId":"still{}","sprite":"still"}},)", i);
        }
        map += fmt::format(R"({{"imageId":"gif","sources":[{{"textureCrcSW":"0x{:X}","width":{},"height":{},)"
                           R"("x":256,"y":256,"w":256,"h":256}}]}}]}})",
            crc, kAtlas, kAtlas);
        sprites += mode == Mode::gif ? R"({"imageId":"gif","sprite":"anim","isGif":true}]})"
                                     : R"({"imageId":"x","sprite":"x"}]})";
        fs::create_directories(shared / "Tmap" / "UserFiles" / kPackage);
        std::ofstream(shared / "Tmap" / "UserFiles" / kPackage / "texturemap.cfg") << map;
        const fs::path spriteMap
            = shared / "CsUsers" / xcsUserGetHash() / "Tmap" / kPackage / "spritemap.cfg";
        fs::create_directories(spriteMap.parent_path());
        std::ofstream(spriteMap) << sprites;
        // The still image: a 16 x 16 RGBA TGA (stb_image reads it; nothing to encode).
        fs::create_directories(shared / "Tmap" / "Resources" / "still");
        {
            std::ofstream tga(shared / "Tmap" / "Resources" / "still" / "sprite", std::ios::binary);
            const uint8_t header[18] = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 32, 8 };
            tga.write(reinterpret_cast<const char*>(header), sizeof header);
            tga << std::string(16 * 16 * 4, '\x40');
        }
        writeGif(shared / "Tmap" / "Resources" / "anim" / "sprite");
        if (mode != Mode::bare)
            tmapOnActivityDisplayed(kPackage, true);

        std::vector<uint8_t> setup;
        add(setup, RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).text(kPackage).finish());
        add(setup, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        add(setup,
            RndWriter(RND_OP_TEX_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(0)
                .i32(0x1908)
                .i32(kAtlas)
                .i32(kAtlas)
                .u32(0x1908)
                .u32(0x1401)
                .bytes(atlas.data(), atlas.size())
                .finish());
        std::vector<float> pos, uv;
        for (int q = 0; q < 50; ++q) {
            const float x0 = -1 + 0.2f * float(q % 10), y0 = -1 + 0.4f * float(q / 10);
            const float x1 = x0 + 0.19f, y1 = y0 + 0.38f;
            for (float v : { x0, y1, x1, y1, x0, y0, x1, y0 })
                pos.push_back(v);
            for (float v : { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f })
                uv.push_back(v);
        }
        for (uint32_t index : { 0u, 1u }) {
            const auto& v = index == 0 ? pos : uv;
            add(setup,
                RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
                    .u32(1)
                    .u32(index)
                    .i32(2)
                    .u32(0x1406)
                    .u32(0)
                    .i32(0)
                    .u32(0)
                    .bytes(v.data(), v.size() * 4)
                    .finish());
            add(setup, RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(index).u32(1).finish());
        }
        add(setup, RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish()); // the still images go in here
        feed(setup.data(), static_cast<int64_t>(setup.size()));

        add(frame, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        for (int q = 0; q < 50; ++q) {
            const auto b = static_cast<uint16_t>(q * 4);
            const uint16_t idx[]
                = { b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3) };
            add(frame,
                RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(4).i32(6).u32(0x1403).bytes(idx, 12).finish());
        }
        add(frame, RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish());
    }
    ~Game()
    {
        end();
        tmapResetForTest();
        tmapSetClockForTest(nullptr);
    }
    bool runFrame() { return feed(frame.data(), static_cast<int64_t>(frame.size())) > 0; }

    RendererTestLib lib;
    GrApi api {};
    void* hooks[TMAP_HOOK_COUNT] = {};
    RendererTestFeedFn feed = nullptr;
    RendererTestFeedEndFn end = nullptr;
    std::vector<uint8_t> frame;
};

// Whether the scenario is the one measured: the still images applied (none
// pending), and the GIF opened and playing.
bool scenarioHolds(Mode mode)
{
    if (mode == Mode::bare)
        return true;
    std::lock_guard lock(g_tmap.lock);
    for (const auto& image : g_tmap.images) {
        if (image->original)
            continue;
        if (image->isGif ? image->gifState != 1 : image->sources.at(0)->pending)
            return false;
    }
    return g_tmap.images.size() == 9;
}

void frameBench(benchmark::State& state, Mode mode)
{
    Game game(mode);
    game.runFrame();
    if (!scenarioHolds(mode)) {
        state.SkipWithError("the texture map was not applied");
        return;
    }
    for (auto _ : state)
        if (!game.runFrame())
            state.SkipWithError("the frame was not taken");
    state.SetItemsProcessed(state.iterations());
}

// ---- uploads ------------------------------------------------------------------------

enum class Upload { plain, miss, hit };
constexpr int kUpload = 1024;

struct Uploader {
    explicit Uploader(Upload mode)
        : lib(prepare())
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        if (!lib.ok())
            std::abort();
        lib.reset();
        tmapResetForTest();
        if (mode != Upload::plain)
            tmapInit(hooks, &api);
        lib.apiInit(&api, nullptr, hooks, nullptr);
        if (api.init(nullptr, 0, 0, 64, 64, 1, "bench_plus") != 0)
            std::abort();
        const fs::path shared(utlGetSharedFolderDir());
        const int side = mode == Upload::hit ? kUpload : kUpload / 2;
        fs::create_directories(shared / "Tmap" / "UserFiles" / kPackage);
        std::ofstream(shared / "Tmap" / "UserFiles" / kPackage / "texturemap.cfg")
            << fmt::format(R"({{"images":[{{"imageId":"a","sources":[{{"textureCrcSW":"0x1234","width":{},)"
                           R"("height":{},"x":0,"y":0,"w":16,"h":16}}]}}]}})",
                   side, side);
        if (mode != Upload::plain)
            tmapOnActivityDisplayed(kPackage, true);
        std::vector<uint8_t> setup;
        add(setup, RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).text(kPackage).finish());
        add(setup, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(2).finish());
        lib.feed(setup.data(), static_cast<int64_t>(setup.size()));
        std::vector<uint8_t> pixels(size_t(kUpload) * kUpload * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 13 + 5);
        message = rndTexImage2D(1, 0x0DE1, 0, 0x1908, kUpload, kUpload, 0x1401, pixels.data(), pixels.size());
    }
    ~Uploader()
    {
        lib.end();
        tmapResetForTest();
    }
    bool upload() { return lib.feed(message.data(), static_cast<int64_t>(message.size())) > 0; }

    RendererTestLib lib;
    GrApi api {};
    void* hooks[TMAP_HOOK_COUNT] = {};
    std::vector<uint8_t> message;
};

void uploadBench(benchmark::State& state, Upload mode)
{
    Uploader u(mode);
    for (auto _ : state)
        if (!u.upload())
            state.SkipWithError("the upload was not taken");
    state.SetBytesProcessed(int64_t(state.iterations()) * kUpload * kUpload * 4);
}

void BM_UploadPlain(benchmark::State& state) { uploadBench(state, Upload::plain); }
void BM_UploadMiss(benchmark::State& state) { uploadBench(state, Upload::miss); }
void BM_UploadHit(benchmark::State& state) { uploadBench(state, Upload::hit); }

void BM_FrameBare(benchmark::State& state) { frameBench(state, Mode::bare); }
void BM_FrameIdle(benchmark::State& state) { frameBench(state, Mode::idle); }
void BM_FrameGif256(benchmark::State& state) { frameBench(state, Mode::gif); }

} // namespace

BENCHMARK(BM_FrameBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameGif256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadHit)->Unit(benchmark::kMicrosecond);
