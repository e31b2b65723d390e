// PlrBackend's side of the screen recorder: the recorder made on first use,
// the frame sink's forwarder, the plain recording started and stopped from
// the bars (engine, moments and disk checks), the mode QML shows, and what
// follows a finished recording (its comment, the gallery, the pop-up,
// statistics). Moments are not recorded yet.
#include "plr/qml/PlrBackend.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrShell.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The one recorder; made on the GUI thread, read by the renderer's threads.
std::atomic<PlrScreenRecord*> gRecorder { nullptr };

constexpr uint64_t kLowDiskBytes = 209715200; // 200 MiB
constexpr char kRecordingComment[] = "{\"mode\":\"fullRecording\"}";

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
    std::error_code ec;
    const fs::space_info space = fs::space(plrMediaFolders().recordingsDir, ec);
    if (ec) {
        XLOGW(XLOG_MOD_PLR, "{}: free space unknown: {}", __func__, ec.message());
        return true;
    }
    return space.available >= kLowDiskBytes;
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
    emit recordModeChanged();
    emit screenRecordingChanged();
}

void PlrBackend::startRecording(bool start)
{
    if (!engineSupportsRecording())
        return;
    if (pRecordMode == int(RecordMode::MOMENT)) {
        XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : a moment is being recorded; no recording");
        return;
    }
    if (start && !enoughDiskSpace()) {
        XLOGW(XLOG_MOD_PLR, "PlrBackend::startRecording : too little disk space to record");
        return;
    }
    XLOGI(XLOG_MOD_PLR, "PlrBackend::startRecording : {}", start ? 1 : 0);
    if (start)
        recordScreen();
    else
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
        QThreadPool::globalInstance()->start([] { plrScreenRecordSaveFull(""); });
        setRecordMode(int(RecordMode::NONE));
        plrSidebarToggleScreenRecordingStatus(false);
    } else if (pRecordMode == int(RecordMode::MOMENT)) {
        setRecordMode(int(RecordMode::NONE));
    }
}

void PlrBackend::onRecordCompleted(const std::string& filePath)
{
    if (!QFileInfo::exists(QString::fromStdString(filePath))) {
        XLOGE(XLOG_MOD_PLR, "[{}] the recording {} was not saved", "onRecordCompleted", filePath);
        return;
    }
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_RECORDINGS);
    auto* r = qobject_cast<PlrScreenRecord*>(getScreenRecordInstance());
    // The metadata and the duration run ffmpeg: on a worker, not the GUI thread.
    const bool started = plrStartWorker("tagRecording", [r, filePath] {
        PlrMetadata metadata = r->getVideoMetadata(filePath);
        std::string text;
        for (const auto& [key, value] : metadata)
            text += key + ":" + value + ",";
        XLOGI(XLOG_MOD_PLR, "[{}] Record complete, file is saved in the path:{}, metadatas is:({})",
            "onRecordCompleted", filePath, text);
        metadata["comment"] = kRecordingComment;
        r->setMetadatas(QString::fromStdString(filePath), metadata);
        const int seconds = r->getVideoDuration(QString::fromStdString(filePath));
        plrRunOnGui(PlrHandover::Auto, [filePath, seconds] {
            plrSidebarShowMediaSavedPopup(plrTr("Your video is saved."), QString::fromStdString(filePath));
            if (MediaGalleryBackend* gallery = plrMediaGallery())
                gallery->addMediaItem(filePath, false);
            sendStats("recording_stopped", orientationText(), std::to_string(seconds));
        });
    });
    if (!started)
        XLOGE(XLOG_MOD_PLR, "[{}] the recording {} is not tagged", "onRecordCompleted", filePath);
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
