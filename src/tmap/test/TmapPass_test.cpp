// The hooks' bookkeeping of contexts and textures, and the pass that
// restores and replaces texture content, through the renderer stand-in; the
// textures are read back from the stand-in byte for byte.

#include "TmapTestKit.h"

using namespace tmaptest;

namespace {

// The rectangle (x, y, w, h) of a texture of tw pixels a row replaced by
// the rows of image.
Bytes withRect(Bytes texture, int tw, int bpp, int x, int y, int w, int h, const Bytes& image)
{
    for (int r = 0; r < h; ++r)
        std::memcpy(&texture[(size_t(y + r) * size_t(tw) + size_t(x)) * size_t(bpp)],
            &image[size_t(r) * size_t(w) * size_t(bpp)], size_t(w) * size_t(bpp));
    return texture;
}

Bytes readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(TmapTest, hooksFollowTheTexturesOfContextsWithATextureFolder)
{
    EXPECT_EQ(create(2, "com.without.folder"), nullptr);
    void* h = create(1);
    ASSERT_NE(h, nullptr);
    const Bytes base = ramp(8, 4, 4);
    putOneImage(crcOf(base), 8, 4, 0, 0, 8, 4); // a source of this size: uploads are counted at once
    tmapOnActivityDisplayed(PKG, false);
    upload(1, 5, 8, 4, base);
    TmapTexture* t = record(h, 5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->crc, crcOf(base));
    EXPECT_EQ((std::vector<int> { t->level, t->width, t->height, t->pixelSize }),
        (std::vector<int> { 0, 8, 4, 4 }));

    // Another level only extends the further levels.
    texImage(1, 1, 4, 2, ramp(4, 2, 4, 3));
    EXPECT_EQ(t->crc, crcOf(base));
    EXPECT_EQ(t->levels, (std::set<int32_t> { 1 }));

    source().pending = false; // as after an application
    // The same bytes again keep the record and the source's state.
    texImage(1, 0, 8, 4, base);
    EXPECT_EQ(t->levels, (std::set<int32_t> { 1 }));
    EXPECT_FALSE(source().pending);
    // Other bytes make the source pending again and forget the further levels.
    const Bytes other = ramp(8, 4, 4, 9);
    texImage(1, 0, 8, 4, other);
    EXPECT_EQ(t->crc, crcOf(other));
    EXPECT_TRUE(t->levels.empty());
    EXPECT_TRUE(source().pending);

    // Only GL_TEXTURE_2D bindings count.
    bind(1, 9, CUBE);
    {
        std::lock_guard lock(g_tmap.lock);
        EXPECT_EQ(g_tmap.contexts.at(h)->bound, (std::set<uint32_t> { 5 }));
    }
    // Deleting a texture without a record changes nothing; deleting one with
    // a record makes its sources pending again.
    remove(1, 77);
    EXPECT_NE(record(h, 5), nullptr);
    upload(1, 5, 8, 4, base);
    source().pending = false;
    remove(1, 5);
    EXPECT_EQ(record(h, 5), nullptr);
    EXPECT_TRUE(source().pending);
    send(RndWriter(RND_OP_DESTROY_CONTEXT).u32(1).finish());
    std::lock_guard lock(g_tmap.lock);
    EXPECT_EQ(g_tmap.contexts.count(h), 0u);
}

TEST_F(TmapTest, storageIsDefinedByItsFirstSubImageWithPixels)
{
    void* h = create(1);
    putOneImage(0x1, 2, 3, 0, 0, 1, 1); // a source of the sub-image's size
    tmapOnActivityDisplayed(PKG, false);
    bind(1, 6);
    storage(1, 3, 16, 16);
    TmapTexture* t = record(h, 6);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->crc, 0u);
    EXPECT_EQ(t->pixelSize, 0);
    EXPECT_EQ(t->levels, (std::set<int32_t> { 1, 2 }));
    subImage(1, 0, 4, 2, 2, 2, {}); // no pixels: no CRC
    EXPECT_EQ(t->crc, 0u);
    const Bytes first = ramp(2, 3, 4);
    subImage(1, 0, 4, 2, 2, 3, first);
    subImage(1, 0, 0, 0, 2, 2, ramp(2, 2, 4, 5)); // later ones change nothing
    EXPECT_EQ(t->crc, crcOf(first));
    EXPECT_EQ((std::vector<int> { t->xOffset, t->yOffset, t->width, t->height, t->pixelSize }),
        (std::vector<int> { 4, 2, 2, 3, 4 }));
    // A texture without a record gets none from a sub-image.
    bind(1, 8);
    subImage(1, 0, 0, 0, 1, 1, ramp(1, 1, 4));
    EXPECT_EQ(record(h, 8), nullptr);
    // A format and type outside the table: pixel size 0, CRC 0, a log line.
    texImage(1, 0, 4, 4, {}, 0x1234);
    ASSERT_NE(record(h, 8), nullptr);
    EXPECT_EQ(record(h, 8)->pixelSize, 0);
    EXPECT_EQ(record(h, 8)->crc, 0u);
    EXPECT_TRUE(XplTestLog::contains("TMAP E: tmapComputePixelSize: unknown format/type 0x1234 0x1401"));
}

// An upload of a size no source of the map has is not counted (its CRC is
// put off); once a map has a source of that size, the pass works it out from
// the texture, unless the game changed the content since the upload.
TEST_F(TmapTest, uploadsNoSourceCanMatchAreCountedWhenAMapWantsTheirSize)
{
    void* h = create(1);
    const Bytes game = ramp(8, 4, 4), other = ramp(8, 4, 4, 9);
    upload(1, 5, 8, 4, game);
    ASSERT_NE(record(h, 5), nullptr);
    EXPECT_EQ(record(h, 5)->crc, 0u);
    EXPECT_TRUE(record(h, 5)->crcPutOff);
    // Texture 4 was defined by other bytes and then shows the game's: its
    // CRC is that of the upload that defined it, which nothing can tell now.
    upload(1, 4, 8, 4, other);
    subImage(1, 0, 0, 0, 8, 4, game);
    // Rows whose length is not a multiple of 4 bytes are counted at once.
    const Bytes rgb = ramp(3, 3, 3);
    upload(1, 9, 3, 3, rgb, RGB);
    EXPECT_EQ(record(h, 9)->crc, crcOf(rgb));

    const Bytes image = ramp(4, 2, 4, 100);
    putPng("s", 4, 2, 4, image);
    putOneImage(crcOf(game), 8, 4, 2, 1, 4, 2);
    tmapOnActivityDisplayed(PKG, false);
    bind(1, 4);
    bind(1, 5);
    swap(1);
    EXPECT_EQ(record(h, 5)->crc, crcOf(game));
    EXPECT_EQ(texture(h, 5, 0, 8, 4), withRect(game, 8, 4, 2, 1, 4, 2, image));
    EXPECT_EQ(record(h, 4)->crc, 0u);
    EXPECT_EQ(texture(h, 4, 0, 8, 4), game);
    // With the map's size wanted, an upload is counted at once.
    upload(1, 6, 8, 4, other);
    EXPECT_EQ(record(h, 6)->crc, crcOf(other));
    EXPECT_FALSE(record(h, 6)->crcPutOff);
}

TEST_F(TmapTest, aStillImageReplacesItsRectangleOfTheBoundTextureOnce)
{
    void* h = create(1);
    const Bytes game = ramp(8, 4, 4);
    upload(1, 5, 8, 4, game);
    const Bytes image = ramp(4, 2, 4, 100);
    putPng("s", 4, 2, 4, image);
    putOneImage(crcOf(game), 8, 4, 2, 1, 4, 2);
    tmapOnActivityDisplayed(PKG, false);
    bind(1, 7); // the game's binding at the swap
    swap(1);
    const Bytes replaced = withRect(game, 8, 4, 2, 1, 4, 2, image);
    EXPECT_EQ(texture(h, 5, 0, 8, 4), replaced);
    EXPECT_FALSE(source().pending);
    int32_t bound = 0;
    api.grGetBoundTexture2D(h, &bound);
    EXPECT_EQ(bound, 7); // the pass gave the game its binding back

    // A new map puts the game's content back at the next pass in which the
    // texture is bound (not before) and applies the new map in the same pass.
    putSpriteMap(R"({"images":[{"imageId":"img","sprite":"s","original":true}]})");
    tmapOnActivityDisplayed(PKG, true);
    bind(1, 7); // a pass in which only another texture is bound
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 8, 4), replaced);
    bind(1, 5);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 8, 4), game);
    putOneImage(crcOf(game), 8, 4, 0, 0, 4, 2);
    tmapOnActivityDisplayed(PKG, true);
    bind(1, 5);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 8, 4), withRect(game, 8, 4, 0, 0, 4, 2, image));
}

TEST_F(TmapTest, onlyTheLowestNameOfACrcReceivesTheImageAndOnlyWhenBound)
{
    void* h = create(1);
    const Bytes game = solid(4, 4, { 1, 2, 3, 4 });
    upload(1, 5, 4, 4, game);
    upload(1, 2, 4, 4, game);
    swap(1); // nothing loaded yet: the pass only empties the bound textures
    const Bytes image = solid(4, 4, { 200, 100, 50, 255 });
    putPng("s", 4, 4, 4, image);
    putOneImage(crcOf(game), 4, 4, 0, 0, 4, 4);
    tmapOnActivityDisplayed(PKG, false);
    bind(1, 5);
    swap(1); // 2 comes first and is not bound: 5 is not tried
    EXPECT_EQ(texture(h, 5, 0, 4, 4), game);
    EXPECT_TRUE(source().pending);
    bind(1, 5);
    bind(1, 2);
    swap(1);
    EXPECT_EQ(texture(h, 2, 0, 4, 4), image);
    EXPECT_EQ(texture(h, 5, 0, 4, 4), game);
}

TEST_F(TmapTest, imagesAreConvertedToTheTexturesChannelsAndRectangle)
{
    struct Case {
        const char* name;
        uint32_t format; // of the texture
        int tw, th;
        int channels, iw, ih; // of the image
        Bytes image;
        int x, y, w, h;
        Bytes expected; // the rectangle afterwards
    } cases[] = {
        { "as it is, RGB", RGB, 5, 3, 3, 3, 3, ramp(3, 3, 3, 40), 1, 0, 3, 3, ramp(3, 3, 3, 40) },
        { "RGB into RGBA gets alpha 255", RGBA, 4, 2, 3, 2, 1, Bytes { 10, 20, 30, 40, 50, 60 }, 1, 1, 2, 1,
            Bytes { 10, 20, 30, 255, 40, 50, 60, 255 } },
        { "RGBA into RGB loses alpha", RGB, 3, 1, 4, 2, 1, Bytes { 10, 20, 30, 0, 40, 50, 60, 7 }, 0, 0, 2, 1,
            Bytes { 10, 20, 30, 40, 50, 60 } },
        { "scaled up", RGBA, 8, 4, 4, 2, 1, solid(2, 1, { 90, 80, 70, 255 }), 0, 0, 8, 4,
            solid(8, 4, { 90, 80, 70, 255 }) },
        { "scaled down, RGB rows of 9 bytes", RGB, 7, 5, 4, 6, 6, solid(6, 6, { 1, 2, 3, 4 }), 2, 1, 3, 3,
            solid(3, 3, { 1, 2, 3 }) },
    };
    uint32_t ctx = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = create(ctx);
        ASSERT_NE(h, nullptr);
        const int bpp = c.format == RGB ? 3 : 4;
        const Bytes game = ramp(c.tw, c.th, bpp, uint8_t(ctx));
        upload(ctx, 5, c.tw, c.th, game, c.format);
        putPng("s", c.iw, c.ih, c.channels, c.image);
        putOneImage(crcOf(game), c.tw, c.th, c.x, c.y, c.w, c.h);
        tmapOnActivityDisplayed(PKG, true);
        swap(ctx);
        EXPECT_EQ(texture(h, 5, 0, c.tw, c.th, c.format),
            withRect(game, c.tw, bpp, c.x, c.y, c.w, c.h, c.expected));
        EXPECT_FALSE(source().pending);
        // The saved copy of rows padded to 4 bytes goes back exactly.
        putSpriteMap(R"({"images":[]})");
        tmapOnActivityDisplayed(PKG, true);
        bind(ctx, 5);
        swap(ctx);
        EXPECT_EQ(texture(h, 5, 0, c.tw, c.th, c.format), game);
        ++ctx;
    }
}

TEST_F(TmapTest, flippedImagesAreReadBottomRowFirst)
{
    void* h = create(1);
    const Bytes game = ramp(2, 2, 4);
    upload(1, 5, 2, 2, game);
    const Bytes top = { 1, 1, 1, 255, 2, 2, 2, 255 }, bottom = { 3, 3, 3, 255, 4, 4, 4, 255 };
    Bytes image = top;
    image.insert(image.end(), bottom.begin(), bottom.end());
    putPng("s", 2, 2, 4, image);
    putOneImage(crcOf(game), 2, 2, 0, 0, 2, 2, true);
    tmapOnActivityDisplayed(PKG, false);
    swap(1);
    Bytes flipped = bottom;
    flipped.insert(flipped.end(), top.begin(), top.end());
    EXPECT_EQ(texture(h, 5, 0, 2, 2), flipped);
}

TEST_F(TmapTest, furtherLevelsGetTheImageAtTheirScale)
{
    void* h = create(1);
    const Bytes game = ramp(256, 128, 4);
    const Bytes level1 = ramp(128, 64, 4, 77);
    upload(1, 5, 256, 128, game);
    texImage(1, 1, 128, 64, level1);
    const Bytes image = solid(128, 64, { 10, 200, 30, 255 });
    putPng("s", 128, 64, 4, image);
    putOneImage(crcOf(game), 256, 128, 64, 32, 128, 64);
    tmapOnActivityDisplayed(PKG, false);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 256, 128), withRect(game, 256, 4, 64, 32, 128, 64, image));
    EXPECT_EQ(texture(h, 5, 1, 128, 64),
        withRect(level1, 128, 4, 32, 16, 64, 32, solid(64, 32, { 10, 200, 30, 255 })));
    EXPECT_TRUE(XplTestLog::contains(
        "TMAP I: tmapLoadMipmap: level:1, crc:" + std::to_string(crcOf(game)) + ", w:64, h:32"));
    // Restoring puts both levels back.
    putSpriteMap(R"({"images":[]})");
    tmapOnActivityDisplayed(PKG, true);
    bind(1, 5);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 256, 128), game);
    EXPECT_EQ(texture(h, 5, 1, 128, 64), level1);
}

TEST_F(TmapTest, sourcesAreSharedByAllContexts)
{
    void* h1 = create(1);
    void* h2 = create(2, "com.other.app");
    ASSERT_EQ(h2, nullptr); // no folder for that app
    fs::create_directories(shared / "Tmap" / "UserFiles" / "com.other.app");
    h2 = create(3, "com.other.app");
    ASSERT_NE(h2, nullptr);
    const Bytes game = solid(2, 2, { 5, 5, 5, 5 });
    const Bytes image = solid(2, 2, { 7, 8, 9, 255 });
    upload(1, 4, 2, 2, game);
    upload(3, 4, 2, 2, game);
    putPng("s", 2, 2, 4, image);
    putOneImage(crcOf(game), 2, 2, 0, 0, 2, 2);
    tmapOnActivityDisplayed(PKG, false);
    swap(1);
    swap(3);
    EXPECT_EQ(texture(h1, 4, 0, 2, 2), image);
    EXPECT_EQ(texture(h2, 4, 0, 2, 2), game); // applied already
    remove(1, 4); // pending again
    bind(3, 4);
    swap(3);
    EXPECT_EQ(texture(h2, 4, 0, 2, 2), image);
}

TEST_F(TmapTest, badImagesAreLoggedAndTheGameKeepsItsTexture)
{
    void* h = create(1);
    const Bytes game = ramp(4, 4, 4);
    upload(1, 5, 4, 4, game);
    putOneImage(crcOf(game), 4, 4, 0, 0, 4, 4);
    tmapOnActivityDisplayed(PKG, false);
    putPng("valid", 4, 4, 4, ramp(4, 4, 4, 1));
    const Bytes png = readFile(spritePath("valid"));
    // The PNG with another size in its header (stb_image does not check the
    // chunk's CRC, so the file still reads as a PNG of that size).
    const auto resized = [&](uint32_t w, uint32_t h) {
        Bytes b = png;
        for (int i = 0; i < 4; ++i) {
            b[16 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
            b[20 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
        }
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        { "no image", Bytes { 'h', 'e', 'l', 'l', 'o' }, "[tmapLoadBitmap] stbi_load [" },
        { "truncated", Bytes(png.begin(), png.begin() + 40), "[tmapLoadBitmap] stbi_load [" },
        { "0x0", resized(0, 0), "[tmapLoadBitmap] stbi_load [" },
        { "60000x60000", resized(60000, 60000), "[tmapLoadBitmap] stbi_load [" },
        { "4097x4097", resized(4097, 4097), "size 4097x4097 over the cap" },
        { "empty", Bytes {}, "[tmapLoadBitmap] stbi_load [" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XplTestLog::clear();
        fs::create_directories(spritePath("s").parent_path());
        std::ofstream(spritePath("s"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), long(c.file.size()));
        bind(1, 5);
        swap(1);
        EXPECT_EQ(texture(h, 5, 0, 4, 4), game);
        EXPECT_TRUE(source().pending);
        EXPECT_TRUE(XplTestLog::contains(c.error)) << ::testing::PrintToString(XplTestLog::formatted());
    }
    for (int channels : { 1, 2 }) {
        XplTestLog::clear();
        putPng("s", 4, 4, channels, ramp(4, 4, channels));
        bind(1, 5);
        swap(1);
        EXPECT_EQ(texture(h, 5, 0, 4, 4), game);
        EXPECT_TRUE(source().pending);
        EXPECT_TRUE(XplTestLog::contains("TMAP E: [tmapLoadBitmap] channels != 3 && channels != 4"));
    }
    // A sprite file that is a link is not followed.
    fs::remove(spritePath("s"));
    fs::create_symlink(spritePath("valid"), spritePath("s"));
    XplTestLog::clear();
    bind(1, 5);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 4, 4), game);
    EXPECT_TRUE(XplTestLog::contains("refused (a link, or unreadable)"));
    // A missing file is skipped without a word.
    fs::remove(spritePath("s"));
    XplTestLog::clear();
    bind(1, 5);
    swap(1);
    EXPECT_FALSE(XplTestLog::contains("TMAP E"));
}

TEST_F(TmapTest, aTextureOfPixelSizeZeroGetsNoStillImageAndSavesNothing)
{
    void* h = create(1);
    bind(1, 5);
    storage(1, 1, 4, 4); // no format until a sub-image: pixel size 0, CRC 0
    putPng("s", 4, 4, 4, ramp(4, 4, 4));
    putMap(R"({"images":[{"imageId":"img","sources":[{"width":4,"height":4,"w":4,"h":4}]}]})");
    putSpriteMap(R"({"images":[{"imageId":"img","sprite":"s"}]})");
    tmapOnActivityDisplayed(PKG, false);
    swap(1);
    EXPECT_TRUE(XplTestLog::contains("TMAP E: [tmapLoadBitmap] error: channels = 4 tmapTex->pixelSize = 0"));
    EXPECT_FALSE(source().pending);
    EXPECT_TRUE(record(h, 5)->saved.empty());
    EXPECT_EQ(texture(h, 5, 0, 4, 4), Bytes(64, 0));
}

TEST_F(TmapTest, aGifPlaysInTheTextureOnThePassesClock)
{
    void* h = create(1); // the context's clock starts now
    const Bytes game = ramp(4, 2, 4);
    upload(1, 5, 4, 2, game);
    // Two frames of 100 ms: red, then blue.
    ASSERT_TRUE(writeGif(spritePath("s"), 4, 2, { 0xff0000, 0x0000ff }, { whole(4, 2, 0), whole(4, 2, 1) }));
    putOneImage(crcOf(game), 4, 2, 0, 0, 4, 2, false, true);
    tmapOnActivityDisplayed(PKG, false);
    const Bytes red = solid(4, 2, { 255, 0, 0, 255 }), blue = solid(4, 2, { 0, 0, 255, 255 });
    // Each pass moves the animation by the time between the two passes before it.
    const auto pass = [&](int ms, bool bound = true) {
        if (bound)
            bind(1, 5);
        swap(1, ms);
        return texture(h, 5, 0, 4, 2);
    };
    EXPECT_EQ(pass(50), red); // 0 ms: from the start to 95 ms (wrapped from -1)
    EXPECT_EQ(pass(100), blue); // 50 ms: 145
    EXPECT_EQ(pass(100), red); // 100 ms: 245, wrapped to 45
    EXPECT_TRUE(source().pending); // a GIF stays pending
    pass(100, false); // nothing bound: the clock does not move
    EXPECT_EQ(pass(50), blue); // 100 ms: 145
    EXPECT_EQ(pass(50), red); // 150 ms, across the unbound frame: 295, wrapped to 95
    EXPECT_EQ(pass(1500), blue); // 50 ms: 145
    EXPECT_EQ(pass(50), blue); // 1500 ms: more than a second does not move it (1645 would be red)
    EXPECT_EQ(pass(50), blue); // 50 ms: 195
    EXPECT_EQ(pass(50), red); // 50 ms: 245, wrapped to 45
}

TEST_F(TmapTest, aGifIsScaledFlippedAndConvertedForItsTexture)
{
    void* h = create(1);
    const Bytes game = ramp(4, 2, 3);
    upload(1, 5, 4, 2, game, RGB);
    // A 2 x 2 GIF: top row red, bottom row green, into a 4 x 2 RGB texture, flipped.
    GifFrame f { 0, 0, 2, 2, { 0, 0, 1, 1 } };
    ASSERT_TRUE(writeGif(spritePath("s"), 2, 2, { 0xff0000, 0x00ff00 }, { f }));
    putOneImage(crcOf(game), 4, 2, 0, 0, 4, 2, true, true);
    tmapOnActivityDisplayed(PKG, false);
    bind(1, 5);
    swap(1);
    Bytes expected = solid(4, 1, { 0, 255, 0 });
    const Bytes red = solid(4, 1, { 255, 0, 0 });
    expected.insert(expected.end(), red.begin(), red.end());
    EXPECT_EQ(texture(h, 5, 0, 4, 2, RGB), expected);
}

TEST_F(TmapTest, badGifsAreLoggedAndRetried)
{
    void* h = create(1);
    const Bytes game = ramp(4, 2, 4);
    upload(1, 5, 4, 2, game);
    put(fs::relative(spritePath("s"), shared), "GIF89a not really");
    putOneImage(crcOf(game), 4, 2, 0, 0, 4, 2, false, true);
    tmapOnActivityDisplayed(PKG, false);
    swap(1);
    EXPECT_EQ(texture(h, 5, 0, 4, 2), game);
    EXPECT_TRUE(XplTestLog::contains("TMAP E: init DGifOpenFileName "));
    EXPECT_EQ(g_tmap.images[0]->gifState, 0);
    // The file mended, the next pass opens it.
    ASSERT_TRUE(writeGif(spritePath("s"), 4, 2, { 0x102030, 0 }, { whole(4, 2, 0) }));
    bind(1, 5);
    swap(1);
    EXPECT_EQ(g_tmap.images[0]->gifState, 1);
    EXPECT_EQ(texture(h, 5, 0, 4, 2), solid(4, 2, { 0x10, 0x20, 0x30, 255 }));
}
