// Golden bytes of every bridge message, as the central server process reads them.

#include "bridge/client/BridgeRpc.h"

#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using W = IpcWire;

class BridgeRpc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        capture = std::make_unique<IpcCapture>(ipcTestName("bridge"));
        client = ipcClientCreate(capture->name);
    }
    std::unique_ptr<IpcCapture> capture;
    std::unique_ptr<IpcClient> client;
};

TEST_F(BridgeRpc, AppInstalledByteForByte)
{
    bridgeOnAppInstalledRpc(client.get(), "Pie64", "com.g", "Main", "G", 7, "1.0", "g.png", true);
    ASSERT_TRUE(capture->waitForPackets(1));
    const Bytes expected = {
        0xb8, 0x0b, 0x00, 0x00, // opcode 3000
        0x49, 0x00, 0x00, 0x00, // packetLen 73 = 50 + 5 + 5 + 4 + 1 + 3 + 5
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x06, 0x00, 0x00, 0x00, 'P', 'i', 'e', '6', '4', 0x00, // instance
        0x06, 0x00, 0x00, 0x00, 'c', 'o', 'm', '.', 'g', 0x00, // package
        0x05, 0x00, 0x00, 0x00, 'M', 'a', 'i', 'n', 0x00, // activity
        0x02, 0x00, 0x00, 0x00, 'G', 0x00, // appLabel
        0x07, 0x00, 0x00, 0x00, // versionCode
        0x04, 0x00, 0x00, 0x00, '1', '.', '0', 0x00, // versionName
        0x06, 0x00, 0x00, 0x00, 'g', '.', 'p', 'n', 'g', 0x00, // iconFileName
        0x01, 0x00, 0x00, 0x00, // isUpdate
    };
    EXPECT_EQ(capture->packets()[0].bytes, expected);
}

struct Case {
    const char* encoder;
    std::function<void(IpcClient*)> send;
    Bytes expected;
    size_t packetLen; // by the message table's formula
};

TEST_F(BridgeRpc, EveryMessageByteForByte)
{
    const std::vector<Case> cases = {
        { "bridgeOnAppInstalledRpc",
            [](IpcClient* c) {
                bridgeOnAppInstalledRpc(c, "Rvc64", "com.x", "", "X Game", -1, "", "x.png", false);
            },
            ipcWireMessage(3000, 0,
                W().str("Rvc64").str("com.x").str("").str("X Game").i32(-1).str("").str("x.png").flag(false)),
            50 + 5 + 5 + 0 + 6 + 0 + 5 },
        { "bridgeOnAppUninstalledRpc", [](IpcClient* c) { bridgeOnAppUninstalledRpc(c, "Rvc64", "com.x"); },
            ipcWireMessage(3001, 0, W().str("Rvc64").str("com.x")), 22 + 5 + 5 },
        { "bridgeOnApkInstallCompletedRpc, hand-over failed",
            [](IpcClient* c) {
                bridgeOnApkInstallCompletedRpc(c, "Rvc64", -1, "/d/a.apk", "low_disk_space", "");
            },
            ipcWireMessage(3002, 0, W().str("Rvc64").i32(-1).str("/d/a.apk").str("low_disk_space").str("")),
            36 + 5 + 8 + 14 + 0 },
        { "bridgeOnInstanceListUpdatedRpc", [](IpcClient* c) { bridgeOnInstanceListUpdatedRpc(c); },
            ipcWireMessage(3003, 0), 12 },
        { "bridgeInstallImageProgressRpc",
            [](IpcClient* c) { bridgeInstallImageProgressRpc(c, "Pie64", 1, 0.75); },
            ipcWireMessage(3004, 0, W().str("Pie64").i32(1).dbl(0.75)), 29 + 5 },
        { "bridgeOnCreateInstanceCompletedRpc",
            [](IpcClient* c) { bridgeOnCreateInstanceCompletedRpc(c, 0, "Pie64_2"); },
            ipcWireMessage(3005, 0, W().i32(0).str("Pie64_2")), 21 + 7 },
        { "bridgeOnInstanceConfigurationChangedRpc",
            [](IpcClient* c) { bridgeOnInstanceConfigurationChangedRpc(c, "Nougat32"); },
            ipcWireMessage(3006, 0, W().str("Nougat32")), 17 + 8 },
        { "bridgeOnAppDisplayedRpc",
            [](IpcClient* c) { bridgeOnAppDisplayedRpc(c, "Nougat32", "com.launcher"); },
            ipcWireMessage(3007, 0, W().str("Nougat32").str("com.launcher")), 22 + 8 + 12 },
        { "bridgeOnAccountListUpdatedRpc",
            [](IpcClient* c) { bridgeOnAccountListUpdatedRpc(c, "Nougat32", "a@b.c", 1); },
            ipcWireMessage(3008, 0, W().str("Nougat32").str("a@b.c").i32(1)), 26 + 8 + 5 },
        { "bridgeOnAffiliateTrackingCompletedRpc",
            [](IpcClient* c) { bridgeOnAffiliateTrackingCompletedRpc(c, "Nougat32", "com.aff"); },
            ipcWireMessage(3009, 0, W().str("Nougat32").str("com.aff")), 22 + 8 + 7 },
        { "bridgeOnZintraAccountsUpdatedRpc", [](IpcClient* c) { bridgeOnZintraAccountsUpdatedRpc(c); },
            ipcWireMessage(3010, 0), 12 },
        { "bridgeOnInstanceStateUpdatedRpc",
            [](IpcClient* c) { bridgeOnInstanceStateUpdatedRpc(c, "Pie64", 3, "0b4d-11ef"); },
            ipcWireMessage(3011, 0, W().str("Pie64").i32(3).str("0b4d-11ef")), 26 + 5 + 9 },
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        c.send(client.get());
        ASSERT_TRUE(capture->waitForPackets(k + 1)) << c.encoder;
        const IpcCapturedPacket p = capture->packets()[k];
        EXPECT_EQ(p.bytes.size(), c.packetLen) << c.encoder;
        EXPECT_EQ(ipcTestHex(p.bytes), ipcTestHex(c.expected)) << c.encoder;
        EXPECT_EQ(p.outLen, 0u) << c.encoder;
        EXPECT_TRUE(p.replyBufferNull) << c.encoder;
    }
}

TEST_F(BridgeRpc, AbsentCentralServerCostsOneErrorLine)
{
    auto absent = ipcClientCreate(ipcTestName("nobridge"));
    IpcLogCapture log;
    bridgeOnInstanceStateUpdatedRpc(absent.get(), "Pie64", 1, "m");
    EXPECT_TRUE(log.contains("bridgeOnInstanceStateUpdatedRpc(Pie64, 1, m)"));
    EXPECT_TRUE(
        log.contains("bridgeOnInstanceStateUpdatedRpc: ipcSendToServer command failed, opcode = 3011"));
    EXPECT_TRUE(log.contains("returning from bridgeOnInstanceStateUpdatedRpc(Pie64, 1, m)"));
    bridgeInstallImageProgressRpc(absent.get(), "img", 2, 0.5);
    EXPECT_TRUE(log.contains("bridgeInstallImageProgressRpc(img, 2, 0.500000)"));
}

} // namespace
