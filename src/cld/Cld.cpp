// The endpoint calls of the product cloud, the video and account services,
// the address echo services, and the statistics senders.
#include "cld/Cld.h"
#include "cld/CldCore.h"
#include "cld/CldState.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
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

// An empty reply becomes a null callback, so the layer below sees that there is none; a wrapper
// around it would test as present and then call an empty function. The body is copied byte for
// byte with its length, so zero bytes inside it survive.
CldReplyCallback adapt(CldReplyFn reply)
{
    if (!reply)
        return nullptr;
    return
        [reply = std::move(reply)](int status, const QByteArray& body) { reply(status, body.toStdString()); };
}

// Reads the string as UTF-8, and bytes that are not valid UTF-8 are replaced on the way. Binary
// data must go through QByteArray::fromStdString instead, as the JPEG does in
// cldTranslateImageAsync.
QString q(const std::string& s) { return QString::fromStdString(s); }

QString cloudBase() { return cldCloudBase(); }

// The two parts are joined as they stand, so path has to begin with a slash. The base is asked for
// anew on each call.
QString cloudUrl(const char* path) { return cloudBase() + path; }

// A form post of a query set to a path of the cloud.
int postForm(const char* path, QNetworkRequest* request, QUrlQuery* query, CldReplyFn reply)
{
    (void)path;
    // The request and the query are handed on here and freed neither by this function nor by its
    // callers, so a caller must not touch them after the call.
    return cldPostFormAsync(request, query, adapt(std::move(reply)));
}

// addQueryItem appends and does not replace: adding a key that the set already holds sends it
// twice. Where that could matter, the old item has to be removed first, as cldGetCaCodeAsync does.
void add(QUrlQuery* query, const char* key, const QString& value) { query->addQueryItem(key, value); }

// The registry key of the client's own settings.
std::string settingsKey() { return std::string(UTL_PRODUCT_REG_KEY) + "\\Cloud"; }

// Credentials travel over https only: a request for another base fails as
// for an unreachable host, on the worker, with nothing sent.
bool refuseInsecure(const char* what, const std::string& base, bool post, const CldReplyFn& reply)
{
    if (QUrl(q(base), QUrl::TolerantMode).scheme() == "https")
        return false;
    XLOGE(XLOG_MOD_CLD, "{}: not sending credentials to a base that is not https", what);
    // The callback is copied into the task because the reference may be gone by the time the
    // worker runs it. The post flag does no more than pick the status: -1 for a post,
    // HostNotFoundError for a get.
    cldFailOnWorker([post, reply] {
        if (reply)
            reply(post ? -1 : static_cast<int>(QNetworkReply::HostNotFoundError), std::string());
    });
    // True means that the failure is already on its way to reply. The caller must then return at
    // once without starting a request, or reply would be called twice.
    return true;
}

// A file named by a reply comes over https only: an address of any other
// scheme fails as for an unknown protocol, on the worker, with nothing
// read. One without a scheme (a path while no cloud is configured) goes on
// to the network manager, which fails it the same way.
bool refuseNotHttps(const char* what, const std::string& address, const CldReplyFn& reply)
{
    const QString scheme = QUrl(q(address), QUrl::TolerantMode).scheme();
    if (scheme == "https" || scheme.isEmpty())
        return false;
    // The query is cut off before logging, since it may carry values that do not belong in a log,
    // and the rest is escaped because the address comes from outside.
    XLOGE(XLOG_MOD_CLD, "{}: refusing {}: not an https address", what,
        xlogEscape(QUrl(q(address), QUrl::TolerantMode).toString(QUrl::RemoveQuery).toStdString()));
    cldFailOnWorker([reply] {
        if (reply)
            reply(static_cast<int>(QNetworkReply::ProtocolUnknownError), std::string());
    });
    return true;
}

// A value for an address's query: everything but the unreserved characters
// percent-encoded, so that a value can add no item nor change the path.
std::string percentEncoded(const std::string& value)
{
    // For example "a&b=c" becomes "a%26b%3Dc", and a slash becomes "%2F". Encode a single value
    // with this, not a whole address, whose separators would be lost.
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

QNetworkRequest* bearerRequest(const std::string& url, const std::string& token)
{
    // The scheme is not checked here. The callers run refuseInsecure on the base before they build
    // the request, and a new caller has to keep that order or the token may go out over plain
    // http.
    QNetworkRequest* r = cldNewRequest(q(url));
    r->setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    return r;
}

// The JSON body of the video record calls: the player set's items, then
// the call's own, as string members. Written by Qt's indented writer: the
// video service gets the members sorted by key, four blanks a level.
QJsonObject videoObject(const QList<QPair<QString, QString>>& extra)
{
    // Here the query set is just a source of items and is not handed to a post, so it must be
    // freed on return, which the unique_ptr does.
    std::unique_ptr<QUrlQuery> set(cldNewPlayerQuery());
    for (const auto& [k, v] : extra)
        set->addQueryItem(k, v);
    QJsonObject o;
    // Items are decoded in full so that the JSON carries the plain text, a blank and not "%20".
    // The call's own items come last in the set and insert replaces an equal key, so they win over
    // a player item of the same name.
    for (const auto& [k, v] : set->queryItems(QUrl::FullyDecoded))
        o.insert(k, v);
    return o;
}

// The public address of one family: the first echo service, then the second.
void askEcho(const char* family, CldAddressFn store)
{
    // The prefix selects the registry values: "ipv4" reads Ipv4EchoUrl and Ipv4EchoUrl2, and
    // whatever else is passed reads the Ipv6 pair. The family pointer itself is captured by the
    // handlers below, so it must outlive the requests; the callers pass string literals.
    const std::string prefix = std::string(family) == "ipv4" ? "Ipv4" : "Ipv6";
    const std::string first = xregReadString(XREG_HKEY_LOCAL_MACHINE, settingsKey(), prefix + "EchoUrl", "");
    const std::string second
        = xregReadString(XREG_HKEY_LOCAL_MACHINE, settingsKey(), prefix + "EchoUrl2", "");
    if (first.empty()) {
        XLOGI(XLOG_MOD_CLD, "No {} echo service set: the public address is not looked up", family);
        return;
    }
    // Both handlers may need the callback, the second one long after this function has returned,
    // so they share one copy.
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
                    // A failure of the second service is just logged: there is no third one, and
                    // the callback is not told.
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
    // Outcomes for done: -1 with an empty body when the query failed or was not a success, 0 with
    // an empty body when there is nothing to fetch, otherwise the status and body of the file
    // download.
    if (status != 0)
        return done(-1, std::string());
    // A body that is not a JSON object reads as an empty one.
    boost::system::error_code ec;
    boost::json::value reply = xjsonParse(std::string_view(body.constData(), body.size()), ec);
    if (ec || !reply.is_object())
        reply = boost::json::object();
    XLOGI(XLOG_MOD_CLD, "{}", xjsonPrettyString(reply));
    // A missing flag, or one that is not a JSON boolean, such as 1 or "true", counts as no
    // success.
    const boost::json::value* flag = reply.get_object().if_contains("success");
    const bool success = flag && flag->is_bool() && flag->get_bool();
    const boost::json::value* member = reply.get_object().if_contains("cfg_file_url");
    const boost::json::value file = member && member->is_object() ? *member : boost::json::object();
    const QString url = QString::fromStdString(xjsonGetStringOrDefault(file, "normal", ""));
    bool numeric = false;
    // The time is expected as a string of digits. If it is missing or does not parse, it becomes
    // 0, so a local time of 0 or more then counts as up to date and nothing is fetched.
    qint64 updatedAt
        = QString::fromStdString(xjsonGetStringOrDefault(file, "last_updated_at", "")).toLongLong(&numeric);
    if (!numeric)
        updatedAt = 0;
    if (!success)
        return done(-1, std::string());
    if (url.isEmpty())
        return done(0, std::string());
    // Equal times count as up to date. With a local time of 1000, an update time of "1000" ends
    // here with status 0, while "1001" goes on to the download.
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
    // Unlike the form posts around it, this is a get with its values in the address. The return
    // value of the request is dropped, so the caller has just reply to go by.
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
    // Removed first because adding appends: if the client set already names an image, the caller's
    // name has to take its place and not follow it.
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
    // The address is the caller's own and is used whole, with no cloud base put in front of it.
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "installed_apps", q(installedApps));
    add(query, "campaign_type", "interstitial_ads");
    return postForm(__func__, cldNewRequest(q(adServerUrl)), query, std::move(reply));
}

int cldGetUrlLocalizedAsync(const std::string& url, const std::string& userAgent, CldReplyFn reply)
{
    QNetworkRequest* r = cldNewRequest(q(url));
    // Redirects are followed unless they lead from https down to http.
    r->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // These headers are set after cldNewRequest so that they replace values of the same name it
    // may have set.
    r->setHeader(QNetworkRequest::UserAgentHeader, q(userAgent));
    r->setRawHeader("Accept-Language", QByteArray::fromStdString(confGetString("kbo.locale")));
    r->setRawHeader("Connection", "keep-alive");
    return cldGetRequestAsync(r, adapt(std::move(reply)));
}

int cldGetDeviceProfileListAsync(CldReplyFn reply)
{
    QUrlQuery* query = cldNewClientQuery();
    const std::string& instance = cldState().instanceName;
    // Without a current instance the item is still sent, with an empty value. Otherwise the
    // country code is read from that instance's own settings, under the prefix, its name and
    // ".device_country_code".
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
    // A package that the app cache does not know is reported with version code -1, and the query
    // is sent all the same.
    add(query, "package_version_code", QString::number(known ? app.versionCode : -1));
    // An empty completion is replaced by one that does nothing, so onCfgInfo can call done on each
    // of its paths without testing it.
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
        // Packages the app cache does not know are left out. The others become one object each, so
        // "a" and "b" are sent as [{"a":""},{"b":""}].
        if (appcGetAppInfo(cache, p, app) == 0)
            installed.push_back(boost::json::object { { p, "" } });
    }
    QUrlQuery* query = cldNewClientQuery();
    add(query, "campaign_json", q(boost::json::serialize(campaignJson)));
    add(query, "installed_apps", q(boost::json::serialize(installed)));
    add(query, "all_installed_apps", "");
    // Height comes first in the parameters but width first in the text: height 1080 and width 1920
    // give "1920x1080" and landscape. A square screen counts as portrait, since the test is
    // strict.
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
    // This starts from an empty set, so the form holds just these two items and none of the client
    // or player ones.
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
    // The digest runs over the Base64 text of the image, then the guid, then the signature text,
    // as if they were one string. Changing the order or hashing the raw bytes gives another token.
    // The result is 32 lower-case hex digits.
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArray::fromStdString(jpeg).toBase64());
    md5.addData(QByteArray::fromStdString(confGetString("kbo.guid")));
    md5.addData(QByteArray::fromStdString(text));
    return md5.result().toHex().toStdString();
}

int cldTranslateImageAsync(const std::string& jpeg, CldReplyFn reply)
{
    // The language is the first two characters of the locale, so "en-US" gives "en"; an empty
    // locale stays empty. The guid sent here is the same setting that goes into the token, and the
    // two must stay in step.
    const QList<CldFormField> fields { { "locale", q(confGetString("kbo.locale").substr(0, 2)) },
        { "oem", CLD_OEM }, { "guid", q(confGetString("kbo.guid")) }, { "prod_ver", CLD_PRODUCT_VERSION },
        { "token", q(cldTranslateSignature(jpeg)) } };
    const QList<CldMultipartFile> files { { QByteArray::fromStdString(jpeg), "image.jpg", "image/jpg",
        "inputImage" } };
    return cldPostMultipartAsync(cldNewRequestWithInstanceHeaders(cloudUrl("/translate/postimage")), files,
        fields, adapt(std::move(reply)));
}

void cldGetIpv4(CldAddressFn store) { askEcho("ipv4", std::move(store)); }

void cldGetIpv6(CldAddressFn store) { askEcho("ipv6", std::move(store)); }

void cldGetUrlAsync(const std::string& address, CldReplyFn reply)
{
    cldGetUrlLimitedAsync(address, CLD_MAX_BODY, std::move(reply));
}

void cldGetUrlLimitedAsync(const std::string& address, int64_t maxBytes, CldReplyFn reply)
{
    if (refuseNotHttps("cldGetUrlAsync", address, reply))
        return;
    QNetworkRequest* r = cldNewRequest(q(address));
    // The limit travels with the request as an attribute, and a negative one is raised to 0.
    r->setAttribute(CLD_ATTR_MAX_BODY, static_cast<qint64>(std::max<int64_t>(maxBytes, 0)));
    cldGetRequestAsync(r, adapt(std::move(reply)));
}

int cldGetUrlCompressedAsync(const std::string& address, CldReplyFn reply)
{
    // Zero is returned although nothing was sent; the failure reaches the caller through reply,
    // from the worker.
    if (refuseNotHttps(__func__, address, reply))
        return 0;
    QNetworkRequest* r = cldNewRequest(q(address));
    // Once this header is set by hand, Qt no longer unpacks the body itself, so the request has to
    // go through the decoding variant of the get.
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
    // No token is sent, so the base is not held to https here. A page holds up to 100 videos, and
    // an empty cursor leaves the parameter out, which asks for the list without a position.
    std::string url = base + "/api/vid/v1/getVideoList?channelHandle="
        + percentEncoded(confGetString("kbo.channel_handle")) + "&limit=100";
    if (!cursor.empty())
        url += "&cursor=" + percentEncoded(cursor);
    return cldGetRequestAsync(cldNewRequest(q(url)), adapt(std::move(reply)));
}

int cldGetVideoInfoAsync(
    const std::string& base, const std::string& token, const std::string& videoId, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, false, reply))
        return 0;
    return cldGetRequestAsync(
        bearerRequest(base + "/api/vid/v1/getVideoInfo?videoId=" + percentEncoded(videoId), token),
        adapt(std::move(reply)));
}

int cldCreateVideoAsync(const std::string& base, const std::string& token, const std::string& appPackage,
    const std::string& appName, const std::string& title, bool moment, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    QJsonObject o = videoObject({ { "mimeType", "video/mp4" }, { "creatorPlatform", "ZQ5" },
        { "appPackageName", q(appPackage) }, { "appName", q(appName) }, { "title", q(title) } });
    // The tags are an array and videoObject writes string members alone, so they are inserted
    // afterwards; the object still sorts them in among the other keys.
    o.insert("tags", QJsonArray { moment ? "moments" : "fullRecording" });
    QNetworkRequest* r = bearerRequest(base + "/api/vid/v1/createVideo", token);
    // The type must be named because the body is raw bytes: without it Qt would label the post as
    // a url-encoded form.
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return cldPostDataAsync(r, QJsonDocument(o).toJson(QJsonDocument::Indented), adapt(std::move(reply)));
}

int cldUpdateVideoAsync(const std::string& base, const std::string& token, const std::string& videoId,
    const std::string& state, const std::string& title, CldReplyFn reply)
{
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    // The title is sent even when it is empty, and unlike on creation no tags are sent.
    const QJsonObject o
        = videoObject({ { "state", q(state) }, { "videoId", q(videoId) }, { "title", q(title) } });
    QNetworkRequest* r = bearerRequest(base + "/api/vid/v1/updateVideo", token);
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return cldPostDataAsync(r, QJsonDocument(o).toJson(QJsonDocument::Indented), adapt(std::move(reply)));
}

int cldGetOauthTokenAsync(const std::string& base, const std::string& codeOrRefreshToken,
    const std::string& clientId, const std::string& clientSecret, bool code, CldReplyFn reply)
{
    // No bearer token is used here, but the form itself carries the client secret and the code or
    // refresh token, so the same https rule applies.
    if (refuseInsecure(__func__, base, true, reply))
        return 0;
    QUrlQuery* query = cldNewPlayerQuery();
    add(query, "client_id", q(clientId));
    add(query, "client_secret", q(clientSecret));
    // The flag tells what codeOrRefreshToken holds. A code is exchanged for both a refresh token
    // and an access token; a refresh token asks for the access token alone. The value goes under
    // the key that matches its grant type.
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
        // The request has not been handed to the post yet, so it is still owned here and must be
        // freed. On this path reply is not called, and the caller learns of the failure from the
        // -1 alone.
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
