#include "cld/Cld.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct CldWorker {
    std::mutex mutex;
    std::condition_variable wake; // a task queued, or stop
    std::condition_variable idle; // the queue ran empty
    std::deque<std::function<void()>> tasks;
    bool busy = false; // a task runs now
    bool stop = false;
    std::thread thread;
    std::string instance;
};

CldWorker& worker()
{
    static CldWorker* w = new CldWorker; // outlives every static user
    return *w;
}

void run()
{
    CldWorker& w = worker();
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stop || !w.tasks.empty(); });
        if (w.stop)
            return;
        std::function<void()> task = std::move(w.tasks.front());
        w.tasks.pop_front();
        w.busy = true;
        lock.unlock();
        task();
        lock.lock();
        w.busy = false;
        if (w.tasks.empty())
            w.idle.notify_all();
    }
}

// Queues a task on the worker; false (task dropped) when it does not run.
bool post(const char* what, std::function<void()> task)
{
    CldWorker& w = worker();
    {
        std::lock_guard lock(w.mutex);
        if (w.thread.joinable() && !w.stop) {
            w.tasks.push_back(std::move(task));
            w.wake.notify_one();
            return true;
        }
    }
    XLOGW(XLOG_MOD_CLD, "{}: the cloud client does not run", what);
    return false;
}

void answerWithoutEndpoint(const char* what, CldReplyFn reply)
{
    post(what, [what, reply = std::move(reply)] {
        XLOGD(XLOG_MOD_CLD, "{}: no cloud endpoint in this build", what);
        if (reply)
            reply(CLD_NET_HOST_NOT_FOUND, std::string());
    });
}

void dropRecord(const char* what, std::string detail)
{
    post(what, [what, detail = std::move(detail)] {
        XLOGD(XLOG_MOD_CLD, "{}: not sent (no cloud endpoint): {}", what, detail);
    });
}

} // namespace

int cldInit(const std::string& instanceName, bool warmup)
{
    CldWorker& w = worker();
    std::lock_guard lock(w.mutex);
    if (w.thread.joinable())
        return XERR_SUCCESS;
    w.stop = false;
    w.instance = instanceName;
    try {
        w.thread = std::thread(run);
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_CLD, "{}: cannot start the worker: {}", __func__, e.what());
        return XERR_AGAIN;
    }
    XLOGI(XLOG_MOD_CLD, "{}: instance {}{}", __func__, instanceName, warmup ? " (warm-up)" : "");
    return XERR_SUCCESS;
}

void cldDeinit()
{
    CldWorker& w = worker();
    std::unique_lock lock(w.mutex);
    if (!w.thread.joinable())
        return;
    if (!w.idle.wait_for(lock, CLD_DEINIT_WAIT, [&] { return w.tasks.empty() && !w.busy; }))
        XLOGW(XLOG_MOD_CLD, "{}: {} requests dropped", __func__, w.tasks.size());
    w.stop = true;
    w.tasks.clear();
    w.wake.notify_all();
    std::thread t = std::move(w.thread);
    lock.unlock();
    t.join();
}

bool cldIsRunning()
{
    CldWorker& w = worker();
    std::lock_guard lock(w.mutex);
    return w.thread.joinable() && !w.stop;
}

void cldGetConfUpdatesAsync(CldReplyFn reply)
{
    answerWithoutEndpoint("cldGetConfUpdatesAsync", std::move(reply));
}

void cldGetCaCodeAsync(const std::string& imageName, CldReplyFn reply)
{
    XLOGD(XLOG_MOD_CLD, "{}: image '{}'", __func__, imageName);
    answerWithoutEndpoint("cldGetCaCodeAsync", std::move(reply));
}

void cldGetIpv4(std::string&) { XLOGD(XLOG_MOD_CLD, "{}: no address echo service in this build", __func__); }

void cldGetIpv6(std::string&) { XLOGD(XLOG_MOD_CLD, "{}: no address echo service in this build", __func__); }

void cldSendClientBootStats(
    const std::string& operation, int glMode, int glRenderMode, const std::string& extra)
{
    dropRecord("cldSendClientBootStats",
        fmt::format("{} glMode {} glRenderMode {} '{}'", operation, glMode, glRenderMode, extra));
}

void cldSendEngineBootStats(
    const std::string& operation, const std::string& argument, const std::string& status)
{
    dropRecord("cldSendEngineBootStats", fmt::format("{} '{}' {}", operation, argument, status));
}

void cldSendMiscStats(
    const std::string& package, const std::string& tag, const std::array<std::string, 8>& fields)
{
    dropRecord("cldSendMiscStats", fmt::format("{} {} '{}' '{}'", package, tag, fields[0], fields[1]));
}

void cldSendAppClickStats(const std::string& label, const std::string& package, int versionCode,
    const std::string& source, bool fromIpc)
{
    dropRecord("cldSendAppClickStats",
        fmt::format("'{}' {} {} '{}' {}", label, package, versionCode, source, fromIpc ? 1 : 0));
}

void cldSendGamepadStats(const std::string& package, const std::string& padKind, const std::string& padName)
{
    dropRecord("cldSendGamepadStats", fmt::format("{} {} '{}'", package, padKind, padName));
}

void cldSendQuestButtonClickedStats(const std::string& eventName)
{
    dropRecord("cldSendQuestButtonClickedStats", eventName);
}

void cldSendPopupStats(const std::string& popupType, const std::string& eventType, const std::string& package,
    const std::string& address, const std::string& extra)
{
    dropRecord("cldSendPopupStats",
        fmt::format("{} {} '{}' '{}' '{}'", popupType, eventType, package, address, extra));
}
