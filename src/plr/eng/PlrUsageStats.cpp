/*
 * Splits the time an app spends in front into active and inactive seconds and passes the result to
 * the send hook. Two spans run side by side, one for the app and one for the current period, and
 * both draw idle time from one accounting point, lastAccounted_. Switches, input and explicit
 * sends come from callers, while a background loop books idle time and sends the periodic records;
 * mutex_ guards the counters and wake_ makes the loop recompute its wait. Hooks run with mutex_
 * held, so they must not call back into a method that locks it.
 */
#include "plr/eng/PlrUsageStats.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <thread>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kIdleNs = PLR_USAGE_IDLE.count() * kNsPerSecond;

// Drops the fraction: 1.9 s counts as 1.
int64_t seconds(int64_t ns) { return ns / kNsPerSecond; }

} // namespace

// now is called without a check and must be set; an empty hook among the others is skipped.
PlrUsageStats::PlrUsageStats(PlrUsageStatsHooks hooks)
    : hooks_(std::move(hooks))
{
}

void PlrUsageStats::onAppSwitch(const std::string& package)
{
    std::lock_guard lock(mutex_);
    const int64_t now = hooks_.now();
    lastActivity_.store(now);
    lastAccounted_ = now;
    if (!current_.empty()) {
        // Must run before current_ changes, since the record goes out under the package being
        // left.
        sendLocked("app_playtime");
    } else {
        appInactive_ = 0;
        periodInactive_ = 0;
        appStart_ = now;
        periodStart_ = now;
        // The configured interval replaces one set before; it is read here,
        // so that the thread itself reads no configuration until a record is due.
        if (hooks_.startThread) {
            interval_ = hooks_.configuredInterval ? std::max<int64_t>(hooks_.configuredInterval(), 0) : 0;
            // The body never returns and first takes mutex_, so startThread has to run it on
            // another thread; its first pass then sees current_ already set.
            hooks_.startThread([this] { threadBody(); });
        }
    }
    current_ = package;
}

void PlrUsageStats::onUserActivity()
{
    const int64_t now = hooks_.now();
    // Input within a second of the last counted one returns here without the lock, which is why
    // lastActivity_ is atomic.
    if (now - lastActivity_.load() < kNsPerSecond)
        return;
    std::lock_guard lock(mutex_);
    if (now - lastActivity_.load() >= kIdleNs) {
        // Counted from lastAccounted_, because the loop may have booked part of the span already:
        // with input at 0 s and a pass at 300 s that booked 300, input at 420 s adds 120, for 420
        // in all. A pause below the threshold adds nothing and so stays active time.
        const int64_t idle = seconds(now - lastAccounted_);
        appInactive_ += idle;
        periodInactive_ += idle;
    }
    lastActivity_.store(now);
    lastAccounted_ = now;
    wake_.notify_all();
}

void PlrUsageStats::send(const std::string& trigger)
{
    std::lock_guard lock(mutex_);
    sendLocked(trigger);
}

void PlrUsageStats::sendLocked(const std::string& trigger)
{
    const int64_t now = hooks_.now();
    int64_t elapsed = 0;
    int64_t inactive = 0;
    if (trigger == "periodic_update") {
        elapsed = seconds(now - periodStart_);
        inactive = periodInactive_;
    } else {
        elapsed = seconds(now - appStart_);
        inactive = appInactive_;
        appInactive_ = 0;
        appStart_ = now;
        // The app span has restarted by now, but the period's counters have not been touched.
        if (!hooks_.isKnown || !hooks_.isKnown(current_))
            return; // its time stays in the running period
    }
    // An app record restarts the period too, so the next periodic record doesn't report the same
    // seconds again.
    periodInactive_ = 0;
    periodStart_ = now;
    // For example, 900 s elapsed with 420 s inactive gives 480 s active. With no active time left
    // nothing is sent, yet the spans have already restarted.
    const int64_t active = elapsed - inactive;
    if (active > 0 && hooks_.enabled && hooks_.enabled()) {
        if (hooks_.send)
            hooks_.send(current_, active, inactive, trigger);
        wake_.notify_all();
    }
}

void PlrUsageStats::setUpdateInterval(int64_t secs)
{
    std::lock_guard lock(mutex_);
    // A negative interval would make the thread spin: none.
    interval_ = std::max<int64_t>(secs, 0);
    // A new period: its inactive time starts at 0 with it (idle time from
    // before would be held against the period's active time).
    periodStart_ = hooks_.now();
    periodInactive_ = 0;
    XLOGI(XLOG_MOD_PLR, "{} : sUpdateInterval : {}", "setUpdateInterval", secs);
    // Without the wake, a loop asleep for up to 300 s would notice a new interval of 60 s too
    // late.
    wake_.notify_all();
}

int64_t PlrUsageStats::threadPass()
{
    std::lock_guard lock(mutex_);
    return passLocked();
}

int64_t PlrUsageStats::passLocked()
{
    const int64_t now = hooks_.now();
    const int64_t sinceAccounted = seconds(now - lastAccounted_);
    // Idle time is booked before the periodic record below, so that record includes it. Later
    // passes in the same idle span add only what is new: after one at 300 s, a pass at 400 s adds
    // 100 and leaves an idle wait of 200 s.
    if (now - lastActivity_.load() >= kIdleNs) {
        appInactive_ += sinceAccounted;
        periodInactive_ += sinceAccounted;
        lastAccounted_ = now;
    }
    int64_t idleWait = (PLR_USAGE_IDLE.count() - sinceAccounted) * kNsPerSecond;
    if (idleWait <= 0)
        idleWait = kIdleNs;
    int64_t periodWait = kIdleNs;
    if (interval_ > 0) {
        const int64_t intervalNs = interval_ * kNsPerSecond;
        // Copied because sendLocked moves periodStart_ to now. With an interval of 600 s and a
        // pass at 601 s, the wait below comes to -1 s and is replaced by a full 600 s.
        const int64_t periodStart = periodStart_;
        if (now - periodStart >= intervalNs)
            sendLocked("periodic_update");
        periodWait = intervalNs - (now - periodStart);
        if (periodWait <= 0)
            periodWait = intervalNs;
    }
    return std::min(idleWait, periodWait);
}

void PlrUsageStats::threadBody()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const int64_t wait = passLocked();
        // The wait releases mutex_ while asleep. An early or spurious wake does no harm, as each
        // pass works from the clock again.
        if (wait >= 1)
            wake_.wait_for(lock, std::chrono::nanoseconds(wait));
        lock.unlock();
        lock.lock();
    }
}

int64_t PlrUsageStats::appInactiveSeconds()
{
    std::lock_guard lock(mutex_);
    return appInactive_;
}

int64_t PlrUsageStats::periodInactiveSeconds()
{
    std::lock_guard lock(mutex_);
    return periodInactive_;
}

int64_t PlrUsageStats::updateInterval()
{
    std::lock_guard lock(mutex_);
    return interval_;
}

std::string PlrUsageStats::currentPackage()
{
    std::lock_guard lock(mutex_);
    return current_;
}

bool plrUsageStatsIsKnownPackage(const std::string& package)
{
    // rfind with position 0 matches only at the start, and the prefixes have no closing dot, so
    // "com.androidx.test" matches too. These names skip the cache lookup.
    if (package.rfind("com.kestrabox", 0) == 0 || package.rfind("com.android", 0) == 0
        || package == "com.location.provider")
        return true;
    AppcAppInfo info;
    return appcGetAppInfo(appcGetInstance(), package, info) == 0;
}

PlrUsageStats& plrUsageStats()
{
    // The hooks are given by position and must keep the order of the fields in PlrUsageStatsHooks.
    static PlrUsageStats* stats = new PlrUsageStats({
        [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        },
        [](const std::string& package, int64_t active, int64_t inactive, const std::string& trigger) {
            cldSendAppUsageStats(package, active, inactive, trigger);
        },
        plrUsageStatsIsKnownPackage,
        [] { return confGetBool("kbo.feature.usage_stats"); },
        [] { return static_cast<int64_t>(confGetI32("kbo.usage_stats_interval")); },
        [](std::function<void()> body) { std::thread(std::move(body)).detach(); },
    }); // never destroyed: its thread runs until the process ends
    return *stats;
}

void plrUsageStatsOnAppSwitch(const std::string& package) { plrUsageStats().onAppSwitch(package); }

void plrUsageStatsOnUserActivity() { plrUsageStats().onUserActivity(); }

void plrUsageStatsSend(const std::string& trigger) { plrUsageStats().send(trigger); }
