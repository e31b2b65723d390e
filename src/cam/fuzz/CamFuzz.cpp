// Fuzz target: a hostile guest against the camera device, with a host
// camera that delivers pictures of any size and format. The input is a list
// of records (testkit/KboFuzz.h)
//   u8 op, u8 width, u16 offset, u64 value
// replayed on the device after a machine reset, with the control and frame
// areas handed over first:
//   op 0: register write (offset below 0x48, width 0..8 bytes)
//   op 1: register read
//   op 2: control area word at 4 x (offset % 1024) := low 32 bits of value
//   op 3: the camera delivers a picture: width value & 0x7FF, height
//         (value >> 11) & 0x3FF (both at most the largest capture size),
//         format (value >> 21) & 0x1F, one row of bytesPerLine padding in
//         (value >> 26) & 0xF pixels; the display is rotated when bit 30 is set
//   op 4: the player selects another camera (a capture running restarts)
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/cam/test.

#include "cam/Cam.h"

#include "testkit/KboFuzz.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kControlGpa = 0x100000;
constexpr uint64_t kFramesGpa = 0x200000;

// A host camera whose pictures the input makes.
class FuzzSource : public CamFrameSource {
public:
    bool hasCamera() override { return true; }
    uint32_t maxWidth() override { return 1280; }
    void begin(const CamCaptureSettings&, CamFrameSink& sink) override
    {
        mSink = &sink;
        sink.camCaptureStarted(3);
    }
    void end() override { mSink = nullptr; }
    // Called on the fuzzing thread, as the camera's thread would.
    void deliver(uint64_t value)
    {
        if (!mSink)
            return;
        const uint32_t width = std::min<uint32_t>(value & 0x7FF, 1280);
        const uint32_t height = std::min<uint32_t>((value >> 11) & 0x3FF, 720);
        const int format = static_cast<int>((value >> 21) & 0x1F);
        const uint32_t pad = static_cast<uint32_t>((value >> 26) & 0xF) * 4;
        const uint32_t stride = width * 4 + pad;
        mPicture.assign(size_t { stride } * height, static_cast<uint8_t>(value >> 32));
        CamFrame f { mPicture.data(), width, height, stride, mPicture.size(), format };
        mSink->camFrame(f);
    }

private:
    CamFrameSink* mSink = nullptr; // set and used with the device's lock held, or on this thread
    std::vector<uint8_t> mPicture;
};

std::atomic<int> gOrientation { 0 };
int orientation() { return gOrientation.load(); }

std::shared_ptr<FuzzSource> gSource;

KboFuzzMachine& machine()
{
    static KboFuzzMachine* m = [] {
        kboFuzzQuietLog();
        kboFuzzConfStore("Pie64");
        gSource = std::make_shared<FuzzSource>();
        camSetFrameSource(gSource);
        camSetOrientationFn(&orientation);
        return new KboFuzzMachine([](VmmgrMachine& vm) { camLibInit(vm, {}); });
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KboFuzzMachine& m = machine();
    m.reset();
    uint8_t* control = m.guestArea(kControlGpa, CAM_CONTROL_AREA_SIZE);
    m.guestArea(kFramesGpa, CAM_FRAME_AREA_SIZE);
    m.write(CAM_REG_CONTROL_ADDRESS, kControlGpa);
    m.write(CAM_REG_FRAME_ADDRESS, kFramesGpa);

    kboFuzzRecords(data, size, [&](KboFuzzRecord r) {
        r.op %= 5;
        if (m.registerAccess(r, 0x48, 8))
            return;
        switch (r.op) {
        case 2: {
            const uint32_t word = static_cast<uint32_t>(r.value);
            std::memcpy(control + (r.offset % 1024) * 4, &word, 4);
            break;
        }
        case 3:
            gOrientation = (r.value >> 30) & 1;
            gSource->deliver(r.value);
            break;
        default:
            camSetDeviceName(r.value & 1 ? "/dev/video1" : "");
            break;
        }
    });
    return 0;
}
