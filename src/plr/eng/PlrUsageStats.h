#pragma once
// How long the user spends in each Android app and how much of it was
// active, reported to the cloud (cldSendAppUsageStats) as "app_playtime"
// records (the package just left, or in front when the player stops) and
// "periodic_update" records (every update interval while the player runs).
//
// Time is read from a monotonic clock (nanoseconds; tests put their own)
// and counted in whole seconds. Input after at least PLR_USAGE_IDLE without
// input ends an idle span, which counts as inactive from the last accounted
// point; the interval thread counts an idle span as soon as it reaches the
// threshold. The first app switch starts the thread (detached, for the
// life of the process; it wakes at least every PLR_USAGE_IDLE). Records are
// sent only for known packages (plrUsageStatsIsKnownPackage), with active
// time, while kbo.feature.usage_stats is on (default on).
//
//   plrUsageStatsOnAppSwitch("com.example.game");   // the guest's app in front
//   plrUsageStatsOnUserActivity();                   // the player's input paths
//   plrUsageStats().setUpdateInterval(600);          // the guest's host call
//   plrUsageStatsSend("app_playtime");               // the stop of a Ready player

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

inline constexpr std::chrono::seconds PLR_USAGE_IDLE { 300 };

struct PlrUsageStatsHooks {
    // Nanoseconds of a monotonic clock.
    std::function<int64_t()> now;
    // Sends one record (cldSendAppUsageStats).
    std::function<void(
        const std::string& package, int64_t active, int64_t inactive, const std::string& trigger)>
        send;
    // Whether a package gets "app_playtime" records.
    std::function<bool(const std::string& package)> isKnown;
    // Whether records are sent (kbo.feature.usage_stats), read when one is due.
    std::function<bool()> enabled;
    // kbo.usage_stats_interval, read when the thread starts.
    std::function<int64_t()> configuredInterval;
    // Starts the interval thread; runs body on it.
    std::function<void(std::function<void()> body)> startThread;
};

class PlrUsageStats {
public:
    explicit PlrUsageStats(PlrUsageStatsHooks hooks);

    void onAppSwitch(const std::string& package);
    void onUserActivity();
    // Closes the measurement the trigger names and sends its record.
    void send(const std::string& trigger);
    // Seconds between "periodic_update" records; 0 (also for a negative
    // value): none.
    void setUpdateInterval(int64_t seconds);

    // One pass of the interval thread at the clock's now: the idle step and
    // a due periodic record; the nanoseconds it then waits at most.
    int64_t threadPass();

    // For tests: the counters as they stand.
    int64_t appInactiveSeconds();
    int64_t periodInactiveSeconds();
    int64_t updateInterval();
    std::string currentPackage();
    // The clock's time of the last input counted (0 before any).
    int64_t lastActivity() const { return lastActivity_.load(); }

private:
    void sendLocked(const std::string& trigger);
    int64_t passLocked();
    void threadBody();

    PlrUsageStatsHooks hooks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string current_;
    std::atomic<int64_t> lastActivity_ { 0 };
    int64_t lastAccounted_ = 0;
    int64_t appStart_ = 0;
    int64_t periodStart_ = 0;
    int64_t appInactive_ = 0;
    int64_t periodInactive_ = 0;
    int64_t interval_ = 0;
};

// The process's one state, on the steady clock, the cloud and the installed-app cache.
PlrUsageStats& plrUsageStats();

void plrUsageStatsOnAppSwitch(const std::string& package);
void plrUsageStatsOnUserActivity();
void plrUsageStatsSend(const std::string& trigger);
// In the installed-app cache, "com.kestrabox..." or "com.android...", or
// "com.location.provider".
bool plrUsageStatsIsKnownPackage(const std::string& package);
