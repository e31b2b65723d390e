#pragma once
// The sending side of a sync (internal to src/mns): one queue and one sending
// thread for each instance this one talks to. A post only queues the packet
// and returns, so the input path never waits for a peer; the thread writes the
// packets to the instance's player endpoint ("plr_" + name) in the order they
// were posted; the thread runs while there is work and ends after a short
// idle spell. A peer that hangs holds up only its own queue, which drops new
// packets once it holds kMaxQueued (logged, rate-limited).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MnsSyncSender {
public:
    static constexpr size_t kMaxQueued = 1024;

    explicit MnsSyncSender(const std::string& instance);
    // Nothing waits: what is queued still goes out on the sender's thread,
    // which then ends (at the latest at the first failed send).
    ~MnsSyncSender();
    MnsSyncSender(const MnsSyncSender&) = delete;
    MnsSyncSender& operator=(const MnsSyncSender&) = delete;

    const std::string& instance() const { return instance_; }
    // Queues one whole packet; false when the queue is full (dropped).
    bool post(std::vector<uint8_t> packet);

    struct Shared; // the queue and the client, shared with the sending thread

private:
    std::string instance_;
    std::shared_ptr<Shared> shared_;
};
