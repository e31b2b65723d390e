// Guest app notifications: the tags route them to the notification bar, to
// the desktop, to both or to neither; the settings and the library's result
// decide the desktop; bad notifications are ignored; a click brings the
// window back and is counted.
#include "PlrHcallEnv.h"

#include "plr/eng/PlrNotification.h"

#include <mutex>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrNotification_test {

namespace {

struct NotificationEnv : PlrHcallEnv {
    NotificationEnv()
    {
        confSetBool("kbo.feature.send_notification_stats", true);
        plrSetDesktopNotifier([this](const std::string& instance, const std::string& json, bool autoHide,
                                  std::function<void()> click) {
            std::lock_guard lock(mutex);
            desktop.push_back(instance + " " + json + " " + (autoHide ? "hide" : "stay"));
            clicks.push_back(std::move(click));
            return result;
        });
    }
    ~NotificationEnv() { plrSetDesktopNotifier(nullptr); }
    static void plrSetDesktopNotifier(PlrDesktopNotifier n) { plrSetDesktopNotifierForTest(std::move(n)); }

    // The notification statistics' event types once there are n.
    static std::vector<std::string> events(size_t n)
    {
        std::vector<std::string> out;
        for (const CldTestSent& s : sent("/qv_suite/miscellaneousstats", n))
            if (s.field("tag") == "qvsuite_zq5notificationstats")
                out.push_back(s.field("event_type"));
        return out;
    }
    std::vector<std::string> shownOnDesktop()
    {
        std::lock_guard lock(mutex);
        return desktop;
    }

    std::mutex mutex;
    std::vector<std::string> desktop;
    std::vector<std::function<void()>> clicks;
    int result = 0;
};

std::string notification(const std::string& tag)
{
    return R"({"packageName": "com.x.game", "promotionId": "p1", "contentTitle": "Reward", "contentText": "Claim it",
        "clickActionTitle": "Claim", "showReddotOnRewardCenter": true)"
        + (tag.empty() ? std::string() : ", \"tag\": " + tag) + "}";
}

TEST(PlrNotification, TagsRouteToTheBarTheDesktopBothOrNeither)
{
    if (plrTestInChild())
        return;
    NotificationEnv env;
    const std::string bar = "fShowQuestNotificationWindow Reward|Claim it|Claim|true";
    const struct {
        std::string tag;
        bool bar, desktop;
    } cases[] = {
        { R"(["notification_bar"])", true, false },
        { R"(["notification_bar", "desktop"])", true, true },
        { "", false, true }, // no "tag" member at all
        { "[]", false, false },
        { R"(["other"])", false, false },
    };
    size_t shown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        env.clearCalls();
        plrGlobals().firstStart = true;
        const size_t before = env.shownOnDesktop().size();
        plrOnAppNotificationReceivedHcall(notification(c.tag));
        EXPECT_TRUE(
            plrTestWaitUntil([&] { return env.calls() == (c.bar ? Log { bar } : Log {}); }, kPlrTestWait))
            << ::testing::PrintToString(env.calls());
        EXPECT_EQ(env.shownOnDesktop().size(), before + (c.desktop ? 1 : 0));
        // The bar keeps the home launcher's start-up overlays away.
        EXPECT_EQ(plrGlobals().firstStart, !c.bar);
        shown += 1 + c.bar + c.desktop;
    }
    EXPECT_EQ(
        env.shownOnDesktop()[0], "Pie64 " + notification(R"(["notification_bar", "desktop"])") + " stay");
    EXPECT_EQ(env.events(shown),
        (std::vector<std::string> { "notification_received_windows", "notification_bar_impression",
            "notification_received_windows", "notification_bar_impression", "notification_desktop_impression",
            "notification_received_windows", "notification_desktop_impression",
            "notification_received_windows", "notification_received_windows" }));
}

TEST(PlrNotification, SettingsAndBadNotificationsStopTheDesktopPath)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    NotificationEnv env;
    // Off in the settings: logged; the bar still shows.
    confSetInstanceBool("enable_notifications", false);
    plrOnAppNotificationReceivedHcall(notification(R"(["notification_bar", "desktop"])"));
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.calls().size() == 1; }, kPlrTestWait));
    EXPECT_TRUE(plrTestLogged("Desktop app notifications disabled from kestrabox settings"));
    EXPECT_TRUE(env.shownOnDesktop().empty());
    // Auto-hide follows the instance's setting; a failure is logged, not counted.
    confSetInstanceBool("enable_notifications", true);
    confSetInstanceBool("autohide_notifications", true);
    env.result = 3;
    plrOnAppNotificationReceivedHcall(notification(""));
    ASSERT_EQ(env.shownOnDesktop().size(), 1u);
    EXPECT_EQ(env.shownOnDesktop()[0].substr(env.shownOnDesktop()[0].size() - 4), "hide");
    EXPECT_TRUE(plrTestLogged("Failed to show desktop notification error: 3"));
    // Not a JSON object, no package, a package that is not a string: ignored.
    for (const char* bad : { "not json", "[1]", R"({"tag": []})", R"({"packageName": 5})" })
        plrOnAppNotificationReceivedHcall(bad);
    EXPECT_EQ(env.shownOnDesktop().size(), 1u);
    EXPECT_EQ(env.events(3),
        (std::vector<std::string> { "notification_received_windows", "notification_bar_impression",
            "notification_received_windows" }));
}

TEST(PlrNotification, AClickBringsTheWindowBackAndIsCounted)
{
    if (plrTestInChild())
        return;
    NotificationEnv env;
    plrOnAppNotificationReceivedHcall(notification(
        R"(["desktop"], "clickGenericAction": "OpenGuestUrl", "clickActionValue": "https://example.com/r")"));
    ASSERT_EQ(env.clicks.size(), 1u);
    plrGlobals().hidden = true;
    std::thread([click = env.clicks[0]] { click(); }).join(); // from the library's thread
    EXPECT_TRUE(plrTestWaitUntil([] { return !plrGlobals().hidden; }, kPlrTestWait));
    // The notification's click action runs.
    EXPECT_EQ(env.guestCalls(1), Log { "LaunchUrl https://example.com/r" });
    EXPECT_EQ(env.events(3),
        (std::vector<std::string> { "notification_received_windows", "notification_desktop_impression",
            "notification_desktop_clicked" }));
}

// The notification bar's button runs the notification's click action; a
// text that is no action does nothing.
TEST(PlrNotification, TheBarsButtonRunsTheClickAction)
{
    if (plrTestInChild())
        return;
    NotificationEnv env;
    env.backend.onNotificationBarButtonClicked(QStringLiteral("{ not json"));
    env.backend.onNotificationBarButtonClicked(QStringLiteral(
        R"({"packageName": "com.x.game", "clickGenericAction": "OpenGuestUrl", "clickActionValue": "https://example.com/b"})"));
    EXPECT_EQ(env.guestCalls(1), Log { "LaunchUrl https://example.com/b" });
}

TEST(PlrNotification, PushNotificationRowsHideOnOldSystemsAndInTwoCountries)
{
    struct Case {
        const char* os;
        const char* current;
        const char* country;
        bool hidden;
        int currentReads;
    };
    const Case cases[] = {
        { "0.0.0", "6.2", "", true, 1 }, // no major version: the short version decides
        { "0.0.0", "6.3", "US", true, 1 },
        { "0.0.0", "10.0", "", false, 1 },
        { "0.0.0", "6.20", "", false, 1 }, // exactly, not a prefix
        { "10.0.19045", "6.2", "", false, 0 }, // never asked
        { "6.1.0", "6.1", "", false, 0 }, // a first piece other than 0
        { "10.0.19045", "", "KR", true, 0 },
        { "10.0.19045", "", "CN", true, 0 },
        { "10.0.19045", "", "kr", false, 0 }, // case matters
        { "10.0.19045", "", "cn", false, 0 },
    };
    for (const Case& c : cases) {
        int reads = 0;
        const bool hidden = plrHidesPushNotifications(
            c.os,
            [&] {
                ++reads;
                return std::string(c.current);
            },
            [&] { return std::string(c.country); });
        EXPECT_EQ(hidden, c.hidden) << c.os << " " << c.current << " " << c.country;
        EXPECT_EQ(reads, c.currentReads) << c.os;
    }
}

} // namespace

} // namespace PlrNotification_test
