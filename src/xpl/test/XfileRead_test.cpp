#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every kind of file a user or another process can put where the player
// reads: only a regular file in reach and within the cap gives its bytes,
// and nothing blocks or grows.
TEST(XfileReadRegular, OnlyRegularFilesWithinTheirFolderAndTheCap)
{
    const fs::path dir = kboTestMakeDir("xfileread");
    const fs::path outside = kboTestMakeDir("xfileread-outside");
    std::ofstream(dir / "plain.json") << "{\"a\":1}";
    std::ofstream(outside / "other.json") << "{\"b\":2}";
    std::ofstream(dir / "cap.json") << std::string(64, 'x');
    std::ofstream(dir / "over.json") << std::string(65, 'x');
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "deep.json") << "deep";
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(outside / "other.json", dir / "out.json");
    fs::create_symlink("plain.json", dir / "in.json");
    fs::create_symlink("sub/deep.json", dir / "below.json");
    fs::create_symlink("../" + dir.filename().string() + "/plain.json", dir / "roundabout.json");
    fs::create_symlink("nothing.json", dir / "dangling.json");
    fs::create_symlink("fifo.json", dir / "tofifo.json");

    const struct {
        const char* name;
        int rc;
        const char* text;
        const char* why;
    } cases[] = {
        { "plain.json", 0, "{\"a\":1}", "" },
        { "missing.json", XERR_NOENT, "", "No such file or directory" },
        { "fifo.json", XERR_INVAL, "", "not a regular file" },
        { "tofifo.json", XERR_INVAL, "", "not a regular file" },
        { "sub", XERR_INVAL, "", "not a regular file" },
        { "zero.json", XERR_LOOP, "", "a link out of its folder" },
        { "out.json", XERR_LOOP, "", "a link out of its folder" },
        { "in.json", 0, "{\"a\":1}", "" },
        { "below.json", 0, "deep", "" },
        { "roundabout.json", 0, "{\"a\":1}", "" },
        { "dangling.json", XERR_NOENT, "", "No such file or directory" },
        { "cap.json", 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "" },
        { "over.json", XERR_FBIG, "", "65 bytes, more than the 64 bytes allowed" },
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        std::string why;
        EXPECT_EQ(xfileReadRegular((dir / c.name).string(), &out, 64, &why), c.rc) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // /dev/zero itself, named directly, is refused by its type.
    std::string out;
    EXPECT_EQ(xfileReadRegular("/dev/zero", &out), XERR_INVAL);
    EXPECT_TRUE(out.empty());
}

TEST(XfileReadRegular, KeepAsideRenamesTheFileAndNeverItsTarget)
{
    const fs::path dir = kboTestMakeDir("xfileaside");
    std::ofstream(dir / "Logs.json") << "broken";
    std::string aside;
    ASSERT_EQ(xfileKeepAside((dir / "Logs.json").string(), &aside), 0);
    EXPECT_FALSE(fs::exists(dir / "Logs.json"));
    EXPECT_EQ(aside.rfind((dir / "Logs.json.bad-").string(), 0), 0u) << aside;
    std::ifstream in(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "broken");
    EXPECT_EQ(xfileKeepAside((dir / "Logs.json").string(), &aside), XERR_NOENT);
}

} // namespace
