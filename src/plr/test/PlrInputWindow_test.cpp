// The render window presents the renderer's latest frame: one repaint for a
// burst of frames (the latest wins), a frame of another size scaled into the
// window and never read past, one of another shape kept between black bars,
// one that lies on its side after a quarter turn turned upright where the
// touches land, nothing shown before the first frame.
#include "plr/window/PlrInputWindow.h"

#include "plr/base/PlrGlobals.h"

#include "gr/Gr.h"
#include "imap/Imap.h"
#include "imap/touch/ImapTouch.h"
#include "testkit/KboTestGui.h"
#include "xpl/Xerr.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrInputWindow_test {

namespace {

constexpr int kWaitMs = 10000; // never reached unless something is wrong

// Stands where the renderer does: one latest-frame slot and its listener.
struct FakeRenderer {
    static FakeRenderer& get()
    {
        static FakeRenderer r;
        return r;
    }
    std::mutex mutex;
    std::vector<uint8_t> frame;
    GrFrameInfo info;
    GrFrameListenerFn listener = nullptr;
    void* context = nullptr;
    int copies = 0;

    GrApi api()
    {
        GrApi a {};
        a.setFrameListener = [](GrFrameListenerFn fn, void* ctx) {
            std::lock_guard lock(get().mutex);
            get().listener = fn;
            get().context = ctx;
        };
        a.copyLatestFrame = [](void* dst, int64_t capacity, GrFrameInfo* info) -> int {
            FakeRenderer& r = get();
            std::lock_guard lock(r.mutex);
            *info = r.info;
            if (r.info.frameIndex == 0)
                return XERR_NODATA;
            if (!dst || capacity < static_cast<int64_t>(r.frame.size()))
                return XERR_FBIG;
            std::memcpy(dst, r.frame.data(), r.frame.size());
            ++r.copies;
            return 0;
        };
        return a;
    }

    // A new frame, left half `left` and right half `right` (RGBA words), as
    // a renderer thread delivers it: into the slot, then the listener.
    void push(int width, int height, uint32_t left, uint32_t right)
    {
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(
                    &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4], x < width / 2 ? &left : &right, 4);
        push(width, height, std::move(pixels));
    }
    void push(int width, int height, std::vector<uint8_t> pixels)
    {
        std::lock_guard lock(mutex);
        frame = std::move(pixels);
        info = { width, height, GR_FRAME_RGBA8888, 0, info.frameIndex + 1 };
        if (listener)
            listener(context, info.frameIndex);
    }
};

// RGBA bytes as a little-endian word: R in the lowest byte.
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00FF00;

class RenderWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        FakeRenderer& r = FakeRenderer::get();
        r.info = {};
        r.copies = 0;
        mApi = r.api();
        mParent = std::make_unique<QWindow>();
        mParent->setGeometry(50, 50, 400, 300);
        mWindow = new PlrInputWindow(mParent.get());
        mWindow->setGeometry(10, 20, 320, 180);
        mParent->show();
        mWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow, kWaitMs));
    }
    void TearDown() override { mParent.reset(); }

    // The window's pixel as the X server shows it.
    QColor shown(int x, int y)
    {
        const QImage image = mWindow->screen()->grabWindow(mWindow->winId()).toImage();
        return image.pixelColor(x, y);
    }
    bool waitPresented(uint64_t index)
    {
        return QTest::qWaitFor([&] { return mWindow->presentedFrame() == index; }, kWaitMs);
    }

    GrApi mApi {};
    std::unique_ptr<QWindow> mParent;
    PlrInputWindow* mWindow = nullptr; // the parent's child
};

TEST_F(RenderWindow, NothingIsShownBeforeTheFirstFrame)
{
    mWindow->attachRenderer(&mApi);
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow->presentedFrame(), 0u);
    EXPECT_EQ(shown(160, 90), QColor(Qt::black));
}

TEST_F(RenderWindow, ABurstOfFramesIsOneRepaintOfTheLatest)
{
    mWindow->attachRenderer(&mApi);
    // Five frames from a renderer thread while the GUI thread is busy.
    std::thread renderer([] {
        for (int i = 0; i < 5; ++i)
            FakeRenderer::get().push(320, 180, i < 4 ? kRed : kGreen, kGreen);
    });
    renderer.join();
    ASSERT_TRUE(waitPresented(5));
    EXPECT_EQ(mWindow->presentedCount(), 1u);
    EXPECT_EQ(FakeRenderer::get().copies, 1);
    EXPECT_EQ(shown(40, 90), QColor(Qt::green));

    FakeRenderer::get().push(320, 180, kRed, kBlue);
    ASSERT_TRUE(waitPresented(6));
    EXPECT_EQ(mWindow->presentedCount(), 2u);
    EXPECT_EQ(shown(40, 90), QColor(Qt::red));
    EXPECT_EQ(shown(280, 90), QColor(Qt::blue));
}

TEST_F(RenderWindow, AFrameOfAnotherSizeIsScaledIntoTheWindow)
{
    // A frame there before the window listens is shown when it attaches.
    FakeRenderer::get().push(80, 45, kRed, kBlue);
    mWindow->attachRenderer(&mApi);
    ASSERT_TRUE(waitPresented(1));
    EXPECT_EQ(shown(5, 5), QColor(Qt::red));
    EXPECT_EQ(shown(315, 175), QColor(Qt::blue));

    // Larger than anything before: the copy grows; smaller again: the window
    // reads only that frame's pixels.
    FakeRenderer::get().push(1280, 720, kBlue, kRed);
    ASSERT_TRUE(waitPresented(2));
    EXPECT_EQ(shown(5, 5), QColor(Qt::blue));
    FakeRenderer::get().push(32, 18, kGreen, kRed);
    ASSERT_TRUE(waitPresented(3));
    EXPECT_EQ(shown(5, 5), QColor(Qt::green));
    EXPECT_EQ(shown(315, 5), QColor(Qt::red));
}

TEST_F(RenderWindow, AFrameOfAnotherShapeKeepsItBetweenBlackBars)
{
    // Portrait in the landscape window: 101 x 180 in the middle, black beside.
    mWindow->attachRenderer(&mApi);
    FakeRenderer::get().push(90, 160, kRed, kBlue);
    ASSERT_TRUE(waitPresented(1));
    EXPECT_EQ(shown(105, 90), QColor(Qt::black));
    EXPECT_EQ(shown(113, 90), QColor(Qt::red));
    EXPECT_EQ(shown(205, 90), QColor(Qt::blue));
    EXPECT_EQ(shown(214, 90), QColor(Qt::black));
    // Wider than the window: bars above and below.
    FakeRenderer::get().push(320, 90, kGreen, kGreen);
    ASSERT_TRUE(waitPresented(2));
    EXPECT_EQ(shown(160, 40), QColor(Qt::black));
    EXPECT_EQ(shown(160, 50), QColor(Qt::green));
    EXPECT_EQ(shown(160, 130), QColor(Qt::green));
    EXPECT_EQ(shown(160, 140), QColor(Qt::black));
}

// A frame of the window's size is shown pixel for pixel (opaque: its alpha
// bytes are not shown), whether it went straight into the backing store or,
// after the window had another size for a while, the other way.
TEST_F(RenderWindow, AFrameOfTheWindowsSizeIsShownPixelForPixel)
{
    const int w = 322, h = 181; // rows of a width that is not a multiple of 4 pixels
    mWindow->setGeometry(10, 20, w, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->size() == QSize(w, h); }, kWaitMs));
    mWindow->attachRenderer(&mApi);
    std::mt19937 random(7);
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    for (uint8_t& b : pixels)
        b = static_cast<uint8_t>(random());
    FakeRenderer::get().push(w, h, pixels);
    ASSERT_TRUE(waitPresented(1));
    // Pixels the X server shows otherwise than the frame has them.
    const auto wrongPixels = [&] {
        const QImage image = mWindow->screen()->grabWindow(mWindow->winId()).toImage();
        if (image.size() != QSize(w, h))
            return -1;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * w + size_t(x)) * 4];
                wrong += image.pixel(x, y) != qRgb(p[0], p[1], p[2]);
            }
        return wrong;
    };
    const auto expectShown = [&](const char* how) {
        // The X server may put the image up a moment after the flush.
        if (!QTest::qWaitFor([&] { return wrongPixels() == 0; }, kWaitMs))
            ADD_FAILURE() << how << ": " << wrongPixels() << " pixels differ";
    };
    expectShown("straight into the backing store");
    const QImage copy = mWindow->frameImage();
    ASSERT_EQ(copy.size(), QSize(w, h));
    const uint8_t* p = &pixels[(7 * w + 5) * 4];
    EXPECT_EQ(copy.pixel(5, 7) & 0xFFFFFF, qRgb(p[0], p[1], p[2]) & 0xFFFFFF) << "the copy's colours";

    // Smaller for a while (the frame scaled into it), then its size again.
    mWindow->setGeometry(10, 20, 160, 90);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->size() == QSize(160, 90); }, kWaitMs));
    mWindow->setGeometry(10, 20, w, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->size() == QSize(w, h); }, kWaitMs));
    expectShown("repainted from the frame taken anew");
    EXPECT_EQ(mWindow->presentedFrame(), 1u);
}

TEST(RenderWindowLetterbox, TheFrameFitsCentredWithItsShape)
{
    struct Case {
        QSize area, frame;
        QRect fit;
    };
    const Case cases[] = {
        { { 320, 180 }, { 1280, 720 }, { 0, 0, 320, 180 } }, // the same shape fills the area
        { { 406, 720 }, { 1280, 720 }, { 0, 246, 406, 228 } }, // landscape in a portrait area
        { { 405, 720 }, { 720, 1280 }, { 0, 0, 405, 720 } }, // the turned display fills it
        { { 1920, 1080 }, { 720, 1280 }, { 656, 0, 608, 1080 } }, { { 0, 0 }, { 720, 1280 }, { 0, 0, 0, 0 } },
        { { 100, 100 }, { 0, 0 }, { 0, 0, 100, 100 } },
        // Full screen a pixel short of the screen: bars under a pixel are none.
        { { 1600, 999 }, { 1600, 1000 }, { 0, 0, 1600, 999 } },
        { { 1599, 1000 }, { 1600, 1000 }, { 0, 0, 1599, 1000 } },
        { { 1600, 998 }, { 1600, 1000 }, { 1, 0, 1597, 998 } },
        { { 1600, 899 }, { 1280, 720 }, { 0, 0, 1600, 899 } }, // its height truncated
    };
    for (const Case& c : cases)
        EXPECT_EQ(plrLetterbox(c.area, c.frame), c.fit) << c.area.width() << "x" << c.area.height();
}

// After a quarter turn the guest's unturned landscape picture (a game that
// keeps its landscape display) fills the portrait window turned upright:
// every point shows the part of the picture that a touch there reaches, as
// the input-mapping engine turns touches; a picture the guest drew upright
// is not turned.
TEST_F(RenderWindow, APictureOnItsSideIsTurnedWhereTheTouchesLand)
{
    mWindow->setGeometry(10, 20, 144, 256); // inside its parent
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->size() == QSize(144, 256); }, kWaitMs));
    mWindow->attachRenderer(&mApi);
    // Each quarter of the 64 x 36 picture a colour of its own.
    constexpr uint32_t kQuarters[2][2] = { { kRed, kGreen }, { kBlue, 0xFFFFFFFF } }; // [row][column]
    const auto colourAt = [&](double u, double v) { // percent of the picture
        const uint32_t c = kQuarters[v < 50 ? 0 : 1][u < 50 ? 0 : 1];
        return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
    };
    std::vector<uint8_t> pixels(64 * 36 * 4);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            std::memcpy(&pixels[size_t(y * 64 + x) * 4], &kQuarters[y < 18 ? 0 : 1][x < 32 ? 0 : 1], 4);
    const auto turn = [](int orientation) {
        plrGlobals().orientation = orientation;
        imapSetOrientation(orientation);
    };
    // The other tests' display is unturned, whatever happens here.
    const std::unique_ptr<void, void (*)(void*)> unturn(this, [](void*) {
        plrGlobals().orientation = 0;
        imapSetOrientation(0);
    });
    uint64_t frames = 0;
    for (const int orientation : { 1, 3 }) {
        SCOPED_TRACE(orientation);
        turn(orientation);
        FakeRenderer::get().push(64, 36, pixels);
        ASSERT_TRUE(waitPresented(++frames));
        for (const auto& [x, y] : { std::pair { 20, 20 }, { 80, 20 }, { 20, 80 }, { 80, 80 } }) {
            const ImapGuestPoint touch = imapTouchCoordinates(float(x), float(y), false);
            EXPECT_EQ(shown(144 * x / 100, 256 * y / 100),
                colourAt(touch.x * 100.0 / 32767, touch.y * 100.0 / 32767))
                << x << "%, " << y << "%";
        }
        // Corner to corner, no black bar.
        EXPECT_NE(shown(1, 1), QColor(Qt::black));
        EXPECT_NE(shown(142, 254), QColor(Qt::black));
        // The controls editor's copy is the picture as shown.
        EXPECT_EQ(mWindow->frameImage().size(), QSize(36, 64));
    }
    // Upright from the guest (its sides swapped): as it comes.
    FakeRenderer::get().push(36, 64, kRed, kBlue);
    ASSERT_TRUE(waitPresented(++frames));
    EXPECT_EQ(shown(30, 128), QColor(Qt::red));
    EXPECT_EQ(shown(110, 128), QColor(Qt::blue));
}

TEST_F(RenderWindow, NoFrameReachesAWindowThatStoppedListening)
{
    mWindow->attachRenderer(&mApi);
    FakeRenderer::get().push(320, 180, kRed, kRed);
    ASSERT_TRUE(waitPresented(1));
    mWindow->attachRenderer(nullptr);
    EXPECT_EQ(FakeRenderer::get().listener, nullptr);
    FakeRenderer::get().push(320, 180, kBlue, kBlue);
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow->presentedFrame(), 1u);
}

} // namespace

} // namespace PlrInputWindow_test
