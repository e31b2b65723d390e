// The built-in property directory and key validation.
#include "conf/ConfStore.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

// One row of the built-in tables. Rows hold plain pointers and flags; confInitPropDir and
// confSeedGlobalDefaults turn them into the ConfProp entries of the directories. There is no
// column for deprecated, because both enter built-in rows with that flag false.
struct ConfPropDef {
    // Bare name without a prefix. It may hold dots: "status.raw_mode" becomes
    // "kbo.status.raw_mode". A global name must not begin with "instance.", or confIsInstanceKey
    // would take its key for that of an instance.
    const char* name;
    // confValidateProp compares this exactly, so after a change of type in a row, callers that
    // still pass the old type are refused.
    ConfPropType type;
    // Text whatever the type, such as "80" for an I32 or "1" for a Bool. Some I32 rows, fb_width
    // among them, have an empty default, so an I32 value is not sure to hold digits. Null is not
    // allowed, since a std::string is built from the pointer.
    const char* defaultValue;
    // Carried into the directory entry and compared when defaults are seeded; the type lookup and
    // the key check below do not act on it.
    bool hostOnly;
};

// Global properties, key "kbo." + name, registered in this order.
const ConfPropDef kGlobalProps[] = {
    { "kestrabox_account_id", ConfPropType::String, "", false },
    { "kestrabox_cdn_url", ConfPropType::String, "", false },
    { "kestrabox_cloud_url", ConfPropType::String, "", false },
    { "kestrabox_cloud_url2", ConfPropType::String, "", false },
    { "kestrabox_eb_url", ConfPropType::String, "", false },
    { "campaign_hash", ConfPropType::String, "", false },
    { "campaign_name", ConfPropType::String, "", true },
    { "country", ConfPropType::String, "", false },
    { "create_desktop_shortcuts", ConfPropType::Bool, "1", true },
    { "crosshair_onboarding_popup_shown", ConfPropType::Bool, "0", true },
    { "enable_kbx_app_shortcuts", ConfPropType::Bool, "0", true },
    { "custom_cursor_enabled", ConfPropType::Bool, "1", true },
    { "custom_resolutions", ConfPropType::List, "", true },
    { "dns_server", ConfPropType::String, "", false },
    { "dns_server2", ConfPropType::String, "", false },
    { "enable_adb_access", ConfPropType::Bool, "0", false },
    { "enable_adb_remote_access", ConfPropType::Bool, "0", false },
    { "enable_discord_integration", ConfPropType::Bool, "1", true },
    { "enable_esc_fullscreen", ConfPropType::Bool, "1", false },
    { "enable_esc_mousecursor", ConfPropType::Bool, "1", false },
    { "enable_gamepad_detection", ConfPropType::Bool, "1", false },
    { "enable_gamepad_vibration", ConfPropType::Bool, "1", false },
    { "enable_image_detection", ConfPropType::Bool, "1", false },
    { "enable_mem_dedup", ConfPropType::Bool, "1", false },
    { "enable_native_gamepad", ConfPropType::I32, "2", false },
    { "enable_navigationbar", ConfPropType::Bool, "0", false },
    { "enable_statusbar", ConfPropType::Bool, "1", false },
    { "feedback_popup_ignored_apps", ConfPropType::List, "", true },
    { "fixed_window_size", ConfPropType::Bool, "0", true },
    { "force_raw_mode", ConfPropType::Bool, "0", false },
    { "fullscreen_blurb_shown", ConfPropType::Bool, "0", true },
    { "gamepad_editing_onboarding_done", ConfPropType::Bool, "0", true },
    { "guid", ConfPropType::String, "", false },
    { "install_id", ConfPropType::String, "", false },
    { "installed_images", ConfPropType::List, "", false },
    { "key_controls_overlay_enabled", ConfPropType::Bool, "1", true },
    { "key_controls_overlay_opacity", ConfPropType::I32, "80", true },
    { "locale", ConfPropType::String, "", false },
    { "log_levels", ConfPropType::String, "*:I", false },
    { "machine_id", ConfPropType::String, "", false },
    { "media_folder", ConfPropType::String, "", true },
    { "mem_opt_mode", ConfPropType::String, "0", false },
    { "mem_pcd_enabled", ConfPropType::Bool, "1", false },
    { "mem_pcd_pclimit", ConfPropType::I32, "40", false },
    { "mem_pcr_enabled", ConfPropType::Bool, "0", false },
    { "mem_pcr_pclimit", ConfPropType::I32, "48", false },
    { "mem_swap_enabled", ConfPropType::Bool, "0", false },
    { "microphone_device", ConfPropType::String, "", true },
    { "mute_all_instances", ConfPropType::Bool, "0", false },
    { "next_vm_id", ConfPropType::I32, "1", false },
    { "prefer_dedicated_gpu", ConfPropType::Bool, "0", false },
    { "qt_renderer", ConfPropType::String, "", false },
    { "raw_incompatible_cpu", ConfPropType::Bool, "0", true },
    { "shared_folders", ConfPropType::List, "Documents,Pictures,DoduzOvozoz,KboSharedFolder", false },
    { "show_camera_detection_message", ConfPropType::Bool, "1", true },
    { "show_gamepad_detection_message", ConfPropType::Bool, "1", true },
    { "show_kbx_launch_intro_popup", ConfPropType::Bool, "1", true },
    { "show_macro_delete_warning", ConfPropType::Bool, "1", true },
    { "show_schedule_macro_delete_warning", ConfPropType::Bool, "1", true },
    { "show_macro_folder_delete_warning", ConfPropType::Bool, "1", true },
    { "show_raw_mode_warning", ConfPropType::Bool, "1", true },
    { "show_scheme_delete_warning", ConfPropType::Bool, "1", true },
    { "speaker_device", ConfPropType::String, "", true },
    { "startup_macro", ConfPropType::String, "", false },
    { "version_machine_id", ConfPropType::String, "", false },
    { "mim_win_screen", ConfPropType::String, "", false },
    { "mim_win_x", ConfPropType::I32, "-1", false },
    { "mim_win_y", ConfPropType::I32, "-1", false },
    { "mim_win_height", ConfPropType::I32, "-1", false },
    { "usage_stats_interval", ConfPropType::I32, "0", true },
    { "host_user_agent", ConfPropType::String, "Windows NT 10.0; Win64; x64", false },
    { "fresh_cpu_core", ConfPropType::I32, "", false },
    { "fresh_cpu_ram", ConfPropType::I32, "", false },
    { "image_dump_pkg", ConfPropType::String, "", false },
    { "sso_host_env", ConfPropType::String, "prod", false },
    { "enable_sigin_gamelaunch", ConfPropType::Bool, "0", false },
    { "launcher_guid", ConfPropType::String, "", false },
    { "launcher_version", ConfPropType::String, "", false },
    { "enable_programmatic_ads", ConfPropType::Bool, "1", true },
    { "install_date", ConfPropType::String, "", false },
    { "ui_scale_factor", ConfPropType::String, "1.00", true },
    { "show_charger_warning", ConfPropType::Bool, "1", true },
    { "charger_warning_last_display_time", ConfPropType::String, "", true },
    { "stop_macro_on_home_blurb_shown", ConfPropType::Bool, "0", true },
    { "refresh_token", ConfPropType::String, "", true },
    { "token", ConfPropType::String, "", true },
    { "channel_handle", ConfPropType::String, "", true },
    { "zintra_username", ConfPropType::String, "", true },
    { "zintra_email", ConfPropType::String, "", true },
    { "zintra_signin_completed", ConfPropType::Bool, "0", true },
    { "feature.macros", ConfPropType::Bool, "1", true },
    { "feature.rooting", ConfPropType::Bool, "0", true },
    { "feature.quicklaunch", ConfPropType::Bool, "0", true },
    { "feature.usage_stats", ConfPropType::Bool, "1", true },
    { "feature.kestraboxX", ConfPropType::Bool, "1", true },
    { "feature.show_cloud_instance", ConfPropType::Bool, "0", false },
    { "feature.clipwright", ConfPropType::Bool, "0", false },
    { "feature.app_install_stats", ConfPropType::Bool, "1", false },
    { "feature.programmatic_ads", ConfPropType::Bool, "0", true },
    { "feature.show_programmatic_ads_preference", ConfPropType::Bool, "1", true },
    { "feature.send_programmatic_ads_boot_stats", ConfPropType::Bool, "0", true },
    { "feature.send_programmatic_ads_fill_stats", ConfPropType::Bool, "0", true },
    { "feature.send_programmatic_ads_click_stats", ConfPropType::Bool, "0", true },
    { "feature.show_quest_icon", ConfPropType::Bool, "0", true },
    { "feature.force_grm_brotli_compression", ConfPropType::Bool, "0", true },
    { "feature.send_notification_stats", ConfPropType::Bool, "1", true },
    { "feature.auto_upload_zintra_moments", ConfPropType::Bool, "1", true },
    { "mim.batch_operation_interval", ConfPropType::I32, "2000", true },
    { "mim.instance_arrangement_layout", ConfPropType::String, "grid", true },
    { "mim.instance_sort_option", ConfPropType::String, "name", true },
    { "mim.instances_per_row", ConfPropType::I32, "2", true },
    { "mim.max_fps", ConfPropType::I32, "60", true },
    { "mim.delete_instance_in_folder_warning", ConfPropType::Bool, "1", true },
    { "mim.delete_folder_warning", ConfPropType::Bool, "1", true },
    { "shortcut.airplane_mode", ConfPropType::String, "Ctrl + Shift + H", true },
    { "shortcut.boss_key", ConfPropType::String, "Ctrl + Shift + X", true },
    { "shortcut.decrease_volume", ConfPropType::String, "Ctrl + Shift + Down", true },
    { "shortcut.enable_disable_game_controls", ConfPropType::String, "Ctrl + Shift + F10", true },
    { "shortcut.go_back", ConfPropType::String, "Ctrl + Shift + 2", true },
    { "shortcut.go_home", ConfPropType::String, "Ctrl + Shift + 1", true },
    { "shortcut.increase_volume", ConfPropType::String, "Ctrl + Shift + Up", true },
    { "shortcut.install_apk", ConfPropType::String, "Ctrl + Shift + B", true },
    { "shortcut.mute_unmute", ConfPropType::String, "Ctrl + Shift + M", true },
    { "shortcut.open_controls_editor", ConfPropType::String, "Ctrl + Shift + A", true },
    { "shortcut.open_location_provider", ConfPropType::String, "Ctrl + Shift + K", true },
    { "shortcut.open_macro_recorder", ConfPropType::String, "Ctrl + Shift + 7", true },
    { "shortcut.open_media_folder", ConfPropType::String, "Ctrl + Shift + 6", true },
    { "shortcut.open_mim", ConfPropType::String, "Ctrl + Shift + 8", true },
    { "shortcut.open_recent_apps", ConfPropType::String, "Ctrl + Shift + 5", true },
    { "shortcut.open_settings", ConfPropType::String, "Ctrl + Shift + I", true },
    { "shortcut.open_sync_operations", ConfPropType::String, "Ctrl + Shift + 9", true },
    { "shortcut.play_pause_sync_operations", ConfPropType::String, "Ctrl + Shift + P", true },
    { "shortcut.pause_play_macros", ConfPropType::String, "Ctrl + Shift + U", true },
    { "shortcut.rotate", ConfPropType::String, "Ctrl + Shift + 4", true },
    { "shortcut.screen_translate", ConfPropType::String, "Ctrl + Shift + L", true },
    { "shortcut.shake", ConfPropType::String, "Ctrl + Shift + 3", true },
    { "shortcut.show_hide_on_screen_controls", ConfPropType::String, "Ctrl + Shift + F6", true },
    { "shortcut.take_screenshot", ConfPropType::String, "Ctrl + Shift + S", true },
    { "shortcut.toggle_eco_mode", ConfPropType::String, "Ctrl + Shift + F", true },
    { "shortcut.toggle_fullscreen", ConfPropType::String, "F11", true },
    { "shortcut.toggle_mouse_cursor_lock", ConfPropType::String, "Ctrl + Shift + F8", true },
    { "shortcut.trim_memory", ConfPropType::String, "Ctrl + Shift + T", true },
    { "shortcut.record_screen", ConfPropType::String, "Ctrl + Shift + R", true },
    { "shortcut.record_moment", ConfPropType::String, "Ctrl + M", true },
    { "status.hypervisor", ConfPropType::String, "", false },
    { "status.imap_schema_version", ConfPropType::I32, "", false },
    { "status.raw_mode", ConfPropType::Bool, "0", false },
    { "status.ssse3_available", ConfPropType::Bool, "0", false },
    { "status.sse4_available", ConfPropType::Bool, "0", false },
};

// Instance properties, key "kbo.instance." + instance + "." + name.
const ConfPropDef kInstanceProps[] = {
    { "abi_list", ConfPropType::List, "", false },
    { "adb_port", ConfPropType::I32, "5555", false },
    { "airplane_mode_active", ConfPropType::Bool, "0", false },
    { "airplane_mode_active_time", ConfPropType::String, "", true },
    { "android_google_ad_id", ConfPropType::String, "", false },
    { "android_id", ConfPropType::String, "", false },
    { "astc_decoding_mode", ConfPropType::String, "software", true },
    { "boot_duration", ConfPropType::I32, "-1", false },
    { "cpus", ConfPropType::I32, "", false },
    { "custom_resolution_selected", ConfPropType::Bool, "0", true },
    { "device_carrier_code", ConfPropType::String, "", false },
    { "device_country_code", ConfPropType::String, "", false },
    { "device_custom_brand", ConfPropType::String, "", false },
    { "device_custom_manufacturer", ConfPropType::String, "", false },
    { "device_custom_model", ConfPropType::String, "", false },
    { "device_profile_code", ConfPropType::String, "", false },
    { "display_name", ConfPropType::String, "KestraBox", true },
    { "dpi", ConfPropType::I32, "240", false },
    { "eco_mode_max_fps", ConfPropType::I32, "5", true },
    { "enable_fps_display", ConfPropType::Bool, "0", false },
    { "enable_fullscreen_all_apps", ConfPropType::Bool, "0", false },
    { "enable_high_fps", ConfPropType::Bool, "0", false },
    { "enable_logcat_redirection", ConfPropType::Bool, "0", false },
    { "enable_root_access", ConfPropType::Bool, "0", false },
    { "enable_vsync", ConfPropType::Bool, "0", false },
    { "fb_height", ConfPropType::I32, "", false },
    { "fb_width", ConfPropType::I32, "", false },
    { "game_controls_enabled", ConfPropType::Bool, "1", false },
    { "gl_win_height", ConfPropType::I32, "-1", false },
    { "gl_win_screen", ConfPropType::String, "", false },
    { "gl_win_x", ConfPropType::I32, "0", false },
    { "gl_win_y", ConfPropType::I32, "0", false },
    { "google_login_popup_shown", ConfPropType::Bool, "0", false },
    { "graphics_engine", ConfPropType::String, "", false },
    { "graphics_renderer", ConfPropType::String, "", false },
    { "grm_ignored_rules", ConfPropType::List, "", true },
    { "libc_mem_allocator", ConfPropType::String, "", false },
    { "macro_win_screen", ConfPropType::String, "", true },
    { "macro_win_x", ConfPropType::I32, "-1", true },
    { "macro_win_y", ConfPropType::I32, "-1", true },
    { "macro_win_height", ConfPropType::I32, "-1", true },
    { "max_fps", ConfPropType::I32, "60", false },
    { "pin_to_top", ConfPropType::Bool, "0", false },
    { "ram", ConfPropType::I32, "", false },
    { "show_sidebar", ConfPropType::Bool, "1", true },
    { "enable_notifications", ConfPropType::Bool, "1", false },
    { "autohide_notifications", ConfPropType::Bool, "0", false },
    { "android_sound_while_tapping", ConfPropType::Bool, "1", false },
    { "app_launch_count", ConfPropType::I32, "0", false },
    { "launch_date", ConfPropType::String, "", false },
    { "ads_display_time", ConfPropType::String, "", false },
    { "google_account_logins", ConfPropType::List, "", true },
    { "first_boot", ConfPropType::Bool, "1", false },
    { "vulkan_supported", ConfPropType::Bool, "0", true },
    { "status.adb_port", ConfPropType::I32, "", false },
    { "status.ip_addr_prefix_len", ConfPropType::I64, "24", false },
    { "status.ip_gateway_addr", ConfPropType::String, "10.0.2.2", false },
    { "status.ip_guest_addr", ConfPropType::String, "10.0.2.15", false },
    { "camera_device", ConfPropType::String, "", true },
    { "status.session_id", ConfPropType::I64, "0", false },
};

// Adding or dropping a row has to be matched by the count here, or the build stops. The check
// counts rows, not distinct names: a repeated name would compile, and the row registered last
// would win.
static_assert(std::size(kGlobalProps) == 149);
static_assert(std::size(kInstanceProps) == 60);

} // namespace

// Enters a global property in the directory and its default in the committed layer, where it
// replaces the value already held. Registering "country" after a load would therefore put the
// default over the loaded "kbo.country" until the next load. The pending layer is not touched.
void confRegisterProp(const std::string& name, ConfPropType type, const std::string& defaultValue,
    bool hostOnly, bool deprecated)
{
    ConfStore& s = confStore();
    // The mutex is recursive, which lets confInitPropDir call this while it already holds the
    // lock.
    std::lock_guard lock(s.mutex);
    // Assignment replaces the whole entry, so a second registration of a name changes its type,
    // default and both flags together.
    s.globalDir[name] = ConfProp { type, defaultValue, hostOnly, deprecated };
    std::string key = kConfGlobalPrefix + name;
    // Commits erase by full key, so the prefixed form is stored. Registering the name again with
    // deprecated false resets the flag in the directory but does not take the key out of this set.
    if (deprecated)
        s.deprecatedKeys.insert(key);
    // The key is moved from here, so this has to stay the last use of it.
    s.committed[std::move(key)] = defaultValue;
}

// Enters an instance property in the directory only. A full key needs an instance name, which is
// not known here, so unlike confRegisterProp this writes no default to the committed layer and
// adds nothing to deprecatedKeys; the deprecated flag lives in the entry alone.
void confRegisterInstanceProp(const std::string& name, ConfPropType type, const std::string& defaultValue,
    bool hostOnly, bool deprecated)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    s.instanceDir[name] = ConfProp { type, defaultValue, hostOnly, deprecated };
}

// Registers the built-in tables through the same two functions that serve single properties.
// Because confRegisterProp overwrites committed values, a call after a load sets the built-in
// global keys back to their defaults, so it belongs before the load.
void confInitPropDir(bool withInstanceProps)
{
    ConfStore& s = confStore();
    // Held across both loops so that another thread taking the mutex finds the tables either not
    // yet entered or complete. Each registration locks again on the same thread, which would
    // deadlock with a mutex that is not recursive.
    std::lock_guard lock(s.mutex);
    for (const ConfPropDef& p : kGlobalProps)
        confRegisterProp(p.name, p.type, p.defaultValue, p.hostOnly, false);
    // The instance directory is left as it is, not cleared, so entries from an earlier call stay.
    if (!withInstanceProps)
        return;
    for (const ConfPropDef& p : kInstanceProps)
        confRegisterInstanceProp(p.name, p.type, p.defaultValue, p.hostOnly, false);
}

// Finds the type of a bare property name, without prefix or instance. With the built-in tables,
// "dpi" as an instance name gives I32, while "dpi" as a global name gives None.
ConfPropType confGetPropType(const std::string& name, bool isInstance)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    // A miss among the instance properties is not final: the search goes on in the global
    // directory. So "country" with isInstance set still gives String. A name present in both
    // directories gets its instance type.
    if (isInstance) {
        auto it = s.instanceDir.find(name);
        if (it != s.instanceDir.end())
            return it->second.type;
    }
    auto it = s.globalDir.find(name);
    // None is the answer for an unknown name; nothing is logged, unlike in confValidateProp.
    return it != s.globalDir.end() ? it->second.type : ConfPropType::None;
}

// Checks a full key against the directories: the property has to exist, have exactly the given
// type and, unless allowDeprecated is set, not be deprecated. The first test that fails is logged
// and ends the check. "kbo.country" passes with String and fails with Bool. The value of the key
// is not looked at.
bool confValidateProp(const std::string& key, ConfPropType type, bool allowDeprecated)
{
    ConfStore& s = confStore();
    // The directories are rewritten by every load, so they are read under the
    // store mutex like everything else.
    std::lock_guard lock(s.mutex);
    // Points into one of the maps, so it may be used only while the lock above is held; a
    // registration on another thread could otherwise change the entry during the read.
    const ConfProp* prop = nullptr;
    // This test has to come first. An instance key also starts with the global prefix, so with the
    // branches swapped "kbo.instance.A.dpi" would be looked up as the global name "instance.A.dpi"
    // and refused.
    if (confIsInstanceKey(key)) {
        // Only the property part is searched for: "kbo.instance.A.dpi" looks up "dpi", and whether
        // instance A exists is not checked. A key with no "." after the instance name comes back
        // whole as the name and matches no built-in row.
        auto it = s.instanceDir.find(confSplitInstanceKey(key).name);
        // There is no fall back to the global directory here, unlike in confGetPropType:
        // "kbo.instance.A.country" is refused although that function would give String for
        // "country".
        if (it == s.instanceDir.end()) {
            XLOGE(XLOG_MOD_CONF, "{} prop not found in iprop dir", xlogEscape(key));
            return false;
        }
        // No widening between number types: "dpi" is I32, so asking for it as I64 fails.
        if (it->second.type != type) {
            XLOGE(XLOG_MOD_CONF, "{} type of the iprop is not matching", xlogEscape(key));
            return false;
        }
        prop = &it->second;
    } else if (key.starts_with(kConfGlobalPrefix)) {
        // The 4 is the length of "kbo." and has to change together with kConfGlobalPrefix. The
        // starts_with test ensures that the key is at least that long, so substr cannot throw; a
        // bare "kbo." yields an empty name, which no built-in row has. The view is searched
        // directly, without building a string.
        auto it = s.globalDir.find(std::string_view(key).substr(4));
        if (it == s.globalDir.end()) {
            XLOGE(XLOG_MOD_CONF, "{} prop not found in prop dir", xlogEscape(key));
            return false;
        }
        if (it->second.type != type) {
            XLOGE(XLOG_MOD_CONF, "{} type of the prop is not matching", xlogEscape(key));
            return false;
        }
        prop = &it->second;
    } else {
        // Keys outside the prefix belong to neither directory and are reported like an unknown
        // global name.
        XLOGE(XLOG_MOD_CONF, "{} prop not found in prop dir", xlogEscape(key));
        return false;
    }
    // Every path that found no entry has returned, so prop is not null here. The caller's
    // parameter decides, not the field of the same name in the store.
    if (prop->deprecated && !allowDeprecated) {
        XLOGE(XLOG_MOD_CONF, "{}: Deprecated conf {}", __func__, xlogEscape(key));
        return false;
    }
    return true;
}

// Returns a copy taken under the lock, so the caller can walk it without holding the mutex, and
// changes to it do not reach the store.
std::map<std::string, ConfProp> confGetPropDir(bool isInstance)
{
    ConfStore& s = confStore();
    std::lock_guard lock(s.mutex);
    const ConfPropMap& dir = isInstance ? s.instanceDir : s.globalDir;
    // Built from a range because the result type uses the default comparator and ConfPropMap uses
    // std::less<>; they are different types, so the map cannot be copied directly.
    return { dir.begin(), dir.end() };
}

// Does for the global table what registering each row again would do, but searches the committed
// layer with a moving hint and writes a directory entry only if it is missing or differs.
// Properties registered under other names keep their directory entries but get no committed
// default here.
void confSeedGlobalDefaults(ConfStore& s)
{
    // The table in key order, built once.
    static const std::vector<const ConfPropDef*> sorted = [] {
        // Pointers suffice because the table has static storage and outlives the vector. The
        // language makes the first call build this exactly once even if threads race, so it needs
        // no lock of its own.
        std::vector<const ConfPropDef*> v;
        for (const ConfPropDef& p : kGlobalProps)
            v.push_back(&p);
        // Compares the text; comparing the pointers would sort by address. The order is bytewise
        // like that of the maps, so "mim.max_fps" comes before "mim_win_x" because "." is below
        // "_". The prefix is the same for each key, so sorting bare names also sorts full keys.
        std::sort(v.begin(), v.end(), [](const ConfPropDef* a, const ConfPropDef* b) {
            return std::string_view(a->name) < std::string_view(b->name);
        });
        return v;
    }();
    std::lock_guard lock(s.mutex);
    // The directory keeps its entries; only one registered over a built-in
    // name since the last load is set back, as registering again would.
    auto hint = s.committed.end();
    // In an empty map each key sorts after all those before it, so the starting hint, end(), is
    // right for the first insertion.
    for (const ConfPropDef* p : sorted) {
        // Gives either the entry itself or the position where the name belongs, so one search
        // serves both the test and the insertion.
        auto dir = s.globalDir.lower_bound(p->name);
        // The entry as the table defines it, used for comparing, for replacing and as the source
        // of the default below.
        const ConfProp builtin { p->type, p->defaultValue, p->hostOnly, false };
        if (dir == s.globalDir.end() || dir->first != p->name)
            dir = s.globalDir.emplace_hint(dir, p->name, builtin);
        else if (dir->second.type != builtin.type || dir->second.defaultValue != builtin.defaultValue
            || dir->second.hostOnly != builtin.hostOnly || dir->second.deprecated)
            dir->second = builtin;
        // Assigns even if the key exists, so a leftover value would be replaced by the default.
        // File values therefore have to be loaded after this call, not before.
        hint = s.committed.insert_or_assign(
            hint, kConfGlobalPrefix + std::string(p->name), builtin.defaultValue);
        // A hint names the element before which to insert. After "kbo.campaign_hash" the next key
        // is "kbo.campaign_name", which belongs behind it, so the hint steps past the new element,
        // here to end(). Without the step the result would be the same, but the hint would be
        // wrong and each insertion would need a search.
        ++hint;
    }
}
