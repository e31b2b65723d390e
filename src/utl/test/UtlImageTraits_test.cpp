/*
 * Checks the fixed table of Android images, the lookup of a record by image or instance name, and
 * the conversion between ABI names and a bit mask. The two halves meet in
 * utlGetAbiListFromAbiInt(), which needs an image's record to decide whether 64-bit ABIs may be
 * listed.
 */
#include "utl/UtlImageTraits.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(UtlImageTraitsTest, TableHoldsEveryFieldInOrder)
{
    const auto& all = UtlAndroidImageTraits::all();
    // Must be an assertion: the loop below runs to all.size() and indexes expected[] with it, so a
    // longer table would read past the end.
    ASSERT_EQ(all.size(), 4u);
    const struct {
        const char* name;
        bool is64;
        const char* guestOs;
        const char* display;
        const char* shortDisplay;
        Strings hypervisors;
        Strings engines;
    } expected[] = {
        { "Nougat32", false, "Nougat", "Nougat 32-bit", "N32", { "vbox" }, { "aga", "pga" } },
        { "Nougat64", true, "Nougat", "Nougat 64-bit", "N64", { "vbox", "hyperv" }, { "aga", "pga" } },
        { "Pie64", true, "Pie", "Pie 64-bit", "P64", { "vbox", "hyperv" }, { "aga" } },
        { "Rvc64", true, "Rvc", "Android 11", "Android 11", { "vbox", "hyperv" }, { "aga" } },
    };
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& e = expected[i];
        const UtlAndroidImageTraits& t = all[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(t.imageName, e.name);
        EXPECT_EQ(t.is64Bit, e.is64);
        EXPECT_EQ(t.guestOs, e.guestOs);
        EXPECT_EQ(t.displayName, e.display);
        EXPECT_EQ(t.shortDisplayName, e.shortDisplay);
        EXPECT_EQ(t.supportedHypervisors, e.hypervisors);
        EXPECT_EQ(t.supportedGraphicsEngines, e.engines);
        // get() hands out the table's own record, by image and by instance name.
        EXPECT_EQ(&UtlAndroidImageTraits::get(e.name), &t);
        // "Nougat32_12" is cut to "Nougat32". Comparing addresses shows that no copy is returned.
        EXPECT_EQ(&UtlAndroidImageTraits::get(std::string(e.name) + "_12"), &t);
    }
}

// Cutting at the first underscore turns "Pie64_1_x" into "Pie64"; cutting at the last would leave
// "Pie64_1", which is no image. "_Pie64" leaves an empty key. find() answers null for an unknown
// key, where get() stops the program.
TEST(UtlImageTraitsTest, KeyIsTheTextBeforeTheFirstUnderscore)
{
    EXPECT_EQ(UtlAndroidImageTraits::get("Nougat64_3").imageName, "Nougat64");
    EXPECT_EQ(UtlAndroidImageTraits::get("Pie64_1_x").imageName, "Pie64");
    EXPECT_EQ(UtlAndroidImageTraits::find("nougat64"), nullptr); // case-sensitive
    EXPECT_EQ(UtlAndroidImageTraits::find("Nougat"), nullptr); // whole text, no prefix match
    EXPECT_EQ(UtlAndroidImageTraits::find("Pie64x"), nullptr);
    EXPECT_EQ(UtlAndroidImageTraits::find(""), nullptr);
    EXPECT_EQ(UtlAndroidImageTraits::find("_Pie64"), nullptr);
}

TEST(UtlImageTraitsDeathTest, UnknownImageIsAFatalStop)
{
    // Echoes the log to stderr, where the death checks look for the message.
    XplTestLog log(XplTestLogEcho::all);
    EXPECT_DEATH(
        UtlAndroidImageTraits::get("nougat64"), "FATAL: DEBUG BREAK: .* UtlAndroidImageTraits::get\\(\\)");
    EXPECT_DEATH(UtlAndroidImageTraits::get("Nougat"), "UtlAndroidImageTraits::get");
    // A 64-bit ABI asked for an unknown image needs the record, so it stops too.
    EXPECT_DEATH(utlGetAbiListFromAbiInt(2, "Marshmallow"), "UtlAndroidImageTraits::get");
}

TEST(UtlImageTraitsTest, AbiIntFromList)
{
    EXPECT_EQ(utlGetAbiIntFromAbiList({}), 0);
    // The bits are x86 1, x64 2, arm 4 and arm64 8, so this list gives 1 + 8 = 9; the unknown
    // "mips" adds nothing.
    EXPECT_EQ(utlGetAbiIntFromAbiList({ "x86", "arm64", "mips" }), 9);
    EXPECT_EQ(utlGetAbiIntFromAbiList({ "x86", "x64", "arm", "arm64" }), 15);
    // Bits are combined, not summed: a repeated name still gives 1.
    EXPECT_EQ(utlGetAbiIntFromAbiList({ "x86", "x86" }), 1);
    // Exact names only: no case folding, no blanks trimmed.
    EXPECT_EQ(utlGetAbiIntFromAbiList({ "X86", " arm", "arm64 ", "" }), 0);
}

// Names come out in bit order, whatever the image. A 32-bit image loses bits 2 and 8: mask 15 on
// Nougat32 leaves 1 + 4, "x86,arm", and mask 10 leaves nothing.
TEST(UtlImageTraitsTest, AbiListFromInt)
{
    const struct {
        int mask;
        const char* image;
        const char* expected;
    } cases[] = {
        { 15, "Nougat64", "x86,x64,arm,arm64" },
        { 15, "Nougat32", "x86,arm" },
        { 15, "Pie64_2", "x86,x64,arm,arm64" },
        { 2, "Nougat32", "" }, // 64-bit only mask on a 32-bit image
        { 10, "Nougat32", "" }, // x64 and arm64
        { 5, "Nougat32", "x86,arm" },
        { 8, "Rvc64", "arm64" },
        { 1, "NotAnImage", "x86" }, // no 64-bit bit: the image is never looked up
        { 4, "NotAnImage", "arm" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utlGetAbiListFromAbiInt(c.mask, c.image), c.expected) << c.mask << " " << c.image;
}

TEST(UtlImageTraitsTest, InvalidAbiMaskIsLoggedAndEmpty)
{
    XplTestLog log(XplTestLogEcho::all);
    // Four bits can form the masks 1 to 15, so 0 and 16 lie just outside on either side; -1 and
    // the largest int have valid bits set but are refused as a whole rather than trimmed.
    for (int mask : { 0, 16, -1, 0x7fffffff }) {
        EXPECT_EQ(utlGetAbiListFromAbiInt(mask, "Nougat64"), "");
        EXPECT_TRUE(
            log.contains("UTL E: Invalid ABI value " + std::to_string(mask) + " for imageName Nougat64"))
            << mask;
    }
}

} // namespace
