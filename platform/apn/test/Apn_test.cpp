// The notification library against a notification service of the test's
// own, on a private session bus (Debian's dbus-daemon): what Notify gets,
// the click of the notification's default action, other programs' clicks,
// clearing, bad JSON and a missing service.
#include "apn/ApnApi.h"

#include "testkit/KboTest.h"
#include "xpl/Xlib.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The service's side of the notification interface: records what it was
// asked and hands out ids from 7 on.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
        QStringList actions;
        int timeout = 0;
    };
    std::vector<Shown> shown;
    std::vector<uint> closed;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap&, int timeout)
    {
        shown.push_back({ app, summary, body, actions, timeout });
        return 6 + static_cast<uint>(shown.size());
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The application, a private bus with the fake service, and the library.
class Apn : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "apn_test";
        static char* argv[] = { name, nullptr };
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // lives as long as the process
        const fs::path dir = kboTestMakeDir("bus");
        socket = dir / "socket";
        std::ofstream(dir / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        ASSERT_EQ(xprocCreate(&daemon,
                      { "/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                          "--nopidfile" }),
            0);
        const std::string address = "unix:path=" + socket.string();
        ASSERT_TRUE(waitUntil([] { return fs::exists(socket); }));
        // Before the library's first use of the session bus.
        xprocSetEnv("DBUS_SESSION_BUS_ADDRESS", address);
        service = new FakeNotifications;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "fake");
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
        library = new Xlib("QV-Apn.dll");
        show = reinterpret_cast<ApnShowNotificationFn>(library->resolve(APN_SHOW_NOTIFICATION));
        clear = reinterpret_cast<ApnClearNotificationsFn>(library->resolve(APN_CLEAR_NOTIFICATIONS));
        ASSERT_NE(show, nullptr);
        ASSERT_NE(clear, nullptr);
    }
    static void TearDownTestSuite()
    {
        xprocKill(&daemon, 0);
        xprocWait(&daemon, nullptr);
    }

    // Shows on another thread, as the player's host-call worker does, while
    // this thread serves the bus; the library's result.
    static int showOnWorker(const std::string& json, bool autoHide, ApnClickCallback click)
    {
        auto result = std::async(
            std::launch::async, [&] { return show("Pie64", json.c_str(), autoHide, std::move(click)); });
        EXPECT_TRUE(
            waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }

    static inline fs::path socket;
    static inline XprocHandle daemon;
    static inline FakeNotifications* service = nullptr;
    static inline Xlib* library = nullptr;
    static inline ApnShowNotificationFn show = nullptr;
    static inline ApnClearNotificationsFn clear = nullptr;
};

TEST_F(Apn, NotifyShowsTheGuestsTextsAndAClickReachesTheCallback)
{
    std::atomic<int> clicks = 0;
    ASSERT_EQ(
        showOnWorker(
            R"({"packageName": "com.x.game", "contentTitle": "Reward ready", "contentText": "Claim it"})",
            false, [&] { clicks++; }),
        0);
    ASSERT_EQ(service->shown.size(), 1u);
    EXPECT_EQ(service->shown[0].app, "KestraBox");
    EXPECT_EQ(service->shown[0].summary, "Reward ready");
    EXPECT_EQ(service->shown[0].body, "Claim it");
    EXPECT_EQ(service->shown[0].actions, (QStringList { "default", "Open" }));
    EXPECT_EQ(service->shown[0].timeout, 0); // stays until clicked
    // Auto-hide leaves the time to the desktop; without a title the package shows.
    ASSERT_EQ(showOnWorker(R"({"packageName": "com.x.game"})", true, [&] { clicks += 10; }), 0);
    EXPECT_EQ(service->shown[1].timeout, -1);
    EXPECT_EQ(service->shown[1].summary, "com.x.game");

    // Another program's notification and another action click nothing.
    emit service->ActionInvoked(99, "default");
    emit service->ActionInvoked(7, "other");
    emit service->ActionInvoked(7, "default");
    ASSERT_TRUE(waitUntil([&] { return clicks > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1);

    // A closed notification is forgotten; clearing closes the rest.
    emit service->NotificationClosed(7, 2);
    emit service->ActionInvoked(8, "default"); // delivered after the close
    ASSERT_TRUE(waitUntil([&] { return clicks == 11; }));
    EXPECT_EQ(clear(), 0);
    ASSERT_TRUE(waitUntil([&] { return !service->closed.empty(); }));
    EXPECT_EQ(service->closed, std::vector<uint> { 8 });
}

TEST_F(Apn, BadJsonAndAMissingServiceAreResultsNotCrashes)
{
    EXPECT_EQ(showOnWorker("not json", false, [] {}), APN_ERR_BAD_JSON);
    EXPECT_EQ(showOnWorker("[1]", false, [] {}), APN_ERR_BAD_JSON);
    QDBusConnection bus = QDBusConnection(QStringLiteral("fake"));
    ASSERT_TRUE(bus.unregisterService("org.freedesktop.Notifications"));
    EXPECT_EQ(showOnWorker(R"({"packageName": "com.x.game"})", false, [] {}), APN_ERR_NO_SERVICE);
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
}

} // namespace

#include "Apn_test.moc"
