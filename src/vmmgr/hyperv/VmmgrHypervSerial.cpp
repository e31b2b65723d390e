// The serial pipe reader: the guest's console on its first serial port
// becomes "[GUEST]: ..." log lines.

#include "vmmgr/hyperv/VmmgrHyperv.h"
#include "vmmgr/hyperv/VmmgrHypervApi.h"

#include "hcs/HcsPipe.h"
#include "xpl/Xlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void logLine(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty())
        XLOGI(XLOG_MOD_VMMGR, "[GUEST]: {}", line);
    line.clear();
}

} // namespace

void vmmgrHypervSerialReader(std::string pipeName)
{
    const std::string path = hcsPipePath(pipeName);
    if (path.empty()) {
        XLOGE(XLOG_MOD_VMMGR, "serial reader: {} is not a pipe name", pipeName);
        return;
    }
    // Opened without waiting for a writer: the compute service holds the
    // write end while the machine lives; a pipe without one reads its end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        XLOGE(XLOG_MOD_VMMGR, "serial reader: cannot open {}: {}", path, std::strerror(errno));
        return;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        XLOGE(XLOG_MOD_VMMGR, "serial reader: {} is not a pipe", path);
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::string line;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            XLOGE(XLOG_MOD_VMMGR, "serial reader: reading {} failed: {}", path, std::strerror(errno));
            break;
        }
        if (n == 0)
            break; // the machine's end of the pipe is closed
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                logLine(line);
                continue;
            }
            line.push_back(buf[i]);
            // A guest that never ends its line is logged in pieces.
            if (line.size() >= VMMGR_HYPERV_MAX_SERIAL_LINE)
                logLine(line);
        }
    }
    logLine(line);
    close(fd);
    XLOGI(XLOG_MOD_VMMGR, "serial reader: {} has ended", path);
}
