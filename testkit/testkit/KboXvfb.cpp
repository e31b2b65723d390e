/*
 * Runs the X programs that tests need as children of the test process: a private Xvfb server,
 * openbox and xcompmgr, as well as short tools whose output is read back. The first kboTestXvfb
 * call starts the server with the options asked for until then and puts its name into DISPLAY,
 * where children started later find it. The window manager and the compositor go through that call
 * first, so their exit handlers are registered after the server's and run before it. Process ids
 * kept in globals tell what there is to stop.
 */
#include "testkit/KboXvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long Xvfb (or the window manager) may take to start on a loaded machine.
constexpr int kStartTimeoutMs = 30000;

// -1 means no such child. The stop functions test for > 0 before they signal, since kill(-1, ...)
// would reach every process the user may signal.
pid_t gXvfb = -1;
pid_t gWm = -1;
pid_t gCompositor = -1;
bool gOpenGl = false;
// Set just before the server starts, even if that start then fails; from then on requests for
// OpenGL or a second screen change nothing.
bool gDisplayMade = false;
bool gSecondScreen = false;

void stopWm()
{
    if (gWm > 0) {
        kill(gWm, SIGTERM);
        waitpid(gWm, nullptr, 0);
        gWm = -1;
    }
}

// Starts a program (argument vector, no shell) with its standard streams on
// /dev/null; it ends with the test process, however that ends. Its process
// id, or -1.
pid_t spawnQuiet(const char* const argv[])
{
    // Taken before fork, so that the child can tell whether its parent died before prctl took
    // effect; the signal would then never come. A program that cannot be run still yields a
    // process id here, and its child ends with 127.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid < 0 ? -1 : pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], const_cast<char* const*>(argv));
    // _exit, not exit: the child has copies of the parent's exit handlers and process ids, and
    // running them would stop the parent's server.
    _exit(127);
}

void stopXvfb()
{
    if (gXvfb > 0) {
        kill(gXvfb, SIGTERM);
        waitpid(gXvfb, nullptr, 0);
        gXvfb = -1;
    }
}

std::string start()
{
    int fds[2];
    // Close-on-exec leaves Xvfb only the duplicate made below. If Xvfb cannot be run, that closes
    // too, and the parent reads end of file instead of waiting for the whole timeout.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("kboTestXvfb: pipe");
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("kboTestXvfb: fork");
        return {};
    }
    if (pid == 0) {
        // The server ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const int fd = dup(fds[1]); // without close-on-exec: Xvfb writes its number here
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        char fdText[16];
        std::snprintf(fdText, sizeof(fdText), "%d", fd);
        // On the stack: no allocation between fork and exec.
        const char* argv[16];
        // With every option on, 6 + 3 + 3 + 2 arguments and the closing null fill 15 of the 16
        // slots; a longer list needs a larger array.
        int n = 0;
        for (const char* a : std::initializer_list<const char*> {
                 "Xvfb", "-displayfd", fdText, "-screen", "0", "1280x1024x24" })
            argv[n++] = a;
        if (gSecondScreen)
            for (const char* a : std::initializer_list<const char*> { "-screen", "1", "1024x768x24" })
                argv[n++] = a;
        for (const char* a : std::initializer_list<const char*> { "-nolisten", "tcp", "-noreset" })
            argv[n++] = a;
        if (!gOpenGl) {
            argv[n++] = "-extension"; // the server keeps its GLX only when asked
            argv[n++] = "GLX";
        }
        argv[n] = nullptr;
        execvp("Xvfb", const_cast<char* const*>(argv));
        _exit(127);
    }
    // While the parent held its own write end open, the loop below could never see end of file.
    close(fds[1]);
    gXvfb = pid;
    std::atexit(stopXvfb);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        // Worked out anew for each byte, so that the timeout bounds the whole wait. The bytes '1',
        // '2' and a newline give the number "12" and the display ":12".
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p { fds[0], POLLIN, 0 };
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "kboTestXvfb: Xvfb did not start\n");
        stopXvfb();
        return {};
    }
    return ":" + number;
}

} // namespace

// Counts as a request only before the server is started; later it just tells whether the server
// was started with GLX.
bool kboTestOpenGl()
{
    if (!gDisplayMade)
        gOpenGl = true;
    return gOpenGl;
}

bool kboTestOpenGlAsked() { return gOpenGl; }

bool kboTestSecondScreen()
{
    if (!gDisplayMade)
        gSecondScreen = true;
    return gSecondScreen;
}

std::string kboTestXvfb()
{
    // Runs once per process. A failed start is kept as well: later calls return the same empty
    // string and do not try again.
    static const std::string display = [] {
        gDisplayMade = true;
        std::string d = start();
        if (!d.empty())
            setenv("DISPLAY", d.c_str(), 1);
        return d;
    }();
    return display;
}

bool kboTestWindowManager()
{
    static const bool running = [] {
        if (kboTestXvfb().empty())
            return false;
        // openbox runs its start-up command once it manages the screen; the
        // command leaves a file behind.
        char dir[] = "/tmp/kbowm-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        const std::string ready = std::string(dir) + "/ready";
        const std::string startup = "touch " + ready;
        const char* argv[] = { "openbox", "--sm-disable", "--startup", startup.c_str(), nullptr };
        const pid_t pid = spawnQuiet(argv);
        if (pid < 0)
            return false;
        gWm = pid;
        std::atexit(stopWm);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < deadline) {
            if (access(ready.c_str(), F_OK) == 0) {
                up = true;
                break;
            }
            // The child has ended and is reaped here, so its id is dropped at once; the system may
            // give that number to another process, which stopWm would then signal.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                gWm = -1;
                break;
            }
            // The file appears once; a short poll is all there is to wait for it.
            usleep(10000);
        }
        unlink(ready.c_str());
        rmdir(dir);
        if (!up)
            std::fprintf(stderr, "kboTestWindowManager: openbox did not start\n");
        return up;
    }();
    return running;
}

bool kboTestWindowManagerRuns() { return gWm > 0; }

bool kboTestStartCompositor()
{
    // Unlike the server and the window manager, the compositor can be stopped and started again,
    // so the process id decides here and not a static result. Only the exit handler is registered
    // once.
    if (gCompositor > 0)
        return true;
    if (kboTestXvfb().empty())
        return false;
    const char* argv[] = { "xcompmgr", nullptr };
    gCompositor = spawnQuiet(argv);
    static const bool registered = [] { return std::atexit(kboTestStopCompositor) == 0; }();
    (void)registered;
    return gCompositor > 0;
}

void kboTestStopCompositor()
{
    if (gCompositor > 0) {
        kill(gCompositor, SIGTERM);
        waitpid(gCompositor, nullptr, 0);
        gCompositor = -1;
    }
}

// Returns the program's exit status, 127 when it cannot be run, and -1 when it is ended by a
// signal or no child could be started. With a null out, its output goes to the test's own standard
// output; standard error is never captured.
int kboTestRun(const std::vector<std::string>& argv, std::string* out)
{
    if (argv.empty())
        return -1;
    int fds[2] = { -1, -1 };
    if (out && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (out)
            dup2(fds[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (out) {
        // Output is read to its end before waitpid: a child that writes more than the pipe holds
        // would otherwise block, and both would wait for each other.
        close(fds[1]);
        out->clear();
        char buf[512];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            out->append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool kboTestXWindowGeometry(const std::string& window, KboXGeometry* out)
{
    *out = {};
    std::string text;
    if (kboTestRun({ "xdotool", "getwindowgeometry", "--shell", window }, &text) != 0)
        return false;
    // Takes the text apart as KEY=number lines: "WIDTH=640" splits at position 5 into the key
    // WIDTH and the value 640. Other keys are passed over, and a field whose key is absent stays
    // 0.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const int v = std::atoi(line.c_str() + eq + 1);
        const std::string key = line.substr(0, eq);
        if (key == "X")
            out->x = v;
        else if (key == "Y")
            out->y = v;
        else if (key == "WIDTH")
            out->width = v;
        else if (key == "HEIGHT")
            out->height = v;
    }
    return true;
}

bool kboTestXWindowOnScreen(const std::string& window, KboXGeometry* out)
{
    *out = {};
    std::string info;
    if (kboTestRun({ "xwininfo", "-id", window }, &info) != 0)
        return false;
    std::istringstream in(info);
    // Each line is tried against all four patterns; one that doesn't match leaves its field alone.
    // The leading blank in a pattern accepts any indentation, so "  Width: 640" sets width to 640.
    for (std::string line; std::getline(in, line);) {
        std::sscanf(line.c_str(), " Absolute upper-left X: %d", &out->x);
        std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &out->y);
        std::sscanf(line.c_str(), " Width: %d", &out->width);
        std::sscanf(line.c_str(), " Height: %d", &out->height);
    }
    return true;
}
