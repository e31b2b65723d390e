// PlrBackend's side of the screen recorder: the recorder made on first use,
// the frame sink's forwarder, the plain recording and the moments started
// and stopped from the bars (engine, mode, sign-in and disk checks, each
// with its dialog), the mode QML shows, a moment asked for by the button or
// the shortcut, and the moments' restart after a rotation. What follows a
// finished recording or moment (its comment, the gallery, the automatic
// upload, the pop-ups, statistics) is the recorder's part's
// (rec/PlrRecordCompletion.h): the slots hand it on. All on the GUI thread.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrShell.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordCompletion.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecQmlTables.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The one recorder; made on the GUI thread, read by the renderer's threads.
std::atomic<PlrScreenRecord*> gRecorder { nullptr };

constexpr uint64_t kLowDiskBytes = 209715200; // 200 MiB
// Between the stop and the new start of moments after a rotation; then,
// while the last recording is still being finished, each look again.
int gRotationPauseMs = 2000;
constexpr int kRestartPollMs = 200;
constexpr char kLauncherPackage[] = "com.kestrabox.launcher"; // the home screen
// Tests set the free space the checks see (-1: the volume's own).
std::atomic<int64_t> gFreeSpaceForTest { -1 };

std::string orientationText()
{
    const PlrGlobals& g = plrGlobals();
    return g.fbHeight > 0 && double(g.fbWidth) / double(g.fbHeight) >= 1.0 ? "Landscape" : "Portrait";
}

std::string foregroundPackage()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.foregroundPackage;
}

void sendStats(const std::string& event, const std::string& arg1 = {}, const std::string& arg2 = {})
{
    cldSendMomentsStats(event, foregroundPackage(), arg1, arg2);
}

// The graphics engine "pga" gives no frames to record: the dialog instead.
bool engineSupportsRecording()
{
    if (confGetInstanceString("graphics_engine") != "pga")
        return true;
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE_NARROW;
    d.title = plrTr("Error!");
    d.description
        = plrTr("This feature requires different settings. Please view the article to fix the issue.");
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("View article");
    d.onFirstButtonClicked = [] { plrOpenHelpArticle("screen_record_unsupported"); };
    d.secondButtonText = plrTr("Close");
    d.secondButtonColor = QStringLiteral("secondary");
    plrShowDialog(d);
    return false;
}

// The space of the recordings folder's volume is at least the threshold (a
// folder that cannot be asked counts as enough: the recording then tells).
bool enoughDiskSpace()
{
    if (const int64_t forTest = gFreeSpaceForTest.load(); forTest >= 0)
        return uint64_t(forTest) >= kLowDiskBytes;
    const QString folder = QString::fromStdString(plrMediaFolders().recordingsDir.string());
    // The folder may not exist yet: its nearest existing parent is on the same volume.
    QString probe = folder;
    while (!probe.isEmpty() && !QFileInfo(probe).isDir() && QFileInfo(probe).absolutePath() != probe)
        probe = QFileInfo(probe).absolutePath();
    const QStorageInfo storage(probe);
    if (folder.isEmpty() || !storage.isValid() || !storage.isReady()) {
        XLOGW(XLOG_MOD_PLR, "{}: free space of {} unknown", __func__, folder.toStdString());
        return true;
    }
    return uint64_t(storage.bytesAvailable()) >= kLowDiskBytes;
}

PlrScreenRecord* recorderOf(PlrBackend& backend)
{
    return qobject_cast<PlrScreenRecord*>(backend.getScreenRecordInstance());
}

} // namespace

QObject* PlrBackend::getScreenRecordInstance()
{
    if (PlrScreenRecord* r = gRecorder.load())
        return r;
    qRegisterMetaType<std::string>("std::string");
    auto* r = new PlrScreenRecord; // lives as long as the process
    connect(r, &PlrScreenRecord::recordStopped, this, &PlrBackend::onRecordStopped);
    connect(r, &PlrScreenRecord::recordCompleted, this, &PlrBackend::onRecordCompleted);
    connect(r, &PlrScreenRecord::momentCompleted, this, &PlrBackend::onMomentCompleted);
    gRecorder = r;
    return r;
}

int PlrBackend::onGetPixelsCallback(
    const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    // Frames flow only while a recording runs, which made the recorder; any
    // frame before is dropped here rather than making a GUI object on the
    // renderer's thread.
    return plrOnGetPixelsCallback(gRecorder.load(), pixels, bytes, repeatCount, frameIndex);
}

void PlrBackend::setRecordMode(int mode)
{
    pRecordMode = mode;
    pIsScreenRecorderOn = mode != int(RecordMode::NONE);
    pRecordStopping = false;
    emit recordModeChanged();
    emit screenRecordingChanged();
    plrTopbarHandleScreenRecordingStateChanged();
}

void PlrBackend::startRecording(bool start)
{
    if (!engineSupportsRecording())
        return;
    if (pRecordMode == int(RecordMode::MOMENT)) {
        plrMainShowDisableMomentsDialog();
        return;
    }
    if (pRecordStopping) {
        // The last recording is still being written: one stop is enough,
        // and a new one waits for it.
        XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : {} refused, the last recording is being saved",
            start ? 1 : 0);
        return;
    }
    if (start && !enoughDiskSpace()) {
        XLOGW(XLOG_MOD_PLR, "PlrBackend::startRecording : too little disk space to record");
        plrMainShowLowDiskSpaceDialog(false);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : {}", start ? 1 : 0);
    if (start) {
        recordScreen();
        return;
    }
    // The writer takes a moment to write its last frames and the sound:
    // the bars show the stop under way at once, and the mode follows when
    // the recorder has ended (recordStopped).
    if (PlrScreenRecord* r = recorderOf(*this);
        r && r->isRecording() && pRecordMode == int(RecordMode::NORMAL)) {
        pRecordStopping = true;
        emit screenRecordingChanged();
    }
    plrScreenRecordStop();
}

void PlrBackend::recordScreen()
{
    setRecordMode(int(RecordMode::NORMAL));
    getScreenRecordInstance();
    RecordOptions options;
    options.preset = 1;
    options.momentDuration = 0;
    if (!plrScreenRecordInit(options) || !plrScreenRecordStart()) {
        // Nothing records: the bars show no recording.
        setRecordMode(int(RecordMode::NONE));
        return;
    }
    plrSidebarToggleScreenRecordingStatus(true);
    sendStats("recording_started", orientationText());
}

void PlrBackend::plrShowVideoFolder()
{
    if (auto* r = qobject_cast<PlrScreenRecord*>(getScreenRecordInstance()))
        r->openVideoFolder();
}

void PlrBackend::onRecordStopped()
{
    XLOGI(XLOG_MOD_PLR, "[{}]", "onRecordStopped");
    if (pRecordMode == int(RecordMode::NORMAL)) {
        if (PlrScreenRecord* r = recorderOf(*this))
            plrSaveStoppedRecording(*r);
        setRecordMode(int(RecordMode::NONE));
        plrSidebarToggleScreenRecordingStatus(false);
    } else if (pRecordMode == int(RecordMode::MOMENT) && !restartPending) {
        PlrScreenRecord* r = recorderOf(*this);
        // The stop of a rotation's restart that already started again: still on.
        if (r && r->isRecording())
            return;
        setRecordMode(int(RecordMode::NONE));
        plrMainCloseMomentsNotificationWindow();
    }
}

void PlrBackend::startMomentMode(bool fromOrientationChange)
{
    if (!engineSupportsRecording())
        return;
    XLOGI(XLOG_MOD_PLR, "PlrBackend::startMomentMode");
    if (pRecordMode == int(RecordMode::NORMAL)) {
        plrMainShowDisableRecordingDialog();
        return;
    }
    setRecordMode(int(RecordMode::MOMENT));
    if (!fromOrientationChange)
        plrSidebarToggleScreenRecordingStatus(true);
    getScreenRecordInstance();
    RecordOptions options;
    options.preset = 1;
    if (!plrScreenRecordInit(options) || !plrScreenRecordStart()) {
        // Nothing records: the switch and the bars show no moments.
        XLOGE(XLOG_MOD_PLR, "PlrBackend::startMomentMode : the moments recording did not start");
        setRecordMode(int(RecordMode::NONE));
        plrMainCloseMomentsNotificationWindow();
        return;
    }
    sendStats("moments_enabled", orientationText());
}

void PlrBackend::handleMomentsToggled(bool toggledOn)
{
    if (toggledOn) {
        if (!confGetBool("kbo.zintra_signin_completed")) {
            plrMainShowSigninRequiredDialog();
            sendStats("moments_signin_popup_shown");
            return;
        }
        if (enoughDiskSpace())
            startMomentMode(false);
        else
            plrMainShowLowDiskSpaceDialog(true);
        return;
    }
    restartPending = false;
    PlrScreenRecord* r = recorderOf(*this);
    if (r && r->isRecording()) {
        r->stop(); // the mode follows with recordStopped
    } else if (pRecordMode == int(RecordMode::MOMENT)) {
        // Stopped already for a rotation's restart, which is called off.
        setRecordMode(int(RecordMode::NONE));
        plrMainCloseMomentsNotificationWindow();
    }
}

bool PlrBackend::isMomentsModeAvailable(const QString& package)
{
    return !package.isEmpty() && package != QLatin1String(kLauncherPackage);
}

QString PlrBackend::getForegroundPackage()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return QString::fromStdString(g.foregroundPackage);
}

void PlrBackend::addScreenMoment(bool fromShortcut)
{
    std::lock_guard lock(momentMutex);
    if (pRecordMode != int(RecordMode::MOMENT))
        return;
    if (momentInProgress) {
        plrSidebarShowMomentRunningToast(plrTr("Moment is being processed, cannot save a new Moment"));
        return;
    }
    momentInProgress = true;
    if (plrScreenRecordAddMoment() == -1) {
        momentInProgress = false;
        recSidebarToggleMediaLoaderState(false, QString());
        return;
    }
    plrSidebarShowToast(plrTr("Processing Moment"));
    if (MediaGalleryBackend* gallery = plrMediaGallery())
        gallery->toggleMediaLoaderState(true);
    const std::string package = foregroundPackage();
    AppcAppInfo app;
    const std::string label = !package.empty() && appcGetAppInfo(appcGetInstance(), package, app) == 0
        ? app.appLabel
        : std::string();
    if (PlrScreenRecord* r = recorderOf(*this))
        r->setAppInfo(package, label);
    sendStats(fromShortcut ? "moments_saved_shortcut" : "moments_saved_button", orientationText());
}

void PlrBackend::onMomentCompleted(int momentId, const std::string& momentPath)
{
    std::lock_guard lock(momentMutex);
    momentInProgress = false;
    if (PlrScreenRecord* r = recorderOf(*this))
        plrCompleteMoment(*r, momentId, momentPath);
}

void PlrBackend::onOrientationSwitched()
{
    if (pRecordMode != int(RecordMode::MOMENT))
        return;
    PlrScreenRecord* r = recorderOf(*this);
    if (!r || !r->isRecording())
        return;
    XLOGI(XLOG_MOD_PLR, "PlrBackend::onOrientationSwitched : moments start again at the new size");
    restartPending = true;
    plrScreenRecordStop();
    // A timer of this object: no thread, and nothing left once the backend goes.
    QTimer::singleShot(gRotationPauseMs, this, &PlrBackend::restartMomentsAfterRotation);
}

void PlrBackend::restartMomentsAfterRotation()
{
    if (!restartPending || pRecordMode != int(RecordMode::MOMENT))
        return;
    PlrScreenRecord* r = recorderOf(*this);
    if (r && !r->writerIdle()) {
        // The last recording's moments are still being finished.
        QTimer::singleShot(kRestartPollMs, this, &PlrBackend::restartMomentsAfterRotation);
        return;
    }
    restartPending = false;
    startMomentMode(true);
}

void PlrBackend::runCheckValidHardwareEncoder() { plrCheckHardwareEncoder(); }

void plrStopRecordingForExit()
{
    PlrScreenRecord* r = gRecorder.load();
    if (!r || !r->isRecording())
        return;
    XLOGI(XLOG_MOD_PLR, "{}: the player stops: the recording ends and is finished before it exits", __func__);
    r->stop();
}

bool plrFinishRecordingForExit() { return plrRecordFinishForExit(gRecorder.load()); }

void plrSetRotationPauseForTest(int milliseconds) { gRotationPauseMs = milliseconds; }

void plrSetFreeSpaceForTest(int64_t bytes) { gFreeSpaceForTest = bytes; }

void PlrBackend::onRecordCompleted(const std::string& filePath)
{
    if (PlrScreenRecord* r = recorderOf(*this))
        plrCompleteRecording(*r, filePath);
}

void PlrBackend::openSystemFolder(const QString& filePath)
{
    const PlrMediaFolders folders = plrMediaFolders();
    const MediaGalleryBackend* gallery = plrMediaGallery();
    const bool moments = gallery && gallery->selectedTabIndex() == PLR_GALLERY_TAB_MOMENTS;
    const fs::path folder = moments ? folders.momentsDir : folders.recordingsDir;
    if (folder.empty()) {
        XLOGE(XLOG_MOD_PLR, "{}: the media gallery's folders are not set", __func__);
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        XLOGW(XLOG_MOD_PLR, "{}: cannot create {}: {}", __func__, folder.string(), ec.message());
    if (filePath.isEmpty()) {
        plrShellOpenFolder(QString::fromStdString(folder.string()));
        if (moments)
            sendStats("moments_open_local_folder");
    } else {
        plrShellSelectFile(QDir::cleanPath(filePath));
        if (moments)
            sendStats("moments_open_local_file");
    }
}
