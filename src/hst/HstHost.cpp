// The graphics pipe: device record, registers, channels, interrupts and the
// plain slot mode. The page-ring mode is in HstHpp.cpp.
#include "hst/HstInternal.h"

#include "gr/Gr.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xsched.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Receive buffers hold at most one largest transfer and one big slot.
constexpr int64_t kRxCap = int64_t { HST_MAX_TRANSFER } + HST_BIG_SLOT;
// A receive buffer starts at a slot (or what a read asks). Each time the
// guest runs ahead of the stream, so that a doorbell finds no room and the
// guest must wait for the stream, it doubles, up to a slot beyond 1 MiB (or
// beyond a slot, for the big slots).
constexpr int64_t aheadCapacity(int slotSize) { return std::max<int64_t>(slotSize, 1 << 20) + slotSize; }
// Spins of the close rendezvous before it sleeps between checks.
constexpr int kCloseSpins = 100000;

// Doorbell and InterruptAck take a 32-bit cid, the three addresses 64 bits;
// nothing is readable.
constexpr VmmgrRegister kRegisters[] = {
    { "Doorbell", HST_REG_DOORBELL, 0, VMMGR_W4 },
    { "InterruptAck", HST_REG_INTERRUPT_ACK, 0, VMMGR_W4 },
    { "ControlAddress", HST_REG_CONTROL_ADDRESS, 0, VMMGR_W8 },
    { "SmallSlotAddress", HST_REG_SMALL_SLOT_ADDRESS, 0, VMMGR_W8 },
    { "BigSlotAddress", HST_REG_BIG_SLOT_ADDRESS, 0, VMMGR_W8 },
};

int32_t loadWord(const uint8_t* p)
{
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(const_cast<uint8_t*>(p)))
        .load(std::memory_order_acquire);
}

void storeWord(uint8_t* p, int32_t v)
{
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(p)).store(v, std::memory_order_release);
}

uint8_t* entryOf(uint8_t* control, int cid) { return control + static_cast<size_t>(cid) * HST_ENTRY_SIZE; }

int slotSizeOf(int cid) { return cid < HST_SMALL_CHANNELS ? HST_SMALL_SLOT : HST_BIG_SLOT; }

// ---- the plain mode ------------------------------------------------------------
//
// Guest and host take turns on the slot: an interrupt hands it to the guest,
// a data command hands it back. The doorbell of a data command does the
// host's part of the turn on the guest's own thread: it appends the guest's
// bytes to the stream's receive buffer (when there is room) or places the
// next piece of flushed output (at a read turn), and then hands the next turn
// over at once. The stream's thread takes part only when it runs out of bytes
// or room, so a turn costs the guest one interrupt and no hand-over to the
// stream's thread.

// Bumps the version and wakes the stream. Under s->mutex.
void changed(HstSocket* s)
{
    s->version.fetch_add(1, std::memory_order_release);
    s->condition.notify_all();
}

// What a doorbell does once it has let go of s->mutex: raise the line of the
// interrupt it claimed, and wake the stream. Woken under the lock, the
// guest's interrupt thread or the stream would find it still held and sleep
// again on it.
struct Deferred {
    bool raise = false;
    bool wake = false;
};

void signalSocket(HstSocket* s)
{
    std::lock_guard lock(s->mutex);
    s->signalled = true;
    changed(s);
}

void storeLengthLocked(HstSocket* s, int32_t value)
{
    if (s->lengthWord)
        std::atomic_ref<int32_t>(*s->lengthWord).store(value, std::memory_order_release);
}

void storeLength(HstSocket* s, int32_t value)
{
    std::lock_guard lock(s->mutex);
    storeLengthLocked(s, value);
}

int held(const HstSocket* s) { return s->rxEnd - s->rxOff; }

// Room for n more bytes at rxEnd of rxBuffer: the held bytes move to its
// start when that makes room, else (with grow) it grows, at least to a slot.
// Under s->mutex in the plain mode, and only on the stream's thread:
// pointers the stream handed out are dead by then.
bool rxReserve(HstSocket* s, int64_t n, bool grow = true)
{
    if (s->rxEnd + n <= s->rxCapacity)
        return true;
    if (held(s) + n <= s->rxCapacity || grow)
        hstRxCompact(s);
    if (s->rxEnd + n <= s->rxCapacity)
        return true;
    if (!grow)
        return false;
    const int64_t need = s->rxEnd + n;
    if (need > kRxCap)
        return false;
    return hstRxGrow(
        s, std::min(kRxCap, std::max({ need, int64_t { s->rxCapacity } * 2, int64_t { s->slotSize } })));
}

// Room for need bytes in txBuffer, contents kept.
bool txReserve(HstSocket* s, int64_t need)
{
    if (need > HST_MAX_TRANSFER)
        return false;
    if (need <= s->txCapacity)
        return true;
    const int64_t capacity
        = std::min<int64_t>(HST_MAX_TRANSFER, std::max<int64_t>(need, int64_t { s->txCapacity } * 2));
    auto* grown = static_cast<uint8_t*>(std::realloc(s->txBuffer, static_cast<size_t>(capacity)));
    if (!grown)
        return false;
    s->txBuffer = grown;
    s->txCapacity = static_cast<int>(capacity);
    return true;
}

// Hands the slot to the guest for its next turn; with later, the line goes
// up when the caller has let go of the lock. Under s->mutex.
int raiseTurn(HstSocket* s, Deferred* later = nullptr)
{
    s->guestHolds = true;
    s->readTurn = false;
    const int rc = later ? s->device.claimSoon(s->cid, &later->raise) : s->device.raiseSoon(s->cid);
    if (rc != 0)
        s->guestHolds = false;
    return rc;
}

// At a read turn: places the next slot's worth of flushed output and hands
// the slot over with it. Under s->mutex.
int deliverOutput(HstSocket* s, Deferred* later = nullptr)
{
    const int piece = std::min(s->slotSize, s->outLength - s->outOff);
    std::memcpy(s->slot, s->txBuffer + s->outOff, static_cast<size_t>(piece));
    s->outOff += piece;
    if (s->outOff == s->outLength)
        s->outOff = s->outLength = 0;
    storeLengthLocked(s, piece);
    return raiseTurn(s, later);
}

// The doorbell of a data command on a plain channel: the guest hands the
// slot back with length bytes in it (none: it waits for output). Under
// s->mutex, the channel open; the raise and the wake-up are left to later.
// A read turn answered at once (a piece of output with more to come, or
// nothing) hands the slot straight back and changes nothing the stream
// waits for, so it does not wake the stream: woken, the stream would only
// look and wait again, and on the guest's processor it would take the time
// the guest needs for the next piece.
void guestTurn(HstSocket* s, int length, Deferred& later)
{
    s->guestHolds = false;
    if (length > 0) {
        // The stream has bytes to look at before it can say it has nothing to send.
        s->streamWaits = false;
        if (s->slotLength < 0 && s->rxEnd + length <= s->rxCapacity) {
            std::memcpy(s->rxBuffer + s->rxEnd, s->slot, static_cast<size_t>(length));
            s->rxEnd += length;
            if (s->streaming)
                raiseTurn(s, &later);
        } else {
            s->slotLength = length; // the stream takes them when it has made room
        }
    } else if (s->streaming && s->outLength > 0) {
        deliverOutput(s, &later);
        if (s->outLength > 0)
            return; // the stream waits for the last piece to go (hstAlloc)
    } else if (s->streaming && s->streamWaits) {
        raiseTurn(s, &later); // nothing to send: an empty answer, as the stream would give
        return;
    } else {
        s->readTurn = true;
    }
    s->version.fetch_add(1, std::memory_order_release);
    later.wake = true;
}

// The stream's part at the start of each operation: the bytes handed out
// before are dead now, so the buffer may be reset, and bytes the doorbell
// had no room for are taken when they fit (the buffer grows for what a read
// asks, and up to aheadCapacity when the guest runs ahead). Under s->mutex.
int settle(HstSocket* s)
{
    if (s->rxOff == s->rxEnd) {
        s->rxOff = s->rxEnd = 0;
    } else if (s->rxEnd + s->slotSize > s->rxCapacity && held(s) <= s->rxOff) {
        // Less than a slot's room left: the few bytes held move to the start
        // now, so that the doorbell does not find the buffer full.
        std::memcpy(s->rxBuffer, s->rxBuffer + s->rxOff, static_cast<size_t>(held(s)));
        s->rxEnd -= s->rxOff;
        s->rxOff = 0;
    }
    if (s->slotLength < 0)
        return 0;
    if (const int64_t ahead = aheadCapacity(s->slotSize); s->rxCapacity < ahead)
        hstRxGrow(s, std::min(ahead, std::max(int64_t { s->rxCapacity } * 2, int64_t { s->slotSize })));
    if (!rxReserve(s, s->slotLength, false))
        return 0;
    const int n = std::exchange(s->slotLength, -1);
    std::memcpy(s->rxBuffer + s->rxEnd, s->slot, static_cast<size_t>(n));
    s->rxEnd += n;
    // The host holds the slot now; the next turn is the guest's.
    return s->streaming ? raiseTurn(s) : 0;
}

// Waits for the version to move past seen (or the end), spinning a little
// before it sleeps; false after timeoutUs (-1: no limit; 0: no wait).
bool waitChange(HstSocket* s, std::unique_lock<std::mutex>& lock, uint32_t seen, int64_t timeoutUs)
{
    auto moved = [&] {
        return s->version.load(std::memory_order_acquire) != seen
            || s->closed.load(std::memory_order_acquire);
    };
    if (timeoutUs != 0) {
        lock.unlock();
        for (HstSpin spin(s); !moved() && spin.step();) { }
        lock.lock();
    }
    if (timeoutUs < 0) {
        s->condition.wait(lock, moved);
        return true;
    }
    return s->condition.wait_for(lock, std::chrono::microseconds(timeoutUs), moved);
}

// ---- the stream operations ---------------------------------------------------

// Hands the bytes allocated since the last flush to the doorbell, which
// delivers them at the guest's read turns; returns without waiting for them.
int hstFlush(HstSocket* s)
{
    if (s->hpp)
        return hppFlush(s);
    if (s->txLength == 0)
        return 0;
    std::lock_guard lock(s->mutex);
    const int length = std::exchange(s->txLength, 0);
    if (s->closed.load(std::memory_order_acquire))
        return XERR_CONNRESET;
    if (const int rc = settle(s))
        return rc;
    s->outOff = 0;
    s->outLength = length;
    if (s->readTurn)
        return deliverOutput(s);
    // The guest needs a turn to ask for it.
    return s->guestHolds ? 0 : raiseTurn(s);
}

int hstPeekTimed(HstSocket* s, int len, const void** out, int64_t timeoutUs)
{
    if (len < 0 || len > HST_MAX_TRANSFER || !out)
        return XERR_INVAL;
    if (s->hpp)
        return hppRead(s, len, out);
    if (const int rc = hstFlush(s))
        return rc;
    // One deadline for the whole peek: a guest that sends a little now and
    // then must not keep it waiting past its time-out. Only a timed peek
    // reads the clock (a stream's every recv is an untimed peek).
    const auto deadline = timeoutUs > 0
        ? std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs)
        : std::chrono::steady_clock::time_point {};
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (const int rc = settle(s))
            return rc;
        if (held(s) >= len) {
            *out = s->rxBuffer + s->rxOff;
            return 0;
        }
        if (s->closed.load(std::memory_order_acquire))
            return XERR_CONNRESET;
        // Room for what is missing, or a slot's worth, so that the doorbell
        // can take the guest's next piece.
        if (!rxReserve(s, std::max(len - held(s), s->slotSize))) {
            HST_GUEST_ERROR(s, "hst: cid {}: more received data than a transfer may hold", s->cid);
            s->closed.store(1, std::memory_order_release);
            changed(s);
            return XERR_CONNRESET;
        }
        if (s->slotLength >= 0)
            continue; // there is room for them now
        if (!s->guestHolds) {
            if (const int rc = raiseTurn(s))
                return rc;
        }
        int64_t leftUs = timeoutUs;
        if (timeoutUs > 0) {
            leftUs = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now())
                         .count();
            if (leftUs <= 0)
                return XERR_TIMEDOUT;
        }
        const uint32_t seen = s->version.load(std::memory_order_acquire);
        s->streamWaits = s->outLength == 0;
        const bool moved = waitChange(s, lock, seen, leftUs);
        s->streamWaits = false;
        if (!moved)
            return XERR_TIMEDOUT;
    }
}

int hstRecv(HstSocket* s, int len, const void** out)
{
    if (len < 0 || len > HST_MAX_TRANSFER || !out)
        return XERR_INVAL;
    XLOGD(XLOG_MOD_HST, "{}: socket {}, len {}", "hstRecv", static_cast<void*>(s), len);
    s->device.bytesReceived.fetch_add(static_cast<uint64_t>(len), std::memory_order_relaxed);
    if (s->hpp)
        return hppRecv(s, len, out);
    if (const int rc = hstPeekTimed(s, len, out, -1))
        return rc;
    s->rxOff += len;
    return 0;
}

void* hstAlloc(HstSocket* s, int len)
{
    if (len < 0 || len > HST_MAX_TRANSFER)
        return nullptr;
    XLOGD(XLOG_MOD_HST, "{}: socket {}, len {}", "hstAlloc", static_cast<void*>(s), len);
    s->device.bytesSent.fetch_add(static_cast<uint64_t>(len), std::memory_order_relaxed);
    if (s->hpp)
        return hppAppend(s, len);
    if (s->txLength == 0) {
        // txBuffer is the doorbell's until the last output is delivered; a
        // closed channel delivers nothing more, and its bytes go nowhere.
        std::unique_lock lock(s->mutex);
        while (s->outLength > 0 && !s->closed.load(std::memory_order_acquire))
            waitChange(s, lock, s->version.load(std::memory_order_acquire), -1);
        s->outOff = s->outLength = 0;
    }
    if (!txReserve(s, int64_t { s->txLength } + len))
        return nullptr;
    uint8_t* p = s->txBuffer + s->txLength;
    s->txLength += len;
    return p;
}

// The identification text: "NAME (pid PID, tid TID) VERSION MODE", where a
// MODE other than 0 asks for the page-ring mode.
void negotiatePipeType(HstSocket* s)
{
    char name[256] = {};
    int pid = 0, tid = 0, version = 0, mode = 0, fourthEnd = 0;
    const int fields = std::sscanf(
        s->info, "%255s (pid %d, tid %d) %d%n %d", name, &pid, &tid, &version, &fourthEnd, &mode);
    if (fields < 5) {
        XLOGW(XLOG_MOD_HST, "HST socket info is {}. The hpp flag does not exist", s->info);
        return;
    }
    // The text keeps its first four fields.
    s->info[fourthEnd] = '\0';
    if (mode == 0)
        return;
    std::lock_guard lock(s->mutex);
    std::free(s->rxBuffer);
    s->rxBuffer = static_cast<uint8_t*>(std::malloc(0x80000));
    s->rxCapacity = s->rxBuffer ? 0x80000 : 0;
    s->rxOff = s->rxEnd = 0;
    s->pageArea = s->slot + HST_HPP_HEADER_SIZE;
    s->pageCount = (s->slotSize - HST_HPP_HEADER_SIZE) / HST_HPP_PAGE;
    std::memset(s->slot, 0, HST_HPP_HEADER_SIZE);
    std::atomic_ref<uint8_t>(s->slot[HST_HPP_LOCK]).store(HST_HPP_FREE, std::memory_order_release);
    s->hpp.store(true, std::memory_order_release);
    XLOGI(XLOG_MOD_HST, "Enable HPP for {}", name);
}

int hstHandshake(HstSocket* s)
{
    // The stream's thread, from here on.
    xschedRequestSlice(HST_STREAM_SLICE_US);
    const void* p = nullptr;
    int rc = hstPeekTimed(s, 8, &p, -1);
    if (rc != 0)
        return rc;
    rc = hstRecv(s, sizeof(s->info), &p);
    if (rc == 0)
        std::memcpy(s->info, p, sizeof(s->info));
    s->info[sizeof(s->info) - 1] = '\0';
    negotiatePipeType(s);
    if (s->hpp) {
        // Tells the guest that the ring is ready.
        s->raised = 0;
        hstRaiseInterruptAcked(s);
    } else {
        // From here the doorbell hands each next turn over itself.
        std::lock_guard lock(s->mutex);
        s->streaming = true;
    }
    return rc;
}

void hstCloseSocket(HstSocket* s)
{
    HstDevice& d = s->device;
    // From here the guest's data commands on this channel fail.
    s->closed.store(1, std::memory_order_release);
    if (!s->guestClosed.load(std::memory_order_acquire)) {
        if (s->closeNotify)
            s->closeNotify(s->cid);
        // The guest learns of the end from a zero length and one more interrupt.
        storeLength(s, 0);
        s->raised = 0;
        d.raise(s);
    }
    {
        // A doorbell that comes later sees the channel closed and leaves
        // the buffers alone.
        std::lock_guard lock(s->mutex);
        std::free(s->txBuffer);
        std::free(s->rxBuffer);
        s->txBuffer = s->rxBuffer = nullptr;
        s->txCapacity = s->txLength = s->rxCapacity = s->rxOff = s->rxEnd = 0;
        s->outOff = s->outLength = 0;
        s->slotLength = -1;
    }
    bool detached = false;
    {
        std::lock_guard lock(d.tableMutex);
        if (d.sockets[s->cid] == s) {
            d.sockets[s->cid] = nullptr;
            detached = true;
        }
    }
    s->hostClosed.store(1, std::memory_order_release);
    if (detached)
        d.releaseSocket(s);
    d.releaseSocket(s);
}

} // namespace

// ---- register commands ---------------------------------------------------------

HstDevice::RendererWait HstDevice::waitForRenderer()
{
    const HstTimings t = timings();
    const auto deadline = std::chrono::steady_clock::now() + t.rendererLimit;
    for (;;) {
        GrApi* api = grGetApi();
        if (api->isReady && api->isReady())
            return RendererWait::Ready;
        std::unique_lock lock(mutex);
        if (stopping || noRenderer)
            return RendererWait::Ended;
        if (std::chrono::steady_clock::now() >= deadline)
            return RendererWait::TimedOut;
        condition.wait_for(lock, t.rendererPoll, [&] { return stopping || noRenderer; });
    }
}

// A failed open answers XERR_INVAL: the renderer did not take the stream. An
// open the guest should not have asked for is refused as a guest error.
int HstDevice::openChannel(int cid, uint8_t* entry)
{
    uint8_t* slot = slots[static_cast<size_t>(cid)]->host();
    {
        std::lock_guard lock(tableMutex);
        if (sockets[cid]) {
            guestError(XLOG_LEVEL_E, "hst: open of cid {}, which is open", cid);
            storeWord(entry + HST_ENTRY_STATUS, -1);
            return VMMGR_REFUSED;
        }
    }
    if (!slot) {
        guestError(XLOG_LEVEL_E, "hst: open of cid {}, which has no slot", cid);
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return VMMGR_REFUSED;
    }
    if (const RendererWait waited = waitForRenderer(); waited != RendererWait::Ready) {
        // A player that stops (or a machine that goes away) before its
        // graphics started ends the wait: the open fails, and nothing is wrong.
        if (waited == RendererWait::Ended)
            XLOGI(XLOG_MOD_HST, "hst: open of cid {}: refused, no renderer will come (stopping)", cid);
        else
            XLOGE(XLOG_MOD_HST, "hst: open of cid {}: no renderer took streams in time", cid);
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return XERR_INVAL;
    }

    // A turn of an earlier channel on this cid that is still to be raised
    // would be taken for one of this channel's.
    dropOwed(cid);
    auto* s = new HstSocket(*this, cid, slot, slotSizeOf(cid));
    {
        std::lock_guard lock(liveMutex);
        ++live;
    }
    bool taken;
    {
        // Registered before the renderer sees it, so that nothing the
        // renderer does can race with the registration.
        std::lock_guard lock(tableMutex);
        taken = sockets[cid] != nullptr;
        if (!taken) {
            sockets[cid] = s;
            ++slotUsers[cid];
        }
    }
    if (taken) { // another processor opened it meanwhile
        delete s;
        {
            std::lock_guard lock(liveMutex);
            --live;
            liveCondition.notify_all();
        }
        guestError(XLOG_LEVEL_E, "hst: open of cid {}, which is open", cid);
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return VMMGR_REFUSED;
    }

    GrApi* api = grGetApi();
    const int result = api->acceptStream ? api->acceptStream(&s->host) : -1;
    if (result == 0) {
        storeWord(entry + HST_ENTRY_STATUS, 0);
        return 0;
    }
    XLOGW(XLOG_MOD_HST, "hst: the renderer refused the stream of cid {}: {}", cid, result);
    bool detached = false;
    {
        std::lock_guard lock(tableMutex);
        if (sockets[cid] == s) {
            sockets[cid] = nullptr;
            detached = true;
        }
    }
    if (detached)
        releaseSocket(s);
    releaseSocket(s);
    storeWord(entry + HST_ENTRY_STATUS, -1);
    return XERR_INVAL;
}

void HstDevice::closeChannel(int cid, uint8_t* entry)
{
    HstSocket* s = nullptr;
    {
        std::lock_guard lock(tableMutex);
        s = sockets[cid];
        sockets[cid] = nullptr;
    }
    if (!s) {
        XLOGD(XLOG_MOD_HST, "hst: close of cid {}, which is not open", cid);
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return;
    }
    s->guestClosed.store(1, std::memory_order_release);
    s->closed.store(1, std::memory_order_release);
    signalSocket(s);
    dropOwed(cid);
    if (s->hpp.load(std::memory_order_acquire)) {
        // The guest may reuse the slot once this returns: wait for the
        // stream's user to let go of it.
        const auto deadline = std::chrono::steady_clock::now() + timings().closeWait;
        for (int spin = 0; !s->hostClosed.load(std::memory_order_acquire); ++spin) {
            if (spin < kCloseSpins) {
                hstSpinPause(static_cast<uint32_t>(spin));
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                XLOGW(XLOG_MOD_HST, "hst: cid {}: the renderer did not close its stream in time", cid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    releaseSocket(s);
    storeWord(entry + HST_ENTRY_STATUS, 0);
}

void HstDevice::dataCommand(int cid, uint8_t* entry)
{
    const int32_t length = loadWord(entry + HST_ENTRY_LENGTH);
    std::lock_guard lock(tableMutex);
    HstSocket* s = sockets[cid];
    if (!s || s->closed.load(std::memory_order_acquire)) {
        // Also how a guest learns that the host has ended the channel.
        XLOGD(XLOG_MOD_HST, "hst: data command for cid {}, which is {}", cid, s ? "closed" : "not open");
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return;
    }
    if (!s->hpp.load(std::memory_order_acquire) && (length < 0 || length > s->slotSize)) {
        guestError(XLOG_LEVEL_E, "hst: cid {}: data length {} outside its slot of {}; channel closed", cid,
            length, s->slotSize);
        hstBreakChannel(s);
        storeWord(entry + HST_ENTRY_STATUS, -1);
        return;
    }
    Deferred later;
    {
        std::lock_guard socketLock(s->mutex);
        if (s->closed.load(std::memory_order_acquire)) {
            storeWord(entry + HST_ENTRY_STATUS, -1);
            return;
        }
        s->lengthWord = reinterpret_cast<int32_t*>(entry + HST_ENTRY_LENGTH);
        s->guestCpu.update();
        if (s->hpp.load(std::memory_order_acquire)) {
            s->guestLength = length;
            if (!s->hppWantsPages || hppGuestNews(s)) {
                s->signalled = true;
                s->version.fetch_add(1, std::memory_order_release);
                later.wake = true;
            }
        } else {
            guestTurn(s, length, later);
        }
    }
    // The table keeps the socket alive until tableMutex is let go.
    if (later.raise)
        raiseClaimed();
    if (later.wake)
        s->condition.notify_all();
    storeWord(entry + HST_ENTRY_STATUS, 0);
}

int HstDevice::doorbell(int32_t cid)
{
    doorbells.fetch_add(1, std::memory_order_relaxed);
    uint8_t* area = control.host();
    if (!area) {
        guestError(XLOG_LEVEL_E, "hst: doorbell for cid {} without a control area", cid);
        return VMMGR_REFUSED;
    }
    if (cid < 0 || cid >= HST_CHANNELS) {
        guestError(XLOG_LEVEL_E, "hst: doorbell for cid {}, outside 0 to {}", cid, HST_CHANNELS - 1);
        return VMMGR_REFUSED;
    }
    uint8_t* entry = entryOf(area, cid);
    const int32_t command = loadWord(entry + HST_ENTRY_COMMAND);
    XLOGD(XLOG_MOD_HST, "{}: cid {}, control {}, cmd {}, len {}", "hstDoorbell", cid,
        static_cast<void*>(area), command, loadWord(entry + HST_ENTRY_LENGTH));
    switch (command) {
    case HST_CMD_WRITE:
    case HST_CMD_READ:
    case HST_CMD_WAKE:
        dataCommand(cid, entry);
        return 0;
    case HST_CMD_OPEN:
        return openChannel(cid, entry);
    case HST_CMD_CLOSE:
        closeChannel(cid, entry);
        return 0;
    default:
        guestError(XLOG_LEVEL_E, "{}: Unknown command {} for cid {}", "hstDoorbell", command, cid);
        return VMMGR_REFUSED;
    }
}

void HstDevice::interruptAck(int32_t cid)
{
    XLOGD(XLOG_MOD_HST, "{}: Interrupt acknowledged for cid {}", "hstPciWrite", cid);
    std::lock_guard lock(mutex);
    setIrq(0);
    interruptPending = 0;
    if (!owed.empty() && !stopping) {
        const int next = owed.front();
        owed.erase(owed.begin());
        raiseLocked(next);
    }
    condition.notify_all();
}

// tableMutex held.
bool HstDevice::anySocketLive()
{
    for (int users : slotUsers)
        if (users > 0)
            return true;
    return false;
}

int HstDevice::mapControl(uint64_t gpa)
{
    std::lock_guard lock(tableMutex);
    if (anySocketLive()) {
        guestError(XLOG_LEVEL_E, "hst: control area moved while channels are open; refused");
        return VMMGR_REFUSED;
    }
    const int rc = mapArea(control, gpa);
    if (rc != 0)
        return rc;
    std::memset(control.host(), 0xFF, HST_CONTROL_SIZE);
    XLOGD(XLOG_MOD_HST, "Control Address {}", static_cast<void*>(control.host()));
    return 0;
}

int HstDevice::mapSlot(uint64_t gpa, bool big)
{
    std::lock_guard lock(tableMutex);
    uint8_t* area = control.host();
    if (!area) {
        guestError(XLOG_LEVEL_E, "hst: slot address without a control area");
        return VMMGR_REFUSED;
    }
    const int32_t cid = loadWord(area);
    const bool inRange
        = big ? cid >= HST_SMALL_CHANNELS && cid < HST_CHANNELS : cid >= 0 && cid < HST_SMALL_CHANNELS;
    if (!inRange) {
        guestError(XLOG_LEVEL_E, "hst: {} slot address for cid {}; refused", big ? "big" : "small", cid);
        return VMMGR_REFUSED;
    }
    if (slotUsers[cid] > 0) {
        guestError(XLOG_LEVEL_E, "hst: slot of cid {} moved while it is in use; refused", cid);
        return VMMGR_REFUSED;
    }
    VmmgrGuestArea& slot = *slots[static_cast<size_t>(cid)];
    const int rc = mapArea(slot, gpa);
    if (rc != 0)
        return rc;
    XLOGD(XLOG_MOD_HST, "{}: Creating {} size aperture for cid {}, Aperture address {}", "hstPciWrite",
        big ? "Big" : "Small", cid, static_cast<void*>(slot.host()));
    storeWord(area, -1);
    return 0;
}

int HstDevice::writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t length, uint64_t value)
{
    XLOGD(XLOG_MOD_HST, "{}: offset {}, pVal {}, size {}", "hstPciWrite", offset, value, length);
    switch (reg.offset) {
    case HST_REG_DOORBELL:
        return doorbell(static_cast<int32_t>(value));
    case HST_REG_INTERRUPT_ACK:
        interruptAck(static_cast<int32_t>(value));
        return 0;
    case HST_REG_CONTROL_ADDRESS:
        return mapControl(value);
    default: // the slot addresses
        return mapSlot(value, reg.offset == HST_REG_BIG_SLOT_ADDRESS);
    }
}

void HstDevice::logRefused(const VmmgrAccess& a)
{
    if (!a.write)
        XLOGW(XLOG_MOD_HST, "{}: Unexpected read. Offset {}, pVal {}, size {}", "hstPciRead", a.offset,
            a.data, a.width);
    else if (a.why == VmmgrRefusal::Width)
        XLOGE(XLOG_MOD_HST, "hst: {}-byte write of a register at {:#x} refused", a.width, a.offset);
    else
        XLOGE(XLOG_MOD_HST, "{}: Cannot write IOMEM. Unknown offset {}", "hstPciWrite", a.offset);
}

// ---- shared with the page-ring mode ----------------------------------------------

int hstRaiseInterruptAcked(HstSocket* s)
{
    if (s->closed.load(std::memory_order_acquire))
        return XERR_CONNRESET;
    if (s->raised)
        return 0;
    return s->device.raise(s);
}

int hstWaitGuest(HstSocket* s, int64_t timeoutUs, bool wantsPages)
{
    if (s->closed.load(std::memory_order_acquire))
        return XERR_CONNRESET;
    std::unique_lock lock(s->mutex);
    auto ready = [&] { return s->signalled; };
    s->hppWantsPages = wantsPages;
    if (timeoutUs < 0) {
        s->condition.wait(lock, ready);
    } else if (!s->condition.wait_for(lock, std::chrono::microseconds(timeoutUs), ready)) {
        s->hppWantsPages = false;
        return XERR_TIMEDOUT;
    }
    s->hppWantsPages = false;
    s->signalled = false;
    s->raised = 0;
    s->turnLength = s->guestLength;
    return s->closed.load(std::memory_order_acquire) ? XERR_CONNRESET : 0;
}

void hstBreakChannel(HstSocket* s)
{
    s->closed.store(1, std::memory_order_release);
    signalSocket(s);
}

// ---- the stream object -------------------------------------------------------------

int HstSocketHostImpl::recv(int len, const void** out) { return hstRecv(mSocket, len, out); }
int HstSocketHostImpl::peek(int len, const void** out) { return hstPeekTimed(mSocket, len, out, -1); }
int HstSocketHostImpl::peekTimed(int len, const void** out, int64_t timeoutUs)
{
    return hstPeekTimed(mSocket, len, out, timeoutUs);
}

int HstSocketHostImpl::allocCopy(const void* data, int len)
{
    XLOGD(XLOG_MOD_HST, "{}: socket {}, len {}", "hstAllocCopy", static_cast<void*>(mSocket), len);
    void* p = hstAlloc(mSocket, len);
    if (!p)
        return -1;
    if (len > 0)
        std::memcpy(p, data, static_cast<size_t>(len));
    return 0;
}

int HstSocketHostImpl::recvCopy(void* dst, int len)
{
    XLOGD(XLOG_MOD_HST, "{}: socket {}, len {}", "hstRecvCopy", static_cast<void*>(mSocket), len);
    const void* p = nullptr;
    const int rc = hstRecv(mSocket, len, &p);
    if (rc == 0 && len > 0)
        std::memcpy(dst, p, static_cast<size_t>(len));
    return rc;
}

int HstSocketHostImpl::flush() { return hstFlush(mSocket); }
void* HstSocketHostImpl::alloc(int len) { return hstAlloc(mSocket, len); }

int HstSocketHostImpl::close()
{
    hstCloseSocket(mSocket); // frees this object
    return 0;
}

void HstSocketHostImpl::releaseRecvBuffer()
{
    HstSocket* s = mSocket;
    // Not while it holds unread bytes, and the page-ring mode always needs it.
    if (s->hpp)
        return;
    std::lock_guard lock(s->mutex);
    settle(s);
    if (held(s) > 0)
        return;
    std::free(s->rxBuffer);
    s->rxBuffer = nullptr;
    s->rxCapacity = s->rxOff = s->rxEnd = 0;
}

void HstSocketHostImpl::releaseSendBuffer()
{
    HstSocket* s = mSocket;
    // Not while flushed output waits for the guest.
    std::lock_guard lock(s->mutex);
    if (s->outLength > 0)
        return;
    std::free(s->txBuffer);
    s->txBuffer = nullptr;
    s->txLength = s->txCapacity = 0;
}

int HstSocketHostImpl::handshake() { return hstHandshake(mSocket); }
const char* HstSocketHostImpl::getInfo() { return mSocket->info; }

int HstSocketHostImpl::getStats(uint64_t* sent, uint64_t* received, uint64_t* doorbells)
{
    HstDevice& d = mSocket->device;
    if (sent)
        *sent = d.bytesSent.load(std::memory_order_relaxed);
    if (received)
        *received = d.bytesReceived.load(std::memory_order_relaxed);
    if (doorbells)
        *doorbells = d.doorbells.exchange(0, std::memory_order_relaxed);
    return 0;
}

// ---- the device ----------------------------------------------------------------------

HstDevice::HstDevice()
    : VmmgrPciDevice({ .name = "kbopgaipc",
        .description = "KestraBox HST Device",
        .module = XLOG_MOD_HST,
        .pciId = HST_VENDOR_ID | (uint32_t { HST_DEVICE_ID } << 16),
        .registerBlockSize = HST_REGS_SIZE,
        .pciReadFn = &hstPciRead,
        .pciWriteFn = &hstPciWrite,
        .pciTeardownFn = &hstTeardown,
        .registers = kRegisters })
{
    addRegion(region1, &hstSetShmemAddress);
    addRegion(region2, &hstSetShmemAddress);
    addArea(control);
    for (int cid = 0; cid < HST_CHANNELS; ++cid) {
        const bool big = cid >= HST_SMALL_CHANNELS;
        slots.push_back(std::make_unique<VmmgrGuestArea>(
            big ? "big slot" : "small slot", static_cast<uint32_t>(slotSizeOf(cid)), 4));
        addArea(*slots.back());
    }
}

HstTimings HstDevice::timings()
{
    std::lock_guard lock(mTimingsMutex);
    return mTimings;
}

void HstDevice::setTimings(const HstTimings& t)
{
    std::lock_guard lock(mTimingsMutex);
    mTimings = t;
}

int HstDevice::liveStreams()
{
    std::lock_guard lock(liveMutex);
    return live;
}

int HstDevice::raise(HstSocket* s)
{
    XLOGD(XLOG_MOD_HST, "{}: {}: Raising interrupt for cid {}", "hstRaiseInterruptAcked", __LINE__, s->cid);
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return !interruptPending || stopping; });
        if (stopping)
            return XERR_CONNRESET;
        claimLocked(s->cid);
    }
    raiseClaimed();
    s->raised = 1;
    return 0;
}

void HstDevice::raiseLocked(int cid)
{
    if (uint8_t* area = control.host())
        storeWord(area + HST_RAISED_CID_OFFSET, cid);
    setIrq(1);
    interruptPending = 1;
}

void HstDevice::claimLocked(int cid)
{
    if (uint8_t* area = control.host())
        storeWord(area + HST_RAISED_CID_OFFSET, cid);
    interruptPending = 1;
    raising.fetch_add(1, std::memory_order_relaxed);
}

void HstDevice::raiseClaimed()
{
    setIrq(1);
    raising.fetch_sub(1, std::memory_order_release);
}

int HstDevice::claimSoon(int cid, bool* claimed)
{
    XLOGD(XLOG_MOD_HST, "{}: Raising interrupt for cid {}", "hstRaiseSoon", cid);
    std::lock_guard lock(mutex);
    *claimed = false;
    if (stopping)
        return XERR_CONNRESET;
    if (interruptPending || !owed.empty()) {
        owed.push_back(cid);
        return 0;
    }
    claimLocked(cid);
    *claimed = true;
    return 0;
}

int HstDevice::raiseSoon(int cid)
{
    bool claimed = false;
    const int rc = claimSoon(cid, &claimed);
    if (claimed)
        raiseClaimed();
    return rc;
}

void HstDevice::dropOwed(int cid)
{
    std::lock_guard lock(mutex);
    std::erase(owed, cid);
}

void HstDevice::releaseSocket(HstSocket* s)
{
    if (s->hppRefs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    {
        std::lock_guard lock(tableMutex);
        --slotUsers[s->cid];
    }
    std::free(s->txBuffer);
    std::free(s->rxBuffer);
    delete s;
    std::lock_guard lock(liveMutex);
    --live;
    liveCondition.notify_all();
}

void HstDevice::setShmemAddress(uint32_t regionNumber, void** slot)
{
    if (!slot || !*slot)
        return;
    auto* base = static_cast<uint8_t*>(*slot);
    std::lock_guard lock(tableMutex);
    if (regionNumber == 1) {
        control.give(base);
        XLOGD(XLOG_MOD_HST, "{}: Control area mapped at {}", "hstSetShmemAddress", static_cast<void*>(base));
        for (int i = 0; i < HST_SMALL_CHANNELS; ++i) {
            uint8_t* p = base + static_cast<size_t>(i + 1) * HST_SMALL_SLOT;
            slots[static_cast<size_t>(i)]->give(p);
            XLOGD(XLOG_MOD_HST, "{}: Small Slot [{}], mapped at {}", "hstSetShmemAddress", i,
                static_cast<void*>(p));
        }
    } else if (regionNumber == 2) {
        for (int i = 0; i < HST_BIG_CHANNELS; ++i) {
            uint8_t* p = base + static_cast<size_t>(i) * HST_BIG_SLOT;
            slots[static_cast<size_t>(HST_SMALL_CHANNELS + i)]->give(p);
            XLOGD(XLOG_MOD_HST, "{}: Big Slot [{}], mapped at {}", "hstSetShmemAddress", i,
                static_cast<void*>(p));
        }
    }
}

void HstDevice::endStreams(bool stayStopped)
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        condition.notify_all();
    }
    // Every channel ends as if its guest had closed it.
    HstSocket* ended[HST_CHANNELS] = {};
    {
        std::lock_guard lock(tableMutex);
        for (int cid = 0; cid < HST_CHANNELS; ++cid) {
            ended[cid] = sockets[cid];
            sockets[cid] = nullptr;
        }
    }
    for (HstSocket* s : ended) {
        if (!s)
            continue;
        s->guestClosed.store(1, std::memory_order_release);
        hstBreakChannel(s);
        releaseSocket(s);
    }
    // Their memory is let go only once the renderer has closed them.
    bool quiet;
    {
        std::unique_lock lock(liveMutex);
        quiet = liveCondition.wait_for(lock, timings().teardownWait, [&] { return live == 0; });
        if (!quiet)
            XLOGE(XLOG_MOD_HST, "hst: {} streams still open; their memory stays mapped", live);
    }
    std::lock_guard lock(tableMutex);
    if (!quiet) {
        abandonArea(control);
        for (auto& slot : slots)
            abandonArea(*slot);
    }
    // A raise claimed before the stop raises its line first.
    while (raising.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
    std::lock_guard irqLock(mutex);
    if (!stayStopped)
        setIrq(0);
    interruptPending = 0;
    owed.clear();
    stopping = stayStopped;
}

void hstRxCompact(HstSocket* s)
{
    if (s->rxOff == 0)
        return;
    std::memmove(s->rxBuffer, s->rxBuffer + s->rxOff, static_cast<size_t>(s->rxEnd - s->rxOff));
    s->rxEnd -= s->rxOff;
    s->rxOff = 0;
}

bool hstRxGrow(HstSocket* s, int64_t capacity)
{
    auto* grown = static_cast<uint8_t*>(std::realloc(s->rxBuffer, static_cast<size_t>(capacity)));
    if (!grown)
        return false;
    s->rxBuffer = grown;
    s->rxCapacity = static_cast<int>(capacity);
    return true;
}

namespace {

// The process's graphics pipe, which the record's callbacks reach. Never
// destroyed: machine threads and the renderer's streams may call it until
// the process ends.
HstDevice* const gPipe = new HstDevice;

} // namespace

void hstSetTimings(const HstTimings& t) { gPipe->setTimings(t); }

HstTimings hstGetTimings() { return gPipe->timings(); }

int hstLiveStreams() { return gPipe->liveStreams(); }

void hstLibInit(VmmgrMachine& machine)
{
    if (const int live = gPipe->liveStreams(); live > 0)
        XLOGW(XLOG_MOD_HST, "hst: {} streams of an earlier machine are still open", live);
    gPipe->libInit(machine);
}

int hstPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    return gPipe->pciRead(offset, data, length);
}

int hstPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    return gPipe->pciWrite(offset, data, length);
}

void hstSetShmemAddress(uint32_t regionNumber, void** slot) { gPipe->setShmemAddress(regionNumber, slot); }

void hstTeardown() { gPipe->teardown(); }

void hstEndRendererWaits()
{
    std::lock_guard lock(gPipe->mutex);
    gPipe->noRenderer = true;
    gPipe->condition.notify_all();
}
