/*
 * Passes the request for the video list to the host; the handle's length is logged.
 */
#include "plr/eng/PlrBootTimeHandovers.h"

#include "plr/eng/EngHost.h"

#include "xpl/Xlog.h"

void plrGetZintraVideoList(const std::string& channelHandle)
{
    XLOGI(XLOG_MOD_PLR, "{}: asked ({} characters of channel handle)", __func__, channelHandle.size());
    engHost().listPortalVideos();
}
