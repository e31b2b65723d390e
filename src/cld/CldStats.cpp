// The statistics senders: one builder (route, query set, items) for every
// form-posted event, the in-flight bound, and the three senders of their own
// form (wallet notify, quest-rule report, impression ping).
#include "cld/CldStats.h"
#include "cld/CldCore.h"
#include "cld/CldState.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xreg.h"
#include "xpl/Xstr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// ---- the in-flight bound ----------------------------------------------------------------------

std::atomic<int> gInFlight { 0 };

// Held by a queued statistic until its request ends (or is dropped
// unsent): the count goes down when the last copy goes.
struct InFlight {
    // One destructor run gives back exactly one place, so an InFlight may exist only after a
    // successful add in admit. One created elsewhere, or copied by value instead of through the
    // shared_ptr, would lower the count once too often.
    ~InFlight() { gInFlight.fetch_sub(1); }
};

// A place for one more statistic, or none (the event is dropped, logged at
// most once every CLD_STATS_DROP_LOG_EVERY).
std::shared_ptr<InFlight> admit(const char* what)
{
    // fetch_add returns the count before the add, so a bound of 3 would admit the callers that see
    // 0, 1 and 2 and refuse the one that sees 3. Adding first and testing the returned value makes
    // it one atomic step: two threads cannot both take the last place, as they could with a load
    // followed by an add.
    if (gInFlight.fetch_add(1) < CLD_MAX_STATS_IN_FLIGHT)
        return std::make_shared<InFlight>();
    // No InFlight was made on this path, so the add has to be undone by hand. Until then a refused
    // event is counted too, and the total can briefly stand above the bound.
    gInFlight.fetch_sub(1);
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> lastLine;
    static uint64_t dropped = 0;
    // Guards lastLine and dropped, which all senders share. Only refused events reach this lock;
    // admitted ones return earlier and stay lock-free.
    std::lock_guard lock(mutex);
    ++dropped;
    const auto now = std::chrono::steady_clock::now();
    // An empty lastLine lets the very first drop log at once, with a count of 1. Later drops are
    // only counted until the interval is over: five silent ones and a sixth after it give one line
    // saying 6. Drops at the end of a burst stay unreported until another drop comes. The steady
    // clock keeps the interval right when the system time is changed.
    if (!lastLine || now - *lastLine >= CLD_STATS_DROP_LOG_EVERY) {
        XLOGW(XLOG_MOD_CLD, "{}: {} statistics in flight: dropped ({} since the last line)", what,
            CLD_MAX_STATS_IN_FLIGHT, dropped);
        lastLine = now;
        dropped = 0;
    }
    // Null is the refusal; the senders turn it into a return value of 0 and build nothing.
    return nullptr;
}

// ---- the builder ------------------------------------------------------------------------------

enum class Headers { Defaults, Instance };
// Selects the ready-made query that newSet fetches and to which post adds the event's own items.
enum class Set { Client, Player, Launcher };

// The path is joined to the base URL by plain concatenation, so it must begin with a slash and the
// base must not end with one.
struct Route {
    const char* path;
    Headers headers;
    Set set;
};

// Several routes share a path and differ only in headers or query set, so the constant has to be
// chosen by all three fields. The next three all post to the same path, yet no two of them build
// the same request.
constexpr Route kMiscInstance { "/qv_suite/miscellaneousstats", Headers::Instance, Set::Player };
constexpr Route kMiscDefaults { "/qv_suite/miscellaneousstats", Headers::Defaults, Set::Player };
constexpr Route kMimStats { "/qv_suite/miscellaneousstats", Headers::Defaults, Set::Launcher };
constexpr Route kCamera { "/qv_suite/camera_stats", Headers::Defaults, Set::Player };
constexpr Route kDisplayAd { "/qv_suite/display_ad_stats", Headers::Defaults, Set::Player };
constexpr Route kSetting { "/qv_suite/setting_stats", Headers::Defaults, Set::Player };
constexpr Route kPromotionClick { "/qv_suite/promotionstats", Headers::Instance, Set::Player };
constexpr Route kAdPromotion { "/qv_suite/promotionstats", Headers::Defaults, Set::Player };
constexpr Route kEmulatorActivity { "/zq3/stats/emulator_activity", Headers::Instance, Set::Client };
constexpr Route kEngineActivity { "/zq3/stats/engine_activity", Headers::Instance, Set::Client };
constexpr Route kAppClick { "/stats/appclickstats", Headers::Instance, Set::Client };
constexpr Route kAppInstall { "/stats/appinstallstats", Headers::Instance, Set::Client };
constexpr Route kAppInstallV2 { "/qv_suite/appinstall_stats_v2", Headers::Instance, Set::Player };
constexpr Route kUsage { "/qv_suite/send_usage_stats", Headers::Instance, Set::Player };
constexpr Route kUnifiedInstall { "/zq3/stats/unified_install_stats", Headers::Instance, Set::Client };
constexpr Route kOldMisc { "/stats/miscellaneousstats", Headers::Instance, Set::Client };
constexpr Route kOldMiscDefaults { "/stats/miscellaneousstats", Headers::Defaults, Set::Client };
constexpr Route kBootPromotion { "/zq4/stats/client_boot_promotion_stats", Headers::Instance, Set::Client };

// One item of an event; an optional one is left out when its value is empty.
struct Item {
    std::string key;
    std::string value;
    bool optional = false;
};
using Items = std::vector<Item>;

// Marks an item to be left out when empty. Items written as a plain pair keep optional at false
// and are sent even with an empty value, so the receiver sees the key with nothing after it.
Item optional(std::string key, std::string value) { return { std::move(key), std::move(value), true }; }

std::string flag(bool b) { return b ? "true" : "false"; }

// Works on the UTF-8 bytes of the string: "app" becomes "YXBw" and "true" becomes "dHJ1ZQ==". An
// empty string stays empty.
std::string base64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

QString statsBase()
{
    // The base stored in the shared state wins. The configuration is read directly only while that
    // base is empty and a configuration path is set, which covers a statistic sent before the
    // state was filled. If both are empty the result is empty too, and the URL is just the route's
    // path.
    const QString& base = cldState().baseUrl;
    if (!base.isEmpty() || confGetPath().empty())
        return base;
    return QString::fromStdString(confGetString("kbo.kestrabox_cloud_url"));
}

QUrlQuery* newSet(Set set)
{
    // Each call asks for a new query object, because post then removes and adds items on it. The
    // result is a raw pointer that post passes on to cldPostFormAsync and does not delete itself.
    switch (set) {
    case Set::Client:
        return cldNewClientQuery();
    case Set::Player:
        return cldNewPlayerQuery();
    case Set::Launcher:
        // Launcher leaves the switch for the return below it, so the function returns a value on
        // every path without a default label, and the compiler can still warn about an enumerator
        // that has no case.
        break;
    }
    return cldNewLauncherQuery();
}

// Builds the event's request on the calling thread and queues it: the
// route's query set without the removed items, then the items in order.
int post(const char* what, const Route& route, const Items& items,
    std::initializer_list<const char*> removed = {}, CldReplyFn reply = nullptr)
{
    // The place is taken before anything is allocated, so a refused event leaves no request or
    // query behind. In that case the result is 0 and reply is not called; a caller must not wait
    // for it.
    std::shared_ptr<InFlight> slot = admit(what);
    if (!slot)
        return 0;
    const QString url = statsBase() + route.path;
    QNetworkRequest* request
        = route.headers == Headers::Instance ? cldNewRequestWithInstanceHeaders(url) : cldNewRequest(url);
    QUrlQuery* query = newSet(route.set);
    // Removal has to come before the items are added. addQueryItem appends and does not replace,
    // so a key that is already in the base set, such as "email", would otherwise be in the form
    // twice, once with the old value.
    for (const char* key : removed)
        query->removeQueryItem(key);
    for (const Item& item : items)
        if (!item.optional || !item.value.empty())
            query->addQueryItem(QString::fromStdString(item.key), QString::fromStdString(item.value));
    // The callback owns the place from here on, even when there is no reply to call. It is a
    // shared_ptr so that the callback stays copyable; the place is free again once the last copy
    // of the callback is destroyed.
    return cldPostFormAsync(request, query,
        [slot = std::move(slot), reply = std::move(reply)](int status, const QByteArray& body) {
            if (reply)
                reply(status, body.toStdString());
        });
}

std::string now()
{
    // Whole seconds since the Unix epoch, as decimal text. The time is taken when the event is
    // built, not when it is sent.
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string confText(const char* key) { return confGetString(key); }

std::string os() { return QSysInfo::prettyProductName().toStdString(); }

std::string engineMode()
{
    // An empty setting counts as false and so reports the plus engine.
    return confGetBoolDefaultWhenEmpty("kbo.status.raw_mode", false) ? "engine_mode_raw" : "engine_mode_plus";
}

// Any non-zero warmBoot counts as a warm boot.
std::string bootKind() { return cldState().warmBoot ? "warm_boot" : "user_boot"; }

// An address in a log line: its first character and its domain.
std::string maskedEmail(const std::string& email)
{
    // An empty address stays empty, so the log still tells "no address" from a masked one.
    if (email.empty())
        return {};
    const size_t at = email.find('@');
    if (at == std::string::npos)
        return "***";
    // Keeps the text from the first "@" on: "ab@host" gives "a***@host". With nothing before the
    // "@" no character is kept, so "@host" gives "***@host". Text without an "@" was already
    // reduced to "***" above, as it has no domain part to show.
    return email.substr(0, at > 0 ? 1 : 0) + "***" + email.substr(at);
}

int loginStats(const char* what, const char* event, const std::string& email)
{
    // The log name comes in as a parameter because __func__ here would name this helper and not
    // the public sender. The client set's own "email" is removed so that the address of this login
    // is the only one in the form. It is sent in full; masking applies to the log line alone.
    return post(what, kUnifiedInstall,
        { { "event", event }, { "os", os() }, { "email", email },
            { "hypervisor", confText("kbo.status.hypervisor") } },
        { "email" });
}

// The fields of the quest report's query: a plain path only.
bool isPlainPath(const std::string& path)
{
    // The path is later glued to the base URL, so it must start with a slash: without one its
    // first characters would lengthen the host name. Empty segments and dot segments are refused,
    // because they could resolve to a different path than the one written. ".." is refused
    // anywhere, so "/a..b" fails as well as "/a/../b", while "/a/b.json" passes.
    if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos
        || path.find("..") != std::string::npos || path.find("/./") != std::string::npos
        || path.ends_with("/."))
        return false;
    for (const char c : path) {
        // A closed list of ASCII characters. "?" and "#" are out, so the path cannot start a query
        // or fragment of its own; "%" is out, so an escape cannot spell a dot or slash that the
        // checks above would miss. Bytes of non-ASCII letters fail too.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'
            || c == '.' || c == '_' || c == '-' || c == '~';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// A momentary value: other threads may change it at once, and it can include an event that admit
// is just refusing.
int cldStatsInFlight() { return gInFlight.load(); }

// ---- "/qv_suite/miscellaneousstats" -----------------------------------------------------------

int cldSendAirplaneModeStats(const std::string& package, const std::string& subEvent)
{
    // __func__ is expanded here, in the public sender, so a drop line written by admit names the
    // event that was lost. Moving it into post would make all those lines read the same.
    return post(__func__, kMiscInstance,
        { { "tag", "sidebar_stats" }, { "event_type", "airplane_mode_changed" },
            { "sub_event_type", subEvent }, { "app_pkg", package } });
}

int cldSendOrientationChangedStats(
    const std::string& package, const std::string& subEvent, const std::string& arg1)
{
    return post(__func__, kMiscDefaults,
        { { "tag", "sidebar_stats" }, { "event_type", "orientation_changed" }, { "sub_event_type", subEvent },
            { "app_pkg", package }, { "arg1", arg1 } });
}

int cldSendCrosshairStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2)
{
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_crosshairstats" }, { "event_type", eventType }, { "app_pkg", package },
            { "arg1", arg1 }, { "arg2", arg2 } });
}

int cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& args)
{
    Items items { { "tag", tag } };
    // Keys count from 1 while the array counts from 0: args[0] becomes "arg1" and args[7] becomes
    // "arg8". Empty values are kept, so all eight keys are present in each event.
    for (size_t i = 0; i < args.size(); ++i)
        items.push_back({ "arg" + std::to_string(i + 1), args[i] });
    // Unlike the arguments, the package is left out altogether when it is empty.
    items.push_back(optional("app_package", package));
    return post(__func__, kMiscInstance, items);
}

int cldSendGamepadStats(const std::string& package, const std::string& a, const std::string& b)
{
    // The fixed text sits between the two values: a goes out as arg1, "gamepad_activity" as arg2
    // and b as arg3, with arg4 to arg8 sent empty. A drop of this event is logged under the name
    // cldSendMiscStats, since that function makes the call to post.
    return cldSendMiscStats(package, "gamepad_stats", { a, "gamepad_activity", b, "", "", "", "", "" });
}

int cldSendMacroShortcutStats(const std::string& macroName, const std::string& eventType,
    const std::string& instance, const std::string& package, bool fromShortcut)
{
    // Shares its tag with the other macro senders, which the receiver can tell apart by event_type
    // alone. Here arg1 says how the macro was started: "shortcut" or "click".
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance },
            { "arg1", fromShortcut ? "shortcut" : "click" } });
}

int cldSendMacroStats(const std::string& eventType, const std::string& macroName, const std::string& instance,
    const std::string& arg1, const std::string& arg2)
{
    // Sends no app_pkg, unlike the play and shortcut forms. The first two parameters are in the
    // opposite order to cldSendMacroShortcutStats, and both are strings, so a swap compiles
    // without complaint.
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "macro_name", macroName },
            { "instance", instance }, { "arg1", arg1 }, { "arg2", arg2 } });
}

int cldSendMacroPlayStats(const std::string& macroName, const std::string& instance,
    const std::string& package, const std::string& arg1)
{
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_play" }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance }, { "arg1", arg1 } });
}

int cldSendMacroEventStats(const std::string& eventType, const std::string& arg1)
{
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "arg1", arg1 } });
}

int cldSendMacroStopOnHomeStats(
    const std::string& macroName, const std::string& instance, const std::string& package, bool enabled)
{
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_stop_on_home" }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance }, { "arg1", flag(enabled) } });
}

int cldSendMiniModeStats(const std::string& package, bool disablePinToTop)
{
    return post(__func__, kMiscInstance,
        { { "tag", "mini_mode_stats" }, { "app_pkg", package },
            { "disable_pin_to_top", flag(disablePinToTop) } });
}

int cldSendMomentsStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2)
{
    // An empty arg1 or arg2 is left out, whereas an empty package is still sent.
    return post(__func__, kMiscInstance,
        { { "tag", "moments" }, { "event_type", eventType }, { "app_package", package },
            optional("arg1", arg1), optional("arg2", arg2) });
}

int cldSendNotificationStats(const std::string& eventType, const std::string& package,
    const std::string& promotionId, const std::string& arg1, const std::string& arg2)
{
    // Asked before a place is taken, so a switched-off event costs nothing from the bound. The
    // result -1 means the feature is off, in contrast to the 0 of an event dropped at the bound.
    if (!confGetBool("kbo.feature.send_notification_stats"))
        return -1;
    return post(__func__, kMiscDefaults,
        { { "tag", "qvsuite_zq5notificationstats" }, { "event_type", eventType }, { "package_name", package },
            { "promotion_id", promotionId }, { "arg1", arg1 }, { "arg2", arg2 } });
}

int cldSendGameOnboardingStats(
    const std::string& eventType, const std::string& onboardingId, const std::string& action)
{
    return post(__func__, kMiscDefaults,
        { { "tag", "game_onboarding" }, { "event_type", eventType }, { "onboarding_id", onboardingId },
            { "onboarding_action", action } });
}

int cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& popupUrl, const std::string& arg1)
{
    return post(__func__, kMiscInstance,
        { { "tag", "popup_stats" }, { "popup_type", popupType }, { "event_type", eventType },
            { "app_pkg", package }, { "popup_url", popupUrl }, { "arg1", arg1 } });
}

int cldSendQuestButtonClickedStats(const std::string& eventType)
{
    return post(__func__, kMiscInstance, { { "tag", "quest_button_clicked" }, { "event_type", eventType } });
}

int cldSendSyncStats(
    const std::string& package, const std::string& sourceInstance, const std::string& targetInstances)
{
    return post(__func__, kMiscInstance,
        { { "tag", "qvsuite_syncstats" }, { "event_type", "sync_start" }, { "app_pkg", package },
            { "source_instance", sourceInstance }, { "target_instances", targetInstances } });
}

int cldSendMimFolderStats(const std::string& arg1)
{
    return post(__func__, kMimStats,
        { { "tag", "qvsuite_mimstats" }, { "event_type", "mim_folder" }, { "arg1", arg1 } });
}

int cldSendMimStats(const std::string& eventType, const std::string& androidImage,
    const std::string& instanceAbi, const std::string& instance, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    // An empty arg1 is replaced by "multiinstancemanager", so it does not reach the server as a
    // blank. cldSendMimFolderStats has no such default and sends its arg1 as it is.
    return post(__func__, kMimStats,
        { { "tag", "qvsuite_mimstats" }, { "event_type", eventType }, { "android_image", androidImage },
            { "instance_abi", instanceAbi }, { "instance", instance },
            { "arg1", arg1.empty() ? "multiinstancemanager" : arg1 }, { "arg2", arg2 }, { "arg3", arg3 },
            { "arg4", arg4 } });
}

std::string cldDiskOptimiseOsName(const std::string& osVersion, const std::string& prettyName)
{
    // Windows 11 still reports version 10.0 and differs only in its build number, which starts at
    // 22000. So "10.0.22631" gives "Windows 11", while "10.0.19045" falls through to prettyName,
    // as does any version that does not have exactly three parts.
    const std::vector<std::string> parts = xstrSplit(osVersion, ".");
    if (parts.size() == 3 && parts[0] == "10" && parts[1] == "0") {
        char* end = nullptr;
        const long build = std::strtol(parts[2].c_str(), &end, 10);
        // The whole part has to be a number: strtol would read "22000x" as 22000, and only the
        // test of end shows that text was left over.
        if (!parts[2].empty() && end && *end == '\0' && build >= 22000)
            return "Windows 11";
    }
    return prettyName;
}

int cldSendDiskOptimiseStats(const std::string& event, const std::string& oldDiskFormat)
{
    // The event is a suffix only: "start" is sent as "disk_optimise_start".
    return post(__func__, kMiscInstance,
        { { "tag", "disk_format_optimise" }, { "event_type", "disk_optimise_" + event },
            { "old_disk_format", oldDiskFormat }, { "os", cldDiskOptimiseOsName(utlGetOsVersion(), os()) } });
}

// ---- flat events --------------------------------------------------------------------------------

int cldSendCameraStats(const std::string& eventType, const std::string& subEvent, const std::string& package,
    const std::string& versionCode, const std::array<std::string, 7>& args)
{
    Items items { { "event_type", eventType }, { "sub_event_type", subEvent }, { "app_package", package },
        { "app_versionCode", versionCode } };
    // Seven arguments, sent as arg1 to arg7, with empty ones kept.
    for (size_t i = 0; i < args.size(); ++i)
        items.push_back({ "arg" + std::to_string(i + 1), args[i] });
    return post(__func__, kCamera, items);
}

int cldSendDisplayAdStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    return post(__func__, kDisplayAd,
        { { "event_type", eventType }, { "app_pkg", package }, { "arg1", arg1 }, { "arg2", arg2 },
            { "arg3", arg3 }, { "arg4", arg4 } });
}

int cldSendSettingStats(const std::string& eventType, const std::string& subEvent, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4, const std::string& arg5,
    const std::string& package)
{
    return post(__func__, kSetting,
        { { "event_type", eventType }, { "sub_event_type", subEvent }, { "arg1", arg1 }, { "arg2", arg2 },
            { "arg3", arg3 }, { "arg4", arg4 }, { "arg5", arg5 }, { "app_package", package } });
}

int cldSendPromotionClickStats(const std::string& source, const std::string& hashTags,
    const std::string& eventType, const std::string& action, const std::string& position,
    const std::string& actionValue, const std::string& typeId, const std::string& imageUrl,
    const std::string& label)
{
    // All nine parameters are strings, so a wrong order at the call compiles and merely files
    // values under the wrong keys. Check the order against these keys when changing either side.
    return post(__func__, kPromotionClick,
        { { "source", source }, { "hash_tags", hashTags }, { "event_type", eventType },
            { "promotion_action", action }, { "app_position", position },
            { "promotion_action_value", actionValue }, { "promotion_type_id", typeId },
            { "app_image_url", imageUrl }, { "app_label", label } });
}

int cldSendExitPromotionClickStats(const std::string& hashTags, const std::string& action,
    const std::string& position, const std::string& actionValue, const std::string& typeId,
    const std::string& imageUrl, const std::string& label)
{
    // Fills in source and event_type and shifts the rest: hashTags stands first here but second in
    // the call.
    return cldSendPromotionClickStats("exit_popup", hashTags, "qv_suite_exit_popup", action, position,
        actionValue, typeId, imageUrl, label);
}

int cldSendAdPromotionStats(const std::string& eventType, const std::string& typeId,
    const std::string& action, const std::string& actionValue, const std::string& label,
    const std::string& package)
{
    return post(__func__, kAdPromotion,
        { { "event_type", eventType }, { "promotion_action", action },
            { "promotion_action_value", actionValue }, { "promotion_type_id", typeId },
            { "app_label", label }, { "app_package", package } });
}

// ---- boot, install and account statistics -----------------------------------------------------

std::string cldResolutionType(int width, int height)
{
    // Tested before the ultrawide case, so only a width below the height is portrait; a square
    // counts as landscape.
    if (width < height)
        return "portrait";
    // More than twice as wide as high: 2560x1080 is ultrawide because 2560 > 2160, while 1920x1080
    // and an exact 2:1 such as 2160x1080 are landscape. The 64-bit product cannot overflow for a
    // very large height.
    if (static_cast<int64_t>(width) > 2 * static_cast<int64_t>(height))
        return "ultrawide";
    return "landscape";
}

int cldSendClientBootStats(const std::string& op, int glMode, int glRenderMode, const std::string& arg3)
{
    XLOGI(XLOG_MOD_CLD, "Sending Client Boot Stats op : {}", op);
    // Size, cpus and ram come from the instance's configuration at the time of the call, so they
    // are the configured values and not measurements of the running guest.
    const int width = confGetInstanceI32("fb_width");
    const int height = confGetInstanceI32("fb_height");
    Items items { { "op", op }, { "status", "success" },
        { "resolution", std::to_string(width) + "x" + std::to_string(height) },
        { "resolution_type", cldResolutionType(width, height) },
        { "cpu", std::to_string(confGetInstanceI32("cpus")) },
        { "ram", std::to_string(confGetInstanceI32("ram")) }, { "gpu", cldState().primaryGpu },
        { "hypervisor", confText("kbo.status.hypervisor") } };
    // The two GL values go out with "init" only; for any other op the parameters are ignored.
    if (op == "init") {
        items.push_back({ "glMode", std::to_string(glMode) });
        items.push_back({ "glRenderMode", std::to_string(glRenderMode) });
    }
    // arg1 is present for "vm_started" only, while arg2 and arg3 follow for every op, so the
    // receiver cannot count on the numbering being without a gap.
    if (op == "vm_started")
        items.push_back({ "arg1", engineMode() });
    items.push_back({ "arg2", bootKind() });
    items.push_back({ "arg3", arg3 });
    return post(__func__, kEmulatorActivity, items);
}

int cldSendEngineBootStats(const std::string& op, const std::string& arg3, const std::string& status)
{
    XLOGI(XLOG_MOD_CLD, "Sending Engine Boot Stats op : {}", op);
    Items items { { "op", op }, { "status", status }, { "arg1", engineMode() }, { "arg2", bootKind() },
        { "hypervisor", confText("kbo.status.hypervisor") } };
    // For any op but these four, arg3 is dropped without notice. A new op that needs it has to be
    // added here.
    if (op == "first_app_displayed" || op == "init" || op == "vtx_state" || op == "graphics_init_failed")
        items.push_back({ "arg3", arg3 });
    return post(__func__, kEngineActivity, items);
}

int cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool alreadyRunning, CldReplyFn reply)
{
    XLOGI(XLOG_MOD_CLD, "Sending App Click Stats app_name : {} app_pkg : {} version_code : {}", label,
        package, versionCode);
    // This route takes its values base64-encoded, apart from app_ver_name, which is empty and
    // would encode to the same. A new item has to be encoded in the same way.
    Items items { { "app_name", base64(label) }, { "app_pkg", base64(package) },
        { "app_ver", base64(std::to_string(versionCode)) }, { "user_time", base64(now()) },
        { "app_type", base64("app") }, { "app_ver_name", "" },
        { "home_app_ver", base64("HomeVersionNotKnown") },
        { "hypervisor", base64(confText("kbo.status.hypervisor")) } };
    // Without a source neither key is sent, and alreadyRunning has no effect.
    if (!source.empty()) {
        items.push_back({ "source", base64(source) });
        items.push_back({ "arg1", base64(alreadyRunning ? "already_running" : "fresh_launch") });
    }
    items.push_back({ "email", base64(confText("kbo.kestrabox_account_id")) });
    // The "email" of the client set is removed because the account id was added above in encoded
    // form; without that both would be in the form. If the event is dropped at the bound, reply is
    // destroyed without being called.
    return post(__func__, kAppClick, items, { "email" }, std::move(reply));
}

int cldSendAppInstallStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool isUpdate, const std::string& attemptId, CldReplyFn reply)
{
    XLOGI(XLOG_MOD_CLD,
        "Sending App Install Stats app_name : {} app_pkg : {} version_code : {} source : {} isUpdate : {} "
        "attemptId : {}",
        label, package, versionCode, source, isUpdate ? 1 : 0, attemptId);
    // The client set's email, utm_campaign and client_ver are replaced by encoded ones. The list
    // of removed keys at the end must name each item here that the set also holds, or the form
    // carries that key twice.
    return post(__func__, kAppInstall,
        { { "app_name", base64(label) }, { "app_pkg", base64(package) },
            { "app_ver", base64(std::to_string(versionCode)) }, { "is_install", base64("true") },
            { "is_update", base64(flag(isUpdate)) }, { "user_time", base64(now()) },
            { "install_source", base64(source) }, { "apk_type", "" }, { "app_ver_name", "" },
            { "email", base64(confText("kbo.kestrabox_account_id")) },
            { "utm_campaign", base64(confText("kbo.campaign_name")) },
            { "client_ver", base64(CLD_PRODUCT_VERSION) },
            { "hypervisor", base64(confText("kbo.status.hypervisor")) },
            { "attempt_id", base64(attemptId) } },
        { "email", "utm_campaign", "client_ver" }, std::move(reply));
}

int cldSendAppUninstallStats(const std::string& label, const std::string& package, int versionCode)
{
    XLOGI(XLOG_MOD_CLD, "Sending App Uninstall Stats app_name : {} app_pkg : {} version_code : {}", label,
        package, versionCode);
    // Uses the install route; what marks it as an uninstall is is_install, the encoding of "false"
    // ("ZmFsc2U="). It has no attempt_id, and install_source is empty.
    return post(__func__, kAppInstall,
        { { "app_name", base64(label) }, { "app_pkg", base64(package) },
            { "app_ver", base64(std::to_string(versionCode)) }, { "is_install", base64("false") },
            { "is_update", base64("false") }, { "user_time", base64(now()) }, { "install_source", "" },
            { "apk_type", "" }, { "app_ver_name", "" },
            { "hypervisor", base64(confText("kbo.status.hypervisor")) },
            { "email", base64(confText("kbo.kestrabox_account_id")) },
            { "utm_campaign", base64(confText("kbo.campaign_name")) },
            { "client_ver", base64(CLD_PRODUCT_VERSION) } },
        { "email", "utm_campaign", "client_ver" });
}

int cldSendAppInstallStatsV2(const CldAppInstallEvent& e)
{
    if (!confGetBool("kbo.feature.app_install_stats"))
        return -1;
    // On this route the values are plain text and not base64, and empty fields are sent as empty.
    // The launcher and campaign values are read from the configuration here and are not part of
    // the event the caller fills in.
    return post(__func__, kAppInstallV2,
        { { "app_package", e.package }, { "app_versionCode", std::to_string(e.versionCode) },
            { "app_versionName", e.versionName }, { "app_install_type", e.installType },
            { "source", e.source }, { "event_type", e.eventType }, { "app_label", e.label },
            { "attempt_id", e.attemptId }, { "event_status", e.eventStatus },
            { "event_status_code", e.eventStatusCode }, { "source_extra_data", e.sourceExtraData },
            { "launcher_version", confText("kbo.launcher_version") },
            { "launcher_guid", confText("kbo.launcher_guid") }, { "arg1", e.arg1 },
            { "campaign_name", confText("kbo.campaign_name") } });
}

std::string cldUsageReport(
    const std::string& package, int64_t activeSecs, int64_t inactiveSecs, const std::string& trigger)
{
    // Written by Qt's indented writer: the statistics service receives the
    // report in its layout (members sorted by key, four blanks a level).
    QJsonObject record;
    // QJsonObject keeps its members sorted by key, so the order of these inserts does not matter:
    // action_trigger is written first and record_type last.
    record.insert("record_type", "app_usage");
    record.insert("app_package", QString::fromStdString(package));
    record.insert("record_active_duration_secs", static_cast<qint64>(activeSecs));
    record.insert("record_inactive_duration_secs", static_cast<qint64>(inactiveSecs));
    record.insert("action_trigger", QString::fromStdString(trigger));
    // The single record is wrapped in an array, so the report is a JSON list even for one app.
    return QJsonDocument(QJsonArray { record }).toJson(QJsonDocument::Indented).toStdString();
}

int cldSendAppUsageStats(
    const std::string& package, int64_t activeSecs, int64_t inactiveSecs, const std::string& trigger)
{
    // Built once, so the logged text is exactly the one that is sent. The debug line is written
    // before the bound is checked and so also appears for an event that is then dropped.
    const std::string report = cldUsageReport(package, activeSecs, inactiveSecs, trigger);
    XLOGD(XLOG_MOD_CLD, "cldSendAppUsageStats: {}", report);
    return post(__func__, kUsage,
        { { "android_google_ad_id", confGetInstanceString("android_google_ad_id") }, { "os", os() },
            { "campaign_name", confText("kbo.campaign_name") }, { "usage_report", report } });
}

int cldSendKestraboxLoginCompletedStats(const std::string& email)
{
    // Only the masked form goes to the log; the event itself gets the full address.
    XLOGI(XLOG_MOD_CLD, "Sending KestraBox Login Stats email : {}", maskedEmail(email));
    return loginStats(__func__, "kestrabox_login_completed", email);
}

int cldSendGoogleLoginCompletedStats(const std::string& email)
{
    XLOGI(XLOG_MOD_CLD, "Sending Google Login Stats email : {}", maskedEmail(email));
    return loginStats(__func__, "google_login_completed", email);
}

int cldSendSilentBootShutdownStats(unsigned int duration)
{
    return post(__func__, kUnifiedInstall,
        { { "event", "install_silentboot_shutdown_timer_expired" }, { "os", os() },
            { "duration", std::to_string(duration) }, { "hypervisor", confText("kbo.status.hypervisor") } });
}

int cldSendMiscellaneousStats(
    const std::string& tag, const std::array<std::string, 7>& args, const std::string& attemptId)
{
    // arg1 is taken by the guid, so the caller's values move up by one: args[0] is sent as arg2,
    // with the product version standing in when it is empty.
    Items items { { "tag", tag }, { "arg1", confText("kbo.guid") },
        { "arg2", args[0].empty() ? std::string(CLD_PRODUCT_VERSION) : args[0] } };
    // Goes on from args[1], sent as arg3, up to args[6], sent as arg8. Empty values are kept and
    // get no default.
    for (size_t i = 1; i < args.size(); ++i)
        items.push_back({ "arg" + std::to_string(i + 2), args[i] });
    items.push_back({ "attempt_id", attemptId });
    return post(__func__, kOldMisc, items);
}

int cldSendBootPromotionClickStats(const std::string& promotion, const std::string& id)
{
    // Through the shift in cldSendMiscellaneousStats the version lands in arg2 and promotion in
    // arg3; arg4 to arg8 are empty and id goes out as attempt_id.
    return cldSendMiscellaneousStats(
        "BootPromotion", { CLD_PRODUCT_VERSION, promotion, "", "", "", "", "" }, id);
}

int cldSendCustomResolutionStats(const std::string& a, const std::string& b)
{
    // The two parameters are not neighbours in the form: a is sent as arg3 and b as arg7, with
    // product and country values between them.
    return post(__func__, kOldMiscDefaults,
        { { "tag", "CustomResolution" }, { "arg1", confText("kbo.guid") }, { "arg2", "Display" },
            { "arg3", a }, { "arg4", CLD_PRODUCT_VERSION }, { "arg5", CLD_OEM },
            { "arg6", confText("kbo.country") }, { "arg7", b } });
}

int cldSendBootPromotionStats(const std::string& bootBanners)
{
    const std::string campaign = confText("kbo.campaign_name");
    // The campaign goes out as JSON text inside one form item. Building it as an object lets the
    // serializer escape quotes and backslashes in the name; bootBanners is passed on unchanged, so
    // the caller must give it in its final form.
    boost::json::object campaignJson;
    campaignJson["campaign_name"] = campaign;
    campaignJson["exit_utm_campaign"] = campaign;
    return post(__func__, kBootPromotion,
        { { "campaign_json", boost::json::serialize(campaignJson) }, { "boot_banners", bootBanners } });
}

// ---- wallet notify, quest-rule report, impression ping -------------------------------------------

int cldSendZintraNotifyStats(
    const std::string& eventName, const std::string& source, const std::string& triggerPoint)
{
    // This event is sent as a JSON body and bypasses post, so it has to ask for its place itself
    // to stay within the same bound.
    std::shared_ptr<InFlight> slot = admit(__func__);
    if (!slot)
        return 0;
    const std::string key = std::string("Software\\KestraBox_") + CLD_OEM;
    // Host and token are looked up for each event, under a key that ends in the OEM name. The host
    // must not end with a slash, since the path appended below begins with one.
    const std::string host = xregReadString(XREG_HKEY_CURRENT_USER, key, "ZintraHost", CLD_WALLET_HOST);
    const std::string token = xregReadString(XREG_HKEY_CURRENT_USER, key, "ZintraToken", CLD_WALLET_TOKEN);
    // Made directly and not through cldNewRequest, so the cloud's usual headers are not added
    // here; the ones this event needs are set one by one below.
    auto* request
        = new QNetworkRequest(QUrl(QString::fromStdString(host + "/notify/v1/stats"), QUrl::TolerantMode));
    // Both values are put in by a single arg call, so a "%1" inside the version or guid would not
    // be substituted again. Version "1.2" and guid "g" give "KestraBox/1.2/g gzip".
    request->setHeader(QNetworkRequest::UserAgentHeader,
        QString("KestraBox/%1/%2 gzip")
            .arg(CLD_PRODUCT_VERSION, QString::fromStdString(confText("kbo.guid"))));
    request->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The token is the complete header value: nothing is put in front of it, so a scheme word, if
    // one is needed, must be part of the stored text.
    request->setRawHeader("Authorization", QByteArray::fromStdString(token));
    const std::string services = "SOFTWARE\\KestraBoxServices";
    const std::string uninstall
        = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestraBoxServices";
    boost::json::object event;
    // The three guids and three versions come from different places: the zq5 values from the
    // configuration and the build, the kbx ones from utlGetKbxRegString, and the wallet ones from
    // two separate keys of the current user.
    event["event_name"] = eventName;
    event["zq5_guid"] = confText("kbo.guid");
    event["kbx_guid"] = utlGetKbxRegString("guid", "");
    event["wallet_guid"] = xregReadString(XREG_HKEY_CURRENT_USER, services, "Guid", "");
    event["zq5_version"] = CLD_PRODUCT_VERSION;
    event["kbx_version"] = utlGetKbxRegString("version", "");
    event["wallet_version"] = xregReadString(XREG_HKEY_CURRENT_USER, uninstall, "DisplayVersion", "");
    event["geo"] = confText("kbo.country");
    event["lang"] = confText("kbo.locale");
    event["source"] = source;
    event["trigger_point"] = triggerPoint;
    // The receiver gets a list even for one event: {"data":[{...}]}.
    const boost::json::object body { { "data", boost::json::array { event } } };
    // There is no callback to hold the place here, so slot itself is passed along with the
    // request.
    return cldPostUnansweredAsync(request, QByteArray::fromStdString(boost::json::serialize(body)), slot);
}

int cldSendQuestRuleComplete(const std::string& path, const std::string& questName, const std::string& ruleId,
    const std::string& package, const std::string& usageTime, const std::string& userInteractions,
    const std::string& usageData)
{
    // The path comes from the guest's quest rules: a path of the cloud, never
    // another host, and each value stays one item of the query.
    if (!isPlainPath(path)) {
        // The check runs before a place is taken, and a refused path gives -1, not the 0 of a
        // dropped event. The text has just failed the check and may hold any characters, so it is
        // escaped before it goes into a log line.
        XLOGE(XLOG_MOD_CLD, "{}: refusing the handler path {}", __func__, xlogEscape(path));
        return -1;
    }
    std::shared_ptr<InFlight> slot = admit(__func__);
    if (!slot)
        return 0;
    QUrlQuery query;
    const auto add = [&query](const char* key, const std::string& value) {
        // Each value is percent-encoded before it is added, since QUrlQuery would otherwise leave
        // some delimiters for the caller to settle. "a&b=c" becomes "a%26b%3Dc" and stays one
        // value, where the raw text would start a second item.
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(value))));
    };
    add("prod_ver", CLD_PRODUCT_VERSION);
    add("email", confText("kbo.kestrabox_account_id"));
    add("quest_name", questName);
    add("rule_id", ruleId);
    add("app_pkg", package);
    add("usage_time", usageTime);
    add("user_interactions", userInteractions);
    add("usage_data", usageData);
    add("guid", confText("kbo.guid"));
    QUrl url(statsBase() + QString::fromStdString(path), QUrl::TolerantMode);
    // The query is already fully encoded, so it is set in strict mode, which takes it as it stands
    // and does not try to repair it.
    url.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    QNetworkRequest* request = cldNewRequest(url.toString(QUrl::FullyEncoded));
    // The query holds the account id and the guid, so this attribute has to be set before the
    // request is handed over.
    request->setAttribute(CLD_ATTR_LOG_WITHOUT_QUERY, true);
    // The three values come from the caller unchecked and are escaped for the log. The account id
    // and usage_data are left out of this line.
    XLOGI(XLOG_MOD_CLD, "cldSendQuestRuleComplete: {}, usage_time: {} and interections: {}",
        xlogEscape(package), xlogEscape(usageTime), xlogEscape(userInteractions));
    // The callback ignores the answer and exists to hold slot. Without the capture the place would
    // be free as soon as this function returned, while the request was still under way.
    return cldGetRequestAsync(request, [slot = std::move(slot)](int, const QByteArray&) {});
}

int cldSendImpressionPingAsync(const std::string& url, const std::string& userAgent)
{
    std::shared_ptr<InFlight> slot = admit(__func__);
    if (!slot)
        return 0;
    // The URL is used as given, without the cloud's base in front.
    QNetworkRequest* request = cldNewRequest(QString::fromStdString(url));
    // Redirects are followed from http to http or https and from https to https, but not from
    // https down to http.
    request->setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Set after cldNewRequest, so that the caller's user agent replaces any that was put there.
    request->setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent));
    // Posts an empty form, since the ping carries all it has to say in its URL. The callback again
    // only keeps the place until the request is over.
    return cldPostFormAsync(request, new QUrlQuery, [slot = std::move(slot)](int, const QByteArray&) {});
}
