/*
 * Boots a simulated machine whose guest carries a messaging and a guest-call driver, attaches the
 * process's messaging device to it, and reads the guest's journal back. Both readers filter on
 * source "gcall" and kind "call", so calls() lists the same entries that waitCalls() counts.
 */
#include "PlrTestGuest.h"

#include "gcall/Gcall.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestGcall.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "vmsg/Vmsg.h"

#include <gtest/gtest.h>

#include <variant>

PlrTestGuest::PlrTestGuest()
{
    vmsgSetMachine(nullptr);
    gcallResetForTest();
    machine
        = std::make_unique<VmmgrMachineSim>(VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
    guest = std::make_unique<Simguest>(machine->engine());
    auto& vmsg = guest->addDriver<SimguestVmsg>();
    guest->addDriver<SimguestGcall>(vmsg);
    // The device gets the machine once both drivers are in place, and before the library starts
    // and the guest boots.
    vmsgSetMachine(machine.get());
    EXPECT_EQ(gcallLibInit(), 0);
    vmsgInitRegisteredServices();
    machine->start();
    EXPECT_TRUE(guest->waitBooted());
}

PlrTestGuest::~PlrTestGuest()
{
    gcallLibFini();
    // The guest was built on the machine's engine, so it goes first.
    guest.reset();
    machine.reset();
    vmsgSetMachine(nullptr);
}

std::vector<std::string> PlrTestGuest::calls() const
{
    std::vector<std::string> out;
    for (const SimguestEvent& e : guest->journal().snapshot()) {
        if (e.source != "gcall" || e.kind != "call")
            continue;
        const SimguestGcallMessage m = SimguestGcall::parse(e.data);
        std::string line = m.name;
        for (const auto& arg : m.args)
            line += " "
                + (std::holds_alternative<int32_t>(arg) ? std::to_string(std::get<int32_t>(arg))
                                                        : std::get<std::string>(arg));
        out.push_back(line);
    }
    return out;
}

bool PlrTestGuest::waitCalls(size_t n) const
{
    // Counted inside the predicate, across events. With n of 0 it still takes one call to match.
    size_t seen = 0;
    return guest->journal()
        .waitFor(
            [&](const SimguestEvent& e) { return e.source == "gcall" && e.kind == "call" && ++seen >= n; },
            SIMGUEST_WAIT)
        .has_value();
}
