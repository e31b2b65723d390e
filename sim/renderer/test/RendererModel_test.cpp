// The renderer stand-in's GL model through the in-process feed: buffers,
// vertex attributes, programs and uniform blocks as the GrApi queries and the
// GL functions give them, draws refused for the data they lack, and the
// textured triangles of a frame drawn into the latest frame at its swap.
#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTex2D = 0x0DE1, kRgba = 0x1908, kUByte = 0x1401, kUShort = 0x1403, kFloat = 0x1406;
constexpr uint32_t kArrayBuf = 0x8892, kElementBuf = 0x8893, kTriangles = 4;

struct ModelFeed {
    ModelFeed()
        : lib("QV-Opengl-Native")
    {
        auto apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
        reset = reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset"));
        feedFn = reinterpret_cast<RendererTestFeedFn>(lib.resolve("rendererTestFeed"));
        endFn = reinterpret_cast<RendererTestFeedEndFn>(lib.resolve("rendererTestFeedEnd"));
        dropped = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestDropped"));
        setLimit = reinterpret_cast<RendererTestSetInt64Fn>(lib.resolve("rendererTestSetGuestMemoryLimit"));
        held = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestGuestMemory"));
        refused = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestOutOfMemory"));
        if (!apiInit || !reset || !feedFn || !endFn || !dropped || !setLimit || !held || !refused)
            return;
        reset();
        apiInit(&api, hooks, nullptr, &xlogGetFuncs());
        ready = api.init(nullptr, 0, 0, 8, 4, 1, "model_plus") == 0;
    }
    ~ModelFeed()
    {
        if (endFn)
            endFn();
    }
    int64_t feed(const std::vector<uint8_t>& m) { return feedFn(m.data(), static_cast<int64_t>(m.size())); }

    Xlib lib;
    GrApi api {};
    void* hooks[GR_IMAGE_HOOK_COUNT] = {};
    RendererTestResetFn reset = nullptr;
    RendererTestFeedFn feedFn = nullptr;
    RendererTestFeedEndFn endFn = nullptr;
    RendererTestCountFn dropped = nullptr;
    // The guest's memory: its limit (0: the default), the bytes held, the allocations refused.
    RendererTestSetInt64Fn setLimit = nullptr;
    RendererTestCountFn held = nullptr;
    RendererTestCountFn refused = nullptr;
    bool ready = false;
};

// The one context the feed's hooks saw last.
void* gModelContext = nullptr;
int gModelDraws = 0;
void modelCreate(void* ctx, int) { gModelContext = ctx; }
void modelDraw(void*, uint32_t, int32_t, uint32_t, const void*) { ++gModelDraws; }

std::vector<uint8_t> floats(std::initializer_list<float> v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

TEST(RendererModel, QueriesAnswerFromTheModel)
{
    ModelFeed f;
    ASSERT_TRUE(f.ready);
    f.hooks[GR_IMGD_CREATE_CONTEXT] = reinterpret_cast<void*>(&modelCreate);
    const uint16_t idx[] = { 0, 1, 2 };
    std::vector<std::vector<uint8_t>> script = {
        RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.model").finish(),
        RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(kArrayBuf).u32(7).finish(),
        RndWriter(RND_OP_BUFFER_DATA)
            .u32(1)
            .u32(kArrayBuf)
            .bytes(floats({ 1, 2, 3, 4, 5, 6 }).data(), 24)
            .finish(),
        RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
            .u32(1)
            .u32(0)
            .i32(2)
            .u32(kFloat)
            .u32(0)
            .i32(8)
            .u32(8)
            .finish(),
        RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish(),
        RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(kArrayBuf).u32(0).finish(),
        RndWriter(RND_OP_VERTEX_ATTRIB_POINTER)
            .u32(1)
            .u32(3)
            .i32(4)
            .u32(kUByte)
            .u32(1)
            .i32(0)
            .u32(0)
            .bytes(idx, sizeof idx)
            .finish(),
        RndWriter(RND_OP_USE_PROGRAM).u32(1).u32(5).finish(),
        RndWriter(RND_OP_UNIFORM)
            .u32(1)
            .u32(5)
            .text("s_texture")
            .f32(0.5f)
            .f32(1)
            .f32(2)
            .f32(3)
            .i32(4)
            .finish(),
        RndWriter(RND_OP_UNIFORM_BLOCK)
            .u32(1)
            .text("UnityPerDraw")
            .i32(2)
            .bytes(floats({ 9, 8 }).data(), 8)
            .finish(),
        RndWriter(RND_OP_ACTIVE_TEXTURE).u32(1).u32(0x84C0 + 3).finish(),
        RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(kTex2D).u32(11).finish(),
        RndWriter(RND_OP_TEX_STORAGE_2D).u32(1).u32(kTex2D).i32(3).u32(0x8058).i32(6).i32(3).finish(),
    };
    for (const auto& m : script)
        ASSERT_EQ(f.feed(m), 1);
    ASSERT_NE(gModelContext, nullptr);
    void* c = gModelContext;

    int32_t v = -1;
    f.api.grGetIntegerv(c, 0x8B8D, &v); // GL_CURRENT_PROGRAM
    EXPECT_EQ(v, 5);
    f.api.grGetIntegerv(c, 0x84E0, &v); // GL_ACTIVE_TEXTURE
    EXPECT_EQ(v, 0x84C0 + 3);
    f.api.grGetTextureBinding(c, 0x8069, &v, 3);
    EXPECT_EQ(v, 11);

    // Attribute 0 lives in buffer 7 at offset 8; attribute 3 in a client array.
    void* p = nullptr;
    f.api.grGetVertexAttribPointerv(c, 0, 0x8645, &p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 8u);
    f.api.grGetVertexAttribiv(c, 0, 0x889F, &v);
    EXPECT_EQ(v, 7);
    f.api.grGetBufferData(c, 7, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<float*>(p)[2], 3.0f);
    int64_t bytes = -1;
    f.api.grGetDataSize(c, 0x8764, 7, &bytes);
    EXPECT_EQ(bytes, 24);
    f.api.grGetDataSize(c, 0x8645, 3, &bytes);
    EXPECT_EQ(bytes, 6);
    f.api.grGetDataSize(c, 0x8645, 0, &bytes);
    EXPECT_EQ(bytes, 0) << "a buffer-held attribute has no client array";
    f.api.grGetVertexAttribiv(c, 3, 0x886A, &v);
    EXPECT_EQ(v, 1);
    f.api.grGetVertexAttribiv(c, 3, 0x8622, &v);
    EXPECT_EQ(v, 0) << "attribute 3 was never enabled";
    f.api.grGetVertexAttribiv(c, 99, 0x8623, &v);
    EXPECT_EQ(v, 0) << "an attribute past the last reads as nothing";

    f.api.grGetUniformBlockData(c, 0x8A28, "UnityPerDraw", 2, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<float*>(p)[1], 8.0f);
    f.api.grGetUniformBlockData(c, 0x8A28, "UnityPerDraw", 1, &p);
    EXPECT_EQ(p, nullptr) << "another selector is another block";
}

TEST(RendererModel, DrawsWithoutTheirIndicesAreRefused)
{
    ModelFeed f;
    ASSERT_TRUE(f.ready);
    f.hooks[GR_IMGD_DRAW_ELEMENTS] = reinterpret_cast<void*>(&modelDraw);
    gModelDraws = 0;
    const uint16_t idx[] = { 0, 1, 2 };
    ASSERT_EQ(f.feed(RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.model").finish()), 1);
    const int64_t before = f.dropped();
    // Client indices: 3 are given, 4 asked for.
    f.feed(RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(4).u32(kUShort).bytes(idx, 6).finish());
    EXPECT_EQ(f.dropped(), before + 1);
    f.feed(RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(3).u32(kUShort).bytes(idx, 6).finish());
    EXPECT_EQ(gModelDraws, 1);
    // An element buffer of 6 bytes: offset 2 leaves room for 2 indices only.
    f.feed(RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(kElementBuf).u32(4).finish());
    f.feed(RndWriter(RND_OP_BUFFER_DATA).u32(1).u32(kElementBuf).bytes(idx, 6).finish());
    f.feed(RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(3).u32(kUShort).u32(2).finish());
    f.feed(
        RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(2).u32(kUShort).u32(0xFFFFFFFF).finish());
    EXPECT_EQ(f.dropped(), before + 3);
    f.feed(RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(2).u32(kUShort).u32(2).finish());
    EXPECT_EQ(gModelDraws, 2);
    // Attribute indices past the last and a cut-off message.
    f.feed(RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(16).u32(1).finish());
    EXPECT_EQ(f.dropped(), before + 4);
    auto cut = RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish();
    EXPECT_EQ(f.feedFn(cut.data(), 10), -1);
}

TEST(RendererModel, ASwapDrawsTheFramesTexturedTriangles)
{
    ModelFeed f; // display 8 x 4
    ASSERT_TRUE(f.ready);
    // A 2 x 1 texture, red then green, on a quad over the right half.
    const uint8_t texels[] = { 255, 0, 0, 255, 0, 255, 0, 255 };
    const auto pos = floats({ 0, 1, 1, 1, 0, -1, 1, -1 });
    const auto uv = floats({ 0, 0, 1, 0, 0, 1, 1, 1 });
    const uint8_t idx[] = { 0, 1, 2, 2, 1, 3 };
    for (const auto& m : {
             RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.model").finish(),
             RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(kTex2D).u32(1).finish(),
             rndTexImage2D(1, kTex2D, 0, kRgba, 2, 1, kUByte, texels, sizeof texels),
             rndClientArray2f(1, 0, pos.data(), pos.size()),
             rndClientArray2f(1, 1, uv.data(), uv.size()),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish(),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(1).u32(1).finish(),
             RndWriter(RND_OP_DRAW_ELEMENTS).u32(1).u32(kTriangles).i32(6).u32(kUByte).bytes(idx, 6).finish(),
             RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish(),
         })
        ASSERT_EQ(f.feed(m), 1);
    std::vector<uint8_t> frame(8 * 4 * 4);
    GrFrameInfo info;
    ASSERT_EQ(f.api.copyLatestFrame(frame.data(), int64_t(frame.size()), &info), 0);
    ASSERT_EQ(info.width, 8);
    ASSERT_EQ(info.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = &frame[size_t(y * 8 + x) * 4];
            const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            const uint32_t want = x < 4 ? 0x000000 : x < 6 ? 0xFF0000 : 0x00FF00;
            EXPECT_EQ(rgb, want) << x << "," << y;
        }
}

// The guest's GL objects share a budget, as a driver's memory: storage,
// images, buffers and client arrays past it change nothing and make
// GL_OUT_OF_MEMORY (the log tells); a deleted texture and an ended context
// give their bytes back.
TEST(RendererModel, TheGuestsObjectsStayWithinTheirMemory)
{
    ModelFeed f;
    ASSERT_TRUE(f.ready);
    // Objects of other streams of this process count too.
    const int64_t empty = f.held();
    f.setLimit(empty + (3 << 20));
    auto storage = [](uint32_t texture, int32_t side) {
        auto m = RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(kTex2D).u32(texture).finish();
        const auto s = RndWriter(RND_OP_TEX_STORAGE_2D)
                           .u32(1)
                           .u32(kTex2D)
                           .i32(1)
                           .u32(0x8058)
                           .i32(side)
                           .i32(side)
                           .finish();
        m.insert(m.end(), s.begin(), s.end());
        return m;
    };
    ASSERT_EQ(f.feed(RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.big").finish()), 1);
    const int64_t context = f.held() - empty;
    EXPECT_GT(context, 0);
    // Two 1 MiB textures fit; the third, a 1 MiB image and a 2 MiB buffer do not.
    EXPECT_EQ(f.feed(storage(1, 512)), 2);
    EXPECT_EQ(f.feed(storage(2, 512)), 2);
    EXPECT_EQ(f.feed(RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(kArrayBuf).u32(9).finish()), 1);
    const int64_t two = f.held();
    EXPECT_GE(two - empty - context, 2 << 20);
    EXPECT_EQ(f.feed(storage(3, 512)), 2);
    EXPECT_EQ(f.feed(rndTexImage2D(1, kTex2D, 0, kRgba, 512, 512, kUByte, nullptr, 0)), 1);
    const std::vector<uint8_t> big(2 << 20, 7);
    EXPECT_EQ(
        f.feed(RndWriter(RND_OP_BUFFER_DATA).u32(1).u32(kArrayBuf).bytes(big.data(), big.size()).finish()),
        1);
    EXPECT_EQ(f.held(), two);
    EXPECT_EQ(f.refused(), 3);
    EXPECT_EQ(f.dropped(), 0); // well-formed calls, failed as GL fails them
    // A deleted texture makes room; an ended context gives back all.
    EXPECT_EQ(f.feed(RndWriter(RND_OP_DELETE_TEXTURE).u32(1).u32(1).finish()), 1);
    EXPECT_LT(f.held(), two - (1 << 20));
    EXPECT_EQ(f.feed(storage(3, 512)), 2);
    EXPECT_EQ(f.refused(), 3);
    f.endFn();
    EXPECT_EQ(f.held(), empty);
    f.setLimit(0);
}

// What the stand-in keeps for a guest besides object storage counts too:
// the triangles a context draws until its swap, names of buffers and
// programs' uniforms. Past the budget they are refused with GL_OUT_OF_MEMORY
// and the held bytes stay within it; a stream holds at most 64 contexts.
TEST(RendererModel, EverythingKeptForAGuestIsCharged)
{
    ModelFeed f;
    ASSERT_TRUE(f.ready);
    const int64_t empty = f.held();
    // Context 1 draws a triangle list of 100,002 indices, all vertex 0.
    const auto pos = floats({ 0, 0 });
    const std::vector<uint16_t> zeros(100002, 0);
    const auto draw = RndWriter(RND_OP_DRAW_ELEMENTS)
                          .u32(1)
                          .u32(kTriangles)
                          .i32(int32_t(zeros.size()))
                          .u32(kUShort)
                          .bytes(zeros.data(), zeros.size() * 2)
                          .finish();
    for (const auto& m : {
             RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(1).text("com.example.draws").finish(),
             rndClientArray2f(1, 0, pos.data(), pos.size()),
             rndClientArray2f(1, 1, pos.data(), pos.size()),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish(),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(1).u32(1).finish(),
         })
        ASSERT_EQ(f.feed(m), 1);
    const int64_t ready = f.held();
    ASSERT_EQ(f.feed(draw), 1);
    EXPECT_GE(f.held() - ready, 33334 * 52) << "the draw's triangles are held until the swap";
    ASSERT_EQ(f.feed(RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish()), 1);
    EXPECT_EQ(f.held(), ready) << "the swap gives them back";

    // Within a budget of 64 KiB more, each kind stops where the budget ends.
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>(uint32_t)> message;
    } kinds[] = {
        { "a frame's triangles", [&](uint32_t) { return draw; } },
        { "buffer names",
            [](uint32_t i) {
                return RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(kArrayBuf).u32(i + 1).finish();
            } },
        { "uniforms of programs",
            [](uint32_t i) {
                return RndWriter(RND_OP_UNIFORM)
                    .u32(1)
                    .u32(i + 1)
                    .text("u_transform")
                    .f32(1)
                    .f32(0)
                    .f32(0)
                    .f32(1)
                    .i32(0)
                    .finish();
            } },
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        const int64_t start = f.held(), limit = start + (64 << 10);
        const int64_t before = f.refused();
        f.setLimit(limit);
        for (uint32_t i = 0; i < 2000 && f.refused() == before; ++i)
            ASSERT_EQ(f.feed(k.message(i)), 1);
        EXPECT_GT(f.refused(), before);
        EXPECT_GT(f.held(), start);
        EXPECT_LE(f.held(), limit);
        f.setLimit(0);
    }

    // A stream's 65th context is refused: a call that names it is dropped.
    for (uint32_t id = 2; id <= 65; ++id)
        ASSERT_EQ(
            f.feed(RndWriter(RND_OP_CREATE_CONTEXT).u32(id).u32(1).text("com.example.many").finish()), 1);
    const int64_t many = f.held();
    const int64_t dropped = f.dropped();
    EXPECT_EQ(f.feed(RndWriter(RND_OP_SWAP_BUFFERS).u32(64).finish()), 1);
    EXPECT_EQ(f.dropped(), dropped);
    EXPECT_EQ(f.feed(RndWriter(RND_OP_SWAP_BUFFERS).u32(65).finish()), 1);
    EXPECT_EQ(f.dropped(), dropped + 1);
    EXPECT_EQ(f.held(), many);
    f.endFn();
    EXPECT_EQ(f.held(), empty);
}

} // namespace
