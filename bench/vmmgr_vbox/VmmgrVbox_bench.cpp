// copyMedium, the disk copy of instance clones, against a plain copy loop
// moving the same bytes in the same 1 MiB chunks.
//
// The image: 64 MiB. copyMedium ends with the runtime writing the copy's new
// identifier into its header and syncing the file to disk, so its like-for-like
// baseline is BM_RawChunkCopyFlushed: the same read/write loop, then one
// fsync of the target before it is closed. BM_RawChunkCopy (no fsync) shows
// what the flush itself costs. Figures to compare within one run:
//   BM_CopyMedium / BM_RawChunkCopyFlushed   what progress, cancel checks,
//                                            the size check and the new
//                                            identifier add to a synced copy
//   BM_RawChunkCopyFlushed / BM_RawChunkCopy the flush
// VMMGR_BENCH_DIR picks the folder (default: the system temporary folder).
#include "vmmgr/vbox/VmmgrGlue.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"

#include "krel/KrelCapi.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageBytes = 64u << 20;
constexpr size_t kChunk = 1u << 20;

int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_W; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

struct Fixture {
    fs::path dir;
    std::string source, target;

    Fixture()
    {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        const char* base = std::getenv("VMMGR_BENCH_DIR");
        std::string tmpl
            = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "vboxbench-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        setenv("KBO_ROOT", tmpl.c_str(), 1);
        char self[PATH_MAX] = {};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
            std::abort();
        const fs::path install = fs::path(self).parent_path().parent_path() / "install";
        setenv("KBO_INSTALL_DIR", install.c_str(), 0);
        const fs::path data = dir / "data";
        fs::create_directories(data / "Engine" / "Manager");
        std::ofstream(data / "Engine" / "Manager" / "KrelGlobal.xml") << "<KrelGlobal version=\"1\"/>\n";
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, install.string());
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
        xregWriteString(
            XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE, install.string());
        VmmgrHypervisorVbox::init();

        source = (dir / "a.vhdx").string();
        target = (dir / "b.vhdx").string();
        std::string image = "KRELVD1\nuuid=" + vmmgrVboxNewUuid() + "\nformat=VHDX\n";
        image.resize(kImageBytes, '\x5a');
        std::ofstream(source, std::ios::binary) << image;
    }
    ~Fixture()
    {
        vmmgrGlueTerm();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_CopyMedium(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (VmmgrHypervisorVbox::copyMedium(f.source, f.target) != 0)
            state.SkipWithError("copyMedium failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_CopyMedium)->Unit(benchmark::kMillisecond);

void RawChunkCopy(benchmark::State& state, bool flush)
{
    Fixture& f = fixture();
    std::vector<char> chunk(kChunk);
    for (auto _ : state) {
        const int in = open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(f.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ssize_t n;
        while ((n = read(in, chunk.data(), kChunk)) > 0) {
            if (write(out, chunk.data(), static_cast<size_t>(n)) != n)
                state.SkipWithError("write failed");
        }
        if (flush && fsync(out) != 0)
            state.SkipWithError("fsync failed");
        close(in);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

void BM_RawChunkCopy(benchmark::State& state) { RawChunkCopy(state, false); }
BENCHMARK(BM_RawChunkCopy)->Unit(benchmark::kMillisecond);

void BM_RawChunkCopyFlushed(benchmark::State& state) { RawChunkCopy(state, true); }
BENCHMARK(BM_RawChunkCopyFlushed)->Unit(benchmark::kMillisecond);

} // namespace
