#include "plr/rec/PlrRecordControl.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordCompletion.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The one recorder; made on the GUI thread, read by the renderer's threads.
std::atomic<PlrScreenRecord*> gRecorder { nullptr };

constexpr uint64_t kLowDiskBytes = 209715200; // 200 MiB
// Between the stop and the new start of moments after a rotation; then,
// while the last recording is still being finished, each look again.
std::atomic<int> gRotationPauseMs { 2000 };
constexpr int kRestartPollMs = 200;
// Tests set the free space the checks see (-1: the volume's own).
std::atomic<int64_t> gFreeSpaceForTest { -1 };

std::string orientationText()
{
    const RecSession s = recHost().session();
    return s.frameHeight > 0 && double(s.frameWidth) / double(s.frameHeight) >= 1.0 ? "Landscape"
                                                                                    : "Portrait";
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
        XLOGW(XLOG_MOD_PLR, "{}: free space of {} unknown", "enoughDiskSpace", plrLogText(folder));
        return true;
    }
    return uint64_t(storage.bytesAvailable()) >= kLowDiskBytes;
}

} // namespace

PlrRecordRefusal plrCheckRecordRequest(PlrRecordRequest request, const PlrRecordFacts& f)
{
    using R = PlrRecordRefusal;
    const auto lowDisk = [&f] { return f.enoughDisk && !f.enoughDisk(); };
    switch (request) {
    case PlrRecordRequest::StartRecording:
    case PlrRecordRequest::StopRecording:
        if (!f.engineRecords)
            return R::EngineUnsupported;
        if (f.mode == PlrRecordMode::Moment)
            return R::MomentsOn;
        if (f.stopping)
            return R::StopUnderWay;
        return request == PlrRecordRequest::StartRecording && lowDisk() ? R::LowDisk : R::None;
    case PlrRecordRequest::MomentsSwitchOn:
        if (!f.signedIn)
            return R::SignInRequired;
        return lowDisk() ? R::LowDisk : R::None;
    case PlrRecordRequest::StartMoments:
        if (!f.engineRecords)
            return R::EngineUnsupported;
        return f.mode == PlrRecordMode::Normal ? R::RecordingOn : R::None;
    }
    return R::None;
}

PlrRecordControl::PlrRecordControl(QObject* context, std::function<void(bool modeChanged)> changed)
    : mContext(context)
    , mChanged(std::move(changed))
{
}

PlrScreenRecord* PlrRecordControl::recorder()
{
    if (PlrScreenRecord* r = gRecorder.load())
        return r;
    auto* r = new PlrScreenRecord; // lives as long as the process
    QObject::connect(r, &PlrScreenRecord::recordStopped, mContext, [this] { onRecordStopped(); });
    QObject::connect(r, &PlrScreenRecord::recordCompleted, mContext,
        [this](const std::string& path) { onRecordCompleted(path); });
    QObject::connect(r, &PlrScreenRecord::momentCompleted, mContext,
        [this](int momentId, const std::string& path) { onMomentCompleted(momentId, path); });
    gRecorder = r;
    return r;
}

void PlrRecordControl::setMode(PlrRecordMode mode)
{
    mMode = mode;
    mStopping = false;
    mChanged(true);
    recTopbarHandleScreenRecordingStateChanged();
}

PlrRecordFacts PlrRecordControl::facts() const
{
    PlrRecordFacts f;
    f.engineRecords = confGetInstanceString("graphics_engine") != "pga";
    f.mode = mode();
    f.stopping = stopping();
    f.signedIn = confGetBool("kbo.zintra_signin_completed");
    f.enoughDisk = enoughDiskSpace;
    return f;
}

bool PlrRecordControl::refused(PlrRecordRefusal refusal, PlrRecordRequest request)
{
    const bool moments
        = request == PlrRecordRequest::MomentsSwitchOn || request == PlrRecordRequest::StartMoments;
    switch (refusal) {
    case PlrRecordRefusal::None:
        return false;
    case PlrRecordRefusal::EngineUnsupported:
        recHost().showRecordingUnsupported();
        break;
    case PlrRecordRefusal::MomentsOn:
        recMainShowDisableMomentsDialog();
        break;
    case PlrRecordRefusal::RecordingOn:
        recMainShowDisableRecordingDialog();
        break;
    case PlrRecordRefusal::StopUnderWay:
        // The last recording is still being written: one stop is enough,
        // and a new one waits for it.
        XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : {} refused, the last recording is being saved",
            request == PlrRecordRequest::StartRecording ? 1 : 0);
        break;
    case PlrRecordRefusal::SignInRequired:
        recMainShowSigninRequiredDialog();
        sendStats("moments_signin_popup_shown");
        break;
    case PlrRecordRefusal::LowDisk:
        if (!moments)
            XLOGW(XLOG_MOD_PLR, "PlrBackend::startRecording : too little disk space to record");
        recMainShowLowDiskSpaceDialog(moments);
        break;
    }
    return true;
}

bool PlrRecordControl::check(PlrRecordRequest request)
{
    return !refused(plrCheckRecordRequest(request, facts()), request);
}

bool PlrRecordControl::startRecorder(bool moments)
{
    recorder();
    RecordOptions options;
    options.preset = 1;
    if (!moments)
        options.momentDuration = 0; // one file
    return plrScreenRecordInit(options) && plrScreenRecordStart();
}

void PlrRecordControl::sendStats(const std::string& event, const std::string& arg)
{
    cldSendMomentsStats(event, recHost().foregroundPackage(), arg, {});
}

void PlrRecordControl::startRecording(bool start)
{
    if (!check(start ? PlrRecordRequest::StartRecording : PlrRecordRequest::StopRecording))
        return;
    XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : {}", start ? 1 : 0);
    if (start) {
        recordScreen();
        return;
    }
    // The writer takes a moment to write its last frames and the sound:
    // the bars show the stop under way at once, and the mode follows when
    // the recorder has ended (recordStopped).
    if (PlrScreenRecord* r = recorder(); r->isRecording() && mode() == PlrRecordMode::Normal) {
        mStopping = true;
        mChanged(false);
    }
    plrScreenRecordStop();
}

void PlrRecordControl::recordScreen()
{
    setMode(PlrRecordMode::Normal);
    if (!startRecorder(false)) {
        // Nothing records: the bars show no recording.
        setMode(PlrRecordMode::None);
        return;
    }
    recSidebarToggleScreenRecordingStatus(true);
    sendStats("recording_started", orientationText());
}

void PlrRecordControl::onRecordStopped()
{
    XLOGI(XLOG_MOD_PLR, "[{}]", "onRecordStopped");
    if (mode() == PlrRecordMode::Normal) {
        recSidebarToggleScreenRecordingStatus(false);
        if (plrSaveStoppedRecording(*recorder())) {
            // The save goes on in the background; the bars show it until it
            // has ended (onRecordCompleted), and no new recording starts
            // meanwhile.
            mStopping = true;
            mChanged(false);
        } else {
            setMode(PlrRecordMode::None);
        }
    } else if (mode() == PlrRecordMode::Moment && !mRestartPending) {
        // The stop of a rotation's restart that already started again: still on.
        if (!recorder()->isRecording())
            endMoments();
    }
}

void PlrRecordControl::endMoments()
{
    setMode(PlrRecordMode::None);
    recMainCloseMomentsNotificationWindow();
}

void PlrRecordControl::startMoments(bool fromOrientationChange)
{
    const PlrRecordRefusal refusal = plrCheckRecordRequest(PlrRecordRequest::StartMoments, facts());
    if (refusal != PlrRecordRefusal::EngineUnsupported)
        XLOGI(XLOG_MOD_PLR, "PlrBackend::startMomentMode");
    if (refused(refusal, PlrRecordRequest::StartMoments))
        return;
    setMode(PlrRecordMode::Moment);
    if (!fromOrientationChange)
        recSidebarToggleScreenRecordingStatus(true);
    if (!startRecorder(true)) {
        // Nothing records: the switch and the bars show no moments.
        XLOGE(XLOG_MOD_PLR, "PlrBackend::startMomentMode : the moments recording did not start");
        endMoments();
        return;
    }
    sendStats("moments_enabled", orientationText());
}

void PlrRecordControl::switchMoments(bool on)
{
    if (on) {
        if (check(PlrRecordRequest::MomentsSwitchOn))
            startMoments(false);
        return;
    }
    mRestartPending = false;
    if (PlrScreenRecord* r = recorder(); r->isRecording())
        r->stop(); // the mode follows with recordStopped
    else if (mode() == PlrRecordMode::Moment)
        endMoments(); // stopped already for a rotation's restart, which is called off
}

void PlrRecordControl::addMoment(bool fromShortcut)
{
    std::lock_guard lock(mMomentMutex);
    if (mode() != PlrRecordMode::Moment)
        return;
    if (mMomentInProgress) {
        recSidebarShowMomentRunningToast(recHost().tr("Moment is being processed, cannot save a new Moment"));
        return;
    }
    mMomentInProgress = true;
    if (plrScreenRecordAddMoment() == -1) {
        mMomentInProgress = false;
        recSidebarToggleMediaLoaderState(false, QString());
        return;
    }
    recSidebarShowToast(recHost().tr("Processing Moment"));
    if (MediaGalleryBackend* gallery = plrMediaGallery())
        gallery->toggleMediaLoaderState(true);
    const std::string package = recHost().foregroundPackage();
    AppcAppInfo app;
    const std::string label = !package.empty() && appcGetAppInfo(appcGetInstance(), package, app) == 0
        ? app.appLabel
        : std::string();
    recorder()->setAppInfo(package, label);
    sendStats(fromShortcut ? "moments_saved_shortcut" : "moments_saved_button", orientationText());
}

void PlrRecordControl::onMomentCompleted(int momentId, const std::string& path)
{
    std::lock_guard lock(mMomentMutex);
    mMomentInProgress = false;
    plrCompleteMoment(*recorder(), momentId, path);
}

void PlrRecordControl::onRecordCompleted(const std::string& path)
{
    plrCompleteRecording(*recorder(), path);
    // The save after the stop has ended.
    if (mode() == PlrRecordMode::Normal && stopping())
        setMode(PlrRecordMode::None);
}

void PlrRecordControl::onOrientationSwitched()
{
    if (mode() != PlrRecordMode::Moment || !recorder()->isRecording())
        return;
    XLOGI(XLOG_MOD_PLR, "PlrBackend::onOrientationSwitched : moments start again at the new size");
    mRestartPending = true;
    plrScreenRecordStop();
    // A timer of the back end: no thread, and nothing left once it goes.
    QTimer::singleShot(gRotationPauseMs.load(), mContext, [this] { restartAfterRotation(); });
}

void PlrRecordControl::restartAfterRotation()
{
    if (!mRestartPending || mode() != PlrRecordMode::Moment)
        return;
    if (!recorder()->lastRecordingDone()) {
        // The last recording's moments are still being finished.
        QTimer::singleShot(kRestartPollMs, mContext, [this] { restartAfterRotation(); });
        return;
    }
    mRestartPending = false;
    startMoments(true);
}

void PlrRecordControl::openSystemFolder(const QString& filePath)
{
    const PlrMediaFolders folders = plrMediaFolders();
    const MediaGalleryBackend* gallery = plrMediaGallery();
    const bool moments = gallery && gallery->selectedTabIndex() == PLR_GALLERY_TAB_MOMENTS;
    const fs::path folder = moments ? folders.momentsDir : folders.recordingsDir;
    if (folder.empty()) {
        XLOGE(XLOG_MOD_PLR, "{}: the media gallery's folders are not set", "openSystemFolder");
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        XLOGW(XLOG_MOD_PLR, "{}: cannot create {}: {}", "openSystemFolder", plrLogText(folder), ec.message());
    if (filePath.isEmpty())
        recHost().openFolder(QString::fromStdString(folder.string()));
    else
        recHost().selectFile(QDir::cleanPath(filePath));
    if (moments)
        sendStats(filePath.isEmpty() ? "moments_open_local_folder" : "moments_open_local_file");
}

PlrScreenRecord* plrRecorderIfMade() { return gRecorder.load(); }

void plrStopRecordingForExit()
{
    PlrScreenRecord* r = gRecorder.load();
    if (!r || !r->isRecording())
        return;
    XLOGI(XLOG_MOD_PLR, "{}: the player stops: the recording ends and is finished before it exits",
        "plrStopRecordingForExit");
    r->stop();
}

bool plrFinishRecordingForExit()
{
    PlrScreenRecord* r = gRecorder.load();
    if (!r)
        return true;
    // The window is gone: the next start tells the user what was lost.
    const PlrScreenRecord::ExitFinish finish = r->finishForExit();
    if (!finish.whole)
        plrNoteRecordingCut(finish.saved);
    return finish.whole;
}

void plrSetRotationPauseForTest(int milliseconds) { gRotationPauseMs = milliseconds; }

void plrSetFreeSpaceForTest(int64_t bytes) { gFreeSpaceForTest = bytes; }
