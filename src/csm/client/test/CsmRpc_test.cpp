// Golden bytes of the instance-state message.

#include "csm/client/CsmRpc.h"

#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "ipctest/IpcWireBytes.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CsmRpc, InstanceStateByteForByte)
{
    ipcTestEnsureApp();
    IpcCapture capture(ipcTestName("csm"));
    auto client = ipcClientCreate(capture.name);
    csmOnInstanceStateChangedRpc(client.get(), "Pie64", 2, "Source");
    csmOnInstanceStateChangedRpc(client.get(), "", 4, "");
    ASSERT_TRUE(capture.waitForPackets(2));
    const Bytes expected = {
        0xa0, 0x0f, 0x00, 0x00, // opcode 4000
        0x25, 0x00, 0x00, 0x00, // packetLen 37 = 24 + 6 + 7
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0x06, 0x00, 0x00, 0x00, // nameLen
        'P', 'i', 'e', '6', '4', 0x00, // name
        0x02, 0x00, 0x00, 0x00, // state
        0x07, 0x00, 0x00, 0x00, // extraLen
        'S', 'o', 'u', 'r', 'c', 'e', 0x00, // extra text
    };
    EXPECT_EQ(capture.packets()[0].bytes, expected);
    EXPECT_EQ(capture.packets()[1].bytes, ipcWireMessage(4000, 0, IpcWire().str("").i32(4).str("")));
    EXPECT_EQ(capture.packets()[1].bytes.size(), 24u + 1 + 1);
}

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
