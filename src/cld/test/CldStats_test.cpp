// The statistics senders as the local cloud receives them: path, headers,
// the query set first and the event's items after it, gates, optional
// items, Base64 values; the three senders of their own form; the bound on
// statistics in flight.
#include "CldTestEnv.h"

#include "cld/CldStats.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Names the builder whose items a sender's body has to start with. A row of the sender table picks
// a value, and set() maps it to cldNewClientQuery, cldNewPlayerQuery or cldNewLauncherQuery. A new
// value needs a branch there, because the last branch of that conditional takes whatever is
// neither Client nor Player.
enum class Set { Client, Player, Launcher };

// Fixture for the statistics tests. It adds the settings the senders depend on to the shared cloud
// environment, and supplies the two halves of a comparison: next() fetches what arrived, set()
// computes the leading items that should have arrived.
class CldStatsTest : public CldEnv {
protected:
    void SetUp() override
    {
        // The base goes first, so the settings below are laid over whatever it prepares and are in
        // force when the test body starts.
        CldEnv::SetUp();
        // With this gate and the next one off, the notification sender and the V2 install sender
        // return -1 and nothing goes out. AGateThatIsOffSendsNothing switches both back off to
        // show that.
        confSetBool("kbo.feature.send_notification_stats", true);
        confSetBool("kbo.feature.app_install_stats", true);
        // The boot rows count on this setting: with it on they expect arg1 to be "engine_mode_raw"
        // for vm_started and for the engine's events.
        confSetBool("kbo.status.raw_mode", true);
    }

    // The one request that arrives next (the record is emptied after it).
    CloudRequest next()
    {
        // The order matters. First a request has to arrive, then the client has to become idle,
        // and then the record is read. A surplus request sent along with the expected one thus has
        // time to land and to break the size check below. Clearing afterwards lets the following
        // call start from an empty record.
        EXPECT_TRUE(cloud_.waitForRequests(1));
        EXPECT_TRUE(cldTestWaitIdle());
        std::vector<CloudRequest> got = cloud_.requests();
        cloud_.clearRequests();
        EXPECT_EQ(got.size(), 1u);
        // GoogleTest's ASSERT macros work only in functions returning void, so the checks above do
        // not leave this one. With nothing received, a default CloudRequest is handed back instead
        // of indexing an empty vector, and the caller's own checks then fail with readable output.
        return got.empty() ? CloudRequest {} : got[0];
    }

    // The items of a query set as the client builds it now, less the removed ones.
    static CloudFields set(Set which, std::initializer_list<const char*> removed = {})
    {
        // The builders hand over a raw pointer, which the unique_ptr deletes. The set is built
        // from the settings at the moment of this call, so a test must not change settings between
        // sending and calling set(), or the two sides differ for no fault of the sender.
        std::unique_ptr<QUrlQuery> q(which == Set::Client ? cldNewClientQuery()
                : which == Set::Player                    ? cldNewPlayerQuery()
                                                          : cldNewLauncherQuery());
        // removeQueryItem takes out the first pair with that key and does nothing when the key is
        // absent, so a misspelt key in a row shows up later as a size mismatch.
        for (const char* key : removed)
            q->removeQueryItem(key);
        CloudFields out;
        for (const auto& [k, v] : q->queryItems(QUrl::FullyDecoded))
            out.emplace_back(k.toStdString(), v.toStdString());
        return out;
    }
};

// Standard alphabet with padding, the form in which the app click, install and uninstall senders
// put their values: "41" becomes "NDE=". An empty string stays empty, which is why those rows
// write "" directly for items without a value.
std::string b64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

// "*" stands for a value the test does not fix (the time of sending).
constexpr char kAny[] = "*";

// Compares by position, so a swapped pair, a duplicate or an extra item fails even when the values
// as such are right. A failed ASSERT in here leaves this helper and not the test that called it,
// so a table loop goes on with its next row.
void expectItems(const CloudFields& got, const CloudFields& want)
{
    // Joins the keys for the failure message. With a missing or surplus item the two key lists
    // side by side show where the bodies part.
    const auto keys = [](const CloudFields& f) {
        std::string out;
        for (const auto& [k, v] : f)
            out += k + " ";
        return out;
    };
    // This has to stop the helper, because the loop below indexes got with want's positions and
    // would run past its end if got were shorter.
    ASSERT_EQ(got.size(), want.size()) << "got " << keys(got) << "\nwant " << keys(want);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "item " << i;
        // The key is checked before this, so a wildcard item still has to be present and in its
        // place. The comparison is by content, std::string against a C string, so an expected
        // value that really is "*" cannot be pinned here.
        if (want[i].second != kAny) {
            EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
        }
    }
}

// One row for each call: the loop at the end sends it, fetches the single request and compares the
// whole body. To cover a new sender, add a row. Arguments within a row are mostly different from
// one another, so that two values put into each other's items are noticed.
TEST_F(CldStatsTest, EverySenderPostsItsSetThenItsItemsToItsPath)
{
    // Taken from the running system and the build, so the usage, login and version items match on
    // whatever machine the test runs. The disk optimise row uses the wildcard for its os item
    // instead, and the rule behind that value is tested in ComputedValues.
    const std::string os = QSysInfo::prettyProductName().toStdString();
    const std::string v = CLD_PRODUCT_VERSION;
    const struct {
        // Shown by SCOPED_TRACE with each failure of the row, since the line number of a check in
        // the loop is the same for all rows.
        const char* what;
        // Held as a callable and not as a result, so that building the table sends nothing. The
        // requests go out one at a time in the loop, which next() needs in order to see exactly
        // one.
        std::function<int()> send;
        const char* path;
        // Whether the request has to carry the vmname header. False means it has to be absent, not
        // merely that it is not looked at. The x_oem header is expected in both cases.
        bool instanceHeaders;
        Set set;
        // Keys the sender takes out of the set, usually to send them again among its own items.
        // App click, for example, drops the plain email of the client set and appends a Base64
        // one. Left out of this list, such a key would be expected twice.
        std::initializer_list<const char*> removed;
        // What follows the set, in order. Values that the lambda does not pass, such as "spring",
        // "kvm", "gaid" or "a b&c", come from the test environment. The client boot rows show how
        // items depend on the op: "init" adds glMode and glRenderMode, "vm_started" adds arg1
        // instead, and "stop" has neither.
        CloudFields items;
    } cases[] = {
        { "airplane", [] { return cldSendAirplaneModeStats("com.p", "on"); }, "/qv_suite/miscellaneousstats",
            true, Set::Player, {},
            { { "tag", "sidebar_stats" }, { "event_type", "airplane_mode_changed" },
                { "sub_event_type", "on" }, { "app_pkg", "com.p" } } },
        { "orientation", [] { return cldSendOrientationChangedStats("com.p", "landscape", "portrait"); },
            "/qv_suite/miscellaneousstats", false, Set::Player, {},
            { { "tag", "sidebar_stats" }, { "event_type", "orientation_changed" },
                { "sub_event_type", "landscape" }, { "app_pkg", "com.p" }, { "arg1", "portrait" } } },
        { "crosshair", [] { return cldSendCrosshairStats("crosshair_enabled", "com.p", "a", ""); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_crosshairstats" }, { "event_type", "crosshair_enabled" },
                { "app_pkg", "com.p" }, { "arg1", "a" }, { "arg2", "" } } },
        { "misc without package",
            [] {
                // An empty package leaves no package item at all, while the empty values between
                // the first and the last are still sent as arg2 to arg7. The moments sender treats
                // its arguments differently: an empty one is left out of the body.
                return cldSendMiscStats("", "conf_stats", { "1", "", "", "", "", "", "", "8" });
            },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "conf_stats" }, { "arg1", "1" }, { "arg2", "" }, { "arg3", "" }, { "arg4", "" },
                { "arg5", "" }, { "arg6", "" }, { "arg7", "" }, { "arg8", "8" } } },
        { "gamepad", [] { return cldSendGamepadStats("Home", "A", "B"); }, "/qv_suite/miscellaneousstats",
            true, Set::Player, {},
            { { "tag", "gamepad_stats" }, { "arg1", "A" }, { "arg2", "gamepad_activity" }, { "arg3", "B" },
                { "arg4", "" }, { "arg5", "" }, { "arg6", "" }, { "arg7", "" }, { "arg8", "" },
                { "app_package", "Home" } } },
        { "macro shortcut", [] { return cldSendMacroShortcutStats("M", "pause", "Pie64", "com.p", true); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_macrostats" }, { "event_type", "pause" }, { "app_pkg", "com.p" },
                { "macro_name", "M" }, { "instance", "Pie64" }, { "arg1", "shortcut" } } },
        { "macro", [] { return cldSendMacroStats("schedule", "M", "Pie64", "x", "y"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_macrostats" }, { "event_type", "schedule" }, { "macro_name", "M" },
                { "instance", "Pie64" }, { "arg1", "x" }, { "arg2", "y" } } },
        { "macro play", [] { return cldSendMacroPlayStats("M", "Pie64", "com.p", "manual"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_play" }, { "app_pkg", "com.p" },
                { "macro_name", "M" }, { "instance", "Pie64" }, { "arg1", "manual" } } },
        { "macro event", [] { return cldSendMacroEventStats("tab", "2"); }, "/qv_suite/miscellaneousstats",
            true, Set::Player, {},
            { { "tag", "qvsuite_macrostats" }, { "event_type", "tab" }, { "arg1", "2" } } },
        { "macro stop on home", [] { return cldSendMacroStopOnHomeStats("M", "Pie64", "com.p", false); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_stop_on_home" }, { "app_pkg", "com.p" },
                { "macro_name", "M" }, { "instance", "Pie64" }, { "arg1", "false" } } },
        { "mini mode: no event_type", [] { return cldSendMiniModeStats("com.p", true); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "mini_mode_stats" }, { "app_pkg", "com.p" }, { "disable_pin_to_top", "true" } } },
        { "moments: empty arg1 left out",
            [] { return cldSendMomentsStats("moments_saved_button", "com.p", "", "b"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "moments" }, { "event_type", "moments_saved_button" }, { "app_package", "com.p" },
                { "arg2", "b" } } },
        { "moments: empty arg2 left out",
            [] { return cldSendMomentsStats("moments_uploaded", "com.p", "a", ""); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "moments" }, { "event_type", "moments_uploaded" }, { "app_package", "com.p" },
                { "arg1", "a" } } },
        { "notification: default headers",
            [] { return cldSendNotificationStats("e", "com.p", "7", "", "z"); },
            "/qv_suite/miscellaneousstats", false, Set::Player, {},
            { { "tag", "qvsuite_zq5notificationstats" }, { "event_type", "e" }, { "package_name", "com.p" },
                { "promotion_id", "7" }, { "arg1", "" }, { "arg2", "z" } } },
        { "onboarding", [] { return cldSendGameOnboardingStats("onboarding_shown", "ob1", "show"); },
            "/qv_suite/miscellaneousstats", false, Set::Player, {},
            { { "tag", "game_onboarding" }, { "event_type", "onboarding_shown" }, { "onboarding_id", "ob1" },
                { "onboarding_action", "show" } } },
        { "popup", [] { return cldSendPopupStats("t", "e", "com.p", "https://x/?a=1&b", "&"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "popup_stats" }, { "popup_type", "t" }, { "event_type", "e" }, { "app_pkg", "com.p" },
                { "popup_url", "https://x/?a=1&b" }, { "arg1", "&" } } },
        { "quest button", [] { return cldSendQuestButtonClickedStats("zq5_quest_topbar_icon_clicked"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "quest_button_clicked" }, { "event_type", "zq5_quest_topbar_icon_clicked" } } },
        { "sync", [] { return cldSendSyncStats("com.p", "Pie64", "Pie64_1,Pie64_2"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "qvsuite_syncstats" }, { "event_type", "sync_start" }, { "app_pkg", "com.p" },
                { "source_instance", "Pie64" }, { "target_instances", "Pie64_1,Pie64_2" } } },
        { "mim folder", [] { return cldSendMimFolderStats("f"); }, "/qv_suite/miscellaneousstats", false,
            Set::Launcher, {},
            { { "tag", "qvsuite_mimstats" }, { "event_type", "mim_folder" }, { "arg1", "f" } } },
        { "mim: empty arg1",
            [] { return cldSendMimStats("e", "Pie64", "x64", "Pie64_2", "", "2", "3", "4"); },
            "/qv_suite/miscellaneousstats", false, Set::Launcher, {},
            { { "tag", "qvsuite_mimstats" }, { "event_type", "e" }, { "android_image", "Pie64" },
                { "instance_abi", "x64" }, { "instance", "Pie64_2" }, { "arg1", "multiinstancemanager" },
                { "arg2", "2" }, { "arg3", "3" }, { "arg4", "4" } } },
        { "disk optimise", [] { return cldSendDiskOptimiseStats("started", "vdi"); },
            "/qv_suite/miscellaneousstats", true, Set::Player, {},
            { { "tag", "disk_format_optimise" }, { "event_type", "disk_optimise_started" },
                { "old_disk_format", "vdi" }, { "os", kAny } } },
        { "camera",
            [] {
                // The seven values land in arg1 to arg7 in their order. This path has no tag item,
                // so the body goes straight from the set to event_type.
                return cldSendCameraStats("e", "s", "com.p", "41", { "1", "2", "3", "4", "5", "6", "7" });
            },
            "/qv_suite/camera_stats", false, Set::Player, {},
            { { "event_type", "e" }, { "sub_event_type", "s" }, { "app_package", "com.p" },
                { "app_versionCode", "41" }, { "arg1", "1" }, { "arg2", "2" }, { "arg3", "3" },
                { "arg4", "4" }, { "arg5", "5" }, { "arg6", "6" }, { "arg7", "7" } } },
        { "display ad", [] { return cldSendDisplayAdStats("e", "com.p", "1", "2", "3", "4"); },
            "/qv_suite/display_ad_stats", false, Set::Player, {},
            { { "event_type", "e" }, { "app_pkg", "com.p" }, { "arg1", "1" }, { "arg2", "2" },
                { "arg3", "3" }, { "arg4", "4" } } },
        { "setting",
            [] {
                // The package is the last argument and also the last item. The "5" stands in the
                // fifth value's place, and the three empty ones before it keep it at arg5 and are
                // sent as empty items.
                return cldSendSettingStats(
                    "game_settings", "full_screen_launch", "1", "", "", "", "5", "com.p");
            },
            "/qv_suite/setting_stats", false, Set::Player, {},
            { { "event_type", "game_settings" }, { "sub_event_type", "full_screen_launch" }, { "arg1", "1" },
                { "arg2", "" }, { "arg3", "" }, { "arg4", "" }, { "arg5", "5" },
                { "app_package", "com.p" } } },
        { "promotion click",
            [] {
                // The arguments are in the order of the items, and the source and the event type
                // are the caller's to choose. The exit variant below has them built in.
                return cldSendPromotionClickStats(
                    "exit", "#a", "click", "open", "2", "v", "9", "https://i", "L");
            },
            "/qv_suite/promotionstats", true, Set::Player, {},
            { { "source", "exit" }, { "hash_tags", "#a" }, { "event_type", "click" },
                { "promotion_action", "open" }, { "app_position", "2" }, { "promotion_action_value", "v" },
                { "promotion_type_id", "9" }, { "app_image_url", "https://i" }, { "app_label", "L" } } },
        { "exit promotion click",
            [] {
                // Two arguments fewer than the plain promotion click: the source "exit_popup" and
                // the event type "qv_suite_exit_popup" are filled in by the sender, and the body
                // otherwise has the same items in the same order.
                return cldSendExitPromotionClickStats("#a", "UserBrowser", "2", "v", "9", "https://i", "L");
            },
            "/qv_suite/promotionstats", true, Set::Player, {},
            { { "source", "exit_popup" }, { "hash_tags", "#a" }, { "event_type", "qv_suite_exit_popup" },
                { "promotion_action", "UserBrowser" }, { "app_position", "2" },
                { "promotion_action_value", "v" }, { "promotion_type_id", "9" },
                { "app_image_url", "https://i" }, { "app_label", "L" } } },
        { "ad promotion", [] { return cldSendAdPromotionStats("click", "9", "open", "v", "L", "com.p"); },
            "/qv_suite/promotionstats", false, Set::Player, {},
            { { "event_type", "click" }, { "promotion_action", "open" }, { "promotion_action_value", "v" },
                { "promotion_type_id", "9" }, { "app_label", "L" }, { "app_package", "com.p" } } },
        { "client boot init", [] { return cldSendClientBootStats("init", 1, 2, "x"); },
            "/zq3/stats/emulator_activity", true, Set::Client, {},
            { { "op", "init" }, { "status", "success" }, { "resolution", "2560x1080" },
                { "resolution_type", "ultrawide" }, { "cpu", "4" }, { "ram", "4096" }, { "gpu", kAny },
                { "hypervisor", "kvm" }, { "glMode", "1" }, { "glRenderMode", "2" }, { "arg2", "user_boot" },
                { "arg3", "x" } } },
        { "client boot vm_started", [] { return cldSendClientBootStats("vm_started", 1, 2, ""); },
            "/zq3/stats/emulator_activity", true, Set::Client, {},
            { { "op", "vm_started" }, { "status", "success" }, { "resolution", "2560x1080" },
                { "resolution_type", "ultrawide" }, { "cpu", "4" }, { "ram", "4096" }, { "gpu", kAny },
                { "hypervisor", "kvm" }, { "arg1", "engine_mode_raw" }, { "arg2", "user_boot" },
                { "arg3", "" } } },
        { "client boot other op", [] { return cldSendClientBootStats("stop", 1, 2, "x"); },
            "/zq3/stats/emulator_activity", true, Set::Client, {},
            { { "op", "stop" }, { "status", "success" }, { "resolution", "2560x1080" },
                { "resolution_type", "ultrawide" }, { "cpu", "4" }, { "ram", "4096" }, { "gpu", kAny },
                { "hypervisor", "kvm" }, { "arg2", "user_boot" }, { "arg3", "x" } } },
        { "engine boot vtx_state", [] { return cldSendEngineBootStats("vtx_state", "enabled", "success"); },
            "/zq3/stats/engine_activity", true, Set::Client, {},
            { { "op", "vtx_state" }, { "status", "success" }, { "arg1", "engine_mode_raw" },
                { "arg2", "user_boot" }, { "hypervisor", "kvm" }, { "arg3", "enabled" } } },
        { "engine boot vm_started: no arg3",
            [] { return cldSendEngineBootStats("vm_started", "x", "success"); }, "/zq3/stats/engine_activity",
            true, Set::Client, {},
            { { "op", "vm_started" }, { "status", "success" }, { "arg1", "engine_mode_raw" },
                { "arg2", "user_boot" }, { "hypervisor", "kvm" } } },
        { "app click without source", [] { return cldSendAppClickStats("Game", "com.p", 41, "", true); },
            "/stats/appclickstats", true, Set::Client, { "email" },
            { { "app_name", b64("Game") }, { "app_pkg", b64("com.p") }, { "app_ver", b64("41") },
                { "user_time", kAny }, { "app_type", b64("app") }, { "app_ver_name", "" },
                { "home_app_ver", b64("HomeVersionNotKnown") }, { "hypervisor", b64("kvm") },
                { "email", b64("me@example.org") } } },
        { "app click with source", [] { return cldSendAppClickStats("Game", "com.p", 41, "shortcut", true); },
            "/stats/appclickstats", true, Set::Client, { "email" },
            { { "app_name", b64("Game") }, { "app_pkg", b64("com.p") }, { "app_ver", b64("41") },
                { "user_time", kAny }, { "app_type", b64("app") }, { "app_ver_name", "" },
                { "home_app_ver", b64("HomeVersionNotKnown") }, { "hypervisor", b64("kvm") },
                { "source", b64("shortcut") }, { "arg1", b64("already_running") },
                { "email", b64("me@example.org") } } },
        { "app install",
            [] { return cldSendAppInstallStats("Game", "com.p", 41, "store", false, "at1", nullptr); },
            "/stats/appinstallstats", true, Set::Client, { "email", "utm_campaign", "client_ver" },
            { { "app_name", b64("Game") }, { "app_pkg", b64("com.p") }, { "app_ver", b64("41") },
                { "is_install", b64("true") }, { "is_update", b64("false") }, { "user_time", kAny },
                { "install_source", b64("store") }, { "apk_type", "" }, { "app_ver_name", "" },
                { "email", b64("me@example.org") }, { "utm_campaign", b64("spring") },
                { "client_ver", b64(v) }, { "hypervisor", b64("kvm") }, { "attempt_id", b64("at1") } } },
        { "app uninstall", [] { return cldSendAppUninstallStats("Game", "com.p", 41); },
            "/stats/appinstallstats", true, Set::Client, { "email", "utm_campaign", "client_ver" },
            { { "app_name", b64("Game") }, { "app_pkg", b64("com.p") }, { "app_ver", b64("41") },
                { "is_install", b64("false") }, { "is_update", b64("false") }, { "user_time", kAny },
                { "install_source", "" }, { "apk_type", "" }, { "app_ver_name", "" },
                { "hypervisor", b64("kvm") }, { "email", b64("me@example.org") },
                { "utm_campaign", b64("spring") }, { "client_ver", b64(v) } } },
        { "install v2",
            [] {
                // The member order of the struct is not the order of the items, so a change to
                // either needs care here. The eleventh member, "apk", goes out fourth as
                // app_install_type, and "drop" precedes "x" here but is sent well ahead of it. The
                // launcher items and campaign_name are not part of the struct.
                return cldSendAppInstallStatsV2({ "apk_install_start", "com.p", 41, "4.1", "Game", "drop",
                    "x", "at", "ok", "0", "apk", "a1" });
            },
            "/qv_suite/appinstall_stats_v2", true, Set::Player, {},
            { { "app_package", "com.p" }, { "app_versionCode", "41" }, { "app_versionName", "4.1" },
                { "app_install_type", "apk" }, { "source", "drop" }, { "event_type", "apk_install_start" },
                { "app_label", "Game" }, { "attempt_id", "at" }, { "event_status", "ok" },
                { "event_status_code", "0" }, { "source_extra_data", "x" }, { "launcher_version", "10.1" },
                { "launcher_guid", "lg" }, { "arg1", "a1" }, { "campaign_name", "spring" } } },
        { "usage", [] { return cldSendAppUsageStats("com.p", 120, 30, "app_playtime"); },
            "/qv_suite/send_usage_stats", true, Set::Player, {},
            { { "android_google_ad_id", "gaid" }, { "os", os }, { "campaign_name", "spring" },
                { "usage_report", cldUsageReport("com.p", 120, 30, "app_playtime") } } },
        { "kestrabox login", [] { return cldSendKestraboxLoginCompletedStats("who@example.org"); },
            "/zq3/stats/unified_install_stats", true, Set::Client, { "email" },
            { { "event", "kestrabox_login_completed" }, { "os", os }, { "email", "who@example.org" },
                { "hypervisor", "kvm" } } },
        { "google login", [] { return cldSendGoogleLoginCompletedStats("who@example.org"); },
            "/zq3/stats/unified_install_stats", true, Set::Client, { "email" },
            { { "event", "google_login_completed" }, { "os", os }, { "email", "who@example.org" },
                { "hypervisor", "kvm" } } },
        { "silent boot: the set's email stays", [] { return cldSendSilentBootShutdownStats(30); },
            "/zq3/stats/unified_install_stats", true, Set::Client, {},
            { { "event", "install_silentboot_shutdown_timer_expired" }, { "os", os }, { "duration", "30" },
                { "hypervisor", "kvm" } } },
        { "miscellaneous: empty arg2",
            [] {
                // Seven values fill arg2 to arg8, as arg1 is the sender's own: the same "a b&c"
                // that the quest report sends as guid. The empty first value is replaced by the
                // product version in arg2. The "3" then lands in arg3, the empty ones go out as
                // empty, and "8" ends in arg8.
                return cldSendMiscellaneousStats("settings", { "", "3", "", "", "", "", "8" }, "id");
            },
            "/stats/miscellaneousstats", true, Set::Client, {},
            { { "tag", "settings" }, { "arg1", "a b&c" }, { "arg2", v }, { "arg3", "3" }, { "arg4", "" },
                { "arg5", "" }, { "arg6", "" }, { "arg7", "" }, { "arg8", "8" }, { "attempt_id", "id" } } },
        { "boot promotion click", [] { return cldSendBootPromotionClickStats(R"({"a":1})", "u1"); },
            "/stats/miscellaneousstats", true, Set::Client, {},
            { { "tag", "BootPromotion" }, { "arg1", "a b&c" }, { "arg2", v }, { "arg3", R"({"a":1})" },
                { "arg4", "" }, { "arg5", "" }, { "arg6", "" }, { "arg7", "" }, { "arg8", "" },
                { "attempt_id", "u1" } } },
        { "custom resolution: default headers",
            [] { return cldSendCustomResolutionStats("1280x720", "Pie64"); }, "/stats/miscellaneousstats",
            false, Set::Client, {},
            { { "tag", "CustomResolution" }, { "arg1", "a b&c" }, { "arg2", "Display" },
                { "arg3", "1280x720" }, { "arg4", v }, { "arg5", "vyn" }, { "arg6", "AT" },
                { "arg7", "Pie64" } } },
        { "boot promotion impressions", [] { return cldSendBootPromotionStats(R"([{"id":1}])"); },
            "/zq4/stats/client_boot_promotion_stats", true, Set::Client, {},
            { { "campaign_json", R"({"campaign_name":"spring","exit_utm_campaign":"spring"})" },
                { "boot_banners", R"([{"id":1}])" } } },
    };
    // The rows run one after another against the same cloud, and next() empties the record each
    // time, so a request belongs to the row that sent it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A 0 says that the call was accepted, not that anything was delivered: a statistic
        // dropped at the bound and one answered with status 500 return 0 as well. Arrival is
        // proved by next(). A refusal ends the test here, since next() would otherwise wait for a
        // request that never comes.
        ASSERT_EQ(c.send(), 0);
        const CloudRequest r = next();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.hasHeader("vmname"), c.instanceHeaders);
        EXPECT_EQ(r.header("x_oem"), "vyn");
        // The expected body is the set less the removed keys, with the row's items appended. For
        // app uninstall, email, utm_campaign and client_ver leave the front and stand Base64 coded
        // at the end. A sender that kept the plain ones too would have three items more, and the
        // size check would catch it.
        CloudFields want = set(c.set, c.removed);
        want.insert(want.end(), c.items.begin(), c.items.end());
        expectItems(r.fields(), want);
    }
}

// A closed gate has to be visible to the caller as -1 and to the cloud as silence. Since silence
// cannot be waited for, a later request serves as the marker.
TEST_F(CldStatsTest, AGateThatIsOffSendsNothing)
{
    // Undoes what SetUp switched on. The raw mode setting plays no part here.
    confSetBool("kbo.feature.send_notification_stats", false);
    confSetBool("kbo.feature.app_install_stats", false);
    EXPECT_EQ(cldSendNotificationStats("e", "com.p", "7", "", ""), -1);
    EXPECT_EQ(cldSendAppInstallStatsV2({}), -1);
    // A request made after them is the first the cloud sees.
    ASSERT_EQ(cldSendQuestButtonClickedStats("after"), 0);
    // next() insists on one request, so a gated one that had slipped out would fail its count or
    // arrive in place of the marker. The last item is the marker's event_type, because the
    // sender's own items follow the set.
    EXPECT_EQ(next().fields().back().second, "after");
}

// Checks the helpers behind single items directly, at their limits, where a whole request would
// give just one sample.
TEST_F(CldStatsTest, ComputedValues)
{
    // resolution_type
    const struct {
        // The limit is a ratio of 2 to 1 and is not itself ultrawide: 2000x1000 is still
        // landscape, 2001x1000 is over it. 2560x1080 is about 2.37. A square counts as landscape,
        // so portrait needs a height greater than the width.
        int w, h;
        const char* type;
    } sizes[] = { { 2560, 1080, "ultrawide" }, { 1920, 1080, "landscape" }, { 1080, 1920, "portrait" },
        { 1000, 1000, "landscape" }, { 2000, 1000, "landscape" }, { 2001, 1000, "ultrawide" } };
    for (const auto& s : sizes)
        EXPECT_EQ(cldResolutionType(s.w, s.h), s.type) << s.w << "x" << s.h;
    // The disk optimisation's os item.
    const struct {
        // The version has to be three numeric parts, with 10.0 in front and a build of at least
        // 22000, to give "Windows 11". Build 19045 is too low, "10.0" has too few parts,
        // "10.0.22000.1" too many and "10.0.x" no number. Those all fall back to the name passed
        // as second argument.
        const char* version;
        const char* os;
    } versions[] = { { "10.0.22000", "Windows 11" }, { "10.0.22631", "Windows 11" },
        { "10.0.19045", "Pretty" }, { "6.3.9600", "Pretty" }, { "10.0", "Pretty" },
        { "10.0.22000.1", "Pretty" }, { "10.0.x", "Pretty" } };
    for (const auto& v : versions)
        EXPECT_EQ(cldDiskOptimiseOsName(v.version, "Pretty"), v.os) << v.version;
    // The usage report: indented JSON, members sorted by key.
    const std::string report = cldUsageReport("com.p", 120, 30, "app_playtime");
    // A line break is the sign of the indented form, as compact JSON of these values would have
    // none.
    EXPECT_NE(report.find('\n'), std::string::npos);
    const QJsonArray records = QJsonDocument::fromJson(QByteArray::fromStdString(report)).array();
    // Stops before records[0] is read. Text that does not parse gives an empty array, so this also
    // covers malformed JSON.
    ASSERT_EQ(records.size(), 1);
    // QJsonObject returns its keys sorted whatever the text looked like, so this proves which
    // members exist and that there are no others, but not their order in the report.
    EXPECT_EQ(records[0].toObject().keys(),
        (QStringList { "action_trigger", "app_package", "record_active_duration_secs",
            "record_inactive_duration_secs", "record_type" }));
    // The order is therefore checked in the text itself, here with the first and the last member.
    // The exact text further down pins the rest, along with the indent of four, the escaped
    // quotes, a negative duration passed through and the closing line break.
    EXPECT_LT(report.find("action_trigger"), report.find("record_type"));
    EXPECT_EQ(records[0]["record_active_duration_secs"].toInt(), 120);
    EXPECT_EQ(records[0]["record_type"].toString(), "app_usage");
    // The service reads this text: its bytes stay as they are.
    EXPECT_EQ(cldUsageReport("com.p", 120, -30, "say \"hi\""), R"([
    {
        "action_trigger": "say \"hi\"",
        "app_package": "com.p",
        "record_active_duration_secs": 120,
        "record_inactive_duration_secs": -30,
        "record_type": "app_usage"
    }
]
)");
}

TEST_F(CldStatsTest, JsonValuesStayValidWithQuotesInThem)
{
    // The campaign name ends up inside campaign_json, a JSON text within a form item. Pasted in
    // unescaped, its quotes would end the string early.
    confSetString("kbo.campaign_name", "say \"hi\"");
    ASSERT_EQ(cldSendBootPromotionStats("[]"), 0);
    const CloudRequest r = next();
    // campaign_json is the last item but one, followed by boot_banners. The parser throws on
    // invalid text, and at() throws when the index is out of range, so either case fails the test
    // without a check of its own.
    const auto campaign = boost::json::parse(r.fields().at(r.fields().size() - 2).second);
    EXPECT_EQ(campaign.at("campaign_name").as_string(), "say \"hi\"");
}

// The address itself goes out in full, as the login rows of the table show. This is about the log,
// where the first letter, three stars and the domain remain.
TEST_F(CldStatsTest, LoginSendersLogTheAddressMasked)
{
    cldSendKestraboxLoginCompletedStats("someone@example.org");
    cldSendGoogleLoginCompletedStats("other@example.org");
    // The log is read after both requests have arrived, so lines written while sending are covered
    // by the negative checks too, not just those written by the calls.
    ASSERT_TRUE(cloud_.waitForRequests(2));
    EXPECT_TRUE(XplTestLog::contains("Sending KestraBox Login Stats email : s***@example.org"));
    EXPECT_TRUE(XplTestLog::contains("Sending Google Login Stats email : o***@example.org"));
    EXPECT_FALSE(XplTestLog::contains("someone"));
    // Searched with the "@", since the bare word could turn up in an ordinary log line. The masked
    // form "o***@" does not match it.
    EXPECT_FALSE(XplTestLog::contains("other@"));
}

// This sender has a form of its own: a JSON body, an Authorization header, its own User-Agent and
// no x_oem. The two cases cover the built-in host and token, and those taken from the registry.
TEST_F(CldStatsTest, WalletNotifyIsOneJsonEventWithTheRegistrysHostAndToken)
{
    const std::string key = "Software\\KestraBox_vyn";
    const std::string services = "SOFTWARE\\KestraBoxServices";
    const std::string uninstall
        = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestraBoxServices";
    const struct {
        const char* what;
        bool setRegistry;
        std::string auth;
        // Written to the registry in the second case and expected in the body in both. In the
        // first case they are empty, and the body has to contain the four members with empty
        // strings.
        std::string walletGuid, walletVersion, kbxGuid, kbxVersion;
    } cases[] = {
        { "defaults", false, CLD_WALLET_TOKEN, "", "", "", "" },
        { "registry", true, "tok en", "wg-1", "3.2.1", "kg-2", "5.6" },
    };
    // The built-in host is not ours: the test route brings it here.
    cldTestRoute(cloud_.httpBase());
    // The default case has to come first: it writes no guids or versions and expects them empty,
    // while the values of the registry case stay in place until the clean-up after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setRegistry) {
            // The host value may carry a path. The "/w" has to survive in front of the fixed
            // "/notify/v1/stats", which the check of the URL below shows.
            ASSERT_TRUE(
                xregWriteString(XREG_HKEY_CURRENT_USER, key, "ZintraHost", cloud_.httpsBase() + "/w"));
            ASSERT_TRUE(xregWriteString(XREG_HKEY_CURRENT_USER, key, "ZintraToken", c.auth));
            // The services and the sibling app installed: their values go in their own fields.
            ASSERT_TRUE(xregWriteString(XREG_HKEY_CURRENT_USER, services, "Guid", c.walletGuid));
            ASSERT_TRUE(
                xregWriteString(XREG_HKEY_CURRENT_USER, uninstall, "DisplayVersion", c.walletVersion));
            ASSERT_TRUE(utlSetKbxRegString("guid", c.kbxGuid));
            ASSERT_TRUE(utlSetKbxRegString("version", c.kbxVersion));
        } else {
            // Without these two values the sender falls back to CLD_WALLET_HOST and
            // CLD_WALLET_TOKEN. Deleting them makes the case independent of what the registry held
            // before.
            xregDeleteValue(XREG_HKEY_CURRENT_USER, key, "ZintraHost");
            xregDeleteValue(XREG_HKEY_CURRENT_USER, key, "ZintraToken");
        }
        ASSERT_EQ(cldSendZintraNotifyStats("manage_notifications_clicked", "zq5", "zq5_settings"), 0);
        const CloudRequest r = next();
        EXPECT_EQ(r.method, "POST");
        // Checks the whole URL and not just the path. In the default case the request reaches the
        // local cloud through the test route, yet the URL seen here still names the built-in host.
        EXPECT_EQ(r.url,
            std::string(c.setRegistry ? cloud_.httpsBase() + "/w" : CLD_WALLET_HOST) + "/notify/v1/stats");
        // The token is the entire header value, with no scheme word in front, and a blank inside
        // it is passed on unchanged.
        EXPECT_EQ(r.header("Authorization"), c.auth);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), std::string("KestraBox/") + CLD_PRODUCT_VERSION + "/a b&c gzip");
        // The other senders tested here do carry this header, so its absence sets this request
        // apart. The body check that follows compares the complete text, which fixes the order of
        // the members as well as their values.
        EXPECT_FALSE(r.hasHeader("x_oem"));
        // Not installed: the sibling's and the services' values are empty, in place.
        EXPECT_EQ(r.body,
            std::string(
                R"({"data":[{"event_name":"manage_notifications_clicked","zq5_guid":"a b&c","kbx_guid":")")
                + c.kbxGuid + R"(","wallet_guid":")" + c.walletGuid + R"(","zq5_version":")"
                + CLD_PRODUCT_VERSION + R"(","kbx_version":")" + c.kbxVersion + R"(","wallet_version":")"
                + c.walletVersion + R"(","geo":"AT","lang":"de-AT","source":"zq5",)"
                + R"("trigger_point":"zq5_settings"}]})");
    }
    // Switched off again so that later requests go to the hosts they name. The values written
    // above are then deleted, including the guid and version of the sibling app, so that they do
    // not outlive the test.
    cldTestRoute("");
    for (const auto& [k, name] : { std::pair { key, "ZintraHost" }, { key, "ZintraToken" },
             { services, "Guid" }, { uninstall, "DisplayVersion" }, { utlKbxRegKey(UTL_EDITION), "guid" },
             { utlKbxRegKey(UTL_EDITION), "version" } })
        xregDeleteValue(XREG_HKEY_CURRENT_USER, k, name);
    // Checked once after both cases, so neither the built-in token nor the one from the registry
    // may have been logged by either request.
    EXPECT_FALSE(XplTestLog::contains(CLD_WALLET_TOKEN));
    EXPECT_FALSE(XplTestLog::contains("tok en"));
}

// The quest report is a GET whose path comes from the caller and whose values travel in the URL.
// That makes the path, the encoding of the values and the log line of a failure the three things
// to watch.
TEST_F(CldStatsTest, QuestReportKeepsToItsPathAndEachValueInItsItem)
{
    ASSERT_EQ(cldSendQuestRuleComplete(CLD_QUEST_RULE_DEFAULT_PATH, "Q", "R", "com.p", "600", "12", ""), 0);
    CloudRequest r = next();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, CLD_QUEST_RULE_DEFAULT_PATH);
    // The raw query is compared, so the encoding is pinned too: "@" as %40, a blank as %20 and "&"
    // as %26. An empty usage_data stays as a key without a value, and guid closes the list.
    EXPECT_EQ(r.query,
        std::string("prod_ver=") + CLD_PRODUCT_VERSION
            + "&email=me%40example.org&quest_name=Q&rule_id=R&app_pkg=com.p&usage_time=600"
              "&user_interactions=12&usage_data=&guid=a%20b%26c");
    EXPECT_TRUE(r.hasHeader("x_oem"));
    // "&" and "=" in a value stay inside it.
    ASSERT_EQ(cldSendQuestRuleComplete("/q/done", "a&b=c", "R", "com.p", "1", "2", "x y"), 0);
    r = next();
    // The same items after decoding. An unescaped "a&b=c" would have split into a shortened
    // quest_name and an item "b" of its own, making the list one longer.
    EXPECT_EQ(r.fields(),
        (CloudFields { { "prod_ver", CLD_PRODUCT_VERSION }, { "email", "me@example.org" },
            { "quest_name", "a&b=c" }, { "rule_id", "R" }, { "app_pkg", "com.p" }, { "usage_time", "1" },
            { "user_interactions", "2" }, { "usage_data", "x y" }, { "guid", "a b&c" } }));
    // Paths that would leave the cloud or its path: refused, nothing sent.
    for (const char* bad :
        { "@evil.example/x", "//evil.example/x", "/a/../b", "/a\\b", "x/y", "", "/a?b=1" }) {
        // The path is joined to the cloud's address, so its form decides where the request goes.
        // In a URL an "@" turns the text before it into user information, ".." climbs out of the
        // path, and "?" would begin the query early. A path without a leading slash and an empty
        // one are refused as well.
        EXPECT_EQ(cldSendQuestRuleComplete(bad, "Q", "R", "com.p", "1", "2", ""), -1) << bad;
        EXPECT_TRUE(XplTestLog::contains("cldSendQuestRuleComplete: refusing the handler path")) << bad;
    }
    // A failure is logged without the query, whatever it holds: blanks in
    // the guest's texts end no part of it.
    cloud_.setReply("/q/fails", CloudReply::of("", 500));
    for (const char* package : { "com.p", "com.p x", "com.p ?a=b c" }) {
        // Cleared in every round, so the line found below was written for this package and not for
        // the one before.
        XplTestLog::clear();
        // The status 500 set for this path does not change the return value: the outcome is known
        // later and shows in the log alone. The quest name and "used x" are chosen to be
        // recognisable there.
        ASSERT_EQ(cldSendQuestRuleComplete("/q/fails", "secret quest", "R", package, "1", "2", "used x"), 0);
        // Its result is not needed, but the call waits for the request and for the client to
        // become idle before the log is read, and it empties the record for the next round.
        next();
        EXPECT_TRUE(XplTestLog::contains(cloud_.httpsBase() + "/q/fails")) << package;
        // One word each from the quest name, the address, the key of the last item and the usage
        // data. The URL up to its path may be logged, nothing of what comes after it.
        for (const char* secret : { "secret", "example.org", "guid", "used" })
            EXPECT_FALSE(XplTestLog::contains(secret)) << package << ": " << secret;
    }
    // The guest's package cannot start a log line of its own.
    XplTestLog::clear();
    ASSERT_EQ(
        cldSendQuestRuleComplete("/q/done", "Q", "R", "com.p\n01-01 00:00:00.000 1 E: forged", "1", "2", ""),
        0);
    next();
    // Looks at every logged text, since the package could be written by more than one line of the
    // client.
    for (const std::string& line : XplTestLog::texts())
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The C++ literal stands for a backslash followed by x0a: the line break is written out as
    // visible characters, and the forged part stays on the line of the sender that logged it.
    EXPECT_TRUE(XplTestLog::contains("cldSendQuestRuleComplete: com.p\\x0a01-01"));
}

TEST_F(CldStatsTest, ImpressionPingIsAnEmptyFormPostWithTheGivenUserAgent)
{
    // The caller supplies the complete URL, and its query has to arrive as given. Nothing is added
    // to the body, which stays empty although the content type is that of a form.
    ASSERT_EQ(cldSendImpressionPingAsync(cloud_.httpsBase() + "/imp?id=1", "AdAgent/1"), 0);
    const CloudRequest r = next();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/imp");
    EXPECT_EQ(r.query, "id=1");
    EXPECT_EQ(r.body, "");
    // The given agent is sent as it is, in place of one made by the client. The x_oem header is
    // still added.
    EXPECT_EQ(r.header("User-Agent"), "AdAgent/1");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("x_oem"), "vyn");
}

TEST_F(CldStatsTest, StatisticsInFlightAreBoundedAndTheCountComesBack)
{
    // A reply that never finishes keeps each request in flight, so the count cannot fall while the
    // test fills it up.
    cloud_.setReply("/qv_suite/miscellaneousstats", CloudReply::hanging());
    for (int i = 0; i < CLD_MAX_STATS_IN_FLIGHT; ++i)
        cldSendMacroEventStats("e", std::to_string(i));
    // The count includes a statistic as soon as its sender has returned, so no waiting is needed
    // here. The bound itself is still allowed: the last of these sends must not have logged a
    // drop.
    EXPECT_EQ(cldStatsInFlight(), CLD_MAX_STATS_IN_FLIGHT);
    EXPECT_FALSE(XplTestLog::contains("statistics in flight: dropped"));
    // Past the bound: dropped, one line for many.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(cldSendMacroEventStats("over", std::to_string(i)), 0);
    // The 50 further calls returned 0 but took no place, so a dropped statistic neither raises the
    // count nor lowers it.
    EXPECT_EQ(cldStatsInFlight(), CLD_MAX_STATS_IN_FLIGHT);
    const std::vector<std::string> lines = XplTestLog::formatted();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) {
                      return l.find("statistics in flight: dropped") != std::string::npos;
                  }),
        1);
    // The worker gives up the hung requests: their places come back.
    cldDeinit();
    // The places may come back a little after cldDeinit returns, so the count is polled. The
    // deadline keeps a count that never falls from hanging the test, and the steady clock is not
    // affected by changes of the system time. The check after the loop decides, whichever way it
    // ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cldStatsInFlight() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cldStatsInFlight(), 0);
    // The client was shut down above, so it is started again before anything more can be sent, and
    // before the fixture's own tear-down.
    ASSERT_EQ(cldInit("Pie64_2", false), 0);
    // The quest button sender posts to the same path that was set to hang, so this reply has to go
    // first. The hung requests are cleared from the record as well, because next() accepts exactly
    // one.
    cloud_.clearReplies();
    cloud_.clearRequests();
    // Shows that sending works again after the bound was reached and the places were given back.
    ASSERT_EQ(cldSendQuestButtonClickedStats("after"), 0);
    EXPECT_EQ(next().fields().back().second, "after");
}

} // namespace
