/*
 * Starts, kills and reaps child processes on top of posix_spawn, kill and waitpid, and reads and
 * changes this process's environment. A start resolves the program name, spawns the child and
 * stores its id in the caller's handle, or leaves the child to a background thread when there is
 * no handle. A child is reaped once, by a wait or by that thread, and its handle is then cleared.
 * Two tables are shared between threads, each under its own mutex: the environment, and the exit
 * codes that xprocKill leaves for whoever reaps the child.
 */
#include "xpl/Xproc.h"
#include "xpl/XprocEnv.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xroot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Windows errors of the elevation path, reported in their translated form.
constexpr int kWinElevationRequired = 740; // ERROR_ELEVATION_REQUIRED
constexpr int kWinCancelled = 1223; // ERROR_CANCELLED: the prompt was declined

// Guards environ: getenv is not safe against a concurrent setenv, and
// posix_spawn reads environ while it starts the child.
std::mutex& envMutex()
{
    static std::mutex m;
    return m;
}

// Exit codes asked for by xprocKill, reported by the wait that reaps the process.
struct KillTable {
    std::mutex m;
    // Process id to exit code: xprocKill adds an entry, and decodeStatus removes it when the child
    // is reaped.
    std::map<int, int> codes;
};

KillTable& kills()
{
    static KillTable* table = new KillTable; // never destroyed: reaper threads may outlive main
    return *table;
}

std::string baseName(const std::string& path)
{
    // Both separators count, whichever comes last: "C:\bin/tool.exe" gives "tool.exe".
    size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Compares the last four characters with ASCII letters lowered, so "Tool.EXE" matches whatever the
// locale.
bool endsWithExe(const std::string& s)
{
    if (s.size() < 4)
        return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe";
}

std::string stripExe(const std::string& s) { return endsWithExe(s) ? s.substr(0, s.size() - 4) : s; }

bool isExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The file to execute for a program named the Windows way.
std::string resolveProgram(const std::string& program)
{
    if (program.find_first_of("/\\") == std::string::npos) {
        // A bare name: search PATH for the name, then for it without ".exe".
        std::string pathList = xprocGetEnv("PATH");
        // The whole of PATH is tried for the full name before the stripped one: "tool.exe" with
        // PATH "/a:/b" tries /a/tool.exe, /b/tool.exe, /a/tool, /b/tool.
        for (const std::string& name : { program, stripExe(program) }) {
            size_t start = 0;
            while (start <= pathList.size()) {
                size_t end = pathList.find(':', start);
                if (end == std::string::npos)
                    end = pathList.size();
                std::string dir = pathList.substr(start, end - start);
                // An empty PATH entry means the current directory, as in a shell; an empty PATH is
                // one such entry.
                std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
                if (isExecutable(candidate))
                    return candidate;
                start = end + 1;
            }
        }
        // Nothing found: posix_spawn does no PATH search of its own, so the unchanged name leads
        // to the error that the caller reports.
        return program;
    }
    // With a folder in the name PATH plays no part. "bin\tool.exe" is tried as it stands, then as
    // "bin/tool.exe", then as "bin/tool". Only existence is tested here; a file that may not be
    // executed fails in the spawn.
    if (access(program.c_str(), F_OK) == 0)
        return program;
    std::string slashed = program;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    if (access(slashed.c_str(), F_OK) == 0)
        return slashed;
    std::string bare = stripExe(slashed);
    if (access(bare.c_str(), F_OK) == 0)
        return bare;
    return slashed;
}

// Looks for the program's file name in a colon-separated list, with ".exe" optional on either
// side: the list "setup:tool.exe" holds both "/opt/setup.exe" and "tool". Apart from ".exe" the
// case of letters counts, and empty items match nothing.
bool listedIn(const std::string& list, const std::string& program)
{
    const std::string base = baseName(program);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty() && (item == base || item == stripExe(base) || stripExe(item) == stripExe(base)))
            return true;
        start = end + 1;
    }
    return false;
}

bool elevationRequired(const std::string& program)
{
    return listedIn(xprocGetEnv("KBO_TEST_ELEVATION_REQUIRED"), program);
}

bool elevationDeclined() { return xprocGetEnv("KBO_TEST_ELEVATION_DECLINED") == "1"; }

// Starts argv; 0 and the child's id, or the errno of the failure.
// unset: variables the child's environment goes without.
int spawnProcess(
    const std::vector<std::string>& argv, int* pidOut, const std::vector<std::string>& unset = {})
{
    // Must come before envMutex is taken below: the PATH search locks that mutex through
    // xprocGetEnv, and it is not recursive.
    const std::string program = resolveProgram(argv[0]);
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    // The child sees the resolved path as its argv[0]. The pointers lead into program and argv,
    // which outlive the spawn.
    cargv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < argv.size(); i++)
        cargv.push_back(const_cast<char*>(argv[i].c_str()));
    cargv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr))
        return rc;
    // The child starts with no blocked signals and default actions for those
    // this process may ignore.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : { SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2 })
        sigaddset(&defaults, sig);
    // A blocked mask and ignored signals survive exec, so without these two settings a child
    // could, for example, be deaf to SIGTERM because its parent was.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc;
    {
        // Held until posix_spawn returns, because env holds pointers to environ's own strings,
        // which a concurrent setenv or unsetenv could change or drop.
        std::lock_guard<std::mutex> lock(envMutex());
        std::vector<char*> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            // The part before "=" is compared whole: unsetting "PATH" drops "PATH=/bin" but keeps
            // "PATHEXT=x".
            const std::string_view name = entry.substr(0, entry.find('='));
            if (std::find(unset.begin(), unset.end(), name) == unset.end())
                env.push_back(*e);
        }
        env.push_back(nullptr);
        // posix_spawn returns its error number instead of setting errno, so rc can go back as it
        // is.
        rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, cargv.data(), env.data());
    }
    posix_spawnattr_destroy(&attr);
    if (rc == 0)
        *pidOut = pid;
    return rc;
}

// Turns a wait status into the exit code callers see: exit(3) gives 3, death by SIGTERM (15) gives
// 128 + 15 = 143. It also drops the child's entry from the kill table, so each reaped child must
// pass through here, or a later process with the same id could inherit the code.
int decodeStatus(int pid, int status)
{
    int code;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
    } else {
        code = -1;
    }
    KillTable& k = kills();
    std::lock_guard<std::mutex> lock(k.m);
    auto it = k.codes.find(pid);
    if (it != k.codes.end()) {
        // The code asked for counts only when SIGKILL really ended the child; one that exited by
        // itself just before the signal keeps its own code.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            code = it->second;
        k.codes.erase(it);
    }
    return code;
}

// Waits on a detached thread so that a child nobody waits for does not stay a zombie. If no thread
// can be started, the failure is only logged and the caller goes on.
void reapInBackground(int pid)
{
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            // Called for its clearing of the kill table; nobody wants the code.
            decodeStatus(pid, status);
        }).detach();
    } catch (const std::system_error&) {
        XLOGW(XLOG_MOD_XPROC, "cannot start a reaper thread for process {}", pid);
    }
}

// Overwrites the handle's pid without looking at the old one, so a handle in use must be waited
// for or closed before it is passed to another start.
void storeOrRelease(XprocHandle* handle, int pid)
{
    if (handle)
        handle->pid = pid;
    else
        reapInBackground(pid);
}

std::string joinQuoted(const std::vector<std::string>& argv, size_t from)
{
    std::string out;
    for (size_t i = from; i < argv.size(); i++) {
        if (i > from)
            out += ' ';
        out += xprocQuoteArg(argv[i]);
    }
    return out;
}

// Reaps a process known to have ended (or blocks until it does).
int reap(XprocHandle* handle, int* exitCode)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(handle->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int rc = errno;
        XLOGE(XLOG_MOD_XPROC, "xprocWait failed with {} {}", rc, xerrToString(rc));
        return rc;
    }
    int code = decodeStatus(handle->pid, status);
    if (exitCode)
        *exitCode = code;
    // Once reaped, the id may be given to an unrelated process, so the handle must forget it. On
    // the error path above the handle keeps its id.
    handle->pid = -1;
    return 0;
}

} // namespace

// Quotes every argument, so that an empty one still shows as "", and puts a backslash before each
// quote and backslash: a"b\c becomes "a\"b\\c". Children here are started from the argument list
// itself, not from this text.
std::string xprocQuoteArg(const std::string& arg)
{
    std::string out;
    out.reserve(arg.size() + 2);
    out += '"';
    for (char c : arg) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string xprocCmdLine(const std::vector<std::string>& argv) { return joinQuoted(argv, 0); }

std::string xprocElevatedParams(const std::vector<std::string>& argv) { return joinQuoted(argv, 1); }

int xprocCreate(XprocHandle* handle, const std::vector<std::string>& argv)
{
    if (argv.empty())
        return XERR_INVAL;
    int rc = xprocCreate_basic(handle, argv);
    // xprocCreate_basic returns translated errors, so the comparison needs the translated value
    // and not 740 itself. The failed first attempt has already been logged by then.
    if (rc == xerrFromWin32(kWinElevationRequired))
        rc = xprocCreate_elevated_basic(handle, argv);
    return rc;
}

int xprocCreateElevated(XprocHandle* handle, const std::vector<std::string>& argv)
{
    if (argv.empty())
        return XERR_INVAL;
    return xprocCreate_elevated_basic(handle, argv);
}

namespace {

// The plain start of xprocCreate_basic and xprocCreateWithout, logged as
// `what`: the child's environment lacks the variables of unset.
int createBasic(const char* what, XprocHandle* handle, const std::vector<std::string>& argv,
    const std::vector<std::string>& unset)
{
    if (argv.empty())
        return XERR_INVAL;
    int pid = -1;
    int err; // the error as the system reported it
    int rc; // its XERR
    // Decided before anything is spawned, so the second attempt in xprocCreate cannot start the
    // program twice.
    if (elevationRequired(argv[0])) {
        err = kWinElevationRequired;
        rc = xerrFromWin32(err);
    } else {
        err = rc = spawnProcess(argv, &pid, unset);
    }
    if (rc != 0) {
        XLOGE(XLOG_MOD_XPROC, "{}: CreateProcessW failed: cmdline {} GetLastError() {}", what,
            xprocCmdLine(argv), err);
        return rc;
    }
    XLOGD(XLOG_MOD_XPROC, "started process {}: {}", pid, xprocCmdLine(argv));
    storeOrRelease(handle, pid);
    return 0;
}

} // namespace

int xprocCreate_basic(XprocHandle* handle, const std::vector<std::string>& argv)
{
    return createBasic("xprocCreate_basic", handle, argv, {});
}

// Unlike xprocCreate, does not go on to the elevated start: a program that needs elevation gives
// that error to the caller.
int xprocCreateWithout(
    XprocHandle* handle, const std::vector<std::string>& argv, const std::vector<std::string>& unset)
{
    return createBasic("xprocCreateWithout", handle, argv, unset);
}

int xprocCreate_elevated_basic(XprocHandle* handle, const std::vector<std::string>& argv)
{
    if (argv.empty())
        return XERR_INVAL;
    const std::string params = xprocElevatedParams(argv);
    int pid = -1;
    int err;
    int rc;
    if (elevationDeclined()) {
        err = kWinCancelled;
        rc = xerrFromWin32(err);
    } else {
        // The request is passed to xplHostAction before the spawn, so it is made even when the
        // start then fails. The child runs with this process's own rights and its full
        // environment.
        xplHostAction("runas " + argv[0] + (params.empty() ? "" : " " + params));
        XLOGI(XLOG_MOD_XPROC, "{}: elevation asked for {}; starting it without elevation",
            "xprocCreate_elevated_basic", argv[0]);
        err = rc = spawnProcess(argv, &pid);
    }
    if (rc != 0) {
        XLOGE(XLOG_MOD_XPROC, "{}: ShellExecuteEx failed: filename {} parameters {} GetLastError() {}",
            "xprocCreate_elevated_basic", argv[0], params, err);
        return rc;
    }
    storeOrRelease(handle, pid);
    return 0;
}

// Only sends the signal: the handle stays valid and still needs a wait or xprocClose to reap the
// child.
int xprocKill(XprocHandle* handle, int exitCode)
{
    int rc = 0;
    if (!handle || !handle->valid()) {
        rc = XERR_BADF;
    } else {
        KillTable& k = kills();
        std::lock_guard<std::mutex> lock(k.m);
        // Stored before the signal goes out, and under the lock until the outcome is known, so a
        // thread reaping the child at that moment finds the code. A failed kill takes it back.
        k.codes[handle->pid] = exitCode;
        if (kill(handle->pid, SIGKILL) != 0) {
            rc = errno;
            k.codes.erase(handle->pid);
        }
    }
    if (rc != 0)
        XLOGE(XLOG_MOD_XPROC, "{}: TerminateProcess failed err={} [{}]", "xprocKill", rc, xerrToString(rc));
    return rc;
}

int xprocWait(XprocHandle* handle, int* exitCode)
{
    if (!handle || !handle->valid()) {
        XLOGE(XLOG_MOD_XPROC, "xprocWait failed with {} {}", XERR_BADF, xerrToString(XERR_BADF));
        return XERR_BADF;
    }
    return reap(handle, exitCode);
}

// Waits at most timeoutMs, zero or less being a single check that still reaps a child already
// ended. After XERR_TIMEDOUT the handle is unchanged and can be waited for again.
int xprocWaitFor(XprocHandle* handle, int timeoutMs, int* exitCode)
{
    if (!handle || !handle->valid()) {
        XLOGE(XLOG_MOD_XPROC, "xprocWait failed with {} {}", XERR_BADF, xerrToString(XERR_BADF));
        return XERR_BADF;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // A process descriptor becomes readable when its process ends, so poll can wait for the child
    // with a time limit, which waitpid lacks.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, handle->pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            // Worked out afresh on each round, so that a signal interrupting poll does not
            // lengthen the total wait.
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            struct pollfd pfd = { pidfd, POLLIN, 0 };
            int n = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
            if (n > 0)
                break;
            if (n == 0 || (n < 0 && errno != EINTR)) {
                close(pidfd);
                return XERR_TIMEDOUT;
            }
        }
        close(pidfd);
        return reap(handle, exitCode);
    }
    // Without process descriptors: poll the child's state.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs; that falls through to the deadline check
        // below.
        pid_t r = waitpid(handle->pid, &status, WNOHANG);
        if (r == handle->pid) {
            int code = decodeStatus(handle->pid, status);
            if (exitCode)
                *exitCode = code;
            handle->pid = -1;
            return 0;
        }
        if (r < 0 && errno != EINTR) {
            int rc = errno;
            XLOGE(XLOG_MOD_XPROC, "xprocWait failed with {} {}", rc, xerrToString(rc));
            return rc;
        }
        if (Clock::now() >= deadline)
            return XERR_TIMEDOUT;
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16 and then 20 ms: a short-lived child is noticed quickly, a long
        // one costs few wakeups, and the deadline is overrun by about one pause at most.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Gives up the handle without ending the process, which runs on and is reaped in the background.
void xprocClose(XprocHandle* handle)
{
    if (handle && handle->valid()) {
        reapInBackground(handle->pid);
        handle->pid = -1;
    }
}

int xprocGetPid() { return static_cast<int>(getpid()); }

// An empty value removes the variable. Names that are empty or hold "=" or a zero byte are
// refused, since the environment's "name=value" strings cannot carry them.
int xprocSetEnv(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        return XERR_INVAL;
    std::lock_guard<std::mutex> lock(envMutex());
    // Setting a variable to the value it has changes nothing, and leaves the
    // environment alone for threads that read it without this lock (libraries).
    const char* old = getenv(name.c_str());
    if (value.empty() ? !old : (old && value == old))
        return 0;
    int r = value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    return r == 0 ? 0 : errno;
}

std::string xprocGetEnv(const std::string& name)
{
    std::lock_guard<std::mutex> lock(envMutex());
    const char* v = getenv(name.c_str());
    // Copied while the lock is held, because a later change of the environment may invalidate
    // getenv's pointer. Unset and empty variables both come back as an empty string.
    return v ? std::string(v) : std::string();
}
