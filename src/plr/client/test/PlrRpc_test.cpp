// Golden bytes of every player message, as a player's endpoint receives them.

#include "plr/client/PlrRpc.h"

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"
#include "utl/UtlNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a capture endpoint that takes the player's place and a client addressed to its
// name. The client is declared after the capture, so it is destroyed first, while the endpoint it
// talks to still exists.
class PlrRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        // The eight bytes are the reply handed to a caller that waits for one. They all differ, so
        // a handle read with swapped or missing bytes cannot pass by chance.
        capture = std::make_unique<IpcCapture>(ipcTestName("plr"), Bytes { 1, 2, 3, 4, 5, 6, 7, 8 });
        client = ipcClientCreate(capture->name);
    }
    std::unique_ptr<IpcCapture> capture;
    std::unique_ptr<IpcClient> client;
};

// These two vectors are written out byte by byte, without IpcWire, so the layout is pinned
// independently of the helper that the table test below builds its expectations with.
TEST_F(PlrRpc, ResizeAndInstallApkByteForByte)
{
    plrResizeWindowRpc(client.get(), 10, -20, 1280, 720);
    plrInstallApkRpc(client.get(), "a.apk", true, "", "kbx");
    // A failed ASSERT leaves the test here, before packets()[1] could be indexed in a list that is
    // too short.
    ASSERT_TRUE(capture->waitForPackets(2));
    // The header is three little-endian 32-bit words, and packetLen counts the header too: 12 + 4
    // * 4 = 28. A negative coordinate travels as two's complement, so -20 becomes ec ff ff ff.
    const Bytes resize = {
        0xd4, 0x07, 0x00, 0x00, // opcode 2004
        0x1c, 0x00, 0x00, 0x00, // packetLen 28
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x0a, 0x00, 0x00, 0x00, // x 10
        0xec, 0xff, 0xff, 0xff, // y -20
        0x00, 0x05, 0x00, 0x00, // width 1280
        0xd0, 0x02, 0x00, 0x00, // height 720
    };
    // A text is a length word, its bytes and a closing zero, and the length counts that zero:
    // "a.apk" has 6, the empty text has 1 and a single zero byte. The fixed 31 bytes are the 12 of
    // the header, 4 for the flag and 5 for each of the three texts.
    const Bytes install = {
        0xda, 0x07, 0x00, 0x00, // opcode 2010
        0x27, 0x00, 0x00, 0x00, // packetLen 39 = 31 + 5 + 0 + 3
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x06, 0x00, 0x00, 0x00, 'a', '.', 'a', 'p', 'k', 0x00, // apkFilePath
        0x01, 0x00, 0x00, 0x00, // initedfrombridge
        0x01, 0x00, 0x00, 0x00, 0x00, // attemptid, empty
        0x04, 0x00, 0x00, 0x00, 'k', 'b', 'x', 0x00, // source
    };
    EXPECT_EQ(capture->packets()[0].bytes, resize);
    EXPECT_EQ(capture->packets()[1].bytes, install);
    // Checks the handwritten vector against the size formula, so a byte lost while editing the
    // array shows up here and not just as a mismatch with the encoder.
    EXPECT_EQ(install.size(), 31u + 5 + 0 + 3);
}

// One row of the table test. The encoder text just labels failures, and packetLen is worked out by
// hand so that the size is checked apart from the bytes that IpcWire builds.
struct Case {
    const char* encoder;
    std::function<void(IpcClient*)> send;
    Bytes expected;
    size_t packetLen; // by the message table's formula
};

// Sends the rows one after another through one client and relies on each call making exactly one
// packet, so that packet k belongs to row k. A new one-way message needs a row here, and the
// opcode range at the end must match it.
TEST_F(PlrRpc, EveryMessageByteForByte)
{
    // Eight little-endian integers, 1 to 8, passed as a raw block of 32 bytes. The lambdas below
    // capture both arrays by reference, which holds because the table lives in the same function.
    const uint8_t touch[32]
        = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0 };
    // Five bytes, deliberately no multiple of four: the expected length of 16 + 5 shows that a
    // block is sent without padding.
    const uint8_t tablet[5] = { 9, 8, 7, 6, 5 };
    using W = IpcWire;
    // The lengths add up from the 12-byte header, 4 for an integer or a flag, 8 for a double, 4 +
    // n + 1 for a text and 4 + n for a block. The mouse event is thus 12 + 4 + 8 + 8 + 4 = 36, and
    // two texts make a fixed part of 22. The n of a text counts UTF-8 bytes, not characters: the
    // five characters of the input method sample count as 6.
    const std::vector<Case> cases = {
        { "plrRequestShutdownRpc", [](IpcClient* c) { plrRequestShutdownRpc(c, true); },
            ipcWireMessage(2000, 0, W().flag(true)), 16 },
        { "plrEnableEcoModeRpc", [](IpcClient* c) { plrEnableEcoModeRpc(c, false); },
            ipcWireMessage(2002, 0, W().flag(false)), 16 },
        { "plrMuteMediaRpc", [](IpcClient* c) { plrMuteMediaRpc(c, true); },
            ipcWireMessage(2003, 0, W().flag(true)), 16 },
        { "plrResizeWindowRpc", [](IpcClient* c) { plrResizeWindowRpc(c, 0, 0, -1, 2147483647); },
            ipcWireMessage(2004, 0, W().i32(0).i32(0).i32(-1).i32(2147483647)), 28 },
        { "plrLaunchAppStoreRpc",
            [](IpcClient* c) { plrLaunchAppStoreRpc(c, "play", "com.a", "{\"x\":1}", ""); },
            ipcWireMessage(2005, 0, W().str("play").str("com.a").str("{\"x\":1}").str("")),
            32 + 4 + 5 + 7 + 0 },
        { "plrLaunchAppStoreSearchRpc",
            [](IpcClient* c) { plrLaunchAppStoreSearchRpc(c, "play", "racing games"); },
            ipcWireMessage(2006, 0, W().str("play").str("racing games")), 22 + 4 + 12 },
        { "plrLaunchAppRpc", [](IpcClient* c) { plrLaunchAppRpc(c, "com.game", "desktop"); },
            ipcWireMessage(2007, 0, W().str("com.game").str("desktop")), 22 + 8 + 7 },
        { "plrLaunchUrlRpc", [](IpcClient* c) { plrLaunchUrlRpc(c, "https://example.org/?q=a b"); },
            ipcWireMessage(2008, 0, W().str("https://example.org/?q=a b")), 17 + 26 },
        { "plrUninstallAppRpc", [](IpcClient* c) { plrUninstallAppRpc(c, "com.gone"); },
            ipcWireMessage(2009, 0, W().str("com.gone")), 17 + 8 },
        { "plrInstallApkRpc",
            [](IpcClient* c) { plrInstallApkRpc(c, "/data/x.apk", false, "att-9", "bridge"); },
            ipcWireMessage(2010, 0, W().str("/data/x.apk").flag(false).str("att-9").str("bridge")),
            31 + 11 + 5 + 6 },
        { "plrMnsSyncKeyEventRpc", [](IpcClient* c) { plrMnsSyncKeyEventRpc(c, 57, true); },
            ipcWireMessage(2011, 0, W().i32(57).flag(true)), 20 },
        { "plrMnsSyncMouseEventRpc", [](IpcClient* c) { plrMnsSyncMouseEventRpc(c, 3, 0.25, -1280.5, -120); },
            ipcWireMessage(2012, 0, W().i32(3).dbl(0.25).dbl(-1280.5).i32(-120)), 36 },
        { "plrMnsSyncImeEventRpc", [](IpcClient* c) { plrMnsSyncImeEventRpc(c, "h\xc3\xa9llo"); },
            ipcWireMessage(2013, 0, W().str("h\xc3\xa9llo")), 17 + 6 },
        { "plrMnsSyncUiEventRpc", [](IpcClient* c) { plrMnsSyncUiEventRpc(c, 7); },
            ipcWireMessage(2014, 0, W().i32(7)), 16 },
        { "plrMnsSyncStartRpc", [](IpcClient* c) { plrMnsSyncStartRpc(c, "Pie64", "Pie64_1,Pie64_2"); },
            ipcWireMessage(2015, 0, W().str("Pie64").str("Pie64_1,Pie64_2")), 22 + 5 + 15 },
        { "plrMnsSyncStopRpc", [](IpcClient* c) { plrMnsSyncStopRpc(c, "Pie64"); },
            ipcWireMessage(2016, 0, W().str("Pie64")), 17 + 5 },
        { "plrOnConfChangedRpc", [](IpcClient* c) { plrOnConfChangedRpc(c); }, ipcWireMessage(2017, 0), 12 },
        { "plrMnsOnAnyMacroChangedRpc", [](IpcClient* c) { plrMnsOnAnyMacroChangedRpc(c); },
            ipcWireMessage(2018, 0), 12 },
        { "plrMnsSyncPauseResumeRpc", [](IpcClient* c) { plrMnsSyncPauseResumeRpc(c); },
            ipcWireMessage(2019, 0), 12 },
        { "plrMnsSyncUiVolumeEventRpc", [](IpcClient* c) { plrMnsSyncUiVolumeEventRpc(c, false, 40, 100); },
            ipcWireMessage(2020, 0, W().flag(false).i32(40).i32(100)), 24 },
        { "plrMnsOnMacroLogsChangedRpc", [](IpcClient* c) { plrMnsOnMacroLogsChangedRpc(c); },
            ipcWireMessage(2021, 0), 12 },
        { "plrLocaleChangedRpc", [](IpcClient* c) { plrLocaleChangedRpc(c, "de-DE"); },
            ipcWireMessage(2022, 0, W().str("de-DE")), 17 + 5 },
        { "plrUpdateEffectRpc", [](IpcClient* c) { plrUpdateEffectRpc(c, "u-1", "tok.abc"); },
            ipcWireMessage(2023, 0, W().str("u-1").str("tok.abc")), 22 + 3 + 7 },
        { "plrAffiliateTrackingForPackageRpc",
            [](IpcClient* c) { plrAffiliateTrackingForPackageRpc(c, "com.p", "ad", "a1"); },
            ipcWireMessage(2024, 0, W().str("com.p").str("ad").str("a1")), 27 + 5 + 2 + 2 },
        { "plrRefreshXcsRpc", [](IpcClient* c) { plrRefreshXcsRpc(c); }, ipcWireMessage(2025, 0), 12 },
        { "plrEffectGetShareDataRpc", [](IpcClient* c) { plrEffectGetShareDataRpc(c, "cs-7", "com.q"); },
            ipcWireMessage(2026, 0, W().str("cs-7").str("com.q")), 22 + 4 + 5 },
        { "plrEnableClipwrightRpc", [](IpcClient* c) { plrEnableClipwrightRpc(c, true); },
            ipcWireMessage(2027, 0, W().flag(true)), 16 },
        { "plrOnboardingOnDataChangedRpc", [](IpcClient* c) { plrOnboardingOnDataChangedRpc(c); },
            ipcWireMessage(2028, 0), 12 },
        { "plrUpdateListOnShutdownRpc",
            [](IpcClient* c) { plrUpdateListOnShutdownRpc(c, "Nougat64,Pie64_3"); },
            ipcWireMessage(2029, 0, W().str("Nougat64,Pie64_3")), 17 + 16 },
        { "plrMnsSyncTouchEventRpc", [&](IpcClient* c) { plrMnsSyncTouchEventRpc(c, touch, 32); },
            ipcWireMessage(2031, 0, W().blk(Bytes(touch, touch + 32))), 16 + 32 },
        { "plrMnsSyncTouchEventRpc, no points", [](IpcClient* c) { plrMnsSyncTouchEventRpc(c, nullptr, 0); },
            ipcWireMessage(2031, 0, W().blk({})), 16 },
        { "plrMnsSyncTabletEventRpc", [&](IpcClient* c) { plrMnsSyncTabletEventRpc(c, tablet, 5); },
            ipcWireMessage(2032, 0, W().blk(Bytes(tablet, tablet + 5))), 16 + 5 },
        { "plrOnZintraAccountSignedOutRpc", [](IpcClient* c) { plrOnZintraAccountSignedOutRpc(c); },
            ipcWireMessage(2033, 0), 12 },
    };
    // Waiting for packet k + 1 before the next send keeps the pairing of rows and packets, and the
    // label names the row at which the run stopped.
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        c.send(client.get());
        ASSERT_TRUE(capture->waitForPackets(k + 1)) << c.encoder;
        // A copy, so p does not depend on the capture's list, which grows with the following
        // sends.
        const IpcCapturedPacket p = capture->packets()[k];
        EXPECT_EQ(p.bytes.size(), c.packetLen) << c.encoder;
        // Compared as hex text, so a failure prints readable bytes instead of a vector of numbers.
        EXPECT_EQ(ipcTestHex(p.bytes), ipcTestHex(c.expected)) << c.encoder;
        // One-way messages ask for no reply, hence zero; the message that waits for one is tested
        // separately with 8.
        EXPECT_EQ(p.outLen, 0u) << c.encoder;

        // The receiving side reads the same vector back with the message's layout.
        uint32_t opcode = p.bytes[0] | p.bytes[1] << 8;
        // The two low bytes are enough for these opcodes: 0xd4 | 0x07 << 8 gives 2004. The
        // signature must be there before the unpacking below can use it.
        const char* sig = plrRpcSignature(opcode);
        ASSERT_NE(sig, nullptr) << c.encoder;
        std::vector<IpcArg> args;
        std::string error;
        EXPECT_EQ(ipcUnpackArgs(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), sig, args, &error), 0)
            << c.encoder << ": " << error;
    }
    // Every one-way opcode of the protocol was covered once.
    std::vector<uint32_t> seen;
    // Collects the opcodes from what really arrived and not from the table, so a row that sent
    // another message than it claims cannot count as covered.
    for (const auto& p : capture->packets())
        seen.push_back(p.bytes[0] | p.bytes[1] << 8);
    // 2001 waits for a reply and has its own test, and 2030 has no signature. The count has to be
    // above zero and not exactly one, because 2031 is sent twice, with points and without.
    for (uint32_t op = 2000; op <= 2033; ++op) {
        const bool expected = op != 2001 && op != 2030;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), op) > 0, expected) << op;
    }
}

// The call that returns a value: it sends a bare 12-byte header with outLen 8 and reads the canned
// reply as a little-endian 64-bit number, so the bytes 1 to 8 come back as 0x0807060504030201.
TEST_F(PlrRpc, BringToFrontReadsTheEightByteHandle)
{
    EXPECT_EQ(plrBringToFrontRpc(client.get()), 0x0807060504030201u);
    ASSERT_TRUE(capture->waitForPackets(1));
    EXPECT_EQ(capture->packets()[0].bytes, ipcWireMessage(2001, 8));
    EXPECT_EQ(capture->packets()[0].outLen, 8u);
}

// Nobody listens under the absent name, so the send itself fails. The caller gets 0 or simply
// returns, and the log is the one place where the failure shows.
TEST_F(PlrRpc, PlayerNotRunningLogsTheFailedSendAndGoesOn)
{
    auto absent = ipcClientCreate(ipcTestName("absent"));
    // Has to exist before the calls, since the test looks for the lines they write.
    IpcLogCapture log;
    EXPECT_EQ(plrBringToFrontRpc(absent.get()), 0u);
    EXPECT_TRUE(log.contains("plrBringToFrontRpc: ipcSendToServer command failed, opcode = 2001"));
    // After a failed send no reply can come, so the read must not even be tried.
    EXPECT_FALSE(log.contains("ipcReadFromServer"));
    EXPECT_TRUE(log.contains("returning [0] from plrBringToFrontRpc()"));
    // A one-way call logs its entry, the failure and its return just the same; the empty second
    // text shows as nothing after the comma.
    plrLaunchAppRpc(absent.get(), "com.x", "");
    EXPECT_TRUE(log.contains("plrLaunchAppRpc(com.x, )"));
    EXPECT_TRUE(log.contains("plrLaunchAppRpc: ipcSendToServer command failed, opcode = 2007"));
    EXPECT_TRUE(log.contains("returning from plrLaunchAppRpc(com.x, )"));
}

// The token is masked in both the entry line and the return line, while the packet carries it
// unchanged. An encoder with another secret argument needs the same treatment in both lines.
TEST_F(PlrRpc, TokenNeverReachesTheLog)
{
    IpcLogCapture log;
    plrUpdateEffectRpc(client.get(), "user-42", "s3cr3t-t0ken");
    ASSERT_TRUE(capture->waitForPackets(1));
    EXPECT_TRUE(log.contains("plrUpdateEffectRpc(user-42, ***)"));
    EXPECT_TRUE(log.contains("returning from plrUpdateEffectRpc(user-42, ***)"));
    // Looks for the first part of the token in every captured line, so a shortened token would be
    // found as well.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    // The receiver still gets the token itself.
    EXPECT_EQ(
        capture->packets()[0].bytes, ipcWireMessage(2023, 0, IpcWire().str("user-42").str("s3cr3t-t0ken")));
}

// Two policies meet here: a block whose pointer and length do not fit together is logged and not
// sent, while a null text is sent as an empty one.
TEST_F(PlrRpc, BadArgumentsAreRefusedOrMadeSafe)
{
    IpcLogCapture log;
    const uint8_t b[1] = { 0 };
    // Either fault is enough: a negative length with a valid pointer, or a null pointer with a
    // positive length. A null pointer with length 0 is valid and is sent as an empty block, as the
    // table test shows.
    plrMnsSyncTouchEventRpc(client.get(), b, -1);
    plrMnsSyncTabletEventRpc(client.get(), nullptr, 4);
    EXPECT_TRUE(log.contains("plrMnsSyncTouchEventRpc: invalid block of -1 bytes"));
    EXPECT_TRUE(log.contains("plrMnsSyncTabletEventRpc: invalid block of 4 bytes"));
    plrLaunchAppRpc(client.get(), nullptr, "src"); // a null text goes as the empty text
    ASSERT_TRUE(capture->waitForPackets(1));
    // The refused calls came first on the same client, so a packet from either would raise this
    // count or take the place of the launch message.
    EXPECT_EQ(capture->count(), 1u);
    EXPECT_EQ(capture->packets()[0].bytes, ipcWireMessage(2007, 0, IpcWire().str("").str("src")));
    // Without a client the call must return after logging the opcode instead of using the null
    // pointer.
    plrLaunchAppRpc(nullptr, "com.x", "");
    EXPECT_TRUE(log.contains("plrLaunchAppRpc: no client, opcode = 2007"));
}

// The same encoders against a real second process, which decodes the messages and prints them, so
// both ends of the protocol are exercised and not just the bytes.
TEST(PlrRpcPeer, AnotherPlayerProcessReadsTheMessagesAndAnswersBringToFront)
{
    ipcTestEnsureApp();
    IpcPeer player({ "player", "Nougat64", "--no-csm", "--decode", "plr" });
    // The peer must have its endpoint up before the first send, which would otherwise fail as it
    // does for a player that is not running.
    ASSERT_TRUE(player.waitForLine("READY"));
    auto client = ipcClientCreate(utlObjectName("plr_Nougat64"));
    plrInstallApkRpc(client.get(), "/home/u/Downloads/x.apk", false, "", "");
    plrMnsSyncMouseEventRpc(client.get(), 2, 10.5, 20.25, 0);
    // The other player answers 2001 with its window handle (the peer: its pid).
    EXPECT_EQ(plrBringToFrontRpc(client.get()), static_cast<uint64_t>(player.pid()));
    std::string line;
    // The lines are expected in the order of the calls. The decoder prints a flag as 0 or 1,
    // quotes texts, and writes doubles without trailing zeros.
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG plrInstallApk(\"/home/u/Downloads/x.apk\", 0, \"\", \"\")");
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG plrMnsSyncMouseEvent(2, 10.5, 20.25, 0)");
    ASSERT_TRUE(player.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG plrBringToFront()");
}

// Null means that the opcode has no message: the gap at 2030 and the numbers just outside 2000 to
// 2033. The empty signature of 2001 means a message without arguments, so callers must test for
// null and not for an empty text.
TEST(PlrRpcTable, SignaturesAndNames)
{
    EXPECT_EQ(plrRpcSignature(2030), nullptr);
    EXPECT_EQ(plrRpcSignature(1999), nullptr);
    EXPECT_EQ(plrRpcSignature(2034), nullptr);
    EXPECT_STREQ(plrRpcSignature(2001), "");
    EXPECT_STREQ(plrRpcName(2027), "plrEnableClipwright");
    // The table's name is not always the encoder's name without "Rpc": 2028 is sent by
    // plrOnboardingOnDataChangedRpc.
    EXPECT_STREQ(plrRpcName(2028), "plrOnboardingDataChanged");
}

} // namespace
