/*
 * Puts device records on the simulated machine and carries traffic both ways. Attaching wraps each
 * record in an adapter that registers itself as a PCI function or a port range; guest accesses
 * then arrive at the adapter and go on to the record's callbacks, while interrupt levels travel
 * from the device to the machine by index or handle. Adapters refer to the machine and the records
 * without copying them, so both must outlive their use and the record vector must not reallocate
 * after attaching.
 */
#include "simvm/SimvmDeviceList.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <cstring>

// One record on the machine: a PCI function or a port range.
class SimvmDeviceList::Adapter : public SimvmPciDevice, public SimvmIoDevice {
public:
    Adapter(SimvmMachine& machine, VmmgrDevice& record)
        : mMachine(machine)
        , mRecord(record)
    {
    }

    // Checks all regions before addPci, so a record refused here has registered nothing on the
    // machine.
    int build(SimvmSharedRegions mode)
    {
        if (mRecord.kind == VmmgrDeviceKindIoPorts)
            return buildIo();
        if (mRecord.kind != VmmgrDeviceKindPci) {
            XLOGE(XLOG_MOD_VMMGR, "simvm: device {} of unknown kind {}", mRecord.name,
                static_cast<int>(mRecord.kind));
            return XERR_INVAL;
        }
        std::vector<SimvmBarSpec> bars;
        for (size_t i = 0; i < mRecord.regions.size(); ++i) {
            const VmmgrDeviceRegion& r = mRecord.regions[i];
            // The number later indexes mRegionOfBar, so this check also keeps that write in
            // bounds.
            if (r.number >= SIMVM_MAX_BARS || r.size == 0) {
                XLOGE(XLOG_MOD_VMMGR, "simvm: device {}: region {} of {} bytes", mRecord.name, r.number,
                    r.size);
                return XERR_INVAL;
            }
            // mmioRead and mmioWrite call these callbacks without a check of their own.
            if (r.intercepted && (!mRecord.pciReadFn || !mRecord.pciWriteFn)) {
                XLOGE(XLOG_MOD_VMMGR, "simvm: device {}: register region without callbacks", mRecord.name);
                return XERR_INVAL;
            }
            // In this mode a shared region gets no BAR, and its mRegionOfBar entry stays -1.
            if (!r.intercepted && mode == SimvmSharedRegions::GuestMemory)
                continue;
            bars.push_back({ r.number, r.intercepted != 0, r.size });
            // BAR numbers may have gaps: regions numbered 0 and 2 sit at indexes 0 and 1, so entry
            // 2 holds 1.
            mRegionOfBar[r.number] = static_cast<int>(i);
        }
        const int rc = mMachine.addPci(mRecord.name, this, bars, &mSlot);
        if (rc != 0)
            return rc;
        mIsPci = true;
        return XERR_SUCCESS;
    }

    void setLine(int32_t level)
    {
        if (mIsPci)
            mMachine.setPciLine(mSlot, level != 0);
        else
            mMachine.setIoLine(mIoIndex, level != 0);
    }

    void teardown()
    {
        if (mIsPci && mRecord.pciTeardownFn)
            mRecord.pciTeardownFn();
    }

    // ---- SimvmPciDevice -----------------------------------------------------
    uint32_t configRead(uint32_t offset) override
    {
        // Byte offset to dword index: 0x34 reads element 13. The atomic access keeps each dword
        // whole but orders nothing else.
        return std::atomic_ref<uint32_t>(mRecord.configSpace[offset / 4]).load(std::memory_order_relaxed);
    }

    void configWrite(uint32_t offset, uint32_t value) override
    {
        // The vendor and device id are read-only.
        if (offset >= 4)
            std::atomic_ref<uint32_t>(mRecord.configSpace[offset / 4])
                .store(value, std::memory_order_relaxed);
    }

    int mmioRead(uint32_t, uint64_t offset, uint8_t* data, uint32_t length) override
    {
        return mRecord.pciReadFn(offset, data, length);
    }

    int mmioWrite(uint32_t, uint64_t offset, const uint8_t* data, uint32_t length) override
    {
        return mRecord.pciWriteFn(offset, data, length);
    }

    void barMapped(uint32_t bar, uint8_t* host) override
    {
        const int i = bar < SIMVM_MAX_BARS ? mRegionOfBar[bar] : -1;
        if (i < 0)
            return;
        const VmmgrDeviceRegion& r = mRecord.regions[static_cast<size_t>(i)];
        // Filled before the callback below, which receives this slot.
        if (r.hostAddressSlot)
            *r.hostAddressSlot = host;
        if (r.mappedFn)
            r.mappedFn(r.number, r.hostAddressSlot);
    }

    // ---- SimvmIoDevice ------------------------------------------------------
    int ioRead(uint16_t port, uint32_t* value, uint32_t size) override
    {
        return mRecord.ioReadFn(port, value, size);
    }
    int ioWrite(uint16_t port, uint32_t value, uint32_t size) override
    {
        return mRecord.ioWriteFn(port, value, size);
    }

private:
    int buildIo()
    {
        // The sum is taken in 64 bits so it cannot wrap. Base 0xFFF8 with 8 ports ends at 0x10000
        // and passes; 9 ports are refused.
        if (!mRecord.ioReadFn || !mRecord.ioWriteFn || mRecord.ioPortCount == 0
            || mRecord.ioBasePort + static_cast<uint64_t>(mRecord.ioPortCount) > 0x10000) {
            XLOGE(XLOG_MOD_VMMGR, "simvm: device {}: bad port range {:#x} + {}", mRecord.name,
                mRecord.ioBasePort, mRecord.ioPortCount);
            return XERR_INVAL;
        }
        // Must be read before addIo adds the range: with two ranges present, the new one is index
        // 2.
        mIoIndex = static_cast<uint32_t>(mMachine.ioRanges().size());
        return mMachine.addIo(
            mRecord.name, static_cast<uint16_t>(mRecord.ioBasePort), mRecord.ioPortCount, this, nullptr);
    }

    SimvmMachine& mMachine;
    VmmgrDevice& mRecord;
    bool mIsPci = false;
    uint32_t mSlot = 0;
    uint32_t mIoIndex = 0;
    // -1 means no region. There is one initializer per BAR; raising SIMVM_MAX_BARS without adding
    // more would leave zeros, which mean region 0.
    int mRegionOfBar[SIMVM_MAX_BARS] = { -1, -1, -1, -1, -1, -1 };
};

SimvmDeviceList::SimvmDeviceList() = default;
// Defined here because destroying the adapters needs the complete Adapter type.
SimvmDeviceList::~SimvmDeviceList() = default;

// Stops at the first record that fails; those before it stay attached. A list takes one attach
// only, even after a failure.
int SimvmDeviceList::attach(SimvmMachine& machine, std::vector<VmmgrDevice>& devices, SimvmSharedRegions mode)
{
    if (mDevices)
        return XERR_ALREADY;
    mDevices = &devices;
    for (VmmgrDevice& record : devices) {
        auto adapter = std::make_unique<Adapter>(machine, record);
        const int rc = adapter->build(mode);
        if (rc != 0)
            return rc;
        // Stored as an Adapter pointer, which setLineByHandle casts back; with two base classes, a
        // base pointer could differ in address.
        record.handle = adapter.get();
        mAdapters.push_back(std::move(adapter));
    }
    return XERR_SUCCESS;
}

void SimvmDeviceList::setLine(uint64_t deviceIndex, int32_t level)
{
    if (deviceIndex >= mAdapters.size()) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: interrupt for device index {} of {}", deviceIndex, mAdapters.size());
        return;
    }
    mAdapters[deviceIndex]->setLine(level);
}

void SimvmDeviceList::setLineByHandle(void* handle, int32_t level)
{
    if (handle)
        static_cast<Adapter*>(handle)->setLine(level);
}

void SimvmDeviceList::teardown()
{
    if (mTornDown)
        return;
    // Set before the callbacks run, so each is called at most once even if one leads back here.
    mTornDown = true;
    for (auto& a : mAdapters)
        a->teardown();
}
