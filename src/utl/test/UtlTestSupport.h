#pragma once
// Helpers shared by the utl tests: the capturing log (XplTestLog), registry
// set-up of the product's directories, small file helpers, and stand-ins of
// the runtime's service processes.

#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Registers the data and install directories as the installer would.
inline void utlTestSetDirs(const std::filesystem::path& dataDir, const std::filesystem::path& installDir)
{
    ASSERT_TRUE(
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, dataDir.string()));
    ASSERT_TRUE(xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, installDir.string()));
    utlResetDirCachesForTest();
}

inline void utlTestWriteFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string utlTestReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copies of sleep started under a process name ("KrelSVC" and two names
// that only look like it) with a KBO_ROOT of the test's choice; the ones
// still running are killed and reaped when the object goes.
class UtlTestProcesses {
public:
    UtlTestProcesses()
        : bin_(kboTestMakeDir("process-bin"))
    {
        for (const char* name : { "KrelSVC", "xKrelSVC", "KrelSVC2" })
            std::filesystem::copy_file("/bin/sleep", bin_ / name);
    }
    ~UtlTestProcesses()
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    UtlTestProcesses(const UtlTestProcesses&) = delete;
    UtlTestProcesses& operator=(const UtlTestProcesses&) = delete;

    // Starts the copy of that name with KBO_ROOT = root; returns once it
    // shows as a killer reads it: its name and its environment. The kernel
    // names the process during its exec before it hands the new program its
    // environment, so on a loaded machine the name alone comes first.
    pid_t spawn(const std::string& name, const std::string& root)
    {
        const std::string exe = (bin_ / name).string();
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
        children_.push_back(pid);
        const std::string proc = "/proc/" + std::to_string(pid) + "/";
        const std::string rootVar = std::string("KBO_ROOT=") + root + '\0';
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (utlTestReadFile(proc + "comm") != name + "\n"
            || utlTestReadFile(proc + "environ").find(rootVar) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << name << " (pid " << pid << ") never ran with its name and KBO_ROOT";
                break;
            }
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
            if (waitpid(pid, &status, WNOHANG) == pid) {
                children_.erase(std::find(children_.begin(), children_.end(), pid));
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

private:
    std::filesystem::path bin_;
    std::vector<pid_t> children_;
};
