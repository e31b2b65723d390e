/*
 * Checks the simulated machine with two fake devices, a PCI one and a port range, whose callbacks
 * record in gDev what reaches them. Where guest access is tested, the test adds the records,
 * starts the machine, then plays the guest through the engine's register, port and memory calls
 * and compares both sides. The machine's destructor runs the teardown callback, so gDev is global
 * and SetUp replaces it only once the last test's machine is gone.
 */
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One device of the process, as the real devices are: callbacks without
// context reach it through globals.
struct Device {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
    std::vector<std::pair<uint16_t, uint32_t>> portWrites;
    void* shared = nullptr; // the shared region's host-address slot
    std::vector<std::pair<uint32_t, void**>> mapped;
    int teardowns = 0;
    VmmgrMachine* machine = nullptr;
    uint64_t index = 0;
    void* aperture = nullptr;
    // 99 stands for "not measured": teardown overwrites it with the real count, so a 0 proves that
    // the callback got that far.
    size_t aperturesAfterTeardown = 99;
};
Device gDev;

int pciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    // Fills every byte with the low byte of the offset, so a read shows which offset arrived: 4
    // bytes at 0x10 give 0x10101010.
    std::memset(data, static_cast<int>(offset), length);
    return 0;
}
int pciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    gDev.writes.emplace_back(offset, std::vector<uint8_t>(data, data + length));
    return 0;
}
int ioRead(uint16_t port, uint32_t* value, uint32_t)
{
    *value = port + 1u;
    return 0;
}
int ioWrite(uint16_t port, uint32_t value, uint32_t)
{
    gDev.portWrites.emplace_back(port, value);
    return 0;
}
void mapped(uint32_t number, void** slot) { gDev.mapped.emplace_back(number, slot); }
void teardown()
{
    ++gDev.teardowns;
    // Tests that leave machine null only have their teardowns counted.
    if (!gDev.machine)
        return;
    // Called from the machine's destructor, so this release works only while the engine still
    // knows the aperture.
    if (gDev.aperture)
        gDev.machine->destroyGuestMemoryAperture(gDev.index, gDev.aperture);
    gDev.aperture = nullptr;
    gDev.aperturesAfterTeardown = static_cast<VmmgrMachineSim*>(gDev.machine)->engine().apertureCount();
}

VmmgrDevice pciRecord()
{
    VmmgrDevice d;
    d.kind = VmmgrDeviceKindPci;
    d.name = "kbotest";
    d.description = "KestraBox Test Device";
    d.configSpace[0] = 0x7E57B574;
    // Region 0 holds 64 bytes of registers served by pciRead and pciWrite; region 1 is 8192 bytes
    // of shared memory, whose host address goes to gDev.shared and is announced through mapped.
    d.regions = { { 0, 1, 64, nullptr, nullptr }, { 1, 0, 8192, &gDev.shared, &mapped } };
    d.pciReadFn = &pciRead;
    d.pciWriteFn = &pciWrite;
    d.pciTeardownFn = &teardown;
    return d;
}

VmmgrDevice ioRecord()
{
    VmmgrDevice d;
    d.kind = VmmgrDeviceKindIoPorts;
    d.name = "kboserial";
    // Eight ports from 0x3F8 cover 0x3F8 to 0x3FF.
    d.ioBasePort = 0x3F8;
    d.ioPortCount = 8;
    d.ioReadFn = &ioRead;
    d.ioWriteFn = &ioWrite;
    return d;
}

class VmmgrMachineSimTest : public testing::Test {
protected:
    void SetUp() override { gDev = Device(); }
};

TEST_F(VmmgrMachineSimTest, RecordsThatCannotBeBuiltFailTheStart)
{
    // Each case spoils one thing in a good PCI record or swaps it for a spoilt port record. Region
    // number 6 is one past the last BAR, as PCI has BARs 0 to 5; two ports from 0xFFFF would need
    // port 0x10000.
    const std::vector<std::pair<const char*, std::function<void(VmmgrDevice&)>>> cases = {
        { "register region without write callback", [](VmmgrDevice& d) { d.pciWriteFn = nullptr; } },
        { "region number beyond the BARs", [](VmmgrDevice& d) { d.regions[1].number = 6; } },
        { "empty region", [](VmmgrDevice& d) { d.regions[0].size = 0; } },
        { "unknown kind", [](VmmgrDevice& d) { d.kind = static_cast<VmmgrDeviceKind>(5); } },
        { "no ports",
            [](VmmgrDevice& d) {
                d = ioRecord();
                d.ioPortCount = 0;
            } },
        { "ports past 0xFFFF",
            [](VmmgrDevice& d) {
                d = ioRecord();
                d.ioBasePort = 0xFFFF;
                d.ioPortCount = 2;
            } },
        { "ports without read callback",
            [](VmmgrDevice& d) {
                d = ioRecord();
                d.ioReadFn = nullptr;
            } },
    };
    for (const auto& [what, mutate] : cases) {
        // A fresh machine for each case, so that no bad record stays in the list for the next one.
        VmmgrMachineSim m;
        VmmgrDevice d = pciRecord();
        mutate(d);
        m.addDevice(d);
        EXPECT_THROW(m.start(), VmmgrMachineStartFailed) << what;
    }
}

TEST_F(VmmgrMachineSimTest, StartsOnceAndCanBeToldToFail)
{
    VmmgrMachineSim m;
    m.failNextStart();
    // The refused start clears the flag and builds nothing, so the second start succeeds; the
    // third fails because the machine is already started.
    EXPECT_THROW(m.start(), VmmgrMachineStartFailed);
    m.start();
    EXPECT_THROW(m.start(), VmmgrMachineStartFailed);
}

TEST_F(VmmgrMachineSimTest, GuestAccessesReachTheRecordCallbacks)
{
    VmmgrMachineSim m;
    // The port device goes first, so the PCI device has list index 1 but is still the engine's PCI
    // function 0.
    m.addDevice(ioRecord());
    const uint64_t index = m.addDevice(pciRecord());
    m.start();
    for (const VmmgrDevice& d : m.devices)
        EXPECT_NE(d.handle, nullptr) << d.name;

    SimvmMachine& e = m.engine();
    ASSERT_EQ(e.pciFunctions().size(), 1u);
    // As on Hyper-V: only the register region is a BAR.
    EXPECT_EQ(e.pciFunctions()[0].bars.size(), 1u);
    EXPECT_EQ(e.pciConfigRead(0, 0), 0x7E57B574u);
    e.pciConfigWrite(0, 0, 0); // the ids are read-only
    // Byte offset 0x4C is dword 19 of configSpace; the write has to show up in the machine's own
    // copy of the record.
    e.pciConfigWrite(0, 0x4C, 0x41);
    EXPECT_EQ(e.pciConfigRead(0, 0), 0x7E57B574u);
    EXPECT_EQ(m.devices[index].configSpace[0x4C / 4], 0x41u);

    // Little-endian, so the first byte the callback receives is the lowest one, 0x08.
    const uint64_t value = 0x0102030405060708;
    EXPECT_EQ(e.barWrite(0, 0, 0x08, &value, 8), 0);
    uint32_t r = 0;
    EXPECT_EQ(e.barRead(0, 0, 0x10, &r, 4), 0);
    EXPECT_EQ(r, 0x10101010u);
    ASSERT_EQ(gDev.writes.size(), 1u);
    EXPECT_EQ(gDev.writes[0].first, 8u);
    EXPECT_EQ(gDev.writes[0].second.size(), 8u);
    EXPECT_EQ(gDev.writes[0].second[0], 0x08);

    // The callbacks get the full port number, not the distance from the base: 0x3FA arrives as
    // such, and reading 0x3FD returns 0x3FE.
    EXPECT_EQ(e.ioWrite(0x3FA, 0x5A, 1), 0);
    uint32_t port = 0;
    EXPECT_EQ(e.ioRead(0x3FD, &port, 1), 0);
    EXPECT_EQ(port, 0x3FEu);
    EXPECT_EQ(gDev.portWrites, (std::vector<std::pair<uint16_t, uint32_t>> { { 0x3FA, 0x5A } }));
}

TEST_F(VmmgrMachineSimTest, SharedRegionsAsBarsAreMappedIntoTheirSlots)
{
    VmmgrMachineSim m({ 64, SimvmSharedRegions::Bars });
    m.addDevice(pciRecord());
    m.start();
    const SimvmPciInfo& f = m.engine().pciFunctions().at(0);
    // The shared region now counts as a BAR too, next to the register region.
    ASSERT_EQ(f.bars.size(), 2u);
    ASSERT_NE(f.bar(1), nullptr);
    EXPECT_FALSE(f.bar(1)->intercepted);
    ASSERT_NE(gDev.shared, nullptr);
    EXPECT_EQ(gDev.mapped, (std::vector<std::pair<uint32_t, void**>> { { 1, &gDev.shared } }));
    const char text[] = "from the guest";
    // The guest writes 16 bytes into the BAR and the device finds the text 16 bytes into its slot,
    // so both see the same memory. sizeof includes the closing zero, which the string comparison
    // needs.
    EXPECT_EQ(m.engine().mmioWrite(f.bar(1)->gpa + 16, text, sizeof(text)), 0);
    EXPECT_STREQ(static_cast<char*>(gDev.shared) + 16, text);
}

TEST_F(VmmgrMachineSimTest, DeliverInterruptDrivesTheDeviceLine)
{
    VmmgrMachineSim m;
    const uint64_t serial = m.addDevice(ioRecord());
    const uint64_t pci = m.addDevice(pciRecord());
    m.start();
    SimvmMachine& e = m.engine();
    const uint32_t pciVector = e.pciFunctions()[0].vector;
    const uint32_t ioVector = e.ioRanges()[0].vector;
    m.deliverInterrupt(pci, 1);
    EXPECT_TRUE(e.vectorPending(pciVector));
    // The other device's vector stays quiet, so the index picks the line.
    EXPECT_FALSE(e.vectorPending(ioVector));
    m.deliverInterrupt(pci, 0);
    EXPECT_FALSE(e.vectorPending(pciVector));
    // A level other than 1 raises the line as well; only 0 was used to lower it.
    m.deliverInterrupt(serial, 7);
    EXPECT_TRUE(e.vectorPending(ioVector));
    m.deliverInterrupt(99, 1); // logged, nothing else
}

TEST_F(VmmgrMachineSimTest, TeardownRunsOnceWhileAperturesStillAnswer)
{
    {
        VmmgrMachineSim m;
        gDev.machine = &m;
        gDev.index = m.addDevice(pciRecord());
        // The engine has no RAM before start, so the machine answers null without asking it.
        EXPECT_EQ(m.createGuestMemoryAperture(gDev.index, 0x10000, 4096), nullptr) << "before start";
        m.start();
        gDev.aperture = m.createGuestMemoryAperture(gDev.index, 0x10000, 4096);
        ASSERT_NE(gDev.aperture, nullptr);
        // 1 << 40 is 1 TB, far beyond the default 256 MB of guest RAM.
        EXPECT_EQ(m.createGuestMemoryAperture(gDev.index, 1ull << 40, 16), nullptr);
        m.destroyGuestMemoryAperture(gDev.index, &gDev); // not an aperture: logged only
        m.stop();
        EXPECT_EQ(m.waitForFinish(), 0);
        // Ending the guest does not tear the devices down; that is left to the destructor at the
        // end of this block.
        EXPECT_EQ(gDev.teardowns, 0);
    }
    EXPECT_EQ(gDev.teardowns, 1);
    // The 0 in place of 99 shows that teardown reached a live engine and released the one open
    // aperture.
    EXPECT_EQ(gDev.aperturesAfterTeardown, 0u);
}

TEST_F(VmmgrMachineSimTest, PauseCodesComeBeforeTheEnd)
{
    VmmgrMachineSim m;
    m.start();
    m.pause(28);
    // This wait takes the code, so the one below can return only when the guest ends.
    EXPECT_EQ(m.waitForFinish(), 28);
    m.resume();
    EXPECT_EQ(m.resumeCount(), 1);
    auto finish = std::async(std::launch::async, [&] { return m.waitForFinish(); });
    // Still blocked after 20 ms: neither the used-up pause code nor the resume ends the wait.
    EXPECT_EQ(finish.wait_for(20ms), std::future_status::timeout);
    m.stop();
    // The limit turns a lost wake-up into a failure here, before get would block.
    ASSERT_EQ(finish.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finish.get(), 0);
}

TEST_F(VmmgrMachineSimTest, NoFlushSwitchIsRecorded)
{
    VmmgrMachineSim m;
    EXPECT_EQ(m.configVDNoFlush(true), 0);
    EXPECT_TRUE(m.vdNoFlush());
    EXPECT_EQ(m.configVDNoFlush(false), 0);
    EXPECT_FALSE(m.vdNoFlush());
}

} // namespace
