#include "simguest/SimguestPipe.h"

#include "renderer/RendererStream.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xsched.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// How long the guest spins on the shared header, or on a plain channel's
// interrupt count, before it sleeps until an interrupt. Enough for the
// host's usual answer at rest (the spin yields to it where the threads
// outnumber the processors); under load a longer spin would hold a
// processor the host (or the guest's interrupt thread) needs.
constexpr int64_t kSpinNs = 50000;
// The slice the threads that sleep on the pipe ask for: they mostly wait and
// answer at once, and a woken thread that has to wait for a busy thread's
// slice of a few milliseconds to end turns a round trip into milliseconds.
constexpr int64_t kSliceUs = 100;
// The page-ring header.
constexpr uint32_t kHeader = 8192;
constexpr uint32_t kPage = 4096;
enum : uint32_t {
    kLock = 0,
    kGuestStatus = 1,
    kHostStatus = 2,
    kReady = 3,
    kReadIndex = 4,
    kPageTotal = 8,
    kPageLengths = 12,
};
constexpr uint8_t kFree = 0x55;
constexpr uint8_t kHeld = 0xAA;
// The status word before the device writes it.
constexpr int32_t kUnanswered = 0x7FFFFFFF;

std::atomic_ref<int32_t> word(uint8_t* p) { return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(p)); }
std::atomic_ref<uint32_t> u32(uint8_t* p)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p));
}
std::atomic_ref<uint8_t> u8(uint8_t* p) { return std::atomic_ref<uint8_t>(*p); }

void pause(int i)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if ((i & 1023) == 1023)
        std::this_thread::yield();
}

// The guest driver's waits spin kSpinNs, and not on the processor of the
// thread they wait for, where it is known.
class Spin : public XschedSpin {
public:
    explicit Spin(const XschedCpu* waitsFor = nullptr)
        : XschedSpin(kSpinNs, waitsFor)
    {
    }
};

// Asks for short slices once for each thread that sleeps on the pipe.
void requestSlice()
{
    thread_local const bool asked = [] {
        xschedRequestSlice(kSliceUs);
        return true;
    }();
    (void)asked;
}

} // namespace

// ---- the channel -----------------------------------------------------------------

SimguestPipeChannel::SimguestPipeChannel(SimguestPipe& pipe, int cid, uint8_t* slot, uint32_t slotSize)
    : mPipe(pipe)
    , mCid(cid)
    , mSlot(slot)
    , mSlotSize(slotSize)
{
}

SimguestPipeChannel::~SimguestPipeChannel()
{
    // A closed channel is done with its pipe, which may be gone by now (the
    // guest shut down before the channel object goes).
    if (mClosed)
        return;
    if (!mPipe.mStopping.load())
        close();
    else
        abandon();
}

int32_t SimguestPipeChannel::entryWord(int index) const
{
    return word(mPipe.mControl + mCid * 16 + index * 4).load(std::memory_order_acquire);
}

void SimguestPipeChannel::setEntryWord(int index, int32_t value)
{
    word(mPipe.mControl + mCid * 16 + index * 4).store(value, std::memory_order_release);
}

int32_t SimguestPipeChannel::command(int32_t cmd, int32_t length) { return mPipe.ring(mCid, cmd, length); }

uint64_t SimguestPipeChannel::irqs() const
{
    auto& c = mPipe.mCids[mCid];
    std::lock_guard lock(c.mutex);
    return c.irqs;
}

bool SimguestPipeChannel::hostClosedWord() const { return entryWord(1) == 0; }

int SimguestPipeChannel::takeTurn()
{
    if (mHolding)
        return 0;
    auto& c = mPipe.mCids[mCid];
    // The host hands most turns back within the doorbell: the interrupt
    // thread counts them a moment later.
    for (Spin spin(&mPipe.mIrqCpu); c.irqs.load(std::memory_order_acquire) <= mConsumed && spin.step();) { }
    requestSlice();
    std::unique_lock lock(c.mutex);
    c.cond.wait(lock, [&] { return c.irqs > mConsumed || mPipe.mStopping.load(); });
    if (c.irqs <= mConsumed) {
        mEnded = true;
        return XERR_CONNRESET;
    }
    ++mConsumed;
    mHolding = true;
    return 0;
}

int SimguestPipeChannel::waitIrq(uint64_t seen)
{
    requestSlice();
    auto& c = mPipe.mCids[mCid];
    std::unique_lock lock(c.mutex);
    // The host writes the zero length before its last interrupt, so an end
    // that came before `seen` is visible here.
    c.cond.wait(lock, [&] { return c.irqs > seen || mPipe.mStopping.load() || hostClosedWord(); });
    if (mPipe.mStopping.load() || hostClosedWord()) {
        mEnded = true;
        return XERR_CONNRESET;
    }
    return 0;
}

int SimguestPipeChannel::write(const void* data, size_t len)
{
    if (mEnded || mClosed)
        return XERR_CONNRESET;
    if (len == 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    return mHpp ? hppWrite(p, len) : plainWrite(p, len);
}

int SimguestPipeChannel::read(void* dst, size_t len)
{
    if (mClosed)
        return XERR_CONNRESET;
    while (mRx.size() - mRxOff < len) {
        if (mEnded)
            return XERR_CONNRESET;
        if (mRxOff > 0 && mRxOff == mRx.size()) {
            mRx.clear();
            mRxOff = 0;
        }
        const int rc = mHpp ? hppFill() : plainRead();
        if (rc != 0)
            return rc;
    }
    std::memcpy(dst, mRx.data() + mRxOff, len);
    mRxOff += len;
    return 0;
}

int SimguestPipeChannel::call(const std::vector<uint8_t>& message, std::vector<uint8_t>* answer)
{
    if (int rc = write(message.data(), message.size()))
        return rc;
    uint32_t op = 0, size = 0;
    if (message.size() >= RND_HEADER_SIZE)
        rndReadHeader(message.data(), &op, &size);
    if (op != RND_OP_ECHO && op != RND_OP_SYNC && op != RND_OP_GET_ERROR)
        return 0;
    std::vector<uint8_t> in(RND_HEADER_SIZE);
    if (int rc = read(in.data(), RND_HEADER_SIZE))
        return rc;
    rndReadHeader(in.data(), &op, &size);
    if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE)
        return XERR_INVAL;
    in.resize(size);
    if (int rc = read(in.data() + RND_HEADER_SIZE, size - RND_HEADER_SIZE))
        return rc;
    if (answer)
        *answer = std::move(in);
    return 0;
}

int SimguestPipeChannel::close()
{
    if (mClosed)
        return 0;
    mClosed = true;
    const int32_t status = mPipe.mStopping.load() ? -1 : mPipe.ring(mCid, SIMGUEST_PIPE_CLOSE, 0);
    mPipe.release(mCid);
    return status == 0 ? 0 : XERR_CONNRESET;
}

void SimguestPipeChannel::abandon()
{
    // The cid stays taken: the host still holds the channel.
    mClosed = true;
}

// ---- plain mode ---------------------------------------------------------------------

int SimguestPipeChannel::plainWrite(const uint8_t* data, size_t len)
{
    // A unit that fits the slot goes in one write, a longer one in slot-sized pieces.
    for (size_t off = 0; off < len;) {
        const size_t n = std::min<size_t>(len - off, mSlotSize);
        if (int rc = takeTurn())
            return rc;
        std::memcpy(mSlot, data + off, n);
        mHolding = false;
        if (mPipe.ring(mCid, SIMGUEST_PIPE_WRITE, static_cast<int32_t>(n)) != 0) {
            mEnded = true;
            return XERR_CONNRESET;
        }
        off += n;
    }
    return 0;
}

// One piece of the host's output: hand the slot back with READ; at the next
// turn the length word holds what the host placed in the slot.
int SimguestPipeChannel::plainRead()
{
    for (int round = 0; round < 2; ++round) {
        if (int rc = takeTurn())
            return rc;
        mHolding = false;
        if (mPipe.ring(mCid, SIMGUEST_PIPE_READ, 0) != 0) {
            mEnded = true;
            return XERR_CONNRESET;
        }
        if (int rc = takeTurn())
            return rc;
        const int32_t n = entryWord(1);
        if (n < 0 || static_cast<uint32_t>(n) > mSlotSize) {
            mPipe.journal("error", "cid " + std::to_string(mCid) + ": host length " + std::to_string(n));
            mEnded = true;
            return XERR_CONNRESET;
        }
        if (n > 0) {
            mRx.insert(mRx.end(), mSlot, mSlot + n);
            return 0;
        }
        // Nothing: either the host has no output or it has ended the
        // channel, which the next ring tells.
    }
    return XERR_NODATA;
}

// ---- page-ring mode -------------------------------------------------------------------

bool SimguestPipeChannel::lock()
{
    for (int i = 0;; ++i) {
        const uint8_t old = u8(mSlot + kLock).exchange(kHeld, std::memory_order_acq_rel);
        if (old == kFree)
            return true;
        if (old != kHeld || hostClosedWord() || mPipe.mStopping.load()) {
            if (old != kHeld)
                mPipe.journal("error", "cid " + std::to_string(mCid) + ": lock byte " + std::to_string(old));
            mEnded = true;
            return false;
        }
        pause(i);
    }
}

void SimguestPipeChannel::unlock() { u8(mSlot + kLock).exchange(kFree, std::memory_order_acq_rel); }

void SimguestPipeChannel::kick()
{
    if (mPipe.ring(mCid, SIMGUEST_PIPE_WAKE, 0) != 0)
        mEnded = true;
}

int SimguestPipeChannel::hppWrite(const uint8_t* data, size_t len)
{
    uint8_t* const pages = mSlot + kHeader;
    // The host's answer is taken whole before the guest writes pages again.
    while (mHostMore || u8(mSlot + kReady).load(std::memory_order_acquire)) {
        if (int rc = hppFill())
            return rc;
    }
    size_t off = 0;
    while (off < len) {
        if (mEnded)
            return XERR_CONNRESET;
        const uint32_t total = u32(mSlot + kPageTotal).load(std::memory_order_relaxed);
        uint32_t index = u32(mSlot + kReadIndex).load(std::memory_order_acquire);
        if (total - index > mPageCount) {
            mPipe.journal("error", "cid " + std::to_string(mCid) + ": ring indexes out of step");
            mEnded = true;
            return XERR_CONNRESET;
        }
        uint32_t free = mPageCount - (total - index);
        if (free == 0) {
            for (Spin spin; free == 0 && spin.step();) {
                index = u32(mSlot + kReadIndex).load(std::memory_order_acquire);
                free = mPageCount - (total - index);
            }
            if (free > 0)
                continue;
            // Sleep until the host has drained the ring.
            const uint64_t seen = irqs();
            if (!lock())
                return XERR_CONNRESET;
            index = u32(mSlot + kReadIndex).load(std::memory_order_acquire);
            if (total - index < mPageCount) {
                unlock();
                continue;
            }
            u8(mSlot + kGuestStatus).store(2, std::memory_order_release);
            const uint8_t h = u8(mSlot + kHostStatus).load(std::memory_order_acquire);
            unlock();
            if (h == 2)
                kick();
            if (int rc = waitIrq(seen))
                return rc;
            continue;
        }
        const uint32_t want = static_cast<uint32_t>((len - off + kPage - 1) / kPage);
        const uint32_t k = std::min(free, want);
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t page = (total + j) % mPageCount;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPage, len - off));
            std::memcpy(pages + size_t { page } * kPage, data + off, n);
            u32(mSlot + kPageLengths + 4 * page).store(n, std::memory_order_relaxed);
            off += n;
        }
        if (!lock())
            return XERR_CONNRESET;
        u32(mSlot + kPageTotal).store(total + k, std::memory_order_release);
        const uint8_t h = u8(mSlot + kHostStatus).load(std::memory_order_acquire);
        unlock();
        if (h == 2)
            kick();
    }
    return mEnded ? XERR_CONNRESET : 0;
}

// Takes one batch of the host's output, waiting for it.
int SimguestPipeChannel::hppFill()
{
    for (;;) {
        if (mEnded)
            return XERR_CONNRESET;
        for (Spin spin; spin.step();) {
            if (u8(mSlot + kReady).load(std::memory_order_acquire))
                return takeBatch();
        }
        if (u8(mSlot + kReady).load(std::memory_order_acquire))
            return takeBatch();
        const uint64_t seen = irqs();
        if (hostClosedWord()) {
            mEnded = true;
            return XERR_CONNRESET;
        }
        if (!lock())
            return XERR_CONNRESET;
        if (u8(mSlot + kReady).load(std::memory_order_acquire)) {
            unlock();
            continue;
        }
        u8(mSlot + kGuestStatus).store(3, std::memory_order_release);
        const uint8_t h = u8(mSlot + kHostStatus).load(std::memory_order_acquire);
        unlock();
        if (h == 2)
            kick();
        if (int rc = waitIrq(seen))
            return rc;
    }
}

int SimguestPipeChannel::takeBatch()
{
    const uint8_t* pages = mSlot + kHeader;
    const uint32_t k = u32(mSlot + kPageTotal).load(std::memory_order_acquire);
    if (k == 0 || k > mPageCount) {
        mPipe.journal("error", "cid " + std::to_string(mCid) + ": batch of " + std::to_string(k) + " pages");
        mEnded = true;
        return XERR_CONNRESET;
    }
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t n
            = i + 1 == k ? u32(mSlot + kPageLengths + 4 * i).load(std::memory_order_relaxed) : kPage;
        if (n > kPage) {
            mPipe.journal("error", "cid " + std::to_string(mCid) + ": page of " + std::to_string(n));
            mEnded = true;
            return XERR_CONNRESET;
        }
        mRx.insert(mRx.end(), pages + size_t { i } * kPage, pages + size_t { i } * kPage + n);
    }
    if (!lock())
        return XERR_CONNRESET;
    u32(mSlot + kReadIndex).store(0, std::memory_order_relaxed);
    u32(mSlot + kPageTotal).store(0, std::memory_order_relaxed);
    u8(mSlot + kGuestStatus).store(0, std::memory_order_relaxed);
    u8(mSlot + kReady).store(0, std::memory_order_release);
    const uint8_t h = u8(mSlot + kHostStatus).load(std::memory_order_acquire);
    unlock();
    // 3: the host's flush goes on once the guest rings; 2: the host sleeps
    // until the guest has taken its last batch.
    mHostMore = h == 3;
    if (h == 3 || h == 2)
        kick();
    return 0;
}

// ---- the driver ---------------------------------------------------------------------------

SimguestPipe::SimguestPipe()
    : SimguestPipe(Options {})
{
}

SimguestPipe::SimguestPipe(Options options)
    : mOptions(options)
{
}

SimguestPipe::~SimguestPipe() = default;

bool SimguestPipe::probePci(Simguest& guest, SimguestPci& pci)
{
    if (pci.vendorId() != SIMGUEST_PIPE_VENDOR || pci.deviceId() != SIMGUEST_PIPE_DEVICE)
        return false;
    mGuest = &guest;
    mPci = &pci;
    return true;
}

void SimguestPipe::onBoot(Simguest& guest)
{
    if (!mPci)
        return;
    const SimvmBarInfo* bar1 = mPci->bar(1);
    mBars = bar1 && !bar1->intercepted;
    if (mBars) {
        mControl = mPci->sharedMemory(1);
    } else {
        mControlBuffer = guest.memory().alloc(4096);
        if (!mControlBuffer) {
            journal("error", "no memory for the control area");
            return;
        }
        mPci->write<uint64_t>(0, SIMGUEST_PIPE_REG_CONTROL, mControlBuffer.gpa);
        mControl = mControlBuffer.host;
    }
    guest.machine().startGuestThread([this](SimvmMachine& m) { return irqThread(m); });
    if (mOptions.homeScreen) {
        mHome = std::make_unique<SimguestHome>(mOptions.width, mOptions.height);
        guest.journal().listen([this](const SimguestEvent& e) { observe(e); });
        guest.machine().startGuestThread([this](SimvmMachine&) {
            runHomeScreen();
            return 0;
        });
    }
}

void SimguestPipe::onShutdown(Simguest&)
{
    mStopping = true;
    for (Cid& c : mCids) {
        std::lock_guard lock(c.mutex);
        c.cond.notify_all();
    }
    std::lock_guard lock(mHomeMutex);
    mHomeCond.notify_all();
}

int SimguestPipe::irqThread(SimvmMachine& machine)
{
    requestSlice();
    SimvmVectorSet wanted;
    wanted.set(mPci->vector());
    for (;;) {
        SimvmVectorSet fired;
        const SimvmWait w = machine.waitInterrupt(wanted, SIMVM_FOREVER, &fired);
        if (w == SimvmWait::Stopped || mStopping.load())
            break;
        if (w != SimvmWait::Interrupt)
            continue;
        mIrqCpu.update();
        // The device holds its next interrupt until this one is acknowledged,
        // so the raised cid cannot change before the acknowledge.
        const int32_t cid = word(mControl + SIMGUEST_PIPE_RAISED_CID).load(std::memory_order_acquire);
        mPci->write<uint32_t>(0, SIMGUEST_PIPE_REG_ACK, static_cast<uint32_t>(cid));
        if (cid < 0 || cid >= SIMGUEST_PIPE_CHANNELS)
            continue;
        // Journalled before the channel may act on it, so that a test that
        // reads the journal after an action sees the interrupts before it.
        if (mOptions.journalIrqs)
            journal("irq", std::to_string(cid), cid);
        // Woken after the lock is let go, so that a sleeping channel does
        // not find it still held and sleep again on it.
        Cid& c = mCids[cid];
        {
            std::lock_guard lock(c.mutex);
            ++c.irqs;
        }
        c.cond.notify_all();
    }
    mStopping = true;
    for (Cid& c : mCids) {
        std::lock_guard lock(c.mutex);
        c.cond.notify_all();
    }
    {
        std::lock_guard lock(mHomeMutex);
        mHomeCond.notify_all();
    }
    return 0;
}

uint8_t* SimguestPipe::slotOf(int cid)
{
    const bool big = cid >= SIMGUEST_PIPE_FIRST_BIG;
    if (mBars) {
        if (big)
            return mPci->sharedMemory(2) + size_t(cid - SIMGUEST_PIPE_FIRST_BIG) * SIMGUEST_PIPE_BIG_SLOT;
        return mPci->sharedMemory(1) + size_t(cid + 1) * SIMGUEST_PIPE_SMALL_SLOT;
    }
    Cid& c = mCids[cid];
    if (c.slot)
        return c.slot;
    const uint32_t size = big ? SIMGUEST_PIPE_BIG_SLOT : SIMGUEST_PIPE_SMALL_SLOT;
    SimguestBuffer buffer = mGuest->memory().alloc(size);
    if (!buffer)
        return nullptr;
    std::lock_guard lock(mWord0Mutex);
    word(mControl).store(cid, std::memory_order_release);
    mPci->write<uint64_t>(0, big ? SIMGUEST_PIPE_REG_BIG_SLOT : SIMGUEST_PIPE_REG_SMALL_SLOT, buffer.gpa);
    if (word(mControl).load(std::memory_order_acquire) != -1) {
        mGuest->memory().free(buffer);
        return nullptr;
    }
    std::lock_guard allocLock(mAllocMutex);
    mSlotBuffers.push_back(buffer);
    c.slot = buffer.host;
    return c.slot;
}

int32_t SimguestPipe::ring(int cid, int32_t cmd, int32_t length)
{
    uint8_t* entry = mControl + cid * 16;
    // Control word 0 is also the slot registers' argument.
    std::unique_lock<std::mutex> lock;
    if (cid == 0)
        lock = std::unique_lock(mWord0Mutex);
    if (cmd == SIMGUEST_PIPE_WRITE || cmd == SIMGUEST_PIPE_READ)
        word(entry + 4).store(length, std::memory_order_release);
    word(entry + 8).store(kUnanswered, std::memory_order_release);
    word(entry).store(cmd, std::memory_order_release);
    mPci->write<uint32_t>(0, SIMGUEST_PIPE_REG_DOORBELL, static_cast<uint32_t>(cid));
    return word(entry + 8).load(std::memory_order_acquire);
}

void SimguestPipe::release(int cid)
{
    std::lock_guard lock(mAllocMutex);
    mCids[cid].open = false;
}

void SimguestPipe::journal(const std::string& kind, const std::string& text, int64_t value)
{
    if (mGuest)
        mGuest->journal().add({ "pipe", kind, text, value, {} });
}

std::unique_ptr<SimguestPipeChannel> SimguestPipe::openRaw(int cid, int* error)
{
    auto fail = [&](int code) {
        if (error)
            *error = code;
        return nullptr;
    };
    if (!mControl || cid < 0 || cid >= SIMGUEST_PIPE_CHANNELS)
        return fail(XERR_INVAL);
    {
        std::lock_guard lock(mAllocMutex);
        if (mCids[cid].open)
            return fail(XERR_BUSY);
        mCids[cid].open = true;
    }
    uint8_t* slot = slotOf(cid);
    if (!slot) {
        release(cid);
        return fail(XERR_NOMEM);
    }
    const uint32_t size = cid >= SIMGUEST_PIPE_FIRST_BIG ? SIMGUEST_PIPE_BIG_SLOT : SIMGUEST_PIPE_SMALL_SLOT;
    std::unique_ptr<SimguestPipeChannel> ch(new SimguestPipeChannel(*this, cid, slot, size));
    {
        Cid& c = mCids[cid];
        std::lock_guard lock(c.mutex);
        ch->mConsumed = c.irqs;
    }
    if (ring(cid, SIMGUEST_PIPE_OPEN, 0) != 0) {
        ch->mClosed = true;
        release(cid);
        return fail(XERR_CONNREFUSED);
    }
    if (error)
        *error = 0;
    return ch;
}

std::unique_ptr<SimguestPipeChannel> SimguestPipe::open(
    const std::string& processName, bool hpp, bool big, int* error)
{
    // Channels are handed out round the ring of free cids, so that a cid just
    // closed is the last to be taken again.
    static std::atomic<int> next { 0 };
    const int first = big ? SIMGUEST_PIPE_FIRST_BIG : 0;
    const int count = big ? SIMGUEST_PIPE_CHANNELS - SIMGUEST_PIPE_FIRST_BIG : SIMGUEST_PIPE_FIRST_BIG;
    std::unique_ptr<SimguestPipeChannel> ch;
    int code = XERR_BUSY;
    const int start = next.fetch_add(1);
    for (int i = 0; i < count && !ch; ++i) {
        const int cid = first + (start + i) % count;
        ch = openRaw(cid, &code);
        if (!ch && code != XERR_BUSY)
            break;
    }
    if (!ch) {
        if (error)
            *error = code;
        journal("error", "open: " + std::to_string(code));
        return nullptr;
    }

    // The handshake: 256 bytes of identification text.
    char info[256] = {};
    const std::string text = processName + " (pid " + std::to_string(getpid()) + ", tid "
        + std::to_string(static_cast<int>(gettid())) + ") " + std::to_string(RND_STREAM_VERSION) + " "
        + (hpp ? "1" : "0");
    std::memcpy(info, text.data(), std::min(text.size(), sizeof(info) - 1));
    int rc = ch->plainWrite(reinterpret_cast<const uint8_t*>(info), sizeof(info));
    if (rc == 0 && hpp) {
        // The host zeroes the header, frees the lock and interrupts once; by
        // the time the guest looks it may hold the lock again (its stream's
        // first read takes it to go to sleep). Any other byte is no ring.
        rc = ch->takeTurn();
        const uint8_t lockByte = rc == 0 ? u8(ch->mSlot + kLock).load(std::memory_order_acquire) : kFree;
        if (lockByte != kFree && lockByte != kHeld)
            rc = XERR_PROTO;
        if (rc == 0) {
            ch->mHpp = true;
            ch->mPageCount = (ch->mSlotSize - kHeader) / kPage;
        }
    }
    if (rc != 0) {
        if (error)
            *error = rc;
        journal("error", "handshake of cid " + std::to_string(ch->cid()) + ": " + std::to_string(rc));
        return nullptr;
    }
    journal("open", hpp ? "hpp" : "plain", ch->cid());
    if (error)
        *error = 0;
    return ch;
}

std::vector<uint8_t> SimguestPipe::homeScreenPixels(int width, int height)
{
    return SimguestHome(width, height).draw();
}

bool SimguestPipe::displaySizeFromProps(const std::string& props, int* width, int* height)
{
    auto value = [&](std::string_view key) {
        // A whole line "key=N"; N of 1 to 4096, anything else is no value.
        size_t at = 0;
        for (;;) {
            at = props.find(key, at);
            if (at == std::string::npos)
                return 0;
            const bool lineStart = at == 0 || props[at - 1] == '\n';
            at += key.size();
            if (!lineStart)
                continue;
            int n = 0;
            size_t i = at;
            while (i < props.size() && props[i] >= '0' && props[i] <= '9' && n <= 4096)
                n = n * 10 + (props[i++] - '0');
            const bool lineEnd = i == props.size() || props[i] == '\n';
            return i > at && lineEnd && n >= 1 && n <= 4096 ? n : 0;
        }
    };
    const int w = value("kbo.fb_width="), h = value("kbo.fb_height=");
    if (w == 0 || h == 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

std::vector<uint8_t> SimguestPipe::frameMessage(int width, int height, const std::vector<uint8_t>& rgba)
{
    return RndWriter(RND_OP_FRAME)
        .u32(static_cast<uint32_t>(width))
        .u32(static_cast<uint32_t>(height))
        .u32(RND_FORMAT_RGBA8888)
        .bytes(rgba.data(), rgba.size())
        .finish();
}

void SimguestPipe::observe(const SimguestEvent& e)
{
    std::unique_lock lock(mHomeMutex);
    if (e.source == "hcall" && e.kind == "props" && !mPropsSeen) {
        mPropsSeen = true;
        mProps = e.text;
        mHomeCond.notify_all();
    } else if (e.source == "gcall" && e.kind == "call" && e.text == "SetPreferredOrientation") {
        // The call's one argument follows its opcode and length.
        int32_t orientation = 0;
        if (e.data.size() < 12)
            return;
        std::memcpy(&orientation, e.data.data() + 8, 4);
        if (orientation < 0 || orientation > 3 || orientation == mOrientation)
            return;
        mOrientation = orientation;
        sizeHome();
        mHomeDirty = true;
        mHomeCond.notify_all();
    } else if (e.source == "apps" && e.kind == "front") {
        // An app's own screen stays until the launcher is back in front.
        mHomeInFront = e.value == 1;
        mHomeDirty = mHomeDirty || mHomeInFront;
        mHomeCond.notify_all();
        // The search field went with the launcher's screen.
        if (!mHomeInFront && mHome->searchFocused()) {
            mHome->dropSearchFocus();
            lock.unlock();
            journal("searchFocus", "", 0);
        }
    } else {
        const bool focused = mHome->searchFocused();
        if (mHome->onInput(e)) {
            mHomeDirty = true;
            mHomeCond.notify_all();
        }
        // Behind an app the launcher's search field takes no focus: the
        // touches are the app's.
        if (!mHomeInFront)
            mHome->dropSearchFocus();
        // The launcher's search field took or lost the input focus: journalled
        // for the input method, which tells the host (the journal's listeners
        // include this one, so not under the lock).
        if (mHome->searchFocused() != focused) {
            const bool now = mHome->searchFocused();
            lock.unlock();
            journal("searchFocus", "", now ? 1 : 0);
        }
    }
}

void SimguestPipe::sizeHome()
{
    if (mDisplayWidth <= 0 || mDisplayHeight <= 0)
        return; // the display's size is not known yet
    // A quarter turn swaps the display's sides: the launcher lays out its
    // portrait screen upright on them.
    if (mOrientation % 2)
        mHome->setSize(mDisplayHeight, mDisplayWidth);
    else
        mHome->setSize(mDisplayWidth, mDisplayHeight);
    mHome->setOrientation(mOrientation);
}

void SimguestPipe::runHomeScreen()
{
    int width = mOptions.width, height = mOptions.height;
    if (mOptions.sizeFromProps) {
        std::unique_lock lock(mHomeMutex);
        mHomeCond.wait(lock, [&] { return mPropsSeen || mStopping.load(); });
        if (mStopping)
            return;
        displaySizeFromProps(mProps, &width, &height);
    }
    {
        std::lock_guard lock(mHomeMutex);
        mDisplayWidth = width;
        mDisplayHeight = height;
        sizeHome();
    }
    // A frame of the display's size fits a big slot whole up to 1024 x 1024;
    // a larger one goes in pieces either way.
    int error = 0;
    auto ch = open("surfaceflinger", mOptions.homeScreenHpp, true, &error);
    if (!ch)
        return;
    for (;;) {
        SimguestHome home(1, 1);
        {
            std::unique_lock lock(mHomeMutex);
            home = *mHome;
            mHomeDirty = false;
        }
        const auto frame = frameMessage(home.width(), home.height(), home.draw());
        std::vector<uint8_t> answer;
        int rc = ch->write(frame.data(), frame.size());
        // The renderer's answer also tells that it has taken the frame, so a
        // next one never queues behind it.
        if (rc == 0)
            rc = ch->call(RndWriter(RND_OP_SYNC).u32(1).finish(), &answer);
        if (rc != 0 || answer.size() < 24) {
            if (!mStopping)
                journal("error", "home screen: " + std::to_string(rc));
            return;
        }
        RndReader r(answer.data() + RND_HEADER_SIZE, answer.size() - RND_HEADER_SIZE);
        r.u32(); // token
        r.u32(); // messages
        journal("home-screen", std::to_string(home.width()) + "x" + std::to_string(home.height()),
            static_cast<int64_t>(r.u64()));
        std::unique_lock lock(mHomeMutex);
        mHomeCond.wait(lock, [&] { return (mHomeDirty && mHomeInFront) || mStopping.load(); });
        if (mStopping)
            break;
    }
    ch->close();
}
