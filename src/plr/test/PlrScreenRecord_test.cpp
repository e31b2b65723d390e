// The screen recorder: the capture size and the presets, ffmpeg's argument
// list, frames from the renderer's frame sink into ffmpeg's input (through
// a script that plays ffmpeg and keeps the bytes it was given), an ffmpeg
// that ends early or is missing, the recording control of the backend, and
// a real recording with Debian's ffmpeg (probes, metadata, thumbnail).
#include "PlrBackendEnv.h"
#include "PlrTestUtil.h"

#include "plr/process/PlrGraphics.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"

#include "gr/Gr.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestWait.h"
#include "xpl/Xproc.h"

#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrScreenRecord_test {

namespace fs = std::filesystem;

namespace {

// Plays ffmpeg for a recording: its arguments one a line into "args" beside
// it, its input into the output file (the last argument). Any other job
// fails at once.
constexpr char kFakeFfmpeg[] = R"(#!/bin/sh
case " $* " in *" pipe:0 "*) ;; *) exit 1 ;; esac
for a in "$@"; do printf '%s\n' "$a"; done > "$(dirname "$0")/args"
for last; do :; done
exec cat > "$last"
)";

// The user's folders in the test's own root; the gallery's folders below them.
PlrMediaFolders privateFolders()
{
    plrTestPrivateHome();
    return plrTestMediaFolders();
}

// The renderer's capture switch as the recorder turns it.
std::vector<std::string> gCaptureCalls;
void recordCapture(bool on, int fps, int frameWidth, int frameHeight, int outWidth, int outHeight)
{
    gCaptureCalls.push_back(
        fmt::format("{} {} {}x{} {}x{}", on, fps, frameWidth, frameHeight, outWidth, outHeight));
}

// Counts recordStopped from whichever thread emits it.
struct StopWatch {
    explicit StopWatch(PlrScreenRecord& r)
    {
        QObject::connect(
            &r, &PlrScreenRecord::recordStopped, &r, [this] { ++stopped; }, Qt::DirectConnection);
    }
    bool waitFor(int n)
    {
        for (int i = 0; i < 600 && stopped.load() < n; ++i)
            QTest::qWait(50);
        return stopped.load() >= n;
    }
    std::atomic<int> stopped { 0 };
};

std::string bytes(size_t n, char c) { return std::string(n, c); }

} // namespace

TEST(PlrScreenRecord, TheCaptureSizeIsThePresetsOnlyOnLargeDisplays)
{
    struct Case {
        int frameW, frameH, presetW, presetH, wantW, wantH;
    };
    for (const Case& c : std::vector<Case> {
             { 1920, 1080, 1280, 720, 1280, 720 }, // 1920 > 1600
             { 1600, 900, 1280, 720, 1600, 900 }, // neither side above 1600
             { 1280, 720, 1280, 720, 1280, 720 }, // the preset is not smaller
             { 2560, 1440, 1920, 1080, 1920, 1080 },
             { 1080, 1920, 1280, 720, 1080, 1920 }, // 1280 is not below 1080
             { 1440, 2560, 1280, 720, 720, 1280 }, // upright, as the frame lies
             { 2560, 1440, 720, 1280, 1280, 720 },
         }) {
        const PlrCaptureSize s = plrScreenRecordCaptureSize(c.frameW, c.frameH, c.presetW, c.presetH, 1600);
        EXPECT_EQ(s.width, c.wantW) << c.frameW << "x" << c.frameH;
        EXPECT_EQ(s.height, c.wantH) << c.frameW << "x" << c.frameH;
    }
}

TEST(PlrScreenRecord, InitTakesThePresetsAndRefusesWhatItCannotRecord)
{
    PlrScreenRecord r;
    RecordOptions o;
    o.momentDuration = 0;

    // No gallery folders yet: nothing to record into.
    plrSetMediaFolders({});
    EXPECT_FALSE(r.init(o));

    const PlrMediaFolders folders = privateFolders();
    struct Case {
        int preset;
        RecordPreset want;
    };
    for (const Case& c : std::vector<Case> { { 0, { 1920, 1080, 8000, 30 } }, { 1, { 1280, 720, 4500, 30 } },
             { 2, { 960, 540, 2000, 15 } }, { 3, { 0, 0, 0, 0 } }, { -1, { 64, 48, 500, 25 } } }) {
        o.preset = c.preset;
        o.width = 64, o.height = 48, o.bitrate = 500, o.fps = 25;
        ASSERT_TRUE(r.init(o)) << c.preset;
        const RecordPreset got = r.outputFormat();
        EXPECT_EQ(std::vector<int>({ got.width, got.height, got.bitrate, got.fps }),
            std::vector<int>({ c.want.width, c.want.height, c.want.bitrate, c.want.fps }))
            << c.preset;
    }
    EXPECT_EQ(r.recordingsFolder().toStdString(), folders.recordingsDir.string());
    EXPECT_EQ(r.tempFolder().toStdString(), (folders.recordingsDir / "Temp").string());
    // One file: the number of kept segments wraps as the unsigned rule gives it.
    EXPECT_EQ(static_cast<uint32_t>(r.filesKept()), 429496731u);

    // Moments keep the segments that reach a moment's length back.
    for (const auto& [length, kept] : std::vector<std::pair<int, int>> { { 30, 4 }, { 60, 7 }, { 10, 2 } }) {
        RecordOptions moments = o;
        moments.momentDuration = length;
        ASSERT_TRUE(r.init(moments));
        EXPECT_EQ(r.filesKept(), kept) << length;
    }

    // A store folder that does not exist, and segments of no length, are refused.
    RecordOptions missing = o;
    missing.storeDirectory = (kboTestRoot() / "no such folder").string();
    EXPECT_FALSE(r.init(missing));
    RecordOptions noSegments = o;
    noSegments.momentDuration = 30;
    noSegments.segmentTime = 0;
    EXPECT_FALSE(r.init(noSegments));
}

TEST(PlrScreenRecord, FfmpegGetsOneArgumentPerEntry)
{
    PlrScreenRecord r;
    privateFolders();
    RecordOptions o;
    o.momentDuration = 0;
    o.preset = 1;
    o.metadata = { { "title", "say \"hi\"" } };
    ASSERT_TRUE(r.init(o));
    // The software encoder's speed suits this machine (below).
    const std::string speed = "-preset "
        + plrLiveEncoderPreset("libx264", 1280, 720, 30, plrUsableCores(), plrLiveEncoderFellBehind())
              .toStdString()
        + " ";
    const QStringList flat = r.recordArguments(1280, 720, 0, QStringLiteral("/v/zq5_video.mp4"));
    EXPECT_EQ(flat.join(' ').toStdString(),
        "-y -f rawvideo -pixel_format rgba -video_size 1280x720 -r 30 -i pipe:0 -g 10 -bf 0 -b:v 4500k "
        "-c:v libx264 "
            + speed
            + "-f mp4 -vf format=yuv420p -r 30 -s 1280x720 -metadata title=say \"hi\" /v/zq5_video.mp4");
    // The value is one argument, quotes and all: no shell reads it.
    EXPECT_TRUE(flat.contains(QStringLiteral("title=say \"hi\"")));

    // Moments: rolling segments named by their local start in the Segments folder.
    o.momentDuration = 30;
    o.metadata.clear();
    ASSERT_TRUE(r.init(o));
    EXPECT_EQ(r.recordArguments(1280, 720, 0, QStringLiteral("/v/Segments/zq5_seg_%Y%m%d%H%M%S.mp4"))
                  .join(' ')
                  .toStdString(),
        "-y -f rawvideo -pixel_format rgba -video_size 1280x720 -r 30 -i pipe:0 -g 10 -bf 0 -b:v 4500k "
        "-c:v libx264 "
            + speed
            + "-f segment -segment_time 10 -reset_timestamps 1 -strftime 1 -vf format=yuv420p -r 30 "
              "-s 1280x720 /v/Segments/zq5_seg_%Y%m%d%H%M%S.mp4");
    // The segments last as long as the options say.
    o.segmentTime = 5;
    ASSERT_TRUE(r.init(o));
    const QStringList five = r.recordArguments(1280, 720, 0, QStringLiteral("/v/Segments/s.mp4"));
    EXPECT_EQ(five[five.indexOf(QStringLiteral("-segment_time")) + 1], QStringLiteral("5"));

    // x264 is told to go faster the more pixels each processor has to
    // encode a second, and a step faster for each recording it fell behind
    // in; a hardware encoder keeps its own ways.
    struct Speed {
        const char* encoder;
        int w, h, fps, cores, fellBehind;
        const char* preset;
    };
    for (const Speed& c : std::vector<Speed> {
             { "libx264", 1280, 720, 30, 8, 0, "veryfast" },
             { "libx264", 1280, 720, 30, 2, 0, "veryfast" },
             { "libx264", 1280, 720, 30, 1, 0, "ultrafast" },
             { "libx264", 1920, 1080, 30, 2, 0, "ultrafast" },
             { "libx264", 1280, 720, 60, 2, 0, "ultrafast" },
             { "libx264", 1920, 1080, 60, 2, 0, "ultrafast" },
             { "libx264", 1920, 1080, 60, 8, 0, "veryfast" },
             { "libx264", 960, 540, 15, 1, 0, "veryfast" },
             { "libx264", 1280, 720, 30, 8, 1, "superfast" },
             { "libx264", 1280, 720, 30, 8, 2, "ultrafast" },
             { "libx264", 1280, 720, 30, 8, 7, "ultrafast" },
             { "libx264", 1920, 1080, 30, 2, 1, "ultrafast" },
             { "h264_nvenc", 1920, 1080, 60, 2, 1, "" },
         })
        EXPECT_EQ(
            plrLiveEncoderPreset(c.encoder, c.w, c.h, c.fps, c.cores, c.fellBehind).toStdString(), c.preset)
            << c.encoder << " " << c.w << "x" << c.h << "@" << c.fps << " on " << c.cores << ", "
            << c.fellBehind;
    EXPECT_GE(plrUsableCores(), 1);
    // What ffmpeg took of a recording's slots by its stop sets the steps.
    plrResetLiveEncoderForTest();
    plrNoteLiveEncoderSpeed(600, 59); // less than two seconds behind
    EXPECT_EQ(plrLiveEncoderFellBehind(), 0);
    plrNoteLiveEncoderSpeed(600, 60); // 90 %
    EXPECT_EQ(plrLiveEncoderFellBehind(), 1);
    plrNoteLiveEncoderSpeed(300, 150); // 50 %: two steps
    EXPECT_EQ(plrLiveEncoderFellBehind(), 3);
    plrResetLiveEncoderForTest();

    // A quarter turn swaps the output's sides; a picture that comes on its
    // side is turned upright in the same filter chain, one the guest draws
    // upright is not.
    struct Turn {
        int orientation, captureW, captureH;
        const char* filter;
        const char* size;
    };
    for (const Turn& t : std::vector<Turn> {
             { 1, 1280, 720, "transpose=2,format=yuv420p", "720x1280" },
             { 3, 1280, 720, "transpose=1,format=yuv420p", "720x1280" }, // the other way
             { 1, 720, 1280, "format=yuv420p", "720x1280" },
             { 3, 720, 1280, "format=yuv420p", "720x1280" },
             { 2, 1280, 720, "format=yuv420p", "1280x720" },
             // A portrait display: upright, and so is its output.
             { 0, 1080, 1920, "format=yuv420p", "720x1280" },
             { 2, 720, 1280, "format=yuv420p", "720x1280" },
         }) {
        const QStringList a
            = r.recordArguments(t.captureW, t.captureH, t.orientation, QStringLiteral("/v/o.mp4"));
        const int vf = int(a.indexOf(QStringLiteral("-vf")));
        ASSERT_GE(vf, 0);
        EXPECT_EQ(a[vf + 1].toStdString(), t.filter) << t.orientation << " " << t.captureW;
        EXPECT_EQ(a.count(QStringLiteral("-vf")), 1);
        EXPECT_EQ(a[a.indexOf(QStringLiteral("-s")) + 1].toStdString(), t.size) << t.orientation;
    }
}

namespace {

// The renderer's latest frame as the test sets it.
GrFrameInfo gLatestFrame;
int latestFrame(void*, int64_t, GrFrameInfo* info)
{
    if (info)
        *info = gLatestFrame;
    return gLatestFrame.frameIndex == 0 ? 61 : 27;
}

} // namespace

TEST(PlrScreenRecord, AfterAQuarterTurnTheCaptureTakesTheShapeOfTheFrames)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    privateFolders();
    const fs::path script = kboTestWriteScript("ffmpeg", kFakeFfmpeg);
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    const auto ownLatestFrame = grGetApi()->copyLatestFrame;
    grGetApi()->setCapture = &recordCapture;
    grGetApi()->copyLatestFrame = &latestFrame;
    PlrGlobals& g = plrGlobals();
    g.instanceName = "Pie64";
    g.fbWidth = 64;
    g.fbHeight = 48;
    struct Case {
        int orientation, frameW, frameH;
        uint64_t frameIndex;
        const char* capture;
        const char* filter;
    };
    for (const Case& c : std::vector<Case> {
             // The guest draws upright, its sides swapped: taken as it is.
             { 1, 48, 64, 7, "true 30 48x64 48x64", "format=yuv420p" },
             // The display's buffer with the picture on its side: turned.
             { 1, 64, 48, 7, "true 30 64x48 64x48", "transpose=2,format=yuv420p" },
             // No frame yet: the display's size.
             { 3, 0, 0, 0, "true 30 64x48 64x48", "transpose=1,format=yuv420p" },
             // Upright display: the frame is not asked.
             { 0, 48, 64, 7, "true 30 64x48 64x48", "format=yuv420p" },
         }) {
        g.orientation = c.orientation;
        gLatestFrame = {};
        gLatestFrame.width = c.frameW;
        gLatestFrame.height = c.frameH;
        gLatestFrame.frameIndex = c.frameIndex;
        gCaptureCalls.clear();
        PlrScreenRecord r;
        StopWatch watch(r);
        RecordOptions o;
        o.momentDuration = 0;
        o.preset = -1;
        o.width = 64, o.height = 48, o.bitrate = 300, o.fps = 30;
        ASSERT_TRUE(r.init(o));
        ASSERT_TRUE(r.start());
        r.stop();
        ASSERT_TRUE(watch.waitFor(1));
        ASSERT_FALSE(gCaptureCalls.empty());
        EXPECT_EQ(gCaptureCalls[0], c.capture) << c.orientation << " " << c.frameW;
        const std::string args = kboTestReadFile(script.parent_path() / "args");
        EXPECT_NE(args.find(std::string("\n-vf\n") + c.filter + "\n"), std::string::npos)
            << c.orientation << " " << c.frameW << "\n"
            << args;
    }
    g.orientation = 0;
    grGetApi()->setCapture = nullptr;
    grGetApi()->copyLatestFrame = ownLatestFrame;
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecord, StartCapturesTheDisplaysFramesAtThePresetsSizeOnlyWhereItIsSmaller)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    privateFolders();
    const fs::path script = kboTestWriteScript("ffmpeg", kFakeFfmpeg);
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    grGetApi()->setCapture = &recordCapture;
    PlrGlobals& g = plrGlobals();
    g.instanceName = "Pie64";
    g.orientation = 0;
    struct Case {
        int fbWidth, fbHeight;
        const char* capture;
        const char* output; // ffmpeg's "-s": the preset laid the way the picture lies
    };
    for (const Case& c :
        std::vector<Case> {
            { 1920, 1080, "true 30 1920x1080 1280x720", "1280x720" },
            { 1080, 1920, "true 30 1080x1920 1080x1920", "720x1280" }, // the preset is not narrower than 1080
            { 1440, 2560, "true 30 1440x2560 720x1280", "720x1280" },
            { 1600, 900, "true 30 1600x900 1600x900", "1280x720" },
        }) {
        g.fbWidth = c.fbWidth;
        g.fbHeight = c.fbHeight;
        gCaptureCalls.clear();
        PlrScreenRecord r;
        StopWatch watch(r);
        RecordOptions o;
        o.momentDuration = 0;
        o.preset = 1;
        ASSERT_TRUE(r.init(o));
        ASSERT_TRUE(r.start());
        r.stop();
        ASSERT_TRUE(watch.waitFor(1));
        ASSERT_FALSE(gCaptureCalls.empty());
        EXPECT_EQ(gCaptureCalls[0], c.capture) << c.fbWidth << "x" << c.fbHeight;
        const std::string args = kboTestReadFile(script.parent_path() / "args");
        EXPECT_NE(args.find(std::string("\n-s\n") + c.output + "\n"), std::string::npos)
            << c.fbWidth << "x" << c.fbHeight << "\n"
            << args;
    }
    grGetApi()->setCapture = nullptr;
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecord, FramesOfTheRendererReachFfmpegAndTheRecordingIsSaved)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const PlrMediaFolders folders = privateFolders();
    const fs::path script = kboTestWriteScript("ffmpeg", kFakeFfmpeg);
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    gCaptureCalls.clear();
    grGetApi()->setCapture = &recordCapture;

    // No backend, then a backend without a recorder: frames are dropped and
    // nothing breaks.
    const std::string frameA = bytes(4 * 2 * 4, 'A'), frameB = bytes(4 * 2 * 4, 'B');
    PlrGlobals& g = plrGlobals();
    g.backend = nullptr;
    EXPECT_EQ(plrOnFramePixels(frameA.data(), uint32_t(frameA.size()), 1, 1), 0);
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    g.backend = &b;
    g.instanceName = "Pie64";
    g.fbWidth = 4;
    g.fbHeight = 2;
    EXPECT_EQ(plrOnFramePixels(frameA.data(), uint32_t(frameA.size()), 1, 1), 0);

    b.startRecording(true);
    EXPECT_EQ(b.property("pRecordMode").toInt(), int(PlrBackend::RecordMode::NORMAL));
    EXPECT_TRUE(b.property("pIsScreenRecorderOn").toBool());
    auto* r = qobject_cast<PlrScreenRecord*>(b.getScreenRecordInstance());
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->isRecording());
    std::string completed;
    QObject::connect(r, &PlrScreenRecord::recordCompleted, &b, [&](const std::string& p) { completed = p; });
    // A second start while one runs is refused and leaves it running; so is
    // a save, which neither touches the file nor tells of a recording.
    EXPECT_FALSE(r->start());
    EXPECT_FALSE(r->saveFull(""));
    EXPECT_TRUE(plrTestLogged("[saveFull] save fail because record is running."));
    EXPECT_FALSE(r->save({ "", 0 }));
    EXPECT_TRUE(plrTestLogged("[save] save fail because record is running."));
    EXPECT_TRUE(r->isRecording());
    EXPECT_TRUE(completed.empty());

    // The renderer's frames: one once, one three times, one not at all.
    EXPECT_EQ(plrOnFramePixels(frameA.data(), uint32_t(frameA.size()), 1, 2), 0);
    EXPECT_EQ(plrOnFramePixels(frameB.data(), uint32_t(frameB.size()), 3, 5), 0);
    EXPECT_EQ(plrOnFramePixels(frameA.data(), uint32_t(frameA.size()), 0, 5), 0);
    b.startRecording(false);
    EXPECT_FALSE(r->isRecording());
    r->stop(); // a second stop only logs
    EXPECT_TRUE(plrTestLogged("[stop] stop fail because record is not running."));

    // The writer ends ffmpeg's input; the backend saves the file.
    KBO_TRY_TRUE(!completed.empty(), 30000);
    EXPECT_EQ(b.property("pRecordMode").toInt(), int(PlrBackend::RecordMode::NONE));
    const fs::path saved = completed;
    EXPECT_EQ(saved.parent_path(), folders.recordingsDir);
    EXPECT_TRUE(saved.filename().string().starts_with("Recording-")) << saved;
    EXPECT_EQ(kboTestReadFile(saved), frameA + frameB + frameB + frameB);
    EXPECT_FALSE(fs::exists(folders.recordingsDir / "Temp" / "zq5_video.mp4"));
    const std::string args = kboTestReadFile(script.parent_path() / "args");
    EXPECT_NE(args.find("-video_size\n4x2\n"), std::string::npos) << args;
    EXPECT_EQ(gCaptureCalls, (std::vector<std::string> { "true 30 4x2 4x2", "false 0 4x2 0x0" }));
    // The gallery's next tab is the recordings'.
    EXPECT_EQ(plrGalleryInitialTab(), PLR_GALLERY_TAB_RECORDINGS);
    // The comment and the duration run ffmpeg on a worker; the pop-up follows.
    const auto popups = [&env] {
        const Log calls = env.calls();
        return int(std::count(calls.begin(), calls.end(), "fShowMediaSavedPopup Your video is saved."));
    };
    KBO_TRY_EQ(popups(), 1, 30000);

    grGetApi()->setCapture = nullptr;
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecord, TheBackendStartsNoRecordingItCannotMake)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    privateFolders();
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    plrGlobals().backend = &b;
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);

    // The engine "pga" gives no frames: its dialog, for a start and a stop.
    ASSERT_EQ(confSetInstanceString("graphics_engine", "pga"), 0);
    b.startRecording(true);
    b.startRecording(false);
    KBO_TRY_EQ(dialogs->shown().size(), size_t(2), 5000);
    for (const PlrDialogInfo& d : dialogs->shown()) {
        EXPECT_EQ(d.title.toStdString(), "Error!");
        EXPECT_EQ(d.firstButtonText.toStdString(), "View article");
    }
    EXPECT_EQ(b.property("pRecordMode").toInt(), int(PlrBackend::RecordMode::NONE));
    EXPECT_FALSE(plrTestLogged("[startFfmpegPipe]"));

    // A recording that cannot start (no gallery folders) leaves no mode behind.
    ASSERT_EQ(confSetInstanceString("graphics_engine", "aga"), 0);
    plrSetMediaFolders({});
    b.startRecording(true);
    EXPECT_TRUE(plrTestLogged("[init] the media gallery's folders are not set"));
    EXPECT_EQ(b.property("pRecordMode").toInt(), int(PlrBackend::RecordMode::NONE));
    EXPECT_FALSE(b.property("pIsScreenRecorderOn").toBool());
    plrSetDialogPresenter(nullptr);
}

TEST(PlrScreenRecord, AnFfmpegThatEndsEarlyOrIsMissingNeverHoldsTheWriter)
{
    if (plrTestInChild())
        return;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    privateFolders();
    plrGlobals().fbWidth = 512;
    plrGlobals().fbHeight = 512;
    const std::string frame = bytes(512 * 512 * 4, 'x'); // 1 MiB: more than the socket holds
    RecordOptions o;
    o.momentDuration = 0;
    o.preset = 1;
    const std::vector<fs::path> programs { kboTestWriteScript("quits", "#!/bin/sh\nexit 0\n"),
        kboTestRoot() / "no ffmpeg" };
    for (const fs::path& program : programs) {
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(program.string()));
        PlrScreenRecord r;
        StopWatch watch(r);
        ASSERT_TRUE(r.init(o));
        ASSERT_TRUE(r.start()) << program;
        for (uint32_t i = 1; i <= 8; ++i)
            r.onPixels(frame.data(), uint32_t(frame.size()), 1, i);
        r.stop();
        EXPECT_TRUE(watch.waitFor(1)) << program;
        // The next recording may start once the writer has ended and the
        // recording is saved (nothing to save here).
        EXPECT_TRUE(r.writerIdle());
        EXPECT_FALSE(r.lastRecordingDone());
        EXPECT_FALSE(r.init(o));
        EXPECT_FALSE(r.start());
        ASSERT_TRUE(r.takeFullSave());
        EXPECT_FALSE(r.saveFull(""));
        EXPECT_TRUE(r.lastRecordingDone());
        ASSERT_TRUE(r.init(o));
        EXPECT_TRUE(r.start());
        r.stop();
        EXPECT_TRUE(watch.waitFor(2)) << program;
    }
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecord, FramesForAnFfmpegThatFellBehindAreDroppedNotPiledUpAndTheVideoKeepsTime)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    plrGlobals().fbWidth = 512;
    plrGlobals().fbHeight = 512;
    // An ffmpeg that reads nothing until the test lets it go, then keeps
    // everything it is given: however slowly the frames come in, it is
    // still stuck while they do.
    const fs::path go = kboTestMakeDir("bin") / "go";
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(kboTestWriteScript("stuck",
        "#!/bin/sh\nwhile [ ! -e '" + go.string()
            + "' ]; do sleep 0.05; done\nfor last; do :; done\nexec cat > \"$last\"\n")
                                                                        .string()));
    PlrScreenRecord r;
    StopWatch watch(r);
    RecordOptions o;
    o.momentDuration = 0;
    ASSERT_TRUE(r.init(o));
    ASSERT_TRUE(r.start());
    // 100 slots of 1 MiB, one frame each; the queue takes 60 (two seconds).
    const std::string frame = bytes(512 * 512 * 4, 'x');
    for (uint32_t i = 1; i <= 100; ++i)
        r.onPixels(frame.data(), uint32_t(frame.size()), 1, i);
    EXPECT_TRUE(plrTestLogged("[plrOnGetPixelsCallback] ffmpeg fell behind: frames are dropped"));
    // Stopped while stuck: the writer never finds its queue empty.
    r.stop();
    kboTestWriteFile(go, "");
    ASSERT_TRUE(watch.waitFor(1));
    EXPECT_TRUE(plrTestLogged("frames were dropped while ffmpeg fell behind"));
    const PlrScreenRecord::FrameCounts counts = r.lastFrameCounts();
    EXPECT_GT(counts.dropped, 0u);
    // Every slot reached ffmpeg: a dropped frame's slot repeats the picture before it.
    EXPECT_EQ(counts.wrote, 100u);
    EXPECT_EQ(fs::file_size(folders.recordingsDir / "Temp" / "zq5_video.mp4"), 100 * frame.size());
    PlrScreenRecord::setFfmpegProgramForTest({});
}

TEST(PlrScreenRecord, ReadsTheContainersMetadataFromFfmpegsDescription)
{
    const QString text = QStringLiteral("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
                                        "  Metadata:\n"
                                        "    major_brand     : isom\n"
                                        "    comment         : {\"mode\":\"moments\"}\n"
                                        "    title           : a: b: c\n" // splits into three: left out
                                        "    encoder         : Lavf59.27.100\r\n"
                                        "  Duration: 00:00:02.00, start: 0.000000, bitrate: 12 kb/s\n"
                                        "  Stream #0:0[0x1](und): Video: h264\n"
                                        "    Metadata:\n"
                                        "      handler_name    : VideoHandler\n");
    EXPECT_EQ(plrParseFfmpegMetadata(text),
        (PlrMetadata { { "major_brand", "isom" }, { "comment", "{\"mode\":\"moments\"}" },
            { "encoder", "Lavf59.27.100" } }));
    EXPECT_TRUE(plrParseFfmpegMetadata(QStringLiteral("a.mp4: No such file or directory\n")).empty());
    // A container without tags: its stream's block is not the container's.
    EXPECT_TRUE(plrParseFfmpegMetadata(QStringLiteral("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
                                                      "  Duration: 00:00:02.00, start: 0.000000\n"
                                                      "  Stream #0:0[0x1](und): Video: h264\n"
                                                      "    Metadata:\n"
                                                      "      handler_name    : VideoHandler\n"))
                    .empty());
}

// The duration a video's container states, as ffmpeg describes it: any
// length, one past what the count of seconds holds the longest there is
// (the multiplication overflowed before).
TEST(PlrScreenRecord, ReadsTheDurationOfAnyLengthFromFfmpegsDescription)
{
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        { "  Duration: 00:00:03.00, start: 0.000000, bitrate: 249 kb/s\n", 3 },
        { "  Duration: 01:02:03.50, start: 0\n", 3723 },
        { "  Duration: N/A, start: 0\n", 0 },
        { "a.mp4: Invalid data found when processing input\n", 0 },
        { "  Duration: 596523:14:07.00\n", 2147483647 }, // the largest count exactly
        { "  Duration: 596523:14:08.00\n", 2147483647 },
        { "  Duration: 999999:00:00.00\n", 2147483647 },
        { "  Duration: 99999999999999999999999:00:00.00\n", 2147483647 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrParseFfmpegDuration(QString::fromLatin1(c.text)), c.seconds) << c.text;
}

TEST(PlrScreenRecord, ARealFfmpegRecordsAFileThatCarriesItsComment)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders folders = privateFolders();
    PlrScreenRecord::setFfmpegProgramForTest({});
    plrGlobals().instanceName = "Pie64";
    plrGlobals().fbWidth = 64;
    plrGlobals().fbHeight = 48;
    PlrScreenRecord r;
    StopWatch watch(r);
    RecordOptions o;
    o.momentDuration = 0;
    o.preset = -1;
    o.width = 64, o.height = 48, o.bitrate = 300, o.fps = 30;
    ASSERT_TRUE(r.init(o));
    ASSERT_TRUE(r.start());
    // 60 frames at 30 a second: two seconds of video.
    for (uint32_t i = 1; i <= 60; ++i) {
        const std::string frame = bytes(64 * 48 * 4, char(i * 4));
        r.onPixels(frame.data(), uint32_t(frame.size()), 1, i);
    }
    r.stop();
    ASSERT_TRUE(watch.waitFor(1));
    const fs::path target = folders.recordingsDir / "mine.mp4";
    EXPECT_TRUE(r.saveFull(target.string()));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(r.getVideoDuration(QString::fromStdString(target.string())), 2);
    // The thumbnail is the frame at one second (frame 31, grey 124), not the
    // first (grey 4); one already there is kept.
    const fs::path thumbnail = folders.recordingsDir / "mine.jpg";
    const QImage picture(QString::fromStdString(thumbnail.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_NEAR(qGray(picture.pixel(32, 24)), 124, 12);
    kboTestWriteFile(thumbnail, "kept");
    r.getVideoThumbnail(target.string());
    EXPECT_EQ(kboTestReadFile(thumbnail), "kept");

    // Saved with its kind; a rewrite puts what it is given.
    PlrMetadata m = r.getVideoMetadata(target.string());
    EXPECT_EQ(m["comment"], R"({"mode":"fullRecording"})");
    m["comment"] = R"({"mode":"fullRecording","uploadStatus":"true"})";
    r.setMetadatas(QString::fromStdString(target.string()), m);
    EXPECT_EQ(
        r.getVideoMetadata(target.string())["comment"], R"({"mode":"fullRecording","uploadStatus":"true"})");
    // A file ffmpeg cannot read keeps its bytes.
    const fs::path junk = folders.recordingsDir / "junk.mp4";
    kboTestWriteFile(junk, "not a video");
    r.setMetadatas(QString::fromStdString(junk.string()), m);
    EXPECT_EQ(kboTestReadFile(junk), "not a video");
    EXPECT_EQ(r.getVideoDuration(QString::fromStdString(junk.string())), 0);
}

} // namespace PlrScreenRecord_test
