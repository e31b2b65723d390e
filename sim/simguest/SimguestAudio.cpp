/*
 * Drives a simulated sound device through one block of shared memory and a few registers. Commands
 * are laid in that memory and announced by a doorbell write, and sound data passes through a
 * playback and a capture ring beside them. The device answers by interrupt, leaving a reason and
 * running counts that handleInterrupt turns into mPlayed, captured bytes and journal entries. The
 * probe must take the device and shared memory must be set before commands work; a config gives
 * the ring sizes that playbackWrite and the capture path divide by.
 */
#include "simguest/SimguestAudio.h"

#include <atomic>
#include <cstring>

namespace {

// The order of the seven 32-bit words is the payload's layout (28 bytes), so it must not follow a
// reordering of the struct.
std::vector<uint8_t> configPayload(const SimguestAudioConfig& c)
{
    const int32_t words[7]
        = { c.rate, c.bits, c.channels, c.bufferSize, c.periodSize, c.bytesPerSecond, c.sampleAlign };
    std::vector<uint8_t> p(sizeof words);
    std::memcpy(p.data(), words, sizeof words);
    return p;
}

} // namespace

bool SimguestAudio::probePci(Simguest& guest, SimguestPci& pci)
{
    if (pci.vendorId() != SIMGUEST_AUDIO_VENDOR_ID || pci.deviceId() != SIMGUEST_AUDIO_DEVICE_ID)
        return false;
    mPci = &pci;
    guest.requestIrq(pci.vector(), this);
    return true;
}

void SimguestAudio::onBoot(Simguest& guest)
{
    if (!mPci)
        return;
    // Bar 1 serves only when it is directly mapped and large enough. Otherwise guest memory is
    // allocated and its guest address told to the device; if that fails too, no "ready" is
    // journalled.
    const SimvmBarInfo* bar = mPci->bar(1);
    if (bar && !bar->intercepted && bar->size >= SIMGUEST_AUDIO_SHARED_SIZE) {
        mShared = mPci->sharedMemory(1);
        guest.journal().add({ "audio", "ready", "bars", 0, {} });
        return;
    }
    mMemory = guest.memory().alloc(SIMGUEST_AUDIO_SHARED_SIZE);
    if (!mMemory)
        return;
    mShared = mMemory.host;
    mPci->write<uint64_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, mMemory.gpa);
    guest.journal().add({ "audio", "ready", "memory", 0, {} });
}

// Call only after probePci has taken the device, as mPci is used here. The counts restart with the
// new memory, but the configs stay.
void SimguestAudio::useSharedMemory(const SimguestBuffer& buffer)
{
    mShared = buffer.host;
    mPlayWrite = 0;
    mStreamed = mPlayed = mCaptureSeen = 0;
    mPci->write<uint64_t>(0, SIMGUEST_AUDIO_SHARED_ADDRESS, buffer.gpa);
}

uint32_t SimguestAudio::sharedWord(uint32_t offset) const
{
    if (!mShared)
        return 0;
    // The device changes these words from its side, hence the atomic load; offset must be a
    // multiple of 4.
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(mShared + offset)).load();
}

// lengthWord is what the device is told, payloadBytes what is copied, so a caller can make the two
// differ. Returns -1 without memory or device.
int SimguestAudio::rawCommand(uint32_t code, uint32_t lengthWord, const void* payload, uint32_t payloadBytes)
{
    if (!mShared || !mPci)
        return -1;
    uint8_t* block = mShared + SIMGUEST_AUDIO_COMMAND;
    const uint32_t header[3] = { code, 0, lengthWord };
    std::memcpy(block, header, sizeof header);
    if (payloadBytes)
        std::memcpy(block + sizeof header, payload, payloadBytes);
    // The doorbell comes last: header and payload must be in place when the device looks.
    return mPci->write<uint32_t>(0, SIMGUEST_AUDIO_DOORBELL, 1);
}

int SimguestAudio::command(uint32_t code, const void* payload, uint32_t length)
{
    return rawCommand(code, length, payload, length);
}

void SimguestAudio::playbackInit()
{
    mPlayed = 0;
    command(SIMGUEST_AUDIO_PLAYBACK_INIT);
}

void SimguestAudio::playbackConfig(const SimguestAudioConfig& config)
{
    mPlayback = config;
    mPlayWrite = 0;
    mStreamed = 0;
    mPlayed = 0;
    const std::vector<uint8_t> p = configPayload(config);
    command(SIMGUEST_AUDIO_PLAYBACK_CONFIG, p.data(), static_cast<uint32_t>(p.size()));
}

void SimguestAudio::playbackStart() { command(SIMGUEST_AUDIO_PLAYBACK_START); }

void SimguestAudio::playbackStop()
{
    command(SIMGUEST_AUDIO_PLAYBACK_STOP);
    // The device starts its ring again from the beginning; what it still
    // held is dropped. A config makes the count exact again.
    mPlayWrite = 0;
    // Nothing counts as outstanding now, so the next write finds the whole ring free.
    mStreamed = mPlayed;
}

bool SimguestAudio::playbackWrite(Simguest& guest, const std::vector<uint8_t>& period, bool waitForRoom)
{
    if (!mShared || mPlayback.bufferSize <= 0 || mPlayback.periodSize <= 0)
        return false;
    const int64_t periods = mPlayback.bufferSize / mPlayback.periodSize;
    // With bufferSize 4096 and periodSize 1024, four periods may be outstanding; a fifth write
    // waits until mPlayed reaches 1. The signed difference keeps a device count ahead of mStreamed
    // from looking like a full ring.
    while (waitForRoom && static_cast<int64_t>(mStreamed) - static_cast<int64_t>(mPlayed) >= periods) {
        if (guest.waitInterrupt(mPci->vector()) != SimvmWait::Interrupt)
            return false;
        // Refreshes mPlayed before the loop tests for room again.
        handleInterrupt(guest);
    }
    const uint32_t n = static_cast<uint32_t>(period.size());
    const uint32_t room = SIMGUEST_AUDIO_RING_SIZE - mPlayWrite;
    std::memcpy(mShared + SIMGUEST_AUDIO_PLAYBACK_RING + mPlayWrite, period.data(), n < room ? n : room);
    const int32_t payload[2] = { static_cast<int32_t>(n), 0 };
    command(SIMGUEST_AUDIO_PLAYBACK_STREAM, payload, sizeof payload);
    // Wraps at the configured buffer, not at the ring's full area: from 3072, a 1024-byte period
    // in a 4096-byte buffer leads back to 0.
    mPlayWrite = (mPlayWrite + n) % static_cast<uint32_t>(mPlayback.bufferSize);
    ++mStreamed;
    return true;
}

void SimguestAudio::captureInit()
{
    mCaptureSeen = 0;
    command(SIMGUEST_AUDIO_CAPTURE_INIT);
}

void SimguestAudio::captureConfig(const SimguestAudioConfig& config)
{
    mCapture = config;
    mCaptureSeen = 0;
    const std::vector<uint8_t> p = configPayload(config);
    command(SIMGUEST_AUDIO_CAPTURE_CONFIG, p.data(), static_cast<uint32_t>(p.size()));
}

void SimguestAudio::captureStart() { command(SIMGUEST_AUDIO_CAPTURE_START); }

void SimguestAudio::captureStop() { command(SIMGUEST_AUDIO_CAPTURE_STOP); }

void SimguestAudio::onInterrupt(Simguest& guest, uint32_t /*vector*/) { handleInterrupt(guest); }

void SimguestAudio::handleInterrupt(Simguest& guest)
{
    const uint32_t reason = sharedWord(SIMGUEST_AUDIO_REASON);
    if (reason == SIMGUEST_AUDIO_REASON_PLAYBACK) {
        mPlayed = sharedWord(SIMGUEST_AUDIO_PLAYBACK_COUNT);
        guest.journal().add({ "audio", "played", "", mPlayed, {} });
    } else if (reason == SIMGUEST_AUDIO_REASON_CAPTURE) {
        const uint32_t count = sharedWord(SIMGUEST_AUDIO_CAPTURE_COUNT);
        std::vector<uint8_t> data;
        const int32_t period = mCapture.periodSize;
        const int32_t periods = period > 0 ? mCapture.bufferSize / period : 0;
        // A count below the one seen means the device began counting again, so reading restarts at
        // slot 0.
        if (count < mCaptureSeen)
            mCaptureSeen = 0;
        // One interrupt may cover several periods: with 4 slots, 3 seen and a count of 5, slots 3
        // and 0 are copied.
        for (; periods > 0 && mCaptureSeen < count; ++mCaptureSeen) {
            const uint8_t* slot = mShared + SIMGUEST_AUDIO_CAPTURE_RING
                + static_cast<uint32_t>(mCaptureSeen % static_cast<uint32_t>(periods)) * period;
            data.insert(data.end(), slot, slot + period);
        }
        // Must precede the journal entry, which moves data away.
        mCaptured.insert(mCaptured.end(), data.begin(), data.end());
        guest.journal().add({ "audio", "captured", "", count, std::move(data) });
    } else {
        guest.journal().add({ "audio", "irq", "", reason, {} });
    }
    // Acknowledged only after the reason, counts and slots have been read.
    if (mAcknowledge)
        mPci->write<uint32_t>(0, SIMGUEST_AUDIO_INTERRUPT_ACK, 1);
}
