#pragma once
// Puts a machine's device list (VmmgrDevice records) onto the simulated
// machine: every Pci record becomes a PCI function whose intercepted regions
// call the record's pciReadFn/pciWriteFn, every IoPorts record a port range
// calling ioReadFn/ioWriteFn. Used by VmmgrMachineSim and by the stand-ins
// that receive a device list (the runtime's device module).
//
// Shared-memory regions reach the guest in one of two ways:
// - GuestMemory (as on Hyper-V): they are not BARs; the guest driver gives
//   the device guest memory and the device maps it with an aperture;
// - Bars (as on the runtime): each is a BAR of its region number; the list
//   maps it, stores the host address in the region's slot and calls mappedFn.
// Intercepted regions are BARs of their region number in both.

#include "simvm/SimvmMachine.h"
#include "vmdev/VmmgrDevice.h"

#include <memory>
#include <vector>

enum class SimvmSharedRegions { GuestMemory, Bars };

class SimvmDeviceList {
public:
    SimvmDeviceList();
    ~SimvmDeviceList();
    SimvmDeviceList(const SimvmDeviceList&) = delete;
    SimvmDeviceList& operator=(const SimvmDeviceList&) = delete;

    // Adds every record of devices to machine (after its init, before its
    // start) and writes each record's handle. The list must not change
    // afterwards. XERR_INVAL for a record that cannot be built (logged).
    int attach(SimvmMachine& machine, std::vector<VmmgrDevice>& devices, SimvmSharedRegions mode);
    // Raises (non-zero) or lowers (0) the interrupt line of a device; an
    // index outside the list is logged and ignored.
    void setLine(uint64_t deviceIndex, int32_t level);
    // The same through a record's handle.
    static void setLineByHandle(void* handle, int32_t level);
    // Calls pciTeardownFn of every Pci record that has one, once.
    void teardown();

    class Adapter;

private:
    std::vector<std::unique_ptr<Adapter>> mAdapters;
    std::vector<VmmgrDevice>* mDevices = nullptr;
    bool mTornDown = false;
};
