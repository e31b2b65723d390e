#pragma once
// What reached the guest, in arrival order: drivers add events (a touch, a
// key, a host call they answered, a console line), tests read and wait for
// them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct SimguestEvent {
    std::string source; // the driver, e.g. "vmsg", "serial"
    std::string kind; // what happened, e.g. "touch", "line"
    std::string text; // a text payload
    int64_t value = 0; // a number payload
    std::vector<uint8_t> data; // a byte payload
};

class SimguestJournal {
public:
    void add(SimguestEvent event);
    size_t size() const;
    std::vector<SimguestEvent> snapshot() const;
    // The first event at position from or later that matches, waiting up to
    // timeout for it; its position goes to positionOut.
    std::optional<SimguestEvent> waitFor(const std::function<bool(const SimguestEvent&)>& match,
        std::chrono::milliseconds timeout, size_t from = 0, size_t* positionOut = nullptr) const;
    // The same, matching source and kind.
    std::optional<SimguestEvent> waitFor(const std::string& source, const std::string& kind,
        std::chrono::milliseconds timeout, size_t from = 0) const;
    size_t count(const std::string& source, const std::string& kind) const;

    // Calls fn with every event added from now on, on the adding thread,
    // after the event is in the journal (fn may read the journal, and may
    // not wait for another adder). Listeners stay for the journal's life.
    void listen(std::function<void(const SimguestEvent&)> fn);

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mCond;
    std::vector<SimguestEvent> mEvents;
    std::vector<std::shared_ptr<const std::function<void(const SimguestEvent&)>>> mListeners;
};
