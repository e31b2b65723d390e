// The running player against what another local process can do to it on its
// message socket, and against files in its data folder that are no files:
// a real QV-Player on the test's own root (drawn off screen), driven from
// this process as a hostile peer would. After each attack the player still
// answers 2001 and stops on SIGTERM with 0.

#include "prpc/PlrRpc.h"

#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "utl/UtlNames.h"

#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHostile_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A stop on SIGTERM takes a second or two, several on a loaded machine; the
// attacks below held it off for minutes before they were mended.
constexpr int kStopMs = 30000;

class Player : public PlrTestPlayer {
public:
    // platform: "offscreen", or "xcb" on the test's Xvfb.
    explicit Player(const QString& platform = QStringLiteral("offscreen"))
        : PlrTestPlayer(options(platform))
    {
    }

    std::string log() const { return logText(); }

    bool waitForLog(const std::string& text) const
    {
        if (plrTestWaitUntil([&] { return logCount(text) > 0 || !running(); }, kWait) && logCount(text) > 0)
            return true;
        ADD_FAILURE() << "player " << pidText() << " never logged: " << text << "\n" << log();
        return false;
    }

    // A field of /proc/PID/status ("Threads", "VmRSS" in kB); -1 when gone.
    long status(const std::string& field) const
    {
        std::istringstream in(plrTestReadFile("/proc/" + pidText() + "/status"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        }
        return -1;
    }

    // The player's open sockets (its connections and its endpoints).
    int sockets() const
    {
        int n = 0;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + pidText() + "/fd", ec)) {
            std::error_code lec;
            n += fs::read_symlink(fd.path(), lec).string().rfind("socket:", 0) == 0;
        }
        return n;
    }

    // SIGTERM, then the exit code (-1000 when it did not end within kStopMs or
    // crashed); seconds gets the time it took.
    int stop(double* seconds = nullptr)
    {
        const auto start = Clock::now();
        process().terminate();
        const int code = exitCode(std::chrono::milliseconds(kStopMs));
        if (seconds)
            *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return code;
    }

private:
    static Options options(const QString& platform)
    {
        Options o;
        o.platform = platform;
        o.output = kboTestRoot() / "hostile-player.out";
        return o;
    }
};

// 2001 on a connection of its own, as the launcher sends it: 0 once answered
// within the client's wait (IPC_WAIT_MS); the seconds the answer took.
int bringToFront(double* seconds = nullptr)
{
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    const auto start = Clock::now();
    const std::vector<uint8_t> packet = plrBringToFrontPacket();
    uint64_t handle = 0;
    const int rc = ipcCallServer(
        client.get(), packet.data(), static_cast<int>(packet.size()), &handle, sizeof(handle));
    if (seconds)
        *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc;
}

class PlrHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        data = plrTestInstallInstances({ "Pie64" });
        macros = data / "Engine" / "UserData" / "DoduzOvozoz" / "UserScripts";
        fs::create_directories(macros);
        ipcSetWaitMs(IPC_WAIT_MS);
    }

    // Starts the player and waits until its modules are up and its endpoint
    // answers.
    void start(const QString& platform = QStringLiteral("offscreen"))
    {
        player = std::make_unique<Player>(platform);
        ASSERT_TRUE(player->waitForLog("Initialization complete"));
        auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
        ASSERT_EQ(ipcClientWaitForServer(client.get(), static_cast<int>(PlrTestPlayer::kWait.count())), 0);
    }

    fs::path data;
    fs::path macros;
    std::unique_ptr<Player> player;
};

// Twenty 2015s from a running instance, each naming 100,000 other instances
// that do not exist: none of them becomes a sync peer, so the player keeps
// its threads and its memory.
TEST_F(PlrHostile, ASyncStartNamingAHundredThousandInstancesMakesNoPeers)
{
    data = plrTestInstallInstances({ "Pie64", "Pie64_1" });
    start();
    // Pie64_1's player as the monitor of Pie64 hears it: ready, not syncing.
    IpcPeer source({ "player", "Pie64_1", "--conf", (data / "kestrabox.conf").string(), "--ready-first" });
    ASSERT_TRUE(source.waitForLine("READY"));
    source.send("extra Stopped");
    source.send("broadcast 2 Pie64");
    ASSERT_TRUE(player->waitForLog("instance = Pie64_1, state = 2, extraData = Stopped"));
    // Measured once the guest has booted, when the player's memory holds still.
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    ASSERT_EQ(bringToFront(), 0);
    const long threads = player->status("Threads");
    const long rss = player->status("VmRSS");

    for (int m = 0; m < 20; m++) {
        std::string targets;
        for (int k = 0; k < 100'000; k++)
            targets += (k ? " g" : "g") + std::to_string(m) + "x" + std::to_string(k);
        const std::vector<uint8_t> start = plrMnsSyncStartPacket("Pie64_1", targets.c_str());
        ASSERT_EQ(ipcSendToServer(client.get(), start.data(), static_cast<int>(start.size()), true), 0);
    }
    // Packets of one connection are taken in order: once the 2001 behind
    // them is answered, the 2015s have been handled.
    const std::vector<uint8_t> front = plrBringToFrontPacket();
    uint64_t handle = 0;
    ASSERT_EQ(
        ipcCallServer(client.get(), front.data(), static_cast<int>(front.size()), &handle, sizeof(handle)),
        0);
    EXPECT_TRUE(player->running());
    const long threadsAfter = player->status("Threads");
    const long rssAfter = player->status("VmRSS");
    // A few threads may come and go with the guest's start (a worker or
    // two); one a name would be thousands.
    EXPECT_LE(threadsAfter, threads + 16);
    // A peer a name took some 190 bytes: 380 MB for these. Taking the
    // packets apart leaves up to some 50 MB in the allocator, the guest's
    // first frames a little more.
    EXPECT_LT(rssAfter - rss, 128 * 1024) << rss << " kB before, " << rssAfter << " kB after";
    double stop = 0;
    EXPECT_EQ(player->stop(&stop), 0);
    std::cout << "[ figures  ] twenty 2015s naming 100,000 each: threads " << threads << " -> "
              << threadsAfter << ", RSS " << rss << " -> " << rssAfter << " kB; stop on SIGTERM: " << stop
              << " s\n";
}

// Named pipes where the macro folder's metadata and activity log belong:
// nobody writes to them, so an open that waits for a writer waits for good.
TEST_F(PlrHostile, FifosAsTheMacroFilesDoNotHoldUpStartUpOrTheStop)
{
    // A player of an earlier test of this process may have written them.
    for (const char* name : { "MetaData.json", "MacroLogs.json" }) {
        fs::remove(macros / name);
        ASSERT_EQ(::mkfifo((macros / name).c_str(), 0600), 0) << name;
    }
    start();
    EXPECT_EQ(bringToFront(), 0);
    double seconds = 0;
    EXPECT_EQ(player->stop(&seconds), 0);
    std::cout << "[ figures  ] stop on SIGTERM: " << seconds << " s\n";
}

// "Onboardings.json" of the shared folder as no file of ours, announced by
// 2028, which any local process can send: a named pipe nobody writes to, a
// link to /dev/zero, 25 MB of show counts announced 300 times. The reload
// reads a regular file of at most 1 MiB, on a thread of its own, one at a
// time: the player answers 2001 within the launcher's wait, its memory holds
// and it stops on SIGTERM. Before, the pipe held the message thread for good
// (no stop within 30 s), the link added 3.8 GB in 3 s, and the large file
// left 2001 unanswered for 28 s.
TEST_F(PlrHostile, OnboardingShowCountsThatAreNoFileOfOursNeverHoldUpTheMessageThread)
{
    const fs::path file = data / "Engine" / "UserData" / "Onboardings.json";
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    start();
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    const std::vector<uint8_t> changed = plrOnboardingOnDataChangedPacket();
    const auto announce = [&](int times) {
        for (int i = 0; i < times; i++)
            ASSERT_EQ(
                ipcSendToServer(client.get(), changed.data(), static_cast<int>(changed.size()), true), 0);
    };
    const std::string refused = "plrOnboardingLoadMetaData: " + file.string() + " is not a JSON array: ";
    // Waits for the reload's refusal while the memory stays within 1 GB of rss.
    const auto refusal = [&](const std::string& why, long rss) {
        plrTestWaitUntil(
            [&] { return player->logCount(refused + why) > 0 || player->status("VmRSS") > rss + (1 << 20); },
            PlrTestPlayer::kWait);
        EXPECT_GT(player->logCount(refused + why), 0) << player->log();
    };

    ASSERT_NO_FATAL_FAILURE(announce(1));
    refusal("not a regular file", player->status("VmRSS"));
    double fifo = 0;
    EXPECT_EQ(bringToFront(&fifo), 0);

    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
    const long rss = player->status("VmRSS");
    ASSERT_NO_FATAL_FAILURE(announce(1));
    refusal("a link out of its folder", rss);
    const long rssAfter = player->status("VmRSS");
    EXPECT_LT(rssAfter - rss, 64 * 1024) << rss << " kB before, " << rssAfter << " kB after";

    fs::remove(file);
    {
        std::string counts = "[";
        const std::string entry
            = R"({"onboarding_id": "o1", "package": "com.example.game", "do_not_show_again": false, "show_count": 1})";
        while (counts.size() < (25u << 20))
            counts += entry + ",";
        plrTestWriteFile(file, counts + entry + "]");
    }
    ASSERT_NO_FATAL_FAILURE(announce(300));
    double answer = 0;
    EXPECT_EQ(bringToFront(&answer), 0);
    refusal(std::to_string(fs::file_size(file)) + " bytes, more than the 1048576 bytes allowed", rss);
    double stop = 0;
    EXPECT_EQ(player->stop(&stop), 0);
    std::cout << "[ figures  ] 2001 after 2028 over a pipe: " << fifo
              << " s; RSS over a link to /dev/zero: " << rss << " -> " << rssAfter
              << " kB; 2001 after 300 x 2028 over 25 MB: " << answer << " s; stop on SIGTERM: " << stop
              << " s\n";
}

// "Onboardings.json" of 1 MiB holding 349,000 empty objects, announced 3,000
// times by 2028: every reload made an entry of each object, and reloads ran
// side by side (892 MB at the peak, 455 MB kept). Objects without an id are
// no entries, the entries are capped, and one read runs at a time (its
// lines in the log never interleave with another's).
TEST_F(PlrHostile, AMebibyteOfEmptyOnboardingEntriesAnnouncedThousandsOfTimesCostsLittle)
{
    const fs::path file = data / "Engine" / "UserData" / "Onboardings.json";
    fs::remove(file);
    {
        std::string empty = "[{}";
        while (empty.size() + 4 < (1u << 20))
            empty += ",{}";
        plrTestWriteFile(file, empty + "]");
    }
    start();
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    const long rss = player->status("VmRSS");
    const long peak = player->status("VmHWM");
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    const std::vector<uint8_t> changed = plrOnboardingOnDataChangedPacket();
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(ipcSendToServer(client.get(), changed.data(), static_cast<int>(changed.size()), true), 0);
    double answer = 0;
    EXPECT_EQ(bringToFront(&answer), 0);
    // The file changes once more: the reload that reads it comes after
    // every reload of the large one started.
    plrTestWriteFile(file,
        R"([{"onboarding_id": "last", "package": "com.example.game", "do_not_show_again": false, "show_count": 1}])");
    ASSERT_EQ(ipcSendToServer(client.get(), changed.data(), static_cast<int>(changed.size()), true), 0);
    const std::string read = "plrOnboardingLoadMetaData: " + file.string();
    EXPECT_TRUE(player->waitForLog(read + " read, entries: 1, left out: 0"));
    const long rssAfter = player->status("VmRSS");
    const long peakAfter = player->status("VmHWM");
    int reading = 0, most = 0, reads = 0;
    for (const std::string& line : player->logLines()) {
        if (line.find(read + ": ") != std::string::npos) {
            most = std::max(most, ++reading);
            ++reads;
        } else if (line.find(read + " read, entries: ") != std::string::npos
            || line.find(read + " is not a JSON array") != std::string::npos) {
            // A read that met the file while it was rewritten ends so.
            --reading;
        }
    }
    double stop = 0;
    EXPECT_EQ(player->stop(&stop), 0);
    std::cout << "[ figures  ] 3,000 x 2028 over 1 MiB of empty entries: " << reads << " reads, at most "
              << most << " at once; RSS " << rss << " -> " << rssAfter << " kB, peak " << peak << " -> "
              << peakAfter << " kB; 2001 after them: " << answer << " s; stop on SIGTERM: " << stop << " s\n";
    EXPECT_EQ(most, 1);
    // The guest's own start adds some tens of MB on a loaded machine.
    EXPECT_LT(peakAfter - peak, 128 * 1024) << peak << " kB before, " << peakAfter << " kB after";
    EXPECT_LT(rssAfter - rss, 96 * 1024) << rss << " kB before, " << rssAfter << " kB after";
}

// 3,000 "macro log changed" messages at once, with a 15 MB activity log (a
// file the product's reader takes, far over the log's own cap): one reload
// at a time, each refusing the oversized file, so the GUI thread stays free
// for the launcher's 2001 and for the stop.
TEST_F(PlrHostile, AFloodOfLogChangesOverAHugeLogLeavesThePlayerAnsweringAndStopping)
{
    {
        std::string entries = R"({"Logs": [)";
        const std::string entry
            = R"({"Timestamp": "20260101T120000", "Activity": "Macro", "Source": "Pie64",)"
              R"( "Status": 1, "Success": true})";
        while (entries.size() < (15u << 20))
            entries += entry + ",";
        entries += entry + "]}";
        plrTestWriteFile(macros / "MacroLogs.json", entries);
    }
    start();
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    const std::vector<uint8_t> packet = plrMnsOnMacroLogsChangedPacket();
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(ipcSendToServer(client.get(), packet.data(), static_cast<int>(packet.size()), true), 0)
            << i;

    double answer = 0;
    EXPECT_EQ(bringToFront(&answer), 0);
    double stop = 0;
    EXPECT_EQ(player->stop(&stop), 0);
    // Each reload queued to the GUI thread logs this line: one for every
    // message (3,000, some 20 s of the GUI thread) was the fault.
    size_t reloads = 0;
    const std::string log = player->log();
    for (size_t at = 0; (at = log.find(" I: mnsOnMacroLogsChanged\n", at)) != std::string::npos; at++)
        reloads++;
    EXPECT_LT(reloads, 3000u);
    std::cout << "[ figures  ] 2001 after the flood: " << answer << " s; reloads queued: " << reloads
              << "; stop on SIGTERM: " << stop << " s\n";
}

// IPC_MAX_CONNECTIONS connections that each announce a 1,000,000-byte packet,
// send 100 bytes of it and hold on (a byte more now and then, so that none
// counts as stalled): a new, well-behaved peer still gets its 2001 answered
// within its wait, since it takes the slot of one that never sent a whole
// packet.
TEST_F(PlrHostile, ConnectionsHeldInsideAPacketDoNotLockOutANewPeer)
{
    start();
    // The waiting client of start() may still be counted, then go.
    const int before = player->sockets() - 1;
    std::vector<std::unique_ptr<IpcRawSocket>> held;
    std::vector<uint8_t> first(100, 0xAB);
    const IpcPacketHeader header { PLR_RPC_BRING_TO_FRONT, 1'000'000, PLR_BRING_TO_FRONT_REPLY_LEN };
    std::memcpy(first.data(), &header, sizeof(header));
    for (int i = 0; i < IPC_MAX_CONNECTIONS; i++) {
        held.push_back(std::make_unique<IpcRawSocket>(utlObjectName("plr_Pie64")));
        ASSERT_TRUE(held.back()->connected()) << i;
        ASSERT_TRUE(held.back()->write(first)) << i;
    }
    std::atomic<bool> done { false };
    std::thread trickle([&] {
        while (!done) {
            for (const auto& socket : held)
                socket->write({ 'x' });
            for (int i = 0; i < 10 && !done; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Every one of them accepted: the player holds them all.
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return player->sockets() >= before + IPC_MAX_CONNECTIONS; }, PlrTestPlayer::kWait))
        << player->sockets() << " sockets, " << before << " before";

    double answer = 0;
    EXPECT_EQ(bringToFront(&answer), 0);
    done = true;
    trickle.join();
    double stop = 0;
    EXPECT_EQ(player->stop(&stop), 0);
    std::cout << "[ figures  ] 2001 with " << held.size() << " connections inside a packet: " << answer
              << " s; stop on SIGTERM: " << stop << " s\n";
}

// 2004s asking for windows no X server can hold (X sizes are 16-bit) on the
// real window system: the player fits each to the screen, or refuses it
// with one line, and goes on. 100,000 x 60,000 aborted it within seconds
// inside xcb; 30,000 x 20,000 took it to some 3 GB.
TEST_F(PlrHostile, ResizesFarBeyondTheScreenAreFittedOrRefusedOnTheRealWindowSystem)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    start(QStringLiteral("xcb"));
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    const long rss = player->status("VmRSS");
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Ask {
        int32_t x, y, w, h;
    };
    const Ask asks[] = { { 0, 0, 100000, 60000 }, { 0, 0, 30000, 20000 }, { kMax, kMax, kMax, kMax },
        { -kMax, -kMax, 898, 520 }, { 0, 0, 0, 520 } };
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    for (const Ask& a : asks) {
        const std::vector<uint8_t> packet = plrResizeWindowPacket(a.x, a.y, a.w, a.h);
        ASSERT_EQ(ipcSendToServer(client.get(), packet.data(), static_cast<int>(packet.size()), true), 0);
    }
    // Each is carried out or refused on the GUI thread, in the order sent:
    // the last one's refusal comes after all the others.
    ASSERT_TRUE(player->waitForLog("plrResizeWindowClbk: x = 0, y = 0, width = 0, height = 520"));
    ASSERT_TRUE(player->waitForLog("no window of 0 x 520 can be made; request refused"));
    EXPECT_EQ(bringToFront(), 0);
    ASSERT_TRUE(player->running());

    // The main window (the largest of its visible ones) lies on the 1280 x
    // 1024 screen.
    std::string out;
    kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", player->pidText() }, &out);
    std::istringstream in(out);
    long largest = 0;
    PlrTestGeometry main {};
    for (std::string w; in >> w;) {
        const PlrTestGeometry g = plrTestWindowGeometry(w);
        if (long area = static_cast<long>(g.width) * g.height; area > largest) {
            largest = area;
            main = g;
        }
    }
    ASSERT_GT(largest, 0) << out;
    EXPECT_GE(main.x, 0) << main;
    EXPECT_GE(main.y, 0) << main;
    EXPECT_LE(main.right(), 1280) << main;
    EXPECT_LE(main.bottom(), 1024) << main;
    const long rssAfter = player->status("VmRSS");
    EXPECT_LT(rssAfter - rss, 256 * 1024) << rss << " kB before, " << rssAfter << " kB after";
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] five 2004s beyond the screen: window " << main << ", RSS " << rss << " -> "
              << rssAfter << " kB\n";
}

} // namespace

} // namespace PlrHostile_test
