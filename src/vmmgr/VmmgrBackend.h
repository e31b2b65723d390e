#pragma once
// How a hypervisor back end plugs into the process-wide operations of
// vmmgr/Vmmgr.h.
//
// The back ends live in modules that build on this one (src/vmmgr/vbox,
// src/vmmgr/hyperv), so they register a table of entry points here rather than
// being called by name. The player registers both before VmmgrHypervisor::init;
// tests register simulated ones. Whatever the registration order, the runtime
// ("vbox") always runs before Hyper-V ("hyperv").

#include <memory>
#include <string>

class VmmgrHypervisor;

inline constexpr const char* VMMGR_BACKEND_VBOX = "vbox";
inline constexpr const char* VMMGR_BACKEND_HYPERV = "hyperv";

struct VmmgrBackend {
    // VMMGR_BACKEND_VBOX or VMMGR_BACKEND_HYPERV.
    const char* name = nullptr;
    // Process-wide set-up and release; either may be null. init may throw
    // VmmgrHypervisorInitFailed.
    void (*init)() = nullptr;
    void (*fini)() = nullptr;
    // A new back-end object (required).
    std::unique_ptr<VmmgrHypervisor> (*create)() = nullptr;
    // Instance management; null when the back end has no such operation.
    // fromOriginalDisk: copy the source's pristine data disk.
    void (*createInstance)(const std::string& source, const std::string& target, bool fromOriginalDisk)
        = nullptr;
    void (*createInstanceForNewImage)(const std::string& instanceName) = nullptr;
    int (*deleteInstance)(const std::string& instanceName) = nullptr;
    void (*cancelCloning)() = nullptr;
    int (*getCloneProgress)() = nullptr;
};

// Registers (or replaces) the back end of that name; the table is copied.
// XERR_INVAL for an unknown name or a missing create.
int vmmgrRegisterBackend(const VmmgrBackend& backend);
// Removes the back end of that name (tests).
void vmmgrUnregisterBackend(const std::string& name);
// The registered back end of that name, or null.
const VmmgrBackend* vmmgrFindBackend(const std::string& name);
