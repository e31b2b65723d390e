// Golden bytes of the instance-state message.

#include "csm/client/CsmRpc.h"

#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CsmRpcPacket, InstanceStateByteForByte)
{
    const Bytes source = {
        0xa0, 0x0f, 0x00, 0x00, // opcode 4000
        0x25, 0x00, 0x00, 0x00, // packetLen 37 = 24 + 6 + 7
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x06, 0x00, 0x00, 0x00, // nameLen
        'P', 'i', 'e', '6', '4', 0x00, // name
        0x02, 0x00, 0x00, 0x00, // state 2
        0x07, 0x00, 0x00, 0x00, // extraLen
        'S', 'o', 'u', 'r', 'c', 'e', 0x00, // extra text
    };
    const Bytes empty = {
        0xa0, 0x0f, 0x00, 0x00, // opcode 4000
        0x1a, 0x00, 0x00, 0x00, // packetLen 26 = 24 + 1 + 1
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x01, 0x00, 0x00, 0x00, 0x00, // empty name
        0x04, 0x00, 0x00, 0x00, // state 4
        0x01, 0x00, 0x00, 0x00, 0x00, // empty extra text
    };
    EXPECT_EQ(ipcTestHex(csmOnInstanceStateChangedPacket("Pie64", 2, "Source")), ipcTestHex(source));
    EXPECT_EQ(ipcTestHex(csmOnInstanceStateChangedPacket("", 4, "")), ipcTestHex(empty));
    // Null texts must give the same 26 bytes as empty ones: a length of 1 and a lone zero.
    EXPECT_EQ(csmOnInstanceStateChangedPacket(nullptr, 4, nullptr), empty);
}

// The first packet is compared with the builder's output, the second with bytes assembled field by
// field, so a mistake shared by sender and builder would still show in the second.
TEST(CsmRpc, SenderSendsWhatItsBuilderBuilds)
{
    ipcTestEnsureApp();
    IpcCapture capture(ipcTestName("csm"));
    auto client = ipcClientCreate(capture.name);
    csmOnInstanceStateChangedRpc(client.get(), "Pie64", 2, "Source");
    csmOnInstanceStateChangedRpc(client.get(), "", 4, "");
    // Sending is one-way, so arrival has to be awaited; the ASSERT also keeps the indexing below
    // from running past a short list.
    ASSERT_TRUE(capture.waitForPackets(2));
    EXPECT_EQ(capture.packets()[0].bytes, csmOnInstanceStateChangedPacket("Pie64", 2, "Source"));
    EXPECT_EQ(capture.packets()[1].bytes, ipcWireMessage(4000, 0, IpcWire().str("").i32(4).str("")));
}

// No server is started on the "gone" endpoint, so the send fails. The function returns nothing,
// which leaves the log as the evidence: the call, the failure with its opcode, and the return.
TEST(CsmRpc, FailedSendIsLoggedUnderCsm)
{
    ipcTestEnsureApp();
    auto client = ipcClientCreate(ipcTestName("gone"));
    IpcLogCapture log;
    csmOnInstanceStateChangedRpc(client.get(), "Pie64", 3, "Stopped");
    EXPECT_TRUE(log.contains("CSM: csmOnInstanceStateChangedRpc(Pie64, 3, Stopped)"));
    EXPECT_TRUE(
        log.contains("CSM: csmOnInstanceStateChangedRpc: ipcSendToServer command failed, opcode = 4000"));
    EXPECT_TRUE(log.contains("CSM: returning from csmOnInstanceStateChangedRpc(Pie64, 3, Stopped)"));
}

} // namespace
