#pragma once
// The guest's driver of the camera device "kbocamera" (PCI 1002:b574), as an
// Android camera HAL's kernel side drives it: it hands the device a control
// page and a frame area (guest memory whose addresses it writes to the
// device, or the device's BARs 1 and 2 where the machine maps them), sets a
// capture size, switches streaming on, queues slots and, on the interrupt,
// acknowledges and then takes every slot whose status word says done.
//
//   auto& cam = guest.addDriver<SimguestCamera>();
//   guest.run([&](Simguest&) { cam.setSize(640, 480); cam.stream(true); cam.enqueue(0); });
//   auto frame = guest.journal().waitFor("camera", "frame", SIMGUEST_WAIT);
//
// Journal (source "camera"):
//   "frame": value = the slot, data = its picture (width x height x 2 bytes
//            of YUYV, as the driver's capture size says).

#include "simguest/Simguest.h"

#include <cstdint>
#include <functional>
#include <vector>

class SimguestCamera : public SimguestDriver {
public:
    static constexpr uint16_t VendorId = 0x1002;
    static constexpr uint16_t DeviceId = 0xB574;
    // Registers (BAR 0).
    enum Reg : uint64_t {
        RegControl = 0x00,
        RegStatus = 0x08,
        RegWidth = 0x10,
        RegHeight = 0x18,
        RegEnqueueSlot = 0x20,
        RegControlAddress = 0x28,
        RegFrameAddress = 0x30, // write
        RegMaxWidth = 0x30, // read
        RegMirror = 0x38,
    };
    static constexpr uint32_t ControlIrqEnable = 1;
    static constexpr uint32_t ControlStreaming = 2;
    static constexpr uint32_t StatusFrameReady = 1;
    static constexpr uint32_t SlotQueued = 0;
    static constexpr uint32_t SlotDone = 1;
    static constexpr uint32_t ControlAreaSize = 4096;
    static constexpr uint32_t FrameAreaSize = 3686400;

    const char* name() const override { return "camera"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override;
    // Hands the device its control page and frame area.
    void onBoot(Simguest& guest) override;
    void onInterrupt(Simguest& guest, uint32_t vector) override;

    // ---- steps (guest thread) ---------------------------------------------------
    bool present() const { return mPci != nullptr; }
    SimguestPci* pci() { return mPci; }
    void setSize(uint32_t width, uint32_t height);
    void setMirror(bool on);
    // Writes Control (streaming on or off, interrupts enabled or not) and
    // returns Control as read back.
    uint32_t stream(bool on, bool interrupts = true);
    // Queues a slot; the register write's result.
    int enqueue(uint32_t slot);
    uint32_t control() { return mPci->read<uint32_t>(0, RegControl); }
    uint32_t status() { return mPci->read<uint32_t>(0, RegStatus); }
    uint32_t maxWidth() { return mPci->read<uint32_t>(0, RegMaxWidth); }
    // Status := 0, which lowers the interrupt.
    void acknowledge() { mPci->write<uint32_t>(0, RegStatus, 0); }
    // The slot's status word in the control page.
    uint32_t slotWord(uint32_t slot) const;
    void setSlotWord(uint32_t slot, uint32_t value);
    // Where the slot begins in the frame area, for the current size.
    uint64_t slotOffset(uint32_t slot) const;
    // The slot's picture for the current size.
    std::vector<uint8_t> slotPicture(uint32_t slot) const;
    // Whether the interrupt handler queues a slot again once it took it.
    bool requeue = false;
    // Called by the interrupt handler on the guest thread right after it took
    // a slot's picture (and queued it again), before it looks at the next
    // slot: a test finishes a picture there, in the middle of the handler.
    std::function<void(uint32_t slot)> afterFrame;

private:
    SimguestPci* mPci = nullptr;
    SimguestBuffer mControlBuffer;
    SimguestBuffer mFrameBuffer;
    uint8_t* mControl = nullptr; // the guest's view of the control page
    uint8_t* mFrames = nullptr; // and of the frame area
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    bool mQueued[2] = {};
};
