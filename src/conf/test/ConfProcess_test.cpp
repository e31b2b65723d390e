// Commits of several real processes on one file.
//
// The parent re-runs this binary with a DISABLED_ child test selected; the
// child keeps the parent's KBO_ROOT (KBO_TEST_CHILD), so both share the
// file's cross-process mutex.
#include "ConfTestUtil.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Upper bound for a child's work; normally reached in well under a second.
constexpr auto kChildTimeout = std::chrono::seconds(60);

pid_t spawnChild(const std::string& test, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> args
        = { kboTestSelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=ConfChild." + test };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("KBO_TEST_CHILD=1");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keep the children's gtest chatter out of the parent's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The child's exit status, or -1 after killing it at the time-out.
int waitChild(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// String properties the kill test fills with big values.
std::vector<std::string> bulkKeys()
{
    std::vector<std::string> keys;
    for (const auto& [name, prop] : confGetPropDir(false))
        if (prop.type == ConfPropType::String && keys.size() < 30)
            keys.push_back(kConfGlobalPrefix + name);
    return keys;
}
constexpr size_t kBulkValueLength = 3000;

class ConfProcessTest : public ConfTest { };

TEST_F(ConfProcessTest, ConcurrentCommitsOfDifferentKeysLoseNothing)
{
    // Every commit of every child adds a key no other commit sets again, so a
    // commit that overwrote another process's work would show as a gap.
    confTestWriteFile(path_, "kbo.guid=\"g\"\n");
    constexpr int kChildren = 3;
    constexpr int kCommits = 30;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        pids.push_back(spawnChild("DISABLED_CommitNewKeys",
            { "CONF_CHILD_PATH=" + path_, "CONF_CHILD_ID=" + std::to_string(i),
                "CONF_CHILD_COMMITS=" + std::to_string(kCommits) }));
        ASSERT_GT(pids.back(), 0);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(waitChild(pid), 0);

    ASSERT_EQ(confInit(path_, false, false), 0);
    EXPECT_EQ(confGetString("kbo.guid"), "g");
    const auto names = confGetInstanceNames();
    EXPECT_EQ(names.size(), static_cast<size_t>(kChildren * kCommits));
    for (int i = 0; i < kChildren; ++i)
        for (int n = 0; n < kCommits; ++n) {
            const std::string inst = "C" + std::to_string(i) + "_" + std::to_string(n);
            ASSERT_TRUE(names.contains(inst)) << inst;
            EXPECT_EQ(confGetI32("kbo.instance." + inst + ".dpi"), n) << inst;
        }
    EXPECT_FALSE(fs::exists(path_ + "-temp"));
}

TEST_F(ConfProcessTest, ThreadsShareOneStore)
{
    // Setters, reads, guest exports and commits from several threads at once.
    ASSERT_EQ(initWith("kbo.guid=\"g\"\n"), 0);
    constexpr int kThreads = 4;
    constexpr int kCommits = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < kCommits; ++n) {
                const std::string key
                    = "kbo.instance.T" + std::to_string(t) + "_" + std::to_string(n) + ".dpi";
                EXPECT_EQ(confSetI32(key, n), 0);
                EXPECT_EQ(confGetI32(key), n);
                int needed = 0;
                EXPECT_EQ(confGetGuestProps(nullptr, 0, &needed, nullptr), 27);
                EXPECT_EQ(confCommit(), 0);
            }
        });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetInstanceNames().size(), static_cast<size_t>(kThreads * kCommits));
    EXPECT_FALSE(confIsModified());
}

TEST_F(ConfProcessTest, KilledCommitLeavesOldOrNewFile)
{
    confTestWriteFile(path_, "kbo.next_vm_id=\"7\"\n");
    std::mt19937 rng(12345);
    int tempLeft = 0;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string marker = (dir_ / "started").string();
        fs::remove(marker);
        const pid_t pid = spawnChild(
            "DISABLED_CommitForever", { "CONF_CHILD_PATH=" + path_, "CONF_CHILD_MARKER=" + marker });
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(fs::exists(marker));
        // Somewhere inside one of the next commits.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        tempLeft += fs::exists(path_ + "-temp");

        // The file loads whole and is one commit's snapshot: all bulk values
        // carry the same letter.
        confFini();
        ASSERT_EQ(confInit(path_, false, false), 0);
        const auto keys = bulkKeys();
        const std::string first = confGetString(keys[0]);
        ASSERT_EQ(first.size(), kBulkValueLength);
        ASSERT_TRUE(
            first == std::string(kBulkValueLength, 'A') || first == std::string(kBulkValueLength, 'B'));
        for (const std::string& key : keys)
            EXPECT_TRUE(confGetString(key) == first) << key;
        EXPECT_EQ(confGetI32("kbo.next_vm_id"), 7);
    }
    // A commit in progress leaves its temporary file; the next one replaces it.
    RecordProperty("temp_files_left_by_kills", tempLeft);
}

// ---- Children -------------------------------------------------------------------

TEST(ConfChild, DISABLED_CommitNewKeys)
{
    ASSERT_EQ(confInit(env("CONF_CHILD_PATH"), false, false), 0);
    const std::string id = env("CONF_CHILD_ID");
    const int commits = std::atoi(env("CONF_CHILD_COMMITS").c_str());
    for (int n = 0; n < commits; ++n) {
        ASSERT_EQ(confSetI32("kbo.instance.C" + id + "_" + std::to_string(n) + ".dpi", n), 0);
        ASSERT_EQ(confCommit(), 0);
    }
}

TEST(ConfChild, DISABLED_CommitForever)
{
    ASSERT_EQ(confInit(env("CONF_CHILD_PATH"), false, false), 0);
    const auto keys = bulkKeys();
    for (unsigned i = 0;; ++i) {
        const std::string value(kBulkValueLength, i % 2 ? 'A' : 'B');
        for (const std::string& key : keys)
            ASSERT_EQ(confSetString(key, value), 0);
        ASSERT_EQ(confCommit(), 0);
        if (i == 0)
            confTestWriteFile(env("CONF_CHILD_MARKER"), "1");
    }
}

} // namespace
