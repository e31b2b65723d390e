// The runtime machine: configuration, the start with its raw-mode fall-back,
// stop, resume and wait, and the device module carrying a device to the
// simulated guest.
#include "VmmgrVboxTestKit.h"

#include "testkit/XplTestLog.h"
#include "vmmgr/vbox/VmmgrGlue.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"
#include "vmmgr/vbox/VmmgrMachineVbox.h"

#include "conf/Conf.h"
#include "simguest/Simguest.h"
#include "utl/UtlServices.h"
#include "xpl/Xerr.h"

#include <atomic>
#include <cstring>
#include <future>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Fixture that holds one open machine together with the hypervisor it came from. A test opens an
// instance, prepares settings or faults of the simulated runtime, starts the machine, and then
// reads the runtime's journal, the stored settings and the machine state. Tests that need a second
// clean machine call TearDown() and SetUp() themselves, so both must work more than once within
// one test.
class VmmgrMachineVboxTest : public VmmgrVboxTest {
protected:
    void SetUp() override
    {
        VmmgrVboxTest::SetUp();
        initBackend();
    }
    void TearDown() override
    {
        // The machine goes before the hypervisor that opened it, and both before the base class
        // clears up what they use.
        machine.reset();
        hv.reset();
        VmmgrVboxTest::TearDown();
    }

    VmmgrMachineVbox& open(const std::string& instance)
    {
        makeInstance(instance);
        // The settings read and written per instance, such as the adb port, belong to the current
        // instance, so it has to be set before the machine is used.
        EXPECT_EQ(confSetCurrentInstance(instance), 0);
        hv = std::make_unique<VmmgrHypervisorVbox>();
        std::unique_ptr<VmmgrMachine> m = hv->openMachine(instance);
        // openMachine() hands over ownership through the general type. The cast is valid because
        // this hypervisor makes its own kind of machine, and the tests need that type's members.
        machine.reset(static_cast<VmmgrMachineVbox*>(m.release()));
        return *machine;
    }

    static int count(const std::string& text, const std::string& part)
    {
        // Counts matches that do not overlap, going on behind each one. The part must not be
        // empty, as the search would then never advance.
        int n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
            ++n;
        return n;
    }

    // Declared before the machine, so that even without TearDown() the machine is destroyed first.
    std::unique_ptr<VmmgrHypervisorVbox> hv;
    std::unique_ptr<VmmgrMachineVbox> machine;
};

// One value for each way a start can end, so that the table below can state it as plain data.
enum class Thrown {
    None,
    NeedsPlusMode,
    Configuration,
    DiskCorrupted,
    AmdCpu,
    StartFailed,
};

// Turns the exception of a start into a value. Handlers are tried in order, so
// VmmgrMachineStartFailed stands last: ahead of the others it would take any exception derived
// from it. A type that is not listed passes on to the test.
Thrown startAndCatch(VmmgrMachine& m)
{
    try {
        m.start();
    } catch (const VmmgrMachineStartFailedNeedsPlusMode&) {
        return Thrown::NeedsPlusMode;
    } catch (const VmmgrMachineConfigurationFailed&) {
        return Thrown::Configuration;
    } catch (const VmmgrDataDiskCorrupted&) {
        return Thrown::DiskCorrupted;
    } catch (const VmmgrMachineStartFailedForAmdCpu&) {
        return Thrown::AmdCpu;
    } catch (const VmmgrMachineStartFailed&) {
        return Thrown::StartFailed;
    }
    return Thrown::None;
}

TEST_F(VmmgrMachineVboxTest, StartFallsBackToRawModeAsTheErrorTextSays)
{
    // A Nougat32 start that fails with VERR_VMX_NO_VMX is tried once more in raw mode, giving two
    // power-ups. It is not repeated if raw mode was forced already or the processor is marked as
    // incompatible. Pie64 never gets a second power-up; forced raw mode is refused before the
    // first. Where a text holds several codes one decides: the corrupted image wins over
    // VMXON_DISABLED, and VERR_SVM_NO_SVM turns NeedsPlusMode into a plain failure.
    const struct {
        const char* instance;
        bool forceRaw;
        bool rawIncompatible;
        std::vector<const char*> errors; // of the first and second power-up
        Thrown thrown;
        int powerUps;
        // True does not mean that a raw-mode start took place: the incompatible processor and the
        // Pie64 with VERR_SVM_DISABLED set it after a single power-up.
        bool rawModeStatus;
    } cases[] = {
        { "Nougat32", false, false, {}, Thrown::None, 1, false },
        { "Pie64", true, false, {}, Thrown::NeedsPlusMode, 0, false },
        { "Pie64", false, false, { "VERR_VMX_MSR_VMXON_DISABLED VERR_VD_IMAGE_CORRUPTED" },
            Thrown::DiskCorrupted, 1, false },
        { "Nougat32", false, false, { "rc=VERR_VMX_NO_VMX" }, Thrown::None, 2, true },
        { "Nougat32", false, true, { "VERR_VMX_NO_VMX" }, Thrown::AmdCpu, 1, true },
        { "Nougat32", false, false, { "VERR_VMX_NO_VMX", "VERR_NO_MEMORY" }, Thrown::StartFailed, 2, true },
        { "Nougat32", false, false, { "VERR_UNSUPPORTED_CPU" }, Thrown::StartFailed, 1, false },
        { "Nougat32", false, false, { "VERR_VM_DRIVER_NOT_INSTALLED" }, Thrown::StartFailed, 1, false },
        { "Nougat32", true, false, { "VERR_VMX_NO_VMX" }, Thrown::StartFailed, 1, true },
        { "Pie64", false, false, { "VERR_SVM_DISABLED" }, Thrown::NeedsPlusMode, 1, true },
        { "Pie64", false, false, { "VERR_SVM_DISABLED VERR_SVM_NO_SVM" }, Thrown::StartFailed, 1, false },
        { "Pie64", false, false, { "VERR_VMX_NO_VMX" }, Thrown::StartFailed, 1, false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << n++ << " " << c.instance);
        // Each case needs settings, runtime and machine of its own, as queued errors and a
        // recorded raw-mode status would otherwise reach the next one.
        TearDown();
        SetUp();
        confSetBool("kbo.force_raw_mode", c.forceRaw);
        confSetBool("kbo.raw_incompatible_cpu", c.rawIncompatible);
        VmmgrMachineVbox& m = open(c.instance);
        for (const char* e : c.errors)
            krelTestQueuePowerUpError(e);
        // Opening the machine writes to the journal too; clearing it here leaves only the calls of
        // the start.
        krelTestClearJournal();
        EXPECT_EQ(startAndCatch(m), c.thrown);
        const std::string j = journal();
        EXPECT_EQ(count(j, "IConsole::PowerUp"), c.powerUps) << j;
        // Settings are read again from their store, so the status checked is one that the start
        // has committed.
        confReload();
        EXPECT_EQ(confGetBool("kbo.status.raw_mode"), c.rawModeStatus);
        if (c.powerUps == 0) {
            EXPECT_EQ(count(j, "IMachine::put_CPUCount"), 0) << "nothing configured before the refusal";
        }
        if (c.powerUps == 2) {
            // The second power-up runs in raw mode: one processor, no
            // hardware virtualization, on a fresh session.
            const std::string retry = j.substr(j.find("IConsole::PowerUp") + 1);
            // The text is cut one character into the first power-up, so that what follows holds
            // only the calls made after it.
            EXPECT_NE(retry.find("ISession::UnlockMachine"), std::string::npos);
            EXPECT_NE(retry.find("IMachine::SetExtraData VBoxInternal/HM/HMForced=0"), std::string::npos);
            EXPECT_NE(retry.find("IMachine::put_CPUCount 1\n"), std::string::npos);
            EXPECT_NE(retry.find("IMachine::SetHWVirtExProperty 1 0\n"), std::string::npos);
        }
        if (c.thrown == Thrown::None) {
            EXPECT_EQ(krelTestMachineState(c.instance), KREL_MACHINE_RUNNING);
        }
    }
}

// The two failures lie on either side of the first power-up: one when the session is opened again
// for raw mode, the other while the machine is being configured.
TEST_F(VmmgrMachineVboxTest, StartFailsWhenTheRetryCannotReopenOrConfigure)
{
    {
        VmmgrMachineVbox& m = open("Nougat32");
        krelTestQueuePowerUpError("VERR_VMX_NO_VMX");
        // Set after open(), which has found the machine already, so the one failure meets the
        // opening for the retry.
        krelTestFail("IVirtualBox::FindMachine", KREL_E_FAIL, 1);
        XplTestLog log;
        EXPECT_EQ(startAndCatch(m), Thrown::StartFailed);
        EXPECT_TRUE(
            log.contains("VMMGR E: start: GlueOpenVm failed when retrying with fall back to raw mode"));
        // The old session was given up for the retry and no new one came. The operations below
        // must notice the null and report failure in their own way instead of using it.
        EXPECT_EQ(m.glueVm, nullptr);
        EXPECT_THROW(m.stop(), VmmgrMachineStopFailed);
        EXPECT_THROW(m.waitForFinish(), VmmgrMachineWaitFailed);
        EXPECT_EQ(m.configVDNoFlush(true), -1);
    }
    // The reference of the block above is out of scope by now, which matters because the machine
    // behind it is destroyed here.
    TearDown();
    SetUp();
    VmmgrMachineVbox& m = open("Nougat32");
    krelTestFail("IMachine::put_MemorySize", KREL_E_FAIL, 1);
    XplTestLog log;
    EXPECT_EQ(startAndCatch(m), Thrown::Configuration);
    // The runtime's code is logged in hexadecimal: KREL_E_FAIL appears as 0x80004005.
    EXPECT_TRUE(log.contains("VMMGR E: SetMemorySize 256 MB failed. Err = 0x80004005\n"));
    EXPECT_TRUE(log.contains("VMMGR E: EXCEPTION: "));
}

TEST_F(VmmgrMachineVboxTest, StartNeedsTheRuntimesDriver)
{
    VmmgrMachineVbox& m = open("Nougat32");
    // A service table without the runtime's driver.
    writeText(utlServiceTablePath(), "{}");
    krelTestClearJournal();
    EXPECT_THROW(m.start(), VmmgrMachineDriverLoadFailed);
    // Without the file the default service table applies again. The journal then shows that the
    // missing driver stopped the start before any power-up.
    fs::remove(utlServiceTablePath());
    EXPECT_EQ(journal().find("IConsole::PowerUp"), std::string::npos);
    // With the default table the driver starts, and so does the machine
    // (of a fresh session: a failed start leaves its settings behind).
    machine.reset();
    machine.reset(static_cast<VmmgrMachineVbox*>(hv->openMachine("Nougat32").release()));
    machine->start();
    EXPECT_EQ(krelTestMachineState("Nougat32"), KREL_MACHINE_RUNNING);
}

TEST_F(VmmgrMachineVboxTest, ConfigurationRecordsTheNetworkAndForwardsAdb)
{
    VmmgrMachineVbox& m = open("Pie64");
    // The port does not fit into 16 bits: 70000 - 65536 = 4464 is what the forwarding rule gets,
    // while the log line still names 70000.
    confSetInstanceI32("status.adb_port", 70000);
    confSetBool("kbo.enable_mem_dedup", false);
    krelTestClearJournal();
    XplTestLog log;
    m.configureMachine(false);
    const std::string j = journal();
    // Without raw mode hardware virtualization is forced on and the configured two processors are
    // kept; the raw-mode retry sets the opposite values.
    EXPECT_NE(j.find("IMachine::SetExtraData VBoxInternal/HM/HMForced=1\n"), std::string::npos);
    EXPECT_NE(j.find("IMachine::put_CPUCount 2\n"), std::string::npos);
    EXPECT_NE(j.find("IMachine::put_MemorySize 256\n"), std::string::npos);
    EXPECT_NE(j.find("IMachine::SetHWVirtExProperty 1 1\n"), std::string::npos);
    // 70000 taken to 16 bits.
    EXPECT_NE(j.find("INATEngine::AddRedirect ,1,127.0.0.1,4464,,5555\n"), std::string::npos) << j;
    EXPECT_NE(j.find("IMachine::put_PageFusionEnabled 0\n"), std::string::npos);
    EXPECT_TRUE(log.contains("VMMGR I: Trying to start, raw mode = false"));
    EXPECT_TRUE(log.contains("VMMGR I: Successfully set CPU 2 and RAM 256 MBs"));
    EXPECT_TRUE(
        log.contains("VMMGR I: NAT forwarding applied up with remoteAccess false adb hostPort 70000"));
    // Pending until the start commits them.
    EXPECT_EQ(confGetString("kbo.dns_server2"), "10.0.2.3");
    EXPECT_EQ(confGetInstanceString("status.ip_guest_addr"), "10.0.2.15");
    EXPECT_EQ(confGetInstanceString("status.ip_gateway_addr"), "10.0.2.2");
    EXPECT_EQ(confGetInstanceI64("status.ip_addr_prefix_len"), 24);
    // Configuring only changes the values in memory. They are still marked as modified here
    // because no start has followed.
    EXPECT_TRUE(confIsPropModified("kbo.dns_server2"));
    // This back end gives no aperture into guest memory, so a caller must be able to handle null.
    EXPECT_EQ(m.createGuestMemoryAperture(0, 0x1000, 4096), nullptr);

    // With remote access allowed, adb listens on every host address.
    confSetBool("kbo.enable_adb_remote_access", true);
    confSetInstanceI32("status.adb_port", 4465);
    krelTestClearJournal();
    m.configureMachine(false);
    EXPECT_NE(journal().find("INATEngine::AddRedirect ,1,,4465,,5555\n"), std::string::npos) << journal();
}

TEST_F(VmmgrMachineVboxTest, WaitEndsWithTheRuntimesCodes)
{
    VmmgrMachineVbox& m = open("Nougat32");
    m.start();
    // Shows the other half of the configuration test: after a start the network values are in the
    // store and survive reading it again.
    confReload();
    EXPECT_EQ(confGetString("kbo.dns_server2"), "10.0.2.3");
    EXPECT_FALSE(confGetBool("kbo.status.raw_mode"));
    EXPECT_EQ(m.configVDNoFlush(true), 0);

    const struct {
        const char* id;
        int32_t code;
    } cases[] = { { "DevAHCI_DISKFULL", 28 }, { "HostMemoryLow", 12 } };
    for (const auto& c : cases) {
        XplTestLog log;
        // waitForFinish() blocks until the machine ends or an error comes in, so it runs in a
        // thread of its own while this one raises the error.
        auto wait = std::async(std::launch::async, [&m] { return m.waitForFinish(); });
        const auto end = std::chrono::steady_clock::now() + 10s;
        // The error must not be raised before the event loop listens. The log line tells when it
        // does, and the limit of ten seconds keeps a loop that never starts from hanging the test.
        // The log is new in each pass, or the line of the pass before would end this wait too
        // early.
        while (!log.contains("Starting event loop...") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(krelTestRaiseRuntimeError("Nougat32", c.id, 0), 0);
        ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(wait.get(), c.code);
        // These errors pause the machine and do not power it off, so it has to be resumed before
        // the next pass can wait again.
        EXPECT_EQ(krelTestMachineState("Nougat32"), KREL_MACHINE_PAUSED);
        m.resume();
        EXPECT_EQ(krelTestMachineState("Nougat32"), KREL_MACHINE_RUNNING);
    }
    // Waiting again, the power-down from another thread ends it with 0.
    XplTestLog log;
    auto wait = std::async(std::launch::async, [&m] { return m.waitForFinish(); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!log.contains("Starting event loop...") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    m.stop();
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    // A machine that is already powered down cannot be stopped a second time; the caller gets an
    // exception.
    EXPECT_THROW(m.stop(), VmmgrMachineStopFailed);
    // An event loop that cannot run is a failed wait.
    krelTestFail("IConsole::get_EventSource", KREL_E_FAIL, 1);
    EXPECT_THROW(m.waitForFinish(), VmmgrMachineWaitFailed);
}

// ---- a device carried by the device module to the guest -------------------------------

constexpr uint16_t kVendor = 0xB574;
// Together with the vendor this is what the guest driver looks for in its probe.
constexpr uint16_t kDeviceId = 0x7E58;
constexpr uint32_t kMagic = 0x7E580001;
// Offsets in region 0. The doorbell and the acknowledgement act by being written to at all; the
// value written is not looked at.
enum : uint64_t {
    RegMagic = 0x00, // read: kMagic
    RegDoorbell = 0x10, // write: answer shared word 0 with twice it in word 1, raise
    RegAck = 0x18, // write: lower the interrupt
};

// What the device callbacks and the test share. The callbacks' records are atomic because the
// module and the guest may call from threads other than the test's.
struct TestDevice {
    VmmgrMachine* machine = nullptr;
    uint64_t index = 0;
    void* shared = nullptr; // filled by the device module
    std::atomic<int> mapped { 0 };
    // Starts at a number that is no region of this device, so a check for region 1 can only pass
    // if the callback has run.
    std::atomic<uint32_t> mappedRegion { 99 };
    std::atomic<void**> mappedSlot { nullptr };
    std::atomic<int> teardowns { 0 };
};
// Global because the device callbacks get no context argument through which they could find their
// device.
TestDevice gDev;

// Answers a read of exactly four bytes at the magic register and refuses everything else with an
// error.
int devRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    if (offset != RegMagic || length != 4)
        return XERR_INVAL;
    std::memcpy(data, &kMagic, 4);
    return 0;
}

int devWrite(uint64_t offset, const uint8_t*, uint32_t length)
{
    if (length != 4)
        return XERR_INVAL;
    if (offset == RegDoorbell) {
        auto* words = static_cast<uint32_t*>(gDev.shared);
        // The answer is in place before the interrupt is raised, as the guest reads it as soon as
        // the interrupt arrives. A request of 21 gives 42.
        words[1] = words[0] * 2;
        gDev.machine->deliverInterrupt(gDev.index, 1);
        return 0;
    }
    if (offset == RegAck) {
        // The interrupt stays raised until the guest acknowledges it here; level 0 lowers it.
        gDev.machine->deliverInterrupt(gDev.index, 0);
        return 0;
    }
    return XERR_INVAL;
}

void devMapped(uint32_t region, void** slot)
{
    gDev.mappedRegion = region;
    gDev.mappedSlot = slot;
    // Counted last, so that whoever sees the count also sees the region and the slot stored before
    // it.
    ++gDev.mapped;
}

void devTeardown() { ++gDev.teardowns; }

// Describes the device to the module: region 0 holds the registers and is served by the read and
// write functions; region 1 is a page of shared memory, whose address the module stores in
// gDev.shared before it calls devMapped().
VmmgrDevice testDeviceRecord()
{
    VmmgrDevice d;
    d.kind = VmmgrDeviceKindPci;
    d.name = "kbotest";
    d.description = "KestraBox Test Device";
    // The first configuration word has the device in the upper and the vendor in the lower half:
    // 0x7E58 and 0xB574 give 0x7E58B574.
    d.configSpace[0] = (static_cast<uint32_t>(kDeviceId) << 16) | kVendor;
    d.regions.push_back({ 0, 1, 64, nullptr, nullptr });
    d.regions.push_back({ 1, 0, 4096, &gDev.shared, &devMapped });
    d.pciReadFn = &devRead;
    d.pciWriteFn = &devWrite;
    d.pciTeardownFn = &devTeardown;
    return d;
}

// The device's guest driver.
class TestDriver : public SimguestDriver {
public:
    const char* name() const override { return "test"; }
    // Claims only the test's own device. The pointer kept here is what the other methods work
    // through, so they rely on a probe that succeeded.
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
        guest.journal().add({ "test", "booted", mPci->name(), mPci->read<uint32_t>(0, RegMagic), {} });
    }
    void onInterrupt(Simguest& guest, uint32_t) override
    {
        uint32_t answer = 0;
        // Byte 4 is the start of word 1, where devWrite() puts the answer. It is read before the
        // acknowledgement, while the interrupt is still raised.
        std::memcpy(&answer, mPci->sharedMemory(1) + 4, 4);
        guest.journal().add({ "test", "answer", {}, answer, {} });
        mPci->write<uint32_t>(0, RegAck, 1);
    }
    // A guest step: a request in shared memory, then the doorbell.
    void ask(uint32_t value)
    {
        // The value has to be in word 0 before the doorbell rings, since the device reads it while
        // handling that write.
        std::memcpy(mPci->sharedMemory(1), &value, 4);
        mPci->write<uint32_t>(0, RegDoorbell, 1);
    }

private:
    SimguestPci* mPci = nullptr;
};

// Set when the guest is built; the guest owns the driver, so the pointer is of use only while that
// guest exists.
TestDriver* gDriver = nullptr;

void addTestDriver(Simguest* guest, void*) { gDriver = &guest->addDriver<TestDriver>(); }

TEST_F(VmmgrMachineVboxTest, DeviceModuleCarriesTheDeviceListToTheGuest)
{
    VmmgrMachineVbox& m = open("Nougat32");
    // The device state must be complete and the guest's set-up registered before the start,
    // because the start maps the region, builds the guest and may already lead to callbacks.
    gDev.machine = &m;
    gDev.index = m.addDevice(testDeviceRecord());
    krelTestSetGuestSetup(&addTestDriver, nullptr);
    {
        XplTestLog log;
        m.start();
        // The module logs into the player's log.
        EXPECT_TRUE(log.contains("VMMGR I: vmmgrVboxPdmInit: 1 devices"));
    }
    ASSERT_NE(m.interruptFn, nullptr);
    EXPECT_NE(m.devices[gDev.index].handle, nullptr);
    // The module mapped the shared region and told the device.
    EXPECT_EQ(gDev.mapped.load(), 1);
    EXPECT_EQ(gDev.mappedRegion.load(), 1u);
    // The slot passed to the callback is the very address given in the device record, not a copy
    // of the pointer.
    EXPECT_EQ(gDev.mappedSlot.load(), &gDev.shared);
    ASSERT_NE(gDev.shared, nullptr);

    Simguest* guest = krelTestGuest("Nougat32");
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(guest->waitBooted());
    auto booted = guest->journal().waitFor("test", "booted", SIMGUEST_WAIT);
    ASSERT_TRUE(booted.has_value());
    EXPECT_EQ(booted->value, kMagic);
    EXPECT_EQ(booted->text, "kbotest");
    // The guest writes a request into the shared memory and rings; the
    // device answers through the same memory and raises its interrupt.
    ASSERT_TRUE(guest->run([](Simguest&) { gDriver->ask(21); }));
    auto answer = guest->journal().waitFor("test", "answer", SIMGUEST_WAIT);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, 42);

    // A stop from another thread ends the wait; the device is torn down.
    auto wait = std::async(std::launch::async, [&m] { return m.waitForFinish(); });
    // Gives the other thread a moment to enter the wait before the machine is stopped.
    std::this_thread::sleep_for(10ms);
    m.stop();
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(gDev.teardowns.load(), 1);
    // The handle is cleared with the power-down, so that a late interrupt finds no device of the
    // runtime to go to.
    EXPECT_EQ(m.devices[gDev.index].handle, nullptr);
    // Interrupts after the power-down go nowhere.
    m.deliverInterrupt(gDev.index, 1);
    // An index for which no device was added must be ignored in the same way.
    m.deliverInterrupt(7, 1);
}

TEST_F(VmmgrMachineVboxTest, GuestThatPowersOffEndsTheWait)
{
    VmmgrMachineVbox& m = open("Nougat32");
    m.start();
    Simguest* guest = krelTestGuest("Nougat32");
    ASSERT_NE(guest, nullptr);
    ASSERT_TRUE(guest->waitBooted());
    // Posted without waiting for it to run, so the power-off may come before or after the wait
    // begins. Either way the wait has to return 0, though nobody called stop().
    guest->post([](Simguest& g) { g.powerOff(0); });
    auto wait = std::async(std::launch::async, [&m] { return m.waitForFinish(); });
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(krelTestMachineState("Nougat32"), KREL_MACHINE_POWERED_OFF);
}

} // namespace
