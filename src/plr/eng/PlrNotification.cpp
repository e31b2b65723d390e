// Notifications of the guest's apps.
#include "plr/eng/PlrNotification.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/eng/PlrAction.h"

#include "apn/ApnApi.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlMachine.h"
#include "xpl/Xjson.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

std::mutex gNotifierMutex;
PlrDesktopNotifier gNotifier;
std::atomic<bool> gShownOnDesktop = false; // something to clear at the stop

Xlib& apnLibrary()
{
    static Xlib* lib = new Xlib("QV-Apn.dll"); // loaded on first use, never unloaded
    return *lib;
}

// A failed lookup is kept too: the static holds null for the rest of the process, so later
// notifications do not try again.
ApnShowNotificationFn showEntry()
{
    static const auto fn
        = reinterpret_cast<ApnShowNotificationFn>(apnLibrary().resolve(APN_SHOW_NOTIFICATION));
    return fn;
}

ApnClearNotificationsFn clearEntry()
{
    static const auto fn
        = reinterpret_cast<ApnClearNotificationsFn>(apnLibrary().resolve(APN_CLEAR_NOTIFICATIONS));
    return fn;
}

// Goes by the first piece of the version text: "10.0" splits to "10" and is supported, "0.1"
// splits to "0" and is not. A text that gives no pieces counts as supported.
bool desktopSupported()
{
    const std::vector<std::string> version = xstrSplit(utlGetOsVersion(), ".");
    return version.empty() || version[0] != "0";
}

std::string stringMember(const boost::json::object& o, const char* key)
{
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The notification's object with its package; none (logged) for text that
// is not a JSON object with a string "packageName".
std::optional<boost::json::object> parse(const std::string& json)
{
    boost::system::error_code ec;
    boost::json::value v = xjsonParse(json, ec);
    if (ec || !v.is_object()) {
        XLOGE(XLOG_MOD_PLR, "{}: not a JSON object: {}", "plrOnAppNotificationReceivedHcall",
            ec ? ec.message() : std::string("another JSON value"));
        return std::nullopt;
    }
    const boost::json::value* package = v.as_object().if_contains("packageName");
    if (!package || !package->is_string()) {
        XLOGE(XLOG_MOD_PLR, "{}: the notification has no packageName", "plrOnAppNotificationReceivedHcall");
        return std::nullopt;
    }
    return std::move(v.as_object());
}

// The test notifier goes first, and it runs while gNotifierMutex is held: one that called
// plrSetDesktopNotifierForTest would lock the mutex twice. Without it the library's entry point is
// used, and a missing entry point gives -1, which the caller logs as a failure.
int showOnDesktop(
    const std::string& instance, const std::string& json, bool autoHide, std::function<void()> click)
{
    {
        std::lock_guard lock(gNotifierMutex);
        if (gNotifier)
            return gNotifier(instance, json, autoHide, std::move(click));
    }
    const ApnShowNotificationFn show = showEntry();
    if (!show)
        return -1;
    return show(instance.c_str(), json.c_str(), autoHide, std::move(click));
}

bool notifierInstalled()
{
    std::lock_guard lock(gNotifierMutex);
    return static_cast<bool>(gNotifier);
}

} // namespace

// The received statistic goes out for each notification that parses, before the tags are looked
// at. The tags then choose the places: no "tag" member gives the desktop only,
// ["notification_bar"] the bar only, both names both places, and a "tag" that is not an array
// neither, since no name is collected from it.
void plrOnAppNotificationReceivedHcall(const std::string& json)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}", __func__, xlogEscape(json));
    const std::optional<boost::json::object> o = parse(json);
    if (!o)
        return;
    const std::string package = stringMember(*o, "packageName");
    const std::string promotion = stringMember(*o, "promotionId");
    cldSendNotificationStats("notification_received_windows", package, promotion, "", json);

    std::vector<std::string> tags;
    const boost::json::value* tag = o->if_contains("tag");
    if (tag && tag->is_array())
        for (const boost::json::value& t : tag->as_array())
            if (t.is_string())
                tags.emplace_back(t.as_string());
    const auto tagged
        = [&](const char* name) { return std::find(tags.begin(), tags.end(), name) != tags.end(); };

    if (tagged("notification_bar")) {
        engHost().disallowLauncherOverlay();
        const boost::json::value* dot = o->if_contains("showReddotOnRewardCenter");
        engMainShowQuestNotificationWindow(QString::fromStdString(json),
            QString::fromStdString(stringMember(*o, "contentTitle")),
            QString::fromStdString(stringMember(*o, "contentText")),
            QString::fromStdString(stringMember(*o, "clickActionTitle")),
            dot && dot->is_bool() && dot->as_bool(), true);
        cldSendNotificationStats("notification_bar_impression", package, promotion, "", "");
    }

    if (tag && !tagged("desktop"))
        return;
    // The setting and the system check stand after the bar, so neither of them holds the bar back.
    if (!confGetInstanceBool("enable_notifications")) {
        XLOGW(XLOG_MOD_PLR, "Desktop app notifications disabled from kestrabox settings");
        return;
    }
    if (!desktopSupported()) {
        XLOGW(XLOG_MOD_PLR, "Desktop app notifications not supported for the current OS");
        return;
    }
    if (!notifierInstalled() && !showEntry())
        return;
    // The click handler keeps its own copy of the text, since a click can come long after this
    // call has returned.
    const int err = showOnDesktop(
        engHost().instanceName(), json, confGetInstanceBool("autohide_notifications"), [json] {
            // The library's thread only hands the click on.
            try {
                // A std::system_error from a failed thread start is caught here, so it does not
                // pass into the library that called the handler; that click is then only logged.
                std::thread([json] { plrOnDesktopNotificationClicked(json); }).detach();
            } catch (const std::system_error& e) {
                XLOGE(XLOG_MOD_PLR, "plrOnDesktopNotificationClicked: no thread: {}", e.what());
            }
        });
    if (err != 0) {
        XLOGW(XLOG_MOD_PLR, "Failed to show desktop notification error: {}", err);
        return;
    }
    // Set only after a notification was shown, so that plrClearDesktopNotifications does not load
    // the library just to clear nothing.
    gShownOnDesktop = true;
    cldSendNotificationStats("notification_desktop_impression", package, promotion, "", "");
}

// The window comes to the front even when the text gives no action. The click is counted in any
// case, with an empty package and promotion when the text does not parse.
void plrOnDesktopNotificationClicked(const std::string& json)
{
    XLOGI(XLOG_MOD_PLR, "{}", __func__);
    engHost().showMainWindow(false);
    if (const std::unique_ptr<PlrAction> action = plrNotificationActionParseFromJson(json))
        action->execute();
    const std::optional<boost::json::object> o = parse(json);
    cldSendNotificationStats("notification_desktop_clicked", o ? stringMember(*o, "packageName") : "",
        o ? stringMember(*o, "promotionId") : "", "", "");
}

void plrClearDesktopNotifications()
{
    // The exchange takes the flag back as it is read, so a second call with nothing shown in
    // between does nothing.
    if (!desktopSupported() || !gShownOnDesktop.exchange(false))
        return;
    if (const ApnClearNotificationsFn clear = clearEntry())
        clear();
}

void plrSetDesktopNotifierForTest(PlrDesktopNotifier notifier)
{
    std::lock_guard lock(gNotifierMutex);
    gNotifier = std::move(notifier);
}

void plrSendNotificationBarStats(const std::string& event, const std::string& notificationJson)
{
    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(notificationJson, ec);
    // A parse error, a document that is no object and a missing member all end as a null package
    // here, so the one test below covers them.
    const boost::json::object* object = ec ? nullptr : doc.if_object();
    const boost::json::value* package = object ? object->if_contains("packageName") : nullptr;
    const boost::json::value* promotion = object ? object->if_contains("promotionId") : nullptr;
    // A missing promotionId is accepted and sent as empty; one of another type refuses the whole
    // statistic, unlike stringMember, which reads it as empty.
    if (!package || !package->is_string() || (promotion && !promotion->is_string())) {
        XLOGW(XLOG_MOD_PLR, "{}: not a notification with a package: {}", "sendNotificationBarStats",
            xlogEscape(notificationJson));
        return;
    }
    cldSendNotificationStats(event, std::string(package->get_string()),
        promotion ? std::string(promotion->get_string()) : std::string(), "", notificationJson);
}

bool plrHidesPushNotifications(const std::string& osVersion,
    const std::function<std::string()>& currentVersion, const std::function<std::string()>& country)
{
    bool hide = false;
    // An old system shows as a first piece "0": the short version names it.
    if (osVersion.substr(0, osVersion.find('.')) == "0") {
        const std::string current = currentVersion();
        hide = current == "6.1" || current == "6.2" || current == "6.3";
    }
    // This test can only turn hiding on: version "10.0" leaves hide false, and "KR" then sets it,
    // while "kr" does not.
    if (country() == "KR" || country() == "CN")
        hide = true;
    return hide;
}

bool plrPushNotificationSettingHidden()
{
    return plrHidesPushNotifications(
        utlGetOsVersion(), utlGetOsCurrentVersion, [] { return confGetString("kbo.country"); });
}
