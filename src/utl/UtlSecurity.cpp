/*
 * Answers questions about the host's users, processes, driver services and graphics cards from
 * Linux sources, while logging and returning Windows-style error numbers. Group questions turn an
 * alias id into a group name, then into a gid, which is compared with the credentials of the
 * running process. The process functions share one walk over /proc and re-read each process's
 * files, because a listed pid can end at any moment. Starting a service is a read, change and
 * replace of a JSON table under a file lock. The cached group name and the registered crash module
 * are process-wide, each behind its own mutex.
 */
#include "utl/UtlSecurity.h"

#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"

#include <QString>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <malloc.h>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Windows errors the service table answers with.
constexpr int kErrAccessDenied = 5;
// As a scripted "startError" this number does not block a start: the service is still marked
// running.
constexpr int kErrServiceAlreadyRunning = 1056;
constexpr int kErrServiceDoesNotExist = 1060;
constexpr int kErrDatabaseDoesNotExist = 1065;
// Logged in place of XERR_NOENT when a group is missing, and when the current user has no name.
constexpr int kErrNoneMapped = 1332;
constexpr int kErrInvalidParameter = 87;

// How long utlKillKrelSvc waits for a killed service to be gone.
constexpr auto kKillWait = std::chrono::seconds(5);

// Compared with /proc/PID/comm, which the kernel cuts to 15 characters; these seven fit whole.
const char* const kKrelSvcName = "KrelSVC";
const char* const kDefaultHyperVGroup = "kvm";

// Reads until the end of the stream instead of asking for a size, since files in /proc report size
// 0. A file that cannot be opened and an empty one both give an empty string, so callers treat
// empty as missing. Embedded NUL bytes survive, which processRoot needs.
std::string readSmallFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// getgrnam_r with a growing buffer. 0 and *gid, or an errno value (0 is
// never returned for a missing group: XERR_NOENT then).
int lookupGroup(const std::string& name, gid_t* gid)
{
    std::vector<char> buf(4096);
    while (true) {
        struct group gr;
        struct group* found = nullptr;
        const int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
        // Doubles from 4096 up to 1 MiB; an ERANGE at that size is returned to the caller like
        // other errors, so the loop ends.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0)
            return rc;
        // getgrnam_r reports a missing group as success with a null result, so this needs its own
        // test.
        if (!found)
            return XERR_NOENT;
        *gid = gr.gr_gid;
        return 0;
    }
}

// The name of the real uid, or empty when the lookup fails or finds no entry. The result is copied
// out because pw_name points into the local buffer.
std::string currentUserName()
{
    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return {};
}

std::string hyperVGroup()
{
    const std::string configured = xprocGetEnv(UTL_HYPERV_GROUP_ENV);
    return configured.empty() ? kDefaultHyperVGroup : configured;
}

// An empty result means an unknown alias id; callers test for it before looking the group up.
std::string groupForAlias(int aliasRid)
{
    switch (aliasRid) {
    case UTL_ALIAS_ADMINS:
        return "sudo";
    case UTL_ALIAS_USERS:
        return "users";
    case UTL_ALIAS_HYPERV_ADMINS:
        return hyperVGroup();
    default:
        return {};
    }
}

// Looks at the credentials this process holds, not at the group database. A user added to the
// group while the process runs is therefore not seen as a member here.
bool processInGroup(gid_t gid)
{
    // Tested apart from the supplementary list, which need not contain the effective gid.
    if (getegid() == gid || getgid() == gid)
        return true;
    // A size of 0 only asks for the count; zero groups and an error both mean no membership.
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    // Searches just the entries the second call filled in.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::mutex gGroupNameMutex;
bool gGroupNameFilled = false; // guarded by gGroupNameMutex
// Guarded by gGroupNameMutex too; readers get a copy made under the lock.
std::u16string gGroupName;

// Call with gGroupNameMutex held. A failed lookup stores the fallback name, and the caller marks
// that as filled too, so a group created later is not noticed until the cache is reset.
void fillGroupName()
{
    const std::string name = hyperVGroup();
    gid_t gid = 0;
    const int rc = lookupGroup(name, &gid);
    if (rc == 0) {
        gGroupName = QString::fromStdString(name).toStdU16String();
        XLOGI(XLOG_MOD_UTL, "Hyper-V Administrators group found via string SID");
    } else {
        XLOGW(XLOG_MOD_UTL, "Error getting user group from SID. Using hardcoded value. ErrorCode: {}",
            rc == XERR_NOENT ? kErrNoneMapped : rc);
        gGroupName = UTL_HYPERV_GROUP_FALLBACK;
    }
}

// Returns -1 for a non-hex character, so the parser can test both digits before combining them.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The pids of /proc, or false when /proc cannot be read.
bool listPids(std::vector<int>& pids)
{
    DIR* d = opendir("/proc");
    if (!d)
        return false;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // The whole name must be a positive number: "1234" is kept, while "self" and "12a" leave
        // unread characters at end and are skipped.
        if (*e->d_name && !*end && pid > 0)
            pids.push_back(static_cast<int>(pid));
    }
    closedir(d);
    return true;
}

// An empty leaf gives the process directory itself with a trailing slash, as utlKillKrelSvc uses
// for its owner check.
fs::path procPath(int pid, const char* leaf) { return fs::path("/proc") / std::to_string(pid) / leaf; }

// The root folder a process works under: its KBO_ROOT, else its
// $HOME/.kestrabox, as the product's processes choose it.
fs::path processRoot(int pid)
{
    // Holds the environment the process was started with, as NAME=value entries separated by NUL
    // bytes. Unreadable content leaves both values empty and the result is an empty path.
    const std::string env = readSmallFile(procPath(pid, "environ"));
    std::string root, home;
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos)
            end = env.size();
        const std::string_view var(env.data() + pos, end - pos);
        // Matching the "=" as well keeps longer names with the same beginning out; a repeated
        // variable takes its last value.
        if (var.substr(0, 9) == "KBO_ROOT=")
            root = var.substr(9);
        else if (var.substr(0, 5) == "HOME=")
            home = var.substr(5);
        pos = end + 1;
    }
    if (root.empty() && !home.empty())
        root = (fs::path(home) / ".kestrabox").string();
    std::error_code ec;
    // Resolves links and also accepts a path whose last parts do not exist, so two spellings of
    // one folder compare equal with the caller's own canonical root.
    return root.empty() ? fs::path() : fs::weakly_canonical(root, ec);
}

// True once the process has ended (gone, or a zombie waiting for its parent).
bool processGone(int pid)
{
    const std::string stat = readSmallFile(procPath(pid, "stat"));
    if (stat.empty())
        return true;
    // The line reads "pid (name) state ...", and the name may itself contain parentheses, so the
    // last one counts. In "12 (a) b) Z 1" it is at index 8 and the state at index 10.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return true;
    const char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

// Resident set size in bytes from /proc/PID/status, -1 when unreadable.
long long residentBytes(int pid)
{
    const std::string status = readSmallFile(procPath(pid, "status"));
    const size_t at = status.find("VmRSS:");
    if (at == std::string::npos)
        return -1;
    // Skips the six characters of the label; strtoll passes over the blanks and stops at the unit.
    // The figure is in KiB, so "VmRSS: 1234 kB" gives 1263616 bytes.
    return std::strtoll(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// A separate file carries the lock because each update replaces the table by rename; a lock on the
// table itself would stay with the replaced file.
fs::path serviceLockPath() { return xplRunDir() / "services.json.lock"; }

std::mutex gWerMutex;
fs::path gWerHandler;

} // namespace

// ---------------------------------------------------------------------------
// Security

std::string utlGetCurrentUserSid() { return fmt::format("S-1-22-1-{}", static_cast<unsigned>(getuid())); }

bool utlIsHyperVAdmin() { return utlIsMemberOfAlias(UTL_ALIAS_HYPERV_ADMINS); }

// An unknown alias, a missing group and a failed lookup all answer false, without logging.
bool utlIsMemberOfAlias(int aliasRid)
{
    const std::string name = groupForAlias(aliasRid);
    gid_t gid = 0;
    if (name.empty() || lookupGroup(name, &gid) != 0)
        return false;
    return processInGroup(gid);
}

std::u16string utlGetHyperVGroupName()
{
    // Held during the lookup, so threads that arrive together wait for one lookup and share its
    // result.
    std::lock_guard<std::mutex> lock(gGroupNameMutex);
    if (!gGroupNameFilled) {
        fillGroupName();
        gGroupNameFilled = true;
    }
    return gGroupName;
}

void utlResetHyperVGroupNameForTest()
{
    std::lock_guard<std::mutex> lock(gGroupNameMutex);
    gGroupNameFilled = false;
}

// Checks alias, group, user and current membership in that order. The request is recorded only
// when all of them resolve and the process is not yet in the group; every path returns false.
bool utlAddMemberToGroup(int aliasRid)
{
    const std::string group = groupForAlias(aliasRid);
    if (group.empty()) {
        XLOGE(XLOG_MOD_UTL, "Could not AllocateAndInitializeSid. Err: {}", kErrInvalidParameter);
        return false;
    }
    gid_t gid = 0;
    const int rc = lookupGroup(group, &gid);
    if (rc != 0) {
        XLOGE(XLOG_MOD_UTL, "Could not LookupAccountSid. Err: {}", rc == XERR_NOENT ? kErrNoneMapped : rc);
        return false;
    }
    const std::string user = currentUserName();
    if (user.empty()) {
        XLOGE(XLOG_MOD_UTL, "Could not LookupAccountSid. Err: {}", kErrNoneMapped);
        return false;
    }
    if (processInGroup(gid)) {
        XLOGW(XLOG_MOD_UTL, "Member already part of local group");
        return false;
    }
    xplHostAction(fmt::format("add user {} to group {}", user, group));
    XLOGE(XLOG_MOD_UTL,
        "Error while adding as group member: {} (group changes are left to the administrator)",
        kErrAccessDenied);
    return false;
}

int utlAddUserToHyperVAdmins(const std::string& sid)
{
    const std::string tool = (utlInstallDir() / "QV-Hvutl").string();
    return xprocCreateElevated(nullptr, { tool, "--cmd", "addToHyperVAdmin", "--sid", sid });
}

// ---------------------------------------------------------------------------
// UUIDs

UtlGuid& utlGenerateUuid(UtlGuid& out)
{
    uint8_t b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already held.
    while (got < sizeof(b)) {
        const ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            XLOGE(XLOG_MOD_UTL, "{}: UuidCreate failed: status {}", "utlGenerateUuid", errno);
            XFATAL(XLOG_MOD_UTL);
        }
        got += static_cast<size_t>(n);
    }
    // The masks keep the other bits random: 0xab becomes 0x4b here, and 0xff in the next line
    // becomes 0xbf.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    // The first byte is the most significant, as in utlTryStringToUuid, so the text form shows the
    // bytes in their order in b.
    out.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(out.data4, b + 8, 8);
    return out;
}

std::string utlUuidToString(const UtlGuid& g)
{
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1,
        g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
        g.data4[7]);
}

// Collects the bytes in a local array and writes out only after the whole text has passed, which
// keeps out unchanged on failure.
bool utlTryStringToUuid(const std::string& text, UtlGuid& out)
{
    if (text.size() != 36)
        return false;
    uint8_t b[16];
    size_t k = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        // The groups have even lengths, so pairs start right after a dash and the last one is at
        // 34 and 35; i + 1 stays inside the text. The 32 digits fill exactly 16 bytes.
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        b[k++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    out.data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(out.data4, b + 8, 8);
    return true;
}

UtlGuid& utlStringToUuid(UtlGuid& out, const std::string& text)
{
    if (!utlTryStringToUuid(text, out)) {
        XLOGE(XLOG_MOD_UTL, "{}: Failed to parse uuidStr: {}", "utlStringToUuid", text);
        XFATAL(XLOG_MOD_UTL);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Processes

int utlGetParentProcessId() { return static_cast<int>(getppid()); }

// Narrows the listed pids by owner, name and root folder before killing, then waits for the killed
// ones. A refused kill returns at once, without visiting the remaining pids or waiting for those
// already killed.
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
        // The owner of the /proc directory stands for the user of the process; a failed stat
        // usually means it has ended since the listing.
        if (stat(procPath(pid, "").c_str(), &st) != 0 || st.st_uid != uid)
            continue; // another user's process
        std::string comm = readSmallFile(procPath(pid, "comm"));
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != kKrelSvcName)
            continue;
        // The service of this installation only (the same root folder).
        if (processRoot(pid) != ourRoot)
            continue;
        // ESRCH means the process ended by itself, which serves the same purpose, so it is handled
        // like a kill.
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
        // Links that cannot be read, such as those of kernel threads or other users' processes,
        // are skipped.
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
        // A process that ended between the two readings counts with its first figure, so its exit
        // does not appear as freed memory.
        after += static_cast<uint32_t>(now < 0 ? rss : now);
    }
    // Unsigned wraparound keeps the difference right in the low 32 bits, and growth comes out
    // negative: 1000 before and 1500 after gives -500.
    return static_cast<int32_t>(before - after);
}

int utlTrimMemory()
{
    malloc_trim(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Services
//
// The table maps service names to {"state": "running" | "stopped"} with an
// optional "startError" (the Windows error a start fails with). Without a
// table the product's driver service exists and is stopped.

fs::path utlServiceTablePath() { return xplRunDir() / "services.json"; }

// Holds the lock from reading the table until its replacement, so two concurrent starts cannot
// overwrite each other's change. Failures after locking only set err, which lets every such path
// reach the unlock at the end.
int utlLoadDriver(const std::string& serviceName)
{
    const fs::path runDir = xplRunDir();
    int err = 0;
    bool started = false;
    if (runDir.empty()) {
        err = kErrAccessDenied;
        XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        return xerrFromWin32(err);
    }
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it the
    // lock.
    const int lockFd = open(serviceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0) {
        err = kErrAccessDenied;
        if (lockFd >= 0)
            close(lockFd);
        XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        return xerrFromWin32(err);
    }

    const fs::path tablePath = utlServiceTablePath();
    boost::json::object table;
    std::error_code ec;
    if (fs::exists(tablePath, ec)) {
        boost::system::error_code jec;
        boost::json::value v = boost::json::parse(readSmallFile(tablePath), jec);
        if (jec || !v.is_object()) {
            err = kErrDatabaseDoesNotExist;
            XLOGE(XLOG_MOD_UTL, "Failed to open SCM handle. Err = {}\n", err);
        } else {
            table = std::move(v.as_object());
        }
    } else {
        // This default exists in memory only; a file is written once a start succeeds.
        table[UTL_KREL_DRIVER_SERVICE] = boost::json::object { { "state", "stopped" } };
    }

    if (err == 0) {
        // Points into table, so the state set through it below is what gets serialized.
        boost::json::value* entry = table.if_contains(serviceName);
        if (!entry || !entry->is_object()) {
            err = kErrServiceDoesNotExist;
            XLOGE(XLOG_MOD_UTL, "Failed to open service {}. Err = {}\n", serviceName, err);
        } else {
            boost::json::object& svc = entry->as_object();
            const boost::json::value* state = svc.if_contains("state");
            const boost::json::value* startError = svc.if_contains("startError");
            int scripted = 0;
            if (startError && startError->is_int64())
                scripted = static_cast<int>(startError->as_int64());
            // A running state wins over "startError": the entry is left as it is and nothing is
            // written.
            if (state && state->is_string() && state->as_string() == "running") {
                // kErrServiceAlreadyRunning: counts as success, not logged.
            } else if (scripted != 0 && scripted != kErrServiceAlreadyRunning) {
                err = scripted;
                XLOGE(XLOG_MOD_UTL, "Failed to start service {}. Err = {}\n", serviceName, err);
            } else {
                svc["state"] = "running";
                started = true;
            }
        }
    }

    if (started) {
        // Lies next to the table, so the rename stays on one file system and readers see either
        // the old or the new table, not a partial one.
        const fs::path tmp = tablePath.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << boost::json::serialize(table) << '\n';
            out.flush();
            // Checked after the flush, so a write error such as a full disk stops the replacement.
            if (!out)
                err = kErrAccessDenied;
        }
        if (err == 0) {
            fs::rename(tmp, tablePath, ec);
            if (ec)
                err = kErrAccessDenied;
        }
        if (err != 0) {
            fs::remove(tmp, ec);
            XLOGE(XLOG_MOD_UTL, "Failed to start service {}. Err = {}\n", serviceName, err);
        } else {
            xplHostAction(fmt::format("start driver service {}", serviceName));
        }
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return err == 0 ? 0 : xerrFromWin32(err);
}

// ---------------------------------------------------------------------------
// Graphics

std::string utlGetPrimaryGpuFrom(const fs::path& drmDir)
{
    std::string found;
    try {
        // Pairs sort by the number first, which puts card2 before card10; sorting by name would
        // not.
        std::vector<std::pair<long, fs::path>> cards;
        std::error_code ec;
        for (fs::directory_iterator it(drmDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= 4 || name.compare(0, 4, "card") != 0
                || !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue; // connectors ("card0-HDMI-A-1") and render nodes
            cards.emplace_back(std::stol(name.substr(4)), it->path());
        }
        std::sort(cards.begin(), cards.end());
        for (const auto& [index, card] : cards) {
            const fs::path dev = card / "device";
            const std::string vendorText = readSmallFile(dev / "vendor");
            const std::string deviceText = readSmallFile(dev / "device");
            // Base 16 accepts the "0x" prefix and stops at the newline; an empty text gives 0.
            const unsigned long vendor = std::strtoul(vendorText.c_str(), nullptr, 16);
            const unsigned long device = std::strtoul(deviceText.c_str(), nullptr, 16);
            if (vendor == 0x1414 && device == 0x8c)
                continue; // the basic display adapter
            std::string driver;
            std::istringstream uevent(readSmallFile(dev / "uevent"));
            for (std::string line; std::getline(uevent, line);)
                if (line.rfind("DRIVER=", 0) == 0)
                    driver = line.substr(7);
            // Without a bound driver the card's folder name, such as "card0", takes its place.
            if (driver.empty())
                driver = card.filename().string();
            // The ids are padded to four digits, so 0x8c prints as 008c; they are left out when
            // the vendor file gave nothing.
            found = vendorText.empty() ? driver : fmt::format("{} ({:04x}:{:04x})", driver, vendor, device);
            break;
        }
    } catch (const std::exception& e) {
        // Reached for instance when a card number is too large for stol; the result is then empty.
        XLOGE(XLOG_MOD_UTL, "Error in fetching primary gpu: {}", e.what());
    }
    return found;
}

std::string utlGetPrimaryGpu() { return utlGetPrimaryGpuFrom("/sys/class/drm"); }

// ---------------------------------------------------------------------------
// Error reporting

int utlRegisterWerHandler()
{
    const fs::path module = utlInstallDir() / "libQV-WerHandler.so";
    std::error_code ec;
    // Checked before the stored path is touched, so a failed call keeps an earlier registration.
    if (!fs::is_regular_file(module, ec))
        return -1;
    std::lock_guard<std::mutex> lock(gWerMutex);
    gWerHandler = module;
    return 0;
}

fs::path utlRegisteredWerHandler()
{
    std::lock_guard<std::mutex> lock(gWerMutex);
    return gWerHandler;
}
