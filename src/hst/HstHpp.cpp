// The graphics pipe's page-ring mode: a header with a lock byte and status
// bytes and a ring of 4 KiB pages in the channel's slot, filled and drained
// by both sides, which spin on the header before they fall back to an
// interrupt (host to guest) or a doorbell (guest to host).
#include "hst/HstInternal.h"

#include "xpl/Xerr.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The first read after a flush spins longer: the guest's next message
// follows its read of the answer.
constexpr int64_t kFirstReadSpinNs = 2 * HST_SPIN_NS;
// Received data grows in these steps; pages are drained until more than
// kDrainTarget bytes are held.
constexpr int kRxStep = 0x80000;
constexpr int kDrainTarget = 0x20000;
constexpr int64_t kHppRxCap = int64_t { HST_MAX_TRANSFER } + kRxStep;
// While the guest waits for data the host does not have, the host checks
// again at this interval instead of spinning.
constexpr int64_t kIdleWaitUs = 1000;

std::atomic_ref<uint8_t> u8(HstSocket* s, uint32_t offset)
{
    return std::atomic_ref<uint8_t>(s->slot[offset]);
}

std::atomic_ref<uint32_t> u32(HstSocket* s, uint32_t offset)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(s->slot + offset));
}

std::atomic_ref<uint32_t> pageLength(HstSocket* s, uint32_t page)
{
    return u32(s, HST_HPP_PAGE_LENGTHS + 4 * page);
}

bool isClosed(HstSocket* s) { return s->closed.load(std::memory_order_acquire) != 0; }

// A status byte written under the lock.
void setStatus(HstSocket* s, uint32_t offset, uint8_t value)
{
    u8(s, offset).store(value, std::memory_order_release);
}

// The host's status when it is awake (0 or 1): one release store, no lock.
// The guest reads hostStatus under the lock only to see whether the host
// sleeps (2), and the host is the only writer of it, so a store that says
// "awake" can change no decision the guest makes under the lock. Entering 2
// stays under the lock, checked together with the ring.
void setAwake(HstSocket* s, uint8_t value)
{
    u8(s, HST_HPP_HOST_STATUS).store(value, std::memory_order_release);
}

// Raises even when the guest already holds the slot: in this mode every
// interrupt is a wake-up.
int kick(HstSocket* s)
{
    s->raised = 0;
    return hstRaiseInterruptAcked(s);
}

void guestStatusError(HstSocket* s, int line, unsigned status)
{
    HST_GUEST_ERROR(s, "{}({}): Unexpected condition. guest status {}.", "hppFlush", line, status);
    hstBreakChannel(s);
}

// Room for n more bytes at rxEnd: the held bytes move to the start of
// rxBuffer when that makes room, else it grows in steps of kRxStep.
bool rxReserve(HstSocket* s, uint32_t n)
{
    if (int64_t { s->rxEnd } + n <= s->rxCapacity)
        return true;
    hstRxCompact(s);
    if (int64_t { s->rxEnd } + n <= s->rxCapacity)
        return true;
    const int64_t capacity = (int64_t { s->rxEnd } + n + kRxStep - 1) / kRxStep * kRxStep;
    if (capacity > kHppRxCap)
        return false;
    return hstRxGrow(s, capacity);
}

// Copies the guest's published pages into rxBuffer until more than
// kDrainTarget bytes (and at least len) are held or no page is left.
int readPages(HstSocket* s, int len)
{
    const uint32_t count = static_cast<uint32_t>(s->pageCount);
    for (;;) {
        if (isClosed(s))
            return XERR_CONNRESET;
        const uint32_t index = u32(s, HST_HPP_READ_INDEX).load(std::memory_order_relaxed);
        const uint32_t total = u32(s, HST_HPP_PAGE_TOTAL).load(std::memory_order_acquire);
        if (index == total)
            return 0;
        if (total - index > count) {
            HST_GUEST_ERROR(s, "hst: cid {}: {} pages published in a ring of {}; channel closed", s->cid,
                total - index, count);
            hstBreakChannel(s);
            return XERR_CONNRESET;
        }
        const uint32_t page = index % count;
        const uint32_t n = pageLength(s, page).load(std::memory_order_relaxed);
        if (n > HST_HPP_PAGE) {
            HST_GUEST_ERROR(s, "hst: cid {}: page of {} bytes; channel closed", s->cid, n);
            hstBreakChannel(s);
            return XERR_CONNRESET;
        }
        if (!rxReserve(s, n)) {
            HST_GUEST_ERROR(
                s, "hst: cid {}: more received data than a transfer may hold; channel closed", s->cid);
            hstBreakChannel(s);
            return XERR_CONNRESET;
        }
        std::memcpy(s->rxBuffer + s->rxEnd, s->pageArea + static_cast<size_t>(page) * HST_HPP_PAGE, n);
        s->rxEnd += static_cast<int>(n);
        // The page is free for the guest once readIndex has passed it.
        u32(s, HST_HPP_READ_INDEX).store(index + 1, std::memory_order_release);
        const int heldNow = s->rxEnd - s->rxOff;
        if (heldNow > kDrainTarget && heldNow >= len)
            return 0;
    }
}

} // namespace

bool hppPipeLock(HstSocket* s)
{
    auto lock = u8(s, HST_HPP_LOCK);
    for (uint32_t i = 0;; ++i) {
        if (isClosed(s))
            return false;
        const uint8_t old = lock.exchange(HST_HPP_HELD, std::memory_order_acq_rel);
        if (old == HST_HPP_FREE)
            return true;
        if (old != HST_HPP_HELD) {
            HST_GUEST_ERROR(
                s, "{}({}): Unexpected condition. lock old value 0x{:x}.", "hppPipeLock", 40, old);
            hstBreakChannel(s);
            return false;
        }
        hstSpinPause(i);
    }
}

void hppPipeUnlock(HstSocket* s) { u8(s, HST_HPP_LOCK).exchange(HST_HPP_FREE, std::memory_order_acq_rel); }

bool hppGuestNews(HstSocket* s)
{
    const uint8_t g = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire);
    if (g == 2 || g == 3)
        return true;
    if (u8(s, HST_HPP_READY).load(std::memory_order_acquire))
        return false;
    return u32(s, HST_HPP_PAGE_TOTAL).load(std::memory_order_acquire)
        != u32(s, HST_HPP_READ_INDEX).load(std::memory_order_relaxed);
}

// Waits until the guest has taken the batch the last flush published: the
// host writes its next batch into the same pages. thenPages: the stream
// reads next, and a sleep lasts until the guest's next message, through the
// doorbell the guest rings when it takes the batch from a host asleep.
int awaitTaken(HstSocket* s, bool thenPages = false)
{
    HstSpin spin(s);
    while (u8(s, HST_HPP_READY).load(std::memory_order_acquire) && !isClosed(s)) {
        if (spin.step()) {
            if (u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire) == 3) {
                if (!hppPipeLock(s))
                    break;
                const bool waiting = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire) == 3;
                if (waiting)
                    setStatus(s, HST_HPP_GUEST_STATUS, 1);
                hppPipeUnlock(s);
                if (waiting) {
                    if (const int rc = kick(s))
                        return rc;
                }
            }
            continue;
        }
        if (!hppPipeLock(s))
            break;
        // Checked again under the lock: a batch taken meanwhile ends the wait.
        if (!u8(s, HST_HPP_READY).load(std::memory_order_acquire)) {
            hppPipeUnlock(s);
            break;
        }
        setStatus(s, HST_HPP_HOST_STATUS, 2);
        const uint8_t g = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire);
        if (g == 3)
            setStatus(s, HST_HPP_GUEST_STATUS, 1);
        hppPipeUnlock(s);
        if (g == 3) {
            if (const int rc = kick(s))
                return rc;
        } else if (g == 2) {
            guestStatusError(s, 421, g);
            break;
        }
        if (const int rc = hstWaitGuest(s, -1, thenPages))
            return rc;
        setAwake(s, 0);
    }
    return isClosed(s) ? XERR_CONNRESET : 0;
}

void* hppAppend(HstSocket* s, int len)
{
    // The first bytes of a reply go into the pages the last one used.
    if (s->txLength == 0 && u8(s, HST_HPP_READY).load(std::memory_order_acquire) && awaitTaken(s) != 0)
        return nullptr;
    const int64_t ring = int64_t { s->pageCount } * HST_HPP_PAGE;
    const int64_t need = int64_t { s->txLength } + len;
    if (need <= ring) {
        uint8_t* p = s->pageArea + s->txLength;
        s->txLength += len;
        return p;
    }
    if (need > HST_MAX_TRANSFER)
        return nullptr;
    if (s->txCapacity < need) {
        const int64_t capacity
            = std::min<int64_t>(HST_MAX_TRANSFER, std::max<int64_t>(need, int64_t { s->txCapacity } * 2));
        auto* grown = static_cast<uint8_t*>(std::realloc(s->txBuffer, static_cast<size_t>(capacity)));
        if (!grown)
            return nullptr;
        s->txBuffer = grown;
        s->txCapacity = static_cast<int>(capacity);
    }
    // The bytes appended so far sit in the ring: they move over once.
    if (s->txLength > 0 && s->txLength <= ring)
        std::memcpy(s->txBuffer, s->pageArea, static_cast<size_t>(s->txLength));
    uint8_t* p = s->txBuffer + s->txLength;
    s->txLength += len;
    return p;
}

int hppFlush(HstSocket* s)
{
    if (isClosed(s))
        return XERR_CONNRESET;
    if (s->txLength <= 0)
        return 0;
    const int ring = s->pageCount * HST_HPP_PAGE;
    // A flush returns once its last batch is published; the guest may still
    // be taking it (only when the reply was allocated in txBuffer, which
    // does not wait for that).
    if (const int rc = awaitTaken(s))
        return rc;
    u32(s, HST_HPP_READ_INDEX).store(0, std::memory_order_relaxed);
    u32(s, HST_HPP_PAGE_TOTAL).store(0, std::memory_order_relaxed);
    int remaining = s->txLength;
    while (remaining > 0 && !isClosed(s)) {
        setAwake(s, 1);

        uint8_t status;
        uint32_t pages;
        if (remaining > ring) {
            std::memcpy(s->pageArea, s->txBuffer + (s->txLength - remaining), static_cast<size_t>(ring));
            pageLength(s, static_cast<uint32_t>(s->pageCount - 1))
                .store(HST_HPP_PAGE, std::memory_order_relaxed);
            remaining -= ring;
            status = 3;
            pages = static_cast<uint32_t>(s->pageCount);
        } else {
            if (s->txLength > ring)
                std::memcpy(
                    s->pageArea, s->txBuffer + (s->txLength - remaining), static_cast<size_t>(remaining));
            pages = static_cast<uint32_t>((remaining + HST_HPP_PAGE - 1) / HST_HPP_PAGE);
            const int last = remaining % HST_HPP_PAGE;
            pageLength(s, pages - 1).store(last ? last : HST_HPP_PAGE, std::memory_order_relaxed);
            remaining = 0;
            status = 0;
        }
        u32(s, HST_HPP_PAGE_TOTAL).store(pages, std::memory_order_relaxed);

        if (!hppPipeLock(s))
            break;
        setStatus(s, HST_HPP_HOST_STATUS, status);
        const uint8_t g = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire);
        if (g == 3)
            setStatus(s, HST_HPP_GUEST_STATUS, 1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        setStatus(s, HST_HPP_READY, 1);
        hppPipeUnlock(s);

        if (g == 3) {
            if (const int rc = kick(s))
                return rc;
        } else if (g == 2) {
            // The guest writes while the host answers: it broke the turn.
            guestStatusError(s, 387, g);
            break;
        }
        if (status == 3) {
            // The guest takes the batch, then rings; a stale ring is told
            // apart by the ready byte it has not cleared yet. A guest that
            // is reading takes it at once: spin a while before sleeping.
            for (HstSpin spin(s);
                 u8(s, HST_HPP_READY).load(std::memory_order_acquire) && !isClosed(s) && spin.step();) { }
            while (u8(s, HST_HPP_READY).load(std::memory_order_acquire) && !isClosed(s)) {
                if (const int rc = hstWaitGuest(s, -1))
                    return rc;
            }
        }
    }

    s->hppFirst = true;
    s->txLength = 0;
    return isClosed(s) ? XERR_CONNRESET : 0;
}

int hppRead(HstSocket* s, int len, const void** out)
{
    HstSpin spin(s, s->hppFirst ? kFirstReadSpinNs : HST_SPIN_NS);
    s->hppFirst = false;
    if (const int rc = hppFlush(s))
        return rc;
    // The ring's indexes count the host's batch until the guest has taken it.
    if (const int rc = awaitTaken(s, true))
        return rc;
    if (s->rxEnd > 0 && s->rxEnd == s->rxOff)
        s->rxEnd = s->rxOff = 0;

    while (s->rxEnd - s->rxOff < len && !isClosed(s)) {
        const uint32_t index = u32(s, HST_HPP_READ_INDEX).load(std::memory_order_relaxed);
        const uint32_t total = u32(s, HST_HPP_PAGE_TOTAL).load(std::memory_order_acquire);
        if (index != total) {
            if (const int rc = readPages(s, len))
                return rc;
            continue;
        }
        if (!spin.spent()) {
            // The guest waits for room in the ring, which is all free now.
            if (u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire) == 2) {
                if (!hppPipeLock(s))
                    break;
                const bool waiting = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire) == 2;
                if (waiting)
                    setStatus(s, HST_HPP_GUEST_STATUS, 0);
                hppPipeUnlock(s);
                if (waiting) {
                    if (const int rc = kick(s))
                        return rc;
                }
            }
            spin.step();
            continue;
        }

        if (!hppPipeLock(s))
            break;
        // Pages published meanwhile are read instead of sleeping on them.
        if (u32(s, HST_HPP_PAGE_TOTAL).load(std::memory_order_acquire)
            != u32(s, HST_HPP_READ_INDEX).load(std::memory_order_relaxed)) {
            hppPipeUnlock(s);
            continue;
        }
        const uint8_t g = u8(s, HST_HPP_GUEST_STATUS).load(std::memory_order_acquire);
        if (g != 3)
            setStatus(s, HST_HPP_HOST_STATUS, 2);
        if (g == 2)
            setStatus(s, HST_HPP_GUEST_STATUS, 0);
        hppPipeUnlock(s);
        int rc = 0;
        if (g == 2) {
            rc = kick(s);
            if (rc == 0)
                rc = hstWaitGuest(s, -1);
        } else if (g == 3) {
            // Both sides wait for data: check back shortly rather than spin.
            rc = hstWaitGuest(s, kIdleWaitUs);
            if (rc == XERR_TIMEDOUT)
                rc = 0;
        } else {
            rc = hstWaitGuest(s, -1, true);
        }
        if (rc != 0)
            return rc;
        setAwake(s, 0);
    }
    if (isClosed(s))
        return XERR_CONNRESET;
    *out = s->rxBuffer + s->rxOff;
    return 0;
}

int hppRecv(HstSocket* s, int len, const void** out)
{
    if (s->rxEnd - s->rxOff < len) {
        if (const int rc = hppRead(s, len, out))
            return rc;
    }
    if (isClosed(s))
        return XERR_CONNRESET;
    *out = s->rxBuffer + s->rxOff;
    s->rxOff += len;
    return 0;
}
