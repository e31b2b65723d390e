/*
 * Checks user and group lookups, UUID text, ending the KrelSVC service, memory trimming, driver
 * services, the choice of graphics card and the registration of the error handler. Requests that
 * would change the host are judged by a log file of host actions, a JSON service table and
 * captured log lines. Environment variables, the configured folders and the remembered group name
 * are shared by the whole process, so tests set what they need first, and several put it back at
 * the end.
 */
#include "utl/UtlSecurity.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"
#include "xpl/Xerr.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ownGroupName()
{
    // getgrgid gives null when the group database has no entry for the id, and its result lives in
    // storage that later calls reuse, so the name is returned as a copy.
    struct group* g = getgrgid(getegid());
    return g ? g->gr_name : "";
}

// A group this process is not a member of, or "" when there is none.
std::string foreignGroupName()
{
    // The effective and real groups are added by hand because getgroups need not list the
    // effective one.
    std::set<gid_t> mine = { getegid(), getgid() };
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        mine.insert(groups[i]);
    setgrent();
    std::string found;
    while (struct group* g = getgrent())
        if (!mine.count(g->gr_gid)) {
            // The name is copied before endgrent, as the entry belongs to the group database
            // functions.
            found = g->gr_name;
            break;
        }
    endgrent();
    return found;
}

TEST(UtlSecurity, CurrentUserSid)
{
    // The number at the end is the real user id, so user 1000 gets S-1-22-1-1000.
    EXPECT_EQ(utlGetCurrentUserSid(), "S-1-22-1-" + std::to_string(getuid()));
}

TEST(UtlSecurity, HyperVMembershipFollowsTheConfiguredGroup)
{
    const std::string own = ownGroupName();
    ASSERT_FALSE(own.empty());
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, own);
    EXPECT_TRUE(utlIsHyperVAdmin());
    EXPECT_TRUE(utlIsMemberOfAlias(UTL_ALIAS_HYPERV_ADMINS));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
    EXPECT_FALSE(utlIsHyperVAdmin());
    const std::string foreign = foreignGroupName();
    // A machine may have no group that this process is not in; the check is then skipped instead
    // of failing.
    if (!foreign.empty()) {
        xprocSetEnv(UTL_HYPERV_GROUP_ENV, foreign);
        EXPECT_FALSE(utlIsHyperVAdmin()) << foreign;
    }
    EXPECT_FALSE(utlIsMemberOfAlias(999));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "");
}

TEST(UtlSecurity, HyperVGroupNameIsLookedUpOnce)
{
    XplTestLog log;
    const std::string own = ownGroupName();
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, own);
    // An earlier caller may already have stored a name, so it is dropped before the first lookup.
    utlResetHyperVGroupNameForTest();
    // Each byte is widened to one char16_t, so this comparison fits group names in plain ASCII.
    EXPECT_EQ(utlGetHyperVGroupName(), std::u16string(own.begin(), own.end()));
    EXPECT_TRUE(log.contains("Hyper-V Administrators group found via string SID"));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
    EXPECT_EQ(utlGetHyperVGroupName(), std::u16string(own.begin(), own.end())); // kept

    utlResetHyperVGroupNameForTest();
    EXPECT_EQ(utlGetHyperVGroupName(), UTL_HYPERV_GROUP_FALLBACK);
    EXPECT_TRUE(log.contains("Error getting user group from SID. Using hardcoded value. ErrorCode: 1332"));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "");
    // Drops the fallback name stored above, which later tests would otherwise still get.
    utlResetHyperVGroupNameForTest();
}

TEST(UtlSecurity, AddMemberToGroupOnlyRecordsTheRequest)
{
    XplTestLog log;
    const fs::path actions = xplHostActionLogPath();

    xprocSetEnv(UTL_HYPERV_GROUP_ENV, ownGroupName());
    // The result is false in each case of this test, even where a request is recorded, so the log
    // lines and the action file tell the cases apart. A user who is already a member causes no
    // record.
    EXPECT_FALSE(utlAddMemberToGroup(UTL_ALIAS_HYPERV_ADMINS));
    EXPECT_TRUE(log.contains("Member already part of local group"));
    EXPECT_FALSE(fs::exists(actions));

    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
    EXPECT_FALSE(utlAddMemberToGroup(UTL_ALIAS_HYPERV_ADMINS));
    EXPECT_TRUE(log.contains("Could not LookupAccountSid. Err: 1332"));
    EXPECT_FALSE(utlAddMemberToGroup(999));

    const std::string foreign = foreignGroupName();
    if (!foreign.empty()) {
        xprocSetEnv(UTL_HYPERV_GROUP_ENV, foreign);
        EXPECT_FALSE(utlAddMemberToGroup(UTL_ALIAS_HYPERV_ADMINS));
        EXPECT_NE(utlTestReadFile(actions).find("to group " + foreign), std::string::npos);
    }
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "");
}

TEST(UtlSecurity, AddUserToHyperVAdminsStartsTheTool)
{
    const fs::path install = kboTestMakeDir("install-hv");
    const fs::path out = kboTestRoot() / "hvutl-args";
    utlTestSetDirs(kboTestMakeDir("data-hv"), install);
    EXPECT_NE(utlAddUserToHyperVAdmins("S-1-22-1-0"), 0); // no tool installed

    utlTestWriteFile(install / "QV-Hvutl",
        "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" + out.string() + ".tmp\" \""
            + out.string() + "\"\n");
    // The file is written without execute permission, which starting it requires.
    fs::permissions(install / "QV-Hvutl", fs::perms::owner_all);
    EXPECT_EQ(utlAddUserToHyperVAdmins("S-1-22-1-42"), 0);
    // A return of 0 is not taken to mean that the tool has finished, so the test waits up to ten
    // seconds for its output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(utlTestReadFile(out), "--cmd|addToHyperVAdmin|--sid|S-1-22-1-42|");
}

TEST(UtlSecurity, UuidTextRoundTrip)
{
    UtlGuid a, b;
    utlGenerateUuid(a);
    utlGenerateUuid(b);
    EXPECT_NE(a, b);
    const std::string text = utlUuidToString(a);
    ASSERT_EQ(text.size(), 36u);
    // With groups of 8-4-4-4-12 digits, index 14 is the first digit of the third group and index
    // 19 the first of the fourth. The variant's two top bits are 10, which leaves only 8, 9, a or
    // b there.
    EXPECT_EQ(text[14], '4'); // version 4
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos); // RFC 4122 variant
    for (char c : text)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << text;
    UtlGuid back;
    EXPECT_EQ(utlStringToUuid(back, text), a);

    UtlGuid fixed;
    // Mixed case is accepted on input, but the text made from the result is lower case. The fourth
    // group supplies the first two bytes of data4 and the last group the other six.
    utlStringToUuid(fixed, "01234567-89AB-cdef-0123-456789ABCDEF");
    EXPECT_EQ(fixed.data1, 0x01234567u);
    EXPECT_EQ(fixed.data2, 0x89ab);
    EXPECT_EQ(fixed.data3, 0xcdef);
    EXPECT_EQ(fixed.data4[0], 0x01);
    EXPECT_EQ(fixed.data4[7], 0xef);
    EXPECT_EQ(utlUuidToString(fixed), "01234567-89ab-cdef-0123-456789abcdef");
}

TEST(UtlSecurity, MalformedUuidText)
{
    for (const char* bad :
        { "", "01234567-89ab-cdef-0123-456789abcde", "{01234567-89ab-cdef-0123-456789abcdef}",
            "01234567-89ab-cdef-0123_456789abcdef", "0123456g-89ab-cdef-0123-456789abcdef",
            "01234567-89ab-cdef-0123-456789abcdef0", "0123456789ab-cdef-0123-456789abcdef--" }) {
        UtlGuid g;
        // A marker value: a failed parse must leave the caller's object as it was.
        g.data1 = 7;
        EXPECT_FALSE(utlTryStringToUuid(bad, g)) << bad;
        EXPECT_EQ(g.data1, 7u) << bad;
    }
    // In this style the death test runs the binary anew instead of only forking, which matters
    // when other threads exist. utlStringToUuid aborts on malformed text, where utlTryStringToUuid
    // returns false.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UtlGuid g;
    EXPECT_EXIT(utlStringToUuid(g, "nope"), testing::KilledBySignal(SIGABRT), "");
}

TEST(UtlSecurity, ParentProcessId) { EXPECT_EQ(utlGetParentProcessId(), static_cast<int>(getppid())); }

// --- The runtime service ------------------------------------------------------

class UtlKillKrelSvc : public testing::Test {
protected:
    void SetUp() override
    {
        bin = kboTestMakeDir("krelsvc-bin");
        // The kernel takes a process name from the file that was executed, so copies of sleep pass
        // for the service and for two near misses of its name.
        for (const char* name : { "KrelSVC", "xKrelSVC", "KrelSVC2" })
            fs::copy_file("/bin/sleep", bin / name);
    }
    void TearDown() override
    {
        // Ends and reaps the children still listed. Those that killed() has reaped are off the
        // list, since their ids may by now belong to other processes.
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts a copy of sleep under the given name, with KBO_ROOT = root.
    pid_t spawn(const std::string& name, const std::string& root)
    {
        const std::string exe = (bin / name).string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KBO_ROOT=", 9) != 0)
                env.emplace_back(*e);
        env.push_back("KBO_ROOT=" + root);
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string arg = "1000";
        char* argv[] = { const_cast<char*>(exe.c_str()), arg.data(), nullptr };
        const pid_t pid = fork();
        if (pid == 0) {
            // All buffers are ready before the fork, so the child needs only execve. If that
            // fails, _exit ends it without running the exit handlers or flushing the buffers it
            // shares in copy with the parent.
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        children.push_back(pid);
        // Wait until the program runs under its name.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string comm = utlTestReadFile("/proc/" + std::to_string(pid) + "/comm");
            // Until execve has taken effect the child still bears the test program's name, and a
            // search by name would miss it. The kernel keeps only 15 characters here, so a longer
            // name would not match and would use up the full ten seconds.
            if (comm == name + "\n")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pid;
    }

    // True when the child ended by SIGKILL within the bounded wait.
    bool killed(pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                children.erase(std::find(children.begin(), children.end(), pid));
                // A child that exited by itself or died from another signal counts as not killed.
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // With WNOHANG, waitpid returns 0 while the child exists and has not ended.
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    fs::path bin;
    std::vector<pid_t> children;
};

TEST_F(UtlKillKrelSvc, KillsExactNameOfThisRootOnly)
{
    const std::string root = kboTestRoot().string();
    const pid_t svc1 = spawn("KrelSVC", root);
    const pid_t svc2 = spawn("KrelSVC", root);
    const pid_t prefixed = spawn("xKrelSVC", root);
    const pid_t suffixed = spawn("KrelSVC2", root);
    const pid_t otherRoot = spawn("KrelSVC", (kboTestRoot() / "other-root").string());

    EXPECT_EQ(utlKillKrelSvc(), 0);
    // These calls wait until the two services are gone, so the survivors below are checked only
    // after the kill has taken effect.
    EXPECT_TRUE(killed(svc1));
    EXPECT_TRUE(killed(svc2));
    EXPECT_TRUE(running(prefixed));
    EXPECT_TRUE(running(suffixed));
    EXPECT_TRUE(running(otherRoot)); // another installation's (or test's) service
}

TEST_F(UtlKillKrelSvc, NothingToKill) { EXPECT_EQ(utlKillKrelSvc(), 0); }

// --- Working sets -------------------------------------------------------------

TEST(UtlSecurity, TrimMeasuresTheProductsProcesses)
{
    XplTestLog log;
    utlTestSetDirs(kboTestMakeDir("data-trim"), fs::path(kboTestSelfPath()).parent_path());
    utlTrimMemoryAllProcs();
    EXPECT_TRUE(log.contains(fmt::format("Trimming memory for process {}:{}", getpid(), kboTestSelfPath())));

    // A second log is opened so that its lines cover only the run in which no process matches the
    // install folder.
    XplTestLog quiet;
    utlTestSetDirs(kboTestMakeDir("data-trim"), kboTestMakeDir("install-nothing-runs-here"));
    EXPECT_EQ(utlTrimMemoryAllProcs(), 0);
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_EQ(utlTrimMemory(), 0);
}

// --- Services -----------------------------------------------------------------

std::string serviceState(const std::string& name)
{
    // The state is read back from the file, so the tests see what was stored and not just what was
    // returned. A missing service or state makes at() throw, which fails the test.
    const std::string text = utlTestReadFile(utlServiceTablePath());
    const boost::json::value v = boost::json::parse(text);
    return std::string(v.at(name).at("state").as_string());
}

TEST(UtlLoadDriver, StartsTheDriverServiceOnce)
{
    // Starting without a table file must work: the known driver service is started and then
    // appears in the table as running.
    fs::remove(utlServiceTablePath());
    fs::remove(xplHostActionLogPath());
    XplTestLog log;
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), 0);
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "running");
    const std::string actions = utlTestReadFile(xplHostActionLogPath());
    EXPECT_NE(actions.find("start driver service kestraboxdrv_vyn"), std::string::npos);

    // Already running: success, nothing logged or recorded.
    const auto before = log.lines().size();
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), 0);
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(utlTestReadFile(xplHostActionLogPath()), actions);
}

TEST(UtlLoadDriver, Failures)
{
    XplTestLog log;
    // The table itself makes the start fail: startError is the code to report. The log shows the
    // bare number, while the caller gets it converted by xerrFromWin32. The second service is
    // there to show that entries are handled separately.
    utlTestWriteFile(utlServiceTablePath(),
        R"({"kestraboxdrv_vyn": {"state": "stopped", "startError": 1058}, "other": {"state": "stopped"}})");
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), xerrFromWin32(1058));
    EXPECT_TRUE(log.contains("Failed to start service kestraboxdrv_vyn. Err = 1058\n"));
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "stopped");

    EXPECT_EQ(utlLoadDriver("nosuchsvc"), xerrFromWin32(1060));
    EXPECT_TRUE(log.contains("Failed to open service nosuchsvc. Err = 1060\n"));

    EXPECT_EQ(utlLoadDriver("other"), 0);
    EXPECT_EQ(serviceState("other"), "running");
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "stopped"); // the rest of the table is kept

    // A table that cannot be parsed gives an error of its own and must not be overwritten by a
    // fresh one.
    utlTestWriteFile(utlServiceTablePath(), "{ damaged");
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), xerrFromWin32(1065));
    EXPECT_TRUE(log.contains("Failed to open SCM handle. Err = 1065\n"));
    EXPECT_EQ(utlTestReadFile(utlServiceTablePath()), "{ damaged"); // left for the user to see
    fs::remove(utlServiceTablePath());
}

// --- Graphics -----------------------------------------------------------------

void addCard(
    const fs::path& drm, const std::string& name, const char* vendor, const char* device, const char* driver)
{
    const fs::path dev = drm / name / "device";
    fs::create_directories(dev);
    // A null vendor makes a card without PCI ids; device is then not read. When vendor is given,
    // device must be given too.
    if (vendor) {
        utlTestWriteFile(dev / "vendor", std::string(vendor) + "\n");
        utlTestWriteFile(dev / "device", std::string(device) + "\n");
    }
    utlTestWriteFile(dev / "uevent", std::string("DRIVER=") + driver + "\nPCI_CLASS=30000\n");
}

TEST(UtlSecurity, PrimaryGpuSkipsTheBasicDisplayAdapter)
{
    const fs::path drm = kboTestMakeDir("drm");
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), "");
    addCard(drm, "card0", "0x1414", "0x008c", "hyperv_drm");
    // Connectors and render nodes sit beside the cards in this folder and must not be taken for
    // cards.
    fs::create_directories(drm / "card0-Virtual-1");
    fs::create_directories(drm / "renderD128");
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), ""); // only the basic adapter

    addCard(drm, "card10", "0x10de", "0x2484", "nvidia");
    addCard(drm, "card2", "0x8086", "0x3e92", "i915");
    // Cards are ordered by number. Compared as text, card10 would sort before card2 and the nvidia
    // card would win. The ids are printed without their 0x.
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), "i915 (8086:3e92)"); // card2 comes before card10

    const fs::path virt = kboTestMakeDir("drm-virt");
    addCard(virt, "card0", nullptr, nullptr, "vkms");
    // Without ids, the driver name alone is the answer.
    EXPECT_EQ(utlGetPrimaryGpuFrom(virt), "vkms");
    EXPECT_EQ(utlGetPrimaryGpuFrom(kboTestRoot() / "no-such-dir"), "");
}

// --- Error reporting ----------------------------------------------------------

TEST(UtlSecurity, RegisterWerHandler)
{
    const fs::path install = kboTestMakeDir("install-wer");
    utlTestSetDirs(kboTestMakeDir("data-wer"), install);
    EXPECT_EQ(utlRegisterWerHandler(), -1);
    // An empty file is enough, so registration depends on the library being present and not on its
    // content.
    utlTestWriteFile(install / "libQV-WerHandler.so", "");
    EXPECT_EQ(utlRegisterWerHandler(), 0);
    EXPECT_EQ(utlRegisteredWerHandler(), install / "libQV-WerHandler.so");
}

} // namespace
