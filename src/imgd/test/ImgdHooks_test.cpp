// Image detection's hooks as the renderer calls them: which contexts are
// watched, the texture records and CRCs of uploads, arming, and the dumps.
#include "ImgdFeed.h"

#include "testkit/XplTestLog.h"
#include "utl/UtlGlTexture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <numeric>

using namespace imgdtest;

namespace {

// Byte i is seed + 7i, wrapping at 256: seed 1 gives 1, 8, 15. As 7 is odd, the run repeats only
// after 256 bytes, and another seed gives an upload of the same size other contents.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

// EXPECT_TRUE does not stop the test: without a record the failure is noted and a default
// ImgdTexture comes back.
ImgdTexture record(void* h, int32_t texture)
{
    ImgdTexture t;
    EXPECT_TRUE(imgdTextureForTest(h, texture, &t)) << "texture " << texture;
    return t;
}

// With the error code, a folder that does not exist yet gives an empty list instead of an
// exception. The order of the entries is unspecified, so callers compare counts or a single file.
std::vector<std::filesystem::path> dumps(const Feed& f)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(f.dataDir() / "Logs" / "image", ec))
        out.push_back(e.path());
    return out;
}

// dumps() has finished its listing before the first removal, so the folder does not change while
// it is being read.
void clearDumps(const Feed& f)
{
    for (const auto& p : dumps(f))
        std::filesystem::remove(p);
}

} // namespace

TEST(ImgdContexts, WatchedByModePackageFoldersAndOnboarding)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    // The folders must exist before the contexts are created, since that is when watching is
    // decided. Either place, under UserFiles or directly under Effects, is enough for a mode 0
    // context.
    const auto effects = f.dataDir() / "Engine/UserData/SharedFolder/Effects";
    std::filesystem::create_directories(effects / "UserFiles" / "com.example.userfiles");
    std::filesystem::create_directories(effects / "com.example.shared");
    XplTestLog log;
    EXPECT_NE(f.create(1, "com.example.nofolder", 1), nullptr) << "mode 1 always watches";
    EXPECT_NE(f.create(2, "com.example.userfiles", 0), nullptr) << "path B alone is enough";
    EXPECT_NE(f.create(3, "com.example.shared", 0), nullptr);
    EXPECT_EQ(f.create(4, "com.example.nofolder", 0), nullptr);
    EXPECT_EQ(f.create(5, "com.example.shared", 2), nullptr) << "other modes never watch";
    EXPECT_TRUE(
        log.contains("imgdIfPkgSupportImageDetect Force enable ImageDetect for com.example.userfiles"));
    EXPECT_TRUE(log.contains(":::::::::: Enabling Image Detection for pkg = com.example.nofolder"));

    // This package has no folder and its context uses mode 0, so the list is the only thing that
    // can get it watched.
    imgdSetTrackedImages({ "com.example.onboarding" });
    EXPECT_NE(f.create(6, "com.example.onboarding", 0), nullptr);
    imgdSetTrackedImages({});

    // A second creation of a known handle changes nothing.
    void* h = imgdContextsForTest().front();
    // Contexts 1, 2, 3 and 6 are watched by now; the count is kept so that the next checks can
    // compare with it.
    const size_t n = imgdContextsForTest().size();
    imgdOnEglCreateContext(h, 1);
    EXPECT_EQ(imgdContextsForTest().size(), n);
    EXPECT_TRUE(log.contains(":::::::::: Creating same GL context again"));

    // Destruction removes the record; hooks for it are then ignored.
    f.send(RndWriter(RND_OP_DESTROY_CONTEXT).u32(1).finish());
    EXPECT_EQ(imgdContextsForTest().size(), n - 1);
    // Both hooks are called directly and nothing is checked afterwards: returning normally for a
    // handle without a record is the whole test. The four characters are the one RGBA pixel.
    imgdOnTexImage2D(reinterpret_cast<void*>(0x1), TEX2D, 0, RGBA, 1, 1, 0, RGBA, UBYTE, "abcd");
    imgdOnFrameEnd(reinterpret_cast<void*>(0x1));
}

TEST(ImgdTextures, UploadsKeepTheCrcOfTheLastLevel0Upload)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ASSERT_NE(h, nullptr);
    const auto whole = pattern(32 * 32 * 4, 1);
    f.bind(1, 5);
    f.texImage(1, 0, 32, 32, whole);
    ImgdTexture t = record(h, 5);
    EXPECT_EQ(t.crc, imgdCrc32(whole.data(), whole.size()));
    EXPECT_EQ(t.byteSize, 32 * 32 * 4);

    // A level-2 upload keeps the CRC but records its own size.
    f.texImage(1, 2, 8, 8, pattern(8 * 8 * 4, 2));
    // The size fields now describe the 8 x 8 level, 256 bytes, while crc still covers the 4096
    // bytes of level 0: the fields of a record need not belong to one upload.
    t = record(h, 5);
    EXPECT_EQ(t.crc, imgdCrc32(whole.data(), whole.size()));
    EXPECT_EQ(t.width, 8);
    EXPECT_EQ(t.byteSize, 8 * 8 * 4);

    // Storage, then a whole level-0 sub-upload, then a 16 x 16 region.
    f.bind(1, 6);
    f.send(RndWriter(RND_OP_TEX_STORAGE_2D).u32(1).u32(TEX2D).i32(1).u32(0x8058).i32(32).i32(32).finish());
    // Storage brings no pixels, so the record exists but has nothing to hash yet.
    EXPECT_EQ(record(h, 6).crc, 0u);
    const auto sub = pattern(32 * 32 * 4, 3);
    f.subImage(1, 0, 0, 0, 32, 32, sub);
    EXPECT_EQ(record(h, 6).crc, imgdCrc32(sub.data(), sub.size()));
    const auto region = pattern(16 * 16 * 4, 4);
    f.subImage(1, 0, 8, 8, 16, 16, region);
    // The CRC is that of the region's 1024 bytes, not of the texture's contents after the update.
    EXPECT_EQ(record(h, 6).crc, imgdCrc32(region.data(), region.size()));

    // A sub-upload to a texture without a record is ignored; a texture on
    // another unit has its own record.
    f.bind(1, 7);
    f.subImage(1, 0, 0, 0, 1, 1, pattern(4, 5));
    ImgdTexture none;
    EXPECT_FALSE(imgdTextureForTest(h, 7, &none));
    // Unit 2 stays active to the end of the test, so the later uploads through the feed also reach
    // texture 8.
    f.send(RndWriter(RND_OP_ACTIVE_TEXTURE).u32(1).u32(0x84C0 + 2).finish());
    f.bind(1, 8);
    const auto small = pattern(10 * 10 * 4, 6);
    f.texImage(1, 0, 10, 10, small);
    EXPECT_EQ(record(h, 8).crc, imgdCrc32(small.data(), 400)) << "10 x 10 RGBA hashes exactly 400 bytes";

    // An upload without pixels, or of a format outside the table, has no CRC.
    XplTestLog log;
    // Called directly to pass a pair of format and type that has no pixel size. The record is
    // updated all the same: the CRC texture 8 had is cleared, not kept.
    imgdOnTexImage2D(h, TEX2D, 0, RGBA, 4, 4, 0, RGBA, USHORT, small.data());
    EXPECT_EQ(record(h, 8).crc, 0u);
    EXPECT_EQ(record(h, 8).byteSize, 0);
    EXPECT_TRUE(log.contains("unknown format/type 0x1908 0x1403"));
    f.texImage(1, 0, 10, 10, {});
    EXPECT_EQ(record(h, 8).crc, 0u);
    // Sizes past an int32 give no byte size; negative sides none either.
    imgdOnTexImage2D(h, TEX2D, 0, RGBA, 100000, 100000, 0, RGBA, UBYTE, nullptr);
    // 100000 x 100000 x 4 is 40,000,000,000, above the int32 limit of 2,147,483,647, so 0 is
    // recorded instead of a truncated number.
    EXPECT_EQ(record(h, 8).byteSize, 0);
    imgdOnTexImage2D(h, TEX2D, 0, RGBA, -4, 4, 0, RGBA, UBYTE, small.data());
    // Multiplied out, the size would be -64; it is recorded as 0, and the pixels passed along are
    // not hashed.
    EXPECT_EQ(record(h, 8).byteSize, 0);
    EXPECT_EQ(record(h, 8).crc, 0u);
}

TEST(ImgdTextures, PixelSizesAndTypeSizes)
{
    // The size depends on format and type together: GL_RGB with the packed 5_6_5 type holds three
    // channels in 2 bytes, which channels times type size would not give.
    const struct {
        uint32_t format, type;
        int32_t bytes;
    } pixels[] = {
        { 0x1908, 0x1401, 4 }, // GL_RGBA, GL_UNSIGNED_BYTE
        { 0x1907, 0x8363, 2 }, // GL_RGB, GL_UNSIGNED_SHORT_5_6_5
        { 0x81A6, 0x1405, 4 }, // GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT
        { 0x80E1, 0x1401, 4 }, // GL_BGRA
        { 0x8D99, 0x1404, 16 }, // GL_RGBA_INTEGER, GL_INT
        { 0x881F, 0x8D61, 4 }, // GL_LUMINANCE_ALPHA16F_EXT, GL_HALF_FLOAT_OES
        { 0x1902, 0x8DAD, 8 }, // GL_FLOAT_32_UNSIGNED_INT_24_8_REV
        { 0x1908, 0x1403, 0 }, // GL_RGBA, GL_UNSIGNED_SHORT: not in the table
        { 0x1909, 0x1400, 0 }, // GL_LUMINANCE, GL_BYTE: not in the table
    };
    for (const auto& c : pixels)
        EXPECT_EQ(utlGlPixelSize(c.format, c.type), c.bytes) << std::hex << c.format << " " << c.type;
    // Here the type alone decides. The last entry, GL_RGB, is a format and not a type, so its size
    // is 0.
    const struct {
        uint32_t type;
        int32_t bytes;
    } types[] = { { 0x1401, 1 }, { 0x140B, 2 }, { 0x140C, 4 }, { 0x8B5E, 4 }, { 0x8B54, 12 }, { 0x8B5A, 16 },
        { 0x8B5B, 36 }, { 0x8B5C, 64 }, { 0x1907, 0 } };
    for (const auto& c : types)
        EXPECT_EQ(utlGlTypeSize(c.type), c.bytes) << std::hex << c.type;
    // The log must exist before the call whose message it is to catch.
    XplTestLog log;
    EXPECT_EQ(imgdSizeof(0x1234), 0);
    EXPECT_TRUE(log.contains("imgdSizeof: Unknown type 0x1234"));
    // Byte counts beyond an int32 are not hashed.
    const uint8_t one[4] = {};
    // 65536 x 65536 x 4 is 2 to the power 34, which cut to 32 bits would be 0. The buffer holds
    // only 4 bytes, so the size has to be refused before any pixel is read.
    EXPECT_EQ(utlGlUploadCrc(one, 65536, 65536, 0x1908, 0x1401), 0u);
    EXPECT_EQ(utlGlUploadCrc(one, 1, 1, 0x1908, 0x1401), imgdCrc32(one, 4));
    EXPECT_EQ(utlGlUploadCrc(one, -1, 1, 0x1908, 0x1401), 0u);
}

TEST(ImgdArming, AFrameEndArmsOnlyMoreThan200msAfterTheLast)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    // Read before the context is created, because the first interval counts from the creation.
    const int64_t t0 = gNow.load();
    void* h = f.create(1, "com.example.game");
    ASSERT_NE(h, nullptr);
    // Exactly 200000 us is not enough; one microsecond more, below, arms.
    gNow = t0 + 200000;
    f.swap(1);
    EXPECT_FALSE(imgdArmedForTest(h));
    gNow = t0 + 200001;
    f.swap(1);
    EXPECT_TRUE(imgdArmedForTest(h));
    f.swap(1);
    EXPECT_FALSE(imgdArmedForTest(h)) << "an armed frame's end disarms";
    gNow = t0 + 400001;
    f.swap(1);
    EXPECT_FALSE(imgdArmedForTest(h)) << "200000 us after the last arming";
}

TEST(ImgdDumps, UploadsOfTheDumpPackageBecomePngsEqualToThem)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    // The data directory outlives each Feed, so dumps of an earlier test would spoil the counts
    // below.
    clearDumps(f);
    setDumpPackage("com.example.game");
    ASSERT_NE(f.create(1, "com.example.game"), nullptr);
    f.bind(1, 1);
    // Both sides reach 64, which an upload dump needs, and they differ, so that a swapped width
    // and height would show.
    const auto big = pattern(64 * 66 * 4, 9);
    f.texImage(1, 0, 64, 66, big);
    f.bind(1, 2);
    f.texImage(1, 0, 200, 40, pattern(200 * 40 * 4, 1)); // one side under 64: no upload dump
    f.subImage(1, 0, 0, 0, 200, 40, pattern(200 * 40 * 4, 2)); // nor a sub-upload's
    f.bind(1, 3);
    // A row of 65 bytes is no multiple of 4, so a writer that took rows to be padded to 4 bytes
    // would fail the comparison below.
    const auto grey = pattern(65 * 64, 3); // one byte a pixel, rows of 65
    f.texImage(1, 0, 65, 64, grey, LUMINANCE);

    const uint32_t crc = imgdCrc32(big.data(), big.size());
    const auto name = f.dataDir() / "Logs" / "image" / fmt::format("CRC_0x{:X}_64X66.png", crc);
    // The 64 x 66 and the grey texture; the 200 x 40 one left nothing, either at its upload or at
    // its sub-upload.
    ASSERT_EQ(dumps(f).size(), 2u);
    int w = 0, h = 0, n = 0;
    // Asking for 0 channels keeps the file's own number, so n shows how the PNG was written: 4 for
    // RGBA, 1 for the grey one.
    stbi_uc* png = stbi_load(name.c_str(), &w, &h, &n, 0);
    ASSERT_NE(png, nullptr) << name;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 66);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(png, big.data(), big.size()), 0);
    stbi_image_free(png);
    const auto greyName = f.dataDir() / "Logs" / "image"
        / fmt::format("CRC_0x{:X}_65X64.png", imgdCrc32(grey.data(), grey.size()));
    png = stbi_load(greyName.c_str(), &w, &h, &n, 0);
    ASSERT_NE(png, nullptr) << greyName;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(std::memcmp(png, grey.data(), grey.size()), 0);
    stbi_image_free(png);

    // The CRC is written in upper-case hex without leading zeros: ABCDEF, not 00ABCDEF.
    EXPECT_EQ(imgdDumpFileName(0xABCDEF, 256, 128),
        (f.dataDir() / "Logs" / "image" / "CRC_0xABCDEF_256X128.png").string());

    // A texture read back for a pick needs only one side of 64.
    clearDumps(f);
    imgdSaveTextureAsPNG(200, 40, 4, pattern(200 * 40 * 4, 5).data(), 0x12, 0);
    imgdSaveTextureAsPNG(40, 40, 4, pattern(40 * 40 * 4, 6).data(), 0x34, 0);
    // 200 x 40 has one side of at least 64 and is written; 40 x 40 has none and is not.
    EXPECT_EQ(dumps(f), std::vector<std::filesystem::path> { imgdDumpFileName(0x12, 200, 40) });
    clearDumps(f);
}

TEST(ImgdDumps, AGatheredTextureIsDumpedOnceWhole)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    clearDumps(f);
    setDumpPackage("com.supercell.brawlstars");
    void* h = f.create(1, "com.supercell.brawlstars");
    ASSERT_NE(h, nullptr);
    f.bind(1, 1);
    // Defined without pixels, the texture has 64 x 64 x 4 = 16384 bytes to gather from its
    // sub-uploads.
    f.texImage(1, 0, 64, 64, {});
    const auto top = pattern(64 * 32 * 4, 1), bottom = pattern(64 * 32 * 4, 2);
    f.subImage(1, 0, 0, 0, 64, 32, top);
    // Only 8192 of the 16384 bytes have come, so nothing is written yet.
    EXPECT_TRUE(dumps(f).empty());
    f.subImage(1, 0, 0, 32, 64, 32, bottom);
    const auto files = dumps(f);
    ASSERT_EQ(files.size(), 1u);
    // The file is named after the CRC of the last piece, although it holds the whole picture.
    const uint32_t crc = imgdCrc32(bottom.data(), bottom.size());
    EXPECT_EQ(files[0].filename(), fmt::format("CRC_0x{:X}_64X64.png", crc));
    int w = 0, hh = 0, n = 0;
    stbi_uc* png = stbi_load(files[0].c_str(), &w, &hh, &n, 4);
    ASSERT_NE(png, nullptr);
    // Each piece must lie at its own offset: the bottom one starts at row 32, byte 32 x 64 x 4 =
    // 8192, which is top.size().
    EXPECT_EQ(std::memcmp(png, top.data(), top.size()), 0);
    EXPECT_EQ(std::memcmp(png + top.size(), bottom.data(), bottom.size()), 0);
    stbi_image_free(png);
    // Later sub-uploads only count.
    f.subImage(1, 0, 0, 0, 64, 64, pattern(64 * 64 * 4, 3));
    EXPECT_EQ(dumps(f).size(), 1u);
    // Two halves of 8192 bytes and a whole upload of 16384 make 32768, four halves: the count runs
    // on past the texture's size.
    EXPECT_EQ(record(h, 1).received, 4 * 64 * 32 * 4);
    // Defined again with its pixels, the texture's sub-uploads are dumped as they come.
    clearDumps(f);
    f.texImage(1, 0, 64, 64, pattern(64 * 64 * 4, 4));
    const auto again = pattern(64 * 64 * 4, 5);
    f.subImage(1, 0, 0, 0, 64, 64, again);
    EXPECT_TRUE(std::filesystem::exists(f.dataDir() / "Logs" / "image"
        / fmt::format("CRC_0x{:X}_64X64.png", imgdCrc32(again.data(), again.size()))));
    // One file comes from the new definition and one from the sub-upload; their contents differ,
    // and so do the CRCs in their names.
    EXPECT_EQ(dumps(f).size(), 2u);
    clearDumps(f);
}
