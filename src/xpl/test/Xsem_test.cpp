#include "xpl/Xsem.h"

#include "testkit/XplTestChild.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace Xsem_test {

namespace fs = std::filesystem;

namespace {

// Units are the process's: each test names semaphores of its own.
const std::string kName = "plr_com.example.game_launch";
const std::string kSharedName = "plr_com.example.shared_launch";

// The count and slot files under the test's root.
size_t semFiles(const fs::path& expectedDir)
{
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(xplRootDir())) {
        if (!e.is_regular_file() || (e.path().extension() != ".sem" && e.path().extension() != ".slot"))
            continue;
        ++files;
        EXPECT_EQ(e.path().parent_path(), expectedDir) << e.path();
        EXPECT_LE(e.path().filename().string().size(), 255u);
    }
    return files;
}

TEST(XsemNamed, UnitsAreCountedTakenAndGivenBack)
{
    XsemNamed sem;
    EXPECT_EQ(sem.open(kName), XERR_NOENT); // nobody created it
    EXPECT_FALSE(sem.tryWait());
    EXPECT_EQ(sem.post(), XERR_BADF);

    ASSERT_EQ(sem.create(kName, 2), 0);
    EXPECT_EQ(sem.maxCount(), 2u);
    EXPECT_TRUE(sem.tryWait());
    EXPECT_TRUE(sem.tryWait());
    EXPECT_FALSE(sem.tryWait()); // never waits
    EXPECT_EQ(sem.heldCount(), 2u);

    // A later creation keeps the first count, and opening finds it.
    XsemNamed other;
    ASSERT_EQ(other.create(kName, 5), 0);
    EXPECT_EQ(other.maxCount(), 2u);
    EXPECT_EQ(other.heldCount(), 2u); // units are the process's, not the object's
    EXPECT_FALSE(other.tryWait());

    // Closing an object keeps its units; any object of the name gives them back.
    sem.close();
    EXPECT_EQ(other.post(), 0);
    EXPECT_TRUE(other.tryWait());
    EXPECT_EQ(other.post(), 0);
    EXPECT_EQ(other.post(), 0);
    EXPECT_EQ(other.heldCount(), 0u);
    // The count never rises above the maximum.
    EXPECT_EQ(other.post(), XERR_PERM);
    EXPECT_TRUE(other.tryWait());
    EXPECT_TRUE(other.tryWait());
    EXPECT_FALSE(other.tryWait());
    EXPECT_EQ(other.post(), 0);
    EXPECT_EQ(other.post(), 0);
}

TEST(XsemNamed, ZeroCountHasNoUnitAndBadInputIsRefused)
{
    XsemNamed sem;
    ASSERT_EQ(sem.create("zero", 0), 0);
    EXPECT_FALSE(sem.tryWait());

    EXPECT_EQ(sem.create("", 1), XERR_INVAL);
    EXPECT_EQ(sem.create(std::string("a\0b", 3), 1), XERR_INVAL);
    EXPECT_EQ(sem.create(std::string(300, 'a'), 1), XERR_INVAL);
    EXPECT_EQ(sem.create("big", XSEM_MAX_COUNT + 1), XERR_INVAL);
    EXPECT_FALSE(sem.isOpen());

    // A count file someone else wrote badly is reported, not trusted.
    const char* const bad[] = { "abc", "-1", "1x\n", "99999", "257" };
    for (const char* text : bad) {
        std::ofstream(xplRunSubDir("sems") / "broken.sem", std::ios::trunc) << text;
        EXPECT_EQ(sem.open("broken"), XERR_BADMSG) << text;
        EXPECT_EQ(sem.create("broken", 1), XERR_BADMSG) << text;
    }
}

TEST(XsemNamed, AnyNameStaysOneFileInsideTheSemaphoreFolder)
{
    const fs::path dir = xplRunSubDir("sems");
    const size_t before = semFiles(dir);
    const std::string names[]
        = { "../../escape", "plr_a/b_launch", "plr_\n\x1b_launch", std::string(250, 'x') };
    for (const std::string& name : names) {
        XsemNamed sem;
        ASSERT_EQ(sem.create(name, 1), 0) << name;
        ASSERT_TRUE(sem.tryWait());
        EXPECT_EQ(sem.post(), 0);
    }
    EXPECT_EQ(semFiles(dir) - before, 2 * std::size(names)); // a count file and one slot each
}

// Child: takes the one unit and holds it until it is killed.
void holdUntilKilled()
{
    XsemNamed sem;
    ASSERT_EQ(sem.open(kSharedName), 0);
    ASSERT_TRUE(sem.tryWait());
    xplTestRaise("sem-taken");
    xplTestAwait("never");
    _exit(0);
}

TEST(XsemNamed, ProcessesShareTheUnitsAndADeadHolderFreesItsUnit)
{
    if (xplTestIsChild())
        return holdUntilKilled();
    XsemNamed sem;
    ASSERT_EQ(sem.create(kSharedName, 1), 0);
    XprocHandle child;
    ASSERT_EQ(xplTestStartChild(&child), 0);
    ASSERT_TRUE(xplTestAwait("sem-taken"));
    EXPECT_FALSE(sem.tryWait());
    EXPECT_EQ(sem.post(), XERR_PERM); // this process holds nothing to give back
    ASSERT_EQ(xprocKill(&child, 9), 0); // SIGKILL: the holder gives nothing back itself
    int code = -1;
    ASSERT_EQ(xprocWait(&child, &code), 0);
    EXPECT_TRUE(sem.tryWait()); // its slot is free at once
    EXPECT_FALSE(sem.tryWait());
}

} // namespace

} // namespace Xsem_test
