// The renderer stand-in: the stream format byte by byte, what it makes of
// well-formed and malformed streams (through an in-memory stream), the hook
// tables it drives, and frames from the simulated guest through the graphics
// pipe to the latest-frame slot.
#include "gr/Gr.h"
#include "hst/Hst.h"
#include "renderer/HstSocketHost.h"
#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestPipe.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// ---- the library -------------------------------------------------------------------

struct RendererLib {
    RendererLib()
        : lib("QV-Opengl-Native")
    {
        apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
        reset = reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset"));
        setAccept = reinterpret_cast<RendererTestSetIntFn>(lib.resolve("rendererTestSetAcceptResult"));
        messages = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestMessages"));
        dropped = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestDropped"));
        streams = reinterpret_cast<RendererTestCountFn>(lib.resolve("rendererTestStreams"));
    }
    // Fills table with the renderer's entries and initialises it.
    void start(GrApi* table, void** imageHooks, void** textureHooks)
    {
        ASSERT_TRUE(apiInit && reset);
        reset();
        apiInit(table, imageHooks, textureHooks, &xlogGetFuncs());
        ASSERT_EQ(table->init(nullptr, 0, 0, 640, 360, 1, "test_plus"), 0);
    }
    Xlib lib;
    GrApiInitFn apiInit = nullptr;
    RendererTestResetFn reset = nullptr;
    RendererTestSetIntFn setAccept = nullptr;
    RendererTestCountFn messages = nullptr;
    RendererTestCountFn dropped = nullptr;
    RendererTestCountFn streams = nullptr;
};

// A stream that serves a fixed input and keeps what the renderer writes.
class MemoryStream : public HstSocketHost {
public:
    explicit MemoryStream(std::vector<uint8_t> input)
        : HstSocketHost(nullptr)
        , mIn(std::move(input))
    {
    }
    ~MemoryStream() = default;

    int recv(int len, const void** out) override
    {
        if (int rc = peek(len, out))
            return rc;
        mOff += static_cast<size_t>(len);
        return 0;
    }
    int peek(int len, const void** out) override
    {
        if (len < 0 || mIn.size() - mOff < static_cast<size_t>(len))
            return 104; // the end of the input is the end of the stream
        *out = mIn.data() + mOff;
        return 0;
    }
    int peekTimed(int len, const void** out, int64_t) override { return peek(len, out); }
    int allocCopy(const void* data, int len) override
    {
        std::memcpy(alloc(len), data, static_cast<size_t>(len));
        return 0;
    }
    int recvCopy(void* dst, int len) override
    {
        const void* p;
        if (int rc = recv(len, &p))
            return rc;
        std::memcpy(dst, p, static_cast<size_t>(len));
        return 0;
    }
    int flush() override { return 0; }
    void* alloc(int len) override
    {
        mOut.resize(mOut.size() + static_cast<size_t>(len));
        return mOut.data() + mOut.size() - len;
    }
    int close() override
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
        mCond.notify_all();
        return 0;
    }
    void releaseRecvBuffer() override { }
    void releaseSendBuffer() override { }
    int handshake() override { return 0; }
    const char* getInfo() override { return "memory (pid 1, tid 1) 1"; }
    int getStats(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

    bool waitClosed()
    {
        std::unique_lock lock(mMutex);
        return mCond.wait_for(lock, SIMGUEST_WAIT, [&] { return mClosed; });
    }
    // Bytes of the input the renderer consumed; what it wrote.
    size_t consumed() const { return mOff; }
    const std::vector<uint8_t>& output() const { return mOut; }

private:
    std::vector<uint8_t> mIn;
    size_t mOff = 0;
    std::vector<uint8_t> mOut;
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mClosed = false;
};

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs input through a stream the renderer takes; the renderer's answers.
std::vector<uint8_t> runStream(GrApi& api, std::vector<uint8_t> input, size_t* consumed = nullptr)
{
    MemoryStream stream(std::move(input));
    EXPECT_EQ(api.acceptStream(&stream), 0);
    EXPECT_TRUE(stream.waitClosed());
    if (consumed)
        *consumed = stream.consumed();
    return stream.output();
}

std::vector<uint8_t> syncMessage(uint32_t token) { return RndWriter(RND_OP_SYNC).u32(token).finish(); }

// ---- the format ------------------------------------------------------------------------

TEST(RendererStream, MessagesByteByByte)
{
    const std::vector<uint8_t> sync = syncMessage(7);
    const std::vector<uint8_t> expectedSync = {
        0x02, 0x00, 0x00, 0x00, // op SYNC
        0x0C, 0x00, 0x00, 0x00, // size 12
        0x07, 0x00, 0x00, 0x00, // token
    };
    EXPECT_EQ(sync, expectedSync);

    const std::vector<uint8_t> context = RndWriter(RND_OP_CREATE_CONTEXT).u32(3).i32(-2).text("ab").finish();
    const std::vector<uint8_t> expectedContext = {
        0x20, 0x00, 0x00, 0x00, // op CREATE_CONTEXT
        0x17, 0x00, 0x00, 0x00, // size 23
        0x03, 0x00, 0x00, 0x00, // context
        0xFE, 0xFF, 0xFF, 0xFF, // mode -2
        0x03, 0x00, 0x00, 0x00, // text length, zero included
        'a', 'b', 0x00, // text
    };
    EXPECT_EQ(context, expectedContext);

    const std::vector<uint8_t> frame = SimguestPipe::frameMessage(1, 1, { 1, 2, 3, 4 });
    const std::vector<uint8_t> expectedFrame = {
        0x10, 0x00, 0x00, 0x00, // op FRAME
        0x18, 0x00, 0x00, 0x00, // size 24
        0x01, 0x00, 0x00, 0x00, // width
        0x01, 0x00, 0x00, 0x00, // height
        0x01, 0x00, 0x00, 0x00, // format RGBA8888
        0x01, 0x02, 0x03, 0x04, // one pixel
    };
    EXPECT_EQ(frame, expectedFrame);

    // Every truncated payload of the context message fails to read cleanly.
    for (size_t n = 0; n < context.size() - RND_HEADER_SIZE; ++n) {
        RndReader r(context.data() + RND_HEADER_SIZE, n);
        r.u32();
        r.i32();
        const std::string text = r.text();
        EXPECT_FALSE(r.ok()) << n;
        EXPECT_TRUE(text.empty());
    }
    RndReader whole(context.data() + RND_HEADER_SIZE, context.size() - RND_HEADER_SIZE);
    EXPECT_EQ(whole.u32(), 3u);
    EXPECT_EQ(whole.i32(), -2);
    EXPECT_EQ(whole.text(), "ab");
    EXPECT_TRUE(whole.ok());
    // A text without its zero, or longer than allowed, is refused.
    const std::vector<uint8_t> noZero = { 2, 0, 0, 0, 'a', 'b' };
    RndReader r1(noZero.data(), noZero.size());
    r1.text();
    EXPECT_FALSE(r1.ok());
    const std::vector<uint8_t> tooLong = RndWriter(RND_OP_ECHO).text(std::string(300, 'x')).finish();
    RndReader r2(tooLong.data() + RND_HEADER_SIZE, tooLong.size() - RND_HEADER_SIZE);
    r2.text();
    EXPECT_FALSE(r2.ok());
}

// ---- frames ------------------------------------------------------------------------------

struct FrameSinkLog {
    std::mutex mutex;
    std::vector<uint8_t> pixels;
    uint32_t frameIndex = 0;
    int calls = 0;
    // The first delivery's: the capture's clock may deliver the picture
    // again (into later slots) before a test looks.
    std::vector<uint8_t> firstPixels;
    uint32_t firstFrameIndex = 0;
    std::atomic<uint64_t> listened { 0 };
};
FrameSinkLog gSink;

int frameSink(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    std::lock_guard lock(gSink.mutex);
    const auto* p = static_cast<const uint8_t*>(pixels);
    gSink.pixels.assign(p, p + bytes);
    gSink.frameIndex = frameIndex;
    if (gSink.calls == 0) {
        gSink.firstPixels = gSink.pixels;
        gSink.firstFrameIndex = frameIndex;
    }
    gSink.calls += static_cast<int>(repeatCount);
    return 0;
}

void frameListener(void* context, uint64_t index) { static_cast<FrameSinkLog*>(context)->listened = index; }

TEST(RendererFrames, LatestFrameListenerAndCapture)
{
    {
        std::lock_guard lock(gSink.mutex);
        gSink.calls = 0;
        gSink.listened = 0;
    }
    RendererLib r;
    GrApi api {};
    void* imageHooks[GR_IMAGE_HOOK_COUNT] = {};
    imageHooks[GR_IMGD_FRAME_SINK] = reinterpret_cast<void*>(&frameSink);
    r.start(&api, imageHooks, nullptr);

    GrFrameInfo info;
    uint8_t none[4];
    EXPECT_EQ(api.copyLatestFrame(none, sizeof(none), &info), 61) << "no frame yet";

    api.setFrameListener(&frameListener, &gSink);
    api.setCapture(true, 30, 4, 2, 2, 1);
    // A 4 x 2 frame whose pixels are numbered 0 to 7.
    std::vector<uint8_t> pixels;
    for (uint8_t i = 0; i < 8; ++i)
        pixels.insert(pixels.end(), { i, i, i, 255 });
    const auto answer = runStream(api, join({ SimguestPipe::frameMessage(4, 2, pixels), syncMessage(9) }));

    // SYNC: token, messages of the stream, frames of the renderer.
    const auto expected = RndWriter(RND_OP_SYNC).u32(9).u32(2).u64(1).finish();
    EXPECT_EQ(answer, expected);
    std::vector<uint8_t> latest(pixels.size());
    EXPECT_EQ(api.copyLatestFrame(latest.data(), 4, &info), 27) << "too small";
    EXPECT_EQ(info.width, 4);
    ASSERT_EQ(api.copyLatestFrame(latest.data(), static_cast<int64_t>(latest.size()), &info), 0);
    EXPECT_EQ(latest, pixels);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.format, GR_FRAME_RGBA8888);
    EXPECT_EQ(info.frameIndex, 1u);
    EXPECT_EQ(gSink.listened.load(), 1u);
    {
        // Captured at 2 x 1: pixels 0 and 2 of the top row.
        std::lock_guard lock(gSink.mutex);
        const std::vector<uint8_t> scaled = { 0, 0, 0, 255, 2, 2, 2, 255 };
        EXPECT_EQ(gSink.firstPixels, scaled);
        EXPECT_EQ(gSink.firstFrameIndex, 1u);
        // Later slots may have taken the picture again by now (a slow
        // machine), but it stays for three slots at most.
        EXPECT_GE(gSink.calls, 1);
        EXPECT_LE(gSink.calls, 3);
    }
    // Capture off (the picture's remaining slots go first): frames no
    // longer reach the sink.
    api.setCapture(false, 0, 0, 0, 0, 0);
    int callsAtOff;
    {
        std::lock_guard lock(gSink.mutex);
        callsAtOff = gSink.calls;
    }
    runStream(api, SimguestPipe::frameMessage(4, 2, pixels));
    std::lock_guard lock(gSink.mutex);
    EXPECT_EQ(gSink.calls, callsAtOff);
}

// The guest sends a frame only when its screen changes: the picture before
// fills the capture's slots until the next one comes.
TEST(RendererFrames, APictureFillsTheCaptureSlotsUntilTheNextOne)
{
    RendererLib r;
    GrApi api {};
    void* imageHooks[GR_IMAGE_HOOK_COUNT] = {};
    imageHooks[GR_IMGD_FRAME_SINK] = reinterpret_cast<void*>(&frameSink);
    r.start(&api, imageHooks, nullptr);
    {
        std::lock_guard lock(gSink.mutex);
        gSink.calls = 0;
    }
    api.setCapture(true, 30, 4, 2, 4, 2);
    const std::vector<uint8_t> first(4 * 2 * 4, 1), second(4 * 2 * 4, 2);
    runStream(api, SimguestPipe::frameMessage(4, 2, first));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the first picture stays on the screen
    runStream(api, SimguestPipe::frameMessage(4, 2, second));
    {
        std::lock_guard lock(gSink.mutex);
        // 200 ms at 30 a second: at least six slots of the first picture, then the second.
        EXPECT_GE(gSink.calls, 7);
        EXPECT_EQ(gSink.pixels, second);
        gSink.calls = 0;
    }
    // The second picture stays until the capture ends and fills its slots then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    api.setCapture(false, 0, 0, 0, 0, 0);
    std::lock_guard lock(gSink.mutex);
    EXPECT_GE(gSink.calls, 5);
    EXPECT_EQ(gSink.pixels, second);
}

// The capture fills its 30 slots a second whatever rate the recording asks
// for, so a recording is as long as the time it ran: a guest drawing 60
// frames a second fills 30 of them (and drops the rest), frameIndex counts
// the slots handed over with their repeats.
TEST(RendererFrames, TheCaptureFillsThirtySlotsASecondAtEveryRate)
{
    RendererLib r;
    GrApi api {};
    void* imageHooks[GR_IMAGE_HOOK_COUNT] = {};
    imageHooks[GR_IMGD_FRAME_SINK] = reinterpret_cast<void*>(&frameSink);
    r.start(&api, imageHooks, nullptr);
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (const int rate : { 15, 30, 60 }) {
        SCOPED_TRACE(rate);
        {
            std::lock_guard lock(gSink.mutex);
            gSink.calls = 0;
            gSink.frameIndex = 0;
        }
        const auto onBefore = Clock::now();
        api.setCapture(true, rate, 4, 2, 4, 2);
        const auto onAfter = Clock::now();
        // 30 frames at the guest's 60 a second: half a second.
        for (uint8_t i = 0; i < 30; ++i) {
            runStream(api, SimguestPipe::frameMessage(4, 2, std::vector<uint8_t>(4 * 2 * 4, i)));
            std::this_thread::sleep_until(onAfter + std::chrono::microseconds(16667) * (i + 1));
        }
        // The last picture stays on the screen while the slot after its own
        // begins (three slots from when it was shown, however late that was),
        // so that it fills a slot of its own at the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto offBefore = Clock::now();
        api.setCapture(false, 0, 0, 0, 0, 0);
        const auto offAfter = Clock::now();
        std::lock_guard lock(gSink.mutex);
        // The slots of the time the capture ran, give or take the calls' own.
        EXPECT_GE(gSink.calls, int(seconds(offBefore - onAfter) * 30) - 1);
        EXPECT_LE(gSink.calls, int(seconds(offAfter - onBefore) * 30) + 1);
        EXPECT_EQ(gSink.frameIndex, uint32_t(gSink.calls));
        EXPECT_EQ(gSink.pixels, std::vector<uint8_t>(4 * 2 * 4, 29)) << "the last picture ends it";
    }
}

// The screen as the capture starts is its first picture, without waiting
// for the guest's next frame.
TEST(RendererFrames, TheCaptureStartsWithThePictureOnTheScreen)
{
    RendererLib r;
    GrApi api {};
    void* imageHooks[GR_IMAGE_HOOK_COUNT] = {};
    imageHooks[GR_IMGD_FRAME_SINK] = reinterpret_cast<void*>(&frameSink);
    r.start(&api, imageHooks, nullptr);
    const std::vector<uint8_t> shown(4 * 2 * 4, 7);
    runStream(api, SimguestPipe::frameMessage(4, 2, shown));
    {
        std::lock_guard lock(gSink.mutex);
        gSink.calls = 0;
    }
    api.setCapture(true, 30, 4, 2, 2, 1);
    {
        std::lock_guard lock(gSink.mutex);
        EXPECT_EQ(gSink.calls, 1);
        EXPECT_EQ(gSink.pixels, std::vector<uint8_t>(2 * 1 * 4, 7));
    }
    api.setCapture(false, 0, 0, 0, 0, 0);
}

TEST(RendererFrames, MalformedMessages)
{
    RendererLib r;
    GrApi api {};
    r.start(&api, nullptr, nullptr);
    std::vector<uint8_t> header = RndWriter(RND_OP_FRAME).finish();
    auto withSize = [](uint32_t op, uint32_t size) {
        RndWriter w(op);
        auto m = w.finish();
        for (int i = 0; i < 4; ++i)
            m[4 + i] = uint8_t(size >> (8 * i));
        return m;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> message;
        bool streamGoesOn; // the SYNC after it is answered
        bool dropped = true; // counted as a malformed message
    } cases[] = {
        { "size below the header", withSize(RND_OP_ECHO, 4), false },
        { "size above the limit", withSize(RND_OP_ECHO, RND_MAX_MESSAGE + 1), false },
        // Waits for bytes that never come: the stream's end ends it.
        { "size past the input", withSize(RND_OP_ECHO, 1000), false, false },
        { "frame short of its pixels", RndWriter(RND_OP_FRAME).u32(2).u32(2).u32(1).u32(0).finish(), true },
        { "frame of width 0", RndWriter(RND_OP_FRAME).u32(0).u32(2).u32(1).finish(), true },
        { "frame of another format", RndWriter(RND_OP_FRAME).u32(1).u32(1).u32(2).u32(0).finish(), true },
        { "frame too wide", RndWriter(RND_OP_FRAME).u32(5000).u32(1).u32(1).finish(), true },
        { "frame without fields", header, true },
        { "context without its text's zero",
            RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).u32(3).bytes("abc", 3).finish(), true },
        { "context text past the message", RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).u32(99).finish(),
            true },
        { "unknown context", RndWriter(RND_OP_SWAP_BUFFERS).u32(77).finish(), true },
        { "texture larger than its pixels",
            RndWriter(RND_OP_TEX_IMAGE_2D)
                .u32(1)
                .u32(0x0DE1)
                .i32(0)
                .i32(0x1908)
                .i32(2)
                .i32(2)
                .u32(0x1908)
                .u32(0x1401)
                .u32(0)
                .finish(),
            true },
        { "unknown op", RndWriter(99).u32(1).finish(), true },
        { "sync without its token", RndWriter(RND_OP_SYNC).finish(), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t droppedBefore = r.dropped();
        const auto create = RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(0).text("pkg").finish();
        size_t consumed = 0;
        const auto answer = runStream(api, join({ create, c.message, syncMessage(5) }), &consumed);
        EXPECT_EQ(r.dropped(), droppedBefore + (c.dropped ? 1 : 0));
        if (c.streamGoesOn) {
            ASSERT_EQ(answer.size(), 24u);
            EXPECT_EQ(answer[8], 5) << "the SYNC after it is answered";
        } else {
            EXPECT_TRUE(answer.empty());
        }
    }
    // Each stream's thread ends after its close.
    const auto deadline = std::chrono::steady_clock::now() + SIMGUEST_WAIT;
    while (r.streams() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(r.streams(), 0);
}

// ---- the GL model and the hook tables ----------------------------------------------------------

struct HookLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    const GrGlFunctions* gl = nullptr;
    GrApi* api = nullptr;
    void add(std::string s)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
};
HookLog gHooks;

void imgdSetGl(const GrGlFunctions* f)
{
    gHooks.gl = f;
    gHooks.add("imgd gl");
}
void imgdCreate(void* ctx, int mode)
{
    const char* package = gHooks.api->grGetContextPackage(ctx);
    gHooks.add("imgd create " + std::to_string(mode) + " " + (package ? package : "(none)"));
}
void imgdTexImage(void*, uint32_t target, int32_t level, int32_t, int32_t w, int32_t h, int32_t,
    uint32_t format, uint32_t type, const void* pixels)
{
    // The hook reads the texture back through the renderer's GL functions.
    int32_t width = 0;
    gHooks.gl->getTexLevelParameteriv(target, level, 0x1000, &width);
    std::vector<uint8_t> back(size_t(w) * size_t(h) * 4, 0xEE);
    gHooks.gl->getTexImage(target, level, format, type, back.data());
    const bool same = pixels && std::memcmp(back.data(), pixels, back.size()) == 0;
    gHooks.add("imgd tex " + std::to_string(w) + "x" + std::to_string(h) + " width " + std::to_string(width)
        + (same ? " read back" : " differs"));
}
void imgdDrawElements(void*, uint32_t mode, int32_t count, uint32_t type, const void* indices)
{
    gHooks.add("imgd draw elements " + std::to_string(mode) + " " + std::to_string(count) + " "
        + std::to_string(type) + (indices ? " indices" : ""));
}
void imgdDrawArrays(void*, uint32_t mode, int32_t first, int32_t count)
{
    gHooks.add("imgd draw arrays " + std::to_string(mode) + " " + std::to_string(first) + " "
        + std::to_string(count));
}
void imgdFrameEnd(void* ctx)
{
    int32_t bound = 0;
    gHooks.api->grGetBoundTexture2D(ctx, &bound);
    gHooks.add("imgd frame end, texture " + std::to_string(bound));
}
void imgdDestroyed(void*) { gHooks.add("imgd destroyed"); }
void tmapCreate(void*) { gHooks.add("tmap create"); }
void tmapTexImage(
    void*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void*)
{
    gHooks.add("tmap tex");
}
void tmapBind(void*, uint32_t target, uint32_t texture)
{
    gHooks.add("tmap bind " + std::to_string(target) + " " + std::to_string(texture));
}
void tmapDelete(void*, uint32_t texture) { gHooks.add("tmap delete " + std::to_string(texture)); }
void tmapFrame(void*) { gHooks.add("tmap frame"); }
void tmapDestroyed(void*) { gHooks.add("tmap destroyed"); }

TEST(RendererGl, CallsReachTheHookTables)
{
    RendererLib r;
    GrApi api {};
    gHooks.api = &api;
    void* img[GR_IMAGE_HOOK_COUNT] = {};
    void* tex[GR_TEXTURE_HOOK_COUNT] = {};
    img[GR_IMGD_SET_GL_FUNCTIONS] = reinterpret_cast<void*>(&imgdSetGl);
    img[GR_IMGD_CREATE_CONTEXT] = reinterpret_cast<void*>(&imgdCreate);
    img[GR_IMGD_TEX_IMAGE_2D] = reinterpret_cast<void*>(&imgdTexImage);
    img[GR_IMGD_DRAW_ELEMENTS] = reinterpret_cast<void*>(&imgdDrawElements);
    img[GR_IMGD_DRAW_ARRAYS] = reinterpret_cast<void*>(&imgdDrawArrays);
    img[GR_IMGD_FRAME_END] = reinterpret_cast<void*>(&imgdFrameEnd);
    img[GR_IMGD_CONTEXT_DESTROYED] = reinterpret_cast<void*>(&imgdDestroyed);
    tex[GR_TMAP_CREATE_CONTEXT] = reinterpret_cast<void*>(&tmapCreate);
    tex[GR_TMAP_TEX_IMAGE_2D] = reinterpret_cast<void*>(&tmapTexImage);
    tex[GR_TMAP_BIND_TEXTURE] = reinterpret_cast<void*>(&tmapBind);
    tex[GR_TMAP_DELETE_TEXTURE] = reinterpret_cast<void*>(&tmapDelete);
    tex[GR_TMAP_FRAME] = reinterpret_cast<void*>(&tmapFrame);
    tex[GR_TMAP_CONTEXT_DESTROYED] = reinterpret_cast<void*>(&tmapDestroyed);
    r.start(&api, img, tex);
    ASSERT_NE(gHooks.gl, nullptr) << "the GL functions are handed over at init";

    const std::vector<uint8_t> texels = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    const uint16_t indices[] = { 0, 1, 2, 2, 1, 3 };
    runStream(api,
        join({
            RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(2).text("com.example.game").finish(),
            RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(5).finish(),
            rndTexImage2D(1, 0x0DE1, 0, 0x1908, 2, 2, 0x1401, texels.data(), texels.size()),
            RndWriter(RND_OP_DRAW_ELEMENTS)
                .u32(1)
                .u32(4)
                .i32(6)
                .u32(0x1403)
                .bytes(indices, sizeof(indices))
                .finish(),
            RndWriter(RND_OP_DRAW_ARRAYS).u32(1).u32(5).i32(0).i32(4).finish(),
            RndWriter(RND_OP_SWAP_BUFFERS).u32(1).finish(),
            RndWriter(RND_OP_DELETE_TEXTURE).u32(1).u32(5).finish(),
            RndWriter(RND_OP_DESTROY_CONTEXT).u32(1).finish(),
        }));
    const std::vector<std::string> expected = {
        "imgd gl",
        "imgd create 2 com.example.game",
        "tmap create",
        "tmap bind 3553 5",
        "imgd tex 2x2 width 2 read back",
        "tmap tex",
        "imgd draw elements 4 6 5123 indices",
        "imgd draw arrays 5 0 4",
        "imgd frame end, texture 5",
        "tmap frame",
        "tmap delete 5",
        "imgd destroyed",
        "tmap destroyed",
    };
    std::lock_guard lock(gHooks.mutex);
    EXPECT_EQ(gHooks.calls, expected);
}

// ---- through the graphics pipe -------------------------------------------------------------

TEST(RendererOnThePipe, TheGuestsHomeScreenBecomesTheLatestFrame)
{
    for (bool hpp : { false, true }) {
        SCOPED_TRACE(hpp);
        RendererLib r;
        GrApi* api = grGetApi();
        r.start(api, nullptr, nullptr);
        {
            VmmgrMachineSim machine;
            Simguest guest(machine.engine());
            SimguestPipe::Options options;
            options.homeScreen = true;
            options.homeScreenHpp = hpp;
            options.width = 320;
            options.height = 180;
            guest.addDriver<SimguestPipe>(options);
            hstLibInit(machine);
            machine.start();
            ASSERT_TRUE(guest.waitBooted());
            auto shown = guest.journal().waitFor("pipe", "home-screen", SIMGUEST_WAIT);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->value, 1) << "the renderer's first frame";
            GrFrameInfo info;
            std::vector<uint8_t> frame(320 * 180 * 4);
            ASSERT_EQ(api->copyLatestFrame(frame.data(), static_cast<int64_t>(frame.size()), &info), 0);
            EXPECT_EQ(info.width, 320);
            EXPECT_EQ(info.height, 180);
            EXPECT_TRUE(frame == SimguestPipe::homeScreenPixels(320, 180));
            EXPECT_EQ(guest.journal().count("pipe", "error"), 0u);
        }
        *api = GrApi {};
    }
}

} // namespace
