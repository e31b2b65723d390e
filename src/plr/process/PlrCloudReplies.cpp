#include "plr/process/PlrCloudReplies.h"

#include "plr/base/PlrGlobals.h"

#include "conf/Conf.h"
#include "utl/UtlNames.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The body's top object; empty for a body that is not a JSON object.
boost::json::object topObject(const std::string& body)
{
    boost::system::error_code ec;
    boost::json::value v = xjsonParse(body, ec);
    if (ec || !v.is_object())
        return {};
    return std::move(v.as_object());
}

bool isMissing(const boost::json::value* v) { return !v || v->is_null(); }

// What the cloud may set: the campaign, the region it sees the machine in
// (kbo.locale besides held to a locale name) and the feature switches.
// Never folders, identities, accounts, tokens, access, addresses or window
// and log settings, nor anything of an instance: those are the user's, the
// installer's or the player's own.
constexpr std::string_view kFromCloud[]
    = { "kbo.campaign_name", "kbo.campaign_hash", "kbo.country", "kbo.locale" };
constexpr std::string_view kFeaturePrefix = "kbo.feature.";
// Feature switches that are the user's own: root access, and the upload of
// moments to the user's account.
constexpr std::string_view kFeaturesNotFromCloud[]
    = { "kbo.feature.rooting", "kbo.feature.auto_upload_zintra_moments" };

bool settableFromCloud(const std::string& key)
{
    const auto listed = [&key](const auto& list) {
        return std::find(std::begin(list), std::end(list), key) != std::end(list);
    };
    if (key.starts_with(kFeaturePrefix))
        return !listed(kFeaturesNotFromCloud);
    return listed(kFromCloud);
}

} // namespace

bool plrReadCloudConfUpdates(
    const std::string& body, std::vector<std::pair<std::string, std::string>>& values)
{
    values.clear();
    // Logged as the handler's own reading.
    const XjsonWhere here { XLOG_MOD_PLR, "plrOnCloudConfUpdates", __LINE__, __FILE__ };
    const boost::json::object top = topObject(body);
    const boost::json::value* properties = top.if_contains("properties");
    if (isMissing(properties)) {
        xjsonLogNotDefined(here, "properties");
        return false;
    }
    if (!properties->is_object()) {
        xjsonLogInvalidType(here, "properties", xjsonTypeNumber(properties), "Object");
        return false;
    }
    for (const auto& member : properties->as_object()) {
        const std::string key(member.key());
        if (member.value().is_null()) {
            xjsonLogNotDefined(here, xlogEscape(key));
            values.clear();
            return false;
        }
        if (!member.value().is_string()) {
            xjsonLogInvalidType(here, xlogEscape(key), xjsonTypeNumber(&member.value()), "String");
            values.clear();
            return false;
        }
        values.emplace_back(key, std::string(member.value().as_string()));
    }
    return true;
}

void plrOnCloudConfUpdates(int32_t error, const std::string& body)
{
    if (error != 0)
        return;
    // All or none: a reply cut short must not leave some keys changed for
    // the store's next commit to write.
    std::vector<std::pair<std::string, std::string>> values;
    if (!plrReadCloudConfUpdates(body, values))
        return;
    for (const auto& [key, value] : values) {
        if (!settableFromCloud(key)) {
            XLOGW(XLOG_MOD_PLR, "Configuration update from the cloud refused: {} is never set from the cloud",
                xlogEscape(key));
            continue;
        }
        if (!confEntryFits(key, value)) {
            XLOGW(XLOG_MOD_PLR,
                "Configuration update from the cloud refused: {} of {} characters does not fit the "
                "configuration file",
                xlogEscape(key), value.size());
            continue;
        }
        if (key == "kbo.locale" && !utlIsValidLocaleName(value)) {
            XLOGW(XLOG_MOD_PLR, "Configuration update from the cloud refused: {} is no locale name",
                xlogEscape(value));
            continue;
        }
        XLOGI(
            XLOG_MOD_PLR, "Configuration update from the cloud: {} = {}", xlogEscape(key), xlogEscape(value));
        confSetStringUnsafe(key, value);
    }
    confCommit();
}

void plrOnCaCodeReceived(int32_t error, const std::string& body)
{
    if (error != 0) {
        // Offline, or the cloud did not answer: a normal condition.
        if (body.empty()) {
            XLOGW(XLOG_MOD_PLR, "No default device profile code from the cloud (error {}): the profile stays",
                error);
            return;
        }
        XLOGW(XLOG_MOD_PLR, "Error in receiving caCode");
    }
    const boost::json::object top = topObject(body);
    const boost::json::value* success = top.if_contains("success");
    if (isMissing(success)) {
        xjsonLogNotDefined(XJSON_HERE(XLOG_MOD_PLR), "success");
    } else if (!success->is_bool()) {
        xjsonLogInvalidType(XJSON_HERE(XLOG_MOD_PLR), "success", xjsonTypeNumber(success), "Bool");
    } else {
        if (!success->as_bool())
            XLOGE(XLOG_MOD_PLR, "Error in receiving caCode");
        const boost::json::value* code = top.if_contains("p_code");
        if (isMissing(code)) {
            xjsonLogNotDefined(XJSON_HERE(XLOG_MOD_PLR), "p_code");
        } else if (!code->is_string()) {
            xjsonLogInvalidType(XJSON_HERE(XLOG_MOD_PLR), "p_code", xjsonTypeNumber(code), "String");
        } else {
            const std::string value(code->as_string());
            XLOGI(XLOG_MOD_PLR, "Default device profile code:{}", value);
            PlrGlobals& g = plrGlobals();
            std::lock_guard lock(g.stateMutex);
            g.defaultDeviceProfile = value;
            return;
        }
    }
    XLOGE(XLOG_MOD_PLR, "Error while parsing cldGetCaCode result");
}

std::string plrGetDefaultDeviceProfile()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return g.defaultDeviceProfile;
}
