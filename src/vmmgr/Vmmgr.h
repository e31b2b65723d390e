#pragma once
// Hypervisor and machine interfaces.
//
// The player's core service thread, in this order:
//   VmmgrHypervisor::init();
//   std::unique_ptr<VmmgrHypervisor> hv = VmmgrHypervisor::select();
//   std::unique_ptr<VmmgrMachine> m = hv->openMachine(instance);
//   ... each device: index = m->addDevice(record);
//   m->start();
//   while (int code = m->waitForFinish()) { ...resume() or stop()... }
//   vmmgrFini();
//
// The back ends (src/vmmgr/vbox, src/vmmgr/hyperv, or a simulated one in
// tests) plug in through VmmgrBackend (vmmgr/VmmgrBackend.h). Every failure is
// a VmmgrException subclass (vmmgr/VmmgrException.h).

#include "vmdev/VmmgrDevice.h"
#include "vmmgr/VmmgrException.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class VmmgrMachine;

// One hypervisor back end; one object a process, owned by its creator.
class VmmgrHypervisor {
public:
    virtual ~VmmgrHypervisor();
    // "vbox" for the runtime back end, "hyperv" for Hyper-V.
    virtual std::string name() const = 0;
    // A new machine of the instance, with an empty device list and nothing
    // started; throws a VmmgrException subclass.
    virtual std::unique_ptr<VmmgrMachine> openMachine(std::string instanceName) = 0;

    // Initialises the runtime back end (may throw VmmgrHypervisorInitFailed),
    // then binds the Hyper-V back end (never throws).
    static void init();
    // The Hyper-V back end when the processor reports Microsoft's hypervisor,
    // else the runtime back end.
    static std::unique_ptr<VmmgrHypervisor> select();
    // select for a given hypervisor vendor text (empty: bare hardware).
    static std::unique_ptr<VmmgrHypervisor> selectForVendor(std::string_view vendor);
};

// One machine of an instance. Threads: start, stop, waitForFinish on the
// player's core service thread; deliverInterrupt and the aperture operations
// from any device thread, reading the device list without a lock (so the
// list must not change after start).
class VmmgrMachine {
public:
    VmmgrMachine() = default;
    VmmgrMachine(const VmmgrMachine&) = delete;
    VmmgrMachine& operator=(const VmmgrMachine&) = delete;

    // Releases the back end's handles, then the device list.
    virtual ~VmmgrMachine();
    // Builds and starts the machine; throws a VmmgrException subclass.
    virtual void start() = 0;
    // Stops the machine; throws VmmgrMachineStopFailed on failure.
    virtual void stop() = 0;
    // Resumes a machine the back end has paused.
    virtual void resume() = 0;
    // Blocks until the machine has ended: 0 normally, else an end code the
    // player shows (after which it may resume and wait again).
    virtual int32_t waitForFinish() = 0;
    // level non-zero raises the device's interrupt, 0 lowers it.
    virtual void deliverInterrupt(uint64_t deviceIndex, int32_t level) = 0;
    // Maps a guest-physical range into the process: its host address, or
    // null on failure (logged).
    virtual void* createGuestMemoryAperture(
        uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount)
        = 0;
    // Unmaps a range from createGuestMemoryAperture; failures are only logged.
    virtual void destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress) = 0;
    // Stops (true) or resumes (false) flushing the virtual disks; the result
    // goes back to the guest as is (0 success).
    virtual int32_t configVDNoFlush(bool enable) = 0;

    // Appends a copy of a device record before start and returns its index
    // (list size minus 1), which the device keeps for the calls above.
    uint64_t addDevice(const VmmgrDevice& device);

    // The device list in insertion order. Records move while it grows; the
    // back ends take their addresses only from start on.
    std::vector<VmmgrDevice> devices;
};

// Releases the Hyper-V back end and then the runtime back end.
void vmmgrFini();

// Instance management. Each looks up the Android image of the (first)
// instance and runs the runtime back end's operation when the image supports
// "vbox", then the Hyper-V operation when it supports "hyperv". An instance
// of no known image runs nothing: the creations throw
// VmmgrInstanceCreationFailed, the delete returns XERR_INVAL.
void vmmgrCreateInstance(const std::string& source, const std::string& target);
void vmmgrCreateInstanceFromOriginalDisk(const std::string& source, const std::string& target);
void vmmgrCreateInstanceForNewImage(const std::string& instanceName);
// The runtime's result when it ran (0 otherwise, or XERR_INVAL as above).
int vmmgrDeleteInstance(const std::string& instanceName);
// Runtime only: ask a running clone to stop; the percentage of the current
// or last clone (0 without a runtime back end).
void vmmgrCancelCloning();
int vmmgrGetCloneProgress();
