#pragma once
// The graphics pipe's state, shared by the plain mode (HstHost.cpp) and the
// page-ring mode (HstHpp.cpp). Not for other modules.

#include "hst/Hst.h"
#include "renderer/HstSocketHost.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xlog.h"
#include "xpl/Xsched.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HstDevice;

class HstSocketHostImpl final : public HstSocketHost {
public:
    explicit HstSocketHostImpl(HstSocket* socket)
        : HstSocketHost(socket)
    {
    }
    int recv(int len, const void** out) override;
    int peek(int len, const void** out) override;
    int peekTimed(int len, const void** out, int64_t timeoutUs) override;
    int allocCopy(const void* data, int len) override;
    int recvCopy(void* dst, int len) override;
    int flush() override;
    void* alloc(int len) override;
    int close() override;
    void releaseRecvBuffer() override;
    void releaseSendBuffer() override;
    int handshake() override;
    const char* getInfo() override;
    int getStats(uint64_t* sent, uint64_t* received, uint64_t* doorbells) override;
};

// One open channel. Fields without a note belong to the stream's user (the
// renderer thread that drives the stream).
class HstSocket {
public:
    explicit HstSocket(HstDevice& device_, int cid_, uint8_t* slot_, int slotSize_)
        : device(device_)
        , slot(slot_)
        , slotSize(slotSize_)
        , cid(cid_)
        , host(this)
    {
    }

    HstDevice& device; // the device whose channel this is

    // Sending: the bytes allocated since the last flush (plain mode), or the
    // outgoing bytes when they do not fit the ring (page-ring mode).
    int txLength = 0;
    int txCapacity = 0;
    uint8_t* txBuffer = nullptr;
    // Receiving: the bytes held are [rxOff, rxEnd) of rxBuffer. In the plain
    // mode the doorbell appends at rxEnd while there is room, so rxEnd,
    // rxCapacity and rxBuffer change only under mutex there; rxOff is the
    // stream's.
    int rxEnd = 0;
    int rxOff = 0;
    int rxCapacity = 0;
    uint8_t* rxBuffer = nullptr;
    // The guest's identification from the handshake, always zero-terminated.
    char info[256] = {};

    uint8_t* const slot;
    const int slotSize;
    // Page-ring mode: set by the handshake before the guest may use it.
    uint8_t* pageArea = nullptr;
    int pageCount = 0;
    std::atomic<bool> hpp { false };

    // Hand-over from the register thread (data and close commands).
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false; // under mutex
    // Page-ring mode, under mutex: the stream sleeps for the guest's next
    // message (hppGuestNews); a doorbell that brings no news leaves it asleep.
    bool hppWantsPages = false;
    int guestLength = 0; // under mutex: the length of the last data command
    int32_t* lengthWord = nullptr; // under mutex: its control-entry length word
    // Bumped under mutex at every change a stream waits for (plain mode:
    // bytes taken, a turn handed back to the host, the last of the output
    // delivered; both: the end), so that a waiter may spin on it before it
    // sleeps.
    std::atomic<uint32_t> version { 0 };
    // The processor of the guest's thread at its last data command (the
    // doorbell records it): the stream's waits for the guest spin only on
    // another one.
    XschedCpu guestCpu;

    // Plain mode: whose turn it is, under mutex. The doorbell of a data
    // command takes the guest's bytes and, once the handshake is over, hands
    // the next turn back at once; the stream raises a turn only when it
    // needs one and the guest does not hold the slot.
    bool streaming = false; // the handshake is over (plain mode)
    bool guestHolds = false; // a turn was raised and not yet answered
    int slotLength = -1; // the host holds the slot with this many guest bytes not yet taken
    bool readTurn = false; // the host holds the slot empty: the guest waits for output
    bool streamWaits = false; // the stream waits for bytes with nothing to send
    // Output flushed and not yet delivered: [outOff, outLength) of txBuffer,
    // a slot's worth at each read turn.
    int outOff = 0;
    int outLength = 0;

    const int cid;
    void (*closeNotify)(int cid) = nullptr; // set by nothing in this program
    int raised = 0; // page-ring mode: an interrupt is out (stream thread)
    int turnLength = 0; // guestLength as the last wait took it (stream thread)
    // The channel is over: the guest closed it, broke the protocol, or the
    // machine went away. Every stream operation then returns 104.
    std::atomic<int> closed { 0 };
    std::atomic<int> guestClosed { 0 }; // the guest's side is gone
    std::atomic<int> hostClosed { 0 }; // the stream's user has closed it
    // References: the device's channel table and the stream's user; the
    // socket is freed when both are gone.
    std::atomic<int> hppRefs { 2 };
    bool hppFirst = false; // the next page-ring read spins longer

    HstSocketHostImpl host;
};

// The graphics pipe: one object a process (the record's callbacks reach it
// through the C entry points). The fields below the public functions are
// shared with the streams' code (HstHost.cpp, HstHpp.cpp).
class HstDevice final : public VmmgrPciDevice {
public:
    HstDevice();

    void libInit(VmmgrMachine& machine)
    {
        {
            std::lock_guard lock(mutex);
            noRenderer = false;
        }
        realize(machine);
    }
    void setShmemAddress(uint32_t regionNumber, void** slot);
    HstTimings timings();
    void setTimings(const HstTimings& timings);
    int liveStreams();

    // Raises the interrupt for the socket's channel once the guest has
    // acknowledged the previous one; 104 once the device stops.
    int raise(HstSocket* s);
    // Raises the interrupt for cid now, or, while the guest has not yet
    // acknowledged the previous one, right after that acknowledge: never
    // blocks, so that a doorbell may raise. 104 once the device stops.
    int raiseSoon(int cid);
    // raiseSoon's first half: claims the interrupt for cid (*claimed) or
    // puts it off as raiseSoon does; the caller then raises the line with
    // raiseClaimed, at once and without blocking.
    int claimSoon(int cid, bool* claimed);
    void raiseClaimed();
    // Forgets a raise that raiseSoon put off for cid.
    void dropOwed(int cid);
    // Frees the socket once the table and the stream's user have both let go.
    void releaseSocket(HstSocket* s);

    // Interrupts: one outstanding at a time.
    std::mutex mutex;
    std::condition_variable condition;
    int interruptPending = 0; // under mutex
    // Raises claimed under mutex whose line is not up yet (see claimLocked).
    std::atomic<int> raising { 0 };
    bool stopping = false; // under mutex: teardown or a reset has begun
    std::vector<int> owed; // under mutex: cids raiseSoon put off, oldest first
    bool noRenderer = false; // under mutex: no renderer will come (hstEndRendererWaits)

    // The channel table, guarded by tableMutex, as are slotUsers (live
    // sockets on each cid, open or closed by the guest only) and the
    // mapping of the areas.
    std::mutex tableMutex;
    HstSocket* sockets[HST_CHANNELS] = {};
    int slotUsers[HST_CHANNELS] = {};
    // Guest memory: the control area and each cid's slot, apertures the
    // guest gives (Hyper-V) or pieces of regions 1 and 2 (the runtime).
    // Mapped by the register threads under tableMutex, read by the streams
    // (which copy their slot at open). Words are loaded and stored
    // atomically: every area is 4-byte aligned.
    VmmgrGuestArea control { "control area", HST_CONTROL_SIZE, 4 };
    std::vector<std::unique_ptr<VmmgrGuestArea>> slots;
    // Regions 1 and 2 where a hypervisor maps them as BARs.
    VmmgrGuestArea region1 { "region 1", HST_REGION1_SIZE, 4096 };
    VmmgrGuestArea region2 { "region 2", HST_REGION2_SIZE, 4096 };

    std::atomic<uint64_t> bytesSent { 0 };
    std::atomic<uint64_t> bytesReceived { 0 };
    std::atomic<uint64_t> doorbells { 0 };

    // Sockets not yet freed; a reset and teardown wait for them.
    std::mutex liveMutex;
    std::condition_variable liveCondition;
    int live = 0; // under liveMutex

protected:
    int writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t value) override;
    void logRefused(const VmmgrAccess& access) override;
    void onReset() override { endStreams(false); }
    void onTeardown() override { endStreams(true); }

private:
    int doorbell(int32_t cid);
    int openChannel(int cid, uint8_t* entry);
    void closeChannel(int cid, uint8_t* entry);
    void dataCommand(int cid, uint8_t* entry);
    void interruptAck(int32_t cid);
    // Raises for cid; mutex held, no interrupt pending.
    void raiseLocked(int cid);
    // Claims the interrupt for cid (mutex held, no interrupt pending); the
    // caller raises the line with raiseClaimed once it has let go of mutex,
    // so that the guest's interrupt thread, which the raise wakes and which
    // acknowledges at once, does not find mutex still held and sleep on it.
    void claimLocked(int cid);
    // Waits (up to rendererLimit) for the renderer to be ready for streams;
    // Ended when no renderer will come (a stop, hstEndRendererWaits).
    enum class RendererWait { Ready, Ended, TimedOut };
    RendererWait waitForRenderer();
    bool anySocketLive();
    int mapControl(uint64_t gpa);
    int mapSlot(uint64_t gpa, bool big);
    // Ends every stream as if its guest had closed it and waits (up to
    // teardownWait) for the renderer to close them; memory still in use then
    // stays mapped. The device then stays stopped (teardown) or serves again.
    void endStreams(bool stayStopped);

    std::mutex mTimingsMutex;
    HstTimings mTimings;
};

// A guest error met on a channel's stream.
#define HST_GUEST_ERROR(s, ...) (s)->device.guestError(XLOG_LEVEL_E, __VA_ARGS__)

// Shared by both modes.
int hstRaiseInterruptAcked(HstSocket* s);
// Sleeps until the guest's next data command (or the end), at most
// timeoutUs when that is not negative; wantsPages (page-ring mode): only a
// command that brings news wakes it (see HstSocket::hppWantsPages).
int hstWaitGuest(HstSocket* s, int64_t timeoutUs, bool wantsPages = false);
// Ends the channel after the guest broke the protocol.
void hstBreakChannel(HstSocket* s);
// The receive buffer, on the stream's thread (and under s->mutex in the plain
// mode): hstRxCompact moves the held bytes to its start, hstRxGrow makes it
// capacity bytes long with its contents kept (false when memory runs out).
void hstRxCompact(HstSocket* s);
bool hstRxGrow(HstSocket* s, int64_t capacity);

// The page-ring mode.
void* hppAppend(HstSocket* s, int len);
int hppFlush(HstSocket* s);
int hppRead(HstSocket* s, int len, const void** out);
int hppRecv(HstSocket* s, int len, const void** out);
bool hppPipeLock(HstSocket* s);
void hppPipeUnlock(HstSocket* s);
// The guest has published pages the host has not read, or it waits for the
// host (for room or for data): what a stream asleep for the guest's next
// message wakes for.
bool hppGuestNews(HstSocket* s);

// A busy-wait step that lets the other processor (and, now and then, the
// scheduler) run.
inline void hstSpinPause(uint32_t iteration)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if ((iteration & 1023) == 1023)
        std::this_thread::yield();
}

// How long a stream's wait spins before it sleeps until the guest's next
// command wakes it. The other side answers within this at rest, with the
// spin's yields handing it the processor when the pipe's threads outnumber
// the free ones; under load a longer spin holds a processor that the side it
// waits for needs, and a yield hands it to a thread that runs long, so the
// spin learns to stop yielding there (XschedSpin) and the wait sleeps, to be
// woken ahead of the threads that run long (see HST_STREAM_SLICE_US).
inline constexpr int64_t HST_SPIN_NS = 50000;
// The slice a stream's thread asks for (xschedRequestSlice): it mostly waits
// for the guest and answers at once, and a woken thread that has to wait for
// a busy thread's slice of a few milliseconds to end turns a round trip of
// tens of microseconds into milliseconds.
inline constexpr int64_t HST_STREAM_SLICE_US = 100;

// A stream's wait for its guest: it spins HST_SPIN_NS unless told
// otherwise, and not on the processor of the guest's thread.
class HstSpin : public XschedSpin {
public:
    explicit HstSpin(HstSocket* s, int64_t budgetNs = HST_SPIN_NS)
        : XschedSpin(budgetNs, &s->guestCpu)
    {
    }
};
