// The endpoint calls of the product cloud, the video and account services,
// the address echo services, and the statistics senders.
#include "cld/Cld.h"
#include "cld/CldCore.h"
#include "cld/CldState.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xreg.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <boost/json.hpp>

namespace {

using CldFields = std::vector<std::pair<std::string, std::string>>;

CldReplyCallback adapt(CldReplyFn reply)
{
    if (!reply)
        return nullptr;
    return
        [reply = std::move(reply)](int status, const QByteArray& body) { reply(status, body.toStdString()); };
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The cloud's base: as cldInit read it, or, when the store had none then, as
// it is now.
QString cloudBase()
{
    const QString& base = cldState().baseUrl;
    if (!base.isEmpty() || confGetPath().empty())
        return base;
    return QString::fromStdString(confGetString("kbo.kestrabox_cloud_url"));
}

QString cloudUrl(const char* path) { return cloudBase() + path; }

// A form post of a query set to a path of the cloud.
int postForm(const char* path, QNetworkRequest* request, QUrlQuery* query, CldReplyFn reply)
{
    (void)path;
    return cldPostFormAsync(request, query, adapt(std::move(reply)));
}

void add(QUrlQuery* query, const char* key, const QString& value) { query->addQueryItem(key, value); }

// A statistics record as it is recorded today: its own fields, form-posted
// to a path of the cloud.
void request(const char* what, const std::string& path, CldFields fields, CldReplyFn reply)
{
    (void)what;
    auto* query = new QUrlQuery;
    for (const auto& [k, v] : fields)
        query->addQueryItem(q(k), q(v));
    cldPostFormAsync(cldNewRequest(cloudBase() + q(path)), query, adapt(std::move(reply)));
}

void dropRecord(const char* what, const std::string& detail)
{
    XLOGD(XLOG_MOD_CLD, "{}: not sent: {}", what, detail);
}

// The registry key of the client's own settings.
std::string settingsKey() { return std::string(UTL_PRODUCT_REG_KEY) + "\\Cloud"; }

// Credentials travel over https only: a request for another base fails as
// for an unreachable host, on the worker, with nothing sent.
bool refuseInsecure(const char* what, const std::string& base, bool post, const CldReplyFn& reply)
{
    if (QUrl(q(base), QUrl::TolerantMode).scheme() == "https")
        return false;
    XLOGE(XLOG_MOD_CLD, "{}: not sending credentials to a base that is not https", what);
    cldFailOnWorker([post, reply] {
        if (reply)
            reply(post ? -1 : static_cast<int>(QNetworkReply::HostNotFoundError), std::string());
    });
    return true;
}

QNetworkRequest* bearerRequest(const std::string& url, const std::string& token)
{
    QNetworkRequest* r = cldNewRequest(q(url));
    r->setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    return r;
}

// The JSON body of the video record calls: the player set's items, then
// the call's own, as string members; Qt writes the members sorted by key.
QJsonObject videoObject(const QList<QPair<QString, QString>>& extra)
{
    std::unique_ptr<QUrlQuery> set(cldNewPlayerQuery());
    for (const auto& [k, v] : extra)
        set->addQueryItem(k, v);
    QJsonObject o;
    for (const auto& [k, v] : set->queryItems(QUrl::FullyDecoded))
        o.insert(k, v);
    return o;
}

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

// The public address of one family: the first echo service, then the second.
void askEcho(const char* family, CldAddressFn store)
{
    const std::string prefix = std::string(family) == "ipv4" ? "Ipv4" : "Ipv6";
    const std::string first = xregReadString(XREG_HKEY_LOCAL_MACHINE, settingsKey(), prefix + "EchoUrl", "");
    const std::string second
        = xregReadString(XREG_HKEY_LOCAL_MACHINE, settingsKey(), prefix + "EchoUrl2", "");
    if (first.empty()) {
        XLOGI(XLOG_MOD_CLD, "No {} echo service set: the public address is not looked up", family);
        return;
    }
    auto shared = std::make_shared<CldAddressFn>(std::move(store));
    cldGetRequestAsync(
        cldNewBareRequest(q(first)), [family, first, second, shared](int status, const QByteArray& body) {
            QByteArray address = body;
            address.replace('\n', "");
            if (*shared)
                (*shared)(address.toStdString());
            if (status == 0)
                return;
            XLOGE(XLOG_MOD_CLD, "Error in receiving {} from {} : {}", family, first, status);
            if (second.empty())
                return;
            cldGetRequestAsync(
                cldNewBareRequest(q(second)), [family, second, shared](int s, const QByteArray& b) {
                    if (s != 0) {
                        XLOGE(XLOG_MOD_CLD, "Error in receiving {} from {} : {}", family, second, s);
                        return;
                    }
                    if (*shared)
                        (*shared)(b.toStdString());
                });
        });
}

// The reply handler of the package-configuration query.
void onCfgInfo(int status, const QByteArray& body, int64_t localTime, const CldCfgFn& done)
{
    if (status != 0)
        return done(-1, std::string());
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    XLOGI(XLOG_MOD_CLD, "{}", QJsonDocument(reply).toJson(QJsonDocument::Indented).toStdString());
    const bool success = reply.value("success").toBool();
    const QJsonObject file = reply.value("cfg_file_url").toObject();
    const QString url = file.value("normal").toString();
    bool numeric = false;
    qint64 updatedAt = file.value("last_updated_at").toString().toLongLong(&numeric);
    if (!numeric)
        updatedAt = 0;
    if (!success)
        return done(-1, std::string());
    if (url.isEmpty())
        return done(0, std::string());
    if (localTime >= updatedAt) {
        XLOGI(XLOG_MOD_CLD, "Not fetching cfg as existing cfg already updated at {}", localTime);
        return done(0, std::string());
    }
    cldGetRequestAsync(cldNewRequest(url), [done](int s, const QByteArray& b) { done(s, b.toStdString()); });
}

} // namespace

// ---- endpoint calls ---------------------------------------------------------------------------

int cldGetAppsImagePreferenceAsync(CldReplyFn reply)
{
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "kbx_version", q(confGetString("kbo.launcher_version")));
    return postForm(
        __func__, cldNewRequest(cloudUrl("/qv_suite/get_apps_image_preference")), query, std::move(reply));
}

int cldCheckUpgradeAsync(CldReplyFn reply)
{
    QUrlQuery* query = cldNewClientQuery();
    add(query, "installer_arch", "amd64");
    add(query, "manual_check", "true");
    return postForm(
        __func__, cldNewRequestWithInstanceHeaders(cloudUrl("/zq3/check_upgrade")), query, std::move(reply));
}

int cldGetDefaultHomeLayoutAsync(CldReplyFn reply)
{
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "location", "qv_suite_topbar");
    return postForm(
        __func__, cldNewRequest(cloudUrl("/qv_suite/get_default_home_layout")), query, std::move(reply));
}

void cldGetAppInfoAsync(const std::string& package, CldReplyFn reply)
{
    const QString url = cloudUrl("/app/info") + "?pkg=" + q(package)
        + "&country=" + q(confGetString("kbo.country")) + "&include_fields=banner"
        + "&locale=" + q(confGetString("kbo.locale"));
    cldGetRequestAsync(cldNewRequest(url), adapt(std::move(reply)));
}

int cldGetBootTimeDataAsync(const std::string& installedApps, int64_t daysSinceInstall,
    const std::string& hostUserAgent, CldReplyFn reply)
{
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "installed_apps", q(installedApps));
    add(query, "host_user_agent", q(hostUserAgent));
    add(query, "days_since_install", QString::number(daysSinceInstall));
    return postForm(
        __func__, cldNewRequest(cloudUrl("/qv_suite/get_boot_time_data")), query, std::move(reply));
}

int cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply)
{
    QUrlQuery* query = cldNewClientQuery();
    query->removeQueryItem("image_name");
    add(query, "image_name", q(imageName));
    return postForm(__func__, cldNewRequest(cloudUrl("/api/getcacode")), query, std::move(reply));
}

int cldGetCdnHostAsync(CldReplyFn reply)
{
    return postForm(
        __func__, cldNewRequest(cloudUrl("/qv_suite/get_cdn_host")), cldNewLauncherQuery(), std::move(reply));
}

int cldGetMimCloudInstanceSpecsAsync(CldReplyFn reply)
{
    return postForm(__func__, cldNewRequest(cloudUrl("/qv_suite/mim_cloud_instance_specs")),
        cldNewClientQuery(), std::move(reply));
}

int cldGetConfUpdatesAsync(CldReplyFn reply)
{
    return postForm(__func__, cldNewRequest(cloudUrl("/qv_suite/get_conf_updates")), cldNewPlayerQuery(),
        std::move(reply));
}

int cldGetInterstitialAdAppsAsync(
    const std::string& adServerUrl, const std::string& installedApps, CldReplyFn reply)
{
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "installed_apps", q(installedApps));
    add(query, "campaign_type", "interstitial_ads");
    return postForm(__func__, cldNewRequest(q(adServerUrl)), query, std::move(reply));
}

int cldGetUrlLocalizedAsync(const std::string& url, const std::string& userAgent, CldReplyFn reply)
{
    QNetworkRequest* r = cldNewRequest(q(url));
    r->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    r->setHeader(QNetworkRequest::UserAgentHeader, q(userAgent));
    r->setRawHeader("Accept-Language", QByteArray::fromStdString(confGetString("kbo.locale")));
    r->setRawHeader("Connection", "keep-alive");
    return cldGetRequestAsync(r, adapt(std::move(reply)));
}

int cldGetDeviceProfileListAsync(CldReplyFn reply)
{
    QUrlQuery* query = cldNewClientQuery();
    const std::string& instance = cldState().instanceName;
    add(query, "ca_code",
        instance.empty()
            ? QString()
            : q(confGetString(std::string(kConfInstancePrefix) + instance + ".device_country_code")));
    add(query, "country", q(confGetString("kbo.country")));
    return postForm(__func__, cldNewRequestWithInstanceHeaders(cloudUrl("/zq4/get_device_profile_list")),
        query, std::move(reply));
}

int cldGetAppPackageCustomInfoAsync(CldReplyFn reply)
{
    return postForm(__func__, cldNewRequest(cloudUrl("/qv_suite/app_package_custom_info")),
        cldNewPlayerQuery(), std::move(reply));
}

int cldGetPackageCfgAsync(
    int parserVersion, const std::string& package, int64_t lastUpdateEpochSecs, CldCfgFn completion)
{
    AppcAppInfo app;
    const bool known = appcGetAppInfo(appcGetInstance(), package, app) == 0;
    QUrlQuery* query = cldNewClientQuery();
    add(query, "country", q(confGetString("kbo.country")));
    add(query, "parser_version", QString::number(parserVersion));
    add(query, "package_name", q(package));
    add(query, "package_version_code", QString::number(known ? app.versionCode : -1));
    CldCfgFn done = completion ? std::move(completion) : [](int, const std::string&) {};
    return cldPostFormAsync(cldNewRequest(cloudUrl("/get_cfg_info")), query,
        [lastUpdateEpochSecs, done](
            int status, const QByteArray& body) { onCfgInfo(status, body, lastUpdateEpochSecs, done); });
}

int cldGetPromotionsAsync(int height, int width, const std::vector<std::string>& packages,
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
    QUrlQuery* query = cldNewClientQuery();
    add(query, "campaign_json", q(boost::json::serialize(campaignJson)));
    add(query, "installed_apps", q(boost::json::serialize(installed)));
    add(query, "all_installed_apps", "");
    add(query, "resolution", QString("%1x%2").arg(width).arg(height));
    add(query, "resolution_type", height < width ? "landscape" : "portrait");
    add(query, "discord_version", "");
    add(query, "samsung_store_present", "false");
    add(query, "package", q(package));
    return postForm(
        __func__, cldNewRequestWithInstanceHeaders(cloudUrl("/zq3/promotions")), query, std::move(reply));
}

int cldGetExitPopupAppsAsync(const std::string& installedApps, CldReplyFn reply)
{
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "installed_apps", q(installedApps));
    add(query, "campaign_type", "exit_popup");
    return postForm(
        __func__, cldNewRequest(cloudUrl("/qv_suite/get_exit_popup_apps")), query, std::move(reply));
}

void cldGetSupportLinksAsync(CldReplyFn reply)
{
    auto* query = new QUrlQuery;
    add(query, "oem", CLD_OEM);
    add(query, "player_version", CLD_PRODUCT_VERSION);
    postForm(__func__, cldNewRequestWithInstanceHeaders(cloudUrl("/qv_suite/get_support_links")), query,
        std::move(reply));
}

std::string cldTranslateSignature(const std::string& jpeg)
{
    const std::string text = xregReadString(
        XREG_HKEY_LOCAL_MACHINE, settingsKey(), "TranslateSignatureText", CLD_TRANSLATE_SIGNATURE_TEXT);
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArray::fromStdString(jpeg).toBase64());
    md5.addData(QByteArray::fromStdString(confGetString("kbo.guid")));
    md5.addData(QByteArray::fromStdString(text));
    return md5.result().toHex().toStdString();
}

int cldTranslateImageAsync(const std::string& jpeg, CldReplyFn reply)
{
    const QList<CldFormField> fields { { "locale", q(confGetString("kbo.locale").substr(0, 2)) },
        { "oem", CLD_OEM }, { "guid", q(confGetString("kbo.guid")) }, { "prod_ver", CLD_PRODUCT_VERSION },
        { "token", q(cldTranslateSignature(jpeg)) } };
    const QList<CldMultipartFile> files { { QByteArray::fromStdString(jpeg), "image.jpg", "image/jpg",
        "inputImage" } };
    return cldPostMultipartAsync(
        cldNewRequest(cloudUrl("/translate/postimage")), files, fields, adapt(std::move(reply)));
}

void cldGetIpv4(CldAddressFn store) { askEcho("ipv4", std::move(store)); }

void cldGetIpv6(CldAddressFn store) { askEcho("ipv6", std::move(store)); }

void cldGetUrlAsync(const std::string& address, CldReplyFn reply)
{
    cldGetRequestAsync(cldNewRequest(q(address)), adapt(std::move(reply)));
}

int cldGetUrlCompressedAsync(const std::string& address, CldReplyFn reply)
{
    QNetworkRequest* r = cldNewRequest(q(address));
    r->setRawHeader("Accept-Encoding", cldAcceptEncoding());
    return cldGetRequestDecodedAsync(r, adapt(std::move(reply)));
}

// ---- video and account services ----------------------------------------------------------

int cldGetVideoChannelAsync(const std::string& base, const std::string& token, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, false, reply))
        return 0;
    return cldGetRequestAsync(bearerRequest(base + "/api/vid/v1/getChannel", token), adapt(std::move(reply)));
}

int cldGetVideoListAsync(const std::string& base, const std::string& cursor, CldReplyFn reply)
{
    std::string url = base + "/api/vid/v1/getVideoList?channelHandle=" + confGetString("kbo.channel_handle")
        + "&limit=100";
    if (!cursor.empty())
        url += "&cursor=" + cursor;
    return cldGetRequestAsync(cldNewRequest(q(url)), adapt(std::move(reply)));
}

int cldGetVideoInfoAsync(
    const std::string& base, const std::string& token, const std::string& videoId, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, false, reply))
        return 0;
    return cldGetRequestAsync(
        bearerRequest(base + "/api/vid/v1/getVideoInfo?videoId=" + videoId, token), adapt(std::move(reply)));
}

int cldCreateVideoAsync(const std::string& base, const std::string& token, const std::string& appPackage,
    const std::string& appName, const std::string& title, bool moment, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    QJsonObject o = videoObject({ { "mimeType", "video/mp4" }, { "creatorPlatform", "ZQ5" },
        { "appPackageName", q(appPackage) }, { "appName", q(appName) }, { "title", q(title) } });
    o.insert("tags", QJsonArray { moment ? "moments" : "fullRecording" });
    QNetworkRequest* r = bearerRequest(base + "/api/vid/v1/createVideo", token);
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return cldPostDataAsync(r, QJsonDocument(o).toJson(QJsonDocument::Indented), adapt(std::move(reply)));
}

int cldUpdateVideoAsync(const std::string& base, const std::string& token, const std::string& videoId,
    const std::string& state, const std::string& title, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    const QJsonObject o
        = videoObject({ { "state", q(state) }, { "videoId", q(videoId) }, { "title", q(title) } });
    QNetworkRequest* r = bearerRequest(base + "/api/vid/v1/updateVideo", token);
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return cldPostDataAsync(r, QJsonDocument(o).toJson(QJsonDocument::Indented), adapt(std::move(reply)));
}

int cldGetOauthTokenAsync(const std::string& base, const std::string& codeOrRefreshToken,
    const std::string& clientId, const std::string& clientSecret, bool code, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "client_id", q(clientId));
    add(query, "client_secret", q(clientSecret));
    if (code) {
        add(query, "grant_type", "code");
        add(query, "token_type", "refresh_token token");
        add(query, "code", q(codeOrRefreshToken));
    } else {
        add(query, "grant_type", "refresh_token");
        add(query, "token_type", "token");
        add(query, "refresh_token", q(codeOrRefreshToken));
    }
    return cldPostFormAsync(
        cldNewRequest(q(base + "/accounts/oauth2/v1/token")), query, adapt(std::move(reply)));
}

int cldGetUserInfoAsync(const std::string& base, const std::string& token, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, false, reply))
        return 0;
    return cldGetRequestAsync(
        bearerRequest(base + "/accounts/users/v1/userinfo", token), adapt(std::move(reply)));
}

int cldUploadFile(const std::string& uploadUrl, const std::string& path, CldReplyFn reply)
{
    QNetworkRequest* r = cldNewRequest(q(uploadUrl));
    QFile file(q(path));
    XLOGI(XLOG_MOD_CLD, "File size: {}", file.size());
    if (!file.open(QIODevice::ReadOnly)) {
        XLOGI(XLOG_MOD_CLD, "Error opening file:");
        delete r;
        return -1;
    }
    const QList<CldFormField> fields { { "locale", q(confGetString("kbo.locale")) }, { "oem", CLD_OEM },
        { "guid", q(confGetString("kbo.guid")) }, { "prod_ver", CLD_PRODUCT_VERSION } };
    // The part names the file by its base name: the local path stays here.
    const QList<CldMultipartFile> files { { file.readAll(), QFileInfo(file).fileName(), "video/mp4",
        "file" } };
    file.close();
    return cldPostMultipartAsync(r, files, fields, adapt(std::move(reply)));
}

// ---- statistics senders ---------------------------------------------------------------------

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

void cldSendBootPromotionStats(const std::string& bootBanners)
{
    const std::string campaign = confGetString("kbo.campaign_name");
    const boost::json::object campaignJson { { "campaign_name", campaign },
        { "exit_utm_campaign", campaign } };
    QUrlQuery* query = cldNewClientQuery();
    add(query, "campaign_json", q(boost::json::serialize(campaignJson)));
    add(query, "boot_banners", q(bootBanners));
    postForm(__func__, cldNewRequestWithInstanceHeaders(cloudUrl("/zq4/stats/client_boot_promotion_stats")),
        query, nullptr);
}

void cldSendBootPromotionClickStats(const std::string& promotion, const std::string& identifier)
{
    cldSendMiscellaneousStats(
        "BootPromotion", { CLD_PRODUCT_VERSION, promotion, "", "", "", "", "" }, identifier);
}

int cldSendQuestRuleComplete(const std::string& path, const std::string& questName, const std::string& ruleId,
    const std::string& package, const std::string& usageTime, const std::string& userInteractions,
    const std::string& usageData)
{
    // The path comes from the guest: one absolute path under the base, no
    // way to another host or a part of the query.
    const QString p = q(path);
    bool plain
        = p.startsWith('/') && !p.startsWith("//") && !p.contains(QRegularExpression(R"([?#\\%@:\s])"));
    for (const QString& part : p.split('/'))
        plain = plain && part != "." && part != "..";
    if (!plain) {
        XLOGE(XLOG_MOD_CLD, "{}: not a path of the cloud: {}", __func__, xlogEscape(path));
        return -1;
    }
    QUrlQuery query;
    for (const auto& [k, v] : CldFields { { "prod_ver", CLD_PRODUCT_VERSION },
             { "email", confGetString("kbo.kestrabox_account_id") }, { "quest_name", questName },
             { "rule_id", ruleId }, { "app_pkg", package }, { "usage_time", usageTime },
             { "user_interactions", userInteractions }, { "usage_data", usageData },
             { "guid", confGetString("kbo.guid") } })
        query.addQueryItem(q(k), QString(QUrl::toPercentEncoding(q(v))));
    QUrl url(cloudBase() + p);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    XLOGI(XLOG_MOD_CLD, "cldSendQuestRuleComplete: {}, usage_time: {} and interections: {}",
        xlogEscape(package), xlogEscape(usageTime), xlogEscape(userInteractions));
    return cldGetRequestAsync(cldNewRequest(url.toString(QUrl::FullyEncoded)), nullptr);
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

void cldSendOrientationChangedStats(
    const std::string& package, const std::string& orientation, const std::string& previous)
{
    request("cldSendOrientationChangedStats", "/qv_suite/miscellaneousstats",
        { { "tag", "sidebar_stats" }, { "event_type", "orientation_changed" },
            { "sub_event_type", orientation }, { "app_pkg", package }, { "arg1", previous } },
        nullptr);
}
