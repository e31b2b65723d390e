#pragma once
// The statistics senders: one form POST per event to a path of the cloud
// (kbo.kestrabox_cloud_url), built on the calling thread and queued on the
// cloud worker; nothing is batched, retried or stored. A sender returns 0
// once its request is queued, -1 when its configuration gate is off (nothing
// sent). A body is the items of one query set (cld/CldCore.h:
// cldNewClientQuery, cldNewPlayerQuery, cldNewLauncherQuery), then the
// event's items in the order given; an item is sent also when its value is
// empty unless marked "optional". The request carries the default headers,
// or also the instance headers ("instance headers" below).
//
//   cldSendMomentsStats("moments_saved_button", "com.example.game", "", "");
//
// Statistics in flight are bounded (CLD_MAX_STATS_IN_FLIGHT): past it an
// event is dropped (its sender still returns 0) with a W line at most once
// every CLD_STATS_DROP_LOG_EVERY.

#include "cld/Cld.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

// Far above normal use: a cloud that never answers cannot grow the player.
inline constexpr int CLD_MAX_STATS_IN_FLIGHT = 2048;
inline constexpr std::chrono::seconds CLD_STATS_DROP_LOG_EVERY { 10 };

// Statistics queued and not yet answered (released).
int cldStatsInFlight();

// ---- "/qv_suite/miscellaneousstats", the player set -------------------------------------------
// Instance headers unless named.

// tag "sidebar_stats", event_type "airplane_mode_changed", sub_event_type, app_pkg.
int cldSendAirplaneModeStats(const std::string& package, const std::string& subEvent);
// Default headers: tag "sidebar_stats", event_type "orientation_changed",
// sub_event_type, app_pkg, arg1.
int cldSendOrientationChangedStats(
    const std::string& package, const std::string& subEvent, const std::string& arg1);
// tag "qvsuite_crosshairstats", event_type, app_pkg, arg1, arg2.
int cldSendCrosshairStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2);
// tag, arg1 to arg8, app_package (optional).
int cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& args);
// cldSendMiscStats(package, "gamepad_stats", {a, "gamepad_activity", b, "", ...}).
int cldSendGamepadStats(const std::string& package, const std::string& a, const std::string& b);
// tag "qvsuite_macrostats", event_type, app_pkg, macro_name, instance, arg1
// "shortcut" or "click".
int cldSendMacroShortcutStats(const std::string& macroName, const std::string& eventType,
    const std::string& instance, const std::string& package, bool fromShortcut);
// tag "qvsuite_macrostats", event_type, macro_name, instance, arg1, arg2.
int cldSendMacroStats(const std::string& eventType, const std::string& macroName, const std::string& instance,
    const std::string& arg1, const std::string& arg2);
// tag "qvsuite_macrostats", event_type "macro_play", app_pkg, macro_name, instance, arg1.
int cldSendMacroPlayStats(const std::string& macroName, const std::string& instance,
    const std::string& package, const std::string& arg1);
// tag "qvsuite_macrostats", event_type, arg1.
int cldSendMacroEventStats(const std::string& eventType, const std::string& arg1);
// tag "qvsuite_macrostats", event_type "macro_stop_on_home", app_pkg,
// macro_name, instance, arg1 "true"/"false".
int cldSendMacroStopOnHomeStats(
    const std::string& macroName, const std::string& instance, const std::string& package, bool enabled);
// tag "mini_mode_stats", app_pkg, disable_pin_to_top "true"/"false".
int cldSendMiniModeStats(const std::string& package, bool disablePinToTop);
// tag "moments", event_type, app_package, arg1 (optional), arg2 (optional).
int cldSendMomentsStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2);
// Gate kbo.feature.send_notification_stats; default headers:
// tag "qvsuite_zq5notificationstats", event_type, package_name, promotion_id, arg1, arg2.
int cldSendNotificationStats(const std::string& eventType, const std::string& package,
    const std::string& promotionId, const std::string& arg1, const std::string& arg2);
// Default headers: tag "game_onboarding", event_type, onboarding_id, onboarding_action.
int cldSendGameOnboardingStats(
    const std::string& eventType, const std::string& onboardingId, const std::string& action);
// tag "popup_stats", popup_type, event_type, app_pkg, popup_url, arg1.
int cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& popupUrl, const std::string& arg1);
// tag "quest_button_clicked", event_type.
int cldSendQuestButtonClickedStats(const std::string& eventType);
// tag "qvsuite_syncstats", event_type "sync_start", app_pkg, source_instance, target_instances.
int cldSendSyncStats(
    const std::string& package, const std::string& sourceInstance, const std::string& targetInstances);
// Default headers, the launcher set: tag "qvsuite_mimstats", event_type "mim_folder", arg1.
int cldSendMimFolderStats(const std::string& arg1);
// Default headers, the launcher set: tag "qvsuite_mimstats", event_type,
// android_image, instance_abi, instance, arg1 ("multiinstancemanager" when
// empty), arg2, arg3, arg4.
int cldSendMimStats(const std::string& eventType, const std::string& androidImage,
    const std::string& instanceAbi, const std::string& instance, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4);
// tag "disk_format_optimise", event_type "disk_optimise_" + event,
// old_disk_format, os (cldDiskOptimiseOsName).
int cldSendDiskOptimiseStats(const std::string& event, const std::string& oldDiskFormat);
// "Windows 11" for a version text "10.0.N" with N >= 22000, else prettyName.
std::string cldDiskOptimiseOsName(const std::string& osVersion, const std::string& prettyName);

// ---- Flat events on their own paths, the player set ----------------------------------------

// "/qv_suite/camera_stats", default headers: event_type, sub_event_type,
// app_package, app_versionCode, arg1 to arg7.
int cldSendCameraStats(const std::string& eventType, const std::string& subEvent, const std::string& package,
    const std::string& versionCode, const std::array<std::string, 7>& args);
// "/qv_suite/display_ad_stats", default headers: event_type, app_pkg, arg1 to arg4.
int cldSendDisplayAdStats(const std::string& eventType, const std::string& package, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4);
// "/qv_suite/setting_stats", default headers: event_type, sub_event_type,
// arg1 to arg5, app_package.
int cldSendSettingStats(const std::string& eventType, const std::string& subEvent, const std::string& arg1,
    const std::string& arg2, const std::string& arg3, const std::string& arg4, const std::string& arg5,
    const std::string& package);
// "/qv_suite/promotionstats", instance headers: source, hash_tags,
// event_type, promotion_action, app_position, promotion_action_value,
// promotion_type_id, app_image_url, app_label.
int cldSendPromotionClickStats(const std::string& source, const std::string& hashTags,
    const std::string& eventType, const std::string& action, const std::string& position,
    const std::string& actionValue, const std::string& typeId, const std::string& imageUrl,
    const std::string& label);
// A click on an entry of the close prompt's promoted apps: the promotion
// click statistics with the source "exit_popup" and the event type
// "qv_suite_exit_popup".
int cldSendExitPromotionClickStats(const std::string& hashTags, const std::string& action,
    const std::string& position, const std::string& actionValue, const std::string& typeId,
    const std::string& imageUrl, const std::string& label);
// "/qv_suite/promotionstats", default headers: event_type, promotion_action,
// promotion_action_value, promotion_type_id, app_label, app_package.
int cldSendAdPromotionStats(const std::string& eventType, const std::string& typeId,
    const std::string& action, const std::string& actionValue, const std::string& label,
    const std::string& package);

// ---- Boot, install and account statistics (instance headers) ---------------------------------

// "/zq3/stats/emulator_activity", the client set: op, status "success",
// resolution "WxH" (instance fb_width, fb_height), resolution_type, cpu,
// ram, gpu, hypervisor; glMode and glRenderMode only for op "init"; arg1
// (engine mode) only for op "vm_started"; arg2 (boot kind), arg3.
int cldSendClientBootStats(const std::string& op, int glMode, int glRenderMode, const std::string& arg3);
// "portrait" when w < h, "ultrawide" when w > 2h, else "landscape".
std::string cldResolutionType(int width, int height);
// "/zq3/stats/engine_activity", the client set: op, status, arg1 (engine
// mode), arg2 (boot kind), hypervisor, arg3 only for op "first_app_displayed",
// "init", "vtx_state" and "graphics_init_failed".
int cldSendEngineBootStats(const std::string& op, const std::string& arg3, const std::string& status);
// "/stats/appclickstats", the client set, values Base64 unless plain:
// app_name, app_pkg, app_ver, user_time, app_type "app", app_ver_name
// (plain, empty), home_app_ver "HomeVersionNotKnown", hypervisor; source and
// arg1 ("already_running"/"fresh_launch") only with a source; the set's
// email taken out and email (the account id) last. reply gets the reply.
int cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool alreadyRunning, CldReplyFn reply = nullptr);
// "/stats/appinstallstats", the client set, Base64: app_name, app_pkg,
// app_ver, is_install "true", is_update, user_time, install_source, apk_type
// and app_ver_name (plain, empty); the set's email, utm_campaign and
// client_ver taken out; email, utm_campaign, client_ver, hypervisor, attempt_id.
int cldSendAppInstallStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool isUpdate, const std::string& attemptId, CldReplyFn reply);
// The same path for a removal: is_install and is_update "false",
// install_source, apk_type, app_ver_name plain and empty, then hypervisor,
// email, utm_campaign, client_ver.
int cldSendAppUninstallStats(const std::string& label, const std::string& package, int versionCode);
// "/qv_suite/appinstall_stats_v2", the player set, gate
// kbo.feature.app_install_stats; all values plain.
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
// "/qv_suite/send_usage_stats", the player set: android_google_ad_id, os,
// campaign_name, usage_report (cldUsageReport).
int cldSendAppUsageStats(
    const std::string& package, int64_t activeSecs, int64_t inactiveSecs, const std::string& trigger);
// The indented JSON array of one "app_usage" record, members sorted by key.
std::string cldUsageReport(
    const std::string& package, int64_t activeSecs, int64_t inactiveSecs, const std::string& trigger);
// "/zq3/stats/unified_install_stats", the client set: event, os, the set's
// email replaced by the address (logged masked), hypervisor.
int cldSendKestraboxLoginCompletedStats(const std::string& email);
int cldSendGoogleLoginCompletedStats(const std::string& email);
// The same path: event "install_silentboot_shutdown_timer_expired", os,
// duration, hypervisor (the set's email stays).
int cldSendSilentBootShutdownStats(unsigned int duration);
// "/stats/miscellaneousstats", the client set: tag, arg1 kbo.guid, arg2
// (the product version when empty), arg3 to arg8, attempt_id. args are arg2 to arg8.
int cldSendMiscellaneousStats(
    const std::string& tag, const std::array<std::string, 7>& args, const std::string& attemptId);
// cldSendMiscellaneousStats("BootPromotion", {version, promotion, "", ...}, id).
int cldSendBootPromotionClickStats(const std::string& promotion, const std::string& id);
// "/stats/miscellaneousstats", default headers, the client set: tag
// "CustomResolution", arg1 guid, arg2 "Display", arg3, arg4 the product
// version, arg5 "vyn", arg6 country, arg7.
int cldSendCustomResolutionStats(const std::string& a, const std::string& b);
// "/zq4/stats/client_boot_promotion_stats", the client set: campaign_json,
// boot_banners.
int cldSendBootPromotionStats(const std::string& bootBanners);

// ---- Wallet notify, quest-rule report, impression ping ---------------------------------------

// A JSON event ({"data":[{event_name, zq5_guid, kbx_guid, wallet_guid,
// zq5_version, kbx_version, wallet_version, geo, lang, source,
// trigger_point}]}) posted unanswered to the wallet service: HKCU
// "Software\KestraBox_vyn" "ZintraHost" (default CLD_WALLET_HOST) +
// "/notify/v1/stats", Authorization "ZintraToken" (default
// CLD_WALLET_TOKEN; never logged), no other identity header.
int cldSendZintraNotifyStats(
    const std::string& eventName, const std::string& source, const std::string& triggerPoint);
inline constexpr char CLD_WALLET_HOST[] = "https://wallet.kestrabox.invalid";
inline constexpr char CLD_WALLET_TOKEN[] = "5f0c6b1e-8a43-4d6e-9b2f-3c7d1e9a4b60";
// A GET of the cloud base + path with the query prod_ver, email,
// quest_name, rule_id, app_pkg, usage_time, user_interactions, usage_data,
// guid, each value percent-encoded. The path must be a plain path ("/"
// first; letters, digits and "/._-~" only; no "//" or ".."), else -1
// (logged) and nothing is sent. A failure is logged without the query.
int cldSendQuestRuleComplete(const std::string& path, const std::string& questName, const std::string& ruleId,
    const std::string& package, const std::string& usageTime, const std::string& userInteractions,
    const std::string& usageData);
inline constexpr char CLD_QUEST_RULE_DEFAULT_PATH[] = "/vosk_points/quest_rule_accomplished";
// An empty form POST to url (unchanged), default headers with userAgent as User-Agent.
int cldSendImpressionPingAsync(const std::string& url, const std::string& userAgent);
