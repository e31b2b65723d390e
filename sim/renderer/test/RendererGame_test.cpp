// The simulated game's GL drawing through the graphics pipe: its context
// reaches the image-detection hooks, its swaps draw the latest frame, and
// its screen control takes the badge away.
#include "gr/Gr.h"
#include "hst/Hst.h"
#include "renderer/RendererControl.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestGame.h"
#include "simguest/SimguestPipe.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTest.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The renderer calls the hooks while the test thread polls these counts, hence the atomics.
std::atomic<int> gGameContexts { 0 };
std::atomic<int> gGameSwaps { 0 };
std::atomic<int> gGameDestroyed { 0 };
// Mode 1 adds 1 and another mode adds 100, so a total of exactly 1 proves both a single context
// and the expected mode.
void gameCreate(void*, int mode) { gGameContexts += mode == 1 ? 1 : 100; }
void gameSwap(void*) { ++gGameSwaps; }
void gameDestroyed(void*) { ++gGameDestroyed; }

// The colour at clip-space (x, y) of the latest frame (w x h).
uint32_t latestAt(GrApi* api, int w, int h, float x, float y)
{
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4);
    GrFrameInfo info;
    // A packed colour leaves its top byte zero, so this value can't be mistaken for a pixel.
    if (api->copyLatestFrame(frame.data(), static_cast<int64_t>(frame.size()), &info) != 0 || info.width != w)
        return 0xFFFFFFFF;
    // Clip space has y upwards while the frame's rows run from the top, so y is flipped. At 160 x
    // 90, (0.6, 0.5) gives column 128 and row 22 (22.5 cut down). x must stay below 1 and y above
    // -1, or the index leaves the row or the buffer.
    const int px = int((x + 1) / 2 * float(w)), py = int((1 - y) / 2 * float(h));
    const uint8_t* p = &frame[(size_t(py) * size_t(w) + size_t(px)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Waits (bounded) until the renderer has taken n more swaps of the game.
bool waitSwaps(int n)
{
    // Counts from the swaps already seen, so earlier frames don't satisfy the wait; it gives up
    // after about ten seconds of sleeping.
    const int target = gGameSwaps + n;
    for (int i = 0; i < 2000 && gGameSwaps < target; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gGameSwaps >= target;
}

TEST(RendererGame, TheGamesFramesAndItsBadgeScreen)
{
    Xlib lib("QV-Opengl-Native");
    auto apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
    auto reset = reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset"));
    ASSERT_TRUE(apiInit && reset);
    reset();
    GrApi* api = grGetApi();
    // Slots left null are skipped by the renderer's hook lookup, as is the null texture table
    // passed below.
    void* hooks[GR_IMAGE_HOOK_COUNT] = {};
    hooks[GR_IMGD_CREATE_CONTEXT] = reinterpret_cast<void*>(&gameCreate);
    hooks[GR_IMGD_FRAME_END] = reinterpret_cast<void*>(&gameSwap);
    hooks[GR_IMGD_CONTEXT_DESTROYED] = reinterpret_cast<void*>(&gameDestroyed);
    apiInit(api, hooks, nullptr, &xlogGetFuncs());
    ASSERT_EQ(api->init(nullptr, 0, 0, 160, 90, 1, "game_plus"), 0);

    const auto screen = kboTestMakeDir("game") / "screen";
    std::ofstream(screen) << "badge";
    // Set before the machine and the game start, and removed only after the block below has
    // destroyed both.
    setenv("KBO_TEST_GUEST_GAME_GL", "1", 1);
    setenv("KBO_TEST_GUEST_GAME_SCREEN", screen.c_str(), 1);
    {
        VmmgrMachineSim machine;
        Simguest guest(machine.engine());
        auto& pipe = guest.addDriver<SimguestPipe>();
        hstLibInit(machine);
        machine.start();
        ASSERT_TRUE(guest.waitBooted());
        SimguestGame game(guest, &pipe);
        game.start("com.example.game", 0x204080);
        ASSERT_TRUE(guest.journal().waitFor("game", "gl", SIMGUEST_WAIT));
        ASSERT_TRUE(waitSwaps(2));
        EXPECT_EQ(gGameContexts, 1) << "one context, created in the control's mode";
        EXPECT_EQ(latestAt(api, 160, 90, 0.6f, 0.5f), 0xffd600u) << "the badge's centre";
        // The mirrored point on the left must differ, so a frame filled with the badge's colour
        // fails.
        EXPECT_NE(latestAt(api, 160, 90, -0.6f, 0.5f), 0xffd600u);

        // The temporary stream closes at the end of this statement, so the new text is in the file
        // before the wait begins.
        std::ofstream(screen, std::ios::trunc) << "plain";
        ASSERT_TRUE(guest.journal().waitFor(
            [](const SimguestEvent& e) {
                return e.source == "game" && e.kind == "screen" && e.text == "plain";
            },
            SIMGUEST_WAIT));
        // Two swaps, since the first one counted may still belong to a picture begun before the
        // change.
        ASSERT_TRUE(waitSwaps(2));
        EXPECT_NE(latestAt(api, 160, 90, 0.6f, 0.5f), 0xffd600u) << "no badge on the plain screen";

        game.stop();
        EXPECT_TRUE(guest.journal().waitFor("game", "gl-end", SIMGUEST_WAIT));
        // The journal tells only of the guest's side; the renderer may handle the context's end
        // later, so its hook is polled separately.
        for (int i = 0; i < 2000 && gGameDestroyed == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(gGameDestroyed, 1);
    }
    unsetenv("KBO_TEST_GUEST_GAME_GL");
    unsetenv("KBO_TEST_GUEST_GAME_SCREEN");
    *api = GrApi {};
}

} // namespace
