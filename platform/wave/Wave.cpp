/*
 * Provides wave playback and capture streams on top of an exchangeable driver. A process-wide
 * Layer holds the driver, the clock and the table of open streams, and each stream has a worker
 * thread that passes the caller's headers through the driver's port in the order they were queued.
 * A header goes from enqueue() to the worker's transfer, is marked done and comes back through the
 * callback. Reset and stop park the worker with hold() and release() and return headers
 * themselves. The layer's mutex guards the table and a stream's mutex its queue; callbacks run
 * with neither held, so they may queue more headers.
 */
#include "wave/Wave.h"
#include "wave/WaveDriver.h"
#include "wave/WaveSim.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// One open stream. The worker thread moves the front header through the
// port; resets and stops hold the worker (holds > 0) and return headers
// themselves. Every field below the mutex is guarded by it.
struct Stream {
    WaveDirection direction = WaveDirection::Out;
    // Nonzero once the stream is registered, so a null handle matches no stream.
    uint64_t id = 0;
    // Declared before port, so that on destruction the port goes first and its driver after it.
    std::shared_ptr<WaveDriver> driver; // keeps the back end alive while the stream is
    std::unique_ptr<WavePort> port;
    WaveCallbackFn callback = nullptr;
    uintptr_t instance = 0;
    // Atomic because the transfer reads it while the mutex is free.
    std::atomic<bool> stop { false }; // ends the transfer in progress

    std::mutex mutex;
    std::condition_variable cond;
    // The headers belong to the caller and must stay alive until they are returned. The one being
    // transferred remains at the front until then, so a reset still finds it here.
    std::deque<WaveHeader*> queue;
    WaveHeader* busy = nullptr; // in the port's hands
    bool delivering = false; // the worker is in the callback
    bool closing = false;
    bool running = true; // input: between start and stop
    // A count and not a flag, since a reset and a stop on different threads may overlap; the
    // worker goes on when it reaches zero.
    int holds = 0; // resets and stops in progress
    std::thread worker;
    // Lets close, reset and stop recognise a call from the stream's own callback, where waiting
    // for the worker would deadlock.
    std::thread::id workerId;

    // The handle is the id and not an address, so a stale one is simply not found instead of being
    // dereferenced.
    void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
    uint32_t doneMessage() const { return direction == WaveDirection::Out ? WAVE_WOM_DONE : WAVE_WIM_DATA; }

    // Call it without the mutex: the callback may come back into this layer. A stream opened
    // without a callback stays silent.
    void deliver(uint32_t message, WaveHeader* header)
    {
        if (callback)
            callback(handle(), message, instance, reinterpret_cast<uintptr_t>(header), 0);
    }
};

struct Layer {
    std::mutex mutex;
    std::shared_ptr<WaveDriver> driver;
    std::shared_ptr<WaveClock> clock;
    std::unordered_map<uint64_t, std::shared_ptr<Stream>> streams;
    uint64_t nextId = 1;
};

// Never destroyed: streams' threads may outlive static destruction.
Layer& layer()
{
    static Layer* l = new Layer;
    return *l;
}

std::shared_ptr<Stream> findStream(void* handle, WaveDirection direction)
{
    const uint64_t id = reinterpret_cast<uintptr_t>(handle);
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    auto it = l.streams.find(id);
    // The direction must match too, so a capture handle is refused by the playback functions.
    if (it == l.streams.end() || it->second->direction != direction)
        return nullptr;
    // The shared pointer keeps the Stream object alive for the caller even if another thread
    // closes the stream meanwhile.
    return it->second;
}

// PREPARED is left set, so the header can be queued again at once. This must come before the
// callback, as enqueue() refuses a header that still has INQUEUE.
void markDone(WaveHeader* h)
{
    h->flags = (h->flags & ~WAVE_WHDR_INQUEUE) | WAVE_WHDR_DONE;
    h->next = nullptr;
}

void runWorker(Stream* s)
{
    pthread_setname_np(pthread_self(), s->direction == WaveDirection::Out ? "wave-out" : "wave-in");
    std::unique_lock lock(s->mutex);
    for (;;) {
        // Closing wins over everything else. Otherwise the worker sleeps until there is a header,
        // no hold is in force and, for input, capture has been started.
        s->cond.wait(lock, [s] { return s->closing || (s->holds == 0 && s->running && !s->queue.empty()); });
        if (s->closing)
            return;
        WaveHeader* h = s->queue.front();
        s->busy = h;
        // Cleared under the mutex while no hold is in force. A hold that comes later sets it
        // again, so its request is not lost.
        s->stop.store(false);
        // The transfer may block, so the mutex is free meanwhile for queueing, resets and stops.
        lock.unlock();
        uint32_t moved = 0;
        s->port->transfer(h->data, h->bufferLength, &moved, s->stop);
        lock.lock();
        s->busy = nullptr;
        // Done before the check for holds, so an interrupted capture header is returned with its
        // count, limited to the size of its buffer.
        if (s->direction == WaveDirection::In)
            h->bytesRecorded = std::min(moved, h->bufferLength);
        if (s->holds > 0 || s->closing) {
            // A reset or stop returns the header itself.
            s->cond.notify_all();
            continue;
        }
        s->queue.pop_front();
        markDone(h);
        // Set before unlocking, so that hold() also waits for the callback to end and a reset's
        // callbacks cannot overlap this one.
        s->delivering = true;
        lock.unlock();
        s->deliver(s->doneMessage(), h);
        lock.lock();
        s->delivering = false;
        s->cond.notify_all();
    }
}

// Holds the worker and waits until it has let go of its header. The caller
// must drop the hold with release().
void hold(Stream& s, std::unique_lock<std::mutex>& lock)
{
    // Counted before the mutex is let go, so the worker cannot take another header in the gap.
    ++s.holds;
    s.stop.store(true);
    // The worker needs the mutex to finish its transfer, so wake() is called with it free.
    lock.unlock();
    s.port->wake();
    lock.lock();
    // From inside the worker's own callback this would wait forever, since delivering falls only
    // after the callback returns. The callers refuse that case first.
    s.cond.wait(lock, [&s] { return s.busy == nullptr && !s.delivering; });
}

void release(Stream& s, std::unique_lock<std::mutex>& lock)
{
    // Callers unlock to run callbacks, so the lock may arrive here either way; it is held on
    // return.
    if (!lock.owns_lock())
        lock.lock();
    --s.holds;
    s.stop.store(false);
    s.cond.notify_all();
}

uint32_t openStream(WaveDirection direction, void** handleOut, uint32_t deviceId, const WaveFormat* format,
    WaveCallbackFn callback, uintptr_t instance, uint32_t flags)
{
    if (!handleOut || !format)
        return WAVE_ERR_INVALPARAM;
    if (flags != WAVE_CALLBACK_NULL && flags != WAVE_CALLBACK_FUNCTION)
        return WAVE_ERR_INVALFLAG;
    if (flags == WAVE_CALLBACK_FUNCTION && !callback)
        return WAVE_ERR_INVALPARAM;
    if (waveCheckFormat(*format) != WAVE_OK)
        return WAVE_ERR_BADFORMAT;
    // Fetched once, so the device list, the default device and the port come from the same driver
    // even if waveSetDriver() is called meanwhile.
    std::shared_ptr<WaveDriver> driver = waveDriver();
    const std::vector<WaveDeviceInfo> devices = driver->devices(direction);
    if (devices.empty())
        return WAVE_ERR_BADDEVICEID;
    const uint32_t index = deviceId == WAVE_MAPPER ? driver->defaultDevice(direction) : deviceId;
    if (index >= devices.size())
        return WAVE_ERR_BADDEVICEID;

    auto s = std::make_shared<Stream>();
    s->direction = direction;
    s->driver = driver;
    s->callback = flags == WAVE_CALLBACK_FUNCTION ? callback : nullptr;
    s->instance = instance;
    // Output plays as soon as a header is queued; input waits for waveInStart().
    s->running = direction == WaveDirection::Out;
    if (const uint32_t rc = driver->open(direction, index, *format, &s->port); rc != WAVE_OK)
        return rc;
    if (!s->port)
        return WAVE_ERR_ERROR;
    {
        Layer& l = layer();
        std::lock_guard lock(l.mutex);
        s->id = l.nextId++;
    }
    try {
        // The worker gets a plain pointer; closeStream() joins it while still holding a reference
        // to the stream.
        s->worker = std::thread(runWorker, s.get());
    } catch (const std::system_error&) {
        // The stream is not in the table yet, so dropping the local reference frees it together
        // with its port.
        return WAVE_ERR_NOMEM;
    }
    // Stored before the stream enters the table, so whoever finds it by handle sees the final
    // value.
    s->workerId = s->worker.get_id();
    {
        Layer& l = layer();
        std::lock_guard lock(l.mutex);
        l.streams.emplace(s->id, s);
    }
    *handleOut = s->handle();
    // Sent on the opening thread, after the handle has been stored for the caller.
    s->deliver(direction == WaveDirection::Out ? WAVE_WOM_OPEN : WAVE_WIM_OPEN, nullptr);
    return WAVE_OK;
}

uint32_t closeStream(void* handle, WaveDirection direction)
{
    std::shared_ptr<Stream> s = findStream(handle, direction);
    if (!s)
        return WAVE_ERR_INVALHANDLE;
    // The join below would otherwise wait for the thread it runs on.
    if (std::this_thread::get_id() == s->workerId)
        return WAVE_ERR_ERROR; // from inside its own callback
    {
        std::lock_guard lock(s->mutex);
        if (s->closing)
            return WAVE_ERR_INVALHANDLE;
        // Headers still queued block the close, so the caller must let them finish or reset the
        // stream first.
        if (!s->queue.empty() || s->busy)
            return WAVE_ERR_STILLPLAYING;
        // From here a second close fails, and the worker leaves its loop at the next check.
        s->closing = true;
        s->stop.store(true);
        s->cond.notify_all();
    }
    {
        Layer& l = layer();
        std::lock_guard lock(l.mutex);
        // Removed from the table before the join, so new lookups of the handle fail already.
        l.streams.erase(s->id);
    }
    s->port->wake();
    s->worker.join();
    // The worker has ended, so this message follows its last callback; it is sent on the closing
    // thread.
    s->deliver(direction == WaveDirection::Out ? WAVE_WOM_CLOSE : WAVE_WIM_CLOSE, nullptr);
    s->port.reset();
    return WAVE_OK;
}

uint32_t resetStream(void* handle, WaveDirection direction)
{
    std::shared_ptr<Stream> s = findStream(handle, direction);
    if (!s)
        return WAVE_ERR_INVALHANDLE;
    if (std::this_thread::get_id() == s->workerId)
        return WAVE_ERR_ERROR;
    std::unique_lock lock(s->mutex);
    if (s->closing)
        return WAVE_ERR_INVALHANDLE;
    hold(*s, lock);
    // Includes the header that was being transferred, since the worker leaves it at the front
    // while held. Working on a copy lets callbacks queue new headers, which then wait for
    // release().
    std::vector<WaveHeader*> back(s->queue.begin(), s->queue.end());
    s->queue.clear();
    // A capture stream is left stopped after a reset and needs a new start; playback goes on with
    // the next header.
    if (direction == WaveDirection::In && s->running) {
        s->running = false;
        s->port->setRunning(false);
    }
    // The whole batch is marked before the first callback, so a callback may reuse any header of
    // it.
    for (WaveHeader* h : back)
        markDone(h);
    lock.unlock();
    // The worker is held, so these come in order and alone.
    for (WaveHeader* h : back)
        s->deliver(s->doneMessage(), h);
    release(*s, lock);
    return WAVE_OK;
}

uint32_t prepare(void* handle, WaveDirection direction, WaveHeader* header, uint32_t headerSize)
{
    if (!findStream(handle, direction))
        return WAVE_ERR_INVALHANDLE;
    if (!header || headerSize != sizeof(WaveHeader) || !header->data || header->bufferLength == 0)
        return WAVE_ERR_INVALPARAM;
    // A queued header is still in use by the stream, so its flags must not change here.
    if (header->flags & WAVE_WHDR_INQUEUE)
        return WAVE_ERR_STILLPLAYING;
    // Just a flag that enqueue() asks for; preparing a header twice does no harm.
    header->flags |= WAVE_WHDR_PREPARED;
    return WAVE_OK;
}

uint32_t unprepare(void* handle, WaveDirection direction, WaveHeader* header, uint32_t headerSize)
{
    if (!findStream(handle, direction))
        return WAVE_ERR_INVALHANDLE;
    if (!header || headerSize != sizeof(WaveHeader))
        return WAVE_ERR_INVALPARAM;
    if (header->flags & WAVE_WHDR_INQUEUE)
        return WAVE_ERR_STILLPLAYING;
    // A header that was not prepared passes as well.
    header->flags &= ~WAVE_WHDR_PREPARED;
    return WAVE_OK;
}

uint32_t enqueue(void* handle, WaveDirection direction, WaveHeader* header, uint32_t headerSize)
{
    std::shared_ptr<Stream> s = findStream(handle, direction);
    if (!s)
        return WAVE_ERR_INVALHANDLE;
    if (!header || headerSize != sizeof(WaveHeader) || !header->data || header->bufferLength == 0)
        return WAVE_ERR_INVALPARAM;
    std::lock_guard lock(s->mutex);
    if (s->closing)
        return WAVE_ERR_INVALHANDLE;
    if (!(header->flags & WAVE_WHDR_PREPARED))
        return WAVE_ERR_UNPREPARED;
    if (header->flags & WAVE_WHDR_INQUEUE)
        return WAVE_ERR_STILLPLAYING;
    // Asked before the header is touched, so a refusal leaves its flags as they were and the
    // caller may try again.
    if (const uint32_t rc = s->port->ready(); rc != WAVE_OK)
        return rc;
    // DONE from an earlier round is cleared and PREPARED is kept.
    header->flags = (header->flags & ~WAVE_WHDR_DONE) | WAVE_WHDR_INQUEUE;
    header->bytesRecorded = 0;
    s->queue.push_back(header);
    s->cond.notify_all();
    return WAVE_OK;
}

uint32_t countDevices(WaveDirection direction)
{
    return static_cast<uint32_t>(waveDriver()->devices(direction).size());
}

uint32_t devCaps(WaveDirection direction, uint32_t deviceId, WaveCaps* caps)
{
    if (!caps)
        return WAVE_ERR_INVALPARAM;
    std::shared_ptr<WaveDriver> driver = waveDriver();
    const std::vector<WaveDeviceInfo> devices = driver->devices(direction);
    const uint32_t index = deviceId == WAVE_MAPPER ? driver->defaultDevice(direction) : deviceId;
    // Covers an empty device list too, since no index is below zero devices.
    if (index >= devices.size())
        return WAVE_ERR_BADDEVICEID;
    *caps = WaveCaps {};
    // At most 31 bytes, not ending inside a UTF-8 sequence.
    const std::string& name = devices[index].name;
    // One byte is kept back for the closing zero, which the cleared structure already holds.
    size_t n = std::min<size_t>(name.size(), sizeof(caps->name) - 1);
    if (n < name.size()) {
        // Steps back while the first byte cut off is a continuation byte. With 30 ASCII letters
        // and a two-byte character, n starts at 31 and ends at 30, dropping that character whole.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(caps->name, name.data(), n);
    caps->channels = devices[index].channels;
    return WAVE_OK;
}

} // namespace

WaveFormat wavePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels)
{
    WaveFormat f;
    f.formatTag = WAVE_FORMAT_PCM;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    // For 44100 Hz, 16 bits and 2 channels this gives 4 bytes a frame and 176400 bytes a second.
    f.blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    f.avgBytesPerSec = static_cast<uint32_t>(uint64_t { rate } * f.blockAlign);
    return f;
}

uint32_t waveCheckFormat(const WaveFormat& f)
{
    const bool bitsOk
        = f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
    if (f.formatTag != WAVE_FORMAT_PCM || !bitsOk || f.channels == 0 || f.channels > WAVE_MAX_CHANNELS
        || f.samplesPerSec < WAVE_MIN_RATE || f.samplesPerSec > WAVE_MAX_RATE)
        return WAVE_ERR_BADFORMAT;
    // The product is formed in 64 bits, so a rate that would wrap in 32 bits does not match and is
    // refused.
    if (f.blockAlign != f.channels * (f.bitsPerSample / 8)
        || f.avgBytesPerSec != uint64_t { f.samplesPerSec } * f.blockAlign)
        return WAVE_ERR_BADFORMAT;
    return WAVE_OK;
}

// Affects later opens; open streams keep the driver they began with. After a null, the next
// waveDriver() call creates a simulated one.
void waveSetDriver(std::shared_ptr<WaveDriver> driver)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.driver = std::move(driver);
}

// The default is created under the lock on first use, so threads asking together get the same
// driver.
std::shared_ptr<WaveDriver> waveDriver()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    if (!l.driver)
        l.driver = std::make_shared<WaveSimDriver>();
    return l.driver;
}

void waveSetClock(std::shared_ptr<WaveClock> clock)
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    l.clock = std::move(clock);
}

// Works like waveDriver(), with the steady clock as the default.
std::shared_ptr<WaveClock> waveClock()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    if (!l.clock)
        l.clock = waveSteadyClock();
    return l.clock;
}

// A stream counts from the end of a successful open until its close takes it out of the table.
int waveOpenStreamCount()
{
    Layer& l = layer();
    std::lock_guard lock(l.mutex);
    return static_cast<int>(l.streams.size());
}

// ---- playback ------------------------------------------------------------------

uint32_t waveOutGetNumDevs() { return countDevices(WaveDirection::Out); }

uint32_t waveOutGetDevCaps(uint32_t deviceId, WaveCaps* caps)
{
    return devCaps(WaveDirection::Out, deviceId, caps);
}

uint32_t waveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const WaveFormat* format,
    WaveCallbackFn callback, uintptr_t instance, uint32_t flags)
{
    return openStream(
        WaveDirection::Out, reinterpret_cast<void**>(handle), deviceId, format, callback, instance, flags);
}

uint32_t waveOutClose(WaveOutHandle handle) { return closeStream(handle, WaveDirection::Out); }

uint32_t waveOutReset(WaveOutHandle handle) { return resetStream(handle, WaveDirection::Out); }

uint32_t waveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return prepare(handle, WaveDirection::Out, header, headerSize);
}

uint32_t waveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return unprepare(handle, WaveDirection::Out, header, headerSize);
}

uint32_t waveOutWrite(WaveOutHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return enqueue(handle, WaveDirection::Out, header, headerSize);
}

uint32_t waveOutSetVolume(WaveOutHandle handle, uint32_t volume)
{
    std::shared_ptr<Stream> s = findStream(handle, WaveDirection::Out);
    return s ? s->port->setVolume(volume) : WAVE_ERR_INVALHANDLE;
}

uint32_t waveOutGetVolume(WaveOutHandle handle, uint32_t* volume)
{
    if (!volume)
        return WAVE_ERR_INVALPARAM;
    std::shared_ptr<Stream> s = findStream(handle, WaveDirection::Out);
    return s ? s->port->getVolume(volume) : WAVE_ERR_INVALHANDLE;
}

// ---- capture -------------------------------------------------------------------

uint32_t waveInGetNumDevs() { return countDevices(WaveDirection::In); }

uint32_t waveInGetDevCaps(uint32_t deviceId, WaveCaps* caps)
{
    return devCaps(WaveDirection::In, deviceId, caps);
}

uint32_t waveInOpen(WaveInHandle* handle, uint32_t deviceId, const WaveFormat* format,
    WaveCallbackFn callback, uintptr_t instance, uint32_t flags)
{
    return openStream(
        WaveDirection::In, reinterpret_cast<void**>(handle), deviceId, format, callback, instance, flags);
}

uint32_t waveInClose(WaveInHandle handle) { return closeStream(handle, WaveDirection::In); }

uint32_t waveInStart(WaveInHandle handle)
{
    std::shared_ptr<Stream> s = findStream(handle, WaveDirection::In);
    if (!s)
        return WAVE_ERR_INVALHANDLE;
    std::lock_guard lock(s->mutex);
    if (s->closing)
        return WAVE_ERR_INVALHANDLE;
    // Asked before running changes, so a refused start leaves the stream stopped.
    if (const uint32_t rc = s->port->ready(); rc != WAVE_OK)
        return rc;
    // Starting twice is accepted and has no further effect. Buffers added before the start begin
    // to fill now.
    if (!s->running) {
        s->running = true;
        s->port->setRunning(true);
        s->cond.notify_all();
    }
    return WAVE_OK;
}

uint32_t waveInStop(WaveInHandle handle)
{
    std::shared_ptr<Stream> s = findStream(handle, WaveDirection::In);
    if (!s)
        return WAVE_ERR_INVALHANDLE;
    if (std::this_thread::get_id() == s->workerId)
        return WAVE_ERR_ERROR;
    std::unique_lock lock(s->mutex);
    if (s->closing)
        return WAVE_ERR_INVALHANDLE;
    // Stopping a stream that is already stopped succeeds and returns no header.
    if (!s->running)
        return WAVE_OK;
    s->running = false;
    s->port->setRunning(false);
    // Noted now because hold() returns only once busy has been cleared.
    const bool wasBusy = s->busy != nullptr;
    hold(*s, lock);
    // The header that was being filled goes back with what it holds; the
    // empty ones stay queued for the next start.
    WaveHeader* h = nullptr;
    // The queue may be empty by now if a reset on another thread took the headers while hold()
    // waited.
    if (wasBusy && !s->queue.empty()) {
        h = s->queue.front();
        s->queue.pop_front();
        markDone(h);
    }
    // The callback needs the mutex free; the hold still keeps the worker from delivering alongside
    // it.
    lock.unlock();
    if (h)
        s->deliver(WAVE_WIM_DATA, h);
    release(*s, lock);
    return WAVE_OK;
}

// Returns all queued buffers, where waveInStop() hands back at most the one being filled.
uint32_t waveInReset(WaveInHandle handle) { return resetStream(handle, WaveDirection::In); }

uint32_t waveInPrepareHeader(WaveInHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return prepare(handle, WaveDirection::In, header, headerSize);
}

uint32_t waveInUnprepareHeader(WaveInHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return unprepare(handle, WaveDirection::In, header, headerSize);
}

// Buffers may be added before waveInStart(); they wait in the queue until then.
uint32_t waveInAddBuffer(WaveInHandle handle, WaveHeader* header, uint32_t headerSize)
{
    return enqueue(handle, WaveDirection::In, header, headerSize);
}
