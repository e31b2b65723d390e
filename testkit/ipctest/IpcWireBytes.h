#pragma once
// Expected wire bytes for encoder tests, written field by field:
//   ipcWireMessage(2007, 0, IpcWire().str("com.app").str(""))
// This is a second, plain implementation of the layout, kept apart from the
// encoders' builder on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct IpcWire {
    std::vector<uint8_t> bytes;

    IpcWire& u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    IpcWire& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    IpcWire& flag(bool v) { return u32(v ? 1 : 0); }
    IpcWire& dbl(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(static_cast<uint32_t>(bits));
        return u32(static_cast<uint32_t>(bits >> 32));
    }
    // Length with the zero, the text, the zero.
    IpcWire& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    IpcWire& blk(const std::vector<uint8_t>& b)
    {
        u32(static_cast<uint32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Header (opcode, packetLen, outLen) followed by the body.
inline std::vector<uint8_t> ipcWireMessage(uint32_t opcode, uint32_t outLen, const IpcWire& body = IpcWire())
{
    IpcWire w;
    w.u32(opcode).u32(static_cast<uint32_t>(12 + body.bytes.size())).u32(outLen);
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    return w.bytes;
}
