/*
 * Emulates the camera's registers and moves pictures from the host's frame source into guest
 * memory. A guest write of the streaming bit begins a capture on the source, which then hands
 * pictures back through the sink methods; each accepted picture takes the oldest queued slot, is
 * converted into the frame area, and ends with the slot word, the status bit and the interrupt.
 * Register operations, pictures and host settings share one recursive mutex, except the
 * orientation callback, which is atomic. The guest has to set the size before it starts streaming,
 * and slots queued while streaming is off are not kept.
 */
#include "cam/Cam.h"
#include "cam/CamConvert.h"

#include "conf/Conf.h"
#include "vmmgr/Vmmgr.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Reads are 4 bytes wide; a write takes a value of its width, 1 to 8 bytes.
constexpr VmmgrRegister kRegisters[] = {
    { "Control", CAM_REG_CONTROL, VMMGR_W4, VMMGR_W_ANY },
    { "Status", CAM_REG_STATUS, VMMGR_W4, VMMGR_W_ANY },
    { "Width", CAM_REG_WIDTH, 0, VMMGR_W_ANY },
    { "Height", CAM_REG_HEIGHT, 0, VMMGR_W_ANY },
    { "EnqueueSlot", CAM_REG_ENQUEUE_SLOT, 0, VMMGR_W_ANY },
    { "ControlAddress", CAM_REG_CONTROL_ADDRESS, 0, VMMGR_W_ANY },
    { "FrameAddress", CAM_REG_FRAME_ADDRESS, VMMGR_W4, VMMGR_W_ANY }, // read: MaxWidth
    { "Mirror", CAM_REG_MIRROR, 0, VMMGR_W_ANY },
};

// Faces two ways: the PCI base class brings in the guest's register accesses, and the frame source
// calls the sink methods, possibly on another thread.
class CamDevice final : public VmmgrPciDevice, public CamFrameSink {
public:
    CamDevice();

    void camCamerasReport(const std::string& description, int count, const std::string& heights) override;
    void camCaptureStarted(int pixelFormat) override;
    bool camFrame(const CamFrame& frame) override;

    void libInit(VmmgrMachine& machine, CamCamerasInfoFn camerasInfo);
    void setDeviceName(std::string name);
    void setFrameSource(std::shared_ptr<CamFrameSource> source);
    void setOrientationFn(int (*orientation)()) { mOrientation.store(orientation); }

protected:
    int readRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t& value) override;
    int writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t value) override;
    void logRefused(const VmmgrAccess& access) override;
    void onReset() override;

private:
    // Called with the mutex held.
    void updateIrq();
    void setSlotWord(uint32_t slot, uint32_t value);
    // Returns 0, or -1 with no member changed, so callers must clear the streaming bit themselves
    // on failure.
    int beginCapture(uint32_t width, uint32_t height, uint32_t rate);
    void endCapture();
    void updateControlRegister(uint32_t v);
    int enqueueSlot(uint32_t slot);

    // Guards everything below; held across each register operation and each
    // picture. Recursive: a source may call its sink from begin or end.
    std::recursive_mutex mMutex;
    std::deque<uint32_t> mQueue; // queued slots, oldest first, each at most once
    std::string mDeviceName;
    CamCamerasInfoFn mCamerasInfo;
    std::shared_ptr<CamFrameSource> mSource;
    bool mCapturing = false; // a capture was begun on the source and not ended
    // Copied from mWidth and mHeight when a capture begins. The guest may write new sizes while
    // streaming, but slot offsets and picture checks keep using this pair, which has passed
    // camCaptureSizeFits.
    uint32_t mCaptureWidth = 0; // size of the running capture
    uint32_t mCaptureHeight = 0;
    // Format the source reported for this capture, 0 until it does. It decides only whether rows
    // are written bottom up.
    int mPixelFormat = 0;
    uint32_t mControlRegister = 0;
    uint32_t mStatusRegister = 0;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mMirror = 0;
    // Control words are loaded and stored atomically: 4-byte aligned. The
    // frame area is written in 4-byte pixel pairs.
    VmmgrGuestArea mControl { "control area", CAM_CONTROL_AREA_SIZE, 4 };
    VmmgrGuestArea mFrames { "frame area", CAM_FRAME_AREA_SIZE, 4 };
    // Kept as a member so that its memory is reused from picture to picture.
    std::vector<uint8_t> mPicture; // the transformed picture, BGRA

    std::atomic<int (*)()> mOrientation { nullptr };
};

CamDevice::CamDevice()
    : VmmgrPciDevice({ .name = "kbocamera",
        .description = "KestraBox Camera Device",
        .module = XLOG_MOD_CAM,
        .pciId = CAM_VENDOR_ID | (uint32_t { CAM_DEVICE_ID } << 16),
        .registerBlockSize = CAM_REGS_SIZE,
        .pciReadFn = &camPciRead,
        .pciWriteFn = &camPciWrite,
        .pciTeardownFn = &camTeardown,
        .registers = kRegisters })
{
    // The control area goes first and the frame area second, matching their places as BARs 1 and 2
    // on a back end that maps whole regions.
    addRegion(mControl);
    addRegion(mFrames);
}

// ---- helpers, called with the mutex held --------------------------------------

void CamDevice::updateIrq()
{
    // The line is a level, not a pulse: with Control 3 and Status 1 it is high and stays so until,
    // for example, the guest writes 0 to Status.
    const bool level
        = (mControlRegister & CAM_CONTROL_IRQ_ENABLE) && (mStatusRegister & CAM_STATUS_FRAME_READY);
    setIrq(level ? 1 : 0);
}

// Does nothing until the control area is mapped. The slot must already be checked against
// CAM_SLOT_COUNT, as it indexes guest memory directly. The release store makes the picture's bytes
// visible before the word that announces them.
void CamDevice::setSlotWord(uint32_t slot, uint32_t value)
{
    uint8_t* control = mControl.host();
    if (!control)
        return;
    // The area is 4-byte aligned; the guest may poll the word while it changes.
    std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(control)[slot])
        .store(value, std::memory_order_release);
}

int CamDevice::beginCapture(uint32_t width, uint32_t height, uint32_t rate)
{
    XLOGD(XLOG_MOD_CAM, "{} called with width {} height {}", "camBeginCapture", width, height);
    // At 1280 x 720 a slot is 1843200 bytes, exactly 450 pages, and two slots fill the
    // 3686400-byte area completely.
    if (!camCaptureSizeFits(width, height)) {
        guestError(XLOG_LEVEL_E,
            "Capture size {} x {} refused: two slots must fit {} bytes and the width be even", width, height,
            CAM_FRAME_AREA_SIZE);
        return -1;
    }
    if (!mSource || !mSource->hasCamera()) {
        XLOGW(XLOG_MOD_CAM, "No camera on this host");
        return -1;
    }
    // All capture state is set before begin, because the source may call the sink from inside it:
    // camFrame would drop a picture while mCapturing is false, and a format reported there would
    // be lost if it were reset afterwards.
    mCapturing = true;
    mCaptureWidth = width;
    mCaptureHeight = height;
    mPixelFormat = 0;
    mSource->begin({ mDeviceName, width, height, rate }, *this);
    return 0;
}

void CamDevice::endCapture()
{
    XLOGD(XLOG_MOD_CAM, "{} called", "camEndCapture");
    if (!mCapturing)
        return;
    // Cleared before end, so that a picture delivered from inside end is ignored by camFrame.
    mCapturing = false;
    if (mSource)
        mSource->end();
}

void CamDevice::updateControlRegister(uint32_t v)
{
    XLOGD(XLOG_MOD_CAM, "{}: {}: value {}\n", "camUpdateControlRegister", __LINE__, v);
    const bool was = mControlRegister & CAM_CONTROL_STREAMING;
    const bool wants = v & CAM_CONTROL_STREAMING;
    // Only a change of the streaming bit starts or stops the source; a write that leaves it as it
    // was just stores the other bits.
    if (was && !wants) {
        XLOGI(XLOG_MOD_CAM, "Camera has stopped streaming");
        endCapture();
    } else if (!was && wants) {
        XLOGI(XLOG_MOD_CAM, "Camera has started streaming");
        // On refusal the bit is removed before the value is stored, so the guest can read back
        // that streaming did not start: writing 3 on a host without a camera leaves 1.
        if (beginCapture(mWidth, mHeight, CAM_CAPTURE_RATE) != 0)
            v &= ~CAM_CONTROL_STREAMING;
    }
    mControlRegister = v;
}

int CamDevice::enqueueSlot(uint32_t slot)
{
    XLOGD(XLOG_MOD_CAM, "{} -> {}", "camEnqueueBufferBySlot", static_cast<int32_t>(slot));
    if (slot >= CAM_SLOT_COUNT) {
        if (guestErrorLogged()) {
            XLOGE(XLOG_MOD_CAM, "Invalid capture buffer slot {}", static_cast<int32_t>(slot));
            XLOGW(XLOG_MOD_CAM, "Cannot enqueue capture buffer: {}", -1);
        }
        return VMMGR_REFUSED;
    }
    // Accepted but not queued, and the slot word is left untouched.
    if (!(mControlRegister & CAM_CONTROL_STREAMING))
        return XERR_SUCCESS;
    // Written even when the slot is already waiting, so queueing a slot twice still leaves its
    // word at 0 and a single entry in the queue.
    setSlotWord(slot, CAM_SLOT_QUEUED);
    for (uint32_t queued : mQueue) {
        if (queued == slot)
            return XERR_SUCCESS; // already waiting for a picture
    }
    mQueue.push_back(slot);
    XLOGD(XLOG_MOD_CAM, "Enqueue buffer for slot {}", slot);
    return XERR_SUCCESS;
}

// ---- the frame sink --------------------------------------------------------------

void CamDevice::camCamerasReport(const std::string& description, int count, const std::string& heights)
{
    CamCamerasInfoFn fn;
    std::string selected;
    {
        // The callback is copied here and called after this lock is released, so that it does not
        // hold up register accesses. If the source reports from inside begin, the outer lock is
        // still held.
        std::lock_guard lock(mMutex);
        fn = mCamerasInfo;
        selected = std::to_string(mCaptureHeight);
    }
    if (fn)
        fn(description, count, "", heights, selected);
}

void CamDevice::camCaptureStarted(int format)
{
    std::lock_guard lock(mMutex);
    mPixelFormat = format;
}

// Returns false only for an unsupported format; a picture that is merely dropped returns true. The
// format is checked before the queue, so a bad one is noticed even when no slot is waiting.
bool CamDevice::camFrame(const CamFrame& frame)
{
    std::lock_guard lock(mMutex);
    if (!mCapturing)
        return true;
    XLOGD(XLOG_MOD_CAM, "{}: frame height {} width {} format {}", "camOnImageAvailable", frame.height,
        frame.width, frame.format);
    if (frame.format != CAM_FORMAT_ARGB32 && frame.format != CAM_FORMAT_RGB32) {
        XLOGE(XLOG_MOD_CAM, "Unsupported camera format {}, stopping camera", frame.format);
        XLOGD(XLOG_MOD_CAM, "{} called", "camStopCamera");
        return false;
    }
    if (mQueue.empty())
        return true;
    const uint64_t rowBytes = uint64_t { frame.width } * 4;
    // The last row needs only its pixels, not the full stride: 640 x 480 with 2576 bytes a row
    // needs 2576 x 479 + 2560 = 1236464 bytes. The zero height test must come before height - 1,
    // and the 64-bit product cannot wrap.
    if (!frame.bits || frame.width == 0 || frame.height == 0 || frame.bytesPerLine < rowBytes
        || frame.byteCount < uint64_t { frame.bytesPerLine } * (frame.height - 1) + rowBytes) {
        XLOGW(XLOG_MOD_CAM, "Dropping a camera picture of {} x {} with {} bytes a row in {} bytes",
            frame.width, frame.height, frame.bytesPerLine, frame.byteCount);
        return true;
    }
    // Loaded once, so the pointer tested is the one called even if another thread replaces it
    // meanwhile.
    int (*orientationFn)() = mOrientation.load();
    const bool rotate = orientationFn && orientationFn() != 0;
    // Without rotation the converter reads the capture size straight from the picture, so a
    // smaller one would be read past its end. Rotation rescales, so there the sizes may differ.
    if (!rotate && (frame.width != mCaptureWidth || frame.height != mCaptureHeight)) {
        XLOGW(XLOG_MOD_CAM, "Dropping a camera picture of {} x {}: the capture is {} x {}", frame.width,
            frame.height, mCaptureWidth, mCaptureHeight);
        return true;
    }
    uint8_t* frames = mFrames.host();
    if (!frames)
        return true; // the guest has not given the frame area yet

    // Taken only after every check has passed, so a dropped picture leaves its slot waiting for
    // the next one. At 640 x 480 a slot is 614400 bytes, which is where slot 1 begins.
    const uint32_t slot = mQueue.front();
    mQueue.pop_front();
    // The capture size passed camCaptureSizeFits: both slots lie in the area.
    uint8_t* out = frames + slot * camSlotBytes(mCaptureWidth, mCaptureHeight);
    const bool flip = mPixelFormat == CAM_FORMAT_BGR24;
    // Mirroring and rotation work on BGRA, so they go through mPicture, whose rows have no
    // padding. For a rotated 640 x 480 capture the strip is 480 x 480 / 640 = 360 columns wide.
    // Otherwise the picture is converted straight into the slot.
    if (mMirror || rotate) {
        mPicture.resize(size_t { mCaptureWidth } * mCaptureHeight * 4);
        camTransformFrame(frame.bits, frame.bytesPerLine, frame.width, frame.height, { mMirror != 0, rotate },
            mPicture.data(), mCaptureWidth, mCaptureHeight);
        camConvertFrame(
            mPicture.data(), size_t { mCaptureWidth } * 4, mCaptureWidth, mCaptureHeight, out, flip);
    } else {
        camConvertFrame(frame.bits, frame.bytesPerLine, mCaptureWidth, mCaptureHeight, out, flip);
    }
    XLOGD(XLOG_MOD_CAM, "{}: Completing I/O for capture slot {}", "camOnImageAvailable", slot);
    // The order matters: pixels, then slot word, then status bit, then interrupt, so a guest woken
    // by the interrupt finds the slot already marked done.
    setSlotWord(slot, CAM_SLOT_DONE);
    mStatusRegister |= CAM_STATUS_FRAME_READY;
    updateIrq();
    return true;
}

// ---- registers -------------------------------------------------------------------

int CamDevice::readRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t& value)
{
    std::lock_guard lock(mMutex);
    // The register table gives a read width to Control, Status and FrameAddress alone, which is
    // why the default can stand for MaxWidth. Another readable register needs its own case.
    switch (reg.offset) {
    case CAM_REG_CONTROL:
        value = mControlRegister;
        break;
    case CAM_REG_STATUS:
        value = mStatusRegister;
        break;
    default: // CAM_REG_MAX_WIDTH
        value = mSource ? mSource->maxWidth() : 0;
        break;
    }
    return XERR_SUCCESS;
}

int CamDevice::writeRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t value)
{
    // Every register but the two addresses takes the low 32 bits of a write.
    const uint32_t v32 = static_cast<uint32_t>(value);
    std::lock_guard lock(mMutex);
    switch (reg.offset) {
    case CAM_REG_CONTROL:
        updateControlRegister(v32);
        return XERR_SUCCESS;
    case CAM_REG_STATUS:
        mStatusRegister = v32;
        updateIrq();
        return XERR_SUCCESS;
    case CAM_REG_WIDTH:
        // Only stored here; it is checked and takes effect when a capture next begins.
        mWidth = v32;
        XLOGW(XLOG_MOD_CAM, "Capture width set as {}", mWidth);
        return XERR_SUCCESS;
    case CAM_REG_HEIGHT:
        mHeight = v32;
        XLOGW(XLOG_MOD_CAM, "Capture Height set as {}", mHeight);
        return XERR_SUCCESS;
    case CAM_REG_ENQUEUE_SLOT:
        return enqueueSlot(v32);
    case CAM_REG_CONTROL_ADDRESS:
        // Passes the full 64-bit value, since v32 would cut off an address above 4 GiB.
        return mapArea(mControl, value);
    case CAM_REG_FRAME_ADDRESS:
        return mapArea(mFrames, value);
    default: // CAM_REG_MIRROR
        mMirror = v32;
        return XERR_SUCCESS;
    }
}

void CamDevice::logRefused(const VmmgrAccess& a)
{
    if (a.why == VmmgrRefusal::Width && a.write)
        XLOGW(XLOG_MOD_CAM, "{}: Cannot write {} bytes at iomem offset {}", "camPciWrite", a.width, a.offset);
    else if (a.why == VmmgrRefusal::Width)
        XLOGW(XLOG_MOD_CAM, "{}: Cannot read {} bytes at iomem offset {}", "camPciRead", a.width, a.offset);
    else if (a.write)
        XLOGE(XLOG_MOD_CAM, "Cannot write IOMEM offset {}", a.offset);
    else
        XLOGW(XLOG_MOD_CAM, "Cannot read iomem offset {}", a.offset);
}

void CamDevice::onReset()
{
    std::lock_guard lock(mMutex);
    // Done first, so the source is stopped before the sizes it works with are zeroed. The device
    // name, source and callbacks are host settings and survive a reset.
    endCapture();
    mQueue.clear();
    mControlRegister = mStatusRegister = mWidth = mHeight = mMirror = 0;
    mCaptureWidth = mCaptureHeight = 0;
    mPixelFormat = 0;
    updateIrq();
}

// ---- host side ---------------------------------------------------------------------

void CamDevice::libInit(VmmgrMachine& machine, CamCamerasInfoFn camerasInfo)
{
    realize(machine);
    std::lock_guard lock(mMutex);
    // Replaces a name given earlier through camSetDeviceName, so a choice made by the host has to
    // come after camLibInit.
    mDeviceName = confGetInstanceString("camera_device");
    mCamerasInfo = std::move(camerasInfo);
}

void CamDevice::setDeviceName(std::string name)
{
    std::lock_guard lock(mMutex);
    mDeviceName = std::move(name);
    if (!mCapturing)
        return;
    // The running capture has to be restarted because the source receives the name only in begin.
    // If the restart is refused, the streaming bit is cleared and the guest sees that the capture
    // is over.
    endCapture();
    if (beginCapture(mWidth, mHeight, CAM_CAPTURE_RATE) != 0)
        mControlRegister &= ~CAM_CONTROL_STREAMING;
}

void CamDevice::setFrameSource(std::shared_ptr<CamFrameSource> source)
{
    std::lock_guard lock(mMutex);
    // Remembered because endCapture clears the flag, and endCapture must run before mSource is
    // replaced so that the old source is the one told to end. With a null source the restart fails
    // and the streaming bit is cleared.
    const bool wasCapturing = mCapturing;
    endCapture();
    mSource = std::move(source);
    if (wasCapturing && beginCapture(mCaptureWidth, mCaptureHeight, CAM_CAPTURE_RATE) != 0)
        mControlRegister &= ~CAM_CONTROL_STREAMING;
}

// The process's camera, which the record's callbacks reach. Never destroyed:
// the machine's threads and the frame source may call it until the process
// ends.
CamDevice* const gCamera = new CamDevice;

} // namespace

void camLibInit(VmmgrMachine& machine, CamCamerasInfoFn camerasInfo)
{
    gCamera->libInit(machine, std::move(camerasInfo));
}

// The device record holds plain function pointers, so this and the next two callbacks forward to
// the single device object.
int camPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    return gCamera->pciRead(offset, data, length);
}

int camPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    return gCamera->pciWrite(offset, data, length);
}

void camTeardown() { gCamera->teardown(); }

void camSetDeviceName(std::string name) { gCamera->setDeviceName(std::move(name)); }

void camSetFrameSource(std::shared_ptr<CamFrameSource> source) { gCamera->setFrameSource(std::move(source)); }

// Takes no lock, so it may be called while a picture is being converted; the new function applies
// from the next picture that loads it.
void camSetOrientationFn(int (*orientation)()) { gCamera->setOrientationFn(orientation); }
