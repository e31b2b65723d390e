// Stream throughput through the graphics pipe, against baselines that do the
// same work without the device, in the same run.
//
// - GuestToHost: the guest writes messages of the given size into one
//   channel (a small slot, 256 KiB) and a host thread takes each whole message
//   (peek of its header, recv of all of it), as the renderer reads a frame;
//   every 64 messages a SYNC round trip makes sure the host has taken them.
// - RoundTrip: the guest writes a message and reads the host's copy of it
//   back (ECHO), the pattern of a call with an answer.
// Each runs in the plain slot mode and in the page-ring mode, on the
// simulated machine with the guest's own driver (sim/simguest).
//
// Baselines, each the same pattern on plain memory:
// - Relay (for the plain mode): the same copies and the same wake-ups as the
//   plain mode, without registers, device or driver. The guest thread copies
//   each slot's worth into a 256 KiB "slot" and from there, in its
//   "doorbell", into the host's receive buffer (or, at a read turn, the
//   host's reply into the slot), then hands the next turn over through an
//   "interrupt" thread that passes it on to the guest, as the simulated
//   guest's interrupt thread does; the host thread takes whole messages and
//   copies each ECHO reply once into its send buffer. Every wait spins as
//   long as the pipe's own before it sleeps: turns 4000 pauses, and the
//   interrupt thread polls by the machine's halt-poll rule
//   (simvmNextHaltPoll, from its start up to the machine's default limit,
//   adapting to when each hand-over came), so both sides poll alike; wake-ups
//   come after the lock, as the pipe's; the host's receive buffer starts at
//   a slot and grows as the pipe's does.
// - SpinRing (for the page-ring mode): a ring of 62 pages of 4 KiB and a
//   reply ring of the same size, guest and host spinning on release-stored
//   indexes with no lock, status bytes or sleeping: the same copies as the
//   page-ring mode (pages in, pages to the host's buffer; the reply written
//   once into the pages and copied out by the guest).
// - Memcpy Once / Twice: memcpy of the same number of bytes, once (what a
//   one-way transfer must at least do) and twice (a round trip).
// Bytes/s are in the report; the figures are the ratios of a mode's time to
// its baseline's and to memcpy's at the same size. Beside the times, counts
// that do not depend on the machine's load, per message: "turns" (interrupts
// that handed the guest the slot; the relay's hand-overs), "vcsw" (the
// process's voluntary context switches: every sleep of a thread) and "ivcsw"
// (involuntary ones, which do depend on load).
//
// Loaded: the same paths while a busy load runs beside them on processors
// of its own: one spinning thread pinned to each of the last half of the
// processors the process may use (pin the run with taskset, e.g. to four
// processors: the load takes two, the pipe's threads may run on all four).
// The figure is the ratio of a Loaded path to the same path at rest: how
// well the pipe's waits hold up when some of the processors are taken, so
// that a thread that spins may keep the one it waits for from running.

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "renderer/HstSocketHost.h"
#include "renderer/RendererStream.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestPipe.h"
#include "simvm/SimvmMachine.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

constexpr uint32_t kSinkOp = 100; // a message the host takes without an answer
constexpr int kSyncEvery = 64;

// The host side: every stream on a thread that takes whole messages,
// answering ECHO and SYNC.
void serve(HstSocketHost* s)
{
    int rc = s->handshake();
    uint32_t messages = 0;
    while (rc == 0) {
        const void* p = nullptr;
        if ((rc = s->peek(RND_HEADER_SIZE, &p)) != 0)
            break;
        uint32_t op, size;
        rndReadHeader(p, &op, &size);
        if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE
            || (rc = s->recv(static_cast<int>(size), &p)) != 0)
            break;
        ++messages;
        if (op == RND_OP_ECHO) {
            void* out = s->alloc(static_cast<int>(size));
            if (out)
                std::memmove(out, p, size);
        } else if (op == RND_OP_SYNC) {
            const auto answer = RndWriter(RND_OP_SYNC).u32(0).u32(messages).u64(0).finish();
            s->allocCopy(answer.data(), static_cast<int>(answer.size()));
        }
        benchmark::DoNotOptimize(p);
    }
    s->close();
}

bool hostReady() { return true; }
int hostAccept(HstSocketHost* s)
{
    std::thread(serve, s).detach();
    return 0;
}

// A booted machine with the pipe, and one open channel.
struct Pipe {
    explicit Pipe(bool hpp)
    {
        GrApi* api = grGetApi();
        api->isReady = &hostReady;
        api->acceptStream = &hostAccept;
        machine = std::make_unique<VmmgrMachineSim>();
        guest = std::make_unique<Simguest>(machine->engine());
        pipe = &guest->addDriver<SimguestPipe>();
        hstLibInit(*machine);
        machine->start();
        guest->waitBooted();
        channel = pipe->open("bench", hpp);
    }
    ~Pipe()
    {
        channel.reset();
        guest.reset();
        machine.reset();
        *grGetApi() = GrApi {};
    }
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestPipe* pipe = nullptr;
    std::unique_ptr<SimguestPipeChannel> channel;
};

// The load-independent counts of one benchmark, per message (see the
// file's comment); turns() reads the number of turns taken so far.
class Counts {
public:
    explicit Counts(std::function<uint64_t()> turns)
        : mTurns(std::move(turns))
        , mTurns0(mTurns())
        , mUsage0(usage())
    {
    }
    void report(benchmark::State& state) const
    {
        const rusage now = usage();
        const auto perMessage
            = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
        state.counters["turns"] = perMessage(static_cast<double>(mTurns() - mTurns0));
        state.counters["vcsw"] = perMessage(static_cast<double>(now.ru_nvcsw - mUsage0.ru_nvcsw));
        state.counters["ivcsw"] = perMessage(static_cast<double>(now.ru_nivcsw - mUsage0.ru_nivcsw));
    }

private:
    static rusage usage()
    {
        rusage u {};
        getrusage(RUSAGE_SELF, &u);
        return u;
    }
    std::function<uint64_t()> mTurns;
    uint64_t mTurns0;
    rusage mUsage0;
};

// A busy load on processors of its own, as long as the object lives: a
// spinning thread pinned to each of the last half (at least one) of the
// processors of the process's affinity.
class Load {
public:
    Load()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        const size_t first = cpus.size() - std::max<size_t>(cpus.size() / 2, 1);
        for (size_t i = first; i < cpus.size(); ++i)
            mThreads.emplace_back([this, cpu = cpus[i]] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                uint64_t x = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(x += 1);
            });
    }
    ~Load()
    {
        mStop = true;
        for (std::thread& t : mThreads)
            t.join();
    }

private:
    std::atomic<bool> mStop { false };
    std::vector<std::thread> mThreads;
};

std::vector<uint8_t> message(uint32_t op, size_t size)
{
    std::vector<uint8_t> payload(size - RND_HEADER_SIZE, 0x5A);
    return RndWriter(op).bytes(payload.data(), payload.size()).finish();
}

void GuestToHost(benchmark::State& state, bool hpp, bool loaded = false)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Pipe p(hpp);
    std::unique_ptr<Load> load(loaded ? new Load : nullptr);
    if (!p.channel) {
        state.SkipWithError("no channel");
        return;
    }
    const auto msg = message(kSinkOp, size);
    const auto sync = RndWriter(RND_OP_SYNC).u32(1).finish();
    std::vector<uint8_t> answer;
    int n = 0;
    const Counts counts([&] { return p.channel->irqs(); });
    for (auto _ : state) {
        if (p.channel->write(msg.data(), msg.size()) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        if (++n % kSyncEvery == 0)
            p.channel->call(sync, &answer);
    }
    p.channel->call(sync, &answer);
    counts.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void RoundTrip(benchmark::State& state, bool hpp, bool loaded = false)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Pipe p(hpp);
    std::unique_ptr<Load> load(loaded ? new Load : nullptr);
    if (!p.channel) {
        state.SkipWithError("no channel");
        return;
    }
    const auto msg = message(RND_OP_ECHO, size);
    std::vector<uint8_t> answer;
    const Counts counts([&] { return p.channel->irqs(); });
    for (auto _ : state) {
        if (p.channel->call(msg, &answer) != 0 || answer.size() != size) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    counts.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Memcpy(benchmark::State& state, int copies)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> a(size, 0x5A), b(size), c(size);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        if (copies == 2)
            std::memcpy(c.data(), b.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// ---- baselines ------------------------------------------------------------------

// A busy-wait step; every 1024th lets the scheduler run, as the pipe's do.
inline void spinPause(uint32_t i = 0)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if ((i & 1023) == 1023)
        std::this_thread::yield();
}

constexpr int kTurnSpins = 4000; // the pipe's turn waits (host and guest)
constexpr int64_t kIrqPollLimit = SIMVM_DEFAULT_HALT_POLL.count(); // the machine's halt-poll limit

// One kind of hand-over between threads: post() counts under a mutex and
// wakes a sleeper; waitPast spins (a number of pauses, or a halt poll that
// adapts as the machine's does), then sleeps.
struct Hop {
    std::atomic<uint64_t> count { 0 };
    std::mutex mutex;
    std::condition_variable cond;
    bool sleeping = false; // a waiter sleeps; under mutex
    std::chrono::steady_clock::time_point posted {}; // the first post while it slept; under mutex
    void post()
    {
        {
            std::lock_guard lock(mutex);
            count.fetch_add(1, std::memory_order_release);
            if (sleeping && posted == std::chrono::steady_clock::time_point {})
                posted = std::chrono::steady_clock::now();
        }
        cond.notify_all(); // after the lock, as the machine and the driver wake
    }
    bool past(uint64_t seen, const std::atomic<bool>& stop) const
    {
        return count.load(std::memory_order_acquire) > seen || stop.load();
    }
    void waitPast(uint64_t seen, const std::atomic<bool>& stop, int spins)
    {
        for (int i = 0; !past(seen, stop) && i < spins; ++i)
            spinPause(static_cast<uint32_t>(i));
        std::unique_lock lock(mutex);
        cond.wait(lock, [&] { return past(seen, stop); });
    }
    // Polls for *pollNs (at most the limit), then sleeps; *pollNs then adapts
    // by simvmNextHaltPoll to when the post that ended the sleep came.
    void haltPast(uint64_t seen, const std::atomic<bool>& stop, int64_t* pollNs)
    {
        const auto end
            = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::min(*pollNs, kIrqPollLimit));
        for (uint32_t i = 1; !past(seen, stop); ++i) {
            if ((i & 63) == 0 && std::chrono::steady_clock::now() >= end)
                break;
            spinPause(i);
        }
        std::unique_lock lock(mutex);
        if (past(seen, stop))
            return;
        sleeping = true;
        posted = {};
        const auto asleep = std::chrono::steady_clock::now();
        cond.wait(lock, [&] { return past(seen, stop); });
        sleeping = false;
        const auto came
            = posted == std::chrono::steady_clock::time_point {} ? std::chrono::steady_clock::now() : posted;
        *pollNs = simvmNextHaltPoll(
            *pollNs, came - asleep > std::chrono::nanoseconds(kIrqPollLimit), kIrqPollLimit);
    }
};

// The plain mode's work without the device: see the file's comment.
class Relay {
public:
    explicit Relay(size_t slotSize)
        : mSlot(slotSize)
        , mAhead(std::max<size_t>(slotSize, 1 << 20) + slotSize)
    {
        mIrqThread = std::thread([this] {
            int64_t pollNs = SIMVM_HALT_POLL_START.count(); // as a guest thread's starts
            for (uint64_t seen = 0; !mStop.load(); ++seen) {
                mIrq.haltPast(seen, mStop, &pollNs);
                mTurn.post(); // acknowledged and counted: the guest's turn
            }
        });
        mHostThread = std::thread([this] { serve(); });
        raise(); // the host's first read hands the slot over
    }
    ~Relay()
    {
        mStop = true;
        mIrq.post();
        mTurn.post();
        {
            std::lock_guard lock(mMutex);
            mVersion.fetch_add(1);
            mCond.notify_all();
        }
        mIrqThread.join();
        mHostThread.join();
    }

    // The guest's side, as the driver does it.
    void write(const uint8_t* data, size_t len)
    {
        for (size_t off = 0; off < len;) {
            const size_t n = std::min(len - off, mSlot.size());
            takeTurn();
            std::memcpy(mSlot.data(), data + off, n);
            doorbell(static_cast<int>(n));
            off += n;
        }
    }
    void read(uint8_t* dst, size_t len)
    {
        while (mGuestRx.size() - mGuestRxOff < len) {
            if (mGuestRxOff == mGuestRx.size()) {
                mGuestRx.clear();
                mGuestRxOff = 0;
            }
            takeTurn();
            doorbell(0);
            takeTurn();
            mGuestRx.insert(mGuestRx.end(), mSlot.data(), mSlot.data() + mLength.load());
        }
        std::memcpy(dst, mGuestRx.data() + mGuestRxOff, len);
        mGuestRxOff += len;
    }

    // Turns handed to the guest so far.
    uint64_t turns() const { return mTurn.count.load(std::memory_order_acquire); }

private:
    void takeTurn()
    {
        if (mHolding)
            return;
        mTurn.waitPast(mConsumed, mStop, kTurnSpins);
        ++mConsumed;
        mHolding = true;
    }
    void raise() { mIrq.post(); }
    void deliver(bool raiseNow = true) // mMutex held, at a read turn
    {
        const size_t piece = std::min(mSlot.size(), mOutLength - mOutOff);
        std::memcpy(mSlot.data(), mTx.data() + mOutOff, piece);
        mOutOff += piece;
        if (mOutOff == mOutLength)
            mOutOff = mOutLength = 0;
        mLength = piece;
        if (raiseNow)
            raise();
    }
    // The raise and the host's wake-up come after the lock, as the pipe's
    // doorbell does them.
    void doorbell(int n)
    {
        mHolding = false;
        bool raised = false;
        {
            std::lock_guard lock(mMutex);
            if (n > 0) {
                if (mRxEnd + size_t(n) <= mRx.size()) {
                    std::memcpy(mRx.data() + mRxEnd, mSlot.data(), size_t(n));
                    mRxEnd += size_t(n);
                    raised = true;
                } else {
                    mPending = n;
                }
            } else if (mOutLength > 0) {
                deliver(false);
                raised = true;
            } else {
                mReadTurn = true;
            }
            mVersion.fetch_add(1, std::memory_order_release);
        }
        if (raised)
            raise();
        mCond.notify_all();
    }
    // The host's side: whole messages, ECHO answered with one copy into the
    // send buffer, SYNC with a short answer.
    // The receive buffer is the pipe's: it starts at a slot, grows for what
    // a read asks, and doubles, up to a slot beyond 1 MiB, each time the
    // guest ran ahead so that a doorbell found no room.
    bool waitBytes(size_t n)
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            if (mRxOff == mRxEnd) {
                mRxOff = mRxEnd = 0;
            } else if (mRxEnd + mSlot.size() > mRx.size() && mRxEnd - mRxOff <= mRxOff) {
                std::memcpy(mRx.data(), mRx.data() + mRxOff, mRxEnd - mRxOff);
                mRxEnd -= mRxOff;
                mRxOff = 0;
            }
            if (mPending > 0) {
                if (mRx.size() < mAhead)
                    mRx.resize(std::min(mAhead, std::max(2 * mRx.size(), mSlot.size())));
                if (reserve(size_t(mPending), false)) {
                    std::memcpy(mRx.data() + mRxEnd, mSlot.data(), size_t(mPending));
                    mRxEnd += size_t(std::exchange(mPending, 0));
                    raise();
                }
            }
            if (mRxEnd - mRxOff >= n)
                return true;
            if (mStop)
                return false;
            reserve(std::max(n - (mRxEnd - mRxOff), mSlot.size()), true);
            if (mPending > 0)
                continue; // there is room for them now
            const uint32_t seen = mVersion.load(std::memory_order_acquire);
            lock.unlock();
            for (int i = 0; i < kTurnSpins && mVersion.load(std::memory_order_acquire) == seen; ++i)
                spinPause(static_cast<uint32_t>(i));
            lock.lock();
            mCond.wait(lock, [&] { return mVersion.load(std::memory_order_acquire) != seen || mStop; });
        }
    }
    // Room for n more bytes at mRxEnd: the held bytes move to the front when
    // that makes room, else (with grow) the buffer grows. mMutex held.
    bool reserve(size_t n, bool grow)
    {
        if (mRxEnd + n <= mRx.size())
            return true;
        if (mRxOff > 0 && (mRxEnd - mRxOff + n <= mRx.size() || grow)) {
            std::memmove(mRx.data(), mRx.data() + mRxOff, mRxEnd - mRxOff);
            mRxEnd -= mRxOff;
            mRxOff = 0;
        }
        if (mRxEnd + n <= mRx.size())
            return true;
        if (grow)
            mRx.resize(std::max({ mRxEnd + n, 2 * mRx.size(), mSlot.size() }));
        return grow;
    }
    void serve()
    {
        uint32_t messages = 0;
        while (waitBytes(RND_HEADER_SIZE)) {
            uint32_t op, size;
            rndReadHeader(mRx.data() + mRxOff, &op, &size);
            if (!waitBytes(size))
                return;
            const uint8_t* p = mRx.data() + mRxOff;
            mRxOff += size;
            ++messages;
            std::vector<uint8_t> answer;
            if (op == RND_OP_ECHO) {
                mTx.resize(size);
                std::memmove(mTx.data(), p, size);
            } else if (op == RND_OP_SYNC) {
                answer = RndWriter(RND_OP_SYNC).u32(0).u32(messages).u64(0).finish();
                mTx.assign(answer.begin(), answer.end());
            } else {
                continue;
            }
            std::lock_guard lock(mMutex);
            mOutOff = 0;
            mOutLength = mTx.size();
            if (mReadTurn) {
                mReadTurn = false;
                deliver();
            }
        }
    }

    std::vector<uint8_t> mSlot;
    std::atomic<size_t> mLength { 0 }; // the control entry's length word
    std::atomic<bool> mStop { false };
    Hop mIrq, mTurn;
    std::thread mIrqThread, mHostThread;
    // Guest.
    bool mHolding = false;
    uint64_t mConsumed = 0;
    std::vector<uint8_t> mGuestRx;
    size_t mGuestRxOff = 0;
    // Shared, under mMutex.
    std::mutex mMutex;
    std::condition_variable mCond;
    std::atomic<uint32_t> mVersion { 0 };
    const size_t mAhead; // the receive buffer's largest size when the guest runs ahead
    std::vector<uint8_t> mRx;
    size_t mRxOff = 0, mRxEnd = 0;
    int mPending = 0;
    bool mReadTurn = false;
    std::vector<uint8_t> mTx;
    size_t mOutOff = 0, mOutLength = 0;
};

// The page-ring mode's copies on a lock-free spinning ring: see the file's
// comment. Pages carry one direction each; indexes are release-stored.
class SpinRing {
public:
    static constexpr uint32_t kPages = 62;
    static constexpr uint32_t kPage = 4096;

    SpinRing()
        : mIn(size_t { kPages } * kPage)
        , mOut(size_t { kPages } * kPage)
    {
        mHost = std::thread([this] { serve(); });
    }
    ~SpinRing()
    {
        mStop = true;
        mHost.join();
    }

    void write(const uint8_t* data, size_t len) { put(mIn, mInLengths, mInTotal, mInRead, data, len); }
    // The ring has no turns: it only spins.
    uint64_t turns() const { return 0; }
    void read(uint8_t* dst, size_t len)
    {
        while (mGuestRx.size() - mGuestRxOff < len) {
            if (mGuestRxOff == mGuestRx.size()) {
                mGuestRx.clear();
                mGuestRxOff = 0;
            }
            take(mOut, mOutLengths, mOutTotal, mOutRead, mGuestRx);
        }
        std::memcpy(dst, mGuestRx.data() + mGuestRxOff, len);
        mGuestRxOff += len;
    }

private:
    using Lengths = std::array<std::atomic<uint32_t>, kPages>;
    void put(std::vector<uint8_t>& pages, Lengths& lengths, std::atomic<uint32_t>& total,
        std::atomic<uint32_t>& readIndex, const uint8_t* data, size_t len)
    {
        for (size_t off = 0; off < len;) {
            const uint32_t t = total.load(std::memory_order_relaxed);
            for (uint32_t i = 0; t - readIndex.load(std::memory_order_acquire) >= kPages && !mStop; ++i)
                spinPause(i);
            const uint32_t page = t % kPages;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPage, len - off));
            std::memcpy(pages.data() + size_t { page } * kPage, data + off, n);
            lengths[page].store(n, std::memory_order_relaxed);
            total.store(t + 1, std::memory_order_release);
            off += n;
        }
    }
    // Takes the pages published so far (at least one) into rx.
    bool take(std::vector<uint8_t>& pages, Lengths& lengths, std::atomic<uint32_t>& total,
        std::atomic<uint32_t>& readIndex, std::vector<uint8_t>& rx)
    {
        const uint32_t r = readIndex.load(std::memory_order_relaxed);
        uint32_t t;
        for (uint32_t i = 0; (t = total.load(std::memory_order_acquire)) == r; ++i) {
            if (mStop)
                return false;
            spinPause(i);
        }
        for (uint32_t i = r; i != t; ++i) {
            const uint32_t page = i % kPages;
            const uint8_t* p = pages.data() + size_t { page } * kPage;
            rx.insert(rx.end(), p, p + lengths[page].load(std::memory_order_relaxed));
            readIndex.store(i + 1, std::memory_order_release);
        }
        return true;
    }
    void serve()
    {
        std::vector<uint8_t> rx, tx;
        rx.reserve(2 << 20);
        size_t off = 0;
        uint32_t messages = 0;
        auto need = [&](size_t n) {
            while (rx.size() - off < n) {
                if (!take(mIn, mInLengths, mInTotal, mInRead, rx))
                    return false;
            }
            return true;
        };
        while (need(RND_HEADER_SIZE)) {
            uint32_t op, size;
            rndReadHeader(rx.data() + off, &op, &size);
            if (!need(size))
                return;
            const uint8_t* p = rx.data() + off;
            ++messages;
            if (op == RND_OP_ECHO && size <= mOut.size()) {
                // The reply is written straight into the pages...
                put(mOut, mOutLengths, mOutTotal, mOutRead, p, size);
            } else if (op == RND_OP_ECHO) {
                // ... unless it does not fit them: then into a send buffer first.
                tx.assign(p, p + size);
                put(mOut, mOutLengths, mOutTotal, mOutRead, tx.data(), size);
            } else if (op == RND_OP_SYNC) {
                const auto answer = RndWriter(RND_OP_SYNC).u32(0).u32(messages).u64(0).finish();
                put(mOut, mOutLengths, mOutTotal, mOutRead, answer.data(), answer.size());
            }
            off += size;
            // What the next message has brought already moves to the front,
            // as the pipe's receive buffer does when it runs out of room.
            if (off == rx.size()) {
                rx.clear();
                off = 0;
            } else if (off >= rx.capacity() / 2) {
                rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(off));
                off = 0;
            }
        }
    }

    std::vector<uint8_t> mIn, mOut;
    Lengths mInLengths {}, mOutLengths {};
    std::atomic<uint32_t> mInTotal { 0 }, mInRead { 0 }, mOutTotal { 0 }, mOutRead { 0 };
    std::atomic<bool> mStop { false };
    std::thread mHost;
    std::vector<uint8_t> mGuestRx;
    size_t mGuestRxOff = 0;
};

// The guest's side of a baseline, as the benchmarks drive a channel.
template <typename Link>
int call(Link& link, const std::vector<uint8_t>& message, std::vector<uint8_t>* answer)
{
    link.write(message.data(), message.size());
    answer->resize(RND_HEADER_SIZE);
    link.read(answer->data(), RND_HEADER_SIZE);
    uint32_t op, size;
    rndReadHeader(answer->data(), &op, &size);
    answer->resize(size);
    link.read(answer->data() + RND_HEADER_SIZE, size - RND_HEADER_SIZE);
    return 0;
}

template <typename Link> void BaselineGuestToHost(benchmark::State& state, Link& link)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const auto msg = message(kSinkOp, size);
    const auto sync = RndWriter(RND_OP_SYNC).u32(1).finish();
    std::vector<uint8_t> answer;
    int n = 0;
    const Counts counts([&] { return link.turns(); });
    for (auto _ : state) {
        link.write(msg.data(), msg.size());
        if (++n % kSyncEvery == 0)
            call(link, sync, &answer);
    }
    call(link, sync, &answer);
    counts.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <typename Link> void BaselineRoundTrip(benchmark::State& state, Link& link)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const auto msg = message(RND_OP_ECHO, size);
    std::vector<uint8_t> answer;
    const Counts counts([&] { return link.turns(); });
    for (auto _ : state) {
        call(link, msg, &answer);
        if (answer.size() != size) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    counts.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void RelayGuestToHost(benchmark::State& state)
{
    Relay relay(HST_SMALL_SLOT);
    BaselineGuestToHost(state, relay);
}

void RelayRoundTrip(benchmark::State& state)
{
    Relay relay(HST_SMALL_SLOT);
    BaselineRoundTrip(state, relay);
}

void RelayRoundTripLoaded(benchmark::State& state)
{
    Relay relay(HST_SMALL_SLOT);
    Load load;
    BaselineRoundTrip(state, relay);
}

void SpinRingGuestToHost(benchmark::State& state)
{
    SpinRing ring;
    BaselineGuestToHost(state, ring);
}

void SpinRingRoundTrip(benchmark::State& state)
{
    SpinRing ring;
    BaselineRoundTrip(state, ring);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime(); }

BENCHMARK_CAPTURE(Memcpy, Once, 1)->Apply(sizes);
BENCHMARK(RelayGuestToHost)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, Plain, false)->Apply(sizes);
BENCHMARK(SpinRingGuestToHost)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, PageRing, true)->Apply(sizes);
BENCHMARK_CAPTURE(Memcpy, Twice, 2)->Apply(sizes);
BENCHMARK(RelayRoundTrip)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, Plain, false)->Apply(sizes);
BENCHMARK(SpinRingRoundTrip)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, PageRing, true)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, PlainLoaded, false, true)->Apply(sizes);
BENCHMARK_CAPTURE(GuestToHost, PageRingLoaded, true, true)->Apply(sizes);
BENCHMARK(RelayRoundTripLoaded)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, PlainLoaded, false, true)->Apply(sizes);
BENCHMARK_CAPTURE(RoundTrip, PageRingLoaded, true, true)->Apply(sizes);

} // namespace
