// PlrBackend's display, performance and graphics settings: the renderer
// stand-in's switches and answers, the guest's frame-rate cap, what is
// committed and what waits for the page, eco mode's sound and the cursor
// style.
#include "PlrBackendEnv.h"

#include "gr/Gr.h"
#include "renderer/RendererControl.h"
#include "xpl/Xlib.h"

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendDisplay_test {

namespace {

// The renderer stand-in loaded as the graphics step loads it.
struct Renderer {
    Renderer()
        : lib("QV-Opengl-Native")
    {
        auto apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
        auto reset = reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset"));
        setVulkan = reinterpret_cast<RendererTestSetIntFn>(lib.resolve("rendererTestSetVulkanSupported"));
        setHwAstc = reinterpret_cast<RendererTestSetIntFn>(lib.resolve("rendererTestSetHwAstcSupported"));
        callsFn = reinterpret_cast<RendererTestCallsFn>(lib.resolve("rendererTestCalls"));
        EXPECT_TRUE(apiInit && reset && setVulkan && setHwAstc && callsFn);
        reset();
        apiInit(grGetApi(), nullptr, nullptr, &xlogGetFuncs());
    }
    ~Renderer() { *grGetApi() = GrApi {}; }
    std::string calls() const
    {
        std::string out(callsFn(nullptr, 0) + 1, '\0');
        out.resize(static_cast<size_t>(callsFn(out.data(), static_cast<int>(out.size()))));
        return out;
    }
    Xlib lib;
    RendererTestSetIntFn setVulkan = nullptr;
    RendererTestSetIntFn setHwAstc = nullptr;
    RendererTestCallsFn callsFn = nullptr;
};

TEST(PlrBackendDisplay, SwitchesApplyAtOnceWhileTheirValuesWaitForThePage)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    Renderer renderer;
    env.backend.enableFpsDisplay(true);
    env.backend.enableVsync(true);
    env.backend.setPgaAstcConfig("hardware");
    env.backend.enableHighFps(true);
    env.backend.setMaxFps(45);
    EXPECT_EQ(renderer.calls(), "setFpsDisplay 1\nsetVsync 1\nsetAstcDecodingMode hardware\n");
    EXPECT_EQ(env.guestCalls(1), (Log { "SetMaxFps 45" }));
    EXPECT_TRUE(confGetInstanceBool("enable_fps_display"));
    EXPECT_EQ(confGetInstanceI32("max_fps"), 45);
    // The page discards: every value goes back, the renderer keeps what it was told.
    confDiscard();
    EXPECT_FALSE(confGetInstanceBool("enable_fps_display"));
    EXPECT_FALSE(confGetInstanceBool("enable_vsync"));
    EXPECT_FALSE(confGetInstanceBool("enable_high_fps"));
    EXPECT_EQ(confGetInstanceI32("max_fps"), 60);

    // Eco mode's cap and the overlay's opacity are committed at once.
    env.backend.setEcoModeMaxFps(20);
    env.backend.saveOverlayOpacityInConf(35);
    confDiscard();
    EXPECT_EQ(env.backend.getEcoModeMaxFps(), 20);
    EXPECT_EQ(confGetI32("kbo.key_controls_overlay_opacity"), 35);
    EXPECT_EQ(env.guestCalls(2).back(), "SetMaxFps 20"); // also while eco mode is off
}

TEST(PlrBackendDisplay, TheRenderersAnswersAreZeroOrOneAndVulkansIsStored)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    Renderer renderer;
    EXPECT_EQ(env.backend.getGraphicsRendererName(), QString::fromUtf8(grGetApi()->getRendererName()));
    EXPECT_FALSE(env.backend.getGraphicsRendererName().isEmpty());
    for (const int supported : { 1, 0 }) {
        renderer.setVulkan(supported);
        renderer.setHwAstc(supported);
        EXPECT_EQ(env.backend.getIsVulkanSupported(), supported == 1);
        EXPECT_EQ(env.backend.getPgaIsHwAstcSupported(), supported);
        confDiscard(); // committed already
        EXPECT_EQ(confGetInstanceBool("vulkan_supported"), supported == 1);
    }
}

TEST(PlrBackendDisplay, EcoModeMutesOnlyASoundingGuestAndGivesBackTheSoundOfBefore)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrGlobals& g = plrGlobals();
    // A sounding guest: muted for eco mode; the guest reports it muted.
    env.backend.enableEcoMode(true, 30);
    hcallPostTask([] { plrOnVolumeChangedHcall(true, 7); });
    EXPECT_TRUE(g.ecoMode);
    confDiscard();
    EXPECT_EQ(env.backend.getEcoModeMaxFps(), 30); // stored and committed
    env.backend.enableEcoMode(false, 99); // the cap comes from "max_fps"
    EXPECT_EQ(env.guestCalls(4), (Log { "SetVolume 1 7", "SetMaxFps 30", "SetVolume 0 7", "SetMaxFps 60" }));
    EXPECT_FALSE(g.ecoMode);

    // A muted guest stays muted through eco mode and after it.
    hcallPostTask([] { plrOnVolumeChangedHcall(true, 7); });
    env.backend.enableEcoMode(true, 25);
    env.backend.enableEcoMode(false, 25);
    const Log calls = env.guestCalls(6);
    EXPECT_EQ(Log(calls.begin() + 4, calls.end()), (Log { "SetMaxFps 25", "SetMaxFps 60" }));
}

TEST(PlrBackendDisplay, AHiddenCursorStaysHiddenAndOnlyMobaIsTheMobaCursor)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrGlobals& g = plrGlobals();
    g.cursorStyle = "blank";
    env.backend.setMouseCursor("moba");
    EXPECT_EQ(g.cursorStyle, "blank");
    EXPECT_FALSE(env.backend.isMobaCursorSupported());
    g.cursorStyle = "default";
    env.backend.setMouseCursor("moba");
    EXPECT_TRUE(env.backend.isMobaCursorSupported());
    env.backend.setMouseCursor("moba_right");
    EXPECT_FALSE(env.backend.isMobaCursorSupported());
}

} // namespace

} // namespace PlrBackendDisplay_test
