#include "plr/eng/PlrBootTimeHandovers.h"

#include "xpl/Xlog.h"

#include <boost/json/serialize.hpp>

void plrOnboardingSetFromBootTimeData(const boost::json::array& onboardings)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} onboardings", __func__, onboardings.size());
}

void plrGetZintraVideoList(const std::string& channelHandle)
{
    XLOGI(XLOG_MOD_PLR, "{}: asked ({} characters of channel handle)", __func__, channelHandle.size());
}
