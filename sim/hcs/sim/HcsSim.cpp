// The stand-in's shared state, its event thread and the test controls.

#include "HcsSimState.h"

#include "xpl/Xlog.h"
#include "xpl/Xstr.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

namespace hcssim {

// Hands out the one state object that the services and test controls share. The pointer is a
// function-local static, so the first caller builds it and concurrent first calls are serialised
// by the language. Callers lock its mutex themselves before they touch the members.
HcsSimState& state()
{
    // Never destroyed: the event thread and guest threads may still run
    // while the process exits.
    static HcsSimState* s = new HcsSimState;
    return *s;
}

void journal(HcsSimState& s, const std::string& entry) { s.journal.push_back(entry); }

// Takes the oldest scripted failure for call, if there is one. Each failure is used once: with two
// queued, the first two calls fail and the third runs normally. The caller holds the state mutex.
bool takeFailure(HcsSimState& s, HcsSimCall call, Failure* out)
{
    auto it = s.failures.find(call);
    // A queue that has been used up stays in the map, so a found key may still have nothing to
    // give.
    if (it == s.failures.end() || it->second.empty())
        return false;
    *out = it->second.front();
    it->second.pop_front();
    return true;
}

bool takeAnswer(HcsSimState& s, HcsSimCall call, std::string* out)
{
    auto it = s.answers.find(call);
    if (it == s.answers.end() || it->second.empty())
        return false;
    *out = std::move(it->second.front());
    it->second.pop_front();
    return true;
}

// Looks the handle up by address and does not dereference it before it is found, so a closed or
// made-up handle yields null instead of a bad access.
SystemHandle* findSystemHandle(HcsSimState& s, HcsSystem handle)
{
    for (const auto& h : s.systemHandles) {
        if (h.get() == handle)
            return h.get();
    }
    return nullptr;
}

Device* findDevice(HcsSimState& s, HdvDevice handle)
{
    for (const auto& d : s.devices) {
        // A torn-down device may still be in the list, so being found is not enough: it must also
        // be live.
        if (d.get() == handle)
            return d->live ? d.get() : nullptr;
    }
    return nullptr;
}

namespace {

// Runs on the event thread for the life of the process and delivers one event at a time, in the
// order queued. The mutex is held except while waiting and while a callback runs.
void dispatchLoop()
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.cond.wait(lock, [&] { return !s.events.empty(); });
        QueuedEvent ev = std::move(s.events.front());
        s.events.pop_front();
        // Receivers are chosen at delivery, not when the event was queued, so a callback
        // registered in between still gets the event. Handles without a callback are passed over.
        std::vector<SystemHandle*> targets;
        for (const auto& h : s.systemHandles) {
            if (h->system == ev.system && h->callback)
                targets.push_back(h.get());
        }
        const std::u16string data = xstrToWide(ev.data);
        for (SystemHandle* target : targets) {
            // The handle may have been closed or re-registered meanwhile.
            SystemHandle* h = findSystemHandle(s, target);
            if (!h || !h->callback)
                continue;
            // Copied while the lock is held, because the callback runs without it and may close or
            // re-register this very handle. For the same reason h is not used after the callback.
            const HcsEventCallback callback = h->callback;
            void* context = const_cast<void*>(h->context);
            // Tells waitNotDispatching which handle is busy. It must be set before the lock is
            // released, or a close on another thread could free the context just before the
            // callback uses it.
            s.dispatching = h;
            lock.unlock();
            // The text belongs to this loop, so the pointer is good only until the callback
            // returns; empty data is passed as null.
            HcsEvent event { ev.type, data.empty() ? nullptr : data.c_str(), nullptr };
            callback(&event, context);
            lock.lock();
            s.dispatching = nullptr;
            s.cond.notify_all();
        }
        // Counted even when no handle took the event, or hcsSimDrainEvents would wait for it until
        // its time-out.
        ++s.eventsDone;
        s.cond.notify_all();
    }
}

} // namespace

// Adds an event for the dispatcher and starts that thread on first use. The caller holds the
// mutex, which also keeps the new thread from running its loop before dispatcherId is set.
void queueEvent(HcsSimState& s, System* system, uint32_t type, std::string data)
{
    if (!s.dispatcherRunning) {
        std::thread t(dispatchLoop);
        s.dispatcherId = t.get_id();
        t.detach();
        s.dispatcherRunning = true;
    }
    s.events.push_back({ system, type, std::move(data) });
    ++s.eventsQueued;
    s.cond.notify_all();
}

// Blocks until no callback is running for handle. The wait releases the mutex, so afterwards the
// handle may be gone and callers must look it up again; here it is compared only as an address.
void waitNotDispatching(HcsSimState& s, std::unique_lock<std::mutex>& lock, SystemHandle* handle)
{
    // A callback that closes or re-registers its own handle runs on the event thread and would
    // otherwise wait for itself forever.
    if (std::this_thread::get_id() == s.dispatcherId)
        return;
    s.cond.wait(lock, [&] { return s.dispatching != handle; });
}

// Moves a system to Stopped, frees its id, closes and removes its pipe and queues the exit event.
// The caller holds the mutex. A second call does nothing, so the exit event is queued at most once
// per system. The System object stays in s.systems, since handles and queued events still point to
// it.
void finishSystem(HcsSimState& s, System* system, const std::string& exitType)
{
    if (system->state == SystemState::Stopped)
        return;
    system->state = SystemState::Stopped;
    auto it = s.liveSystems.find(system->id);
    if (it != s.liveSystems.end() && it->second == system)
        s.liveSystems.erase(it);
    if (system->uart) {
        // The exchange hands the descriptor to one closer only, and later serial output sees -1
        // and is dropped.
        const int fd = system->uart->fd.exchange(-1);
        if (fd >= 0)
            close(fd);
    }
    if (!system->pipePath.empty()) {
        unlink(system->pipePath.c_str());
        // Cleared so that hcsSimReset does not later unlink a pipe that a newer system has made at
        // the same path.
        system->pipePath.clear();
    }
    boost::json::object data;
    data["ExitType"] = exitType;
    XLOGI(XLOG_MOD_VMMGR, "hcs: compute system {} stopped ({})", system->id, exitType);
    queueEvent(s, system, HCS_EVENT_SYSTEM_EXITED, boost::json::serialize(data));
}

// Returns a NUL-terminated UTF-16 copy made with malloc, which the receiver owns, or null when
// memory runs out.
char16_t* newText(const std::string& text)
{
    const std::u16string wide = xstrToWide(text);
    auto* out = static_cast<char16_t*>(std::malloc((wide.size() + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return out;
}

// Null and empty text both give an empty string, so callers that must tell them apart test the
// pointer.
std::string toUtf8(const char16_t* text) { return text ? xstrToUtf8(std::u16string(text)) : std::string(); }

std::string guidText(const HcsGuid& g)
{
    // The text is 8+4+4+4+12 hex digits and 4 dashes, 36 characters, so 40 bytes hold it with its
    // terminator.
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2,
        g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
        g.data4[7]);
    return buf;
}

void setErrorRecord(char16_t** errorRecord, HcsResult result, const std::string& text)
{
    if (!errorRecord)
        return;
    boost::json::object record;
    record["Success"] = false;
    record["Error"] = text;
    // Written unsigned: a result with the bits 0x80070057 appears as 2147942487, not as a negative
    // number.
    record["ErrorCode"] = static_cast<uint32_t>(result);
    *errorRecord = newText(boost::json::serialize(record));
}

int64_t nowMs()
{
    // The steady clock keeps uptimes right when the wall clock is changed; the values mean
    // something only as differences.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace hcssim

using namespace hcssim;

// ---- test controls ---------------------------------------------------------------------

void hcsSimReset()
{
    HcsSimState& s = state();
    std::vector<std::unique_ptr<System>> systems;
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<std::unique_ptr<Device>> devices;
    {
        std::unique_lock lock(s.mutex);
        s.events.clear();
        s.eventsDone = s.eventsQueued;
        // A running callback may be using a context the test frees after the reset, so wait for
        // it, except when the reset itself is called from that callback.
        if (std::this_thread::get_id() != s.dispatcherId)
            s.cond.wait(lock, [&] { return s.dispatching == nullptr; });
        for (const auto& sys : s.systems) {
            // Stopping it now queues nothing: it is forgotten.
            sys->terminating = true;
            sys->state = SystemState::Stopped;
        }
        // The objects are moved out under the lock but stopped after it is released: a machine's
        // finished hook locks the same mutex, so joining it in here would deadlock.
        systems.swap(s.systems);
        hosts.swap(s.hosts);
        devices.swap(s.devices);
        s.liveSystems.clear();
        s.systemHandles.clear();
        for (Operation* op : s.operations)
            delete op;
        s.operations.clear();
        for (NetworkHandle* h : s.networkHandles)
            delete h;
        s.networkHandles.clear();
        for (EndpointHandle* h : s.endpointHandles)
            delete h;
        s.endpointHandles.clear();
        s.networks.clear();
        s.endpoints.clear();
        s.portsInUse.clear();
        s.journal.clear();
        s.failures.clear();
        s.answers.clear();
        s.guestFactory = nullptr;
        s.cond.notify_all();
    }
    for (auto& sys : systems) {
        if (sys->engine) {
            sys->engine->requestStop();
            // A machine that was never started has no run to wait for.
            if (sys->engineStarted)
                sys->engine->waitForFinish();
        }
        // The guest was built on the engine, so it is released after the machine has finished and
        // before the engine is destroyed.
        sys->guest.reset();
        if (sys->uart) {
            const int fd = sys->uart->fd.exchange(-1);
            if (fd >= 0)
                close(fd);
        }
        if (!sys->pipePath.empty())
            unlink(sys->pipePath.c_str());
    }
    // Devices and hosts go after the machines that called them.
    systems.clear();
    devices.clear();
    hosts.clear();
}

std::vector<std::string> hcsSimJournal()
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    return s.journal;
}

void hcsSimFailNext(HcsSimCall call, HcsResult result, HcsSimFailAt at, const std::string& errorText)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    s.failures[call].push_back({ result, at, errorText.empty() ? "scripted failure" : errorText });
}

void hcsSimSetNextAnswer(HcsSimCall call, const std::string& text)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    s.answers[call].push_back(text);
}

void hcsSimSetGuestFactory(HcsSimGuestFactory factory)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    s.guestFactory = std::move(factory);
}

std::string hcsSimSystemState(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.liveSystems.find(id);
    if (it == s.liveSystems.end())
        return {};
    // A system that is still starting, or whose start failed, also reads as "Created".
    return it->second->state == SystemState::Running ? "Running" : "Created";
}

std::string hcsSimSystemDocument(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.liveSystems.find(id);
    return it == s.liveSystems.end() ? std::string() : boost::json::serialize(it->second->document);
}

SimvmMachine* hcsSimEngine(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.liveSystems.find(id);
    // The pointer stays valid after the system stops, because the machine is kept until
    // hcsSimReset.
    return it == s.liveSystems.end() ? nullptr : it->second->engine.get();
}

bool hcsSimRaiseEvent(const std::string& id, uint32_t type, const std::string& eventData)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.liveSystems.find(id);
    if (it == s.liveSystems.end())
        return false;
    queueEvent(s, it->second, type, eventData);
    return true;
}

bool hcsSimDrainEvents(int timeoutMs)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    // An event is counted done only after its last callback, so this waits for running callbacks
    // as well as queued events.
    return s.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return s.eventsDone == s.eventsQueued && s.dispatching == nullptr; });
}

bool hcsSimPowerOff(const std::string& id, int code)
{
    SimvmMachine* engine = hcsSimEngine(id);
    if (!engine)
        return false;
    // Called without the mutex, because the end of the guest is reported through onGuestEnded,
    // which locks it.
    engine->powerOff(code);
    return true;
}

std::vector<HcsSimDeviceInfo> hcsSimDevices(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<HcsSimDeviceInfo> out;
    // The newest system of that id, live or stopped.
    for (auto it = s.systems.rbegin(); it != s.systems.rend(); ++it) {
        if ((*it)->id != id)
            continue;
        for (Device* d : (*it)->devices) {
            HcsSimDeviceInfo& info = out.emplace_back(HcsSimDeviceInfo {
                d->instanceId, d->context, d, d->live, d->onMachine, d->slot, d->apertures.size(), d->pnp });
            std::copy(std::begin(d->probedBars), std::end(d->probedBars), info.probedBars);
        }
        break;
    }
    return out;
}

std::vector<HcsSimMsi> hcsSimMsis(const std::string& id)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    // Searched from the back because an id can be reused: the newest system of that id answers,
    // and a stopped one still does.
    for (auto it = s.systems.rbegin(); it != s.systems.rend(); ++it) {
        if ((*it)->id == id)
            return { (*it)->msis.begin(), (*it)->msis.end() };
    }
    return {};
}

HcsResult hcsSimInterceptedAccess(
    HdvDevice device, bool write, uint32_t barIndex, uint64_t offset, uint64_t length, uint8_t* data)
{
    HcsSimState& s = state();
    Device* d;
    {
        std::lock_guard lock(s.mutex);
        d = findDevice(s, device);
    }
    if (!d)
        return HCS_E_HANDLE;
    // The state lock is already released, so the callback may call the services. The shared hold
    // lets several accesses run at once and makes an exclusive holder of calls wait until the
    // callback has returned.
    std::shared_lock calls(d->calls);
    if (!d->callbacksLive)
        return HCS_E_HANDLE;
    return write ? d->iface.writeInterceptedMemory(d->context, barIndex, offset, length, data)
                 : d->iface.readInterceptedMemory(d->context, barIndex, offset, length, data);
}
