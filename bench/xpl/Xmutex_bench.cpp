// Named mutex and registry costs, uncontended, in a private KBO_ROOT.
//
// - NamedLockUnlock vs RawFlock: one lock/unlock pair of an XmutexNamed against
//   the bare flock(LOCK_EX)/flock(LOCK_UN) pair on an open file (ratio = cost
//   of the per-process owner table).
// - RegistryRead vs RawFileRead: xregReadString of one value from a hive of 200
//   values against reading the same hive file into memory (ratio = parse and
//   lookup cost on top of the read).
#include "xpl/Xmutex.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

const std::string kKey = "SOFTWARE\\KestraBox_vyn";

// A private root for the whole run, removed at exit.
struct BenchRoot {
    std::string dir;
    BenchRoot()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kbobench-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            dir = tmpl;
        xprocSetEnv("KBO_ROOT", dir);
        for (int i = 0; i < 200; i++)
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, kKey, "Value" + std::to_string(i), std::string(40, 'v'));
    }
    ~BenchRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchRoot& root()
{
    static BenchRoot r;
    return r;
}

void NamedLockUnlock(benchmark::State& state)
{
    root();
    XmutexNamed m;
    if (m.init("Global\\kbo_bench_vyn") != 0) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(NamedLockUnlock);

void RawFlock(benchmark::State& state)
{
    const std::string path = root().dir + "/raw.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    for (auto _ : state) {
        flock(fd, LOCK_EX);
        flock(fd, LOCK_UN);
    }
    close(fd);
}
BENCHMARK(RawFlock);

void RegistryRead(benchmark::State& state)
{
    root();
    for (auto _ : state)
        benchmark::DoNotOptimize(xregReadString(XREG_HKEY_LOCAL_MACHINE, kKey, "Value150", ""));
}
BENCHMARK(RegistryRead);

void RawFileRead(benchmark::State& state)
{
    root();
    const std::string path = xregHivePath(XREG_HKEY_LOCAL_MACHINE);
    std::string buf(1 << 16, '\0');
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(read(fd, buf.data(), buf.size()));
        close(fd);
    }
}
BENCHMARK(RawFileRead);

} // namespace
