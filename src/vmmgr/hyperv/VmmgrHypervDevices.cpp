// The Hyper-V device host: this process's PCI devices inside the compute
// system, their configuration space, register accesses, interrupts and
// guest-memory apertures.

#include "vmmgr/hyperv/VmmgrHyperv.h"

#include "vmmgr/hyperv/VmmgrHypervApi.h"

#include "utl/UtlGuid.h"
#include "utl/UtlUuid.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <boost/json.hpp>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace {

// Configuration-space layout this device host presents.
constexpr uint32_t kCfgStatus = 0x06;
// Holds two bytes: 0x0A is the sub-class and 0x0B the base class, so the little-endian word 0x0880
// stored here reads back as sub-class 0x80 and base class 0x08.
constexpr uint32_t kCfgClassCode = 0x0A; // sub-class, then base class
// One byte, the offset of the first capability. A guest follows it only while kStatusCapabilities
// is set in the status word.
constexpr uint32_t kCfgCapabilities = 0x34;
constexpr uint32_t kCfgCommand = 0x04;
// The MSI fields below have to stay at these distances from the header, since a guest finds them
// by adding the standard offsets to the capability pointer.
constexpr uint32_t kCfgMsi = 0x40; // capability id, next pointer, message control
constexpr uint32_t kCfgMsiControl = 0x42;
constexpr uint32_t kCfgMsiAddressLow = 0x44;
constexpr uint32_t kCfgMsiAddressHigh = 0x48;
constexpr uint32_t kCfgMsiData = 0x4C;
// Offsets from here on read 0 and ignore writes.
constexpr uint32_t kCfgEnd = 252;

constexpr uint16_t kStatusCapabilities = 0x0010;
constexpr uint16_t kClassOtherSystemPeripheral = 0x0880;
constexpr uint8_t kCapabilityIdMsi = 0x05;
// Announces a 64-bit message address. It fixes the layout above: with this bit the data register
// sits 12 bytes into the capability (0x4C), without it a guest would expect the data at 0x48,
// where the high address half is now.
constexpr uint16_t kMsiControl64Bit = 0x0080;

// The one BAR: 4 KiB of registers, as a guest reads it back after writing ones.
constexpr uint64_t kProbedBar = 0xFFFFFFFFFFFFF000ull;
// Goes with kProbedBar, whose 12 clear low bits announce 0x1000 bytes; changing one means changing
// the other.
constexpr uint64_t kMaxRegisterRegion = 4096;

// Atomic because the guest's configuration writes arrive on the service's threads while
// deliverInterrupt may read the MSI registers on another. Relaxed order keeps each dword whole but
// orders nothing between two dwords. The offset is in bytes and rounds down to its dword, so the
// caller keeps it inside configSpace.
uint32_t loadDword(VmmgrDevice& d, uint32_t offset)
{
    return std::atomic_ref<uint32_t>(d.configSpace[offset / 4]).load(std::memory_order_relaxed);
}

// Byte 0 is the low end of the dword: offset 0x0B reads dword 2 and shifts it right by 24.
uint8_t configByte(VmmgrDevice& d, uint32_t offset)
{
    return static_cast<uint8_t>(loadDword(d, offset) >> ((offset % 4) * 8));
}

// Before the device is shared: plain stores into the image.
void setConfigByte(VmmgrDevice& d, uint32_t offset, uint8_t value)
{
    // Replaces one byte and keeps the other three. Offset 0x42 with value 0x80 gives dword 16 and
    // shift 16, so an image dword of 0x00000005 becomes 0x00800005.
    uint32_t& dword = d.configSpace[offset / 4];
    const unsigned shift = (offset % 4) * 8;
    dword = (dword & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
}

// Low byte first, as configuration space is little-endian.
void setConfigWord(VmmgrDevice& d, uint32_t offset, uint16_t value)
{
    setConfigByte(d, offset, static_cast<uint8_t>(value));
    setConfigByte(d, offset + 1, static_cast<uint8_t>(value >> 8));
}

// The cast is unchecked: the context has to be the very VmmgrDevice pointer that
// createDeviceInstance registered.
VmmgrDevice& deviceOf(void* context) { return *static_cast<VmmgrDevice*>(context); }

} // namespace

// The callbacks the device-host service calls for each device; the context
// is the device's record in the machine's device list.
class VmmgrHypervDevices {
public:
    static HcsResult initialize(void*)
    {
        XLOGI(XLOG_MOD_VMMGR, "{}", "initialize");
        return HCS_S_OK;
    }

    // The hook is optional; a device that has nothing to release leaves pciTeardownFn empty.
    static void teardown(void* context)
    {
        VmmgrDevice& d = deviceOf(context);
        XLOGI(XLOG_MOD_VMMGR, "{}: for device {}", "teardown", d.name);
        if (d.pciTeardownFn)
            d.pciTeardownFn();
    }

    // The name and value pairs are accepted unread; a device's settings come from its record
    // instead.
    static HcsResult setConfiguration(void* context, uint32_t, const char16_t* const*)
    {
        XLOGI(XLOG_MOD_VMMGR, "{}: for device {}", "setConfiguration", deviceOf(context).name);
        return HCS_S_OK;
    }

    static HcsResult getDetails(
        void* context, HdvPciPnpId* pnpId, uint32_t probedBarsCount, uint32_t* probedBars)
    {
        VmmgrDevice& d = deviceOf(context);
        XLOGI(XLOG_MOD_VMMGR, "{}: probedBarsCount {}", "getDetails", probedBarsCount);
        if (!pnpId || !probedBars)
            return HCS_E_POINTER;
        // The device must have put its ids into dword 0 before the machine starts, as
        // createDeviceInstance doesn't fill them in. The vendor is the low half: 0x56781234 gives
        // vendor 0x1234 and device 0x5678.
        const uint32_t id = loadDword(d, 0);
        pnpId->vendorId = static_cast<uint16_t>(id);
        pnpId->deviceId = static_cast<uint16_t>(id >> 16);
        pnpId->revisionId = 0;
        pnpId->progIf = 0;
        pnpId->subClass = configByte(d, kCfgClassCode);
        pnpId->baseClass = configByte(d, kCfgClassCode + 1);
        pnpId->subVendorId = pnpId->vendorId;
        pnpId->subSystemId = 0xFFFF;

        // Mismatches between this back end and its own devices: nothing to go on from.
        if (probedBarsCount != HDV_PCI_BAR_COUNT)
            XFATAL(XLOG_MOD_VMMGR);
        // BARs left at zero are reported as not implemented, so just the pair filled in below
        // exists for the guest.
        std::memset(probedBars, 0, HDV_PCI_BAR_COUNT * sizeof(uint32_t));
        int registerRegions = 0;
        for (const VmmgrDeviceRegion& r : d.regions) {
            if (!r.intercepted)
                continue; // shared memory reaches the guest through apertures
            if (r.size > kMaxRegisterRegion)
                XFATAL(XLOG_MOD_VMMGR);
            ++registerRegions;
        }
        // checkAccess accepts BAR 0 alone and the callbacks get no region number, so a device must
        // have exactly one intercepted region; none or two would be ambiguous.
        if (registerRegions != 1)
            XFATAL(XLOG_MOD_VMMGR);
        // One region takes two BAR slots: the low half 0xFFFFF000 goes to slot 0 and the high half
        // 0xFFFFFFFF to slot 1.
        probedBars[0] = static_cast<uint32_t>(kProbedBar);
        probedBars[1] = static_cast<uint32_t>(kProbedBar >> 32);
        return HCS_S_OK;
    }

    static HcsResult start(void* context)
    {
        XLOGI(XLOG_MOD_VMMGR, "{}: for device {}", "start", deviceOf(context).name);
        return HCS_S_OK;
    }

    static void stop(void*) { }

    // Serves whole dwords from the image, with no call into the device. The last one backed by the
    // image is at 248; from 252 on the answer is 0 and still a success.
    static HcsResult readConfigSpace(void* context, uint32_t offset, uint32_t* value)
    {
        VmmgrDevice& d = deviceOf(context);
        XLOGD(XLOG_MOD_VMMGR, "{}: for device {}, offset {}", "readConfigSpace", d.name, offset);
        if (!value)
            return HCS_E_POINTER;
        *value = offset >= kCfgEnd ? 0 : loadDword(d, offset);
        return HCS_S_OK;
    }

    static HcsResult writeConfigSpace(void* context, uint32_t offset, uint32_t value)
    {
        VmmgrDevice& d = deviceOf(context);
        XLOGD(XLOG_MOD_VMMGR, "{}: for device {}, offset {}, value {}", "writeConfigSpace", d.name, offset,
            value);
        if (offset >= kCfgEnd)
            return HCS_S_OK;
        // The service may run this while deliverInterrupt reads the same dwords, so every store
        // goes through atomic_ref. fetch_or also makes the merge a single step, so a concurrent
        // write can't be lost between a load and a store.
        std::atomic_ref<uint32_t> dword(d.configSpace[offset / 4]);
        // Command and status, and the MSI capability's header and control,
        // only ever gain bits.
        if (offset == kCfgCommand || offset == kCfgMsi)
            dword.fetch_or(value, std::memory_order_relaxed);
        else
            dword.store(value, std::memory_order_relaxed);
        // Plain stores include the MSI address and data at 0x44 to 0x4C. Nothing is forwarded from
        // here; deliverInterrupt picks the values up from the image at the next interrupt.
        return HCS_S_OK;
    }

    // Hands a guest read of the register BAR to the device's pciReadFn, which fills value and
    // returns 0 on success. The offset is passed on as it came, relative to the start of the BAR.
    static HcsResult readInterceptedMemory(
        void* context, uint32_t barIndex, uint64_t offset, uint64_t length, uint8_t* value)
    {
        VmmgrDevice& d = deviceOf(context);
        if (!checkAccess(d, "readInterceptedMemory", barIndex, offset, length, value))
            return HCS_E_INVALIDARG;
        // Narrowing length is lossless because checkAccess has refused anything above UINT32_MAX.
        // A device without a read callback fails the access in the same way as a callback that
        // returns non-zero.
        if (!d.pciReadFn || d.pciReadFn(offset, value, static_cast<uint32_t>(length)) != 0) {
            // This access fails; the device and the machine go on.
            XLOG_THIN(XLOG_MOD_VMMGR, XLOG_LEVEL_E, "pciReadFn failed for device {}", d.name);
            return HCS_E_FAIL;
        }
        return HCS_S_OK;
    }

    // The mirror of readInterceptedMemory: value is the guest's data, which pciWriteFn may only
    // read.
    static HcsResult writeInterceptedMemory(
        void* context, uint32_t barIndex, uint64_t offset, uint64_t length, const uint8_t* value)
    {
        VmmgrDevice& d = deviceOf(context);
        if (!checkAccess(d, "writeInterceptedMemory", barIndex, offset, length, value))
            return HCS_E_INVALIDARG;
        if (!d.pciWriteFn || d.pciWriteFn(offset, value, static_cast<uint32_t>(length)) != 0) {
            XLOG_THIN(XLOG_MOD_VMMGR, XLOG_LEVEL_E, "pciWriteFn failed for device {}", d.name);
            return HCS_E_FAIL;
        }
        return HCS_S_OK;
    }

    static const HdvPciDeviceInterface kInterface;

private:
    // Only BAR 0 exists; an access elsewhere, without data or longer than a
    // callback can take fails alone.
    static bool checkAccess(VmmgrDevice& d, const char* step, uint32_t barIndex, uint64_t offset,
        uint64_t length, const void* data)
    {
        if (barIndex != 0 || !data || length > UINT32_MAX) {
            XLOG_THIN(XLOG_MOD_VMMGR, XLOG_LEVEL_E,
                "{}: for device {}, refused access: barIndex {}, offset {}, length {}", step, d.name,
                barIndex, offset, length);
            return false;
        }
        XLOGD(XLOG_MOD_VMMGR, "{}: for device {}, barIndex {}, offset {}, length {}", step, d.name, barIndex,
            offset, length);
        return true;
    }
};

// Filled by position, so the order must match the members of HdvPciDeviceInterface. All devices
// share this one table, and static storage keeps it valid for as long as the service may call
// through it.
const HdvPciDeviceInterface VmmgrHypervDevices::kInterface = {
    HDV_PCI_INTERFACE_VERSION_1,
    &VmmgrHypervDevices::initialize,
    &VmmgrHypervDevices::teardown,
    &VmmgrHypervDevices::setConfiguration,
    &VmmgrHypervDevices::getDetails,
    &VmmgrHypervDevices::start,
    &VmmgrHypervDevices::stop,
    &VmmgrHypervDevices::readConfigSpace,
    &VmmgrHypervDevices::writeConfigSpace,
    &VmmgrHypervDevices::readInterceptedMemory,
    &VmmgrHypervDevices::writeInterceptedMemory,
};

// Needs mSystem, so the compute system has to be created first. It opens the device host on it,
// registers each PCI device under an id from the document, then starts the serial reader. A
// missing or mistyped member on the way throws the JSON library's error.
void VmmgrMachineHyperv::configureHdvHost()
{
    static constexpr const char* step = "configureHdvHost";
    const VmmgrHypervApi& api = vmmgrHypervApi();
    // A host left from an earlier call is torn down first, as mHost can track just one. Clearing
    // the handle at once keeps the destructor from tearing it down again if the initialization
    // below fails, and errno is restored so the teardown doesn't disturb it.
    if (mHost) {
        const int savedErrno = errno;
        api.teardownDeviceHost(mHost);
        mHost = nullptr;
        errno = savedErrno;
    }
    const HcsResult r = api.initializeDeviceHost(mSystem, &mHost);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: HdvInitializeDeviceHost failed, result {:X}", step,
            static_cast<uint32_t>(r));
        VMMGR_THROW(VmmgrMachineStartFailed);
    }

    const boost::json::object& vmDevices = mDocument->as_object()
                                               .at("HcsSystem")
                                               .as_object()
                                               .at("VirtualMachine")
                                               .as_object()
                                               .at("Devices")
                                               .as_object();
    // Each PCI device takes the next FlexibleIov member, in document order.
    const boost::json::object flexibleIov = vmDevices.at("FlexibleIov").as_object();
    // The pairing is by position, not by name. With a PCI record, a record of another kind and a
    // second PCI record, the PCI ones take members 0 and 1, as the other kind doesn't advance the
    // cursor. Reordering either list gives devices other ids; surplus members are ignored.
    auto cursor = flexibleIov.begin();
    for (VmmgrDevice& device : devices) {
        if (device.kind != VmmgrDeviceKindPci)
            continue;
        if (cursor == flexibleIov.end()) {
            // The instance file names fewer devices than this program has.
            XLOGE(XLOG_MOD_VMMGR, "{}: HypervVm.json has no FlexibleIov member for device {}", step,
                device.name);
            VMMGR_THROW(VmmgrMachineStartFailed);
        }
        const std::string classId(cursor->value().as_object().at("EmulatorId").as_string());
        createDeviceInstance(device, mHost, classId);
        ++cursor;
    }

    // The reader gets the pipe's name, not the machine, which may go first.
    std::string pipeName;
    // Only the first port is looked at. ComPorts itself is required, but an empty list or a
    // NamedPipe that is absent or not a string merely leaves the machine without a guest console.
    const boost::json::object& ports = vmDevices.at("ComPorts").as_object();
    if (!ports.empty()) {
        const boost::json::value* pipe = ports.begin()->value().as_object().if_contains("NamedPipe");
        if (pipe && pipe->is_string())
            pipeName = std::string(pipe->as_string());
    }
    if (pipeName.empty()) {
        XLOGE(XLOG_MOD_VMMGR, "{}: the first serial port has no NamedPipe; no guest console", step);
        return;
    }
    std::thread(vmmgrHypervSerialReader, std::move(pipeName)).detach();
}

// Finishes the device's configuration image, then registers the device with the service. On
// success device.handle is set, which is what deviceFor checks.
void VmmgrMachineHyperv::createDeviceInstance(VmmgrDevice& device, HdvHost host, const std::string& classId)
{
    static constexpr const char* step = "createDeviceInstance";
    // These plain, non-atomic stores have to come before the service call below, after which the
    // callbacks may touch the image from other threads. Together they form the chain a guest
    // walks: status bit, pointer 0x40, capability id 5, 64-bit control.
    setConfigWord(device, kCfgStatus, kStatusCapabilities);
    setConfigWord(device, kCfgClassCode, kClassOtherSystemPeripheral);
    setConfigByte(device, kCfgCapabilities, static_cast<uint8_t>(kCfgMsi));
    setConfigByte(device, kCfgMsi, kCapabilityIdMsi);
    setConfigWord(device, kCfgMsiControl, kMsiControl64Bit);

    UtlGuid uuid;
    if (!utlTryStringToUuid(classId, uuid)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to parse Device guid for {}: {}", step, device.name, classId);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    HcsGuid id;
    // The bytes are copied unconverted, so UtlGuid must keep the same size and field layout as
    // HcsGuid.
    std::memcpy(&id, &uuid, sizeof(id));
    // The one id serves as both class and instance id, so two devices need different EmulatorIds.
    // The service keeps the record's address as callback context: devices must not grow, shrink or
    // move its elements while the host is open.
    const HcsResult r = vmmgrHypervApi().createDeviceInstance(
        host, HDV_DEVICE_TYPE_PCI, &id, &id, &VmmgrHypervDevices::kInterface, &device, &device.handle);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Failed to create device instance for device {}, result {:X}", step,
            device.name, static_cast<uint32_t>(r));
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    XLOGI(XLOG_MOD_VMMGR, "{}: Successfully exiting", step);
}

// The index counts every record in devices, not just the PCI ones. A record that was never
// registered has a null handle and is refused like an index past the end, so callers can use the
// handle unchecked.
VmmgrDevice* VmmgrMachineHyperv::deviceFor(uint64_t deviceIndex, const char* step)
{
    if (deviceIndex >= devices.size() || !devices[deviceIndex].handle) {
        XLOG_THIN(XLOG_MOD_VMMGR, XLOG_LEVEL_E, "{}: no device-host device at index {}", step, deviceIndex);
        return nullptr;
    }
    return &devices[deviceIndex];
}

void VmmgrMachineHyperv::deliverInterrupt(uint64_t deviceIndex, int32_t level)
{
    // An MSI is an edge: there is no line to lower.
    if (level == 0)
        return;
    VmmgrDevice* d = deviceFor(deviceIndex, "deliverInterrupt");
    if (!d)
        return;
    // The cast binds before the shift; shifting the 32-bit value itself by 32 would be undefined.
    // Low 0xFEE00000 and high 0x1 give 0x1FEE00000.
    const uint64_t address
        = loadDword(*d, kCfgMsiAddressLow) | static_cast<uint64_t>(loadDword(*d, kCfgMsiAddressHigh)) << 32;
    // The MSI data register is 16 bits wide; the upper half of its dword isn't part of the
    // message.
    const uint32_t data = loadDword(*d, kCfgMsiData) & 0xFFFF;
    const HcsResult r = vmmgrHypervApi().deliverGuestInterrupt(d->handle, address, data);
    if (r < 0)
        XLOG_THIN(XLOG_MOD_VMMGR, XLOG_LEVEL_E,
            "deliverInterrupt: HdvDeliverGuestInterrupt failed for device {}, result {:X}", d->name,
            static_cast<uint32_t>(r));
}

// Maps a range of guest memory into this process and returns its host address, or null for an
// unknown device or a refused mapping, so callers must check. The address goes back through
// destroyGuestMemoryAperture with the same device index.
void* VmmgrMachineHyperv::createGuestMemoryAperture(
    uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount)
{
    VmmgrDevice* d = deviceFor(deviceIndex, "createGuestMemoryAperture");
    if (!d)
        return nullptr;
    void* host = nullptr;
    // The 0 is the write-protect flag: the device may write to the guest's memory through the
    // mapping.
    const HcsResult r
        = vmmgrHypervApi().createGuestMemoryAperture(d->handle, guestPhysicalAddress, byteCount, 0, &host);
    if (r < 0) {
        XLOGE(XLOG_MOD_VMMGR, "{}: failed to create guest memory aperture, result {}",
            "createGuestMemoryAperture", r);
        return nullptr;
    }
    return host;
}

// hostAddress must be the pointer createGuestMemoryAperture returned. A failure is only logged, so
// the caller can't tell whether the mapping is gone.
void VmmgrMachineHyperv::destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress)
{
    VmmgrDevice* d = deviceFor(deviceIndex, "destroyGuestMemoryAperture");
    if (!d)
        return;
    const HcsResult r = vmmgrHypervApi().destroyGuestMemoryAperture(d->handle, hostAddress);
    if (r < 0)
        XLOGE(XLOG_MOD_VMMGR, "Failed in HdvDestroyGuestMemoryAperture device {} addr {}: (hr={:X})", d->name,
            static_cast<const void*>(hostAddress), static_cast<uint32_t>(r));
}
