// Frames into Debian's ffmpeg while moments are recorded: the renderer's
// frames (RGBA, 30 a second, for 4 s; 1 s in the smoke run) through the
// recorder's frame sink, its queue and writer into ffmpeg writing 2-second
// segments, against the same frames written straight into a pipe of the
// same ffmpeg with the same arguments, at 1280x720 and 1920x1080. One
// iteration is one run.
//
//   BM_MomentRecorder/W/H   the recorder in moment mode (frames it cannot
//                           hand on in time are dropped, never piled up)
//   BM_BarePipe/W/H         one thread writing each frame into ffmpeg's
//                           standard input as it comes (a frame waits for
//                           the pipe; a frame late by a whole period counts
//                           as dropped)
//   BM_LiveRecording/W/H/R/F a one-file recording at the output rate R
//                           of 600 frames handed in F a second (the
//                           renderer hands 30 whatever R; F = R is how it
//                           once did), with the encoder's live speed for
//                           this machine; F = 0: a still screen for the
//                           same 20 s (one picture, which the renderer
//                           hands again for all its slots when the capture
//                           ends)
//
// KBO_BENCH_FFMPEG runs the recordings with another program in ffmpeg's
// place: bench/plr/slow-ffmpeg.sh is an encoder that cannot keep up (it
// takes the frames at half of real time). With it BM_LiveRecording shows
// what a stop does to a recording whose encoder is behind: length 1 (the
// file whole) and a wait as long as the encoder needs.
//
// Counters: fps = frames written into ffmpeg a second of the run; dropped =
// frames that did not reach ffmpeg; length = the file's length over the
// time recorded (1 when it plays as long as it was recorded); wait = the
// seconds from the stop until the file is complete (ffmpeg has ended).

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 30;
// The suite's smoke run (KBO_BENCH_SMOKE) records 1 s once a size.
const bool kSmoke = std::getenv("KBO_BENCH_SMOKE") != nullptr;
const int kSeconds = kSmoke ? 1 : 4;

QCoreApplication* app()
{
    static QCoreApplication* a = [] {
        static int argc = 1;
        static char name[] = "plr_bench";
        static char* argv[] = { name, nullptr };
        return new QCoreApplication(argc, argv);
    }();
    return a;
}

// The player as a recording sees it: a frame buffer of the benchmark's size.
class BenchHost final : public RecNullHost {
public:
    RecSession session() override { return { "Bench", width, height, 0 }; }
    bool momentsSignedIn() override { return true; }
    int32_t width = 0, height = 0;
};

fs::path folders()
{
    static const fs::path root = [] {
        char pattern[] = "/tmp/plr-record-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return fs::path(made ? made : "/tmp/plr-record-bench");
    }();
    PlrMediaFolders f;
    f.recordingsDir = root / "KestraBox-Bench";
    f.momentsDir = f.recordingsDir / "Moments";
    plrSetMediaFolders(f);
    return f.recordingsDir;
}

RecordOptions momentOptions(int w, int h)
{
    RecordOptions o;
    o.momentDuration = 3;
    o.segmentTime = 2;
    o.preset = -1;
    o.width = w, o.height = h, o.bitrate = w >= 1920 ? 8000 : 4500, o.fps = kFps;
    return o;
}

// A frame whose bytes change each time (an encoder sees motion).
void paint(std::vector<uint8_t>& frame, uint32_t n)
{
    for (size_t i = 0; i < frame.size(); i += 4096)
        frame[i] = uint8_t(n + i);
}

void BM_MomentRecorder(benchmark::State& state)
{
    app();
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    const int w = int(state.range(0)), h = int(state.range(1));
    BenchHost host;
    host.width = w;
    host.height = h;
    recSetHost(&host);
    folders();
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4, 0x40);
    double fps = 0, dropped = 0;
    for (auto _ : state) {
        PlrScreenRecord r;
        if (!r.init(momentOptions(w, h)) || !r.start()) {
            state.SkipWithError("the recorder did not start");
            break;
        }
        const auto begin = Clock::now();
        uint32_t n = 0;
        for (; n < uint32_t(kFps * kSeconds); ++n) {
            paint(frame, n);
            r.onPixels(frame.data(), uint32_t(frame.size()), 1, n + 1);
            std::this_thread::sleep_until(begin + std::chrono::microseconds(1000000 / kFps) * (n + 1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        r.stop();
        while (!r.writerIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const PlrScreenRecord::FrameCounts counts = r.lastFrameCounts();
        fps = counts.wrote / seconds;
        dropped = double(n - counts.wrote);
    }
    recSetHost(nullptr);
    state.counters["fps"] = fps;
    state.counters["dropped"] = dropped;
}

void BM_BarePipe(benchmark::State& state)
{
    app();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    const int w = int(state.range(0)), h = int(state.range(1));
    BenchHost host;
    host.width = w;
    host.height = h;
    recSetHost(&host);
    const fs::path dir = folders() / "Bare";
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4, 0x40);
    double fps = 0, dropped = 0;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The recorder's own arguments for this size, so both runs encode alike.
        PlrScreenRecord r;
        r.init(momentOptions(w, h));
        const QStringList args
            = r.recordArguments(w, h, 0, QString::fromStdString((dir / "zq5_seg_%Y%m%d%H%M%S.mp4").string()));
        std::vector<std::string> keep { ffmpeg.toStdString(), "-loglevel", "error" };
        for (const QString& a : args)
            keep.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& s : keep)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        if (rc != 0) {
            close(fds[1]);
            state.SkipWithError("ffmpeg did not start");
            break;
        }
        const auto begin = Clock::now();
        const auto period = std::chrono::microseconds(1000000 / kFps);
        uint32_t written = 0, late = 0;
        for (uint32_t n = 0; n < uint32_t(kFps * kSeconds); ++n) {
            // A frame whose slot has passed by a whole period is not written.
            if (Clock::now() > begin + period * (n + 1)) {
                ++late;
                continue;
            }
            paint(frame, n);
            size_t done = 0;
            while (done < frame.size()) {
                const ssize_t k = write(fds[1], frame.data() + done, frame.size() - done);
                if (k <= 0)
                    break;
                done += size_t(k);
            }
            ++written;
            std::this_thread::sleep_until(begin + period * (n + 1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        close(fds[1]);
        waitpid(pid, nullptr, 0);
        fps = written / seconds;
        dropped = late;
    }
    recSetHost(nullptr);
    state.counters["fps"] = fps;
    state.counters["dropped"] = dropped;
}

// The length of a video in seconds (ffprobe), 0 when unknown.
double videoSeconds(const fs::path& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
            QString::fromStdString(path.string()) });
    if (!p.waitForFinished(60000))
        return 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

void BM_LiveRecording(benchmark::State& state)
{
    app();
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    const int w = int(state.range(0)), h = int(state.range(1)), rate = int(state.range(2)),
              feed = int(state.range(3));
    const uint32_t frames = kSmoke ? 30 : 600;
    if (const char* program = std::getenv("KBO_BENCH_FFMPEG"))
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromLocal8Bit(program));
    BenchHost host;
    host.width = w;
    host.height = h;
    recSetHost(&host);
    const fs::path dir = folders();
    std::vector<uint8_t> frame(size_t(w) * size_t(h) * 4, 0x40);
    double dropped = 0, length = 0, fps = 0, wait = 0;
    for (auto _ : state) {
        PlrScreenRecord r;
        RecordOptions o;
        o.momentDuration = 0;
        o.preset = -1;
        o.width = w, o.height = h, o.bitrate = w >= 1920 ? 8000 : 4500, o.fps = rate;
        if (!r.init(o) || !r.start()) {
            state.SkipWithError("the recorder did not start");
            break;
        }
        const auto begin = Clock::now();
        if (feed == 0) {
            r.onPixels(frame.data(), uint32_t(frame.size()), 1, 1);
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(1000 * frames / kFps));
            r.onPixels(frame.data(), uint32_t(frame.size()), frames - 1, frames);
        }
        const auto period = std::chrono::nanoseconds(1000000000 / std::max(feed, 1));
        for (uint32_t n = 0; feed > 0 && n < frames; ++n) {
            paint(frame, n);
            r.onPixels(frame.data(), uint32_t(frame.size()), 1, n + 1);
            std::this_thread::sleep_until(begin + period * (n + 1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const auto stopped = Clock::now();
        r.stop();
        while (!r.writerIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wait = std::chrono::duration<double>(Clock::now() - stopped).count();
        const PlrScreenRecord::FrameCounts counts = r.lastFrameCounts();
        dropped = counts.dropped;
        fps = counts.wrote / seconds;
        length = videoSeconds(dir / "Temp" / "zq5_video.mp4") / seconds;
    }
    recSetHost(nullptr);
    state.counters["fps"] = fps;
    state.counters["dropped"] = dropped;
    state.counters["length"] = length;
    state.counters["wait"] = wait;
}

} // namespace

BENCHMARK(BM_LiveRecording)
    ->Args({ 1280, 720, 60, 60 })
    ->Args({ 1280, 720, 60, 30 })
    ->Args({ 1920, 1080, 30, 30 })
    ->Args({ 1920, 1080, 60, 60 })
    ->Args({ 1920, 1080, 60, 30 })
    ->Args({ 960, 540, 15, 15 })
    ->Args({ 960, 540, 15, 30 })
    ->Args({ 1280, 720, 30, 0 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_MomentRecorder)
    ->Args({ 1280, 720 })
    ->Args({ 1920, 1080 })
    ->Iterations(kSmoke ? 1 : 2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_BarePipe)
    ->Args({ 1280, 720 })
    ->Args({ 1920, 1080 })
    ->Iterations(kSmoke ? 1 : 2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
