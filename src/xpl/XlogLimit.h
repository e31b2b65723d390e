#pragma once
// One rate-limited log for lines an outsider can cause as often as it likes
// (a guest's bad register access, a malformed host call): the first `budget`
// events are logged in full, then one in `every`; every event is counted.
//
//   XlogLimit guestErrors;        // 32 lines, then one in 1024
//   XLOG_LIMITED(guestErrors, XLOG_MOD_CAM, XLOG_LEVEL_E, "Cannot write IOMEM offset {}", offset);
//
// The last line of the budget says that later ones are thinned out, and each
// thinned-out line carries the count so far, so the log still tells how many
// there were. Several lines about one event share one count:
//
//   if (guestErrors.take()) { XLOGE(...); XLOGW(...); }
//
// Thread-safe; one object per source of such lines (a device, a decoder).

#include "xpl/Xlog.h"

#include <atomic>
#include <cstdint>

class XlogLimit {
public:
    static constexpr uint64_t kBudget = 32;
    static constexpr uint64_t kEvery = 1024;

    explicit constexpr XlogLimit(uint64_t budget = kBudget, uint64_t every = kEvery)
        : mBudget(budget)
        , mEvery(every == 0 ? 1 : every)
    {
    }
    XlogLimit(const XlogLimit&) = delete;
    XlogLimit& operator=(const XlogLimit&) = delete;

    // Counts one event: its number (from 1) when its line is to be written,
    // else 0.
    uint64_t take()
    {
        const uint64_t n = mCount.fetch_add(1, std::memory_order_relaxed) + 1;
        return logs(n) ? n : 0;
    }
    bool logs(uint64_t n) const { return n <= mBudget || n % mEvery == 0; }
    // Events so far.
    uint64_t count() const { return mCount.load(std::memory_order_relaxed); }
    uint64_t budget() const { return mBudget; }
    uint64_t every() const { return mEvery; }
    // Starts counting afresh (a device's reset).
    void reset() { mCount.store(0, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> mCount { 0 };
    const uint64_t mBudget;
    const uint64_t mEvery;
};

// Writes the n-th line of limit: the message, with a note of the thinning at
// the budget's last line and the count on every later one.
void xlogWriteLimitedV(const XlogLimit& limit, uint64_t n, int level, int module, const char* file,
    const char* function, int line, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void xlogWriteLimited(const XlogLimit& limit, uint64_t n, int level, int module, const char* file,
    const char* function, int line, fmt::format_string<Args...> format, Args&&... args)
{
    xlogWriteLimitedV(limit, n, level, module, file, function, line, format, fmt::make_format_args(args...));
}

// Counts the event even when the level is off, so that the count stays true.
#define XLOG_LIMITED(limit, module, level, ...)                                                              \
    do {                                                                                                     \
        XlogLimit& xlogL_ = (limit);                                                                         \
        if (const uint64_t xlogN_ = xlogL_.take(); xlogN_ && xlogGetFuncs().isEnabled((module), (level)))    \
            xlogWriteLimited(xlogL_, xlogN_, (level), (module), __FILE__, __func__, __LINE__, __VA_ARGS__);  \
    } while (0)
