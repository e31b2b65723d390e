// The guest's screen in the render window, end to end: the simulated guest
// draws its home screen through the graphics pipe, the renderer library
// keeps it in its latest-frame slot, and the render window shows it; input
// sent to the guest over its input channel changes what the window shows.
#include "plr/window/PlrInputWindow.h"

#include "gr/Gr.h"
#include "hst/Hst.h"
#include "inp/Inp.h"
#include "renderer/RendererControl.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestHome.h"
#include "simguest/SimguestInput.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestVmsg.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTestGui.h"
#include "vmsg/Vmsg.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrGuestScreen_test {

namespace {

constexpr int kW = 640, kH = 360;
constexpr int kWaitMs = 20000; // never reached unless something is wrong

class GuestScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        // The renderer library, as the loader would start it.
        mLib = std::make_unique<Xlib>("QV-Opengl-Native");
        auto apiInit = reinterpret_cast<GrApiInitFn>(mLib->resolve("grApiInit"));
        auto reset = reinterpret_cast<RendererTestResetFn>(mLib->resolve("rendererTestReset"));
        ASSERT_TRUE(apiInit && reset);
        reset();
        apiInit(grGetApi(), nullptr, nullptr, &xlogGetFuncs());
        ASSERT_EQ(grGetApi()->init(nullptr, 0, 0, kW, kH, 1, "test_plus"), 0);

        // The window over it.
        mParent = std::make_unique<QWindow>();
        mParent->setGeometry(0, 0, kW, kH);
        mWindow = new PlrInputWindow(mParent.get());
        mWindow->setGeometry(0, 0, kW, kH);
        mParent->show();
        mWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow, kWaitMs));
        mWindow->attachRenderer(grGetApi());

        // The machine: the graphics pipe and the input channel, the guest
        // with its home screen.
        vmsgSetMachine(nullptr); // a device of no machine, no services
        inpResetForTest();
        mMachine = std::make_unique<VmmgrMachineSim>(
            VmmgrMachineSimConfig { 256, SimvmSharedRegions::GuestMemory });
        mGuest = std::make_unique<Simguest>(mMachine->engine());
        auto& vmsg = mGuest->addDriver<SimguestVmsg>();
        mGuest->addDriver<SimguestInput>(vmsg);
        SimguestPipe::Options options;
        options.homeScreen = true;
        options.width = kW;
        options.height = kH;
        mGuest->addDriver<SimguestPipe>(options);
        hstLibInit(*mMachine);
        vmsgSetMachine(mMachine.get());
        ASSERT_EQ(inpLibInit(), 0);
        vmsgInitRegisteredServices();
        mMachine->start();
        ASSERT_TRUE(mGuest->waitBooted());
    }

    void TearDown() override
    {
        mWindow->attachRenderer(nullptr);
        mGuest.reset();
        mMachine.reset();
        vmsgSetMachine(nullptr);
        inpResetForTest();
        mParent.reset();
        *grGetApi() = GrApi {};
    }

    // Waits until the guest has sent a frame after position `from` of its
    // journal and the window shows it; the window's picture then.
    QImage nextShown(size_t from)
    {
        size_t at = 0;
        const auto sent = mGuest->journal().waitFor(
            [](const SimguestEvent& e) { return e.source == "pipe" && e.kind == "home-screen"; },
            std::chrono::milliseconds(kWaitMs), from, &at);
        EXPECT_TRUE(sent.has_value());
        if (!sent)
            return {};
        const auto index = static_cast<uint64_t>(sent->value);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mWindow->presentedFrame() >= index; }, kWaitMs));
        return mWindow->screen()->grabWindow(mWindow->winId()).toImage();
    }

    std::unique_ptr<Xlib> mLib;
    std::unique_ptr<QWindow> mParent;
    PlrInputWindow* mWindow = nullptr;
    std::unique_ptr<VmmgrMachineSim> mMachine;
    std::unique_ptr<Simguest> mGuest;
};

TEST_F(GuestScreen, InputToTheGuestChangesWhatTheWindowShows)
{
    // The home screen as the guest drew it, pixel for pixel.
    const QImage home = nextShown(0);
    ASSERT_EQ(home.size(), QSize(kW, kH));
    const std::vector<uint8_t> expected = SimguestPipe::homeScreenPixels(kW, kH);
    const QImage drawn(expected.data(), kW, kH, kW * 4, QImage::Format_RGBA8888);
    EXPECT_EQ(home.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));

    // A finger on the third app: it shows pressed, with the finger's mark.
    SimguestHome layout(kW, kH);
    int x, y, size;
    ASSERT_TRUE(layout.appIconRect(2, &x, &y, &size));
    const QPoint finger(x + size / 2, y + size / 2);
    int32_t points[2 * INP_TOUCH_SLOTS];
    std::fill(std::begin(points), std::end(points), SimguestHome::kFree);
    points[0] = finger.x() * SimguestHome::kTouchMax / kW;
    points[1] = finger.y() * SimguestHome::kTouchMax / kH;
    size_t from = mGuest->journal().size();
    ASSERT_EQ(inpSendTouchPoints(points), 0);
    const QImage touched = nextShown(from);
    EXPECT_NE(touched.pixelColor(finger), home.pixelColor(finger));
    EXPECT_EQ(touched.pixelColor(kW - 2, kH - 2), home.pixelColor(kW - 2, kH - 2)); // far from it, unchanged

    // Lifting it brings the home screen back.
    std::fill(std::begin(points), std::end(points), SimguestHome::kFree);
    from = mGuest->journal().size();
    ASSERT_EQ(inpSendTouchPoints(points), 0);
    EXPECT_EQ(
        nextShown(from).convertToFormat(QImage::Format_RGB32), home.convertToFormat(QImage::Format_RGB32));

    // Keys type into the search field.
    from = mGuest->journal().size();
    ASSERT_EQ(inpSendKeyScancode(0x23, true), 0); // H
    const QImage typed = nextShown(from);
    EXPECT_NE(typed.convertToFormat(QImage::Format_RGB32), home.convertToFormat(QImage::Format_RGB32));
}

} // namespace

} // namespace PlrGuestScreen_test
