#pragma once
// The base of every emulated device: one object a device, its state in the
// object, its record built in one place, its register accesses checked in one
// place and refused by one rule.
//
//   class CamDevice final : public VmmgrPciDevice {
//       CamDevice() : VmmgrPciDevice(spec()) {}      // name, ids, registers, regions
//       int readRegister(...) override;              // the register logic
//       int writeRegister(...) override;
//       void onReset() override;                     // back to the power-on registers
//   };
//   CamDevice* const gCamera = new CamDevice;        // the process's camera
//   int camPciRead(uint64_t o, uint8_t* d, uint32_t n) { return gCamera->pciRead(o, d, n); }
//
// The record's callbacks are plain function pointers without a context (the
// record's layout is fixed), so each device keeps its fixed C entry points as
// thin trampolines to the one object of the process.
//
// Life of a device on a machine:
//   realize(machine)  appends the record (before start), keeps the index and
//                     puts the device into its power-on state;
//   reset()           what a guest-visible reset does: the power-on registers,
//                     every channel, stream and queue ended, and the guest
//                     memory the device mapped let go (a BAR the back end
//                     maps stays: it is the machine's);
//   teardown()        the record's teardown callback: the device stops
//                     (onTeardown, by default onReset), then lets its guest
//                     areas go in the reverse order of their declaration.
// vmmgrResetDevices(machine) resets every device realized on a machine, as a
// machine reset does.
//
// Accesses. Each device declares its registers once (offset, readable and
// writable widths). An access is checked before the device sees it: the
// width first (1, 2, 4 or 8 bytes and one the device takes at all in that
// direction), then the register, then the register's own widths. Refused
// accesses, and accesses the device refuses for their value
// (VMMGR_REFUSED), follow one rule:
//   - a read returns all ones and a write changes nothing;
//   - the device logs it as a guest error, thinned as every line a guest can
//     cause (XlogLimit: of each window its first lines, then how many were
//     left out), and counts it (guestErrorCount);
//   - the callback answers 0, like any access that was carried out.
// Both hypervisor back ends thus see a guest's mistake the same way: as an
// access done, never as a failing device (Hyper-V's device host would fail
// the access and log it again; the runtime's device module is not ours). A
// non-zero result is left for what fails on the host's side (the graphics
// pipe's open that the renderer refuses) and reaches both back ends alike.
//
// Guest memory. Each area the device works in (a VmmgrGuestArea) is either an
// aperture the device maps at an address the guest writes to a register
// (Hyper-V) or a BAR that the back end maps and stores through the record's
// host-address slot (the runtime). mapArea refuses an address that is not
// aligned as the area's layout needs (its words are loaded and updated
// atomically: never across a cache line).

#include "vmdev/VmmgrDevice.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class VmmgrMachine;

// Access widths as a mask of the byte counts.
enum VmmgrWidths : uint8_t {
    VMMGR_W1 = 1,
    VMMGR_W2 = 2,
    VMMGR_W4 = 4,
    VMMGR_W8 = 8,
    VMMGR_W_ANY = VMMGR_W1 | VMMGR_W2 | VMMGR_W4 | VMMGR_W8,
};

constexpr bool vmmgrWidthIn(uint8_t widths, uint64_t width)
{
    return (width == 1 || width == 2 || width == 4 || width == 8) && (widths & width) != 0;
}

// One register of a device's block (a port of its range for I/O devices).
struct VmmgrRegister {
    const char* name = "";
    uint64_t offset = 0;
    uint8_t readWidths = 0; // 0: not readable
    uint8_t writeWidths = 0; // 0: not writable
    // Accesses that start at offset .. offset + span - 1 reach it (a read
    // inside a wider register); 1 for most.
    uint32_t span = 1;
};

// What a handler returns for an access it refuses for its value (after its
// own guest-error line): the refused-access rule applies.
inline constexpr int VMMGR_REFUSED = -1;

enum class VmmgrRefusal {
    Width, // not 1, 2, 4 or 8 bytes, or a width the register does not take
    Offset, // no register there for this direction
};

// A refused access, for the device's own line about it.
struct VmmgrAccess {
    bool write = false;
    uint64_t offset = 0; // from the start of the block (I/O: from the first port)
    uint32_t width = 0;
    uint64_t value = 0; // writes: the value, little-endian, of up to 8 bytes
    const void* data = nullptr; // the back end's buffer
    VmmgrRefusal why = VmmgrRefusal::Offset;
};

// Guest memory a device works in (see above). The host address is read by
// the device's threads while a register thread maps it: it is only loaded
// and stored whole.
class VmmgrGuestArea {
public:
    // size: bytes mapped; align: what the area's words need of the guest's
    // address (a power of two).
    VmmgrGuestArea(const char* name, uint32_t size, uint32_t align)
        : mName(name)
        , mSize(size)
        , mAlign(align)
    {
    }
    VmmgrGuestArea(const VmmgrGuestArea&) = delete;
    VmmgrGuestArea& operator=(const VmmgrGuestArea&) = delete;

    uint8_t* host() const;
    // An aperture the device mapped (and so unmaps), not a BAR.
    bool owned() const { return mOwned; }
    const char* name() const { return mName; }
    uint32_t size() const { return mSize; }
    uint32_t align() const { return mAlign; }
    // Where the guest put it (an aperture), else 0.
    uint64_t gpa() const { return mGpa; }
    // Before realize: the messaging device's aperture follows its services.
    void setSize(uint32_t size) { mSize = size; }
    // The record's host-address slot of the area's region: where a back end
    // that maps the region itself stores the BAR's host address.
    void** slot() { return &mHost; }
    // Memory the back end mapped for the device some other way (a piece of
    // a BAR); never unmapped by the device.
    void give(void* host);

private:
    friend class VmmgrPciDevice;
    void store(void* host, bool owned, uint64_t gpa = 0);

    const char* mName;
    uint32_t mSize;
    const uint32_t mAlign;
    void* mHost = nullptr;
    bool mOwned = false;
    uint64_t mGpa = 0;
};

// What the record says of the device, and its register map.
struct VmmgrDeviceSpec {
    VmmgrDeviceKind kind = VmmgrDeviceKindPci;
    const char* name = "";
    const char* description = "";
    XlogModule module = XLOG_MOD_VMMGR; // its log tag
    // Pci: vendor id in the low 16 bits, device id in the high 16 bits;
    // region 0, the register block, of registerBlockSize bytes (the shared
    // regions after it come from addRegion); the three callbacks.
    uint32_t pciId = 0;
    uint64_t registerBlockSize = 0;
    VmmgrPciReadFn pciReadFn = nullptr;
    VmmgrPciWriteFn pciWriteFn = nullptr;
    VmmgrPciTeardownFn pciTeardownFn = nullptr;
    // IoPorts: the port range and its two callbacks.
    uint32_t ioBasePort = 0;
    uint32_t ioPortCount = 0;
    VmmgrIoReadFn ioReadFn = nullptr;
    VmmgrIoWriteFn ioWriteFn = nullptr;
    std::span<const VmmgrRegister> registers;
};

class VmmgrPciDevice {
public:
    explicit VmmgrPciDevice(VmmgrDeviceSpec spec);
    virtual ~VmmgrPciDevice();
    VmmgrPciDevice(const VmmgrPciDevice&) = delete;
    VmmgrPciDevice& operator=(const VmmgrPciDevice&) = delete;

    // Appends the record to machine's list (before start), keeps the index
    // and the machine, and puts the device into its power-on state. A device
    // realized on an earlier machine forgets it first (that machine's memory
    // is not the device's any more).
    void realize(VmmgrMachine& machine);
    // The guest-visible reset (see above).
    void reset();
    // The record's teardown: the device stops and lets go of its guest memory.
    void teardown();

    // The register callbacks, on the back end's threads (several at a time).
    int pciRead(uint64_t offset, uint8_t* data, uint32_t length);
    int pciWrite(uint64_t offset, const uint8_t* data, uint32_t length);
    int ioRead(uint16_t port, uint32_t* value, uint32_t size);
    int ioWrite(uint16_t port, uint32_t value, uint32_t size);

    // The record this device appends (the same every time).
    VmmgrDevice record() const;
    // The record's registers.
    std::span<const VmmgrRegister> registers() const { return mSpec.registers; }
    // Guest errors so far (refused accesses included) since realize.
    uint64_t guestErrorCount() const { return mGuestErrors.count(); }
    VmmgrMachine* machine() const { return mMachine.load(std::memory_order_acquire); }
    // Position in the machine's list; -1 until realized.
    int64_t deviceIndex() const { return mIndex; }
    const VmmgrDeviceSpec& spec() const { return mSpec; }

    // Raises (non-zero) or lowers (0) the device's interrupt (nothing while
    // the device is on no machine).
    void setIrq(int level);
    // A guest error: counted, and its line written unless thinned out.
    template <typename... Args> void guestError(int level, fmt::format_string<Args...> format, Args&&... args)
    {
        const XlogSite site { mSpec.module, level, __FILE__, mSpec.name, __LINE__ };
        if (mGuestErrors.take(site) && xlogSiteEnabled(site))
            xlogThinWriteFmt(mGuestErrors.source(), site, format, std::forward<Args>(args)...);
    }
    // Several lines about one guest error: true when they are to be written
    // (the first at level).
    bool guestErrorLogged(int level = XLOG_LEVEL_E)
    {
        return mGuestErrors.take({ mSpec.module, level, __FILE__, mSpec.name, __LINE__ });
    }

protected:
    // The register logic: 0 when done (a read's value of up to width bytes,
    // little-endian, in value), VMMGR_REFUSED for an access refused for its
    // value (the handler logged why with guestError), another XERR code for
    // a failure on the host's side, which the back end gets.
    virtual int readRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t& value);
    virtual int writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t value);
    // Writes the line about a refused access (the thinning has let it
    // through already); by default "NAME: read of W bytes at offset O refused".
    virtual void logRefused(const VmmgrAccess& access);
    // Back to the power-on state: registers, queues, channels, streams; stops
    // whatever touches guest memory. Called by realize, reset and (unless
    // onTeardown is overridden) teardown, with the areas still mapped; the
    // base lets them go afterwards.
    virtual void onReset() = 0;
    virtual void onTeardown() { onReset(); }

    // Declares an area: the base lets it go at reset and teardown, in the
    // reverse order of the declarations.
    void addArea(VmmgrGuestArea& area) { mAreas.push_back(&area); }
    // Declares an area that is also the record's next shared-memory region
    // (1, 2, ... in call order), offering its slot; mappedFn is called by a
    // back end that maps the region itself, after it stored the address.
    void addRegion(VmmgrGuestArea& area, VmmgrRegionMappedFn mappedFn = nullptr)
    {
        addArea(area);
        mRegions.push_back({ &area, mappedFn });
    }
    // Whether the guest may give gpa for area; logs the refusal of an
    // address that is not aligned as the area needs.
    bool areaAddressAligned(const VmmgrGuestArea& area, uint64_t gpa);
    // Maps area at the guest-physical address gpa: VMMGR_REFUSED (logged)
    // when gpa is not aligned as the area needs, when the device is on no
    // machine, or when the machine cannot map it; the area keeps what it had
    // then. Otherwise the previous aperture is let go and 0 returned.
    int mapArea(VmmgrGuestArea& area, uint64_t gpa);
    // Lets an aperture of the device go; a BAR stays.
    void releaseArea(VmmgrGuestArea& area);
    // Forgets an area without unmapping it: memory that a host thread may
    // still use (a stream the renderer has not closed) stays mapped for good.
    void abandonArea(VmmgrGuestArea& area) { area.store(nullptr, false); }

private:
    const VmmgrRegister* check(VmmgrAccess& access) const;
    void refuse(const VmmgrAccess& access);
    void forgetMachine();

    VmmgrDeviceSpec mSpec;
    uint8_t mReadWidths = 0; // every width some register takes, per direction
    uint8_t mWriteWidths = 0;
    std::vector<VmmgrGuestArea*> mAreas;
    struct Region {
        VmmgrGuestArea* area;
        VmmgrRegionMappedFn mappedFn;
    };
    std::vector<Region> mRegions;
    // Set by realize on the core service thread before the machine starts;
    // cleared by teardown while device threads may still look at it.
    std::atomic<VmmgrMachine*> mMachine { nullptr };
    int64_t mIndex = -1;
    XlogLimit mGuestErrors;
};

// Resets every device realized on machine, in the order of their records.
void vmmgrResetDevices(const VmmgrMachine& machine);
// The device whose record is at index of machine's list, or null.
VmmgrPciDevice* vmmgrFindDevice(const VmmgrMachine& machine, uint64_t index);
