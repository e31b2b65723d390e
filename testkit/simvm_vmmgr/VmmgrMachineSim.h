#pragma once
// A VmmgrMachine on the simulated machine, for device tests and anything that
// needs a running machine without a hypervisor stand-in:
//
//   VmmgrMachineSim machine;                  // 256 MB, shared regions as on Hyper-V
//   Simguest guest(machine.engine());         // the guest program (sim/simguest)
//   uint64_t index = machine.addDevice(record);
//   machine.start();                          // devices on the machine, guest running
//
// deliverInterrupt drives the device's level line; the apertures are real
// mappings of guest RAM; stop powers the guest down and waitForFinish returns
// its end code. The destructor stops the guest, then tears the devices down
// (pciTeardownFn) while the machine still answers their aperture calls.

#include "simvm/SimvmDeviceList.h"
#include "simvm/SimvmMachine.h"
#include "vmmgr/Vmmgr.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

struct VmmgrMachineSimConfig {
    uint64_t ramMb = 256;
    SimvmSharedRegions sharedRegions = SimvmSharedRegions::GuestMemory;
};

class VmmgrMachineSim : public VmmgrMachine {
public:
    explicit VmmgrMachineSim(VmmgrMachineSimConfig config = {});
    ~VmmgrMachineSim() override;

    // Throws VmmgrMachineStartFailed when the machine cannot be built (bad
    // record, no memory) or was started before.
    void start() override;
    // Powers the guest down; waitForFinish then returns.
    void stop() override;
    // Ends a pause (see pause).
    void resume() override;
    // The guest's end code once it has ended, or a pause code.
    int32_t waitForFinish() override;
    void deliverInterrupt(uint64_t deviceIndex, int32_t level) override;
    void* createGuestMemoryAperture(
        uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount) override;
    void destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress) override;
    // Records the switch and returns 0.
    int32_t configVDNoFlush(bool enable) override;

    // The engine: the guest attaches to it before start.
    SimvmMachine& engine() { return mEngine; }

    // ---- test controls ---------------------------------------------------------
    // The next waitForFinish returns code at once, as a back end that paused
    // the machine for lack of memory (12) or disk (28) does; the guest runs on.
    void pause(int32_t code);
    int resumeCount() const { return mResumes.load(); }
    bool vdNoFlush() const { return mNoFlush.load(); }
    // The next start throws VmmgrMachineStartFailed without building anything.
    void failNextStart() { mFailStart = true; }

private:
    VmmgrMachineSimConfig mConfig;
    SimvmMachine mEngine;
    SimvmDeviceList mList;
    bool mStarted = false;
    bool mFailStart = false;
    std::atomic<bool> mNoFlush { false };
    std::atomic<int> mResumes { 0 };
    std::mutex mMutex;
    std::condition_variable mCond;
    int32_t mPauseCode = 0;
    bool mPaused = false;
    bool mFinished = false;
};
