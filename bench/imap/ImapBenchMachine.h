#pragma once
// The simulated machine with the guest's input driver, booted, for the
// engine's benchmarks: sends go through the real input channel to the
// simulated guest, which reads each record as the guest does.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapGuest.h"
#include "inp/Inp.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "ui/keys/UiKeyCodes.h"
#include "vmsg/Vmsg.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

class ImapBenchMachine {
public:
    ImapBenchMachine()
        : mMachine(VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory })
        , mGuest(mMachine.engine())
    {
        vmsgSetMachine(nullptr); // a device of no machine, no services
        inpResetForTest();
        auto& vmsgDrv = mGuest.addDriver<SimguestVmsg>();
        mGuest.addDriver<SimguestInput>(vmsgDrv);
        vmsgSetMachine(&mMachine);
        inpLibInit();
        vmsgInitRegisteredServices();
        mMachine.start();
        if (!mGuest.waitBooted() || inpChannel() < 0)
            std::abort();
    }
    ~ImapBenchMachine()
    {
        mMachine.stop();
        vmsgSetMachine(nullptr); // a device of no machine, no services
        inpResetForTest();
    }
    ImapBenchMachine(const ImapBenchMachine&) = delete;
    ImapBenchMachine& operator=(const ImapBenchMachine&) = delete;

    Simguest& guest() { return mGuest; }

private:
    VmmgrMachineSim mMachine;
    Simguest mGuest;
};

// A guest seam that drops everything: the engine's own share of a send.
class ImapBenchDropGuest final : public ImapGuest {
public:
    void sendTouchPoints(const int32_t (&points)[32]) override
    {
        benchmark::DoNotOptimize(points);
        ++touchRecords;
    }
    void sendGamepadEvent(int32_t, int32_t, int32_t, int32_t) override { }
    void sendKeyScancode(uint32_t, bool) override { ++keyRecords; }
    void sendText(std::string_view) override { }
    void enableNativeMouse(int32_t, int32_t) override { }
    void sendAccelerometerData(int32_t, int32_t, int32_t) override { }
    void sendMouseData(int32_t, int32_t, int32_t, int32_t) override { }
    void showNativeMousePointer(int32_t) override { }

    int64_t touchRecords = 0; // what a real channel would have sent
    int64_t keyRecords = 0;
};

// The engine reset with Q bound to a Tap in the middle of the display, active
// with the built-in controls behind it; Q's code.
inline int32_t imapBenchActivateTapOnQ()
{
    imapResetForTest();
    imapInitExprRanks();
    {
        ImapLock lock(gImap->mutex);
        gImap->keyMappingEnabled = true;
        gImap->mouseTouchAllowed = true;
    }
    static ImapControlTap tap;
    tap = ImapControlTap {};
    tap.X = 50;
    tap.Y = 50;
    imapParseKeys(tap.Key, "Q", "");
    imapSetActivePackage({ &tap }, "com.example.game");
    return uiKeyNameToCode("Q");
}

// No scheme, the engine reset.
inline void imapBenchDeactivate()
{
    imapSetActivePackage({}, "");
    imapResetForTest();
}
