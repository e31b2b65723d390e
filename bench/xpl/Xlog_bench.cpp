// Logger cost: one enabled XLOGI line (a "{}" message with two numbers,
// about 130 bytes with its head) written to the log file by the calling
// thread, against writing the same bytes with plain buffered stdio (fwrite
// to a FILE*) and with one plain write() per line. The ratio
// BM_XlogLineToFile / BM_PlainBufferedWrite is the logger's price over the
// cheapest way to put the same bytes in a file; BM_PlainWriteSyscall shows
// how much of it is the one write() per line the logger is built on (no
// queue, no background writer). BM_XlogDisabled is the call-site cost of a
// message whose level is off.
#include "xpl/Xlog.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const std::string& benchDir()
{
    static const std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kbo-xlog-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        return pattern;
    }();
    return dir;
}

const std::string& logPath()
{
    static const std::string path = [] {
        const std::string p = benchDir() + "/Player.log";
        xlogLibInit(nullptr, p);
        return p;
    }();
    return path;
}

// One line exactly as the logger writes it.
const std::string& sampleLine()
{
    static const std::string line = [] {
        truncate(logPath().c_str(), 0);
        XLOGI(XLOG_MOD_PLR, "frame {} delivered to the renderer in {} us", 123456, 42);
        FILE* f = fopen(logPath().c_str(), "rb");
        char buffer[4096] = {};
        const size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
        fclose(f);
        return std::string(buffer, n);
    }();
    return line;
}

void BM_XlogLineToFile(benchmark::State& state)
{
    const size_t bytes = sampleLine().size();
    if (state.thread_index() == 0)
        truncate(logPath().c_str(), 0);
    int64_t i = 0;
    for (auto _ : state)
        XLOGI(XLOG_MOD_PLR, "frame {} delivered to the renderer in {} us", 100000 + (i++ % 900000), 42);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_XlogLineToFile)->Threads(1)->Threads(4)->UseRealTime();

void BM_PlainBufferedWrite(benchmark::State& state)
{
    const std::string& line = sampleLine();
    const std::string path = benchDir() + "/plain.log";
    FILE* f = fopen(path.c_str(), "wb");
    for (auto _ : state)
        fwrite(line.data(), 1, line.size(), f);
    fclose(f);
    unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_PlainBufferedWrite);

void BM_PlainWriteSyscall(benchmark::State& state)
{
    const std::string& line = sampleLine();
    const std::string path = benchDir() + "/syscall.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_PlainWriteSyscall);

void BM_XlogDisabled(benchmark::State& state)
{
    logPath();
    int64_t i = 0;
    for (auto _ : state)
        XLOGV(XLOG_MOD_PLR, "frame {} delivered to the renderer in {} us", i++, 42);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_XlogDisabled);

} // namespace
