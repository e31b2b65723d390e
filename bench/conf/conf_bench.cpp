// Load and commit of a full configuration file, against the raw file calls
// moving the same bytes.
//
// The file: every global property and eight instances (149 + 8 * 60 = 629
// entries, about 25 KB). Figures to compare within one run:
//   BM_ConfReload       / BM_RawRead               parse cost of a load
//   BM_ConfCommit       / BM_RawWriteFsyncRename   commit cost (the commit flushes)
//   BM_RawWriteFsyncRename / BM_RawWriteRename     what the flush itself costs
// CONF_BENCH_DIR picks the folder (default: the system temporary folder);
// the flush depends heavily on the file system under it.
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_W; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

struct Fixture {
    fs::path dir;
    std::string path;
    std::string bytes; // the file as the store writes it

    Fixture()
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        const char* base = std::getenv("CONF_BENCH_DIR");
        std::string tmpl
            = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "confbench-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        setenv("KBO_ROOT", tmpl.c_str(), 1);
        path = (dir / "kestrabox.conf").string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fclose(f);
        if (confInit(path, false, false) != 0)
            std::abort();
        for (int i = 0; i < 8; ++i) {
            const std::string inst = "Pie64_" + std::to_string(i);
            confSetString("kbo.instance." + inst + ".android_id", "a1b2c3d4e5f60718");
            confSetI32("kbo.instance." + inst + ".dpi", 240 + i);
        }
        confSetString("kbo.guid", "6f1c2a4e-7d3b-4b8e-9a5f-0c1d2e3f4a5b");
        if (confCommit() != 0 || confReload() != 0)
            std::abort();
        bytes = readAll(path);
    }
    ~Fixture()
    {
        confFini();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string readAll(const std::string& p)
    {
        std::string out;
        const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fd);
        return out;
    }

    void rawWrite(bool flush) const
    {
        const std::string temp = path + "-raw";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        if (flush)
            fsync(fd);
        close(fd);
        rename(temp.c_str(), (dir / "raw.conf").c_str());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ConfReload(benchmark::State& state)
{
    fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(confReload());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes.size()));
}
BENCHMARK(BM_ConfReload);

void BM_RawRead(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::readAll(f.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_RawRead);

// One changed key a commit, as a settings page does.
void BM_ConfCommit(benchmark::State& state)
{
    fixture();
    int i = 0;
    for (auto _ : state) {
        confSetI32("kbo.mim_win_x", ++i);
        if (confCommit() != 0)
            state.SkipWithError("commit failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes.size()));
}
BENCHMARK(BM_ConfCommit);

void BM_RawWriteFsyncRename(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.rawWrite(true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_RawWriteFsyncRename);

void BM_RawWriteRename(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.rawWrite(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_RawWriteRename);

} // namespace
