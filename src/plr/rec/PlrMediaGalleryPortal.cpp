// The gallery in step with the account's portal videos: the listing of the
// channel page by page, and the portal's copies of deleted and renamed
// videos.
#include "plr/rec/PlrMediaGalleryBackend.h"

#include "plr/rec/PlrPortalReply.h"
#include "plr/rec/RecHost.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QPointer>

#include <boost/json.hpp>

#include <atomic>
#include <vector>

namespace {

// A listing ends after this many pages: a portal that keeps answering with
// a next cursor cannot keep the player asking.
constexpr int kMaxListPages = 1000;
std::atomic<int> gListPages { 0 };
// The videos a page holds at most (the listing asks for 100): a page with
// more ends the listing, and so does an id longer than any of the portal's.
constexpr size_t kMaxPageVideos = 100;
constexpr size_t kMaxVideoIdBytes = 256;

} // namespace

// ---- the listing ------------------------------------------------------------------------------------

void MediaGalleryBackend::getZintraVideoList(const std::string& cursor)
{
    if (!confGetBool("kbo.zintra_signin_completed")) {
        clearCloudState();
        return;
    }
    if (cursor.empty()) {
        gListPages = 0;
        recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this)] {
            if (self)
                self->cloudVideoIds_.clear();
        });
    } else if (++gListPages >= kMaxListPages) {
        XLOGE(XLOG_MOD_PLR, "{}: the listing ends after {} pages", __func__, kMaxListPages);
        return;
    }
    cldGetVideoListAsync(recHost().accountSettings().ssoHost, cursor,
        [this](int error, const std::string& body) { onVideoListReply(error, body); });
}

void MediaGalleryBackend::onVideoListReply(int error, const std::string& body)
{
    if (error != 0)
        return;
    bool valid = false;
    std::vector<std::string> ids;
    std::string next;
    if (!plrReadPortalReply("Failed to parse GetZintraVideoList.",
            [&] {
                const boost::json::value reply = plrPortalParse(body);
                if (plrPortalString(reply, "status", "") != "Success")
                    return;
                if (plrPortalHas(reply, "videos")) {
                    const boost::json::array& videos = plrPortalArray(reply, "videos");
                    if (videos.size() > kMaxPageVideos) {
                        XLOGE(XLOG_MOD_PLR,
                            "GetZintraVideoList: a page of {} videos, over {}; the listing ends",
                            videos.size(), kMaxPageVideos);
                        return;
                    }
                    for (const boost::json::value& video : videos) {
                        ids.push_back(plrPortalString(video, "videoId", ""));
                        if (ids.back().size() > kMaxVideoIdBytes) {
                            XLOGE(XLOG_MOD_PLR,
                                "GetZintraVideoList: a video id of {} bytes; the listing ends",
                                ids.back().size());
                            return;
                        }
                    }
                }
                const boost::json::value* cursor = reply.as_object().if_contains("cursor");
                if (cursor && cursor->is_string())
                    next = std::string(cursor->as_string());
                valid = true;
            })
        || !valid)
        return;
    // The set and the model change on the GUI thread, in the listing's order.
    recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this), ids = std::move(ids)] {
        if (self)
            self->cloudVideoIds_.insert(ids.begin(), ids.end());
    });
    if (!next.empty()) {
        getZintraVideoList(next);
        return;
    }
    recHost().runOnGui(false, [self = QPointer<MediaGalleryBackend>(this)] {
        if (self)
            self->items_->resetSyncStateOfUnlisted(self->cloudVideoIds_);
    });
}

// ---- portal updates ------------------------------------------------------------------------------------

void MediaGalleryBackend::deletePortalVideo(const std::string& videoId, bool afterFreshToken)
{
    cldUpdateVideoAsync(recHost().accountSettings().ssoHost, confGetString("kbo.token"), videoId, "Deleted",
        "", [this, videoId, afterFreshToken](int error, const std::string&) {
            if (error == 0) {
                XLOGI(XLOG_MOD_PLR, "File deleted from portal");
                return;
            }
            if (cldGetLastHttpStatus() != PLR_HTTP_UNAUTHORIZED) {
                XLOGE(XLOG_MOD_PLR, "Failed to delete video in portal.");
                return;
            }
            refreshZintraToken(
                "token is expired in cldUpdateVideo", afterFreshToken, [this, videoId](PlrTokenRefresh r) {
                    if (r != PlrTokenRefresh::NewToken)
                        return;
                    auto repeat = [this, videoId] { deletePortalVideo(videoId, true); };
                    if (!recHost().startWorker("deletePortalVideo", repeat))
                        repeat();
                });
        });
}

void MediaGalleryBackend::updatePortalTitle(const std::string& videoId, const std::string& title)
{
    const std::string base = recHost().accountSettings().ssoHost;
    cldUpdateVideoAsync(base, confGetString("kbo.token"), videoId, "Published", title,
        [this, base, videoId, title](int error, const std::string&) {
            if (error == 0) {
                XLOGI(XLOG_MOD_PLR, "title updated for video in portal");
                return;
            }
            if (cldGetLastHttpStatus() != PLR_HTTP_UNAUTHORIZED) {
                XLOGI(XLOG_MOD_PLR, "failed to update title for video in portal");
                return;
            }
            refreshZintraToken(
                "token is expired in cldUpdateVideo", false, [base, videoId, title](PlrTokenRefresh r) {
                    if (r != PlrTokenRefresh::NewToken)
                        return;
                    // Once more with the new token; its answer is not looked at.
                    auto repeat = [base, videoId, title] {
                        cldUpdateVideoAsync(
                            base, confGetString("kbo.token"), videoId, "Published", title, {});
                    };
                    if (!recHost().startWorker("updatePortalTitle", repeat))
                        repeat();
                });
        });
}
