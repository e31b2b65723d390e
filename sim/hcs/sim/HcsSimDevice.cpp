// The device-host service: emulated PCI devices, their guest accesses,
// interrupts and guest-memory apertures.

#include "HcsSimEntry.h"
#include "HcsSimState.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace hcssim;

namespace {

// Compares the handle with the pointers in s.hosts before reading through it, so a null or unknown
// handle yields null without being dereferenced. A host that was torn down is still found but
// reported as null, because its live flag is false. The callers here hold s.mutex during the
// lookup.
Host* findHost(HcsSimState& s, HdvHost handle)
{
    for (const auto& h : s.hosts) {
        if (h.get() == handle)
            return h->live ? h.get() : nullptr;
    }
    return nullptr;
}

// Demands the exact version and a full set of callbacks, because the code below calls through the
// table with no null checks of its own. A null table is rejected before its version is read.
bool completeInterface(const HdvPciDeviceInterface* i)
{
    return i && i->version == HDV_PCI_INTERFACE_VERSION_1 && i->initialize && i->teardown
        && i->setConfiguration && i->getDetails && i->start && i->stop && i->readConfigSpace
        && i->writeConfigSpace && i->readInterceptedMemory && i->writeInterceptedMemory;
}

// Rounds an address down to the start of its page by clearing the low bits. With 4096-byte pages,
// 0x12345 becomes 0x12000. The mask relies on the page size being a power of two.
uintptr_t pageOf(const void* p)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return reinterpret_cast<uintptr_t>(p) & ~(page - 1);
}

} // namespace

namespace hcssim {

// ---- the guest's accesses -----------------------------------------------------------------

uint32_t Device::configRead(uint32_t offset)
{
    // Guest accesses share this lock, so several can be inside the device at once. teardownDevices
    // takes it exclusively, which makes callbacksLive stable for the whole callback.
    std::shared_lock lock(calls);
    uint32_t value = 0xFFFFFFFF;
    // A failed callback may already have written to value, so the all-ones answer is returned
    // explicitly. All ones is also what a PCI read finds where no device answers.
    if (!callbacksLive || iface.readConfigSpace(context, offset, &value) < 0)
        return 0xFFFFFFFF;
    return value;
}

void Device::configWrite(uint32_t offset, uint32_t value)
{
    std::shared_lock lock(calls);
    // A write that arrives after teardown has begun is dropped silently, as this path has no
    // status to return.
    if (callbacksLive)
        iface.writeConfigSpace(context, offset, value);
}

int Device::mmioRead(uint32_t bar, uint64_t offset, uint8_t* data, uint32_t length)
{
    std::shared_lock lock(calls);
    if (!callbacksLive) {
        // The buffer is filled even though an error is returned, so the guest sees all ones and
        // not stale bytes.
        std::memset(data, 0xFF, length);
        return XERR_NXIO;
    }
    if (iface.readInterceptedMemory(context, bar, offset, length, data) < 0) {
        // The access fails: the guest reads all ones.
        std::memset(data, 0xFF, length);
        return XERR_IO;
    }
    return XERR_SUCCESS;
}

int Device::mmioWrite(uint32_t bar, uint64_t offset, const uint8_t* data, uint32_t length)
{
    std::shared_lock lock(calls);
    if (!callbacksLive)
        return XERR_NXIO;
    // XERR_IO means the device refused the write, while XERR_NXIO above means its callbacks are
    // already switched off.
    return iface.writeInterceptedMemory(context, bar, offset, length, data) < 0 ? XERR_IO : XERR_SUCCESS;
}

// Takes devices down one at a time: block guest callbacks, stop, tear down, then unmap what is
// left. s.mutex is held only for short state changes and not across the device's own callbacks,
// since those may call entry points that lock it.
void teardownDevices(const std::vector<Device*>& devices)
{
    HcsSimState& s = state();
    for (Device* d : devices) {
        {
            // Waits for the callbacks the guest is in; none start afterwards.
            std::unique_lock lock(d->calls);
            d->callbacksLive = false;
        }
        bool started;
        {
            std::lock_guard lock(s.mutex);
            // Reading and clearing the flag in one locked step means stop runs for a started
            // device and is skipped for one that never started.
            started = d->started;
            d->started = false;
        }
        if (started)
            d->iface.stop(d->context);
        // The device may destroy its apertures from here, so its handle
        // stays valid until teardown has returned.
        d->iface.teardown(d->context);
        std::set<void*> left;
        SimvmMachine* engine = d->system->engine.get();
        {
            std::lock_guard lock(s.mutex);
            // Takes over the apertures the device did not destroy itself. Emptying the set in the
            // same locked step that clears live leaves no entry behind for a later destroy call to
            // unmap again.
            left.swap(d->apertures);
            d->live = false;
        }
        for (void* host : left)
            engine->unmapAperture(host);
    }
}

} // namespace hcssim

// ---- entry points -----------------------------------------------------------------------

HcsResult hcsEntryInitializeDeviceHost(HcsSystem system, HdvHost* deviceHost)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    SystemHandle* h = findSystemHandle(s, system);
    // The call is journalled before the injected failure and the argument checks, so refused calls
    // are recorded too. An unknown system appears as "?".
    journal(s, "HdvInitializeDeviceHost " + (h ? h->system->id : std::string("?")));
    Failure f;
    if (takeFailure(s, HcsSimCall::HdvInitializeDeviceHost, &f))
        return f.result;
    if (!deviceHost)
        return HCS_E_POINTER;
    *deviceHost = nullptr;
    if (!h)
        return HCS_E_HANDLE;
    if (h->system->state == SystemState::Stopped)
        return HCS_E_INVALID_STATE;
    // s.hosts owns the host and the handle is its raw address. The object is allocated separately,
    // so the handle stays valid when the container grows.
    s.hosts.push_back(std::make_unique<Host>());
    s.hosts.back()->system = h->system;
    *deviceHost = s.hosts.back().get();
    return HCS_S_OK;
}

HcsResult hcsEntryTeardownDeviceHost(HdvHost deviceHost)
{
    HcsSimState& s = state();
    std::vector<Device*> devices;
    {
        std::lock_guard lock(s.mutex);
        Host* host = findHost(s, deviceHost);
        journal(s, "HdvTeardownDeviceHost " + (host ? host->system->id : std::string("?")));
        if (!host)
            return HCS_E_HANDLE;
        // Clearing live under the lock makes a second teardown of this host fail with
        // HCS_E_HANDLE, and stops new devices from joining while the copied list is processed
        // unlocked.
        host->live = false;
        devices = host->devices;
    }
    teardownDevices(devices);
    return HCS_S_OK;
}

HcsResult hcsEntryCreateDeviceInstance(HdvHost deviceHost, uint32_t deviceType, const HcsGuid* deviceClassId,
    const HcsGuid* deviceInstanceId, const void* deviceInterface, void* deviceContext, HdvDevice* device)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    const std::string instance = deviceInstanceId ? guidText(*deviceInstanceId) : std::string("?");
    journal(s, "HdvCreateDeviceInstance " + instance);
    Failure f;
    if (takeFailure(s, HcsSimCall::HdvCreateDeviceInstance, &f))
        return f.result;
    if (!deviceClassId || !deviceInstanceId || !device)
        return HCS_E_POINTER;
    *device = nullptr;
    Host* host = findHost(s, deviceHost);
    if (!host)
        return HCS_E_HANDLE;
    const auto* iface = static_cast<const HdvPciDeviceInterface*>(deviceInterface);
    // The interface is checked before anything is stored, so a refused call leaves no
    // half-registered device.
    if (deviceType != HDV_DEVICE_TYPE_PCI || !completeInterface(iface))
        return HCS_E_INVALIDARG;
    System* sys = host->system;
    // Devices join a machine before it starts.
    if (sys->state != SystemState::Created || sys->startFailed || sys->engineStarted)
        return HCS_E_INVALID_STATE;
    // An instance ID must be unique among the live devices of the whole system, not just of this
    // host. A device that was torn down does not block reuse of its ID.
    for (Device* d : sys->devices) {
        if (d->live && d->instanceId == instance)
            return HCS_E_ALREADY_EXISTS;
    }
    auto d = std::make_unique<Device>();
    d->system = sys;
    d->host = host;
    d->instanceId = instance;
    // The callback table is copied, so the caller's table need not outlive this call. The context
    // is kept as a bare pointer and handed back to the callbacks.
    d->iface = *iface;
    d->context = deviceContext;
    // The host and the system hold plain pointers, and s.devices takes ownership below. Both
    // pointers are taken before the move empties d.
    host->devices.push_back(d.get());
    sys->devices.push_back(d.get());
    *device = d.get();
    s.devices.push_back(std::move(d));
    return HCS_S_OK;
}

HcsResult hcsEntryCreateGuestMemoryAperture(HdvDevice device, uint64_t guestPhysicalAddress,
    uint32_t byteCount, int32_t writeProtected, void** mappedAddress)
{
    HcsSimState& s = state();
    if (!mappedAddress)
        return HCS_E_POINTER;
    *mappedAddress = nullptr;
    SimvmMachine* engine;
    {
        std::lock_guard lock(s.mutex);
        Failure f;
        if (takeFailure(s, HcsSimCall::HdvCreateGuestMemoryAperture, &f))
            return f.result;
        Device* d = findDevice(s, device);
        if (!d)
            return HCS_E_HANDLE;
        if (byteCount == 0)
            return HCS_E_INVALIDARG;
        engine = d->system->engine.get();
    }
    // The mapping is made without s.mutex, so the device has to be looked up again before the
    // aperture is recorded.
    void* host = engine->mapAperture(guestPhysicalAddress, byteCount);
    if (!host)
        return HCS_E_INVALIDARG;
    if (writeProtected) {
        // mprotect needs a page-aligned start, so the range grows backwards to the page boundary.
        // With 4096-byte pages, an aperture at offset 0x10 in its page with 0x1000 bytes gives a
        // length of 0x1010, and protection covers both pages it touches.
        const uintptr_t begin = pageOf(host);
        const uintptr_t end = reinterpret_cast<uintptr_t>(host) + byteCount;
        mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ);
    }
    std::lock_guard lock(s.mutex);
    Device* d = findDevice(s, device);
    // The device went away while the mapping was made. Its teardown could not have seen this
    // aperture, so it is unmapped here or it would leak.
    if (!d) {
        engine->unmapAperture(host);
        return HCS_E_HANDLE;
    }
    d->apertures.insert(host);
    *mappedAddress = host;
    return HCS_S_OK;
}

HcsResult hcsEntryDestroyGuestMemoryAperture(HdvDevice device, void* mappedAddress)
{
    HcsSimState& s = state();
    SimvmMachine* engine;
    {
        std::lock_guard lock(s.mutex);
        Failure f;
        if (takeFailure(s, HcsSimCall::HdvDestroyGuestMemoryAperture, &f))
            return f.result;
        Device* d = findDevice(s, device);
        if (!d)
            return HCS_E_HANDLE;
        // Erasing first claims the address under the lock. A repeated destroy, or one racing with
        // teardown, finds nothing to erase and gets HCS_E_INVALIDARG instead of unmapping twice.
        if (!d->apertures.erase(mappedAddress))
            return HCS_E_INVALIDARG;
        engine = d->system->engine.get();
    }
    return engine->unmapAperture(mappedAddress) == 0 ? HCS_S_OK : HCS_E_INVALIDARG;
}

HcsResult hcsEntryDeliverGuestInterrupt(HdvDevice device, uint64_t msiAddress, uint32_t msiData)
{
    HcsSimState& s = state();
    SimvmMachine* engine;
    {
        std::lock_guard lock(s.mutex);
        Failure f;
        if (takeFailure(s, HcsSimCall::HdvDeliverGuestInterrupt, &f))
            return f.result;
        Device* d = findDevice(s, device);
        if (!d)
            return HCS_E_HANDLE;
        if (d->system->state != SystemState::Running)
            return HCS_E_INVALID_STATE;
        std::deque<HcsSimMsi>& record = d->system->msis;
        // Dropping the oldest entry before adding keeps the record at no more than
        // HCS_SIM_MSI_RECORD interrupts, with the newest at the back.
        if (record.size() >= HCS_SIM_MSI_RECORD)
            record.pop_front();
        record.push_back({ msiAddress, msiData });
        engine = d->system->engine.get();
    }
    // The interrupt is sent after s.mutex is released, so the engine does not run under the
    // simulator's lock.
    engine->sendMsi(msiAddress, msiData);
    return HCS_S_OK;
}
