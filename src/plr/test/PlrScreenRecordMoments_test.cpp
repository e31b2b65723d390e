// The recorder's moments: matching segments to moments, pruning and
// dispatch on a clock the test sets and segment files named as ffmpeg names
// them (a script plays ffmpeg and journals its jobs); the two handlings
// racing; the cutting, merging and mixing jobs and the folder routines on
// clips made by Debian's ffmpeg; the encoder probe; and a moment recorded
// end to end from frames and sound fed at their real pace.
#include "PlrBackendEnv.h"
#include "PlrTestUtil.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"

#include "aud/AudRecord.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestWait.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrScreenRecordMoments_test {

namespace fs = std::filesystem;

namespace {

// Plays ffmpeg: a recording reads its input away; every job is journalled
// one line ("$*") into "jobs" beside the script, a concat list's lines
// after it, and its output (the last argument) is made.
constexpr char kJobsFfmpeg[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
case " $* " in *" pipe:0 "*) exec cat >/dev/null ;; esac
echo "$*" >> "$dir/jobs"
for a; do case "$a" in *concat.txt) cat "$a" >> "$dir/jobs" ;; esac; done
for last; do :; done
printf 'made by %s\n' "$*" > "$last"
)sh";

// The journalling ffmpeg of above, except that it cannot add a sound (a
// ".wav" input): that job fails and makes nothing.
constexpr char kNoMixFfmpeg[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
case " $* " in *" pipe:0 "*) exec cat >/dev/null ;; esac
echo "$*" >> "$dir/jobs"
case " $* " in *".wav "*) exit 1 ;; esac
for last; do :; done
printf 'made by %s\n' "$*" > "$last"
)sh";

PlrMediaFolders privateFolders()
{
    plrTestPrivateHome();
    return plrTestMediaFolders();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
    return out;
}

// The saved recordings ("Recording-" + time + ".mp4") in the recordings folder.
std::vector<fs::path> savedRecordings(const PlrMediaFolders& folders)
{
    std::vector<fs::path> out;
    for (const std::string& name : namesIn(folders.recordingsDir))
        if (name.starts_with("Recording-") && name.ends_with(".mp4"))
            out.push_back(folders.recordingsDir / name);
    return out;
}

QDateTime at(const char* hhmmss, int ms = 0)
{
    return QDateTime::fromString(QStringLiteral("20260315") + QString::fromLatin1(hhmmss), "yyyyMMddhhmmss")
        .addMSecs(ms);
}

// A recorder in moment mode (L 30, S 10) whose ffmpeg is the journalling
// script and whose watcher never looks unless told (the test hands over
// each notice),
// recording since 12:00:00 on the test's clock.
struct MomentRig {
    explicit MomentRig(const char* ffmpeg = kJobsFfmpeg, int watchPollMs = 3600 * 1000)
        : folders(privateFolders())
        , script(kboTestWriteScript("ffmpeg", ffmpeg))
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        PlrRecordTimes times;
        times.watchPollMs = watchPollMs;
        plrSetRecordTimesForTest(times);
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
        plrGlobals().fbWidth = 64;
        plrGlobals().fbHeight = 48;
        clock = at("120000");
        recorder.setClockForTest([this] { return clock; });
        QObject::connect(
            &recorder, &PlrScreenRecord::momentCompleted, &recorder,
            [this](int id, const std::string& path) {
                std::lock_guard lock(mutex);
                completed.emplace_back(id, path);
            },
            Qt::DirectConnection);
        QObject::connect(
            &recorder, &PlrScreenRecord::recordStopped, &recorder, [this] { ++stopped; },
            Qt::DirectConnection);
        // An earlier recording that never ended left its segment and a
        // work file behind: the start empties both folders of them.
        kboTestWriteFile(segments() / "zq5_seg_20260315115950.mp4", "left over");
        kboTestWriteFile(temp() / "zq5_seg_20260315115950.mp4", "left over");
        RecordOptions o;
        o.preset = -1;
        o.width = 64, o.height = 48, o.bitrate = 300, o.fps = 30;
        EXPECT_TRUE(recorder.init(o));
        EXPECT_TRUE(recorder.start());
    }
    ~MomentRig()
    {
        if (recorder.isRecording())
            recorder.stop();
        for (int i = 0; i < 600 && stopped.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PlrScreenRecord::setFfmpegProgramForTest({});
        plrSetRecordTimesForTest({});
    }
    fs::path segments() const { return folders.recordingsDir / "Segments"; }
    fs::path temp() const { return folders.recordingsDir / "Temp"; }
    // The segment ffmpeg opens at that time.
    std::string segment(const char* hhmmss)
    {
        const std::string name = "zq5_seg_20260315" + std::string(hhmmss) + ".mp4";
        kboTestWriteFile(segments() / name, std::string("video from ") + hhmmss);
        return name;
    }
    int moment(const QDateTime& t)
    {
        clock = t;
        return recorder.addMoment();
    }
    std::vector<std::string> jobs()
    {
        const fs::path path = script.parent_path() / "jobs";
        std::vector<std::string> out
            = fs::exists(path) ? lines(kboTestReadFile(path)) : std::vector<std::string> {};
        fs::remove(path);
        return out;
    }
    std::vector<std::pair<int, std::string>> done()
    {
        std::lock_guard lock(mutex);
        return completed;
    }

    PlrMediaFolders folders;
    fs::path script;
    QDateTime clock;
    PlrScreenRecord recorder;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> completed;
    std::atomic<int> stopped { 0 };
};

// Plays an ffmpeg whose jobs never end; each journals its process id into
// "hung" first.
constexpr char kHangingFfmpeg[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
case " $* " in *" pipe:0 "*) exec cat >/dev/null ;; esac
echo $$ >> "$dir/hung"
exec sleep 600
)sh";

bool has(const std::vector<std::string>& jobs, const std::string& text)
{
    return std::any_of(
        jobs.begin(), jobs.end(), [&](const std::string& j) { return j.find(text) != std::string::npos; });
}

} // namespace

TEST(PlrScreenRecordMoments, SegmentNamesCarryTheirLocalStartAndSortByIt)
{
    EXPECT_EQ(plrSegmentStamp("zq5_seg_20240305140709.mp4"),
        QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::LocalTime));
    EXPECT_LT(plrSegmentStamp("zq5_seg_20240305140659.mp4"), plrSegmentStamp("zq5_seg_20240305140709.mp4"));
    for (const char* bad : { "zq5_seg_2024030514070.mp4", "zq5_seg_2024030514x709.mp4",
             "zq5_seg_20241305140709.mp4", "other_20240305140709.mp4", "zq5_seg_.mp4", "" })
        EXPECT_FALSE(plrSegmentStamp(QString::fromLatin1(bad)).isValid()) << bad;
}

TEST(PlrScreenRecordMoments, AMomentTakesTheSegmentsOfItsSpanOnceTheyAreComplete)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig;
    EXPECT_EQ(rig.recorder.filesKept(), 4);
    for (const char* t : { "120000", "120010", "120020", "120030" })
        rig.segment(t);
    const int id = rig.moment(at("120035", 400));
    ASSERT_GT(id, 0);
    EXPECT_EQ(rig.recorder.momentFile(id), "");

    // The moment ends in 12:00:30, which ffmpeg still writes: it waits.
    rig.recorder.handleFileChanged("notice");
    EXPECT_TRUE(rig.done().empty());
    EXPECT_TRUE(rig.jobs().empty());

    // 12:00:40 started: the four segments of 12:00:05.4 to 12:00:35.4 go, in order.
    rig.segment("120040");
    rig.recorder.handleFileChanged("notice");
    const auto done = rig.done();
    ASSERT_EQ(done.size(), 1u);
    const fs::path target = rig.folders.momentsDir / "2026-03-15-120035.mp4";
    EXPECT_EQ(done[0], std::make_pair(id, target.string()));
    EXPECT_EQ(rig.recorder.momentFile(id), target.string());
    const auto jobs = rig.jobs();
    ASSERT_GE(jobs.size(), 5u) << testing::PrintToString(jobs);
    // The merge's list names the copies in Temp, oldest first.
    EXPECT_TRUE(has(jobs, "-f concat -i " + (rig.temp() / "concat.txt").string()));
    const auto first = std::find(jobs.begin(), jobs.end(), "file 'zq5_seg_20260315120000.mp4'");
    ASSERT_NE(first, jobs.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 4),
        (std::vector<std::string> { "file 'zq5_seg_20260315120000.mp4'", "file 'zq5_seg_20260315120010.mp4'",
            "file 'zq5_seg_20260315120020.mp4'", "file 'zq5_seg_20260315120030.mp4'" }));
    // Cut from 5 s (12:00:05.4 after 12:00:00) to 35 s of the merged file.
    EXPECT_TRUE(has(
        jobs, "-i " + (rig.temp() / "zq5_seg_20260315120000.mp4.mp4").string() + " -ss 5 -to 35 -c copy"));
    // No audio was saved: the cut is the moment, copied; its thumbnail made.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(has(jobs, "-i " + target.string() + " -ss 00:00:01 -vframes 1 -q:v 31 "));
    EXPECT_TRUE(fs::exists(rig.folders.momentsDir / "2026-03-15-120035.jpg"));
    // 12:00:00 went once copied; the four newest stay; Temp keeps nothing of the moment.
    EXPECT_EQ(namesIn(rig.segments()),
        (std::set<std::string> { "zq5_seg_20260315120010.mp4", "zq5_seg_20260315120020.mp4",
            "zq5_seg_20260315120030.mp4", "zq5_seg_20260315120040.mp4" }));
    std::set<std::string> temp = namesIn(rig.temp());
    temp.erase("ffmpeg.log");
    EXPECT_TRUE(temp.empty()) << testing::PrintToString(temp);
    EXPECT_TRUE(rig.recorder.pendingMoments().empty());

    // The finished moment is kept: saved again elsewhere, or as it is.
    const fs::path copy = kboTestMakeDir("saved") / "moment.mp4";
    EXPECT_TRUE(rig.recorder.saveMoment(id, ""));
    EXPECT_TRUE(rig.recorder.saveMoment(id, target.string()));
    EXPECT_FALSE(rig.recorder.saveMoment(id + 1, copy.string()));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(rig.recorder.save({ copy.string(), id }));
    EXPECT_EQ(kboTestReadFile(copy), kboTestReadFile(target));
    kboTestWriteFile(copy, "mine");
    EXPECT_FALSE(rig.recorder.saveMoment(id, copy.string())); // never over another file
    EXPECT_EQ(kboTestReadFile(copy), "mine");

    // Handled once only.
    rig.segment("120050");
    rig.recorder.handleFileChanged("notice");
    EXPECT_EQ(rig.done().size(), 1u);
    // A segment of no moment, older than the four newest, is pruned.
    EXPECT_FALSE(fs::exists(rig.segments() / "zq5_seg_20260315120010.mp4"));
}

TEST(PlrScreenRecordMoments, AMomentWhoseSoundCannotBeMixedInIsKeptSilent)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig(kNoMixFfmpeg);
    for (const char* t : { "120000", "120010", "120020", "120030" })
        rig.segment(t);
    const int id = rig.moment(at("120035", 400));
    ASSERT_GT(id, 0);
    const fs::path sound = rig.temp() / "2026-03-15-120035.wav";
    kboTestWriteFile(sound, "the moment's sound");
    rig.segment("120040");
    rig.recorder.handleFileChanged("notice");

    const fs::path target = rig.folders.momentsDir / "2026-03-15-120035.mp4";
    ASSERT_EQ(rig.done(), (std::vector<std::pair<int, std::string>> { { id, target.string() } }));
    const fs::path cut = rig.temp() / "no-audio-2026-03-15-120035.mp4";
    const auto jobs = rig.jobs();
    EXPECT_TRUE(has(jobs, "-i " + cut.string() + " -i " + sound.string() + " -c:v copy -c:a aac"));
    // The mix failed: the cut is the moment, without its sound, and then
    // gets the comment the mix would have given it.
    ASSERT_TRUE(fs::exists(target));
    EXPECT_TRUE(has(jobs,
        "-i " + target.string() + R"( -map 0 -c copy -map_metadata -1 -metadata comment={"mode":"moments"})"))
        << testing::PrintToString(jobs);
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(fs::exists(sound));
}

TEST(PlrScreenRecordMoments, TheMatchingRulesAtTheirEdges)
{
    if (plrTestInChild())
        return;
    XplTestLog log;

    {
        // 12 s into the recording: no segment holds the start; the cut runs
        // from the recording's start for 12 s.
        MomentRig rig;
        rig.segment("120000");
        rig.segment("120010");
        rig.moment(at("120012"));
        rig.segment("120020");
        rig.recorder.handleFileChanged("notice");
        ASSERT_EQ(rig.done().size(), 1u);
        const auto jobs = rig.jobs();
        EXPECT_TRUE(has(jobs, "zq5_seg_20260315120000.mp4.mp4 -ss 0 -to 12 -c copy"))
            << testing::PrintToString(jobs);
        // Fewer than four segments: none is deleted.
        EXPECT_EQ(namesIn(rig.segments()).size(), 3u);
    }
    {
        // ffmpeg opened its first segment 3 s after the start (a busy
        // machine): a moment 2 s in is still made from it, cut from the start.
        MomentRig rig;
        rig.segment("120003");
        const int id = rig.moment(at("120002"));
        rig.recorder.stop();
        for (int i = 0; i < 600 && rig.stopped.load() == 0; ++i)
            QTest::qWait(20);
        const auto done = rig.done();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].first, id);
        const auto jobs = rig.jobs();
        EXPECT_TRUE(has(jobs, "zq5_seg_20260315120003.mp4 -ss 0 -to 2 -c copy"))
            << testing::PrintToString(jobs);
    }
    {
        // A start on a whole-second boundary: the later segment resets the
        // list; the earlier, matched, stays until it is old and unneeded.
        MomentRig rig;
        for (const char* t : { "120000", "120010", "120020", "120030", "120040", "120050" })
            rig.segment(t);
        rig.moment(at("120040"));
        rig.recorder.handleFileChanged("notice");
        ASSERT_EQ(rig.done().size(), 1u);
        const auto jobs = rig.jobs();
        EXPECT_FALSE(has(jobs, "file 'zq5_seg_20260315120000.mp4'")) << testing::PrintToString(jobs);
        EXPECT_TRUE(has(jobs, "file 'zq5_seg_20260315120010.mp4'"));
        EXPECT_TRUE(has(jobs, "file 'zq5_seg_20260315120040.mp4'"));
        EXPECT_TRUE(has(jobs, "zq5_seg_20260315120010.mp4.mp4 -ss 0 -to 30 -c copy"));
        EXPECT_TRUE(fs::exists(rig.segments() / "zq5_seg_20260315120000.mp4"));
        rig.segment("120100");
        rig.recorder.handleFileChanged("notice");
        EXPECT_FALSE(fs::exists(rig.segments() / "zq5_seg_20260315120000.mp4"));
    }
    {
        // Two moments in one segment, two in one second: each its own id,
        // files and cut, the earlier first; names of no valid stamp are
        // never matched.
        MomentRig rig;
        for (const char* t : { "120000", "120010", "120020", "120030", "120040" })
            rig.segment(t);
        kboTestWriteFile(rig.segments() / "zq5_seg_2026031512004x.mp4", "foreign");
        kboTestWriteFile(rig.segments() / "zq5_seg_99999999999999.mp4", "foreign");
        const int a = rig.moment(at("120041", 100));
        const int b = rig.moment(at("120041", 600));
        const int c = rig.moment(at("120043"));
        EXPECT_EQ(std::set<int>({ a, b, c }).size(), 3u);
        // The newest (12:00:40) holds all three ends: they wait.
        rig.recorder.handleFileChanged("notice");
        EXPECT_TRUE(rig.done().empty());
        EXPECT_EQ(rig.recorder.pendingMoments().size(), 3u);
        rig.segment("120050");
        rig.recorder.handleFileChanged("notice");
        const auto done = rig.done();
        ASSERT_EQ(done.size(), 3u);
        EXPECT_EQ(done[0].first, a);
        EXPECT_EQ(done[1].first, b);
        EXPECT_EQ(done[2].first, c);
        std::set<std::string> targets;
        for (const auto& [id, path] : done) {
            EXPECT_TRUE(fs::exists(path)) << path;
            targets.insert(fs::path(path).filename().string());
        }
        EXPECT_EQ(targets,
            (std::set<std::string> {
                "2026-03-15-120041.mp4", "2026-03-15-120041-2.mp4", "2026-03-15-120043.mp4" }));
        const auto jobs = rig.jobs();
        // From 12:00:10, the segment that holds their starts.
        EXPECT_TRUE(has(jobs, "zq5_seg_20260315120010.mp4.mp4 -ss 1 -to 31 -c copy"))
            << testing::PrintToString(jobs);
        EXPECT_TRUE(has(jobs, "zq5_seg_20260315120010.mp4.mp4 -ss 3 -to 33 -c copy"));
        EXPECT_FALSE(has(jobs, "2026031512004x"));
        EXPECT_TRUE(fs::exists(rig.segments() / "zq5_seg_2026031512004x.mp4"));
    }
}

TEST(PlrScreenRecordMoments, TheEndOfTheRecordingTakesWhatWaitsAndEmptiesSegments)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig;
    for (const char* t : { "120000", "120010", "120020", "120030" })
        rig.segment(t);
    const int id = rig.moment(at("120032"));
    // No audio for this one: the recorder's copy had nothing; the test puts one.
    kboTestWriteFile(rig.temp() / "2026-03-15-120032.wav", "RIFF");
    rig.recorder.stop();
    EXPECT_EQ(rig.recorder.addMoment(), -1);
    for (int i = 0; i < 600 && rig.stopped.load() == 0; ++i)
        QTest::qWait(20);
    ASSERT_EQ(rig.stopped.load(), 1);
    const auto done = rig.done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, id);
    const auto jobs = rig.jobs();
    // The audio went into the mix, AAC, the video copied.
    EXPECT_TRUE(has(jobs,
        "-hwaccel auto -i " + (rig.temp() / "no-audio-2026-03-15-120032.mp4").string() + " -i "
            + (rig.temp() / "2026-03-15-120032.wav").string()
            + " -c:v copy -c:a aac -metadata comment={\"mode\":\"moments\"} -threads 0"))
        << testing::PrintToString(jobs);
    EXPECT_TRUE(namesIn(rig.segments()).empty());
    std::set<std::string> temp = namesIn(rig.temp());
    temp.erase("ffmpeg.log");
    EXPECT_TRUE(temp.empty()) << testing::PrintToString(temp);
}

// In both modes: the segments are named by the clock, and a still screen
// is encoded as time passes, not all at the stop.
TEST(PlrScreenRecordMoments, APictureThatHoldsKeepsTheVideoInStepWithTheClock)
{
    if (plrTestInChild())
        return;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    privateFolders();
    // ffmpeg keeps its input in "stream" beside it.
    const fs::path script = kboTestWriteScript("ffmpeg-stream",
        "#!/bin/sh\ncase \" $* \" in *\" pipe:0 \"*) exec cat > \"$(dirname "
        "\"$0\")/stream\" ;; esac\nexit 1\n");
    const fs::path stream = script.parent_path() / "stream";
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    plrGlobals().fbWidth = 4;
    plrGlobals().fbHeight = 2;
    for (const int momentDuration : { 30, 0 }) {
        SCOPED_TRACE(momentDuration);
        fs::remove(stream);
        PlrScreenRecord r;
        std::atomic<int> stopped { 0 };
        QObject::connect(
            &r, &PlrScreenRecord::recordStopped, &r, [&] { ++stopped; }, Qt::DirectConnection);
        RecordOptions o;
        o.preset = -1;
        o.width = 4, o.height = 2, o.bitrate = 100, o.fps = 30;
        o.momentDuration = momentDuration;
        ASSERT_TRUE(r.init(o));
        ASSERT_TRUE(r.start());
        const std::string a(32, 'A'), b(32, 'B');
        r.onPixels(a.data(), 32, 1, 1);
        // Nothing new comes: the writer repeats A for the slots that pass.
        const auto size = [&] { return fs::exists(stream) ? fs::file_size(stream) : 0; };
        for (int i = 0; i < 500 && size() < 32 * 10; ++i)
            QTest::qWait(20);
        ASSERT_GE(size(), 32u * 10);
        // The renderer then repeats A for those slots and more: A is written
        // for all of them once; B, a new picture, follows.
        r.onPixels(a.data(), 32, 200, 201);
        r.onPixels(b.data(), 32, 1, 202);
        r.stop();
        for (int i = 0; i < 500 && stopped.load() == 0; ++i)
            QTest::qWait(20);
        ASSERT_EQ(stopped.load(), 1);
        const std::string got = kboTestReadFile(stream);
        std::string want;
        for (int i = 0; i < 201; ++i)
            want += a;
        ASSERT_GE(got.size(), want.size() + 32);
        EXPECT_EQ(got.substr(0, want.size()), want);
        // Only B after it (more of it only if this thread stalled a second before the stop).
        EXPECT_EQ(got.substr(want.size()).find_first_not_of('B'), std::string::npos);
    }
    PlrScreenRecord::setFfmpegProgramForTest({});
}

namespace {

// A one-file recorder of 4x2 frames, its stops counted.
struct TinyRecorder {
    TinyRecorder()
    {
        plrGlobals().fbWidth = 4;
        plrGlobals().fbHeight = 2;
        QObject::connect(
            &r, &PlrScreenRecord::recordStopped, &r, [this] { ++stopped; }, Qt::DirectConnection);
        o.preset = -1;
        o.width = 4, o.height = 2, o.bitrate = 100, o.fps = 30;
        o.momentDuration = 0;
    }
    // Starts a recording with a frame of A.
    void startWithAFrame()
    {
        ASSERT_TRUE(r.init(o));
        ASSERT_TRUE(r.start());
        r.onPixels(a.data(), uint32_t(a.size()), 1, 1);
    }
    // Records a frame of A, stops and waits for the writer's end.
    void recordAFrame()
    {
        ASSERT_NO_FATAL_FAILURE(startWithAFrame());
        r.stop();
        ASSERT_TRUE(plrTestWaitUntil([&] { return stopped.load() == 1; }, std::chrono::seconds(30)));
    }

    PlrScreenRecord r;
    std::atomic<int> stopped { 0 };
    RecordOptions o;
    const std::string a = std::string(32, 'A');
};

} // namespace

// An ffmpeg that has not finished its file when the player's exit wait runs
// out is interrupted, which still closes the file: the recording is saved.
TEST(PlrScreenRecordMoments, TheWayOutSavesARecordingWhoseFfmpegIsLate)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    // Reads its input, then never ends by itself; interrupted, it writes its file.
    const fs::path script = kboTestWriteScript("late", R"sh(#!/bin/sh
case " $* " in *" pipe:0 "*) ;; *) exit 1 ;; esac
for last; do :; done
trap 'echo closed > "$last"; exit 0' INT
cat > /dev/null
while :; do sleep 0.05; done
)sh");
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    PlrRecordTimes times = plrRecordTimes();
    times.exitWaitMs = 500;
    plrSetRecordTimesForTest(times);
    {
        TinyRecorder tiny;
        ASSERT_NO_FATAL_FAILURE(tiny.startWithAFrame());
        tiny.r.finishForExit();
        EXPECT_FALSE(tiny.r.isRecording());
        EXPECT_TRUE(plrTestLogged("ffmpeg did not end; interrupted"));
    }
    const std::vector<fs::path> saved = savedRecordings(folders);
    ASSERT_EQ(saved.size(), 1u) << testing::PrintToString(namesIn(folders.recordingsDir));
    EXPECT_EQ(kboTestReadFile(saved[0]), "closed\n");
    plrSetRecordTimesForTest({});
    PlrScreenRecord::setFfmpegProgramForTest({});
}

// A stop never cuts a recording: an ffmpeg that fell behind takes every
// slot it is owed for as long as it goes on taking them, however long after
// the stop; the next recordings encode faster. Only the way out's deadline
// cuts one, and says so.
TEST(PlrScreenRecordMoments, AStopNeverCutsARecordingOnlyTheWayOutDoes)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    // Keeps its input in its output, 16 KiB (a frame) each 20 ms, and says
    // when it has taken its first ("taking" beside it); while there is no
    // "go" beside it, it takes no more. Frames come in at once, and taking
    // the 100 takes it 2 s, twice the stall time, though it never stalls
    // that long. One process: a shell's programs for each piece, started
    // anew each time, paused longer than the stall time on a busy machine.
    // Every other job fails.
    const fs::path script = kboTestWriteScript("slow", R"py(#!/usr/bin/python3
import os, signal, sys, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
if "pipe:0" not in sys.argv:
    sys.exit(1)
here = os.path.dirname(sys.argv[0])
out = os.open(sys.argv[-1], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
while True:
    data = os.read(0, 16384)
    if not data:
        break
    os.write(out, data)
    open(os.path.join(here, "taking"), "w").close()
    while not os.path.exists(os.path.join(here, "go")):
        time.sleep(0.02)
    time.sleep(0.02)
)py");
    const fs::path taking = script.parent_path() / "taking";
    const fs::path go = script.parent_path() / "go";
    kboTestWriteFile(go, "");
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    PlrRecordTimes times = plrRecordTimes();
    times.stallMs = 1000;
    plrSetRecordTimesForTest(times);
    plrResetLiveEncoderForTest();
    plrGlobals().fbWidth = 64;
    plrGlobals().fbHeight = 64;
    const std::string frame(64 * 64 * 4, 'x');
    const fs::path video = folders.recordingsDir / "Temp" / "zq5_video.mp4";
    PlrScreenRecord::ExitFinish finish;
    {
        PlrScreenRecord r;
        std::atomic<int> stopped { 0 };
        QObject::connect(
            &r, &PlrScreenRecord::recordStopped, &r, [&] { ++stopped; }, Qt::DirectConnection);
        RecordOptions o;
        o.momentDuration = 0;
        ASSERT_TRUE(r.init(o));
        // The stall time counts from the stop, and the way out's cut comes
        // after it: either comes once ffmpeg has begun to take frames.
        const auto record = [&] {
            fs::remove(taking);
            ASSERT_TRUE(r.start());
            for (uint32_t i = 1; i <= 100; ++i)
                r.onPixels(frame.data(), uint32_t(frame.size()), 1, i);
            ASSERT_TRUE(plrTestWaitUntil([&] { return fs::exists(taking); }, kPlrTestWait));
        };
        record();
        r.stop();
        EXPECT_TRUE(plrTestWaitUntil([&] { return stopped.load() == 1; }, std::chrono::seconds(30)));
        const PlrScreenRecord::FrameCounts counts = r.lastFrameCounts();
        EXPECT_GE(counts.behind, 60u);
        EXPECT_EQ(counts.cut, 0u);
        EXPECT_EQ(counts.wrote, 100u);
        EXPECT_EQ(fs::file_size(video), 100 * frame.size());
        EXPECT_FALSE(plrTestLogged("of the recording are left out"));
        EXPECT_FALSE(plrTestLogged("interrupted"));
        // It took less than 55 % of the slots by the stop: two presets faster.
        EXPECT_EQ(plrLiveEncoderFellBehind(), 2);

        // On the way out ffmpeg has the wait less the save's part: it is
        // cut then, said so, and the recording saved with what it took (the
        // first frame: it takes no more).
        fs::remove(go);
        ASSERT_TRUE(r.takeFullSave());
        EXPECT_TRUE(r.saveFull((folders.recordingsDir / "first.mp4").string()));
        times.exitWaitMs = 400;
        times.exitSaveMs = 300;
        plrSetRecordTimesForTest(times);
        ASSERT_TRUE(r.init(o));
        record();
        finish = r.finishForExit();
        EXPECT_FALSE(finish.whole);
        EXPECT_EQ(stopped.load(), 2);
        EXPECT_GT(r.lastFrameCounts().cut, 0u);
        EXPECT_TRUE(
            plrTestLogged("[writeFfmpegPipeWorker] the player closed before ffmpeg had taken the last"));
        EXPECT_TRUE(plrTestLogged("[finishForExit] the player closed before ffmpeg had taken the last"));
    }
    const std::vector<fs::path> saved = savedRecordings(folders);
    ASSERT_EQ(saved.size(), 1u) << testing::PrintToString(namesIn(folders.recordingsDir));
    EXPECT_EQ(fs::file_size(saved[0]), frame.size());
    EXPECT_EQ(finish.saved, saved[0].string());
    plrResetLiveEncoderForTest();
    plrSetRecordTimesForTest({});
    PlrScreenRecord::setFfmpegProgramForTest({});
}

// An ffmpeg that writes nothing more once its input closed (stuck, or
// stopped: a stalled process) holds neither the save nor the player: after
// the stall time it is interrupted, which still closes its file, and the
// recording is saved whole.
TEST(PlrScreenRecordMoments, AnFfmpegStuckAfterItsInputClosedIsEndedAfterTheStallTime)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const struct {
        const char* name;
        const char* hang; // what it does once it has written its input
    } cases[] = {
        { "stuck", "while :; do sleep 0.05; done" },
        { "stopped", "kill -STOP $$\nwhile :; do sleep 0.05; done" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const PlrMediaFolders folders = privateFolders();
        const fs::path script
            = kboTestWriteScript(std::string("stuck-at-end-") + c.name, std::string(R"sh(#!/bin/sh
case " $* " in *" pipe:0 "*) ;; *) exit 1 ;; esac
for last; do :; done
trap 'echo closed >> "$last"; exit 0' INT
cat > "$last"
)sh") + c.hang + "\n");
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
        PlrRecordTimes times = plrRecordTimes();
        times.stallMs = 300;
        plrSetRecordTimesForTest(times);
        TinyRecorder tiny;
        PlrScreenRecord& r = tiny.r;
        tiny.recordAFrame();
        EXPECT_TRUE(plrTestLogged("[stopFfmpegPipe] ffmpeg wrote nothing for"));
        EXPECT_TRUE(plrTestLogged("[stopFfmpegPipe] ffmpeg did not end; interrupted"));
        EXPECT_FALSE(plrTestLogged("[stopFfmpegPipe] ffmpeg did not end; killed"));
        EXPECT_EQ(r.lastFrameCounts().cut, 0u);
        ASSERT_TRUE(r.takeFullSave());
        EXPECT_TRUE(r.saveFull(""));
        const std::vector<fs::path> saved = savedRecordings(folders);
        ASSERT_EQ(saved.size(), 1u) << testing::PrintToString(namesIn(folders.recordingsDir));
        // Every slot of A it took (the writer repeats A while the picture
        // holds), then what it wrote as it was interrupted.
        const std::string got = kboTestReadFile(saved[0]);
        ASSERT_GE(got.size(), tiny.a.size() + 7);
        EXPECT_EQ(got.substr(got.size() - 7), "closed\n");
        EXPECT_EQ(got.substr(0, got.size() - 7), std::string(got.size() - 7, 'A'));
        fs::remove(saved[0]);
    }
    plrSetRecordTimesForTest({});
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecordMoments, TheLastHandlingRacingANoticeLosesAndDoublesNoMoment)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    for (int round = 0; round < 5; ++round) {
        MomentRig rig;
        for (const char* t : { "120000", "120010", "120020", "120030", "120040" })
            rig.segment(t);
        const int a = rig.moment(at("120035"));
        const int b = rig.moment(at("120042"));
        std::thread notice([&] { rig.recorder.handleFileChanged("notice"); });
        std::thread last([&] { rig.recorder.handleFileChanged(QString()); });
        notice.join();
        last.join();
        std::map<int, int> times;
        for (const auto& [id, path] : rig.done())
            ++times[id];
        EXPECT_EQ(times, (std::map<int, int> { { a, 1 }, { b, 1 } })) << "round " << round;
    }
}

TEST(PlrScreenRecordMoments, TheWatcherAssemblesAMomentOnItsOwnThread)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig(kJobsFfmpeg, 50);
    std::atomic<QThread*> where { nullptr };
    QObject::connect(
        &rig.recorder, &PlrScreenRecord::momentCompleted, &rig.recorder,
        [&](int, const std::string&) { where = QThread::currentThread(); }, Qt::DirectConnection);
    const int id = rig.moment(at("120005"));
    rig.segment("120000");
    rig.segment("120010");
    // No event loop runs here: only the watcher's own thread can make it.
    for (int i = 0; i < 1500 && where.load() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(where.load(), nullptr);
    EXPECT_NE(where.load(), QThread::currentThread());
    ASSERT_EQ(rig.done().size(), 1u);
    EXPECT_EQ(rig.done()[0].first, id);
}

TEST(PlrScreenRecordMoments, TheWayOutWaitsForTheLastMomentOnlySoLong)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig(kHangingFfmpeg);
    // Long enough for the merge to start on a loaded machine; it never ends.
    PlrRecordTimes times = plrRecordTimes();
    times.exitWaitMs = 5000;
    plrSetRecordTimesForTest(times);
    rig.segment("120000");
    rig.segment("120010");
    const int id = rig.moment(at("120015"));

    // Still recording: the way out stops it; the merge hangs and is ended
    // at the deadline, the jobs after it never start.
    EXPECT_FALSE(rig.recorder.finishForExit().whole);
    EXPECT_FALSE(rig.recorder.isRecording());
    EXPECT_EQ(rig.stopped.load(), 1);
    const std::vector<std::string> hung = lines(kboTestReadFile(rig.script.parent_path() / "hung"));
    ASSERT_EQ(hung.size(), 1u);
    EXPECT_NE(kill(std::stoi(hung[0]), 0), 0) << "the hanging job still runs";
    EXPECT_TRUE(plrTestLogged("[finishForExit] the moment " + std::to_string(id)
        + " (2026-03-15-120015) is not saved: the player closed before it was finished"));
    EXPECT_TRUE(plrTestLogged("the player is closing: ffmpeg"));
    EXPECT_TRUE(namesIn(rig.folders.momentsDir).empty());
    EXPECT_TRUE(namesIn(rig.segments()).empty());
}

namespace {

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

// Runs a program to its end; its exit code (-1 when it did not run).
int run(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A clip of ffmpeg's test picture (and tone): seconds long, a key frame each 10 frames.
void makeClip(const fs::path& path, int seconds, bool sound = false)
{
    QStringList a { "-v", "error", "-y", "-f", "lavfi", "-i",
        QStringLiteral("testsrc=size=64x48:rate=30:duration=%1").arg(seconds) };
    if (sound)
        a << "-f"
          << "lavfi"
          << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    a << "-c:v"
      << "libx264"
      << "-g"
      << "10"
      << "-pix_fmt"
      << "yuv420p" << QString::fromStdString(path.string());
    ASSERT_EQ(run("ffmpeg", a), 0) << path;
}

void makeTone(const fs::path& path, int seconds)
{
    ASSERT_EQ(run("ffmpeg",
                  { "-v", "error", "-y", "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                      QString::fromStdString(path.string()) }),
        0);
}

// What ffprobe says of a file: its streams' kinds ("video,audio") and its length.
struct Probe {
    std::string streams;
    double seconds = 0;
};
Probe probe(const fs::path& path)
{
    QString out;
    run("ffprobe",
        { "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of", "default=nw=1:nk=1",
            QString::fromStdString(path.string()) },
        &out);
    Probe p;
    for (const std::string& line : lines(out.toStdString())) {
        if (line == "video" || line == "audio")
            p.streams += (p.streams.empty() ? "" : ",") + line;
        else if (!line.empty())
            p.seconds = QString::fromStdString(line).toDouble();
    }
    return p;
}

// Work files the jobs leave beside their outputs (none should stay).
std::set<std::string> workFiles(const fs::path& folder)
{
    std::set<std::string> out;
    for (const std::string& name : namesIn(folder))
        if (name.find(".work.") != std::string::npos)
            out.insert(name);
    return out;
}

} // namespace

// A recorder of 3-second moments whose Temp folder exists; its path.
fs::path jobRecorder(PlrScreenRecord& r)
{
    privateFolders();
    PlrScreenRecord::setFfmpegProgramForTest({});
    RecordOptions o;
    o.momentDuration = 3;
    o.segmentTime = 2;
    EXPECT_TRUE(r.init(o));
    const fs::path temp = r.tempFolder().toStdString();
    fs::create_directories(temp);
    return temp;
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

TEST(PlrScreenRecordMoments, TheMergeAndTheCutOfRealClips)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrScreenRecord r;
    const fs::path temp = jobRecorder(r);
    std::vector<fs::path> clips;
    for (const char* name : { "a.mp4", "b.mp4", "c.mp4" }) {
        clips.push_back(temp / name);
        makeClip(clips.back(), 2);
    }

    // Merge: one file of the three, the list gone.
    const fs::path merged = temp / "merged.mp4";
    EXPECT_TRUE(r.ffmpegMergeFiles({ q(clips[0]), q(clips[1]), q(clips[2]) }, q(merged)));
    const Probe m = probe(merged);
    EXPECT_EQ(m.streams, "video");
    EXPECT_NEAR(m.seconds, 6.0, 0.2);
    EXPECT_FALSE(fs::exists(temp / "concat.txt"));

    // Cut: the moment's length from the start, or from 0 when it lies before.
    struct Cut {
        int start;
        double seconds;
    };
    for (const Cut& c : { Cut { 2, 3.0 }, Cut { -1, 2.0 } }) {
        const fs::path cut = temp / ("cut" + std::to_string(c.start) + ".mp4");
        EXPECT_TRUE(r.ffmpegCropVideo(q(merged), q(cut), c.start));
        EXPECT_NEAR(probe(cut).seconds, c.seconds, 0.4) << c.start;
    }
}

TEST(PlrScreenRecordMoments, TheMixOfRealClipsAndJobsThatFail)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrScreenRecord r;
    const fs::path temp = jobRecorder(r);
    const fs::path clip = temp / "clip.mp4", tone = temp / "tone.wav";
    makeClip(clip, 3);
    makeTone(tone, 3);

    // Mix: the tone added as AAC; without a tone the video is copied as is.
    const fs::path mixed = temp / "mixed.mp4";
    EXPECT_TRUE(r.ffmpegMixVideoAndAudio(q(clip), q(tone), q(mixed)));
    const Probe m = probe(mixed);
    EXPECT_EQ(m.streams, "video,audio");
    EXPECT_NEAR(m.seconds, 3.0, 0.4);
    const fs::path silent = temp / "silent.mp4";
    EXPECT_TRUE(r.ffmpegMixVideoAndAudio(q(clip), q(temp / "none.wav"), q(silent)));
    EXPECT_EQ(kboTestReadFile(silent), kboTestReadFile(clip));
    EXPECT_FALSE(r.ffmpegMixVideoAndAudio(q(temp / "none.mp4"), q(tone), q(temp / "x.mp4")));

    // A failed job leaves what was at its output byte for byte, and no work file.
    const fs::path junk = temp / "junk.mp4";
    kboTestWriteFile(junk, "not a video");
    kboTestWriteFile(temp / "kept.mp4", "an earlier file");
    EXPECT_FALSE(r.ffmpegMixVideoAndAudio(q(junk), q(tone), q(temp / "kept.mp4")));
    EXPECT_FALSE(r.ffmpegCropVideo(q(junk), q(temp / "kept.mp4"), 0));
    EXPECT_FALSE(r.ffmpegMergeFiles({ q(junk), q(junk) }, q(temp / "kept.mp4")));
    EXPECT_EQ(kboTestReadFile(temp / "kept.mp4"), "an earlier file");
    EXPECT_EQ(kboTestReadFile(junk), "not a video");
    EXPECT_TRUE(workFiles(temp).empty()) << testing::PrintToString(workFiles(temp));
    // Probes of what ffmpeg cannot read give their empty answers.
    EXPECT_EQ(r.getVideoDuration(q(junk)), 0);
    EXPECT_TRUE(r.getVideoMetadata(junk.string()).empty());
}

TEST(PlrScreenRecordMoments, AMixWhoseInputIsNotReadyIsTriedAgain)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    privateFolders();
    PlrRecordTimes times;
    times.mixRetryPauseMs = 1;
    times.mixTries = 3;
    plrSetRecordTimesForTest(times);
    // Fails "not ready" until its count reaches the number in "ready".
    const fs::path script = kboTestWriteScript("mix", R"sh(#!/bin/sh
dir=$(dirname "$0")
n=$(($(cat "$dir/count" 2>/dev/null || echo 0) + 1)); echo $n > "$dir/count"
if [ -e "$dir/denied" ]; then echo "out.mp4: Permission denied" >&2; exit 1; fi
if [ $n -lt "$(cat "$dir/ready")" ]; then echo "in.wav: Invalid data found when processing input" >&2; exit 1; fi
for last; do :; done
echo mixed > "$last"
)sh");
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    PlrScreenRecord r;
    RecordOptions o;
    ASSERT_TRUE(r.init(o));
    const fs::path dir = script.parent_path();
    kboTestWriteFile(dir / "v.mp4", "v");
    kboTestWriteFile(dir / "a.wav", "a");
    const QString v = QString::fromStdString((dir / "v.mp4").string()),
                  a = QString::fromStdString((dir / "a.wav").string()),
                  out = QString::fromStdString((dir / "out.mp4").string());
    // Any other error ends the mix at the first run.
    struct Case {
        int ready;
        bool denied;
        bool made;
        int runs;
    };
    for (const Case& c :
        { Case { 2, false, true, 2 }, Case { 99, false, false, 3 }, Case { 2, true, false, 1 } }) {
        fs::remove(dir / "count");
        fs::remove(dir / "out.mp4");
        fs::remove(dir / "denied");
        if (c.denied)
            kboTestWriteFile(dir / "denied", "");
        kboTestWriteFile(dir / "ready", std::to_string(c.ready));
        EXPECT_EQ(r.ffmpegMixVideoAndAudio(v, a, out), c.made) << c.ready;
        EXPECT_EQ(fs::exists(dir / "out.mp4"), c.made);
        EXPECT_EQ(kboTestReadFile(dir / "count"), std::to_string(c.runs) + "\n");
    }
    EXPECT_TRUE(plrTestLogged("the input file is not ready. try again. try index:0."));
    PlrScreenRecord::setFfmpegProgramForTest({});
    plrSetRecordTimesForTest({});
}

TEST(PlrScreenRecordMoments, TheFolderRoutines)
{
    XplTestLog log;
    const fs::path root = kboTestMakeDir("routines");
    fs::create_directories(root / "clear" / "sub");
    kboTestWriteFile(root / "clear" / "sub" / "c.mp4", "c");

    // A whole chain of folders at once; a file's folder only when missing.
    EXPECT_TRUE(plrEnsureDirectoryExists(q(root / "x" / "y" / "z")));
    EXPECT_TRUE(fs::is_directory(root / "x" / "y" / "z"));
    EXPECT_TRUE(plrCreateDirectoryIfNotExists(q(root / "x" / "f.mp4")));
    EXPECT_FALSE(plrTestLogged("does not exist"));
    EXPECT_TRUE(plrCreateDirectoryIfNotExists(q(root / "p" / "q" / "f.mp4")));
    EXPECT_TRUE(fs::is_directory(root / "p" / "q"));

    // Copies make the folder and never replace a file.
    kboTestWriteFile(root / "src.mp4", "source");
    EXPECT_TRUE(plrCopyFileWithCreateDirectory(q(root / "src.mp4"), q(root / "new" / "dst.mp4")));
    EXPECT_EQ(kboTestReadFile(root / "new" / "dst.mp4"), "source");
    kboTestWriteFile(root / "taken.mp4", "taken");
    EXPECT_FALSE(plrCopyFileWithCreateDirectory(q(root / "src.mp4"), q(root / "taken.mp4")));
    EXPECT_TRUE(plrTestLogged("[copyFileWithCreateDirectory] Failed to copy file"));
    EXPECT_EQ(kboTestReadFile(root / "taken.mp4"), "taken");
    EXPECT_FALSE(plrCopyFile(q(root / "src.mp4"), q(root / "taken.mp4")));

    // A rename replaces a file in one step; onto a folder with content it fails and keeps both.
    EXPECT_TRUE(plrRenameFile(q(root / "taken.mp4"), q(root / "src.mp4")));
    EXPECT_EQ(kboTestReadFile(root / "src.mp4"), "taken");
    EXPECT_FALSE(fs::exists(root / "taken.mp4"));
    EXPECT_FALSE(plrRenameFile(q(root / "src.mp4"), q(root / "clear")));
    EXPECT_EQ(kboTestReadFile(root / "src.mp4"), "taken");
    EXPECT_TRUE(fs::exists(root / "clear" / "sub" / "c.mp4"));

    // Nothing to hide here: whether the folder is there.
    EXPECT_TRUE(plrHideDirectory(q(root / "clear")));
    EXPECT_FALSE(plrHideDirectory(q(root / "none")));
}

// Every file below folder with its content (paths relative to it).
std::map<std::string, std::string> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[fs::relative(e.path(), folder).string()] = kboTestReadFile(e.path());
    return out;
}

// The work folders are emptied at every start: of the recorder's own files
// only, and never through a link, wherever on their way it is.
TEST(PlrScreenRecordMoments, TheWorkFoldersLoseOnlyTheRecordersFilesAndNeverThroughALink)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    const fs::path temp = folders.recordingsDir / "Temp";
    const fs::path kept = kboTestRoot() / "kept.mp4";
    kboTestWriteFile(kept, "kept");

    // The recorder's names go (a link among them itself); any other file,
    // and a subfolder with its content, stays.
    const std::set<std::string> own { "zq5_video.mp4", "ffmpeg.log", "concat.txt",
        "zq5_seg_20240305140709.mp4", "zq5_seg_20240305140709.mp4.mp4", "no-audio-2024-03-05-140709.mp4",
        "2024-03-05-140709-2.wav", ".no-audio-2024-03-05-140709.work.mp4",
        ".zq5_seg_20240305140709.mp4.work.mp4" };
    const std::set<std::string> foreign { "clip.mp4", "notes.txt", "zq5_seg_1.mp4", "2024-03-05.wav",
        "zq5_video.mp4.bak", "sub" };
    fs::create_directories(temp / "sub");
    kboTestWriteFile(temp / "sub" / "zq5_video.mp4", "below");
    for (const std::set<std::string>* names : { &own, &foreign })
        for (const std::string& name : *names)
            if (name != "sub")
                kboTestWriteFile(temp / name, name);
    fs::create_symlink(kept, temp / "zq5_seg_20240305140710.mp4");
    EXPECT_TRUE(plrClearDirectory(q(temp)));
    EXPECT_EQ(namesIn(temp), foreign);
    EXPECT_EQ(kboTestReadFile(temp / "sub" / "zq5_video.mp4"), "below");
    EXPECT_EQ(kboTestReadFile(kept), "kept");
    EXPECT_TRUE(plrTestLogged("[clearDirectory] not a file of the recorder's, left alone:"));
    fs::remove_all(temp);

    // Behind a link, in place of a work folder or of the recordings folder
    // above them: nothing there is emptied, and no recording starts.
    const fs::path elsewhere = kboTestMakeDir("elsewhere");
    for (const char* sub : { "", "Temp", "Segments" })
        for (const char* name : { "clip.mp4", "zq5_video.mp4", "zq5_seg_20240305140709.mp4" })
            kboTestWriteFile(elsewhere / sub / name, name);
    const std::map<std::string, std::string> before = filesBelow(elsewhere);
    const fs::path script = kboTestWriteScript("ffmpeg", kJobsFfmpeg);
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    plrGlobals().fbWidth = 4;
    plrGlobals().fbHeight = 2;
    const fs::path real = folders.recordingsDir.string() + ".real";
    for (const char* linked : { "Temp", "Segments", "" }) {
        SCOPED_TRACE(linked);
        const bool top = std::string(linked).empty();
        const fs::path link = top ? folders.recordingsDir : folders.recordingsDir / linked;
        for (const char* work : { "Temp", "Segments" })
            fs::create_directories(folders.recordingsDir / work);
        if (top)
            fs::rename(folders.recordingsDir, real);
        else
            fs::remove(link);
        fs::create_directory_symlink(elsewhere, link);
        for (const char* work : { "Temp", "Segments" })
            EXPECT_EQ(
                plrClearDirectory(q(folders.recordingsDir / work)), !top && work != std::string(linked));
        EXPECT_FALSE(plrIsOwnDirectory(q(link)));
        PlrScreenRecord r;
        RecordOptions o;
        o.preset = 1;
        o.momentDuration = std::string(linked) == "Temp" ? 0 : 30;
        ASSERT_TRUE(r.init(o));
        EXPECT_FALSE(r.start());
        EXPECT_FALSE(r.isRecording());
        EXPECT_TRUE(plrTestLogged("is behind a link, not a folder of the player's own"));
        // The end of a recording's moments neither lists nor empties it.
        r.handleFileChanged(QString());
        EXPECT_EQ(filesBelow(elsewhere), before);
        fs::remove(link);
        if (top)
            fs::rename(real, folders.recordingsDir);
    }
    PlrScreenRecord::setFfmpegProgramForTest({});
}

// ffmpeg writes only the files the player made, handed over by descriptor,
// and never reads its standard input: a link put in place of such a file
// (here by ffmpeg itself, as a racer would just before ffmpeg opens its
// output) never leads ffmpeg, or the rename that puts the file in place,
// to what the link points to; the file is refused with a clear error.
TEST(PlrScreenRecordMoments, FfmpegWritesOnlyTheFilesThePlayerMadeNeverThroughALink)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    const fs::path user = kboTestRoot() / "user.mp4";
    kboTestWriteFile(user, "the user's");
    // Journals its arguments; puts a link to the user's file at the name of
    // the file it is to write (the last argument), then writes that.
    const fs::path script = kboTestWriteScript("racer",
        R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/jobs"
for last; do :; done
name=$(readlink "$last")
rm -f "$name" && ln -s ')sh"
            + user.string() + R"sh(' "$name"
case " $* " in *" pipe:0 "*) exec cat > "$last" ;; esac
printf 'made by ffmpeg' > "$last"
)sh");
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    TinyRecorder tiny;
    PlrScreenRecord& r = tiny.r;

    // The recording: its frames reach the player's file, never the user's;
    // the save refuses what now stands at the file's name.
    tiny.recordAFrame();
    ASSERT_TRUE(r.takeFullSave());
    EXPECT_FALSE(r.saveFull(""));
    EXPECT_TRUE(plrTestLogged("zq5_video.mp4 is no longer the recording's file; it is left as it is"));
    EXPECT_TRUE(savedRecordings(folders).empty());

    // A job's work file: the same.
    const fs::path clip = folders.recordingsDir / "clip.mp4";
    kboTestWriteFile(clip, "a clip");
    r.getVideoThumbnail(clip.string());
    EXPECT_TRUE(plrTestLogged(".clip.work.jpg is no longer the file the player made; it is left as it is"));
    EXPECT_FALSE(fs::exists(folders.recordingsDir / "clip.jpg"));
    EXPECT_EQ(kboTestReadFile(user), "the user's");

    // A link already at a work file's name: the file is refused, no job runs.
    const fs::path temp = folders.recordingsDir / "Temp";
    fs::create_symlink(user, temp / ".no-audio-2026-03-15-120000.work.mp4");
    fs::remove(script.parent_path() / "jobs");
    EXPECT_FALSE(r.ffmpegCropVideo(q(clip), q(temp / "no-audio-2026-03-15-120000.mp4"), 0));
    EXPECT_TRUE(plrTestLogged("[workFile] refused: a link or no file stands at"));
    EXPECT_FALSE(fs::exists(script.parent_path() / "jobs"));
    EXPECT_EQ(kboTestReadFile(user), "the user's");
    EXPECT_FALSE(fs::exists(temp / "no-audio-2026-03-15-120000.mp4"));
    PlrScreenRecord::setFfmpegProgramForTest({});
}

// Every run of ffmpeg, the recording's and each job's, is told never to read
// its standard input (an ffmpeg that finds its output taken asks there).
TEST(PlrScreenRecordMoments, EveryFfmpegRunsWithoutItsStandardInput)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    MomentRig rig;
    for (const char* t : { "120000", "120010", "120020" })
        rig.segment(t);
    rig.moment(at("120012"));
    kboTestWriteFile(rig.temp() / "2026-03-15-120012.wav", "RIFF");
    rig.recorder.stop();
    ASSERT_TRUE(plrTestWaitUntil([&] { return rig.stopped.load() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(rig.done().size(), 1u);
    const std::vector<std::string> jobs = rig.jobs();
    // Merge, cut, mix, comment, thumbnail (the concat list's lines between).
    ASSERT_GE(jobs.size(), 5u);
    for (const std::string& job : jobs) {
        if (!job.starts_with("file '")) {
            EXPECT_TRUE(job.starts_with("-nostdin ")) << job;
        }
    }
    EXPECT_TRUE(plrTestLogged("ffmpeg cmdline:" + rig.script.string() + " -nostdin -y -f rawvideo"));
}

namespace {

// A logger whose writes leave errno at ENOENT (a file logger's own calls may).
int clobberingEnabled(int, int) { return 1; }
int clobberingWrite(int, int, const char*, const char*, int, const char*, ...)
{
    errno = ENOENT;
    return 0;
}

} // namespace

// The refusal of a folder behind a link is logged; whatever the logger does
// to errno, the callers still tell it from a missing folder.
TEST(PlrScreenRecordMoments, ALinkIsRefusedWhateverTheLoggerDoesToErrno)
{
    XplTestLog log; // the pair before comes back at the end
    const XlogFuncs capture = xlogGetFuncs();
    const PlrMediaFolders folders = privateFolders();
    const fs::path elsewhere = kboTestMakeDir("elsewhere-errno");
    kboTestWriteFile(elsewhere / "zq5_video.mp4", "kept");
    const fs::path temp = folders.recordingsDir / "Temp";
    fs::create_directory_symlink(elsewhere, temp);
    const XlogFuncs clobbering = { clobberingEnabled, clobberingWrite };
    xlogLibInit(&clobbering, "");
    const bool cleared = plrClearDirectory(q(temp));
    const bool removed = plrRemoveWorkFile(q(temp / "zq5_video.mp4"));
    const int fd = plrOpenOwnFolder(q(temp));
    const int error = errno;
    xlogGetFuncs() = capture;
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(removed);
    EXPECT_EQ(fd, -1);
    EXPECT_TRUE(error == ENOTDIR || error == ELOOP) << error;
    EXPECT_EQ(kboTestReadFile(elsewhere / "zq5_video.mp4"), "kept");
    fs::remove(temp);
}

TEST(PlrScreenRecordMoments, TheEncoderProbeTriesOnlyListedEncodersAndEndsAHangingOne)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    privateFolders();
    // Long enough for the script to start and answer on a loaded machine:
    // an encoder that works ends the test at once.
    PlrRecordTimes times;
    times.probeWaitMs = 3000;
    plrSetRecordTimesForTest(times);
    // Lists NVENC and QSV (no AMF); journals each test's encoder and output
    // file (what the descriptor it writes leads to); NVENC works when "nvenc"
    // says "works"; what the QSV test does is in "qsv": "works" (reaches its
    // output, quits when told), "stuck" (reaches it, never quits by itself)
    // or "hangs" (never reaches it).
    const fs::path script = kboTestWriteScript("probe", R"sh(#!/bin/sh
dir=$(dirname "$0")
case " $* " in *" -encoders "*) printf 'Encoders:\n V..... = Video\n ------\n V....D libx264  H.264\n V....D h264_nvenc  NVIDIA\n V....D h264_qsv  QSV\n'; exit 0 ;; esac
for last; do :; done
readlink "$last" >> "$dir/outputs"
for a; do case "$a" in h264_*) echo "$a" >> "$dir/tried" ;; esac; done
case " $* " in
  *" h264_nvenc "*)
     if [ "$(cat "$dir/nvenc")" = works ]; then : > "$last"; echo "Output #0, mp4, to '$last':" >&2; read q; exit 0; fi
     echo "Cannot load libcuda.so.1" >&2; exit 1 ;;
  *" h264_qsv "*) : > "$last"
     case "$(cat "$dir/qsv")" in
       works) echo "Output #0, mp4, to '$last':" >&2; read q; exit 0 ;;
       stuck) echo "Output #0, mp4, to '$last':" >&2; exec sleep 30 ;;
       *) exec sleep 30 ;;
     esac ;;
esac
exit 1
)sh");
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    struct Case {
        const char* nvenc;
        const char* qsv;
        const char* choice;
        const char* tried;
        size_t encodes;
    };
    const char* both = "h264_nvenc\nh264_qsv\n";
    for (const Case& c : { Case { "fails", "works", "h264_qsv", both, 2 },
             Case { "fails", "stuck", "h264_qsv", both, 2 }, Case { "fails", "hangs", "libx264", both, 2 },
             Case { "works", "works", "h264_nvenc", "h264_nvenc\n", 1 } }) { // the first that works is taken
        PlrScreenRecord r;
        kboTestWriteFile(script.parent_path() / "nvenc", c.nvenc);
        kboTestWriteFile(script.parent_path() / "qsv", c.qsv);
        fs::remove(script.parent_path() / "tried");
        fs::remove(script.parent_path() / "outputs");
        EXPECT_EQ(r.selectHardwareEncoder().toStdString(), c.choice) << c.qsv;
        EXPECT_EQ(r.videoEncoder().toStdString(), c.choice);
        EXPECT_EQ(kboTestReadFile(script.parent_path() / "tried"), c.tried) << c.qsv;
        // The encodes went into one temporary folder of this process's,
        // gone with the file afterwards; none into the user's videos.
        std::istringstream outputs(kboTestReadFile(script.parent_path() / "outputs"));
        std::vector<fs::path> files;
        for (std::string line; std::getline(outputs, line);)
            files.emplace_back(line);
        ASSERT_EQ(files.size(), c.encodes) << c.qsv;
        EXPECT_EQ(files.front(), files.back());
        const fs::path folder = files[0].parent_path();
        EXPECT_EQ(folder.parent_path(), fs::path(QDir::tempPath().toStdString()));
        EXPECT_EQ(
            folder.filename().string().rfind("kbo-encoder-probe-" + std::to_string(getpid()) + "-", 0), 0u)
            << folder;
        EXPECT_FALSE(fs::exists(folder)) << c.qsv;
        EXPECT_FALSE(fs::exists(utlGetVideosDir() / files[0].filename()));
    }
    EXPECT_TRUE(plrTestLogged("FFmpeg execution timed out(3000 ms)."));

    // Queued at the set-up unless the environment turns it off, as the
    // test kit does for the players under test: then no ffmpeg runs.
    kboTestWriteFile(script.parent_path() / "nvenc", "fails");
    kboTestWriteFile(script.parent_path() / "qsv", "works");
    fs::remove(script.parent_path() / "tried");
    ASSERT_EQ(qgetenv("KBO_ENCODER_PROBE"), "0");
    PlrScreenRecord r;
    RecordOptions o;
    ASSERT_TRUE(r.init(o));
    r.runCheckValidHardwareEncoder();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(plrTestLogged("the encoder probe is off (KBO_ENCODER_PROBE=0): the recordings use libx264"));
    EXPECT_FALSE(fs::exists(script.parent_path() / "tried"));
    EXPECT_EQ(r.videoEncoder(), QStringLiteral("libx264"));
    // On, the choice reaches the recording's command line.
    qputenv("KBO_ENCODER_PROBE", "1");
    r.runCheckValidHardwareEncoder();
    KBO_TRY_EQ(r.videoEncoder(), QStringLiteral("h264_qsv"), 30000);
    const QStringList args = r.recordArguments(64, 48, 0, "/v/x.mp4");
    EXPECT_EQ(args[args.indexOf("-c:v") + 1], QStringLiteral("h264_qsv"));
    QThreadPool::globalInstance()->waitForDone();
    qputenv("KBO_ENCODER_PROBE", "0");
    PlrScreenRecord::setFfmpegProgramForTest({});
    plrSetRecordTimesForTest({});
}

TEST(PlrScreenRecordMoments, AMomentRecordedFromFramesAndSoundAtTheirPace)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    PlrScreenRecord::setFfmpegProgramForTest({});
    PlrRecordTimes times;
    times.watchPollMs = 200;
    plrSetRecordTimesForTest(times);
    plrGlobals().instanceName = "Pie64";
    plrGlobals().fbWidth = 64;
    plrGlobals().fbHeight = 48;
    PlrScreenRecord r;
    std::vector<std::pair<int, std::string>> done;
    std::atomic<int> stopped { 0 };
    QObject::connect(&r, &PlrScreenRecord::momentCompleted, &r,
        [&](int id, const std::string& path) { done.emplace_back(id, path); });
    QObject::connect(
        &r, &PlrScreenRecord::recordStopped, &r, [&] { ++stopped; }, Qt::DirectConnection);
    RecordOptions o;
    o.momentDuration = 3;
    o.segmentTime = 2;
    o.preset = -1;
    o.width = 64, o.height = 48, o.bitrate = 300, o.fps = 30;
    ASSERT_TRUE(r.init(o));
    ASSERT_TRUE(r.start());
    audRecordSetFormat(48000, 16, 2, 192000);

    // 30 frames a second and 1/30 s of tone with each, for 7 s; the moment at 5.5 s.
    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<int16_t> tone(3200);
        for (size_t i = 0; i < tone.size(); i += 2)
            tone[i] = tone[i + 1] = int16_t(8000 * ((i / 2 / 50) % 2 ? 1 : -1));
        for (uint32_t n = 1; feeding; ++n) {
            const std::string frame(64 * 48 * 4, char(n * 3));
            r.onPixels(frame.data(), uint32_t(frame.size()), 1, n);
            audRecordFeed(reinterpret_cast<const uint8_t*>(tone.data()), int(tone.size() * 2), 0);
            std::this_thread::sleep_until(begin + std::chrono::microseconds(33333) * n);
        }
    });
    QTest::qWait(5500);
    const int id = r.addMoment();
    EXPECT_GT(id, 0);
    QTest::qWait(1500);
    r.stop();
    feeding = false;
    feeder.join();
    KBO_TRY_EQ(stopped.load(), 1, 60000);
    // The moment is made after the stop by up to five runs of ffmpeg
    // (merge, cut, mix, comment, thumbnail); it is announced also when one
    // of them fails, so the wait ends at the announcement, not at a time
    // the machine's load would set.
    KBO_TRY_EQ(done.size(), size_t(1), 60000);
    EXPECT_EQ(done[0].first, id);
    const fs::path moment = done[0].second;
    EXPECT_EQ(moment.parent_path(), folders.momentsDir);
    const Probe p = probe(moment);
    EXPECT_EQ(p.streams, "video,audio");
    EXPECT_NEAR(p.seconds, 3.0, 0.7);
    EXPECT_TRUE(fs::exists(fs::path(moment).replace_extension(".jpg")));
    EXPECT_TRUE(namesIn(folders.recordingsDir / "Segments").empty());
    std::set<std::string> temp = namesIn(folders.recordingsDir / "Temp");
    temp.erase("ffmpeg.log");
    EXPECT_TRUE(temp.empty()) << testing::PrintToString(temp);
    plrSetRecordTimesForTest({});
}

} // namespace PlrScreenRecordMoments_test
