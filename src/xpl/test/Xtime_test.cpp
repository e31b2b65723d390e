#include "xpl/Xtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        if (const char* old = getenv("TZ"))
            old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        xtimeTzset();
    }
    ~ScopedTz()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        xtimeTzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

int64_t realUtcUs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// POSIX zone rules without daylight saving, so no zone database is needed.
TEST(Xtime, NowIsLocalWallClockEncodedAsUtc)
{
    const struct {
        const char* tz;
        int64_t offsetSec; // local minus UTC
    } cases[] = {
        { "UTC0", 0 },
        { "EST5", -5 * 3600 },
        { "IST-5:30", 5 * 3600 + 30 * 60 },
        { "NST3:30", -(3 * 3600 + 30 * 60) },
    };
    for (const auto& c : cases) {
        ScopedTz tz(c.tz);
        const int64_t before = realUtcUs();
        const int64_t now = xtimeNowUs();
        const int64_t after = realUtcUs();
        const int64_t offsetUs = xtimeSecToUs(c.offsetSec);
        // Millisecond resolution: the value is truncated to whole milliseconds.
        EXPECT_EQ(now % 1000, 0) << c.tz;
        EXPECT_GE(now, before + offsetUs - 1000) << c.tz;
        EXPECT_LE(now, after + offsetUs) << c.tz;
        EXPECT_EQ(xtimeLocalToUtc(now), now - offsetUs) << c.tz;
    }
}

TEST(Xtime, StrftimePrintsLocalFieldsAndLocalToUtcKeepsSubSecond)
{
    ScopedTz tz("EST5");
    // 2024-03-01 12:34:56.789123 local time, encoded without an offset.
    const int64_t local = xtimeSecToUs(1709296496) + 789123;
    char buffer[64];
    EXPECT_EQ(xtimeStrftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", local), 19u);
    EXPECT_STREQ(buffer, "2024-03-01 12:34:56");
    // The same moment in UTC is five hours later; the micro-seconds stay.
    EXPECT_EQ(xtimeLocalToUtc(local), local + xtimeSecToUs(5 * 3600));
    EXPECT_EQ(xtimeLocalToUtc(local) % 1000000, 789123);

    // A value from xtimeNowUs prints the local hour, not the UTC one.
    const time_t utcNow = time(nullptr);
    tm utcFields;
    gmtime_r(&utcNow, &utcFields);
    char hour[8];
    xtimeStrftime(hour, sizeof(hour), "%H", xtimeNowUs());
    const int expectedHour = (utcFields.tm_hour + 24 - 5) % 24;
    const int printed = atoi(hour);
    // Allow the hour to tick over between the two reads.
    EXPECT_TRUE(printed == expectedHour || printed == (expectedHour + 1) % 24) << hour;
}

TEST(Xtime, ConversionsTruncateTowardZero)
{
    static_assert(xtimeMsToUs(7) == 7000);
    static_assert(xtimeSecToUs(3) == 3000000);
    static_assert(xtimeSecToMs(-2) == -2000);
    const struct {
        int64_t us;
        int64_t ms;
        int64_t sec;
    } cases[] = {
        { -1500, -1, 0 },
        { 1500, 1, 0 },
        { -999, 0, 0 },
        { -2500000, -2500, -2 },
        { 2999999, 2999, 2 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xtimeUsToMs(c.us), c.ms) << c.us;
        EXPECT_EQ(xtimeUsToSec(c.us), c.sec) << c.us;
    }
    EXPECT_EQ(xtimeUsToMsU(1999u), 1u);
}

} // namespace
