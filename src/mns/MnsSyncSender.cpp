#include "mns/MnsSyncSender.h"

#include "ipc/Ipc.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

struct MnsSyncSender::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue; // guarded by mutex
    bool running = false; // guarded by mutex: a sending thread serves the queue
    bool closing = false; // guarded by mutex: the owner is gone
    std::unique_ptr<IpcClient> client; // the sending thread's
    std::string instance;
};

namespace {

// How long a sending thread waits for the next packet before it ends.
constexpr std::chrono::seconds kLinger { 2 };

// Writes the queue out, one packet after the other; ends once it has been
// empty for kLinger (or at once when the owner is gone). Detached: it keeps
// the shared state alive for as long as it runs.
void serve(std::shared_ptr<MnsSyncSender::Shared> s)
{
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->queue.empty() && !s->closing)
            s->wake.wait_for(lock, kLinger, [&] { return !s->queue.empty() || s->closing; });
        if (s->queue.empty()) {
            s->running = false;
            return;
        }
        std::vector<uint8_t> packet = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        const int rc = ipcSendToServer(s->client.get(), packet.data(), static_cast<int>(packet.size()), true);
        lock.lock();
        if (rc != 0) {
            XLOG_THIN(XLOG_MOD_MNS, XLOG_LEVEL_W, "{}: {} missed a sync message", "MnsSyncSender",
                xlogEscape(s->instance));
            // A peer that went away is not waited for again at the end.
            if (s->closing)
                s->queue.clear();
        }
    }
}

} // namespace

MnsSyncSender::MnsSyncSender(const std::string& instance)
    : instance_(instance)
    , shared_(std::make_shared<Shared>())
{
    shared_->instance = instance;
    shared_->client = ipcClientCreate(utlObjectName("plr_" + instance));
}

MnsSyncSender::~MnsSyncSender()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    shared_->wake.notify_one();
}

bool MnsSyncSender::post(std::vector<uint8_t> packet)
{
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.size() >= kMaxQueued) {
            XLOG_THIN(XLOG_MOD_MNS, XLOG_LEVEL_W, "{}: {} does not take sync messages; one dropped",
                "MnsSyncSender", xlogEscape(instance_));
            return false;
        }
        shared_->queue.push_back(std::move(packet));
        start = !shared_->running;
        shared_->running = true;
    }
    // Woken after the unlock, so that the thread does not wake into a lock
    // still held. The thread tests the queue under the lock, so a wake that
    // comes after it has already taken the packet is harmless.
    if (!start) {
        shared_->wake.notify_one();
        return true;
    }
    try {
        std::thread(serve, shared_).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the packets wait for none.
        std::lock_guard lock(shared_->mutex);
        shared_->running = false;
        shared_->queue.clear();
        XLOG_THIN(XLOG_MOD_MNS, XLOG_LEVEL_E, "{}: no sending thread for {}: {}; messages dropped",
            "MnsSyncSender", xlogEscape(instance_), e.what());
        return false;
    }
    return true;
}
