/*
 * Turns SIGTERM and SIGINT into a plrStopPlayer call on the GUI thread. onSignal writes the signal
 * number into a pipe, and a notifier on the read end runs onWake from the event loop. A set
 * gNotifier also marks the handlers as installed.
 */
#include "plr/PlrSignals.h"

#include "plr/PlrStop.h"

#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = { -1, -1 };
QSocketNotifier* gNotifier = nullptr;

// Async-signal-safe: one byte (the signal number) into the pipe.
void onSignal(int sig)
{
    // write may change errno under the code that was interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

void onWake()
{
    char bytes[16];
    const ssize_t n = read(gPipe[0], bytes, sizeof(bytes));
    for (ssize_t i = 0; i < n; i++) {
        const int sig = static_cast<unsigned char>(bytes[i]);
        XLOGI(XLOG_MOD_PLR, "{}: signal {} received, stopping", "plrStopSignal", sig);
        // A second signal is harmless: plrStopPlayer returns once the state is stopping.
        plrStopPlayer(false, sig == SIGINT ? "SIGINT" : "SIGTERM", false);
    }
}

} // namespace

void plrInstallStopSignals()
{
    if (gNotifier || !QCoreApplication::instance())
        return;
    // Non-blocking, so a full pipe cannot hang the handler.
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        XLOGE(XLOG_MOD_PLR, "{}: pipe failed: err {}", __func__, errno);
        return;
    }
    gNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
    QObject::connect(gNotifier, &QSocketNotifier::activated, gNotifier, [] { onWake(); });

    // Handlers come last, when the pipe they write to exists.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void plrRemoveStopSignals()
{
    if (!gNotifier)
        return;
    // Default actions return first, so no handler writes to a closed pipe.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    delete gNotifier;
    gNotifier = nullptr;
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}
