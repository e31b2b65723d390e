#pragma once
// Building and reading IPC packets.
//
// Arguments follow the 12-byte header little-endian and back to back:
//   integer  4 bytes, signed
//   flag     4 bytes: 1 or 0 in the first, the other three 0
//   double   8 bytes, IEEE-754
//   string   u32 length counting the terminating zero, the text, the zero
//   block    u32 length, exactly that many bytes
//
// Encoders build a packet in one go from typed arguments:
//   auto pkt = ipcBuildPacket(2007, 0, "com.app", "shortcut");
// Decoders read with IpcPacketReader (every field bounds-checked) or unpack a
// whole packet against a signature of kind letters with ipcUnpackArgs.

#include "ipc/Ipc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class IpcClient;

// A byte block argument.
struct IpcBlock {
    const void* data;
    uint32_t len;
};

// A string argument that must never reach a log line (tokens, passwords): sent
// like any string, shown as "***".
struct IpcSecret {
    const char* text;
};

namespace ipc_detail {
inline uint64_t argLen(int32_t) { return 4; }
inline uint64_t argLen(bool) { return 4; }
inline uint64_t argLen(double) { return 8; }
inline uint64_t argLen(const char* s) { return 4 + (s ? std::strlen(s) : 0) + 1; }
inline uint64_t argLen(IpcBlock b) { return 4 + static_cast<uint64_t>(b.data ? b.len : 0); }
inline uint64_t argLen(IpcSecret s) { return argLen(s.text); }

inline uint32_t getU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}
inline uint8_t* putU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    return p + 4;
}
inline uint8_t* put(uint8_t* p, int32_t v) { return putU32(p, static_cast<uint32_t>(v)); }
inline uint8_t* put(uint8_t* p, bool v) { return putU32(p, v ? 1u : 0u); }
inline uint8_t* put(uint8_t* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    p = putU32(p, static_cast<uint32_t>(bits));
    return putU32(p, static_cast<uint32_t>(bits >> 32));
}
inline uint8_t* put(uint8_t* p, const char* s)
{
    const size_t n = s ? std::strlen(s) : 0;
    p = putU32(p, static_cast<uint32_t>(n + 1));
    if (n)
        std::memcpy(p, s, n);
    p[n] = 0;
    return p + n + 1;
}
inline uint8_t* put(uint8_t* p, IpcBlock b)
{
    const uint32_t n = b.data ? b.len : 0;
    p = putU32(p, n);
    if (n)
        std::memcpy(p, b.data, n);
    return p + n;
}
inline uint8_t* put(uint8_t* p, IpcSecret s) { return put(p, s.text); }

// How an encoder's trace shows an argument.
inline std::string argText(int32_t v) { return std::to_string(v); }
inline std::string argText(bool v) { return v ? "1" : "0"; }
inline std::string argText(double v) { return fmt::format("{:f}", v); }
// Texts may come from another process or the guest: shown escaped.
inline std::string argText(const char* s) { return s ? xlogEscape(s) : "(null)"; }
inline std::string argText(IpcBlock b) { return fmt::format("<{} bytes>", b.data ? b.len : 0); }
inline std::string argText(IpcSecret) { return "***"; }
} // namespace ipc_detail

// The arguments as an encoder's trace shows them: "a, 1, 2.500000, ***".
template <typename... Args> std::string ipcArgsText(Args... args)
{
    std::string s;
    bool first = true;
    ((s += (first ? "" : ", ") + ipc_detail::argText(args), first = false), ...);
    return s;
}

// One packet with its header; empty when it would exceed IPC_MAX_PACKET_LEN
// or outLen exceeds IPC_MAX_REPLY_LEN. A null string is sent as the empty
// string, a null block as an empty block.
template <typename... Args>
std::vector<uint8_t> ipcBuildPacket(uint32_t opcode, uint32_t outLen, Args... args)
{
    const uint64_t len = IPC_HEADER_LEN + (uint64_t { 0 } + ... + ipc_detail::argLen(args));
    if (len > IPC_MAX_PACKET_LEN || outLen > IPC_MAX_REPLY_LEN)
        return {};
    std::vector<uint8_t> pkt(len);
    uint8_t* p = pkt.data();
    p = ipc_detail::putU32(p, opcode);
    p = ipc_detail::putU32(p, static_cast<uint32_t>(len));
    p = ipc_detail::putU32(p, outLen);
    ((p = ipc_detail::put(p, args)), ...);
    return pkt;
}

// Reads a packet's fields in order; each read checks that the field lies
// inside the packet and fails (false, nothing read, reader marked bad) if not.
class IpcPacketReader {
public:
    IpcPacketReader(const uint8_t* data, uint32_t len);

    // False when the packet is shorter than its header.
    bool header(IpcPacketHeader& out) const;

    bool readInt(int32_t& out);
    bool readFlag(bool& out); // the first byte decides
    bool readDouble(double& out);
    // text points into the packet, zero-terminated within the field; len is
    // the text length without the zero.
    bool readString(const char*& text, uint32_t& len);
    bool readBlock(const uint8_t*& bytes, uint32_t& len);

    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && pos_ == len_; }
    uint32_t offset() const { return pos_; }

private:
    bool take(uint32_t n, const uint8_t*& at);

    const uint8_t* data_;
    uint32_t len_;
    uint32_t pos_;
    bool ok_;
};

// One unpacked argument.
struct IpcArg {
    char kind; // 'i' integer, 'b' flag, 'd' double, 's' string, 'k' byte block
    int32_t i = 0;
    double d = 0;
    std::string bytes; // the text (without its zero) or the block
};

// Unpacks the body against a signature of kind letters ("sbss"). Fails with
// XERR_PROTO when the packet is malformed (a field runs past the end, a string
// lacks its zero, bytes are left over, packetLen disagrees with len) and
// XERR_INVAL for an unknown kind letter. error (optional) tells what failed.
int ipcUnpackArgs(const uint8_t* data, uint32_t len, std::string_view signature, std::vector<IpcArg>& out,
    std::string* error = nullptr);

// Renders unpacked arguments as "(\"a\", 1, 2.5, <3 bytes>)" for log lines and
// test output; a text is escaped, and a long one cut as every text from
// outside is (xlogEscapeCut): "(\"aaa...a\"... (4000 characters))".
std::string ipcFormatArgs(const std::vector<IpcArg>& args);

// Sends a one-way packet built by an encoder and logs a failure under module
// as "<function>: ipcSendToServer command failed, opcode = N". An empty packet
// (over the size limit) or a null client is logged and not sent.
void ipcSendRpc(int module, const char* function, IpcClient* client, const std::vector<uint8_t>& packet);

// The whole of a one-way sender: debug trace "<function>(args)" on entry and
// "returning from <function>(args)" on return, the packet its builder made,
// one send, the failure logged; nothing is retried. traceArgs are the
// sender's arguments, shown only when the trace is on.
template <typename... Args>
void ipcRpcOneWay(int module, const char* function, IpcClient* client, const std::vector<uint8_t>& packet,
    Args... traceArgs)
{
    const bool trace = xlogGetFuncs().isEnabled(module, XLOG_LEVEL_D);
    std::string shown;
    if (trace) {
        shown = ipcArgsText(traceArgs...);
        XLOGD(module, "{}({})", function, shown);
    }
    ipcSendRpc(module, function, client, packet);
    if (trace)
        XLOGD(module, "returning from {}({})", function, shown);
}

// The same for a two-way packet: sends, then reads outLen reply bytes into
// reply. Returns 0 or -1; the failure lines name the step that failed.
int ipcCallRpc(int module, const char* function, IpcClient* client, const std::vector<uint8_t>& packet,
    void* reply, uint32_t outLen);
