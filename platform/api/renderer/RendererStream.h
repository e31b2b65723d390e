#pragma once
// The renderer stream format: what a guest process writes into a graphics
// pipe channel after its handshake and what the renderer stand-in answers.
// Described in sim/renderer/README.md.
//
// Every message, both ways: u32 op, u32 size (bytes, these 8 included), then
// the payload; little-endian, packed. A text is a u32 byte count that
// includes its terminating zero, then those bytes. Only ECHO, SYNC and
// GET_ERROR are answered, each with one message of the same op; a message that expects an
// answer ends its write (the guest writes nothing more before it has read
// the answer).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t RND_HEADER_SIZE = 8;
// Largest message: a 4096 x 4096 frame and its fields fit.
inline constexpr uint32_t RND_MAX_MESSAGE = 64u << 20;
inline constexpr int32_t RND_MAX_FRAME_SIDE = 4096;
inline constexpr uint32_t RND_FORMAT_RGBA8888 = 1;
// The stream protocol version in the handshake text.
inline constexpr int RND_STREAM_VERSION = 1;

enum RndOp : uint32_t {
    RND_OP_ECHO = 1, // any payload; answered with the same message
    RND_OP_SYNC
    = 2, // u32 token; answered with u32 token, u32 messages of this stream, u64 frames of the renderer
    RND_OP_FRAME = 16, // u32 width, u32 height, u32 format, width x height x 4 bytes RGBA
    RND_OP_CREATE_CONTEXT = 32, // u32 context, u32 mode, text package
    RND_OP_DESTROY_CONTEXT = 33, // u32 context
    RND_OP_BIND_TEXTURE = 34, // u32 context, u32 target, u32 texture
    RND_OP_TEX_IMAGE_2D = 35, // u32 context, u32 target, i32 level, i32 internal format, i32 width,
                              // i32 height, u32 format, u32 type, pixels (the rest)
    RND_OP_TEX_SUB_IMAGE_2D = 36, // u32 context, u32 target, i32 level, i32 x, i32 y, i32 width, i32 height,
                                  // u32 format, u32 type, pixels (the rest)
    RND_OP_DELETE_TEXTURE = 37, // u32 context, u32 texture
    RND_OP_DRAW_ELEMENTS = 38, // u32 context, u32 mode, i32 count, u32 type, indices (the rest)
    RND_OP_DRAW_ARRAYS = 39, // u32 context, u32 mode, i32 first, i32 count
    RND_OP_SWAP_BUFFERS = 40, // u32 context: the context's frame is complete
    RND_OP_ACTIVE_TEXTURE = 41, // u32 context, u32 unit (GL_TEXTURE0 + n)
    RND_OP_TEX_STORAGE_2D = 42, // u32 context, u32 target, i32 levels, u32 internal format, i32 width,
                                // i32 height
    RND_OP_BIND_BUFFER = 43, // u32 context, u32 target, u32 buffer
    RND_OP_BUFFER_DATA = 44, // u32 context, u32 target, contents (the rest)
    RND_OP_VERTEX_ATTRIB_POINTER = 45, // u32 context, u32 index, i32 size, u32 type, u32 normalized,
                                       // i32 stride, u32 offset, client array (the rest)
    RND_OP_ENABLE_VERTEX_ATTRIB = 46, // u32 context, u32 index, u32 enabled
    RND_OP_DRAW_ELEMENTS_BASE_VERTEX = 47, // u32 context, u32 mode, i32 count, u32 type, i32 base vertex,
                                           // indices (the rest)
    RND_OP_USE_PROGRAM = 48, // u32 context, u32 program
    RND_OP_UNIFORM = 49, // u32 context, u32 program, text name, 4 x f32, i32
    RND_OP_UNIFORM_BLOCK = 50, // u32 context, text name, i32 selector, f32 values (the rest)
    RND_OP_GET_ERROR = 51, // u32 context; answered with u32 context, u32 GL error (0: none)
};

// Builds one message.
class RndWriter {
public:
    explicit RndWriter(uint32_t op)
    {
        u32(op);
        u32(0); // size, set by finish
    }
    RndWriter& u32(uint32_t v)
    {
        uint8_t b[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
        mBytes.insert(mBytes.end(), b, b + 4);
        return *this;
    }
    RndWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    RndWriter& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    RndWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    RndWriter& bytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), p, p + n);
        return *this;
    }
    RndWriter& text(std::string_view s)
    {
        u32(static_cast<uint32_t>(s.size() + 1));
        bytes(s.data(), s.size());
        mBytes.push_back(0);
        return *this;
    }
    // The finished message.
    std::vector<uint8_t> finish()
    {
        const uint32_t n = static_cast<uint32_t>(mBytes.size());
        for (int i = 0; i < 4; ++i)
            mBytes[4 + i] = uint8_t(n >> (8 * i));
        return std::move(mBytes);
    }

private:
    std::vector<uint8_t> mBytes;
};

// A glVertexAttribPointer message for a client-side array of two floats a
// vertex (no array buffer bound), as the simulated games and the tests draw.
inline std::vector<uint8_t> rndClientArray2f(uint32_t context, uint32_t index, const void* data, size_t bytes)
{
    constexpr uint32_t glFloat = 0x1406;
    return RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
        .u32(context)
        .u32(index)
        .i32(2)
        .u32(glFloat)
        .u32(0) // not normalised
        .i32(0) // packed
        .u32(0) // no offset: the array follows
        .bytes(data, bytes)
        .finish();
}

// A glTexImage2D message whose internal format is its format, as the
// simulated games and the tests upload.
inline std::vector<uint8_t> rndTexImage2D(uint32_t context, uint32_t target, int32_t level, uint32_t format,
    int32_t width, int32_t height, uint32_t type, const void* pixels, size_t bytes)
{
    return RndWriter(RND_OP_TEX_IMAGE_2D)
        .u32(context)
        .u32(target)
        .i32(level)
        .i32(static_cast<int32_t>(format))
        .i32(width)
        .i32(height)
        .u32(format)
        .u32(type)
        .bytes(pixels, bytes)
        .finish();
}

// Reads fields of one payload; every read is checked against its end, and a
// failed read leaves ok() false and yields zeros.
class RndReader {
public:
    RndReader(const void* data, size_t size)
        : mP(static_cast<const uint8_t*>(data))
        , mEnd(mP + size)
    {
    }
    uint32_t u32()
    {
        if (remaining() < 4) {
            mOk = false;
            mP = mEnd;
            return 0;
        }
        const uint32_t v
            = uint32_t(mP[0]) | uint32_t(mP[1]) << 8 | uint32_t(mP[2]) << 16 | uint32_t(mP[3]) << 24;
        mP += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32()
    {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | uint64_t { u32() } << 32;
    }
    // A text of at most maxBytes (zero included); it must end in its zero.
    std::string text(size_t maxBytes = 256)
    {
        const uint32_t n = u32();
        if (!mOk || n == 0 || n > maxBytes || n > remaining() || mP[n - 1] != 0) {
            mOk = false;
            mP = mEnd;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(mP), n - 1);
        mP += n;
        return s;
    }
    // The rest of the payload.
    const uint8_t* rest(size_t* n)
    {
        *n = remaining();
        const uint8_t* p = mP;
        mP = mEnd;
        return p;
    }
    size_t remaining() const { return static_cast<size_t>(mEnd - mP); }
    bool ok() const { return mOk; }

private:
    const uint8_t* mP;
    const uint8_t* mEnd;
    bool mOk = true;
};

// The header of a message at p (at least RND_HEADER_SIZE bytes).
inline void rndReadHeader(const void* p, uint32_t* op, uint32_t* size)
{
    RndReader r(p, RND_HEADER_SIZE);
    *op = r.u32();
    *size = r.u32();
}
