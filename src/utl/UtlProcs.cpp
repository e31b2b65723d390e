#include "utl/UtlProcs.h"

#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long utlKillKrelSvc waits for a killed service to be gone.
constexpr auto kKillWait = std::chrono::seconds(5);

const char* const kKrelSvcName = "KrelSVC";

// The process table: /proc, or the folder a test put in its place.
fs::path& procDir()
{
    static fs::path dir("/proc");
    return dir;
}

// The pids of the process table, or false when it cannot be read.
bool listPids(std::vector<int>& pids)
{
    DIR* d = opendir(procDir().c_str());
    if (!d)
        return false;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*e->d_name && !*end && pid > 0)
            pids.push_back(static_cast<int>(pid));
    }
    closedir(d);
    return true;
}

fs::path procPath(int pid, const char* leaf) { return procDir() / std::to_string(pid) / leaf; }

// The root folder a process works under: its KBO_ROOT, else its
// $HOME/.kestrabox, as the product's processes choose it.
fs::path processRoot(int pid)
{
    const std::string env = utlReadSmallFile(procPath(pid, "environ"));
    std::string root, home;
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos)
            end = env.size();
        const std::string_view var(env.data() + pos, end - pos);
        if (var.substr(0, 9) == "KBO_ROOT=")
            root = var.substr(9);
        else if (var.substr(0, 5) == "HOME=")
            home = var.substr(5);
        pos = end + 1;
    }
    if (root.empty() && !home.empty())
        root = (fs::path(home) / ".kestrabox").string();
    std::error_code ec;
    return root.empty() ? fs::path() : fs::weakly_canonical(root, ec);
}

// True once the process has ended (gone, or a zombie waiting for its parent).
bool processGone(int pid)
{
    const std::string stat = utlReadSmallFile(procPath(pid, "stat"));
    if (stat.empty())
        return true;
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return true;
    const char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

// Resident set size in bytes from /proc/PID/status, -1 when unreadable.
long long residentBytes(int pid)
{
    const std::string status = utlReadSmallFile(procPath(pid, "status"));
    const size_t at = status.find("VmRSS:");
    if (at == std::string::npos)
        return -1;
    return std::strtoll(status.c_str() + at + 6, nullptr, 10) * 1024;
}

} // namespace

int utlGetParentProcessId() { return static_cast<int>(getppid()); }

void utlSetProcDirForTest(const std::string& dir)
{
    procDir() = dir.empty() ? fs::path("/proc") : fs::path(dir);
}

int utlKillKrelSvc()
{
    std::vector<int> pids;
    if (!listPids(pids)) {
        XLOGE(XLOG_MOD_UTL, "{} -> EnumProcesses: failed", "utlKillKrelSvc");
        return -1;
    }
    const uid_t uid = getuid();
    const int self = getpid();
    std::error_code ec;
    const fs::path ourRoot = fs::weakly_canonical(xplRootDir(), ec);
    std::vector<int> killed;
    for (const int pid : pids) {
        if (pid == self)
            continue;
        struct stat st;
        if (stat(procPath(pid, "").c_str(), &st) != 0 || st.st_uid != uid)
            continue; // another user's process
        std::string comm = utlReadSmallFile(procPath(pid, "comm"));
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != kKrelSvcName)
            continue;
        // The service of this installation only (the same root folder).
        if (processRoot(pid) != ourRoot)
            continue;
        if (kill(pid, SIGKILL) != 0 && errno != ESRCH) {
            XLOGE(XLOG_MOD_UTL, "{} Unable To Kill KrelSVC", "utlKillKrelSvc");
            return -1;
        }
        XLOGI(XLOG_MOD_UTL, "{}: stopped KrelSVC pid {}", "utlKillKrelSvc", pid);
        killed.push_back(pid);
    }
    // Let the killed services release their files before the caller goes on.
    const auto deadline = std::chrono::steady_clock::now() + kKillWait;
    for (const int pid : killed) {
        while (!processGone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!processGone(pid))
            XLOGW(XLOG_MOD_UTL, "{}: KrelSVC pid {} still running", "utlKillKrelSvc", pid);
    }
    return 0;
}

int utlTrimMemoryAllProcs()
{
    const std::string installDir = utlGetInstallDir();
    std::vector<int> pids;
    if (!listPids(pids)) {
        XLOGE(XLOG_MOD_UTL, "utlTrimMemoryAllProcs-> EnumProcesses: failed");
        return 0;
    }
    uint32_t before = 0;
    uint32_t after = 0;
    for (const int pid : pids) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(procPath(pid, "exe"), ec);
        if (ec || exe.string().find(installDir) == std::string::npos)
            continue;
        const long long rss = residentBytes(pid);
        if (rss < 0)
            continue;
        before += static_cast<uint32_t>(rss);
        XLOGI(XLOG_MOD_UTL, "Trimming memory for process {}:{}", pid, exe.string());
        // Another process's pages cannot be released from outside on Linux:
        // the figure reports what the process itself gave back meanwhile.
        const long long now = residentBytes(pid);
        after += static_cast<uint32_t>(now < 0 ? rss : now);
    }
    return static_cast<int32_t>(before - after);
}

int utlTrimMemory()
{
    malloc_trim(0);
    return 0;
}

int utlStartInstallTool(const std::string& program, std::vector<std::string> args, bool elevated)
{
    args.insert(args.begin(), xstrPathToUtf8(utlInstallDir() / program));
    return elevated ? xprocCreateElevated(nullptr, args) : xprocCreate(nullptr, args);
}
