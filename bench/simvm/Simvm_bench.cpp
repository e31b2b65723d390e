// What a device costs the simulated guest, against the raw mechanism in the
// same run:
// - a guest register write reaching the device's pciWriteFn (SimguestPci ->
//   SimvmMachine -> SimvmDeviceList -> callback), against calling the same
//   callback through a function pointer; also by guest-physical address;
// - an interrupt round trip: a device thread raises its interrupt, the guest
//   thread wakes, its driver writes the acknowledge register, whose callback
//   lowers the line and wakes the device thread; against a plain
//   mutex/condition-variable ping-pong between two threads (the mechanism
//   both sides wait on).

#include "simguest/Simguest.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint64_t kRegData = 0x08;
constexpr uint64_t kRegAck = 0x18;

// The device side: the state its callbacks touch.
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
    d.configSpace[0] = 0xBE0CB574;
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
        if (pci.deviceId() != 0xBE0C)
            return false;
        mPci = &pci;
        guest.requestIrq(pci.vector(), this);
        return true;
    }
    void onInterrupt(Simguest&, uint32_t) override { mPci->write<uint32_t>(0, kRegAck, 1); }
    SimguestPci* mPci = nullptr;
};

// A machine with the bench device and a guest that acknowledges its interrupt.
struct Rig {
    VmmgrMachineSim machine { { 64, SimvmSharedRegions::GuestMemory } };
    Simguest guest { machine.engine() };
    AckDriver* driver;
    Rig()
    {
        driver = &guest.addDriver<AckDriver>();
        gDev.machine = &machine;
        gDev.index = machine.addDevice(benchRecord());
        machine.start();
        guest.waitBooted();
    }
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

void BM_GuestRegisterWrite(benchmark::State& state)
{
    Rig rig;
    // This thread plays a guest processor: the access path does not depend on
    // which guest thread makes it.
    SimguestPci pci(rig.machine.engine(), rig.machine.engine().pciFunctions().at(0));
    uint32_t v = 0;
    for (auto _ : state)
        pci.write<uint32_t>(0, kRegData, ++v);
    if (gDev.last != v)
        state.SkipWithError("the write did not reach the device");
}
BENCHMARK(BM_GuestRegisterWrite);

void BM_GuestRegisterWriteByAddress(benchmark::State& state)
{
    Rig rig;
    SimvmMachine& e = rig.machine.engine();
    const uint64_t gpa = e.pciFunctions().at(0).bar(0)->gpa + kRegData;
    uint32_t v = 0;
    for (auto _ : state) {
        ++v;
        e.mmioWrite(gpa, &v, 4);
    }
    if (gDev.last != v)
        state.SkipWithError("the write did not reach the device");
}
BENCHMARK(BM_GuestRegisterWriteByAddress);

void BM_RawCondvarPingPong(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable ping, pong;
    uint64_t sent = 0, answered = 0;
    bool done = false;
    std::thread peer([&] {
        std::unique_lock lock(m);
        for (;;) {
            ping.wait(lock, [&] { return done || sent > answered; });
            if (done)
                return;
            answered = sent;
            pong.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        ++sent;
        ping.notify_one();
        pong.wait(lock, [&] { return answered == sent; });
    }
    {
        std::lock_guard lock(m);
        done = true;
        ping.notify_one();
    }
    peer.join();
}
BENCHMARK(BM_RawCondvarPingPong)->UseRealTime();

void BM_InterruptRoundTrip(benchmark::State& state)
{
    Rig rig;
    uint64_t expected;
    {
        std::lock_guard lock(gDev.mutex);
        expected = gDev.acks;
    }
    for (auto _ : state) {
        ++expected;
        rig.machine.deliverInterrupt(gDev.index, 1);
        std::unique_lock lock(gDev.mutex);
        gDev.cond.wait(lock, [&] { return gDev.acks == expected; });
    }
}
BENCHMARK(BM_InterruptRoundTrip)->UseRealTime();

} // namespace
