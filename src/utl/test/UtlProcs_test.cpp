#include "utl/UtlProcs.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(UtlProcs, ParentProcessId) { EXPECT_EQ(utlGetParentProcessId(), static_cast<int>(getppid())); }

class UtlKillKrelSvc : public testing::Test {
protected:
    void SetUp() override
    {
        bin = kboTestMakeDir("krelsvc-bin");
        for (const char* name : { "KrelSVC", "xKrelSVC", "KrelSVC2" })
            fs::copy_file("/bin/sleep", bin / name);
    }
    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts a copy of sleep under the given name, with KBO_ROOT = root.
    pid_t spawn(const std::string& name, const std::string& root)
    {
        const std::string exe = (bin / name).string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KBO_ROOT=", 9) != 0)
                env.emplace_back(*e);
        env.push_back("KBO_ROOT=" + root);
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string arg = "1000";
        char* argv[] = { const_cast<char*>(exe.c_str()), arg.data(), nullptr };
        const pid_t pid = fork();
        if (pid == 0) {
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        children.push_back(pid);
        // Wait until the program runs under its name.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string comm = utlTestReadFile("/proc/" + std::to_string(pid) + "/comm");
            if (comm == name + "\n")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pid;
    }

    // True when the child ended by SIGKILL within the bounded wait.
    bool killed(pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                children.erase(std::find(children.begin(), children.end(), pid));
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    fs::path bin;
    std::vector<pid_t> children;
};

TEST_F(UtlKillKrelSvc, KillsExactNameOfThisRootOnly)
{
    const std::string root = kboTestRoot().string();
    const pid_t svc1 = spawn("KrelSVC", root);
    const pid_t svc2 = spawn("KrelSVC", root);
    const pid_t prefixed = spawn("xKrelSVC", root);
    const pid_t suffixed = spawn("KrelSVC2", root);
    const pid_t otherRoot = spawn("KrelSVC", (kboTestRoot() / "other-root").string());

    EXPECT_EQ(utlKillKrelSvc(), 0);
    EXPECT_TRUE(killed(svc1));
    EXPECT_TRUE(killed(svc2));
    EXPECT_TRUE(running(prefixed));
    EXPECT_TRUE(running(suffixed));
    EXPECT_TRUE(running(otherRoot)); // another installation's (or test's) service
}

TEST_F(UtlKillKrelSvc, NothingToKill) { EXPECT_EQ(utlKillKrelSvc(), 0); }

// --- Working sets -------------------------------------------------------------

TEST(UtlProcs, TrimMeasuresTheProductsProcesses)
{
    XplTestLog log;
    utlTestSetDirs(kboTestMakeDir("data-trim"), fs::path(kboTestSelfPath()).parent_path());
    utlTrimMemoryAllProcs();
    EXPECT_TRUE(log.contains(fmt::format("Trimming memory for process {}:{}", getpid(), kboTestSelfPath())));

    XplTestLog quiet;
    utlTestSetDirs(kboTestMakeDir("data-trim"), kboTestMakeDir("install-nothing-runs-here"));
    EXPECT_EQ(utlTrimMemoryAllProcs(), 0);
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_EQ(utlTrimMemory(), 0);
}

} // namespace
