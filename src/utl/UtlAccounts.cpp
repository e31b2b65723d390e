#include "utl/UtlAccounts.h"

#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Windows errors the account look-ups answer with.
constexpr int kErrAccessDenied = 5;
constexpr int kErrNoneMapped = 1332;
constexpr int kErrInvalidParameter = 87;

const char* const kDefaultHyperVGroup = "kvm";

// getgrnam_r with a growing buffer. 0 and *gid, or an errno value (0 is
// never returned for a missing group: XERR_NOENT then).
int lookupGroup(const std::string& name, gid_t* gid)
{
    std::vector<char> buf(4096);
    while (true) {
        struct group gr;
        struct group* found = nullptr;
        const int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0)
            return rc;
        if (!found)
            return XERR_NOENT;
        *gid = gr.gr_gid;
        return 0;
    }
}

std::string currentUserName()
{
    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return {};
}

std::string hyperVGroup()
{
    const std::string configured = xprocGetEnv(UTL_HYPERV_GROUP_ENV);
    return configured.empty() ? kDefaultHyperVGroup : configured;
}

std::string groupForAlias(int aliasRid)
{
    switch (aliasRid) {
    case UTL_ALIAS_ADMINS:
        return "sudo";
    case UTL_ALIAS_USERS:
        return "users";
    case UTL_ALIAS_HYPERV_ADMINS:
        return hyperVGroup();
    default:
        return {};
    }
}

bool processInGroup(gid_t gid)
{
    if (getegid() == gid || getgid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::mutex gGroupNameMutex;
bool gGroupNameFilled = false; // guarded by gGroupNameMutex
std::u16string gGroupName;

void fillGroupName()
{
    const std::string name = hyperVGroup();
    gid_t gid = 0;
    const int rc = lookupGroup(name, &gid);
    if (rc == 0) {
        gGroupName = QString::fromStdString(name).toStdU16String();
        XLOGI(XLOG_MOD_UTL, "Hyper-V Administrators group found via string SID");
    } else {
        XLOGW(XLOG_MOD_UTL, "Error getting user group from SID. Using hardcoded value. ErrorCode: {}",
            rc == XERR_NOENT ? kErrNoneMapped : rc);
        gGroupName = UTL_HYPERV_GROUP_FALLBACK;
    }
}

} // namespace

std::string utlGetCurrentUserSid() { return fmt::format("S-1-22-1-{}", static_cast<unsigned>(getuid())); }

bool utlIsHyperVAdmin() { return utlIsMemberOfAlias(UTL_ALIAS_HYPERV_ADMINS); }

bool utlIsMemberOfAlias(int aliasRid)
{
    const std::string name = groupForAlias(aliasRid);
    gid_t gid = 0;
    if (name.empty() || lookupGroup(name, &gid) != 0)
        return false;
    return processInGroup(gid);
}

std::u16string utlGetHyperVGroupName()
{
    std::lock_guard<std::mutex> lock(gGroupNameMutex);
    if (!gGroupNameFilled) {
        fillGroupName();
        gGroupNameFilled = true;
    }
    return gGroupName;
}

void utlResetHyperVGroupNameForTest()
{
    std::lock_guard<std::mutex> lock(gGroupNameMutex);
    gGroupNameFilled = false;
}

bool utlAddMemberToGroup(int aliasRid)
{
    const std::string group = groupForAlias(aliasRid);
    if (group.empty()) {
        XLOGE(XLOG_MOD_UTL, "Could not AllocateAndInitializeSid. Err: {}", kErrInvalidParameter);
        return false;
    }
    gid_t gid = 0;
    const int rc = lookupGroup(group, &gid);
    if (rc != 0) {
        XLOGE(XLOG_MOD_UTL, "Could not LookupAccountSid. Err: {}", rc == XERR_NOENT ? kErrNoneMapped : rc);
        return false;
    }
    const std::string user = currentUserName();
    if (user.empty()) {
        XLOGE(XLOG_MOD_UTL, "Could not LookupAccountSid. Err: {}", kErrNoneMapped);
        return false;
    }
    if (processInGroup(gid)) {
        XLOGW(XLOG_MOD_UTL, "Member already part of local group");
        return false;
    }
    xplHostAction(fmt::format("add user {} to group {}", user, group));
    XLOGE(XLOG_MOD_UTL,
        "Error while adding as group member: {} (group changes are left to the administrator)",
        kErrAccessDenied);
    return false;
}

int utlAddUserToHyperVAdmins(const std::string& sid)
{
    const std::string tool = (utlInstallDir() / "QV-Hvutl").string();
    return xprocCreateElevated(nullptr, { tool, "--cmd", "addToHyperVAdmin", "--sid", sid });
}
