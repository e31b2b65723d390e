// Fuzz target: a hostile game against image detection. The input is a
// renderer stream (messages of sim/renderer/README.md) that the renderer
// stand-in handles in process with image detection's hooks installed, after
// a prelude of the target's own: context 1 of a game with a screen-position
// function (mode 1, watched), identity matrices in program 1, a 64 x 64
// texture 1 whose CRC four tracked images name (a texture point, a screen
// area, a colour, a bad coordinate count), and a pick that is ready. Every
// frame end arms the next frame, so that every draw is matched and may
// answer the pick. The stream's contexts end after each input.
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/imgd/test.

#include "imgd/Imgd.h"
#include "imgd/ImgdUtils.h"
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "renderer/RendererTestLib.h"
#include "testkit/KboFuzz.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int64_t gClockUs = 0;
// Every reading is 300 ms after the last: every frame end arms.
int64_t fuzzClock() { return gClockUs += 300000; }

// The stand-in is loaded from the install directory beside the fuzz
// targets' folder unless KBO_INSTALL_DIR names one.
const char* rendererName()
{
    kboFuzzInstallDirBesideBinary();
    // A data directory of the process's own for the dump folder.
    kboFuzzTempRoot();
    kboFuzzDataFolder();
    return "QV-Opengl-Native";
}

struct Target {
    Target()
        : lib(rendererName())
    {
        kboFuzzQuietLog();
        if (!lib.ok())
            std::abort();
        feed = lib.feed;
        end = lib.end;
        imgdSetClockForTest(&fuzzClock);
        imgdInitHooks(hooks, &api, [] { return std::string(); });
        lib.apiInit(&api, hooks, nullptr, &xlogGetFuncs());
        if (api.init(nullptr, 0, 0, 96, 64, 1, "fuzz_plus") != 0)
            std::abort();
        texels.resize(64 * 64 * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<uint8_t>(i * 29 + 3);
        const uint32_t crc = imgdCrc32(texels.data(), texels.size());
        images[0].textureCrcValue = crc;
        images[0].TextureCoord = { 0.25f, 0.25f };
        images[0].detected = true;
        images[1].textureCrcValue = crc;
        images[1].TextureCoord = { 0.5f, 0.5f };
        images[1].VertexRect = { 10, 10, 90, 90 };
        images[2].DetectColor = true;
        images[2].matchColorValue = 0xFF0000FF;
        images[3].textureCrcValue = crc;
        images[3].TextureCoord = { 0.5f };
        for (int i = 0; i < 4; ++i) {
            images[i].image.name = fmt::format("image{}", i);
            images[i].TextureIndex = 1;
            images[i].VertexIndex = 0;
        }
        imgdUpdateTrackedImageInfo(
            { &images[0], &images[1], &images[2], &images[3] }, kPackage, [](auto&, auto&) {},
            IMGD_SOURCE_KMM);
        imgdUpdateTrackedImageInfo(
            { &images[2] }, kPackage, [](auto&, auto&) {}, IMGD_SOURCE_ONBOARDING);
        preludeBytes = preludeStream();
    }

    // The prelude's messages, the same for every input.
    std::vector<uint8_t> preludeStream() const
    {
        std::vector<uint8_t> m;
        const auto add = [&](const std::vector<uint8_t>& x) { m.insert(m.end(), x.begin(), x.end()); };
        add(RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text(kPackage).finish());
        add(RndWriter(RND_OP_USE_PROGRAM).u32(1).u32(1).finish());
        for (const char* name : { "hlslcc_mtx4x4unity_ObjectToWorld", "hlslcc_mtx4x4unity_MatrixVP" })
            for (int r = 0; r < 4; ++r)
                add(RndWriter(RND_OP_UNIFORM)
                        .u32(1)
                        .u32(1)
                        .text(fmt::format("{}[{}]", name, r))
                        .f32(r == 0)
                        .f32(r == 1)
                        .f32(r == 2)
                        .f32(r == 3)
                        .i32(0)
                        .finish());
        add(RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(1).finish());
        add(rndTexImage2D(1, 0x0DE1, 0, 0x1908, 64, 64, 0x1401, texels.data(), texels.size()));
        add(RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish()); // arms
        return m;
    }

    void prelude()
    {
        feed(preludeBytes.data(), static_cast<int64_t>(preludeBytes.size()));
        ImgdState& s = imgdState();
        std::lock_guard lock(s.mutex);
        pickX = 30;
        pickY = 40;
        s.pick.x = &pickX;
        s.pick.y = &pickY;
        s.pick.pending = true;
        s.pick.ready = true;
    }

    static constexpr const char* kPackage = "com.axlebolt.standoff2";
    RendererTestLib lib;
    GrApi api {};
    void* hooks[GR_IMAGE_HOOK_COUNT] = {};
    RendererTestFeedFn feed = nullptr;
    RendererTestFeedEndFn end = nullptr;
    std::vector<uint8_t> texels;
    std::vector<uint8_t> preludeBytes;
    std::vector<uint8_t> swap = RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish();
    ImgdTrackedImage images[4];
    float pickX = 0;
    float pickY = 0;
};

Target& target()
{
    static Target* t = new Target;
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Target& t = target();
    t.prelude();
    t.feed(data, static_cast<int64_t>(size));
    t.feed(t.swap.data(), static_cast<int64_t>(t.swap.size()));
    t.end();
    return 0;
}
