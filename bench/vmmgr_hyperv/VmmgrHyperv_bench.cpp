// What the Hyper-V device host adds to a device's traffic, against the same
// device on the plain simulated machine and a raw call, in the same run:
// - a guest register write reaching the device's pciWriteFn: through the
//   device-host service's intercepted-memory callback (HypervRegisterWrite),
//   through the simulated machine's own device list (SimRegisterWrite), and a
//   plain call through a function pointer (RawCallbackCall);
// - an interrupt round trip: a device thread raises its interrupt, the guest
//   thread wakes, its driver writes the acknowledge register, whose callback
//   wakes the device thread; as an MSI through the device host
//   (HypervInterruptRoundTrip) and as a level line (SimInterruptRoundTrip).
//
// The machine runs on the compute-service stand-ins in a private KBO_ROOT
// made for the run (never the user's).

#include "vmmgr/hyperv/VmmgrHyperv.h"

#include "conf/Conf.h"
#include "hcs/HcsSim.h"
#include "simguest/Simguest.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRegData = 0x08;
constexpr uint64_t kRegAck = 0x18;
constexpr uint16_t kBenchDeviceId = 0xBE0C;

struct BenchDevice {
    VmmgrMachine* machine = nullptr;
    uint64_t index = 0;
    uint32_t last = 0;
    std::mutex mutex;
    std::condition_variable cond;
    uint64_t acks = 0; // guarded by mutex
};
BenchDevice gDev;

int devRead(uint64_t, uint8_t* data, uint32_t length)
{
    std::memset(data, 0, length);
    return 0;
}

int devWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    if (offset == kRegData && length == 4) {
        std::memcpy(&gDev.last, data, 4);
    } else if (offset == kRegAck) {
        gDev.machine->deliverInterrupt(gDev.index, 0);
        std::lock_guard lock(gDev.mutex);
        ++gDev.acks;
        gDev.cond.notify_one();
    }
    return 0;
}

VmmgrDevice benchRecord()
{
    VmmgrDevice d;
    d.name = "kbobench";
    d.configSpace[0] = 0xB574u | (uint32_t { kBenchDeviceId } << 16);
    d.regions = { { 0, 1, 64, nullptr, nullptr } };
    d.pciReadFn = &devRead;
    d.pciWriteFn = &devWrite;
    return d;
}

class AckDriver : public SimguestDriver {
public:
    const char* name() const override { return "bench"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override
    {
        if (pci.deviceId() != kBenchDeviceId)
            return false;
        mPci = &pci;
        guest.requestIrq(pci.vector(), this);
        return true;
    }
    void onInterrupt(Simguest&, uint32_t) override { mPci->write<uint32_t>(0, kRegAck, 1); }
    SimguestPci* mPci = nullptr;
};

std::string gRoot;

void removeRoot()
{
    std::error_code ec;
    fs::remove_all(gRoot, ec);
}

// A private root with an instance "Pie64" whose machine has the bench device;
// removed when the run ends.
void prepareRootOnce()
{
    static const bool done = [] {
        char tmpl[] = "/tmp/kbo-hyperv-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        const fs::path root = tmpl;
        gRoot = root.string();
        std::atexit(removeRoot);
        setenv("KBO_ROOT", root.c_str(), 1);
        if (!std::getenv("KBO_INSTALL_DIR")) {
            char self[4096] = {};
            if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0)
                setenv(
                    "KBO_INSTALL_DIR", (fs::path(self).parent_path().parent_path() / "install").c_str(), 1);
        }
        const fs::path data = root / "data";
        fs::create_directories(data / "Engine" / "Pie64");
        xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string());
        std::ofstream(data / "kestrabox.conf")
            << "kbo.instance.Pie64.cpus=\"2\"\nkbo.instance.Pie64.ram=\"64\"\n";
        std::ofstream(data / "Engine" / "Pie64" / "HypervVm.json") << R"({
          "HcsSystem": {"Owner": "", "VirtualMachine": {
            "Chipset": {"LinuxKernelDirect": {"KernelFilePath": "", "InitRdPath": "", "KernelCmdLine": ""}},
            "ComputeTopology": {"Memory": {"SizeInMB": 0}, "Processor": {"Count": 0}},
            "Devices": {
              "Scsi": {"Boot Disk Controller": {"Attachments": {"0": {"Path": ""}, "1": {"Path": ""}}}},
              "ComPorts": {"0": {"NamedPipe": ""}},
              "NetworkAdapters": {"default": {"EndpointId": "5a0c8e1e-3b1d-4a59-9a37-7b1bfe0c2d11"}},
              "Plan9": {"Shares": []},
              "FlexibleIov": {"bench": {"EmulatorId": "11111111-0000-4000-8000-00000000000b"}}}}},
          "HcnNetwork": {"ID": "2b7f6a52-9d1e-4c3b-8e0f-4d2a1c9b8e77"},
          "HcnEndpoint": {"Policies": [{"Type": "NAT", "InternalPort": 5555, "ExternalPort": 0}]}})";
        confInit((data / "kestrabox.conf").string(), false, false);
        confSetCurrentInstance("Pie64");
        vmmgrHypervInit();
        return true;
    }();
    (void)done;
}

// The bench device on a Hyper-V machine, with a guest that acknowledges.
struct HypervRig {
    std::unique_ptr<VmmgrMachine> machine;
    Simguest* guest = nullptr;
    bool ok = false;
    HypervRig()
    {
        prepareRootOnce();
        hcsSimReset();
        hcsSimSetGuestFactory([this](SimvmMachine& engine, const std::string&) {
            auto g = std::make_shared<Simguest>(engine);
            g->addDriver<AckDriver>();
            guest = g.get();
            return std::static_pointer_cast<void>(g);
        });
        try {
            machine = VmmgrHypervisorHyperv().openMachine("Pie64");
            gDev.machine = machine.get();
            gDev.index = machine->addDevice(benchRecord());
            machine->start();
            ok = guest && guest->waitBooted();
        } catch (const std::exception&) {
            ok = false;
        }
    }
    ~HypervRig()
    {
        machine.reset();
        hcsSimReset();
    }
    SimvmMachine& engine() { return *hcsSimEngine("Pie64_vyn"); }
};

// The same device on the plain simulated machine.
struct SimRig {
    VmmgrMachineSim machine { { 64, SimvmSharedRegions::GuestMemory } };
    Simguest guest { machine.engine() };
    SimRig()
    {
        guest.addDriver<AckDriver>();
        gDev.machine = &machine;
        gDev.index = machine.addDevice(benchRecord());
        machine.start();
        guest.waitBooted();
    }
    SimvmMachine& engine() { return machine.engine(); }
};

void BM_RawCallbackCall(benchmark::State& state)
{
    VmmgrPciWriteFn volatile fn = &devWrite;
    uint32_t v = 0;
    for (auto _ : state) {
        ++v;
        fn(kRegData, reinterpret_cast<const uint8_t*>(&v), 4);
    }
    benchmark::DoNotOptimize(gDev.last);
}
BENCHMARK(BM_RawCallbackCall);

template <typename Rig> void registerWrites(benchmark::State& state, Rig& rig)
{
    // This thread plays a guest processor: the access path does not depend on
    // which guest thread makes it.
    SimguestPci pci(rig.engine(), rig.engine().pciFunctions().at(0));
    uint32_t v = 0;
    for (auto _ : state)
        pci.write<uint32_t>(0, kRegData, ++v);
    if (gDev.last != v)
        state.SkipWithError("the write did not reach the device");
}

void BM_SimRegisterWrite(benchmark::State& state)
{
    SimRig rig;
    registerWrites(state, rig);
}
BENCHMARK(BM_SimRegisterWrite);

void BM_HypervRegisterWrite(benchmark::State& state)
{
    HypervRig rig;
    if (!rig.ok) {
        state.SkipWithError("the Hyper-V machine did not start");
        return;
    }
    registerWrites(state, rig);
}
BENCHMARK(BM_HypervRegisterWrite);

void roundTrips(benchmark::State& state, VmmgrMachine& machine)
{
    uint64_t expected;
    {
        std::lock_guard lock(gDev.mutex);
        expected = gDev.acks;
    }
    for (auto _ : state) {
        ++expected;
        machine.deliverInterrupt(gDev.index, 1);
        std::unique_lock lock(gDev.mutex);
        gDev.cond.wait(lock, [&] { return gDev.acks == expected; });
    }
}

void BM_SimInterruptRoundTrip(benchmark::State& state)
{
    SimRig rig;
    roundTrips(state, rig.machine);
}
BENCHMARK(BM_SimInterruptRoundTrip)->UseRealTime();

void BM_HypervInterruptRoundTrip(benchmark::State& state)
{
    HypervRig rig;
    if (!rig.ok) {
        state.SkipWithError("the Hyper-V machine did not start");
        return;
    }
    roundTrips(state, *rig.machine);
}
BENCHMARK(BM_HypervInterruptRoundTrip)->UseRealTime();

} // namespace
