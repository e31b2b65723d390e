// The audio device's registers, command queue and thread, interrupts, and
// its life on a machine (init, quiesce, teardown).

#include "aud/AudInternal.h"

#include "vmmgr/Vmmgr.h"
#include "wave/Wave.h"
#include "xpl/Xerr.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Doorbell and InterruptAck take any value of 4 or 8 bytes, SharedAddress
// an 8-byte address; nothing is readable.
constexpr VmmgrRegister kRegisters[] = {
    { "Doorbell", AudRegDoorbell, 0, VMMGR_W4 | VMMGR_W8 },
    { "InterruptAck", AudRegInterruptAck, 0, VMMGR_W4 | VMMGR_W8 },
    { "SharedAddress", AudRegSharedAddress, 0, VMMGR_W8 },
};

// memcpy rather than a pointer cast, so the read depends neither on p being aligned nor on what
// type the bytes were stored as.
uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(load32(p)); }

// Reads bytes 0 to 27 of payload unchecked, so handleCommand() compares the length first. The
// fields are signed on purpose: a guest's 0xFFFFFFFF arrives as -1 and fails the "<= 0" tests in
// configValid().
AudConfig parseConfig(const uint8_t* payload)
{
    AudConfig c;
    c.rate = loadI32(payload);
    c.bits = loadI32(payload + 4);
    c.channels = loadI32(payload + 8);
    c.bufferSize = loadI32(payload + 12);
    c.periodSize = loadI32(payload + 16);
    c.bytesPerSecond = loadI32(payload + 20);
    c.sampleAlign = loadI32(payload + 24);
    return c;
}

} // namespace

// The PCI callbacks are free functions without a device argument and act on gAudio, so a second
// AudDevice would not receive its own register accesses.
AudDevice::AudDevice()
    : VmmgrPciDevice({ .name = "kboaudio",
        .description = "KestraBox Audio Device",
        .module = XLOG_MOD_AUD,
        .pciId = AUD_PCI_ID,
        .registerBlockSize = AUD_REGISTER_BLOCK_SIZE,
        .pciReadFn = &audPciRead,
        .pciWriteFn = &audPciWrite,
        .pciTeardownFn = &audTeardown,
        .registers = kRegisters })
{
    addRegion(mShared);
}

// Carries out one guest command from its copy.
void AudDevice::handleCommand(const uint8_t* copy)
{
    const uint32_t command = load32(copy);
    // Read from the private copy, where the guest can no longer change it between the comparisons
    // below and the use of the payload.
    const uint32_t length = load32(copy + AUD_COMMAND_LENGTH_OFFSET);
    const uint8_t* payload = copy + AUD_COMMAND_PAYLOAD_OFFSET;
    const auto badParams
        = [&] { guestError(XLOG_LEVEL_E, "bad command params. cmd = {} len = {}", command, length); };
    switch (command) {
    case AudCmdPlaybackInit:
        playback.initCmd();
        break;
    case AudCmdPlaybackConfig:
        // The length must match exactly; a longer payload is refused as well as a shorter one.
        if (length != AUD_CONFIG_PAYLOAD_SIZE)
            badParams();
        else
            playback.configCmd(parseConfig(payload));
        break;
    case AudCmdPlaybackStart:
        playback.startCmd();
        break;
    case AudCmdPlaybackStop:
        playback.stopCmd();
        break;
    case AudCmdPlaybackStream:
        // Only the payload's length is judged here. The byte count inside it may still be zero,
        // negative or too large, which streamCmd() refuses.
        if (length != AUD_STREAM_PAYLOAD_SIZE)
            badParams();
        else
            playback.streamCmd(loadI32(payload));
        break;
    case AudCmdCaptureInit:
        capture.initCmd();
        break;
    case AudCmdCaptureConfig:
        if (length != AUD_CONFIG_PAYLOAD_SIZE)
            badParams();
        else
            capture.configCmd(parseConfig(payload));
        break;
    case AudCmdCaptureStart:
        capture.startCmd();
        break;
    case AudCmdCaptureStop:
        capture.stopCmd();
        break;
    // Accepted without effect: these two neither log nor count as unknown commands.
    case 2:
    case 9:
        break;
    default:
        guestError(XLOG_LEVEL_W, "Unknown command {}", command);
        break;
    }
}

// Never returns, and runs detached, so the device must live as long as the process.
void AudDevice::commandThreadEntry()
{
    audNameThread("aud-command");
    for (;;) {
        Work work;
        {
            // The lock covers only the removal. A command can take long (a stop waits for blocks
            // to play out), and doorbells must be able to queue more meanwhile.
            std::unique_lock lock(mQueueMutex);
            mQueueCond.wait(lock, [this] { return !mQueue.empty(); });
            work = std::move(mQueue.front());
            mQueue.pop_front();
        }
        if (work.command) {
            handleCommand(work.command);
            // Ends the life of the block doorbell() allocated. Handlers get parsed values, not
            // pointers into the copy, so nothing refers to it afterwards.
            mSlab.free(work.command);
        } else if (work.job) {
            work.job();
        }
    }
}

// Takes over work.command, which the command thread frees. One notify is enough because a single
// thread consumes the queue.
void AudDevice::enqueue(Work work)
{
    std::lock_guard lock(mQueueMutex);
    mQueue.push_back(std::move(work));
    mQueueCond.notify_one();
}

// Runs job on the command thread after everything queued before it; with
// wait, blocks until it has run (up to timeout). Without a command thread the
// job runs here at once, there being nothing to keep it apart from.
bool AudDevice::runOnCommandThread(std::function<void()> job, bool wait, std::chrono::milliseconds timeout)
{
    bool started;
    {
        std::lock_guard lock(mQueueMutex);
        // libInit() stores the thread's id before it sets this flag, under the same mutex, so a
        // true value here means mCommandThreadId can be read below without the lock.
        started = mThreadStarted;
    }
    // A job submitted from the command thread itself must run in place: queued with wait, it would
    // wait for a thread that is busy waiting.
    if (!started || std::this_thread::get_id() == mCommandThreadId) {
        job();
        return true;
    }
    if (!wait) {
        enqueue({ nullptr, std::move(job) });
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    // Shared, not on the stack: after a time-out the caller returns while the job is still queued,
    // and the job must find the mutex and flag alive when it finally runs.
    auto done = std::make_shared<Done>();
    enqueue({ nullptr, [job = std::move(job), done] {
                 job();
                 std::lock_guard lock(done->mutex);
                 done->done = true;
                 done->cond.notify_all();
             } });
    std::unique_lock lock(done->mutex);
    // max() means no limit and needs the plain wait, since wait_for() would add it to the current
    // time and overflow.
    if (timeout == std::chrono::milliseconds::max()) {
        done->cond.wait(lock, [&] { return done->done; });
        return true;
    }
    // False means only that the wait ended; the job stays queued and runs later. A job that
    // captures the caller's locals by reference therefore needs the unlimited wait.
    return done->cond.wait_for(lock, timeout, [&] { return done->done; });
}

// Stops everything that touches the shared memory: the wave devices are
// closed (their callbacks have all run), the streams forget the guest's
// set-up, and a raiser waiting for an acknowledge gives up. The caller holds
// mMapMutex, so no command is queued meanwhile.
void AudDevice::quiesce()
{
    // Set before the job is queued, so that a stop command already in drain() gives up at its next
    // poll instead of holding the job back until its time-out.
    mQuiescing = true;
    // Commands queued earlier still run first. As the caller waits here holding mMapMutex, nothing
    // on the command thread may take that mutex, or both would block for good.
    runOnCommandThread(
        [this] {
            playback.quiesce();
            capture.quiesce();
        },
        true);
    {
        std::lock_guard lock(mMutex);
        // Makes stale the number a raiser fetched before this point, so it leaves raiseInterrupt()
        // without touching the shared memory or the line.
        ++mGeneration;
        if (mInterruptPending && !mDetached)
            setIrq(0);
        mInterruptPending = 0;
        mCond.notify_all();
    }
    // Cleared only once both streams are down; from here drain() waits its full time again.
    mQuiescing = false;
}

int AudDevice::doorbell()
{
    // Held until the copy is queued, so the memory cannot be unmapped during the copy, and a
    // quiesce that follows finds the command ahead of its own job.
    std::lock_guard lock(mMapMutex);
    const uint8_t* memory = shared();
    if (!memory) {
        guestError(XLOG_LEVEL_E, "{}: doorbell before the shared memory is set", "audPciWrite");
        return VMMGR_REFUSED;
    }
    const uint8_t* block = memory + AudShmCommand;
    // Loaded once; the check, the copy and the stored length all use this one value, whatever the
    // guest writes meanwhile.
    const uint32_t length = std::atomic_ref<const uint32_t>(
        *reinterpret_cast<const uint32_t*>(block + AUD_COMMAND_LENGTH_OFFSET))
                                .load(std::memory_order_relaxed);
    // Summed in 64 bits: a length of 0xFFFFFFFF plus the extra bytes would wrap to a small number
    // in 32 bits and pass the limit, whereas here it stays above 4 billion and is refused.
    const int64_t total = int64_t { length } + AUD_COMMAND_COPY_EXTRA;
    if (total > static_cast<int64_t>(AudSlab::kBlockSize)) {
        guestError(XLOG_LEVEL_E, "cannot allocate {} bytes\n", total);
        return VMMGR_REFUSED;
    }
    auto* copy = static_cast<uint8_t*>(mSlab.alloc(total));
    if (!copy)
        return XERR_SUCCESS; // slab exhausted: dropped
    std::memcpy(copy, block, static_cast<size_t>(total));
    // The guest may have changed the length meanwhile: the copy keeps the one
    // that was checked and copied.
    std::memcpy(copy + AUD_COMMAND_LENGTH_OFFSET, &length, 4);
    enqueue({ copy, nullptr });
    return XERR_SUCCESS;
}

void AudDevice::interruptAck()
{
    // Under the same mutex as raiseInterrupt(), so an acknowledge cannot fall between raising the
    // line and marking it pending. All waiters wake; the first to get the mutex raises, the others
    // wait for the next acknowledge.
    std::lock_guard lock(mMutex);
    if (!mDetached)
        setIrq(0);
    mInterruptPending = 0;
    mCond.notify_all();
}

int AudDevice::sharedAddress(uint64_t gpa)
{
    std::lock_guard lock(mMapMutex);
    if (!machine())
        return VMMGR_REFUSED;
    // A misaligned address is refused before anything changes: the device's
    // counters are updated atomically and must not straddle a cache line.
    if (!areaAddressAligned(mShared, gpa))
        return VMMGR_REFUSED;
    if (shared()) {
        // Writing the address already mapped changes nothing: the streams keep running and keep
        // their set-up.
        if (mShared.owned() && mShared.gpa() == gpa)
            return XERR_SUCCESS;
        // A new address (a guest driver loaded again): nothing may touch the
        // old memory while it goes away.
        quiesce();
        releaseArea(mShared);
        abandonArea(mShared); // a BAR given up for guest memory
    }
    // Playback takes its ring pointer from this mapping only at its next init command.
    return mapArea(mShared, gpa);
}

int AudDevice::writeRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t value)
{
    switch (reg.offset) {
    case AudRegDoorbell:
        return doorbell();
    case AudRegInterruptAck:
        interruptAck();
        return XERR_SUCCESS;
    // The register table has just three entries, so what is left is the address. A register added
    // there needs its own case, or its value would be taken for an address.
    default: // AudRegSharedAddress
        return sharedAddress(value);
    }
}

void AudDevice::logRefused(const VmmgrAccess& a)
{
    if (!a.write)
        XLOGW(XLOG_MOD_AUD, "{}: Unexpected read. Offset {}, pVal {}, size {}", "audPciRead",
            static_cast<int64_t>(a.offset), a.data, a.width);
    else if (a.why == VmmgrRefusal::Offset)
        XLOGE(XLOG_MOD_AUD, "{}: Cannot write IOMEM. Unknown offset {}", "audPciWrite",
            static_cast<int64_t>(a.offset));
    else
        XLOGE(XLOG_MOD_AUD, "{}: write of {} bytes at offset {} refused", "audPciWrite", a.width,
            static_cast<int64_t>(a.offset));
}

// The shared memory is let go here, under mMapMutex, so that no doorbell
// copies from it meanwhile; a BAR stays.
void AudDevice::onReset()
{
    std::lock_guard lock(mMapMutex);
    // Interrupts stay enabled after a reset, since mDetached is untouched; the guest can set the
    // address and start over.
    quiesce();
    releaseArea(mShared);
}

void AudDevice::onTeardown()
{
    std::lock_guard lock(mMapMutex);
    // Must precede mDetached: quiesce() lowers a pending interrupt line only while the device is
    // still attached.
    quiesce();
    {
        std::lock_guard irqLock(mMutex);
        mDetached = true;
        mCond.notify_all();
    }
    releaseArea(mShared);
}

// ---- shared with the streams ---------------------------------------------------------

void AudDevice::sharedStore(uint32_t offset, uint32_t value)
{
    // No lock guards the pointer. It holds because quiesce() closes the wave devices and retires
    // the interrupt raisers before the area is released.
    if (uint8_t* p = shared())
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + offset)).store(value);
}

void AudDevice::sharedIncrement(uint32_t offset)
{
    // One atomic step, so concurrent increments are not lost; past 0xFFFFFFFF the counter wraps to
    // 0.
    if (uint8_t* p = shared())
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + offset)).fetch_add(1);
}

// Callers fetch this before they test their stream's state; a quiesce after the test then shows up
// as a changed number in raiseInterrupt().
uint64_t AudDevice::generation()
{
    std::lock_guard lock(mMutex);
    return mGeneration;
}

void AudDevice::raiseInterrupt(uint32_t reason, uint64_t gen)
{
    std::unique_lock lock(mMutex);
    mCond.wait(lock, [&] { return !mInterruptPending || mGeneration != gen || mDetached; });
    // The wait also ends on a quiesce or teardown, so its reason must be tested again before
    // anything is raised.
    if (mGeneration != gen || mDetached || !machine())
        return;
    // The reason goes in before the line is raised, so the guest's handler finds it there.
    sharedStore(AudShmInterruptReason, reason);
    setIrq(1);
    mInterruptPending = 1;
}

bool AudDevice::drain(const std::function<bool()>& done)
{
    // Fixed once at the start on the steady clock, so changes to the wall clock neither shorten
    // nor stretch the wait.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(mDrainTimeoutMs.load());
    // The condition is tested first: with nothing outstanding this returns true at once, even
    // during a quiesce.
    while (!done()) {
        if (mQuiescing.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void audNameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

bool AudDevice::configValid(const AudConfig& c, const char* function)
{
    const char* why = nullptr;
    // The order matters. The period is known to be positive before the modulo, which therefore
    // cannot divide by zero: a buffer of 4096 takes a period of 1024 (4 periods) but not 1000
    // (remainder 96). Bits and channels are bounded before their casts to 16 bits, where 65552
    // would otherwise turn into 16.
    if (c.bufferSize <= 0 || c.bufferSize > static_cast<int32_t>(AUD_RING_SIZE))
        why = "the buffer does not fit the ring";
    else if (c.periodSize <= 0 || c.periodSize > c.bufferSize)
        why = "the period does not fit the buffer";
    else if (c.bufferSize % c.periodSize != 0)
        why = "the period does not divide the buffer";
    else if (c.bytesPerSecond <= 0 || c.bytesPerSecond > AUD_MAX_BYTES_PER_SECOND)
        why = "bytes per second out of range";
    else if (c.rate <= 0 || c.bits <= 0 || c.bits > 32 || c.channels <= 0 || c.channels > WAVE_MAX_CHANNELS
        || waveCheckFormat(wavePcmFormat(static_cast<uint32_t>(c.rate), static_cast<uint16_t>(c.bits),
               static_cast<uint16_t>(c.channels)))
            != WAVE_OK)
        why = "not a PCM format";
    if (!why)
        return true;
    guestError(XLOG_LEVEL_E, "{}: config refused: {}", function, why);
    return false;
}

// ---- the host's side ------------------------------------------------------------------

void AudDevice::libInit(VmmgrMachine& machine)
{
    // The slab and the command thread are made once and kept for later machines, so a repeated
    // call skips both.
    if (!mSlab.inited() && !mSlab.init()) {
        XLOGE(XLOG_MOD_AUD, "Failed to init audio slab allocator\n");
        XLOG_EXCEPTION(XLOG_MOD_AUD);
        throw VmmgrMachineDeviceInitFailed();
    }
    {
        std::lock_guard lock(mQueueMutex);
        if (!mThreadStarted) {
            try {
                std::thread t(&AudDevice::commandThreadEntry, this);
                // Taken before detach(), after which t no longer has an id.
                mCommandThreadId = t.get_id();
                t.detach();
            } catch (const std::system_error&) {
                XLOGE(XLOG_MOD_AUD, "{}: Failed to alloc Cmd queue", "audLibInit");
                XLOG_EXCEPTION(XLOG_MOD_AUD);
                throw VmmgrMachineDeviceInitFailed();
            }
            // Set only when the thread exists; after a failed start a later call tries again.
            mThreadStarted = true;
        }
    }
    streamLines.reset();
    realize(machine);
    // Interrupts open only after realize() has attached the machine. The new generation also turns
    // away a raiser left over from before.
    std::lock_guard lock(mMutex);
    mDetached = false;
    mInterruptPending = 0;
    ++mGeneration;
}

void AudDevice::setPlaybackDeviceId(int id)
{
    // Returns before the switch has happened; it takes its turn behind the guest commands already
    // queued.
    runOnCommandThread([this, id] { playback.setDeviceCmd(static_cast<uint32_t>(id)); }, false);
}

void AudDevice::setCaptureDeviceId(int id)
{
    runOnCommandThread([this, id] { capture.setDeviceCmd(static_cast<uint32_t>(id)); }, false);
}

void AudDevice::stopPlayback()
{
    // Blocks the caller through everything queued before it and through the drain of the blocks
    // still playing.
    runOnCommandThread([this] { playback.stopCmd(); }, true);
}

bool AudDevice::sync(std::chrono::milliseconds timeout)
{
    // The empty job is a barrier: once it has run, so has everything queued before it.
    return runOnCommandThread([] {}, true, timeout);
}

AudSnapshot AudDevice::snapshot()
{
    AudSnapshot s;
    // Run on the command thread because playback's offsets and set-up belong to it and have no
    // lock. Capturing s by reference relies on the wait being unlimited.
    runOnCommandThread(
        [this, &s] {
            playback.fill(s);
            capture.fill(s);
            s.slabFree = mSlab.freeCount();
            s.sharedMapped = shared() != nullptr;
        },
        true);
    return s;
}

namespace {

// The process's audio device, which the record's callbacks reach. Never
// destroyed: its threads live until the process ends.
AudDevice* const gAudio = new AudDevice;

} // namespace

void audLibInit(VmmgrMachine& machine) { gAudio->libInit(machine); }

int audPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    return gAudio->pciRead(offset, data, length);
}

int audPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    return gAudio->pciWrite(offset, data, length);
}

void audTeardown() { gAudio->teardown(); }

void audPlaybackSetDeviceId(int id) { gAudio->setPlaybackDeviceId(id); }

void audCaptureSetDeviceId(int id) { gAudio->setCaptureDeviceId(id); }

void audPlaybackStop() { gAudio->stopPlayback(); }

bool audSync(std::chrono::milliseconds timeout) { return gAudio->sync(timeout); }

AudSnapshot audSnapshot() { return gAudio->snapshot(); }

// Applies from the next drain; one already under way keeps the deadline it computed.
void audSetDrainTimeout(std::chrono::milliseconds timeout) { gAudio->setDrainTimeout(timeout); }

uint64_t audGuestErrorCount() { return gAudio->guestErrorCount(); }
