/*
 * Serialises processes through an exclusive flock on a file named after the mutex: init opens the
 * descriptor that lock and unlock use, so it has to succeed before either is called, and the
 * destructor closes it.
 */
#include "conf/ConfFileMutex.h"

#include "xpl/Xlog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

ConfFileMutex::~ConfFileMutex()
{
    if (fd_ >= 0)
        close(fd_);
}

int ConfFileMutex::init(const std::string& name)
{
    const char* root = std::getenv("KBO_ROOT");
    std::filesystem::path dir = (root && *root) ? std::filesystem::path(root)
                                                : std::filesystem::path(std::getenv("HOME")) / ".kestrabox";
    dir /= "run/locks";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string file = name;
    for (char& c : file)
        if (c == '\\' || c == '/')
            c = '_';
    fd_ = open((dir / file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd_ >= 0 ? 0 : -1;
}

void ConfFileMutex::lock()
{
    // A signal can interrupt the wait, so EINTR tries again; other errors reach XFATAL.
    while (flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR)
            XFATAL(XLOG_MOD_CONF);
}

void ConfFileMutex::unlock() { flock(fd_, LOCK_UN); }
