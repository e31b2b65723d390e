// The player's IPC decoder as other processes meet it: every argument is
// checked against the packet, a malformed packet is refused with nothing
// called, and whatever text a peer puts in a message reaches the player's
// log escaped, one line per line.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrInstall.h"
#include "plr/process/PlrDec.h"

#include "conf/Conf.h"
#include "gcall/Gcall.h"

#include "ipctest/IpcWireBytes.h"
#include "prpc/PlrRpc.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlog.h"

#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDec_test {

namespace {

using namespace std::string_literals;

// A message with text in every string field and zeros elsewhere, by its
// signature.
std::vector<uint8_t> messageWithText(uint32_t opcode, const std::string& text)
{
    IpcWire w;
    for (const char* k = plrRpcSignature(opcode); *k; ++k) {
        switch (*k) {
        case 's':
            w.str(text);
            break;
        case 'k':
            w.blk({});
            break;
        case 'd':
            w.dbl(0);
            break;
        default:
            w.i32(0);
            break;
        }
    }
    return ipcWireMessage(opcode, 0, w);
}

TEST(PlrDec, PeerTextsInEveryStringFieldReachTheLogEscaped)
{
    // The handlers run: guest calls fail at once (no guest), the launch
    // finds the player ready.
    if (plrTestInChild())
        return;
    gcallLibFini();
    plrReadyFulfil(true);
    ASSERT_EQ(confInit((plrTestInstallProduct(plrTestConfFor({ "Pie64" })) / "kestrabox.conf").string(),
                  false, false),
        0);
    const struct {
        const char* what;
        std::string text;
        const char* shown;
    } texts[] = {
        // The zero byte comes first: an install (2010) logs from its worker,
        // so a line of one text can arrive while the next one is checked,
        // and none before it may leave a "forged" behind.
        { "zero byte", "Pie64\0\r\nforged"s, "Pie64" }, // a text ends at its zero
        { "CR LF", "a\r\nPLR: forged", "a\\x0d\\x0aPLR: forged" },
        { "escape", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07" },
    };
    int messages = 0;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode) {
        const char* sig = plrRpcSignature(opcode);
        if (!sig || std::string(sig).find('s') == std::string::npos)
            continue;
        ++messages;
        for (const auto& t : texts) {
            XplTestLog log;
            const auto pkt = messageWithText(opcode, t.text);
            ASSERT_TRUE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0))
                << opcode << " " << t.what;
            // An install logs from its worker: every line of this text is in before the next.
            ASSERT_TRUE(plrWaitInstallWorkersForTest(std::chrono::seconds(60)));
            bool shown = false;
            for (const XplLogLine& l : XplTestLog::lines()) {
                EXPECT_EQ(l.text.find_first_of("\r\n\x1b\x07"s), std::string::npos)
                    << opcode << ": " << l.text;
                if (t.text.find('\0') != std::string::npos) { // nothing after the zero is shown
                    EXPECT_EQ(l.text.find("forged"), std::string::npos) << opcode << ": " << l.text;
                }
                shown = shown || l.text.find(t.shown) != std::string::npos;
            }
            EXPECT_TRUE(shown) << opcode << " " << t.what;
        }
    }
    EXPECT_EQ(messages, 14); // 2005-2010, 2013, 2015, 2016, 2022-2024, 2026, 2029
}

uint32_t le32(const std::vector<uint8_t>& p, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, p.data() + at, 4);
    return v;
}

void setLe32(std::vector<uint8_t>& p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); }

TEST(PlrDec, EveryTruncationAndOverrunIsRefusedWithNothingCalled)
{
    XplTestLog log;
    int checked = 0;
    for (uint32_t opcode = 2000; opcode <= 2033; ++opcode) {
        if (!plrRpcSignature(opcode))
            continue;
        const std::vector<uint8_t> whole = messageWithText(opcode, "abc");
        // Every shorter prefix: with packetLen still the whole length, and
        // with packetLen claiming the prefix.
        for (size_t len = 0; len < whole.size(); ++len) {
            for (const bool fixLen : { false, true }) {
                std::vector<uint8_t> pkt(whole.begin(), whole.begin() + static_cast<long>(len));
                pkt.resize(std::max<size_t>(len, 1)); // never a null pointer
                if (fixLen && len >= 8)
                    setLe32(pkt, 4, static_cast<uint32_t>(len));
                uint8_t reply[8] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
                EXPECT_FALSE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(len), reply, sizeof(reply)))
                    << opcode << " prefix " << len;
                EXPECT_EQ(reply[0], 0xEE);
            }
        }
        // One byte too many.
        std::vector<uint8_t> longer = whole;
        longer.push_back(0);
        setLe32(longer, 4, static_cast<uint32_t>(longer.size()));
        EXPECT_FALSE(plrDecode(nullptr, longer.data(), static_cast<uint32_t>(longer.size()), nullptr, 0))
            << opcode;
        ++checked;
    }
    EXPECT_EQ(checked, 33); // 2000-2033 without 2030

    // A string whose length runs past the packet, and one without its zero.
    std::vector<uint8_t> launch = messageWithText(PLR_RPC_LAUNCH_APP, "abc");
    ASSERT_EQ(le32(launch, 12), 4u);
    setLe32(launch, 12, 0xFFFFFFF0u);
    EXPECT_FALSE(plrDecode(nullptr, launch.data(), static_cast<uint32_t>(launch.size()), nullptr, 0));
    launch = messageWithText(PLR_RPC_LAUNCH_APP, "abc");
    launch[12 + 4 + 3] = 'x'; // the first text's zero
    EXPECT_FALSE(plrDecode(nullptr, launch.data(), static_cast<uint32_t>(launch.size()), nullptr, 0));
    EXPECT_TRUE(plrTestLogged("malformed plrLaunchApp packet"));
}

TEST(PlrDec, RepliesUnknownOpcodesAndShortBlocks)
{
    XplTestLog log;
    // 2001 answers only with room for its 8 bytes.
    const std::vector<uint8_t> front = ipcWireMessage(PLR_RPC_BRING_TO_FRONT, 8, IpcWire());
    uint8_t small[7] = {};
    EXPECT_FALSE(plrDecode(nullptr, front.data(), static_cast<uint32_t>(front.size()), small, sizeof(small)));
    EXPECT_FALSE(plrDecode(nullptr, front.data(), static_cast<uint32_t>(front.size()), nullptr, 8));

    // 2030 and opcodes outside the table are no player messages.
    for (const uint32_t op : { 2030u, 1999u, 2034u }) {
        const std::vector<uint8_t> pkt = ipcWireMessage(op, 0, IpcWire());
        EXPECT_FALSE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << op;
        EXPECT_FALSE(plrDecodeAll(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << op;
    }
    EXPECT_TRUE(plrTestLogged("plrDecode: invalid opcode: 2030"));
    EXPECT_TRUE(plrTestLogged("plrDecodeAll: invalid opcode : 2030"));
    const uint8_t four[4] = { 0xD0, 0x07, 0, 0 };
    EXPECT_FALSE(plrDecode(nullptr, four, 4, nullptr, 0));
    EXPECT_TRUE(plrTestLogged("plrDecode: invalid bufferLen: 4"));

    // 2032 needs one whole touch record.
    IpcWire w;
    w.blk(std::vector<uint8_t>(15, 1));
    const std::vector<uint8_t> tablet = ipcWireMessage(PLR_RPC_MNS_SYNC_TABLET_EVENT, 0, w);
    EXPECT_FALSE(plrDecode(nullptr, tablet.data(), static_cast<uint32_t>(tablet.size()), nullptr, 0));
    EXPECT_TRUE(plrTestLogged("block of 15 bytes holds no touch record"));
}

TEST(PlrDec, AFlagReadsOnlyItsFirstByte)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    ipcTestEnsureApp();
    ASSERT_EQ(confInit((plrTestInstallProduct(plrTestConfFor({ "Pie64" })) / "kestrabox.conf").string(),
                  false, false),
        0);
    for (const uint32_t value : { 1u, 256u, 257u }) {
        IpcWire w;
        w.i32(static_cast<int32_t>(value));
        const std::vector<uint8_t> pkt = ipcWireMessage(PLR_RPC_ENABLE_CLIPWRIGHT, 0, w);
        ASSERT_TRUE(plrDecode(nullptr, pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr, 0)) << value;
        EXPECT_EQ(confGetBool("kbo.feature.clipwright"), (value & 0xFF) != 0) << value;
    }
}

} // namespace

} // namespace PlrDec_test
