// Merging a newer scheme file into the user's copy, at 4,000 and 12,000
// schemes, against the two file saves the merge makes.
//
// The user's copy holds N/2 schemes of their own and N/2 built-in ones; the
// newer file brings N built-in schemes whose names differ from the old ones
// only in letter case (so every name is compared without case). A merge
// drops the old built-in schemes, keeps the user's, puts the new ones in
// front, carries the selection, then saves the new file as the shipped copy
// and the result as the user's copy (N + N/2 schemes).
//
//   KmmMerge/N       kmmMergeAndSetActiveCfg
//   KmmMergeSaves/N  the two saves alone: the same files, the same sizes
//
// Both report schemes per second (items) and a fitted complexity: a merge
// linear in the number of schemes keeps its rate from 4,000 to 12,000 and
// its ratio to the saves. (The quadratic merge this replaced took 3.9 s at
// 4,000 and 26 s at 12,000.) KMM_BENCH_DIR picks the folder (default: the
// system temporary folder; /dev/shm keeps the disk out of the figures); a
// run of two seconds a size (--benchmark_min_time=2) steadies them.

#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmCloud.h"
#include "utl/UtlDirs.h"
#include "xpl/Xlog.h"
#include "xpl/Xreg.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackage = "com.example.merge";

int quietIsEnabled(int, int level) { return level <= XLOG_LEVEL_E; }
int quietWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

// The data directory in a folder of its own, the package in front, and a
// user's copy on disk (so that the merged result is saved as it is in use).
void setUpOnce()
{
    static const bool done = [] {
        static const XlogFuncs quiet = { quietIsEnabled, quietWrite };
        xlogLibInit(&quiet, "");
        const char* base = std::getenv("KMM_BENCH_DIR");
        std::string tmpl = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "kmmbench-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        setenv("KBO_ROOT", tmpl.c_str(), 1);
        static const fs::path root = tmpl;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        if (!xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, tmpl))
            std::abort();
        utlResetDirCachesForTest();
        return true;
    }();
    (void)done;
}

KmmScheme scheme(const std::string& name, bool builtIn)
{
    KmmScheme s;
    s.Name = name;
    s.BuiltIn = builtIn;
    return s;
}

// The newer file: n built-in schemes "B0".."B<n-1>".
KmmCfg fresh(size_t n)
{
    KmmCfg cfg;
    kmmCfgInit(cfg);
    cfg.package = kPackage;
    for (size_t k = 0; k < n; ++k)
        cfg.schemes.push_back(scheme("B" + std::to_string(k), true));
    return cfg;
}

// The user's copy before the merge: n/2 of the user's own schemes and n/2
// built-in ones "b0".. (the new file's names in lower case), "b0" selected.
KmmCfg users(size_t n)
{
    KmmCfg cfg;
    kmmCfgInit(cfg);
    cfg.package = kPackage;
    for (size_t k = 0; k < n / 2; ++k)
        cfg.schemes.push_back(scheme("b" + std::to_string(k), true));
    for (size_t k = 0; k < n / 2; ++k)
        cfg.schemes.push_back(scheme("Mine" + std::to_string(k), false));
    cfg.schemes.front().Selected = true;
    cfg.selectedIndex = 0;
    return cfg;
}

// Makes the user's copy of n schemes the package's active cfg.
void activate(size_t n)
{
    kmmResetForTest();
    kmmSetTimerForTest([](int64_t, std::function<void()>) {}); // the "recently shown" flag's timer
    kmmOnActivityDisplayed(kPackage);
    // Only that it exists counts: the merge saves its result there.
    fs::create_directories(kmmUserCfgPath(kPackage).parent_path());
    std::ofstream(kmmUserCfgPath(kPackage)) << "{}";
    KmmCfg cfg = users(n);
    if (kmmSetActiveCfg(cfg, false) != 0)
        std::abort();
}

void merge(benchmark::State& state)
{
    setUpOnce();
    const size_t n = static_cast<size_t>(state.range(0));
    const KmmCfg newer = fresh(n);
    for (auto _ : state) {
        state.PauseTiming();
        activate(n);
        KmmCfg copy = newer;
        state.ResumeTiming();
        if (kmmMergeAndSetActiveCfg(std::move(copy), kPackage, false) != 0)
            state.SkipWithError("the merge failed");
    }
    const KmmCfg merged = kmmGetActiveCfgCopy();
    if (merged.schemes.size() != n + n / 2 || !merged.schemes.at(n - 1).Selected)
        state.SkipWithError("the merge did not keep the user's schemes and the selection");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(merge)
    ->Name("KmmMerge")
    ->Arg(4000)
    ->Arg(12000)

    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void saves(benchmark::State& state)
{
    setUpOnce();
    const size_t n = static_cast<size_t>(state.range(0));
    KmmCfg newer = fresh(n);
    KmmCfg merged = fresh(n);
    for (KmmScheme& s : users(n).schemes)
        if (!s.BuiltIn)
            merged.schemes.push_back(std::move(s));
    fs::create_directories(kmmUserCfgPath(kPackage).parent_path());
    for (auto _ : state) {
        if (kmmCfgSaveToFile(newer, kmmShippedCfgPath(kPackage), false) != 0
            || kmmCfgSaveToFile(merged, kmmUserCfgPath(kPackage), false) != 0)
            state.SkipWithError("a save failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(saves)
    ->Name("KmmMergeSaves")
    ->Arg(4000)
    ->Arg(12000)

    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
