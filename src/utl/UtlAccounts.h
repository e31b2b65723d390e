#pragma once
// The current user's security id and the built-in groups (administrators,
// users, hypervisor administrators), answered from Linux users and groups.
//
// The current user is "S-1-22-1-" + uid (the well-known form of a Unix user
// id). The hypervisor administrators group is a Linux group named by the
// environment variable KBO_HYPERV_GROUP ("kvm" when unset): its members may
// run virtual machines. Group membership is never changed here; a request to
// add the user is recorded as a host action. Logs under "UTL"; any thread.

#include <string>

// Alias ids of built-in groups.
inline constexpr int UTL_ALIAS_ADMINS = 544;
inline constexpr int UTL_ALIAS_USERS = 545;
inline constexpr int UTL_ALIAS_HYPERV_ADMINS = 578;
// Display name of the hypervisor administrators when the group is missing.
inline constexpr const char16_t* UTL_HYPERV_GROUP_FALLBACK = u"Hyper-V Administrators";
// The environment variable naming the hypervisor administrators' group.
inline constexpr const char* UTL_HYPERV_GROUP_ENV = "KBO_HYPERV_GROUP";

// "S-1-22-1-<uid>" of the current user.
std::string utlGetCurrentUserSid();

// Whether this process belongs to the hypervisor administrators' group.
bool utlIsHyperVAdmin();

// Whether this process belongs to the built-in group of aliasRid: 544 the
// administrators ("sudo"), 545 the users ("users"), 578 the hypervisor
// administrators; false for any other id or a group that does not exist.
bool utlIsMemberOfAlias(int aliasRid);

// The hypervisor administrators' group name, looked up once per process;
// UTL_HYPERV_GROUP_FALLBACK when the group does not exist.
std::u16string utlGetHyperVGroupName();

// Tests only: the next utlGetHyperVGroupName looks the group up again.
void utlResetHyperVGroupNameForTest();

// Asks to add the current user to the built-in group of aliasRid. Group
// membership is never changed here: the request is recorded as a host action
// and the result is false (also when the user is a member already).
bool utlAddMemberToGroup(int aliasRid);

// Starts the product's Hyper-V tool "QV-Hvutl" from the install directory
// with "--cmd addToHyperVAdmin --sid <sid>" through the elevation path, and
// does not wait for it. The XERR of the start.
int utlAddUserToHyperVAdmins(const std::string& sid);
