#pragma once
// Shared helpers for every module's tests.
//
// The test main gives each test process a fresh, private KBO_ROOT (see
// docs/platform.md), so tests never see each other's registry, locks or
// sockets, even when CTest runs them in parallel.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>

// The temporary root folder of this test process.
const std::filesystem::path& kboTestRoot();

// The build's install directory (stand-in programs and libraries).
std::filesystem::path kboTestInstallDir();

// Path of this test binary, for tests that re-run it as a child process.
const std::string& kboTestSelfPath();

// Called by the test kit that makes the process's GUI application: the
// process then ends without exit()'s handlers once its tests and clean-up are
// done (see KboTestMain.cpp).
void kboTestEndWithoutExitHandlers();

// A fresh empty folder below the test root.
std::filesystem::path kboTestMakeDir(const std::string& name);

// A fresh empty folder on another file system than the test root's (a
// tmpfs such as /dev/shm, where the test root is on disk; KBO_TEST_OTHER_FS
// names a folder to try first), removed when the test process ends; empty
// when the machine has none (the test then skips what needs it).
std::filesystem::path kboTestOtherFileSystemDir(const std::string& name);

// The whole content of a file, empty when it cannot be read.
std::string kboTestReadFile(const std::filesystem::path& path);

// Replaces a file's content with text, making its missing folders; a file
// that cannot be written fails the running test.
void kboTestWriteFile(const std::filesystem::path& path, const std::string& text);

// An executable file `name` holding text (a shell script, say), alone in a
// fresh folder of its own below the test root, so that the files a script
// writes beside itself start out absent.
std::filesystem::path kboTestWriteScript(const std::string& name, const std::string& text);

// While it lives, no file of this process (nor of a child it starts) grows
// past `bytes`: a write that would fails part way with EFBIG, as on a full
// disk. SIGXFSZ is ignored meanwhile, so that the write reports the failure.
// It holds for every thread: keep it around the one call under test.
class KboTestFileSizeLimit {
public:
    explicit KboTestFileSizeLimit(uint64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~KboTestFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    KboTestFileSizeLimit(const KboTestFileSizeLimit&) = delete;
    KboTestFileSizeLimit& operator=(const KboTestFileSizeLimit&) = delete;

private:
    rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
};
