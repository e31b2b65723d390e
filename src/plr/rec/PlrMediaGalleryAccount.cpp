// The media gallery's side of the video account: the account flags, the
// channel handle and user info after a sign-in, the shared token refresh,
// the channel and watch pages, and sign-out here and in the other players.
#include "plr/rec/PlrMediaGalleryBackend.h"

#include "plr/rec/PlrPortalReply.h"
#include "plr/rec/PlrRecordFiles.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"
#include "plr/rec/RecQmlTables.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "ipc/Ipc.h"
#include "prpc/PlrRpc.h"
#include "ui/UiOpen.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QPointer>
#include <QUrl>

#include <boost/json.hpp>

#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The one refresh under way and the callers waiting for its outcome.
struct TokenRefresh {
    // Guards the two fields below. It is held just while they change, never during the request or
    // while a waiting callback runs.
    std::mutex mutex;
    bool inFlight = false;
    std::vector<std::function<void(PlrTokenRefresh)>> waiting;
};

TokenRefresh& tokenRefresh()
{
    // Never destroyed: a reply may still come while the process ends.
    static TokenRefresh* const state = new TokenRefresh;
    return *state;
}

// The outcome of the refresh request's reply; a new token is stored.
PlrTokenRefresh refreshOutcome(int error, const std::string& body)
{
    // An HTTP 401 means that the refresh token itself is no longer accepted, which
    // getZintraChannelHandle's retry answers by showing the account as signed out. Other errors,
    // such as a lost connection, say nothing about the account.
    if (error != 0)
        return cldGetLastHttpStatus() == PLR_HTTP_UNAUTHORIZED ? PlrTokenRefresh::Expired
                                                               : PlrTokenRefresh::Failed;
    // Stays Refused when the lambda leaves before its last line, for instance on a reply without
    // success.
    PlrTokenRefresh outcome = PlrTokenRefresh::Refused;
    plrReadPortalReply("Failed to parse zintra token without refresh token.", [&] {
        const boost::json::value reply = plrPortalParse(body);
        if (!plrPortalBool(reply, "success"))
            return;
        const std::string token = plrPortalString(reply, "token");
        confSetString("kbo.token", token);
        // A failed store is logged but does not change the outcome: the callers are still told of
        // a new token and try again.
        if (confCommit() != 0)
            XLOGE(XLOG_MOD_PLR, "{}: the new token could not be stored", "refreshZintraToken");
        outcome = PlrTokenRefresh::NewToken;
    });
    return outcome;
}

void finishRefresh(PlrTokenRefresh outcome)
{
    TokenRefresh& r = tokenRefresh();
    // The callbacks are taken out under the lock and run after it. One of them may end up in
    // refreshZintraToken again, which locks the same mutex and would deadlock here. Clearing
    // inFlight in the same step makes such a call start a request of its own instead of joining a
    // list that nobody empties any more.
    std::vector<std::function<void(PlrTokenRefresh)>> waiting;
    {
        std::lock_guard lock(r.mutex);
        waiting.swap(r.waiting);
        r.inFlight = false;
    }
    for (const auto& then : waiting)
        if (then)
            then(outcome);
}

// A statistics event of the account, with the app in front.
void accountStats(const char* event, const std::string& first, const std::string& second)
{
    cldSendMomentsStats(event, recHost().foregroundPackage(), first, second);
}

// A value inside a page address: percent-encoded, so that it stays one
// path segment.
std::string pageSegment(const std::string& value)
{
    // A slash in the value would otherwise start a new segment: "a/b" becomes "a%2Fb", and "@name"
    // becomes "%40name".
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// Opens a portal page when its address is an http or https one.
bool openPortalPage(const std::string& address, const char* who)
{
    // The false returned here also keeps the callers from sending their statistics event for a
    // page that was not opened.
    if (uiWebAddress(QString::fromStdString(address), QUrl::StrictMode).isEmpty()) {
        XLOGE(XLOG_MOD_PLR, "{}: not a web address, not opened: {}", who, xlogEscape(address));
        return false;
    }
    return recHost().openUrl(address);
}

// An instance name that can only name a folder of its own: no separator,
// no "." or "..", no control character.
bool plainInstanceName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative
    // there, hence below 0x20, and the name would be refused.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// The comment that keeps only the item kind.
std::string modeComment(const char* mode)
{
    // For "moments" this gives {"mode":"moments"}. With uploadStatus and videoId gone, the next
    // scan's parseComment reads the video as not synced and without an id.
    return boost::json::serialize(boost::json::object { { "mode", mode } });
}

// Rewrites the comment of every ".mp4" directly in folder (exact case).
void rewriteComments(PlrScreenRecord* recorder, const fs::path& folder, const char* mode)
{
    // The paths are collected first, so that the walk is over before the first rewrite touches the
    // folder.
    std::vector<fs::path> videos;
    std::error_code ec;
    // A read error ends the walk, but the videos found up to then are still rewritten. The status
    // of a single entry has its own error code, so one odd entry is passed over without stopping
    // the rest.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (it->is_regular_file(statusError) && it->path().extension() == ".mp4")
            videos.push_back(it->path());
    }
    if (ec)
        XLOGE(XLOG_MOD_PLR, "signOutZintraAccount: cannot read {}: {}", plrLogText(folder), ec.message());
    const PlrMetadata metadata { { "comment", modeComment(mode) } };
    for (const fs::path& video : videos)
        recorder->setMetadatas(QString::fromStdString(video.string()), metadata);
}

// One instance's part of a sign-out: the message to its player (unless it
// is this one) and its recordings' comments.
void signOutInstance(PlrScreenRecord* recorder, const std::string& instance, bool own)
{
    // The name goes into an IPC object name and into a folder path below, so it is tested before
    // either use.
    if (!plainInstanceName(instance)) {
        XLOGE(XLOG_MOD_PLR, "signOutZintraAccount: the instance name {} is no plain name: skipped",
            xlogEscape(instance));
        return;
    }
    // The client lives for this block only: the connection is given up before the slow rewriting
    // starts.
    if (!own) {
        std::unique_ptr<IpcClient> client = ipcClientCreate(utlObjectName("plr_" + instance));
        plrOnZintraAccountSignedOutRpc(client.get());
    }
    XLOGI(XLOG_MOD_PLR, "Clearing video metadata for instance : {}", plrLogText(instance));
    const fs::path videos = utlGetVideosDir();
    if (videos.empty())
        return;
    // Must stay the same folder that plrInitMediaGallery makes: instance "A" has its recordings in
    // "KestraBox-A" and its moments in "Moments" below it.
    const fs::path recordings = videos / ("KestraBox-" + instance);
    std::error_code ec;
    if (!fs::is_directory(recordings, ec))
        return;
    // Tested only now, so that the other player has had its message even when no comment can be
    // rewritten.
    if (!recorder) {
        XLOGE(XLOG_MOD_PLR, "signOutZintraAccount: no recorder to rewrite the comments of {}",
            plrLogText(instance));
        return;
    }
    // The walk does not descend, so each folder gets its own mode: the full recordings here, the
    // moments in the subfolder next.
    rewriteComments(recorder, recordings, "fullRecording");
    if (fs::is_directory(recordings / "Moments", ec))
        rewriteComments(recorder, recordings / "Moments", "moments");
}

} // namespace

// ---- the token refresh ---------------------------------------------------------------

void MediaGalleryBackend::refreshZintraToken(
    const char* expiredText, bool afterFreshToken, std::function<void(PlrTokenRefresh)> then)
{
    XLOGI(XLOG_MOD_PLR, "{}", expiredText);
    if (afterFreshToken) {
        // The service refused a token it has just given: asking again would
        // only go round.
        XLOGW(XLOG_MOD_PLR, "{}: refused again right after a new token; no new refresh", __func__);
        if (then)
            then(PlrTokenRefresh::Expired);
        return;
    }
    // Callers share one request. If two calls to the service are refused at the same time, the
    // first starts the refresh, the second only leaves its callback, and finishRefresh runs both
    // with the same outcome.
    TokenRefresh& r = tokenRefresh();
    {
        std::lock_guard lock(r.mutex);
        // Queued before inFlight is tested and under the same lock: otherwise finishRefresh could
        // empty the list in between and this callback would never run. An empty function may be
        // queued too; finishRefresh passes over it.
        r.waiting.push_back(std::move(then));
        if (r.inFlight)
            return;
        r.inFlight = true;
    }
    // From here the lock is free again, which the failure path below needs, as finishRefresh takes
    // it on this very thread.
    const RecAccountSettings account = recHost().accountSettings();
    const int err = cldGetOauthTokenAsync(account.ssoHost, confGetString("kbo.refresh_token"),
        account.clientId, account.clientSecret, false,
        [](int error, const std::string& body) { finishRefresh(refreshOutcome(error, body)); });
    // A request that could not be started must end the refresh as well. Otherwise inFlight would
    // stay true and later callers would queue without ever getting an answer.
    if (err != 0)
        finishRefresh(PlrTokenRefresh::Failed);
}

// ---- sign-in state -----------------------------------------------------------------------

void MediaGalleryBackend::setZintraAccountSignedIn(bool signedIn)
{
    // Both fields are set before the first signal, so a handler that reads the other one does not
    // see the old state. The signals go out even when nothing changed, unlike in the write
    // functions of the properties.
    cloudFolderBtnVisible_ = signedIn;
    signedIn_ = signedIn;
    emit cloudFolderBtnVisibleChanged();
    emit zintraAccountSignInChanged();
}

void MediaGalleryBackend::setCloudFolderButton(bool visible)
{
    // The step is handed to the GUI thread and may run later, so it holds a QPointer, which turns
    // null when the gallery is destroyed, rather than a bare this.
    recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this), visible] {
        if (!self)
            return;
        self->cloudFolderBtnVisible_ = visible;
        emit self->cloudFolderBtnVisibleChanged();
    });
}

void MediaGalleryBackend::onSignInCompleted()
{
    confSetBool("kbo.zintra_signin_completed", true);
    // Stored before the reload, so that the other instances read the new value.
    confCommit();
    recHost().reloadConfInAllInstances(false);
}

void MediaGalleryBackend::onBrowserSignIn()
{
    // The account shows as signed in at once, cloud button included. The channel reply then
    // corrects the button: setCloudFolderButton hides it again when the account has no handle.
    setZintraAccountSignedIn(true);
    getZintraChannelHandle(false);
    getZintraUserInfo();
    getZintraVideoList("");
}

void MediaGalleryBackend::clearCloudState()
{
    recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this)] {
        if (!self)
            return;
        // Emptied first because the next call compares the videos with this list, and after a
        // sign-out none may count as listed. The moments are removed before the visible items are
        // counted, and the filter runs last, on the new count.
        self->cloudVideoIds_.clear();
        self->items_->resetSyncStateOfUnlisted(self->cloudVideoIds_);
        self->items_->removeMomentItems();
        self->setVisibleItemCount(self->items_->updateItemsVisibility(self->paging_.selectedTab));
        self->refreshFilter();
    });
}

// ---- channel handle and user info ----------------------------------------------------------

void MediaGalleryBackend::getZintraChannelHandle(bool openChannel)
{
    requestChannelHandle(openChannel, false);
}

// Asks for the handle and tries again at most once with a new token. A 401 on the first try starts
// a refresh; with a new token this method calls itself with afterFreshToken true. A 401 on that
// try makes refreshZintraToken answer Expired without a request, and the account is shown as
// signed out, so the two cannot go round for ever.
void MediaGalleryBackend::requestChannelHandle(bool openChannel, bool afterFreshToken)
{
    const RecAccountSettings account = recHost().accountSettings();
    // The token is read from the configuration on each try, which is how the second one picks up
    // what refreshOutcome has stored.
    cldGetVideoChannelAsync(account.ssoHost, confGetString("kbo.token"),
        [this, openChannel, afterFreshToken](int error, const std::string& body) {
            if (error != 0) {
                // Any other error leaves the stored handle and the button as they were.
                if (cldGetLastHttpStatus() != PLR_HTTP_UNAUTHORIZED)
                    return;
                refreshZintraToken("token is expired in get channel handle", afterFreshToken,
                    [this, openChannel](PlrTokenRefresh r) {
                        // Refused and Failed have no branch: the account keeps its state, and the
                        // next request may try again.
                        if (r == PlrTokenRefresh::NewToken)
                            requestChannelHandle(openChannel, true);
                        else if (r == PlrTokenRefresh::Expired)
                            recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this)] {
                                if (self)
                                    self->setZintraAccountSignedIn(false);
                            });
                    });
                return;
            }
            std::string handle;
            if (!plrReadPortalReply("Failed to parse zintra channel handle.",
                    [&] { handle = plrPortalString(plrPortalParse(body), "channelHandle", ""); }))
                return;
            // The handle must be stored before the channel is opened, because openZintraChannel
            // reads it from the configuration and would ask the service again if it found none. An
            // empty handle is stored too and ends the matter: the button is hidden and no page
            // opens.
            confSetString("kbo.channel_handle", handle);
            confCommit();
            setCloudFolderButton(!handle.empty());
            if (!handle.empty() && openChannel)
                recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this)] {
                    if (self)
                        self->openZintraChannel();
                });
        });
}

void MediaGalleryBackend::getZintraUserInfo()
{
    const RecAccountSettings account = recHost().accountSettings();
    // The reply's lambda holds no pointer to the gallery, so it may come after the gallery is
    // gone. A 401 starts no refresh here.
    cldGetUserInfoAsync(account.ssoHost, confGetString("kbo.token"), [](int error, const std::string& body) {
        if (error != 0)
            return;
        // Tells a reply that was readable but had no success or no user data from one that was
        // read in full.
        bool got = false;
        std::string userId, name, email;
        if (!plrReadPortalReply("Failed to parse GetZintraUserInfo.",
                [&] {
                    const boost::json::value reply = plrPortalParse(body);
                    if (!plrPortalBool(reply, "success", false) || !plrPortalHas(reply, "userData"))
                        return;
                    const boost::json::value& user = reply.as_object().at("userData");
                    userId = plrPortalString(user, "userId", "");
                    name = plrPortalString(user, "name", "");
                    email = plrPortalString(user, "email", "");
                    got = true;
                })
            || !got)
            return;
        confSetString("kbo.zintra_username", name);
        confSetString("kbo.zintra_email", email);
        confCommit();
        recHost().reloadConfInAllInstances(false);
        // The event normally goes out from a worker; when none can be started it is sent on this
        // thread instead, so that it is not lost.
        if (!recHost().startWorker("getZintraUserInfo",
                [userId] { accountStats("moments_signin_completed_popup", userId, ""); }))
            accountStats("moments_signin_completed_popup", userId, "");
    });
}

// ---- the portal's pages ---------------------------------------------------------------------

void MediaGalleryBackend::openZintraChannel()
{
    if (!confGetBool("kbo.zintra_signin_completed")) {
        recMainShowSigninRequiredDialog();
        return;
    }
    const std::string handle = confGetString("kbo.channel_handle");
    // The way back here is through requestChannelHandle, which stores the handle and calls this
    // method again. An account without a handle ends there.
    if (handle.empty()) {
        getZintraChannelHandle(true);
        return;
    }
    if (openPortalPage(recHost().accountSettings().ssoHost + "/videos/" + pageSegment(handle), __func__))
        accountStats("moments_portal_opened", "", handle);
}

void MediaGalleryBackend::playMoments(const QString& videoId)
{
    XLOGI(XLOG_MOD_PLR, "Play moments");
    const std::string id = videoId.toStdString();
    // The address takes the encoded id, the event the plain one.
    if (openPortalPage(recHost().accountSettings().ssoHost + "/videos/watch/" + pageSegment(id), __func__))
        accountStats("moments_play_on_cloud_clicked", "", id);
}

// ---- sign-out -------------------------------------------------------------------------------------

void MediaGalleryBackend::signOutZintraAccount()
{
    XLOGI(XLOG_MOD_PLR, "Signed out from Zintra");
    recMainCloseMediaGalleryWindow();
    // Recording ends before the worker below starts to rewrite the videos in the same folders.
    plrScreenRecordStop();
    recSidebarToggleMediaLoaderState(false, QString());
    confSetBool("kbo.zintra_signin_completed", false);
    for (const char* key :
        { "kbo.refresh_token", "kbo.token", "kbo.channel_handle", "kbo.zintra_username", "kbo.zintra_email" })
        confSetString(key, "");
    // The emptied values are stored before the reload and before any player gets its message, so
    // that nobody reads the old tokens back.
    confCommit();
    recHost().reloadConfInAllInstances(false);
    clearCloudState();
    setZintraAccountSignedIn(false);

    std::vector<std::string> instances;
    for (const CsmInstanceState& peer : csmGetInstanceStates())
        instances.push_back(peer.name);
    const std::string own = recHost().session().instanceName;
    // This instance goes last, and the loop below takes just the last entry as its own: that one
    // gets no message, as its window and state have been dealt with above.
    instances.push_back(own);
    // One ffmpeg run a video: the rewrites run off the GUI thread, one
    // instance and one file after another; the event goes after them. The
    // recorder is made (once) on this thread.
    PlrScreenRecord* recorder = recHost().recorder();
    // Holds copies and not this, so the work does not depend on the gallery while it runs.
    auto work = [recorder, instances = std::move(instances), own] {
        for (size_t i = 0; i < instances.size(); ++i)
            signOutInstance(recorder, instances[i], i + 1 == instances.size() && instances[i] == own);
        XLOGI(XLOG_MOD_PLR, "signOutZintraAccount: the videos of {} instances are cleared", instances.size());
        accountStats("moments_signout_clicked", "", "");
    };
    // Passed by copy, so that work can still be called here when no worker starts. The rewrites
    // then block this thread until they are done.
    if (!recHost().startWorker(__func__, work))
        work();
}

// The part of a sign-out that a player does when another one started it. It writes no
// configuration, rewrites no video and sends no message, since the player that signed out does
// these for all instances; passing the message on would set the players calling each other.
void MediaGalleryBackend::handleRemoteSignOut()
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    // Asked before the window is closed, as the answer is needed at the end.
    const bool galleryOpen = recHost().galleryWindowOpen();
    recMainCloseMediaGalleryWindow();
    plrScreenRecordStop();
    recSidebarToggleMediaLoaderState(false, QString());
    clearCloudState();
    setZintraAccountSignedIn(false);
    // Reopened only after the account state is reset, so that the user gets the gallery back
    // without the account.
    if (galleryOpen)
        recMainOpenMediaGalleryWindow();
}
