/*
 * Runs a list of devices on the simulated machine behind the VmmgrMachine interface. start gives
 * the engine its RAM, puts the devices on it and then lets the guest run; waitForFinish sleeps on
 * mCond until the guest has ended or pause has left a code. mMutex guards mPaused, mPauseCode and
 * mFinished, while the resume count and the no-flush switch are atomics.
 */
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include "xpl/Xlog.h"

VmmgrMachineSim::VmmgrMachineSim(VmmgrMachineSimConfig config)
    : mConfig(config)
{
}

VmmgrMachineSim::~VmmgrMachineSim()
{
    // The guest has to end first: its finished hook locks mMutex and signals mCond, which are
    // destroyed before mEngine, and the teardown callbacks may still release apertures.
    mEngine.requestStop();
    if (mEngine.started())
        mEngine.waitForFinish();
    if (mStarted)
        mList.teardown();
}

void VmmgrMachineSim::start()
{
    if (mStarted || mFailStart) {
        mFailStart = false;
        XLOGE(XLOG_MOD_VMMGR, "start: the simulated machine {}",
            mStarted ? "was started before" : "is told to fail");
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    if (mEngine.init(mConfig.ramMb << 20) != 0) {
        XLOGE(XLOG_MOD_VMMGR, "start: no guest RAM of {} MB", mConfig.ramMb);
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    if (mList.attach(mEngine, devices, mConfig.sharedRegions) != 0) {
        XLOGE(XLOG_MOD_VMMGR, "start: the device list cannot be put on the machine");
        VMMGR_THROW(VmmgrMachineStartFailed);
    }
    // Set before the engine starts, so that the destructor tears the attached devices down even
    // when mEngine.start fails below.
    mStarted = true;
    // The guest's end wakes waitForFinish, which also wakes for a pause.
    mEngine.setFinishedHook([this] {
        std::lock_guard lock(mMutex);
        mFinished = true;
        mCond.notify_all();
    });
    if (mEngine.start() != 0)
        VMMGR_THROW(VmmgrMachineStartFailed);
}

void VmmgrMachineSim::stop() { mEngine.requestStop(); }

void VmmgrMachineSim::resume()
{
    ++mResumes;
    std::lock_guard lock(mMutex);
    mPaused = false;
}

void VmmgrMachineSim::pause(int32_t code)
{
    std::lock_guard lock(mMutex);
    mPaused = true;
    mPauseCode = code;
    mCond.notify_all();
}

int32_t VmmgrMachineSim::waitForFinish()
{
    if (!mStarted)
        return 0;
    std::unique_lock lock(mMutex);
    mCond.wait(lock, [this] { return mFinished || (mPaused && mPauseCode != 0); });
    // A pause code wins over the guest's end and is handed out once; mFinished stays set, so a
    // later call still gets the end code.
    if (mPaused && mPauseCode != 0) {
        const int32_t code = mPauseCode;
        mPauseCode = 0;
        return code;
    }
    lock.unlock();
    return mEngine.waitForFinish();
}

void VmmgrMachineSim::deliverInterrupt(uint64_t deviceIndex, int32_t level)
{
    mList.setLine(deviceIndex, level);
}

void* VmmgrMachineSim::createGuestMemoryAperture(
    uint64_t deviceIndex, uint64_t guestPhysicalAddress, uint32_t byteCount)
{
    void* host = mStarted ? mEngine.mapAperture(guestPhysicalAddress, byteCount) : nullptr;
    if (!host)
        XLOGE(XLOG_MOD_VMMGR, "createGuestMemoryAperture: failed for device {} at {:#x}, {} bytes",
            deviceIndex, guestPhysicalAddress, byteCount);
    return host;
}

void VmmgrMachineSim::destroyGuestMemoryAperture(uint64_t deviceIndex, void* hostAddress)
{
    if (mEngine.unmapAperture(hostAddress) != 0)
        XLOGE(XLOG_MOD_VMMGR, "destroyGuestMemoryAperture: device {} addr {} is no aperture", deviceIndex,
            hostAddress);
}

int32_t VmmgrMachineSim::configVDNoFlush(bool enable)
{
    mNoFlush = enable;
    return 0;
}
