#pragma once
// The camera device "kbocamera": a paravirtual PCI function that gives the
// guest the pictures of a host camera. The guest sets a capture size,
// switches streaming on and queues one of two frame slots at a time; the
// device takes a picture from its frame source at 30 pictures a second,
// converts it to YUYV 4:2:2 into the queued slot, marks the slot done and
// raises its interrupt.
//
//   camSetFrameSource(std::make_shared<CamQtSource>());   // the player, GUI thread
//   camSetOrientationFn(&plrGetOrientation);
//   camLibInit(machine, &plrShowMultipleCameraAttachedInfo); // before machine.start()
//
// Register block (BAR 0, 0x40 bytes): reads are 4 bytes wide; a write is
// taken as a little-endian value of its width (1, 2, 4 or 8 bytes), of which
// every register but the two addresses keeps the low 32 bits.
//   0x00 Control        r/w  bit 0 interrupt enable, bit 1 streaming
//   0x08 Status         r/w  bit 0 a frame is ready; a write recomputes the interrupt
//   0x10 Width          w    capture width
//   0x18 Height         w    capture height
//   0x20 EnqueueSlot    w    queue slot 0 or 1 for the next picture (others refused)
//   0x28 ControlAddress w    guest-physical address of the 4096-byte control area (4-byte aligned)
//   0x30 FrameAddress   w    guest-physical address of the 3686400-byte frame area (4-byte aligned)
//        MaxWidth       r    largest viewfinder width of the host's default camera
//   0x38 Mirror         w    non-zero: pictures are mirrored left to right
// The interrupt line is high while Control bit 0 and Status bit 0 are both set.
//
// Control area: 32-bit word s is the status word of slot s: 0 when the slot
// is queued, 1 when its picture is written. Frame area: slot s begins at
// s x camSlotBytes(width, height) and holds width x height YUYV pixels, rows
// of width x 2 bytes, top row first. On a back end that maps whole regions
// (the runtime), the two areas are BARs 1 and 2 instead of guest memory.
//
// A capture size must have an even width and two slots that fit the frame
// area (1280 x 720 is the largest 16:9 size); streaming is refused otherwise,
// and when the host has no camera.

#include "cam/CamFrameSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VmmgrMachine;

inline constexpr uint16_t CAM_VENDOR_ID = 0x1002;
inline constexpr uint16_t CAM_DEVICE_ID = 0xB574;

inline constexpr uint64_t CAM_REGS_SIZE = 0x40;
inline constexpr uint32_t CAM_CONTROL_AREA_SIZE = 4096;
inline constexpr uint32_t CAM_FRAME_AREA_SIZE = 3 * 640 * 480 * 4; // 3686400

enum : uint64_t {
    CAM_REG_CONTROL = 0x00,
    CAM_REG_STATUS = 0x08,
    CAM_REG_WIDTH = 0x10,
    CAM_REG_HEIGHT = 0x18,
    CAM_REG_ENQUEUE_SLOT = 0x20,
    CAM_REG_CONTROL_ADDRESS = 0x28,
    CAM_REG_FRAME_ADDRESS = 0x30,
    CAM_REG_MAX_WIDTH = 0x30,
    CAM_REG_MIRROR = 0x38,
};

inline constexpr uint32_t CAM_CONTROL_IRQ_ENABLE = 1u << 0;
inline constexpr uint32_t CAM_CONTROL_STREAMING = 1u << 1;
inline constexpr uint32_t CAM_STATUS_FRAME_READY = 1u << 0;
inline constexpr uint32_t CAM_SLOT_COUNT = 2;
inline constexpr uint32_t CAM_SLOT_QUEUED = 0;
inline constexpr uint32_t CAM_SLOT_DONE = 1;
inline constexpr uint32_t CAM_CAPTURE_RATE = 30;

// Bytes of one frame slot: width x height x 2 rounded up to whole 4096-byte
// pages (64-bit, so that no guest-given size overflows).
constexpr uint64_t camSlotBytes(uint32_t width, uint32_t height)
{
    return (uint64_t { width } * height * 2 + 4095) & ~uint64_t { 4095 };
}

// Whether the guest may capture at width x height: both non-zero, an even
// width, and both slots inside the frame area.
constexpr bool camCaptureSizeFits(uint32_t width, uint32_t height)
{
    return width != 0 && height != 0 && width % 2 == 0 && width <= CAM_FRAME_AREA_SIZE
        && height <= CAM_FRAME_AREA_SIZE
        && camSlotBytes(width, height) * CAM_SLOT_COUNT <= CAM_FRAME_AREA_SIZE;
}

// The player's camera report: the chosen camera's description, the number of
// cameras, an empty text, the cameras' largest viewfinder heights joined by
// "," and the capture height in decimal. Called on the frame source's thread
// each time a capture starts.
using CamCamerasInfoFn
    = std::function<void(const std::string& description, int count, const std::string& cameraInfo,
        const std::string& supportedResolutions, const std::string& selectedResolution)>;

// Appends the device record, keeps its index and the machine, reads the
// instance setting "camera_device" as the host camera's name and keeps the
// report callback (may be empty). The device starts idle.
void camLibInit(VmmgrMachine& machine, CamCamerasInfoFn camerasInfo);

// The register callbacks, on the machine's threads. A refused access (a
// width or offset outside the table, a slot other than 0 or 1, an address
// that is not 4-byte aligned) reads all ones, changes nothing, is logged as a
// guest error (rate-limited) and answers 0 (vmmgr/VmmgrPciDevice.h).
int camPciRead(uint64_t offset, uint8_t* data, uint32_t length);
int camPciWrite(uint64_t offset, const uint8_t* data, uint32_t length);

// Ends a running capture and releases the control and frame apertures.
void camTeardown();

// Selects the host camera by device name; a running capture ends and begins
// again on it with the current size at 30 pictures a second.
void camSetDeviceName(std::string name);

// Where pictures come from; null (the default): the host has no camera.
void camSetFrameSource(std::shared_ptr<CamFrameSource> source);

// The display orientation the guest last reported (0 unrotated); while it is
// not 0 each picture is cropped, rotated and rescaled. Null: always 0.
void camSetOrientationFn(int (*orientation)());
