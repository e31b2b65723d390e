// Client and server over real sockets: messages to and from another process,
// packet assembly from raw writes, malformed input, absent and stale
// endpoints, and the limits of the client calls.

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Every test runs client and server through the same process-wide settings (connection wait, stall
// bound, accepted user), so the fixture puts them back after each test; a test may change them
// freely and need not undo it.
class Ipc : public ::testing::Test {
protected:
    void SetUp() override { ipcTestEnsureApp(); }
    // Runs also when an ASSERT ended the test early, so a shortened wait or a foreign user id does
    // not reach the next test. The test's local servers and clients are destroyed before it, still
    // under the test's own settings.
    void TearDown() override
    {
        ipcSetWaitMs(IPC_WAIT_MS);
        ipcSetStallMs(0);
        ipcSetAcceptedPeerUidForTest(-1);
    }
};

using RawSocket = IpcRawSocket;

// The half-open range from..to of b, so slices that share a cut neither overlap nor leave a byte
// out. Needs from <= to <= b.size().
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// The peer process prints one PKT line for each packet it decodes, the reply length asked for and
// then the packet in hex, so the comparison covers every byte as the other process saw it.
TEST_F(Ipc, OneWayAndTwoWayMessagesToAnotherProcess)
{
    const std::string name = ipcTestName("peer");
    // The reply at hand is nine bytes while the two-way packet asks for eight: the last one, ff,
    // must not go out.
    IpcPeer peer({ "serve", name, "--reply", "0102030405060708ff" });
    ASSERT_TRUE(peer.waitForLine("READY"));
    auto client = ipcClientCreate(name);

    const Bytes oneWay = ipcBuildPacket(2007, 0, "com.example.game", "shortcut");
    ASSERT_EQ(ipcSendToServer(client.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);
    std::string line;
    ASSERT_TRUE(peer.waitForLine("PKT", &line));
    EXPECT_EQ(line, "PKT 0 " + ipcTestHex(oneWay));

    // The reply is exactly outLen bytes, whatever the server had at hand.
    const Bytes twoWay = ipcBuildPacket(2001, 8);
    uint8_t reply[8] = {};
    // With false as the last argument the message expects a reply; the read that follows on the
    // same client takes it and must ask for the 8 bytes named in the packet's header.
    ASSERT_EQ(ipcSendToServer(client.get(), twoWay.data(), static_cast<int>(twoWay.size()), false), 0);
    ASSERT_EQ(ipcReadFromServer(client.get(), reply, 8), 0);
    EXPECT_EQ(ipcTestHex(reply, 8), "0102030405060708");
    ASSERT_TRUE(peer.waitForLine("PKT", &line));
    EXPECT_EQ(line, "PKT 8 " + ipcTestHex(twoWay));

    // The same client goes on after both kinds.
    ASSERT_EQ(ipcSendToServer(client.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);
    ASSERT_TRUE(peer.waitForLine("PKT", &line));
    EXPECT_EQ(line, "PKT 0 " + ipcTestHex(oneWay));
}

// The reverse direction: this process decodes and the peer is the client, driven by text commands.
// The capture shows what the decode function was given, which the peer's output can't tell.
TEST_F(Ipc, AnotherProcessSendsToThisOne)
{
    IpcCapture capture(ipcTestName("capture"), { 0xca, 0xfe });
    IpcPeer peer({ "client" });
    ASSERT_TRUE(peer.waitForLine("READY"));

    const Bytes oneWay = ipcBuildPacket(3007, 0, "Pie64", "com.app");
    peer.send("send " + capture.name + " " + ipcTestHex(oneWay));
    ASSERT_TRUE(peer.waitForLine("SENT 0"));
    const Bytes twoWay = ipcBuildPacket(2001, 4);
    // The last word of the command is the number of reply bytes to read; it has to match the 4 in
    // the packet's header.
    peer.send("call " + capture.name + " " + ipcTestHex(twoWay) + " 4");
    std::string line;
    ASSERT_TRUE(peer.waitForLine("REPLY", &line));
    // Bytes the decoder left unfilled go out as zeros.
    EXPECT_EQ(line, "REPLY 0 cafe0000");

    ASSERT_TRUE(capture.waitForPackets(2));
    const auto packets = capture.packets();
    EXPECT_EQ(packets[0].bytes, oneWay);
    // A one-way packet comes with length 0 and a null reply buffer, the two-way one below with
    // both set. A decode function can therefore tell from the buffer alone whether an answer is
    // wanted.
    EXPECT_EQ(packets[0].outLen, 0u);
    EXPECT_TRUE(packets[0].replyBufferNull);
    EXPECT_TRUE(packets[0].onServerThread);
    EXPECT_EQ(packets[1].bytes, twoWay);
    EXPECT_EQ(packets[1].outLen, 4u);
    EXPECT_FALSE(packets[1].replyBufferNull);
}

// A stream socket keeps no message borders, so the server has to collect the pieces of a packet
// until the length in its header is reached.
TEST_F(Ipc, PacketSplitAcrossReadsIsDecodedOnceWhenComplete)
{
    IpcCapture capture(ipcTestName("split"), { 1, 2, 3, 4, 5 });
    RawSocket raw(capture.name);
    ASSERT_TRUE(raw.connected());
    const Bytes pkt = ipcBuildPacket(2010, 4, "/tmp/a.apk", true, "attempt", "src");
    // Cuts inside the header, inside a length word and inside a text.
    const size_t cuts[] = { 0, 5, 12, 14, 20, pkt.size() };
    // Six cut positions give five pieces: 0-5, 5-12, 12-14, 14-20 and 20 to the end. The 12-byte
    // header is complete only after the second.
    for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
        ASSERT_TRUE(raw.write(slice(pkt, cuts[k], cuts[k + 1])));
        // Only the first four pieces are followed by a pause and a check, since the fifth
        // completes the packet. The pause gives the server time to decode too early; a slow
        // machine can make this check miss a fault but not report a false one.
        if (k + 2 < std::size(cuts)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(capture.count(), 0u) << "decoded after " << cuts[k + 1] << " bytes";
        }
    }
    ASSERT_TRUE(capture.waitForPackets(1));
    // The capture holds five reply bytes and the packet asks for four, so 05 stays behind.
    EXPECT_EQ(ipcTestHex(raw.read(4)), "01020304");
    const auto packets = capture.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, pkt);
}

// The opposite of the split packet: three packets in one write, which the server may receive in a
// single read. It has to find each border from the packet's own length and keep the rest for the
// next round.
TEST_F(Ipc, PacketsWrittenBackToBackAreDecodedInOrder)
{
    IpcCapture capture(ipcTestName("batch"));
    RawSocket raw(capture.name);
    ASSERT_TRUE(raw.connected());
    const Bytes a = ipcBuildPacket(2017, 0); // header only
    const Bytes b = ipcBuildPacket(2004, 0, int32_t { 1 }, int32_t { 2 }, int32_t { 3 }, int32_t { 4 });
    const Bytes c = ipcBuildPacket(4000, 0, "Nougat64", int32_t { 2 }, "Source");
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    ASSERT_TRUE(raw.write(all));
    ASSERT_TRUE(capture.waitForPackets(3));
    const auto packets = capture.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].bytes, a);
    // A packet without arguments is the bare 12-byte header, the smallest length the server
    // accepts.
    EXPECT_EQ(packets[0].bytes.size(), 12u);
    EXPECT_EQ(packets[1].bytes, b);
    EXPECT_EQ(packets[2].bytes, c);
}

// After a bad length the server can't know where the next packet starts, so it gives up the
// connection instead of searching on. Each case checks the drop, its log line, and that a new
// client is still served.
TEST_F(Ipc, MalformedPacketDropsItsConnectionAndTheServerGoesOn)
{
    IpcCapture capture(ipcTestName("malformed"));
    struct Case {
        const char* what;
        Bytes header;
        const char* logText;
    };
    // Starts from a valid packet and overwrites only the two length words, packetLen at offset 4
    // and outLen at offset 8, so nothing else in the header can be the reason for the drop.
    auto header = [](uint32_t packetLen, uint32_t outLen) {
        Bytes h = ipcBuildPacket(2000, 0);
        std::memcpy(h.data() + 4, &packetLen, 4);
        std::memcpy(h.data() + 8, &outLen, 4);
        return h;
    };
    // The limits are tested one step outside: IPC_MAX_PACKET_LEN + 1 and IPC_MAX_REPLY_LEN + 1.
    // The last case has a valid packetLen of 12, so that only outLen can be refused.
    const Case cases[] = {
        { "packetLen below the header", header(5, 0), "is negative, packetLen = 5" },
        { "packetLen 0", header(0, 0), "is negative, packetLen = 0" },
        { "packetLen over the limit", header(IPC_MAX_PACKET_LEN + 1, 0), "packet dropped" },
        { "packetLen 2^32-1", header(0xffffffff, 0), "packet dropped" },
        { "outLen over the limit", header(12, IPC_MAX_REPLY_LEN + 1), "packet dropped" },
    };
    const Bytes good = ipcBuildPacket(2003, 0, true);
    size_t expected = 0;
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged for an earlier case can't satisfy
        // this one.
        IpcLogCapture log;
        RawSocket raw(capture.name);
        ASSERT_TRUE(raw.connected()) << c.what;
        Bytes bytes = c.header;
        // The valid packet behind the bad header is bait: if the server skipped the header and
        // went on, it would be decoded and the count at the end would be too high.
        bytes.insert(bytes.end(), good.begin(), good.end()); // never read
        ASSERT_TRUE(raw.write(bytes)) << c.what;
        bool eof = false;
        EXPECT_TRUE(raw.read(1, 10000, &eof).empty()) << c.what;
        EXPECT_TRUE(eof) << c.what << ": connection not dropped";
        EXPECT_TRUE(log.contains(c.logText)) << c.what;

        auto client = ipcClientCreate(capture.name);
        ASSERT_EQ(ipcSendToServer(client.get(), good.data(), static_cast<int>(good.size()), true), 0)
            << c.what;
        // Each case adds exactly one packet, the one sent by the new client.
        ASSERT_TRUE(capture.waitForPackets(++expected)) << c.what;
    }
    for (const auto& p : capture.packets())
        EXPECT_EQ(p.bytes, good);
    // Five cases leave five packets; a sixth would mean that bytes behind a bad header were
    // decoded.
    EXPECT_EQ(capture.count(), expected);
}

// The long wait is for a server that is slow to take a connection. An endpoint that is absent or
// dead must fail the call without using it up, which the 60 s set here would make plain.
TEST_F(Ipc, SendToAbsentEndpointFailsWithoutWaiting)
{
    ipcSetWaitMs(60000);
    // No socket file at all, and a socket file nobody listens on.
    const std::string missing = ipcTestName("missing");
    const std::string stale = ipcTestName("stale");
    // Binding creates the socket file but not its folder, and no server has necessarily run yet to
    // create that.
    fs::create_directories(fs::path(ipcEndpointPath(stale)).parent_path());
    {
        // Closing a bound socket leaves its file behind. As listen was not called and no process
        // holds the socket, connecting to it is refused, just as after a server was killed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, ipcEndpointPath(stale).c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(ipcEndpointPath(stale)));
    const Bytes pkt = ipcBuildPacket(2017, 0);
    for (const std::string& name : { missing, stale }) {
        auto client = ipcClientCreate(name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), -1) << name;
        uint8_t reply[8];
        EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), false), -1) << name;
        // The two-way send failed, so there is no connection to read from, and the read has to
        // fail as well instead of waiting for a reply.
        EXPECT_EQ(ipcReadFromServer(client.get(), reply, 8), -1) << name;
        // Far below the 60 s connection wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << name;
    }
}

TEST_F(Ipc, AClientWaitsForAServerThatIsStillStartingAndKeepsItsConnection)
{
    // The server comes up while the client waits: first a stale socket file
    // nobody listens on, then the server on that name.
    const std::string name = ipcTestName("late");
    fs::create_directories(fs::path(ipcEndpointPath(name)).parent_path());
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, ipcEndpointPath(name).c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    // Empty until the callback fills it. The check of rc below comes before the first use, so a
    // wait that failed ends the test and does not dereference a null pointer.
    std::unique_ptr<IpcCapture> capture;
    int asked = 0;
    auto client = ipcClientCreate(name);
    // Each question comes after a try that found no server: the third
    // starts it, and the next try connects.
    const int rc = ipcClientWaitForServer(client.get(), 60000, [&] {
        // The callback runs on the waiting thread between two tries, and returning true means to
        // go on waiting. Exactly three questions therefore show that the try after the third one
        // connected.
        if (++asked == 3)
            capture = std::make_unique<IpcCapture>(name);
        return true;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(asked, 3);
    // The connection is the one the next send uses: no second one is made.
    const Bytes pkt = ipcBuildPacket(2007, 0, "com.example.game", "shortcut");
    ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), 0);
    ASSERT_TRUE(capture->waitForPackets(1));
    EXPECT_EQ(capture->packets()[0].bytes, pkt);
    // A client that is connected already does not wait.
    EXPECT_EQ(ipcClientWaitForServer(client.get(), 0, [] { return false; }), 0);
}

// The three ways a wait ends without a connection have different results: XERR_TIMEDOUT at the
// bound, XERR_CANCELED when the callback says no, and -1 for a call that can't succeed at all.
TEST_F(Ipc, AWaitForAServerEndsAtItsBoundOrWhenNoLongerWanted)
{
    const std::string name = ipcTestName("never");
    auto client = ipcClientCreate(name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ipcClientWaitForServer(client.get(), 200), XERR_TIMEDOUT);
    // Only the lower limit is checked: the wait must not give up early, while a busy machine may
    // make it longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    int asked = 0;
    // The callback answers true at the first question (1 < 2) and false at the second (2 < 2), so
    // the wait ends there, long before its 60 s.
    EXPECT_EQ(ipcClientWaitForServer(client.get(), 60000, [&] { return ++asked < 2; }), XERR_CANCELED);
    EXPECT_EQ(asked, 2);

    // A name that yields no endpoint path, or no client at all, will not get better with time, so
    // the result is -1 and not a timeout.
    auto invalid = ipcClientCreate("../escape");
    EXPECT_EQ(ipcClientWaitForServer(invalid.get(), 60000), -1);
    EXPECT_EQ(ipcClientWaitForServer(nullptr, 60000), -1);
}

TEST_F(Ipc, ServerStartsOverTheSocketOfAKilledServer)
{
    const std::string name = ipcTestName("restart");
    const Bytes pkt = ipcBuildPacket(2025, 0);
    {
        IpcPeer peer({ "serve", name });
        ASSERT_TRUE(peer.waitForLine("READY"));
        // Killed, the peer has no chance to remove its socket file, which a normal stop would
        // allow.
        peer.kill();
    }
    ASSERT_TRUE(fs::exists(ipcEndpointPath(name))) << "a killed server leaves its socket file";
    // Has to exist before the capture below, since the line about the stale socket is logged while
    // that server starts.
    IpcLogCapture log;
    IpcCapture capture(name);
    EXPECT_TRUE(log.contains("removed stale socket"));
    auto client = ipcClientCreate(name);
    ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), 0);
    ASSERT_TRUE(capture.waitForPackets(1));
    EXPECT_EQ(capture.packets()[0].bytes, pkt);
}

TEST_F(Ipc, LiveEndpointIsNeverTakenOver)
{
    // A second server on a name a live server answers on stops the process
    // (the endpoint is a player's identity) and leaves the first one serving.
    IpcCapture first(ipcTestName("live"));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The second server is started in a child process, because the expected result is the end of
    // that process. The threadsafe style runs the test binary anew for it, as a plain fork is
    // unreliable with server threads running. The pattern is matched against the child's stderr,
    // so the log is sent there first.
    EXPECT_DEATH(
        {
            ipcTestLogToStderr();
            IpcServerThread* second = nullptr;
            ipcServerInit(&second, first.name,
                [](IpcConnection*, const uint8_t*, uint32_t, void*, uint32_t) { return true; });
        },
        "IpcServer Failed to listen on kbotest_live.*another server listens on it");
    // Back in the parent: the first server must still hold its socket file and answer on it after
    // the failed attempt.
    auto client = ipcClientCreate(first.name);
    const Bytes pkt = ipcBuildPacket(2017, 0);
    ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), 0);
    ASSERT_TRUE(first.waitForPackets(1));
}

// Both the pipes folder and its parent must be exactly 0700: other users can then not reach a
// socket by its path, whatever the mode of the socket file is.
TEST_F(Ipc, EndpointFolderIsPrivate)
{
    IpcCapture capture(ipcTestName("mode"));
    const fs::path pipes = fs::path(ipcEndpointPath(capture.name)).parent_path();
    EXPECT_EQ(fs::status(pipes).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(pipes.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Ipc, ConnectionOfAnotherUserIsRefused)
{
    IpcCapture capture(ipcTestName("uid"), { 7, 7, 7, 7 });
    // A test can't connect as another user, so the server is told to accept only a different id;
    // this process then counts as the stranger.
    ipcSetAcceptedPeerUidForTest(static_cast<long>(::geteuid()) + 1);
    IpcLogCapture log;
    auto client = ipcClientCreate(capture.name);
    const Bytes pkt = ipcBuildPacket(2001, 4);
    uint8_t reply[4] = {};
    // The result is left open on purpose: the send may succeed before the server has refused the
    // connection. What counts is that the read fails and the decode function saw nothing.
    ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), false);
    EXPECT_EQ(ipcReadFromServer(client.get(), reply, 4), -1);
    EXPECT_TRUE(log.contains("refusing connection"));
    EXPECT_EQ(capture.count(), 0u);

    ipcSetAcceptedPeerUidForTest(-1);
    // The same client works once its user is accepted: the refused connection was given up and
    // this send makes a new one.
    ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), false), 0);
    ASSERT_EQ(ipcReadFromServer(client.get(), reply, 4), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "07070707");
}

TEST_F(Ipc, ShortReplyIsAFailure)
{
    // A server of our own that answers 3 of the 8 bytes asked for, then hangs up.
    const std::string name = ipcTestName("short");
    const std::string path = ipcEndpointPath(name);
    fs::create_directories(fs::path(path).parent_path());
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    // Reads the whole request, a bare 12-byte header, before it answers and closes. On Linux,
    // closing a Unix socket with unread data gives the peer a reset, and the client would then not
    // see the plain early end this test is about.
    std::thread server([lfd] {
        const int fd = ::accept(lfd, nullptr, nullptr);
        uint8_t head[12];
        size_t got = 0;
        // A read may return fewer bytes than asked for, so it goes on until all 12 are there; an
        // end or an error stops it.
        while (got < sizeof(head)) {
            const ssize_t n = ::read(fd, head + got, sizeof(head) - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        const uint8_t partial[3] = { 1, 2, 3 };
        (void)!::write(fd, partial, 3);
        ::close(fd);
    });
    IpcLogCapture log;
    auto client = ipcClientCreate(name);
    const Bytes pkt = ipcBuildPacket(2001, 8);
    uint8_t reply[8] = {};
    ASSERT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), false), 0);
    // Three bytes came and are in order, yet the call fails as a whole: the caller must not take a
    // partly filled buffer for an answer.
    EXPECT_EQ(ipcReadFromServer(client.get(), reply, 8), -1);
    EXPECT_TRUE(log.contains("short reply of 3 of 8 bytes")) << ::testing::PrintToString(log.lines());
    // The thread uses lfd in accept, so it has to be finished before the socket is closed.
    server.join();
    ::close(lfd);
}

// The calls here are wrong in their arguments and must be turned down on the client's side; the
// capture's count stays at 0 to show that none reached the server.
TEST_F(Ipc, InvalidCallsFailWithTheirLogLines)
{
    IpcCapture capture(ipcTestName("calls"));
    auto client = ipcClientCreate(capture.name);
    IpcLogCapture log;
    const Bytes pkt = ipcBuildPacket(2017, 0);
    uint8_t reply[8];

    EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), 0, true), -1);
    EXPECT_TRUE(log.contains("ipcSendToServer called with invalid data size 0 for server " + capture.name));
    EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), -3, true), -1);
    EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(IPC_MAX_PACKET_LEN) + 1, true), -1);
    // All sends so far were rejected before a connection was made, so the read finds the client
    // unconnected.
    EXPECT_EQ(ipcReadFromServer(client.get(), reply, 8), -1);
    EXPECT_TRUE(log.contains("ipcReadFromServer: Unconnected state : " + capture.name));
    EXPECT_EQ(ipcReadFromServer(client.get(), reply, 0), -1);
    EXPECT_TRUE(log.contains("ipcReadFromServer called with invalid out data size 0"));
    EXPECT_EQ(ipcSendToServer(nullptr, pkt.data(), 12, true), -1);

    // The name becomes a file name in the pipes folder, so a name that is a folder reference or
    // contains a slash gets no path, and a client made with it fails on its first send.
    for (const char* bad : { "", ".", "..", "a/b", "../run" }) {
        EXPECT_EQ(ipcEndpointPath(bad), "") << bad;
        auto c = ipcClientCreate(bad);
        EXPECT_EQ(ipcSendToServer(c.get(), pkt.data(), static_cast<int>(pkt.size()), true), -1) << bad;
    }
    // The path must fit into sun_path, which has 108 bytes on Linux; 200 characters of name alone
    // are more than that.
    EXPECT_EQ(ipcEndpointPath(std::string(200, 'x')), "");
    EXPECT_EQ(capture.count(), 0u);

    IpcServerThread* none = nullptr;
    // Ending a server that was not started, or passing no pointer at all, is no error, so cleanup
    // code need not check first.
    EXPECT_EQ(ipcServerFini(&none), 0);
    EXPECT_EQ(ipcServerFini(nullptr), 0);

    // A two-way call with no room for the reply sends nothing.
    EXPECT_EQ(ipcCallServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), reply, 0), -1);
    EXPECT_EQ(ipcCallServer(nullptr, pkt.data(), static_cast<int>(pkt.size()), reply, 8), -1);
    EXPECT_EQ(capture.count(), 0u);
}

// Each thread has its own client and so its own connection. The order is checked per thread only,
// as packets of different connections may arrive in any mixture.
TEST_F(Ipc, SendsOfManyThreadsAllArriveWhole)
{
    IpcCapture capture(ipcTestName("threads"));
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto client = ipcClientCreate(capture.name);
            for (int k = 0; k < kEach; ++k) {
                // The text grows by 10 characters with each message, from 0 to 240, so the packets
                // differ in length and a border set wrongly would show in the size check below.
                const Bytes pkt
                    = ipcBuildPacket(2011, 0, int32_t { t }, int32_t { k }, std::string(k * 10, 'z').c_str());
                EXPECT_EQ(ipcSendToServer(client.get(), pkt.data(), static_cast<int>(pkt.size()), true), 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(capture.waitForPackets(kThreads * kEach));
    // next[t] is the number expected from thread t. A message lost, doubled or out of order makes
    // the comparison fail at that packet.
    std::vector<int> next(kThreads, 0);
    for (const auto& p : capture.packets()) {
        std::vector<IpcArg> args;
        ASSERT_EQ(ipcUnpackArgs(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), "iis", args), 0);
        const int t = args[0].i;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Each thread's messages arrive in the order it sent them.
        EXPECT_EQ(args[1].i, next[t]++);
        EXPECT_EQ(args[2].bytes.size(), static_cast<size_t>(args[1].i) * 10);
    }
}

// A server whose two-way answer is the packet's first integer argument
// repeated, so that every reply tells which request it answers.
class EchoServer {
public:
    EchoServer()
        : name(ipcTestName("echo"))
    {
        start();
    }
    // The decode function refers to this object, so the server has to be ended before the members
    // go away.
    ~EchoServer() { ipcServerFini(&server_); }
    // A new server on the same name, as a restarted process would be.
    void restart()
    {
        // The old server must have given up the endpoint before the new one starts: starting on a
        // name that is still served ends the process.
        ipcServerFini(&server_);
        start();
    }

    const std::string name;
    // Counted on the server thread and read by the test thread, hence atomic.
    std::atomic<int> packets { 0 };

private:
    void start()
    {
        // Reply byte k is the request's integer plus k, cut to a byte: 10 asks for four bytes and
        // gets 0a 0b 0c 0d. The lambda keeps a pointer to this object, which must stay in place
        // while the server runs.
        ipcServerInit(
            &server_, name, [this](IpcConnection*, const uint8_t* data, uint32_t len, void* out, uint32_t n) {
                std::vector<IpcArg> args;
                if (ipcUnpackArgs(data, len, "i", args) == 0 && out)
                    for (uint32_t k = 0; k < n; ++k)
                        static_cast<uint8_t*>(out)[k] = static_cast<uint8_t>(args[0].i + static_cast<int>(k));
                // Counts packets without an integer or without a reply too. It happens before the
                // reply is sent, so a test that sees the count can't take the reply as delivered.
                ++packets;
                return true;
            });
    }

    IpcServerThread* server_ = nullptr;
};

Bytes echoRequest(int32_t v, uint32_t outLen) { return ipcBuildPacket(2001, outLen, v); }

// One two-way exchange that asks for 4 bytes; reply, when given, needs room for them. The result
// of ipcCallServer is passed on, since some tests expect a failure.
int call(IpcClient* c, int32_t v, uint8_t* reply = nullptr)
{
    uint8_t buf[4];
    const Bytes pkt = echoRequest(v, 4);
    const int rc = ipcCallServer(c, pkt.data(), static_cast<int>(pkt.size()), reply ? reply : buf, 4);
    return rc;
}

TEST_F(Ipc, ClientKeepsOneConnectionForAllItsMessages)
{
    IpcCapture capture(ipcTestName("kept"), { 9, 9, 9, 9 });
    auto client = ipcClientCreate(capture.name);
    auto other = ipcClientCreate(capture.name);
    const Bytes oneWay = ipcBuildPacket(2017, 0);
    const Bytes twoWay = ipcBuildPacket(2001, 4);
    uint8_t reply[4];
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(ipcSendToServer(client.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);
        ASSERT_EQ(ipcSendToServer(client.get(), twoWay.data(), static_cast<int>(twoWay.size()), false), 0);
        ASSERT_EQ(ipcReadFromServer(client.get(), reply, 4), 0);
        ASSERT_EQ(ipcCallServer(client.get(), twoWay.data(), static_cast<int>(twoWay.size()), reply, 4), 0);
    }
    ASSERT_EQ(ipcSendToServer(other.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);
    // Each of the five rounds sends three packets, which makes 15, and the other client adds one.
    // Every round ends with an answered call, so the first 15 were decoded before the other client
    // sent and its packet is surely number 15 counted from 0.
    ASSERT_TRUE(capture.waitForPackets(16));
    const auto packets = capture.packets();
    for (size_t k = 0; k < 15; ++k) {
        EXPECT_EQ(packets[k].connection, packets[0].connection) << k;
        // A one-way message after a reply on the same connection still gets
        // no reply buffer.
        EXPECT_EQ(packets[k].replyBufferNull, packets[k].outLen == 0) << k;
    }
    EXPECT_NE(packets[15].connection, packets[0].connection);

    // A connection closed on purpose is made again by the next send.
    EXPECT_EQ(ipcDisconnectFromServer(client.get()), 0);
    ASSERT_EQ(ipcSendToServer(client.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);
    ASSERT_TRUE(capture.waitForPackets(17));
    // Packet 16 is the first after the disconnect and must come from a connection other than the
    // one before.
    EXPECT_NE(capture.packets()[16].connection, packets[0].connection);
}

TEST_F(Ipc, ClientReconnectsAfterTheServerEndedItsConnection)
{
    EchoServer echo;
    auto client = ipcClientCreate(echo.name);
    uint8_t reply[4];
    ASSERT_EQ(call(client.get(), 10, reply), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "0a0b0c0d");

    // The server restarts: the kept connection ends with it; the next send
    // notices before a byte went out and goes to the new server.
    echo.restart();
    ASSERT_EQ(call(client.get(), 20, reply), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "14151617");
    const Bytes oneWay = ipcBuildPacket(2017, 0);
    ASSERT_EQ(ipcSendToServer(client.get(), oneWay.data(), static_cast<int>(oneWay.size()), true), 0);

    // The server drops a connection whose header is malformed; the client's
    // next message goes out on a new one.
    Bytes bad = ipcBuildPacket(2017, 0);
    // The length word is little-endian and was 12, so changing its first byte makes it 3, less
    // than the header itself.
    bad[4] = 3; // packetLen 3
    IpcLogCapture log;
    // The send succeeds because the client checks only the size it is given, here 12, and not the
    // words inside the packet; it is the server that finds the error.
    ASSERT_EQ(ipcSendToServer(client.get(), bad.data(), static_cast<int>(bad.size()), true), 0);
    ASSERT_TRUE(ipcTestPump([&] { return log.contains("is negative, packetLen = 3"); }));
    ASSERT_EQ(call(client.get(), 30, reply), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "1e1f2021");
}

TEST_F(Ipc, AReplyNeverReadIsNeverTakenForTheNextOne)
{
    EchoServer echo;
    auto client = ipcClientCreate(echo.name);
    IpcLogCapture log;
    const Bytes first = echoRequest(1, 4);
    ASSERT_EQ(ipcSendToServer(client.get(), first.data(), static_cast<int>(first.size()), false), 0);
    // Waits until the request was decoded, so the next call is made with an answer to 1
    // outstanding.
    ASSERT_TRUE(ipcTestPump([&] { return echo.packets == 1; }));
    // The reply to 1 waits unread on the connection; the next message
    // starts a new one, and its read gets its own reply.
    uint8_t reply[4];
    // 50 is 0x32, so its own reply is 32 33 34 35; the reply left over from the first request
    // would read 01 02 03 04.
    ASSERT_EQ(call(client.get(), 50, reply), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "32333435");
    EXPECT_TRUE(log.contains("was never read; reconnecting"));

    // A failed read closes the connection too: the late reply is dropped
    // with it.
    ipcSetWaitMs(50);
    // Holds the server below inside its decode function until the test lets go, so that the
    // client's wait of 50 ms runs out first.
    std::atomic<bool> release { false };
    IpcServerThread* stuck = nullptr;
    const std::string stuckName = ipcTestName("stuck");
    ipcServerInit(
        &stuck, stuckName, [&](IpcConnection*, const uint8_t* data, uint32_t len, void* out, uint32_t n) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<IpcArg> args;
            if (ipcUnpackArgs(data, len, "i", args) == 0 && out)
                std::memset(out, args[0].i, n);
            return true;
        });
    auto toStuck = ipcClientCreate(stuckName);
    // The result is -2 here: the request went out but its reply did not come in time, unlike the
    // -1 of a call that sent nothing.
    EXPECT_EQ(call(toStuck.get(), 7, reply), -2);
    EXPECT_TRUE(log.contains("Unable to read from server: " + stuckName));
    release = true;
    // The normal wait has to be back before the next call, because the server first has to finish
    // the request it was held in.
    ipcSetWaitMs(IPC_WAIT_MS);
    ASSERT_EQ(call(toStuck.get(), 8, reply), 0);
    // The late answer to the first request would be 07070707; it went with the closed connection.
    EXPECT_EQ(ipcTestHex(reply, 4), "08080808");
    // The decode function refers to release, so the server must end before that goes out of scope.
    ipcServerFini(&stuck);
}

// The threads share one connection, so sending and reading have to be one undivided step in
// ipcCallServer; otherwise one thread could take the reply meant for another.
TEST_F(Ipc, OneClientSharedByManyThreadsGivesEachCallItsOwnReply)
{
    EchoServer echo;
    auto client = ipcClientCreate(echo.name);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                // Thread t uses the values t * 60 to t * 60 + 49, so no value occurs twice. The
                // largest is 229 and its last reply byte 232, which still fits into a byte, so
                // each reply names its request.
                const int32_t v = t * 60 + k;
                uint8_t reply[4];
                if (call(client.get(), v, reply) != 0 || reply[0] != static_cast<uint8_t>(v)
                    || reply[3] != static_cast<uint8_t>(v + 3))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    // 200 calls make exactly 200 packets: none was lost and none was sent a second time.
    EXPECT_EQ(echo.packets, kThreads * kEach);
}

// A server has one thread for its endpoint, so a call from its decode function to the same
// endpoint could not be answered until that function returns. The client calls must notice this
// and fail instead of waiting.
TEST_F(Ipc, ServerThreadCallingItsOwnEndpointFailsAtOnce)
{
    const std::string name = ipcTestName("self");
    ipcSetWaitMs(60000);
    // Starts at 1, which the sum of two failed calls can't give, so a handler that did not run is
    // noticed.
    std::atomic<int> inner { 1 };
    IpcServerThread* server = nullptr;
    ipcServerInit(&server, name, [&](IpcConnection*, const uint8_t*, uint32_t, void* out, uint32_t n) {
        // Only the two-way request from the test makes the inner calls; a one-way packet that got
        // through after all would end here and not start another round.
        if (!out)
            return true;
        // A handler that asks its own endpoint would wait for itself.
        auto self = ipcClientCreate(name);
        const Bytes pkt = ipcBuildPacket(2017, 0);
        uint8_t r[4];
        // Both calls are expected to return -1, which gives the -2 checked below. The value is
        // stored before the handler returns, and so before the test gets its reply.
        inner = ipcSendToServer(self.get(), pkt.data(), static_cast<int>(pkt.size()), true)
            + ipcCallServer(self.get(), pkt.data(), static_cast<int>(pkt.size()), r, 4);
        std::memset(out, 1, n);
        return true;
    });
    IpcLogCapture log;
    auto client = ipcClientCreate(name);
    uint8_t reply[4];
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(call(client.get(), 0, reply), 0);
    EXPECT_EQ(inner, -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(log.contains("ipcSendToServer called on the server thread of " + name + " itself"));
    ipcServerFini(&server);
}

// The descriptors this process may have open, raised as far as allowed.
void raiseDescriptorLimit(rlim_t want)
{
    rlimit lim {};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // Raises only the soft limit, which needs no privilege up to the hard one, and does not lower
    // a limit that is already higher.
    if (lim.rlim_cur < want) {
        lim.rlim_cur = std::min(want, lim.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

TEST_F(Ipc, ConnectionsThatHoldASlotWithoutAWholePacketNeverLockOutANewPeer)
{
    // Both ends of each connection are in this process, so a full set of slots takes two
    // descriptors for each; the number asked for leaves room for twice that.
    raiseDescriptorLimit(4 * IPC_MAX_CONNECTIONS + 256);
    ipcSetStallMs(600000); // the slots, not the stall bound, are under test here
    IpcCapture capture(ipcTestName("limit"), { 5, 5, 5, 5 });
    IpcLogCapture log;
    // Every slot held: a few kept connections that sent a whole packet, the
    // rest silent or inside a packet that announced 1,000,000 bytes.
    std::vector<std::unique_ptr<RawSocket>> held;
    Bytes stuck = ipcBuildPacket(2017, 0);
    stuck.resize(112);
    // The length word in little-endian order: 0x000f4240 is 1,000,000. Only 112 bytes of it are
    // sent, so the server is left waiting inside the packet.
    stuck[4] = 0x40, stuck[5] = 0x42, stuck[6] = 0x0f, stuck[7] = 0; // 1,000,000 bytes
    for (int k = 0; k < IPC_MAX_CONNECTIONS; ++k) {
        held.push_back(std::make_unique<RawSocket>(capture.name));
        ASSERT_TRUE(held.back()->connected()) << k;
        // Sockets 0 to 3 send a whole packet, the odd ones from 5 on a part of one, and the even
        // ones from 4 on nothing. Number 4 is thus the oldest without a whole packet.
        if (k < 4) {
            ASSERT_TRUE(held.back()->write(ipcBuildPacket(2017, 0)));
        } else if (k % 2) {
            ASSERT_TRUE(held.back()->write(stuck));
        }
    }
    // The server must have decoded these four before the new peer comes, as it is the whole packet
    // that makes a connection one to keep.
    ASSERT_TRUE(capture.waitForPackets(4));
    // A new peer gets its answer at once, in the slot of the oldest that never
    // sent a whole packet; the kept connections stay.
    auto client = ipcClientCreate(capture.name);
    const Bytes twoWay = ipcBuildPacket(2001, 4);
    uint8_t reply[4] = {};
    ASSERT_EQ(ipcCallServer(client.get(), twoWay.data(), static_cast<int>(twoWay.size()), reply, 4), 0);
    EXPECT_EQ(ipcTestHex(reply, 4), "05050505");
    bool eof = false;
    // Number 4 gave up its slot, although silent: having sent nothing counts the same as being
    // stuck inside a packet.
    EXPECT_TRUE(held[4]->read(1, 10000, &eof).empty());
    EXPECT_TRUE(eof);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(held[k]->write(ipcBuildPacket(2017, 0))) << k;
        EXPECT_FALSE(held[k]->ended()) << k;
    }
    ASSERT_TRUE(capture.waitForPackets(8));
    EXPECT_TRUE(log.contains("one that sent no packet is closed for a new one"));

    // Every slot held by a connection that sent a whole packet: the new one
    // is closed at once.
    held.clear();
    // The client holds a slot of its own, so it is closed along with the others before the slots
    // are filled again.
    client.reset();
    for (int k = 0; k < IPC_MAX_CONNECTIONS; ++k) {
        held.push_back(std::make_unique<RawSocket>(capture.name));
        ASSERT_TRUE(held.back()->write(ipcBuildPacket(2017, 0))) << k;
    }
    ASSERT_TRUE(capture.waitForPackets(8 + IPC_MAX_CONNECTIONS));
    // Now there is no connection to give up for it, so the newcomer itself is the one that is
    // closed, without a reply.
    RawSocket late(capture.name);
    EXPECT_TRUE(late.read(1, 10000, &eof).empty());
    EXPECT_TRUE(eof);
    EXPECT_TRUE(log.contains("holds its limit of " + std::to_string(IPC_MAX_CONNECTIONS) + " connections"));
}

// The bound applies to a connection that owes the server something: the rest of a packet it began,
// or its first one. Idle time after a whole packet does not count.
TEST_F(Ipc, AConnectionThatStallsIsClosedAfterTheStallBound)
{
    ipcSetStallMs(300);
    IpcCapture capture(ipcTestName("stall"), { 5, 5, 5, 5 });
    IpcLogCapture log;
    Bytes stuck = ipcBuildPacket(2017, 0);
    stuck.resize(112);
    stuck[4] = 0x40, stuck[5] = 0x42, stuck[6] = 0x0f, stuck[7] = 0; // 1,000,000 bytes
    // Three connections that differ only in what they sent: part of a packet, nothing, and one
    // whole packet.
    RawSocket inside(capture.name);
    ASSERT_TRUE(inside.write(stuck));
    RawSocket silent(capture.name);
    RawSocket kept(capture.name);
    ASSERT_TRUE(kept.write(ipcBuildPacket(2017, 0)));
    ASSERT_TRUE(capture.waitForPackets(1));
    for (RawSocket* s : { &inside, &silent }) {
        bool eof = false;
        EXPECT_TRUE(s->read(1, 10000, &eof).empty());
        EXPECT_TRUE(eof);
    }
    // The log names the state each was in, so the two lines show that both were closed by the
    // stall bound and for different reasons.
    EXPECT_TRUE(log.contains("stalled for 300 ms (inside a packet)"));
    EXPECT_TRUE(log.contains("stalled for 300 ms (nothing sent)"));
    // A kept connection idle between whole packets stays.
    EXPECT_TRUE(kept.write(ipcBuildPacket(2017, 0)));
    // By now the other two have been closed at the bound, so this packet comes over a connection
    // that was left open through the same stretch of time.
    ASSERT_TRUE(capture.waitForPackets(2));
    EXPECT_FALSE(kept.ended());
    ipcSetStallMs(0);
}

} // namespace
