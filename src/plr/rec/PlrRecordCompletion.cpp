#include "plr/rec/PlrRecordCompletion.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"

#include <QFileInfo>
#include <QThreadPool>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string frameOrientationText()
{
    const RecSession s = recHost().session();
    return s.frameHeight > 0 && double(s.frameWidth) / double(s.frameHeight) >= 1.0 ? "Landscape"
                                                                                    : "Portrait";
}

} // namespace

void plrCompleteMoment(PlrScreenRecord& recorder, int momentId, const std::string& path)
{
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        XLOGE(XLOG_MOD_PLR, "[{}] the moment {} has no file", "onMomentCompleted", momentId);
        recSidebarToggleMediaLoaderState(false, QString());
        plrTellNotSaved(recHost().tr("Your moment could not be saved."));
        return;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] momentId:{} is saved in the path:{}", "onMomentCompleted", momentId,
        plrLogText(path));
    if (MediaGalleryBackend* gallery = plrMediaGallery())
        gallery->addMediaItem(path, true);
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_MOMENTS);
    PlrScreenRecord* r = &recorder;
    // The comment (the recorder has written it; a file that lacks it gets
    // it) runs ffmpeg: on a worker. Then the moment is saved in its folder:
    // the loader ends with the file's toast (its name, the folder to open),
    // as for a recording. With automatic uploads on, a signed-in account
    // gets it next; the gallery shows that upload.
    const bool started = recHost().startWorker("tagMomentAndUpload", [r, path] {
        r->tagVideo(QString::fromStdString(path), kPlrMomentComment);
        recHost().runOnGui(false, [path] {
            recSidebarToggleMediaLoaderState(false, QString());
            recSidebarShowMediaSavedPopup(
                recHost().tr("Your moment is saved."), QString::fromStdString(path));
        });
        MediaGalleryBackend* gallery = plrMediaGallery();
        if (gallery && confGetBool("kbo.feature.auto_upload_zintra_moments")
            && confGetBool("kbo.zintra_signin_completed"))
            gallery->uploadZintraMoment(path, true, false);
    });
    if (!started) {
        XLOGE(XLOG_MOD_PLR, "[{}] the moment {} is not tagged", "onMomentCompleted", plrLogText(path));
        recSidebarToggleMediaLoaderState(false, QString());
    }
}

void plrCompleteRecording(PlrScreenRecord& recorder, const std::string& path)
{
    if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) {
        XLOGE(XLOG_MOD_PLR, "[{}] the recording was not saved{}", "onRecordCompleted",
            path.empty() ? std::string() : ": no file at " + plrLogText(path));
        plrTellNotSaved(recHost().tr("Your video could not be saved."));
        return;
    }
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_RECORDINGS);
    PlrScreenRecord* r = &recorder;
    // The metadata and the duration run ffmpeg: on a worker, not the GUI thread.
    const bool started = recHost().startWorker("tagRecording", [r, path] {
        const PlrMetadata metadata = r->getVideoMetadata(path);
        std::string text;
        for (const auto& [key, value] : metadata)
            text += key + ":" + value + ",";
        XLOGI(XLOG_MOD_PLR, "[{}] Record complete, file is saved in the path:{}, metadatas is:({})",
            "onRecordCompleted", plrLogText(path), plrLogText(text));
        r->tagVideo(QString::fromStdString(path), kPlrRecordingComment, metadata);
        const int seconds = r->getVideoDuration(QString::fromStdString(path));
        recHost().runOnGui(false, [path, seconds] {
            recSidebarShowMediaSavedPopup(recHost().tr("Your video is saved."), QString::fromStdString(path));
            if (MediaGalleryBackend* gallery = plrMediaGallery())
                gallery->addMediaItem(path, false);
            cldSendMomentsStats("recording_stopped", recHost().foregroundPackage(), frameOrientationText(),
                std::to_string(seconds));
        });
    });
    if (!started)
        XLOGE(XLOG_MOD_PLR, "[{}] the recording {} is not tagged", "onRecordCompleted", plrLogText(path));
}

bool plrSaveStoppedRecording(PlrScreenRecord& recorder)
{
    // Taken once: the way out saves a recording that ended as the player closed.
    if (!recorder.takeFullSave())
        return false;
    QThreadPool::globalInstance()->start([] { plrScreenRecordSaveFull(""); });
    return true;
}

void plrTellNotSaved(const QString& text, const std::string& savedPart, bool queued)
{
    if (savedPart.empty())
        recSidebarShowToast(text, queued);
    else
        recSidebarShowMediaSavedPopup(text, QString::fromStdString(savedPart), queued);
}

namespace {

constexpr char kCutNote[] = "LastRecordingCut.txt";
// A path, and room to spare: anything larger is no note of ours.
constexpr int64_t kCutNoteMaxBytes = 8192;
// Reading and removing a note is one step.
std::mutex gCutNoteMutex;

// The note in the instance's own folder, or empty without an instance (or
// a data folder).
fs::path cutNotePath()
{
    const std::string instance = recHost().session().instanceName;
    const fs::path data = utlFindDataDir();
    if (!utlIsPlainFileName(instance) || data.empty())
        return {};
    return data / "Engine" / instance / kCutNote;
}

// The saved part the note names, when it is still a video of the
// recordings folder (a regular file, no link); else empty.
std::string savedVideo(const std::string& noted)
{
    const fs::path folder = plrMediaFolders().recordingsDir;
    const fs::path file = fs::path(noted).lexically_normal();
    std::error_code ec;
    if (noted.empty() || folder.empty() || file.parent_path() != folder.lexically_normal()
        || !utlIsPlainFileName(file.filename().string()) || file.extension() != ".mp4"
        || !fs::is_regular_file(fs::symlink_status(file, ec)))
        return {};
    return file.string();
}

} // namespace

void plrNoteRecordingCut(const std::string& savedPart)
{
    const fs::path note = cutNotePath();
    if (note.empty())
        return;
    // A link at the name is replaced, never followed.
    const char* step = nullptr;
    if (const int rc = xfileWriteAtomic(note.string(), savedPart, {}, &step); rc != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] the next start cannot tell of the cut recording: {}: {} ({})", "cutNote",
            plrLogText(note), step ? step : "", rc);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "[{}] the next start tells of the cut recording (saved: {})", "cutNote",
        savedPart.empty() ? std::string("nothing") : plrLogText(savedPart));
}

void plrTellRecordingCutAtLastExit()
{
    const fs::path note = cutNotePath();
    if (note.empty())
        return;
    std::string noted;
    std::string why;
    int rc = 0;
    {
        std::lock_guard lock(gCutNoteMutex);
        rc = xfileReadRegular(note.string(), &noted, kCutNoteMaxBytes, &why);
        if (rc == XERR_NOENT)
            return;
        // Whatever stands there goes (a link itself); a folder stays.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(note, ec)))
            fs::remove(note, ec);
        if (ec)
            XLOGE(XLOG_MOD_PLR, "[{}] cannot remove {}: {}", "cutNote", plrLogText(note), ec.message());
    }
    if (rc != 0) {
        XLOGE(XLOG_MOD_PLR, "[{}] {} is no note of a cut recording ({}): not told", "cutNote",
            plrLogText(note), why);
        return;
    }
    const std::string saved = savedVideo(noted);
    XLOGI(XLOG_MOD_PLR, "[{}] the last recording was cut short as the player closed (saved: {})", "cutNote",
        noted.empty() ? std::string("nothing") : plrLogText(noted));
    const QString product = QString::fromUtf8(UTL_PRODUCT_NAME.data(), int(UTL_PRODUCT_NAME.size()));
    // The main window may just have been made: after its first events.
    if (noted.empty())
        plrTellNotSaved(
            recHost().tr("Your last recording was not saved: %1 closed before it was finished.").arg(product),
            {}, true);
    else
        plrTellNotSaved(
            recHost().tr("Your last recording was cut short when %1 closed.").arg(product), saved, true);
}
