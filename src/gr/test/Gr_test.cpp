// The renderer loader against the renderer stand-ins of the install
// directory (sim/renderer), whose test controls tell what the loader
// asked of them.
#include "gr/Gr.h"

#include "conf/Conf.h"
#include "renderer/RendererControl.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One renderer stand-in and its test controls.
struct Renderer {
    explicit Renderer(const std::string& name)
        : lib(name)
    {
        reset = reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset"));
        setInitResult = reinterpret_cast<RendererTestSetIntFn>(lib.resolve("rendererTestSetInitResult"));
        calls = reinterpret_cast<RendererTestCallsFn>(lib.resolve("rendererTestCalls"));
        feed = reinterpret_cast<RendererTestFeedFn>(lib.resolve("rendererTestFeed"));
    }
    std::string callLog() const
    {
        std::string text(static_cast<size_t>(calls(nullptr, 0)) + 1, '\0');
        calls(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }
    Xlib lib;
    RendererTestResetFn reset = nullptr;
    RendererTestSetIntFn setInitResult = nullptr;
    RendererTestCallsFn calls = nullptr;
    RendererTestFeedFn feed = nullptr;
};

class GrLoader : public testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path dir = kboTestMakeDir("gr-conf");
        path = (dir / "kestrabox.conf").string();
        std::ofstream(path) << "kbo.instance.Pie64.astc_decoding_mode=\"software\"\n"
                               "kbo.instance.Pie64.enable_fps_display=\"1\"\n"
                               "kbo.instance.Pie64.enable_vsync=\"0\"\n"
                               "kbo.instance.Pie64.graphics_engine=\"pga\"\n"
                               "kbo.instance.Pie64.graphics_renderer=\"dx11\"\n";
        ASSERT_EQ(confInit(path, false, false), 0);
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    }
    void TearDown() override { confFini(); }

    static int load()
    {
        return grLibInit(
            reinterpret_cast<void*>(0x1234), 0, 0, 1280, 720, "Pie64", "plus", imageHooks, textureHooks);
    }

    std::string path;
    static inline void* imageHooks[GR_IMAGE_HOOK_COUNT] = {};
    static inline void* textureHooks[GR_TEXTURE_HOOK_COUNT] = {};
};

TEST(GrRendererFromName, CodesAreExactAndCaseSensitive)
{
    const struct {
        const char* name;
        int code;
    } cases[] = {
        { "gl", 1 },
        { "dx9", 2 },
        { "dx11", 3 },
        { "dx", 4 },
        { "vlcn", 5 },
        { "", 1 },
        { "dx1", 1 },
        { "DX11", 1 },
        { "dx11 ", 1 },
        { "vulkan", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(grRendererFromName(c.name), c.code) << '"' << c.name << '"';
}

TEST(GrApiTable, SlotsKeepTheirPlaces)
{
    // The renderer library fills the table by position.
    EXPECT_EQ(offsetof(GrApi, init), 0 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, isReady), 2 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, getStatusCode), 3 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, getRendererName), 5 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, sendKey), 7 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, setDisplayTransform), 8 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, setFpsDisplay), 10 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, setVsync), 14 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, setCapture), 15 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, acceptStream), 17 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, grGetContextPackage), 18 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, grGetUniformBlockData), 24 * sizeof(void*));
    EXPECT_EQ(offsetof(GrApi, grGetBoundTexture2D), 27 * sizeof(void*));
    EXPECT_NE(grGetApi(), nullptr);
    EXPECT_EQ(grGetApi(), grGetApi());
}

TEST_F(GrLoader, UnknownEnginesAreRefused)
{
    for (const char* engine : { "PGA", "pga ", "", "vk" }) {
        SCOPED_TRACE(engine);
        XplTestLog log;
        ASSERT_EQ(confSetInstanceString("graphics_engine", engine), 0);
        EXPECT_EQ(load(), -1);
        EXPECT_TRUE(log.contains(std::string("GR E: Unknown graphics engine ") + engine));
    }
}

TEST_F(GrLoader, EachEngineLoadsItsLibraryAndGetsItsSettings)
{
    const struct {
        const char* engine;
        const char* library;
        const char* rendererName;
    } cases[] = {
        { "pga", "QV-Opengl-Native", "KestraBox PGA (stand-in)" },
        { "aga", "libOpenglRender", "KestraBox AGA (stand-in)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        Renderer r(c.library);
        ASSERT_TRUE(r.reset && r.calls);
        r.reset();
        ASSERT_EQ(confSetInstanceString("graphics_engine", c.engine), 0);
        ASSERT_EQ(load(), 0);
        // init with the window, the frame-buffer size, the renderer's code and
        // the instance's name; then the three settings in this order.
        EXPECT_EQ(r.callLog(),
            "init 0 0 1280 720 3 Pie64_plus\n"
            "setFpsDisplay 1\n"
            "setVsync 0\n"
            "setAstcDecodingMode software\n");
        ASSERT_NE(grGetApi()->getRendererName, nullptr);
        EXPECT_STREQ(grGetApi()->getRendererName(), c.rendererName);
        ASSERT_NE(grGetApi()->isReady, nullptr);
        EXPECT_TRUE(grGetApi()->isReady());
    }
}

// The guest decides how often the renderer logs: 100,000 messages of an
// unknown op, eight bytes each, leave the first lines of their call site in
// the log, not 100,000.
TEST_F(GrLoader, TheRenderersRepeatedLinesAreThinned)
{
    Renderer r("QV-Opengl-Native");
    ASSERT_TRUE(r.reset && r.feed);
    r.reset();
    XplTestLog log;
    ASSERT_EQ(load(), 0);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 100000; ++i)
        stream.insert(stream.end(), { 99, 0, 0, 0, 8, 0, 0, 0 }); // op 99, size 8
    EXPECT_EQ(r.feed(stream.data(), static_cast<int64_t>(stream.size())), 100000);
    size_t malformed = 0;
    for (const std::string& line : XplTestLog::texts(XLOG_MOD_PGA))
        malformed += line.find("malformed message 99 of 8 bytes dropped") != std::string::npos;
    EXPECT_EQ(malformed, XLOG_THIN_LINES);
    r.reset();
}

TEST_F(GrLoader, AFailedInitIsReturnedAndSkipsTheSettings)
{
    Renderer r("QV-Opengl-Native");
    r.reset();
    r.setInitResult(5);
    ASSERT_EQ(confSetInstanceString("graphics_renderer", ""), 0);
    EXPECT_EQ(load(), 5);
    EXPECT_EQ(r.callLog(), "init 0 0 1280 720 1 Pie64_plus\n");
    EXPECT_FALSE(grGetApi()->isReady());
    r.reset();
}

TEST_F(GrLoader, ALibraryWithoutTheEntryPointIsNotUsed)
{
    // An install directory where the engine's library is missing, then one
    // where it is some other library.
    const std::filesystem::path dir = kboTestMakeDir("gr-install");
    const char* saved = std::getenv("KBO_INSTALL_DIR");
    const std::string installDir = saved ? saved : "";
    ASSERT_EQ(setenv("KBO_INSTALL_DIR", dir.c_str(), 1), 0);
    for (bool present : { false, true }) {
        SCOPED_TRACE(present);
        if (present)
            std::filesystem::copy_file(
                std::filesystem::path(installDir) / "libXplTestLib.so", dir / "libQV-Opengl-Native.so");
        XplTestLog log;
        EXPECT_EQ(load(), -1);
        EXPECT_TRUE(log.contains("GR E: Entry point grApiInit not found in QV-Opengl-Native"));
    }
    setenv("KBO_INSTALL_DIR", installDir.c_str(), 1);
}

} // namespace
