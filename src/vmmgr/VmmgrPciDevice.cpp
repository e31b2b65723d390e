/*
 * Carries one emulated device's side of a machine: its record, its mapped guest memory, its
 * interrupt and its checked register accesses. realize appends the record and publishes the
 * machine pointer; from then on the back end's callbacks enter through the pci and io methods,
 * which run check first and hand only accepted accesses to the device's own handlers. Areas hold
 * the host addresses that register threads store and device threads load, so the address is
 * handled atomically. A process-wide list of realized devices, under one mutex, lets the free
 * functions at the end find the devices of a machine. Stopping a device comes before unmapping its
 * memory in both reset and teardown.
 */
#include "vmmgr/VmmgrPciDevice.h"

#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

// pciRead and pciWrite copy the low bytes of a 64-bit value to and from the buffer. Value 0x1234
// at width 2 becomes the bytes 34 12, which holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "register values are little-endian");

namespace {

// Every device realized so far, for vmmgrResetDevices. Devices live as long
// as the process (back-end and device threads may reach them until it ends),
// so the list only grows; it is never destroyed.
struct Realized {
    // Guards the list alone, not the state of the devices in it.
    std::mutex mutex;
    std::vector<VmmgrPciDevice*> devices;
};
Realized* const gRealized = new Realized;

// ORs the widths of all registers for one direction: registers taking 4 and 1|2 give 7. check uses
// the mask to refuse a width before it looks for a register.
uint8_t widthsOf(std::span<const VmmgrRegister> registers, bool write)
{
    uint8_t widths = 0;
    for (const VmmgrRegister& r : registers)
        widths |= write ? r.writeWidths : r.readWidths;
    return widths;
}

const char* refusalText(VmmgrRefusal why) { return why == VmmgrRefusal::Width ? "width" : "no register"; }

} // namespace

// ---- guest areas --------------------------------------------------------------------

uint8_t* VmmgrGuestArea::host() const
{
    // atomic_ref needs a non-const object, hence the cast; nothing is written. The acquire pairs
    // with the release in store.
    return static_cast<uint8_t*>(
        std::atomic_ref<void*>(const_cast<void*&>(mHost)).load(std::memory_order_acquire));
}

void VmmgrGuestArea::store(void* host, bool owned, uint64_t gpa)
{
    // The plain fields are written before the address is released, so a thread that acquires the
    // new address sees them as well.
    mOwned = owned;
    mGpa = owned ? gpa : 0;
    std::atomic_ref<void*>(mHost).store(host, std::memory_order_release);
}

void VmmgrGuestArea::give(void* host) { store(host, false); }

// ---- the device -------------------------------------------------------------------------

VmmgrPciDevice::VmmgrPciDevice(VmmgrDeviceSpec spec)
    : mSpec(std::move(spec))
    , mReadWidths(widthsOf(mSpec.registers, false))
    , mWriteWidths(widthsOf(mSpec.registers, true))
{
}

// Takes the device out of the list so that a later machine reset cannot reach a dead object; a
// device not in the list is no error.
VmmgrPciDevice::~VmmgrPciDevice()
{
    std::lock_guard lock(gRealized->mutex);
    std::erase(gRealized->devices, this);
}

VmmgrDevice VmmgrPciDevice::record() const
{
    VmmgrDevice r;
    r.kind = mSpec.kind;
    r.name = mSpec.name;
    r.description = mSpec.description;
    // A port device ends here: its record gets neither an id nor regions, even if areas were
    // declared with addRegion.
    if (mSpec.kind == VmmgrDeviceKindIoPorts) {
        r.ioBasePort = mSpec.ioBasePort;
        r.ioPortCount = mSpec.ioPortCount;
        r.ioReadFn = mSpec.ioReadFn;
        r.ioWriteFn = mSpec.ioWriteFn;
        return r;
    }
    r.configSpace[0] = mSpec.pciId;
    r.regions.push_back({ 0, 1, mSpec.registerBlockSize, nullptr, nullptr });
    for (size_t i = 0; i < mRegions.size(); ++i) {
        VmmgrGuestArea& area = *mRegions[i].area;
        // Region 0 is the register block, so mRegions[0] becomes region 1. The slot points into
        // the area itself, which must therefore outlive the record's use.
        r.regions.push_back(
            { static_cast<uint32_t>(i + 1), 0, area.size(), area.slot(), mRegions[i].mappedFn });
    }
    r.pciReadFn = mSpec.pciReadFn;
    r.pciWriteFn = mSpec.pciWriteFn;
    r.pciTeardownFn = mSpec.pciTeardownFn;
    return r;
}

void VmmgrPciDevice::forgetMachine()
{
    for (VmmgrGuestArea* area : mAreas)
        area->store(nullptr, false);
    mMachine.store(nullptr, std::memory_order_release);
    mIndex = -1;
}

void VmmgrPciDevice::realize(VmmgrMachine& machine)
{
    // A machine realized on before and not torn down (one that never
    // started) may be gone: its memory is forgotten, never touched, and the
    // device comes to its power-on state on no machine.
    forgetMachine();
    // Runs while machine() is null, so a setIrq in it does nothing and a mapArea is refused.
    onReset();
    // The index is set before the machine pointer is released: whoever sees the machine sees its
    // index too.
    mIndex = static_cast<int64_t>(machine.addDevice(record()));
    mMachine.store(&machine, std::memory_order_release);
    // Comes after onReset, so errors logged there do not count for the new machine.
    mGuestErrors.reset();
    std::lock_guard lock(gRealized->mutex);
    // A device realized again for a later machine stays in the list once; a second entry would
    // have it reset twice.
    if (std::find(gRealized->devices.begin(), gRealized->devices.end(), this) == gRealized->devices.end())
        gRealized->devices.push_back(this);
}

void VmmgrPciDevice::reset()
{
    onReset();
    for (auto it = mAreas.rbegin(); it != mAreas.rend(); ++it)
        releaseArea(**it);
}

void VmmgrPciDevice::teardown()
{
    onTeardown();
    for (auto it = mAreas.rbegin(); it != mAreas.rend(); ++it)
        releaseArea(**it);
    // Cleared last, because releaseArea needs the machine to unmap.
    mMachine.store(nullptr, std::memory_order_release);
}

int VmmgrPciDevice::mapArea(VmmgrGuestArea& area, uint64_t gpa)
{
    VmmgrMachine* machine = this->machine();
    if (!machine || mIndex < 0) {
        guestError(XLOG_LEVEL_E, "{}: {} at {:#x} given before the device is on a machine", mSpec.name,
            area.name(), gpa);
        return VMMGR_REFUSED;
    }
    if (!areaAddressAligned(area, gpa))
        return VMMGR_REFUSED;
    // The new aperture is made before the old one is released, so a failure leaves the area as it
    // was.
    void* host = machine->createGuestMemoryAperture(static_cast<uint64_t>(mIndex), gpa, area.size());
    if (!host) {
        guestError(XLOG_LEVEL_E, "{}: {} of {} bytes at {:#x} cannot be mapped", mSpec.name, area.name(),
            area.size(), gpa);
        return VMMGR_REFUSED;
    }
    releaseArea(area);
    area.store(host, true, gpa);
    return 0;
}

bool VmmgrPciDevice::areaAddressAligned(const VmmgrGuestArea& area, uint64_t gpa)
{
    // With an alignment of 64, 0x1040 leaves 0 and passes, while 0x1020 leaves 32 and is refused.
    if (gpa % area.align() == 0)
        return true;
    guestError(XLOG_LEVEL_E, "{}: {} at {:#x} refused: not aligned to {} bytes", mSpec.name, area.name(), gpa,
        area.align());
    return false;
}

void VmmgrPciDevice::releaseArea(VmmgrGuestArea& area)
{
    if (!area.owned())
        return;
    void* host = area.host();
    // The address is withdrawn before the memory is unmapped, so a thread that asks host() from
    // here on gets null. One that loaded it earlier must already have been stopped by onReset.
    area.store(nullptr, false);
    VmmgrMachine* machine = this->machine();
    if (host && machine)
        machine->destroyGuestMemoryAperture(static_cast<uint64_t>(mIndex), host);
}

void VmmgrPciDevice::setIrq(int level)
{
    // The pointer is loaded once, so a teardown between the test and the call cannot turn it into
    // null.
    if (VmmgrMachine* machine = this->machine(); machine && mIndex >= 0)
        machine->deliverInterrupt(static_cast<uint64_t>(mIndex), level);
}

// ---- accesses -----------------------------------------------------------------------------

const VmmgrRegister* VmmgrPciDevice::check(VmmgrAccess& a) const
{
    if (!vmmgrWidthIn(a.write ? mWriteWidths : mReadWidths, a.width)) {
        a.why = VmmgrRefusal::Width;
        return nullptr;
    }
    for (const VmmgrRegister& r : mSpec.registers) {
        const uint8_t widths = a.write ? r.writeWidths : r.readWidths;
        // A register without widths in this direction is skipped, so one offset may be declared
        // separately for reads and writes. The order of the tests keeps the subtraction from
        // wrapping; offset 0x10 with span 4 takes 0x10 to 0x13.
        if (widths == 0 || a.offset < r.offset || a.offset - r.offset >= r.span)
            continue;
        // The first register that covers the offset decides; later entries are not tried.
        if (!vmmgrWidthIn(widths, a.width)) {
            a.why = VmmgrRefusal::Width;
            return nullptr;
        }
        return &r;
    }
    a.why = VmmgrRefusal::Offset;
    return nullptr;
}

void VmmgrPciDevice::refuse(const VmmgrAccess& a)
{
    if (guestErrorLogged(XLOG_LEVEL_W))
        logRefused(a);
}

void VmmgrPciDevice::logRefused(const VmmgrAccess& a)
{
    XLOGW(mSpec.module, "{}: {} of {} bytes at offset {:#x} refused ({})", mSpec.name,
        a.write ? "write" : "read", a.width, a.offset, refusalText(a.why));
}

int VmmgrPciDevice::readRegister(const VmmgrRegister&, uint64_t, uint32_t, uint64_t&)
{
    return VMMGR_REFUSED;
}

int VmmgrPciDevice::writeRegister(const VmmgrRegister&, uint64_t, uint32_t, uint64_t)
{
    return VMMGR_REFUSED;
}

int VmmgrPciDevice::pciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    if (!data)
        return XERR_INVAL;
    VmmgrAccess a { false, offset, length, 0, data };
    const VmmgrRegister* reg = check(a);
    if (!reg) {
        // Fills the length that was asked for, which may itself be the reason for the refusal.
        std::memset(data, 0xFF, length);
        refuse(a);
        return XERR_SUCCESS;
    }
    uint64_t value = 0;
    const int rc = readRegister(*reg, offset, length, value);
    if (rc != XERR_SUCCESS) {
        std::memset(data, 0xFF, length);
        return rc == VMMGR_REFUSED ? XERR_SUCCESS : rc;
    }
    // check let only 1, 2, 4 or 8 bytes through, so the copy stays within value.
    std::memcpy(data, &value, length);
    return XERR_SUCCESS;
}

int VmmgrPciDevice::pciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    if (!data)
        return XERR_INVAL;
    VmmgrAccess a { true, offset, length, 0, data };
    // Taken before the check so that logRefused can show the value; the limit keeps a longer
    // refused write within the 8 bytes.
    std::memcpy(&a.value, data, std::min<uint32_t>(length, 8));
    const VmmgrRegister* reg = check(a);
    if (!reg) {
        refuse(a);
        return XERR_SUCCESS;
    }
    const int rc = writeRegister(*reg, offset, length, a.value);
    return rc == VMMGR_REFUSED ? XERR_SUCCESS : rc;
}

int VmmgrPciDevice::ioRead(uint16_t port, uint32_t* value, uint32_t size)
{
    if (!value)
        return XERR_INVAL;
    // A port below the range wraps to an offset no register has.
    VmmgrAccess a { false, static_cast<uint64_t>(port) - mSpec.ioBasePort, size, 0, value };
    const VmmgrRegister* reg = check(a);
    uint64_t v = 0;
    const int rc = reg ? readRegister(*reg, a.offset, size, v) : VMMGR_REFUSED;
    if (!reg)
        refuse(a);
    if (rc != XERR_SUCCESS) {
        *value = 0xFFFFFFFF;
        return rc == VMMGR_REFUSED ? XERR_SUCCESS : rc;
    }
    *value = static_cast<uint32_t>(v);
    return XERR_SUCCESS;
}

int VmmgrPciDevice::ioWrite(uint16_t port, uint32_t value, uint32_t size)
{
    VmmgrAccess a { true, static_cast<uint64_t>(port) - mSpec.ioBasePort, size, value, nullptr };
    const VmmgrRegister* reg = check(a);
    if (!reg) {
        refuse(a);
        return XERR_SUCCESS;
    }
    const int rc = writeRegister(*reg, a.offset, size, value);
    return rc == VMMGR_REFUSED ? XERR_SUCCESS : rc;
}

namespace {

// The devices realized on machine (their records still in its list: a
// machine at the address of one that is gone is another machine), in the
// order of their records.
std::vector<VmmgrPciDevice*> devicesOn(const VmmgrMachine& machine)
{
    std::vector<VmmgrPciDevice*> devices;
    {
        // Held only while the pointers are gathered, so the devices are reset without it.
        std::lock_guard lock(gRealized->mutex);
        for (VmmgrPciDevice* d : gRealized->devices) {
            const int64_t index = d->deviceIndex();
            if (d->machine() == &machine && index >= 0
                && static_cast<uint64_t>(index) < machine.devices.size()
                && machine.devices[static_cast<size_t>(index)].name == d->spec().name)
                devices.push_back(d);
        }
    }
    // The list keeps the order of first realization, which can differ from the record order on a
    // later machine.
    std::sort(devices.begin(), devices.end(),
        [](const VmmgrPciDevice* a, const VmmgrPciDevice* b) { return a->deviceIndex() < b->deviceIndex(); });
    return devices;
}

} // namespace

void vmmgrResetDevices(const VmmgrMachine& machine)
{
    for (VmmgrPciDevice* d : devicesOn(machine))
        d->reset();
}

VmmgrPciDevice* vmmgrFindDevice(const VmmgrMachine& machine, uint64_t index)
{
    for (VmmgrPciDevice* d : devicesOn(machine))
        if (static_cast<uint64_t>(d->deviceIndex()) == index)
            return d;
    return nullptr;
}
