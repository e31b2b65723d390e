// kbo-cloudfixture: the local cloud as a program, for process tests and
// tools/run.sh.
//
//   kbo-cloudfixture --replies DIR [--http-port N] [--https-port N]
//                    [--log FILE] [--ready FILE]
//
// Serves the reply folder DIR (CloudFixture::loadFolder) on 127.0.0.1 and
// appends every request to FILE as a JSON line. Once it listens it writes
// "HTTP_BASE HTTPS_BASE AUTHORITY_FILE" as one line to the ready file (or to
// standard output), then serves until SIGTERM or SIGINT.
#include "cloudfixture/CloudFixture.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string replies, log, ready;
    int httpPort = 0, httpsPort = 0;
    // Options come in pairs: a name and its value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::fprintf(stderr, "kbo-cloudfixture: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--replies")
            replies = value;
        else if (arg == "--log")
            log = value;
        else if (arg == "--ready")
            ready = value;
        else if (arg == "--http-port")
            httpPort = std::atoi(value);
        else if (arg == "--https-port")
            httpsPort = std::atoi(value);
        else {
            std::fprintf(stderr, "kbo-cloudfixture: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // the server thread inherits the mask
    QCoreApplication app(argc, argv); // the server thread's event loop needs it
    CloudFixture cloud(httpPort, httpsPort);
    if (!cloud.ok())
        return 1;
    if (!log.empty())
        cloud.setLogFile(log);
    if (!replies.empty() && cloud.loadFolder(replies) != 0)
        return 1;
    const std::string line
        = cloud.httpBase() + " " + cloud.httpsBase() + " " + CloudFixture::authorityFile() + "\n";
    if (ready.empty()) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    } else {
        const std::string tmp = ready + ".tmp";
        std::ofstream(tmp) << line;
        std::rename(tmp.c_str(), ready.c_str());
    }
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
