/*
 * Keeps a process-wide table of hypervisor back ends and sends each operation to the right ones.
 * Back ends register first; set-up, selection of a hypervisor, instance management and release
 * then look them up by slot. Instance operations go to the back ends that are both registered and
 * supported by the instance's Android image, whereas clone progress and cancelling concern the
 * runtime alone. Slot order decides who runs first, and release walks it backwards. A mutex guards
 * the table but is not held while a back end's function runs.
 */
#include "vmmgr/Vmmgr.h"

#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "vmmgr/VmmgrBackend.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

// Slot order is the order of every process-wide operation: runtime first.
constexpr std::array<const char*, 2> kBackendOrder = { VMMGR_BACKEND_VBOX, VMMGR_BACKEND_HYPERV };

// Slot i belongs to kBackendOrder[i], and an empty slot means that back end is not registered. The
// mutex guards the slots.
struct Registry {
    std::mutex mutex;
    std::array<std::optional<VmmgrBackend>, kBackendOrder.size()> slots;
};

Registry& registry()
{
    // Built on first use, so a registration made during static initialisation would already find
    // it ready.
    static Registry r;
    return r;
}

// Compares the text, not the pointer, and the match is exact: "hyperv" gives 1, while "HyperV",
// like null, gives -1.
int slotOf(const char* name)
{
    if (!name)
        return -1;
    for (size_t i = 0; i < kBackendOrder.size(); ++i) {
        if (std::strcmp(name, kBackendOrder[i]) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// A copy of the registered back ends in slot order, so that no lock is held
// while a back end runs.
std::vector<VmmgrBackend> registeredInOrder()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<VmmgrBackend> out;
    for (const auto& slot : r.slots) {
        if (slot)
            out.push_back(*slot);
    }
    return out;
}

bool listed(const std::vector<std::string>& names, const char* name)
{
    // Each element is a std::string, so this compares characters although name is a plain pointer.
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The back ends the image of an instance supports, runtime first; nullopt for
// an instance of no known image.
std::optional<std::vector<VmmgrBackend>> backendsForInstance(
    const std::string& instanceName, const char* step)
{
    const UtlAndroidImageTraits* traits = UtlAndroidImageTraits::find(instanceName);
    if (!traits) {
        XLOGE(XLOG_MOD_VMMGR, "{}: instance '{}' belongs to no known Android image", step, instanceName);
        return std::nullopt;
    }
    // An empty list differs from nullopt: the image is known but none of its back ends is
    // registered. Callers then do nothing and report success.
    std::vector<VmmgrBackend> out;
    for (const VmmgrBackend& b : registeredInOrder()) {
        if (listed(traits->supportedHypervisors, b.name))
            out.push_back(b);
    }
    return out;
}

void createInstances(
    const std::string& source, const std::string& target, bool fromOriginalDisk, const char* step)
{
    auto backends = backendsForInstance(source, step);
    if (!backends) {
        XLOG_EXCEPTION(XLOG_MOD_VMMGR);
        throw VmmgrInstanceCreationFailed(std::to_string(XERR_INVAL));
    }
    // An exception from one back end leaves the loop, so Hyper-V is not tried after the runtime
    // has failed, and nothing already created is undone here.
    for (const VmmgrBackend& b : *backends) {
        if (b.createInstance)
            b.createInstance(source, target, fromOriginalDisk);
    }
}

// Returns a copy of the runtime's table entry, or nullopt when it is not registered.
std::optional<VmmgrBackend> runtimeBackend()
{
    const VmmgrBackend* b = vmmgrFindBackend(VMMGR_BACKEND_VBOX);
    if (!b)
        return std::nullopt;
    return *b;
}

} // namespace

int vmmgrRegisterBackend(const VmmgrBackend& backend)
{
    const int slot = slotOf(backend.name);
    // create is the one entry point that must be present, because selectForVendor calls it without
    // a null check. The others are tested before use.
    if (slot < 0 || !backend.create) {
        XLOGE(XLOG_MOD_VMMGR, "refusing back end '{}'", backend.name ? backend.name : "(null)");
        return XERR_INVAL;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.slots[static_cast<size_t>(slot)] = backend;
    // The copied name still points at the caller's string. Switching it to the constant means that
    // string need not outlive the call.
    r.slots[static_cast<size_t>(slot)]->name = kBackendOrder[static_cast<size_t>(slot)];
    return XERR_SUCCESS;
}

void vmmgrUnregisterBackend(const std::string& name)
{
    const int slot = slotOf(name.c_str());
    if (slot < 0)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.slots[static_cast<size_t>(slot)].reset();
}

const VmmgrBackend* vmmgrFindBackend(const std::string& name)
{
    const int slot = slotOf(name.c_str());
    if (slot < 0)
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto& s = r.slots[static_cast<size_t>(slot)];
    // The pointer leads into the slot itself, so registering the same name again changes what it
    // shows. It must not be kept across an unregister, which empties the slot.
    return s ? &*s : nullptr;
}

VmmgrHypervisor::~VmmgrHypervisor() = default;

void VmmgrHypervisor::init()
{
    // There is no COM apartment to join on this platform; the back ends set
    // up what they need themselves.
    for (const char* name : kBackendOrder) {
        // A missing back end is only logged, so a build with just one of them still starts. If the
        // runtime's init throws, Hyper-V's is not reached.
        const VmmgrBackend* b = vmmgrFindBackend(name);
        if (!b) {
            XLOGI(XLOG_MOD_VMMGR, "init: no {} back end in this build", name);
            continue;
        }
        if (b->init)
            b->init();
    }
}

std::unique_ptr<VmmgrHypervisor> VmmgrHypervisor::select()
{
    return selectForVendor(utlGetHypervisorVendor());
}

std::unique_ptr<VmmgrHypervisor> VmmgrHypervisor::selectForVendor(std::string_view vendor)
{
    if (!vendor.empty())
        XLOGI(XLOG_MOD_VMMGR, "Hypervisor {} running", vendor);
    // Whether Hyper-V's services are bound is not looked at here: its
    // openMachine reports that.
    const char* name = utlIsHypervVendor(vendor) ? VMMGR_BACKEND_HYPERV : VMMGR_BACKEND_VBOX;
    const VmmgrBackend* b = vmmgrFindBackend(name);
    // An unregistered back end and a create that returns null end the same way, in the exception
    // below. There is no fallback to the other back end.
    std::unique_ptr<VmmgrHypervisor> hv = b ? b->create() : nullptr;
    if (!hv) {
        XLOGE(XLOG_MOD_VMMGR, "select: the {} back end is not available", name);
        VMMGR_THROW(VmmgrHypervisorSelectionFailed);
    }
    return hv;
}

VmmgrMachine::~VmmgrMachine() = default;

uint64_t VmmgrMachine::addDevice(const VmmgrDevice& device)
{
    // The index is the position in the list: the first device gets 0, the second 1. Removing or
    // reordering entries would break the indexes devices hold.
    devices.push_back(device);
    return devices.size() - 1;
}

void vmmgrFini()
{
    // Hyper-V first, then the runtime.
    for (auto it = kBackendOrder.rbegin(); it != kBackendOrder.rend(); ++it) {
        // Back ends that are unregistered or have no fini are passed over.
        const VmmgrBackend* b = vmmgrFindBackend(*it);
        if (b && b->fini)
            b->fini();
    }
}

void vmmgrCreateInstance(const std::string& source, const std::string& target)
{
    createInstances(source, target, false, "vmmgrCreateInstance");
}

void vmmgrCreateInstanceFromOriginalDisk(const std::string& source, const std::string& target)
{
    createInstances(source, target, true, "vmmgrCreateInstanceFromOriginalDisk");
}

void vmmgrCreateInstanceForNewImage(const std::string& instanceName)
{
    auto backends = backendsForInstance(instanceName, "vmmgrCreateInstanceForNewImage");
    if (!backends) {
        XLOG_EXCEPTION(XLOG_MOD_VMMGR);
        throw VmmgrInstanceCreationFailed(std::to_string(XERR_INVAL));
    }
    for (const VmmgrBackend& b : *backends) {
        if (b.createInstanceForNewImage)
            b.createInstanceForNewImage(instanceName);
    }
}

int vmmgrDeleteInstance(const std::string& instanceName)
{
    auto backends = backendsForInstance(instanceName, "vmmgrDeleteInstance");
    if (!backends)
        return XERR_INVAL;
    // Stays a success when the runtime is not among the back ends or has no delete operation.
    int result = XERR_SUCCESS;
    for (const VmmgrBackend& b : *backends) {
        if (!b.deleteInstance)
            continue;
        // Both back ends are asked even if the first reports an error, but only the runtime's code
        // is returned: with 5 from the runtime and 7 from Hyper-V the result is 5.
        const int r = b.deleteInstance(instanceName);
        if (std::strcmp(b.name, VMMGR_BACKEND_VBOX) == 0)
            result = r;
    }
    return result;
}

void vmmgrCancelCloning()
{
    auto b = runtimeBackend();
    if (b && b->cancelCloning)
        b->cancelCloning();
}

int vmmgrGetCloneProgress()
{
    auto b = runtimeBackend();
    // 0 stands for no runtime, no progress function, or a clone that has just begun.
    return b && b->getCloneProgress ? b->getCloneProgress() : 0;
}
