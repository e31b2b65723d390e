#pragma once
// The graphics pipe's test bench: a simulated machine with the device, the
// guest's pipe driver, and a host side that stands where the renderer does
// (it takes the streams and either hands them to the test or runs an echo
// loop on them).

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "renderer/HstSocketHost.h"
#include "renderer/RendererStream.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestPipe.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Stands where the renderer does: takes streams through the GrApi table.
class HstTestHost {
public:
    HstTestHost()
    {
        instance() = this;
        GrApi* api = grGetApi();
        api->isReady = &isReady;
        api->acceptStream = &accept;
    }
    ~HstTestHost()
    {
        GrApi* api = grGetApi();
        api->isReady = nullptr;
        api->acceptStream = nullptr;
        instance() = nullptr;
    }

    // The next stream the device handed over, or null after timeout.
    HstSocketHost* next(std::chrono::milliseconds timeout = SIMGUEST_WAIT)
    {
        std::unique_lock lock(mMutex);
        if (!mCond.wait_for(lock, timeout, [&] { return !mStreams.empty(); }))
            return nullptr;
        HstSocketHost* s = mStreams.front();
        mStreams.pop_front();
        return s;
    }

    std::atomic<bool> ready { true };
    std::atomic<int> acceptResult { 0 };
    std::atomic<int> accepted { 0 };

private:
    static HstTestHost*& instance()
    {
        static HstTestHost* host = nullptr;
        return host;
    }
    static bool isReady() { return instance() && instance()->ready.load(); }
    static int accept(HstSocketHost* s)
    {
        HstTestHost* h = instance();
        if (h->acceptResult != 0)
            return h->acceptResult;
        ++h->accepted;
        std::lock_guard lock(h->mMutex);
        h->mStreams.push_back(s);
        h->mCond.notify_all();
        return 0;
    }

    std::mutex mMutex;
    std::condition_variable mCond;
    std::deque<HstSocketHost*> mStreams;
};

// What an echo loop saw.
struct HstEcho {
    std::string info;
    int handshake = -1;
    int end = 0; // the error that ended the loop
    int messages = 0;
};

// The host side of one stream: handshake, then answer every ECHO message
// with itself, until the stream ends; then close.
inline void hstEchoLoop(HstSocketHost* s, HstEcho* out)
{
    out->handshake = s->handshake();
    out->info = s->getInfo();
    int rc = out->handshake;
    while (rc == 0) {
        const void* p = nullptr;
        if ((rc = s->peek(RND_HEADER_SIZE, &p)) != 0)
            break;
        uint32_t op, size;
        rndReadHeader(p, &op, &size);
        if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE) {
            rc = XERR_INVAL;
            break;
        }
        if ((rc = s->recv(static_cast<int>(size), &p)) != 0)
            break;
        ++out->messages;
        if (op == RND_OP_ECHO) {
            void* reply = s->alloc(static_cast<int>(size));
            if (!reply) {
                rc = XERR_NOMEM;
                break;
            }
            std::memmove(reply, p, size);
        }
    }
    out->end = rc;
    s->close();
}

// A thread's scheduling state ('S': asleep) and the times it went to sleep,
// from /proc.
inline char hstThreadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')'); // the name may hold blanks and parentheses
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

inline long hstThreadSleeps(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// The stream's answer and its wait for the guest's next message, on a
// thread of its own (*tid): it sends output, then peeks len bytes (a flush,
// then the wait). The future holds the times it slept meanwhile, -1 after
// an error.
inline std::future<long> hstAnswerAndWait(
    HstSocketHost* s, const std::vector<uint8_t>& output, int len, std::atomic<pid_t>* tid)
{
    return std::async(std::launch::async, [s, &output, len, tid] {
        *tid = gettid();
        if (s->allocCopy(output.data(), static_cast<int>(output.size())) != 0)
            return -1L;
        const long before = hstThreadSleeps(*tid);
        const void* p = nullptr;
        if (s->peek(len, &p) != 0)
            return -1L;
        return hstThreadSleeps(*tid) - before;
    });
}

// A pattern that shows misplaced or lost bytes.
inline std::vector<uint8_t> hstPattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

inline std::vector<uint8_t> hstEchoMessage(size_t total, uint32_t seed)
{
    std::vector<uint8_t> payload = hstPattern(total - RND_HEADER_SIZE, seed);
    return RndWriter(RND_OP_ECHO).bytes(payload.data(), payload.size()).finish();
}

// A machine with the graphics pipe and the guest's driver, booted.
class HstBench {
public:
    explicit HstBench(SimvmSharedRegions regions = SimvmSharedRegions::GuestMemory,
        SimguestPipe::Options options = { .homeScreen = false, .journalIrqs = true })
    {
        HstTimings t;
        t.rendererPoll = 5ms;
        t.rendererLimit = 200ms;
        t.closeWait = 5s;
        t.teardownWait = 5s;
        hstSetTimings(t);
        machine = std::make_unique<VmmgrMachineSim>(VmmgrMachineSimConfig { 256, regions });
        guest = std::make_unique<Simguest>(machine->engine());
        pipe = &guest->addDriver<SimguestPipe>(options);
        hstLibInit(*machine);
    }
    ~HstBench() { shutdown(); }

    void start()
    {
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
    }

    // Runs fn on a guest processor of its own.
    template <typename Fn> auto onGuest(Fn fn) -> std::future<decltype(fn())>
    {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = task->get_future();
        const int rc = machine->engine().startGuestThread([task](SimvmMachine&) {
            (*task)();
            return 0;
        });
        EXPECT_EQ(rc, 0);
        return future;
    }

    // An echo loop on the next stream, on a thread of its own.
    HstEcho* echoNext()
    {
        HstSocketHost* s = host.next();
        EXPECT_NE(s, nullptr);
        auto* e = new HstEcho;
        echoes.emplace_back(e);
        if (s)
            threads.emplace_back([s, e] { hstEchoLoop(s, e); });
        return e;
    }

    // Opens a channel from a guest processor while an echo loop takes it.
    std::unique_ptr<SimguestPipeChannel> openEcho(
        const std::string& name, bool hpp, bool big = false, HstEcho** echo = nullptr)
    {
        auto opened = onGuest([this, name, hpp, big] { return pipe->open(name, hpp, big); });
        HstEcho* e = echoNext();
        if (echo)
            *echo = e;
        if (opened.wait_for(SIMGUEST_WAIT) != std::future_status::ready)
            return nullptr;
        return opened.get();
    }

    // Opens a channel from a guest processor and takes its stream here, the
    // handshake done, for a test that drives both sides; false when the open
    // or the handshake fails.
    bool openDriven(const std::string& name, bool hpp, bool big, std::unique_ptr<SimguestPipeChannel>* ch,
        HstSocketHost** s)
    {
        auto opened = onGuest([this, name, hpp, big] { return pipe->open(name, hpp, big); });
        *s = host.next();
        if (!*s || (*s)->handshake() != 0 || opened.wait_for(SIMGUEST_WAIT) != std::future_status::ready)
            return false;
        *ch = opened.get();
        return *ch != nullptr;
    }

    // Waits until the guest has taken n interrupts for cid in all (each is
    // journalled before the guest acts on it).
    bool waitIrqs(int cid, size_t n) const
    {
        auto isIrq = [cid](const SimguestEvent& e) {
            return e.source == "pipe" && e.kind == "irq" && e.value == cid;
        };
        size_t from = 0;
        for (size_t seen = 0; seen < n; ++seen) {
            size_t at = 0;
            if (!guest->journal().waitFor(isIrq, SIMGUEST_WAIT, from, &at))
                return false;
            from = at + 1;
        }
        return true;
    }

    size_t irqs(int cid) const
    {
        size_t n = 0;
        for (const SimguestEvent& e : guest->journal().snapshot())
            n += e.source == "pipe" && e.kind == "irq" && e.value == cid;
        return n;
    }

    // The guest, then the machine (which tears the device down and so ends
    // every stream), then the host threads.
    void shutdown()
    {
        guest.reset();
        machine.reset();
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }

    HstTestHost host;
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestPipe* pipe = nullptr;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<HstEcho>> echoes;
};
