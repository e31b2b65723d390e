// The module's sender thread: messages to the guest leave their callers at
// once and reach the guest in the order they were queued.

#include "effect/EffectInternal.h"

#include "gcall/Gcall.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// Each message becomes one Gcall request. A failed call is logged and not retried, so the sender
// goes on with the next message.
class GcallGuest final : public EffectGuest {
public:
    void effectControl(int code, const std::string& first, const std::string& second) override
    {
        if (const int rc = gcallClipwrightEffectControlRpc(code, first, second); rc != 0)
            XLOGW(XLOG_MOD_EFFECT, "{}: code {} not sent: err {}", __func__, code, rc);
    }
    void takeScreenshot() override
    {
        if (const int rc = gcallTakeScreenshotRpc(); rc != 0)
            XLOGW(XLOG_MOD_EFFECT, "{}: not sent: err {}", __func__, rc);
    }
};

struct Message {
    bool screenshot = false;
    int code = 0;
    std::string first;
    std::string second;
};

struct Sender {
    std::mutex mutex;
    std::condition_variable wake; // a message was queued
    std::condition_variable idle; // the queue ran empty
    std::deque<Message> queue; // guarded by mutex
    // Covers the gap between taking a message off the queue and the return of its guest call, when
    // the queue may already look empty to effectWaitSent.
    bool busy = false; // a message is with the guest seam; guarded by mutex
    bool started = false; // guarded by mutex
    // Null selects defaultGuest(). Atomic because effectSetGuest stores it without the mutex.
    std::atomic<EffectGuest*> guest { nullptr };
    XlogLimit dropped;
};

Sender& sender()
{
    static Sender* s = new Sender; // never destroyed: the thread may outlive main
    return *s;
}

EffectGuest& defaultGuest()
{
    static GcallGuest* g = new GcallGuest;
    return *g;
}

// The mutex is released only while waiting and during the guest call, so a slow guest does not
// hold up callers that queue. One thread sending one message at a time keeps the order.
void run(Sender& s)
{
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return !s.queue.empty(); });
        Message m = std::move(s.queue.front());
        s.queue.pop_front();
        s.busy = true;
        lock.unlock();
        EffectGuest* g = s.guest.load();
        EffectGuest& guest = g ? *g : defaultGuest();
        if (m.screenshot)
            guest.takeScreenshot();
        else
            guest.effectControl(m.code, m.first, m.second);
        lock.lock();
        s.busy = false;
        if (s.queue.empty())
            s.idle.notify_all();
    }
}

void queue(Message m)
{
    Sender& s = sender();
    std::lock_guard lock(s.mutex);
    // A full queue refuses the new message and keeps the waiting ones; the one already with the
    // guest is not counted.
    if (s.queue.size() >= EFFECT_SEND_QUEUE_MAX) {
        XLOG_LIMITED(s.dropped, XLOG_MOD_EFFECT, XLOG_LEVEL_W,
            "effectSend: the guest takes no messages; code {} dropped ({} waiting)",
            m.screenshot ? 1009 : m.code, s.queue.size());
        return;
    }
    // The thread starts with the first message. The flag is tested under the mutex, so two callers
    // cannot start two threads and break the order.
    if (!s.started) {
        s.started = true;
        std::thread([&s] { run(s); }).detach();
    }
    s.queue.push_back(std::move(m));
    s.wake.notify_one();
}

} // namespace

void effectQueueControl(int code, const std::string& first, const std::string& second)
{
    queue({ false, code, first, second });
}

void effectQueueScreenshot() { queue({ true, 0, {}, {} }); }

void effectSetGuest(EffectGuest* guest) { sender().guest.store(guest); }

// Messages queued meanwhile prolong the wait. Calling this from within a guest call would block
// for good, since busy stays set until that call returns.
void effectWaitSent()
{
    Sender& s = sender();
    std::unique_lock lock(s.mutex);
    s.idle.wait(lock, [&] { return s.queue.empty() && !s.busy; });
}
