// The interprocess folder: which player files the clean-up removes, when it
// runs, and the zeroed shared memory.

#include "plr/base/PlrGlobals.h"
#include "plr/process/PlrIpcFiles.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "utl/UtlNames.h"
#include "xpl/Xmutex.h"
#include "xpl/Xshm.h"

#include "PlrTestUtil.h"

#include <gtest/gtest.h>

#include <boost/interprocess/exceptions.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrIpcFiles_test {

namespace fs = std::filesystem;
namespace bip = boost::interprocess;

namespace {

// Holds a named mutex on a thread of its own, as another process would.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& name)
    {
        thread_ = std::thread([this, name] {
            XmutexNamed m;
            m.init(name);
            m.lock();
            std::unique_lock lock(mutex_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return release_; });
            m.unlock();
        });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return held_; });
    }
    ~HeldElsewhere()
    {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool release_ = false;
    std::thread thread_;
};

TEST(PlrIpcFiles, OtherPlayerRunsWhenAnotherInstancesLifetimeMutexIsHeld)
{
    const fs::path data = plrTestInstallProduct(plrTestConfFor({ "Nougat64", "Pie64", "Rvc64" }));
    ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
    plrGlobals().instanceName = "Pie64";

    EXPECT_FALSE(plrIsOtherPlayerRunning());
    {
        // This instance's own lifetime mutex does not count.
        HeldElsewhere self(utlGlobalObjectName("plr_Pie64"));
        EXPECT_FALSE(plrIsOtherPlayerRunning());
    }
    {
        HeldElsewhere other(utlGlobalObjectName("plr_Rvc64"));
        EXPECT_TRUE(plrIsOtherPlayerRunning());
    }
    // The test left nothing held behind.
    EXPECT_FALSE(plrIsOtherPlayerRunning());
    confFini();
}

TEST(PlrIpcFiles, OneConfiguredInstanceMeansNoOtherPlayer)
{
    const fs::path data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
    plrGlobals().instanceName = "Pie64";
    HeldElsewhere self(utlGlobalObjectName("plr_Pie64"));
    EXPECT_FALSE(plrIsOtherPlayerRunning());
    confFini();
}

TEST(PlrIpcFiles, CleanUpRemovesPlayerFilesOnly)
{
    const fs::path dir = plrInterprocessDir();
    ASSERT_FALSE(dir.empty());
    const fs::path removed[]
        = { dir / "plr_com.game_launch", dir / "sub" / "plr_x", dir / "plr_dir" / "plr_y" };
    const fs::path kept[]
        = { dir / "KboShm_5.13.200.1028_vyn", dir / "sub" / "other", dir / "plr_dir" / "z", dir / "xplr_a" };
    for (const fs::path& p : removed)
        plrTestWriteFile(p, "1");
    for (const fs::path& p : kept)
        plrTestWriteFile(p, "1");
    // A link named like a player file goes as a link; its target stays.
    const fs::path outside = kboTestMakeDir("outside");
    plrTestWriteFile(outside / "plr_target", "1");
    fs::create_directory_symlink(outside, dir / "plr_link");
    fs::create_directories(dir / "plr_empty");

    plrRemoveBoostInterprocessFiles();

    for (const fs::path& p : removed)
        EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : kept)
        EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(dir / "plr_dir")); // a folder is not a player file
    EXPECT_TRUE(fs::is_directory(dir / "plr_empty")); // nor is an empty one
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "plr_link")));
    EXPECT_TRUE(fs::exists(outside / "plr_target"));
}

uint32_t firstWord(const bip::mapped_region& r)
{
    uint32_t v;
    std::memcpy(&v, r.get_address(), sizeof(v));
    return v;
}

TEST(PlrIpcFiles, SharedMemoryIsRecreatedAsFourZeroBytes)
{
    const std::string name = plrStartupShmName();
    EXPECT_EQ(name, "KboShm_5.13.200.1028_vyn");

    plrCreateSharedMemory(name);
    EXPECT_EQ(fs::file_size(xshmPath(name)), 4u);

    // An object of another size and content, still mapped by its user.
    xshmRemove(name);
    xshmCreateNew(name, 64);
    bip::mapped_region old = xshmMap(name, bip::read_write);
    std::memset(old.get_address(), 0xAB, old.get_size());

    plrCreateSharedMemory(name);
    EXPECT_EQ(fs::file_size(xshmPath(name)), 4u);
    bip::mapped_region fresh = xshmMap(name, bip::read_only);
    ASSERT_EQ(fresh.get_size(), 4u);
    EXPECT_EQ(firstWord(fresh), 0u);
    // The old user keeps what it mapped.
    EXPECT_EQ(firstWord(old), 0xABABABABu);
}

TEST(PlrIpcFiles, SharedMemoryNamesMustBePlainFileNames)
{
    for (const char* bad : { "", ".", "..", "a/b", "../plr_x" })
        EXPECT_THROW(plrCreateSharedMemory(bad), std::invalid_argument) << bad;
    EXPECT_THROW(xshmCreateNew("a/b", 4), bip::interprocess_exception);
    EXPECT_THROW(xshmMap("missing", bip::read_only), bip::interprocess_exception);
    xshmCreateNew("twice", 4);
    EXPECT_THROW(xshmCreateNew("twice", 4), bip::interprocess_exception);
}

} // namespace

} // namespace PlrIpcFiles_test
