// The Direct3D 11 check on the facts an OpenGL context gives.

#include "ui/input/UiWinnt.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

// Feeds made-up OpenGL facts to uiCheckD3D11SupportFrom, so no context or graphics hardware is
// needed. Each row gives the facts, the expected answer and the one log line that must come with
// it. The rows cover a missing context, software renderers, and versions on both sides of 4.3, the
// lowest that is accepted: 4.1 is logged as level 11.0 and still refused, and 1.3 reaches no
// level.
TEST(UiD3D, LevelFollowsTheGlVersionOnHardware)
{
    const struct {
        UiGlFacts facts;
        bool supported;
        const char* line;
    } cases[] = {
        { { false, "", 0, 0 }, false, "UI I: No hardware display adapter available" },
        { { true, "llvmpipe (LLVM 15.0.6, 256 bits)", 4, 5 }, false,
            "UI I: No hardware display adapter available" },
        { { true, "Mesa Software Rasterizer", 4, 5 }, false, "UI I: No hardware display adapter available" },
        { { true, "AMD Radeon RX 6600", 4, 6 }, true,
            "UI I: DirectX feature level supported: D3D_FEATURE_LEVEL_11_1" },
        { { true, "Mesa Intel(R) UHD Graphics 620", 4, 3 }, true,
            "UI I: DirectX feature level supported: D3D_FEATURE_LEVEL_11_1" },
        { { true, "NV50", 4, 1 }, false, "UI I: DirectX feature level supported: D3D_FEATURE_LEVEL_11_0" },
        { { true, "i965", 3, 3 }, false, "UI I: DirectX feature level supported: D3D_FEATURE_LEVEL_10_1" },
        { { true, "i915", 2, 1 }, false, "UI I: DirectX feature level supported: D3D_FEATURE_LEVEL_9_3" },
        { { true, "old", 1, 3 }, false, "UI I: D3D11CreateDevice api failed" },
    };
    for (const auto& c : cases) {
        // A fresh log for each row; comparing the whole list also fails on an extra line.
        XplTestLog log;
        EXPECT_EQ(uiCheckD3D11SupportFrom(c.facts), c.supported) << c.facts.renderer;
        EXPECT_EQ(log.formatted(), std::vector<std::string> { c.line }) << c.facts.renderer;
    }
}
