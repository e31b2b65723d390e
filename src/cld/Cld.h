#pragma once
// The cloud client: one worker thread that runs every request of the player
// for the product cloud, in arrival order.
//
// This build has the worker and the calls the player's start-up and shutdown
// make, but no cloud endpoint: every request is answered on the worker with
// CLD_NET_HOST_NOT_FOUND and an empty body (or with the reply a test scripted
// for its path, cld/CldTest.h, or the file named by KBO_CLD_SCRIPT scripted at
// cldInit), and statistics records are dropped (logged at "D"; the ones with
// a known path are also kept in the test record). The
// requests, the reply decoding and the senders replace these answers once the
// cloud client is built.
//
//   cldInit(instance, warmup);            // module start-up, GUI thread
//   cldGetConfUpdatesAsync([](int err, const std::string& body) { ... });
//   cldDeinit();                          // after the event loop

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A request's answer, once, on the worker thread: the network error (0
// success; the numbering of Qt's QNetworkReply::NetworkError) and the body.
using CldReplyFn = std::function<void(int networkError, const std::string& body)>;

// QNetworkReply::HostNotFoundError: no cloud host to ask.
inline constexpr int CLD_NET_HOST_NOT_FOUND = 3;

// How long cldDeinit waits for the requests still queued.
inline constexpr std::chrono::milliseconds CLD_DEINIT_WAIT { 1000 };

// Starts the worker thread for the instance; 0, or an XERR code when the
// thread cannot be started. A second call while it runs changes nothing.
int cldInit(const std::string& instanceName, bool warmup);
// Waits up to CLD_DEINIT_WAIT for the queued requests, then stops the worker
// (requests still queued are dropped, logged). Safe without cldInit.
void cldDeinit();
// Whether the worker runs.
bool cldIsRunning();

// Configuration updates for this instance; reply as above.
void cldGetConfUpdatesAsync(CldReplyFn reply);
// The default device-profile code of an image; reply as above.
void cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply);
// The machine's public addresses, as the address echo services see them;
// left unchanged when they cannot be asked.
void cldGetIpv4(std::string& address);
void cldGetIpv6(std::string& address);

// Statistics records, fire and forget.
void cldSendClientBootStats(
    const std::string& operation, int glMode, int glRenderMode, const std::string& extra);
void cldSendEngineBootStats(
    const std::string& operation, const std::string& argument, const std::string& status);
// A popup's event: "tag" "popup_stats", "popup_type", "event_type",
// "app_pkg", "popup_url" and "arg1" to "/qv_suite/miscellaneousstats".
void cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& address, const std::string& extra);
// The ads layer's event: "event_type", "app_pkg", "arg1" to "arg4" to
// "/qv_suite/display_ad_stats".
void cldSendDisplayAdStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4);
// "tag" "qvsuite_macrostats", "event_type" "macro_stop_on_home", "app_pkg",
// "macro_name", "instance", "arg1" "true"/"false".
void cldSendMacroStopOnHomeStats(
    const std::string& macroName, const std::string& instance, const std::string& package, bool enabled);
// A macro played: "tag" "qvsuite_macrostats", "event_type" "macro_play",
// "app_pkg", "macro_name", "instance", "arg1" the source ("manual", "schedule").
void cldSendMacroPlayStats(const std::string& macroName, const std::string& instance,
    const std::string& package, const std::string& source);
// A macro command ("pause running macro"): "tag" "qvsuite_macrostats",
// "event_type", "app_pkg", "macro_name", "instance", "arg1" "shortcut"/"click".
void cldSendMacroShortcutStats(const std::string& macroName, const std::string& eventType,
    const std::string& instance, const std::string& package, bool fromShortcut);
// A sync started: "tag" "qvsuite_syncstats", "event_type" "sync_start",
// "app_pkg", "source_instance", "target_instances" (joined by ",").
void cldSendSyncStats(
    const std::string& package, const std::string& sourceInstance, const std::string& targetInstances);
// A macro's event: "tag" "qvsuite_macrostats", "event_type", "macro_name",
// "instance", "arg1", "arg2" (a schedule: its start as UTC text, its repeat).
void cldSendMacroStats(const std::string& eventType, const std::string& macroName,
    const std::string& instance, const std::string& arg1, const std::string& arg2);
// A macro window's event: "tag" "qvsuite_macrostats", "event_type", "arg1".
void cldSendMacroEventStats(const std::string& eventType, const std::string& value);
// A notification's event: "tag" "qvsuite_zq5notificationstats",
// "event_type", "package_name", "promotion_id", "arg1", "arg2". Only while
// kbo.feature.send_notification_stats is set: 0, else -1 and nothing is sent.
int cldSendNotificationStats(const std::string& eventType, const std::string& packageName,
    const std::string& promotionId, const std::string& arg1, const std::string& arg2);
// The apps that need another Android image: a GET of
// "/qv_suite/get_apps_image_preference" with "kbx_version" =
// kbo.launcher_version; the reply (a JSON array) as above.
void cldGetAppsImagePreferenceAsync(CldReplyFn reply);
// An app came to the front: its label, package and version code, and how it
// was launched (the launch record's source, and whether the app was already
// running), to "/stats/appclickstats". The reply (a JSON object with
// "success" and the app's "category") reaches reply on the worker.
void cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool alreadyRunning, CldReplyFn reply = nullptr);
// A camera event: type, sub-type, the app in front, its version code and
// seven further values.
void cldSendCameraStats(const std::string& eventType, const std::string& subEventType,
    const std::string& package, const std::string& versionCode, const std::array<std::string, 7>& values);
// The first gamepad button of a package: the package ("Home" for the home
// screen), the pad's kind ("XBox", "PlayStation") and its name.
void cldSendGamepadStats(const std::string& package, const std::string& padKind, const std::string& padName);
// A Google sign-in completed in the guest (the "google_login_completed"
// event); the address is not logged.
void cldSendGoogleLoginCompletedStats(const std::string& email);
// A click on the quest app's icon ("zq5_quest_topbar_icon_clicked", ...).
void cldSendQuestButtonClickedStats(const std::string& eventName);
// The package is left out of the record when empty.
void cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& fields);

// A package's scheme file: asks "/get_cfg_info" (items "country",
// "parser_version", "package_name", "package_version_code" from the
// installed-app cache) and calls completion once on the worker with (status,
// bytes): (-1, "") when the request fails or its reply is no JSON object with
// "success" true; (0, "") when "cfg_file_url" names no file ("normal" empty)
// or its "last_updated_at" (seconds, decimal text) is not later than
// lastUpdateEpochSecs; otherwise the download's status (0 success) and the
// file's bytes. Returns at once.
using CldCfgFn = std::function<void(int status, const std::string& data)>;
void cldGetPackageCfgAsync(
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

// Settings statistics: "event_type", "sub_event_type", "arg1" to "arg5" and
// "app_package" to "/qv_suite/setting_stats". Fire and forget.
void cldSendSettingStats(const std::string& eventType, const std::string& subEventType,
    const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4,
    const std::string& arg5, const std::string& package);

// The player shrank to the mini player: "tag" "mini_mode_stats", "app_pkg"
// and "disable_pin_to_top" ("true"/"false") to "/qv_suite/miscellaneousstats".
void cldSendMiniModeStats(const std::string& package, bool disablePinToTop);
// A crosshair change of the controls editor ("crosshair_enabled",
// "crosshair_type_changed"): tag "qvsuite_crosshairstats" with "event_type",
// "app_pkg", "arg1" and "arg2".
void cldSendCrosshairStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2);

// The device profiles the settings' phone page offers: posts "oem" and
// "player_version" to "/qv_suite/get_device_profiles"; the reply (a JSON
// object with the bool member "success") as above.
void cldGetDeviceProfileListAsync(CldReplyFn reply);

// Airplane mode switched: "tag" "airplane_mode_stats", "app_pkg" and
// "event_type" ("enable"/"disable") to "/qv_suite/miscellaneousstats".
void cldSendAirplaneModeStats(const std::string& package, const std::string& eventType);

// A miscellaneous statistic: "tag", "arg1" kbo.guid, "arg2" (the product
// version when empty) to "arg8" from args, and "attempt_id", to
// "/stats/miscellaneousstats". Fire and forget.
void cldSendMiscellaneousStats(
    const std::string& tag, const std::array<std::string, 7>& args, const std::string& attemptId);

// The account service's tokens: posts "client_id", "client_secret",
// "grant_type" ("authorization_code" or "refresh_token"), "token_type"
// ("bearer") and "code" (or "refresh_token") to accountHost +
// "/accounts/oauth2/v1/token"; the reply as above. Neither the code nor the
// secret is logged.
void cldGetOauthTokenAsync(const std::string& accountHost, const std::string& codeOrRefreshToken,
    const std::string& clientId, const std::string& clientSecret, bool authorizationCode, CldReplyFn reply);

// A moments event: "tag" "moments", "event_type", "app_package", and "arg1"
// and "arg2" only when not empty, to "/qv_suite/miscellaneousstats".
void cldSendMomentsStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2);

// A custom resolution was added: "tag" "CustomResolution", "arg1" kbo.guid,
// "arg2" "Display", "arg3" the resolution, "arg4" the product version, "arg5"
// the edition code, "arg6" kbo.country, "arg7" the image name, to
// "/stats/miscellaneousstats". Fire and forget.
void cldSendCustomResolutionStats(const std::string& resolution, const std::string& imageName);

// App information for the launch-app cover: a GET of the cloud address +
// "/app/info?pkg=" package + "&country=" kbo.country +
// "&include_fields=banner&locale=" kbo.locale. The reply is a JSON object
// whose member "app_info" holds "title", "localised_category", "category",
// "banner_url" and "icon_url". The package goes out as given: callers pass
// checked names.
void cldGetAppInfoAsync(const std::string& package, CldReplyFn reply);

// A GET of a full address (a picture of the app information); the body as
// received.
void cldGetUrlAsync(const std::string& address, CldReplyFn reply);

// ---- App installs ------------------------------------------------------------------------

// An app was installed or updated in the guest: "app_name", "app_pkg",
// "app_ver", "is_install" "true", "is_update", "user_time" (seconds since the
// epoch), "install_source", "apk_type", "app_ver_name", "email"
// (kbo.kestrabox_account_id), "utm_campaign" (kbo.campaign_name),
// "client_ver", "hypervisor" (kbo.status.hypervisor) and "attempt_id" to
// "/stats/appinstallstats". The reply as above, on the worker.
void cldSendAppInstallStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool isUpdate, const std::string& attemptId, CldReplyFn reply);
// An app was removed: the same record with "is_install" and "is_update"
// "false", empty source, and "hypervisor" before the account items.
void cldSendAppUninstallStats(const std::string& label, const std::string& package, int versionCode);
// An APK install event ("apk_install_start", "apk_install_success",
// "apk_install_failed", ...) to "/qv_suite/appinstall_stats_v2", with
// kbo.launcher_version, kbo.launcher_guid and kbo.campaign_name. Only while
// kbo.feature.app_install_stats is set: 0, else -1 and nothing is sent.
struct CldAppInstallEvent {
    std::string eventType;
    std::string package;
    int versionCode = 0;
    std::string versionName;
    std::string label;
    std::string source;
    std::string sourceExtraData;
    std::string attemptId;
    std::string eventStatus;
    std::string eventStatusCode;
    std::string installType;
    std::string arg1;
};
int cldSendAppInstallStatsV2(const CldAppInstallEvent& event);
// An app's custom orientation changed: "tag" "sidebar_stats", "event_type"
// "orientation_changed", "sub_event_type" the new orientation, "app_pkg",
// "arg1" the previous one, to "/qv_suite/miscellaneousstats".
void cldSendOrientationChangedStats(
    const std::string& package, const std::string& orientation, const std::string& previous);

// ---- Tools, screen translation ---------------------------------------------------------

// The manual update check: posts "installer_arch" "amd64" and "manual_check"
// "true" to "/zq3/check_upgrade"; the reply as above (the about page reads it).
void cldCheckUpgradeAsync(CldReplyFn reply);

// Uploads a JPEG picture of the guest's screen to "/translate/postimage"
// ("locale" the locale's first two letters, "oem", "guid", "prod_ver", and
// the picture as "inputImage"); the reply's body is the translated picture
// as JPEG.
void cldTranslateImageAsync(const std::string& jpeg, CldReplyFn reply);

// An event of the product services' notifications ("event_name", "zq5_guid",
// "geo", "lang", "source", "trigger_point") to "/notify/v1/stats". Fire and
// forget.
void cldSendZintraNotifyStats(
    const std::string& eventName, const std::string& source, const std::string& triggerPoint);

// ---- Boot promotions ------------------------------------------------------------------

// The boot screen's promotions for the display (width x height) and the
// package the player starts for (may be empty), to "/zq3/promotions":
// "campaign_json" ({"campaign_name":..,"exit_utm_campaign":..} with
// "kbo.campaign_name", JSON-escaped), "installed_apps" (a JSON array of
// {"<package>":""} for each of packages the installed-app cache knows, in
// order), "all_installed_apps" empty, "resolution" ("1280x720"),
// "resolution_type" ("landscape" when height < width, else "portrait"),
// "discord_version" empty, "samsung_store_present" "false", "package".
void cldGetPromotionsAsync(int height, int width, const std::vector<std::string>& packages,
    const std::string& package, CldReplyFn reply);
