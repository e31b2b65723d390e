// A guest frame (1280 x 720 and 1920 x 1080, the argument is the height)
// from the renderer's latest-frame slot into the
// render window: the renderer tells the window of a new frame (its listener),
// the window queues one repaint, copies the frame out of the slot, converts
// it into its backing store and flushes that to the display. One iteration
// is one frame, from the listener's call until the window has presented it;
// frames per second = 1 / the time per iteration.
//
//   BM_SlotToWindow        a slot of the benchmark's own (as the renderer's
//                          copyLatestFrame behaves): the window's own path
//   BM_RendererToWindow    the renderer library (QV-Opengl-Native) fed FRAME
//                          messages from memory: its intake of the frame too
//   BM_Memcpy              one memcpy of the frame (3.7 MB at 720p, 8.3 MB
//                          at 1080p), the raw floor
//
// Counters, counted as the frames pass: copies = whole-frame copies the
// window makes a frame (the slot's copy-out and the conversion into the
// backing store); stream_copies = the renderer's copies out of its stream;
// fps. With a display (DISPLAY) the window is
// an X window and the flush is the X server's put of the image; without one
// Qt's offscreen platform keeps the image in memory.

#include "plr/window/PlrInputWindow.h"

#include "gr/Gr.h"
#include "renderer/HstSocketHost.h"
#include "renderer/RendererStream.h"
#include "xpl/Xerr.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A 16:9 frame of the benchmark's argument as its height.
struct Size {
    explicit Size(const benchmark::State& state)
        : h(static_cast<int>(state.range(0)))
        , w(h * 16 / 9)
        , bytes(size_t(w) * size_t(h) * 4)
    {
    }
    int h, w;
    size_t bytes;
};

QGuiApplication* app()
{
    static QGuiApplication* a = [] {
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "plr_bench";
        static char* argv[] = { name, nullptr };
        return new QGuiApplication(argc, argv);
    }();
    return a;
}

// The render window at the frame's size, shown, inside a parent.
struct Window {
    explicit Window(const Size& size)
    {
        parent.setGeometry(0, 0, size.w, size.h);
        window = new PlrInputWindow(&parent);
        window->setGeometry(0, 0, size.w, size.h);
        parent.show();
        window->show();
        exposed = QTest::qWaitForWindowExposed(window, 10000);
    }
    // Runs the GUI thread's events until frame `index` is on screen.
    bool waitPresented(uint64_t index)
    {
        for (int i = 0; i < 1000000 && window->presentedFrame() < index; ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return window->presentedFrame() >= index;
    }
    QGuiApplication* application = app(); // first: the windows below need it
    QWindow parent;
    PlrInputWindow* window = nullptr;
    bool exposed = false;
};

// Whole-frame copies a frame: the copies out of the slot, the conversions
// into the backing store (one a presentation) and what else the caller
// counted, over the frames presented.
double copiesPerFrame(uint64_t slotCopies, uint64_t presentations, uint64_t other, uint64_t frames)
{
    return frames ? double(slotCopies + presentations + other) / double(frames) : 0.0;
}

// ---- a slot of the benchmark's own ------------------------------------------------

struct Slot {
    std::mutex mutex;
    std::vector<uint8_t> frame;
    GrFrameInfo info;
    GrFrameListenerFn listener = nullptr;
    void* context = nullptr;
    uint64_t copies = 0;
};
Slot gSlot;

void BM_SlotToWindow(benchmark::State& state)
{
    const Size size(state);
    {
        std::lock_guard lock(gSlot.mutex);
        gSlot.frame.assign(size.bytes, 0x80);
        gSlot.info = { size.w, size.h, GR_FRAME_RGBA8888, 0, 0 };
    }
    Window w(size);
    GrApi api {};
    api.setFrameListener = [](GrFrameListenerFn fn, void* ctx) {
        std::lock_guard lock(gSlot.mutex);
        gSlot.listener = fn;
        gSlot.context = ctx;
    };
    api.copyLatestFrame = [](void* dst, int64_t capacity, GrFrameInfo* info) -> int {
        std::lock_guard lock(gSlot.mutex);
        *info = gSlot.info;
        if (!dst || capacity < static_cast<int64_t>(gSlot.frame.size()))
            return XERR_FBIG;
        std::memcpy(dst, gSlot.frame.data(), gSlot.frame.size());
        ++gSlot.copies;
        return 0;
    };
    if (!w.exposed) {
        state.SkipWithError("the window never showed");
        return;
    }
    w.window->attachRenderer(&api);
    gSlot.copies = 0;
    const uint64_t presentedBefore = w.window->presentedCount();
    for (auto _ : state) {
        uint64_t index;
        {
            std::lock_guard lock(gSlot.mutex);
            index = ++gSlot.info.frameIndex;
            gSlot.frame[index % size.bytes] ^= 0xFF; // a new frame
        }
        gSlot.listener(gSlot.context, index);
        if (!w.waitPresented(index))
            state.SkipWithError("the frame never showed");
    }
    w.window->attachRenderer(nullptr);
    state.counters["copies"]
        = copiesPerFrame(gSlot.copies, w.window->presentedCount() - presentedBefore, 0, state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size.bytes));
}
BENCHMARK(BM_SlotToWindow)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the renderer library -------------------------------------------------------------

// A stream that hands the renderer one FRAME message each time the
// benchmark releases one.
class FrameStream : public HstSocketHost {
public:
    explicit FrameStream(const Size& size)
        : HstSocketHost(nullptr)
        , mFrameBytes(size.bytes)
    {
        std::vector<uint8_t> pixels(size.bytes, 0x40);
        mFrame = RndWriter(RND_OP_FRAME)
                     .u32(uint32_t(size.w))
                     .u32(uint32_t(size.h))
                     .u32(RND_FORMAT_RGBA8888)
                     .bytes(pixels.data(), pixels.size())
                     .finish();
    }
    void release()
    {
        std::lock_guard lock(mMutex);
        ++mReleased;
        mCond.notify_all();
    }
    void end()
    {
        std::lock_guard lock(mMutex);
        mEnded = true;
        mCond.notify_all();
    }
    int recv(int len, const void** out) override
    {
        if (int rc = peek(len, out))
            return rc;
        mOffset += size_t(len);
        if (mOffset == mFrame.size()) {
            mOffset = 0;
            std::lock_guard lock(mMutex);
            ++mTaken;
        }
        return 0;
    }
    int peek(int len, const void** out) override
    {
        std::unique_lock lock(mMutex);
        mCond.wait(lock, [&] { return mEnded || mTaken < mReleased; });
        if (mEnded || len < 0 || size_t(len) > mFrame.size() - mOffset)
            return XERR_CONNRESET;
        *out = mFrame.data() + mOffset;
        return 0;
    }
    int peekTimed(int len, const void** out, int64_t) override { return peek(len, out); }
    int allocCopy(const void*, int) override { return 0; }
    int recvCopy(void* dst, int len) override
    {
        const void* p;
        if (int rc = recv(len, &p))
            return rc;
        std::memcpy(dst, p, size_t(len));
        mCopied += uint64_t(len);
        return 0;
    }
    // Whole frames the renderer copied out of the stream.
    uint64_t framesCopied() const { return mCopied / mFrameBytes; }
    int flush() override { return 0; }
    void* alloc(int len) override
    {
        mOut.resize(size_t(len));
        return mOut.data();
    }
    int close() override { return 0; } // the benchmark owns it
    void releaseRecvBuffer() override { }
    void releaseSendBuffer() override { }
    int handshake() override { return 0; }
    const char* getInfo() override { return "bench (pid 1, tid 1) 1"; }
    int getStats(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

private:
    const size_t mFrameBytes;
    std::vector<uint8_t> mFrame;
    std::vector<uint8_t> mOut;
    size_t mOffset = 0;
    std::mutex mMutex;
    std::condition_variable mCond;
    uint64_t mReleased = 0;
    uint64_t mTaken = 0;
    bool mEnded = false;
    std::atomic<uint64_t> mCopied { 0 };
};

// The renderer's copyLatestFrame, counted.
int (*gRendererCopy)(void* dst, int64_t capacity, GrFrameInfo* info) = nullptr;
std::atomic<uint64_t> gRendererCopies { 0 };

void BM_RendererToWindow(benchmark::State& state)
{
    const Size size(state);
    Xlib lib("QV-Opengl-Native");
    auto apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
    if (!apiInit) {
        state.SkipWithError("the renderer library is not in the install directory");
        return;
    }
    Window w(size);
    GrApi api {};
    apiInit(&api, nullptr, nullptr, &xlogGetFuncs());
    api.init(nullptr, 0, 0, size.w, size.h, 1, "bench_plus");
    if (!w.exposed) {
        state.SkipWithError("the window never showed");
        return;
    }
    gRendererCopy = api.copyLatestFrame;
    api.copyLatestFrame = [](void* dst, int64_t capacity, GrFrameInfo* info) -> int {
        const int rc = gRendererCopy(dst, capacity, info);
        if (rc == 0 && dst)
            ++gRendererCopies;
        return rc;
    };
    w.window->attachRenderer(&api);
    // Outlives the renderer's stream thread, which never frees it.
    auto* stream = new FrameStream(size);
    api.acceptStream(stream);
    uint64_t index = 0;
    GrFrameInfo info;
    api.copyLatestFrame(nullptr, 0, &info);
    index = info.frameIndex;
    gRendererCopies = 0;
    const uint64_t presentedBefore = w.window->presentedCount();
    const uint64_t intakeBefore = stream->framesCopied();
    for (auto _ : state) {
        stream->release();
        if (!w.waitPresented(++index))
            state.SkipWithError("the frame never showed");
    }
    w.window->attachRenderer(nullptr);
    stream->end();
    state.counters["copies"] = copiesPerFrame(
        gRendererCopies, w.window->presentedCount() - presentedBefore, 0, state.iterations());
    // The renderer's copies of the stream's bytes (its copy into the slot is
    // not seen from here).
    state.counters["stream_copies"]
        = copiesPerFrame(0, 0, stream->framesCopied() - intakeBefore, state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size.bytes));
}
BENCHMARK(BM_RendererToWindow)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    const Size size(state);
    std::vector<uint8_t> src(size.bytes, 0x40), dst(size.bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size.bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size.bytes));
}
BENCHMARK(BM_Memcpy)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
