// The engine's touch record through the real input channel: the simulated
// machine's messaging device carries it to the simulated guest, whose input
// driver journals the record's bytes.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/seams/ImapClock.h"
#include "imap/touch/ImapTouch.h"
#include "inp/Inp.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "vmsg/Vmsg.h"

#include <gtest/gtest.h>

#include <memory>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapInp_test {

namespace {

void le32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(ImapInp, TouchRecordReachesTheGuestByteForByte)
{
    vmsgSetMachine(nullptr); // a device of no machine, no services
    inpResetForTest();
    imapResetForTest();
    auto machine
        = std::make_unique<VmmgrMachineSim>(VmmgrMachineSimConfig { 64, SimvmSharedRegions::GuestMemory });
    auto guest = std::make_unique<Simguest>(machine->engine());
    auto& vmsgDrv = guest->addDriver<SimguestVmsg>();
    auto& input = guest->addDriver<SimguestInput>(vmsgDrv);
    vmsgSetMachine(machine.get());
    ASSERT_EQ(inpLibInit(), 0);
    vmsgInitRegisteredServices();
    machine->start();
    ASSERT_TRUE(guest->waitBooted());
    ASSERT_EQ(inpChannel(), input.cid());

    const size_t from = guest->journal().size();
    {
        ImapLock lock(gImap->mutex);
        gImap->orientation = 2;
        ImapTouchPoint finger;
        finger.moveTo(25, 75, false);
        imapFlushTouches();
        finger.release();
    }
    const auto touch = guest->journal().waitFor("input", "touch", SIMGUEST_WAIT, from);
    ASSERT_TRUE(touch.has_value());

    std::vector<uint8_t> expected;
    le32(expected, 2); // record type: touch
    le32(expected, 24575); // slot 0 x: orientation 2 turns 25 % into 75 %: trunc(75 * 32767 / 100)
    le32(expected, 8191); // slot 0 y: 75 % into 25 %: trunc(25 * 32767 / 100)
    for (int slot = 1; slot < 16; ++slot) {
        le32(expected, 0x7FFFFFFF); // x: free
        le32(expected, 0x7FFFFFFF); // y: free
    }
    EXPECT_EQ(touch->data, expected);
    EXPECT_EQ(touch->value, 1); // one touched slot

    guest.reset();
    machine.reset();
    vmsgSetMachine(nullptr); // a device of no machine, no services
    inpResetForTest();
    imapResetForTest();
}

} // namespace

} // namespace ImapInp_test
