#pragma once
// A fixed set of worker threads fed from one queue.
//
//   static XthrPool pool;            // owner constructs it
//   xthrPoolInit(pool, 1);           // starts the workers
//   xthrPoolAddTask(pool, [copy] { ... });
//   xthrPoolStop(pool);              // runs what is queued, then returns
//
// Tasks start in the order they were added; with more than one worker they
// may run side by side. Tasks run without the pool lock, so a task may add
// further tasks. A task that throws ends the process. A pool is never
// restarted after xthrPoolStop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

struct XthrPool {
    std::mutex mutex; // guards every field below
    std::condition_variable taskCond;
    std::deque<std::function<void()>> tasks;
    int threadCount = 0;
    int stopping = 0; // 0 or 1
    int running = 0; // workers that have not left yet
    std::condition_variable exitCond;
};

// Starts count detached workers; 0, or 22 when count is below 1. A thread
// that cannot be started raises std::system_error (the workers already
// started keep serving the pool).
int xthrPoolInit(XthrPool& pool, int count);

// Queues a copy of task and wakes one worker; 0. Adding to a stopping pool is
// a fatal stop.
int xthrPoolAddTask(XthrPool& pool, std::function<void()> task);

// Marks the pool stopping and waits until every worker has left; the tasks
// still queued run first. Returns at once for a pool never started or
// already stopped. Must not be called from one of the pool's own tasks.
void xthrPoolStop(XthrPool& pool);
