// The backend's moments control over a main window that records the QML
// functions it is called: the switch's sign-in and free-space checks, the
// two modes refusing each other, a moment asked for by the button and the
// shortcut (one at a time), its completion, the apps that allow moments and
// the rotation's restart.
#include "PlrBackendEnv.h"
#include "PlrTestUtil.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordCompletion.h"
#include "plr/rec/PlrRecordControl.h"
#include "plr/rec/PlrScreenRecord.h"

#include "aud/AudRecord.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestWait.h"
#include "ui/Ui.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrScreenRecordControl_test {

namespace fs = std::filesystem;

namespace {

// Where the way out notes a recording it cut, for the next start.
fs::path cutNote() { return utlDataDir() / "Engine" / "Pie64" / "LastRecordingCut.txt"; }

// The instance's folder, with nothing at the note's name (the data folder
// outlives a test).
void clearCutNote()
{
    std::error_code ec;
    fs::remove_all(cutNote(), ec);
    fs::create_directories(cutNote().parent_path());
}

// The saved recordings ("Recording-" + time + ".mp4", files, no links).
std::vector<fs::path> savedRecordings()
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(plrMediaFolders().recordingsDir))
        if (e.path().filename().string().starts_with("Recording-") && e.path().extension() == ".mp4"
            && e.is_regular_file() && !e.is_symlink())
            out.push_back(e.path());
    return out;
}

PlrMediaFolders privateFolders()
{
    plrTestPrivateHome();
    return plrTestMediaFolders();
}

// An ffmpeg that reads a recording's frames away and fails every job.
fs::path quietFfmpeg()
{
    return kboTestWriteScript(
        "ffmpeg", "#!/bin/sh\ncase \" $* \" in *\" pipe:0 \"*) exec cat >/dev/null ;; esac\nexit 1\n");
}

size_t count(const Log& calls, const std::string& call)
{
    return size_t(std::count(calls.begin(), calls.end(), call));
}

// A backend with the game in front, the folders and ffmpeg of the test, and
// its recorder's stops counted.
struct ControlRig {
    ControlRig()
    {
        // The gallery's own window and loader are not part of these tests.
        EXPECT_EQ(plrMediaGallery(), nullptr);
        privateFolders();
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(quietFfmpeg().string()));
        PlrBackendEnv::installGames();
        PlrGlobals& g = plrGlobals();
        g.backend = &env.backend;
        g.instanceName = "Pie64";
        g.fbWidth = 64;
        g.fbHeight = 48;
        EXPECT_EQ(confSetInstanceString("graphics_engine", "aga"), 0);
        confSetBool("kbo.zintra_signin_completed", true);
        plrSetFreeSpaceForTest(int64_t(1) << 40);
        recorder = qobject_cast<PlrScreenRecord*>(env.backend.getScreenRecordInstance());
        QObject::connect(
            recorder, &PlrScreenRecord::recordStopped, recorder, [this] { ++stopped; }, Qt::DirectConnection);
        env.clearCalls();
    }
    ~ControlRig()
    {
        if (recorder->isRecording())
            recorder->stop();
        // The recording's save runs on the pool after its writer ends: the
        // test's process must not end under it.
        EXPECT_TRUE(QTest::qWaitFor([this] { return recorder->lastRecordingDone(); }, 30000))
            << "the recording's save never ended";
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        PlrScreenRecord::setFfmpegProgramForTest({});
        plrSetFreeSpaceForTest(-1);
        plrSetRotationPauseForTest(2000);
    }
    int mode() { return env.backend.property("pRecordMode").toInt(); }
    // The recorder's nth stop has reached the backend.
    bool stoppedTimes(int n)
    {
        for (int i = 0; i < 1500 && stopped.load() < n; ++i)
            QTest::qWait(20);
        QCoreApplication::processEvents();
        return stopped.load() >= n;
    }

    XplTestLog log;
    PlrBackendEnv env;
    PlrScreenRecord* recorder = nullptr;
    std::atomic<int> stopped { 0 };
};

constexpr int kMoment = int(PlrBackend::RecordMode::MOMENT);
constexpr int kNormal = int(PlrBackend::RecordMode::NORMAL);
constexpr int kNone = int(PlrBackend::RecordMode::NONE);

} // namespace

TEST(PlrScreenRecordControl, TheMomentsSwitchAsksForTheAccountAndRoomFirst)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;

    // Not signed in: the dialog, no recording.
    confSetBool("kbo.zintra_signin_completed", false);
    b.handleMomentsToggled(true);
    EXPECT_EQ(rig.env.calls(), Log { "fShowSigninRequiredDialog" });
    EXPECT_EQ(rig.mode(), kNone);
    EXPECT_FALSE(rig.recorder->isRecording());

    // 200 MiB free is enough; a byte less asks first, for moments and recordings alike.
    confSetBool("kbo.zintra_signin_completed", true);
    rig.env.clearCalls();
    plrSetFreeSpaceForTest(209715199);
    b.handleMomentsToggled(true);
    b.startRecording(true);
    EXPECT_EQ(rig.env.calls(), (Log { "fShowLowDiskSpaceDialog true", "fShowLowDiskSpaceDialog false" }));
    EXPECT_EQ(rig.mode(), kNone);
    rig.env.clearCalls();
    plrSetFreeSpaceForTest(209715200);
    b.handleMomentsToggled(true);
    EXPECT_EQ(rig.mode(), kMoment);
    EXPECT_TRUE(rig.recorder->isRecording());
    EXPECT_EQ(rig.recorder->filesKept(), 4);
    EXPECT_EQ(
        rig.env.calls(), (Log { "fHandleScreenRecordingStateChanged", "fToggleScreenRecordingStatus true" }));

    // While moments run a recording is refused, also its stop.
    rig.env.clearCalls();
    b.startRecording(true);
    b.startRecording(false);
    EXPECT_EQ(rig.env.calls(), (Log { "fShowDisableMomentsDialog", "fShowDisableMomentsDialog" }));
    EXPECT_TRUE(rig.recorder->isRecording());

    // Off: the recorder stops; its end closes the moments' notice.
    rig.env.clearCalls();
    b.handleMomentsToggled(false);
    ASSERT_TRUE(rig.stoppedTimes(1));
    EXPECT_EQ(rig.mode(), kNone);
    EXPECT_EQ(
        rig.env.calls(), (Log { "fHandleScreenRecordingStateChanged", "fCloseMomentsNotificationWindow" }));

    // And the other way round: moments while the screen records.
    b.startRecording(true);
    EXPECT_EQ(rig.mode(), kNormal);
    rig.env.clearCalls();
    b.startMomentMode();
    EXPECT_EQ(rig.env.calls(), Log { "fShowDisableRecordingDialog" });
    EXPECT_EQ(rig.mode(), kNormal);
}

// A stopped recording is written, then saved, in the background: the top
// bar shows "Saving" from the stop on (no clock, no stop button), a second
// stop or a new start waits, and the bar is clear once it is saved.
TEST(PlrScreenRecordControl, TheTopBarShowsSavingFromTheStopUntilTheRecordingIsSaved)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    // The recording's ffmpeg keeps its frames; every job waits for "go", then fails.
    const fs::path go = kboTestMakeDir("gate") / "go";
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(kboTestWriteScript("gated",
        "#!/bin/sh\nfor last; do :; done\ncase \" $* \" in *\" pipe:0 \"*) exec cat > \"$last\" ;; esac\n"
        "while [ ! -e '"
            + go.string() + "' ]; do sleep 0.05; done\nexit 1\n")
                                                                        .string()));
    uiInitQml();
    QQmlComponent component(uiGetQmlEngine());
    component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: w
    width: 800; height: 40; visible: true
    property var pBackend: null
    property string pImageName: "" // what the top bar reads of its window
    PlrTopBar { objectName: "topbar"; width: 800; height: 32; pWindow: w }
}
)",
        QUrl(QStringLiteral("qrc:/PlrTopBarRecordingTestWindow.qml")));
    std::unique_ptr<QObject> window(component.createWithInitialProperties(
        { { QStringLiteral("pBackend"), QVariant::fromValue<QObject*>(&b) } }));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* topbar = window->findChild<QQuickItem*>(QStringLiteral("topbar"));
    auto* stopButton = window->findChild<QQuickItem*>(QStringLiteral("topbarStopRecording"));
    auto* dot = window->findChild<QQuickItem*>(QStringLiteral("recordingDot"));
    ASSERT_TRUE(topbar && stopButton && dot);
    auto status = [&] { return topbar->property("pStatusText").toString().toStdString(); };

    b.startRecording(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    EXPECT_EQ(status(), "Recording 00:00");
    EXPECT_TRUE(stopButton->isVisible());
    EXPECT_TRUE(dot->isVisible());
    const std::string frame(64 * 48 * 4, 'f');
    b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, 1);

    // The stop: the bar changes before the recorder has ended.
    b.startRecording(false);
    EXPECT_EQ(rig.stopped.load(), 0);
    EXPECT_EQ(rig.mode(), kNormal);
    EXPECT_TRUE(b.property("pRecordStopping").toBool());
    EXPECT_EQ(status(), "Saving the recording");
    EXPECT_FALSE(stopButton->isVisible());
    EXPECT_FALSE(dot->isVisible());
    EXPECT_FALSE(topbar->property("pRecording").toBool());
    // Meanwhile neither a second stop nor a new start reaches the recorder.
    rig.env.clearCalls();
    b.startRecording(false);
    b.startRecording(true);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_FALSE(plrTestLogged("stop fail because record is not running"));
    EXPECT_TRUE(rig.env.calls().empty());

    // Written: it is being saved, still "Saving", and still nothing starts.
    ASSERT_TRUE(rig.stoppedTimes(1));
    EXPECT_EQ(rig.mode(), kNormal);
    EXPECT_EQ(status(), "Saving the recording");
    EXPECT_EQ(count(rig.env.calls(), "fToggleScreenRecordingStatus false"), 1u);
    rig.env.clearCalls();
    b.startRecording(true);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_FALSE(rig.recorder->lastRecordingDone());
    EXPECT_TRUE(rig.env.calls().empty());

    // Saved: no recording shows, and the next one may start. (Its pop-up
    // comes from the completion's worker: the test ends after it.)
    kboTestWriteFile(go, "");
    KBO_TRY_EQ(rig.mode(), kNone, 30000);
    KBO_TRY_EQ(count(rig.env.calls(), "fShowMediaSavedPopup Your video is saved."), size_t(1), 30000);
    EXPECT_FALSE(b.property("pRecordStopping").toBool());
    EXPECT_EQ(status(), "");
    const std::vector<fs::path> saved = savedRecordings();
    ASSERT_EQ(saved.size(), 1u) << testing::PrintToString(saved);
    // The frame, for each slot it held.
    const std::string got = kboTestReadFile(saved[0]);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size() % frame.size(), 0u);
    EXPECT_EQ(got.find_first_not_of('f'), std::string::npos);
    b.startRecording(true);
    EXPECT_TRUE(rig.recorder->isRecording());
    EXPECT_EQ(status(), "Recording 00:00");
    EXPECT_TRUE(stopButton->isVisible());
}

TEST(PlrScreenRecordControl, OneMomentAtATimeAndItsCompletion)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;

    // Moments are for apps, not the home screen.
    for (const auto& [package, available] : std::vector<std::pair<const char*, bool>> {
             { "", false }, { "com.kestrabox.launcher", false }, { "com.example.game", true } })
        EXPECT_EQ(b.isMomentsModeAvailable(QString::fromLatin1(package)), available) << package;

    // Outside moments nothing happens.
    b.addScreenMoment(true);
    EXPECT_TRUE(rig.env.calls().empty());
    EXPECT_TRUE(rig.recorder->pendingMoments().empty());

    b.handleMomentsToggled(true);
    ASSERT_EQ(rig.mode(), kMoment);
    rig.env.clearCalls();
    b.addScreenMoment(true);
    EXPECT_EQ(rig.env.calls(), Log { "fShowToast Processing Moment" });
    ASSERT_EQ(rig.recorder->pendingMoments().size(), 1u);
    EXPECT_EQ(
        rig.recorder->getAppInfo(), std::make_pair(std::string("com.example.game"), std::string("Game")));
    // The second, before the first is made: the toast, no moment.
    b.addScreenMoment();
    EXPECT_EQ(
        count(rig.env.calls(), "fShowMomentRunningToast Moment is being processed, cannot save a new Moment"),
        1u);
    EXPECT_EQ(rig.recorder->pendingMoments().size(), 1u);

    // Its file missing: the loader stops, nothing joins the gallery.
    rig.env.clearCalls();
    const int id = rig.recorder->pendingMoments()[0].id;
    emit rig.recorder->momentCompleted(id, (kboTestRoot() / "none.mp4").string());
    EXPECT_EQ(rig.env.calls(),
        (Log { "fToggleMediaLoaderState false ", "fShowToast Your moment could not be saved." }));
    // A new moment may be asked for at once; this one's file is there.
    b.addScreenMoment();
    EXPECT_EQ(rig.recorder->pendingMoments().size(), 2u);
    const fs::path file = plrMediaFolders().momentsDir / "2026-03-15-120000.mp4";
    kboTestWriteFile(file, "a moment");
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_RECORDINGS);
    rig.env.clearCalls();
    emit rig.recorder->momentCompleted(rig.recorder->pendingMoments()[1].id, file.string());
    EXPECT_EQ(plrGalleryInitialTab(), PLR_GALLERY_TAB_MOMENTS);
    // Tagging it runs ffmpeg on a worker (this one fails: the file stays as it was).
    EXPECT_TRUE(plrTestLogged("is saved in the path:" + file.string()));
    // Saved: the loader ends and the toast names the file, as for a recording.
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return count(rig.env.calls(), "fShowMediaSavedPopup Your moment is saved.") == 1; },
        kPlrTestWait));
    EXPECT_EQ(count(rig.env.calls(), "fToggleMediaLoaderState false "), 1u);
    QObject* sidebar = rig.env.main->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->property("pSavedPath").toString().toStdString(), file.string());
    EXPECT_EQ(kboTestReadFile(file), "a moment");
    rig.env.clearCalls();
    b.addScreenMoment();
    EXPECT_EQ(rig.env.calls(), Log { "fShowToast Processing Moment" });
}

// The six statistics of the two modes, each with its fields: the game in
// front, the orientation, and a finished recording's duration.
TEST(PlrScreenRecordControl, EachStepOfTheTwoModesSendsItsStatisticWithItsFields)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    // An ffmpeg that reads frames away, tells a video's length and fails the rest.
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(kboTestWriteScript("ffmpeg",
        "#!/bin/sh\ncase \" $* \" in *\" pipe:0 \"*) exec cat >/dev/null ;; esac\n"
        "[ \"$1 $2 $3\" = \"-nostdin -hide_banner -i\" ] && [ $# -eq 4 ] && "
        "echo '  Duration: 00:01:05.04, start: 0.000000, bitrate: 8 kb/s' >&2\nexit 1\n")
                                                                        .string()));
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    auto moments = [] {
        std::vector<std::string> out;
        for (const CldTestSent& s : cldTestSent()) {
            if (s.field("tag") != "moments")
                continue;
            std::string line = s.field("event_type") + " " + s.field("app_package");
            for (const char* arg : { "arg1", "arg2" })
                line += s.has(arg) ? std::string(" ") + arg + "=" + s.field(arg) : std::string();
            out.push_back(line);
        }
        return out;
    };

    confSetBool("kbo.zintra_signin_completed", false);
    b.handleMomentsToggled(true);
    confSetBool("kbo.zintra_signin_completed", true);
    b.handleMomentsToggled(true);
    b.addScreenMoment(true);
    ASSERT_EQ(rig.recorder->pendingMoments().size(), 1u);
    emit rig.recorder->momentCompleted(
        rig.recorder->pendingMoments()[0].id, (kboTestRoot() / "none.mp4").string());
    b.addScreenMoment();
    b.handleMomentsToggled(false);
    ASSERT_TRUE(rig.stoppedTimes(1));
    b.startRecording(true);
    b.startRecording(false);
    ASSERT_TRUE(rig.stoppedTimes(2));
    const fs::path video = plrMediaFolders().recordingsDir / "Recording-2026-03-15-120000.mp4";
    kboTestWriteFile(video, "a recording");
    emit rig.recorder->recordCompleted(video.string());

    const std::vector<std::string> expected {
        "moments_signin_popup_shown com.example.game",
        "moments_enabled com.example.game arg1=Landscape",
        "moments_saved_shortcut com.example.game arg1=Landscape",
        "moments_saved_button com.example.game arg1=Landscape",
        "recording_started com.example.game arg1=Landscape",
        "recording_stopped com.example.game arg1=Landscape arg2=65",
    };
    EXPECT_TRUE(plrTestWaitUntil([&] { return moments().size() >= expected.size(); }, kPlrTestWait));
    EXPECT_EQ(moments(), expected);
    cldDeinit();
}

TEST(PlrScreenRecordControl, ARotationStartsMomentsAgainUnlessTheyAreTurnedOff)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    plrSetRotationPauseForTest(100);
    b.handleMomentsToggled(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    rig.env.clearCalls();

    // Stopped, then started again: the mode and the notice stay.
    b.onOrientationSwitched();
    EXPECT_FALSE(rig.recorder->isRecording());
    ASSERT_TRUE(rig.stoppedTimes(1));
    KBO_TRY_TRUE(rig.recorder->isRecording(), 10000);
    EXPECT_EQ(rig.mode(), kMoment);
    const Log calls = rig.env.calls();
    EXPECT_EQ(count(calls, "fToggleScreenRecordingStatus true"), 0u);
    EXPECT_EQ(count(calls, "fCloseMomentsNotificationWindow"), 0u);

    // Turned off during the pause: no new start, the mode ends.
    plrSetRotationPauseForTest(500);
    b.onOrientationSwitched();
    b.handleMomentsToggled(false);
    EXPECT_EQ(rig.mode(), kNone);
    ASSERT_TRUE(rig.stoppedTimes(2));
    QTest::qWait(800);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_EQ(rig.mode(), kNone);

    // Outside moments a rotation changes nothing.
    b.onOrientationSwitched();
    EXPECT_FALSE(rig.recorder->isRecording());
}

// A save that fails is told the one way whatever failed it, never as
// saved: a link put in the recording's place (nothing is saved through it
// or over its target; one at the saved recording's name is no saved
// recording) and an ffmpeg that wrote nothing.
TEST(PlrScreenRecordControl, ASaveThatFailsIsToldWhateverFailedIt)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    // The recording's ffmpeg keeps its frames in its file; every job fails.
    const fs::path writer = kboTestWriteScript("writer",
        "#!/bin/sh\nfor last; do :; done\ncase \" $* \" in *\" pipe:0 \"*) exec cat > \"$last\" ;; esac\n"
        "exit 1\n");
    const fs::path victim = kboTestRoot() / "victim.mp4";
    kboTestWriteFile(victim, "not the player's");
    const fs::path video = plrMediaFolders().recordingsDir / "Temp" / "zq5_video.mp4";
    const std::string frame(64 * 48 * 4, 'f');
    struct Case {
        const char* what;
        fs::path ffmpeg;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        { "a link in the recording's place", writer,
            [&] {
                fs::remove(video);
                fs::create_symlink(victim, video);
                // The recording's name is its start's second (this one or the last).
                const QDateTime now = QDateTime::currentDateTime();
                for (const QDateTime& t : { now, now.addSecs(-1) })
                    fs::create_symlink(victim,
                        plrMediaFolders().recordingsDir
                            / ("Recording-" + t.toString("yyyy-MM-dd-HHmmss").toStdString() + ".mp4"));
            } },
        { "an ffmpeg that wrote nothing", quietFfmpeg(), [] {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(c.ffmpeg.string()));
        rig.env.clearCalls();
        b.startRecording(true);
        ASSERT_TRUE(rig.recorder->isRecording());
        b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, 1);
        c.meanwhile();
        b.startRecording(false);
        KBO_TRY_EQ(rig.mode(), kNone, 30000);
        const Log calls = rig.env.calls();
        EXPECT_EQ(count(calls, "fShowToast Your video could not be saved."), 1u)
            << testing::PrintToString(calls);
        EXPECT_EQ(count(calls, "fShowMediaSavedPopup Your video is saved."), 0u);
        EXPECT_TRUE(savedRecordings().empty());
        // Its save has ended: the next may start.
        KBO_TRY_TRUE(rig.recorder->lastRecordingDone(), 30000);
    }
    EXPECT_TRUE(
        plrTestLogged("[saveFull] refused: " + video.string() + " is no longer the recording's file"));
    EXPECT_EQ(kboTestReadFile(victim), "not the player's");
}

// The way out's limit cuts a recording when the window is already gone:
// the next start tells of it once its window shows, with the part that was
// saved, and only once. A link at the note's name is replaced, never
// written through.
TEST(PlrScreenRecordControl, ARecordingTheWayOutCutIsToldAtTheNextStart)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    clearCutNote();
    // Nothing to finish: nothing noted.
    EXPECT_TRUE(plrFinishRecordingForExit());
    EXPECT_FALSE(fs::exists(fs::symlink_status(cutNote())));

    // Keeps its input in its output, 64 KiB each 20 ms: 200 frames of 12 KiB
    // take it 0.75 s, far more than the 200 ms it has on the way out.
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(kboTestWriteScript("slow", R"sh(#!/bin/sh
case " $* " in *" pipe:0 "*) ;; *) exit 1 ;; esac
for last; do :; done
while [ "$(head -c 65536 | tee -a "$last" | wc -c)" -gt 0 ]; do sleep 0.02; done
)sh")
                                                                        .string()));
    PlrRecordTimes times = plrRecordTimes();
    times.exitWaitMs = 400;
    times.exitSaveMs = 300;
    plrSetRecordTimesForTest(times);
    const fs::path victim = kboTestRoot() / "victim.txt";
    kboTestWriteFile(victim, "not the player's");
    fs::create_symlink(victim, cutNote());
    b.startRecording(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    const std::string frame(64 * 48 * 4, 'x');
    for (uint32_t n = 1; n <= 200; ++n)
        b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, n);
    // ffmpeg has begun: the way out, not a start on a loaded machine, cuts it.
    const fs::path video = plrMediaFolders().recordingsDir / "Temp" / "zq5_video.mp4";
    ASSERT_TRUE(plrTestWaitUntil([&] { return fs::file_size(video) > 0; }, kPlrTestWait));
    plrStopRecordingForExit();
    EXPECT_FALSE(plrFinishRecordingForExit());
    plrSetRecordTimesForTest({});
    const std::vector<fs::path> saved = savedRecordings();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_LT(fs::file_size(saved[0]), 200 * frame.size());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cutNote())));
    EXPECT_EQ(kboTestReadFile(cutNote()), saved[0].string());
    EXPECT_EQ(kboTestReadFile(victim), "not the player's");

    // What the back end was told after the event loop reaches it here (a
    // player has ended by then); then the next start, its window shown.
    KBO_TRY_EQ(count(rig.env.calls(), "fShowMediaSavedPopup Your video is saved."), size_t(1), 30000);
    rig.env.clearCalls();
    QObject* sidebar = rig.env.main->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    sidebar->setProperty("pSavedPath", QString());
    plrTellRecordingCutAtLastExit();
    EXPECT_EQ(rig.env.calls(),
        Log { "fShowMediaSavedPopup Your last recording was cut short when KestraBox closed." });
    EXPECT_EQ(sidebar->property("pSavedPath").toString().toStdString(), saved[0].string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(cutNote())));
    // Shown again: told once.
    plrTellRecordingCutAtLastExit();
    EXPECT_EQ(rig.env.calls().size(), 1u);
}

// The way out saved nothing of the last recording: the next start says so.
TEST(PlrScreenRecordControl, ARecordingTheWayOutSavedNothingOfIsToldAtTheNextStart)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    clearCutNote();
    b.startRecording(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    const std::string frame(64 * 48 * 4, 'x');
    b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, 1);
    plrStopRecordingForExit();
    EXPECT_FALSE(plrFinishRecordingForExit());
    EXPECT_TRUE(savedRecordings().empty());
    EXPECT_EQ(kboTestReadFile(cutNote()), "");
    KBO_TRY_EQ(rig.mode(), kNone, 30000);
    rig.env.clearCalls();
    plrTellRecordingCutAtLastExit();
    EXPECT_EQ(rig.env.calls(),
        Log { "fShowToast Your last recording was not saved: KestraBox closed before it was finished." });
}

// The note as the next start finds it: the part saved offered only while it
// is a video of the recordings folder; what is no small file of ours is
// removed (a link itself) and not told; a folder there stays.
TEST(PlrScreenRecordControl, TheNoteOfACutRecordingIsReadWithCare)
{
    if (plrTestInChild())
        return;
    ControlRig rig;
    clearCutNote();
    const fs::path victim = kboTestRoot() / "victim.mp4";
    kboTestWriteFile(victim, "not the player's");
    const fs::path recordings = plrMediaFolders().recordingsDir;
    const fs::path video = recordings / "Recording-2026-03-15-120000.mp4";
    kboTestWriteFile(video, "a recording");
    const fs::path link = recordings / "Recording-2026-03-15-120100.mp4";
    fs::create_symlink(victim, link);
    const std::string cut = "fShowToast Your last recording was cut short when KestraBox closed.";
    const auto note = [](const std::string& text) { return [text] { kboTestWriteFile(cutNote(), text); }; };
    struct Case {
        const char* what;
        std::function<void()> put;
        std::string told; // empty: nothing
        std::string offered; // the file the toast names
    };
    const Case cases[] = {
        { "nothing saved", note(""),
            "fShowToast Your last recording was not saved: KestraBox closed before it was finished.", "" },
        { "a video of the folder", note(video.string()),
            "fShowMediaSavedPopup Your last recording was cut short when KestraBox closed.", video.string() },
        { "one gone meanwhile", note((recordings / "Recording-gone.mp4").string()), cut, "" },
        { "a file elsewhere", note(victim.string()), cut, "" },
        { "a link in the folder", note(link.string()), cut, "" },
        { "a path with a line", note(video.string() + "\n/etc/passwd"), cut, "" },
        { "a link as the note", [&] { fs::create_symlink(victim, cutNote()); }, "", "" },
        { "a note too large", note(std::string(100000, 'x')), "", "" },
    };
    QObject* sidebar = rig.env.main->findChild<QObject*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.env.clearCalls();
        sidebar->setProperty("pSavedPath", QString());
        c.put();
        plrTellRecordingCutAtLastExit();
        EXPECT_EQ(rig.env.calls(), c.told.empty() ? Log {} : Log { c.told });
        EXPECT_EQ(sidebar->property("pSavedPath").toString().toStdString(), c.offered);
        EXPECT_FALSE(fs::exists(fs::symlink_status(cutNote())));
    }
    EXPECT_EQ(kboTestReadFile(victim), "not the player's");
    EXPECT_TRUE(fs::is_symlink(link));
    // A folder at the name: not told, left, and no harm at the next show.
    fs::create_directories(cutNote() / "inside");
    rig.env.clearCalls();
    plrTellRecordingCutAtLastExit();
    plrTellRecordingCutAtLastExit();
    EXPECT_TRUE(rig.env.calls().empty());
    EXPECT_TRUE(fs::is_directory(cutNote() / "inside"));
}

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable("ffmpeg").isEmpty()
        && !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

// The real ffmpeg finishes on the way out as slowly as the machine makes it:
// the tests of what the way out finishes give it all the time it takes (the
// player's limit has tests of its own, with a stalled or slow stand-in).
void noWayOutLimit()
{
    PlrRecordTimes times = plrRecordTimes();
    times.exitWaitMs = 30 * 60 * 1000;
    plrSetRecordTimesForTest(times);
}

// ffprobe's answer for a file's entries ("stream=codec_type", ...), one a line.
std::string probe(const fs::path& file, const char* entries)
{
    QProcess p;
    p.start("ffprobe",
        { "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1",
            QString::fromStdString(file.string()) });
    return p.waitForFinished(60000) ? p.readAllStandardOutput().trimmed().toStdString() : std::string();
}

TEST(PlrScreenRecordControl, AMomentAskedForJustBeforeTheCloseIsSavedOnTheWayOut)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrBackend& b = rig.env.backend;
    PlrScreenRecord::setFfmpegProgramForTest({});
    noWayOutLimit();
    b.handleMomentsToggled(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    audRecordSetFormat(48000, 16, 2, 192000);

    // Frames and sound at their pace as the renderer and the mixer give
    // them; the moment asked for 2 s in, a second before the close.
    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<int16_t> tone(3200, 4000);
        for (uint32_t n = 1; feeding; ++n) {
            const std::string frame(64 * 48 * 4, char(n * 5));
            b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, n);
            audRecordFeed(reinterpret_cast<const uint8_t*>(tone.data()), int(tone.size() * 2), 0);
            std::this_thread::sleep_until(begin + std::chrono::microseconds(33333) * n);
        }
    });
    QTest::qWait(2000);
    b.addScreenMoment(true);
    ASSERT_EQ(rig.recorder->pendingMoments().size(), 1u);
    const std::string stem = rig.recorder->pendingMoments()[0].stem.toStdString();
    QTest::qWait(1000);

    // The stop, then the end of the event loop: nothing more reaches the
    // backend, the way out finishes the moment itself.
    plrStopRecordingForExit();
    feeding = false;
    feeder.join();
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_TRUE(plrFinishRecordingForExit());
    const fs::path moment = plrMediaFolders().momentsDir / (stem + ".mp4");
    ASSERT_TRUE(fs::exists(moment));
    EXPECT_TRUE(fs::exists(fs::path(moment).replace_extension(".jpg")));
    EXPECT_EQ(probe(moment, "stream=codec_type"), "video\naudio");
    // Segments carry whole seconds: the cut may reach up to a second past the moment.
    EXPECT_NEAR(std::stod("0" + probe(moment, "format=duration")), 2.5, 1.0);
    EXPECT_EQ(probe(moment, "format_tags=comment"), R"({"mode":"moments"})");
    EXPECT_TRUE(fs::is_empty(plrMediaFolders().recordingsDir / "Segments"));
    // Nothing left to finish: a second way out has nothing to do.
    EXPECT_TRUE(plrFinishRecordingForExit());
}

namespace {

// The recordings the gallery lists, each a video, not a moment.
std::vector<PlrMediaGalleryItem> listedVideos(ControlRig& rig)
{
    std::vector<PlrMediaGalleryItem> listed = plrProbeMediaVideos(plrListMediaFolders(plrMediaFolders()),
        [&](const std::string& path) { return rig.recorder->getVideoMetadata(path); });
    for (const PlrMediaGalleryItem& item : listed)
        EXPECT_FALSE(item->isMoment) << item->filePath.toStdString();
    return listed;
}

// Two seconds of frames, handed at once, to a recording started by the user.
void recordTwoSeconds(ControlRig& rig)
{
    PlrBackend& b = rig.env.backend;
    b.startRecording(true);
    ASSERT_TRUE(rig.recorder->isRecording());
    for (uint32_t n = 1; n <= 60; ++n) {
        const std::string frame(64 * 48 * 4, char(n * 7));
        b.onGetPixelsCallback(frame.data(), uint32_t(frame.size()), 1, n);
    }
}

} // namespace

// A way out of a recording: still being saved as the player closes, or
// still running then.
struct WayOut {
    const char* name;
    bool stoppedFirst;
};

class PlrScreenRecordWayOut : public ::testing::TestWithParam<WayOut> { };

// A recording still being saved as the player closes, or still running then,
// is finished with its comment before the player ends, though no signal
// reaches the back end any more: the gallery lists it. A saved one's
// completion still comes once the event loop runs (its pop-up last); a
// running one is stopped with its thumbnail and its two seconds. A row a way
// out: with the real ffmpeg both in one test took longer than a test may on
// a loaded machine.
TEST_P(PlrScreenRecordWayOut, TheRecordingIsFinishedWithItsCommentAndListed)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "no ffmpeg on this machine";
    if (plrTestInChild())
        return;
    ControlRig rig;
    PlrScreenRecord::setFfmpegProgramForTest({});
    noWayOutLimit();

    ASSERT_NO_FATAL_FAILURE(recordTwoSeconds(rig));
    if (GetParam().stoppedFirst) {
        rig.env.backend.startRecording(false);
        ASSERT_TRUE(rig.stoppedTimes(1));
    } else {
        plrStopRecordingForExit();
    }
    EXPECT_TRUE(plrFinishRecordingForExit());
    const std::vector<fs::path> saved = savedRecordings();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(probe(saved[0], "format_tags=comment"), R"({"mode":"fullRecording"})");
    EXPECT_EQ(listedVideos(rig).size(), 1u);
    if (GetParam().stoppedFirst) {
        KBO_TRY_EQ(rig.mode(), kNone, 30000);
        KBO_TRY_EQ(count(rig.env.calls(), "fShowMediaSavedPopup Your video is saved."), size_t(1), 30000);
    } else {
        EXPECT_TRUE(fs::exists(fs::path(saved[0]).replace_extension(".jpg")));
        EXPECT_NEAR(std::stod("0" + probe(saved[0], "format=duration")), 2.0, 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(PlrScreenRecordControl, PlrScreenRecordWayOut,
    ::testing::Values(WayOut { "BeingSaved", true }, WayOut { "StillRunning", false }),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

} // namespace PlrScreenRecordControl_test
