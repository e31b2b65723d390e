#include "simguest/SimguestCamera.h"

#include <atomic>
#include <cstring>

bool SimguestCamera::probePci(Simguest& guest, SimguestPci& pci)
{
    if (pci.vendorId() != VendorId || pci.deviceId() != DeviceId)
        return false;
    mPci = &pci;
    guest.requestIrq(pci.vector(), this);
    return true;
}

void SimguestCamera::onBoot(Simguest& guest)
{
    if (!mPci)
        return;
    const SimvmBarInfo* controlBar = mPci->bar(1);
    if (controlBar && !controlBar->intercepted) {
        // The machine maps the areas as BARs.
        mControl = mPci->sharedMemory(1);
        mFrames = mPci->sharedMemory(2);
        return;
    }
    mControlBuffer = guest.memory().alloc(ControlAreaSize);
    mFrameBuffer = guest.memory().alloc(FrameAreaSize);
    if (!mControlBuffer || !mFrameBuffer)
        return;
    mControl = mControlBuffer.host;
    mFrames = mFrameBuffer.host;
    mPci->write<uint64_t>(0, RegControlAddress, mControlBuffer.gpa);
    mPci->write<uint64_t>(0, RegFrameAddress, mFrameBuffer.gpa);
}

void SimguestCamera::onInterrupt(Simguest& guest, uint32_t)
{
    // Status takes the value written, so the acknowledge comes before the
    // scan: a picture finished after the acknowledge sets the bit again and
    // raises the line anew; one finished before the scan is taken by it. The
    // other order wiped the bit of a picture finished between the two, and
    // its slot waited for an interrupt that never came.
    acknowledge();
    for (uint32_t slot = 0; slot < 2; ++slot) {
        if (!mQueued[slot] || slotWord(slot) != SlotDone)
            continue;
        mQueued[slot] = false;
        guest.journal().add({ "camera", "frame", "", slot, slotPicture(slot) });
        if (requeue)
            enqueue(slot);
        if (afterFrame)
            afterFrame(slot);
    }
}

void SimguestCamera::setSize(uint32_t width, uint32_t height)
{
    mWidth = width;
    mHeight = height;
    mPci->write<uint32_t>(0, RegWidth, width);
    mPci->write<uint32_t>(0, RegHeight, height);
}

void SimguestCamera::setMirror(bool on) { mPci->write<uint32_t>(0, RegMirror, on ? 1 : 0); }

uint32_t SimguestCamera::stream(bool on, bool interrupts)
{
    mPci->write<uint32_t>(0, RegControl, (on ? ControlStreaming : 0) | (interrupts ? ControlIrqEnable : 0));
    if (!on)
        mQueued[0] = mQueued[1] = false;
    return control();
}

int SimguestCamera::enqueue(uint32_t slot)
{
    const int rc = mPci->write<uint32_t>(0, RegEnqueueSlot, slot);
    if (rc == 0 && slot < 2 && (control() & ControlStreaming))
        mQueued[slot] = true;
    return rc;
}

uint32_t SimguestCamera::slotWord(uint32_t slot) const
{
    if (!mControl || slot >= 2)
        return 0;
    return std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(mControl)[slot])
        .load(std::memory_order_acquire);
}

void SimguestCamera::setSlotWord(uint32_t slot, uint32_t value)
{
    if (mControl && slot < 2)
        std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(mControl)[slot]).store(value);
}

uint64_t SimguestCamera::slotOffset(uint32_t slot) const
{
    const uint64_t bytes = (uint64_t { mWidth } * mHeight * 2 + 4095) & ~uint64_t { 4095 };
    return slot * bytes;
}

std::vector<uint8_t> SimguestCamera::slotPicture(uint32_t slot) const
{
    const uint64_t size = uint64_t { mWidth } * mHeight * 2;
    const uint64_t offset = slotOffset(slot);
    if (!mFrames || offset + size > FrameAreaSize)
        return {};
    return std::vector<uint8_t>(mFrames + offset, mFrames + offset + size);
}
