// Packet layout: builder bytes, limits, and the bounds-checked readers fed
// with every truncation and with lengths that lie.

#include "ipc/IpcPacket.h"
#include "xpl/Xerr.h"
#include "xpl/XlogEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(IpcPacket, HeaderOnlyPacketIsTwelveBytes)
{
    const Bytes expected = {
        0xd1, 0x07, 0x00, 0x00, // opcode 2001
        0x0c, 0x00, 0x00, 0x00, // packetLen 12
        0x08, 0x00, 0x00, 0x00, // outLen 8
    };
    EXPECT_EQ(ipcBuildPacket(2001, 8), expected);
}

TEST(IpcPacket, EveryArgumentKindIsLaidOutLittleEndianWithoutPadding)
{
    const char block[3] = { '\x01', '\x00', '\xff' };
    const Bytes pkt = ipcBuildPacket(0x01020304, 0, int32_t { -2 }, true, false, 1.5, "ab", "",
        IpcBlock { block, 3 }, IpcBlock { nullptr, 0 });
    const Bytes expected = {
        0x04, 0x03, 0x02, 0x01, // opcode
        0x37, 0x00, 0x00, 0x00, // packetLen 55
        0x00, 0x00, 0x00, 0x00, // outLen 0
        0xfe, 0xff, 0xff, 0xff, // integer -2
        0x01, 0x00, 0x00, 0x00, // flag true
        0x00, 0x00, 0x00, 0x00, // flag false
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f, // double 1.5
        0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00, // string "ab": length with its zero
        0x01, 0x00, 0x00, 0x00, 0x00, // empty string: length 1, one zero
        0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0xff, // block of 3 bytes, no terminator
        0x00, 0x00, 0x00, 0x00, // empty block
    };
    EXPECT_EQ(pkt, expected);
}

TEST(IpcPacket, NullStringIsSentAsEmptyString)
{
    EXPECT_EQ(ipcBuildPacket(1, 0, static_cast<const char*>(nullptr)), ipcBuildPacket(1, 0, ""));
}

TEST(IpcPacket, SizeLimits)
{
    // Header 12 + length word 4 + text + zero: the largest text that fits.
    const std::string fits(IPC_MAX_PACKET_LEN - 17, 'x');
    const Bytes at = ipcBuildPacket(1, 0, fits.c_str());
    ASSERT_EQ(at.size(), IPC_MAX_PACKET_LEN);
    const std::string over(IPC_MAX_PACKET_LEN - 16, 'x');
    EXPECT_TRUE(ipcBuildPacket(1, 0, over.c_str()).empty());
    EXPECT_EQ(ipcBuildPacket(1, IPC_MAX_REPLY_LEN).size(), 12u);
    EXPECT_TRUE(ipcBuildPacket(1, IPC_MAX_REPLY_LEN + 1).empty());
}

TEST(IpcPacketReader, ReadsWhatTheBuilderWrote)
{
    const uint8_t block[2] = { 9, 8 };
    const Bytes pkt = ipcBuildPacket(7, 0, int32_t { 42 }, true, -0.25, "hello", IpcBlock { block, 2 });
    IpcPacketReader r(pkt.data(), static_cast<uint32_t>(pkt.size()));
    IpcPacketHeader h;
    ASSERT_TRUE(r.header(h));
    EXPECT_EQ(h.opcode, 7u);
    EXPECT_EQ(h.packetLen, pkt.size());
    int32_t i;
    bool f;
    double d;
    const char* s;
    uint32_t n;
    const uint8_t* b;
    ASSERT_TRUE(r.readInt(i));
    ASSERT_TRUE(r.readFlag(f));
    ASSERT_TRUE(r.readDouble(d));
    ASSERT_TRUE(r.readString(s, n));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(f);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(std::string(s, n), "hello");
    ASSERT_TRUE(r.readBlock(b, n));
    EXPECT_EQ(Bytes(b, b + n), Bytes({ 9, 8 }));
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.readInt(i));
    EXPECT_FALSE(r.ok());
}

TEST(IpcPacketReader, FlagLooksOnlyAtItsFirstByte)
{
    Bytes pkt = ipcBuildPacket(1, 0, false);
    pkt[13] = 0xff; // noise in the three bytes that must be zero
    IpcPacketReader r(pkt.data(), static_cast<uint32_t>(pkt.size()));
    bool f = true;
    ASSERT_TRUE(r.readFlag(f));
    EXPECT_FALSE(f);
}

TEST(IpcUnpackArgs, EveryTruncatedPrefixFailsCleanly)
{
    const uint8_t block[4] = { 1, 2, 3, 4 };
    const Bytes pkt = ipcBuildPacket(3000, 0, "inst", int32_t { 5 }, 2.0, true, IpcBlock { block, 4 }, "");
    std::vector<IpcArg> args;
    ASSERT_EQ(ipcUnpackArgs(pkt.data(), static_cast<uint32_t>(pkt.size()), "sidbks", args), 0);
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0].bytes, "inst");
    EXPECT_EQ(args[4].bytes, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ipcFormatArgs(args), "(\"inst\", 5, 2, 1, <4 bytes>, \"\")");
    // A long text is cut as every text from outside is.
    args[0].bytes = std::string(4000, 'a');
    EXPECT_EQ(ipcFormatArgs(args),
        "(\"" + std::string(XLOG_TEXT_LENGTH, 'a') + "\"... (4000 characters), 5, 2, 1, <4 bytes>, \"\")");

    for (size_t len = 0; len < pkt.size(); ++len) {
        // A prefix whose header still claims the full length, and one that
        // was patched to claim its own length: both must fail.
        Bytes cut(pkt.begin(), pkt.begin() + static_cast<long>(len));
        EXPECT_NE(ipcUnpackArgs(cut.data(), static_cast<uint32_t>(len), "sidbks", args), 0) << len;
        if (len >= 8) {
            cut[4] = static_cast<uint8_t>(len);
            EXPECT_EQ(ipcUnpackArgs(cut.data(), static_cast<uint32_t>(len), "sidbks", args), XERR_PROTO)
                << len;
        }
        EXPECT_TRUE(args.empty());
    }
}

TEST(IpcUnpackArgs, RejectsLyingLengthsAndLeftovers)
{
    struct Case {
        const char* what;
        Bytes pkt;
        const char* sig;
    };
    auto withLen = [](Bytes b) {
        b[4] = static_cast<uint8_t>(b.size());
        return b;
    };
    const Bytes head = { 0xa0, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    auto cat = [&](Bytes body) {
        Bytes b = head;
        b.insert(b.end(), body.begin(), body.end());
        return withLen(b);
    };
    const Case cases[] = {
        { "string length 0", cat({ 0, 0, 0, 0 }), "s" },
        { "string length past the end", cat({ 5, 0, 0, 0, 'a', 'b', 0 }), "s" },
        { "string length near 2^32", cat({ 0xff, 0xff, 0xff, 0xff, 'a', 0 }), "s" },
        { "string without its zero", cat({ 2, 0, 0, 0, 'a', 'b' }), "s" },
        { "block length past the end", cat({ 9, 0, 0, 0, 1, 2 }), "k" },
        { "bytes after the last argument", cat({ 1, 0, 0, 0, 7 }), "i" },
        { "integer cut short", cat({ 1, 0 }), "i" },
    };
    for (const Case& c : cases) {
        std::vector<IpcArg> args;
        std::string error;
        EXPECT_EQ(
            ipcUnpackArgs(c.pkt.data(), static_cast<uint32_t>(c.pkt.size()), c.sig, args, &error), XERR_PROTO)
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::vector<IpcArg> args;
    const Bytes ok = ipcBuildPacket(1, 0, int32_t { 1 });
    EXPECT_EQ(ipcUnpackArgs(ok.data(), static_cast<uint32_t>(ok.size()), "x", args), XERR_INVAL);
}

TEST(IpcPacket, TraceTextMasksSecrets)
{
    EXPECT_EQ(
        ipcArgsText("uid-1", IpcSecret { "tok-123" }, int32_t { 3 }, true, 0.5, IpcBlock { nullptr, 0 }),
        "uid-1, ***, 3, 1, 0.500000, <0 bytes>");
    EXPECT_EQ(ipcArgsText("", "b"), ", b");
}

} // namespace
