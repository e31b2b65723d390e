// Fuzz target: the replies of the video portal and the account service,
// any bytes.
//
// The input is read as each reply the media gallery and the account
// settings read, with the reader's functions (plr/rec/PlrPortalReply.h) and
// the members each reply's handler takes, in its order: the video list
// page, a video's state, the upload record, the token refresh, the channel
// handle and the user information. A read either gives its members or
// throws XjsonParseError, which the handler's one catch logs. A crash found
// here becomes a corpus entry (corpus-portal/) and a regression test in
// src/plr/test/PlrMediaGallery_test.cpp.

#include "plr/rec/PlrPortalReply.h"

#include "PlrFuzzKit.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string body(reinterpret_cast<const char*>(data), size);
    // The video list page.
    plrReadPortalReply("list", [&] {
        const boost::json::value reply = plrPortalParse(body);
        if (plrPortalString(reply, "status", "") != "Success")
            return;
        std::vector<std::string> ids;
        if (plrPortalHas(reply, "videos"))
            for (const boost::json::value& video : plrPortalArray(reply, "videos"))
                ids.push_back(plrPortalString(video, "videoId", ""));
        const boost::json::value* cursor = reply.as_object().if_contains("cursor");
        if (cursor && cursor->is_string())
            ids.emplace_back(cursor->as_string());
    });
    // A video's state, once the reply is an object with "video".
    plrReadPortalReply("video", [&] {
        const boost::json::value reply = plrPortalParse(body);
        if (reply.is_object() && reply.as_object().contains("video"))
            plrPortalString(boost::json::value(plrPortalObject(reply, "video")), "state");
    });
    // The upload record.
    plrReadPortalReply("upload", [&] {
        const boost::json::value reply = plrPortalParse(body);
        plrPortalString(reply, "uploadUrl");
        plrPortalString(reply, "videoId");
        plrPortalString(reply, "channelId");
    });
    // The token refresh.
    plrReadPortalReply("token", [&] {
        const boost::json::value reply = plrPortalParse(body);
        if (plrPortalBool(reply, "success"))
            plrPortalString(reply, "token");
    });
    // The channel handle.
    plrReadPortalReply("channel", [&] { plrPortalString(plrPortalParse(body), "channelHandle", ""); });
    // The user information.
    plrReadPortalReply("user", [&] {
        const boost::json::value reply = plrPortalParse(body);
        if (!plrPortalBool(reply, "success", false) || !plrPortalHas(reply, "userData"))
            return;
        const boost::json::value& user = reply.as_object().at("userData");
        plrPortalString(user, "userId", "");
        plrPortalString(user, "name", "");
        plrPortalString(user, "email", "");
    });
    return 0;
}
