// The player's IPC decoder as other processes meet it: whatever text they
// put in a message reaches the player's log escaped, one line per line.

#include "plr/PlrDec.h"

#include "ipctest/IpcWireBytes.h"
#include "plr/client/PlrRpc.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    const struct {
        const char* what;
        std::string text;
        const char* shown;
    } texts[] = {
        { "CR LF", "a\r\nPLR: forged", "a\\x0d\\x0aPLR: forged" },
        { "escape", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07" },
        { "zero byte", "Pie64\0\r\nforged"s, "Pie64" }, // a text ends at its zero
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

} // namespace
