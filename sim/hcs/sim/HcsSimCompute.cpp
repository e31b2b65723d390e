// The compute service: operations and compute systems.

#include "HcsSimEntry.h"
#include "HcsSimState.h"

#include "hcs/HcsPipe.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestAudio.h"
#include "simguest/SimguestCamera.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestSerial.h"
#include "simguest/SimguestServices.h"
#include "simguest/SimguestVmsg.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

using namespace hcssim;

namespace {

// First port of COM1 and COM2, the members "0" and "1" of ComPorts.
constexpr uint16_t kComBase[] = { 0x3F8, 0x2F8 };
// Registers per serial port: COM1 answers at 0x3F8 to 0x3FF and COM2 at 0x2F8 to 0x2FF.
constexpr uint32_t kComPorts = 8;
// Bytes shifted right by 20 give MB, the unit of SizeInMB, so checkDocument can compare the two
// directly.
constexpr int64_t kMaxMemoryMb = static_cast<int64_t>(SIMVM_MAX_RAM >> 20);

// UART registers (offsets from the base) and the bits this port shows.
constexpr uint32_t kRegData = 0; // transmit / receive, or divisor low with DLAB
constexpr uint32_t kRegIer = 1; // interrupt enable, or divisor high with DLAB
constexpr uint32_t kRegIir = 2;
constexpr uint32_t kRegLcr = 3;
constexpr uint32_t kRegLsr = 5;
constexpr uint32_t kRegMsr = 6;
// While this bit of the line control register is set, offsets 0 and 1 address the baud divisor
// instead of data and interrupt enable.
constexpr uint8_t kLcrDlab = 0x80;
// The lowest bit set means that no interrupt is pending; this port does not raise one, so the
// register reads the same each time.
constexpr uint8_t kIirNoInterrupt = 0x01;
// 0x20 and 0x40 together. A driver polling before each byte finds the port ready at once, so the
// guest does not stall on output.
constexpr uint8_t kLsrIdle = 0x60; // transmitter holding register and shift register empty
constexpr uint8_t kMsrConnected = 0xB0; // carrier, data set ready, clear to send

std::string systemResultDocument(HcsResult result, const std::string& text)
{
    boost::json::object doc;
    doc["Error"] = static_cast<uint32_t>(result);
    doc["ErrorMessage"] = text;
    return boost::json::serialize(doc);
}

// Starts a call on operation: HCS_S_OK, or why it cannot take one.
HcsResult beginOperation(HcsSimState& s, HcsOperation operation, Operation** out)
{
    // The handle is only trusted once it is found in s.operations, so a closed one is refused
    // without being read. An operation carries one call at a time: started stays set from
    // completion until hcsEntryWaitForOperationResult collects the result, and a second call
    // before that is refused.
    auto* op = static_cast<Operation*>(operation);
    if (!op || !s.operations.count(op))
        return HCS_E_HANDLE;
    if (op->started)
        return HCS_E_OPERATION_ALREADY_STARTED;
    *out = op;
    return HCS_S_OK;
}

// Completes the call on op; the completion callback, if any, is returned to
// be called once the lock is released.
void completeOperation(Operation* op, HcsResult result, std::string document)
{
    op->started = true;
    op->result = result;
    op->document = std::move(document);
}

// Must run with the state mutex released: a completion callback will naturally ask for the result,
// and that call locks the same mutex. The arguments are copies taken earlier, because another
// thread may close the operation once the lock is gone.
void notifyCompletion(HcsOperation operation, HcsOperationCompletion completion, const void* context)
{
    if (completion)
        completion(operation, const_cast<void*>(context));
}

// The scripted failure of an operation call: returned by the call, or the
// operation's result. True when the call is answered by it.
bool scriptedOperationFailure(HcsSimState& s, HcsSimCall call, Operation* op, HcsResult* callResult)
{
    Failure f;
    if (!takeFailure(s, call, &f))
        return false;
    // A failure of the call itself leaves the operation unstarted, so it can be used for another
    // call straight away. A failure at completion marks it started, the call reports success, and
    // the wait returns the failure with its document.
    if (f.at == HcsSimFailAt::Call) {
        *callResult = f.result;
    } else {
        completeOperation(op, f.result, systemResultDocument(f.result, f.text));
        *callResult = HCS_S_OK;
    }
    return true;
}

const boost::json::object* memberObject(const boost::json::object& o, const char* key)
{
    const boost::json::value* v = o.if_contains(key);
    return v ? v->if_object() : nullptr;
}

// Walks nested objects by key. Null means a key was missing or something on the way was not an
// object; the value at the end may be of any kind, so callers check its type.
const boost::json::value* memberPath(const boost::json::object& root, std::initializer_list<const char*> path)
{
    const boost::json::object* o = &root;
    const boost::json::value* v = nullptr;
    for (const char* key : path) {
        if (!o)
            return nullptr;
        v = o->if_contains(key);
        if (!v)
            return nullptr;
        o = v->if_object();
    }
    return v;
}

// What the document asks for, checked as the service checks it. An empty
// text when it is usable.
std::string checkDocument(
    const boost::json::object& doc, int64_t* memoryMb, std::string* pipeName, int* comIndex)
{
    const boost::json::value* mem
        = memberPath(doc, { "VirtualMachine", "ComputeTopology", "Memory", "SizeInMB" });
    // Only a JSON integer passes: 2048 is accepted, while 2048.0 or "2048" is refused.
    if (!mem || !mem->is_int64())
        return "VirtualMachine.ComputeTopology.Memory.SizeInMB must be an integer";
    *memoryMb = mem->as_int64();
    // Guest memory is given in whole 2 MB pages.
    if (*memoryMb < 2 || *memoryMb % 2 != 0 || *memoryMb > kMaxMemoryMb)
        return "the memory size must be a positive multiple of 2 MB up to " + std::to_string(kMaxMemoryMb);
    const boost::json::value* cpus
        = memberPath(doc, { "VirtualMachine", "ComputeTopology", "Processor", "Count" });
    if (!cpus || !cpus->is_int64() || cpus->as_int64() < 1 || cpus->as_int64() > 64)
        return "VirtualMachine.ComputeTopology.Processor.Count must be from 1 to 64";
    *comIndex = -1;
    const boost::json::value* ports = memberPath(doc, { "VirtualMachine", "Devices", "ComPorts" });
    if (ports) {
        if (!ports->is_object())
            return "VirtualMachine.Devices.ComPorts must be an object";
        // Only the first port found is used, with "0" before "1". A document that has only "1"
        // gives comIndex 1, which becomes "com2" at 0x2F8; with neither, comIndex stays -1 and the
        // machine gets no serial port.
        for (int i = 0; i < 2 && *comIndex < 0; ++i) {
            const boost::json::object* port = memberObject(ports->as_object(), std::to_string(i).c_str());
            if (!port)
                continue;
            const boost::json::value* pipe = port->if_contains("NamedPipe");
            if (!pipe || !pipe->is_string())
                return "a serial port needs a NamedPipe text";
            *pipeName = std::string(pipe->as_string());
            *comIndex = i;
        }
    }
    return {};
}

// The FIFO of a serial port: a fresh one at the pipe's path, held open for
// writing (without a reader, bytes wait in the pipe; a full pipe drops them).
int openPipe(const std::string& path)
{
    // Whatever an earlier run left at the path is removed, since mkfifo fails on an existing name.
    // A path that does not exist yet is the normal case.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    // Opening a FIFO for both reading and writing succeeds on Linux without a reader, and since
    // this descriptor is itself a reader, writes do not raise SIGPIPE when the real one leaves.
    // O_NONBLOCK turns a full pipe into EAGAIN, which Uart::ioWrite ignores.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// The machine's finished hook. It locks the state mutex, so no code may wait for a machine while
// holding that mutex. The terminating flag, set before a requested stop, separates "Terminated"
// from a guest that ended by itself.
void onGuestEnded(System* system)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    finishSystem(s, system, system->terminating ? "Terminated" : "GracefulExit");
}

// Builds the properties answer: the identity and state are always present, and each name in
// PropertyTypes adds its own section. Entries that are not text and names not handled here are
// passed over without an error.
std::string propertiesDocument(const System& sys, const boost::json::object& query)
{
    boost::json::object props;
    props["Id"] = sys.id;
    props["SystemType"] = "VirtualMachine";
    if (const auto* owner = sys.document.if_contains("Owner"))
        props["Owner"] = *owner;
    props["State"] = sys.state == SystemState::Running ? "Running" : "Created";
    const boost::json::value* types = query.if_contains("PropertyTypes");
    if (types && types->is_array()) {
        for (const boost::json::value& t : types->as_array()) {
            if (!t.is_string())
                continue;
            const std::string_view type = t.as_string();
            const uint64_t ramBytes = sys.engine ? sys.engine->ramSize() : 0;
            if (type == "Memory") {
                // The two figures use different units, MB and 4 KB pages: a machine with 2048 MB
                // gives AvailableMemory 2048 and AssignedMemory 524288.
                props["Memory"] = { { "VirtualMachineMemory",
                    { { "AvailableMemory", ramBytes >> 20 }, { "AssignedMemory", ramBytes >> 12 } } } };
            } else if (type == "Statistics") {
                const int64_t up = sys.state == SystemState::Running ? nowMs() - sys.startedAtMs : 0;
                // One millisecond is 10,000 units of 100 ns, so an uptime of 1.5 s is reported as
                // 15,000,000.
                props["Statistics"] = { { "Uptime100ns", up * 10000 } };
            } else if (type == "GuestConnection") {
                props["GuestConnection"]
                    = { { "ProtocolVersion", 0 }, { "GuestDefinedCapabilities", boost::json::object() } };
            }
        }
    }
    return boost::json::serialize(props);
}

// The guest an Android image brings when no test gives one: the drivers of
// the player's devices, the console first, and a home screen at the display
// size the player hands it.
std::shared_ptr<void> androidGuest(SimvmMachine& engine)
{
    auto guest = std::make_shared<Simguest>(engine);
    guest->addDriver<SimguestSerial>();
    guest->addDriver<SimguestCamera>();
    guest->addDriver<SimguestAudio>();
    guest->addDriver<SimguestPipe>(SimguestPipe::Options { .homeScreen = true, .sizeFromProps = true });
    simguestAddAndroidServices(*guest, guest->addDriver<SimguestVmsg>());
    return guest;
}

// Reads the PCI probe of a device: its memory BARs and their sizes. False
// for a value no BAR can read.
bool decodeBars(const uint32_t (&probed)[HDV_PCI_BAR_COUNT], std::vector<SimvmBarSpec>* bars)
{
    for (uint32_t i = 0; i < HDV_PCI_BAR_COUNT; ++i) {
        const uint32_t v = probed[i];
        // Zero means the BAR is not implemented.
        if (v == 0)
            continue;
        if (v & 1) {
            // An I/O BAR: the machine has none to give.
            XLOGD(XLOG_MOD_VMMGR, "hcs: I/O BAR {} ({:#x}) left unassigned", i, v);
            continue;
        }
        // The low four bits of a memory BAR are flags, not address, so they are cleared before the
        // size is worked out.
        uint64_t mask = v & ~0xFull;
        const uint32_t type = (v >> 1) & 3;
        // Type 2 is a 64-bit BAR that takes its upper half from the next slot. For 0xF000000C
        // followed by 0xFFFFFFFF the mask is 0xFFFFFFFFF0000000, and its two's complement gives
        // 0x10000000, 256 MB.
        if (type == 2 && i + 1 < HDV_PCI_BAR_COUNT) {
            mask |= static_cast<uint64_t>(probed[i + 1]) << 32;
            bars->push_back({ i, true, ~mask + 1 });
            // The next slot was the upper half, so it must not be read as a BAR of its own.
            ++i;
        } else {
            // The upper bits are filled in so that the same 64-bit sum works: 0xFFFF0000 becomes
            // 0xFFFFFFFFFFFF0000 and gives 0x10000, 64 KB.
            mask |= 0xFFFFFFFF00000000ull;
            bars->push_back({ i, true, ~mask + 1 });
        }
        const uint64_t size = bars->back().size;
        // A size must be a single power of two. A mask with a hole, such as 0xFFFF00F0, gives
        // 0xFF10 and is refused; an all-zero 64-bit mask wraps to size 0.
        if (size == 0 || (size & (size - 1)) != 0)
            return false;
    }
    return true;
}

// Puts the device-host's devices on the machine, in creation order.
HcsResult attachDevices(System* sys, const std::vector<Device*>& devices)
{
    // For each device the order is initialize, getDetails, setConfiguration, addPci, start: the
    // BARs must be known before the function is placed, and it is on the machine before its start
    // callback runs. The first failure ends the loop, and devices already placed stay on the
    // machine.
    for (Device* d : devices) {
        HcsResult r = d->iface.initialize(d->context);
        if (r < 0)
            return r;
        HdvPciPnpId pnp {};
        uint32_t probed[HDV_PCI_BAR_COUNT] = {};
        r = d->iface.getDetails(d->context, &pnp, HDV_PCI_BAR_COUNT, probed);
        if (r < 0)
            return r;
        std::vector<SimvmBarSpec> bars;
        if (!decodeBars(probed, &bars)) {
            XLOGE(XLOG_MOD_VMMGR, "hcs: device {} reports a BAR of no size", d->instanceId);
            return HCS_E_INVALIDARG;
        }
        r = d->iface.setConfiguration(d->context, 0, nullptr);
        if (r < 0)
            return r;
        uint32_t slot = 0;
        if (sys->engine->addPci(d->instanceId, d, bars, &slot) != 0)
            return HCS_E_INVALIDARG;
        r = d->iface.start(d->context);
        HcsSimState& s = state();
        // Taken only after this device's callbacks and released at the end of each round, so
        // device code does not run under the state mutex.
        std::lock_guard lock(s.mutex);
        d->onMachine = true;
        d->slot = slot;
        d->pnp = pnp;
        std::copy(std::begin(probed), std::end(probed), d->probedBars);
        // The device is recorded as on the machine even when its start callback failed, because
        // addPci had already placed it; only started tells the two apart.
        d->started = r >= 0;
        if (r < 0)
            return r;
    }
    return HCS_S_OK;
}

} // namespace

// ---- serial port -------------------------------------------------------------------------

int Uart::ioRead(uint16_t port, uint32_t* value, uint32_t size)
{
    (void)size;
    // The offset from the base selects the register, so one implementation serves both COM1 and
    // COM2.
    const uint32_t reg = port - mBase;
    std::lock_guard lock(mMutex);
    const bool dlab = mRegs[kRegLcr] & kLcrDlab;
    switch (reg) {
    case kRegData:
        *value = dlab ? mDivisor[0] : 0; // nothing to receive
        break;
    case kRegIer:
        *value = dlab ? mDivisor[1] : mRegs[kRegIer];
        break;
    case kRegIir:
        *value = kIirNoInterrupt;
        break;
    case kRegLsr:
        *value = kLsrIdle;
        break;
    case kRegMsr:
        *value = kMsrConnected;
        break;
    // The other registers read back what was written, which is enough for a driver that tests for
    // a port by writing and reading the scratch register. Offsets past the eighth read as 0xFF.
    default:
        *value = reg < kComPorts ? mRegs[reg] : 0xFF;
        break;
    }
    return XERR_SUCCESS;
}

int Uart::ioWrite(uint16_t port, uint32_t value, uint32_t size)
{
    (void)size;
    const uint32_t reg = port - mBase;
    const auto byte = static_cast<uint8_t>(value);
    std::lock_guard lock(mMutex);
    const bool dlab = mRegs[kRegLcr] & kLcrDlab;
    // With DLAB clear, offset 0 transmits: the low byte goes straight to the pipe. With DLAB set
    // the same write is the low half of the divisor, which is stored but does not slow the output.
    if (reg == kRegData && !dlab) {
        // Read once, since the descriptor is set to -1 when the system stops; from then on the
        // output is dropped.
        const int out = fd.load();
        // A full pipe (nobody reading) drops the byte, as a port without a
        // listener does; the guest never waits.
        if (out >= 0 && write(out, &byte, 1) < 0 && errno != EAGAIN)
            XLOGD(XLOG_MOD_VMMGR, "hcs: serial output lost: {}", std::strerror(errno));
    } else if ((reg == kRegData || reg == kRegIer) && dlab) {
        mDivisor[reg] = byte;
    } else if (reg < kComPorts && reg != kRegLsr && reg != kRegIir) {
        mRegs[reg] = byte;
    }
    return XERR_SUCCESS;
}

// ---- operations -------------------------------------------------------------------------

HcsOperation hcsEntryCreateOperation(const void* context, HcsOperationCompletion callback)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    Failure f;
    // This call has no result code, so both kinds of scripted failure end in a null operation.
    if (takeFailure(s, HcsSimCall::HcsCreateOperation, &f))
        return nullptr;
    auto* op = new Operation;
    op->context = context;
    op->completion = callback;
    s.operations.insert(op);
    return op;
}

void hcsEntryCloseOperation(HcsOperation operation)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    auto* op = static_cast<Operation*>(operation);
    // Deleted only if it was still registered, so closing null or closing twice does nothing.
    if (s.operations.erase(op))
        delete op;
}

HcsResult hcsEntryWaitForOperationResult(HcsOperation operation, uint32_t, char16_t** resultDocument)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    // Cleared first, so the caller has a defined pointer on every path, including a bad handle.
    if (resultDocument)
        *resultDocument = nullptr;
    Failure f;
    // A scripted failure is answered before the operation is looked at and leaves it untouched, so
    // a later wait can still collect the real result.
    if (takeFailure(s, HcsSimCall::HcsWaitForOperationResult, &f)) {
        if (resultDocument)
            *resultDocument = newText(systemResultDocument(f.result, f.text));
        return f.result;
    }
    auto* op = static_cast<Operation*>(operation);
    if (!op || !s.operations.count(op))
        return HCS_E_HANDLE;
    // Every call completes within itself, so there is nothing to wait for.
    if (!op->started)
        return HCS_E_OPERATION_NOT_STARTED;
    // Collecting the result frees the operation for another call. A second wait without a new call
    // returns HCS_E_OPERATION_NOT_STARTED.
    op->started = false;
    // A success without a document leaves the pointer null; otherwise the caller owns the copy.
    if (resultDocument && !op->document.empty())
        *resultDocument = newText(op->document);
    return op->result;
}

// ---- compute systems ---------------------------------------------------------------------

HcsResult hcsEntryOpenComputeSystem(const char16_t* id, uint32_t, HcsSystem* system)
{
    HcsSimState& s = state();
    std::lock_guard lock(s.mutex);
    const std::string name = toUtf8(id);
    journal(s, "HcsOpenComputeSystem " + name);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcsOpenComputeSystem, &f))
        return f.result;
    if (!id || !system)
        return HCS_E_POINTER;
    *system = nullptr;
    // Only live systems are found by id. Handles opened earlier to a system that has since stopped
    // remain valid.
    auto it = s.liveSystems.find(name);
    if (it == s.liveSystems.end())
        return HCS_E_SYSTEM_NOT_FOUND;
    s.systemHandles.push_back(std::make_unique<SystemHandle>());
    // Each open makes its own handle to the shared system, with its own callback, so closing one
    // does not affect the others.
    s.systemHandles.back()->system = it->second;
    *system = s.systemHandles.back().get();
    return HCS_S_OK;
}

// Checks everything and builds the machine before the system is registered, all under the state
// mutex, so a failed creation leaves no entry behind. Null pointers and an unusable operation are
// returned by the call; faults in the configuration become the operation's result while the call
// returns HCS_S_OK.
HcsResult hcsEntryCreateComputeSystem(
    const char16_t* id, const char16_t* configuration, HcsOperation operation, const void*, HcsSystem* system)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    const std::string name = toUtf8(id);
    journal(s, "HcsCreateComputeSystem " + name);
    if (!id || !configuration || !system)
        return HCS_E_POINTER;
    *system = nullptr;
    Operation* op = nullptr;
    if (HcsResult r = beginOperation(s, operation, &op); r < 0)
        return r;
    HcsResult callResult;
    if (scriptedOperationFailure(s, HcsSimCall::HcsCreateComputeSystem, op, &callResult))
        return callResult;
    // Copied now because op may be closed by another thread as soon as the lock is released.
    const HcsOperationCompletion completion = op->completion;
    const void* context = op->context;
    // Ends the call with a failure. It releases the lock to run the completion callback, so it
    // must be the last thing done: state read earlier is no longer protected.
    auto fail = [&](HcsResult r, const std::string& why) {
        XLOGW(XLOG_MOD_VMMGR, "hcs: compute system {} not created: {}", name, why);
        completeOperation(op, r, systemResultDocument(r, why));
        lock.unlock();
        notifyCompletion(operation, completion, context);
        return HCS_S_OK;
    };
    if (name.empty())
        return fail(HCS_E_INVALIDARG, "the compute system needs an id");
    if (s.liveSystems.count(name))
        return fail(HCS_E_SYSTEM_ALREADY_EXISTS, "a compute system " + name + " exists");
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(toUtf8(configuration), ec);
    if (ec || !parsed.is_object())
        return fail(HCS_E_INVALIDARG, "the configuration is not a JSON object");
    int64_t memoryMb = 0;
    std::string pipeName;
    int comIndex = -1;
    if (std::string why = checkDocument(parsed.as_object(), &memoryMb, &pipeName, &comIndex); !why.empty())
        return fail(HCS_E_INVALIDARG, why);

    auto sys = std::make_unique<System>();
    sys->id = name;
    sys->document = std::move(parsed.as_object());
    sys->engine = std::make_unique<SimvmMachine>();
    // SizeInMB becomes bytes by a shift of 20: 2048 gives 2,147,483,648. checkDocument has already
    // bounded the value, so the shift cannot overflow.
    if (sys->engine->init(static_cast<uint64_t>(memoryMb) << 20) != 0)
        return fail(HCS_E_OUTOFMEMORY, "no memory for the guest");
    if (comIndex >= 0) {
        const std::string path = hcsPipePath(pipeName);
        if (path.empty())
            return fail(HCS_E_INVALIDARG, "not a named pipe: " + pipeName);
        // Must come before openPipe, which unlinks the path first and would cut a running system
        // off from its reader.
        for (const auto& [otherId, other] : s.liveSystems) {
            if (other->pipePath == path)
                return fail(HCS_E_ALREADY_EXISTS, "the pipe " + pipeName + " belongs to " + otherId);
        }
        // Belongs to the System, while addIo below receives only a plain pointer to it.
        sys->uart = std::make_unique<Uart>(kComBase[comIndex]);
        const int fd = openPipe(path);
        if (fd < 0)
            return fail(HCS_E_FAIL, "cannot make the pipe " + path + ": " + std::strerror(errno));
        sys->uart->fd = fd;
        sys->pipePath = path;
        if (sys->engine->addIo(
                "com" + std::to_string(comIndex + 1), kComBase[comIndex], kComPorts, sys->uart.get())
            != 0) {
            close(sys->uart->fd.exchange(-1));
            unlink(path.c_str());
            return fail(HCS_E_FAIL, "the serial port cannot be placed");
        }
    }
    System* raw = sys.get();
    // Capturing the plain pointer works because a System is kept until hcsSimReset, which waits
    // for started machines to finish before it destroys them.
    sys->engine->setFinishedHook([raw] { onGuestEnded(raw); });
    s.liveSystems[name] = raw;
    s.systems.push_back(std::move(sys));
    s.systemHandles.push_back(std::make_unique<SystemHandle>());
    s.systemHandles.back()->system = raw;
    *system = s.systemHandles.back().get();
    XLOGI(XLOG_MOD_VMMGR, "hcs: compute system {} created ({} MB)", name, memoryMb);
    completeOperation(op, HCS_S_OK, {});
    lock.unlock();
    notifyCompletion(operation, completion, context);
    return HCS_S_OK;
}

// Starts in three stages: claim the system under the lock, bring up devices and guest without it,
// then lock again to publish the result. The middle stage is unlocked because device callbacks and
// the guest factory are foreign code that may call the services or test controls.
HcsResult hcsEntryStartComputeSystem(HcsSystem system, HcsOperation operation, const char16_t*)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    SystemHandle* h = findSystemHandle(s, system);
    journal(s, "HcsStartComputeSystem " + (h ? h->system->id : std::string("?")));
    if (!h)
        return HCS_E_HANDLE;
    Operation* op = nullptr;
    if (HcsResult r = beginOperation(s, operation, &op); r < 0)
        return r;
    HcsResult callResult;
    if (scriptedOperationFailure(s, HcsSimCall::HcsStartComputeSystem, op, &callResult))
        return callResult;
    System* sys = h->system;
    const HcsOperationCompletion completion = op->completion;
    const void* context = op->context;
    // Must be called with the lock held: it completes the operation, then unlocks to run the
    // completion callback. The failure travels in the operation, so the call itself returns
    // HCS_S_OK.
    auto finish = [&](HcsResult r, const std::string& why) {
        completeOperation(op, r, r < 0 ? systemResultDocument(r, why) : std::string());
        lock.unlock();
        notifyCompletion(operation, completion, context);
        return HCS_S_OK;
    };
    if (sys->state != SystemState::Created || sys->startFailed)
        return finish(HCS_E_INVALID_STATE, "the compute system cannot be started");
    // Marked at once, so that a second start (or a new device) is refused
    // while the devices come up without the lock.
    sys->startFailed = true;
    std::vector<Device*> devices;
    // Torn-down devices may still be listed, but their callbacks must not be used.
    for (Device* d : sys->devices) {
        if (d->live)
            devices.push_back(d);
    }
    // Copied under the lock, since hcsSimSetGuestFactory or a reset may replace it while the
    // devices come up.
    HcsSimGuestFactory factory = s.guestFactory;
    lock.unlock();

    HcsResult r = attachDevices(sys, devices);
    std::shared_ptr<void> guest;
    if (r >= 0)
        guest = factory ? factory(*sys->engine, sys->id) : androidGuest(*sys->engine);

    lock.lock();
    // startFailed stays set on this path, so the system cannot be started again; it can still be
    // terminated.
    if (r < 0) {
        XLOGW(XLOG_MOD_VMMGR, "hcs: compute system {} not started: a device failed ({:#x})", sys->id,
            static_cast<uint32_t>(r));
        return finish(r, "a device failed to start");
    }
    // A terminate that arrived during the unlocked stage has already stopped the system and sent
    // its event, so the machine must not be started now.
    if (sys->state != SystemState::Created)
        return finish(HCS_E_INVALID_STATE, "the compute system stopped while starting");
    sys->guest = std::move(guest);
    // Set before the engine starts. A guest that ends at once then moves the system from Running
    // to Stopped; setting it afterwards would overwrite Stopped.
    sys->state = SystemState::Running;
    sys->startFailed = false;
    // Tells terminate and reset that there is a run to stop and wait for.
    sys->engineStarted = true;
    sys->startedAtMs = nowMs();
    SimvmMachine* engine = sys->engine.get();
    lock.unlock();
    // The guest may end at once; its end is reported through the hook.
    engine->start();
    XLOGI(XLOG_MOD_VMMGR, "hcs: compute system {} running", sys->id);
    // finish expects the lock to be held, since it writes the operation and then unlocks.
    lock.lock();
    return finish(HCS_S_OK, {});
}

// Stops a system through one of two paths that both queue a single "Terminated" event:
// finishSystem directly when the machine never started, or the finished hook when it did. The call
// returns only after a started machine has finished.
HcsResult hcsEntryTerminateComputeSystem(HcsSystem system, HcsOperation operation, const char16_t*)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    SystemHandle* h = findSystemHandle(s, system);
    journal(s, "HcsTerminateComputeSystem " + (h ? h->system->id : std::string("?")));
    if (!h)
        return HCS_E_HANDLE;
    Operation* op = nullptr;
    if (HcsResult r = beginOperation(s, operation, &op); r < 0)
        return r;
    HcsResult callResult;
    if (scriptedOperationFailure(s, HcsSimCall::HcsTerminateComputeSystem, op, &callResult))
        return callResult;
    System* sys = h->system;
    const HcsOperationCompletion completion = op->completion;
    const void* context = op->context;
    if (sys->state == SystemState::Stopped) {
        completeOperation(
            op, HCS_E_INVALID_STATE, systemResultDocument(HCS_E_INVALID_STATE, "already stopped"));
    } else {
        // Set before the stop is requested, because onGuestEnded reads it to choose the exit type.
        sys->terminating = true;
        const bool started = sys->engineStarted;
        SimvmMachine* engine = sys->engine.get();
        // Also covers a system whose start is still in progress: hcsEntryStartComputeSystem finds
        // it Stopped when it locks again and gives up.
        if (!started)
            finishSystem(s, sys, "Terminated");
        // The wait below must not hold the mutex, because the finished hook needs it and the
        // machine could then never finish.
        lock.unlock();
        if (started) {
            engine->requestStop();
            engine->waitForFinish(); // the finished hook reports the end
        }
        lock.lock();
        completeOperation(op, HCS_S_OK, {});
    }
    lock.unlock();
    notifyCompletion(operation, completion, context);
    return HCS_S_OK;
}

HcsResult hcsEntryGetComputeSystemProperties(HcsSystem system, HcsOperation operation, const char16_t* query)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    SystemHandle* h = findSystemHandle(s, system);
    if (!h)
        return HCS_E_HANDLE;
    Operation* op = nullptr;
    if (HcsResult r = beginOperation(s, operation, &op); r < 0)
        return r;
    HcsResult callResult;
    if (scriptedOperationFailure(s, HcsSimCall::HcsGetComputeSystemProperties, op, &callResult))
        return callResult;
    std::string answer;
    // A scripted answer is returned as it stands, and the query is then neither parsed nor
    // checked.
    if (!takeAnswer(s, HcsSimCall::HcsGetComputeSystemProperties, &answer)) {
        boost::json::object q;
        const std::string text = toUtf8(query);
        // A null or blank query is valid and asks for no extra sections, so only the basic
        // properties are answered.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            boost::system::error_code ec;
            boost::json::value parsed = boost::json::parse(text, ec);
            if (ec || !parsed.is_object()) {
                completeOperation(op, HCS_E_INVALIDARG,
                    systemResultDocument(HCS_E_INVALIDARG, "the property query is not a JSON object"));
                return HCS_S_OK;
            }
            q = std::move(parsed.as_object());
        }
        answer = propertiesDocument(*h->system, q);
    }
    completeOperation(op, HCS_S_OK, std::move(answer));
    const HcsOperationCompletion completion = op->completion;
    const void* context = op->context;
    lock.unlock();
    notifyCompletion(operation, completion, context);
    return HCS_S_OK;
}

// Replaces the callback and context of one handle; other handles of the same system keep theirs. A
// null callback ends delivery, since dispatchLoop passes over handles without one.
HcsResult hcsEntrySetComputeSystemCallback(
    HcsSystem system, uint32_t, const void* context, HcsEventCallback callback)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    Failure f;
    if (takeFailure(s, HcsSimCall::HcsSetComputeSystemCallback, &f))
        return f.result;
    SystemHandle* h = findSystemHandle(s, system);
    if (!h)
        return HCS_E_HANDLE;
    // The caller may free the old context once this returns.
    waitNotDispatching(s, lock, h);
    // Looked up again because the wait released the lock, and another thread may have closed the
    // handle meanwhile.
    h = findSystemHandle(s, system);
    if (!h)
        return HCS_E_HANDLE;
    h->callback = callback;
    h->context = context;
    return HCS_S_OK;
}

// Removes the handle once no callback is running for it, so the caller may free its context
// afterwards. When called from the handle's own callback it does not wait. An unknown or already
// closed handle is ignored.
void hcsEntryCloseComputeSystem(HcsSystem system)
{
    HcsSimState& s = state();
    std::unique_lock lock(s.mutex);
    SystemHandle* h = findSystemHandle(s, system);
    if (!h)
        return;
    waitNotDispatching(s, lock, h);
    // Searched afresh by address: the list may have changed during the wait, and if another close
    // got there first nothing is found and nothing is erased.
    for (auto it = s.systemHandles.begin(); it != s.systemHandles.end(); ++it) {
        if (it->get() == system) {
            s.systemHandles.erase(it);
            break;
        }
    }
}
