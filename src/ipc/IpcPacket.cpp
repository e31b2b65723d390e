/*
 * Decodes received packets into typed values and passes built ones to the client calls, logging
 * failures. Reading rests on one cursor: each typed read goes through take(), which checks the
 * bounds, advances and remembers a failure, so that later reads fail too. ipcUnpackArgs drives
 * those reads from a signature and copies texts and blocks out of the packet, and ipcFormatArgs
 * renders the result. On the sending side, ipcSendRpc and ipcCallRpc check the packet and the
 * client before any transfer.
 */
#include "ipc/IpcPacket.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <fmt/format.h>

using ipc_detail::getU32;

// Null data counts as length 0. With a packet shorter than the header, pos_ starts beyond len_;
// ok_ is then false, and take() tests it before it subtracts.
IpcPacketReader::IpcPacketReader(const uint8_t* data, uint32_t len)
    : data_(data)
    , len_(data ? len : 0)
    , pos_(IPC_HEADER_LEN)
    , ok_(data && len >= IPC_HEADER_LEN)
{
}

// Reads from the start of the packet and leaves the cursor alone, so it may be called at any
// point, even after a failed read.
bool IpcPacketReader::header(IpcPacketHeader& out) const
{
    if (!data_ || len_ < IPC_HEADER_LEN)
        return false;
    out.opcode = getU32(data_);
    out.packetLen = getU32(data_ + 4);
    out.outLen = getU32(data_ + 8);
    return true;
}

// With len_ 20 and pos_ 12, a request for 8 bytes succeeds and one for 9 fails. A failure is
// final: ok_ stays false, and neither the cursor nor at changes.
bool IpcPacketReader::take(uint32_t n, const uint8_t*& at)
{
    // pos_ <= len_ always holds, so the subtraction cannot wrap.
    if (!ok_ || n > len_ - pos_) {
        ok_ = false;
        return false;
    }
    at = data_ + pos_;
    pos_ += n;
    return true;
}

bool IpcPacketReader::readInt(int32_t& out)
{
    const uint8_t* p;
    if (!take(4, p))
        return false;
    out = static_cast<int32_t>(getU32(p));
    return true;
}

bool IpcPacketReader::readFlag(bool& out)
{
    const uint8_t* p;
    if (!take(4, p))
        return false;
    // The other three bytes are ignored: 00 01 00 00 reads as false, although it is 256 as an
    // integer.
    out = p[0] != 0;
    return true;
}

bool IpcPacketReader::readDouble(double& out)
{
    const uint8_t* p;
    if (!take(8, p))
        return false;
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // For 1.0 the words are 0 and 0x3FF00000.
    const uint64_t bits = getU32(p) | static_cast<uint64_t>(getU32(p + 4)) << 32;
    std::memcpy(&out, &bits, 8);
    return true;
}

bool IpcPacketReader::readString(const char*& text, uint32_t& len)
{
    const uint8_t* p;
    if (!take(4, p))
        return false;
    const uint32_t n = getU32(p);
    const uint8_t* s;
    // A string field holds at least its zero, and the zero ends the field.
    if (n == 0 || !take(n, s) || s[n - 1] != 0) {
        ok_ = false;
        return false;
    }
    text = reinterpret_cast<const char*>(s);
    // A zero inside the text ends it early: a field of 6 bytes holding "ab", zero, "cd", zero
    // gives len 2, while the cursor still passes all 6.
    len = static_cast<uint32_t>(strnlen(text, n - 1));
    return true;
}

// The result points into the packet and lives only as long as it does. An empty block succeeds,
// and its pointer may then be one past the packet's end, so check len before reading.
bool IpcPacketReader::readBlock(const uint8_t*& bytes, uint32_t& len)
{
    const uint8_t* p;
    if (!take(4, p))
        return false;
    const uint32_t n = getU32(p);
    if (!take(n, bytes))
        return false;
    len = n;
    return true;
}

int ipcUnpackArgs(const uint8_t* data, uint32_t len, std::string_view signature, std::vector<IpcArg>& out,
    std::string* error)
{
    out.clear();
    // Drops the arguments unpacked so far, so a caller never sees a partial list. error is written
    // only on failure.
    auto fail = [&](int code, std::string what) {
        if (error)
            *error = std::move(what);
        out.clear();
        return code;
    };
    IpcPacketReader r(data, len);
    IpcPacketHeader h;
    if (!r.header(h))
        return fail(XERR_PROTO, fmt::format("packet of {} bytes is shorter than its header", len));
    if (h.packetLen != len)
        return fail(
            XERR_PROTO, fmt::format("packetLen {} differs from the packet's {} bytes", h.packetLen, len));
    for (char kind : signature) {
        IpcArg a;
        a.kind = kind;
        bool ok = false;
        switch (kind) {
        case 'i':
            ok = r.readInt(a.i);
            break;
        case 'b': {
            bool f = false;
            ok = r.readFlag(f);
            // Stored as 0 or 1 in the integer field, which lets ipcFormatArgs print flags and
            // integers alike.
            a.i = f ? 1 : 0;
            break;
        }
        case 'd':
            ok = r.readDouble(a.d);
            break;
        case 's': {
            const char* t;
            uint32_t n;
            ok = r.readString(t, n);
            if (ok)
                a.bytes.assign(t, n);
            break;
        }
        case 'k': {
            const uint8_t* b;
            uint32_t n;
            ok = r.readBlock(b, n);
            if (ok)
                a.bytes.assign(reinterpret_cast<const char*>(b), n);
            break;
        }
        default:
            return fail(XERR_INVAL, fmt::format("unknown argument kind '{}'", kind));
        }
        if (!ok)
            return fail(XERR_PROTO,
                fmt::format("argument {} ('{}') runs past the packet's {} bytes at offset {}", out.size() + 1,
                    kind, len, r.offset()));
        out.push_back(std::move(a));
    }
    // For the signature "ib" the cursor must end at 12 + 4 + 4 = 20; a packet of 24 bytes is
    // refused with 4 left.
    if (!r.atEnd())
        return fail(XERR_PROTO, fmt::format("{} bytes left after the last argument", len - r.offset()));
    return XERR_SUCCESS;
}

std::string ipcFormatArgs(const std::vector<IpcArg>& args)
{
    std::string s = "(";
    for (size_t k = 0; k < args.size(); ++k) {
        const IpcArg& a = args[k];
        if (k)
            s += ", ";
        switch (a.kind) {
        case 'i':
        case 'b':
            s += std::to_string(a.i);
            break;
        case 'd':
            s += fmt::format("{}", a.d);
            break;
        case 's': {
            s += '"';
            const size_t whole = xlogEscapeCutAppend(s, a.bytes, '"');
            s += '"';
            if (whole)
                s += xlogCutNote(whole);
            break;
        }
        default:
            s += fmt::format("<{} bytes>", a.bytes.size());
            break;
        }
    }
    s += ")";
    return s;
}

void ipcSendRpc(int module, const char* function, IpcClient* client, const std::vector<uint8_t>& packet)
{
    // ipcBuildPacket returns an empty vector when a limit is exceeded. This test must come before
    // getU32, which reads the first four bytes.
    if (packet.size() < IPC_HEADER_LEN) {
        XLOGE(module, "{}: packet exceeds {} bytes, not sent", function, IPC_MAX_PACKET_LEN);
        return;
    }
    const uint32_t opcode = getU32(packet.data());
    if (!client) {
        XLOGE(module, "{}: no client, opcode = {}", function, opcode);
        return;
    }
    // A one-way message to a server that is not there (the central server
    // does not run with every player) is dropped; nothing waits for it.
    if (ipcSendToServer(client, packet.data(), static_cast<int>(packet.size()), true) == -1)
        XLOGW(module, "{}: ipcSendToServer command failed, opcode = {}, the message is dropped", function,
            opcode);
}

// outLen must equal the value in the packet's header, because the server sizes its reply from the
// header, and reply must have room for that many bytes.
int ipcCallRpc(int module, const char* function, IpcClient* client, const std::vector<uint8_t>& packet,
    void* reply, uint32_t outLen)
{
    if (packet.size() < IPC_HEADER_LEN) {
        XLOGE(module, "{}: packet exceeds {} bytes, not sent", function, IPC_MAX_PACKET_LEN);
        return -1;
    }
    const uint32_t opcode = getU32(packet.data());
    if (!client) {
        XLOGE(module, "{}: no client, opcode = {}", function, opcode);
        return -1;
    }
    // Send and read in one call, so that no other call on the client can
    // come between the packet and its reply.
    const int rc = ipcCallServer(
        client, packet.data(), static_cast<int>(packet.size()), reply, static_cast<int>(outLen));
    if (rc == -1)
        XLOGE(module, "{}: ipcSendToServer command failed, opcode = {}", function, opcode);
    else if (rc == -2)
        XLOGE(module, "{}: ipcReadFromServer command failed, opcode = {}", function, opcode);
    return rc == 0 ? 0 : -1;
}
