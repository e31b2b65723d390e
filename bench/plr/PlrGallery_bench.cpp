// The media gallery's scan at start-up: 100 clips (50 recordings, 50
// moments, each with its comment and its thumbnail) listed into the item
// model and sorted by the grid's proxy, against the same metadata probes of
// the same 100 files run bare, one after the other. The probe is the
// recorder's (Debian's ffmpeg printing the file's description); the ratio
// of the two is what the scan adds around the probes. One iteration is one
// whole scan. The suite's smoke run (KBO_BENCH_SMOKE) scans 4 clips.
//
//   BM_GalleryScan    populateModel over the two folders (the scan on
//                     the calling thread, as the UI set-up once ran it)
//   BM_GalleryStartUp startScan: what the UI set-up now waits for (the
//                     listing; the probes run on a worker, waited for
//                     outside the timing); counters gui_ms = the GUI
//                     thread's CPU time from startScan until the last item
//                     is in the list (taking the answers as they come, the
//                     list's insertions and the grid's filtering), inserts
//                     = the list's insertions
//   BM_BareProbes     getVideoMetadata of each of the 100 files
//
// KBO_BENCH_CLIPS sets another number of clips (400, 1000: a large gallery).
//
// Counter: items = videos listed (the scan) or probed (bare).

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// Its own namespace: the benchmark files of a binary compile as one unit.
namespace PlrGallery_bench {

namespace fs = std::filesystem;

namespace {

// A hundred clips; four in the suite's smoke run, which only checks that
// the benchmarks start.
const int kClips = std::getenv("KBO_BENCH_SMOKE") ? 4
    : std::getenv("KBO_BENCH_CLIPS")              ? std::max(1, std::atoi(std::getenv("KBO_BENCH_CLIPS")))
                                                  : 100;

QCoreApplication* app()
{
    static QCoreApplication* a = [] {
        static int argc = 1;
        static char name[] = "plr_bench";
        static char* argv[] = { name, nullptr };
        return QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    }();
    return a;
}

bool makeClip(const fs::path& path, const std::string& comment)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-metadata", QString::fromStdString("comment=" + comment),
            QString::fromStdString(path.string()) });
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// The two folders with the 100 clips, made once; empty when ffmpeg failed.
const std::vector<std::string>& clips()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        char pattern[] = "/tmp/plr-gallery-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            return out;
        PlrMediaFolders f;
        f.recordingsDir = fs::path(made) / "KestraBox-Bench";
        f.momentsDir = f.recordingsDir / "Moments";
        fs::create_directories(f.momentsDir);
        const fs::path recording = fs::path(made) / "recording.mp4";
        const fs::path moment = fs::path(made) / "moment.mp4";
        if (!makeClip(recording, R"({"mode":"fullRecording"})") || !makeClip(moment, R"({"mode":"moments"})"))
            return out;
        for (int i = 0; i < kClips; ++i) {
            const bool isMoment = i % 2 == 1;
            const fs::path dir = isMoment ? f.momentsDir : f.recordingsDir;
            const std::string stem = (isMoment ? "moment-" : "Recording-") + std::to_string(i);
            fs::copy_file(isMoment ? moment : recording, dir / (stem + ".mp4"));
            fs::copy_file(isMoment ? moment : recording, dir / (stem + ".jpg")); // a file is enough
            out.push_back((dir / (stem + ".mp4")).string());
        }
        plrSetMediaFolders(f);
        return out;
    }();
    return paths;
}

// Times scan(gallery) over the clips, a fresh gallery an iteration.
template <typename Scan> void timeGallery(benchmark::State& state, Scan scan)
{
    app();
    if (clips().size() != size_t(kClips)) {
        state.SkipWithError("ffmpeg made no clips");
        return;
    }
    PlrScreenRecord recorder;
    int listed = 0;
    for (auto _ : state) {
        MediaGalleryBackend gallery;
        gallery.setMetadataProbe([&](const std::string& path) { return recorder.getVideoMetadata(path); });
        scan(state, gallery);
        listed = gallery.itemModel().rowCount();
    }
    if (listed != kClips)
        state.SkipWithError("the scan did not list every clip");
    state.counters["items"] = listed;
}

void BM_GalleryScan(benchmark::State& state)
{
    timeGallery(state, [](benchmark::State&, MediaGalleryBackend& gallery) { gallery.populateModel(); });
}
BENCHMARK(BM_GalleryScan)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread, ms.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_GalleryStartUp(benchmark::State& state)
{
    double guiMs = 0;
    int inserts = 0;
    timeGallery(state, [&](benchmark::State& s, MediaGalleryBackend& gallery) {
        QObject::connect(&gallery.itemModel(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
        const double cpu = threadCpuMs();
        gallery.startScan();
        // Only the GUI thread's part is timed: the wait for the worker is not.
        s.PauseTiming();
        QEventLoop loop;
        QObject::connect(&gallery, &MediaGalleryBackend::scanFinished, &loop, &QEventLoop::quit);
        if (!gallery.scanDone())
            loop.exec();
        guiMs = threadCpuMs() - cpu;
        s.ResumeTiming();
    });
    state.counters["gui_ms"] = guiMs;
    state.counters["inserts"] = inserts;
}
BENCHMARK(BM_GalleryStartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareProbes(benchmark::State& state)
{
    app();
    if (clips().size() != size_t(kClips)) {
        state.SkipWithError("ffmpeg made no clips");
        return;
    }
    PlrScreenRecord recorder;
    int probed = 0;
    for (auto _ : state) {
        probed = 0;
        for (const std::string& path : clips())
            probed += recorder.getVideoMetadata(path).count("comment") ? 1 : 0;
    }
    state.counters["items"] = probed;
}
BENCHMARK(BM_BareProbes)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace PlrGallery_bench
