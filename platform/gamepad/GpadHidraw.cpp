/*
 * Opens, writes and closes Linux raw HID nodes, using the file descriptor itself as the handle, so
 * a caller must close each handle it was given.
 */
#include "gamepad/GpadHidraw.h"

#include "xpl/Xlog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool gpadHidrawIsNodePath(const std::string& path)
{
    static const std::string prefix = "/dev/hidraw";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9')
            return false;
    return true;
}

GpadHidHandle gpadHidrawOpen(const std::string& path)
{
    // Only a raw HID node: anything else (an event node, a file) must never
    // receive report bytes.
    if (!gpadHidrawIsNodePath(path))
        return GPAD_HID_INVALID;
    // O_NOFOLLOW refuses a symbolic link at the node's name, and O_NONBLOCK makes a write fail
    // where it would otherwise wait.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        XLOGD(XLOG_MOD_UIGAMEPAD, "cannot open {}: {}", path, strerror(errno));
        return GPAD_HID_INVALID;
    }
    // The name does not prove what was opened, so the descriptor itself is checked.
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return GPAD_HID_INVALID;
    }
    return fd;
}

bool gpadHidrawWrite(GpadHidHandle handle, const uint8_t* report, size_t length)
{
    // A write interrupted before it sent anything is repeated; a short count is a failure.
    ssize_t n;
    do
        n = write(handle, report, length);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(length);
}

void gpadHidrawClose(GpadHidHandle handle) { close(handle); }
