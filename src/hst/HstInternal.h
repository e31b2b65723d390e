#pragma once
// The graphics pipe's state, shared by the plain mode (HstHost.cpp) and the
// page-ring mode (HstHpp.cpp). Not for other modules.

#include "hst/Hst.h"
#include "hst/HstSocketHost.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
    explicit HstSocket(int cid_, uint8_t* slot_, int slotSize_)
        : slot(slot_)
        , slotSize(slotSize_)
        , cid(cid_)
        , host(this)
    {
    }

    // Sending: bytes placed in the slot since the last flush (plain mode), or
    // the outgoing bytes when they do not fit the slot or the ring.
    int txFill = 0;
    int txLength = 0;
    int txCapacity = 0;
    uint8_t* txBuffer = nullptr;
    // Receiving: the bytes held are [rxOff, rxEnd), in the slot or (plain
    // mode, rxInBuffer) in rxBuffer; the page-ring mode holds them in rxBuffer.
    int rxEnd = 0;
    int rxOff = 0;
    int rxCapacity = 0;
    uint8_t* rxBuffer = nullptr;
    bool rxInBuffer = false;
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
    int guestLength = 0; // under mutex: the length of the last data command
    int32_t* lengthWord = nullptr; // under mutex: its control-entry length word

    const int cid;
    void (*closeNotify)(int cid) = nullptr; // set by nothing in this program
    int raised = 0; // the guest holds the slot (stream thread)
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

struct HstDevice {
    int64_t deviceIndex = -1;
    VmmgrMachine* machine = nullptr;
    uint64_t region1Size = 0;
    uint64_t region2Size = 0;

    // Interrupts: one outstanding at a time.
    std::mutex mutex;
    std::condition_variable condition;
    int interruptPending = 0; // under mutex
    bool stopping = false; // under mutex: teardown has begun

    // The channel table, guarded by tableMutex, as are slotUsers (live
    // sockets on each cid, open or closed by the guest only) and the
    // aperture flags.
    std::mutex tableMutex;
    HstSocket* sockets[HST_CHANNELS] = {};
    int slotUsers[HST_CHANNELS] = {};
    bool slotIsAperture[HST_CHANNELS] = {};
    bool controlIsAperture = false;
    // Guest memory: written by the register threads under tableMutex, read
    // by the streams (which copy their slot at open).
    std::atomic<uint8_t*> slots[HST_CHANNELS] = {};
    std::atomic<uint8_t*> control { nullptr };
    // The host addresses of regions 1 and 2 where a hypervisor maps them.
    void* regionHost[2] = {};

    std::atomic<uint64_t> bytesSent { 0 };
    std::atomic<uint64_t> bytesReceived { 0 };
    std::atomic<uint64_t> doorbells { 0 };

    // Sockets not yet freed; teardown waits for them.
    std::mutex liveMutex;
    std::condition_variable liveCondition;
    int live = 0; // under liveMutex
};

HstDevice& hstDevice();

// Whether a guest error may be logged (the first ones, then one in 1024).
bool hstGuestErrorAllowed();
#define HST_GUEST_ERROR(...)                                                                                 \
    do {                                                                                                     \
        if (hstGuestErrorAllowed())                                                                          \
            XLOGE(XLOG_MOD_HST, __VA_ARGS__);                                                                \
    } while (0)

// Shared by both modes.
int hstRaiseInterruptAcked(HstSocket* s);
int hstWaitGuest(HstSocket* s, int64_t timeoutUs);
// Ends the channel after the guest broke the protocol.
void hstBreakChannel(HstSocket* s);

// The page-ring mode.
void* hppAppend(HstSocket* s, int len);
int hppFlush(HstSocket* s);
int hppRead(HstSocket* s, int len, const void** out);
int hppRecv(HstSocket* s, int len, const void** out);
bool hppPipeLock(HstSocket* s);
void hppPipeUnlock(HstSocket* s);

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
