// The test main gives every test process a home folder of its own, below its
// root: the players these tests start make their recordings' and
// screenshots' folders ("Videos/KestraBox-<instance>", "Pictures/KestraBox")
// in the home folder, and must neither leave them in the user's nor find
// there what a test running beside them left. The user's cache folder stays,
// so that Qt's compiled QML keeps a player's start-up as quick as outside
// tests.

#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrTestHome_test {

namespace fs = std::filesystem;

namespace {

bool isUnder(const fs::path& path, const fs::path& folder)
{
    const std::string p = fs::weakly_canonical(path).string();
    const std::string f = fs::weakly_canonical(folder).string();
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

} // namespace

TEST(PlrTestHome, TestsRunInAHomeOfTheirOwnThatKeepsTheUsersCache)
{
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    ASSERT_NE(fs::weakly_canonical(home), fs::weakly_canonical(user->pw_dir)) << "HOME is the user's own";
    EXPECT_TRUE(fs::is_directory(home)) << home;
    // Its own: a test process beside this one, of this binary too, has another.
    EXPECT_TRUE(isUnder(home, kboTestRoot())) << home << " is not below " << kboTestRoot();

    // The player's media folders land in that home.
    EXPECT_TRUE(isUnder(utlGetVideosDir(), home)) << utlGetVideosDir();
    EXPECT_TRUE(isUnder(utlGetPicturesDir(), home)) << utlGetPicturesDir();

    // The cache folder is named, and it is not the private home's.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_TRUE(cache && *cache);
    EXPECT_FALSE(isUnder(cache, home)) << cache;
}

} // namespace PlrTestHome_test
