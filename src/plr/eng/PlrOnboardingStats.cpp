/*
 * Builds one form post from the caller's three strings, on top of the query that cldNewPlayerQuery
 * supplies. The query is not deleted here: its pointer goes to cldPostFormAsync with a new
 * request, and nothing here touches it afterwards.
 */
#include "plr/eng/PlrOnboardingStats.h"

#include "cld/CldCore.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <QUrlQuery>

void plrOnboardingSendStats(
    const std::string& eventType, const std::string& onboardingId, const std::string& action)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} {} {}", __func__, eventType, onboardingId, action);
    const QString base = QString::fromStdString(confGetString("kbo.kestrabox_cloud_url"));
    QUrlQuery* query = cldNewPlayerQuery();
    query->addQueryItem("tag", "game_onboarding");
    query->addQueryItem("event_type", QString::fromStdString(eventType));
    query->addQueryItem("onboarding_id", QString::fromStdString(onboardingId));
    query->addQueryItem("onboarding_action", QString::fromStdString(action));
    cldPostFormAsync(cldNewRequest(base + "/qv_suite/miscellaneousstats"), query, nullptr);
}
