#include "plr/rec/PlrRecordCompletion.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QFileInfo>
#include <QThreadPool>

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
        r->tagVideo(QString::fromStdString(path), kPlrRecordingComment);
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
