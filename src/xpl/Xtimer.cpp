#include "xpl/Xtimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A wait never spans more than this at a time.
constexpr int64_t kMaxWaitUs = int64_t(10) * 24 * 3600 * 1000000;

struct TimerState {
    std::condition_variable wake;
    std::mutex mutex; // guards the fields below
    bool running = false;
    // Due time (microseconds on Clock) -> callback; equal keys keep the
    // order of insertion.
    std::multimap<int64_t, std::function<void()>> queue;
};

// Created on first use and never freed: the detached thread may outlive
// every static destructor.
TimerState& timerState()
{
    static TimerState* state = new TimerState;
    return *state;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int64_t addSaturated(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

void xtimerThread()
{
    TimerState& s = timerState();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.queue.empty()) {
            s.wake.wait(lock);
            continue;
        }
        auto first = s.queue.begin();
        const int64_t left = first->first - nowUs();
        if (left <= 0) {
            std::function<void()> callback = std::move(first->second);
            s.queue.erase(first);
            lock.unlock();
            callback();
            callback = nullptr; // its captures die outside the lock too
            lock.lock();
            continue;
        }
        s.wake.wait_for(lock, std::chrono::microseconds(std::min(left, kMaxWaitUs)));
    }
}

} // namespace

int xtimerAdd(int64_t delayUs, std::function<void()> callback)
{
    TimerState& s = timerState();
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) {
            std::thread(xtimerThread).detach();
            s.running = true;
        }
        // multimap::emplace places an equal key after the existing ones.
        s.queue.emplace(addSaturated(nowUs(), delayUs), std::move(callback));
    }
    s.wake.notify_one();
    return 0;
}
