#include "xpl/XthrPool.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <thread>

namespace {

void xthrPoolWorker(XthrPool* pool)
{
    std::unique_lock lock(pool->mutex);
    for (;;) {
        while (pool->tasks.empty()) {
            if (pool->stopping) {
                // Notify while still holding the lock: the stopper cannot
                // return, and the owner cannot free the pool, before this
                // worker has released it for the last time.
                if (--pool->running == 0)
                    pool->exitCond.notify_all();
                return;
            }
            pool->taskCond.wait(lock);
        }
        std::function<void()> task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr; // its captures die outside the lock too
        lock.lock();
    }
}

} // namespace

int xthrPoolInit(XthrPool& pool, int count)
{
    if (count < 1)
        return XERR_INVAL;
    {
        std::lock_guard lock(pool.mutex);
        pool.threadCount = count;
        pool.running = count;
        pool.stopping = 0;
    }
    for (int i = 0; i < count; ++i) {
        try {
            std::thread(xthrPoolWorker, &pool).detach();
        } catch (...) {
            // Workers that never started must not be waited for.
            std::lock_guard lock(pool.mutex);
            pool.threadCount -= count - i;
            pool.running -= count - i;
            throw;
        }
    }
    return 0;
}

int xthrPoolAddTask(XthrPool& pool, std::function<void()> task)
{
    {
        std::lock_guard lock(pool.mutex);
        if (pool.stopping)
            xlogFatal(XLOG_MOD_XTHR, __FILE__, __LINE__, "xthrPoolAddTask");
        // A task handed on by a thread that serves outsiders is theirs too.
        pool.tasks.push_back(xlogThinCarry(std::move(task)));
    }
    pool.taskCond.notify_one();
    return 0;
}

void xthrPoolStop(XthrPool& pool)
{
    std::unique_lock lock(pool.mutex);
    pool.stopping = 1;
    pool.taskCond.notify_all();
    pool.exitCond.wait(lock, [&] { return pool.running == 0; });
}
