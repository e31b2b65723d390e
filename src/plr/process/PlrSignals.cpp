#include "plr/process/PlrSignals.h"

#include "plr/base/PlrStop.h"

#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = { -1, -1 };
std::atomic<int> gStopPending { 0 }; // the first signal; written by the handler
QSocketNotifier* gStopNotifier = nullptr; // GUI thread
bool gInstalled = false; // main thread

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

const char* stopReason(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

void onWake()
{
    char bytes[16];
    const ssize_t n = read(gPipe[0], bytes, sizeof(bytes));
    for (ssize_t i = 0; i < n; i++) {
        const int sig = static_cast<unsigned char>(bytes[i]);
        XLOGI(XLOG_MOD_PLR, "{}: signal {} received, stopping", "plrStopSignal", sig);
        plrStopPlayer(false, stopReason(sig), false);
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
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void plrWatchStopSignals()
{
    if (!gInstalled || gStopNotifier || !QCoreApplication::instance())
        return;
    gStopNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
    QObject::connect(gStopNotifier, &QSocketNotifier::activated, gStopNotifier, [] { onWake(); });
}

bool plrStopOnPendingSignal()
{
    const int sig = gStopPending.load();
    if (sig == 0)
        return false;
    XLOGI(XLOG_MOD_PLR, "{}: signal {} received during start-up, stopping", "plrStopSignal", sig);
    plrStopPlayer(false, stopReason(sig), false);
    return true;
}

bool plrStopSignalReceived() { return gStopPending.load() != 0; }

void plrUnwatchStopSignals()
{
    delete gStopNotifier;
    gStopNotifier = nullptr;
}

void plrPauseForTest(const char* point)
{
    if (xprocGetEnv(PLR_PAUSE_ENV) == point)
        raise(SIGSTOP);
}
