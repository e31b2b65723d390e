#include "plr/rec/PlrMediaGalleryUpload.h"

#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrPortalReply.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "ui/UiOpen.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace {

constexpr int kPollPauseMs = 2000;
constexpr int kMaxPollPauseMs = 60000;
std::atomic<int> gPollPauseMs { kPollPauseMs };

// The video ids with a poll running.
std::mutex gPollMutex;
std::unordered_set<std::string> gPolls;

// One upload: what every step needs to go on or to end it.
struct GalleryUpload {
    QPointer<MediaGalleryBackend> gallery;
    PlrScreenRecord* recorder = nullptr; // taken on the thread that started the upload
    std::string path; // UTF-8; the item's key
    bool isMoment = false;
    bool userInitiated = false;
    // A moment the user sent from the gallery: its end also ends the side
    // bar's loader. The automatic upload of a new moment starts after the
    // moment's own toast and leaves the loader (maybe the next moment's) alone.
    bool endsLoader() const { return isMoment && userInitiated; }
};
using UploadRef = std::shared_ptr<const GalleryUpload>;

// One poll of a video's state.
struct VideoPoll {
    QPointer<MediaGalleryBackend> gallery;
    std::string videoId;
    bool isMoment = false;
    std::string path; // the item's, when the poll follows an upload of this run
    bool endsLoader = false; // "Published" ends the side bar's loader
};

QString uploadTr(const char* text) { return QCoreApplication::translate("QObject", text); }

bool accountSignedIn() { return confGetBool("kbo.zintra_signin_completed"); }

// Runs fn with the gallery on the GUI thread, unless the gallery is gone.
void onGallery(const QPointer<MediaGalleryBackend>& gallery, std::function<void(MediaGalleryBackend&)> fn)
{
    recHost().runOnGui(false, [gallery, fn = std::move(fn)] {
        if (gallery)
            fn(*gallery);
    });
}

// ---- the gallery window's status line ----------------------------------------------------

void showStatus(const QString& text, const char* asset, bool loader, bool image)
{
    recGallerySetStatusText(text, QString::fromLatin1(asset), loader, image);
}

void showStartStatus(bool isMoment)
{
    showStatus(uploadTr("Uploading %1 to your Zintra account")
                   .arg(isMoment ? uploadTr("Moment") : uploadTr("Recording")),
        "Loader_bright", true, false);
}

void showPublishedStatus(bool isMoment)
{
    showStatus(uploadTr("%1 uploaded to your Zintra account")
                   .arg(isMoment ? uploadTr("Moments") : uploadTr("Recording")),
        "SuccessOutline", false, true);
}

void showFailureStatus()
{
    showStatus(
        uploadTr("An error occurred while uploading your file, Please try again"), "ErrorSmall", false, true);
}

void showTooLongStatus(int maxSeconds)
{
    showStatus(
        uploadTr("Video upload failed: The uploaded video exceeds the %1-minute maximum duration limit.")
            .arg(maxSeconds / 60),
        "ErrorSmall", false, true);
}

// ---- ending an upload ------------------------------------------------------------------------

// The upload goes no further: the item is no longer publishing (the gallery
// offers it again) and the failure status shows; a moment's loader stops.
void abandon(const UploadRef& u, const char* why)
{
    XLOGE(XLOG_MOD_PLR, "{}: the upload of {} is abandoned: {}", "uploadZintraMoment", plrLogText(u->path),
        why);
    const QString path = QString::fromStdString(u->path);
    const bool endsLoader = u->endsLoader();
    onGallery(u->gallery, [path, endsLoader](MediaGalleryBackend& g) {
        g.itemModel().setItemPublishingState(path, false);
        g.setUploadFailed(path, true);
        if (endsLoader)
            g.toggleMediaLoaderState(false);
    });
    showFailureStatus();
}

// Whether the address may receive the file: an https address with a host.
bool isUploadAddress(const std::string& address)
{
    return uiWebAddress(QString::fromStdString(address), QUrl::StrictMode).scheme() == QLatin1String("https");
}

void startUpload(UploadRef u, bool afterFreshToken);
void onFileUploaded(const UploadRef& u, const std::string& videoId, int err);
void pollOnce(const std::shared_ptr<const VideoPoll>& p, int failures, bool afterFreshToken);

// ---- the poll --------------------------------------------------------------------------------

void endPoll(const VideoPoll& p)
{
    std::lock_guard lock(gPollMutex);
    gPolls.erase(p.videoId);
}

// The next request of the poll after ms, on the GUI thread's timer (gone
// with the gallery).
void pollLater(const std::shared_ptr<const VideoPoll>& p, int failures, int ms)
{
    XLOGI(XLOG_MOD_PLR, "GetVideoInfo: the next request for {} in {} ms", plrLogText(p->videoId), ms);
    onGallery(p->gallery, [p, failures, ms](MediaGalleryBackend& g) {
        QTimer::singleShot(ms, &g, [p, failures] { pollOnce(p, failures, false); });
    });
}

// The pause after the failures-th failed request in a row.
int failurePause(int failures)
{
    const int base = gPollPauseMs.load();
    int ms = base;
    for (int i = 1; i < failures && ms < kMaxPollPauseMs; ++i)
        ms *= 2;
    return std::min(ms, std::max(base, kMaxPollPauseMs));
}

// The poll ends without "Published": the item is no longer shown as
// publishing (its file is uploaded; the next scan finds it so).
void endPollEarly(const std::shared_ptr<const VideoPoll>& p)
{
    endPoll(*p);
    if (p->path.empty())
        return;
    onGallery(p->gallery, [path = QString::fromStdString(p->path)](MediaGalleryBackend& g) {
        g.itemModel().setItemPublishingState(path, false);
    });
}

void onVideoInfo(const std::shared_ptr<const VideoPoll>& p, int failures, bool afterFreshToken, int err,
    const std::string& body)
{
    if (err == 0) {
        boost::system::error_code ec;
        const boost::json::value reply = xjsonParse(body, ec);
        if (ec || !reply.is_object() || !reply.as_object().contains("video")) {
            XLOGW(XLOG_MOD_PLR, "GetVideoInfo: no video in the reply for {}", plrLogText(p->videoId));
            endPollEarly(p);
            return;
        }
        std::string state;
        if (!plrReadPortalReply("Failed to parse GetVideoInfo.", [&] {
                state = plrPortalString(boost::json::value(plrPortalObject(reply, "video")), "state");
            })) {
            endPollEarly(p);
            return;
        }
        if (state != "Published") {
            pollLater(p, 0, gPollPauseMs.load());
            return;
        }
        XLOGI(XLOG_MOD_PLR, "Video published : {}", plrLogText(p->videoId));
        endPoll(*p);
        const bool endsLoader = p->endsLoader;
        onGallery(p->gallery,
            [videoId = QString::fromStdString(p->videoId), path = QString::fromStdString(p->path),
                endsLoader](MediaGalleryBackend& g) {
                // The item this run uploaded, whatever other item shares its
                // id (a portal may give a new upload an id seen before).
                if (path.isEmpty())
                    g.itemModel().setItemSynced(videoId);
                else
                    g.itemModel().setItemSyncedByPath(path);
                if (endsLoader)
                    g.toggleMediaLoaderState(false);
            });
        showPublishedStatus(p->isMoment);
        return;
    }
    if (cldGetLastHttpStatus() == PLR_HTTP_UNAUTHORIZED) {
        MediaGalleryBackend* gallery = p->gallery.data();
        if (!gallery) {
            endPoll(*p);
            return;
        }
        gallery->refreshZintraToken(
            "token is expired in GetVideoInfo", afterFreshToken, [p, failures](PlrTokenRefresh outcome) {
                switch (outcome) {
                case PlrTokenRefresh::NewToken:
                    pollOnce(p, failures, true);
                    break;
                case PlrTokenRefresh::Failed:
                    pollLater(p, failures + 1, failurePause(failures + 1));
                    break;
                case PlrTokenRefresh::Refused:
                case PlrTokenRefresh::Expired:
                    endPollEarly(p);
                    break;
                }
            });
        return;
    }
    XLOGE(XLOG_MOD_PLR, "Failed in GetVideoInfo.");
    pollLater(p, failures + 1, failurePause(failures + 1));
}

void pollOnce(const std::shared_ptr<const VideoPoll>& p, int failures, bool afterFreshToken)
{
    if (!accountSignedIn()) {
        XLOGI(XLOG_MOD_PLR, "GetVideoInfo: signed out, the poll of {} ends", plrLogText(p->videoId));
        endPoll(*p);
        return;
    }
    const int rc = cldGetVideoInfoAsync(recHost().accountSettings().ssoHost, confGetString("kbo.token"),
        p->videoId, [p, failures, afterFreshToken](int err, const std::string& body) {
            onVideoInfo(p, failures, afterFreshToken, err, body);
        });
    if (rc != 0) {
        XLOGE(XLOG_MOD_PLR, "GetVideoInfo: the request for {} is not sent ({})", plrLogText(p->videoId), rc);
        endPollEarly(p);
    }
}

// Starts the poll of a video after ms, unless one runs for it.
bool startPoll(std::shared_ptr<const VideoPoll> p, int ms)
{
    {
        std::lock_guard lock(gPollMutex);
        if (!gPolls.insert(p->videoId).second) {
            XLOGI(XLOG_MOD_PLR, "GetVideoInfo: {} is polled already", plrLogText(p->videoId));
            return false;
        }
    }
    if (ms > 0)
        pollLater(p, 0, ms);
    else
        pollOnce(p, 0, false);
    return true;
}

// ---- the file and its comment ------------------------------------------------------------

// The uploaded file's comment and the rest of its steps: off the cloud
// worker, as the two ffmpeg runs take up to a minute.
void afterFileUploaded(const UploadRef& u, const std::string& videoId)
{
    if (u->recorder) {
        PlrMetadata metadata = u->recorder->getVideoMetadata(u->path);
        metadata["comment"] = plrUploadedComment(metadata, videoId, u->isMoment);
        u->recorder->setMetadatas(QString::fromStdString(u->path), metadata);
    } else {
        XLOGE(XLOG_MOD_PLR, "{}: no recorder to write the comment of {}", "uploadZintraMoment",
            plrLogText(u->path));
    }
    onGallery(u->gallery,
        [path = QString::fromStdString(u->path), id = QString::fromStdString(videoId)](
            MediaGalleryBackend& g) { g.itemModel().setItemVideoId(path, id); });
    cldSendMomentsStats(
        u->isMoment ? "moments_uploaded" : "recording_uploaded", recHost().foregroundPackage(), "", videoId);
    auto p = std::make_shared<VideoPoll>();
    p->gallery = u->gallery;
    p->videoId = videoId;
    p->isMoment = u->isMoment;
    p->path = u->path;
    p->endsLoader = u->endsLoader();
    startPoll(std::move(p), gPollPauseMs.load());
}

void onFileUploaded(const UploadRef& u, const std::string& videoId, int err)
{
    if (err != 0) {
        XLOGE(XLOG_MOD_PLR, "Moments uploaded failed");
        recSidebarShowToast(uploadTr("Moments upload failed"));
        abandon(u, "the file was not taken");
        return;
    }
    XLOGI(XLOG_MOD_PLR, "Moments uploaded");
    if (!recHost().startWorker("uploadedComment", [u, videoId] { afterFileUploaded(u, videoId); }))
        afterFileUploaded(u, videoId);
}

// ---- the video record --------------------------------------------------------------------

void onVideoCreated(const UploadRef& u, bool afterFreshToken, int err, const std::string& body)
{
    if (err == 0) {
        std::string uploadUrl, videoId, channelId;
        if (!plrReadPortalReply("Failed to parse zintra upload url.", [&] {
                const boost::json::value reply = plrPortalParse(body);
                uploadUrl = plrPortalString(reply, "uploadUrl");
                videoId = plrPortalString(reply, "videoId");
                channelId = plrPortalString(reply, "channelId");
            })) {
            abandon(u, "no video record");
            return;
        }
        XLOGI(XLOG_MOD_PLR, "videoId: {}, channelId: {}", plrLogText(videoId), plrLogText(channelId));
        if (!isUploadAddress(uploadUrl)) {
            abandon(u, "the upload address is not https");
            return;
        }
        const int rc = cldUploadFile(uploadUrl, u->path,
            [u, videoId](int uploadErr, const std::string&) { onFileUploaded(u, videoId, uploadErr); });
        if (rc != 0)
            abandon(u, "the file cannot be sent");
        if (confGetString("kbo.channel_handle").empty())
            onGallery(u->gallery, [](MediaGalleryBackend& g) { g.getZintraChannelHandle(false); });
        return;
    }
    if (cldGetLastHttpStatus() != PLR_HTTP_UNAUTHORIZED) {
        abandon(u, "the video record was not made");
        return;
    }
    if (confGetString("kbo.refresh_token").empty() && u->userInitiated) {
        if (u->endsLoader())
            onGallery(u->gallery, [](MediaGalleryBackend& g) { g.toggleMediaLoaderState(false); });
        recHost().runOnGui(false, [] { recHost().signinToZinTra(); });
    }
    MediaGalleryBackend* gallery = u->gallery.data();
    if (!gallery) {
        abandon(u, "the gallery is gone");
        return;
    }
    gallery->refreshZintraToken("Token is expired", afterFreshToken, [u](PlrTokenRefresh outcome) {
        switch (outcome) {
        case PlrTokenRefresh::NewToken:
            startUpload(u, true);
            break;
        case PlrTokenRefresh::Refused:
            abandon(u, "the token was not renewed");
            break;
        case PlrTokenRefresh::Expired:
            onGallery(u->gallery, [](MediaGalleryBackend& g) { g.setZintraAccountSignedIn(false); });
            abandon(u, "the account must sign in again");
            if (u->userInitiated)
                recHost().runOnGui(false, [] { recHost().signinToZinTra(); });
            break;
        case PlrTokenRefresh::Failed:
            abandon(u, "the token could not be renewed");
            break;
        }
    });
}

void startUpload(UploadRef u, bool afterFreshToken)
{
    const std::string token = confGetString("kbo.token");
    std::pair<std::string, std::string> app;
    if (u->recorder)
        app = u->recorder->getAppInfo();
    onGallery(u->gallery, [path = QString::fromStdString(u->path)](MediaGalleryBackend& g) {
        g.setUploadFailed(path, false);
        g.itemModel().setItemPublishingState(path, true);
    });
    showStartStatus(u->isMoment);
    const std::string title = std::filesystem::path(u->path).stem().string();
    const int rc = cldCreateVideoAsync(recHost().accountSettings().ssoHost, token, app.first, app.second,
        title, u->isMoment, [u, afterFreshToken](int err, const std::string& body) {
            onVideoCreated(u, afterFreshToken, err, body);
        });
    if (rc != 0)
        abandon(u, "the video record was not asked for");
}

} // namespace

std::string plrUploadedComment(const PlrMetadata& metadata, const std::string& videoId, bool isMoment)
{
    boost::json::object comment;
    const auto it = metadata.find("comment");
    if (it != metadata.end()) {
        boost::system::error_code ec;
        boost::json::value v = xjsonParse(it->second, ec);
        if (!ec && v.is_object())
            comment = std::move(v.as_object());
        else
            XLOGW(XLOG_MOD_PLR, "{}: the comment is no JSON object; a new one is written",
                "uploadZintraMoment");
    }
    if (!comment.contains("mode"))
        comment["mode"] = isMoment ? "moments" : "fullRecording";
    comment["uploadStatus"] = "true";
    comment["videoId"] = videoId;
    return boost::json::serialize(comment);
}

void plrSetUploadPollPauseForTest(int ms) { gPollPauseMs = ms > 0 ? ms : kPollPauseMs; }

void plrResetUploadsForTest()
{
    std::lock_guard lock(gPollMutex);
    gPolls.clear();
}

void MediaGalleryBackend::uploadMoments(const QString& filePath, bool isMoment)
{
    XLOGI(XLOG_MOD_PLR, "uploading moments");
    const QString path = filePath;
    if (const PlrMediaGalleryItem item = itemModel().getItemByFilePath(path); item && item->isPublishing) {
        XLOGI(XLOG_MOD_PLR, "{}: {} is being uploaded already", __func__, plrLogText(path));
        return;
    }
    if (isMoment) {
        uploadZintraMoment(path.toStdString(), true, true);
        return;
    }
    // The duration probe runs ffmpeg for up to 30 s: off the GUI thread.
    PlrScreenRecord* recorder = recHost().recorder();
    const int maxSeconds = recHost().accountSettings().maxVideoUploadDurationSecs;
    QPointer<MediaGalleryBackend> self(this);
    auto probeAndUpload = [self, recorder, path, maxSeconds] {
        const int seconds = recorder ? recorder->getVideoDuration(path) : 0;
        if (seconds > 0)
            XLOGI(XLOG_MOD_PLR, "max seconds: {}", maxSeconds);
        if (seconds > maxSeconds) {
            XLOGI(XLOG_MOD_PLR, "uploadMoments: {} lasts {} s, longer than the limit", plrLogText(path),
                seconds);
            showTooLongStatus(maxSeconds);
            return;
        }
        onGallery(
            self, [path](MediaGalleryBackend& g) { g.uploadZintraMoment(path.toStdString(), false, true); });
    };
    if (!recHost().startWorker("uploadDurationProbe", probeAndUpload))
        showFailureStatus();
}

void MediaGalleryBackend::uploadZintraMoment(const std::string& path, bool isMoment, bool userInitiated)
{
    auto u = std::make_shared<GalleryUpload>();
    u->gallery = this;
    u->recorder = recHost().recorder();
    u->path = path;
    u->isMoment = isMoment;
    u->userInitiated = userInitiated;
    startUpload(std::move(u), false);
}

void MediaGalleryBackend::getVideoInfo(const std::string& videoId, bool isMoment)
{
    if (!accountSignedIn())
        return;
    auto p = std::make_shared<VideoPoll>();
    p->gallery = this;
    p->videoId = videoId;
    p->isMoment = isMoment;
    p->endsLoader = isMoment;
    startPoll(std::move(p), 0);
}
