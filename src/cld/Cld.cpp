#include "cld/Cld.h"
#include "cld/CldTest.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <cstdlib>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct CldWorker {
    std::mutex mutex;
    std::condition_variable wake; // a task queued, or stop
    std::condition_variable idle; // the queue ran empty
    std::deque<std::function<void()>> tasks;
    bool busy = false; // a task runs now
    bool stop = false;
    std::thread thread;
    std::string instance;
};

CldWorker& worker()
{
    static CldWorker* w = new CldWorker; // outlives every static user
    return *w;
}

void run()
{
    CldWorker& w = worker();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stop || !w.tasks.empty(); });
        if (w.stop)
            return;
        std::function<void()> task = std::move(w.tasks.front());
        w.tasks.pop_front();
        w.busy = true;
        lock.unlock();
        task();
        lock.lock();
        w.busy = false;
        if (w.tasks.empty())
            w.idle.notify_all();
    }
}

// Queues a task on the worker; false (task dropped) when it does not run.
bool post(const char* what, std::function<void()> task)
{
    CldWorker& w = worker();
    {
        std::lock_guard lock(w.mutex);
        if (w.thread.joinable() && !w.stop) {
            w.tasks.push_back(std::move(task));
            w.wake.notify_one();
            return true;
        }
    }
    XLOGW(XLOG_MOD_CLD, "{}: the cloud client does not run", what);
    return false;
}

void answerWithoutEndpoint(const char* what, CldReplyFn reply)
{
    post(what, [what, reply = std::move(reply)] {
        XLOGD(XLOG_MOD_CLD, "{}: no cloud endpoint in this build", what);
        if (reply)
            reply(CLD_NET_HOST_NOT_FOUND, std::string());
    });
}

void dropRecord(const char* what, std::string detail)
{
    post(what, [what, detail = std::move(detail)] {
        XLOGD(XLOG_MOD_CLD, "{}: not sent (no cloud endpoint): {}", what, detail);
    });
}

// The test control: scripted replies by path and the record of what was sent.
struct CldTestState {
    std::mutex mutex;
    std::condition_variable sentChanged;
    std::map<std::string, std::pair<int, std::string>> replies;
    std::deque<CldTestSent> sent;
};

CldTestState& testState()
{
    static CldTestState* s = new CldTestState; // outlives every static user
    return *s;
}

using CldFields = std::vector<std::pair<std::string, std::string>>;

CldTestSent makeRecord(const std::string& path, CldFields fields)
{
    return CldTestSent { path, confGetString("kbo.kestrabox_cloud_url") + path, std::move(fields) };
}

// The answer a request gets: the reply scripted for its path when it was
// made, else what a build without an endpoint answers.
std::pair<int, std::string> answerFor(const std::string& path)
{
    CldTestState& t = testState();
    std::lock_guard lock(t.mutex);
    if (auto it = t.replies.find(path); it != t.replies.end())
        return it->second;
    return { CLD_NET_HOST_NOT_FOUND, std::string() };
}

// Runs on the worker: keeps the record, then answers.
void handle(const char* what, const CldTestSent& record, const std::pair<int, std::string>& answer,
    const CldReplyFn& reply)
{
    CldTestState& t = testState();
    {
        std::lock_guard lock(t.mutex);
        t.sent.push_back(record);
        if (t.sent.size() > CLD_TEST_MAX_SENT)
            t.sent.pop_front();
        t.sentChanged.notify_all();
    }
    XLOGD(XLOG_MOD_CLD, "{}: {} answered with error {}", what, record.url, answer.first);
    if (reply)
        reply(answer.first, answer.second);
}

void send(const char* what, CldTestSent record, CldReplyFn reply)
{
    std::pair<int, std::string> answer = answerFor(record.path);
    post(what, [what, record = std::move(record), answer = std::move(answer), reply = std::move(reply)] {
        handle(what, record, answer, reply);
    });
}

void request(const char* what, const std::string& path, CldFields fields, CldReplyFn reply)
{
    send(what, makeRecord(path, std::move(fields)), std::move(reply));
}

// A GET: the items travel in the address's query, as they are.
void get(const char* what, const std::string& path, CldFields items, CldReplyFn reply)
{
    CldTestSent record = makeRecord(path, std::move(items));
    char separator = '?';
    for (const auto& [name, value] : record.fields) {
        record.url += separator + name + "=" + value;
        separator = '&';
    }
    send(what, std::move(record), std::move(reply));
}

} // namespace

int cldInit(const std::string& instanceName, bool warmup)
{
    CldWorker& w = worker();
    std::lock_guard lock(w.mutex);
    if (w.thread.joinable())
        return XERR_SUCCESS;
    w.stop = false;
    w.instance = instanceName;
    try {
        w.thread = std::thread(run);
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_CLD, "{}: cannot start the worker: {}", __func__, e.what());
        return XERR_AGAIN;
    }
    XLOGI(XLOG_MOD_CLD, "{}: instance {}{}", __func__, instanceName, warmup ? " (warm-up)" : "");
    if (const char* script = std::getenv("KBO_CLD_SCRIPT"); script && *script)
        cldTestLoadScript(script);
    return XERR_SUCCESS;
}

void cldDeinit()
{
    CldWorker& w = worker();
    std::unique_lock lock(w.mutex);
    if (!w.thread.joinable())
        return;
    if (!w.idle.wait_for(lock, CLD_DEINIT_WAIT, [&] { return w.tasks.empty() && !w.busy; }))
        XLOGW(XLOG_MOD_CLD, "{}: {} requests dropped", __func__, w.tasks.size());
    w.stop = true;
    w.tasks.clear();
    w.wake.notify_all();
    std::thread t = std::move(w.thread);
    lock.unlock();
    t.join();
}

bool cldIsRunning()
{
    CldWorker& w = worker();
    std::lock_guard lock(w.mutex);
    return w.thread.joinable() && !w.stop;
}

void cldGetConfUpdatesAsync(CldReplyFn reply)
{
    answerWithoutEndpoint("cldGetConfUpdatesAsync", std::move(reply));
}

void cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply)
{
    XLOGD(XLOG_MOD_CLD, "{}: image '{}'", __func__, imageName);
    answerWithoutEndpoint("cldGetCaCodeAsync", std::move(reply));
}

void cldGetIpv4(std::string&) { XLOGD(XLOG_MOD_CLD, "{}: no address echo service in this build", __func__); }

void cldGetIpv6(std::string&) { XLOGD(XLOG_MOD_CLD, "{}: no address echo service in this build", __func__); }

void cldSendClientBootStats(
    const std::string& operation, int glMode, int glRenderMode, const std::string& extra)
{
    dropRecord("cldSendClientBootStats",
        fmt::format("{} glMode {} glRenderMode {} '{}'", operation, glMode, glRenderMode, extra));
}

void cldSendEngineBootStats(
    const std::string& operation, const std::string& argument, const std::string& status)
{
    dropRecord("cldSendEngineBootStats", fmt::format("{} '{}' {}", operation, argument, status));
}

void cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& fields)
{
    dropRecord("cldSendMiscStats", fmt::format("{} {} '{}' '{}'", package, tag, fields[0], fields[1]));
}

void cldSendCameraStats(const std::string& eventType, const std::string& subEventType,
    const std::string& package, const std::string& versionCode, const std::array<std::string, 7>& values)
{
    dropRecord("cldSendCameraStats",
        fmt::format(
            "{} {} {} {} '{}' '{}'", eventType, subEventType, package, versionCode, values[0], values[1]));
}

void cldSendGamepadStats(const std::string& package, const std::string& padKind, const std::string& padName)
{
    dropRecord("cldSendGamepadStats", fmt::format("{} {} '{}'", package, padKind, padName));
}

void cldSendGoogleLoginCompletedStats(const std::string& email)
{
    // The address is the user's: the record says only that one came.
    dropRecord("cldSendGoogleLoginCompletedStats",
        fmt::format("google_login_completed ({} bytes of address)", email.size()));
}

std::string cldGetCommonQueryString(const std::string& address, bool localeSwitch)
{
    std::string locale = confGetString("kbo.locale");
    if (localeSwitch && locale == "zh-CN")
        locale = "zh-TW";
    return address + "?oem=" + CLD_OEM + "&prod_ver=" + CLD_PRODUCT_VERSION
        + "&eng_ver=" + CLD_PRODUCT_VERSION + "&guid=" + confGetString("kbo.guid") + "&locale=" + locale
        + "&launcher_version=&installation_type=FullEdition";
}

void cldGetSupportLinksAsync(CldReplyFn reply)
{
    request("cldGetSupportLinksAsync", "/qv_suite/get_support_links",
        { { "oem", CLD_OEM }, { "player_version", CLD_PRODUCT_VERSION } }, std::move(reply));
}

void cldSendSettingStats(const std::string& eventType, const std::string& subEventType,
    const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4,
    const std::string& arg5, const std::string& package)
{
    request("cldSendSettingStats", "/qv_suite/setting_stats",
        { { "event_type", eventType }, { "sub_event_type", subEventType }, { "arg1", arg1 }, { "arg2", arg2 },
            { "arg3", arg3 }, { "arg4", arg4 }, { "arg5", arg5 }, { "app_package", package } },
        nullptr);
}

void cldSendMiniModeStats(const std::string& package, bool disablePinToTop)
{
    request("cldSendMiniModeStats", "/qv_suite/miscellaneousstats",
        { { "tag", "mini_mode_stats" }, { "app_pkg", package },
            { "disable_pin_to_top", disablePinToTop ? "true" : "false" } },
        nullptr);
}

void cldSendCrosshairStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2)
{
    request("cldSendCrosshairStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_crosshairstats" }, { "event_type", eventType }, { "app_pkg", package },
            { "arg1", arg1 }, { "arg2", arg2 } },
        nullptr);
}

void cldGetDeviceProfileListAsync(CldReplyFn reply)
{
    request("cldGetDeviceProfileListAsync", "/qv_suite/get_device_profiles",
        { { "oem", CLD_OEM }, { "player_version", CLD_PRODUCT_VERSION } }, std::move(reply));
}

void cldSendAirplaneModeStats(const std::string& package, const std::string& eventType)
{
    request("cldSendAirplaneModeStats", "/qv_suite/miscellaneousstats",
        { { "tag", "airplane_mode_stats" }, { "app_pkg", package }, { "event_type", eventType } }, nullptr);
}

void cldSendMiscellaneousStats(
    const std::string& tag, const std::array<std::string, 7>& args, const std::string& attemptId)
{
    CldFields fields { { "tag", tag }, { "arg1", confGetString("kbo.guid") },
        { "arg2", args[0].empty() ? std::string(CLD_PRODUCT_VERSION) : args[0] } };
    for (size_t i = 1; i < args.size(); ++i)
        fields.push_back({ "arg" + std::to_string(i + 2), args[i] });
    fields.push_back({ "attempt_id", attemptId });
    request("cldSendMiscellaneousStats", "/stats/miscellaneousstats", std::move(fields), nullptr);
}

void cldGetOauthTokenAsync(const std::string& accountHost, const std::string& codeOrRefreshToken,
    const std::string& clientId, const std::string& clientSecret, bool authorizationCode, CldReplyFn reply)
{
    const std::string path = "/accounts/oauth2/v1/token";
    CldTestSent record { path, accountHost + path,
        { { "client_id", clientId }, { "client_secret", clientSecret },
            { "grant_type", authorizationCode ? "authorization_code" : "refresh_token" },
            { "token_type", "bearer" },
            { authorizationCode ? "code" : "refresh_token", codeOrRefreshToken } } };
    send("cldGetOauthTokenAsync", std::move(record), std::move(reply));
}

void cldSendMomentsStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2)
{
    CldFields fields { { "tag", "moments" }, { "event_type", eventType }, { "app_package", package } };
    if (!arg1.empty())
        fields.push_back({ "arg1", arg1 });
    if (!arg2.empty())
        fields.push_back({ "arg2", arg2 });
    request("cldSendMomentsStats", "/qv_suite/miscellaneousstats", std::move(fields), nullptr);
}

void cldSendCustomResolutionStats(const std::string& resolution, const std::string& imageName)
{
    request("cldSendCustomResolutionStats", "/stats/miscellaneousstats",
        { { "tag", "CustomResolution" }, { "arg1", confGetString("kbo.guid") }, { "arg2", "Display" },
            { "arg3", resolution }, { "arg4", CLD_PRODUCT_VERSION }, { "arg5", CLD_OEM },
            { "arg6", confGetString("kbo.country") }, { "arg7", imageName } },
        nullptr);
}

void cldGetAppInfoAsync(const std::string& package, CldReplyFn reply)
{
    get("cldGetAppInfoAsync", "/app/info",
        { { "pkg", package }, { "country", confGetString("kbo.country") }, { "include_fields", "banner" },
            { "locale", confGetString("kbo.locale") } },
        std::move(reply));
}

void cldCheckUpgradeAsync(CldReplyFn reply)
{
    request("cldCheckUpgradeAsync", "/zq3/check_upgrade",
        { { "installer_arch", "amd64" }, { "manual_check", "true" } }, std::move(reply));
}

void cldTranslateImageAsync(const std::string& jpeg, CldReplyFn reply)
{
    request("cldTranslateImageAsync", "/translate/postimage",
        { { "locale", confGetString("kbo.locale").substr(0, 2) }, { "oem", CLD_OEM },
            { "guid", confGetString("kbo.guid") }, { "prod_ver", CLD_PRODUCT_VERSION },
            { "inputImage", jpeg } },
        std::move(reply));
}

void cldSendZintraNotifyStats(
    const std::string& eventName, const std::string& source, const std::string& triggerPoint)
{
    request("cldSendZintraNotifyStats", "/notify/v1/stats",
        { { "event_name", eventName }, { "zq5_guid", confGetString("kbo.guid") },
            { "geo", confGetString("kbo.country") }, { "lang", confGetString("kbo.locale") },
            { "source", source }, { "trigger_point", triggerPoint } },
        nullptr);
}

void cldGetPromotionsAsync(int height, int width, const std::vector<std::string>& packages,
    const std::string& package, CldReplyFn reply)
{
    const std::string campaign = confGetString("kbo.campaign_name");
    boost::json::object campaignJson;
    campaignJson["campaign_name"] = campaign;
    campaignJson["exit_utm_campaign"] = campaign;
    boost::json::array installed;
    const std::shared_ptr<AppcInstance> cache = appcGetInstance();
    for (const std::string& p : packages) {
        AppcAppInfo app;
        if (appcGetAppInfo(cache, p, app) == 0)
            installed.push_back(boost::json::object { { p, "" } });
    }
    request("cldGetPromotionsAsync", "/zq3/promotions",
        { { "campaign_json", boost::json::serialize(campaignJson) },
            { "installed_apps", boost::json::serialize(installed) }, { "all_installed_apps", "" },
            { "resolution", std::to_string(width) + "x" + std::to_string(height) },
            { "resolution_type", height < width ? "landscape" : "portrait" }, { "discord_version", "" },
            { "samsung_store_present", "false" }, { "package", package } },
        std::move(reply));
}

void cldGetUrlAsync(const std::string& address, CldReplyFn reply)
{
    send("cldGetUrlAsync", CldTestSent { address, address, {} }, std::move(reply));
}

namespace {

std::string epochSeconds()
{
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

CldFields appInstallFields(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool install, bool isUpdate)
{
    return { { "app_name", label }, { "app_pkg", package }, { "app_ver", std::to_string(versionCode) },
        { "is_install", install ? "true" : "false" }, { "is_update", isUpdate ? "true" : "false" },
        { "user_time", epochSeconds() }, { "install_source", source }, { "apk_type", "" },
        { "app_ver_name", "" } };
}

// The worker's part of a scheme-file request, once the query's reply is in.
void answerCfgQuery(
    const std::pair<int, std::string>& reply, int64_t lastUpdateEpochSecs, const CldCfgFn& done)
{
    const char* what = "cldGetPackageCfgAsync";
    if (reply.first != 0)
        return done(-1, std::string());
    // The reply is outside input: its text never reaches the log.
    boost::system::error_code ec;
    const boost::json::value body = boost::json::parse(reply.second, ec);
    const boost::json::object* object = body.if_object();
    const boost::json::value* success = object ? object->if_contains("success") : nullptr;
    if (ec || !success || !success->is_bool()) {
        XLOGE(XLOG_MOD_CLD, "{}: bad reply ({} bytes): {}", what, reply.second.size(),
            ec ? ec.message() : std::string("no object with a boolean \"success\""));
        return done(-1, std::string());
    }
    if (!success->get_bool()) {
        XLOGI(XLOG_MOD_CLD, "{}: the cloud reports no success", what);
        return done(-1, std::string());
    }
    std::string url;
    int64_t updatedAt = 0;
    try {
        const boost::json::value& file = object->at("cfg_file_url");
        url = xjsonGetString(file, "normal", "");
        const std::string at = xjsonGetString(file, "last_updated_at", "0");
        size_t used = 0;
        updatedAt = std::stoll(at, &used);
        if (used != at.size())
            throw std::invalid_argument("last_updated_at");
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_CLD, "{}: bad reply: {}", what, e.what());
        return done(-1, std::string());
    }
    if (url.empty())
        return done(0, std::string());
    if (updatedAt <= lastUpdateEpochSecs) {
        XLOGI(XLOG_MOD_CLD, "Not fetching cfg as existing cfg already updated at {}", updatedAt);
        return done(0, std::string());
    }
    const std::pair<int, std::string> file = answerFor(url);
    XLOGD(XLOG_MOD_CLD, "{}: download {} answered with error {}", what, xlogEscape(url), file.first);
    done(file.first, file.second);
}

} // namespace

void cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool alreadyRunning, CldReplyFn reply)
{
    XLOGI(XLOG_MOD_CLD, "Sending App Click Stats app_name : {} app_pkg : {} version_code : {}", label,
        package, versionCode);
    CldFields fields = { { "app_name", label }, { "app_pkg", package },
        { "app_ver", std::to_string(versionCode) }, { "user_time", epochSeconds() }, { "app_type", "app" },
        { "app_ver_name", "" }, { "home_app_ver", "HomeVersionNotKnown" },
        { "hypervisor", confGetString("kbo.status.hypervisor") } };
    if (!source.empty()) {
        fields.push_back({ "source", source });
        fields.push_back({ "arg1", alreadyRunning ? "already_running" : "fresh_launch" });
    }
    fields.push_back({ "email", confGetString("kbo.kestrabox_account_id") });
    request("cldSendAppClickStats", "/stats/appclickstats", std::move(fields), std::move(reply));
}

void cldSendAppInstallStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool isUpdate, const std::string& attemptId, CldReplyFn reply)
{
    XLOGI(XLOG_MOD_CLD,
        "Sending App Install Stats app_name : {} app_pkg : {} version_code : {} source : {} isUpdate : {} "
        "attemptId : {}",
        label, package, versionCode, source, isUpdate ? 1 : 0, attemptId);
    CldFields fields = appInstallFields(label, package, versionCode, source, true, isUpdate);
    fields.insert(fields.end(),
        { { "email", confGetString("kbo.kestrabox_account_id") },
            { "utm_campaign", confGetString("kbo.campaign_name") }, { "client_ver", CLD_PRODUCT_VERSION },
            { "hypervisor", confGetString("kbo.status.hypervisor") }, { "attempt_id", attemptId } });
    request("cldSendAppInstallStats", "/stats/appinstallstats", std::move(fields), std::move(reply));
}

void cldSendAppUninstallStats(const std::string& label, const std::string& package, int versionCode)
{
    XLOGI(XLOG_MOD_CLD, "Sending App Uninstall Stats app_name : {} app_pkg : {} version_code : {}", label,
        package, versionCode);
    CldFields fields = appInstallFields(label, package, versionCode, "", false, false);
    fields.insert(fields.end(),
        { { "hypervisor", confGetString("kbo.status.hypervisor") },
            { "email", confGetString("kbo.kestrabox_account_id") },
            { "utm_campaign", confGetString("kbo.campaign_name") }, { "client_ver", CLD_PRODUCT_VERSION } });
    request("cldSendAppUninstallStats", "/stats/appinstallstats", std::move(fields), nullptr);
}

int cldSendAppInstallStatsV2(const CldAppInstallEvent& e)
{
    if (!confGetBool("kbo.feature.app_install_stats"))
        return -1;
    request("cldSendAppInstallStatsV2", "/qv_suite/appinstall_stats_v2",
        { { "app_package", e.package }, { "app_versionCode", std::to_string(e.versionCode) },
            { "app_versionName", e.versionName }, { "app_install_type", e.installType },
            { "source", e.source }, { "event_type", e.eventType }, { "app_label", e.label },
            { "attempt_id", e.attemptId }, { "event_status", e.eventStatus },
            { "event_status_code", e.eventStatusCode }, { "source_extra_data", e.sourceExtraData },
            { "launcher_version", confGetString("kbo.launcher_version") },
            { "launcher_guid", confGetString("kbo.launcher_guid") }, { "arg1", e.arg1 },
            { "campaign_name", confGetString("kbo.campaign_name") } },
        nullptr);
    return 0;
}

void cldSendQuestButtonClickedStats(const std::string& eventName)
{
    request("cldSendQuestButtonClickedStats", "/qv_suite/miscellaneousstats",
        { { "tag", "quest_button_clicked" }, { "event_type", eventName } }, nullptr);
}

void cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& address, const std::string& extra)
{
    request("cldSendPopupStats", "/qv_suite/miscellaneousstats",
        { { "tag", "popup_stats" }, { "popup_type", popupType }, { "event_type", eventType },
            { "app_pkg", package }, { "popup_url", address }, { "arg1", extra } },
        nullptr);
}

void cldSendDisplayAdStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    request("cldSendDisplayAdStats", "/qv_suite/display_ad_stats",
        { { "event_type", eventType }, { "app_pkg", package }, { "arg1", arg1 }, { "arg2", arg2 },
            { "arg3", arg3 }, { "arg4", arg4 } },
        nullptr);
}

void cldSendMacroStopOnHomeStats(
    const std::string& macroName, const std::string& instance, const std::string& package, bool enabled)
{
    request("cldSendMacroStopOnHomeStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_stop_on_home" }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance }, { "arg1", enabled ? "true" : "false" } },
        nullptr);
}

void cldSendMacroPlayStats(const std::string& macroName, const std::string& instance,
    const std::string& package, const std::string& source)
{
    request("cldSendMacroPlayStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_play" }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance }, { "arg1", source } },
        nullptr);
}

void cldSendMacroShortcutStats(const std::string& macroName, const std::string& eventType,
    const std::string& instance, const std::string& package, bool fromShortcut)
{
    request("cldSendMacroShortcutStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "app_pkg", package },
            { "macro_name", macroName }, { "instance", instance },
            { "arg1", fromShortcut ? "shortcut" : "click" } },
        nullptr);
}

void cldSendSyncStats(
    const std::string& package, const std::string& sourceInstance, const std::string& targetInstances)
{
    request("cldSendSyncStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_syncstats" }, { "event_type", "sync_start" }, { "app_pkg", package },
            { "source_instance", sourceInstance }, { "target_instances", targetInstances } },
        nullptr);
}

void cldSendMacroStats(const std::string& eventType, const std::string& macroName,
    const std::string& instance, const std::string& arg1, const std::string& arg2)
{
    request("cldSendMacroStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "macro_name", macroName },
            { "instance", instance }, { "arg1", arg1 }, { "arg2", arg2 } },
        nullptr);
}

void cldSendMacroEventStats(const std::string& eventType, const std::string& value)
{
    request("cldSendMacroEventStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_macrostats" }, { "event_type", eventType }, { "arg1", value } }, nullptr);
}

int cldSendNotificationStats(const std::string& eventType, const std::string& packageName,
    const std::string& promotionId, const std::string& arg1, const std::string& arg2)
{
    if (!confGetBool("kbo.feature.send_notification_stats"))
        return -1;
    request("cldSendNotificationStats", "/qv_suite/miscellaneousstats",
        { { "tag", "qvsuite_zq5notificationstats" }, { "event_type", eventType },
            { "package_name", packageName }, { "promotion_id", promotionId }, { "arg1", arg1 },
            { "arg2", arg2 } },
        nullptr);
    return 0;
}

void cldGetAppsImagePreferenceAsync(CldReplyFn reply)
{
    get("cldGetAppsImagePreferenceAsync", "/qv_suite/get_apps_image_preference",
        { { "kbx_version", confGetString("kbo.launcher_version") } }, std::move(reply));
}

void cldSendOrientationChangedStats(
    const std::string& package, const std::string& orientation, const std::string& previous)
{
    request("cldSendOrientationChangedStats", "/qv_suite/miscellaneousstats",
        { { "tag", "sidebar_stats" }, { "event_type", "orientation_changed" },
            { "sub_event_type", orientation }, { "app_pkg", package }, { "arg1", previous } },
        nullptr);
}

void cldGetPackageCfgAsync(
    int parserVersion, const std::string& package, int64_t lastUpdateEpochSecs, CldCfgFn completion)
{
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    const char* path = "/get_cfg_info";
    post("cldGetPackageCfgAsync",
        [record = makeRecord(path,
             { { "country", confGetString("kbo.country") },
                 { "parser_version", std::to_string(parserVersion) }, { "package_name", package },
                 { "package_version_code", std::to_string(app.versionCode) } }),
            answer = answerFor(path), lastUpdateEpochSecs, completion = std::move(completion)] {
            handle("cldGetPackageCfgAsync", record, answer, [&](int error, const std::string& body) {
                if (completion)
                    answerCfgQuery({ error, body }, lastUpdateEpochSecs, completion);
            });
        });
}

// ---- test control ----------------------------------------------------------------------------

int cldTestLoadScript(const std::string& path)
{
    try {
        const boost::json::value script = xjsonReadFromFile(path);
        std::map<std::string, std::pair<int, std::string>> replies;
        for (const auto& [key, reply] : script.as_object())
            replies[std::string(key)] = { xjsonGetInt(reply, "error"), xjsonGetString(reply, "body") };
        for (const auto& [key, reply] : replies)
            cldTestSetReply(key, reply.first, reply.second);
        XLOGW(XLOG_MOD_CLD, "{}: {} replies scripted from {}", __func__, replies.size(), path);
        return 0;
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_CLD, "{}: cannot use {}: {}", __func__, path, e.what());
        return -1;
    }
}

std::string CldTestSent::field(const std::string& name) const
{
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    return it == fields.end() ? std::string() : it->second;
}

bool CldTestSent::has(const std::string& name) const
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

void cldTestSetReply(const std::string& path, int networkError, const std::string& body)
{
    CldTestState& t = testState();
    std::lock_guard lock(t.mutex);
    t.replies[path] = { networkError, body };
}

std::vector<CldTestSent> cldTestSent()
{
    CldTestState& t = testState();
    std::lock_guard lock(t.mutex);
    return { t.sent.begin(), t.sent.end() };
}

bool cldTestWaitForSent(size_t n, int timeoutMs)
{
    CldTestState& t = testState();
    std::unique_lock lock(t.mutex);
    return t.sentChanged.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return t.sent.size() >= n; });
}

void cldTestReset()
{
    CldTestState& t = testState();
    std::lock_guard lock(t.mutex);
    t.replies.clear();
    t.sent.clear();
}
