// The Hyper-V back end on the compute-service stand-ins (sim/hcs): what
// start writes and hands to the services, the devices the simulated guest
// finds, interrupts, the serial console, failures and the instance files.

#include "vmmgr/hyperv/VmmgrHyperv.h"

#include "conf/Conf.h"
#include "hcs/HcsSim.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestSerial.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "utl/UtlGuid.h"
#include "utl/UtlUuid.h"
#include "vmmgr/VmmgrBackend.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
#include "xpl/Xlib.h"
#include "xpl/Xreg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs the Hyper-V back end against a simulated compute service and checks what a start leaves
// behind: the rewritten instance file, committed configuration keys, the journal of service calls,
// device records, log lines and thrown errors. Fixture tests begin with reset services and a data
// folder of their own; they then write an instance file, open a machine, add fake devices where
// needed, and start it. The fakes' registers are static and outlive a test, so SetUp has to
// restore them. Guest code runs on its own thread and hands results back through the guest's
// journal or through run(). The ten seconds here limit such waits and are not a delay.
constexpr auto kWait = std::chrono::seconds(10);

// An instance file as the installation's template might hold it: every
// member start writes, a share start must leave alone, the four PCI
// devices' ids, and an endpoint with two NAT entries for the adb port and,
// after them, an entry of another type for the same port.
const char* const kFixture = R"({
  "HcsSystem": {
    "SchemaVersion": {"Major": 2, "Minor": 1},
    "Owner": "",
    "VirtualMachine": {
      "Chipset": {"LinuxKernelDirect": {"KernelFilePath": "", "InitRdPath": "", "KernelCmdLine": "template line"}},
      "ComputeTopology": {"Memory": {"SizeInMB": 0}, "Processor": {"Count": 0}},
      "Devices": {
        "Scsi": {"Boot Disk Controller": {"Attachments": {"0": {"Path": ""}, "1": {"Path": ""}}}},
        "ComPorts": {"0": {"NamedPipe": ""}},
        "NetworkAdapters": {"default": {"EndpointId": "5a0c8e1e-3b1d-4a59-9a37-7b1bfe0c2d11"}},
        "Plan9": {"Shares": [
          {"Name": "Documents", "Path": ""},
          {"Name": "Pictures", "Path": ""},
          {"Name": "KboSharedFolder", "Path": ""},
          {"Name": "Other", "Path": "/keep/me"}]},
        "FlexibleIov": {
          "camera": {"EmulatorId": "11111111-0000-4000-8000-000000000001"},
          "audio": {"EmulatorId": "11111111-0000-4000-8000-000000000002"},
          "pipe": {"EmulatorId": "11111111-0000-4000-8000-000000000003"},
          "vmsg": {"EmulatorId": "11111111-0000-4000-8000-000000000004"}}
      }
    }
  },
  "HcnNetwork": {"ID": "2b7f6a52-9d1e-4c3b-8e0f-4d2a1c9b8e77", "Name": "TestNat",
    "Subnets": [{"AddressPrefix": "10.77.0.0/16", "GatewayAddress": "10.77.0.1"}],
    "DNSServerList": "10.1.1.1,10.1.1.2"},
  "HcnEndpoint": {"Name": "TestEndpoint", "Policies": [
    {"Type": "NAT", "InternalPort": 5555, "ExternalPort": 40001},
    {"Type": "NAT", "InternalPort": 80, "ExternalPort": 40080},
    {"Type": "NAT", "InternalPort": 5555, "ExternalPort": 40002},
    {"Type": "ACL", "InternalPort": 5555, "ExternalPort": 1}]}
})";

// Must equal the EndpointId in kFixture: tests seed a clashing endpoint under this id and look for
// it in the journal, and the instance-file test checks that a new instance got a different one.
const char* const kEndpointId = "5a0c8e1e-3b1d-4a59-9a37-7b1bfe0c2d11";
// Must equal HcnNetwork.ID in kFixture. Tests add a network under this id beforehand to make start
// open one instead of creating it.
const char* const kNetworkId = "2b7f6a52-9d1e-4c3b-8e0f-4d2a1c9b8e77";
// Same order as the FlexibleIov members in kFixture (camera, audio, pipe, vmsg). The device order
// test compares entry i with the i-th device created, so reordering one list means reordering the
// other.
const char* const kEmulatorIds[]
    = { "11111111-0000-4000-8000-000000000001", "11111111-0000-4000-8000-000000000002",
          "11111111-0000-4000-8000-000000000003", "11111111-0000-4000-8000-000000000004" };

void writeFile(const fs::path& path, const std::string& text)
{
    // An ofstream does not create folders, and most callers name a file in an instance folder that
    // does not exist yet.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the caller goes on to open it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---- the player's devices ---------------------------------------------------------------------

// One register block of 16 dwords behind plain callbacks, as the devices have.
struct FakeState {
    // Atomic, like the flag below, because the device callbacks need not run on the test's thread:
    // guest register reads, for one, are made from the guest's.
    std::atomic<int> teardowns { 0 };
    // While set, reads and writes return XERR_INVAL before they touch the registers, so clearing
    // it gives the old contents back.
    std::atomic<bool> failing { false };
    // 16 dwords are 64 bytes, the size record() gives for region 0; change the two together.
    uint32_t regs[16] = {};
};

// The callbacks take no context argument, so the number N does that job: each N is a separate
// class with its own static functions and its own state. Two devices built with the same N would
// share registers and counters.
template <int N> struct FakeDevice {
    static FakeState& state()
    {
        // Made on first use and kept until the process ends, which is why one test's values would
        // show up in the next without a reset.
        static FakeState s;
        return s;
    }
    static int read(uint64_t offset, uint8_t* data, uint32_t length)
    {
        // The offset is compared first so that the subtraction cannot wrap. With 64 bytes of
        // registers, offset 60 and length 4 pass (4 is not above 64 - 60), offset 60 and length 8
        // are refused, and an offset of 100 is refused before 64 - 100 is ever computed.
        if (state().failing || offset > sizeof(state().regs) || length > sizeof(state().regs) - offset)
            return XERR_INVAL;
        // The cast to bytes comes before the addition, so the offset counts bytes: offset 4 is
        // regs[1], not regs[4].
        std::memcpy(data, reinterpret_cast<uint8_t*>(state().regs) + offset, length);
        return XERR_SUCCESS;
    }
    static int write(uint64_t offset, const uint8_t* data, uint32_t length)
    {
        // The same bounds as in read(). The check precedes the copy, so a refused write leaves the
        // registers as they were, with no partial update.
        if (state().failing || offset > sizeof(state().regs) || length > sizeof(state().regs) - offset)
            return XERR_INVAL;
        std::memcpy(reinterpret_cast<uint8_t*>(state().regs) + offset, data, length);
        return XERR_SUCCESS;
    }
    // Counts instead of setting a flag, so that a test can tell one teardown from two.
    static void teardown() { state().teardowns++; }
    static void reset()
    {
        state().teardowns = 0;
        state().failing = false;
        std::memset(state().regs, 0, sizeof(state().regs));
        // A different value for each N, to show which device answered: device 1 reads back
        // 0xD0D00001, which the failing-access test expects.
        state().regs[0] = 0xD0D00000 + N;
    }
    // Builds the list entry for fake N. The callbacks carry no state, so the entry can be copied
    // into a machine's list and still reach the same registers.
    static VmmgrDevice record(const char* name, uint32_t id, uint32_t sharedRegions)
    {
        VmmgrDevice d;
        d.kind = VmmgrDeviceKindPci;
        d.name = name;
        d.configSpace[0] = id;
        // The second member is 1 for a register block and 0 for other regions. Start insists on
        // exactly one register block of at most 4 KiB; this one is 64 bytes.
        d.regions.push_back({ 0, 1, 64, nullptr, nullptr });
        // Region 0 is the register block, so shared regions count from 1, the bound included:
        // sharedRegions 2 adds regions 1 and 2 of 1 MiB each, and 0 adds none.
        for (uint32_t i = 1; i <= sharedRegions; ++i)
            d.regions.push_back({ i, 0, 0x100000, nullptr, nullptr });
        d.pciReadFn = read;
        d.pciWriteFn = write;
        d.pciTeardownFn = teardown;
        return d;
    }
};

// Reads as zero and reports success. Console output reaches the tests through the serial pipe and
// not through these two callbacks, which are there to make the list entry complete.
int serialRead(uint16_t, uint32_t* value, uint32_t)
{
    *value = 0;
    return 0;
}
int serialWrite(uint16_t, uint32_t, uint32_t) { return 0; }

// The first dword of a PCI header, with the vendor id in the low half and the device id in the
// high half: 0x1002 and 0xb574. The guest must read exactly this value at offset 0.
constexpr uint32_t kCameraId = 0xb5741002;

// Serial port 0, camera 1, audio 2, graphics pipe 3, messaging device 4.
void addPlayerDevices(VmmgrMachine& m)
{
    // The serial port goes first, so a PCI device's list index is one above its slot: the camera
    // is devices[1] in slot 0, the messaging device is devices[4] in slot 3. Tests pass these
    // indexes to deliverInterrupt and createGuestMemoryAperture, so the order must not change.
    VmmgrDevice serial;
    serial.kind = VmmgrDeviceKindIoPorts;
    serial.name = "kboserial";
    // 0x3F8 with eight ports is the usual PC range of the first serial port.
    serial.ioBasePort = 0x3F8;
    serial.ioPortCount = 8;
    serial.ioReadFn = serialRead;
    serial.ioWriteFn = serialWrite;
    m.addDevice(serial);
    m.addDevice(FakeDevice<1>::record("kbocamera", kCameraId, 0));
    m.addDevice(FakeDevice<2>::record("kboaudio", 0x100db574, 0));
    m.addDevice(FakeDevice<3>::record("kbopgaipc", 0x10f01af4, 2));
    m.addDevice(FakeDevice<4>::record("kbovmsg", 0x1000b574, 1));
}

// Points at the same statics the callbacks use, in the order N = 1 to 4, so that loops can reach
// states whose types differ only in a template argument.
FakeState* const kFakes[]
    = { &FakeDevice<1>::state(), &FakeDevice<2>::state(), &FakeDevice<3>::state(), &FakeDevice<4>::state() };

// ---- the guest ---------------------------------------------------------------------------------

// Reads each function's configuration space after the guest's PCI core has
// set its MSI up, and takes its interrupts, as a driver does.
class ProbeDriver : public SimguestDriver {
public:
    const char* name() const override { return "probe"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override
    {
        // These are the id, command and status, class, capability pointer, the MSI capability, and
        // the last dword of the 256-byte space. The text is slot@offset in decimal, so offset 0x40
        // of slot 0 is recorded as "0@64"; the test that looks the events up builds its key the
        // same way.
        for (uint32_t offset : { 0x00u, 0x04u, 0x08u, 0x34u, 0x40u, 0xFCu })
            guest.journal().add({ "probe", "config",
                std::to_string(pci.slot()) + "@" + std::to_string(offset), pci.configRead(offset), {} });
        guest.requestIrq(pci.vector(), this);
        // Kept in probing order. Tests use functions[0] as the camera, which is in slot 0.
        functions.push_back(&pci);
        return true;
    }
    void onInterrupt(Simguest& guest, uint32_t vector) override
    {
        // The vector is stored as the event's value, so a test can tell which device interrupted:
        // SIMVM_PCI_VECTOR_BASE plus the slot.
        guest.journal().add({ "probe", "irq", {}, vector, {} });
    }
    std::vector<SimguestPci*> functions; // guest thread
};

// ---- fixture -----------------------------------------------------------------------------------

class HypervTest : public testing::Test {
protected:
    // The services as a fresh host has them. Machines get an idle guest
    // unless a test asks for one (the fake devices carry the real devices'
    // ids, which the image's own drivers would take up).
    static void resetServices()
    {
        hcsSimReset();
        // The empty pointer stands for a guest that does nothing. A test that wants one replaces
        // the factory before start; setting a null factory brings back the image's own guest, as
        // the serial tests do.
        hcsSimSetGuestFactory([](SimvmMachine&, const std::string&) { return std::shared_ptr<void>(); });
    }

    void SetUp() override
    {
        resetServices();
        // A test that stopped early may have left a device failing or its teardown counted. Both
        // would spoil the next test, as the states outlive the fixture.
        for (FakeState* f : kFakes) {
            f->teardowns = 0;
            f->failing = false;
        }
        // Register contents are restored for device 1 alone, the one whose register value the
        // tests compare.
        FakeDevice<1>::reset();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test, so that tests do not find each other's instance files or
        // configuration.
        data_ = kboTestMakeDir(std::string("data.") + info->name());
        // The back end finds its data folder through this registry value, so it has to be set
        // before the folder caches are dropped and before the configuration file is opened. In any
        // other order, paths of the previous test could still be in use.
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data_.string()));
        utlResetDirCachesForTest();
        confFini();
        // The RAM sizes are chosen for the memory check: Pie64's 2047 must come out as 2048 MB in
        // the instance file, while 1024 and 2048 stay as they are.
        writeFile(data_ / "kestrabox.conf",
            "kbo.instance.Nougat64.cpus=\"1\"\n"
            "kbo.instance.Nougat64.ram=\"1024\"\n"
            "kbo.instance.Pie64.cpus=\"3\"\n"
            "kbo.instance.Pie64.ram=\"2047\"\n"
            "kbo.instance.Rvc64_2.cpus=\"4\"\n"
            "kbo.instance.Rvc64_2.ram=\"2048\"\n");
        ASSERT_EQ(confInit((data_ / "kestrabox.conf").string(), false, false), 0);
        // Loads the service libraries for the whole process. It is repeated for each test because
        // one test deliberately runs it with libraries absent.
        vmmgrHypervInit();
        ASSERT_TRUE(vmmgrHypervAvailable());
    }

    void TearDown() override
    {
        // The machine goes first: its destruction tears down its devices and still needs the
        // simulated services, which the next line clears.
        machine_.reset();
        hcsSimReset();
        confFini();
        // Drops the cached folders once more, so that code running after this test does not get
        // paths into its data folder.
        utlResetDirCachesForTest();
    }

    fs::path instanceFile(const std::string& instance) const
    {
        return data_ / "Engine" / instance / "HypervVm.json";
    }

    void writeInstance(const std::string& instance, const std::string& document = kFixture)
    {
        writeFile(instanceFile(instance), document);
    }

    VmmgrMachineHyperv& open(const std::string& instance)
    {
        // Instance keys such as status.adb_port are read for the current instance, so it is set
        // before the machine is opened and started. EXPECT is used because ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_EQ(confSetCurrentInstance(instance), 0);
        // The new machine is opened before the assignment destroys the old one. Tests that need
        // the old one gone first call machine_.reset() themselves.
        machine_ = VmmgrHypervisorHyperv().openMachine(instance);
        // The reference is valid until the next open() or machine_.reset(), since machine_ keeps
        // the ownership.
        return static_cast<VmmgrMachineHyperv&>(*machine_);
    }

    // The machine of instance with the player's devices, started, with a
    // probing guest.
    VmmgrMachineHyperv& startWithGuest(const std::string& instance)
    {
        // Has to be set before start, which brings up the guest. The lambda hands ownership to the
        // simulated service and keeps plain pointers in guest_ and probe_ for the test.
        hcsSimSetGuestFactory([this](SimvmMachine& engine, const std::string&) {
            auto guest = std::make_shared<Simguest>(engine);
            probe_ = &guest->addDriver<ProbeDriver>();
            guest_ = guest.get();
            return std::static_pointer_cast<void>(guest);
        });
        writeInstance(instance);
        VmmgrMachineHyperv& m = open(instance);
        // Devices are added before start, as start creates one service device for each PCI entry
        // it finds in the list.
        addPlayerDevices(m);
        m.start();
        return m;
    }

    // at() throws when a member is missing, which fails the test at that point. The result refers
    // into doc and must not outlive it.
    const boost::json::object& devicesOf(const boost::json::value& doc)
    {
        return doc.at("HcsSystem").at("VirtualMachine").at("Devices").as_object();
    }

    fs::path data_;
    std::unique_ptr<VmmgrMachine> machine_;
    // Not owned. Null until startWithGuest's factory has run, and valid only while the simulated
    // service keeps the guest alive; the same goes for probe_.
    Simguest* guest_ = nullptr;
    ProbeDriver* probe_ = nullptr;
};

// ---- the instance file ---------------------------------------------------------------------------

TEST_F(HypervTest, StartWritesEveryInstanceFieldAndRewritesTheFile)
{
    // Rvc64_2 is the telling row: it is a second instance of the image Rvc64, so its kernel,
    // initrd and root disk must come from Engine/Rvc64 while its data disk lies in Engine/Rvc64_2.
    // Nougat64 shows that the template's command line is kept for an image without one of its own.
    const struct {
        const char* instance;
        const char* image;
        int64_t sizeMb;
        int64_t cpus;
        const char* cmdLine;
        const char* dataDisk; // made before the start; "" for none
    } cases[] = {
        { "Pie64", "Pie64", 2048, 3,
            "earlyprintk=serial, keep idle=nomwait printk.devkmsg=on vmalloc=160M nosmap nosmep nospectre_v2 "
            "nospec_store_bypass_disable l1tf=off console=ttyS0 quiet kboandroid=pie64",
            "Data.vhdx" },
        { "Rvc64_2", "Rvc64", 2048, 4,
            "earlyprintk=serial,keep idle=nomwait vmalloc=160M nosmap nosmep kboandroid=rvc64", "" },
        { "Nougat64", "Nougat64", 1024, 1, "template line", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        resetServices();
        writeInstance(c.instance);
        // Tests the first character, so "" means that no data disk is made. The disk has to exist
        // before start, which picks Data.vhdx when it finds one and otherwise names Data.vhd.
        if (*c.dataDisk)
            writeFile(data_ / "Engine" / c.instance / c.dataDisk, "disk");
        VmmgrMachineHyperv& m = open(c.instance);
        m.start();

        const boost::json::value written = xjsonReadFromFile(instanceFile(c.instance).string());
        // The file and the machine's own document must agree, so what was written is what the
        // start worked with.
        EXPECT_EQ(written, m.document());
        const boost::json::object& hcs = written.at("HcsSystem").as_object();
        // This id serves twice: as the Owner in the document and as the name under which the
        // compute system is looked up below.
        const std::string id = std::string(c.instance) + "_vyn";
        EXPECT_EQ(hcs.at("Owner").as_string(), id);
        const boost::json::object& vm = hcs.at("VirtualMachine").as_object();
        // as_int64 also checks the kind of the number; a size written as a string or a
        // floating-point value fails here.
        EXPECT_EQ(vm.at("ComputeTopology").at("Memory").at("SizeInMB").as_int64(), c.sizeMb);
        EXPECT_EQ(vm.at("ComputeTopology").at("Processor").at("Count").as_int64(), c.cpus);
        const fs::path image = data_ / "Engine" / c.image;
        const boost::json::value& kernel = vm.at("Chipset").at("LinuxKernelDirect");
        EXPECT_EQ(kernel.at("KernelFilePath").as_string(), (image / "bzImage_hyperv").string());
        EXPECT_EQ(kernel.at("InitRdPath").as_string(), (image / "initrd_hyperv.img").string());
        EXPECT_EQ(kernel.at("KernelCmdLine").as_string(), c.cmdLine);
        const boost::json::object& devices = devicesOf(written);
        // Without the C++ escapes this is \\.\pipe\kbo_Pie64_serial_vyn for the first row.
        EXPECT_EQ(devices.at("ComPorts").at("0").at("NamedPipe").as_string(),
            "\\\\.\\pipe\\kbo_" + std::string(c.instance) + "_serial_vyn");
        const boost::json::value& disks = devices.at("Scsi").at("Boot Disk Controller").at("Attachments");
        EXPECT_EQ(disks.at("0").at("Path").as_string(), (image / "Root.vhd").string());
        EXPECT_EQ(disks.at("1").at("Path").as_string(),
            (data_ / "Engine" / c.instance / (*c.dataDisk ? c.dataDisk : "Data.vhd")).string());
        const boost::json::array& shares = devices.at("Plan9").at("Shares").as_array();
        EXPECT_EQ(shares[0].at("Path").as_string(), utlGetDocumentsDirUtf8());
        EXPECT_EQ(shares[1].at("Path").as_string(), utlGetPicturesDirUtf8());
        EXPECT_EQ(
            shares[2].at("Path").as_string(), (data_ / "Engine" / "UserData" / "SharedFolder").string());
        EXPECT_EQ(shares[3].at("Path").as_string(), "/keep/me");

        // The compute service was given that same document.
        EXPECT_EQ(boost::json::parse(hcsSimSystemDocument(id)), hcs);
        EXPECT_EQ(hcsSimSystemState(id), "Running");
        // Ends this machine before the next round resets the services it was started on.
        machine_.reset();
    }
}

TEST_F(HypervTest, TheInstalledTemplateStarts)
{
    // copy_file does not create the target's folder. The template lies directly in Engine, from
    // where a new instance gets its copy.
    fs::create_directories(data_ / "Engine");
    fs::copy_file(
        fs::path(KBO_SOURCE_DIR) / "platform/hcs/HypervVm.json", data_ / "Engine" / "HypervVm.json");
    vmmgrHypervCreateInstanceForNewImage("Pie64");
    VmmgrMachineHyperv& m = open("Pie64");
    addPlayerDevices(m);
    m.start();
    EXPECT_EQ(hcsSimSystemState("Pie64_vyn"), "Running");
    // Five devices were added, but the serial port gets no service device, which leaves the four
    // PCI ones.
    EXPECT_EQ(hcsSimDevices("Pie64_vyn").size(), 4u);
    // The endpoint's adb port is the one the network service gave.
    EXPECT_GT(confGetInstanceI32("status.adb_port"), 0);
}

// ---- network, endpoint and configuration keys ------------------------------------------------------

TEST_F(HypervTest, EndpointAddressesAndTheAdbPortAreCommitted)
{
    writeInstance("Pie64");
    // An endpoint of an earlier run is in the way.
    ASSERT_EQ(hcsSimAddNetwork(kNetworkId,
                  R"({"Subnets":[{"AddressPrefix":"10.77.0.0/16"}],"DNSServerList":"10.1.1.1,10.1.1.2"})"),
        0);
    // Uses the id from the instance file, so start cannot create its endpoint until it has deleted
    // this one.
    ASSERT_EQ(hcsSimAddEndpoint(kNetworkId, kEndpointId, "{}"), 0);
    open("Pie64").start();

    const std::vector<std::string> journal = hcsSimJournal();
    // Gives an entry's position in the journal, or the journal's size when it is absent. Being
    // below the size therefore means the call was made, and a missing delete cannot come before
    // anything.
    auto at = [&](const std::string& entry) {
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    };
    EXPECT_LT(at(std::string("HcnOpenNetwork ") + kNetworkId), static_cast<long>(journal.size()));
    EXPECT_LT(at(std::string("HcnDeleteEndpoint ") + kEndpointId),
        at(std::string("HcnCreateEndpoint ") + kEndpointId));

    // Committed: another reader of the file sees them.
    const std::string conf = kboTestReadFile(data_ / "kestrabox.conf");
    for (const char* line : {
             "kbo.dns_server2=\"10.1.1.1\"",
             "kbo.instance.Pie64.status.adb_port=\"40002\"", // the later of the two NAT entries
             "kbo.instance.Pie64.status.ip_gateway_addr=\"10.77.0.1\"",
             "kbo.instance.Pie64.status.ip_addr_prefix_len=\"16\"",
             "kbo.status.raw_mode=\"0\"",
         })
        EXPECT_NE(conf.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << conf;
    EXPECT_NE(conf.find("kbo.instance.Pie64.status.ip_guest_addr=\"10.77.0."), std::string::npos) << conf;
    EXPECT_NE(conf.find("kbo.status.ssse3_available=\""), std::string::npos) << conf;
}

TEST_F(HypervTest, ANetworkIsCreatedOnceThenReused)
{
    writeInstance("Pie64");
    writeInstance("Rvc64_2");
    open("Pie64").start();
    EXPECT_TRUE(hcsSimNetworkExists(kNetworkId));
    // A copy, taken before resetServices() starts a new journal.
    const std::vector<std::string> first = hcsSimJournal();
    EXPECT_EQ(std::count(first.begin(), first.end(), std::string("HcnCreateNetwork ") + kNetworkId), 1);
    // After the reset, the network that the second start finds is the one added on the next line
    // and not a leftover of the first start. That separates opening an existing network from
    // creating one.
    resetServices();
    ASSERT_EQ(hcsSimAddNetwork(kNetworkId, "{}"), 0);
    open("Rvc64_2").start();
    const std::vector<std::string> journal = hcsSimJournal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), std::string("HcnCreateNetwork ") + kNetworkId), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), std::string("HcnOpenNetwork ") + kNetworkId), 1);
}

TEST_F(HypervTest, TheFirstDnsServerIsStored)
{
    const struct {
        const char* list;
        const char* stored;
    } cases[] = { { "192.0.2.1", "192.0.2.1" }, { "192.0.2.1,192.0.2.2", "192.0.2.1" }, { "", "" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        resetServices();
        boost::json::value doc = boost::json::parse(kFixture);
        // Replaces just this member in a fresh parse of the fixture, so no round sees the list of
        // the one before.
        doc.at("HcnNetwork").as_object()["DNSServerList"] = c.list;
        writeInstance("Pie64", boost::json::serialize(doc));
        open("Pie64").start();
        EXPECT_EQ(confGetString("kbo.dns_server2"), c.stored);
        machine_.reset();
    }
}

TEST_F(HypervTest, ALeftoverComputeSystemIsTerminatedFirst)
{
    writeInstance("Pie64");
    open("Pie64").start();
    machine_.reset(); // the compute system keeps running, as after a crash of the player
    ASSERT_EQ(hcsSimSystemState("Pie64_vyn"), "Running");

    XplTestLog log;
    open("Pie64").start();
    const std::vector<std::string> journal = hcsSimJournal();
    std::vector<std::string> compute;
    for (const std::string& e : journal) {
        // rfind with position 0 can match only at the start, so this is a prefix test. It leaves
        // out the network calls, which begin with Hcn, and the device-host ones.
        if (e.rfind("HcsCreate", 0) == 0 || e.rfind("HcsOpen", 0) == 0 || e.rfind("HcsTerminate", 0) == 0
            || e.rfind("HcsStart", 0) == 0)
            compute.push_back(e);
    }
    // The first run opened (not found), created and started; the second
    // found the leftover, terminated it, and created its own.
    const std::vector<std::string> tail(compute.end() - 4, compute.end());
    // The leftover has to be terminated before the create, because both use the same id.
    EXPECT_EQ(tail,
        (std::vector<std::string> { "HcsOpenComputeSystem Pie64_vyn", "HcsTerminateComputeSystem Pie64_vyn",
            "HcsCreateComputeSystem Pie64_vyn", "HcsStartComputeSystem Pie64_vyn" }));
    EXPECT_TRUE(log.contains("A virtual machine or container with the specified identifier already exists. "
                             "Terminating!!!"));
    EXPECT_EQ(hcsSimSystemState("Pie64_vyn"), "Running");
}

// ---- failures -------------------------------------------------------------------------------------

TEST_F(HypervTest, ServiceFailuresStopTheStartWithTheirClass)
{
    using Script = std::function<void()>;
    // Returns a script to be run later, with its arguments captured by copy. It cannot arm the
    // failure at once: the table is built before the loop, and resetServices() runs ahead of each
    // script.
    auto fail = [](HcsSimCall call, HcsSimFailAt at = HcsSimFailAt::Call) {
        // Windows' access-denied result. The log lines below show it both as hex 80070005 and as
        // the signed 32-bit number -2147024891, the same bits. With Completion the call itself
        // succeeds and the failure comes with the operation's result.
        return [=] { hcsSimFailNext(call, static_cast<HcsResult>(0x80070005), at, "access denied"); };
    };
    const struct {
        const char* what;
        Script script;
        bool openNetwork; // VmmgrMachineStartOpenNetworkFailed rather than VmmgrMachineStartFailed
        const char* line;
    } cases[] = {
        { "network open", fail(HcsSimCall::HcnOpenNetwork), true,
            "configureHcnNetwork: Failed to open network: result -2147024891 errStr" },
        { "network create", fail(HcsSimCall::HcnCreateNetwork), false, "Failed to create network" },
        { "network query", fail(HcsSimCall::HcnQueryNetworkProperties), false,
            "Failed to query network properties" },
        { "endpoint delete", fail(HcsSimCall::HcnDeleteEndpoint), false,
            "Failed to delete an existing endpoint" },
        { "endpoint create", fail(HcsSimCall::HcnCreateEndpoint), false, "Failed to create an endpoint" },
        { "endpoint query", fail(HcsSimCall::HcnQueryEndpointProperties), false,
            "Failed to query endpoint properties" },
        { "no adb mapping",
            [] {
                // A complete answer except for the ports: its single NAT entry maps 22 and not
                // 5555, so the start gets past the parsing and fails on the missing adb port.
                hcsSimSetNextAnswer(HcsSimCall::HcnQueryEndpointProperties,
                    R"({"Policies":[{"Type":"NAT","InternalPort":22,"ExternalPort":2222}],"DNSServerList":"",)"
                    R"("IPAddress":"10.0.0.2","GatewayAddress":"10.0.0.1","PrefixLength":24})");
            },
            false, "configureHcnEndpoint: Failed to find external adb port" },
        { "unusable endpoint answer",
            [] { hcsSimSetNextAnswer(HcsSimCall::HcnQueryEndpointProperties, R"({"Policies":{}})"); }, false,
            "unusable endpoint properties" },
        { "operation", fail(HcsSimCall::HcsCreateOperation), false,
            "configureHcsSystem: HcsCreateOperation failed" },
        { "system create", fail(HcsSimCall::HcsCreateComputeSystem), false,
            "Failed to create compute system" },
        { "system create completion", fail(HcsSimCall::HcsCreateComputeSystem, HcsSimFailAt::Completion),
            false, "Wait for operation result for compute create failed!: result -2147024891 errStr" },
        { "properties", fail(HcsSimCall::HcsGetComputeSystemProperties), false,
            "Failed to get compute system properties" },
        { "device host", fail(HcsSimCall::HdvInitializeDeviceHost), false,
            "configureHdvHost: HdvInitializeDeviceHost failed, result 80070005" },
        { "device instance", fail(HcsSimCall::HdvCreateDeviceInstance), false,
            "createDeviceInstance: Failed to create device instance for device kbocamera, result 80070005" },
        { "system start", fail(HcsSimCall::HcsStartComputeSystem), false,
            "HcsStartComputeSystem failed: result" },
        { "system start completion", fail(HcsSimCall::HcsStartComputeSystem, HcsSimFailAt::Completion), false,
            "Wait for operation result for compute start failed" },
    };
    writeInstance("Pie64");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetServices();
        // Has to follow the reset, which puts the services back to a fresh state, and precede the
        // start that is to fail.
        c.script();
        XplTestLog log;
        VmmgrMachineHyperv& m = open("Pie64");
        // The "device instance" row needs a PCI device in the list; the camera is the first one,
        // hence its name in the expected line.
        addPlayerDevices(m);
        if (c.openNetwork)
            EXPECT_THROW(m.start(), VmmgrMachineStartOpenNetworkFailed);
        else
            EXPECT_THROW(m.start(), VmmgrMachineStartFailed);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_TRUE(log.contains("VMMGR E: EXCEPTION: "));
        machine_.reset();
    }
}

TEST_F(HypervTest, BadInstanceFilesFailClearly)
{
    VmmgrHypervisorHyperv hv;
    EXPECT_THROW(hv.openMachine("Pie64"), VmmgrMachineOpenFailed); // no file
    // Cut off after the colon, so it does not parse. The next document is valid JSON but an array,
    // where an object is needed.
    writeInstance("Pie64", "{\"HcsSystem\": ");
    EXPECT_THROW(hv.openMachine("Pie64"), VmmgrMachineOpenFailed);
    writeInstance("Pie64", "[1, 2]");
    EXPECT_THROW(hv.openMachine("Pie64"), VmmgrMachineOpenFailed);
    // Refused for the name alone: it would lead out of the Engine folder.
    EXPECT_THROW(hv.openMachine("../Pie64"), VmmgrMachineOpenFailed);

    // A member start needs is missing: the JSON library's error.
    boost::json::value doc = boost::json::parse(kFixture);
    doc.at("HcsSystem").as_object().erase("Owner");
    writeInstance("Pie64", boost::json::serialize(doc));
    // The library's exception comes out of start as it is and is not turned into
    // VmmgrMachineStartFailed, so callers of start can meet both kinds.
    EXPECT_THROW(open("Pie64").start(), std::out_of_range);

    // An id that is not a UUID.
    doc = boost::json::parse(kFixture);
    doc.at("HcnNetwork").as_object()["ID"] = "network";
    writeInstance("Pie64", boost::json::serialize(doc));
    // The file opens without complaint; the id is not looked at until start needs it.
    EXPECT_THROW(open("Pie64").start(), VmmgrMachineStartFailed);

    // Fewer FlexibleIov members than PCI devices.
    doc = boost::json::parse(kFixture);
    // Leaves three members for four PCI devices. Camera, audio and pipe are paired in order, and
    // kbovmsg, the last in the list, is the one without a member.
    doc.at("HcsSystem").at("VirtualMachine").at("Devices").at("FlexibleIov").as_object().erase("vmsg");
    writeInstance("Pie64", boost::json::serialize(doc));
    XplTestLog log;
    VmmgrMachineHyperv& m = open("Pie64");
    addPlayerDevices(m);
    EXPECT_THROW(m.start(), VmmgrMachineStartFailed);
    EXPECT_TRUE(log.contains("has no FlexibleIov member for device kbovmsg"));
}

using HypervDeathTest = HypervTest;

TEST_F(HypervDeathTest, ADeviceThatIsNotOneRegisterBlockIsAFatalStop)
{
    // The device host presents one 4 KiB register BAR a device; a device of
    // this program that has none, two, or a larger one cannot be presented.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    writeInstance("Pie64");
    // Each region reads as number, 1 for a register block or 0 otherwise, and size. The rows break
    // the rule from three sides: a list whose one region is not a register block, two register
    // blocks, and one block of 8192 bytes where 4096 is the limit.
    const struct {
        const char* what;
        std::vector<VmmgrDeviceRegion> regions;
    } cases[] = {
        { "no register block", { { 1, 0, 4096, nullptr, nullptr } } },
        { "two register blocks", { { 0, 1, 64, nullptr, nullptr }, { 1, 1, 64, nullptr, nullptr } } },
        { "a block over 4 KiB", { { 0, 1, 8192, nullptr, nullptr } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fatal stop aborts; any other way of dying fails the test.
        EXPECT_EXIT(
            {
                VmmgrMachineHyperv& m = open("Pie64");
                VmmgrDevice d = FakeDevice<1>::record("kbocamera", kCameraId, 0);
                d.regions = c.regions;
                m.addDevice(d);
                m.start();
            },
            testing::KilledBySignal(SIGABRT), "");
    }
}

// A folder with a chosen subset of the service libraries, or a stand-in.
std::string gInstallDir;
// xlibSetInstallDirSource takes a function, so the folder is passed through gInstallDir, which
// must be set before the libraries are loaded.
std::string chosenInstallDir() { return gInstallDir; }

TEST_F(HypervTest, MissingServiceLibrariesGiveInitFailedFromOpenMachine)
{
    writeInstance("Pie64");
    // Looked up before the install folder is redirected, as the links made below point into the
    // real one.
    const fs::path real = kboTestInstallDir();
    const struct {
        const char* what;
        std::vector<const char*> present;
        bool coreIsAnotherLibrary;
    } cases[] = {
        { "none", {}, false },
        { "no ComputeCore", { "libComputeNetwork.so", "libVmDeviceHost.so" }, false },
        { "no ComputeNetwork", { "libComputeCore.so", "libVmDeviceHost.so" }, false },
        { "no VmDeviceHost", { "libComputeCore.so", "libComputeNetwork.so" }, false },
        { "ComputeCore without its entry points", { "libComputeNetwork.so", "libVmDeviceHost.so" }, true },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that no link of an earlier row is present in a later one.
        const fs::path dir = kboTestMakeDir("install" + std::to_string(n++));
        for (const char* lib : c.present)
            fs::create_symlink(real / lib, dir / lib);
        // A library that loads but has none of the expected functions. This reaches the failure at
        // symbol lookup, where the other rows already fail at loading.
        if (c.coreIsAnotherLibrary)
            fs::create_symlink(real / "libXplTestLib.so", dir / "libComputeCore.so");
        gInstallDir = dir.string();
        xlibSetInstallDirSource(chosenInstallDir);
        vmmgrHypervInit();
        // The redirection covers the init call alone; what follows uses the real install folder
        // again.
        xlibSetInstallDirSource(nullptr);
        EXPECT_FALSE(vmmgrHypervAvailable());
        EXPECT_THROW(VmmgrHypervisorHyperv().openMachine("Pie64"), VmmgrHypervisorInitFailed);
    }
    // Shows that a failed init can be repeated with success, and leaves the process with its
    // libraries loaded.
    vmmgrHypervInit();
    EXPECT_TRUE(vmmgrHypervAvailable());
    EXPECT_NO_THROW(VmmgrHypervisorHyperv().openMachine("Pie64"));
}

// ---- devices, the guest and interrupts ---------------------------------------------------------------

TEST_F(HypervTest, DevicesAreCreatedInDeviceListOrder)
{
    writeInstance("Pie64");
    VmmgrMachineHyperv& m = open("Pie64");
    addPlayerDevices(m);
    m.start();
    const std::vector<HcsSimDeviceInfo> created = hcsSimDevices("Pie64_vyn");
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(m.devices[0].handle, nullptr); // the serial port is the pipe's
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(m.devices[i + 1].name);
        EXPECT_EQ(created[i].instanceId, kEmulatorIds[i]);
        // The service holds the address of the list entry itself as its callback context, so
        // entries must not move while the machine exists. Adding to the list after start could
        // reallocate it.
        EXPECT_EQ(created[i].context, &m.devices[i + 1]);
        EXPECT_EQ(created[i].handle, m.devices[i + 1].handle);
        EXPECT_TRUE(created[i].onMachine);
        // The emulated header: capabilities, class, MSI capability.
        const uint32_t* cs = m.devices[i + 1].configSpace;
        // The status register is the upper half; its bit 4 announces a capability list, without
        // which a guest would not look for MSI. The command half starts at zero.
        EXPECT_EQ(cs[1], 0x00100000u);
        // From the top byte down: base class 0x08, subclass 0x80, interface 0, revision 0. The two
        // class bytes come back in the PnP identity below.
        EXPECT_EQ(cs[2], 0x08800000u);
        EXPECT_EQ(cs[0x34 / 4], 0x40u);
        // Capability id 5 is MSI, the next pointer is 0, which ends the list, and the control word
        // 0x0080 says that 64-bit addresses are supported. That last bit decides where the message
        // data register lies: at 0x4C instead of 0x48.
        EXPECT_EQ(cs[0x40 / 4], 0x00800005u);
        // The identity the machine gives the function: the header's ids and
        // class, the vendor again as subsystem vendor, no subsystem.
        const HdvPciPnpId& pnp = created[i].pnp;
        // For the camera, 0xb5741002 splits into vendor 0x1002 and device 0xb574.
        EXPECT_EQ(pnp.vendorId, cs[0] & 0xFFFF);
        EXPECT_EQ(pnp.deviceId, cs[0] >> 16);
        EXPECT_EQ(pnp.subClass, 0x80);
        EXPECT_EQ(pnp.baseClass, 0x08);
        EXPECT_EQ(pnp.subVendorId, pnp.vendorId);
        EXPECT_EQ(pnp.subSystemId, 0xFFFF);
        // One 4 KiB register BAR, probed as a 64-bit mask over BARs 0 and 1.
        EXPECT_THAT(created[i].probedBars, ::testing::ElementsAre(0xFFFFF000u, 0xFFFFFFFFu, 0u, 0u, 0u, 0u));
    }

    // The machine going tears each device down once.
    machine_.reset();
    for (FakeState* f : kFakes)
        EXPECT_EQ(f->teardowns.load(), 1);
}

TEST_F(HypervTest, TheGuestReadsTheEmulatedConfigurationSpaceAndReceivesMsis)
{
    VmmgrMachineHyperv& m = startWithGuest("Pie64");
    ASSERT_TRUE(guest_->waitBooted());
    // The camera is the first PCI function (slot 0).
    auto config = [&](uint32_t offset) {
        const auto e = guest_->journal().waitFor(
            [&](const SimguestEvent& ev) {
                return ev.kind == "config" && ev.text == "0@" + std::to_string(offset);
            },
            kWait);
        // A value none of the checks expects, so a timeout shows up as a failed comparison.
        return e ? static_cast<uint32_t>(e->value) : 0xDEADBEEF;
    };
    EXPECT_EQ(config(0x00), kCameraId);
    EXPECT_EQ(config(0x04), 0x00100000u);
    EXPECT_EQ(config(0x08), 0x08800000u);
    EXPECT_EQ(config(0x34), 0x40u);
    EXPECT_EQ(config(0x40), 0x00810005u); // the PCI core enabled MSI: the write only added that bit
    EXPECT_EQ(config(0xFC), 0u);
    // The guest's MSI programming landed in the image.
    const uint32_t cameraVector = SIMVM_PCI_VECTOR_BASE + 0;
    // configSpace is an array of dwords, so register offsets are divided by 4.
    const uint32_t* cs = m.devices[1].configSpace;
    // The 64-bit MSI layout: low address at 0x44, high address at 0x48, message data at 0x4C.
    EXPECT_EQ(cs[0x44 / 4], static_cast<uint32_t>(SIMVM_MSI_ADDRESS));
    EXPECT_EQ(cs[0x48 / 4], 0u);
    EXPECT_EQ(cs[0x4C / 4], cameraVector);

    // Level 0 must send nothing. An MSI is a single message with no line to lower, so just the
    // call with level 1 yields one.
    m.deliverInterrupt(1, 0);
    EXPECT_TRUE(hcsSimMsis("Pie64_vyn").empty());
    m.deliverInterrupt(1, 1);
    const auto irq = guest_->journal().waitFor("probe", "irq", kWait);
    ASSERT_TRUE(irq);
    EXPECT_EQ(irq->value, cameraVector);
    ASSERT_EQ(hcsSimMsis("Pie64_vyn").size(), 1u);
    EXPECT_EQ(hcsSimMsis("Pie64_vyn")[0].address, SIMVM_MSI_ADDRESS);
    EXPECT_EQ(hcsSimMsis("Pie64_vyn")[0].data, cameraVector);
    // The messaging device (slot 3) interrupts on its own vector.
    m.deliverInterrupt(4, 1);
    const auto second = guest_->journal().waitFor(
        [](const SimguestEvent& e) { return e.kind == "irq" && e.value == SIMVM_PCI_VECTOR_BASE + 3; },
        kWait);
    EXPECT_TRUE(second);
    // An index outside the list is refused, not followed.
    m.deliverInterrupt(99, 1);
    // Still two, one from the camera and one from the messaging device.
    EXPECT_EQ(hcsSimMsis("Pie64_vyn").size(), 2u);
}

TEST_F(HypervTest, ConfigurationSpaceWrites)
{
    VmmgrMachineHyperv& m = startWithGuest("Pie64");
    ASSERT_TRUE(guest_->waitBooted());
    const uint32_t* cs = m.devices[1].configSpace;
    const uint32_t before252 = cs[63];
    // The functions belong to the guest's thread, so the writes are made there. run() has finished
    // the lambda before the checks below read the results.
    ASSERT_TRUE(guest_->run([&](Simguest&) {
        SimguestPci& pci = *probe_->functions[0];
        pci.configWrite(0x04, 0x0002); // memory space on
        pci.configWrite(0x04, 0x0004); // bus master on: the first stays
        pci.configWrite(0x10, 0x12345000);
        pci.configWrite(0x10, 0x0000A000); // a BAR address is replaced
        pci.configWrite(0xFC, 0xFFFFFFFF);
        guest_->journal().add({ "probe", "reread", {}, pci.configRead(0x04), {} });
    }));
    // The capability bit 0x00100000 with 0x2 and 0x4 both set: command bits gather over the two
    // writes, while the BAR below keeps just the last value.
    EXPECT_EQ(cs[1], 0x00100006u);
    EXPECT_EQ(cs[0x10 / 4], 0x0000A000u);
    // A write to a register that the device does not emulate is dropped.
    EXPECT_EQ(cs[63], before252);
    const auto reread = guest_->journal().waitFor("probe", "reread", kWait);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->value, 0x00100006);

    // The message data is the low 16 bits of its register, all of them.
    ASSERT_TRUE(guest_->run([&](Simguest&) { probe_->functions[0]->configWrite(0x4C, 0xABCD1234); }));
    m.deliverInterrupt(1, 1);
    ASSERT_FALSE(hcsSimMsis("Pie64_vyn").empty());
    EXPECT_EQ(hcsSimMsis("Pie64_vyn").back().data, 0x1234u);
}

TEST_F(HypervTest, AFailingRegisterAccessFailsOnlyThatAccess)
{
    VmmgrMachineHyperv& m = startWithGuest("Pie64");
    ASSERT_TRUE(guest_->waitBooted());
    // The access result goes out through rc and the value is returned, so a test can check both: a
    // failed read also has a value.
    auto readReg = [&](int* rc) {
        uint32_t value = 0;
        EXPECT_TRUE(guest_->run([&](Simguest&) { *rc = probe_->functions[0]->read(0, 0, &value, 4); }));
        return value;
    };
    int rc = -1;
    EXPECT_EQ(readReg(&rc), 0xD0D00001u);
    EXPECT_EQ(rc, 0);
    XplTestLog log;
    FakeDevice<1>::state().failing = true;
    // A failed read gives all ones, as reads from an absent PCI device do, and not the 0 that
    // value started with.
    EXPECT_EQ(readReg(&rc), 0xFFFFFFFFu);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(log.contains("pciReadFn failed for device kbocamera"));
    FakeDevice<1>::state().failing = false;
    EXPECT_EQ(readReg(&rc), 0xD0D00001u);

    // An access to a BAR the device does not have, as the service would make it.
    uint8_t data[4] = {};
    EXPECT_LT(hcsSimInterceptedAccess(m.devices[1].handle, false, 1, 0, 4, data), 0);
    EXPECT_LT(hcsSimInterceptedAccess(m.devices[1].handle, true, 2, 0, 4, data), 0);
    // The length 1 << 33 has 32 zero low bits. Cut down to the callbacks' uint32_t it would become
    // 0 and pass the device's own bounds check, so it has to be refused before that conversion.
    EXPECT_LT(hcsSimInterceptedAccess(m.devices[1].handle, false, 0, 0, 1ull << 33, data), 0);
    EXPECT_EQ(hcsSimInterceptedAccess(m.devices[1].handle, false, 0, 0, 4, data), HCS_S_OK);
    EXPECT_EQ(hcsSimSystemState("Pie64_vyn"), "Running");
}

TEST_F(HypervTest, AperturesMapTheGuestsMemory)
{
    VmmgrMachineHyperv& m = startWithGuest("Pie64");
    ASSERT_TRUE(guest_->waitBooted());
    uint64_t gpa = 0;
    uint8_t* guestView = nullptr;
    ASSERT_TRUE(guest_->run([&](Simguest& g) {
        // Two whole pages, aligned to a page, since apertures are mapped by page.
        SimguestBuffer b = g.memory().alloc(8192, 4096);
        gpa = b.gpa;
        guestView = b.host;
        // 14 characters and the terminating zero, which STREQ needs on the host side.
        std::memcpy(guestView, "from the guest", 15);
    }));
    void* host = m.createGuestMemoryAperture(4, gpa, 8192);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(static_cast<const char*>(host), "from the guest");
    m.destroyGuestMemoryAperture(4, host);

    XplTestLog log;
    // 1 << 45 is 32 TiB, far beyond the guest's 2048 MB, so there is no memory to map.
    EXPECT_EQ(m.createGuestMemoryAperture(4, 1ull << 45, 4096), nullptr);
    EXPECT_TRUE(log.contains("createGuestMemoryAperture: failed to create guest memory aperture, result"));
    m.destroyGuestMemoryAperture(4, host); // already gone
    EXPECT_TRUE(log.contains("Failed in HdvDestroyGuestMemoryAperture device kbovmsg addr"));
    EXPECT_EQ(
        m.createGuestMemoryAperture(0, gpa, 4096), nullptr); // the serial port has no device-host device
}

// ---- serial console and waiting ----------------------------------------------------------------------

bool waitForLine(const XplTestLog& log, const std::string& text)
{
    // The steady clock is not affected by changes to the system time, which could otherwise cut
    // the wait short or stretch it.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The log is looked at before the deadline, so a line that is already there returns at once.
    // Polling is needed because the serial reader logs at its own pace.
    while (!log.contains(text)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(HypervTest, SerialLinesBecomeGuestLogLines)
{
    hcsSimSetGuestFactory(nullptr);
    // Set up before start, so that the first boot lines are caught too.
    XplTestLog log;
    // The image's own guest: its console driver prints the boot lines.
    writeInstance("Pie64");
    open("Pie64").start();
    for (const std::string& line : simguestBootConsoleLines())
        EXPECT_TRUE(waitForLine(log, "VMMGR I: [GUEST]: " + line)) << line;

    // Line ends as a console sends them; empty lines are not logged.
    SimvmMachine* engine = hcsSimEngine("Pie64_vyn");
    ASSERT_NE(engine, nullptr);
    // The first \r\n leaves nothing once the \r is removed, and the next \n ends an empty line, so
    // neither is logged. "hello from the console" loses its \r, and "partial" has no line end and
    // stays in the reader's buffer.
    for (char c : std::string("\r\n\nhello from the console\r\npartial"))
        engine->ioWrite(SIMGUEST_SERIAL_PORT, static_cast<uint8_t>(c), 1);
    EXPECT_TRUE(waitForLine(log, "VMMGR I: [GUEST]: hello from the console"));
    for (const std::string& line : log.formatted())
        EXPECT_NE(line, "VMMGR I: [GUEST]: ") << "empty lines are not logged";

    // The machine's end ends the pipe: the reader logs what was left and stops.
    ASSERT_TRUE(hcsSimPowerOff("Pie64_vyn", 0));
    // Waiting for this line first makes the next check need no wait: the reader logs its remaining
    // text before it reports its end.
    EXPECT_TRUE(waitForLine(log, "has ended"));
    EXPECT_TRUE(log.contains("VMMGR I: [GUEST]: partial"));
}

TEST_F(HypervTest, AGuestThatNeverEndsItsLineIsLoggedInPieces)
{
    hcsSimSetGuestFactory(nullptr);
    XplTestLog log;
    writeInstance("Pie64");
    open("Pie64").start();
    SimvmMachine* engine = hcsSimEngine("Pie64_vyn");
    ASSERT_NE(engine, nullptr);
    // The last boot line must be out before the x's begin. Otherwise they would join a line
    // already in progress and the cut would fall elsewhere.
    ASSERT_TRUE(waitForLine(log, "[GUEST]: " + simguestBootConsoleLines().back()));
    // The reader logs a piece as soon as it holds the maximum, then starts over, so the surplus
    // ten remain and come out when the pipe ends.
    for (size_t i = 0; i < VMMGR_HYPERV_MAX_SERIAL_LINE + 10; ++i)
        engine->ioWrite(SIMGUEST_SERIAL_PORT, 'x', 1);
    EXPECT_TRUE(waitForLine(log, "VMMGR I: [GUEST]: " + std::string(VMMGR_HYPERV_MAX_SERIAL_LINE, 'x')));
    ASSERT_TRUE(hcsSimPowerOff("Pie64_vyn", 0));
    ASSERT_TRUE(waitForLine(log, "has ended"));
    // Whole lines are compared here, because a search for ten x's within the log would also match
    // the long piece.
    const std::vector<std::string> lines = log.formatted();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "VMMGR I: [GUEST]: " + std::string(10, 'x')), lines.end());
}

TEST_F(HypervTest, WaitForFinishReturnsWhenTheSystemEnds)
{
    const struct {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        { "guest power-off", [] { hcsSimPowerOff("Pie64_vyn", 0); } },
        { "service gone", [] { hcsSimRaiseEvent("Pie64_vyn", HCS_EVENT_SERVICE_DISCONNECT, "{}"); } },
        { "ended before the wait",
            [] {
                // Power off and let the event be handled before anyone waits: the end must be
                // remembered, not just signalled to a thread already waiting.
                hcsSimPowerOff("Pie64_vyn", 0);
                hcsSimDrainEvents(10000);
            } },
    };
    writeInstance("Pie64");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetServices();
        VmmgrMachineHyperv& m = open("Pie64");
        m.start();
        // Another event does not end the wait.
        ASSERT_TRUE(hcsSimRaiseEvent("Pie64_vyn", HCS_EVENT_SYSTEM_CRASH_INITIATED, "{}"));
        // Makes sure that the crash event has been handled before the wait begins, so the next
        // event to reach the machine is the one from c.end().
        ASSERT_TRUE(hcsSimDrainEvents(10000));
        // launch::async forces a thread. A deferred call would not run until get(), and wait_for
        // below would not report ready.
        auto waited = std::async(std::launch::async, [&] { return m.waitForFinish(); });
        c.end();
        ASSERT_EQ(waited.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(waited.get(), 0);
        machine_.reset();
    }
}

TEST(VmmgrHypervLatch, CountsOnlyTheEndEventsAndNeverBelowZero)
{
    VmmgrHypervLatch latch;
    HcsEvent crash { HCS_EVENT_SYSTEM_CRASH_INITIATED, nullptr, nullptr };
    HcsEvent exited { HCS_EVENT_SYSTEM_EXITED, nullptr, nullptr };
    HcsEvent gone { HCS_EVENT_SERVICE_DISCONNECT, nullptr, nullptr };
    // A crash that has merely begun is not the end of the system, so it leaves the latch closed.
    vmmgrHypervOnSystemEvent(&crash, &latch);
    EXPECT_FALSE(latch.done());
    vmmgrHypervOnSystemEvent(&exited, &latch);
    EXPECT_TRUE(latch.done());
    // Both kinds of end can arrive for one machine. The count stops at zero, so the extra events
    // leave the latch open instead of wrapping it.
    vmmgrHypervOnSystemEvent(&gone, &latch);
    vmmgrHypervOnSystemEvent(&exited, &latch);
    EXPECT_TRUE(latch.done());
    latch.wait(); // returns at once

    // A fresh latch, to show that a disconnect is enough by itself without an exit event.
    VmmgrHypervLatch other;
    vmmgrHypervOnSystemEvent(&gone, &other);
    EXPECT_TRUE(other.done());
}

// ---- instance files -------------------------------------------------------------------------------------

std::string endpointOf(const fs::path& file)
{
    // The string is copied out because the document is local and as_string() refers into it.
    const boost::json::value doc = xjsonReadFromFile(file.string());
    return std::string(doc.at("HcsSystem")
                           .at("VirtualMachine")
                           .at("Devices")
                           .at("NetworkAdapters")
                           .at("default")
                           .at("EndpointId")
                           .as_string());
}

TEST_F(HypervTest, InstanceFilesAreCreatedClonedAndDeleted)
{
    writeFile(data_ / "Engine" / "HypervVm.json", kFixture);
    vmmgrHypervCreateInstanceForNewImage("Pie64");
    const std::string first = endpointOf(instanceFile("Pie64"));
    UtlGuid g;
    EXPECT_TRUE(utlTryStringToUuid(first, g));
    // An instance must not keep the template's endpoint id: start deletes an existing endpoint
    // with its id, so instances sharing one would remove each other's.
    EXPECT_NE(first, kEndpointId);
    // The copy refuses to replace an instance's file.
    EXPECT_THROW(vmmgrHypervCreateInstanceForNewImage("Pie64"), fs::filesystem_error);
    // The refused second call has not given the existing file a new id either.
    EXPECT_EQ(endpointOf(instanceFile("Pie64")), first);

    // Lies beside the description, to show that cloning does not copy the folder's other contents.
    writeFile(data_ / "Engine" / "Pie64" / "Data.vhdx", "disk");
    vmmgrHypervCloneInstance("Pie64", "Pie64_1");
    const std::string second = endpointOf(instanceFile("Pie64_1"));
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(data_ / "Engine" / "Pie64_1" / "Data.vhdx")); // the description only
    // A clone of an instance without its file leaves no folder behind.
    EXPECT_THROW(vmmgrHypervCloneInstance("Nougat32", "Nougat32_1"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(data_ / "Engine" / "Nougat32_1"));

    vmmgrHypervDeleteInstance("Pie64_1");
    EXPECT_FALSE(fs::exists(data_ / "Engine" / "Pie64_1"));
    // Pie64_1 begins with the other instance's name, so this also shows that deletion goes by the
    // full name.
    EXPECT_TRUE(fs::exists(instanceFile("Pie64")));

    // Names that would reach outside Engine are refused, nothing removed.
    for (const char* bad : { "", ".", "..", "../Engine", "a/b", "a\\b" }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vmmgrHypervDeleteInstance(bad), fs::filesystem_error);
        EXPECT_THROW(vmmgrHypervCloneInstance("Pie64", bad), fs::filesystem_error);
    }
    EXPECT_TRUE(fs::exists(instanceFile("Pie64")));
}

TEST_F(HypervTest, TheBackEndRegistersAsHyperv)
{
    ASSERT_EQ(vmmgrHypervRegister(), 0);
    const VmmgrBackend* b = vmmgrFindBackend("hyperv");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->create()->name(), "hyperv");
    writeFile(data_ / "Engine" / "HypervVm.json", kFixture);
    // Through the image-based entry points: Pie64 supports Hyper-V.
    vmmgrCreateInstanceForNewImage("Pie64");
    EXPECT_TRUE(fs::exists(instanceFile("Pie64")));
    vmmgrCreateInstance("Pie64", "Pie64_3");
    EXPECT_TRUE(fs::exists(instanceFile("Pie64_3")));
    vmmgrDeleteInstance("Pie64_3");
    EXPECT_FALSE(fs::exists(data_ / "Engine" / "Pie64_3"));
    // The registration belongs to the process and not to the fixture, so it is undone here to keep
    // it from other tests.
    vmmgrUnregisterBackend("hyperv");
}

} // namespace
