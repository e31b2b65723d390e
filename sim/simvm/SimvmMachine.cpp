/*
 * Backs guest RAM and shared-memory BARs with one sparse memfd and routes each guest access either
 * to that memory or to a device callback. Building goes init, then addPci and addIo, then start;
 * the adders refuse a started machine, so the lookups read the address tables without a lock.
 * Interrupt raises update per-vector state under mIrqMutex and bump mIrqSeq, which waitInterrupt's
 * poll watches before the thread sleeps on a condition variable. Run state (thread count, exit
 * code) has its own mutex, and so do the apertures. The end is a stop request, which the guest
 * threads notice in their waits, followed by waitForFinish joining them.
 */
#include "simvm/SimvmMachine.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t kPageMask = SIMVM_PAGE_SIZE - 1;
// Tries of the interrupt lock after a halt poll before sleeping on it.
constexpr uint32_t kLockSpins = 256;

// Rounds up to whole pages: 1 gives 4096, 4096 stays 4096 and 0 stays 0.
uint64_t pageUp(uint64_t v) { return (v + kPageMask) & ~kPageMask; }

// [start, start + length) with length > 0 and no wrap lies inside [base, base + size).
bool inside(uint64_t start, uint64_t length, uint64_t base, uint64_t size)
{
    // The order of the tests matters: start >= base keeps the subtraction from wrapping, and
    // length is compared with the room left instead of adding it to start, which could overflow.
    // With base 0, size 0x1000 and start 0xFFC, 4 bytes are left, so a length of 8 fails.
    return length > 0 && start >= base && start - base <= size && length <= size - (start - base);
}

} // namespace

// The pointer leads into bars and holds only while that vector is unchanged; null when the
// function has no BAR of this number.
const SimvmBarInfo* SimvmPciInfo::bar(uint32_t number) const
{
    for (const SimvmBarInfo& b : bars) {
        if (b.number == number)
            return &b;
    }
    return nullptr;
}

SimvmMachine::SimvmMachine() = default;

// The threads are stopped and joined before anything is unmapped, because a guest thread may still
// be copying to or from RAM or a BAR. Pointers handed out by mapAperture and guestPointer are
// invalid afterwards.
SimvmMachine::~SimvmMachine()
{
    requestStop();
    if (mStarted)
        waitForFinish();
    {
        // Apertures that were never given back through unmapAperture are released here.
        std::lock_guard lock(mApertureMutex);
        for (auto& [host, a] : mApertures)
            munmap(a.base, a.length);
        mApertures.clear();
    }
    for (Pci& p : mPci) {
        for (Bar& b : p.bars) {
            if (b.present && !b.info.intercepted && b.host)
                munmap(b.host, b.info.size);
        }
    }
    if (mRam)
        munmap(mRam, mRamSize);
    if (mFd >= 0)
        close(mFd);
}

int SimvmMachine::init(uint64_t ramBytes)
{
    if (mFd >= 0)
        return XERR_ALREADY;
    if (ramBytes == 0 || (ramBytes & kPageMask) || ramBytes > SIMVM_MAX_RAM) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: guest RAM of {} bytes is not a whole number of pages up to {}",
            ramBytes, SIMVM_MAX_RAM);
        return XERR_INVAL;
    }
    // One sparse file backs RAM and the shared-memory BARs, so an aperture can
    // be a mapping of its own of the same pages.
    mFd = memfd_create("simvm-guest", MFD_CLOEXEC);
    if (mFd < 0) {
        // errno is saved before logging, since the log call may change it.
        const int err = errno;
        XLOGE(XLOG_MOD_VMMGR, "simvm: memfd_create failed: {}", std::strerror(err));
        return err;
    }
    // Growing the file allocates no pages; untouched RAM reads as zeros and takes memory only when
    // used.
    if (ftruncate(mFd, static_cast<off_t>(ramBytes)) != 0) {
        const int err = errno;
        XLOGE(XLOG_MOD_VMMGR, "simvm: sizing guest RAM to {} bytes failed: {}", ramBytes, std::strerror(err));
        close(mFd);
        // An open mFd is what marks the machine as initialised, so resetting it lets init be
        // called again after a failure.
        mFd = -1;
        return err;
    }
    void* ram = mmap(nullptr, ramBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, mFd, 0);
    if (ram == MAP_FAILED) {
        const int err = errno;
        XLOGE(XLOG_MOD_VMMGR, "simvm: mapping guest RAM failed: {}", std::strerror(err));
        close(mFd);
        mFd = -1;
        return err;
    }
    mRam = static_cast<uint8_t*>(ram);
    mRamSize = ramBytes;
    // RAM takes file offsets 0 to ramBytes; the first shared-memory BAR is appended from here.
    mFileSize = ramBytes;
    return XERR_SUCCESS;
}

int SimvmMachine::addPci(
    const std::string& name, SimvmPciDevice* device, const std::vector<SimvmBarSpec>& bars, uint32_t* slotOut)
{
    if (mFd < 0 || mStarted)
        return XERR_INVAL;
    // The bound on functions also keeps their level lines in vectors 32 to 63, one for each slot.
    if (!device || mPci.size() >= SIMVM_MAX_PCI) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: PCI function {} refused", name);
        return XERR_INVAL;
    }
    // One bit for each BAR number met so far. Numbers 0 and 2 give binary 101, so a second 2 is
    // refused. The range test comes first and keeps the shift small.
    uint32_t seen = 0;
    for (const SimvmBarSpec& b : bars) {
        if (b.number >= SIMVM_MAX_BARS || (seen & (1u << b.number)) || b.size == 0 || b.size > (1ull << 32)) {
            XLOGE(XLOG_MOD_VMMGR, "simvm: PCI function {}: bad BAR {} of {} bytes", name, b.number, b.size);
            return XERR_INVAL;
        }
        seen |= 1u << b.number;
    }

    const uint32_t slot = static_cast<uint32_t>(mPci.size());
    Pci pci;
    pci.device = device;
    SimvmPciInfo info;
    info.slot = slot;
    info.name = name;
    info.vector = SIMVM_PCI_VECTOR_BASE + slot;
    // Working on a copy in number order makes both the assigned addresses and info.bars follow the
    // BAR numbers, whatever order the caller used.
    std::vector<SimvmBarSpec> sorted = bars;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    for (const SimvmBarSpec& spec : sorted) {
        Bar& bar = pci.bars[spec.number];
        bar.present = true;
        bar.info.number = spec.number;
        bar.info.intercepted = spec.intercepted;
        bar.info.size = pageUp(spec.size);
        // Firmware's placement: each BAR aligned to its (power-of-two) size.
        const uint64_t align = std::bit_ceil(bar.info.size);
        // Rounds the next free address up to the alignment. A BAR of 0x3000 bytes aligns to
        // 0x4000; placed at SIMVM_MMIO_BASE it leaves the next address at base + 0x3000, and a
        // following BAR of 0x4000 bytes then moves up to base + 0x4000, leaving a gap.
        mNextMmio = (mNextMmio + align - 1) & ~(align - 1);
        bar.info.gpa = mNextMmio;
        mNextMmio += bar.info.size;
        if (!spec.intercepted) {
            // The offset is a whole number of pages, as mmap requires, because RAM and every BAR
            // appended before it are whole pages.
            const uint64_t offset = mFileSize;
            if (ftruncate(mFd, static_cast<off_t>(offset + bar.info.size)) != 0) {
                const int err = errno;
                XLOGE(XLOG_MOD_VMMGR, "simvm: {}: shared BAR {} of {} bytes: {}", name, spec.number,
                    bar.info.size, std::strerror(err));
                for (Bar& done : pci.bars) {
                    if (done.host)
                        munmap(done.host, done.info.size);
                }
                return err;
            }
            void* host = mmap(nullptr, bar.info.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, mFd,
                static_cast<off_t>(offset));
            if (host == MAP_FAILED) {
                const int err = errno;
                XLOGE(XLOG_MOD_VMMGR, "simvm: {}: mapping shared BAR {}: {}", name, spec.number,
                    std::strerror(err));
                for (Bar& done : pci.bars) {
                    if (done.host)
                        munmap(done.host, done.info.size);
                }
                return err;
            }
            mFileSize = offset + bar.info.size;
            bar.fileOffset = offset;
            bar.host = static_cast<uint8_t*>(host);
        }
        info.bars.push_back(bar.info);
        mMmio.push_back({ bar.info.gpa, bar.info.gpa + bar.info.size, slot, spec.number });
    }
    // findMmio's binary search depends on this order.
    std::sort(mMmio.begin(), mMmio.end(), [](const auto& a, const auto& b) { return a.gpa < b.gpa; });
    mPci.push_back(pci);
    mPciInfo.push_back(std::move(info));
    // The device hears of its mappings only after the tables are complete, when addPci can no
    // longer fail. Intercepted BARs have no host memory and are not reported.
    for (const Bar& bar : mPci.back().bars) {
        if (bar.present && !bar.info.intercepted)
            device->barMapped(bar.info.number, bar.host);
    }
    XLOGD(XLOG_MOD_VMMGR, "simvm: PCI slot {} is {}", slot, name);
    if (slotOut)
        *slotOut = slot;
    return XERR_SUCCESS;
}

int SimvmMachine::addIo(
    const std::string& name, uint16_t base, uint32_t count, SimvmIoDevice* device, uint32_t* vectorOut)
{
    if (mStarted)
        return XERR_INVAL;
    // The end may be 0x10000 itself: base 0xFFF8 with 8 ports is accepted, with 9 it is refused.
    // That end does not fit 16 bits, which is why ranges are kept in 32.
    if (!device || count == 0 || base + count > 0x10000 || mIo.size() >= SIMVM_MAX_IO) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: I/O range {} at {:#x} of {} ports refused", name, base, count);
        return XERR_INVAL;
    }
    const uint32_t end = base + count;
    for (const IoRange& r : mIo) {
        // Both ranges are half-open, so neighbours such as [0x60, 0x64) and [0x64, 0x68) do not
        // overlap.
        if (base < r.end && r.base < end) {
            XLOGE(XLOG_MOD_VMMGR, "simvm: I/O range {} at {:#x} overlaps another", name, base);
            return XERR_BUSY;
        }
    }
    // The vector follows the order of adding. mIoInfo keeps that order while mIo is sorted by
    // port, so an index given to setIoLine refers to mIoInfo. At most 16 ranges use vectors 16 to
    // 31, just below the PCI lines.
    const uint32_t vector = SIMVM_IO_VECTOR_BASE + static_cast<uint32_t>(mIoInfo.size());
    mIo.push_back({ base, end, device });
    std::sort(mIo.begin(), mIo.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    mIoInfo.push_back({ name, base, count, vector });
    if (vectorOut)
        *vectorOut = vector;
    return XERR_SUCCESS;
}

// Takes no lock, so it belongs before start, which copies the function; a later call does not
// change the running program.
void SimvmMachine::setGuestMain(SimvmGuestMain main) { mGuestMain = std::move(main); }

int SimvmMachine::start()
{
    if (mFd < 0)
        return XERR_INVAL;
    SimvmGuestMain main;
    {
        // Testing and setting mStarted under one lock lets a single caller through when start is
        // called twice; the other gets XERR_ALREADY.
        std::lock_guard lock(mRunMutex);
        if (mStarted)
            return XERR_ALREADY;
        mStarted = true;
        main = mGuestMain;
    }
    if (!main) {
        // No guest program: the machine idles until it is stopped.
        main = [](SimvmMachine& m) {
            // An empty set matches no vector, so this wait can end only with the machine stopping.
            SimvmVectorSet none;
            while (m.waitInterrupt(none, SIMVM_FOREVER, nullptr) != SimvmWait::Stopped) { }
            return 0;
        };
    }
    std::lock_guard lock(mRunMutex);
    // Counted before the thread exists and under the lock runGuest needs for its decrement, so the
    // count cannot drop before it has risen.
    ++mRunning;
    mThreads.emplace_back([this, main] { runGuest(main, true); });
    return XERR_SUCCESS;
}

int SimvmMachine::startGuestThread(SimvmGuestMain fn)
{
    std::lock_guard lock(mRunMutex);
    // No thread may join once the count has reached zero; otherwise it could reach zero a second
    // time and run the finished hook again.
    if (!mStarted || mRunning == 0 || stopRequested())
        return XERR_INVAL;
    ++mRunning;
    mThreads.emplace_back([this, fn = std::move(fn)] { runGuest(fn, false); });
    return XERR_SUCCESS;
}

void SimvmMachine::runGuest(const SimvmGuestMain& fn, bool isMain)
{
    // The program runs with no engine lock held. The result of a thread that is not the main one
    // is ignored.
    const int code = fn(*this);
    if (isMain) {
        {
            std::lock_guard lock(mRunMutex);
            // The first code set wins: after powerOff(3), a main that returns 0 still leaves 3 for
            // waitForFinish.
            if (!mExitSet) {
                mExitSet = true;
                mExitCode = code;
            }
        }
        // The guest's main program has ended: so has the machine.
        requestStop();
    }
    std::lock_guard lock(mRunMutex);
    // The hook runs with mRunMutex held, so calling powerOff, startGuestThread or waitForFinish
    // from it would deadlock.
    if (--mRunning == 0 && mFinishedHook)
        mFinishedHook();
    mRunCond.notify_all();
}

void SimvmMachine::setFinishedHook(std::function<void()> hook)
{
    std::lock_guard lock(mRunMutex);
    mFinishedHook = std::move(hook);
}

// Returns at once; the calling thread itself goes on until its program returns.
void SimvmMachine::powerOff(int code)
{
    {
        std::lock_guard lock(mRunMutex);
        if (!mExitSet) {
            mExitSet = true;
            mExitCode = code;
        }
    }
    requestStop();
}

// Only asks: a guest program that neither waits for interrupts nor checks stopRequested keeps
// running, and waitForFinish keeps waiting for it.
void SimvmMachine::requestStop()
{
    // waitInterrupt checks mStopping under this lock before it sleeps. Setting the flag without
    // the lock could fall between that check and the sleep, and the wake-up would be lost.
    std::lock_guard lock(mIrqMutex);
    mStopping.store(true, std::memory_order_release);
    // Ends the halt polls, which watch only this counter and not mStopping.
    mIrqSeq.fetch_add(1, std::memory_order_release);
    for (auto& sleeper : mIrqSleepers)
        sleeper->cond.notify_all();
}

// Must not be called on a guest thread: that thread is counted in mRunning, so the wait would
// never end.
int SimvmMachine::waitForFinish()
{
    std::vector<std::thread> threads;
    int code;
    {
        std::unique_lock lock(mRunMutex);
        mRunCond.wait(lock, [this] { return mStarted && mRunning == 0; });
        // Moving the threads out under the lock gives each of them to one caller, so two callers
        // never join the same thread. A later caller finds an empty list and gets the same code.
        threads.swap(mThreads);
        code = mExitCode;
    }
    for (std::thread& t : threads) {
        if (t.joinable())
            t.join();
    }
    return code;
}

// ---- interrupts --------------------------------------------------------------

void SimvmMachine::setLevel(uint32_t vector, bool level)
{
    if (vector >= SIMVM_VECTOR_COUNT)
        return;
    // Locals are destroyed in reverse order, so wake must be declared before the lock for its
    // destructor to notify after the unlock.
    IrqWake wake; // after the lock is let go
    std::lock_guard lock(mIrqMutex);
    // Only a real fall counts; lowering a line that is already low changes nothing.
    if (mLevel[vector] && !level)
        ++mLowered[vector];
    mLevel[vector] = level;
    // The rule for every vector: pending means level high or edges left. Lowering the line
    // therefore leaves the vector pending while it still holds an unconsumed edge.
    mPending[vector] = level || mEdges[vector] > 0;
    if (level) {
        mIrqSeq.fetch_add(1, std::memory_order_release);
        collectSleepers(vector, wake);
    }
}

void SimvmMachine::raiseEdge(uint32_t vector)
{
    if (vector >= SIMVM_VECTOR_COUNT)
        return;
    IrqWake wake; // after the lock is let go
    std::lock_guard lock(mIrqMutex);
    // Edges are counted, not merged: two raises before the guest looks satisfy two waits.
    ++mEdges[vector];
    mPending[vector] = true;
    mIrqSeq.fetch_add(1, std::memory_order_release);
    collectSleepers(vector, wake);
}

// Runs without mIrqMutex. The pointers stay good because sleepers are not freed before the machine
// is, and one notify is enough since a sleeper serves one thread at a time.
SimvmMachine::IrqWake::~IrqWake()
{
    for (size_t i = 0; i < count; ++i)
        conds[i]->notify_one();
}

void SimvmMachine::collectSleepers(uint32_t vector, IrqWake& wake)
{
    for (auto& s : mIrqSleepers) {
        if (!s->wanted || !(*s->wanted)[vector])
            continue;
        // Only the first raise since the sleeper was taken is stamped; later ones would make the
        // interrupt look later than it was.
        if (s->raised == std::chrono::steady_clock::time_point {})
            s->raised = std::chrono::steady_clock::now();
        if (wake.count < IrqWake::kMax)
            wake.conds[wake.count++] = &s->cond;
        else
            s->cond.notify_one();
    }
}

// Keeps a pointer to wanted, so the caller's set must live until the sleeper is freed. The list
// grows only when no sleeper is free, and each is allocated separately so that growth does not
// move a condition variable in use.
SimvmMachine::IrqSleeper* SimvmMachine::takeSleeper(const SimvmVectorSet& wanted)
{
    for (auto& s : mIrqSleepers) {
        if (!s->wanted) {
            s->wanted = &wanted;
            // Clears the stamp of the previous wait, which would otherwise distort this thread's
            // next halt poll.
            s->raised = {};
            return s.get();
        }
    }
    mIrqSleepers.push_back(std::make_unique<IrqSleeper>()); // raised: none yet
    mIrqSleepers.back()->wanted = &wanted;
    return mIrqSleepers.back().get();
}

void SimvmMachine::setPciLine(uint32_t slot, bool level)
{
    if (slot >= mPci.size()) {
        guestError("interrupt line of a missing PCI slot", slot, 0);
        return;
    }
    setLevel(SIMVM_PCI_VECTOR_BASE + slot, level);
}

void SimvmMachine::setIoLine(uint32_t index, bool level)
{
    if (index >= mIoInfo.size()) {
        guestError("interrupt line of a missing I/O range", index, 0);
        return;
    }
    setLevel(SIMVM_IO_VECTOR_BASE + index, level);
}

void SimvmMachine::sendMsi(uint64_t address, uint32_t data)
{
    // Dropping the low 20 bits accepts 0xFEE00000 to 0xFEEFFFFF. A message to 0xFEE01000 with data
    // 0x4041 raises vector 0x41.
    if ((address & ~0xFFFFFull) != SIMVM_MSI_ADDRESS) {
        guestError("MSI to an address outside the MSI window", address, data);
        return;
    }
    raiseEdge(data & 0xFF);
}

// Only looks; unlike waitInterrupt it consumes no edge.
bool SimvmMachine::vectorPending(uint32_t vector) const
{
    if (vector >= SIMVM_VECTOR_COUNT)
        return false;
    std::lock_guard lock(mIrqMutex);
    return mPending[vector];
}

uint64_t SimvmMachine::loweredCount(uint32_t vector) const
{
    if (vector >= SIMVM_VECTOR_COUNT)
        return 0;
    std::lock_guard lock(mIrqMutex);
    return mLowered[vector];
}

namespace {

// This thread's halt poll (see SIMVM_DEFAULT_HALT_POLL); a guest thread
// belongs to one machine.
thread_local int64_t tHaltPollNs = SIMVM_HALT_POLL_START.count();

// After a wait that fell asleep at asleep and was woken by an interrupt
// raised at raised (none: a time-out or a stop, at now).
void adaptHaltPoll(std::chrono::steady_clock::time_point asleep, std::chrono::steady_clock::time_point raised,
    int64_t limitNs)
{
    const auto came
        = raised == std::chrono::steady_clock::time_point {} ? std::chrono::steady_clock::now() : raised;
    // With a limit of 200000 ns and a poll of 160000, a raise 150 µs after falling asleep doubles
    // the poll, capped at 200000; one after 300 µs is late and cuts it to 140000.
    const bool late = std::chrono::duration_cast<std::chrono::nanoseconds>(came - asleep).count() > limitNs;
    tHaltPollNs = simvmNextHaltPoll(tHaltPollNs, late, limitNs);
}

} // namespace

std::chrono::nanoseconds SimvmMachine::threadHaltPoll() { return std::chrono::nanoseconds(tHaltPollNs); }

size_t SimvmMachine::sleepingThreads() const
{
    std::lock_guard lock(mIrqMutex);
    return static_cast<size_t>(
        std::count_if(mIrqSleepers.begin(), mIrqSleepers.end(), [](const auto& s) { return s->wanted; }));
}

SimvmWait SimvmMachine::waitInterrupt(
    const SimvmVectorSet& wanted, std::chrono::nanoseconds timeout, SimvmVectorSet* fired)
{
    // Handled apart because adding the largest duration to the current time would overflow.
    const bool forever = timeout == SIMVM_FOREVER;
    const auto deadline
        = forever ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + timeout;
    const int64_t pollLimit = mHaltPollNs.load(std::memory_order_relaxed);
    bool polled = false;
    std::chrono::steady_clock::time_point asleep {}; // when this wait first slept
    std::unique_lock lock(mIrqMutex);
    // The sleeper this wait took, freed (with the lock held) as it returns.
    struct Hold {
        IrqSleeper* s = nullptr;
        ~Hold()
        {
            if (s)
                s->wanted = nullptr;
        }
    } sleeper;
    for (;;) {
        const SimvmVectorSet hit = mPending & wanted;
        if (hit.any()) {
            // Takes one edge from each vector found. With two edges and a low level, one edge
            // stays, the vector remains pending and the next wait returns at once. A high level is
            // left as it is.
            for (uint32_t v = 0; v < SIMVM_VECTOR_COUNT; ++v) {
                if (hit[v] && mEdges[v] > 0) {
                    --mEdges[v];
                    mPending[v] = mLevel[v] || mEdges[v] > 0;
                }
            }
            if (fired)
                *fired = hit;
            // Only a wait that slept adapts the poll; one satisfied at once or by polling leaves
            // it alone. A set asleep also means sleeper.s is set.
            if (asleep != std::chrono::steady_clock::time_point {} && pollLimit > 0)
                adaptHaltPoll(asleep, sleeper.s->raised, pollLimit);
            return SimvmWait::Interrupt;
        }
        // Checked after the vectors, so a wanted vector that is pending still returns Interrupt
        // while the machine stops.
        if (mStopping.load(std::memory_order_relaxed))
            return SimvmWait::Stopped;
        if (!polled && timeout.count() > 0) {
            // Whatever the poll saw, look again under the lock: a raise may
            // have come after its last look, before this thread was listed as asleep.
            polled = true;
            pollForRaise(lock, deadline, std::min(tHaltPollNs, pollLimit));
            continue;
        }
        // Taken once per wait. Spurious wake-ups loop back with the same sleeper, and asleep keeps
        // the time of the first sleep.
        if (!sleeper.s) {
            sleeper.s = takeSleeper(wanted);
            asleep = std::chrono::steady_clock::now();
        }
        if (forever) {
            // No predicate is needed, since the loop checks vectors and stop again under the lock
            // after every wake-up. The same check catches a raise that arrives together with the
            // time-out, which is then returned as an interrupt.
            sleeper.s->cond.wait(lock);
        } else if (sleeper.s->cond.wait_until(lock, deadline) == std::cv_status::timeout
            && (mPending & wanted).none()) {
            if (pollLimit > 0)
                adaptHaltPoll(asleep, {}, pollLimit);
            return mStopping.load(std::memory_order_relaxed) ? SimvmWait::Stopped : SimvmWait::Timeout;
        }
    }
}

// Entered and left with the lock held, but released in between, so the caller must check its state
// again.
void SimvmMachine::pollForRaise(
    std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline, int64_t pollNs)
{
    if (pollNs <= 0)
        return;
    // Read under the same lock as the caller's check of mPending, so any raise after that check
    // changes the counter and ends the poll. The counter covers all vectors: an unwanted one also
    // ends the poll, and the caller then goes to sleep.
    const uint64_t seen = mIrqSeq.load(std::memory_order_relaxed);
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    const auto end = std::min(deadline, start + std::chrono::nanoseconds(pollNs));
    // Every 1024th step lets the scheduler run another thread: on a machine
    // with fewer processors than busy threads the raiser may be waiting for
    // this one's, and a poll that never lets go would run out waiting for it.
    for (uint32_t spin = 1; mIrqSeq.load(std::memory_order_acquire) == seen; ++spin) {
        __builtin_ia32_pause();
        if ((spin & 1023) == 0)
            std::this_thread::yield();
        // The clock is read only every 64th step to keep the loop cheap, so the poll may run
        // slightly past its end.
        if ((spin & 63) == 0 && std::chrono::steady_clock::now() >= end)
            break;
    }
    // The raise that ended the poll holds the lock for a moment more: wait
    // for it here rather than sleep on the mutex, which would cost the raising
    // thread a wake-up call as it lets go.
    for (uint32_t spin = 0; spin < kLockSpins && !lock.try_lock(); ++spin)
        __builtin_ia32_pause();
    if (!lock.owns_lock())
        lock.lock();
}

// ---- apertures ----------------------------------------------------------------

bool SimvmMachine::backing(uint64_t gpa, uint64_t length, uint64_t* fileOffset, uint8_t** host) const
{
    // RAM starts at file offset 0, so a guest-physical address in RAM is also its file offset.
    if (inside(gpa, length, 0, mRamSize)) {
        *fileOffset = gpa;
        *host = mRam + gpa;
        return true;
    }
    const MmioRange* r = findMmio(gpa);
    if (!r)
        return false;
    const Bar& bar = mPci[r->slot].bars[r->bar];
    // The whole range must lie in one shared BAR. A range running from one BAR into the next is
    // not backed, even if their addresses touch.
    if (bar.info.intercepted || !inside(gpa, length, bar.info.gpa, bar.info.size))
        return false;
    *fileOffset = bar.fileOffset + (gpa - bar.info.gpa);
    *host = bar.host + (gpa - bar.info.gpa);
    return true;
}

void* SimvmMachine::mapAperture(uint64_t gpa, uint64_t bytes)
{
    uint64_t offset = 0;
    uint8_t* view = nullptr;
    if (!backing(gpa, bytes, &offset, &view)) {
        guestError("aperture over unbacked guest memory", gpa, static_cast<uint32_t>(bytes));
        return nullptr;
    }
    std::lock_guard lock(mApertureMutex);
    // Checked under the lock that also covers the insertion, so concurrent callers cannot exceed
    // the bound together.
    if (mApertures.size() >= SIMVM_MAX_APERTURES) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: {} apertures live, refusing another at {:#x}", mApertures.size(), gpa);
        return nullptr;
    }
    // mmap takes only page-aligned offsets, so the mapping starts at the page below. For gpa
    // 0x1234 in RAM and 0x100 bytes, pageOffset is 0x234, one page is mapped from file offset
    // 0x1000, and the caller gets base + 0x234.
    const uint64_t pageOffset = offset & kPageMask;
    const size_t length = pageUp(pageOffset + bytes);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, mFd,
        static_cast<off_t>(offset - pageOffset));
    if (base == MAP_FAILED) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: aperture at {:#x} of {} bytes: {}", gpa, bytes, std::strerror(errno));
        return nullptr;
    }
    void* host = static_cast<uint8_t*>(base) + pageOffset;
    // Keyed by the address returned, not by the mapping's base. Each call makes a mapping of its
    // own, even for the same range, and each needs its own unmapAperture.
    mApertures[host] = { base, length };
    return host;
}

int SimvmMachine::unmapAperture(void* host)
{
    // Held across munmap and erase: the kernel may reuse the address at once, and a new aperture
    // there must not meet the old entry.
    std::lock_guard lock(mApertureMutex);
    auto it = mApertures.find(host);
    if (it == mApertures.end()) {
        XLOGE(XLOG_MOD_VMMGR, "simvm: no aperture at {}", host);
        return XERR_INVAL;
    }
    munmap(it->second.base, it->second.length);
    mApertures.erase(it);
    return XERR_SUCCESS;
}

size_t SimvmMachine::apertureCount() const
{
    std::lock_guard lock(mApertureMutex);
    return mApertures.size();
}

// ---- guest accesses -------------------------------------------------------------

void SimvmMachine::guestError(const char* what, uint64_t where, uint32_t length)
{
    XLOG_LIMITED(mGuestErrors, XLOG_MOD_VMMGR, XLOG_LEVEL_W, "simvm: guest error: {} ({:#x}, {})", what,
        where, length);
}

const SimvmMachine::MmioRange* SimvmMachine::findMmio(uint64_t gpa) const
{
    // Finds the first range that starts above gpa. Ranges do not overlap, so only the one before
    // it can hold gpa, and the end check rejects addresses in alignment gaps.
    auto it = std::upper_bound(
        mMmio.begin(), mMmio.end(), gpa, [](uint64_t a, const MmioRange& r) { return a < r.gpa; });
    if (it == mMmio.begin())
        return nullptr;
    --it;
    return gpa < it->end ? &*it : nullptr;
}

const SimvmMachine::IoRange* SimvmMachine::findIo(uint16_t port) const
{
    for (const IoRange& r : mIo) {
        if (port >= r.base && port < r.end)
            return &r;
    }
    return nullptr;
}

uint32_t SimvmMachine::pciConfigRead(uint32_t slot, uint32_t offset)
{
    if (slot >= mPci.size() || offset >= 256)
        return 0xFFFFFFFF;
    // Devices see dword offsets only: a read at 0x0E returns the dword at 0x0C, and picking out
    // the bytes is left to the caller.
    return mPci[slot].device->configRead(offset & ~3u);
}

void SimvmMachine::pciConfigWrite(uint32_t slot, uint32_t offset, uint32_t value)
{
    if (slot >= mPci.size() || offset >= 256) {
        guestError("configuration write to no function", offset, slot);
        return;
    }
    mPci[slot].device->configWrite(offset & ~3u, value);
}

int SimvmMachine::barRead(uint32_t slot, uint32_t bar, uint64_t offset, void* data, uint32_t length)
{
    if (slot >= mPci.size() || bar >= SIMVM_MAX_BARS || !mPci[slot].bars[bar].present) {
        // Failed reads fill the buffer with ones, so the caller never sees stale data even if it
        // ignores the result.
        std::memset(data, 0xFF, length);
        guestError("read of a missing BAR", bar, length);
        return XERR_NXIO;
    }
    const Bar& b = mPci[slot].bars[bar];
    if (!inside(offset, length, 0, b.info.size)) {
        std::memset(data, 0xFF, length);
        guestError("read outside a BAR", offset, length);
        return XERR_FAULT;
    }
    // Shared memory is copied directly and the device is not told of the access.
    if (!b.info.intercepted) {
        std::memcpy(data, b.host + offset, length);
        return XERR_SUCCESS;
    }
    return mPci[slot].device->mmioRead(bar, offset, static_cast<uint8_t*>(data), length);
}

int SimvmMachine::barWrite(uint32_t slot, uint32_t bar, uint64_t offset, const void* data, uint32_t length)
{
    if (slot >= mPci.size() || bar >= SIMVM_MAX_BARS || !mPci[slot].bars[bar].present) {
        guestError("write to a missing BAR", bar, length);
        return XERR_NXIO;
    }
    const Bar& b = mPci[slot].bars[bar];
    if (!inside(offset, length, 0, b.info.size)) {
        guestError("write outside a BAR", offset, length);
        return XERR_FAULT;
    }
    if (!b.info.intercepted) {
        std::memcpy(b.host + offset, data, length);
        return XERR_SUCCESS;
    }
    return mPci[slot].device->mmioWrite(bar, offset, static_cast<const uint8_t*>(data), length);
}

int SimvmMachine::access(uint64_t gpa, void* data, uint32_t length, bool write)
{
    uint64_t offset = 0;
    uint8_t* host = nullptr;
    // RAM and shared BARs are served here, so what reaches the lookup below is an intercepted BAR
    // or an error.
    if (backing(gpa, length, &offset, &host)) {
        if (write)
            std::memcpy(host, data, length);
        else
            std::memcpy(data, host, length);
        return XERR_SUCCESS;
    }
    const MmioRange* r = findMmio(gpa);
    // findMmio guarantees gpa < end, so the subtraction cannot wrap. An access that crosses the
    // end of its BAR is treated as unbacked as a whole.
    if (r && length > 0 && length <= r->end - gpa) {
        const uint64_t barOffset = gpa - r->gpa;
        return write ? barWrite(r->slot, r->bar, barOffset, data, length)
                     : barRead(r->slot, r->bar, barOffset, data, length);
    }
    if (!write)
        std::memset(data, 0xFF, length);
    guestError(write ? "write to unbacked guest-physical memory" : "read of unbacked guest-physical memory",
        gpa, length);
    return XERR_FAULT;
}

int SimvmMachine::mmioRead(uint64_t gpa, void* data, uint32_t length)
{
    return access(gpa, data, length, false);
}

int SimvmMachine::mmioWrite(uint64_t gpa, const void* data, uint32_t length)
{
    // The cast is sound because access only reads from data when write is true.
    return access(gpa, const_cast<void*>(data), length, true);
}

uint8_t* SimvmMachine::guestPointer(uint64_t gpa, uint64_t length)
{
    uint64_t offset = 0;
    uint8_t* host = nullptr;
    return backing(gpa, length, &offset, &host) ? host : nullptr;
}

int SimvmMachine::zeroGuest(uint64_t gpa, uint64_t length)
{
    uint64_t offset = 0;
    uint8_t* host = nullptr;
    if (!backing(gpa, length, &offset, &host))
        return XERR_FAULT;
    // Bytes up to the next page boundary, at most length; the outer remainder makes it 0 for an
    // aligned start. Offset 0x1F00 with length 0x2200 splits into 0x100 bytes, two whole pages and
    // a tail of 0x100.
    const uint64_t first = std::min(length, (SIMVM_PAGE_SIZE - offset % SIMVM_PAGE_SIZE) % SIMVM_PAGE_SIZE);
    const uint64_t pages = (length - first) / SIMVM_PAGE_SIZE * SIMVM_PAGE_SIZE;
    std::memset(host, 0, first);
    // Punching the hole in the file clears the pages for every mapping at once. If the call fails,
    // writing zeros gives the same contents but touches the pages.
    if (pages > 0
        && fallocate(mFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset + first),
               static_cast<off_t>(pages))
            != 0)
        std::memset(host + first, 0, pages);
    std::memset(host + first + pages, 0, length - first - pages);
    return 0;
}

int SimvmMachine::ioRead(uint16_t port, uint32_t* value, uint32_t size)
{
    if (size != 1 && size != 2 && size != 4) {
        *value = 0xFFFFFFFF;
        guestError("port read of a bad size", port, size);
        return XERR_INVAL;
    }
    const IoRange* r = findIo(port);
    // All ones in the width of the access: 0xFF for one byte, 0xFFFF for two. Four bytes are a
    // separate case because shifting a 32-bit value by 32 is undefined.
    if (!r) {
        *value = size == 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1;
        return XERR_NXIO;
    }
    return r->device->ioRead(port, value, size);
}

int SimvmMachine::ioWrite(uint16_t port, uint32_t value, uint32_t size)
{
    if (size != 1 && size != 2 && size != 4) {
        guestError("port write of a bad size", port, size);
        return XERR_INVAL;
    }
    const IoRange* r = findIo(port);
    // A write to an unclaimed port is dropped without a log line; only the result tells the
    // caller.
    if (!r)
        return XERR_NXIO;
    return r->device->ioWrite(port, value, size);
}
