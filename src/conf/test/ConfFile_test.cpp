// The file format, load, reload and commit within one process.
#include "ConfTestUtil.h"

#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xreg.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class ConfFileTest : public ConfTest {
protected:
    std::string file() const { return confTestReadFile(path_); }
    bool tempExists() const { return fs::exists(path_ + "-temp"); }
    unsigned mode() const
    {
        struct stat st { };
        EXPECT_EQ(stat(path_.c_str(), &st), 0);
        return st.st_mode & 0777;
    }
};

// Every line of a written file: an entry in key order, LF only.
void expectCanonical(const std::string& text)
{
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::string prevKey;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        ASSERT_GE(line.size(), eq + 3) << line;
        EXPECT_EQ(line[eq + 1], '"') << line;
        EXPECT_EQ(line.back(), '"') << line;
        const std::string key = line.substr(0, eq);
        EXPECT_LT(prevKey, key) << "order or duplicate at " << key;
        prevKey = key;
    }
}

TEST_F(ConfFileTest, DefaultPathIsInTheDataDirectory)
{
    const fs::path data = kboTestMakeDir("data");
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
    utlResetDirCachesForTest();
    EXPECT_EQ(confDefaultPath(), (data / "kestrabox.conf").string());
    confTestWriteFile(confDefaultPath(), "kbo.locale=\"fr\"\n");
    ASSERT_EQ(confInit(confDefaultPath(), false, false), 0);
    EXPECT_EQ(confGetString("kbo.locale"), "fr");
    utlResetDirCachesForTest();
}

TEST_F(ConfFileTest, RoundTripWithoutDirectoryIsExact)
{
    // Unsorted, a duplicate, CR LF, quotes and "=" inside values, the empty
    // value, and the characters around the value taken whatever they are.
    const std::string in = "kbo.locale=xenx\n"
                           "kbo.instance.Pie64.dpi=\"320\"\r\n"
                           "kbo.country=\"a \"quoted\" = text\"\n"
                           "kbo.guid=\"first\"\n"
                           "kbo.instance.Nougat32.dpi=\"\"\n"
                           "kbo.guid=\"second\"\n"
                           "kbo.install_id=\"\n";
    confTestWriteFile(path_, in);
    ASSERT_EQ(confInit(path_, false, true), 0);
    EXPECT_EQ(confGetString("kbo.locale"), "en");
    EXPECT_EQ(confGetString("kbo.country"), "a \"quoted\" = text");
    EXPECT_EQ(confGetString("kbo.guid"), "second");
    EXPECT_EQ(confGetString("kbo.install_id"), "");
    EXPECT_EQ(confGetInstanceNames(), (std::set<std::string> { "Nougat32", "Pie64" }));

    ASSERT_EQ(confCommitToFile(path_), 0);
    const std::string expected = "kbo.country=\"a \"quoted\" = text\"\n"
                                 "kbo.guid=\"second\"\n"
                                 "kbo.install_id=\"\"\n"
                                 "kbo.instance.Nougat32.dpi=\"\"\n"
                                 "kbo.instance.Pie64.dpi=\"320\"\n"
                                 "kbo.locale=\"en\"\n";
    EXPECT_EQ(file(), expected);
    EXPECT_FALSE(tempExists());
}

TEST_F(ConfFileTest, RoundTripWithDirectoryAddsDefaultsAndIsStable)
{
    ASSERT_EQ(initWith("kbo.locale=\"de\"\r\n"
                       "kbo.instance.Pie64.dpi=\"320\"\n"
                       "kbo.enable_adb_access=\"1\"\n"),
        0);
    EXPECT_EQ(confGetString("kbo.locale"), "de");
    EXPECT_TRUE(confGetBool("kbo.enable_adb_access"));
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    EXPECT_EQ(confGetInstanceI32("dpi"), 320);
    EXPECT_EQ(confGetInstanceI32("adb_port"), 5555); // seeded default

    ASSERT_EQ(confCommitToFile(path_), 0);
    const std::string first = file();
    expectCanonical(first);
    // Every global property and every property of the one instance.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 149 + 60);
    EXPECT_NE(first.find("\nkbo.locale=\"de\"\n"), std::string::npos);
    EXPECT_NE(first.find("\nkbo.instance.Pie64.dpi=\"320\"\n"), std::string::npos);
    EXPECT_NE(first.find("\nkbo.shared_folders=\"Documents,Pictures,DoduzOvozoz,KboSharedFolder\"\n"),
        std::string::npos);

    // Loading what was written and writing it again changes nothing.
    confFini();
    ASSERT_EQ(confInit(path_, false, false), 0);
    ASSERT_EQ(confCommitToFile(path_), 0);
    EXPECT_EQ(file(), first);
}

TEST_F(ConfFileTest, BadLinesStopTheLoad)
{
    using enum ConfLoadStopReason;
    using namespace std::string_literals;
    const std::string longValue(4096 - 13, 'v'); // kbo.locale="..." of 4096 characters
    const struct {
        const char* what;
        std::string content;
        int rc;
        const char* loadedKey; // read before the bad line
        const char* notLoadedKey; // after it
        std::string log;
        int stopLine; // where the load stopped (0: it did not)
        ConfLoadStopReason reason;
    } cases[] = {
        { "blank line", "kbo.locale=\"de\"\n\nkbo.country=\"at\"\n", -1, "kbo.locale", "kbo.country",
            "conf file not in correct format, line 2 (0 characters)", 2, Malformed },
        { "CR LF blank line", "kbo.locale=\"de\"\r\n\r\nkbo.country=\"at\"\r\n", -1, "kbo.locale",
            "kbo.country", "conf file not in correct format, line 2", 2, Malformed },
        { "no equals sign", "kbo.locale=\"de\"\nkbo.country\nkbo.guid=\"g\"\n", -1, "kbo.locale", "kbo.guid",
            "conf file not in correct format, line 2 (11 characters)", 2, Malformed },
        { "equals sign last", "kbo.locale=\"de\"\nkbo.country=\nkbo.guid=\"g\"\n", -1, "kbo.locale",
            "kbo.guid", "conf file not in correct format, line 2", 2, Malformed },
        { "unknown global key", "kbo.locale=\"de\"\nkbo.guid=\"g\"\nkbo.nope=\"1\"\nkbo.country=\"at\"\n", -1,
            "kbo.guid", "kbo.country", "kbo.nope prop not found in prop dir: line 3", 3, UnknownKey },
        { "instance form of a global name",
            "kbo.locale=\"de\"\nkbo.instance.Pie64.country=\"x\"\nkbo.guid=\"g\"\n", -1, "kbo.locale",
            "kbo.guid", "kbo.instance.Pie64.country prop not found in iprop dir: line 2", 2, UnknownKey },
        { "instance key without property", "kbo.locale=\"de\"\nkbo.instance.Pie64=\"x\"\nkbo.guid=\"g\"\n",
            -1, "kbo.locale", "kbo.guid", "kbo.instance.Pie64 prop not found in iprop dir", 2, UnknownKey },
        { "key outside kbo.", "kbo.locale=\"de\"\nfoo=\"x\"\nkbo.guid=\"g\"\n", -1, "kbo.locale", "kbo.guid",
            "foo prop not found in prop dir: line 2", 2, UnknownKey },
        // Keys are outside text: logged whole and escaped, a zero byte, a
        // control or bytes of no UTF-8 character included.
        { "zero byte in a key", "kbo.locale=\"de\"\nkbo.zz\0yy=\"1\"\nkbo.guid=\"g\"\n"s, -1, "kbo.locale",
            "kbo.guid", "kbo.zz\\x00yy prop not found in prop dir: line 2", 2, UnknownKey },
        { "no UTF-8 in a key", "kbo.locale=\"de\"\nkbo.\xff\xfe\x1b[2J=\"1\"\n", -1, "kbo.locale", nullptr,
            "kbo.\\xff\\xfe\\x1b[2J prop not found in prop dir: line 2", 2, UnknownKey },
        { "no UTF-8 in an instance key", "kbo.instance.\xc3(.dpi\xe9=\"1\"\n", -1, nullptr, nullptr,
            "kbo.instance.\\xc3(.dpi\\xe9 prop not found in iprop dir: line 1", 1, UnknownKey },
        { "line of 4096", "kbo.guid=\"g\"\nkbo.locale=\"" + longValue + "\"\nkbo.country=\"at\"\n", 0,
            "kbo.country", nullptr, "", 0, None },
        { "line of 4096 and its CR",
            "kbo.guid=\"g\"\r\nkbo.locale=\"" + longValue + "\"\r\nkbo.country=\"at\"\r\n", 0, "kbo.locale",
            nullptr, "", 0, None },
        { "no final new line", "kbo.guid=\"g\"\nkbo.country=\"at\"", 0, "kbo.country", nullptr, "", 0, None },
        { "one character after equals", "kbo.country=\"\nkbo.guid=\"g\"\n", 0, "kbo.guid", nullptr, "", 0,
            None },
        // Over-long lines are skipped, however long, wherever they are.
        { "a line of 5 MB",
            "kbo.guid=\"g\"\nkbo.locale=\"" + std::string(5 << 20, 'v') + "\"\nkbo.country=\"at\"\n", 0,
            "kbo.country", nullptr,
            "conf file line 2 (5242893 characters) is longer than 4096 characters: skipped", 0, None },
        { "a last line of 5 MB without its end", "kbo.guid=\"g\"\n" + std::string(5 << 20, '='), 0,
            "kbo.guid", nullptr,
            "conf file line 2 (5242880 characters) is longer than 4096 characters: skipped", 0, None },
        { "an unknown key after a line of 5 MB", std::string(5 << 20, 'x') + "\nkbo.nope=\"1\"\n", -1,
            nullptr, nullptr, "kbo.nope prop not found in prop dir: line 2", 2, UnknownKey },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        confFini();
        XplTestLog::clear();
        EXPECT_EQ(initWith(c.content), c.rc);
        if (c.loadedKey) {
            EXPECT_NE(confGetString(c.loadedKey), "") << c.loadedKey;
        }
        if (c.notLoadedKey) {
            EXPECT_EQ(confGetString(c.notLoadedKey), "") << c.notLoadedKey;
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(XplTestLog::contains(c.log)) << c.log;
        }
        EXPECT_EQ(confLastLoadStop().line, c.stopLine);
        EXPECT_EQ(confLastLoadStop().reason, c.reason);
    }
}

// A line longer than any reader takes (a hand-edited file, an old writer)
// holds no value of ours: it is skipped with a warning, every other entry
// loads and the player starts; the next commit leaves it out.
TEST_F(ConfFileTest, AnOverLongLineIsSkipped)
{
    const std::string overLong = "kbo.locale=\"" + std::string(4096 - 12, 'v') + "\""; // 4097 characters
    ASSERT_EQ(initWith("kbo.guid=\"g\"\n" + overLong + "\nkbo.country=\"at\"\n"), 0);
    EXPECT_EQ(confGetString("kbo.guid"), "g");
    EXPECT_EQ(confGetString("kbo.country"), "at");
    EXPECT_EQ(confGetString("kbo.locale"), "");
    EXPECT_TRUE(XplTestLog::contains(
        "CONF W: conf file line 2 (4097 characters) is longer than 4096 characters: skipped"));
    EXPECT_EQ(confReload(), 0);

    ASSERT_EQ(confSetString("kbo.guid", "h"), 0);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_EQ(file().find(overLong), std::string::npos);
    EXPECT_NE(file().find("kbo.country=\"at\"\n"), std::string::npos);
}

// However long a line is, the load holds no more of it than a line of the
// limit: a file with a line of 16 MB loads within 4 MB more memory than the
// process had (its data segment bounded in a child of the test).
TEST_F(ConfFileTest, AnOverLongLineIsNeverHeldWhole)
{
    confTestWriteFile(
        path_, "kbo.guid=\"g\"\nkbo.locale=\"" + std::string(16 << 20, 'v') + "\"\nkbo.country=\"at\"\n");
    // The child's part: its data segment bounded, then the load.
    const auto loadBounded = [this] {
        long dataKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmData:", 0) == 0)
                dataKb = std::stol(line.substr(7));
        rlimit limit {};
        limit.rlim_cur = static_cast<rlim_t>(dataKb + 4 * 1024) * 1024;
        limit.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_DATA, &limit);
        confFini();
        const bool loaded = confInit(path_, false, false) == 0 && confGetString("kbo.country") == "at";
        std::_Exit(loaded ? 0 : 1);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadBounded(), testing::ExitedWithCode(0), "");
}

TEST_F(ConfFileTest, BadLinesDoNotBlockCommits)
{
    // A blank line, a line without "=" and an unknown key (a newer peer's
    // property) in the middle of the file.
    ASSERT_EQ(initWith("kbo.country=\"at\"\n"
                       "\n"
                       "kbo.feature.future=\"7\"\n"
                       "garbage\n"
                       "kbo.instance.Gone.future_prop=\"x\"\n"
                       "kbo.instance.Gone.dpi=\"120\"\n"
                       "kbo.locale=\"de\"\n"),
        -1);
    EXPECT_EQ(confGetString("kbo.locale"), ""); // after the bad line
    ASSERT_EQ(confSetString("kbo.guid", "mine"), 0);
    ASSERT_EQ(confCommit(), 0);

    const std::string text = file();
    expectCanonical(text);
    EXPECT_NE(text.find("kbo.guid=\"mine\"\n"), std::string::npos);
    EXPECT_NE(text.find("kbo.locale=\"de\"\n"), std::string::npos); // read past the bad lines
    EXPECT_NE(text.find("kbo.feature.future=\"7\"\n"), std::string::npos);
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    EXPECT_EQ(confGetString("kbo.locale"), "de");

    // Deleting an instance also drops its entries this directory does not know.
    ASSERT_EQ(confDeleteInstance("Gone"), 0);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_EQ(file().find("Gone"), std::string::npos);
    EXPECT_NE(file().find("kbo.feature.future=\"7\"\n"), std::string::npos);
}

TEST_F(ConfFileTest, LineLimitOfTheWriter)
{
    ASSERT_EQ(initWith("kbo.guid=\"g\"\n"), 0);
    const std::string before = file();
    // "kbo.locale=" + quotes + value + LF: 14 characters around the value.
    const std::string fits(4095 - 14, 'a');
    const std::string tooLong(4096 - 14, 'b');

    ASSERT_EQ(confSetString("kbo.country", "at"), 0);
    ASSERT_EQ(confSetString("kbo.locale", tooLong), 0);
    EXPECT_EQ(confCommit(), 7);
    EXPECT_EQ(file(), before);
    EXPECT_FALSE(tempExists());
    EXPECT_TRUE(XplTestLog::contains("invalid conf entry kbo.locale, prop len = 4096, max len = 4096"));
    EXPECT_FALSE(XplTestLog::contains(tooLong)); // the value itself is never logged

    // The failed commit kept every pending change: nothing is silently lost.
    EXPECT_TRUE(confIsModified());
    EXPECT_EQ(confGetString("kbo.country"), "at");
    EXPECT_EQ(confCommit(), 7);

    ASSERT_EQ(confSetString("kbo.locale", fits), 0);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_FALSE(confIsModified());
    const std::string text = file();
    EXPECT_NE(text.find("kbo.country=\"at\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nkbo.locale=\"" + fits + "\"\n"), std::string::npos);

    // Lines the reader takes but this writer would not make (4095 and 4096
    // characters) pass through other processes' commits unchanged.
    confFini();
    const std::string longest = "kbo.locale=\"" + std::string(4096 - 13, 'c') + "\"";
    ASSERT_EQ(longest.size(), 4096u);
    ASSERT_EQ(initWith("kbo.guid=\"g\"\n" + longest + "\n"), 0);
    ASSERT_EQ(confSetString("kbo.country", "ch"), 0);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_NE(file().find("\n" + longest + "\n"), std::string::npos);
}

TEST_F(ConfFileTest, MissingFileKeepsPendingUntilItExists)
{
    ASSERT_EQ(confInit(path_, false, false), -1);
    EXPECT_TRUE(XplTestLog::contains("E: open failed for " + path_));
    EXPECT_EQ(confGetString("kbo.log_levels"), "*:I"); // the defaults are there
    ASSERT_EQ(confSetString("kbo.guid", "g1"), 0);

    EXPECT_EQ(confCommit(), -1);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_FALSE(tempExists());
    EXPECT_TRUE(confIsModified());

    confTestWriteFile(path_, "");
    ASSERT_EQ(confCommit(), 0);
    EXPECT_NE(file().find("kbo.guid=\"g1\"\n"), std::string::npos);
}

TEST_F(ConfFileTest, FileIsReadableByTheUserOnly)
{
    ASSERT_EQ(initWith("kbo.guid=\"g\"\n"), 0);
    chmod(path_.c_str(), 0644);
    // A stale temporary file left open to everyone is not reused.
    confTestWriteFile(path_ + "-temp", "stale");
    chmod((path_ + "-temp").c_str(), 0666);
    ASSERT_EQ(confSetString("kbo.token", "secret"), 0);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(tempExists());
}

TEST_F(ConfFileTest, CommitThatFailsHalfWayKeepsFileAndPendingChanges)
{
    ASSERT_EQ(initWith("kbo.guid=\"g\"\nkbo.locale=\"fr\"\n"), 0);
    ASSERT_EQ(confSetString("kbo.locale", "de"), 0);
    // Another process commits 40 KB of entries of a newer version; they are
    // written back as they are.
    std::string old = "kbo.guid=\"g\"\nkbo.locale=\"fr\"\n";
    for (int i = 0; i < 40; ++i)
        old += "kbo.zz" + std::to_string(i) + "=\"" + std::string(1000, 'x') + "\"\n";
    confTestWriteFile(path_, old);
    {
        KboTestFileSizeLimit full(16 * 1024); // the disk fills half way through
        EXPECT_EQ(confCommit(), XERR_FBIG);
    }
    EXPECT_TRUE(XplTestLog::contains("xfileWrite failed for " + path_ + "-temp, err = 27"));
    EXPECT_EQ(file(), old);
    EXPECT_FALSE(tempExists());
    EXPECT_TRUE(confIsModified());

    ASSERT_EQ(confCommit(), 0); // room again: the same change goes out
    EXPECT_NE(file().find("kbo.locale=\"de\"\n"), std::string::npos);
    EXPECT_NE(file().find("kbo.zz39=\"" + std::string(1000, 'x') + "\"\n"), std::string::npos);
    EXPECT_FALSE(confIsModified());
}

TEST_F(ConfFileTest, PendingLayerAgainstReloadDiscardAndCommit)
{
    ASSERT_EQ(initWith("kbo.country=\"at\"\nkbo.guid=\"g\"\n"), 0);
    // A pending value equal to the committed one is no change.
    ASSERT_EQ(confSetString("kbo.country", "at"), 0);
    EXPECT_FALSE(confIsModified());
    EXPECT_FALSE(confIsPropModified("kbo.country"));
    const std::string before = file();
    ASSERT_EQ(confCommit(), 0);
    EXPECT_EQ(file(), before); // nothing written
    EXPECT_TRUE(XplTestLog::contains("D: No changes in conf file, so nothing to commit."));

    ASSERT_EQ(confSetString("kbo.country", "ch"), 0);
    EXPECT_TRUE(confIsPropModified("kbo.country"));
    EXPECT_FALSE(confIsPropModified("kbo.guid"));

    // Another process changes the file; a reload takes it over while the
    // pending change still wins in reads.
    confTestWriteFile(path_, "kbo.country=\"de\"\nkbo.guid=\"other\"\n");
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetString("kbo.guid"), "other");
    EXPECT_EQ(confGetString("kbo.country"), "ch");

    confDiscard();
    EXPECT_FALSE(confIsModified());
    EXPECT_EQ(confGetString("kbo.country"), "de");
}

TEST_F(ConfFileTest, DeprecatedKeysLoadAndLeaveTheFile)
{
    confRegisterProp("old_flag", ConfPropType::Bool, "0", false, true);
    confRegisterInstanceProp("old_iprop", ConfPropType::String, "", false, true);
    confTestWriteFile(
        path_, "kbo.old_flag=\"1\"\nkbo.instance.Pie64.old_iprop=\"x\"\nkbo.instance.Pie64.dpi=\"1\"\n");
    // confInit registers the built-in directory again; the extra entries stay.
    ASSERT_EQ(confInit(path_, true, false), 0);
    EXPECT_TRUE(confGetBool("kbo.old_flag")); // readable with allowDeprecated

    ASSERT_EQ(confCopyInstance("Pie64", "Copy"), 0);
    ASSERT_EQ(confCommit(), 0);
    const std::string text = file();
    EXPECT_EQ(text.find("old_flag"), std::string::npos);
    EXPECT_EQ(text.find("old_iprop"), std::string::npos);
    EXPECT_NE(text.find("kbo.instance.Copy.dpi=\"1\"\n"), std::string::npos);
}

} // namespace
