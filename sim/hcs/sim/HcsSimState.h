#pragma once
// The state of the compute-service stand-in, shared by its three parts
// (compute, network, device host). Everything here is guarded by
// HcsSimState::mutex, except where a field says otherwise.
//
// Lock order: a machine's own locks (SimvmMachine's run lock, taken while
// its finished hook runs) come before HcsSimState::mutex, so no engine call
// that can wait for the guest (start, waitForFinish, powerOff) is made with
// the state lock held. Device callbacks and event callbacks are never called
// with the state lock held.

#include "hcs/HcsSim.h"
#include "simvm/SimvmMachine.h"

#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace hcssim {

struct System;
struct Host;

struct Operation {
    const void* context = nullptr;
    HcsOperationCompletion completion = nullptr;
    bool started = false; // a call is waiting to be collected
    HcsResult result = HCS_S_OK;
    std::string document; // UTF-8; empty: no document
};

// The 16550-style serial port of a compute system: transmitted bytes go to
// the named pipe's FIFO; there is never input.
class Uart : public SimvmIoDevice {
public:
    explicit Uart(uint16_t base)
        : mBase(base)
    {
    }
    int ioRead(uint16_t port, uint32_t* value, uint32_t size) override;
    int ioWrite(uint16_t port, uint32_t value, uint32_t size) override;
    uint16_t base() const { return mBase; }
    // The FIFO's write end (non-blocking), or -1; closed by the system.
    std::atomic<int> fd { -1 };

private:
    uint16_t mBase;
    std::mutex mMutex;
    uint8_t mRegs[8] = {}; // as last written; LSR, IIR and MSR are computed
    uint8_t mDivisor[2] = {};
};

// One PCI device instance; the machine calls it as a PCI function.
struct Device : public SimvmPciDevice {
    System* system = nullptr;
    Host* host = nullptr;
    std::string instanceId;
    HdvPciDeviceInterface iface {};
    void* context = nullptr;
    // Held shared by every callback the machine makes, exclusively to stop them.
    std::shared_mutex calls;
    bool callbacksLive = true; // guarded by calls
    bool live = true; // the handle is valid
    bool started = false;
    bool onMachine = false;
    uint32_t slot = 0;
    HdvPciPnpId pnp {}; // as the device reported it at start
    uint32_t probedBars[HDV_PCI_BAR_COUNT] {};
    std::set<void*> apertures;

    uint32_t configRead(uint32_t offset) override;
    void configWrite(uint32_t offset, uint32_t value) override;
    int mmioRead(uint32_t bar, uint64_t offset, uint8_t* data, uint32_t length) override;
    int mmioWrite(uint32_t bar, uint64_t offset, const uint8_t* data, uint32_t length) override;
};

struct Host {
    System* system = nullptr;
    std::vector<Device*> devices;
    bool live = true;
};

enum class SystemState { Created, Running, Stopped };

struct System {
    std::string id;
    boost::json::object document;
    SystemState state = SystemState::Created;
    bool startFailed = false;
    bool terminating = false; // the guest's end is a termination
    std::unique_ptr<SimvmMachine> engine; // not guarded: its own locks
    std::unique_ptr<Uart> uart;
    std::string pipePath;
    std::vector<Device*> devices; // creation order
    std::deque<HcsSimMsi> msis; // the latest HCS_SIM_MSI_RECORD
    std::shared_ptr<void> guest; // the guest program's owner
    bool engineStarted = false;
    int64_t startedAtMs = 0;
};

struct SystemHandle {
    System* system = nullptr;
    HcsEventCallback callback = nullptr;
    const void* context = nullptr;
};

struct Network {
    std::string id;
    boost::json::object document;
    uint32_t subnet = 0; // host order
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;
    std::string dnsServers;
    std::set<uint32_t> addressesInUse;
};

struct Endpoint {
    std::string id;
    std::string networkId;
    boost::json::object document;
    uint32_t address = 0;
    boost::json::array policies; // as answered: NAT ports filled in
    std::vector<uint16_t> ports; // host ports taken by its NAT policies
};

struct NetworkHandle {
    std::string networkId;
};

struct EndpointHandle {
    std::string endpointId;
};

struct Failure {
    HcsResult result;
    HcsSimFailAt at;
    std::string text;
};

struct QueuedEvent {
    System* system;
    uint32_t type;
    std::string data;
};

struct HcsSimState {
    std::mutex mutex;
    std::condition_variable cond; // events queued, a callback finished, drained
    std::vector<std::string> journal;
    std::map<HcsSimCall, std::deque<Failure>> failures;
    std::map<HcsSimCall, std::deque<std::string>> answers;
    HcsSimGuestFactory guestFactory;

    std::set<Operation*> operations;
    std::vector<std::unique_ptr<System>> systems; // every system until reset
    std::map<std::string, System*> liveSystems;
    std::vector<std::unique_ptr<SystemHandle>> systemHandles;

    std::map<std::string, Network> networks;
    std::map<std::string, Endpoint> endpoints;
    std::set<NetworkHandle*> networkHandles;
    std::set<EndpointHandle*> endpointHandles;
    std::set<uint16_t> portsInUse;

    std::vector<std::unique_ptr<Host>> hosts; // every host until reset
    std::vector<std::unique_ptr<Device>> devices; // every device until reset

    // Events: one delivery thread for the process.
    std::deque<QueuedEvent> events;
    bool dispatcherRunning = false;
    std::thread::id dispatcherId;
    SystemHandle* dispatching = nullptr; // whose callback runs now
    uint64_t eventsQueued = 0;
    uint64_t eventsDone = 0;
};

// The one state of the process (never destroyed: threads may outlive main).
HcsSimState& state();

// ---- helpers (state lock held unless said otherwise) ------------------------------------

void journal(HcsSimState& s, const std::string& entry);
// The scripted failure of call, taken from the queue, or null.
bool takeFailure(HcsSimState& s, HcsSimCall call, Failure* out);
// The scripted answer of call, taken from the queue.
bool takeAnswer(HcsSimState& s, HcsSimCall call, std::string* out);

SystemHandle* findSystemHandle(HcsSimState& s, HcsSystem handle);
Device* findDevice(HcsSimState& s, HdvDevice handle);

// Queues an event for every handle of system.
void queueEvent(HcsSimState& s, System* system, uint32_t type, std::string data);
// Waits until no callback of handle runs (unless called from the delivery
// thread itself). The lock must be held through lock.
void waitNotDispatching(HcsSimState& s, std::unique_lock<std::mutex>& lock, SystemHandle* handle);

// The system has stopped: gone by id, its pipe closed, "system exited" queued.
void finishSystem(HcsSimState& s, System* system, const std::string& exitType);

// Texts. A malloc'd UTF-16 copy of text (null for empty when allowEmpty is false).
char16_t* newText(const std::string& text);
std::string toUtf8(const char16_t* text);
std::string guidText(const HcsGuid& guid);
// {"Success": false, "Error": text, "ErrorCode": result} as the record
// handed back through errorRecord (ignored when errorRecord is null).
void setErrorRecord(char16_t** errorRecord, HcsResult result, const std::string& text);

// Milliseconds of a steady clock.
int64_t nowMs();

// Stops every device's callbacks, then tears each down (no lock held).
void teardownDevices(const std::vector<Device*>& devices);

} // namespace hcssim
