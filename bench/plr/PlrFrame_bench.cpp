// A 1280 x 720 guest frame from the renderer's latest-frame slot into the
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
//   BM_Memcpy              one memcpy of the frame's 3.6 MB, the raw floor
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

constexpr int kW = 1280, kH = 720;
constexpr size_t kBytes = size_t(kW) * kH * 4;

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
    Window()
    {
        parent.setGeometry(0, 0, kW, kH);
        window = new PlrInputWindow(&parent);
        window->setGeometry(0, 0, kW, kH);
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
    std::vector<uint8_t> frame = std::vector<uint8_t>(kBytes, 0x80);
    GrFrameInfo info { kW, kH, GR_FRAME_RGBA8888, 0, 0 };
    GrFrameListenerFn listener = nullptr;
    void* context = nullptr;
    uint64_t copies = 0;
};
Slot gSlot;

void BM_SlotToWindow(benchmark::State& state)
{
    Window w;
    GrApi api {};
    api.setFrameListener = [](GrFrameListenerFn fn, void* ctx) {
        std::lock_guard lock(gSlot.mutex);
        gSlot.listener = fn;
        gSlot.context = ctx;
    };
    api.copyLatestFrame = [](void* dst, int64_t capacity, GrFrameInfo* info) -> int {
        std::lock_guard lock(gSlot.mutex);
        *info = gSlot.info;
        if (!dst || capacity < static_cast<int64_t>(kBytes))
            return XERR_FBIG;
        std::memcpy(dst, gSlot.frame.data(), kBytes);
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
            gSlot.frame[index % kBytes] ^= 0xFF; // a new frame
        }
        gSlot.listener(gSlot.context, index);
        if (!w.waitPresented(index))
            state.SkipWithError("the frame never showed");
    }
    w.window->attachRenderer(nullptr);
    state.counters["copies"]
        = copiesPerFrame(gSlot.copies, w.window->presentedCount() - presentedBefore, 0, state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_SlotToWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the renderer library -------------------------------------------------------------

// A stream that hands the renderer one FRAME message each time the
// benchmark releases one.
class FrameStream : public HstSocketHost {
public:
    FrameStream()
        : HstSocketHost(nullptr)
    {
        std::vector<uint8_t> pixels(kBytes, 0x40);
        mFrame = RndWriter(RND_OP_FRAME)
                     .u32(kW)
                     .u32(kH)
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
    uint64_t framesCopied() const { return mCopied / kBytes; }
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
    Xlib lib("QV-Opengl-Native");
    auto apiInit = reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit"));
    if (!apiInit) {
        state.SkipWithError("the renderer library is not in the install directory");
        return;
    }
    Window w;
    GrApi api {};
    apiInit(&api, nullptr, nullptr, &xlogGetFuncs());
    api.init(nullptr, 0, 0, kW, kH, 1, "bench_plus");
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
    auto* stream = new FrameStream;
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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_RendererToWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> src(kBytes, 0x40), dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
