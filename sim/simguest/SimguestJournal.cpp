#include "simguest/SimguestJournal.h"

void SimguestJournal::add(SimguestEvent event)
{
    std::unique_lock lock(mMutex);
    if (mListeners.empty()) {
        mEvents.push_back(std::move(event));
        mCond.notify_all();
        return;
    }
    mEvents.push_back(event);
    mCond.notify_all();
    const auto listeners = mListeners;
    lock.unlock();
    for (const auto& fn : listeners)
        (*fn)(event);
}

void SimguestJournal::listen(std::function<void(const SimguestEvent&)> fn)
{
    std::lock_guard lock(mMutex);
    mListeners.push_back(std::make_shared<const std::function<void(const SimguestEvent&)>>(std::move(fn)));
}

size_t SimguestJournal::size() const
{
    std::lock_guard lock(mMutex);
    return mEvents.size();
}

std::vector<SimguestEvent> SimguestJournal::snapshot() const
{
    std::lock_guard lock(mMutex);
    return mEvents;
}

std::optional<SimguestEvent> SimguestJournal::waitFor(const std::function<bool(const SimguestEvent&)>& match,
    std::chrono::milliseconds timeout, size_t from, size_t* positionOut) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mMutex);
    size_t next = from;
    for (;;) {
        for (; next < mEvents.size(); ++next) {
            if (match(mEvents[next])) {
                if (positionOut)
                    *positionOut = next;
                return mEvents[next];
            }
        }
        if (mCond.wait_until(lock, deadline) == std::cv_status::timeout && next >= mEvents.size())
            return std::nullopt;
    }
}

std::optional<SimguestEvent> SimguestJournal::waitFor(
    const std::string& source, const std::string& kind, std::chrono::milliseconds timeout, size_t from) const
{
    return waitFor(
        [&](const SimguestEvent& e) { return e.source == source && e.kind == kind; }, timeout, from);
}

size_t SimguestJournal::count(const std::string& source, const std::string& kind) const
{
    std::lock_guard lock(mMutex);
    size_t n = 0;
    for (const SimguestEvent& e : mEvents)
        n += e.source == source && e.kind == kind;
    return n;
}
