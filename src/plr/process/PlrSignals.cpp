#include "plr/process/PlrSignals.h"

#include "plr/base/PlrStop.h"

#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

int gPipe[2] = { -1, -1 };
std::atomic<int> gStopPending { 0 }; // the first signal; written by the handler
std::thread gWatcher; // main thread: started and joined there
bool gInstalled = false; // main thread
std::atomic<bool> gStopTaken { false }; // the GUI thread came to the stop
std::atomic<int64_t> gLimitMs { PLR_STOP_SIGNAL_LIMIT.count() };
constexpr char kQuitWatcher = 0; // no signal's number

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free atomic");

// Async-signal-safe: records the first signal and writes one byte (the
// signal number) into the pipe.
void onSignal(int sig)
{
    const int saved = errno;
    int none = 0;
    gStopPending.compare_exchange_strong(none, sig);
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

// The signals that stop the player: a request to end (SIGTERM), the
// terminal's interrupt (SIGINT), and the end of the terminal or session it
// ran in (SIGHUP), whose default would end it at once, with no stop.
constexpr int kStopSignals[] = { SIGTERM, SIGINT, SIGHUP };

const char* stopReason(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGTERM";
    }
}

// How long the GUI thread still has to come to the stop of the first signal,
// in milliseconds for poll: none (-1) before that signal or once it came.
int msLeft(bool signalled, std::chrono::steady_clock::time_point deadline)
{
    if (!signalled || gStopTaken)
        return -1;
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// The watcher thread: each signal is logged at once and its stop handed to
// the GUI thread, which may be busy for a while. Unless the GUI thread has
// come to the stop by the limit after the first signal, the player ends
// here.
void watch(QCoreApplication* app)
{
    const std::chrono::milliseconds limit(gLimitMs.load());
    int first = 0;
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        pollfd p = { gPipe[0], POLLIN, 0 };
        const int ready = poll(&p, 1, msLeft(first != 0, deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            XLOGE(XLOG_MOD_PLR, "{}: poll failed (errno {}); signals are no longer watched", "plrStopSignal",
                errno);
            return;
        }
        if (ready == 0) {
            if (gStopTaken)
                continue;
            XLOGE(XLOG_MOD_PLR,
                "{}: the GUI thread did not come to the stop of signal {} within {} ms; ending now",
                "plrStopSignal", first, limit.count());
            _exit(PLR_EXIT_STOP_FORCED);
        }
        char bytes[16];
        const ssize_t n = read(gPipe[0], bytes, sizeof(bytes));
        for (ssize_t i = 0; i < n; i++) {
            const int sig = static_cast<unsigned char>(bytes[i]);
            if (sig == kQuitWatcher)
                return;
            XLOGI(XLOG_MOD_PLR, "{}: signal {} received, stopping", "plrStopSignal", sig);
            QMetaObject::invokeMethod(
                app,
                [sig] {
                    gStopTaken = true;
                    plrStopPlayer(false, stopReason(sig), false);
                },
                Qt::QueuedConnection);
            if (first == 0) {
                first = sig;
                deadline = std::chrono::steady_clock::now() + limit;
            }
        }
    }
}

} // namespace

void plrInstallStopSignals()
{
    if (gInstalled)
        return;
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Logging may not have started yet: the failure is only kept in the
        // default actions, which end the process as before.
        return;
    }
    gInstalled = true;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals)
        sigaction(sig, &sa, nullptr);
}

void plrWatchStopSignals()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!gInstalled || gWatcher.joinable() || !app)
        return;
    gWatcher = std::thread(watch, app);
}

bool plrStopOnPendingSignal()
{
    const int sig = gStopPending.load();
    if (sig == 0)
        return false;
    XLOGI(XLOG_MOD_PLR, "{}: signal {} received during start-up, stopping", "plrStopSignal", sig);
    gStopTaken = true;
    plrStopPlayer(false, stopReason(sig), false);
    return true;
}

bool plrStopSignalReceived() { return gStopPending.load() != 0; }

void plrUnwatchStopSignals()
{
    if (!gWatcher.joinable())
        return;
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &kQuitWatcher, 1);
    gWatcher.join();
}

void plrSetStopSignalLimitForTest(std::chrono::milliseconds limit) { gLimitMs = limit.count(); }

void plrPauseForTest(const char* point)
{
    if (xprocGetEnv(PLR_PAUSE_ENV) == point)
        raise(SIGSTOP);
}
