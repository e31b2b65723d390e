/*
 * Drives the camera device from both ends: a fake source hands it pictures as a camera's thread
 * would, while a driver in a simulated guest programs the registers and takes the finished slots.
 * Tests call boot first, then reach the registers through guestDo, which runs on the guest thread.
 * A finished picture shows up in the guest's journal as a frame event whose value is the slot and
 * whose data is the YUYV picture, so tests wait for the event before they compare. Expected pixels
 * mostly come from camConvertFrame itself, which has its own tests.
 */
#include "cam/Cam.h"
#include "cam/CamConvert.h"

#include "conf/Conf.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestCamera.h"
#include "simvm_vmmgr/VmmgrMachineSim.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// A frame source without a camera API: it records what the device asks of
// it, and the test hands pictures to the device through it.
class TestSource : public CamFrameSource {
public:
    bool hasCamera() override { return cameras.load(); }
    uint32_t maxWidth() override { return 1920; }
    // Only records the call, which arrives with the device's lock held. camCaptureStarted is left
    // to the tests, so a viewfinder format reaches the device only when a test sends one.
    void begin(const CamCaptureSettings& settings, CamFrameSink& sink) override
    {
        std::lock_guard lock(mutex);
        ++begins;
        last = settings;
        mSink = &sink;
    }
    void end() override
    {
        std::lock_guard lock(mutex);
        ++ends;
        mSink = nullptr;
    }

    // The picture as the camera's thread delivers it; false when no capture
    // runs or the device asked to stop.
    bool deliver(const CamFrame& frame)
    {
        // The pointer is fetched under the mutex but the sink is called without it. begin and end
        // take the mutex while the device's lock is held, so a sink call under the mutex that
        // needed the device's lock would take the two in the opposite order and could deadlock.
        CamFrameSink* sink = this->sink();
        return sink && sink->camFrame(frame);
    }
    CamFrameSink* sink()
    {
        std::lock_guard lock(mutex);
        return mSink;
    }
    CamCaptureSettings settings()
    {
        // Not cleared by end, so the settings of the latest capture stay readable after it
        // stopped.
        std::lock_guard lock(mutex);
        return last;
    }

    // Atomic because tests read and write these without the mutex while the device uses the source
    // from the guest thread.
    std::atomic<bool> cameras { true };
    std::atomic<int> begins { 0 };
    std::atomic<int> ends { 0 };

private:
    std::mutex mutex;
    CamCaptureSettings last;
    CamFrameSink* mSink = nullptr;
};

// A BGRA picture whose pixels differ from their neighbours in every channel.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint8_t seed)
{
    // Widened first so that the product is computed in size_t.
    std::vector<uint8_t> p(size_t { width } * height * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        // i advances by 4, so from one pixel to the next blue changes by 28, green by 4 and red by
        // -20, each modulo 256. The seed shifts all three, which tells two pictures apart.
        p[i] = static_cast<uint8_t>(seed + i * 7);
        p[i + 1] = static_cast<uint8_t>(seed * 3 + i);
        p[i + 2] = static_cast<uint8_t>(255 - seed - i * 5);
        p[i + 3] = 0xFF;
    }
    return p;
}

CamFrame frameOf(
    const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height, int format = CAM_FORMAT_RGB32)
{
    // Rows are packed without padding. The frame borrows the vector's bytes, so the vector must
    // stay alive until deliver returns.
    return { bgra.data(), width, height, width * 4, bgra.size(), format };
}

std::vector<uint8_t> yuyvOf(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height)
{
    // Two bytes a pixel, so 640 x 480 gives 614400 bytes. The conversion runs unflipped: a test
    // that expects a flip or a rotation has to work out its own values.
    std::vector<uint8_t> out(size_t { width } * height * 2);
    camConvertFrame(bgra.data(), width * 4, width, height, out.data(), false);
    return out;
}

// The device is given a plain function, which can carry no state, so the orientation it answers
// sits outside the fixture and SetUp resets it.
int gOrientation = 0;
int testOrientation() { return gOrientation; }

// What the device's camera report callback last received; count is -1 until one arrives.
struct Report {
    std::string description, cameraInfo, heights, selected;
    int count = -1;
};

// Gives each test a configuration, a fake source and, once it calls boot, a machine with a running
// guest. boot is separate from SetUp so that a test can first change the source or choose how
// guest memory is shared.
class CamOnMachine : public testing::Test {
protected:
    void SetUp() override
    {
        confFini();
        confInit((kboTestMakeDir("conf") / "kestrabox.conf").string(), false, false);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        // A name of its own, so that a test can recognise it in the capture settings the source
        // receives.
        ASSERT_EQ(confSetInstanceString("camera_device", "/dev/video7"), 0);
        source = std::make_shared<TestSource>();
        camSetFrameSource(source);
        gOrientation = 0;
        camSetOrientationFn(&testOrientation);
    }

    void TearDown() override
    {
        guest.reset(); // the guest stops before the machine tears its devices down
        // The machine goes while the source and the configuration still exist, because tearing the
        // device down ends a running capture on that source.
        machine.reset();
        camSetFrameSource(nullptr);
        camSetOrientationFn(nullptr);
        confFini();
    }

    void boot(SimvmSharedRegions regions = SimvmSharedRegions::GuestMemory)
    {
        machine = std::make_unique<VmmgrMachineSim>(VmmgrMachineSimConfig { 256, regions });
        guest = std::make_unique<Simguest>(machine->engine());
        // The driver and the device are both added before the machine starts, so the guest finds
        // them when it boots. cam is not owned here and must not be used once guest is reset.
        cam = &guest->addDriver<SimguestCamera>();
        camLibInit(*machine,
            [this](const std::string& description, int count, const std::string& info,
                const std::string& heights, const std::string& selected) {
                // The report arrives on whichever thread calls the sink, so it is stored under a
                // lock that the reading test takes too.
                std::lock_guard lock(reportMutex);
                report = { description, info, heights, selected, count };
            });
        machine->start();
        ASSERT_TRUE(guest->waitBooted());
        ASSERT_TRUE(cam->present());
    }

    // Runs a step on the guest thread.
    void guestDo(const std::function<void()>& step)
    {
        // Returns once the step has run, so steps may capture locals by reference and the test can
        // read the results straight after. An ASSERT that fails in a step or helper leaves only
        // that function, not the test.
        ASSERT_TRUE(guest->run([&](Simguest&) { step(); }));
    }

    // Capture size, streaming on with interrupts, both slots queued.
    void startStreaming(uint32_t width, uint32_t height, bool interrupts = true)
    {
        // The order matters: the size is judged when streaming is switched on, and a slot queued
        // before that is ignored. The word 7 is neither queued (0) nor done (1), so a 0 read later
        // was written by the device. Slot 0 is queued first and takes the first picture, slot 1
        // the second.
        guestDo([&] {
            cam->setSize(width, height);
            cam->setSlotWord(0, 7);
            cam->setSlotWord(1, 7);
            ASSERT_EQ(cam->stream(true, interrupts) & SimguestCamera::ControlStreaming,
                SimguestCamera::ControlStreaming);
            ASSERT_EQ(cam->enqueue(0), 0);
            ASSERT_EQ(cam->enqueue(1), 0);
        });
    }

    // Asks the engine whether the device's interrupt vector is waiting, independent of what the
    // status register says.
    bool linePending() { return machine->engine().vectorPending(cam->pci()->vector()); }

    std::shared_ptr<TestSource> source;
    std::unique_ptr<VmmgrMachineSim> machine;
    std::unique_ptr<Simguest> guest;
    SimguestCamera* cam = nullptr;
    std::mutex reportMutex;
    Report report;
};

TEST_F(CamOnMachine, TheRecordDescribesThePciFunction)
{
    boot();
    ASSERT_EQ(machine->devices.size(), 1u);
    const VmmgrDevice& d = machine->devices[0];
    EXPECT_EQ(d.kind, VmmgrDeviceKindPci);
    EXPECT_EQ(d.name, "kbocamera");
    EXPECT_EQ(d.description, "KestraBox Camera Device");
    // The low half is the vendor 0x1002 and the high half the device 0xB574, the same pair the
    // guest reads back below.
    EXPECT_EQ(d.configSpace[0], 0xB5741002u);
    ASSERT_EQ(d.regions.size(), 3u);
    EXPECT_EQ(d.regions[0].intercepted, 1u);
    // Accesses to region 0 go through the device's handlers; the control page and the frame area
    // are plain memory, which the device reaches through their host address slots.
    EXPECT_EQ(d.regions[0].size, 0x40u);
    EXPECT_EQ(d.regions[1].intercepted, 0u);
    EXPECT_EQ(d.regions[1].size, 4096u);
    EXPECT_NE(d.regions[1].hostAddressSlot, nullptr);
    // Two slots of the largest 16:9 picture: 1280 x 720 x 2 bytes is 1843200, twice that 3686400.
    EXPECT_EQ(d.regions[2].size, 3686400u);
    EXPECT_NE(d.regions[2].hostAddressSlot, nullptr);
    EXPECT_NE(d.pciTeardownFn, nullptr);
    EXPECT_EQ(cam->pci()->vendorId(), 0x1002);
    EXPECT_EQ(cam->pci()->deviceId(), 0xB574);
    // The guest handed over its control page and frame area: two apertures.
    EXPECT_EQ(machine->engine().apertureCount(), 2u);
}

TEST_F(CamOnMachine, InjectedPicturesArriveAsYuyvInTheQueuedSlots)
{
    boot();
    startStreaming(640, 480);
    EXPECT_EQ(source->begins, 1);
    const CamCaptureSettings s = source->settings();
    EXPECT_EQ(s.deviceName, "/dev/video7") << "the instance's camera_device setting";
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    EXPECT_EQ(s.rate, 30u);
    guestDo([&] {
        // Bit 0 enables interrupts and bit 1 is streaming.
        EXPECT_EQ(cam->control(), 3u);
        EXPECT_EQ(cam->slotWord(0), 0u) << "queued";
        EXPECT_EQ(cam->slotWord(1), 0u);
        EXPECT_EQ(cam->slotOffset(1), 614400u) << "640 x 480 x 2 is 75 whole pages";
    });

    // Different seeds, so a slot filled from the wrong picture would not compare equal.
    const auto first = pattern(640, 480, 1);
    const auto second = pattern(640, 480, 99);
    ASSERT_TRUE(source->deliver(frameOf(first, 640, 480)));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, 0);
    EXPECT_EQ(e->data, yuyvOf(first, 640, 480));
    guestDo([] {}); // the driver's handler has returned

    // ARGB32 pictures are taken as well.
    ASSERT_TRUE(source->deliver(frameOf(second, 640, 480, CAM_FORMAT_ARGB32)));
    size_t at = 0;
    // Searches from the journal's start for slot 1, because slot 0's event is already in it.
    e = guest->journal().waitFor(
        [](const SimguestEvent& ev) { return ev.kind == "frame" && ev.value == 1; }, SIMGUEST_WAIT, 0, &at);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, yuyvOf(second, 640, 480));
    guestDo([&] {
        EXPECT_EQ(cam->slotWord(0), 1u) << "done";
        EXPECT_EQ(cam->slotWord(1), 1u);
        EXPECT_EQ(cam->status(), 0u) << "acknowledged by the driver";
    });
    EXPECT_FALSE(linePending());

    // No slot queued: the picture is dropped.
    ASSERT_TRUE(source->deliver(frameOf(first, 640, 480)));
    // deliver has returned by now, so the device has already dealt with the picture; a clear
    // status and an unchanged event count show that it was dropped.
    guestDo([&] { EXPECT_EQ(cam->status(), 0u); });
    EXPECT_EQ(guest->journal().count("camera", "frame"), 2u);
}

TEST_F(CamOnMachine, APictureFinishedWhileTheDriverHandlesTheInterruptIsNotLost)
{
    boot();
    startStreaming(64, 48);
    const auto a = pattern(64, 48, 1), b = pattern(64, 48, 2), c = pattern(64, 48, 3);
    // The driver queues each slot again after taking it, which keeps the device supplied while
    // pictures overlap.
    guestDo([&] { cam->requeue = true; });
    ASSERT_TRUE(source->deliver(frameOf(a, 64, 48))); // slot 0, queued again: the queue is 1, 0
    ASSERT_TRUE(guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT));
    bool finished = false; // guest thread only
    guestDo([&] {
        // While the handler takes b's slot 1, c finishes into slot 0, which
        // the handler has looked at already.
        cam->afterFrame = [&](uint32_t slot) {
            // exchange lets this happen once only: slot 1 is queued again and could come back, and
            // c must not be delivered twice.
            if (slot == 1 && !std::exchange(finished, true)) {
                // Runs on the guest thread inside the driver's handler, so the device raises its
                // status while the interrupt for b is still being handled.
                EXPECT_TRUE(source->deliver(frameOf(c, 64, 48)));
            }
        };
    });
    ASSERT_TRUE(source->deliver(frameOf(b, 64, 48)));
    const auto yuyvC = yuyvOf(c, 64, 48);
    // Found by content, since the journal already holds an event for slot 0 from picture a.
    const auto e = guest->journal().waitFor(
        [&](const SimguestEvent& ev) { return ev.kind == "frame" && ev.data == yuyvC; }, SIMGUEST_WAIT);
    ASSERT_TRUE(e) << "the picture's interrupt was lost";
    EXPECT_EQ(e->value, 0);
    // One event for each of a, b and c: none was lost and none taken twice.
    EXPECT_EQ(guest->journal().count("camera", "frame"), 3u);
    guestDo([&] { EXPECT_EQ(cam->status(), 0u); });
    EXPECT_FALSE(linePending());
}

TEST_F(CamOnMachine, WithInterruptsDisabledAPictureSetsStatusButTheLineStaysLow)
{
    boot();
    startStreaming(64, 48, false);
    const auto pic = pattern(64, 48, 5);
    ASSERT_TRUE(source->deliver(frameOf(pic, 64, 48)));
    guestDo([&] {
        // Finishing a picture sets the status bit and marks the slot done whether or not
        // interrupts are enabled; only the line depends on the enable bit.
        EXPECT_EQ(cam->status(), 1u);
        EXPECT_EQ(cam->slotWord(0), 1u);
    });
    EXPECT_FALSE(linePending());
    EXPECT_EQ(guest->journal().count("camera", "frame"), 0u);

    // Interrupts enabled, a status write recomputes the line: it rises, and the
    // driver takes the finished slot.
    guestDo([&] {
        cam->pci()->write<uint32_t>(0, SimguestCamera::RegControl, 3);
        // The register keeps what is written, so writing 1 leaves the frame-ready bit set and
        // there is something to signal.
        cam->pci()->write<uint32_t>(0, SimguestCamera::RegStatus, 1);
    });
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, yuyvOf(pic, 64, 48));
}

TEST_F(CamOnMachine, ASlotOtherThanZeroOrOneIsRefused)
{
    boot();
    XplTestLog log;
    guestDo([&] {
        // The register write is answered as done even for a bad slot; the refusal shows only in
        // the log, where 0xFFFFFFFF is printed as -1.
        EXPECT_EQ(cam->enqueue(2), 0);
        EXPECT_EQ(cam->enqueue(0xFFFFFFFF), 0);
    });
    EXPECT_TRUE(log.contains("CAM E: Invalid capture buffer slot 2"));
    EXPECT_TRUE(log.contains("CAM E: Invalid capture buffer slot -1"));
    EXPECT_TRUE(log.contains("CAM W: Cannot enqueue capture buffer: -1"));

    // A good slot while not streaming changes nothing.
    guestDo([&] {
        cam->setSlotWord(1, 7);
        EXPECT_EQ(cam->enqueue(1), 0);
        // Queuing clears the slot's word, so the 7 left in place shows that the request was
        // ignored.
        EXPECT_EQ(cam->slotWord(1), 7u);
    });
    // And is not remembered for a later capture.
    startStreaming(64, 48);
    guestDo([&] { cam->setSlotWord(0, 7); }); // only slot 0's queuing would clear it
    const auto pic = pattern(64, 48, 5);
    ASSERT_TRUE(source->deliver(frameOf(pic, 64, 48)));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    // Had the request made before streaming been kept, slot 1 would head the queue and receive
    // this picture.
    EXPECT_EQ(e->value, 0) << "the first request of this capture";
}

TEST_F(CamOnMachine, WithoutACameraStreamingIsRefused)
{
    source->cameras = false;
    boot();
    XplTestLog log;
    guestDo([&] {
        cam->setSize(640, 480);
        // The guest learns of the refusal by reading the control register back: the streaming bit
        // is clear.
        EXPECT_EQ(cam->stream(true), SimguestCamera::ControlIrqEnable) << "bit 1 refused, bit 0 kept";
        cam->setSlotWord(0, 7);
        EXPECT_EQ(cam->enqueue(0), 0);
        EXPECT_EQ(cam->slotWord(0), 7u);
        // The width is asked of the source separately from hasCamera, so it is answered even
        // though no camera is there.
        EXPECT_EQ(cam->maxWidth(), 1920u);
    });
    EXPECT_EQ(source->begins, 0);
    EXPECT_TRUE(log.contains("CAM I: Camera has started streaming"));

    // No frame source at all is the same.
    camSetFrameSource(nullptr);
    // The device takes the change of source while the guest runs; the width then reads as 0.
    guestDo([&] {
        EXPECT_EQ(cam->stream(true), SimguestCamera::ControlIrqEnable);
        EXPECT_EQ(cam->maxWidth(), 0u);
    });
}

TEST_F(CamOnMachine, CaptureSizesWhoseSlotsDoNotFitOrWithAnOddWidthAreRefused)
{
    boot();
    // A slot holds width x height x 2 bytes and two of them must fit in 3686400. 1280 x 721 needs
    // 2 x 1845760 = 3691520 and is refused by one row. An odd width is refused because YUYV stores
    // pixels in pairs. In the last case the low 32 bits of the product are only 2, so a 32-bit
    // product would seem to fit.
    const struct {
        uint32_t width, height;
        bool streams;
    } cases[] = {
        { 1280, 720, true }, // the largest 16:9 size: two slots fill the area exactly
        { 640, 480, true }, { 2, 1, true }, { 1920, 1080, false }, { 1280, 721, false }, { 641, 480, false },
        { 0, 480, false }, { 640, 0, false }, { 2, 921600, false }, // one slot is the whole area
        { 0xFFFFFFFE, 0xFFFFFFFF, false }, // the product overflows 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        guestDo([&] {
            cam->setSize(c.width, c.height);
            const uint32_t control = cam->stream(true);
            EXPECT_EQ((control & SimguestCamera::ControlStreaming) != 0, c.streams);
            // Sent after refused sizes too, so that each case starts from a stopped device.
            cam->stream(false);
        });
    }
    // Three sizes stream. The equal number of ends shows that switching off without a capture does
    // not reach the source.
    EXPECT_EQ(source->begins, 3);
    EXPECT_EQ(source->ends, 3);
}

TEST_F(CamOnMachine, MirrorAndRotateTransformThePictureBeforeConversion)
{
    boot();
    // 8 x 4 grey picture; pixel i (row by row) has the level 7 * (i + 1), so every pixel has its own luma.
    const uint32_t w = 8, h = 4;
    std::vector<uint8_t> pic(w * h * 4);
    // The levels run from 7 to 224 and so fit in a byte. Steps of 7 survive the narrower luma
    // range: level 7 becomes 22 and level 14 becomes 28.
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint8_t v = static_cast<uint8_t>(7 * (i + 1));
        pic[i * 4] = pic[i * 4 + 1] = pic[i * 4 + 2] = v;
        pic[i * 4 + 3] = 0xFF;
    }
    auto levelOf = [&](uint32_t x, uint32_t y) { return pic[(y * w + x) * 4]; };
    // Luma of a grey level: 56284 is the sum of the three luma weights.
    auto luma = [](uint8_t v) { return static_cast<uint8_t>(((56284 * v + 0x8000) >> 16) + 16); };
    // Every second byte of YUYV is a luma, so a pixel's luma is at twice its index. Chroma is not
    // compared, as the picture is grey.
    auto lumaAt
        = [&](const std::vector<uint8_t>& yuyv, uint32_t x, uint32_t y) { return yuyv[(y * w + x) * 2]; };

    guestDo([&] { cam->setMirror(true); });
    startStreaming(w, h);
    ASSERT_TRUE(source->deliver(frameOf(pic, w, h)));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(lumaAt(e->data, x, y), luma(levelOf(w - 1 - x, y))) << "mirrored " << x << "," << y;
    }

    // A rotated display: the centre strip (columns 3 and 4), turned by 270
    // degrees and scaled back to 8 x 4; see CamTransform's test.
    guestDo([&] { cam->setMirror(false); });
    // The orientation is asked for with each picture, so the change applies to the next one
    // without restarting the capture.
    gOrientation = 1;
    ASSERT_TRUE(source->deliver(frameOf(pic, w, h)));
    size_t at = 0;
    e = guest->journal().waitFor(
        [](const SimguestEvent& ev) { return ev.kind == "frame" && ev.value == 1; }, SIMGUEST_WAIT, 0, &at);
    ASSERT_TRUE(e);
    // For example, output pixel (5, 3) comes from column 3, row 5 / 2 = 2 of the source: pixel 19,
    // level 140.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(lumaAt(e->data, x, y), luma(levelOf(y < 2 ? 4 : 3, x / 2)))
                << "rotated " << x << "," << y;
    }
}

TEST_F(CamOnMachine, AnUnusableFormatStopsTheCamera)
{
    boot();
    startStreaming(64, 48);
    XplTestLog log;
    const auto pic = pattern(64, 48, 3);
    // False tells the source to stop taking pictures. TestSource does not act on it, so only the
    // answer and the device's state are checked.
    EXPECT_FALSE(source->deliver(frameOf(pic, 64, 48, CAM_FORMAT_YUV420P)));
    EXPECT_TRUE(log.contains("CAM E: Unsupported camera format 18, stopping camera"));
    guestDo([&] {
        EXPECT_EQ(cam->status(), 0u);
        EXPECT_EQ(cam->slotWord(0), 0u) << "still queued";
    });
}

TEST_F(CamOnMachine, PicturesThatDoNotMatchTheCaptureAreDroppedAndTheSlotWaits)
{
    boot();
    startStreaming(64, 48);
    const auto small = pattern(32, 24, 3);
    // A picture of the wrong shape is dropped but answered true: unlike an unusable format, the
    // next one may be right, so the camera keeps running.
    ASSERT_TRUE(source->deliver(frameOf(small, 32, 24)));
    // Rows shorter than the width, and a buffer shorter than its rows.
    const auto pic = pattern(64, 48, 4);
    // In turn: rows of 128 bytes where 64 pixels need 256, a buffer one byte short of 12288, and
    // no bits at all.
    ASSERT_TRUE(source->deliver({ pic.data(), 64, 48, 64 * 2, pic.size(), CAM_FORMAT_RGB32 }));
    ASSERT_TRUE(source->deliver({ pic.data(), 64, 48, 64 * 4, pic.size() - 1, CAM_FORMAT_RGB32 }));
    ASSERT_TRUE(source->deliver({ nullptr, 64, 48, 64 * 4, pic.size(), CAM_FORMAT_RGB32 }));
    guestDo([&] { EXPECT_EQ(cam->slotWord(0), 0u); });

    // Rows with padding are fine.
    std::vector<uint8_t> padded(68 * 4 * 48, 0);
    for (uint32_t y = 0; y < 48; ++y)
        std::copy_n(&pic[y * 64 * 4], 64 * 4, &padded[y * 68 * 4]);
    ASSERT_TRUE(source->deliver({ padded.data(), 64, 48, 68 * 4, padded.size(), CAM_FORMAT_RGB32 }));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    // Slot 0 still heads the queue, so the dropped pictures used up no slot.
    EXPECT_EQ(e->value, 0);
    EXPECT_EQ(e->data, yuyvOf(pic, 64, 48));
}

TEST_F(CamOnMachine, StreamingOffEndsTheCaptureAndANewCameraRestartsIt)
{
    boot();
    // The name is kept, and the next capture uses it in place of the configured one.
    camSetDeviceName("/dev/video1"); // not streaming: nothing starts
    EXPECT_EQ(source->begins, 0);

    startStreaming(64, 48);
    EXPECT_EQ(source->settings().deviceName, "/dev/video1");
    // Changing the camera during a capture ends it and begins another with the same size.
    camSetDeviceName("/dev/video2");
    EXPECT_EQ(source->ends, 1);
    EXPECT_EQ(source->begins, 2);
    EXPECT_EQ(source->settings().deviceName, "/dev/video2");
    EXPECT_EQ(source->settings().width, 64u);

    guestDo([&] { cam->stream(false); });
    EXPECT_EQ(source->ends, 2);
    EXPECT_EQ(source->sink(), nullptr);
    // A late picture of the ended capture reaches no slot.
    const auto pic = pattern(64, 48, 3);
    CamFrameSink* sink = nullptr;
    guestDo([&] { cam->stream(true); });
    // Kept past the end of the capture, as a source would hold it that still has a picture under
    // way when the end arrives.
    sink = source->sink();
    ASSERT_NE(sink, nullptr);
    guestDo([&] { cam->stream(false); });
    // Answered true: a late picture is ignored and is no reason to stop the camera.
    EXPECT_TRUE(sink->camFrame(frameOf(pic, 64, 48)));
    guestDo([&] { EXPECT_EQ(cam->status(), 0u); });
}

TEST_F(CamOnMachine, TheCamerasReportCarriesTheCaptureHeight)
{
    boot();
    startStreaming(640, 480);
    CamFrameSink* sink = source->sink();
    ASSERT_NE(sink, nullptr);
    // Called on the sink directly, the way a source does while it starts.
    sink->camCamerasReport("Front Camera", 2, "720,1080");
    std::lock_guard lock(reportMutex);
    EXPECT_EQ(report.description, "Front Camera");
    EXPECT_EQ(report.count, 2);
    EXPECT_EQ(report.cameraInfo, "");
    EXPECT_EQ(report.heights, "720,1080");
    // The device adds this itself: the height of the running capture, as text.
    EXPECT_EQ(report.selected, "480");
}

TEST_F(CamOnMachine, AViewfinderOfBottomUpPicturesIsFlipped)
{
    boot();
    startStreaming(4, 2);
    // The flip follows the viewfinder format announced here and not the format of the picture,
    // which is delivered as RGB32 below.
    source->sink()->camCaptureStarted(CAM_FORMAT_BGR24);
    std::vector<uint8_t> pic(4 * 2 * 4, 0xFF); // top row white
    // The picture is 32 bytes, 16 to a row, so the second half is the bottom row.
    std::fill_n(pic.begin() + 16, 16, 0); // bottom row black
    ASSERT_TRUE(source->deliver(frameOf(pic, 4, 2)));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->data.size(), 16u);
    // Each output row has 8 bytes, so bytes 0 and 8 are the first luma of the two rows; black
    // gives 16 and white 235.
    EXPECT_EQ(e->data[0], 16) << "black on top";
    EXPECT_EQ(e->data[8], 235);
}

TEST_F(CamOnMachine, OnTheRuntimesSharedBarsPicturesArriveToo)
{
    boot(SimvmSharedRegions::Bars);
    EXPECT_EQ(machine->engine().apertureCount(), 0u) << "the areas are BARs, not apertures";
    startStreaming(64, 48);
    const auto pic = pattern(64, 48, 9);
    ASSERT_TRUE(source->deliver(frameOf(pic, 64, 48)));
    auto e = guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, yuyvOf(pic, 64, 48));
}

TEST_F(CamOnMachine, TeardownEndsTheCaptureAndReleasesTheApertures)
{
    boot();
    startStreaming(64, 48);
    // A guest that gives its areas again does not leave the old mappings behind.
    guestDo([&] { cam->onBoot(*guest); });
    EXPECT_EQ(machine->engine().apertureCount(), 2u);

    // Called with a capture running: the device must end it on the source as well as drop the
    // mappings.
    camTeardown();
    EXPECT_EQ(machine->engine().apertureCount(), 0u);
    EXPECT_EQ(source->ends, 1);
    EXPECT_EQ(source->sink(), nullptr);
}

// A write of 1, 2, 4 or 8 bytes is taken as its little-endian value, of
// which every register but the two addresses keeps the low 32 bits, and is
// answered 0.
TEST_F(CamOnMachine, WritesOfEveryWidthKeepTheLow32BitsOfTheirValue)
{
    boot();
    XplTestLog log;
    auto write = [&](uint64_t offset, uint32_t width, uint64_t value) {
        // Starts at -1 so that the expected 0 can only come from the device's answer.
        int rc = -1;
        guestDo([&] { rc = cam->pci()->write(0, offset, &value, width); });
        return rc;
    };
    // Bytes 80 04 04 04 01 00 00 00: each width takes another value; bit 32
    // of the 8-byte one is no register's. Bits 0 and 1 (interrupts and
    // streaming, a frame ready) are never set.
    constexpr uint64_t kValue = 0x0000000104040480;
    // Gives 0x80 for 1 byte, 0x0480 for 2 and 0x04040480 for both 4 and 8. Width 8 has its own
    // branch because shifting a 64-bit value by 64 is undefined.
    auto kept = [](uint32_t width) {
        return static_cast<uint32_t>(width == 8 ? kValue : kValue & ((uint64_t { 1 } << (8 * width)) - 1));
    };
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        EXPECT_EQ(write(SimguestCamera::RegControl, width, kValue), 0);
        guestDo([&] { EXPECT_EQ(cam->control(), kept(width)); });
        EXPECT_EQ(write(SimguestCamera::RegStatus, width, kValue), 0);
        guestDo([&] { EXPECT_EQ(cam->status(), kept(width)); });
        EXPECT_EQ(write(SimguestCamera::RegWidth, width, kValue), 0);
        EXPECT_TRUE(log.contains("CAM W: Capture width set as " + std::to_string(kept(width))));
        EXPECT_EQ(write(SimguestCamera::RegHeight, width, kValue), 0);
        EXPECT_TRUE(log.contains("CAM W: Capture Height set as " + std::to_string(kept(width))));
    }
    // Clears what the loop left in the control and status registers, so that streaming starts from
    // a known state.
    guestDo([&] {
        cam->pci()->write<uint32_t>(0, SimguestCamera::RegControl, 0);
        cam->acknowledge();
    });

    // EnqueueSlot: 0x0000000100000001 queues slot 1 at every width, an
    // 8-byte 0x0000000200000000 slot 0. Mirror: the same low 32 bits.
    const uint32_t w = 8, h = 4;
    const auto pic = pattern(w, h, 11);
    std::vector<uint8_t> mirrored(pic.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(&mirrored[(y * w + x) * 4], &pic[(y * w + w - 1 - x) * 4], 4);
    startStreaming(w, h);
    auto deliverTo = [&](uint32_t slot) {
        // Slots finish repeatedly in this test, so the wait starts at the events that follow this
        // delivery. If none comes, the empty result fails the caller's check.
        const size_t mark = guest->journal().size();
        EXPECT_TRUE(source->deliver(frameOf(pic, w, h)));
        auto e = guest->journal().waitFor(
            [&](const SimguestEvent& ev) { return ev.kind == "frame" && ev.value == slot; }, SIMGUEST_WAIT,
            mark);
        return e ? e->data : std::vector<uint8_t> {};
    };
    EXPECT_FALSE(deliverTo(0).empty()); // slot 0, then slot 1 of startStreaming
    EXPECT_FALSE(deliverTo(1).empty());
    for (uint32_t width : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(testing::Message() << width << " bytes");
        // The word changes from 7 to queued only if the write reached the device as slot 1.
        guestDo([&] { cam->setSlotWord(1, 7); });
        EXPECT_EQ(write(SimguestCamera::RegEnqueueSlot, width, 0x0000000100000001), 0);
        guestDo([&] {
            EXPECT_EQ(cam->slotWord(1), uint32_t { SimguestCamera::SlotQueued });
            cam->enqueue(1); // the driver's own note of it (queued once all the same)
        });
        EXPECT_EQ(write(SimguestCamera::RegMirror, width, 0x0000000100000001), 0);
        EXPECT_EQ(deliverTo(1), yuyvOf(mirrored, w, h)) << "mirrored";
    }
    guestDo([&] { cam->setSlotWord(0, 7); });
    EXPECT_EQ(write(SimguestCamera::RegEnqueueSlot, 8, 0x0000000200000000), 0);
    guestDo([&] {
        EXPECT_EQ(cam->slotWord(0), uint32_t { SimguestCamera::SlotQueued });
        cam->enqueue(0);
    });
    // Only bit 32 is set, so a register that kept the whole value would still mirror.
    EXPECT_EQ(write(SimguestCamera::RegMirror, 8, 0x0000000100000000), 0);
    EXPECT_EQ(deliverTo(0), yuyvOf(pic, w, h)) << "not mirrored: the low 32 bits are 0";
    // The 8-byte writes above would have named invalid slots had their upper half counted.
    EXPECT_FALSE(log.contains("Invalid capture buffer slot"));

    // The addresses take the whole value: 4 bytes of an address below 4 GiB
    // move the frame area; 8 bytes with bit 32 set point past the guest's
    // memory and are refused, the area staying where it was.
    SimguestBuffer moved;
    guestDo([&] { moved = guest->memory().alloc(SimguestCamera::FrameAreaSize); });
    ASSERT_TRUE(moved);
    // A 4-byte write can carry the address only if it lies below 4 GiB.
    ASSERT_LT(moved.gpa, uint64_t { 1 } << 32);
    EXPECT_EQ(write(SimguestCamera::RegFrameAddress, 4, moved.gpa), 0);
    EXPECT_EQ(write(SimguestCamera::RegFrameAddress, 8, moved.gpa | (uint64_t { 1 } << 32)), 0);
    // An address below 4 GiB with bit 32 added has nine hex digits, the first of them 1, which
    // this prefix matches.
    EXPECT_TRUE(log.contains("frame area of 3686400 bytes at 0x1"));
    guestDo([&] { EXPECT_EQ(cam->enqueue(0), 0); });
    const size_t mark = guest->journal().size();
    EXPECT_TRUE(source->deliver(frameOf(pic, w, h)));
    ASSERT_TRUE(guest->journal().waitFor("camera", "frame", SIMGUEST_WAIT, mark));
    // Read from the new buffer's host memory: slot 0 lies at its start, so the first write moved
    // the area and the refused one left it there.
    EXPECT_EQ(std::vector<uint8_t>(moved.host, moved.host + w * h * 2), yuyvOf(pic, w, h));
}

TEST_F(CamOnMachine, RegisterAccessesOutsideTheTableAreRefused)
{
    boot();
    XplTestLog log;
    // The first two cases and the last use a length that is not accepted, the others an offset
    // that cannot be read or written. The log prints offsets in decimal, so 0x38 appears as 56.
    const struct {
        bool write;
        uint64_t offset;
        uint32_t length;
        const char* logged;
    } cases[] = {
        { false, 0x00, 2, "CAM W: camPciRead: Cannot read 2 bytes at iomem offset 0" },
        { false, 0x08, 8, "CAM W: camPciRead: Cannot read 8 bytes at iomem offset 8" },
        { false, 0x10, 4, "CAM W: Cannot read iomem offset 16" },
        { false, 0x38, 4, "CAM W: Cannot read iomem offset 56" },
        { false, 0x04, 4, "CAM W: Cannot read iomem offset 4" },
        { true, 0x04, 4, "CAM E: Cannot write IOMEM offset 4" },
        { true, 0x3C, 4, "CAM E: Cannot write IOMEM offset 60" },
        { true, 0x10, 3, "CAM W: camPciWrite: Cannot write 3 bytes at iomem offset 16" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // The first byte is not 0xFF beforehand, so the all-ones answer of a refused read can be
        // told from an untouched buffer.
        uint8_t data[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
        int rc = 0;
        guestDo([&] {
            rc = c.write ? cam->pci()->write(0, c.offset, data, c.length)
                         : cam->pci()->read(0, c.offset, data, c.length);
        });
        EXPECT_EQ(rc, 0) << "refused, answered as done";
        if (!c.write) {
            EXPECT_EQ(data[0], 0xFF) << "a refused read returns all ones";
        }
        EXPECT_TRUE(log.contains(c.logged));
    }
    // A 64-bit write of a 32-bit register takes the low half.
    guestDo([&] {
        cam->pci()->write<uint64_t>(0, SimguestCamera::RegControl, 0x1'0000'0001ull);
        EXPECT_EQ(cam->control(), 1u);
    });
}

} // namespace
