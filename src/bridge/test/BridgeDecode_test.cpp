// The central server's side of the bridge messages: decoding the encoders'
// packets, in this process and in the peer process, and refusing broken ones.

#include "bridge/BridgeDecode.h"
#include "bridge/client/BridgeRpc.h"

#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks that bridgeDecode turns wire packets into a message with opcode, name and typed
// arguments, and that it tells broken packets from foreign ones by error code. Two tests build
// packets by hand and decode them in this process. The last sends real calls through a client to a
// peer process and compares the lines the peer prints.
TEST(BridgeDecode, ReadsEveryFieldOfAStateNotice)
{
    const Bytes pkt = ipcWireMessage(3011, 0, IpcWire().str("Pie64").i32(2).str("m-1"));
    BridgeMessage msg;
    ASSERT_EQ(bridgeDecode(pkt.data(), static_cast<uint32_t>(pkt.size()), msg), 0);
    EXPECT_EQ(msg.opcode, 3011u);
    EXPECT_STREQ(msg.name, "bridgeOnInstanceStateUpdated");
    ASSERT_EQ(msg.args.size(), 3u);
    EXPECT_EQ(msg.args[0].bytes, "Pie64");
    EXPECT_EQ(msg.args[1].i, 2);
    EXPECT_EQ(msg.args[2].bytes, "m-1");
}

TEST(BridgeDecode, RefusesEveryTruncationAndForeignOpcodes)
{
    const Bytes pkt = ipcWireMessage(
        3000, 0, IpcWire().str("I").str("p").str("a").str("l").i32(1).str("v").str("i").flag(true));
    // The loop stops one byte short of the whole packet, so each length tried is a real
    // truncation, starting with an empty buffer.
    for (size_t len = 0; len < pkt.size(); ++len) {
        Bytes cut(pkt.begin(), pkt.begin() + static_cast<long>(len));
        // Without this the decoder could refuse on the mismatch between header and size alone, and
        // the reads of the arguments would go untested. One byte is enough while the packet is
        // shorter than 256 bytes.
        if (len >= 8)
            cut[4] = static_cast<uint8_t>(len); // a header that agrees with the cut
        BridgeMessage msg;
        std::string error;
        EXPECT_EQ(bridgeDecode(cut.data(), static_cast<uint32_t>(len), msg, &error), XERR_PROTO) << len;
        EXPECT_FALSE(error.empty());
    }
    BridgeMessage msg;
    // A well-formed packet with an opcode outside the bridge's set gives XERR_BADMSG, not the
    // XERR_PROTO of a damaged one.
    const Bytes player = ipcWireMessage(2017, 0);
    EXPECT_EQ(bridgeDecode(player.data(), static_cast<uint32_t>(player.size()), msg), XERR_BADMSG);
    // The string's length word is 3 and its three counted bytes are all 0x41, so the zero byte
    // lies just past the count.
    const Bytes noZero = ipcWireMessage(3006, 0, IpcWire().u32(3).u32(0x00414141).u32(0));
    EXPECT_EQ(bridgeDecode(noZero.data(), static_cast<uint32_t>(noZero.size()), msg), XERR_PROTO);
}

TEST(BridgeDecode, PeerProcessReadsWhatThePlayerSends)
{
    ipcTestEnsureApp();
    const std::string name = ipcTestName("launcher_bridge");
    IpcPeer peer({ "serve", name, "--decode", "bridge" });
    // The client is created after READY, when the peer is serving the name.
    ASSERT_TRUE(peer.waitForLine("READY"));
    auto client = ipcClientCreate(name);
    bridgeOnApkInstallCompletedRpc(client.get(), "Pie64", -1, "C:/x.apk", "hardlink_copy_fail", "");
    bridgeOnInstanceStateUpdatedRpc(client.get(), "Pie64", 0, "");
    std::string line;
    // Both calls are already sent, so the two waits also check that messages arrive in sending
    // order.
    ASSERT_TRUE(peer.waitForLine("MSG", &line));
    EXPECT_EQ(
        line, "MSG bridgeOnApkInstallCompleted(\"Pie64\", -1, \"C:/x.apk\", \"hardlink_copy_fail\", \"\")");
    ASSERT_TRUE(peer.waitForLine("MSG", &line));
    EXPECT_EQ(line, "MSG bridgeOnInstanceStateUpdated(\"Pie64\", 0, \"\")");
}

} // namespace
