#pragma once
// The runtime's machine of one instance: configuration before every start,
// the start with its fall-back to the runtime's raw mode, stop, resume, the
// wait for the machine's end, and the device module that carries the
// program's emulated devices into the runtime.
//
// Threads: start and waitForFinish on the player's core service thread
// (waitForFinish blocks it for the life of the machine); stop from the
// player's stop routine while waitForFinish waits; resume while the core
// thread waits for the user; configVDNoFlush from the host-call worker;
// deliverInterrupt from device threads, reading the device list and
// interruptFn without a lock (neither changes after start).

#include "krel/VmmgrVboxPdm.h"
#include "vmmgr/Vmmgr.h"

#include <string>

struct VmmgrGlueVm;

class VmmgrMachineVbox : public VmmgrMachine {
public:
    // Takes over glueVm (an open session on the instance's machine).
    VmmgrMachineVbox(std::string instanceName, VmmgrGlueVm* glueVm);
    // Closes the session.
    ~VmmgrMachineVbox() override;

    // Configures and powers the machine up; returns when it runs. Throws
    // VmmgrMachineStartFailedNeedsPlusMode, VmmgrMachineConfigurationFailed,
    // VmmgrMachineDriverLoadFailed, VmmgrDataDiskCorrupted,
    // VmmgrMachineStartFailedForAmdCpu or VmmgrMachineStartFailed.
    void start() override;
    // Powers down and waits; throws VmmgrMachineStopFailed.
    void stop() override;
    // Resumes a machine the runtime has paused.
    void resume() override;
    // 0 powered off, 12 host memory low, 28 disk full (both pause the
    // machine); throws VmmgrMachineWaitFailed otherwise.
    int32_t waitForFinish() override;
    void deliverInterrupt(uint64_t deviceIndex, int32_t level) override;
    // Always null: the device module maps whole regions itself and reports
    // them through the regions' mappedFn.
    void* createGuestMemoryAperture(
        uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount) override;
    void destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress) override;
    // 0 done, -1 refused.
    int32_t configVDNoFlush(bool enable) override;

    // The configuration step of start; throws VmmgrMachineConfigurationFailed.
    void configureMachine(bool rawMode);

    std::string instanceName;
    VmmgrGlueVm* glueVm; // null after a failed raw-mode retry
    VmmgrVboxInterruptFn interruptFn = nullptr; // filled by the device module
};

// The adb port of the guest that the NAT forward leads to.
inline constexpr uint16_t VMMGR_VBOX_GUEST_ADB_PORT = 5555;
