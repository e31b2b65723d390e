#pragma once
// The simulated guest: the operating system that runs inside the simulated
// machine (sim/simvm) and the framework its device drivers are written
// in. Drivers drive their devices exactly as a guest driver must: through
// configuration space, BAR registers, I/O ports, guest memory they allocate,
// and interrupts.
//
// The guest runs on the machine's guest thread:
//   1. enumerate the PCI functions and I/O ranges of the machine;
//   2. offer each to the drivers in the order they were added (probe);
//   3. call every driver's onBoot;
//   4. loop: wait for a requested interrupt or a posted task, dispatch it,
//      until the machine stops or the guest powers off;
//   5. call every driver's onShutdown.
//
// Tests script it from their own thread: run() executes a step on the guest
// thread and waits for it; the journal holds what reached the guest.
//
//   VmmgrMachineSim machine;
//   Simguest guest(machine.engine());
//   auto& drv = guest.addDriver<MyDriver>();
//   ... devices add records, machine.start() ...
//   ASSERT_TRUE(guest.waitBooted());
//   guest.run([&](Simguest& g) { drv.doSomething(g); });
//   auto e = guest.journal().waitFor("my", "irq", SIMGUEST_WAIT);

#include "simguest/SimguestJournal.h"
#include "simguest/SimguestMemory.h"
#include "simvm/SimvmMachine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Upper bound of every wait a test makes on the guest; never reached normally.
inline constexpr std::chrono::milliseconds SIMGUEST_WAIT { 10000 };
// The software vector that wakes the guest for a posted task.
inline constexpr uint32_t SIMGUEST_TASK_VECTOR = 255;
// Guest RAM below this is the "firmware's"; drivers allocate above it.
inline constexpr uint64_t SIMGUEST_RAM_BASE = 1ull << 20;
// Dispatches of a level interrupt in a row that its driver leaves raised
// before the guest gives up on it and masks it (logged, journalled).
inline constexpr int SIMGUEST_IRQ_STORM_LIMIT = 100000;

class Simguest;

// One PCI function as its driver sees it.
class SimguestPci {
public:
    SimguestPci(SimvmMachine& machine, const SimvmPciInfo& info);

    uint32_t slot() const { return mInfo->slot; }
    const std::string& name() const { return mInfo->name; }
    uint32_t vector() const { return mInfo->vector; }
    uint16_t vendorId() const { return static_cast<uint16_t>(mId); }
    uint16_t deviceId() const { return static_cast<uint16_t>(mId >> 16); }
    const SimvmBarInfo* bar(uint32_t number) const { return mInfo->bar(number); }

    uint32_t configRead(uint32_t offset) { return mMachine->pciConfigRead(mInfo->slot, offset); }
    void configWrite(uint32_t offset, uint32_t value)
    {
        mMachine->pciConfigWrite(mInfo->slot, offset, value);
    }

    // A register access of length bytes; 0 or the access's XERR code.
    int read(uint32_t bar, uint64_t offset, void* data, uint32_t length)
    {
        return mMachine->barRead(mInfo->slot, bar, offset, data, length);
    }
    int write(uint32_t bar, uint64_t offset, const void* data, uint32_t length)
    {
        return mMachine->barWrite(mInfo->slot, bar, offset, data, length);
    }
    // A register access of the width of T (uint8_t to uint64_t), little-endian.
    template <typename T> T read(uint32_t bar, uint64_t offset)
    {
        T value {};
        read(bar, offset, &value, sizeof(T));
        return value;
    }
    template <typename T> int write(uint32_t bar, uint64_t offset, T value)
    {
        return write(bar, offset, &value, sizeof(T));
    }
    // The guest's view of a shared-memory BAR; null when bar is none.
    uint8_t* sharedMemory(uint32_t bar);

private:
    SimvmMachine* mMachine;
    const SimvmPciInfo* mInfo;
    uint32_t mId;
};

// One I/O port range as its driver sees it.
class SimguestIo {
public:
    SimguestIo(SimvmMachine& machine, const SimvmIoInfo& info)
        : mMachine(&machine)
        , mInfo(&info)
    {
    }
    const std::string& name() const { return mInfo->name; }
    uint16_t base() const { return mInfo->base; }
    uint32_t count() const { return mInfo->count; }
    uint32_t vector() const { return mInfo->vector; }
    // Port access of size 1, 2 or 4 bytes; an absent port reads all ones.
    uint32_t in(uint16_t port, uint32_t size = 1)
    {
        uint32_t value = 0;
        mMachine->ioRead(port, &value, size);
        return value;
    }
    int out(uint16_t port, uint32_t value, uint32_t size = 1) { return mMachine->ioWrite(port, value, size); }

private:
    SimvmMachine* mMachine;
    const SimvmIoInfo* mInfo;
};

// A device's guest-side driver. Everything runs on the guest thread.
class SimguestDriver {
public:
    virtual ~SimguestDriver() = default;
    virtual const char* name() const = 0;
    // Claims a device (true) or leaves it to the next driver (false).
    virtual bool probePci(Simguest& /*guest*/, SimguestPci& /*pci*/) { return false; }
    virtual bool probeIo(Simguest& /*guest*/, SimguestIo& /*io*/) { return false; }
    // Every device has been probed.
    virtual void onBoot(Simguest& /*guest*/) { }
    // A vector this driver requested fired (see Simguest::requestIrq).
    virtual void onInterrupt(Simguest& /*guest*/, uint32_t /*vector*/) { }
    // The guest is going down.
    virtual void onShutdown(Simguest& /*guest*/) { }
};

class Simguest {
public:
    // Becomes the machine's guest program (before the machine starts).
    explicit Simguest(SimvmMachine& machine);
    // Stops the machine's guest and waits for it.
    ~Simguest();
    Simguest(const Simguest&) = delete;
    Simguest& operator=(const Simguest&) = delete;

    // ---- set-up, before the machine starts ------------------------------------
    SimguestDriver& addDriver(std::unique_ptr<SimguestDriver> driver);
    template <typename D, typename... Args> D& addDriver(Args&&... args)
    {
        return static_cast<D&>(addDriver(std::make_unique<D>(std::forward<Args>(args)...)));
    }

    // ---- guest side (guest thread) --------------------------------------------
    SimvmMachine& machine() { return *mMachine; }
    std::vector<SimguestPci>& pciDevices() { return mPci; }
    std::vector<SimguestIo>& ioDevices() { return mIo; }
    SimguestPci* findPci(uint16_t vendorId, uint16_t deviceId);
    SimguestMemory& memory() { return mMemory; }
    SimguestJournal& journal() { return mJournal; }
    // Routes a vector to a driver's onInterrupt from the guest's loop.
    void requestIrq(uint32_t vector, SimguestDriver* driver);
    void freeIrq(uint32_t vector);
    // Waits for one vector, outside the loop (a driver's synchronous wait).
    SimvmWait waitInterrupt(uint32_t vector, std::chrono::nanoseconds timeout = SIMGUEST_WAIT);
    // Ends the guest (and the machine) with code.
    void powerOff(int code);
    // Lets time pass as a busy guest does between its steps: for d, the
    // drivers' interrupts are dispatched as they come (posted tasks wait).
    // True when d has passed; false as soon as the guest powers off or the
    // machine stops (the caller then ends its step).
    bool serveFor(std::chrono::nanoseconds d);
    // The guest powers off or its machine stops: a long step ends early.
    bool halting() const { return mPoweringOff || mStopSeen; }
    bool onGuestThread() const { return std::this_thread::get_id() == mThread.load(); }

    // ---- scenario side (any thread) --------------------------------------------
    // True once every driver has booted.
    bool waitBooted(std::chrono::milliseconds timeout = SIMGUEST_WAIT);
    // Runs task on the guest thread, in order with other tasks.
    void post(std::function<void(Simguest&)> task);
    // Runs task on the guest thread and waits for it to finish. False when the
    // guest did not take it up within timeout (then it never runs) or stopped.
    bool run(std::function<void(Simguest&)> task, std::chrono::milliseconds timeout = SIMGUEST_WAIT);

private:
    struct Task;
    int main();
    void runTasks();
    void dispatch(uint32_t vector);

    SimvmMachine* mMachine;
    std::vector<std::unique_ptr<SimguestDriver>> mDrivers;
    std::vector<SimguestPci> mPci;
    std::vector<SimguestIo> mIo;
    SimguestMemory mMemory;
    SimguestJournal mJournal;
    std::atomic<std::thread::id> mThread;

    // Guest thread only.
    SimguestDriver* mIrqHandler[SIMVM_VECTOR_COUNT] = {};
    int mIrqStorm[SIMVM_VECTOR_COUNT] = {};
    SimvmVectorSet mWanted;
    bool mPoweringOff = false;
    bool mStopSeen = false; // a wait of serveFor saw the machine stop

    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<std::shared_ptr<Task>> mTasks; // guarded by mMutex
    bool mBooted = false; // guarded by mMutex
    bool mEnded = false; // guarded by mMutex
};
