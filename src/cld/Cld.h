#pragma once
// The cloud client: one worker thread that carries out every HTTP request of
// the player (cld/CldCore.h) and the calls built on it: the product cloud's
// endpoints, the video and account services, the public-address echo
// services, and the statistics senders. Every call returns at once (0 once
// its request is handed over); the reply reaches the callback once, on the
// worker thread: (0, body) on success; on failure an empty body and the
// network error code (GETs) or -1 (posts). cldGetLastHttpStatus, read
// inside the callback, is that reply's HTTP status.
//
//   cldInit(instance, warmup);            // module start-up, GUI thread
//   cldGetConfUpdatesAsync([](int status, const std::string& body) { ... });
//   cldDeinit();                          // after the event loop

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A request's answer, once, on the worker thread: status (0 success, else
// the QNetworkReply::NetworkError of a GET or -1 for a post) and the body.
using CldReplyFn = std::function<void(int networkError, const std::string& body)>;

// QNetworkReply::HostNotFoundError: no host to ask (also a credentials call
// for a base that is not https).
inline constexpr int CLD_NET_HOST_NOT_FOUND = 3;

// How long cldDeinit waits for the pending requests.
inline constexpr std::chrono::milliseconds CLD_DEINIT_WAIT { 1000 };
// How long cldDeinit waits for the worker to end
// once its loop is told to stop (it then deletes its manager, which ends the
// manager's connection thread).
inline constexpr std::chrono::milliseconds CLD_WORKER_END_WAIT { 2000 };

// Starts the worker for the instance and reads kbo.kestrabox_cloud_url, the
// base of every endpoint path; 0. A request made right after it is carried
// out. A second call while it runs changes nothing. Needs the process's
// application object: without one XERR_INVAL (logged), nothing started.
// xplEnd calls cldDeinit for a process that has not.
int cldInit(const std::string& instanceName, bool warmup);
// Waits up to CLD_DEINIT_WAIT for the pending requests, then ends the
// worker and waits up to CLD_WORKER_END_WAIT for it: requests still in
// flight are dropped and never call back, and no thread of the client runs
// on. Safe without cldInit; cldInit may start a new worker afterwards.
void cldDeinit();
// Whether the worker runs.
bool cldIsRunning();
// The HTTP status of the reply whose callback runs now (0 when none came);
// meaningful inside a callback only.
int cldGetLastHttpStatus();

// Configuration updates: the player set to "/qv_suite/get_conf_updates".
int cldGetConfUpdatesAsync(CldReplyFn reply);
// The default device-profile code of an image: the client set, its
// "image_name" last, to "/api/getcacode".
int cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply);
// The machine's public addresses, as the echo services set in the registry
// (HKLM UTL_PRODUCT_REG_KEY\Cloud: "Ipv4EchoUrl", "Ipv4EchoUrl2",
// "Ipv6EchoUrl", "Ipv6EchoUrl2") see them: store is called on the worker
// with the first service's answer (line feeds removed; empty when it
// failed) and, after a failure, with the second's. No first service set:
// one log line, nothing asked.
using CldAddressFn = std::function<void(const std::string& address)>;
void cldGetIpv4(CldAddressFn store);
void cldGetIpv6(CldAddressFn store);

// The apps that need another Android image: the player set and
// "kbx_version" = kbo.launcher_version posted to
// "/qv_suite/get_apps_image_preference"; the reply (a JSON array) as above.
int cldGetAppsImagePreferenceAsync(CldReplyFn reply);

// A package's scheme file: the client set and "country", "parser_version",
// "package_name", "package_version_code" (from the installed-app cache, -1
// when unknown) posted to "/get_cfg_info"; completion runs once on the
// worker: (-1, "") when the query fails or its reply is not "success" true
// (a reply that is no JSON object counts as empty); (0, "") when
// "cfg_file_url" names no file ("normal" empty) or its "last_updated_at"
// (seconds, decimal text; 0 when absent) is not later than
// lastUpdateEpochSecs; otherwise the download's outcome (0 and the file's
// bytes, or the network error and ""). Returns 0 at once.
using CldCfgFn = std::function<void(int status, const std::string& data)>;
int cldGetPackageCfgAsync(
    int parserVersion, const std::string& package, int64_t lastUpdateEpochSecs, CldCfgFn completion);

// The product version the cloud calls report ("prod_ver", "player_version").
inline constexpr char CLD_PRODUCT_VERSION[] = "5.13.200.1028";
// The edition code sent as "oem".
inline constexpr char CLD_OEM[] = "vyn";

// address + "?oem=" + CLD_OEM + "&prod_ver=" and "&eng_ver=" (both the
// product version) + "&guid=" kbo.guid + "&locale=" kbo.locale +
// "&launcher_version=" (empty) + "&installation_type=FullEdition". No value is
// percent-encoded. With localeSwitch set, the locale "zh-CN" is sent as
// "zh-TW". Any thread (reads the configuration store).
std::string cldGetCommonQueryString(const std::string& address, bool localeSwitch);

// Posts "oem" and "player_version" to "/qv_suite/get_support_links"; the
// reply (a JSON object with the string member "support_url") as above.
void cldGetSupportLinksAsync(CldReplyFn reply);

// The device profiles the settings' phone page offers: the client set,
// "ca_code" (the instance's device_country_code) and "country" posted with
// the instance headers to "/zq4/get_device_profile_list"; the reply (a JSON
// object with the bool member "success") as above.
int cldGetDeviceProfileListAsync(CldReplyFn reply);

// The account service's tokens: the player set, "client_id",
// "client_secret", then with code set "grant_type" "code", "token_type"
// "refresh_token token", "code", else "grant_type" "refresh_token",
// "token_type" "token", "refresh_token", posted to base +
// "/accounts/oauth2/v1/token". A base that is not https gets -1 and nothing
// is sent. No code, token or secret is logged.
int cldGetOauthTokenAsync(const std::string& base, const std::string& codeOrRefreshToken,
    const std::string& clientId, const std::string& clientSecret, bool code, CldReplyFn reply);

// App information for the launch-app cover: a GET of the cloud address +
// "/app/info?pkg=" package + "&country=" kbo.country +
// "&include_fields=banner&locale=" kbo.locale. The reply is a JSON object
// whose member "app_info" holds "title", "localised_category", "category",
// "banner_url" and "icon_url". The package goes out as given: callers pass
// checked names.
void cldGetAppInfoAsync(const std::string& package, CldReplyFn reply);

// A GET of a full address (a file named by a reply); the body as received.
// Only https addresses are fetched: one of another scheme fails at once
// with QNetworkReply::ProtocolUnknownError (logged), nothing read.
void cldGetUrlAsync(const std::string& address, CldReplyFn reply);
// The same for a body of at most maxBytes: a larger one ends the reply,
// which fails (QNetworkReply::OperationCanceledError, logged) before more
// of it is read.
void cldGetUrlLimitedAsync(const std::string& address, int64_t maxBytes, CldReplyFn reply);
// The same with "Accept-Encoding" (cldAcceptEncoding) and the body decoded
// by its Content-Encoding (the rule files); https only, as above.
int cldGetUrlCompressedAsync(const std::string& address, CldReplyFn reply);
// A GET with the caller's user agent, "Accept-Language" = kbo.locale and
// "Connection" = "keep-alive" (an ad network's page).
int cldGetUrlLocalizedAsync(const std::string& url, const std::string& userAgent, CldReplyFn reply);

// ---- Tools, screen translation ---------------------------------------------------------

// The manual update check: the client set, "installer_arch" "amd64" and
// "manual_check" "true" posted with the instance headers to
// "/zq3/check_upgrade"; the reply as above (the about page reads it).
int cldCheckUpgradeAsync(CldReplyFn reply);

// Uploads a JPEG picture of the guest's screen to "/translate/postimage",
// with the instance headers, as multipart form data: the picture
// ("inputImage", "image.jpg", "image/jpg"), then "locale" (the locale's
// first two characters), "oem", "guid", "prod_ver" and "token"
// (cldTranslateSignature); the reply's body is the translated picture as
// JPEG.
int cldTranslateImageAsync(const std::string& jpeg, CldReplyFn reply);
// The translation request's signature: MD5, lower-case hex, of the
// picture's Base64 text, the guid and the signature text (HKLM
// UTL_PRODUCT_REG_KEY\Cloud "TranslateSignatureText", else
// CLD_TRANSLATE_SIGNATURE_TEXT). Neither is logged.
std::string cldTranslateSignature(const std::string& jpeg);
inline constexpr char CLD_TRANSLATE_SIGNATURE_TEXT[] = "KboTranslate";

// ---- Boot promotions ------------------------------------------------------------------

// The boot screen's promotions for the display (width x height) and the
// package the player starts for (may be empty), to "/zq3/promotions":
// "campaign_json" ({"campaign_name":..,"exit_utm_campaign":..} with
// "kbo.campaign_name", JSON-escaped), "installed_apps" (a JSON array of
// {"<package>":""} for each of packages the installed-app cache knows, in
// order), "all_installed_apps" empty, "resolution" ("1280x720"),
// "resolution_type" ("landscape" when height < width, else "portrait"),
// "discord_version" empty, "samsung_store_present" "false", "package".
int cldGetPromotionsAsync(int height, int width, const std::vector<std::string>& packages,
    const std::string& package, CldReplyFn reply);

// ---- Other endpoint calls (the player set unless named) ------------------------------------

// "/qv_suite/get_default_home_layout" + "location" "qv_suite_topbar".
int cldGetDefaultHomeLayoutAsync(CldReplyFn reply);
// "/qv_suite/get_boot_time_data" + "installed_apps", "host_user_agent",
// "days_since_install".
int cldGetBootTimeDataAsync(const std::string& installedApps, int64_t daysSinceInstall,
    const std::string& hostUserAgent, CldReplyFn reply);
// "/qv_suite/get_cdn_host", the launcher set.
int cldGetCdnHostAsync(CldReplyFn reply);
// "/qv_suite/mim_cloud_instance_specs", the client set.
int cldGetMimCloudInstanceSpecsAsync(CldReplyFn reply);
// The ad server's address + "installed_apps", "campaign_type" "interstitial_ads".
int cldGetInterstitialAdAppsAsync(
    const std::string& adServerUrl, const std::string& installedApps, CldReplyFn reply);
// "/qv_suite/app_package_custom_info".
int cldGetAppPackageCustomInfoAsync(CldReplyFn reply);
// "/qv_suite/get_exit_popup_apps" + "installed_apps", "campaign_type" "exit_popup".
int cldGetExitPopupAppsAsync(const std::string& installedApps, CldReplyFn reply);

// ---- Video portal and account service ------------------------------------------------------
// base is the service's address; token an access token sent as
// "Authorization: Bearer ...". A call with a token, for a base that is not
// https, fails as for an unreachable host and sends nothing.

int cldGetVideoChannelAsync(const std::string& base, const std::string& token, CldReplyFn reply);
// base + "/api/vid/v1/getVideoList?channelHandle=" kbo.channel_handle +
// "&limit=100" (+ "&cursor=" cursor when not empty); no token. The handle,
// the cursor and getVideoInfo's video id go out percent-encoded.
int cldGetVideoListAsync(const std::string& base, const std::string& cursor, CldReplyFn reply);
int cldGetVideoInfoAsync(
    const std::string& base, const std::string& token, const std::string& videoId, CldReplyFn reply);
// A JSON object of the player set's items and "mimeType", "creatorPlatform",
// "appPackageName", "appName", "title", with "tags" ["moments"] or
// ["fullRecording"].
int cldCreateVideoAsync(const std::string& base, const std::string& token, const std::string& appPackage,
    const std::string& appName, const std::string& title, bool moment, CldReplyFn reply);
// The player set's items and "state", "videoId", "title".
int cldUpdateVideoAsync(const std::string& base, const std::string& token, const std::string& videoId,
    const std::string& state, const std::string& title, CldReplyFn reply);
int cldGetUserInfoAsync(const std::string& base, const std::string& token, CldReplyFn reply);
// Uploads a recording as multipart form data ("locale", "oem", "guid",
// "prod_ver", then the file as "file", named by its base name, "video/mp4").
// -1 (logged, no callback) when the file cannot be opened.
int cldUploadFile(const std::string& uploadUrl, const std::string& path, CldReplyFn reply);

// The statistics senders.
#include "cld/CldStats.h"
