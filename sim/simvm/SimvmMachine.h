#pragma once
// The simulated machine: one engine under both hypervisor stand-ins and the
// device tests.
//
// Guest-physical address space:
//   [0, ramSize)                  guest RAM (a sparse memfd, shared mappings)
//   [SIMVM_MMIO_BASE, ...)        PCI memory BARs, assigned at addPci like
//                                 firmware would, each aligned to its size
// I/O ports 0 to 0xFFFF in ranges claimed with addIo.
//
// Interrupts reach the guest as 256 vectors. A vector is pending while its
// level is high or while it holds unconsumed edges (MSI, software). PCI slot s
// owns the level line SIMVM_PCI_VECTOR_BASE + s, I/O range k the line
// SIMVM_IO_VECTOR_BASE + k; an MSI's vector is the low 8 bits of its data.
//
// Threads:
// - building (init, addPci, addIo, setGuestMain, start): one thread, before start;
// - guest threads (setGuestMain, startGuestThread) make the guest's accesses:
//   a register access runs the device's callback on the calling guest thread,
//   a plain function call with no lock of the engine held;
// - host side (setLevel, raiseEdge, sendMsi, the apertures, requestStop,
//   waitForFinish): any thread.

#include "xpl/XlogThin.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

inline constexpr uint64_t SIMVM_PAGE_SIZE = 4096;
inline constexpr uint64_t SIMVM_MMIO_BASE = 1ull << 40;
inline constexpr uint64_t SIMVM_MAX_RAM = 64ull << 30;
inline constexpr uint32_t SIMVM_VECTOR_COUNT = 256;
inline constexpr uint32_t SIMVM_IO_VECTOR_BASE = 16;
inline constexpr uint32_t SIMVM_MAX_IO = 16;
inline constexpr uint32_t SIMVM_PCI_VECTOR_BASE = 32;
inline constexpr uint32_t SIMVM_MAX_PCI = 32;
inline constexpr uint32_t SIMVM_MAX_BARS = 6;
// MSI messages go to this 1 MiB window, as on x86.
inline constexpr uint64_t SIMVM_MSI_ADDRESS = 0xFEE00000;
// Live apertures at once; a guest that makes a device map without end meets
// this bound instead of exhausting the process.
inline constexpr size_t SIMVM_MAX_APERTURES = 1024;
// How long a guest thread about to wait for an interrupt polls for one
// before it sleeps (as a hypervisor's halt polling does): an interrupt that
// comes soon is taken without a thread wake-up. Each thread's poll adapts
// between the start and the machine's limit (the default below), by
// simvmNextHaltPoll after each wait that slept.
inline constexpr std::chrono::nanoseconds SIMVM_DEFAULT_HALT_POLL { 200000 };
inline constexpr std::chrono::nanoseconds SIMVM_HALT_POLL_START { 20000 };

// A thread's next halt poll after a wait that polled for poll and then slept.
// late: the interrupt that ended the sleep was raised more than the limit
// after the thread fell asleep (or none came), so a longer poll would not
// have caught it. An interrupt within the limit doubles the poll, up to the
// limit; a late one takes an eighth off, down to the start. Under load some
// interrupts come late only because their raiser waited for a processor; a
// poll that shrinks slowly stays long while most interrupts still come soon,
// and shrinks to the start only for a thread whose interrupts keep coming late
// (one that waits for seldom events). Every user of halt polling (the
// machine's waits, the benchmarks' baselines) adapts with this one rule.
constexpr int64_t simvmNextHaltPoll(int64_t pollNs, bool late, int64_t limitNs)
{
    const int64_t start = SIMVM_HALT_POLL_START.count();
    if (!late)
        return std::min(limitNs, std::max(start, 2 * pollNs));
    return std::max(start, pollNs - pollNs / 8);
}

// A wait with this time-out never times out.
inline constexpr std::chrono::nanoseconds SIMVM_FOREVER = std::chrono::nanoseconds::max();

using SimvmVectorSet = std::bitset<SIMVM_VECTOR_COUNT>;

enum class SimvmWait {
    Interrupt, // a wanted vector is pending
    Timeout,
    Stopped, // the machine is stopping
};

// A PCI function as the engine sees it; implemented by whoever emulates it.
// Callbacks return 0 for success, else an XERR code that the access returns.
class SimvmPciDevice {
public:
    virtual ~SimvmPciDevice() = default;
    // Configuration space, dword-aligned offset below 256.
    virtual uint32_t configRead(uint32_t offset) = 0;
    virtual void configWrite(uint32_t offset, uint32_t value) = 0;
    // An access to an intercepted BAR, checked to lie inside it.
    virtual int mmioRead(uint32_t bar, uint64_t offset, uint8_t* data, uint32_t length) = 0;
    virtual int mmioWrite(uint32_t bar, uint64_t offset, const uint8_t* data, uint32_t length) = 0;
    // A shared-memory BAR has been mapped at host (during addPci).
    virtual void barMapped(uint32_t /*bar*/, uint8_t* /*host*/) { }
};

// An I/O port range as the engine sees it.
class SimvmIoDevice {
public:
    virtual ~SimvmIoDevice() = default;
    virtual int ioRead(uint16_t port, uint32_t* value, uint32_t size) = 0;
    virtual int ioWrite(uint16_t port, uint32_t value, uint32_t size) = 0;
};

struct SimvmBarSpec {
    uint32_t number = 0; // 0 to 5
    bool intercepted = true; // registers (callbacks) or shared memory
    uint64_t size = 0; // bytes; the BAR takes whole pages
};

struct SimvmBarInfo {
    uint32_t number = 0;
    bool intercepted = true;
    uint64_t gpa = 0; // guest-physical address
    uint64_t size = 0; // whole pages
};

// What the guest learns of a PCI function at enumeration (the engine's
// firmware table); read-only from start on.
struct SimvmPciInfo {
    uint32_t slot = 0;
    std::string name;
    uint32_t vector = 0; // its level line
    std::vector<SimvmBarInfo> bars; // in number order
    const SimvmBarInfo* bar(uint32_t number) const;
};

struct SimvmIoInfo {
    std::string name;
    uint16_t base = 0;
    uint32_t count = 0;
    uint32_t vector = 0; // its level line
};

class SimvmMachine;

// A guest program: runs on a guest thread; its result ends the machine.
using SimvmGuestMain = std::function<int(SimvmMachine&)>;

class SimvmMachine {
public:
    SimvmMachine();
    // Stops the guest, joins its threads and releases the memory.
    ~SimvmMachine();
    SimvmMachine(const SimvmMachine&) = delete;
    SimvmMachine& operator=(const SimvmMachine&) = delete;

    // ---- building, before start ------------------------------------------
    // Guest RAM of ramBytes (a whole number of pages, at most SIMVM_MAX_RAM).
    // XERR_INVAL, XERR_ALREADY (twice), or the system's error.
    int init(uint64_t ramBytes);
    // A PCI function with its BARs (numbers unique, below 6, sizes non-zero).
    // Shared-memory BARs are allocated here and reported through barMapped.
    int addPci(const std::string& name, SimvmPciDevice* device, const std::vector<SimvmBarSpec>& bars,
        uint32_t* slotOut = nullptr);
    // An I/O port range [base, base + count); overlaps give XERR_BUSY.
    int addIo(const std::string& name, uint16_t base, uint32_t count, SimvmIoDevice* device,
        uint32_t* vectorOut = nullptr);
    // The guest program run by start; without one the machine idles until stopped.
    void setGuestMain(SimvmGuestMain main);
    // Starts the guest's first thread. XERR_ALREADY when started, XERR_INVAL before init.
    int start();

    // ---- host side, any thread --------------------------------------------
    void setLevel(uint32_t vector, bool level);
    void raiseEdge(uint32_t vector);
    void setPciLine(uint32_t slot, bool level);
    void setIoLine(uint32_t index, bool level);
    // An MSI write: address in the MSI window, vector = data & 0xFF; anything
    // else is dropped and logged.
    void sendMsi(uint64_t address, uint32_t data);
    // A host mapping of the guest-physical range [gpa, gpa + bytes) in RAM or a
    // shared-memory BAR: its own mapping of the same memory, so writes through
    // either are seen by the other. null when the range is not backed, empty,
    // or too many apertures are live.
    void* mapAperture(uint64_t gpa, uint64_t bytes);
    // XERR_INVAL for an address mapAperture did not return.
    int unmapAperture(void* host);
    size_t apertureCount() const;
    // Every guest wait returns Stopped from now on; the guest threads end.
    void requestStop();
    bool stopRequested() const { return mStopping.load(std::memory_order_acquire); }
    // Blocks until every guest thread has ended (after start) and returns the
    // end code: the guest's powerOff code, else its main's result.
    int waitForFinish();
    bool started() const { return mStarted; }
    // Called once, on the last guest thread as it ends (before waitForFinish
    // returns); it must not call back into the machine's run state.
    void setFinishedHook(std::function<void()> hook);

    // ---- guest side --------------------------------------------------------
    uint64_t ramSize() const { return mRamSize; }
    const std::vector<SimvmPciInfo>& pciFunctions() const { return mPciInfo; }
    const std::vector<SimvmIoInfo>& ioRanges() const { return mIoInfo; }
    // Configuration space; 0xFFFFFFFF where no function or beyond 256 bytes.
    uint32_t pciConfigRead(uint32_t slot, uint32_t offset);
    void pciConfigWrite(uint32_t slot, uint32_t offset, uint32_t value);
    // An access to BAR bar of slot, the fast path of a driver that knows its
    // BAR. XERR_NXIO for no such BAR, XERR_FAULT outside it.
    int barRead(uint32_t slot, uint32_t bar, uint64_t offset, void* data, uint32_t length);
    int barWrite(uint32_t slot, uint32_t bar, uint64_t offset, const void* data, uint32_t length);
    // An access by guest-physical address (RAM, shared or intercepted BAR).
    // Unbacked: reads give all ones, writes are dropped, XERR_FAULT.
    int mmioRead(uint64_t gpa, void* data, uint32_t length);
    int mmioWrite(uint64_t gpa, const void* data, uint32_t length);
    // Port I/O of 1, 2 or 4 bytes; an unclaimed port reads all ones (XERR_NXIO).
    int ioRead(uint16_t port, uint32_t* value, uint32_t size);
    int ioWrite(uint16_t port, uint32_t value, uint32_t size);
    // The host view of [gpa, gpa + length) in RAM or a shared BAR; null otherwise.
    uint8_t* guestPointer(uint64_t gpa, uint64_t length);
    // Zeroes [gpa, gpa + length) of RAM or a shared BAR, as a power-on finds
    // it: whole pages go back to the sparse file (a page nobody touched costs
    // nothing to clear), the parts of pages at the ends are written. Every
    // view of those pages (the apertures too) reads zeros. XERR_FAULT for
    // memory that is not backed.
    int zeroGuest(uint64_t gpa, uint64_t length);
    // Waits until a vector of wanted is pending. On Interrupt, fired holds
    // every wanted pending vector, and one edge of each was consumed (a level
    // stays until lowered).
    SimvmWait waitInterrupt(
        const SimvmVectorSet& wanted, std::chrono::nanoseconds timeout, SimvmVectorSet* fired);
    bool vectorPending(uint32_t vector) const;
    // The limit of the halt polling of the guest's waits; 0 turns it off. Any thread.
    void setHaltPoll(std::chrono::nanoseconds poll)
    {
        mHaltPollNs.store(poll.count(), std::memory_order_relaxed);
    }
    // The calling thread's halt poll now (it adapts, see SIMVM_DEFAULT_HALT_POLL).
    static std::chrono::nanoseconds threadHaltPoll();
    // Threads asleep in waitInterrupt now.
    size_t sleepingThreads() const;
    // How often the level of vector has gone from high to low.
    uint64_t loweredCount(uint32_t vector) const;
    // A further guest thread (a second processor); ends with the machine.
    int startGuestThread(SimvmGuestMain fn);
    // The guest ends the machine with code.
    void powerOff(int code);

private:
    struct Bar {
        SimvmBarInfo info;
        uint8_t* host = nullptr; // shared memory
        uint64_t fileOffset = 0; // shared memory
        bool present = false;
    };
    struct Pci {
        SimvmPciDevice* device = nullptr;
        Bar bars[SIMVM_MAX_BARS];
    };
    struct MmioRange {
        uint64_t gpa, end;
        uint32_t slot, bar;
    };
    struct IoRange {
        uint32_t base, end; // [base, end)
        SimvmIoDevice* device;
    };
    struct Aperture {
        void* base;
        size_t length;
    };

    const MmioRange* findMmio(uint64_t gpa) const;
    const IoRange* findIo(uint16_t port) const;
    // File offset of [gpa, gpa + length) when RAM or shared memory backs it.
    bool backing(uint64_t gpa, uint64_t length, uint64_t* fileOffset, uint8_t** host) const;
    int access(uint64_t gpa, void* data, uint32_t length, bool write);
    void runGuest(const SimvmGuestMain& fn, bool isMain);
    void guestError(const char* what, uint64_t where, uint32_t length);
    // Polls (unlocked) until something is raised or the poll time is over.
    void pollForRaise(
        std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline, int64_t pollNs);

    // Memory.
    int mFd = -1;
    uint8_t* mRam = nullptr;
    uint64_t mRamSize = 0;
    uint64_t mFileSize = 0;
    uint64_t mNextMmio = SIMVM_MMIO_BASE;
    std::vector<Pci> mPci;
    std::vector<SimvmPciInfo> mPciInfo;
    std::vector<MmioRange> mMmio; // sorted by gpa
    std::vector<IoRange> mIo; // sorted by base
    std::vector<SimvmIoInfo> mIoInfo;
    mutable std::mutex mApertureMutex;
    std::unordered_map<void*, Aperture> mApertures;
    XlogLimit mGuestErrors; // the guest's bad accesses: counted, their lines thinned

    // A guest thread's place to sleep in waitInterrupt, kept as long as the
    // machine and reused by later waits. A raise wakes only the sleepers that
    // want its vector (one device's interrupts do not wake every guest
    // thread), and wakes them after it has let go of mIrqMutex, so that a
    // woken thread does not find the lock still held and sleep on it: a
    // sleeper outlives any wait, so a late wake-up is at worst spurious.
    struct IrqSleeper {
        const SimvmVectorSet* wanted = nullptr; // null: free
        std::condition_variable cond;
        // When the first raise for it came since it was taken (its halt poll
        // adapts to when the interrupt came, not to when the thread ran again).
        std::chrono::steady_clock::time_point raised {};
    };
    // The sleepers a raise wakes once mIrqMutex is let go.
    struct IrqWake {
        static constexpr size_t kMax = 8;
        std::condition_variable* conds[kMax] = {};
        size_t count = 0;
        ~IrqWake();
    };
    // Collects the sleepers that want vector into wake (beyond its room they
    // are woken at once). mIrqMutex held.
    void collectSleepers(uint32_t vector, IrqWake& wake);
    // A free sleeper for wanted. mIrqMutex held.
    IrqSleeper* takeSleeper(const SimvmVectorSet& wanted);

    // Interrupts, guarded by mIrqMutex; mIrqSeq counts every change.
    mutable std::mutex mIrqMutex;
    std::vector<std::unique_ptr<IrqSleeper>> mIrqSleepers;
    uint8_t mLevel[SIMVM_VECTOR_COUNT] = {};
    uint64_t mEdges[SIMVM_VECTOR_COUNT] = {};
    uint64_t mLowered[SIMVM_VECTOR_COUNT] = {};
    SimvmVectorSet mPending;
    std::atomic<uint64_t> mIrqSeq { 0 }; // bumped on every raise and on stop
    std::atomic<int64_t> mHaltPollNs { SIMVM_DEFAULT_HALT_POLL.count() };
    std::atomic<bool> mStopping { false };

    // Guest threads, guarded by mRunMutex.
    SimvmGuestMain mGuestMain;
    std::function<void()> mFinishedHook;
    std::mutex mRunMutex;
    std::condition_variable mRunCond;
    std::vector<std::thread> mThreads;
    int mRunning = 0;
    bool mStarted = false;
    bool mExitSet = false;
    int mExitCode = 0;
};
