// Typed accessors, instance operations and the guest text.
#include "ConfTestUtil.h"

#include <climits>
#include <cstring>

namespace {

// Each test starts from a store loaded from the same five lines, with no current instance
// selected. The values differ from the directory's defaults where a test needs to tell them apart:
// kbo.mim.max_fps is 30 against a default of 60, and the two instances have dpi 320 and 160, so a
// read of the wrong instance shows. Changing a line here changes what the golden guest text and
// the copy and restore tests expect.
class ConfAccessTest : public ConfTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, as initWith and path_ come from it. A failed assertion in
        // SetUp keeps the test body from running, so no test reads a store that did not load.
        ConfTest::SetUp();
        ASSERT_EQ(initWith("kbo.country=\"at\"\n"
                           "kbo.instance.Pie64.abi_list=\"x86,x64\"\n"
                           "kbo.instance.Pie64.dpi=\"320\"\n"
                           "kbo.instance.Rvc64.dpi=\"160\"\n"
                           "kbo.mim.max_fps=\"30\"\n"),
            0);
    }
    std::string file() const { return confTestReadFile(path_); }
    // Matches whole lines: the new line put before the text lets the first line match like the
    // others, and the one after the searched line rejects a longer value. A line ending in CR LF
    // would not match.
    bool fileHas(const std::string& line) const
    {
        return ("\n" + file()).find("\n" + line + "\n") != std::string::npos;
    }
};

using ConfAccessDeathTest = ConfAccessTest;

// An empty text reads as 0 with no error, not as the default. Digits are taken as far as they go,
// so "12abc" gives 12, but a text that gives 0 with something left over, such as "0x10" or "00z",
// counts as malformed and gives 60. A number out of range is clamped to the nearest limit and is
// not an error.
TEST_F(ConfAccessTest, IntegerConversions)
{
    // Stored texts reach a typed getter unchecked only through the file or
    // confSetStringUnsafe; a malformed one reads as the property's default.
    const struct {
        const char* text;
        int32_t expected;
        // Kept apart from the expected value because a clamped or partly read number gives a
        // result without the error line.
        bool malformed;
    } i32[] = {
        { "", 0, false },
        { "0", 0, false },
        { "-1", -1, false },
        { "7 ", 7, false },
        { " 42", 42, false },
        { "12abc", 12, false },
        { "+5", 5, false },
        { "-0", 0, false },
        { "abc", 60, true },
        { "0x10", 60, true },
        { " ", 60, true },
        { "00z", 60, true },
        { "99999999999", INT32_MAX, false },
        { "-99999999999", INT32_MIN, false },
    };
    for (const auto& c : i32) {
        SCOPED_TRACE(c.text);
        // The log is emptied for each text; an error left by an earlier case would otherwise
        // satisfy the search below.
        XplTestLog::clear();
        confSetStringUnsafe("kbo.mim.max_fps", c.text);
        EXPECT_EQ(confGetI32("kbo.mim.max_fps"), c.expected);
        // The closing new line pins the logged text to its end, so the search for the empty text
        // does not match an error logged for another one.
        EXPECT_EQ(
            XplTestLog::contains(std::string("E: confGetI32 error for kbo.mim.max_fps:") + c.text + "\n"),
            c.malformed);
    }

    // The 64-bit cases write by the full key but read by the short name, which needs a current
    // instance to complete it. The error line carries the full key again.
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    const struct {
        const char* text;
        int64_t expected;
        bool malformed;
    } i64[] = {
        { "99999999999", 99999999999LL, false },
        { "9223372036854775808", INT64_MAX, false },
        { "-9223372036854775809", INT64_MIN, false },
        { "x", 24, true },
    };
    // 99999999999, clamped in the table above, fits here. The next two texts lie one beyond each
    // 64-bit limit and are clamped to it, and "x" falls back to the property's default, 24.
    for (const auto& c : i64) {
        SCOPED_TRACE(c.text);
        XplTestLog::clear();
        confSetStringUnsafe("kbo.instance.Pie64.status.ip_addr_prefix_len", c.text);
        EXPECT_EQ(confGetInstanceI64("status.ip_addr_prefix_len"), c.expected);
        EXPECT_EQ(
            XplTestLog::contains("E: confGetI64 error for kbo.instance.Pie64.status.ip_addr_prefix_len:"),
            c.malformed);
    }
}

// For confGetBool just "1" and "0" are well formed; "yes", "true" and the empty text log an error
// and give the property's default. One key with default true and one with default false are used,
// so a fallback to a fixed value would fail one of them.
TEST_F(ConfAccessTest, BoolAndListConversions)
{
    const struct {
        const char* key;
        const char* text;
        bool expected;
        bool malformed;
    } bools[] = {
        { "kbo.enable_statusbar", "1", true, false },
        { "kbo.enable_statusbar", "0", false, false },
        { "kbo.enable_statusbar", "", true, true },
        { "kbo.enable_statusbar", "yes", true, true },
        { "kbo.fixed_window_size", "", false, true },
        { "kbo.fixed_window_size", "true", false, true },
    };
    for (const auto& c : bools) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        XplTestLog::clear();
        confSetStringUnsafe(c.key, c.text);
        EXPECT_EQ(confGetBool(c.key), c.expected);
        EXPECT_EQ(
            XplTestLog::contains(std::string("E: confGetBool error for ") + c.key + ":" + c.text + "\n"),
            c.malformed);
    }

    // Unlike confGetBool, this getter takes an empty text as "not set": it returns the caller's
    // default and logs nothing, which the check for an empty log confirms.
    XplTestLog::clear();
    confSetStringUnsafe("kbo.enable_statusbar", "");
    EXPECT_TRUE(confGetBoolDefaultWhenEmpty("kbo.enable_statusbar", true));
    EXPECT_FALSE(confGetBoolDefaultWhenEmpty("kbo.enable_statusbar", false));
    EXPECT_TRUE(XplTestLog::lines().empty());
    confSetStringUnsafe("kbo.enable_statusbar", "2");
    // The property's own default is true, so the false returned for the malformed "2" does not
    // come from the directory. Unlike the empty text, this one is logged.
    EXPECT_FALSE(confGetBoolDefaultWhenEmpty("kbo.enable_statusbar", false));
    EXPECT_TRUE(XplTestLog::contains("E: confGetBoolDefaultWhenEmpty error for kbo.enable_statusbar:2\n"));

    using L = std::vector<std::string>;
    EXPECT_EQ(
        confGetList("kbo.shared_folders"), (L { "Documents", "Pictures", "DoduzOvozoz", "KboSharedFolder" }));
    // An empty text is a list of no elements, not a list of one empty string.
    EXPECT_EQ(confGetList("kbo.custom_resolutions"), L {});
    ASSERT_EQ(confSetListString("kbo.custom_resolutions", "a,,b,"), 0);
    // Empty elements are kept, the one after the last comma included: "a,,b," has three commas and
    // so gives four elements.
    EXPECT_EQ(confGetList("kbo.custom_resolutions"), (L { "a", "", "b", "" }));
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    EXPECT_EQ(confGetInstanceList("abi_list"), (L { "x86", "x64" }));
}

// Each typed setter turns its value into text, the getters read that text back before a commit,
// and the commit writes the same text to the file. A bool becomes "0" or "1", and a list is joined
// with commas.
TEST_F(ConfAccessTest, SettersStoreTextAndReadBackBeforeCommit)
{
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    EXPECT_EQ(confSetBool("kbo.enable_statusbar", false), 0);
    EXPECT_EQ(confSetI32("kbo.mim_win_x", -5), 0);
    EXPECT_EQ(confSetList("kbo.custom_resolutions", { "1280x720", "1920x1080" }), 0);
    EXPECT_EQ(confSetString("kbo.country", "ch"), 0);
    // 1LL << 40 is 1099511627776, which does not fit in 32 bits, so a narrowing on the way to the
    // text or back would show.
    EXPECT_EQ(confSetInstanceI64("status.session_id", 1LL << 40), 0);
    EXPECT_EQ(confSetInstanceBool("first_boot", false), 0);
    EXPECT_EQ(confSetInstanceString("launch_date", "2024-01-02"), 0);
    EXPECT_EQ(confSetInstanceI32("dpi", 480), 0);
    // The empty list replaces the committed "x86,x64" with an empty value; the key itself stays in
    // the file.
    EXPECT_EQ(confSetInstanceList("abi_list", {}), 0);

    // Reads see the pending layer at once.
    EXPECT_FALSE(confGetBool("kbo.enable_statusbar"));
    EXPECT_EQ(confGetI32("kbo.mim_win_x"), -5);
    EXPECT_EQ(confGetListString("kbo.custom_resolutions"), "1280x720,1920x1080");
    EXPECT_EQ(confGetInstanceI64("status.session_id"), 1LL << 40);
    EXPECT_FALSE(confGetInstanceBool("first_boot"));
    EXPECT_EQ(confGetInstanceString("launch_date"), "2024-01-02");
    EXPECT_EQ(confGetInstanceI32("dpi"), 480);
    EXPECT_TRUE(confIsInstancePropModified("dpi"));
    // Reading or seeding a property does not mark it as modified; adb_port has its default here
    // and was not written by this test.
    EXPECT_FALSE(confIsInstancePropModified("adb_port"));

    ASSERT_EQ(confCommit(), 0);
    EXPECT_TRUE(fileHas("kbo.enable_statusbar=\"0\""));
    EXPECT_TRUE(fileHas("kbo.mim_win_x=\"-5\""));
    EXPECT_TRUE(fileHas("kbo.custom_resolutions=\"1280x720,1920x1080\""));
    EXPECT_TRUE(fileHas("kbo.country=\"ch\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.status.session_id=\"1099511627776\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.first_boot=\"0\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.dpi=\"480\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.abi_list=\"\""));
    EXPECT_FALSE(confIsModified());
}

TEST_F(ConfAccessTest, LineBreaksNeverReachTheFile)
{
    // Line breaks in a value are dropped and the setter still reports success, so a caller is not
    // told that its text was changed.
    EXPECT_EQ(confSetString("kbo.country", "a\r\nb\rc\nd"), 0);
    EXPECT_EQ(confGetString("kbo.country"), "abcd");
    // Cloud updates go through the unchecked path; they are outside input.
    confSetStringUnsafe("kbo.locale", "en\nkbo.token=\"stolen\"");
    // The text after the break stays, joined to the value. It is now part of kbo.locale and no
    // longer an entry of its own.
    EXPECT_EQ(confGetString("kbo.locale"), "enkbo.token=\"stolen\"");

    // The instance part of a key is free text: a line break or "=" there
    // would forge an entry, so such keys are refused.
    for (const char* key :
        { "kbo.instance.evil\nkbo.dpi", "kbo.instance.a\rb.dpi", "kbo.instance.a=b.dpi" }) {
        SCOPED_TRACE(key);
        // A bad key is refused with a return code, whereas an unknown global key stops the process
        // (see ProgrammingErrorsStop).
        EXPECT_EQ(confSetI32(key, 1), 22);
    }
    // A setter on an unknown instance creates it, so the check of the key has to come before that
    // step; otherwise a refused key would leave an instance behind.
    EXPECT_EQ(confGetInstanceNames(), (std::set<std::string> { "Pie64", "Rvc64" }));

    ASSERT_EQ(confCommit(), 0);
    EXPECT_TRUE(fileHas("kbo.country=\"abcd\""));
    EXPECT_EQ(file().find('\r'), std::string::npos);
    // Every line of the file is still an entry the next load takes.
    EXPECT_EQ(confReload(), 0);
    // Had the line break in kbo.locale reached the file, this reload would have read "stolen" as
    // the value of kbo.token.
    EXPECT_EQ(confGetString("kbo.token"), "");
}

TEST_F(ConfAccessTest, UnsafeSetAndRestoreDefault)
{
    // The unchecked setter does not create the instance as confSetI32 would: it logs the key,
    // stores nothing and leaves the store unmodified.
    confSetStringUnsafe("kbo.instance.Nope.dpi", "1");
    EXPECT_TRUE(XplTestLog::contains("I: confSetStringUnsafe kbo.instance.Nope.dpi property not found"));
    EXPECT_FALSE(confIsModified());

    // Committed 30, default 60.
    EXPECT_EQ(confRestorePropDefault("kbo.mim.max_fps"), 0);
    // The default is put in as a pending change over the committed 30, so it is read at once but
    // reaches the file with the next commit.
    EXPECT_EQ(confGetI32("kbo.mim.max_fps"), 60);
    ASSERT_EQ(confCommit(), 0);
    EXPECT_TRUE(fileHas("kbo.mim.max_fps=\"60\""));

    // Committed value equal to the default: a pending change stays.
    ASSERT_EQ(confSetI32("kbo.mim.max_fps", 90), 0);
    // The restore compares the default with the committed value, not with the pending one. Both
    // are 60 now, so it does nothing and the pending 90 still wins. confDiscard is the call that
    // drops pending changes.
    EXPECT_EQ(confRestorePropDefault("kbo.mim.max_fps"), 0);
    EXPECT_EQ(confGetI32("kbo.mim.max_fps"), 90);
}

// Misuse by a caller, such as a wrong type, an unregistered key or a deleted property, ends the
// process, whereas a malformed stored value falls back to a default. Each dying statement runs in
// a child process, so the parent's store is unchanged by it.
TEST_F(ConfAccessDeathTest, ProgrammingErrorsStop)
{
    // In this style the child starts the test binary anew and runs this test up to the statement
    // in question, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(confGetBool("kbo.country"), "kbo.country type of the prop is not matching");
    EXPECT_DEATH(confGetI32("kbo.instance.Pie64.status.session_id"), "type of the iprop is not matching");
    EXPECT_DEATH(confSetString("kbo.nope", "x"), "kbo.nope prop not found in prop dir");
    // No instance selected: the key lacks its instance part.
    EXPECT_DEATH(confGetInstanceI32("dpi"), "kbo.instance.dpi prop not found in iprop dir");
    // dpi is a property of an instance. "kbo.dpi" is its name in the guest text, not a key of the
    // store.
    EXPECT_DEATH(confRestorePropDefault("kbo.dpi"), "FATAL: DEBUG BREAK");
    // Run outside EXPECT_DEATH, so the deletion and the registration below hold for the statements
    // after them.
    confDeleteInstance("Pie64");
    EXPECT_DEATH(confGetI32("kbo.instance.Pie64.dpi"),
        "confGetStringInternal Trying to access deleted prop: \\[kbo.instance.Pie64.dpi\\]");
    confRegisterProp("old", ConfPropType::String, "", false, true);
    EXPECT_DEATH(confGetString("kbo.old"), "Deprecated conf kbo.old"); // store made without allowDeprecated
    EXPECT_DEATH(confSetString("kbo.old", "x"), "Deprecated conf kbo.old");
}

TEST_F(ConfAccessTest, CurrentInstanceAndCreation)
{
    EXPECT_EQ(confGetInstance(), "");
    // A failed selection leaves the previous one as it was, which is none here.
    EXPECT_EQ(confSetCurrentInstance("Nope"), -1);
    EXPECT_TRUE(XplTestLog::contains("E: Instance Nope doesn't exist"));
    EXPECT_EQ(confGetInstance(), "");
    ASSERT_EQ(confSetCurrentInstance("Rvc64"), 0);
    EXPECT_EQ(confGetInstance(), "Rvc64");
    // 160 is Rvc64's value; Pie64 has 320.
    EXPECT_EQ(confGetInstanceI32("dpi"), 160);
    EXPECT_EQ(confGetInstanceI32("adb_port"), 5555); // default seeded at load

    // Creating an instance seeds defaults without making the store modified.
    confCreateInstance("Blank");
    // As the store counts as unmodified, a commit has nothing to write, and an instance that was
    // just created does not reach the file by itself.
    EXPECT_FALSE(confIsModified());
    EXPECT_EQ(confGetString("kbo.instance.Blank.display_name"), "KestraBox");

    // A setter on an unknown instance creates it with every default.
    ASSERT_EQ(confSetI32("kbo.instance.New.dpi", 200), 0);
    EXPECT_TRUE(confGetInstanceNames().contains("New"));
    EXPECT_EQ(confGetString("kbo.instance.New.astc_decoding_mode"), "software");
    ASSERT_EQ(confCommit(), 0);
    EXPECT_TRUE(fileHas("kbo.instance.New.dpi=\"200\""));
    // The commit rebuilt the set from the file it read, before this change;
    // the next load brings the instance back.
    EXPECT_FALSE(confGetInstanceNames().contains("New"));
    ASSERT_EQ(confReload(), 0);
    EXPECT_TRUE(confGetInstanceNames().contains("New"));
    EXPECT_EQ(confGetString("kbo.instance.New.astc_decoding_mode"), "software");
}

// The copy takes the source's committed values and puts them into the target as pending changes,
// over whatever the target had pending. The target may exist or not.
TEST_F(ConfAccessTest, CopyInstance)
{
    ASSERT_EQ(confSetI32("kbo.instance.Pie64.dpi", 480), 0); // pending: not copied
    ASSERT_EQ(confSetI32("kbo.instance.Rvc64.adb_port", 6000), 0);
    ASSERT_EQ(confCopyInstance("Pie64", "Rvc64"), 0);
    // The committed 320 replaces Rvc64's own 160; the 480 pending for Pie64 would show here if the
    // copy read through the pending layer.
    EXPECT_EQ(confGetI32("kbo.instance.Rvc64.dpi"), 320);
    EXPECT_EQ(confGetListString("kbo.instance.Rvc64.abi_list"), "x86,x64");
    EXPECT_EQ(confGetI32("kbo.instance.Rvc64.adb_port"), 5555); // overwritten by Pie64's committed value

    ASSERT_EQ(confCopyInstance("Pie64", "Clone"), 0);
    EXPECT_TRUE(confGetInstanceNames().contains("Clone"));
    EXPECT_EQ(confGetI32("kbo.instance.Clone.dpi"), 320);

    EXPECT_EQ(confCopyInstance("Nope", "X"), -1);
    EXPECT_TRUE(XplTestLog::contains("E: Instance Nope doesn't exist"));
    // Target names that would not read back as one instance.
    for (const char* dst : { "", "a.b", "a=b", "a\nb", "a\rb" }) {
        SCOPED_TRACE(dst);
        // An instance name ends at the first dot of the key, since property names may have dots
        // themselves (status.adb_port). A target "a.b" would give kbo.instance.a.b.dpi, which
        // reads back as property b.dpi of instance a.
        EXPECT_EQ(confCopyInstance("Pie64", dst), -1);
    }

    ASSERT_EQ(confCommit(), 0);
    EXPECT_TRUE(fileHas("kbo.instance.Clone.dpi=\"320\""));
    EXPECT_TRUE(fileHas("kbo.instance.Clone.abi_list=\"x86,x64\""));
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.dpi=\"480\""));
    const std::string text = file();
    // 149 global properties and 60 for each of Pie64, Rvc64 and Clone make 329 lines, as the
    // commit writes defaults too. A refused copy that left its target behind would add to this. A
    // property added to the directory changes these numbers.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 149 + 60 * 3);
}

// Deletion covers an instance that exists just as pending changes (Fresh) and one with a pending
// change over committed values (Rvc64). An unknown name also returns 0, so callers can't use the
// result to learn whether the instance existed.
TEST_F(ConfAccessTest, DeleteInstance)
{
    ASSERT_EQ(confSetI32("kbo.instance.Fresh.dpi", 1), 0); // never committed
    ASSERT_EQ(confSetI32("kbo.instance.Rvc64.dpi", 2), 0);
    EXPECT_EQ(confDeleteInstance("Rvc64"), 0);
    EXPECT_EQ(confDeleteInstance("Fresh"), 0);
    EXPECT_EQ(confDeleteInstance("Nope"), 0);
    EXPECT_EQ(confGetInstanceNames(), std::set<std::string> { "Pie64" });
    EXPECT_TRUE(confIsModified());
    // A deleted property counts as modified; this is what makes the commit take its entries out of
    // the file.
    EXPECT_TRUE(confIsPropModified("kbo.instance.Rvc64.dpi"));

    ASSERT_EQ(confCommit(), 0);
    EXPECT_EQ(file().find("Rvc64"), std::string::npos);
    EXPECT_EQ(file().find("Fresh"), std::string::npos);
    EXPECT_TRUE(fileHas("kbo.instance.Pie64.dpi=\"320\""));

    // Discarding takes a deletion back; writing a deleted key brings the instance back.
    ASSERT_EQ(confDeleteInstance("Pie64"), 0);
    confDiscard();
    EXPECT_EQ(confGetI32("kbo.instance.Pie64.dpi"), 320);
    ASSERT_EQ(confDeleteInstance("Pie64"), 0);
    // Without this write, reading the key would stop the process, as the instance is deleted.
    ASSERT_EQ(confSetI32("kbo.instance.Pie64.dpi", 100), 0);
    EXPECT_TRUE(confGetInstanceNames().contains("Pie64"));
    EXPECT_EQ(confGetI32("kbo.instance.Pie64.dpi"), 100);
}

// ---- Guest text ------------------------------------------------------------------

// Exported globals in key order (host-only ones left out), then the current
// instance's properties in the global form, then the three trailing lines.
const char kGuestGolden[] = R"(kbo.campaign_hash=
kbo.country=at
kbo.dns_server=
kbo.dns_server2=
kbo.enable_adb_access=0
kbo.enable_adb_remote_access=0
kbo.enable_esc_fullscreen=1
kbo.enable_esc_mousecursor=1
kbo.enable_gamepad_detection=1
kbo.enable_gamepad_vibration=1
kbo.enable_image_detection=1
kbo.enable_mem_dedup=1
kbo.enable_native_gamepad=2
kbo.enable_navigationbar=0
kbo.enable_sigin_gamelaunch=0
kbo.enable_statusbar=1
kbo.feature.app_install_stats=1
kbo.feature.clipwright=0
kbo.feature.show_cloud_instance=0
kbo.force_raw_mode=0
kbo.fresh_cpu_core=
kbo.fresh_cpu_ram=
kbo.guid=
kbo.host_user_agent=Windows NT 10.0; Win64; x64
kbo.image_dump_pkg=
kbo.install_date=
kbo.install_id=
kbo.installed_images=
kbo.abi_list=x86,x64
kbo.adb_port=5555
kbo.ads_display_time=
kbo.airplane_mode_active=0
kbo.android_google_ad_id=
kbo.android_id=
kbo.android_sound_while_tapping=1
kbo.app_launch_count=0
kbo.autohide_notifications=0
kbo.boot_duration=-1
kbo.cpus=
kbo.device_carrier_code=
kbo.device_country_code=
kbo.device_custom_brand=
kbo.device_custom_manufacturer=
kbo.device_custom_model=
kbo.device_profile_code=
kbo.dpi=320
kbo.enable_fps_display=0
kbo.enable_fullscreen_all_apps=0
kbo.enable_high_fps=0
kbo.enable_logcat_redirection=0
kbo.enable_notifications=1
kbo.enable_root_access=0
kbo.enable_vsync=0
kbo.fb_height=
kbo.fb_width=
kbo.first_boot=1
kbo.game_controls_enabled=1
kbo.gl_win_height=-1
kbo.gl_win_screen=
kbo.gl_win_x=0
kbo.gl_win_y=0
kbo.google_login_popup_shown=0
kbo.graphics_engine=
kbo.graphics_renderer=
kbo.launch_date=
kbo.libc_mem_allocator=
kbo.max_fps=60
kbo.pin_to_top=0
kbo.ram=
kbo.status.adb_port=
kbo.status.ip_addr_prefix_len=24
kbo.status.ip_gateway_addr=10.0.2.2
kbo.status.ip_guest_addr=10.0.2.15
kbo.status.session_id=0
kbo.kestrabox_account_id=
kbo.kestrabox_cdn_url=
kbo.kestrabox_cloud_url=
kbo.kestrabox_cloud_url2=
kbo.kestrabox_eb_url=
kbo.launcher_guid=
kbo.launcher_version=
kbo.locale=
kbo.log_levels=*:I
kbo.machine_id=
kbo.mem_opt_mode=0
kbo.mem_pcd_enabled=1
kbo.mem_pcd_pclimit=40
kbo.mem_pcr_enabled=0
kbo.mem_pcr_pclimit=48
kbo.mem_swap_enabled=0
kbo.mim_win_height=-1
kbo.mim_win_screen=
kbo.mim_win_x=-1
kbo.mim_win_y=-1
kbo.mute_all_instances=0
kbo.next_vm_id=1
kbo.prefer_dedicated_gpu=0
kbo.qt_renderer=
kbo.shared_folders=Documents,Pictures,DoduzOvozoz,KboSharedFolder
kbo.sso_host_env=prod
kbo.startup_macro=
kbo.status.hypervisor=
kbo.status.imap_schema_version=
kbo.status.raw_mode=0
kbo.status.sse4_available=0
kbo.status.ssse3_available=0
kbo.version_machine_id=
kbo.oem=vyn
kbo.version=5.13.200.1028
kbo.instance=Pie64
)";

// Returns the guest text and, on request, its length and the entries refused by the limits, as
// "key=value". The buffer is filled with '#' so that the ending zero must have been written by the
// call. The length counts that zero, which makes it the last byte.
std::string guestText(int* outLength = nullptr, std::vector<std::string>* invalid = nullptr)
{
    std::vector<char> buf(16384, '#');
    int len = 0;
    const int rc = confGetGuestProps(
        buf.data(), static_cast<int>(buf.size()), &len, [&](const char* key, const char* value) {
            if (invalid)
                invalid->push_back(std::string(key) + "=" + value);
        });
    EXPECT_EQ(rc, 0);
    if (outLength)
        *outLength = len;
    EXPECT_EQ(buf[static_cast<size_t>(len) - 1], '\0');
    // Copies up to the first zero byte. A zero inside the text would make the string shorter than
    // the length says, which the comparison in GuestTextGolden would catch.
    return std::string(buf.data());
}

// The instance's block stands where its stored keys, kbo.instance.Pie64..., sort among the global
// ones: after kbo.installed_images and before kbo.kestrabox_account_id. That is why kbo.dpi is out
// of order in the text. The kbo.max_fps=60 in it is the instance's property, not the global
// kbo.mim.max_fps, which is 30 here.
TEST_F(ConfAccessTest, GuestTextGolden)
{
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    ASSERT_EQ(confSetString("kbo.country", "pending"), 0); // pending changes are not exported
    int len = 0;
    const std::string text = guestText(&len);
    EXPECT_EQ(text, kGuestGolden);
    EXPECT_EQ(len, static_cast<int>(text.size()) + 1);
}

TEST_F(ConfAccessTest, RecreatingAnInstanceKeepsTheValuesItHolds)
{
    ASSERT_EQ(confSetI32("kbo.instance.Pie64.max_fps", 30), 0);
    ASSERT_EQ(confCommit(), 0);
    // Deleted and written again before a commit: the instance is made anew,
    // but only keys without a value get their default.
    ASSERT_EQ(confDeleteInstance("Pie64"), 0);
    ASSERT_EQ(confSetI32("kbo.instance.Pie64.dpi", 100), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    // The guest text is made from committed values, so a default seeded over the 30 held there
    // would show as 60.
    EXPECT_NE(guestText().find("\nkbo.max_fps=30\n"), std::string::npos);
}

TEST_F(ConfAccessTest, GuestTextLimitsAndSize)
{
    // Entries a guest line cannot carry go to the callback: names of 32
    // characters or more, values over 91, line breaks and zero bytes.
    confSetStringUnsafe("kbo.country", std::string(91, 'c'));
    // One character over the limit of 91, which kbo.country just meets.
    confSetStringUnsafe("kbo.locale", std::string(92, 'l'));
    // Needed before the export, which leaves out pending changes.
    ASSERT_EQ(confCommit(), 0);
    // The setters drop line breaks, so a value with a CR can come in just through the file. The
    // commit has already written a kbo.guid line; the appended duplicate wins because the last one
    // read counts.
    confTestWriteFile(path_, file() + "kbo.guid=\"a\rb\"\n");
    ASSERT_EQ(confReload(), 0);
    // The limit counts the "kbo." prefix: 4 + 27 = 31 characters pass, 4 + 28 = 32 do not. The
    // default of a property registered after the load is exported at once.
    confRegisterProp(std::string(27, 'n'), ConfPropType::String, "fits", false, false); // name of 31
    confRegisterProp(std::string(28, 'm'), ConfPropType::String, "too long", false, false); // name of 32

    std::vector<std::string> invalid;
    std::string text = guestText(nullptr, &invalid);
    EXPECT_NE(text.find("\nkbo." + std::string(27, 'n') + "=fits\n"), std::string::npos);
    EXPECT_NE(text.find("\nkbo.country=" + std::string(91, 'c') + "\n"), std::string::npos);
    EXPECT_EQ(text.find("kbo.locale="), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Refused entries are reported in key order with their values whole, and they are left out of
    // the text rather than cut to fit.
    EXPECT_EQ(invalid,
        (std::vector<std::string> { "kbo.guid=a\rb", "kbo.locale=" + std::string(92, 'l'),
            "kbo." + std::string(28, 'm') + "=too long" }));
    // No instance selected: no instance key at all.
    EXPECT_EQ(text.find("dpi"), std::string::npos);
    EXPECT_TRUE(text.ends_with("kbo.oem=vyn\nkbo.version=5.13.200.1028\nkbo.instance=\n"));

    // Size handshake: capacity total fails with the size, total + 1 works.
    int needed = 0;
    // A null buffer with capacity 0 asks for the size. The size leaves out the refused entries,
    // and the callback may be null even when there are some.
    EXPECT_EQ(confGetGuestProps(nullptr, 0, &needed, nullptr), 27);
    EXPECT_EQ(needed, static_cast<int>(text.size()) + 1);
    std::vector<char> buf(static_cast<size_t>(needed), '#');
    int len = 0;
    // One byte short fails as a whole: the length is set to the size needed, and nothing is
    // written, so a caller can't mistake a cut text for a full one.
    EXPECT_EQ(confGetGuestProps(buf.data(), needed - 1, &len, nullptr), 27);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(buf[0], '#'); // untouched
    EXPECT_EQ(confGetGuestProps(buf.data(), needed, &len, nullptr), 0);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(std::string(buf.data()), text);
}

} // namespace
