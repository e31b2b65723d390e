/*
 * Turns the click action of a notification or a boot promotion into a PlrAction object and carries
 * it out. The two parsers read different key names and return null, after logging, for input they
 * refuse; otherwise they set the source that later goes along with a store launch. Executing an
 * action starts an app in the guest, opens a store, or opens an address in the guest or in the
 * host's browser. The game store install and the app survey at the end are built on the same host
 * and browser calls.
 */
#include "plr/eng/PlrAction.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/UiOpen.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <QUuid>

#include <boost/json.hpp>

#include <stdexcept>

namespace {

// Package names of the two stores, passed to the host's launchAppStore to choose which one opens.
const char* const kPlayStore = "com.android.vending";
const char* const kGameStore = "com.kestrabox.vantor";

// Gives the 36-character form with hyphens and without Qt's braces.
std::string newAttemptId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The app's cached record; false when the app is not installed.
bool installedApp(const std::string& package, AppcAppInfo& app)
{
    // Zero is success. The other result is treated as "not installed", and the record should then
    // not be relied on.
    return appcGetAppInfo(appcGetInstance(), package, app) == 0;
}

// Launches an installed app, or the quest app whether it is known or not.
void launchApp(const std::string& package, const AppcAppInfo& app, const std::string& extra)
{
    // The quest app may be launched without a record, when app.activity would be empty, so its
    // activity is a constant.
    const std::string activity
        = package == PLR_QUEST_PACKAGE ? std::string(PLR_QUEST_ACTIVITY) : app.activity;
    gcallLaunchActivityRpc(package, activity, extra);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// Copies the concrete type, then drops what belongs to the one click: the source and the query
// parameters. Other members stay, so the clone of a game store action keeps its attempt id.
// Whoever executes a clone has to set the source again if the store should get one.
template <class T> std::unique_ptr<PlrAction> copyOf(const T& from)
{
    auto to = std::make_unique<T>(from);
    to->source.clear();
    // Decided at compile time, so the template also accepts action types that have no queryParams.
    if constexpr (requires { to->queryParams; })
        to->queryParams.clear();
    return to;
}

} // namespace

// ---- the five actions -----------------------------------------------------------------------

std::unique_ptr<PlrAction> PlrActionInstallPlay::clone() const { return copyOf(*this); }

void PlrActionInstallPlay::execute() const
{
    AppcAppInfo app;
    // The lookup stands first so that app is filled whenever a record exists. An uninstalled quest
    // app makes the condition false and goes on to launchApp, never to the store.
    if (!installedApp(packageName, app) && packageName != PLR_QUEST_PACKAGE) {
        // No extras, hence an empty JSON object, and the last argument forbids a prompt.
        engHost().launchAppStore(kPlayStore, packageName, "{}", source, false);
        return;
    }
    launchApp(packageName, app, queryParams);
}

// Uses the keys that plrPromotionActionParseFromJson reads, so the result can be parsed again. The
// query parameters and the source are not written; a new parse sets the source to "boot_promo".
void PlrActionInstallPlay::writeJson(QJsonObject& out) const
{
    out.insert("click_generic_action", "InstallPlay");
    out.insert("click_action_packagename", q(packageName));
}

std::unique_ptr<PlrAction> PlrActionOpenVantor::clone() const { return copyOf(*this); }

void PlrActionOpenVantor::execute() const
{
    AppcAppInfo app;
    // As with the Play action, the lookup runs before the quest test, so a known record is filled
    // in either way.
    if (installedApp(packageName, app) || packageName == PLR_QUEST_PACKAGE) {
        launchApp(packageName, app, queryParams);
        return;
    }
    PlrGameStoreInstall install;
    install.package = packageName;
    // The source serves twice: in the statistics event and in the store launch.
    install.source = source;
    install.attemptId = attemptId;
    install.storeSource = source;
    install.autoInstall = true;
    plrInstallFromGameStore(install);
}

void PlrActionOpenVantor::writeJson(QJsonObject& out) const
{
    out.insert("click_generic_action", "OpenVantor");
    out.insert("click_action_packagename", q(packageName));
}

std::unique_ptr<PlrAction> PlrActionOpenGuestUrl::clone() const { return copyOf(*this); }

// Opening needs just the address; the package name is carried along for writeJson.
void PlrActionOpenGuestUrl::execute() const { gcallLaunchUrlRpc(actionValue); }

void PlrActionOpenGuestUrl::writeJson(QJsonObject& out) const
{
    out.insert("click_generic_action", "OpenGuestUrl");
    out.insert("click_action_value", q(actionValue));
    out.insert("click_action_packagename", q(packageName));
}

std::unique_ptr<PlrAction> PlrActionUserBrowser::clone() const { return copyOf(*this); }

// Passes no callback, so a browser that fails to open is reported by the default toast, and the
// result of the call is not looked at.
void PlrActionUserBrowser::execute() const { plrOpenInHostBrowser(actionValue, "PlrActionUserBrowser"); }

void PlrActionUserBrowser::writeJson(QJsonObject& out) const
{
    out.insert("click_generic_action", "UserBrowser");
    out.insert("click_action_value", q(actionValue));
    out.insert("click_action_packagename", q(packageName));
}

// Makes a new object instead of using copyOf, since this action has nothing worth carrying over.
std::unique_ptr<PlrAction> PlrActionNone::clone() const { return std::make_unique<PlrActionNone>(); }

void PlrActionNone::writeJson(QJsonObject& out) const { out.insert("click_generic_action", "None"); }

// ---- the notification parser ------------------------------------------------------------------

namespace {

// Throws when a required member is missing or a member is not a string; the caller below catches
// that and turns it into null.
std::unique_ptr<PlrAction> notificationAction(const boost::json::value& n)
{
    // The package of a store or launch action: "clickActionPackageName"
    // when the object has it, else "packageName".
    const auto package = [&n](bool required) {
        // Presence alone decides: an empty "clickActionPackageName" still wins over "packageName".
        if (n.as_object().contains("clickActionPackageName"))
            return xjsonGetString(n, "clickActionPackageName");
        return required ? xjsonGetString(n, "packageName") : xjsonGetString(n, "packageName", "");
    };
    // A notification without a type counts as "InstallPlay", whereas the promotion parser refuses
    // a missing type.
    const std::string type = xjsonGetString(n, "clickGenericAction", "InstallPlay");
    std::unique_ptr<PlrAction> action;
    if (type == "InstallPlay" || type == "OpenVantor") {
        std::string name = package(true);
        std::string query = xjsonGetString(n, "queryParams", "");
        if (type == "InstallPlay") {
            auto a = std::make_unique<PlrActionInstallPlay>();
            a->packageName = std::move(name);
            a->queryParams = std::move(query);
            action = std::move(a);
        } else {
            auto a = std::make_unique<PlrActionOpenVantor>();
            // Made while parsing, not on execution, so running the same action twice reports the
            // same attempt.
            a->attemptId = newAttemptId();
            a->packageName = std::move(name);
            a->queryParams = std::move(query);
            action = std::move(a);
        }
    } else if (type == "OpenGuestUrl" || type == "UserBrowser") {
        std::string value = xjsonGetString(n, "clickActionValue", "");
        std::string name = package(false);
        if (type == "OpenGuestUrl") {
            auto a = std::make_unique<PlrActionOpenGuestUrl>();
            a->actionValue = std::move(value);
            a->packageName = std::move(name);
            action = std::move(a);
        } else {
            auto a = std::make_unique<PlrActionUserBrowser>();
            a->actionValue = std::move(value);
            a->packageName = std::move(name);
            action = std::move(a);
        }
    } else if (type == "None") {
        action = std::make_unique<PlrActionNone>();
    } else {
        // The type comes from the message, so it is escaped before it goes into a log line.
        XLOGW(XLOG_MOD_PLR, "{} Invalid PlrAction type {}", "plrNotificationActionParseFromJson",
            xlogEscape(type));
        return nullptr;
    }
    // Set once for all types; a store launch later passes it on.
    action->source = "desktop_notification";
    return action;
}

} // namespace

std::unique_ptr<PlrAction> plrNotificationActionParseFromJson(std::string_view json)
{
    boost::json::parse_options options;
    // Nesting beyond this limit is reported through ec like any other syntax error, so the parse
    // ends in null and not in deep recursion.
    options.max_depth = PLR_NOTIFICATION_MAX_DEPTH;
    boost::system::error_code ec;
    const boost::json::value n = xjsonParse(json, ec, options);
    if (ec) {
        XLOGW(XLOG_MOD_PLR, "{}: not JSON: {}", "plrNotificationActionParseFromJson", ec.message());
        return nullptr;
    }
    // notificationAction calls as_object, which requires an object, so an array or a bare value is
    // turned away first.
    if (!n.is_object()) {
        XLOGW(XLOG_MOD_PLR, "{}: not a JSON object", "plrNotificationActionParseFromJson");
        return nullptr;
    }
    // No exception derived from std::exception leaves the parser, so callers have just the null
    // result to handle.
    try {
        return notificationAction(n);
    } catch (const std::exception& e) {
        // A required member missing, or a member that is not a string.
        XLOGW(XLOG_MOD_PLR, "{}: {}", "plrNotificationActionParseFromJson", e.what());
        return nullptr;
    }
}

// ---- the promotion parser ---------------------------------------------------------------------

namespace {

const char* const kPromotionParser = "plrPromotionActionParseFromJson";

// A string member: a missing or null one is "Not defined" when required and
// the empty string when optional; any other kind is an invalid type. The
// line is the read's own, for the log.
bool readString(const QJsonObject& o, const char* key, std::string& out, int line, bool required = true)
{
    const QJsonValue v = o.value(QLatin1String(key));
    const XjsonWhere where { XLOG_MOD_PLR, kPromotionParser, line, __FILE__ };
    if (v.isUndefined() || v.isNull()) {
        if (!required) {
            // Cleared explicitly, so the caller does not keep an older value. On a false result
            // out is left as it was.
            out.clear();
            return true;
        }
        xjsonLogNotDefined(where, key);
        return false;
    }
    // Nothing is converted: a number such as 5 is refused, even for an optional member.
    if (!v.isString()) {
        xjsonLogInvalidType(where, key, static_cast<int>(v.type()), "String");
        return false;
    }
    out = v.toString().toStdString();
    return true;
}

} // namespace

// Stricter than the notification parser: the type must be given, the package has a single key, and
// no query parameters are read. The first member that fails ends the parse with null.
std::unique_ptr<PlrAction> plrPromotionActionParseFromJson(const QJsonObject& promotion)
{
    std::string type;
    if (!readString(promotion, "click_generic_action", type, __LINE__))
        return nullptr;
    std::unique_ptr<PlrAction> action;
    if (type == "InstallPlay") {
        auto a = std::make_unique<PlrActionInstallPlay>();
        if (!readString(promotion, "click_action_packagename", a->packageName, __LINE__))
            return nullptr;
        action = std::move(a);
    } else if (type == "OpenVantor") {
        auto a = std::make_unique<PlrActionOpenVantor>();
        a->attemptId = newAttemptId();
        if (!readString(promotion, "click_action_packagename", a->packageName, __LINE__))
            return nullptr;
        action = std::move(a);
    } else if (type == "OpenGuestUrl") {
        auto a = std::make_unique<PlrActionOpenGuestUrl>();
        // The address is read first, and if it is missing the package is not looked at. The
        // package may be missing because opening the address does not use it.
        if (!readString(promotion, "click_action_value", a->actionValue, __LINE__)
            || !readString(promotion, "click_action_packagename", a->packageName, __LINE__, false))
            return nullptr;
        action = std::move(a);
    } else if (type == "UserBrowser") {
        auto a = std::make_unique<PlrActionUserBrowser>();
        if (!readString(promotion, "click_action_value", a->actionValue, __LINE__)
            || !readString(promotion, "click_action_packagename", a->packageName, __LINE__, false))
            return nullptr;
        action = std::move(a);
    } else if (type == "None") {
        action = std::make_unique<PlrActionNone>();
    } else {
        XLOGW(XLOG_MOD_PLR, "{} Invalid PlrAction type {}", kPromotionParser, xlogEscape(type));
        return nullptr;
    }
    // Reached just for a complete action; a refused one has already returned.
    action->source = "boot_promo";
    return action;
}

// ---- the host's browser -----------------------------------------------------------------------

std::string plrHostBrowserAddress(const std::string& address)
{
    // uiOpenExternally hands a web address to the browser in this form.
    return uiWebAddress(QString::fromStdString(address)).toString(QUrl::FullyEncoded).toStdString();
}

// True means that the address was handed over, not that a browser opened; that result reaches done
// later. When the address is refused, done is not called, so a caller must not wait for it after
// false.
bool plrOpenInHostBrowser(const std::string& address, const char* who, std::function<void(bool opened)> done)
{
    const QUrl url = uiWebAddress(QString::fromStdString(address));
    if (url.isEmpty()) {
        XLOGW(XLOG_MOD_PLR, "{}: not a web address, not opened: {}", who, xlogEscape(address));
        return false;
    }
    XLOGI(XLOG_MOD_PLR, "{}: opening {}", who, xlogEscape(address));
    // Just the default shows the toast; a caller with its own callback has to tell the user
    // itself.
    if (!done) {
        // Holds a copy of the host name, because the callback may run after url is gone. The toast
        // shows the host alone, not the whole address with its query.
        done = [host = url.host()](bool opened) {
            if (!opened)
                engMainShowToast(engHost().tr("No web browser could open %1.").arg(host));
        };
    }
    uiOpenExternally(url, std::move(done));
    return true;
}

// Reports the start of the install first and then opens the store. The same attempt id goes into
// the event and into the store's extras, so the two can be matched.
void plrInstallFromGameStore(const PlrGameStoreInstall& install)
{
    boost::json::object extra;
    extra["app_name"] = "";
    extra["is_auto_install"] = install.autoInstall;
    // The key is left out when false, unlike "is_auto_install", which is written with either
    // value.
    if (install.exitPopup)
        extra["is_exit_popup"] = true;
    extra["attempt_id"] = install.attemptId;
    CldAppInstallEvent event;
    event.eventType = "apk_install_start";
    event.package = install.package;
    event.label = install.label;
    event.source = install.source;
    event.sourceExtraData = install.sourceExtraData;
    event.attemptId = install.attemptId;
    // Describes the start, not the outcome: the event is sent before the store has been launched.
    event.eventStatus = "success";
    event.eventStatusCode = "0";
    event.installType = "install";
    cldSendAppInstallStatsV2(event);
    engHost().launchAppStore(
        kGameStore, install.package, xjsonPrettyString(extra), install.storeSource, false);
}

// Collects the app, account and machine details into one address for the host's browser. The
// survey also opens for an app that is not installed.
void plrOpenAppSurvey(const std::string& package)
{
    AppcAppInfo app;
    if (appcGetAppInfo(appcGetInstance(), package, app) != 0)
        app = AppcAppInfo {};
    const std::string instance = engHost().instanceName();
    const std::string account = confGetString("kbo.kestrabox_account_id");
    // The parts appended below begin with "&", so they count on this call having started the
    // query.
    std::string url = cldGetCommonQueryString(
        confGetString("kbo.kestrabox_cloud_url") + "/qv_suite/open_app_survey", false);
    url += "&app_package=" + package;
    url += "&kestrabox_account_id=" + QByteArray::fromStdString(account).toBase64().toStdString();
    url += "&country=" + confGetString("kbo.country");
    url += "&instance=" + instance;
    url += "&machine_id=" + confGetString("kbo.machine_id");
    url += "&version_machine_id=" + confGetString("kbo.version_machine_id");
    url += "&android_id=" + confGetInstanceString("android_id");
    // The image is the instance name up to its first underscore: "Pie64_1" gives "Pie64". Without
    // an underscore find returns npos, and substr takes the whole name.
    url += "&android_image=" + instance.substr(0, instance.find('_'));
    url += "&campaign_hash=" + confGetString("kbo.campaign_hash");
    url += "&install_id=" + confGetString("kbo.install_id");
    url += "&app_versionName=" + app.versionName;
    url += "&app_versionCode=" + std::to_string(app.versionCode);
    plrOpenInHostBrowser(url, "openAppSurvey");
}
