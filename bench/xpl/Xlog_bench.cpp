// Logger cost: one enabled XLOGI line (a "{}" message with two numbers,
// about 130 bytes with its head) written to the log file by the calling
// thread, against writing the same bytes with plain buffered stdio (fwrite
// to a FILE*) and with one plain write() per line. The ratio
// BM_XlogLineToFile / BM_PlainBufferedWrite is the logger's price over the
// cheapest way to put the same bytes in a file; BM_PlainWriteSyscall shows
// how much of it is the one write() per line the logger is built on (no
// queue, no background writer). BM_XlogDisabled is the call-site cost of a
// message whose level is off.
//
// BM_XlogThinLeftOut is the price of a line that the thinning of repeated
// lines (XLOG_THIN) leaves out, beside BM_XlogDisabled's; BM_XlogThinWritten
// that of one it lets through (a window of its own each line), beside
// BM_XlogLineToFile's.
//
// BM_XlogOverWrite gives the logger's price over that write() as one figure,
// measured in the same run: each iteration writes a batch of log lines and a
// batch of plain write()s of the same bytes to a file of its own, in turn,
// and the counter "ratio" is the logger's thread CPU time over the plain
// writes' ("ratio_real" the same in wall-clock time, which the machine's
// load makes noisier). With several threads every thread does the same on
// the shared files.
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

int64_t nowNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return int64_t { ts.tv_sec } * 1000000000 + ts.tv_nsec;
}

void BM_XlogOverWrite(benchmark::State& state)
{
    constexpr int kBatch = 64;
    const std::string& line = sampleLine();
    static const int plainFd = [] {
        const std::string path = benchDir() + "/paired.log";
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }();
    if (plainFd < 0) {
        state.SkipWithError("cannot open the plain file");
        return;
    }
    int64_t logCpu = 0, plainCpu = 0, logReal = 0, plainReal = 0;
    int64_t i = 0;
    bool logFirst = true;
    for (auto _ : state) {
        // The order alternates, so that neither side always runs on a cache
        // the other has warmed.
        for (int side = 0; side < 2; ++side) {
            const bool logSide = (side == 0) == logFirst;
            const int64_t cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID), real0 = nowNs(CLOCK_MONOTONIC);
            if (logSide) {
                for (int k = 0; k < kBatch; ++k)
                    XLOGI(XLOG_MOD_PLR, "frame {} delivered to the renderer in {} us",
                        100000 + (i++ % 900000), 42);
            } else {
                for (int k = 0; k < kBatch; ++k)
                    benchmark::DoNotOptimize(write(plainFd, line.data(), line.size()));
            }
            const int64_t cpu = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0, real = nowNs(CLOCK_MONOTONIC) - real0;
            (logSide ? logCpu : plainCpu) += cpu;
            (logSide ? logReal : plainReal) += real;
        }
        logFirst = !logFirst;
    }
    const auto perThread = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgThreads); };
    state.counters["ratio"] = perThread(plainCpu > 0 ? double(logCpu) / double(plainCpu) : 0);
    state.counters["ratio_real"] = perThread(plainReal > 0 ? double(logReal) / double(plainReal) : 0);
    const double lines = double(state.iterations()) * kBatch;
    state.counters["log_ns"] = perThread(lines > 0 ? double(logCpu) / lines : 0);
    state.counters["write_ns"] = perThread(lines > 0 ? double(plainCpu) / lines : 0);
}
BENCHMARK(BM_XlogOverWrite)->Threads(1)->Threads(4);

void BM_XlogDisabled(benchmark::State& state)
{
    logPath();
    int64_t i = 0;
    for (auto _ : state)
        XLOGV(XLOG_MOD_PLR, "frame {} delivered to the renderer in {} us", i++, 42);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_XlogDisabled);

void BM_XlogThinLeftOut(benchmark::State& state)
{
    logPath();
    if (state.thread_index() == 0) {
        xlogThinReset();
        truncate(logPath().c_str(), 0);
    }
    int64_t i = 0;
    for (auto _ : state)
        XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_I, "frame {} delivered to the renderer in {} us", i++, 42);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_XlogThinLeftOut)->Threads(1)->Threads(4)->UseRealTime();

// The same through a source object that several threads share (a device's
// guest errors).
void BM_XlogLimitedLeftOut(benchmark::State& state)
{
    logPath();
    static XlogLimit limit;
    if (state.thread_index() == 0) {
        limit.reset();
        truncate(logPath().c_str(), 0);
    }
    int64_t i = 0;
    for (auto _ : state)
        XLOG_LIMITED(
            limit, XLOG_MOD_PLR, XLOG_LEVEL_I, "frame {} delivered to the renderer in {} us", i++, 42);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_XlogLimitedLeftOut)->Threads(1)->Threads(4)->UseRealTime();

// A clock that moves a window on at each look.
std::atomic<int64_t> gThinNow { 0 };
int64_t nextWindow() { return gThinNow.fetch_add(XLOG_THIN_WINDOW_MS * 1000) + XLOG_THIN_WINDOW_MS * 1000; }

void BM_XlogThinWritten(benchmark::State& state)
{
    const size_t bytes = sampleLine().size();
    truncate(logPath().c_str(), 0);
    xlogThinReset();
    xlogThinSetClockForTest(nextWindow);
    int64_t i = 0;
    for (auto _ : state)
        XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_I, "frame {} delivered to the renderer in {} us",
            100000 + (i++ % 900000), 42);
    xlogThinSetClockForTest(nullptr);
    xlogThinReset();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_XlogThinWritten);

} // namespace
