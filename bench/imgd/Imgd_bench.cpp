// The cost of image detection per frame of a scripted game, against the
// bare frame. A frame, fed in process to the renderer stand-in at a display
// of 1280 x 720: one 64 x 64 sub-upload into a texture, 200 draws of quads
// (client-side positions and texture coordinates, 6 indices each) sampling a
// 256 x 256 atlas, and the swap (which draws the frame's triangles into the
// latest frame, as the renderer's work).
//
// - Bare: the hook tables are empty (no image detection).
// - Unarmed: image detection's hooks, no frame armed (what 4 of 5 frames at
//   60 fps cost: the upload's CRC and a table lookup a draw).
// - Armed: every frame armed, 300 tracked images of the atlas's CRC, each
//   with a texture point, so that every draw looks for all of them until
//   each is found; the first draw finds all but the last image's point.
// The figures are the ratios of Unarmed and Armed to Bare.
//
// Per draw: the same frames at a display of 64 x 64, where the swap's
// drawing costs little, so that a frame is mostly its 200 draws
// (BM_DrawUnarmed, BM_DrawArmed300Images; items are draws). The figure is the
// ratio of Armed to Unarmed: what matching 300 images adds to a draw.
//
// Measured on the shared build machine (RelWithDebInfo, taskset on 4 busy
// cores, 3 repetitions of 1 s, medians): Bare 7.7 ms a frame (the stand-in's
// drawing of the frame at 1280 x 720 is most of it), Unarmed 1.00 of Bare,
// Armed 0.99 to 1.01 of Bare: the matching of 300 images over 200 draws is
// within the noise of the frame's own work.

#include "imgd/Imgd.h"
#include "imgd/ImgdUtils.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "testkit/KboFuzz.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int64_t gUs = 0;
int64_t armedClock() { return gUs += 300000; }
int64_t stoppedClock() { return 0; }

enum class Mode { bare, unarmed, armed };

constexpr int kDraws = 200; // a frame's

// The player's own levels: debug lines are not formatted.
int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_I; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

void add(std::vector<uint8_t>& out, const std::vector<uint8_t>& m)
{
    out.insert(out.end(), m.begin(), m.end());
}

// A private data directory (the dump folder) for the run, and the stand-in
// from the install directory beside the benchmarks' folder unless
// KBO_INSTALL_DIR names one.
const char* rendererName()
{
    static bool done = [] {
        kboFuzzInstallDirBesideBinary();
        kboFuzzTempRoot();
        kboFuzzDataFolder();
        return true;
    }();
    (void)done;
    return "QV-Opengl-Native";
}

struct Game {
    explicit Game(Mode mode, int width = 1280, int height = 720)
        : lib(rendererName())
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        if (!lib.ok())
            std::abort();
        feed = lib.feed;
        end = lib.end;
        lib.reset();
        imgdSetClockForTest(mode == Mode::armed ? &armedClock : &stoppedClock);
        if (mode != Mode::bare)
            imgdInitHooks(hooks, &api, [] { return std::string(); });
        lib.apiInit(&api, hooks, nullptr, nullptr);
        if (api.init(nullptr, 0, 0, width, height, 1, "bench_plus") != 0)
            std::abort();

        atlas.resize(256 * 256 * 4);
        for (size_t i = 0; i < atlas.size(); ++i)
            atlas[i] = static_cast<uint8_t>(i * 31 + 7);
        const uint32_t crc = imgdCrc32(atlas.data(), atlas.size());
        images.resize(300);
        std::vector<ImgdTrackedImage*> tracked;
        for (size_t i = 0; i < images.size(); ++i) {
            ImgdTrackedImage& im = images[i];
            im.image.name = fmt::format("image{}", i);
            im.textureCrcValue = crc;
            im.TextureIndex = 1;
            im.VertexIndex = 0;
            // All but the last lie in the quads' first triangle.
            im.TextureCoord = { i + 1 < images.size() ? 0.1f + 0.0005f * float(i) : 0.99f, 0.1f };
            tracked.push_back(&im);
        }
        imgdUpdateTrackedImageInfo(tracked, "com.example.bench", {}, IMGD_SOURCE_KMM);

        std::vector<uint8_t> setup;
        add(setup, RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.bench").finish());
        add(setup, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(2).finish());
        add(setup, rndTexImage2D(1, 0x0DE1, 0, 0x1908, 64, 64, 0x1401, atlas.data(), 64 * 64 * 4));
        add(setup, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        add(setup, rndTexImage2D(1, 0x0DE1, 0, 0x1908, 256, 256, 0x1401, atlas.data(), atlas.size()));
        // Quads on a 20 x 10 grid, the half of the atlas on each (u to 0.5).
        std::vector<float> pos, uv;
        for (int q = 0; q < 200; ++q) {
            const float x0 = -1 + 0.1f * float(q % 20), y0 = -1 + 0.2f * float(q / 20);
            const float x1 = x0 + 0.09f, y1 = y0 + 0.18f;
            for (float v : { x0, y1, x1, y1, x0, y0, x1, y0 })
                pos.push_back(v);
            for (float v : { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f })
                uv.push_back(v);
        }
        add(setup,
            RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
                .u32(1)
                .u32(0)
                .i32(2)
                .u32(0x1406)
                .u32(0)
                .i32(0)
                .u32(0)
                .bytes(pos.data(), pos.size() * 4)
                .finish());
        add(setup,
            RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
                .u32(1)
                .u32(1)
                .i32(2)
                .u32(0x1406)
                .u32(0)
                .i32(0)
                .u32(0)
                .bytes(uv.data(), uv.size() * 4)
                .finish());
        add(setup, RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish());
        add(setup, RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(1).u32(1).finish());
        add(setup, RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish());
        feed(setup.data(), static_cast<int64_t>(setup.size()));

        // One frame: a sub-upload into texture 2, 200 draws on texture 1, the swap.
        const std::vector<uint8_t> sub(64 * 64 * 4, 5);
        add(frame, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(2).finish());
        add(frame,
            RndWriter(RND_OP_TEX_SUB_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(0)
                .i32(0)
                .i32(0)
                .i32(64)
                .i32(64)
                .u32(0x1908)
                .u32(0x1401)
                .bytes(sub.data(), sub.size())
                .finish());
        add(frame, RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        for (int q = 0; q < kDraws; ++q) {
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
        imgdUpdateTrackedImageInfo({}, "", {}, IMGD_SOURCE_KMM);
        imgdSetClockForTest(nullptr);
    }
    bool runFrame() { return feed(frame.data(), static_cast<int64_t>(frame.size())) > 0; }

    RendererTestLib lib;
    GrApi api {};
    void* hooks[GR_IMAGE_HOOK_COUNT] = {};
    RendererTestFeedFn feed = nullptr;
    RendererTestFeedEndFn end = nullptr;
    std::vector<uint8_t> atlas;
    std::vector<ImgdTrackedImage> images;
    std::vector<uint8_t> frame;
};

// Frames at 1280 x 720 (items: frames), or per draw at 64 x 64 (items: draws).
void frameBench(benchmark::State& state, Mode mode, bool perDraw = false)
{
    Game game(mode, perDraw ? 64 : 1280, perDraw ? 64 : 720);
    for (auto _ : state)
        if (!game.runFrame())
            state.SkipWithError("the frame was not taken");
    state.SetItemsProcessed(state.iterations() * (perDraw ? kDraws : 1));
}

void BM_FrameBare(benchmark::State& state) { frameBench(state, Mode::bare); }
void BM_FrameUnarmed(benchmark::State& state) { frameBench(state, Mode::unarmed); }
void BM_FrameArmed300Images(benchmark::State& state) { frameBench(state, Mode::armed); }
void BM_DrawUnarmed(benchmark::State& state) { frameBench(state, Mode::unarmed, true); }
void BM_DrawArmed300Images(benchmark::State& state) { frameBench(state, Mode::armed, true); }

} // namespace

BENCHMARK(BM_FrameBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameUnarmed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameArmed300Images)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawUnarmed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawArmed300Images)->Unit(benchmark::kMicrosecond);
