/*
 * Checks the account helpers against the real user and groups of the test process. An environment
 * variable names the group that plays the Hyper-V administrators, so each test picks a group the
 * process belongs to, a foreign one or one that does not exist. The group name is cached and the
 * variable is process-wide, so tests that change them clear them again at the end. Requests that
 * would change the system are checked through the log and the host action file.
 */
#include "utl/UtlAccounts.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <grp.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ownGroupName()
{
    struct group* g = getgrgid(getegid());
    return g ? g->gr_name : "";
}

// A group this process is not a member of, or "" when there is none.
std::string foreignGroupName()
{
    // The effective group is added by hand because getgroups need not list it. If getgroups fails,
    // n is -1, the loop does not run and these two ids remain.
    std::set<gid_t> mine = { getegid(), getgid() };
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        mine.insert(groups[i]);
    setgrent();
    std::string found;
    while (struct group* g = getgrent())
        if (!mine.count(g->gr_gid)) {
            found = g->gr_name;
            break;
        }
    endgrent();
    return found;
}

TEST(UtlAccounts, CurrentUserSid)
{
    // The SID ends in the numeric user id, so user 1000 has S-1-22-1-1000.
    EXPECT_EQ(utlGetCurrentUserSid(), "S-1-22-1-" + std::to_string(getuid()));
}

TEST(UtlAccounts, HyperVMembershipFollowsTheConfiguredGroup)
{
    const std::string own = ownGroupName();
    ASSERT_FALSE(own.empty());
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, own);
    EXPECT_TRUE(utlIsHyperVAdmin());
    EXPECT_TRUE(utlIsMemberOfAlias(UTL_ALIAS_HYPERV_ADMINS));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
    EXPECT_FALSE(utlIsHyperVAdmin());
    const std::string foreign = foreignGroupName();
    // A host may have no foreign group, for example when the process is in all of them; the check
    // is then left out.
    if (!foreign.empty()) {
        xprocSetEnv(UTL_HYPERV_GROUP_ENV, foreign);
        EXPECT_FALSE(utlIsHyperVAdmin()) << foreign;
    }
    EXPECT_FALSE(utlIsMemberOfAlias(999));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "");
}

TEST(UtlAccounts, HyperVGroupNameIsLookedUpOnce)
{
    XplTestLog log;
    const std::string own = ownGroupName();
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, own);
    // The reset must come before the lookup, or a name cached earlier would be returned and the
    // log line would not appear.
    utlResetHyperVGroupNameForTest();
    EXPECT_EQ(utlGetHyperVGroupName(), std::u16string(own.begin(), own.end()));
    EXPECT_TRUE(log.contains("Hyper-V Administrators group found via string SID"));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "kbo-no-such-group");
    EXPECT_EQ(utlGetHyperVGroupName(), std::u16string(own.begin(), own.end())); // kept

    utlResetHyperVGroupNameForTest();
    EXPECT_EQ(utlGetHyperVGroupName(), UTL_HYPERV_GROUP_FALLBACK);
    EXPECT_TRUE(log.contains("Error getting user group from SID. Using hardcoded value. ErrorCode: 1332"));
    xprocSetEnv(UTL_HYPERV_GROUP_ENV, "");
    utlResetHyperVGroupNameForTest();
}

TEST(UtlAccounts, AddMemberToGroupOnlyRecordsTheRequest)
{
    XplTestLog log;
    const fs::path actions = xplHostActionLogPath();

    xprocSetEnv(UTL_HYPERV_GROUP_ENV, ownGroupName());
    // The result is false even for an existing member, so the log line is what tells this case
    // from a failed lookup.
    EXPECT_FALSE(utlAddMemberToGroup(UTL_ALIAS_HYPERV_ADMINS));
    EXPECT_TRUE(log.contains("Member already part of local group"));
    // The action file must not exist at this point, which shows that the membership check alone
    // records nothing.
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

TEST(UtlAccounts, AddUserToHyperVAdminsStartsTheTool)
{
    const fs::path install = kboTestMakeDir("install-hv");
    const fs::path out = kboTestRoot() / "hvutl-args";
    utlTestSetDirs(kboTestMakeDir("data-hv"), install);
    EXPECT_NE(utlAddUserToHyperVAdmins("S-1-22-1-0"), 0); // no tool installed

    utlTestWriteFile(install / "QV-Hvutl",
        "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" + out.string() + ".tmp\" \""
            + out.string() + "\"\n");
    fs::permissions(install / "QV-Hvutl", fs::perms::owner_all);
    EXPECT_EQ(utlAddUserToHyperVAdmins("S-1-22-1-42"), 0);
    // The tool may still be running when the call returns, so its output is awaited for up to ten
    // seconds; after a timeout the comparison below fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(utlTestReadFile(out), "--cmd|addToHyperVAdmin|--sid|S-1-22-1-42|");
    // Through the elevation prompt: adding a group member needs an administrator.
    EXPECT_NE(utlTestReadFile(xplHostActionLogPath())
                  .find("runas " + (install / "QV-Hvutl").string() + " \"--cmd\" \"addToHyperVAdmin\""),
        std::string::npos);
}

} // namespace
