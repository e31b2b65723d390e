/*
 * Boots the simulated guest and runs its event loop on the machine's guest thread. main() lists
 * the devices, offers them to the drivers, then sleeps on one set of vectors: those the drivers
 * requested go to dispatch(), the task vector to runTasks(). Other threads reach the guest through
 * post() and run(), which queue a Task and raise that vector. The task queue and the booted and
 * ended flags are shared under mMutex; the interrupt tables belong to the guest thread and have no
 * lock.
 */
#include "simguest/Simguest.h"

#include "xpl/Xlog.h"

// One unit of work, shared between the queue and a caller waiting in run(), so whichever lets go
// last frees it. It goes from Queued to Running to Done, or from Queued to Cancelled; a Running
// task can no longer be cancelled.
struct Simguest::Task {
    std::function<void(Simguest&)> fn;
    enum State { Queued, Running, Done, Cancelled } state = Queued; // guarded by Simguest::mMutex
};

namespace {

// The configuration space as the guest's PCI core reads it to find MSI.
constexpr uint32_t kCfgStatusCommand = 0x04;
constexpr uint32_t kStatusCapabilityList = 0x0010u << 16;
constexpr uint32_t kCfgCapabilities = 0x34;
constexpr uint32_t kCapabilityMsi = 0x05;
// Bits of an MSI capability's first dword (id, next, message control).
constexpr uint32_t kMsiEnable = 1u << 16;
constexpr uint32_t kMsi64Bit = 1u << 23;
// Capabilities are dword-aligned and lie between 0x40 and 0xFF, so at most 192 / 4 = 48 fit; a
// longer walk means the list loops.
constexpr int kMaxCapabilities = 48;

// As an operating system's PCI core does for a driver: a function with an
// MSI capability gets one message, to the MSI window with the function's own
// vector as its data. Its driver's interrupt then arrives on pci.vector()
// whether the machine raises the function's line or sends its message.
void enableMsi(SimguestPci& pci)
{
    if (!(pci.configRead(kCfgStatusCommand) & kStatusCapabilityList))
        return;
    uint32_t cap = pci.configRead(kCfgCapabilities) & 0xFC;
    for (int hops = 0; cap >= 0x40 && hops < kMaxCapabilities; ++hops) {
        const uint32_t header = pci.configRead(cap);
        if ((header & 0xFF) == kCapabilityMsi) {
            pci.configWrite(cap + 4, static_cast<uint32_t>(SIMVM_MSI_ADDRESS));
            // A header of 0x00805005 is an MSI capability (0x05) with bit 23 set: its address
            // takes two dwords, so the data moves from cap + 8 to cap + 12.
            uint32_t data = cap + 8;
            if (header & kMsi64Bit) {
                pci.configWrite(cap + 8, 0);
                data = cap + 12;
            }
            pci.configWrite(data, pci.vector());
            // Address and data are in place before the enable bit goes in, so no message can leave
            // with a stale target.
            pci.configWrite(cap, header | kMsiEnable);
            return;
        }
        cap = (header >> 8) & 0xFC;
    }
}

} // namespace

SimguestPci::SimguestPci(SimvmMachine& machine, const SimvmPciInfo& info)
    : mMachine(&machine)
    , mInfo(&info)
    , mId(machine.pciConfigRead(info.slot, 0))
{
}

uint8_t* SimguestPci::sharedMemory(uint32_t bar)
{
    const SimvmBarInfo* b = mInfo->bar(bar);
    if (!b || b->intercepted)
        return nullptr;
    return mMachine->guestPointer(b->gpa, b->size);
}

Simguest::Simguest(SimvmMachine& machine)
    : mMachine(&machine)
{
    // The lambda holds this, so the destructor must see the guest thread finished, or take the
    // lambda back if the machine never started.
    machine.setGuestMain([this](SimvmMachine&) { return main(); });
}

Simguest::~Simguest()
{
    mMachine->requestStop();
    if (mMachine->started())
        mMachine->waitForFinish();
    else
        mMachine->setGuestMain(nullptr);
}

SimguestDriver& Simguest::addDriver(std::unique_ptr<SimguestDriver> driver)
{
    mDrivers.push_back(std::move(driver));
    return *mDrivers.back();
}

SimguestPci* Simguest::findPci(uint16_t vendorId, uint16_t deviceId)
{
    for (SimguestPci& p : mPci) {
        if (p.vendorId() == vendorId && p.deviceId() == deviceId)
            return &p;
    }
    return nullptr;
}

void Simguest::requestIrq(uint32_t vector, SimguestDriver* driver)
{
    // A vector out of range, or the one kept for posted tasks, is ignored without an error. A null
    // driver clears the mWanted bit too, so the guest no longer wakes for that vector.
    if (vector >= SIMVM_VECTOR_COUNT || vector == SIMGUEST_TASK_VECTOR)
        return;
    mIrqHandler[vector] = driver;
    mIrqStorm[vector] = 0;
    mWanted[vector] = driver != nullptr;
}

void Simguest::freeIrq(uint32_t vector) { requestIrq(vector, nullptr); }

SimvmWait Simguest::waitInterrupt(uint32_t vector, std::chrono::nanoseconds timeout)
{
    SimvmVectorSet one;
    if (vector < SIMVM_VECTOR_COUNT)
        one[vector] = true;
    return mMachine->waitInterrupt(one, timeout, nullptr);
}

void Simguest::powerOff(int code)
{
    mPoweringOff = true;
    mMachine->powerOff(code);
}

bool Simguest::serveFor(std::chrono::nanoseconds d)
{
    const auto end = std::chrono::steady_clock::now() + d;
    while (!halting()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        SimvmVectorSet fired;
        // Waits on mWanted without the task vector, so tasks stay queued until main() waits again.
        // A timeout goes back to the deadline test.
        const SimvmWait w = mMachine->waitInterrupt(mWanted, end - now, &fired);
        if (w == SimvmWait::Stopped) {
            mStopSeen = true;
            break;
        }
        if (w != SimvmWait::Interrupt)
            continue;
        for (uint32_t v = 0; v < SIMVM_VECTOR_COUNT; ++v) {
            if (fired[v])
                dispatch(v);
        }
    }
    return false;
}

int Simguest::main()
{
    mThread.store(std::this_thread::get_id());
    const uint64_t ram = mMachine->ramSize();
    mMemory.init(*mMachine, ram > SIMGUEST_RAM_BASE ? SIMGUEST_RAM_BASE : 0, ram);
    // Both lists are filled before the first probe: drivers get references into them, which a
    // growing vector would invalidate.
    for (const SimvmPciInfo& info : mMachine->pciFunctions())
        mPci.emplace_back(*mMachine, info);
    for (const SimvmIoInfo& info : mMachine->ioRanges())
        mIo.emplace_back(*mMachine, info);

    for (SimguestPci& pci : mPci) {
        enableMsi(pci);
        for (auto& d : mDrivers) {
            if (d->probePci(*this, pci)) {
                XLOGD(XLOG_MOD_VMMGR, "simguest: {} drives PCI {} ({:04x}:{:04x})", d->name(), pci.name(),
                    pci.vendorId(), pci.deviceId());
                break;
            }
        }
    }
    for (SimguestIo& io : mIo) {
        for (auto& d : mDrivers) {
            if (d->probeIo(*this, io))
                break;
        }
    }
    for (auto& d : mDrivers)
        d->onBoot(*this);
    {
        std::lock_guard lock(mMutex);
        mBooted = true;
        mCond.notify_all();
    }

    while (!mPoweringOff) {
        SimvmVectorSet wanted = mWanted;
        wanted[SIMGUEST_TASK_VECTOR] = true;
        SimvmVectorSet fired;
        if (mMachine->waitInterrupt(wanted, SIMVM_FOREVER, &fired) != SimvmWait::Interrupt)
            break;
        for (uint32_t v = 0; v < SIMVM_VECTOR_COUNT; ++v) {
            if (!fired[v])
                continue;
            if (v == SIMGUEST_TASK_VECTOR)
                runTasks();
            else
                dispatch(v);
        }
    }

    for (auto& d : mDrivers)
        d->onShutdown(*this);
    // From here post() drops and run() refuses new tasks; those still queued are cancelled and
    // their waiting callers woken with false.
    std::lock_guard lock(mMutex);
    mEnded = true;
    for (auto& t : mTasks)
        t->state = Task::Cancelled;
    mTasks.clear();
    mCond.notify_all();
    return 0;
}

void Simguest::dispatch(uint32_t vector)
{
    SimguestDriver* d = mIrqHandler[vector];
    if (!d)
        return;
    // Taken before the handler runs: if the count has moved afterwards, the line dropped and any
    // pending interrupt is a new one, so the streak restarts at 0. Only a line that stayed up
    // throughout counts towards the limit.
    const uint64_t lowered = mMachine->loweredCount(vector);
    d->onInterrupt(*this, vector);
    // A level line its driver left raised fires again at once; one that never
    // drops is a broken device or driver, and is masked rather than spun on.
    if (!mMachine->vectorPending(vector) || mMachine->loweredCount(vector) != lowered) {
        mIrqStorm[vector] = 0;
    } else if (++mIrqStorm[vector] >= SIMGUEST_IRQ_STORM_LIMIT) {
        XLOGE(XLOG_MOD_VMMGR, "simguest: interrupt {} of {} stays raised; masking it", vector, d->name());
        mJournal.add({ "guest", "irq-storm", d->name(), vector, {} });
        freeIrq(vector);
    }
}

void Simguest::runTasks()
{
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mMutex);
            if (mTasks.empty())
                return;
            task = std::move(mTasks.front());
            mTasks.pop_front();
            if (task->state == Task::Cancelled)
                continue;
            task->state = Task::Running;
        }
        task->fn(*this);
        std::lock_guard lock(mMutex);
        task->state = Task::Done;
        mCond.notify_all();
    }
}

bool Simguest::waitBooted(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    // mEnded also ends the wait, so a guest that ends before it has booted gives false at once
    // instead of after the full timeout.
    return mCond.wait_for(lock, timeout, [this] { return mBooted || mEnded; }) && mBooted;
}

void Simguest::post(std::function<void(Simguest&)> task)
{
    auto t = std::make_shared<Task>();
    t->fn = std::move(task);
    {
        std::lock_guard lock(mMutex);
        if (mEnded)
            return;
        mTasks.push_back(std::move(t));
    }
    mMachine->raiseEdge(SIMGUEST_TASK_VECTOR);
}

bool Simguest::run(std::function<void(Simguest&)> task, std::chrono::milliseconds timeout)
{
    // Waiting here on the guest's own thread would deadlock, as only that thread runs tasks.
    if (onGuestThread()) {
        task(*this);
        return true;
    }
    auto t = std::make_shared<Task>();
    t->fn = std::move(task);
    std::unique_lock lock(mMutex);
    if (mEnded)
        return false;
    mTasks.push_back(t);
    lock.unlock();
    mMachine->raiseEdge(SIMGUEST_TASK_VECTOR);
    lock.lock();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (t->state == Task::Done)
            return true;
        if (t->state == Task::Cancelled)
            return false;
        // A timeout cancels only a Queued task. One already Running is waited for past the
        // deadline, since it may use objects of the caller.
        if (mCond.wait_until(lock, deadline) == std::cv_status::timeout && t->state == Task::Queued) {
            // Never taken up: it must not run later against a caller that has gone.
            t->state = Task::Cancelled;
            return false;
        }
    }
}
