#include "simguest/Simguest.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// ---- a small test device: registers, an aperture, one interrupt ------------------

constexpr uint16_t kVendor = 0xB574;
constexpr uint16_t kDeviceId = 0x7E57;
constexpr uint32_t kMagic = 0x7E570001;
constexpr uint32_t kApertureSize = 4096;
enum : uint64_t {
    RegMagic = 0x00, // read: kMagic
    RegAperture = 0x08, // write, 8 bytes: guest-physical address of the aperture
    RegDoorbell = 0x10, // write, 4 bytes: answer request word 0 with twice it in word 1, raise
    RegAck = 0x18, // write: lower the interrupt
};

struct TestDevice {
    VmmgrMachine* machine = nullptr;
    uint64_t index = 0;
    uint8_t* aperture = nullptr; // device thread and guest thread: set up before use
    std::atomic<int> doorbells { 0 };
    std::atomic<int> teardowns { 0 };
};
TestDevice gDev;

int devRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    if (offset != RegMagic || length != 4)
        return XERR_INVAL;
    std::memcpy(data, &kMagic, 4);
    return 0;
}

int devWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    switch (offset) {
    case RegAperture: {
        if (length != 8)
            return XERR_INVAL;
        uint64_t gpa;
        std::memcpy(&gpa, data, 8);
        if (gDev.aperture)
            gDev.machine->destroyGuestMemoryAperture(gDev.index, gDev.aperture);
        gDev.aperture
            = static_cast<uint8_t*>(gDev.machine->createGuestMemoryAperture(gDev.index, gpa, kApertureSize));
        return 0;
    }
    case RegDoorbell: {
        if (length != 4 || !gDev.aperture)
            return XERR_INVAL;
        uint32_t request;
        std::memcpy(&request, gDev.aperture, 4);
        const uint32_t answer = request * 2;
        std::memcpy(gDev.aperture + 4, &answer, 4);
        ++gDev.doorbells;
        gDev.machine->deliverInterrupt(gDev.index, 1);
        return 0;
    }
    case RegAck:
        gDev.machine->deliverInterrupt(gDev.index, 0);
        return 0;
    default:
        return XERR_INVAL;
    }
}

void devTeardown()
{
    ++gDev.teardowns;
    if (gDev.aperture)
        gDev.machine->destroyGuestMemoryAperture(gDev.index, gDev.aperture);
    gDev.aperture = nullptr;
}

VmmgrDevice testRecord()
{
    VmmgrDevice d;
    d.kind = VmmgrDeviceKindPci;
    d.name = "kbotest";
    d.description = "KestraBox Test Device";
    d.configSpace[0] = kVendor | (uint32_t { kDeviceId } << 16);
    d.regions = { { 0, 1, 64, nullptr, nullptr },
        { 1, 0, kApertureSize, reinterpret_cast<void**>(&gDev.aperture), nullptr } };
    d.pciReadFn = &devRead;
    d.pciWriteFn = &devWrite;
    d.pciTeardownFn = &devTeardown;
    return d;
}

// ---- its guest driver ----------------------------------------------------------

class TestDriver : public SimguestDriver {
public:
    explicit TestDriver(bool acks = true)
        : mAcks(acks)
    {
    }
    const char* name() const override { return "test"; }

    bool probePci(Simguest& guest, SimguestPci& pci) override
    {
        if (pci.vendorId() != kVendor || pci.deviceId() != kDeviceId)
            return false;
        mPci = &pci;
        guest.requestIrq(pci.vector(), this);
        return true;
    }

    void onBoot(Simguest& guest) override
    {
        guest.journal().add(
            { "test", "booted", mPci ? mPci->name() : "", mPci ? mPci->read<uint32_t>(0, RegMagic) : 0, {} });
    }

    // Hands the device a page of guest memory as its aperture.
    void provideAperture(Simguest& guest)
    {
        mBuffer = guest.memory().alloc(kApertureSize);
        ASSERT_TRUE(mBuffer);
        mPci->write<uint64_t>(0, RegAperture, mBuffer.gpa);
    }

    // One request through the aperture, answered with an interrupt.
    uint32_t roundTrip(Simguest& guest, uint32_t request)
    {
        std::memcpy(mBuffer.host, &request, 4);
        mPci->write<uint32_t>(0, RegDoorbell, 1);
        if (guest.waitInterrupt(mPci->vector(), 5s) != SimvmWait::Interrupt)
            return 0;
        uint32_t answer;
        std::memcpy(&answer, mBuffer.host + 4, 4);
        mPci->write<uint32_t>(0, RegAck, 1);
        return answer;
    }

    void onInterrupt(Simguest& guest, uint32_t vector) override
    {
        guest.journal().add({ "test", "irq", "", vector, {} });
        if (mAcks)
            mPci->write<uint32_t>(0, RegAck, 1);
    }

    void onShutdown(Simguest& guest) override { guest.journal().add({ "test", "shutdown", "", 0, {} }); }

    SimguestPci* mPci = nullptr;
    SimguestBuffer mBuffer;

private:
    bool mAcks;
};

class SimguestOnMachine : public testing::Test {
protected:
    void SetUp() override
    {
        gDev.machine = nullptr;
        gDev.aperture = nullptr;
        gDev.doorbells = 0;
        gDev.teardowns = 0;
    }
    void boot(bool acks = true)
    {
        driver = &guest.addDriver<TestDriver>(acks);
        gDev.machine = &machine;
        gDev.index = machine.addDevice(testRecord());
        machine.start();
        ASSERT_TRUE(guest.waitBooted());
    }

    // Declared in this order, the guest stops before the machine tears its devices down.
    VmmgrMachineSim machine;
    Simguest guest { machine.engine() };
    TestDriver* driver = nullptr;
};

TEST_F(SimguestOnMachine, GuestMapsAnApertureDrivesRegistersAndTakesInterrupts)
{
    boot();
    auto booted = guest.journal().waitFor("test", "booted", SIMGUEST_WAIT);
    ASSERT_TRUE(booted);
    EXPECT_EQ(booted->text, "kbotest");
    EXPECT_EQ(booted->value, kMagic) << "register read through the device's callback";

    // The guest gives the device memory; the device maps it as an aperture.
    ASSERT_TRUE(guest.run([&](Simguest& g) { driver->provideAperture(g); }));
    ASSERT_NE(gDev.aperture, nullptr);
    EXPECT_NE(gDev.aperture, driver->mBuffer.host) << "an aperture is a mapping of its own";
    EXPECT_EQ(machine.engine().apertureCount(), 1u);

    // Request, doorbell, interrupt, answer, acknowledge: twice.
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(guest.run([&](Simguest& g) {
        first = driver->roundTrip(g, 21);
        second = driver->roundTrip(g, 1000);
    }));
    EXPECT_EQ(first, 42u);
    EXPECT_EQ(second, 2000u);
    EXPECT_EQ(gDev.doorbells, 2);
    EXPECT_FALSE(machine.engine().vectorPending(driver->mPci->vector())) << "acknowledged";

    // An interrupt raised from a device thread reaches the driver's handler.
    machine.deliverInterrupt(gDev.index, 1);
    auto irq = guest.journal().waitFor("test", "irq", SIMGUEST_WAIT);
    ASSERT_TRUE(irq);
    EXPECT_EQ(irq->value, driver->mPci->vector());
    // The handler's acknowledge lowered the line: no second dispatch follows.
    ASSERT_TRUE(guest.run([](Simguest&) {}));
    EXPECT_EQ(guest.journal().count("test", "irq"), 1u);
    EXPECT_FALSE(machine.engine().vectorPending(driver->mPci->vector()));
}

TEST_F(SimguestOnMachine, TeardownReleasesTheDevicesAperture)
{
    {
        VmmgrMachineSim m;
        Simguest g(m.engine());
        auto& d = g.addDriver<TestDriver>();
        gDev.machine = &m;
        gDev.index = m.addDevice(testRecord());
        m.start();
        ASSERT_TRUE(g.run([&](Simguest& gg) { d.provideAperture(gg); }));
        ASSERT_EQ(m.engine().apertureCount(), 1u);
    }
    EXPECT_EQ(gDev.teardowns, 1);
    EXPECT_EQ(gDev.aperture, nullptr);
}

TEST_F(SimguestOnMachine, AnInterruptThatIsNeverAcknowledgedIsMasked)
{
    boot(false);
    machine.deliverInterrupt(gDev.index, 1);
    auto storm = guest.journal().waitFor("guest", "irq-storm", SIMGUEST_WAIT);
    ASSERT_TRUE(storm);
    EXPECT_EQ(storm->text, "test");
    // The guest lives on and still runs tasks.
    EXPECT_TRUE(guest.run([](Simguest&) {}));
}

TEST_F(SimguestOnMachine, PowerOffEndsTheMachineWithItsCode)
{
    boot();
    guest.post([](Simguest& g) { g.powerOff(3); });
    EXPECT_EQ(machine.waitForFinish(), 3);
    EXPECT_EQ(guest.journal().count("test", "shutdown"), 1u);
    // A stopped guest takes no further steps.
    EXPECT_FALSE(guest.run([](Simguest&) {}, 100ms));
}

TEST_F(SimguestOnMachine, AGuestThatTakesItsTimeStillTakesInterruptsAndStopsAtOnce)
{
    boot();
    // A short wait runs its course.
    bool shortWait = false;
    ASSERT_TRUE(guest.run([&](Simguest& g) { shortWait = g.serveFor(20ms); }));
    EXPECT_TRUE(shortWait);

    // A step of a minute: an interrupt meanwhile reaches its driver.
    std::atomic<int> longWait { -1 };
    guest.post([&](Simguest& g) {
        g.journal().add({ "test", "waiting", "", 0, {} });
        longWait = g.serveFor(60s) ? 1 : 0;
    });
    ASSERT_TRUE(guest.journal().waitFor("test", "waiting", SIMGUEST_WAIT));
    machine.deliverInterrupt(gDev.index, 1);
    ASSERT_TRUE(guest.journal().waitFor("test", "irq", SIMGUEST_WAIT));
    EXPECT_EQ(longWait, -1);

    // The machine's stop ends the step rather than waiting for its minute.
    const auto start = std::chrono::steady_clock::now();
    machine.engine().requestStop();
    machine.waitForFinish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(longWait, 0);
    EXPECT_EQ(guest.journal().count("test", "shutdown"), 1u);
}

TEST_F(SimguestOnMachine, AFunctionWithAnMsiCapabilityGetsItsVectorAsMessage)
{
    // The capability list a device host presents (status, pointer, 64-bit MSI).
    VmmgrDevice record = testRecord();
    record.configSpace[1] = 0x00100000;
    record.configSpace[0x34 / 4] = 0x40;
    record.configSpace[0x40 / 4] = 0x00800005;
    driver = &guest.addDriver<TestDriver>();
    gDev.machine = &machine;
    gDev.index = machine.addDevice(record);
    machine.start();
    ASSERT_TRUE(guest.waitBooted());
    const uint32_t vector = driver->mPci->vector();
    const uint32_t* cs = machine.devices[gDev.index].configSpace;
    EXPECT_EQ(cs[0x40 / 4], 0x00810005u) << "enabled";
    EXPECT_EQ(cs[0x44 / 4], static_cast<uint32_t>(SIMVM_MSI_ADDRESS));
    EXPECT_EQ(cs[0x48 / 4], 0u);
    EXPECT_EQ(cs[0x4C / 4], vector);
    // The message reaches the driver as its interrupt.
    machine.engine().sendMsi(cs[0x44 / 4], cs[0x4C / 4]);
    auto irq = guest.journal().waitFor("test", "irq", SIMGUEST_WAIT);
    ASSERT_TRUE(irq);
    EXPECT_EQ(irq->value, vector);
}

TEST(Simguest, AStepTheGuestNeverTookUpNeverRuns)
{
    VmmgrMachineSim machine;
    Simguest guest(machine.engine());
    bool ran = false;
    EXPECT_FALSE(guest.run([&](Simguest&) { ran = true; }, 30ms)); // not started yet
    machine.start();
    ASSERT_TRUE(guest.waitBooted());
    EXPECT_TRUE(guest.run([](Simguest&) {}));
    EXPECT_FALSE(ran);
}

TEST(SimguestMemory, BlocksAreAlignedZeroedAndCoalesced)
{
    SimvmMachine m;
    ASSERT_EQ(m.init(4 << 20), 0);
    SimguestMemory mem;
    mem.init(m, SIMGUEST_RAM_BASE, m.ramSize());
    const uint64_t total = mem.freeBytes();
    EXPECT_EQ(total, (3u << 20));

    SimguestBuffer a = mem.alloc(100);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.host, m.guestPointer(a.gpa, a.size));
    std::memset(a.host, 0xAB, 4096);
    SimguestBuffer big = mem.alloc(8192, 1 << 16);
    ASSERT_TRUE(big);
    EXPECT_EQ(big.gpa % (1 << 16), 0u);
    EXPECT_TRUE(mem.free(a));
    EXPECT_FALSE(mem.free(a)) << "twice";
    SimguestBuffer again = mem.alloc(4096);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.host[0], 0) << "handed out zeroed";

    EXPECT_FALSE(mem.alloc(total)) << "not while other blocks are out";
    EXPECT_FALSE(mem.alloc(0));
    EXPECT_FALSE(mem.alloc(4096, 3000)) << "alignment not a power of two";
    EXPECT_TRUE(mem.free(big));
    EXPECT_TRUE(mem.free(again));
    EXPECT_EQ(mem.freeBytes(), total);
    SimguestBuffer all = mem.alloc(total);
    ASSERT_TRUE(all) << "the free blocks have merged back into one";
    EXPECT_EQ(all.gpa, SIMGUEST_RAM_BASE);
}

} // namespace

namespace SimguestJournal_test {

using namespace std::chrono_literals;

// The journal keeps its newest events within its bounds, whatever a long run
// adds; positions and counts go on as if it kept every one.
TEST(SimguestJournal, KeepsItsNewestEventsWithinItsBoundsAndCountsEveryOne)
{
    SimguestJournal journal(SimguestJournalLimits { 4, 1u << 20 });
    for (int i = 0; i < 10; ++i)
        journal.add({ "gcall", "call", "search " + std::to_string(i), i, {} });
    EXPECT_EQ(journal.size(), 10u);
    EXPECT_EQ(journal.first(), 6u);
    EXPECT_EQ(journal.count("gcall", "call"), 10u);
    const std::vector<SimguestEvent> kept = journal.snapshot();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.front().value, 6);
    EXPECT_EQ(kept.back().value, 9);
    // From a position on, as far as it is kept.
    EXPECT_EQ(journal.snapshot(8).size(), 2u);
    EXPECT_EQ(journal.snapshot(2).size(), 4u);
    EXPECT_TRUE(journal.snapshot(10).empty());
    auto e = journal.waitFor("gcall", "call", std::chrono::milliseconds(0), 7);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, 7);

    // The bytes bound: pictures of a camera, say. The newest always stays.
    SimguestJournal pictures(SimguestJournalLimits { 1000, 3 * (sizeof(SimguestEvent) + 1000) });
    for (int i = 0; i < 50; ++i)
        pictures.add({ "camera", "frame", "", i, std::vector<uint8_t>(1000, 7) });
    EXPECT_LE(pictures.keptBytes(), 3 * (sizeof(SimguestEvent) + 1000 + 12));
    EXPECT_GE(pictures.snapshot().size(), 2u);
    EXPECT_EQ(pictures.count("camera", "frame"), 50u);
    pictures.add({ "camera", "frame", "", 50, std::vector<uint8_t>(1 << 20, 7) });
    ASSERT_EQ(pictures.snapshot().size(), 1u);
    EXPECT_EQ(pictures.snapshot().front().value, 50);
}

// A waiter hears the event it waits for however many events follow it
// before the waiter wakes, the journal's bound past.
TEST(SimguestJournal, AWaiterHearsItsEventThoughMoreThanTheBoundFollowIt)
{
    SimguestJournal journal(SimguestJournalLimits { 4, 1u << 20 });
    std::atomic<int> looked { 0 };
    std::optional<SimguestEvent> heard;
    size_t position = 0;
    std::thread waiter([&] {
        heard = journal.waitFor(
            [&](const SimguestEvent& e) {
                ++looked;
                return e.kind == "needle";
            },
            SIMGUEST_WAIT, 0, &position);
    });
    // Until the waiter looks at what is added.
    while (looked.load() == 0) {
        journal.add({ "test", "ping", "", 0, {} });
        std::this_thread::sleep_for(1ms);
    }
    const size_t needleAt = journal.size();
    journal.add({ "test", "needle", "", 42, {} });
    for (int i = 0; i < 100; ++i)
        journal.add({ "test", "hay", "", i, {} });
    waiter.join();
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->value, 42);
    EXPECT_EQ(position, needleAt);
    EXPECT_GT(journal.first(), needleAt); // dropped from the journal meanwhile
}

} // namespace SimguestJournal_test
