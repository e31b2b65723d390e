// The built-in property directory and key validation.
#include "ConfTestUtil.h"

namespace {

using T = ConfPropType;

class ConfPropDirTest : public ConfTest { };

struct DirRow {
    const char* name;
    T type;
    const char* defaultValue;
    bool hostOnly;
};

// The global properties, key "kbo." + name, in registration order.
const DirRow kDirGlobalRows[] = {
    { "kestrabox_account_id", T::String, "", false },
    { "kestrabox_cdn_url", T::String, "", false },
    { "kestrabox_cloud_url", T::String, "", false },
    { "kestrabox_cloud_url2", T::String, "", false },
    { "kestrabox_eb_url", T::String, "", false },
    { "campaign_hash", T::String, "", false },
    { "campaign_name", T::String, "", true },
    { "country", T::String, "", false },
    { "create_desktop_shortcuts", T::Bool, "1", true },
    { "crosshair_onboarding_popup_shown", T::Bool, "0", true },
    { "enable_kbx_app_shortcuts", T::Bool, "0", true },
    { "custom_cursor_enabled", T::Bool, "1", true },
    { "custom_resolutions", T::List, "", true },
    { "dns_server", T::String, "", false },
    { "dns_server2", T::String, "", false },
    { "enable_adb_access", T::Bool, "0", false },
    { "enable_adb_remote_access", T::Bool, "0", false },
    { "enable_discord_integration", T::Bool, "1", true },
    { "enable_esc_fullscreen", T::Bool, "1", false },
    { "enable_esc_mousecursor", T::Bool, "1", false },
    { "enable_gamepad_detection", T::Bool, "1", false },
    { "enable_gamepad_vibration", T::Bool, "1", false },
    { "enable_image_detection", T::Bool, "1", false },
    { "enable_mem_dedup", T::Bool, "1", false },
    { "enable_native_gamepad", T::I32, "2", false },
    { "enable_navigationbar", T::Bool, "0", false },
    { "enable_statusbar", T::Bool, "1", false },
    { "feedback_popup_ignored_apps", T::List, "", true },
    { "fixed_window_size", T::Bool, "0", true },
    { "force_raw_mode", T::Bool, "0", false },
    { "fullscreen_blurb_shown", T::Bool, "0", true },
    { "gamepad_editing_onboarding_done", T::Bool, "0", true },
    { "guid", T::String, "", false },
    { "install_id", T::String, "", false },
    { "installed_images", T::List, "", false },
    { "key_controls_overlay_enabled", T::Bool, "1", true },
    { "key_controls_overlay_opacity", T::I32, "80", true },
    { "locale", T::String, "", false },
    { "log_levels", T::String, "*:I", false },
    { "machine_id", T::String, "", false },
    { "media_folder", T::String, "", true },
    { "mem_opt_mode", T::String, "0", false },
    { "mem_pcd_enabled", T::Bool, "1", false },
    { "mem_pcd_pclimit", T::I32, "40", false },
    { "mem_pcr_enabled", T::Bool, "0", false },
    { "mem_pcr_pclimit", T::I32, "48", false },
    { "mem_swap_enabled", T::Bool, "0", false },
    { "microphone_device", T::String, "", true },
    { "mute_all_instances", T::Bool, "0", false },
    { "next_vm_id", T::I32, "1", false },
    { "prefer_dedicated_gpu", T::Bool, "0", false },
    { "qt_renderer", T::String, "", false },
    { "raw_incompatible_cpu", T::Bool, "0", true },
    { "shared_folders", T::List, "Documents,Pictures,DoduzOvozoz,KboSharedFolder", false },
    { "show_camera_detection_message", T::Bool, "1", true },
    { "show_gamepad_detection_message", T::Bool, "1", true },
    { "show_kbx_launch_intro_popup", T::Bool, "1", true },
    { "show_macro_delete_warning", T::Bool, "1", true },
    { "show_schedule_macro_delete_warning", T::Bool, "1", true },
    { "show_macro_folder_delete_warning", T::Bool, "1", true },
    { "show_raw_mode_warning", T::Bool, "1", true },
    { "show_scheme_delete_warning", T::Bool, "1", true },
    { "speaker_device", T::String, "", true },
    { "startup_macro", T::String, "", false },
    { "version_machine_id", T::String, "", false },
    { "mim_win_screen", T::String, "", false },
    { "mim_win_x", T::I32, "-1", false },
    { "mim_win_y", T::I32, "-1", false },
    { "mim_win_height", T::I32, "-1", false },
    { "usage_stats_interval", T::I32, "0", true },
    { "host_user_agent", T::String, "Windows NT 10.0; Win64; x64", false },
    { "fresh_cpu_core", T::I32, "", false },
    { "fresh_cpu_ram", T::I32, "", false },
    { "image_dump_pkg", T::String, "", false },
    { "sso_host_env", T::String, "prod", false },
    { "enable_sigin_gamelaunch", T::Bool, "0", false },
    { "launcher_guid", T::String, "", false },
    { "launcher_version", T::String, "", false },
    { "enable_programmatic_ads", T::Bool, "1", true },
    { "install_date", T::String, "", false },
    { "ui_scale_factor", T::String, "1.00", true },
    { "show_charger_warning", T::Bool, "1", true },
    { "charger_warning_last_display_time", T::String, "", true },
    { "stop_macro_on_home_blurb_shown", T::Bool, "0", true },
    { "refresh_token", T::String, "", true },
    { "token", T::String, "", true },
    { "channel_handle", T::String, "", true },
    { "zintra_username", T::String, "", true },
    { "zintra_email", T::String, "", true },
    { "zintra_signin_completed", T::Bool, "0", true },
    { "feature.macros", T::Bool, "1", true },
    { "feature.rooting", T::Bool, "0", true },
    { "feature.quicklaunch", T::Bool, "0", true },
    { "feature.usage_stats", T::Bool, "1", true },
    { "feature.kestraboxX", T::Bool, "1", true },
    { "feature.show_cloud_instance", T::Bool, "0", false },
    { "feature.clipwright", T::Bool, "0", false },
    { "feature.app_install_stats", T::Bool, "1", false },
    { "feature.programmatic_ads", T::Bool, "0", true },
    { "feature.show_programmatic_ads_preference", T::Bool, "1", true },
    { "feature.send_programmatic_ads_boot_stats", T::Bool, "0", true },
    { "feature.send_programmatic_ads_fill_stats", T::Bool, "0", true },
    { "feature.send_programmatic_ads_click_stats", T::Bool, "0", true },
    { "feature.show_quest_icon", T::Bool, "0", true },
    { "feature.force_grm_brotli_compression", T::Bool, "0", true },
    { "feature.send_notification_stats", T::Bool, "1", true },
    { "feature.auto_upload_zintra_moments", T::Bool, "1", true },
    { "mim.batch_operation_interval", T::I32, "2000", true },
    { "mim.instance_arrangement_layout", T::String, "grid", true },
    { "mim.instance_sort_option", T::String, "name", true },
    { "mim.instances_per_row", T::I32, "2", true },
    { "mim.max_fps", T::I32, "60", true },
    { "mim.delete_instance_in_folder_warning", T::Bool, "1", true },
    { "mim.delete_folder_warning", T::Bool, "1", true },
    { "shortcut.airplane_mode", T::String, "Ctrl + Shift + H", true },
    { "shortcut.boss_key", T::String, "Ctrl + Shift + X", true },
    { "shortcut.decrease_volume", T::String, "Ctrl + Shift + Down", true },
    { "shortcut.enable_disable_game_controls", T::String, "Ctrl + Shift + F10", true },
    { "shortcut.go_back", T::String, "Ctrl + Shift + 2", true },
    { "shortcut.go_home", T::String, "Ctrl + Shift + 1", true },
    { "shortcut.increase_volume", T::String, "Ctrl + Shift + Up", true },
    { "shortcut.install_apk", T::String, "Ctrl + Shift + B", true },
    { "shortcut.mute_unmute", T::String, "Ctrl + Shift + M", true },
    { "shortcut.open_controls_editor", T::String, "Ctrl + Shift + A", true },
    { "shortcut.open_location_provider", T::String, "Ctrl + Shift + K", true },
    { "shortcut.open_macro_recorder", T::String, "Ctrl + Shift + 7", true },
    { "shortcut.open_media_folder", T::String, "Ctrl + Shift + 6", true },
    { "shortcut.open_mim", T::String, "Ctrl + Shift + 8", true },
    { "shortcut.open_recent_apps", T::String, "Ctrl + Shift + 5", true },
    { "shortcut.open_settings", T::String, "Ctrl + Shift + I", true },
    { "shortcut.open_sync_operations", T::String, "Ctrl + Shift + 9", true },
    { "shortcut.play_pause_sync_operations", T::String, "Ctrl + Shift + P", true },
    { "shortcut.pause_play_macros", T::String, "Ctrl + Shift + U", true },
    { "shortcut.rotate", T::String, "Ctrl + Shift + 4", true },
    { "shortcut.screen_translate", T::String, "Ctrl + Shift + L", true },
    { "shortcut.shake", T::String, "Ctrl + Shift + 3", true },
    { "shortcut.show_hide_on_screen_controls", T::String, "Ctrl + Shift + F6", true },
    { "shortcut.take_screenshot", T::String, "Ctrl + Shift + S", true },
    { "shortcut.toggle_eco_mode", T::String, "Ctrl + Shift + F", true },
    { "shortcut.toggle_fullscreen", T::String, "F11", true },
    { "shortcut.toggle_mouse_cursor_lock", T::String, "Ctrl + Shift + F8", true },
    { "shortcut.trim_memory", T::String, "Ctrl + Shift + T", true },
    { "shortcut.record_screen", T::String, "Ctrl + Shift + R", true },
    { "shortcut.record_moment", T::String, "Ctrl + M", true },
    { "status.hypervisor", T::String, "", false },
    { "status.imap_schema_version", T::I32, "", false },
    { "status.raw_mode", T::Bool, "0", false },
    { "status.ssse3_available", T::Bool, "0", false },
    { "status.sse4_available", T::Bool, "0", false },
};

// The instance properties, key "kbo.instance." + instance + "." + name.
const DirRow kDirInstanceRows[] = {
    { "abi_list", T::List, "", false },
    { "adb_port", T::I32, "5555", false },
    { "airplane_mode_active", T::Bool, "0", false },
    { "airplane_mode_active_time", T::String, "", true },
    { "android_google_ad_id", T::String, "", false },
    { "android_id", T::String, "", false },
    { "astc_decoding_mode", T::String, "software", true },
    { "boot_duration", T::I32, "-1", false },
    { "cpus", T::I32, "", false },
    { "custom_resolution_selected", T::Bool, "0", true },
    { "device_carrier_code", T::String, "", false },
    { "device_country_code", T::String, "", false },
    { "device_custom_brand", T::String, "", false },
    { "device_custom_manufacturer", T::String, "", false },
    { "device_custom_model", T::String, "", false },
    { "device_profile_code", T::String, "", false },
    { "display_name", T::String, "KestraBox", true },
    { "dpi", T::I32, "240", false },
    { "eco_mode_max_fps", T::I32, "5", true },
    { "enable_fps_display", T::Bool, "0", false },
    { "enable_fullscreen_all_apps", T::Bool, "0", false },
    { "enable_high_fps", T::Bool, "0", false },
    { "enable_logcat_redirection", T::Bool, "0", false },
    { "enable_root_access", T::Bool, "0", false },
    { "enable_vsync", T::Bool, "0", false },
    { "fb_height", T::I32, "", false },
    { "fb_width", T::I32, "", false },
    { "game_controls_enabled", T::Bool, "1", false },
    { "gl_win_height", T::I32, "-1", false },
    { "gl_win_screen", T::String, "", false },
    { "gl_win_x", T::I32, "0", false },
    { "gl_win_y", T::I32, "0", false },
    { "google_login_popup_shown", T::Bool, "0", false },
    { "graphics_engine", T::String, "", false },
    { "graphics_renderer", T::String, "", false },
    { "grm_ignored_rules", T::List, "", true },
    { "libc_mem_allocator", T::String, "", false },
    { "macro_win_screen", T::String, "", true },
    { "macro_win_x", T::I32, "-1", true },
    { "macro_win_y", T::I32, "-1", true },
    { "macro_win_height", T::I32, "-1", true },
    { "max_fps", T::I32, "60", false },
    { "pin_to_top", T::Bool, "0", false },
    { "ram", T::I32, "", false },
    { "show_sidebar", T::Bool, "1", true },
    { "enable_notifications", T::Bool, "1", false },
    { "autohide_notifications", T::Bool, "0", false },
    { "android_sound_while_tapping", T::Bool, "1", false },
    { "app_launch_count", T::I32, "0", false },
    { "launch_date", T::String, "", false },
    { "ads_display_time", T::String, "", false },
    { "google_account_logins", T::List, "", true },
    { "first_boot", T::Bool, "1", false },
    { "vulkan_supported", T::Bool, "0", true },
    { "status.adb_port", T::I32, "", false },
    { "status.ip_addr_prefix_len", T::I64, "24", false },
    { "status.ip_gateway_addr", T::String, "10.0.2.2", false },
    { "status.ip_guest_addr", T::String, "10.0.2.15", false },
    { "camera_device", T::String, "", true },
    { "status.session_id", T::I64, "0", false },
};

// Every row of both tables, and nothing else: a changed type, default or
// host-only flag of any one property shows.
TEST_F(ConfPropDirTest, TheBuiltInDirectoryHoldsEveryRowOfBothTables)
{
    confInitPropDir(true);
    const struct {
        bool isInstance;
        const DirRow* begin;
        const DirRow* end;
        size_t count;
    } tables[] = {
        { false, std::begin(kDirGlobalRows), std::end(kDirGlobalRows), 149 },
        { true, std::begin(kDirInstanceRows), std::end(kDirInstanceRows), 60 },
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.isInstance ? "instance" : "global");
        const auto dir = confGetPropDir(t.isInstance);
        ASSERT_EQ(static_cast<size_t>(t.end - t.begin), t.count);
        EXPECT_EQ(dir.size(), t.count);
        for (const DirRow* r = t.begin; r != t.end; ++r) {
            SCOPED_TRACE(r->name);
            const auto it = dir.find(r->name);
            ASSERT_NE(it, dir.end());
            EXPECT_EQ(it->second.type, r->type);
            EXPECT_EQ(it->second.defaultValue, r->defaultValue);
            EXPECT_EQ(it->second.hostOnly, r->hostOnly);
            EXPECT_FALSE(it->second.deprecated);
        }
    }
}

TEST_F(ConfPropDirTest, GlobalRegistrationSeedsCommittedDefaults)
{
    ASSERT_EQ(initWith(""), 0);
    EXPECT_EQ(confGetString("kbo.host_user_agent"), "Windows NT 10.0; Win64; x64");
    EXPECT_EQ(confGetI32("kbo.mim.max_fps"), 60);
    EXPECT_FALSE(confIsModified());

    // Registering again replaces the entry and resets the committed value.
    confRegisterProp("mim.max_fps", T::String, "30", true, false);
    EXPECT_EQ(confGetPropType("mim.max_fps", false), T::String);
    EXPECT_EQ(confGetString("kbo.mim.max_fps"), "30");

    // Instance properties seed nothing until an instance exists.
    EXPECT_TRUE(confGetInstanceNames().empty());
}

TEST_F(ConfPropDirTest, PropType)
{
    confInitPropDir(true);
    EXPECT_EQ(confGetPropType("dpi", false), T::None);
    EXPECT_EQ(confGetPropType("dpi", true), T::I32);
    EXPECT_EQ(confGetPropType("country", true), T::String); // falls back to the global directory
    EXPECT_EQ(confGetPropType("status.session_id", true), T::I64);
    EXPECT_EQ(confGetPropType("nope", true), T::None);
}

TEST_F(ConfPropDirTest, Validation)
{
    confInitPropDir(true);
    confRegisterProp("old_global", T::String, "x", false, true);
    const struct {
        const char* key;
        T type;
        bool allowDeprecated;
        const char* error; // nullptr: accepted
    } cases[] = {
        { "kbo.country", T::String, false, nullptr },
        { "kbo.feature.macros", T::Bool, false, nullptr },
        { "kbo.instance.Pie64.dpi", T::I32, false, nullptr },
        { "kbo.instance.Pie64.status.session_id", T::I64, false, nullptr },
        { "kbo.instance..dpi", T::I32, false, nullptr },
        { "kbo.country", T::Bool, false, "kbo.country type of the prop is not matching" },
        { "kbo.mim.max_fps", T::I64, false, "kbo.mim.max_fps type of the prop is not matching" },
        { "kbo.instance.Pie64.status.session_id", T::I32, false,
            "kbo.instance.Pie64.status.session_id type of the iprop is not matching" },
        { "kbo.instance.Pie64", T::I32, false, "kbo.instance.Pie64 prop not found in iprop dir" },
        { "kbo.instance.", T::String, false, "kbo.instance. prop not found in iprop dir" },
        { "kbo.dpi", T::I32, false, "kbo.dpi prop not found in prop dir" },
        { "kbo", T::String, false, "kbo prop not found in prop dir" },
        { "", T::String, false, " prop not found in prop dir" },
        { "KBO.country", T::String, false, "KBO.country prop not found in prop dir" },
        { "other.country", T::String, false, "other.country prop not found in prop dir" },
        { "kbo.old_global", T::String, false, "confValidateProp: Deprecated conf kbo.old_global" },
        { "kbo.old_global", T::String, true, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        XplTestLog::clear();
        EXPECT_EQ(confValidateProp(c.key, c.type, c.allowDeprecated), c.error == nullptr);
        const auto lines = XplTestLog::lines();
        if (c.error) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, XLOG_LEVEL_E);
            EXPECT_EQ(lines[0].text, c.error);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

} // namespace
