#pragma once
// Lines an outsider can cause as often as it likes (connections beyond a
// server's limit, refused peers, state messages of unknown instances): the
// first kBudget are written, then one in kEvery; each thinned-out line says
// how many there were so far.
//
//   static IpcLogLimit limit;
//   if (const uint64_t n = limit.take())
//       XLOGW(XLOG_MOD_IPC, "refused{}", limit.countText(n));

#include <atomic>
#include <cstdint>
#include <string>

class IpcLogLimit {
public:
    static constexpr uint64_t kBudget = 32;
    static constexpr uint64_t kEvery = 1024;

    // Counts one event: its number (from 1) when its line is to be written,
    // else 0.
    uint64_t take()
    {
        const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        return n <= kBudget || n % kEvery == 0 ? n : 0;
    }
    // What the n-th line adds: nothing within the budget, a note at its last
    // line, the count after it.
    static std::string countText(uint64_t n)
    {
        if (n < kBudget)
            return {};
        if (n == kBudget)
            return " (further lines of this kind: one in " + std::to_string(kEvery) + ")";
        return " (" + std::to_string(n) + " so far)";
    }
    uint64_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> count_ { 0 };
};
