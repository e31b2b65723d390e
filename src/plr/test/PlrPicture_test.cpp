// The check every picture from outside passes before it is stored or shown:
// read from the header, never decoded.
#include "plr/eng/PlrPicture.h"

#include "testkit/KboTest.h"

#include "PlrTestUtil.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

// Encodes in memory through Qt's own writer, so the accepted cases below are real files of their
// format; format is Qt's name for it, such as "JPG".
std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// A PNG header that claims width x height: enough for the check, which
// reads no further.
std::string pngClaiming(uint32_t width, uint32_t height)
{
    // Starting from a real 1 x 1 PNG keeps the signature and chunk layout valid; just the size
    // fields and their checksum are overwritten.
    std::string bytes = plrTestPng(1, 1);
    // PNG stores numbers with the high byte first: 4096 (0x1000) is written as 00 00 10 00.
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    // The 8-byte signature, 4-byte chunk length and 4-byte type put the width at 16 and the height
    // at 20. Both must be in place before the checksum, which covers bytes 12 to 28, is computed.
    put(16, width);
    put(20, height);
    // The header's checksum over its type and data.
    put(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
    return bytes;
}

TEST(PlrPicture, OnlyPicturesOfAFormatAndSizeThePlayerShowsPass)
{
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    // The sizes pin two separate limits. 8192 x 100 passes but 8193 x 1 fails on its side alone;
    // 4096 x 4096 (16,777,216 pixels) passes but 4097 x 4096 fails on its area, both sides being
    // under 8192.
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        const char* extension;
        const char* why;
    } cases[] = {
        { "png", encoded(small, "PNG"), true, "png", "" },
        { "jpeg", encoded(small, "JPG"), true, "jpg", "" },
        { "bmp", encoded(small, "BMP"), true, "bmp", "" },
        { "4096 x 4096", pngClaiming(4096, 4096), true, "png", "" },
        { "8192 x 100", pngClaiming(8192, 100), true, "png", "" },
        { "16384 x 16384", pngClaiming(16384, 16384), false, "", "16384 x 16384 pixels, over" },
        { "8193 x 1", pngClaiming(8193, 1), false, "", "8193 x 1 pixels" },
        { "4097 x 4096", pngClaiming(4097, 4096), false, "", "4097 x 4096 pixels" },
        { "html", "<html><body>hi</body></html>", false, "", "not a picture" },
        { "svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)", false, "",
            "format svg" },
        { "empty", "", false, "", "not a picture" },
        { "too many bytes", std::string(PLR_PICTURE_MAX_BYTES + 1, 'x'), false, "", "bytes, over" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string extension, why;
        EXPECT_EQ(plrPictureCheck(c.bytes, &extension, &why), c.ok) << why;
        EXPECT_EQ(extension, c.extension);
        // why is matched as a part of the message; the empty text of the accepted cases matches
        // whatever is there.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(PlrPicture, FilesAreReadOnlyWhenRegularAndNamesOnlyWithAPicturesExtension)
{
    const std::filesystem::path dir = kboTestMakeDir("picture-files");
    plrTestWriteFile(dir / "a.png", plrTestPng());
    // Nothing ever writes to this pipe, so a check that opened it for plain blocking reading would
    // hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::string why;
    EXPECT_TRUE(plrPictureFileCheck(dir / "a.png", &why)) << why;
    EXPECT_FALSE(plrPictureFileCheck(dir / "pipe.png", &why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(plrPictureFileCheck(dir / "zero.png", &why));
    EXPECT_FALSE(plrPictureFileCheck(dir / "none.png", &why));

    // Case does not matter, and a bare ".png" counts.
    for (const char* name : { "a.png", "B.JPG", "c.jpeg", "d.gif", "e.bmp", "f.webp", ".png" })
        EXPECT_TRUE(plrPictureHasExtension(name)) << name;
    // Only the very end of the name decides, and the dot is required.
    for (const char* name : { "a.html", "a.png.html", "a", "a.png?x=1", "png", "a.svg", "" })
        EXPECT_FALSE(plrPictureHasExtension(name)) << name;
}

TEST(PlrPicture, ABudgetHoldsASetToItsCountAndTotal)
{
    // Three items, 100 in total: 60 + 41 would be 101, so it is refused, and 40 then fits exactly.
    // An item of 0 still uses up a place.
    PlrPictureBudget budget(3, 100);
    EXPECT_TRUE(budget.take(60));
    EXPECT_FALSE(budget.take(41)); // past the total: nothing counted
    EXPECT_TRUE(budget.take(40));
    EXPECT_TRUE(budget.take(0));
    EXPECT_FALSE(budget.take(0)); // past the count
    // Clears both the count and the total, so the full 100 fits again.
    budget.reset();
    EXPECT_TRUE(budget.take(100));
}

} // namespace
