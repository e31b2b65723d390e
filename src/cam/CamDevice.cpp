#include "cam/Cam.h"
#include "cam/CamConvert.h"

#include "conf/Conf.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

class CamDevice : public CamFrameSink {
public:
    void camCamerasReport(const std::string& description, int count, const std::string& heights) override;
    void camCaptureStarted(int pixelFormat) override;
    bool camFrame(const CamFrame& frame) override;

    // Guards everything below; held across each register operation and each
    // picture. Recursive: a source may call its sink from begin or end.
    std::recursive_mutex mutex;
    int64_t deviceIndex = -1;
    VmmgrMachine* machine = nullptr;
    std::deque<uint32_t> queue; // queued slots, oldest first, each at most once
    std::string deviceName;
    CamCamerasInfoFn camerasInfo;
    std::shared_ptr<CamFrameSource> source;
    bool capturing = false; // a capture was begun on the source and not ended
    uint32_t captureWidth = 0; // size of the running capture
    uint32_t captureHeight = 0;
    int pixelFormat = 0;
    uint32_t controlRegister = 0;
    uint32_t statusRegister = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mirror = 0;
    // Host addresses of the control and frame areas: apertures this device
    // created (owned), or BARs the back end stored through the record's slots.
    void* control = nullptr;
    void* frames = nullptr;
    bool controlOwned = false;
    bool framesOwned = false;
    std::vector<uint8_t> picture; // the transformed picture, BGRA

    std::atomic<int (*)()> orientation { nullptr };
    std::atomic<uint32_t> guestErrors { 0 };
};

CamDevice& camDevice()
{
    static CamDevice device;
    return device;
}

// Guest errors are logged for the first 32, then once in every 1024.
bool camLogGuestError(CamDevice& d)
{
    const uint32_t n = d.guestErrors.fetch_add(1, std::memory_order_relaxed);
    return n < 32 || n % 1024 == 0;
}

// ---- helpers, called with the mutex held --------------------------------------

void camUpdateIrq(CamDevice& d)
{
    const bool level
        = (d.controlRegister & CAM_CONTROL_IRQ_ENABLE) && (d.statusRegister & CAM_STATUS_FRAME_READY);
    if (d.machine && d.deviceIndex >= 0)
        d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), level ? 1 : 0);
}

void camSetSlotWord(CamDevice& d, uint32_t slot, uint32_t value)
{
    if (!d.control)
        return;
    // The area is page-aligned; the guest may poll the word while it changes.
    std::atomic_ref<uint32_t>(static_cast<uint32_t*>(d.control)[slot])
        .store(value, std::memory_order_release);
}

int camBeginCapture(CamDevice& d, uint32_t width, uint32_t height, uint32_t rate)
{
    XLOGD(XLOG_MOD_CAM, "{} called with width {} height {}", "camBeginCapture", width, height);
    if (!camCaptureSizeFits(width, height)) {
        XLOGE(XLOG_MOD_CAM, "Capture size {} x {} refused: two slots must fit {} bytes and the width be even",
            width, height, CAM_FRAME_AREA_SIZE);
        return -1;
    }
    if (!d.source || !d.source->hasCamera()) {
        XLOGW(XLOG_MOD_CAM, "No camera on this host");
        return -1;
    }
    d.capturing = true;
    d.captureWidth = width;
    d.captureHeight = height;
    d.pixelFormat = 0;
    d.source->begin({ d.deviceName, width, height, rate }, d);
    return 0;
}

void camEndCapture(CamDevice& d)
{
    XLOGD(XLOG_MOD_CAM, "{} called", "camEndCapture");
    if (!d.capturing)
        return;
    d.capturing = false;
    if (d.source)
        d.source->end();
}

void camUpdateControlRegister(CamDevice& d, uint32_t v)
{
    XLOGD(XLOG_MOD_CAM, "{}: {}: value {}\n", "camUpdateControlRegister", __LINE__, v);
    const bool was = d.controlRegister & CAM_CONTROL_STREAMING;
    const bool wants = v & CAM_CONTROL_STREAMING;
    if (was && !wants) {
        XLOGI(XLOG_MOD_CAM, "Camera has stopped streaming");
        camEndCapture(d);
    } else if (!was && wants) {
        XLOGI(XLOG_MOD_CAM, "Camera has started streaming");
        if (camBeginCapture(d, d.width, d.height, CAM_CAPTURE_RATE) != 0)
            v &= ~CAM_CONTROL_STREAMING;
    }
    d.controlRegister = v;
}

int camEnqueueSlot(CamDevice& d, uint64_t value)
{
    const int32_t slot = static_cast<int32_t>(value);
    XLOGD(XLOG_MOD_CAM, "{} -> {}", "camEnqueueBufferBySlot", slot);
    if (value >= CAM_SLOT_COUNT) {
        if (camLogGuestError(d)) {
            XLOGE(XLOG_MOD_CAM, "Invalid capture buffer slot {}", slot);
            XLOGW(XLOG_MOD_CAM, "Cannot enqueue capture buffer: {}", -1);
        }
        return XERR_INVAL;
    }
    if (!(d.controlRegister & CAM_CONTROL_STREAMING))
        return XERR_SUCCESS;
    const uint32_t s = static_cast<uint32_t>(value);
    camSetSlotWord(d, s, CAM_SLOT_QUEUED);
    for (uint32_t queued : d.queue) {
        if (queued == s)
            return XERR_SUCCESS; // already waiting for a picture
    }
    d.queue.push_back(s);
    XLOGD(XLOG_MOD_CAM, "Enqueue buffer for slot {}", s);
    return XERR_SUCCESS;
}

// Replaces the host mapping of one area with an aperture of the guest memory
// at gpa.
void camMapArea(CamDevice& d, void*& area, bool& owned, uint64_t gpa, uint32_t bytes)
{
    if (area && owned && d.machine)
        d.machine->destroyGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), area);
    area = nullptr;
    owned = false;
    if (!d.machine || d.deviceIndex < 0)
        return;
    area = d.machine->createGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), gpa, bytes);
    owned = area != nullptr;
    if (!area && camLogGuestError(d))
        XLOGE(XLOG_MOD_CAM, "Cannot map {} bytes of guest memory at {:#x}", bytes, gpa);
}

void camReleaseArea(CamDevice& d, void*& area, bool& owned)
{
    if (area && owned && d.machine)
        d.machine->destroyGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), area);
    area = nullptr;
    owned = false;
}

// ---- the frame sink --------------------------------------------------------------

void CamDevice::camCamerasReport(const std::string& description, int count, const std::string& heights)
{
    CamCamerasInfoFn fn;
    std::string selected;
    {
        std::lock_guard lock(mutex);
        fn = camerasInfo;
        selected = std::to_string(captureHeight);
    }
    if (fn)
        fn(description, count, "", heights, selected);
}

void CamDevice::camCaptureStarted(int format)
{
    std::lock_guard lock(mutex);
    pixelFormat = format;
}

bool CamDevice::camFrame(const CamFrame& frame)
{
    std::lock_guard lock(mutex);
    if (!capturing)
        return true;
    XLOGD(XLOG_MOD_CAM, "{}: frame height {} width {} format {}", "camOnImageAvailable", frame.height,
        frame.width, frame.format);
    if (frame.format != CAM_FORMAT_ARGB32 && frame.format != CAM_FORMAT_RGB32) {
        XLOGE(XLOG_MOD_CAM, "Unsupported camera format {}, stopping camera", frame.format);
        XLOGD(XLOG_MOD_CAM, "{} called", "camStopCamera");
        return false;
    }
    if (queue.empty())
        return true;
    const uint64_t rowBytes = uint64_t { frame.width } * 4;
    if (!frame.bits || frame.width == 0 || frame.height == 0 || frame.bytesPerLine < rowBytes
        || frame.byteCount < uint64_t { frame.bytesPerLine } * (frame.height - 1) + rowBytes) {
        XLOGW(XLOG_MOD_CAM, "Dropping a camera picture of {} x {} with {} bytes a row in {} bytes",
            frame.width, frame.height, frame.bytesPerLine, frame.byteCount);
        return true;
    }
    int (*orientationFn)() = orientation.load();
    const bool rotate = orientationFn && orientationFn() != 0;
    if (!rotate && (frame.width != captureWidth || frame.height != captureHeight)) {
        XLOGW(XLOG_MOD_CAM, "Dropping a camera picture of {} x {}: the capture is {} x {}", frame.width,
            frame.height, captureWidth, captureHeight);
        return true;
    }
    if (!frames)
        return true; // the guest has not given the frame area yet

    const uint32_t slot = queue.front();
    queue.pop_front();
    // captureWidth x captureHeight passed camCaptureSizeFits: both slots lie in the area.
    uint8_t* out = static_cast<uint8_t*>(frames) + slot * camSlotBytes(captureWidth, captureHeight);
    const bool flip = pixelFormat == CAM_FORMAT_BGR24;
    if (mirror || rotate) {
        picture.resize(size_t { captureWidth } * captureHeight * 4);
        camTransformFrame(frame.bits, frame.bytesPerLine, frame.width, frame.height, { mirror != 0, rotate },
            picture.data(), captureWidth, captureHeight);
        camConvertFrame(picture.data(), size_t { captureWidth } * 4, captureWidth, captureHeight, out, flip);
    } else {
        camConvertFrame(frame.bits, frame.bytesPerLine, captureWidth, captureHeight, out, flip);
    }
    XLOGD(XLOG_MOD_CAM, "{}: Completing I/O for capture slot {}", "camOnImageAvailable", slot);
    camSetSlotWord(*this, slot, CAM_SLOT_DONE);
    statusRegister |= CAM_STATUS_FRAME_READY;
    camUpdateIrq(*this);
    return true;
}

uint64_t camWriteValue(const uint8_t* data, uint32_t length)
{
    uint64_t v = 0;
    std::memcpy(&v, data, length); // little-endian host
    return v;
}

} // namespace

void camLibInit(VmmgrMachine& machine, CamCamerasInfoFn camerasInfo)
{
    CamDevice& d = camDevice();
    std::lock_guard lock(d.mutex);
    camEndCapture(d);
    d.queue.clear();
    d.controlRegister = d.statusRegister = d.width = d.height = d.mirror = 0;
    d.pixelFormat = 0;
    d.control = d.frames = nullptr;
    d.controlOwned = d.framesOwned = false;
    d.guestErrors = 0;

    VmmgrDevice r;
    r.kind = VmmgrDeviceKindPci;
    r.name = "kbocamera";
    r.description = "KestraBox Camera Device";
    r.configSpace[0] = CAM_VENDOR_ID | (uint32_t { CAM_DEVICE_ID } << 16);
    r.regions = {
        { 0, 1, CAM_REGS_SIZE, nullptr, nullptr },
        { 1, 0, CAM_CONTROL_AREA_SIZE, &d.control, nullptr },
        { 2, 0, CAM_FRAME_AREA_SIZE, &d.frames, nullptr },
    };
    r.pciReadFn = &camPciRead;
    r.pciWriteFn = &camPciWrite;
    r.pciTeardownFn = &camTeardown;
    d.deviceIndex = static_cast<int64_t>(machine.addDevice(r));
    d.machine = &machine;
    d.deviceName = confGetInstanceString("camera_device");
    d.camerasInfo = std::move(camerasInfo);
}

int camPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    CamDevice& d = camDevice();
    if (length != 4) {
        if (camLogGuestError(d))
            XLOGW(XLOG_MOD_CAM, "{}: Cannot read {} bytes at iomem offset {}", "camPciRead", length, offset);
        return XERR_INVAL;
    }
    uint32_t v = 0;
    {
        std::lock_guard lock(d.mutex);
        switch (offset) {
        case CAM_REG_CONTROL:
            v = d.controlRegister;
            break;
        case CAM_REG_STATUS:
            v = d.statusRegister;
            break;
        case CAM_REG_MAX_WIDTH:
            v = d.source ? d.source->maxWidth() : 0;
            break;
        default:
            if (camLogGuestError(d))
                XLOGW(XLOG_MOD_CAM, "Cannot read iomem offset {}", offset);
            return XERR_INVAL;
        }
    }
    std::memcpy(data, &v, 4);
    return XERR_SUCCESS;
}

int camPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    CamDevice& d = camDevice();
    if (length != 1 && length != 2 && length != 4 && length != 8) {
        if (camLogGuestError(d))
            XLOGW(
                XLOG_MOD_CAM, "{}: Cannot write {} bytes at iomem offset {}", "camPciWrite", length, offset);
        return XERR_INVAL;
    }
    const uint64_t value = camWriteValue(data, length);
    const uint32_t v32 = static_cast<uint32_t>(value);
    std::lock_guard lock(d.mutex);
    switch (offset) {
    case CAM_REG_CONTROL:
        camUpdateControlRegister(d, v32);
        return XERR_SUCCESS;
    case CAM_REG_STATUS:
        d.statusRegister = v32;
        camUpdateIrq(d);
        return XERR_SUCCESS;
    case CAM_REG_WIDTH:
        d.width = v32;
        XLOGW(XLOG_MOD_CAM, "Capture width set as {}", d.width);
        return XERR_SUCCESS;
    case CAM_REG_HEIGHT:
        d.height = v32;
        XLOGW(XLOG_MOD_CAM, "Capture Height set as {}", d.height);
        return XERR_SUCCESS;
    case CAM_REG_ENQUEUE_SLOT:
        return camEnqueueSlot(d, value);
    case CAM_REG_CONTROL_ADDRESS:
        camMapArea(d, d.control, d.controlOwned, value, CAM_CONTROL_AREA_SIZE);
        return XERR_SUCCESS;
    case CAM_REG_FRAME_ADDRESS:
        camMapArea(d, d.frames, d.framesOwned, value, CAM_FRAME_AREA_SIZE);
        return XERR_SUCCESS;
    case CAM_REG_MIRROR:
        d.mirror = v32;
        return XERR_SUCCESS;
    default:
        if (camLogGuestError(d))
            XLOGE(XLOG_MOD_CAM, "Cannot write IOMEM offset {}", offset);
        return XERR_INVAL;
    }
}

void camTeardown()
{
    CamDevice& d = camDevice();
    std::lock_guard lock(d.mutex);
    camEndCapture(d);
    camReleaseArea(d, d.control, d.controlOwned);
    camReleaseArea(d, d.frames, d.framesOwned);
}

void camSetDeviceName(std::string name)
{
    CamDevice& d = camDevice();
    std::lock_guard lock(d.mutex);
    d.deviceName = std::move(name);
    if (!d.capturing)
        return;
    camEndCapture(d);
    if (camBeginCapture(d, d.width, d.height, CAM_CAPTURE_RATE) != 0)
        d.controlRegister &= ~CAM_CONTROL_STREAMING;
}

void camSetFrameSource(std::shared_ptr<CamFrameSource> source)
{
    CamDevice& d = camDevice();
    std::lock_guard lock(d.mutex);
    const bool wasCapturing = d.capturing;
    camEndCapture(d);
    d.source = std::move(source);
    if (wasCapturing && camBeginCapture(d, d.captureWidth, d.captureHeight, CAM_CAPTURE_RATE) != 0)
        d.controlRegister &= ~CAM_CONTROL_STREAMING;
}

void camSetOrientationFn(int (*orientation)()) { camDevice().orientation.store(orientation); }
