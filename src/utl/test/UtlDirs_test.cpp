/*
 * Checks how the data and install directories are taken from the registry and how further paths
 * are built on them. Tests write both values through the fixture's registerDirs(), then compare
 * the getters that return a filesystem path with those that return text. Both kinds answer from
 * caches kept for the whole process, so values must be written before the first getter call, or
 * the caches reset in between. The death tests cover values that stop the program, and the last
 * two tests cover the sibling product's registry key and the user folders named by an XDG
 * configuration.
 */
#include "utl/UtlDirs.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test registers its own directories; the caches start empty.
class UtlDirsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The registry outlives a single test, so values written by an earlier one would still be
        // there, and tests that expect nothing registered would fail.
        xregDeleteValue(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR);
        xregDeleteValue(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR);
        utlResetDirCachesForTest();
    }
    // The registered values stay until the next SetUp(), but no cached path is carried out of the
    // test.
    void TearDown() override { utlResetDirCachesForTest(); }

    // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
    // caller carries on. The caches are not touched, so values written after a getter has run show
    // up only after utlResetDirCachesForTest().
    static void registerDirs(const std::string& data, const std::string& install)
    {
        ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data));
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, install));
    }
};

using UtlDirsDeathTest = UtlDirsTest;

TEST_F(UtlDirsTest, DirectoriesDeriveFromTheRegistry)
{
    const std::string data = (kboTestRoot() / "data").string();
    const std::string install = (kboTestRoot() / "opt" / "kestrabox").string();
    registerDirs(data, install);

    EXPECT_EQ(utlDataDir(), fs::path(data)); // nothing appended
    EXPECT_EQ(utlInstallDir(), fs::path(install));
    EXPECT_EQ(utlGetDataDir(), data + "/"); // one separator added
    EXPECT_EQ(utlGetInstallDir(), install); // nothing added
    EXPECT_EQ(utlGetLogDir(), data + "/Logs/");
    EXPECT_EQ(utlGetPlayerLogPath(), data + "/Logs/Player.log");
    EXPECT_EQ(utlGetClientAssetsDir(), data + "/Client/Assets/");
    EXPECT_EQ(utlGetSharedFolderDir(), data + "/Engine/UserData/SharedFolder/");
}

// Only one separator may stand between the value and what follows: "/srv/kbo/data/" plus "Logs/"
// gives "/srv/kbo/data/Logs/". Paths compare element by element and a trailing slash counts as an
// empty last element, so the fs::path check also proves that the slash is kept.
TEST_F(UtlDirsTest, ValueEndingInSeparatorGetsNoSecond)
{
    registerDirs("/srv/kbo/data/", "/opt/kbo/");
    EXPECT_EQ(utlDataDir(), fs::path("/srv/kbo/data/"));
    EXPECT_EQ(utlGetDataDir(), "/srv/kbo/data/");
    EXPECT_EQ(utlGetLogDir(), "/srv/kbo/data/Logs/");
    EXPECT_EQ(utlGetInstallDir(), "/opt/kbo/");
}

TEST_F(UtlDirsTest, ValuesAreReadOncePerProcess)
{
    registerDirs("/first/data", "/first/install");
    EXPECT_EQ(utlDataDir(), fs::path("/first/data"));
    EXPECT_EQ(utlGetDataDir(), "/first/data/");
    EXPECT_EQ(utlGetLogDir(), "/first/data/Logs/");
    EXPECT_EQ(utlInstallDir(), fs::path("/first/install"));

    // A change of the registry during the run is not seen...
    registerDirs("/second/data", "/second/install");
    EXPECT_EQ(utlDataDir(), fs::path("/first/data"));
    EXPECT_EQ(utlGetDataDir(), "/first/data/");
    EXPECT_EQ(utlGetLogDir(), "/first/data/Logs/");
    // This getter was not called before the change, yet it gives the first directory, because it
    // builds on the data directory that is already cached.
    EXPECT_EQ(utlGetPlayerLogPath(), "/first/data/Logs/Player.log");
    EXPECT_EQ(utlInstallDir(), fs::path("/first/install"));
    // Also a first call: the text form shares the value that utlInstallDir() read earlier.
    EXPECT_EQ(utlGetInstallDir(), "/first/install");

    // ...until a test forgets the caches.
    utlResetDirCachesForTest();
    EXPECT_EQ(utlDataDir(), fs::path("/second/data"));
    EXPECT_EQ(utlGetSharedFolderDir(), "/second/data/Engine/UserData/SharedFolder/");
}

TEST_F(UtlDirsTest, FindingGivesEmptyPathsInsteadOfStopping)
{
    EXPECT_EQ(utlFindDataDir(), fs::path()); // nothing registered
    EXPECT_EQ(utlFindInstallDir(), fs::path());
    // Gives the second half empty caches, so that the values written next are read whatever the
    // lookups above left behind.
    utlResetDirCachesForTest();
    registerDirs("Data", "/opt/kbo");
    EXPECT_EQ(utlFindDataDir(), fs::path()); // not absolute
    EXPECT_EQ(utlFindInstallDir(), fs::path("/opt/kbo"));
}

TEST_F(UtlDirsTest, RootedCheck)
{
    // Each accepted text starts with a slash. Drive letters do not count as a root, and "~/data"
    // is just a relative name, as no shell expands it here.
    for (const char* ok : { "/", "/data", "/a/b/", "//server/share" })
        EXPECT_TRUE(utlIsRootedDir(ok)) << ok;
    for (const char* bad : { "", "Data", "data/sub", "./data", "C:", "C:data", "D:\\Data", "~/data" })
        EXPECT_FALSE(utlIsRootedDir(bad)) << bad;
}

TEST_F(UtlDirsDeathTest, RelativeDataDirPassesTheTextButStopsThePath)
{
    // EXPECT_DEATH matches its pattern against what the child process writes to stderr, so the log
    // has to be echoed for the messages to be found.
    XplTestLog log(XplTestLogEcho::all);
    registerDirs("Data", "/opt/kbo");
    // The text getters do not ask for an absolute path: "Data" becomes "Data/", while utlDataDir()
    // below stops on the same value.
    EXPECT_EQ(utlGetDataDir(), "Data/");
    EXPECT_EQ(utlGetLogDir(), "Data/Logs/");
    EXPECT_DEATH(utlDataDir(), "Got Data\n.*FATAL: DEBUG BREAK: .* utlDataDir\\(\\)");
}

TEST_F(UtlDirsDeathTest, MissingDataDirStops)
{
    XplTestLog log(XplTestLogEcho::all);
    EXPECT_DEATH(utlGetDataDir(),
        "UTL E: utlGetDataDir: Failed to get data dir properly\n.*FATAL: DEBUG BREAK: "
        ".* utlGetDataDir\\(\\)");
    // The log path is built on the data directory text, so it stops with the same message.
    EXPECT_DEATH(utlGetPlayerLogPath(), "Failed to get data dir properly");
    EXPECT_DEATH(utlDataDir(), "FATAL: DEBUG BREAK: .* utlDataDir\\(\\)");
    // An empty value is the same as none.
    registerDirs("", "/opt/kbo");
    // No cache reset is needed before this: the calls above ran in the child processes of
    // EXPECT_DEATH, so this process has cached nothing yet.
    EXPECT_DEATH(utlGetDataDir(), "Failed to get data dir properly");
    EXPECT_DEATH(utlDataDir(), "utlDataDir\\(\\)");
}

TEST_F(UtlDirsDeathTest, BadInstallDirStops)
{
    XplTestLog log(XplTestLogEcho::all);
    registerDirs("/data", "C:");
    EXPECT_EQ(utlGetInstallDir(), "C:"); // only emptiness is checked for the text
    EXPECT_DEATH(utlInstallDir(),
        "UTL E: utlInstallDir: Failed to initialize installDir properly: Got C:\n"
        ".*FATAL: DEBUG BREAK: .* utlInstallDir\\(\\)");
    // Needed here, since utlGetInstallDir() above succeeded in this process and left "C:" in the
    // cache; the empty value would not be seen.
    utlResetDirCachesForTest();
    registerDirs("/data", "");
    EXPECT_DEATH(utlGetInstallDir(), "UTL E: utlGetInstallDir: Failed to get install dir properly");
    EXPECT_DEATH(utlInstallDir(), "Got \n");
}

TEST_F(UtlDirsTest, SiblingProductKey)
{
    // "vyn" maps to the bare key; other names are appended after an underscore, so an empty name
    // leaves the underscore at the end.
    EXPECT_EQ(utlKbxRegKey("vyn"), "SOFTWARE\\KestraBox X");
    EXPECT_EQ(utlKbxRegKey("abc"), "SOFTWARE\\KestraBox X_abc");
    EXPECT_EQ(utlKbxRegKey(""), "SOFTWARE\\KestraBox X_");

    // Relies on the current user's key holding no "guid" or "xcs" yet: SetUp() clears only the two
    // directory values of the local machine.
    EXPECT_EQ(utlGetKbxGuid(), "");
    EXPECT_EQ(utlGetKbxRegString("xcs", "none"), "none");
    ASSERT_TRUE(utlSetKbxRegString("guid", "6b1f-42"));
    ASSERT_TRUE(utlSetKbxRegString("xcs", "record"));
    EXPECT_EQ(utlGetKbxGuid(), "6b1f-42");
    EXPECT_EQ(utlGetKbxRegString("xcs", "none"), "record");
    // Written where the other programs look for it.
    EXPECT_EQ(xregReadString(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBox X", "guid", ""), "6b1f-42");
    // A value of another type reads as missing.
    ASSERT_TRUE(xregWriteDword(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBox X", "count", 3));
    EXPECT_EQ(utlGetKbxRegString("count", "dflt"), "dflt");
}

// Points the XDG user folders at a folder of the test's own for its lifetime.
class XdgConfig {
public:
    // The member initializer reads the old value before the body overwrites it.
    explicit XdgConfig(const fs::path& config)
        : saved_(get("XDG_CONFIG_HOME"))
    {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~XdgConfig()
    {
        // An unset variable and an empty one are both saved as empty text, so either comes back as
        // unset.
        if (saved_.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    }

private:
    // Returns a copy, because a later setenv() may invalidate the pointer from getenv(). Null is
    // turned into empty text, as a std::string must not be built from null.
    static std::string get(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? v : "";
    }
    std::string saved_;
};

TEST_F(UtlDirsTest, UserFoldersComeFromXdg)
{
    const fs::path config = kboTestMakeDir("xdg-config");
    const fs::path home = kboTestMakeDir("home");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a getter reads it. The folder names differ from the usual Documents, Pictures and
    // Videos, so a fallback to those would be noticed.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (home / "Papers").string() << "\"\n"
                                             << "XDG_PICTURES_DIR=\"" << (home / "Bilder").string() << "\"\n"
                                             << "XDG_VIDEOS_DIR=\"" << (home / "Clips").string() << "\"\n";
    // Must be a named object: a temporary would put the old variable back before the getters run.
    XdgConfig xdg(config);
    EXPECT_EQ(utlGetDocumentsDir(), home / "Papers");
    EXPECT_EQ(utlGetPicturesDir(), home / "Bilder");
    EXPECT_EQ(utlGetVideosDir(), home / "Clips");
    EXPECT_EQ(utlGetDocumentsDirUtf8(), (home / "Papers").string());
    EXPECT_EQ(utlGetPicturesDirUtf8(), (home / "Bilder").string());
    EXPECT_EQ(utlGetVideosDirUtf8(), (home / "Clips").string());
}

} // namespace
