// The instance-state monitor with real processes: this test process plays the
// player of "Pie64"; peer processes (testkit/ipcpeer) play the others.

#include "csm/Csm.h"

#include "conf/Conf.h"
#include "csm/client/CsmRpc.h"
#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"
#include "testkit/KboTest.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/XlogThin.h"
#include "xpl/Xmutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <tuple>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct Change {
    std::string name;
    int state;
    std::string extra;
};

// Guards gChanges: the state callback appends from the monitor and IPC server threads while the
// test thread reads.
std::mutex gChangesMutex;
std::vector<Change> gChanges;

// Joins consecutive repeats: recorded states 1, 1, 2, 2, 1 come back as 1, 2, 1.
std::vector<int> statesOf(const std::string& name)
{
    std::lock_guard<std::mutex> lock(gChangesMutex);
    std::vector<int> out;
    for (const auto& c : gChanges)
        if (c.name == name && (out.empty() || out.back() != c.state))
            out.push_back(c.state);
    return out;
}

// Whether want appears in have in this order (other values may lie between).
bool inOrder(const std::vector<int>& have, const std::vector<int>& want)
{
    // k counts the wanted values matched so far. With have 0, 1, 2, 4 and want 1, 4, the 0 and 2
    // are passed over and k ends at 2, the size of want.
    size_t k = 0;
    for (int v : have)
        if (k < want.size() && v == want[k])
            ++k;
    return k == want.size();
}

// Returns -1 for an instance that is no peer, which lies outside the states 0 to 4.
int stateOf(const std::string& name)
{
    for (const auto& s : csmGetInstanceStates())
        if (s.name == name)
            return s.state;
    return -1;
}

// Uses EXPECT and returns the result because a gtest ASSERT cannot be used in a function that
// returns a value; callers wrap the call in ASSERT_TRUE to stop there.
bool waitForState(const std::string& name, int state)
{
    const bool ok = ipcTestPump([&] { return stateOf(name) == state; });
    EXPECT_TRUE(ok) << name << " never reached state " << state << " (now " << stateOf(name) << ")";
    return ok;
}

std::vector<std::string> peerArgs(const std::string& instance, const std::string& conf, bool csm = true)
{
    std::vector<std::string> args = { "player", instance, "--conf", conf, "--poll-ms", "50" };
    if (!csm)
        args.push_back("--no-csm");
    return args;
}

// Walks one monitor through the whole life of its peers. The blocks build on each other: each
// starts from the peer states the one before it waited for, so their order matters.
TEST(Csm, ThreeProcessesFollowEachOthersStates)
{
    ipcTestEnsureApp();
    const std::string conf = (kboTestMakeDir("data") / "kestrabox.conf").string();
    std::ofstream(conf) << "kbo.instance.Pie64.dpi=\"240\"\n"
                           "kbo.instance.Pie64_1.dpi=\"240\"\n"
                           "kbo.instance.Pie64_2.dpi=\"240\"\n";
    ASSERT_EQ(confInit(conf, false, false), 0);
    ASSERT_EQ(confGetInstanceNames().size(), 3u);

    // This process is the player of Pie64, started as the player shell does.
    XmutexNamed own;
    ASSERT_EQ(own.init(utlGlobalObjectName("plr_Pie64_status")), 0);
    // Peers see Pie64 as running only while this is held; otherwise they would list it as stopped
    // and csmBroadcastState would leave it out of their announcements.
    own.lock();
    csmSetPollIntervalMs(50);
    // Captures nothing and writes only to globals, because the detached monitor thread can still
    // call it after this test has returned.
    const auto record = [](const std::string& name, int state, const std::string& extra) {
        std::lock_guard<std::mutex> lock(gChangesMutex);
        gChanges.push_back({ name, state, extra });
    };
    // Set before csmInit, while there are no peers, so the call itself reports nothing and no
    // later change is missed.
    csmSetStateCallback(record);
    IpcServerThread* server = nullptr;
    ASSERT_EQ(ipcServerInit(&server, utlObjectName("plr_Pie64"), csmDecode), 0);
    ASSERT_EQ(csmInit("Pie64"), 0);
    // The second call is refused before it touches the peers or starts another thread.
    EXPECT_EQ(csmInit("Pie64"), XERR_ALREADY);

    // Configured instances that do not run start stopped.
    auto states = csmGetInstanceStates();
    // Three names are configured and the own one is left out, which leaves two peers.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].name, "Pie64_1");
    EXPECT_EQ(states[0].state, CSM_STATE_STOPPED);
    EXPECT_EQ(states[1].name, "Pie64_2");
    EXPECT_EQ(states[1].state, CSM_STATE_STOPPED);

    std::string line;
    {
        SCOPED_TRACE("B starts and is answered with this player's state");
        IpcPeer b(peerArgs("Pie64_1", conf));
        ASSERT_TRUE(b.waitForLine("READY"));
        ASSERT_TRUE(b.waitForLine("STATE Pie64 ", &line));
        // B's announcement finds it stopped or unheard here, so it is answered with the own state,
        // still 1, and the initial extra text.
        EXPECT_EQ(line, "STATE Pie64 1 Stopped");
        ASSERT_TRUE(waitForState("Pie64_1", CSM_STATE_STARTING));

        SCOPED_TRACE("this player becomes ready");
        // Has to come before the broadcast, since a send job reads the extra text when it runs.
        csmSetExtraData("Source");
        csmBroadcastState(CSM_STATE_READY, {});
        ASSERT_TRUE(b.waitForLine("STATE Pie64 ", &line));
        EXPECT_EQ(line, "STATE Pie64 2 Source");

        SCOPED_TRACE("C starts; both running players answer it");
        // C sees Pie64 as running but unheard, so it answers Pie64's answer with its own state 1.
        // That second 1 finds C already at 1 here and is not answered, which ends the exchange and
        // leaves C exactly one line from each player.
        IpcPeer c(peerArgs("Pie64_2", conf));
        ASSERT_TRUE(c.waitForLine("READY"));
        ASSERT_TRUE(waitForState("Pie64_2", CSM_STATE_STARTING));
        ASSERT_TRUE(ipcTestPump([&] {
            return c.linesWith("STATE Pie64 2 Source").size() == 1
                && c.linesWith("STATE Pie64_1 1").size() == 1;
        })) << c.errorText();
        // (B's poll may have seen C's status mutex first: "STATE Pie64_2 0".)
        ASSERT_TRUE(b.waitForLine("STATE Pie64_2 1", &line));
        EXPECT_EQ(line, "STATE Pie64_2 1 Stopped");

        SCOPED_TRACE("a peer already known as starting is not answered");
        // B's 2 arrives while its recorded state is 1, and only peers recorded as 0 or 4 are
        // answered.
        b.send("broadcast 2");
        ASSERT_TRUE(waitForState("Pie64_1", CSM_STATE_READY));
        ASSERT_TRUE(c.waitForLine("STATE Pie64_1 2"));

        SCOPED_TRACE("stopping leaves out the instances named");
        csmBroadcastState(CSM_STATE_STOPPING, { "Pie64_2" });
        // Had this player answered B's 2, that answer would come first.
        ASSERT_TRUE(b.waitForLine("STATE Pie64 ", &line));
        EXPECT_EQ(line, "STATE Pie64 3 Source");
        b.send("broadcast 3");
        ASSERT_TRUE(c.waitForLine("STATE Pie64_1 3"));
        // The space after Pie64 matters: the "STATE Pie64_1 3" line C did receive does not match
        // this prefix.
        EXPECT_TRUE(c.linesWith("STATE Pie64 3").empty());
        ASSERT_TRUE(waitForState("Pie64_1", CSM_STATE_STOPPING));

        SCOPED_TRACE("B ends: its status mutex is free at the next poll");
        ASSERT_TRUE(b.quit());
        ASSERT_TRUE(waitForState("Pie64_1", CSM_STATE_STOPPED));
        ASSERT_TRUE(c.waitForLine("STATE Pie64_1 4"));
    }
    // C ended with the block above. The poll must have marked it stopped before the next
    // broadcast, or that broadcast would try its dead endpoint and log a failure.
    ASSERT_TRUE(waitForState("Pie64_2", CSM_STATE_STOPPED));
    {
        SCOPED_TRACE("a player without a monitor is noticed by its status mutex alone");
        IpcPeer b(peerArgs("Pie64_1", conf, false));
        ASSERT_TRUE(b.waitForLine("READY"));
        // This process sends no state message, so state 0 can only come from the poll finding its
        // mutex held.
        ASSERT_TRUE(waitForState("Pie64_1", CSM_STATE_RUNNING));
        // The poll made a fresh client; a broadcast reaches the new process.
        // Called on the GUI thread, it sends at once; the stopped Pie64_2
        // is not tried.
        IpcLogCapture log;
        // The skip list applies to state 3 only, so naming Pie64_1 here does not keep the ready
        // message from it.
        csmBroadcastState(CSM_STATE_READY, { "Pie64_1" });
        EXPECT_FALSE(log.contains("ipcSendToServer command failed")) << ::testing::PrintToString(log.lines());
        ASSERT_TRUE(b.waitForLine("STATE Pie64 ", &line));
        EXPECT_EQ(line, "STATE Pie64 2 Source");
    }
    {
        SCOPED_TRACE("an instance created after this player started is added once");
        // Another process of the product creates the instance.
        std::ofstream(conf, std::ios::app) << "kbo.instance.Pie64_3.dpi=\"240\"\n";
        // The appended line changes the file's size and so its stamp. Pie64_3's first message
        // therefore makes the monitor reload the configuration and add the peer.
        IpcPeer d(peerArgs("Pie64_3", conf));
        ASSERT_TRUE(d.waitForLine("READY"));
        ASSERT_TRUE(waitForState("Pie64_3", CSM_STATE_STARTING));
        ASSERT_TRUE(d.waitForLine("STATE Pie64 ", &line));
        EXPECT_EQ(line, "STATE Pie64 2 Source");
        d.send("broadcast 2");
        ASSERT_TRUE(waitForState("Pie64_3", CSM_STATE_READY));
        states = csmGetInstanceStates();
        // Pie64_3's second message must find the entry its first one made; a duplicate would make
        // this 4.
        ASSERT_EQ(states.size(), 3u);
        EXPECT_EQ(states[2].name, "Pie64_3");

        SCOPED_TRACE("a callback set late learns every peer's last state at once");
        std::vector<std::string> late;
        // Runs for every peer before csmSetStateCallback returns, in list order. It refers to the
        // local vector, so the recorder must be put back before this block ends.
        csmSetStateCallback([&](const std::string& name, int state, const std::string& extra) {
            late.push_back(name + " " + std::to_string(state) + " " + extra);
        });
        ASSERT_EQ(late.size(), 3u);
        // State 4 was set by the poll, which leaves the stored extra text alone, so the text is
        // still that of Pie64_2's last message. Entry 0 goes unchecked because nothing waited for
        // the poll to notice that Pie64_1 ended.
        EXPECT_EQ(late[1], "Pie64_2 4 Stopped");
        EXPECT_EQ(late[2], "Pie64_3 2 Stopped");
        csmSetStateCallback(record);
    }

    // What the state callback saw, per instance.
    EXPECT_TRUE(inOrder(statesOf("Pie64_1"), { 1, 2, 3, 4, 0 }))
        << ::testing::PrintToString(statesOf("Pie64_1"));
    // Polls may add a 0 or 4 around the messages, depending on timing, so only the order is
    // checked.
    EXPECT_TRUE(inOrder(statesOf("Pie64_2"), { 1, 4 })) << ::testing::PrintToString(statesOf("Pie64_2"));
    EXPECT_TRUE(inOrder(statesOf("Pie64_3"), { 1, 2 })) << ::testing::PrintToString(statesOf("Pie64_3"));
    {
        std::lock_guard<std::mutex> lock(gChangesMutex);
        for (const auto& c : gChanges) {
            if (c.name == "Pie64_1" && c.state == CSM_STATE_STARTING) {
                EXPECT_EQ(c.extra, "Stopped"); // the sender's extra text
            }
        }
    }
    ipcServerFini(&server);
    own.unlock();
}

// An empty own name turns off both ways of sending: the announcement when the monitor thread
// starts and the answer to a peer's message.
TEST(Csm, MonitorWithoutANameNeitherAnnouncesNorAnswers)
{
    ipcTestEnsureApp();
    const std::string conf = (kboTestMakeDir("data") / "kestrabox.conf").string();
    std::ofstream(conf) << "kbo.instance.Pie64_1.dpi=\"240\"\n"
                           "kbo.instance.Pie64_2.dpi=\"240\"\n";
    // This process stands for a running Pie64_1 (status mutex and endpoint)
    // without a monitor of its own: it only records what reaches it.
    XmutexNamed status;
    ASSERT_EQ(status.init(utlGlobalObjectName("plr_Pie64_1_status")), 0);
    // Held so that the nameless monitor sees Pie64_1 as running but unheard, the state in which a
    // named one would answer.
    status.lock();
    IpcCapture capture(utlObjectName("plr_Pie64_1"));

    IpcPeer nameless(peerArgs("", conf));
    ASSERT_TRUE(nameless.waitForLine("READY"));
    auto toNameless = ipcClientCreate(utlObjectName("plr_"));
    csmOnInstanceStateChangedRpc(toNameless.get(), "Pie64_1", CSM_STATE_STARTING, "x");
    // Shows that the message was handled, so a missing answer is not just a message that never
    // arrived.
    ASSERT_TRUE(nameless.waitForLine("STATE Pie64_1 1 x"));

    // A named monitor, as the control: it announces itself to Pie64_1.
    IpcPeer named(peerArgs("Pie64_2", conf));
    ASSERT_TRUE(named.waitForLine("READY"));
    ASSERT_TRUE(capture.waitForPackets(1));
    // The condition is never true, so this waits out the full 200 ms and gives a stray packet time
    // to arrive. One from the nameless monitor would carry an empty name and fail the comparison
    // below.
    ipcTestPump([] { return false; }, 200);
    for (const auto& p : capture.packets())
        EXPECT_EQ(p.bytes, ipcWireMessage(4000, 0, IpcWire().str("Pie64_2").i32(1).str("Stopped")));
    status.unlock();
}

// A state broadcast before csmInit has no peers to go to and is only stored; the monitor thread
// then announces the stored 2 instead of 1.
TEST(Csm, APlayerReadyBeforeItsMonitorStartsAnnouncesReady)
{
    ipcTestEnsureApp();
    const std::string conf = (kboTestMakeDir("data") / "kestrabox.conf").string();
    std::ofstream(conf) << "kbo.instance.Pie64_1.dpi=\"240\"\n"
                           "kbo.instance.Pie64_2.dpi=\"240\"\n";
    // This process stands for a running Pie64_1 without a monitor.
    XmutexNamed status;
    ASSERT_EQ(status.init(utlGlobalObjectName("plr_Pie64_1_status")), 0);
    status.lock();
    IpcCapture capture(utlObjectName("plr_Pie64_1"));

    std::vector<std::string> args = peerArgs("Pie64_2", conf);
    args.push_back("--ready-first");
    IpcPeer early(args);
    ASSERT_TRUE(early.waitForLine("READY"));
    ASSERT_TRUE(capture.waitForPackets(1));
    EXPECT_EQ(
        capture.packets()[0].bytes, ipcWireMessage(4000, 0, IpcWire().str("Pie64_2").i32(2).str("Stopped")));
    status.unlock();
}

size_t entriesOf(const fs::path& dir)
{
    // With the error code overloads, a directory that is missing or cannot be read ends the count
    // instead of throwing.
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A peer playing the player of Pie64_2 among the configured Pie64_1 and
// Pie64_2, and a client of its endpoint.
struct MonitoredPeer {
    explicit MonitoredPeer(const std::string& conf)
        : peer(peerArgs("Pie64_2", conf))
    {
        EXPECT_TRUE(peer.waitForLine("READY"));
        client = ipcClientCreate(utlObjectName("plr_Pie64_2"));
    }
    // Sends a state message as its raw fields, so that any bytes fit.
    void send(const std::string& name, int state, const std::string& extra)
    {
        // csmOnInstanceStateChangedRpc takes C strings and would cut a text at its first zero
        // byte, so the packet is assembled from std::string fields.
        const Bytes pkt = ipcWireMessage(4000, 0, IpcWire().str(name).i32(state).str(extra));
        ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), 0);
    }
    // Every message sent before has been handled once this one has.
    bool sync(int state)
    {
        // Callers pass a state no earlier sync used, so the awaited line cannot be an older one.
        send("Pie64_1", state, "sync");
        return peer.waitForLine("STATE Pie64_1 " + std::to_string(state) + " sync");
    }
    size_t descriptors() const { return entriesOf("/proc/" + std::to_string(peer.pid()) + "/fd"); }

    IpcPeer peer;
    std::unique_ptr<IpcClient> client;
};

std::string twoInstanceConf()
{
    const std::string conf = (kboTestMakeDir("data") / "kestrabox.conf").string();
    std::ofstream(conf) << "kbo.instance.Pie64_1.dpi=\"240\"\n"
                           "kbo.instance.Pie64_2.dpi=\"240\"\n";
    return conf;
}

// Each message names a different unconfigured instance. Making any of them a peer would open a
// lock file and its descriptor, so both counts are compared with those taken before.
TEST(Csm, StateMessagesOfUnknownInstancesCostNothing)
{
    ipcTestEnsureApp();
    MonitoredPeer m(twoInstanceConf());
    // Syncing first keeps what the peer opens for its first message out of the baseline counts.
    ASSERT_TRUE(m.sync(1));
    const fs::path locks = kboTestRoot() / "run" / "locks";
    const size_t locksBefore = entriesOf(locks);
    const size_t fdsBefore = m.descriptors();

    constexpr int kUnknown = 3000;
    const auto sendingStarts = std::chrono::steady_clock::now();
    for (int k = 0; k < kUnknown; ++k)
        m.send("Ghost_" + std::to_string(k), 2, "x");
    ASSERT_TRUE(m.sync(2));
    // The windows of the thinning that the peer's lines about them can span.
    const auto windows = 1
        + (std::chrono::steady_clock::now() - sendingStarts) / std::chrono::milliseconds(XLOG_THIN_WINDOW_MS);

    EXPECT_EQ(m.descriptors(), fdsBefore);
    EXPECT_EQ(entriesOf(locks), locksBefore);
    m.peer.send("list");
    std::string line;
    ASSERT_TRUE(m.peer.waitForLine("LIST", &line));
    // Pie64_1 alone (its state may be the poll's by now: nobody holds its mutex).
    EXPECT_EQ(line.rfind("LIST Pie64_1:", 0), 0u) << line;
    // Position 5 is just past "LIST ", so a further space would mean a second entry.
    EXPECT_EQ(line.find(' ', 5), std::string::npos) << line;
    // The ignored messages are told, thinned out: the first lines of each
    // window (a count of those left out comes at its end).
    std::istringstream err(m.peer.errorText());
    size_t lines = 0;
    bool first = false;
    for (std::string l; std::getline(err, l);) {
        if (l.find("names an instance that is not configured") == std::string::npos
            || l.find("similar lines left out") != std::string::npos)
            continue;
        ++lines;
        first = first || l.find("Ghost_0,") != std::string::npos;
    }
    EXPECT_GE(lines, XLOG_THIN_LINES);
    // A run lasting two and a half thinning windows gives windows = 1 + 2 = 3, hence at most three
    // times XLOG_THIN_LINES.
    EXPECT_LE(lines, XLOG_THIN_LINES * static_cast<size_t>(windows));
    EXPECT_TRUE(first);
}

TEST(Csm, PeerTextsReachTheLogEscaped)
{
    ipcTestEnsureApp();
    // The child inherits this at its start, and the info level is what makes it write the line
    // with the extra text. It is unset once the peer runs, so later peers do not get it.
    setenv("KBO_PEER_LOG_LEVEL", "I", 1);
    MonitoredPeer m(twoInstanceConf());
    unsetenv("KBO_PEER_LOG_LEVEL");
    using namespace std::string_literals;
    const struct {
        const char* field;
        // A std::string keeps the bytes behind a zero, which the last two cases need; a C string
        // would drop them before sending.
        std::string name;
        std::string extra;
        const char* shown; // as the log line must show it
    } cases[] = {
        { "name of an unknown instance", "Ghost\r\nCSM I: forged", "x",
            "instance = Ghost\\x0d\\x0aCSM I: forged" },
        { "name of an unknown instance", "\x1b[2J\x1b]0;t\x07", "x", "instance = \\x1b[2J\\x1b]0;t\\x07" },
        { "extra text", "Pie64_1", "Src\r\n\x1b[31mforged", "extraData = Src\\x0d\\x0a\\x1b[31mforged" },
        // The text of a field ends at its first zero byte.
        { "name with a zero byte", "Ghost\0\r\nforged"s, "x", "instance = Ghost, state" },
        { "extra with a zero byte", "Pie64_1", "Src\0\r\nforged"s, "extraData = Src\n" },
    };
    for (const auto& c : cases)
        m.send(c.name, 2, c.extra);
    ASSERT_TRUE(m.sync(3));
    // The added newline lets "Src\n" match even when that line is the last one captured.
    const std::string err = m.peer.errorText() + "\n";
    for (const auto& c : cases)
        EXPECT_NE(err.find(c.shown), std::string::npos) << c.field << "\n" << err;
    // Every line is one of the peer's own: none was started by a peer text.
    const std::string prefix = std::to_string(m.peer.pid()) + " ";
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        // A line break let through from a peer's text would start a line without the process id in
        // front.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_EQ(line.find_first_of("\r\x1b\x07"s), std::string::npos) << line;
    }
}

TEST(CsmDecode, RefusesWhatIsNoWholeStateMessage)
{
    // Earlier tests in this process may have left peers in the monitor, so the count is compared
    // with this one and not with zero.
    const size_t peersBefore = csmGetInstanceStates().size();
    IpcLogCapture log;
    const Bytes good = ipcWireMessage(4000, 0, IpcWire().str("Pie64_9").i32(2).str("x"));
    for (size_t len = 0; len < good.size(); ++len) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(len));
        // Makes the header's packetLen agree with the cut, so the refusal has to come from the
        // fields. One byte is enough: the whole packet is 24 + 8 + 2 = 34 bytes.
        if (len >= 8)
            cut[4] = static_cast<uint8_t>(len);
        EXPECT_FALSE(csmDecode(nullptr, cut.data(), static_cast<uint32_t>(len), nullptr, 0)) << len;
    }
    EXPECT_TRUE(log.contains("csmDecode: invalid bufferLen: 7"));
    EXPECT_TRUE(log.contains("csmDecode: malformed state message"));

    const Bytes other = ipcWireMessage(2017, 0);
    EXPECT_FALSE(csmDecode(nullptr, other.data(), static_cast<uint32_t>(other.size()), nullptr, 0));
    EXPECT_TRUE(log.contains("csmDecode: invalid opcode: 2017"));

    // Lengths that point past the packet are never followed.
    const Bytes longName = ipcWireMessage(4000, 0, IpcWire().u32(0x7fffffff).str("a").i32(1).str(""));
    // Claims 64 bytes of extra text with only 4 left in the packet.
    const Bytes longExtra = ipcWireMessage(4000, 0, IpcWire().str("a").i32(1).u32(64).u32(0));
    // The name is given as 2 bytes, but the second is 0x41 and not the closing zero.
    const Bytes noZero = ipcWireMessage(4000, 0, IpcWire().u32(2).u32(0x41414141).i32(1).str(""));
    for (const Bytes& b : { longName, longExtra, noZero })
        EXPECT_FALSE(csmDecode(nullptr, b.data(), static_cast<uint32_t>(b.size()), nullptr, 0));
    EXPECT_EQ(csmGetInstanceStates().size(), peersBefore);
}

} // namespace
