#pragma once
// What reached the guest, in arrival order: drivers add events (a touch, a
// key, a host call they answered, a console line), tests read and wait for
// them.
//
// The journal keeps the newest events only, within a bound on their number
// and on their bytes (SimguestJournalLimits), so that a guest that runs for
// hours costs what a short one does and a long run measures the player, not
// its stand-in. What a test reads stays whole all the same:
// - positions count every event ever added (size() is the next one's), so
//   that a test marks a place and reads on from there;
// - count() counts every event ever added, kept or dropped since;
// - a waiter hears every event added while it waits, however many follow
//   it before the waiter wakes; the events before it began are looked at as
//   far as they are still kept (the newest ones, which a test waits for).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SimguestEvent {
    std::string source; // the driver, e.g. "vmsg", "serial"
    std::string kind; // what happened, e.g. "touch", "line"
    std::string text; // a text payload
    int64_t value = 0; // a number payload
    std::vector<uint8_t> data; // a byte payload
};

// How much the journal keeps: the newest events within both bounds (the
// newest event is always kept). The bytes of an event are its record and its
// texts' and payload's bytes.
struct SimguestJournalLimits {
    size_t events = 65536;
    size_t bytes = 32u << 20;
};

class SimguestJournal {
public:
    SimguestJournal() = default;
    explicit SimguestJournal(SimguestJournalLimits limits)
        : mLimits(limits)
    {
    }

    void add(SimguestEvent event);
    // How many events were ever added: the position the next one gets.
    size_t size() const;
    // The position of the oldest event kept.
    size_t first() const;
    // The bytes of the events kept.
    size_t keptBytes() const;
    // The events kept from position from on, in order.
    std::vector<SimguestEvent> snapshot(size_t from = 0) const;
    // The first event at position from or later that matches, waiting up to
    // timeout for it; its position goes to positionOut. match runs under the
    // journal's lock, also on the adding thread.
    std::optional<SimguestEvent> waitFor(const std::function<bool(const SimguestEvent&)>& match,
        std::chrono::milliseconds timeout, size_t from = 0, size_t* positionOut = nullptr) const;
    // The same, matching source and kind.
    std::optional<SimguestEvent> waitFor(const std::string& source, const std::string& kind,
        std::chrono::milliseconds timeout, size_t from = 0) const;
    // How many events of source and kind were ever added.
    size_t count(const std::string& source, const std::string& kind) const;

    // Calls fn with every event added from now on, on the adding thread,
    // after the event is in the journal (fn may read the journal, and may
    // not wait for another adder). Listeners stay for the journal's life.
    void listen(std::function<void(const SimguestEvent&)> fn);

private:
    // A thread in waitFor: the adders look at each new event for it.
    struct Waiter {
        const std::function<bool(const SimguestEvent&)>* match;
        size_t from;
        std::optional<SimguestEvent> found;
        size_t position = 0;
    };

    static size_t bytesOf(const SimguestEvent& e);

    const SimguestJournalLimits mLimits;
    mutable std::mutex mMutex;
    mutable std::condition_variable mCond;
    std::deque<SimguestEvent> mEvents; // the newest events
    size_t mFirst = 0; // the position of mEvents.front()
    size_t mBytes = 0; // of mEvents
    std::map<std::pair<std::string, std::string>, size_t, std::less<>> mCounts; // (source, kind)
    mutable std::vector<Waiter*> mWaiters;
    std::vector<std::shared_ptr<const std::function<void(const SimguestEvent&)>>> mListeners;
};
