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

// One item of the command queue: a guest command's copy (a slab block) or a
// piece of work of the host's own (a device choice, a stop, a barrier).
struct AudWork {
    uint8_t* command = nullptr;
    std::function<void()> job;
};

struct AudDevice {
    // Guarded by mapMutex, which a doorbell holds while it copies a command and
    // a remap or teardown holds throughout. The back end may write shared
    // itself (hostAddressSlot) before the machine starts.
    std::mutex mapMutex;
    void* shared = nullptr;
    bool sharedIsAperture = false; // we mapped it and unmap it
    uint64_t sharedGpa = 0;
    VmmgrMachine* machine = nullptr;
    int64_t deviceIndex = -1;

    // Interrupts, guarded by mutex.
    std::mutex mutex;
    std::condition_variable cond;
    uint32_t interruptPending = 0;
    uint64_t generation = 0;
    bool detached = true; // no machine to raise on
    std::atomic<bool> quiescing { false };

    // The command queue, guarded by queueMutex.
    std::mutex queueMutex;
    std::condition_variable queueCond;
    std::deque<AudWork> queue;
    bool threadStarted = false;
    std::thread::id commandThreadId;

    AudSlab slab;
    std::atomic<int64_t> drainTimeoutMs { 2000 };
};

// Never destroyed: the device's threads live until the process ends.
std::atomic<uint64_t> gLogEpoch { 0 };

AudDevice& dev()
{
    static AudDevice* d = new AudDevice;
    return *d;
}

uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(load32(p)); }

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

// Carries out one guest command from its copy.
void audHandleCommand(const uint8_t* copy)
{
    const uint32_t command = load32(copy);
    const uint32_t length = load32(copy + AUD_COMMAND_LENGTH_OFFSET);
    const uint8_t* payload = copy + AUD_COMMAND_PAYLOAD_OFFSET;
    const auto badParams
        = [&] { AUD_LOG_LIMITED(XLOG_LEVEL_E, "bad command params. cmd = {} len = {}", command, length); };
    switch (command) {
    case AudCmdPlaybackInit:
        audPlaybackInitCmd();
        break;
    case AudCmdPlaybackConfig:
        if (length != AUD_CONFIG_PAYLOAD_SIZE)
            badParams();
        else
            audPlaybackConfigCmd(parseConfig(payload));
        break;
    case AudCmdPlaybackStart:
        audPlaybackStartCmd();
        break;
    case AudCmdPlaybackStop:
        audPlaybackStopCmd();
        break;
    case AudCmdPlaybackStream:
        if (length != AUD_STREAM_PAYLOAD_SIZE)
            badParams();
        else
            audPlaybackStreamCmd(loadI32(payload));
        break;
    case AudCmdCaptureInit:
        audCaptureInitCmd();
        break;
    case AudCmdCaptureConfig:
        if (length != AUD_CONFIG_PAYLOAD_SIZE)
            badParams();
        else
            audCaptureConfigCmd(parseConfig(payload));
        break;
    case AudCmdCaptureStart:
        audCaptureStartCmd();
        break;
    case AudCmdCaptureStop:
        audCaptureStopCmd();
        break;
    case 2:
    case 9:
        break;
    default:
        AUD_LOG_LIMITED(XLOG_LEVEL_W, "Unknown command {}", command);
        break;
    }
}

void audCommandHandlerThreadEntry()
{
    audNameThread("aud-command");
    AudDevice& d = dev();
    for (;;) {
        AudWork work;
        {
            std::unique_lock lock(d.queueMutex);
            d.queueCond.wait(lock, [&d] { return !d.queue.empty(); });
            work = std::move(d.queue.front());
            d.queue.pop_front();
        }
        if (work.command) {
            audHandleCommand(work.command);
            d.slab.free(work.command);
        } else if (work.job) {
            work.job();
        }
    }
}

void enqueue(AudWork work)
{
    AudDevice& d = dev();
    std::lock_guard lock(d.queueMutex);
    d.queue.push_back(std::move(work));
    d.queueCond.notify_one();
}

// Runs job on the command thread after everything queued before it; with
// wait, blocks until it has run (up to timeout). Without a command thread the
// job runs here at once, there being nothing to keep it apart from.
bool runOnCommandThread(std::function<void()> job, bool wait,
    std::chrono::milliseconds timeout = std::chrono::milliseconds::max())
{
    AudDevice& d = dev();
    bool started;
    {
        std::lock_guard lock(d.queueMutex);
        started = d.threadStarted;
    }
    if (!started || std::this_thread::get_id() == d.commandThreadId) {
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
    auto done = std::make_shared<Done>();
    enqueue({ nullptr, [job = std::move(job), done] {
                 job();
                 std::lock_guard lock(done->mutex);
                 done->done = true;
                 done->cond.notify_all();
             } });
    std::unique_lock lock(done->mutex);
    if (timeout == std::chrono::milliseconds::max()) {
        done->cond.wait(lock, [&] { return done->done; });
        return true;
    }
    return done->cond.wait_for(lock, timeout, [&] { return done->done; });
}

// Stops everything that touches the shared memory: the wave devices are
// closed (their callbacks have all run), the streams forget the guest's
// set-up, and a raiser waiting for an acknowledge gives up. The caller holds
// mapMutex, so no command is queued meanwhile.
void quiesce()
{
    AudDevice& d = dev();
    d.quiescing = true;
    runOnCommandThread(
        [] {
            audPlaybackQuiesce();
            audCaptureQuiesce();
        },
        true);
    {
        std::lock_guard lock(d.mutex);
        ++d.generation;
        if (d.interruptPending && d.machine && !d.detached)
            d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), 0);
        d.interruptPending = 0;
        d.cond.notify_all();
    }
    d.quiescing = false;
}

// Unmaps the shared memory when we mapped it. Caller holds mapMutex, device quiesced.
void unmapShared()
{
    AudDevice& d = dev();
    void* shared = std::atomic_ref<void*>(d.shared).load();
    if (shared && d.sharedIsAperture && d.machine)
        d.machine->destroyGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), shared);
    std::atomic_ref<void*>(d.shared).store(nullptr);
    d.sharedIsAperture = false;
    d.sharedGpa = 0;
}

void doorbell()
{
    AudDevice& d = dev();
    std::lock_guard lock(d.mapMutex);
    const uint8_t* shared = audShared();
    if (!shared) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: doorbell before the shared memory is set", "audPciWrite");
        return;
    }
    const uint8_t* block = shared + AudShmCommand;
    const uint32_t length = std::atomic_ref<const uint32_t>(
        *reinterpret_cast<const uint32_t*>(block + AUD_COMMAND_LENGTH_OFFSET))
                                .load(std::memory_order_relaxed);
    const int64_t total = int64_t { length } + AUD_COMMAND_COPY_EXTRA;
    if (total > static_cast<int64_t>(AudSlab::kBlockSize)) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "cannot allocate {} bytes\n", total);
        return;
    }
    auto* copy = static_cast<uint8_t*>(d.slab.alloc(total));
    if (!copy)
        return; // slab exhausted: dropped
    std::memcpy(copy, block, static_cast<size_t>(total));
    // The guest may have changed the length meanwhile: the copy keeps the one
    // that was checked and copied.
    std::memcpy(copy + AUD_COMMAND_LENGTH_OFFSET, &length, 4);
    enqueue({ copy, nullptr });
}

void interruptAck()
{
    AudDevice& d = dev();
    std::lock_guard lock(d.mutex);
    if (d.machine && !d.detached)
        d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), 0);
    d.interruptPending = 0;
    d.cond.notify_all();
}

void sharedAddress(uint64_t gpa)
{
    AudDevice& d = dev();
    std::lock_guard lock(d.mapMutex);
    if (!d.machine)
        return;
    if (audShared()) {
        if (d.sharedIsAperture && d.sharedGpa == gpa)
            return;
        // A new address (a guest driver loaded again): nothing may touch the
        // old memory while it goes away.
        quiesce();
        unmapShared();
    }
    void* p
        = d.machine->createGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), gpa, AUD_SHARED_SIZE);
    if (!p) {
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: cannot map the shared memory at {:#x}", "audPciWrite",
            static_cast<uint64_t>(gpa));
        return;
    }
    std::atomic_ref<void*>(d.shared).store(p);
    d.sharedIsAperture = true;
    d.sharedGpa = gpa;
}

} // namespace

// ---- shared with the streams ---------------------------------------------------------

bool AudLogLimit::allow(uint64_t* held)
{
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    std::lock_guard lock(mMutex);
    if (const uint64_t epoch = gLogEpoch.load(); epoch != mEpoch) {
        mEpoch = epoch;
        mTokens = kBurst;
        mHeld = 0;
    }
    if (mLastMs != INT64_MIN)
        mTokens = std::min(kBurst, mTokens + static_cast<double>(nowMs - mLastMs) * kPerSecond / 1000.0);
    mLastMs = nowMs;
    if (mTokens < 1) {
        ++mHeld;
        return false;
    }
    mTokens -= 1;
    *held = mHeld;
    mHeld = 0;
    return true;
}

AudSlab& audSlab() { return dev().slab; }

uint8_t* audShared() { return static_cast<uint8_t*>(std::atomic_ref<void*>(dev().shared).load()); }

void audSharedStore(uint32_t offset, uint32_t value)
{
    if (uint8_t* p = audShared())
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + offset)).store(value);
}

void audSharedIncrement(uint32_t offset)
{
    if (uint8_t* p = audShared())
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + offset)).fetch_add(1);
}

uint64_t audGeneration()
{
    AudDevice& d = dev();
    std::lock_guard lock(d.mutex);
    return d.generation;
}

void audRaiseInterrupt(uint32_t reason, uint64_t gen)
{
    AudDevice& d = dev();
    std::unique_lock lock(d.mutex);
    d.cond.wait(lock, [&] { return !d.interruptPending || d.generation != gen || d.detached; });
    if (d.generation != gen || d.detached || !d.machine)
        return;
    audSharedStore(AudShmInterruptReason, reason);
    d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), 1);
    d.interruptPending = 1;
}

bool audQuiescing() { return dev().quiescing.load(); }

std::chrono::milliseconds audDrainTimeout() { return std::chrono::milliseconds(dev().drainTimeoutMs.load()); }

bool audDrain(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + audDrainTimeout();
    while (!done()) {
        if (audQuiescing() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void audNameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

bool audConfigValid(const AudConfig& c, const char* function)
{
    const char* why = nullptr;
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
    AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: config refused: {}", function, why);
    return false;
}

// ---- public ------------------------------------------------------------------------------

void audLibInit(VmmgrMachine& machine)
{
    AudDevice& d = dev();
    if (!d.slab.init()) {
        XLOGE(XLOG_MOD_AUD, "Failed to init audio slab allocator\n");
        XLOG_EXCEPTION(XLOG_MOD_AUD);
        throw VmmgrMachineDeviceInitFailed();
    }
    {
        std::lock_guard lock(d.queueMutex);
        if (!d.threadStarted) {
            try {
                std::thread t(audCommandHandlerThreadEntry);
                d.commandThreadId = t.get_id();
                t.detach();
            } catch (const std::system_error&) {
                XLOGE(XLOG_MOD_AUD, "{}: Failed to alloc Cmd queue", "audLibInit");
                XLOG_EXCEPTION(XLOG_MOD_AUD);
                throw VmmgrMachineDeviceInitFailed();
            }
            d.threadStarted = true;
        }
    }

    std::lock_guard lock(d.mapMutex);
    if (d.machine) {
        // A machine before this one: its memory is not ours to unmap any more.
        quiesce();
        std::atomic_ref<void*>(d.shared).store(nullptr);
        d.sharedIsAperture = false;
    }
    VmmgrDevice record;
    record.kind = VmmgrDeviceKindPci;
    record.name = "kboaudio";
    record.description = "KestraBox Audio Device";
    record.configSpace[0] = AUD_PCI_ID;
    record.regions = { { 0, 1, AUD_REGISTER_BLOCK_SIZE, nullptr, nullptr },
        { 1, 0, AUD_SHARED_SIZE, &d.shared, nullptr } };
    record.pciReadFn = &audPciRead;
    record.pciWriteFn = &audPciWrite;
    record.pciTeardownFn = &audTeardown;
    d.deviceIndex = static_cast<int64_t>(machine.addDevice(record));
    d.machine = &machine;
    std::lock_guard irqLock(d.mutex);
    d.detached = false;
    d.interruptPending = 0;
    ++d.generation;
}

int audPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    AUD_LOG_LIMITED(XLOG_LEVEL_W, "{}: Unexpected read. Offset {}, pVal {}, size {}", "audPciRead",
        static_cast<int64_t>(offset), static_cast<void*>(data), length);
    return XERR_INVAL;
}

int audPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    switch (offset) {
    case AudRegDoorbell:
    case AudRegInterruptAck:
        if (length != 4 && length != 8)
            break;
        if (offset == AudRegDoorbell)
            doorbell();
        else
            interruptAck();
        return 0;
    case AudRegSharedAddress: {
        if (length != 8)
            break;
        uint64_t gpa;
        std::memcpy(&gpa, data, 8);
        sharedAddress(gpa);
        return 0;
    }
    default:
        AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: Cannot write IOMEM. Unknown offset {}", "audPciWrite",
            static_cast<int64_t>(offset));
        return 0;
    }
    AUD_LOG_LIMITED(XLOG_LEVEL_E, "{}: write of {} bytes at offset {} refused", "audPciWrite", length,
        static_cast<int64_t>(offset));
    return XERR_INVAL;
}

void audTeardown()
{
    AudDevice& d = dev();
    std::lock_guard lock(d.mapMutex);
    if (!d.machine)
        return;
    quiesce();
    {
        std::lock_guard irqLock(d.mutex);
        d.detached = true;
        d.cond.notify_all();
    }
    unmapShared();
}

void audPlaybackSetDeviceId(int id)
{
    runOnCommandThread([id] { audPlaybackSetDeviceCmd(static_cast<uint32_t>(id)); }, false);
}

void audCaptureSetDeviceId(int id)
{
    runOnCommandThread([id] { audCaptureSetDeviceCmd(static_cast<uint32_t>(id)); }, false);
}

void audPlaybackStop() { runOnCommandThread(audPlaybackStopCmd, true); }

bool audSync(std::chrono::milliseconds timeout)
{
    return runOnCommandThread([] {}, true, timeout);
}

AudSnapshot audSnapshot()
{
    AudSnapshot s;
    runOnCommandThread(
        [&s] {
            audPlaybackFill(s);
            audCaptureFill(s);
            s.slabFree = dev().slab.freeCount();
            s.sharedMapped = audShared() != nullptr;
        },
        true);
    return s;
}

void audSetDrainTimeout(std::chrono::milliseconds timeout) { dev().drainTimeoutMs = timeout.count(); }

void audResetLogLimits() { gLogEpoch.fetch_add(1); }
