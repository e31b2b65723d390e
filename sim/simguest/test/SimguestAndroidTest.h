#pragma once
// A fixture for the simulated Android's services against the player's real
// guest-call senders: a booted guest with its messaging, host-call and
// guest-call drivers; addServices adds the drivers under test on top.

#include "gcall/Gcall.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestHcall.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "vmsg/Vmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class SimguestAndroidTest : public testing::Test {
protected:
    // Adds the drivers under test (after the hcall and gcall drivers).
    virtual void addServices(SimguestHcall& hcall, SimguestGcall& gcall) = 0;

    void SetUp() override
    {
        vmsgSetMachine(nullptr);
        gcallResetForTest();
        machine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
        guest = std::make_unique<Simguest>(machine->engine());
        auto& vmsg = guest->addDriver<SimguestVmsg>();
        hcall = &guest->addDriver<SimguestHcall>(vmsg, SimguestHcallConfig { 1, {} });
        auto& gcall = guest->addDriver<SimguestGcall>(vmsg);
        addServices(*hcall, gcall);
        vmsgSetMachine(machine.get());
        // IsAppLaunchAllowed is answered with its one byte, launchAllowed.
        vmsgRegisterService(vmsgTag("hcal"), 1, SIMGUEST_HCALL_BUFFER_SIZE, SIMGUEST_HCALL_BUFFER_SIZE, {},
            [this](int, uint8_t* request, uint32_t length, uint8_t* response, uint32_t*) {
                uint32_t opcode = 0;
                if (length >= 4)
                    std::memcpy(&opcode, request, 4);
                if (opcode == SimguestHcallIsAppLaunchAllowed)
                    response[0] = launchAllowed.load() ? 1 : 0;
                return int { VmsgStatusDone };
            });
        ASSERT_EQ(gcallLibInit(), 0);
        vmsgInitRegisteredServices();
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
    }
    void TearDown() override
    {
        gcallLibFini();
        guest.reset();
        machine.reset();
        gcallResetForTest();
        vmsgSetMachine(nullptr);
    }

    // The message of the next host call named name the guest sent from
    // position from on (empty when none came).
    std::vector<uint8_t> sent(const std::string& name, size_t from)
    {
        const auto e = guest->journal().waitFor(
            [&](const SimguestEvent& e) { return e.source == "hcall" && e.kind == "sent" && e.text == name; },
            SIMGUEST_WAIT, from);
        return e ? e->data : std::vector<uint8_t> {};
    }

    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestHcall* hcall = nullptr;
    std::atomic<bool> launchAllowed { true };
};
