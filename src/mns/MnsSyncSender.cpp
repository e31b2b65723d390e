#include "mns/MnsSyncSender.h"

#include "ipc/Ipc.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogLimit.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

XlogLimit gSendFailures;
XlogLimit gDropped;

} // namespace

struct MnsSyncSender::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue; // guarded by mutex
    bool closing = false; // guarded by mutex: the owner is gone
    std::unique_ptr<IpcClient> client; // the sending thread's
    std::string instance;
};

MnsSyncSender::MnsSyncSender(const std::string& instance)
    : instance_(instance)
    , shared_(std::make_shared<Shared>())
{
    shared_->instance = instance;
    shared_->client = ipcClientCreate(utlObjectName("plr_" + instance));
    // Detached: the thread keeps the shared state alive for as long as it
    // still has packets to write, after the owner went.
    std::thread([s = shared_] {
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->wake.wait(lock, [&] { return !s->queue.empty() || s->closing; });
            if (s->queue.empty())
                return;
            std::vector<uint8_t> packet = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            const int rc
                = ipcSendToServer(s->client.get(), packet.data(), static_cast<int>(packet.size()), true);
            lock.lock();
            if (rc != 0) {
                XLOG_LIMITED(gSendFailures, XLOG_MOD_MNS, XLOG_LEVEL_W, "{}: {} missed a sync message",
                    "MnsSyncSender", xlogEscape(s->instance));
                // A peer that went away is not waited for again at the end.
                if (s->closing)
                    s->queue.clear();
            }
        }
    }).detach();
}

MnsSyncSender::~MnsSyncSender()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    shared_->wake.notify_one();
}

bool MnsSyncSender::post(std::vector<uint8_t> packet)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.size() >= kMaxQueued) {
        XLOG_LIMITED(gDropped, XLOG_MOD_MNS, XLOG_LEVEL_W, "{}: {} does not take sync messages; one dropped",
            "MnsSyncSender", xlogEscape(instance_));
        return false;
    }
    shared_->queue.push_back(std::move(packet));
    shared_->wake.notify_one();
    return true;
}
