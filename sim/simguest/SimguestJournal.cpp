/*
 * Keeps a bounded queue of events under one mutex and hands each new event to waiting threads and
 * listeners. An event's position is mFirst plus its index in the queue, so positions stay valid
 * while old events are dropped. waitFor searches the kept events and registers its waiter under
 * the same lock, so no event slips between the two; add then fills in the waiter itself.
 */
#include "simguest/SimguestJournal.h"

#include <algorithm>

size_t SimguestJournal::bytesOf(const SimguestEvent& e)
{
    return sizeof(SimguestEvent) + e.source.size() + e.kind.size() + e.text.size() + e.data.size();
}

void SimguestJournal::add(SimguestEvent event)
{
    std::unique_lock lock(mMutex);
    const size_t position = mFirst + mEvents.size();
    // Done before the event is stored or trimmed. A waiter gets its own copy and keeps its first
    // match, so later events cannot replace it.
    for (Waiter* w : mWaiters) {
        if (!w->found && position >= w->from && (*w->match)(event)) {
            w->found = event;
            w->position = position;
        }
    }
    ++mCounts[{ event.source, event.kind }];
    mBytes += bytesOf(event);
    if (mListeners.empty())
        mEvents.push_back(std::move(event));
    else
        mEvents.push_back(event);
    // The oldest go; the newest always stays.
    while (mEvents.size() > 1 && (mEvents.size() > mLimits.events || mBytes > mLimits.bytes)) {
        // With a limit of 2 events, the third one drops position 0 and mFirst becomes 1; position
        // 2 is then at index 1. mCounts is left alone, as it covers dropped events too.
        mBytes -= bytesOf(mEvents.front());
        mEvents.pop_front();
        ++mFirst;
    }
    mCond.notify_all();
    if (mListeners.empty())
        return;
    // The copied list lets listeners run without the lock, so they may call back into the journal.
    // Two adding threads may run them at the same time.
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
    return mFirst + mEvents.size();
}

size_t SimguestJournal::first() const
{
    std::lock_guard lock(mMutex);
    return mFirst;
}

size_t SimguestJournal::keptBytes() const
{
    std::lock_guard lock(mMutex);
    return mBytes;
}

std::vector<SimguestEvent> SimguestJournal::snapshot(size_t from) const
{
    std::lock_guard lock(mMutex);
    // With mFirst 100 and 50 events kept, from 120 skips 20, from 90 skips none and from 200 skips
    // all 50, giving an empty result.
    const size_t skip = std::min(from > mFirst ? from - mFirst : 0, mEvents.size());
    return std::vector<SimguestEvent>(mEvents.begin() + static_cast<std::ptrdiff_t>(skip), mEvents.end());
}

std::optional<SimguestEvent> SimguestJournal::waitFor(const std::function<bool(const SimguestEvent&)>& match,
    std::chrono::milliseconds timeout, size_t from, size_t* positionOut) const
{
    // Taken before the lock, so that waiting for the mutex and searching count towards the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mMutex);
    for (size_t at = std::max(from, mFirst); at < mFirst + mEvents.size(); ++at) {
        const SimguestEvent& e = mEvents[at - mFirst];
        if (match(e)) {
            if (positionOut)
                *positionOut = at;
            return e;
        }
    }
    // From here on the adders look at each new event, kept or not.
    Waiter waiter { &match, from, std::nullopt };
    mWaiters.push_back(&waiter);
    mCond.wait_until(lock, deadline, [&] { return waiter.found.has_value(); });
    // The waiter lives on this stack, so its pointer must go before the return; the lock is held
    // again here, also after a timeout.
    std::erase(mWaiters, &waiter);
    if (waiter.found && positionOut)
        *positionOut = waiter.position;
    return std::move(waiter.found);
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
    auto it = mCounts.find(std::pair(source, kind));
    return it == mCounts.end() ? 0 : it->second;
}
