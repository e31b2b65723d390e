#pragma once
// Cross-process mutex of the configuration file. Interim: an flock on a file
// under $KBO_ROOT/run/locks until the platform's XmutexNamed is in place.

#include <string>

class ConfFileMutex {
public:
    ConfFileMutex() = default;
    ConfFileMutex(const ConfFileMutex&) = delete;
    ConfFileMutex& operator=(const ConfFileMutex&) = delete;
    ~ConfFileMutex();
    int init(const std::string& name);
    void lock();
    void unlock();

private:
    int fd_ = -1;
};
