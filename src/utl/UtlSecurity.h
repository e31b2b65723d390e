#pragma once
// The host's security ids, groups, UUIDs, processes, services, working sets,
// graphics adapters and crash reporting, answered from Linux facts.
//
// - Security ids: the current user is "S-1-22-1-" + uid (the well-known form
//   of a Unix user id). The hypervisor administrators group is a Linux group
//   named by the environment variable KBO_HYPERV_GROUP ("kvm" when unset):
//   its members may run virtual machines. Group membership is never changed
//   here; a request to add the user is recorded as a host action.
// - Services: the driver services live in the service table
//   $KBO_ROOT/run/services.json (see docs/platform-layers.md); starting one
//   marks it running and records a host action.
// - Processes: /proc. The runtime's service is the process named exactly
//   "KrelSVC" of the current user.
// - Working sets: other processes' resident memory cannot be trimmed from
//   outside, so the product-wide trim measures and logs but frees nothing;
//   the own-process trim returns free heap memory to the system.
// - Graphics adapters: /sys/class/drm.
// All functions log under "UTL" and may be called from any thread.

#include "utl/UtlGuid.h"

#include <filesystem>
#include <string>

// The product runtime's kernel-driver service, started before each power-up.
inline constexpr const char* UTL_KREL_DRIVER_SERVICE = "kestraboxdrv_vyn";
// Alias ids of built-in groups.
inline constexpr int UTL_ALIAS_ADMINS = 544;
inline constexpr int UTL_ALIAS_USERS = 545;
inline constexpr int UTL_ALIAS_HYPERV_ADMINS = 578;
// Display name of the hypervisor administrators when the group is missing.
inline constexpr const char16_t* UTL_HYPERV_GROUP_FALLBACK = u"Hyper-V Administrators";
// The environment variable naming the hypervisor administrators' group.
inline constexpr const char* UTL_HYPERV_GROUP_ENV = "KBO_HYPERV_GROUP";

// --- Security ---------------------------------------------------------------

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

// --- UUIDs ------------------------------------------------------------------

// A new random (version 4) UUID in out; returns out. A failing random source
// is a fatal stop.
UtlGuid& utlGenerateUuid(UtlGuid& out);

// The 36-character text form.
std::string utlUuidToString(const UtlGuid& guid);

// Parses the text form (hex digits of either case) into out; returns out. A
// malformed text is a fatal stop: use utlTryStringToUuid for outside input.
UtlGuid& utlStringToUuid(UtlGuid& out, const std::string& text);

// The same parse without the stop: false (out untouched) for a malformed text.
bool utlTryStringToUuid(const std::string& text, UtlGuid& out);

// --- Processes --------------------------------------------------------------

// The parent's process id.
int utlGetParentProcessId();

// Kills every process of the current user named exactly "KrelSVC". 0 when the
// walk completed, -1 when /proc cannot be read or a kill failed.
int utlKillKrelSvc();

// Measures the resident memory of every process whose executable path
// contains the install directory text, logging each, and returns the bytes
// freed (low 32 bits of the sums). Nothing is freed on this platform: the
// result is the change measured.
int utlTrimMemoryAllProcs();

// Returns free heap memory of this process to the system; always 0.
int utlTrimMemory();

// --- Services ---------------------------------------------------------------

// Starts the named service of the service table; 0 when it runs afterwards
// (also when it was running already), else the XERR of the Windows error the
// start failed with (1060 for an unknown service, 1065 for a damaged table).
int utlLoadDriver(const std::string& serviceName);

// The service table file.
std::filesystem::path utlServiceTablePath();

// --- Graphics ---------------------------------------------------------------

// The description of the first graphics adapter of /sys/class/drm that is
// not the basic display adapter (vendor 0x1414, device 0x8c): the driver name
// and the PCI ids, such as "i915 (8086:3e92)". Empty when there is none.
std::string utlGetPrimaryGpu();

// The same over another folder laid out as /sys/class/drm (tests).
std::string utlGetPrimaryGpuFrom(const std::filesystem::path& drmDir);

// --- Error reporting --------------------------------------------------------

// Registers the product's crash-report module "QV-WerHandler" (the library
// libQV-WerHandler.so of the install directory) as the process's handler
// module; 0, or -1 when the module is missing.
int utlRegisterWerHandler();

// The module registered last; empty before a registration succeeded.
std::filesystem::path utlRegisteredWerHandler();
