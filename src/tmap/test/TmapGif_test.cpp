// Animated GIFs: frame timing, composing with the disposal methods, and GIFs
// that are not what they claim. The GIFs are written with giflib.

#include "TmapTestKit.h"

using namespace tmaptest;

namespace {

class TmapGifTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        dir = kboTestMakeDir("gif" + std::to_string(n++));
        TmapGif::setFillColourForTest(0, 0, 0, 0);
        xlogThinReset(); // every test sees the first failures of a kind
    }
    fs::path file(const std::string& name) { return dir / name; }
    Bytes bytesOf(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The canvas's pixel (x, y) as 0xRRGGBBAA.
    static uint32_t at(const TmapBitmap* b, int x, int y)
    {
        const uint8_t* p = b->bytes() + (size_t(y) * size_t(b->width()) + size_t(x)) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    XplTestLog log;
    fs::path dir;
};

} // namespace

TEST_F(TmapGifTest, framesLastAtLeastFiftyMilliseconds)
{
    GifFrame bare = whole(1, 1, 0);
    bare.control = false;
    ASSERT_TRUE(writeGif(file("d.gif"), 1, 1, { 0, 0xffffff },
        { whole(1, 1, 0, 3), whole(1, 1, 0, 0), whole(1, 1, 0, 6), bare, whole(1, 1, 0, 250) }));
    TmapGif gif;
    ASSERT_TRUE(gif.init(file("d.gif").string()));
    EXPECT_EQ((std::vector<int32_t> { gif.frameDuration(0), gif.frameDuration(1), gif.frameDuration(2),
                  gif.frameDuration(3), gif.frameDuration(4) }),
        (std::vector<int32_t> { 50, 50, 60, 50, 2500 }));
    EXPECT_EQ(gif.totalDuration(), 2710);
}

TEST_F(TmapGifTest, thePositionPicksTheFrameAndLoops)
{
    ASSERT_TRUE(writeGif(file("t.gif"), 1, 1, { 0xff0000, 0x00ff00, 0x0000ff, 0 },
        { whole(1, 1, 0), whole(1, 1, 1), whole(1, 1, 2) }));
    TmapGif gif;
    ASSERT_TRUE(gif.init(file("t.gif").string()));
    EXPECT_EQ(gif.totalDuration(), 300);
    // Frame i covers the positions up to the sum of the durations 0 to i.
    const std::pair<uint32_t, int> cases[]
        = { { 0, 0 }, { 100, 0 }, { 101, 1 }, { 200, 1 }, { 201, 2 }, { 300, 2 }, { 301, 0 }, { 650, 0 } };
    for (const auto& [t, frame] : cases) {
        gif.seek(t);
        EXPECT_EQ(gif.targetFrame(), frame) << t;
    }
    EXPECT_EQ(gif.position(), 50); // 650 wrapped
    // The canvas shows the frame due.
    gif.seek(150);
    const TmapBitmap* b = gif.currentFrame();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(at(b, 0, 0), 0x00ff00ffu);
    // advance: milliseconds from microseconds; true only when another frame is due.
    EXPECT_FALSE(gif.advance(20'000)); // 170: still frame 1
    EXPECT_TRUE(gif.advance(40'000)); // 210: frame 2
    EXPECT_FALSE(gif.advance(1'500'000)); // more than a second: no move
    EXPECT_EQ(gif.position(), 210);
    EXPECT_EQ(at(gif.currentFrame(), 0, 0), 0x0000ffffu);
    // From the start (-1), the first advance lands on ms - 1 (unsigned).
    TmapGif fresh;
    ASSERT_TRUE(fresh.init(file("t.gif").string()));
    EXPECT_TRUE(fresh.advance(102'000));
    EXPECT_EQ(fresh.position(), 101);
    EXPECT_EQ(fresh.targetFrame(), 1);
}

TEST_F(TmapGifTest, theFirstFrameStartsFromTheBackgroundOrTheFillLeftBehind)
{
    // 2 x 1 screen, background index 1 (green); the frame covers pixel 0 only.
    ASSERT_TRUE(writeGif(file("bg.gif"), 2, 1, { 0xff0000, 0x00ff00 }, { { 0, 0, 1, 1, { 0 } } }, 1));
    TmapGif::setFillColourForTest(1, 2, 3, 4);
    TmapGif opaque;
    ASSERT_TRUE(opaque.init(file("bg.gif").string()));
    const TmapBitmap* b = opaque.currentFrame();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(at(b, 0, 0), 0xff0000ffu);
    EXPECT_EQ(at(b, 1, 0), 0x00ff00ffu); // the opaque background

    // With transparency in its first frame a GIF starts from the fill colour
    // the last GIF left: here the green background.
    GifFrame see { 0, 0, 1, 1, { 0 }, 10, 0, 1 };
    ASSERT_TRUE(writeGif(file("tr.gif"), 2, 1, { 0xff0000, 0x0000ff }, { see }));
    TmapGif transparent;
    ASSERT_TRUE(transparent.init(file("tr.gif").string()));
    EXPECT_EQ(at(transparent.currentFrame(), 1, 0), 0x00ff00ffu);
    // A fill with alpha below 255 is premultiplied on the canvas.
    TmapGif::setFillColourForTest(200, 100, 50, 128);
    TmapGif again;
    ASSERT_TRUE(again.init(file("tr.gif").string()));
    EXPECT_EQ(at(again.currentFrame(), 1, 0), 0x64321980u); // 200 * 128 >> 8 = 100, ...
}

TEST_F(TmapGifTest, disposalMethodsClearOrRestoreTheFramesRectangle)
{
    // Frame 0 paints the 2 x 2 screen red; frame 1 paints pixel (0, 0) white
    // and is disposed of with the method; frame 2 is one transparent pixel
    // at (1, 1), so frame 1's disposal shows at (0, 0).
    const uint32_t red = 0xff0000, white = 0xffffff, blue = 0x0000ff;
    for (int method : { 0, 1, 2, 3 }) {
        SCOPED_TRACE(method);
        GifFrame second { 0, 0, 1, 1, { 1 }, 10, method };
        GifFrame third { 1, 1, 1, 1, { 2 }, 10, 0, 2 };
        ASSERT_TRUE(
            writeGif(file("m.gif"), 2, 2, { red, white, 0, blue }, { whole(2, 2, 0), second, third }, 3));
        TmapGif gif;
        ASSERT_TRUE(gif.init(file("m.gif").string()));
        gif.seek(250);
        const TmapBitmap* b = gif.currentFrame();
        ASSERT_NE(b, nullptr);
        // Method 2: the fill colour, the opaque background (frame 0 has no
        // transparency); method 3: the canvas before frame 1; else frame 1 stays.
        const uint32_t expected = method == 2 ? 0x0000ffffu : method == 3 ? 0xff0000ffu : 0xffffffffu;
        EXPECT_EQ(at(b, 0, 0), expected);
        EXPECT_EQ(at(b, 1, 1), 0xff0000ffu); // the transparent pixel
        // Composing on: frame 0 again after the wrap starts afresh.
        gif.seek(50);
        EXPECT_EQ(at(gif.currentFrame(), 0, 0), 0xff0000ffu);
    }
    // Frame 0 disposed of with method 3 gives back the canvas from before it:
    // the fill, here the opaque blue background.
    GifFrame pixel { 1, 1, 1, 1, { 1 }, 10, 0, 2 };
    ASSERT_TRUE(writeGif(file("m3.gif"), 2, 2, { red, white, 0, blue }, { whole(2, 2, 0, 10, 3), pixel }, 3));
    TmapGif gif;
    ASSERT_TRUE(gif.init(file("m3.gif").string()));
    gif.seek(150);
    const TmapBitmap* b = gif.currentFrame();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(at(b, 0, 0), 0x0000ffffu);
    EXPECT_EQ(at(b, 1, 1), 0xffffffffu);
}

TEST_F(TmapGifTest, framesAreComposedIncrementally)
{
    // Frame i paints pixel i of a 4 x 1 screen.
    std::vector<GifFrame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back({ i, 0, 1, 1, { uint8_t(i + 1) } });
    ASSERT_TRUE(
        writeGif(file("inc.gif"), 4, 1, { 0, 0x110000, 0x220000, 0x330000, 0x440000, 0, 0, 0 }, frames));
    TmapGif gif;
    ASSERT_TRUE(gif.init(file("inc.gif").string()));
    gif.seek(150); // frame 1
    const TmapBitmap* b = gif.currentFrame();
    EXPECT_EQ(at(b, 0, 0), 0x110000ffu);
    EXPECT_EQ(at(b, 1, 0), 0x220000ffu);
    EXPECT_EQ(at(b, 2, 0), 0x000000ffu); // background
    gif.seek(350); // frame 3: frames 2 and 3 drawn on top
    b = gif.currentFrame();
    EXPECT_EQ(at(b, 3, 0), 0x440000ffu);
    EXPECT_EQ(at(b, 0, 0), 0x110000ffu);
}

TEST_F(TmapGifTest, gifsThatAreNotWhatTheyClaimAreRefusedOrClipped)
{
    ASSERT_TRUE(writeGif(file("ok.gif"), 4, 2, { 0xff0000, 0x00ff00 }, { whole(4, 2, 0), whole(4, 2, 1) }));
    const Bytes ok = bytesOf(file("ok.gif"));
    const auto patched = [&](size_t at, std::initializer_list<uint8_t> v) {
        Bytes b = ok;
        std::copy(v.begin(), v.end(), b.begin() + long(at));
        return b;
    };
    ASSERT_TRUE(writeGif(file("none.gif"), 4, 2, { 0, 0 }, {}));
    std::vector<GifFrame> many(TMAP_GIF_MAX_FRAMES + 1, whole(1, 1, 0));
    ASSERT_TRUE(writeGif(file("many.gif"), 1, 1, { 0, 0 }, many));
    struct Case {
        const char* name;
        Bytes file;
        const char* why;
    } cases[] = {
        { "empty", {}, "not a GIF" },
        { "not a GIF", Bytes { 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "not a GIF" },
        { "truncated", Bytes(ok.begin(), ok.end() - 6), "truncated" },
        { "cut in the colour table", Bytes(ok.begin(), ok.begin() + 15), "truncated colour table" },
        { "frameless", bytesOf(file("none.gif")), "no frame" },
        { "screen 0", patched(6, { 0, 0 }), "logical screen of 0" },
        { "screen 60000 x 60000", patched(6, { 0x60, 0xEA, 0x60, 0xEA }), "over the cap" },
        { "thousands of frames", bytesOf(file("many.gif")), "more than 1024 frames" },
        { "an unknown block", patched(ok.size() - 1, { 0x99 }), "unknown block" },
    };
    for (const Case& c : cases) {
        XplTestLog::clear();
        TmapGif gif;
        EXPECT_FALSE(gif.initFromMemory(c.file.data(), c.file.size(), c.name)) << c.name;
        EXPECT_EQ(gif.currentFrame(), nullptr) << c.name;
        EXPECT_TRUE(
            XplTestLog::contains(std::string("TMAP E: init DGifOpenFileName ") + c.name + " failed: "))
            << c.name;
        EXPECT_TRUE(XplTestLog::contains(c.why))
            << c.name << ": " << ::testing::PrintToString(XplTestLog::formatted());
    }

    // Frames past the screen are clipped: the screen claims 2 x 1 of the 4 x 2 frames.
    const Bytes small = patched(6, { 2, 0, 1, 0 });
    TmapGif clipped;
    ASSERT_TRUE(clipped.initFromMemory(small.data(), small.size(), "clipped"));
    const TmapBitmap* b = clipped.currentFrame();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width(), 2);
    EXPECT_EQ(b->height(), 1);
    EXPECT_EQ(at(b, 1, 0), 0xff0000ffu);

    // A file that cannot be read.
    TmapGif missing;
    EXPECT_FALSE(missing.init(file("missing.gif").string()));
    EXPECT_TRUE(XplTestLog::contains("missing.gif failed"));
}
