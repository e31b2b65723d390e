// The built-in property directory and key validation.
#include "ConfTestUtil.h"

namespace {

using T = ConfPropType;

class ConfPropDirTest : public ConfTest { };

TEST_F(ConfPropDirTest, BuiltInDirectoryCountsAndRows)
{
    confInitPropDir(true);
    const auto global = confGetPropDir(false);
    const auto instance = confGetPropDir(true);
    EXPECT_EQ(global.size(), 149u);
    EXPECT_EQ(instance.size(), 60u);

    // Rows picked across both tables: first and last, every type, the
    // misspelt name, defaults with blanks, commas and signs, dotted names.
    const struct {
        const char* name;
        bool isInstance;
        T type;
        const char* defaultValue;
        bool hostOnly;
    } rows[] = {
        { "kestrabox_account_id", false, T::String, "", false },
        { "campaign_name", false, T::String, "", true },
        { "custom_resolutions", false, T::List, "", true },
        { "enable_native_gamepad", false, T::I32, "2", false },
        { "log_levels", false, T::String, "*:I", false },
        { "mem_opt_mode", false, T::String, "0", false },
        { "shared_folders", false, T::List, "Documents,Pictures,DoduzOvozoz,KboSharedFolder", false },
        { "mim_win_x", false, T::I32, "-1", false },
        { "host_user_agent", false, T::String, "Windows NT 10.0; Win64; x64", false },
        { "fresh_cpu_core", false, T::I32, "", false },
        { "enable_sigin_gamelaunch", false, T::Bool, "0", false },
        { "ui_scale_factor", false, T::String, "1.00", true },
        { "refresh_token", false, T::String, "", true },
        { "feature.kestraboxX", false, T::Bool, "1", true },
        { "feature.show_cloud_instance", false, T::Bool, "0", false },
        { "mim.instance_arrangement_layout", false, T::String, "grid", true },
        { "shortcut.toggle_fullscreen", false, T::String, "F11", true },
        { "shortcut.record_moment", false, T::String, "Ctrl + M", true },
        { "status.imap_schema_version", false, T::I32, "", false },
        { "status.sse4_available", false, T::Bool, "0", false },
        { "abi_list", true, T::List, "", false },
        { "adb_port", true, T::I32, "5555", false },
        { "astc_decoding_mode", true, T::String, "software", true },
        { "display_name", true, T::String, "KestraBox", true },
        { "dpi", true, T::I32, "240", false },
        { "grm_ignored_rules", true, T::List, "", true },
        { "status.ip_addr_prefix_len", true, T::I64, "24", false },
        { "status.ip_gateway_addr", true, T::String, "10.0.2.2", false },
        { "camera_device", true, T::String, "", true },
        { "status.session_id", true, T::I64, "0", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto& dir = r.isInstance ? instance : global;
        auto it = dir.find(r.name);
        ASSERT_NE(it, dir.end());
        EXPECT_EQ(it->second.type, r.type);
        EXPECT_EQ(it->second.defaultValue, r.defaultValue);
        EXPECT_EQ(it->second.hostOnly, r.hostOnly);
        EXPECT_FALSE(it->second.deprecated);
    }

    // Host-only counts of the two tables.
    auto hostOnly = [](const std::map<std::string, ConfProp>& dir) {
        int n = 0;
        for (const auto& [name, prop] : dir)
            n += prop.hostOnly;
        return n;
    };
    EXPECT_EQ(hostOnly(global), 88);
    EXPECT_EQ(hostOnly(instance), 14);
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
