// Golden bytes of every bridge message, as the central server process reads them.

#include "bridge/client/BridgeRpc.h"

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using W = IpcWire;

// Gives each test its own capture and a client aimed at it, so what a sender puts on the wire can
// be read back. The test of the builders alone needs neither and sits in the separate suite
// BridgeRpcPacket.
class BridgeRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        // The capture comes first: the client takes its endpoint name from it.
        capture = std::make_unique<IpcCapture>(ipcTestName("bridge"));
        client = ipcClientCreate(capture->name);
    }
    // Declared before client and so destroyed after it, since members go in reverse order: the
    // client never outlives the capture it sends to.
    std::unique_ptr<IpcCapture> capture;
    std::unique_ptr<IpcClient> client;
};

// One row of the table that both message tests walk: two ways to produce a message, by build and
// by send, and the bytes they are held to.
struct Case {
    // Must equal what bridgeRpcName gives for the opcode; it also labels failures.
    const char* message;
    std::function<Bytes()> build;
    std::function<void(IpcClient*)> send;
    // The whole packet, header included, integers low byte first: 0xb8, 0x0b, 0x00, 0x00 is
    // 0x0bb8, or 3000. A string is a four-byte length that counts the closing zero, then the text
    // and that zero, so "Rvc64" starts with 0x06 and takes 10 bytes.
    Bytes expected;
    // A fixed part plus the text lengths. For bridgeOnAppInstalled the fixed part is 12 header
    // bytes, 6 strings at 5 bytes each without their text, and two 4-byte values, 50 in all; the
    // texts add 21, giving 71, or 0x47 in the header.
    size_t packetLen; // by the message table's formula
};

// Every bridge message: its builder, its sender with the same arguments, and
// the bytes both must give.
const std::vector<Case>& everyMessage()
{
    // Built on the first call and kept, so the returned reference stays valid and both tests see
    // the same rows. Edge values are among them: empty strings, which still take 5 bytes, -1 as
    // four 0xff bytes, and 0.75, whose double is 0x3fe8000000000000, sent low byte first.
    static const std::vector<Case> cases = {
        { "bridgeOnAppInstalled",
            [] { return bridgeOnAppInstalledPacket("Rvc64", "com.x", "", "X Game", -1, "", "x.png", false); },
            [](IpcClient* c) {
                bridgeOnAppInstalledRpc(c, "Rvc64", "com.x", "", "X Game", -1, "", "x.png", false);
            },
            Bytes {
                0xb8, 0x0b, 0x00, 0x00, // opcode 3000
                0x47, 0x00, 0x00, 0x00, // packetLen 71
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'R', 'v', 'c', '6', '4', 0x00, // instance
                0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'x', 0x00, // package
                0x01, 0x00, 0x00, 0x00, 0x00, // activity, empty
                0x07, 0x00, 0x00, 0x00, 'X', ' ', 'G', 'a', 'm', 'e', 0x00, // appLabel
                0xff, 0xff, 0xff, 0xff, // versionCode -1
                0x01, 0x00, 0x00, 0x00, 0x00, // versionName, empty
                0x06, 0x00, 0x00, 0x00, 'x', '.', 'p', 'n', 'g', 0x00, // iconFileName
                0x00, 0x00, 0x00, 0x00, // isUpdate 0
            },
            50 + 5 + 5 + 0 + 6 + 0 + 5 },
        { "bridgeOnAppUninstalled", [] { return bridgeOnAppUninstalledPacket("Rvc64", "com.x"); },
            [](IpcClient* c) { bridgeOnAppUninstalledRpc(c, "Rvc64", "com.x"); },
            Bytes {
                0xb9, 0x0b, 0x00, 0x00, // opcode 3001
                0x20, 0x00, 0x00, 0x00, // packetLen 32
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'R', 'v', 'c', '6', '4', 0x00, // instance
                0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'x', 0x00, // package
            },
            22 + 5 + 5 },
        { "bridgeOnApkInstallCompleted",
            [] { return bridgeOnApkInstallCompletedPacket("Rvc64", -1, "/d/a.apk", "low_disk_space", ""); },
            [](IpcClient* c) {
                // Fixed part 12 + 4 * 5 + 4 = 36, texts 5 + 8 + 14 + 0, so 63 bytes, or 0x3f. The
                // length before "low_disk_space" is 0x0f: 14 characters and the closing zero.
                bridgeOnApkInstallCompletedRpc(c, "Rvc64", -1, "/d/a.apk", "low_disk_space", "");
            },
            Bytes {
                0xba, 0x0b, 0x00, 0x00, // opcode 3002
                0x3f, 0x00, 0x00, 0x00, // packetLen 63
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'R', 'v', 'c', '6', '4', 0x00, // instance
                0xff, 0xff, 0xff, 0xff, // status -1
                0x09, 0x00, 0x00, 0x00, '/', 'd', '/', 'a', '.', 'a', 'p', 'k', 0x00, // apk path
                0x0f, 0x00, 0x00, 0x00, 'l', 'o', 'w', '_', 'd', 'i', 's', 'k', '_', 's', 'p', 'a', 'c', 'e',
                0x00, // error text
                0x01, 0x00, 0x00, 0x00, 0x00, // package, empty
            },
            36 + 5 + 8 + 14 + 0 },
        { "bridgeOnInstanceListUpdated", [] { return bridgeOnInstanceListUpdatedPacket(); },
            [](IpcClient* c) { bridgeOnInstanceListUpdatedRpc(c); }, ipcWireMessage(3003, 0), 12 },
        { "bridgeInstallImageProgress", [] { return bridgeInstallImageProgressPacket("Pie64", 1, 0.75); },
            [](IpcClient* c) { bridgeInstallImageProgressRpc(c, "Pie64", 1, 0.75); },
            Bytes {
                0xbc, 0x0b, 0x00, 0x00, // opcode 3004
                0x22, 0x00, 0x00, 0x00, // packetLen 34
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', 0x00, // image
                0x01, 0x00, 0x00, 0x00, // status 1
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe8, 0x3f, // progress 0.75
            },
            29 + 5 },
        { "bridgeOnCreateInstanceCompleted",
            [] { return bridgeOnCreateInstanceCompletedPacket(0, "Pie64_2"); },
            [](IpcClient* c) { bridgeOnCreateInstanceCompletedRpc(c, 0, "Pie64_2"); },
            Bytes {
                0xbd, 0x0b, 0x00, 0x00, // opcode 3005
                0x1c, 0x00, 0x00, 0x00, // packetLen 28
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x00, 0x00, 0x00, 0x00, // status 0
                0x08, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', '_', '2', 0x00, // instance
            },
            21 + 7 },
        { "bridgeOnInstanceConfigurationChanged",
            [] { return bridgeOnInstanceConfigurationChangedPacket("Nougat32"); },
            [](IpcClient* c) { bridgeOnInstanceConfigurationChangedRpc(c, "Nougat32"); },
            Bytes {
                0xbe, 0x0b, 0x00, 0x00, // opcode 3006
                0x19, 0x00, 0x00, 0x00, // packetLen 25
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'N', 'o', 'u', 'g', 'a', 't', '3', '2', 0x00, // instance
            },
            17 + 8 },
        { "bridgeOnAppDisplayed", [] { return bridgeOnAppDisplayedPacket("Nougat32", "com.launcher"); },
            [](IpcClient* c) { bridgeOnAppDisplayedRpc(c, "Nougat32", "com.launcher"); },
            Bytes {
                0xbf, 0x0b, 0x00, 0x00, // opcode 3007
                0x2a, 0x00, 0x00, 0x00, // packetLen 42
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'N', 'o', 'u', 'g', 'a', 't', '3', '2', 0x00, // instance
                0x0d, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'l', 'a', 'u', 'n', 'c', 'h', 'e', 'r',
                0x00, // package
            },
            22 + 8 + 12 },
        { "bridgeOnAccountListUpdated",
            [] { return bridgeOnAccountListUpdatedPacket("Nougat32", "a@b.c", 1); },
            [](IpcClient* c) { bridgeOnAccountListUpdatedRpc(c, "Nougat32", "a@b.c", 1); },
            Bytes {
                0xc0, 0x0b, 0x00, 0x00, // opcode 3008
                0x27, 0x00, 0x00, 0x00, // packetLen 39
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'N', 'o', 'u', 'g', 'a', 't', '3', '2', 0x00, // instance
                0x06, 0x00, 0x00, 0x00, 'a', '@', 'b', '.', 'c', 0x00, // emailId
                0x01, 0x00, 0x00, 0x00, // action 1
            },
            26 + 8 + 5 },
        { "bridgeOnAffiliateTrackingCompleted",
            [] { return bridgeOnAffiliateTrackingCompletedPacket("Nougat32", "com.aff"); },
            [](IpcClient* c) { bridgeOnAffiliateTrackingCompletedRpc(c, "Nougat32", "com.aff"); },
            Bytes {
                0xc1, 0x0b, 0x00, 0x00, // opcode 3009
                0x25, 0x00, 0x00, 0x00, // packetLen 37
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x09, 0x00, 0x00, 0x00, 'N', 'o', 'u', 'g', 'a', 't', '3', '2', 0x00, // instance
                0x08, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'a', 'f', 'f', 0x00, // package
            },
            22 + 8 + 7 },
        { "bridgeOnZintraAccountsUpdated", [] { return bridgeOnZintraAccountsUpdatedPacket(); },
            [](IpcClient* c) { bridgeOnZintraAccountsUpdatedRpc(c); }, ipcWireMessage(3010, 0), 12 },
        { "bridgeOnInstanceStateUpdated",
            [] { return bridgeOnInstanceStateUpdatedPacket("Pie64", 3, "0b4d-11ef"); },
            [](IpcClient* c) { bridgeOnInstanceStateUpdatedRpc(c, "Pie64", 3, "0b4d-11ef"); },
            Bytes {
                0xc3, 0x0b, 0x00, 0x00, // opcode 3011
                0x28, 0x00, 0x00, 0x00, // packetLen 40
                0x00, 0x00, 0x00, 0x00, // outLen 0
                0x06, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', 0x00, // instance
                0x03, 0x00, 0x00, 0x00, // state 3
                0x0a, 0x00, 0x00, 0x00, '0', 'b', '4', 'd', '-', '1', '1', 'e', 'f', 0x00, // machine id
            },
            26 + 5 + 9 },

    };
    return cases;
}

// Checks the builders without any endpoint: size, bytes, table lookups and a decode with the
// table's signature. This ties the builders to kMessages, which the compiler does not.
TEST(BridgeRpcPacket, EveryMessageByteForByte)
{
    std::vector<uint32_t> seen;
    for (const Case& c : everyMessage()) {
        const Bytes p = c.build();
        EXPECT_EQ(p.size(), c.packetLen) << c.message;
        EXPECT_EQ(ipcTestHex(p), ipcTestHex(c.expected)) << c.message;
        // Guards the reads of p[0] and p[1] below: a builder can return an empty vector, and a
        // failed ASSERT leaves the test at once.
        ASSERT_GE(p.size(), 12u) << c.message;
        // The low 16 bits are enough for opcodes up to 3011: 0xb8 | 0x0b << 8 is 184 + 2816 =
        // 3000. The upper two bytes are covered by the comparison above.
        seen.push_back(p[0] | p[1] << 8);
        // The central server process reads it back with the message's layout.
        const uint32_t opcode = p[0] | p[1] << 8;
        EXPECT_STREQ(bridgeRpcName(opcode), c.message);
        const char* sig = bridgeRpcSignature(opcode);
        ASSERT_NE(sig, nullptr) << c.message;
        std::vector<IpcArg> args;
        std::string error;
        // Only the result code counts here: it shows that the layout fits. The unpacked values are
        // not compared, as the bytes already were.
        EXPECT_EQ(ipcUnpackArgs(p.data(), static_cast<uint32_t>(p.size()), sig, args, &error), 0)
            << c.message << ": " << error;
    }
    // Each opcode must turn up exactly once: a message without a case counts 0, a repeated one 2.
    // A new opcode needs the upper bound raised.
    for (uint32_t op = 3000; op <= 3011; ++op)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), op), 1) << op;
}

TEST_F(BridgeRpc, EverySenderSendsWhatItsBuilderBuilds)
{
    const auto& cases = everyMessage();
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        c.send(client.get());
        // The capture keeps the packets of earlier rounds, so round k waits for k + 1 in all and
        // reads index k. The assert must come before the indexing, which would run past the end if
        // nothing had arrived.
        ASSERT_TRUE(capture->waitForPackets(k + 1)) << c.message;
        const IpcCapturedPacket p = capture->packets()[k];
        EXPECT_EQ(ipcTestHex(p.bytes), ipcTestHex(c.expected)) << c.message;
        // One-way as seen by the receiver too: no reply length asked for, no reply buffer given.
        EXPECT_EQ(p.outLen, 0u) << c.message;
        EXPECT_TRUE(p.replyBufferNull) << c.message;
    }
}

TEST_F(BridgeRpc, AbsentCentralServerCostsOneErrorLine)
{
    // No capture is opened under this name, so the client exists but its sends reach nobody.
    auto absent = ipcClientCreate(ipcTestName("nobridge"));
    IpcLogCapture log;
    // Senders return void, so the log is where a failed send shows.
    bridgeOnInstanceStateUpdatedRpc(absent.get(), "Pie64", 1, "m");
    EXPECT_TRUE(log.contains("bridgeOnInstanceStateUpdatedRpc(Pie64, 1, m)"));
    EXPECT_TRUE(
        log.contains("bridgeOnInstanceStateUpdatedRpc: ipcSendToServer command failed, opcode = 3011"));
    // The closing trace line is expected even after a failed send.
    EXPECT_TRUE(log.contains("returning from bridgeOnInstanceStateUpdatedRpc(Pie64, 1, m)"));
    bridgeInstallImageProgressRpc(absent.get(), "img", 2, 0.5);
    // Doubles are traced with six decimals, strings without quotes.
    EXPECT_TRUE(log.contains("bridgeInstallImageProgressRpc(img, 2, 0.500000)"));
}

} // namespace
