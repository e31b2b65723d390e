#include "vmsg/Vmsg.h"

#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the device's words are little-endian");

namespace {

constexpr uint64_t roundup4k(uint64_t x) { return (x + 4095) & ~uint64_t { 4095 }; }

// Guest memory is read and written one word at a time, each exactly once: a
// value the guest may change under us is copied before it is checked.
uint32_t loadWord(const uint8_t* p) { return *reinterpret_cast<const volatile uint32_t*>(p); }
void storeWord(uint8_t* p, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(p) = value; }

// Guest errors logged before the device goes quiet; afterwards one line every
// VMSG_GUEST_ERROR_EVERY errors.
constexpr uint64_t VMSG_GUEST_ERRORS_LOGGED = 16;
constexpr uint64_t VMSG_GUEST_ERROR_EVERY = 1024;

struct Channel {
    size_t service = 0; // index into Device::services
    uint32_t bufferOffset = 0; // of the request buffer, from the aperture's start

    // Set at connect (device mutex); read by senders under sendMutex.
    std::atomic<bool> connected { false };
    std::atomic<uint8_t*> request { nullptr };
    std::atomic<uint8_t*> response { nullptr };

    std::mutex sendMutex;
    std::condition_variable sendCondition;
    bool sendBusy = false; // sendMutex: a message occupies the response buffer
    bool handedOut = false; // sendMutex: a sender writes it (vmsgGetSendBuffer .. vmsgSendBuffer)
    bool releaseOverdue = false; // sendMutex: a sender timed out waiting for Release

    uint32_t owed = 0; // device mutex: interrupts to raise at the next acknowledges
};

struct Device {
    // Set up on the core service thread before the machine starts.
    VmmgrMachine* machine = nullptr;
    int64_t deviceIndex = -1;
    uint64_t apertureSize = 0;
    std::vector<VmsgService> services;
    std::vector<std::unique_ptr<Channel>> channels;

    // The region's host-address slot: written by a back end that maps the
    // region itself before the guest runs, else by ApertureAddress. Device mutex.
    void* aperture = nullptr;
    bool ownAperture = false; // device mutex: mapped by the device, so unmapped by it

    std::mutex mutex; // the device mutex
    std::condition_variable condition;
    bool interruptFree = true; // device mutex
    bool ackOverdue = false; // device mutex: a raiser timed out waiting for InterruptAck
    size_t lastRaised = 0; // device mutex: where the search for an owed interrupt starts
    std::atomic<bool> down { false }; // torn down: no more sends

    // Senders holding a send buffer, which teardown waits for.
    std::mutex writersMutex;
    std::condition_variable writersCondition;
    int writers = 0;

    std::atomic<int64_t> guestWaitMs { VMSG_GUEST_WAIT.count() };
    std::atomic<uint64_t> guestErrors { 0 };
    std::atomic<uint64_t> waitTimeouts { 0 };
};

Device& dev()
{
    static Device device;
    return device;
}

uint8_t* apertureBytes(Device& d) { return static_cast<uint8_t*>(d.aperture); }

template <typename... Args> void guestError(fmt::format_string<Args...> format, Args&&... args)
{
    const uint64_t n = ++dev().guestErrors;
    if (n <= VMSG_GUEST_ERRORS_LOGGED || n % VMSG_GUEST_ERROR_EVERY == 0)
        XLOGW(XLOG_MOD_VMSG, "guest error {}: {}", n, fmt::format(format, std::forward<Args>(args)...));
}

// Time-outs of senders waiting for the guest, rate-limited like guest errors.
template <typename... Args> void waitTimedOut(fmt::format_string<Args...> format, Args&&... args)
{
    const uint64_t n = ++dev().waitTimeouts;
    if (n <= VMSG_GUEST_ERRORS_LOGGED || n % VMSG_GUEST_ERROR_EVERY == 0)
        XLOGW(XLOG_MOD_VMSG, "{} (time-out {})", fmt::format(format, std::forward<Args>(args)...), n);
}

std::chrono::steady_clock::time_point guestDeadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(dev().guestWaitMs.load());
}

// The channel of a cid the guest or a service gave; null outside the list.
Channel* channelOf(int64_t cid)
{
    Device& d = dev();
    if (cid < 0 || static_cast<uint64_t>(cid) >= d.channels.size())
        return nullptr;
    return d.channels[static_cast<size_t>(cid)].get();
}

uint8_t* entryOf(Device& d, int cid)
{
    return apertureBytes(d) + VMSG_CHANNEL_TABLE_OFFSET + uint64_t { VMSG_CHANNEL_ENTRY_SIZE } * cid;
}

// Device mutex held; an aperture is mapped.
void raiseLocked(Device& d, int cid)
{
    storeWord(apertureBytes(d) + VmsgHdrRaisedCid, static_cast<uint32_t>(cid));
    d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), 1);
    d.interruptFree = false;
    d.lastRaised = static_cast<size_t>(cid);
}

// Raises the interrupt for cid once no other is outstanding (device mutex
// held by lock; the wait lets it go). On a time-out the interrupt is owed.
int raiseWhenFree(std::unique_lock<std::mutex>& lock, Channel& ch, int cid)
{
    Device& d = dev();
    auto gone = [&] { return d.down.load() || !d.aperture || !d.machine || d.deviceIndex < 0; };
    if (gone())
        return XERR_NODEV;
    if (!d.interruptFree) {
        // After one time-out, raisers do not wait again until the guest acknowledges.
        if (d.ackOverdue) {
            ++ch.owed;
            return XERR_TIMEDOUT;
        }
        if (!d.condition.wait_until(lock, guestDeadline(), [&] { return d.interruptFree || gone(); })) {
            d.ackOverdue = true;
            ++ch.owed;
            waitTimedOut("vmsgRaiseInterrupt: the guest has not acknowledged the interrupt within {} ms; cid "
                         "{} is raised at its next acknowledge",
                d.guestWaitMs.load(), cid);
            return XERR_TIMEDOUT;
        }
        if (gone())
            return XERR_NODEV;
    }
    raiseLocked(d, cid);
    return XERR_SUCCESS;
}

// ---- register writes ----------------------------------------------------------------

void vmsgMapAperture(uint64_t gpa)
{
    Device& d = dev();
    std::lock_guard lock(d.mutex);
    if (d.aperture) {
        // Host threads hold pointers into the mapped aperture: it is never
        // swapped under them.
        guestError("the aperture is mapped already; ApertureAddress {:#x} ignored", gpa);
        return;
    }
    if (!d.machine || d.deviceIndex < 0 || d.down) {
        guestError("ApertureAddress {:#x} before the device is set up or after it is down", gpa);
        return;
    }
    d.aperture = d.machine->createGuestMemoryAperture(
        static_cast<uint64_t>(d.deviceIndex), gpa, static_cast<uint32_t>(d.apertureSize));
    d.ownAperture = d.aperture != nullptr;
    if (!d.aperture)
        guestError("no aperture of {} bytes at {:#x}", d.apertureSize, gpa);
}

void vmsgChannelCountWrite()
{
    Device& d = dev();
    std::lock_guard lock(d.mutex);
    if (!d.aperture) {
        guestError("ChannelCount before the aperture is mapped");
        return;
    }
    storeWord(apertureBytes(d) + VmsgHdrChannelCount, static_cast<uint32_t>(d.channels.size()));
}

void vmsgConnect(uint32_t tag)
{
    Device& d = dev();
    int cid = -1;
    size_t service = 0;
    {
        std::lock_guard lock(d.mutex);
        if (!d.aperture) {
            guestError("Connect {:#010x} before the aperture is mapped", tag);
            return;
        }
        uint8_t* header = apertureBytes(d);
        bool known = false;
        for (service = 0; service < d.services.size(); ++service) {
            if (d.services[service].tag == tag) {
                known = true;
                break;
            }
        }
        if (!known) {
            // The tag is the guest's: shown as a number, never as text.
            guestError("Connect to unknown service tag {:#010x}", tag);
            storeWord(header + VmsgHdrConnectedCid, VMSG_NO_CID);
            return;
        }
        for (size_t i = 0; i < d.channels.size(); ++i) {
            if (d.channels[i]->service == service && !d.channels[i]->connected.load()) {
                cid = static_cast<int>(i);
                break;
            }
        }
        if (cid < 0) {
            XLOGE(XLOG_MOD_VMSG, "{}: Unable to allocate cid for service {}", __func__, vmsgTagText(tag));
            ++d.guestErrors;
            // The guest reads the connect words right after its write: it
            // must not take the previous connect's cid for its own.
            storeWord(header + VmsgHdrConnectedCid, VMSG_NO_CID);
            return;
        }
        Channel& ch = *d.channels[static_cast<size_t>(cid)];
        uint8_t* request = header + ch.bufferOffset;
        ch.request.store(request);
        ch.response.store(request + roundup4k(d.services[service].requestSize));
        ch.connected.store(true);
    }
    // The service learns its cid before the guest can see it in the header,
    // and outside the device mutex, which its callback may take through a send.
    const VmsgService& svc = d.services[service];
    if (svc.onConnect)
        svc.onConnect(cid);
    {
        std::lock_guard lock(d.mutex);
        if (!d.aperture)
            return; // torn down meanwhile
        uint8_t* header = apertureBytes(d);
        const Channel& ch = *d.channels[static_cast<size_t>(cid)];
        storeWord(header + VmsgHdrConnectedCid, static_cast<uint32_t>(cid));
        storeWord(header + VmsgHdrRequestOffset, ch.bufferOffset);
        storeWord(header + VmsgHdrResponseOffset,
            static_cast<uint32_t>(ch.bufferOffset + roundup4k(svc.requestSize)));
        storeWord(header + VmsgHdrRequestSize, svc.requestSize);
        storeWord(header + VmsgHdrResponseSize, svc.responseSize);
        storeWord(header + VmsgHdrEntryOffset, VMSG_CHANNEL_TABLE_OFFSET + VMSG_CHANNEL_ENTRY_SIZE * cid);
    }
    XLOGI(XLOG_MOD_VMSG, "{}:{}: service {}, cid {} connected", __func__, __LINE__, vmsgTagText(tag), cid);
}

void vmsgDisconnect(int cid)
{
    Device& d = dev();
    Channel* ch = channelOf(cid);
    if (!ch) {
        guestError("Disconnect of cid {} outside the {} channels", cid, d.channels.size());
        return;
    }
    bool was;
    {
        std::lock_guard lock(d.mutex);
        was = ch->connected.exchange(false);
    }
    if (!was) {
        guestError("Disconnect of cid {}, which is not connected", cid);
        return;
    }
    // A sender waiting for the channel's buffer gives up: the guest has gone.
    {
        std::lock_guard lock(ch->sendMutex);
        ch->sendCondition.notify_all();
    }
    XLOGI(XLOG_MOD_VMSG, "{}:{}: service {}, cid {} disconnected", __func__, __LINE__,
        vmsgTagText(d.services[ch->service].tag), cid);
}

void vmsgInterruptAck()
{
    Device& d = dev();
    std::unique_lock lock(d.mutex);
    if (d.deviceIndex < 0 || !d.machine || d.down)
        return;
    d.machine->deliverInterrupt(static_cast<uint64_t>(d.deviceIndex), 0);
    if (d.aperture)
        storeWord(apertureBytes(d) + VmsgHdrRaisedCid, VMSG_NO_CID);
    d.ackOverdue = false;
    // Interrupts whose raisers gave up waiting go first, round the channels
    // from the last raised one so that none is starved.
    const size_t n = d.channels.size();
    for (size_t k = 1; k <= n && d.aperture; ++k) {
        const size_t cid = (d.lastRaised + k) % n;
        if (d.channels[cid]->owed > 0) {
            --d.channels[cid]->owed;
            raiseLocked(d, static_cast<int>(cid));
            return;
        }
    }
    d.interruptFree = true;
    lock.unlock();
    d.condition.notify_one();
}

void vmsgRequest(int cid)
{
    Device& d = dev();
    Channel* ch = channelOf(cid);
    if (!ch) {
        guestError("Request on cid {} outside the {} channels", cid, d.channels.size());
        return;
    }
    std::lock_guard lock(d.mutex);
    if (!d.aperture) {
        guestError("Request on cid {} before the aperture is mapped", cid);
        return;
    }
    uint8_t* entry = entryOf(d, cid);
    const VmsgService& svc = d.services[ch->service];
    int status = VmsgStatusError;
    if (!ch->connected.load()) {
        guestError("Request on cid {}, which is not connected", cid);
    } else if (!svc.onRequest) {
        guestError("Request on cid {} of service {}, which takes no requests", cid, vmsgTagText(svc.tag));
    } else {
        const uint32_t length = loadWord(entry + VmsgEntryRequestLength);
        if (length > svc.requestSize) {
            guestError("Request on cid {} of {} bytes, its buffer holds {}", cid, length, svc.requestSize);
        } else {
            try {
                status = svc.onRequest(cid, ch->request.load(), length, ch->response.load(),
                    reinterpret_cast<uint32_t*>(entry + VmsgEntryResponseLength));
            } catch (const std::exception& e) {
                XLOGE(XLOG_MOD_VMSG, "{}: service {}, cid {}: handler failed: {}", __func__,
                    vmsgTagText(svc.tag), cid, e.what());
                status = VmsgStatusError;
            }
        }
    }
    storeWord(entry + VmsgEntryStatus, static_cast<uint32_t>(status));
    XLOGD(XLOG_MOD_VMSG, "{}:{}: service {}, cid {} processed request, status {}", __func__, __LINE__,
        vmsgTagText(svc.tag), cid, status);
}

void vmsgRelease(int cid)
{
    Device& d = dev();
    Channel* ch;
    {
        std::lock_guard lock(d.mutex);
        ch = channelOf(cid);
    }
    if (!ch) {
        guestError("Release of cid {} outside the {} channels", cid, d.channels.size());
        return;
    }
    std::lock_guard lock(ch->sendMutex);
    if (ch->handedOut) {
        // The host is still writing a message it has not announced: freeing
        // the buffer now would let a second sender write into it as well.
        guestError("Release of cid {} before its message was announced", cid);
        return;
    }
    ch->sendBusy = false;
    ch->releaseOverdue = false;
    ch->sendCondition.notify_one();
}

void writerDone()
{
    Device& d = dev();
    std::lock_guard lock(d.writersMutex);
    if (--d.writers == 0)
        d.writersCondition.notify_all();
}

bool validWidth(uint32_t length) { return length == 1 || length == 2 || length == 4 || length == 8; }

} // namespace

std::string vmsgTagText(uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

void vmsgSetMachine(VmmgrMachine* machine) { dev().machine = machine; }

void vmsgRegisterService(uint32_t tag, uint32_t channelCount, uint32_t requestSize, uint32_t responseSize,
    VmsgConnectFn onConnect, VmsgRequestFn onRequest)
{
    dev().services.push_back(
        { tag, channelCount, requestSize, responseSize, std::move(onConnect), std::move(onRequest) });
}

void vmsgInitRegisteredServices()
{
    Device& d = dev();
    if (!d.machine || d.deviceIndex >= 0) {
        XLOGE(XLOG_MOD_VMSG, "{}: {}", __func__, d.machine ? "the device is added already" : "no machine");
        return;
    }
    // 64-bit sums: a size that would wrap 32 bits still ends beyond the limit.
    uint64_t n = 0;
    for (const VmsgService& s : d.services)
        n += s.channelCount;
    if (n > VMSG_MAX_APERTURE_SIZE / VMSG_CHANNEL_ENTRY_SIZE) {
        XLOGE(XLOG_MOD_VMSG, "{}: {} channels", __func__, n);
        XFATAL(XLOG_MOD_VMSG);
    }
    d.channels.clear();
    uint64_t offset = roundup4k(VMSG_CHANNEL_ENTRY_SIZE * n) + VMSG_CHANNEL_TABLE_OFFSET;
    for (size_t s = 0; s < d.services.size(); ++s) {
        for (uint32_t c = 0; c < d.services[s].channelCount; ++c) {
            auto ch = std::make_unique<Channel>();
            ch->service = s;
            ch->bufferOffset = static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX));
            offset += roundup4k(d.services[s].requestSize) + roundup4k(d.services[s].responseSize);
            d.channels.push_back(std::move(ch));
        }
    }
    if (offset > VMSG_MAX_APERTURE_SIZE) {
        XLOGE(XLOG_MOD_VMSG, "{}: an aperture of {} bytes exceeds {}", __func__, offset,
            VMSG_MAX_APERTURE_SIZE);
        XFATAL(XLOG_MOD_VMSG);
    }

    VmmgrDevice record;
    record.kind = VmmgrDeviceKindPci;
    record.name = "kbovmsg";
    record.description = "KestraBox Virtual Messaging Device";
    record.configSpace[0] = VMSG_PCI_ID;
    record.regions = {
        { 0, 1, VMSG_REGISTER_BLOCK_SIZE, nullptr, nullptr },
        { 1, 0, offset, &d.aperture, nullptr },
    };
    record.pciReadFn = &vmsgPciRead;
    record.pciWriteFn = &vmsgPciWrite;
    record.pciTeardownFn = &vmsgTeardown;
    d.apertureSize = offset;
    d.deviceIndex = static_cast<int64_t>(d.machine->addDevice(record));
    XLOGI(XLOG_MOD_VMSG, "{}: {} services, {} channels, aperture {:#x} bytes, device {}", __func__,
        d.services.size(), n, offset, d.deviceIndex);
}

int vmsgPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    // Width first: every register is read whole or in part, 1 to 8 bytes.
    if (!validWidth(length) || offset >= 8) {
        std::memset(data, 0xFF, length);
        guestError("read of {} bytes at {:#x}", length, offset);
        return XERR_SUCCESS;
    }
    // Any offset 0 to 7 reads ApertureSize from its first byte.
    const uint64_t size = dev().apertureSize;
    std::memcpy(data, &size, length);
    return XERR_SUCCESS;
}

int vmsgPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    if (!validWidth(length)) {
        guestError("write of {} bytes at {:#x}", length, offset);
        return XERR_SUCCESS;
    }
    if (offset % 8 != 0 || offset < VmsgRegApertureAddress || offset > VmsgRegRelease) {
        guestError("write of {} bytes at {:#x}, no writable register", length, offset);
        return XERR_SUCCESS;
    }
    uint64_t value = 0;
    std::memcpy(&value, data, length);
    // Registers that take a cid read it as 32-bit signed, whatever the width.
    const int cid = static_cast<int32_t>(static_cast<uint32_t>(value));
    switch (offset) {
    case VmsgRegApertureAddress:
        vmsgMapAperture(value);
        break;
    case VmsgRegChannelCount:
        if (length != 4)
            guestError("ChannelCount written with {} bytes", length);
        else
            vmsgChannelCountWrite();
        break;
    case VmsgRegConnect:
        if (length != 4)
            guestError("Connect written with {} bytes", length);
        else
            vmsgConnect(static_cast<uint32_t>(value));
        break;
    case VmsgRegDisconnect:
        vmsgDisconnect(cid);
        break;
    case VmsgRegInterruptAck:
        vmsgInterruptAck();
        break;
    case VmsgRegRequest:
        vmsgRequest(cid);
        break;
    case VmsgRegRelease:
        vmsgRelease(cid);
        break;
    default:
        break;
    }
    return XERR_SUCCESS;
}

void vmsgTeardown()
{
    Device& d = dev();
    {
        std::lock_guard lock(d.mutex);
        d.down = true;
    }
    d.condition.notify_all();
    for (auto& ch : d.channels) {
        std::lock_guard lock(ch->sendMutex);
        ch->sendCondition.notify_all();
    }
    {
        std::unique_lock lock(d.writersMutex);
        if (!d.writersCondition.wait_for(lock, VMSG_TEARDOWN_WAIT, [&] { return d.writers == 0; }))
            XLOGE(XLOG_MOD_VMSG, "{}: {} senders still hold a send buffer", __func__, d.writers);
    }
    std::lock_guard lock(d.mutex);
    for (auto& ch : d.channels) {
        ch->connected.store(false);
        ch->request.store(nullptr);
        ch->response.store(nullptr);
    }
    if (d.aperture && d.ownAperture && d.machine)
        d.machine->destroyGuestMemoryAperture(static_cast<uint64_t>(d.deviceIndex), d.aperture);
    d.aperture = nullptr;
    d.ownAperture = false;
}

uint8_t* vmsgGetSendBuffer(int cid)
{
    Device& d = dev();
    Channel* ch = channelOf(cid);
    if (!ch)
        return nullptr;
    std::unique_lock lock(ch->sendMutex);
    auto gone = [&] { return !ch->connected.load() || d.down.load(); };
    if (gone())
        return nullptr;
    if (ch->sendBusy) {
        // After one time-out on this channel, senders fail at once until the
        // guest releases the message.
        if (ch->releaseOverdue)
            return nullptr;
        if (!ch->sendCondition.wait_until(lock, guestDeadline(), [&] { return !ch->sendBusy || gone(); })) {
            ch->releaseOverdue = true;
            waitTimedOut(
                "{}: the guest has not released cid {} within {} ms", __func__, cid, d.guestWaitMs.load());
            return nullptr;
        }
        if (gone())
            return nullptr;
    }
    {
        std::lock_guard wl(d.writersMutex);
        ++d.writers;
    }
    ch->sendBusy = true;
    ch->handedOut = true;
    return ch->response.load();
}

int vmsgSendBuffer(int cid, uint8_t* /*buffer*/)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", __func__, cid, dev().channels.size());
        return XERR_INVAL;
    }
    bool wasHandedOut;
    {
        std::lock_guard lock(ch->sendMutex);
        wasHandedOut = ch->handedOut;
        ch->handedOut = false;
    }
    if (wasHandedOut)
        writerDone();
    return vmsgRaiseInterrupt(cid);
}

int vmsgRaiseInterrupt(int cid)
{
    Device& d = dev();
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", __func__, cid, d.channels.size());
        return XERR_INVAL;
    }
    std::unique_lock lock(d.mutex);
    return raiseWhenFree(lock, *ch, cid);
}

int vmsgCompleteRequest(int cid, int status)
{
    Device& d = dev();
    if (status == VmsgStatusPending) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} completed with status Pending", __func__, cid);
        XFATAL(XLOG_MOD_VMSG);
    }
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", __func__, cid, d.channels.size());
        return XERR_INVAL;
    }
    // One hold of the device mutex for the status and the raise; it is let go
    // while the raise waits for the guest.
    std::unique_lock lock(d.mutex);
    if (!d.aperture || d.down)
        return XERR_NODEV;
    storeWord(entryOf(d, cid) + VmsgEntryStatus, static_cast<uint32_t>(status));
    XLOGD(XLOG_MOD_VMSG, "{}: service {}, cid {} completing request, status {}", __func__,
        vmsgTagText(d.services[ch->service].tag), cid, status);
    return raiseWhenFree(lock, *ch, cid);
}

void vmsgSetGuestWait(std::chrono::milliseconds wait) { dev().guestWaitMs = wait.count(); }

uint64_t vmsgApertureSize() { return dev().apertureSize; }

uint32_t vmsgChannelCount() { return static_cast<uint32_t>(dev().channels.size()); }

int64_t vmsgDeviceIndex() { return dev().deviceIndex; }

uint64_t vmsgGuestErrorCount() { return dev().guestErrors.load(); }

uint32_t vmsgOwedInterrupts()
{
    Device& d = dev();
    std::lock_guard lock(d.mutex);
    uint32_t owed = 0;
    for (auto& ch : d.channels)
        owed += ch->owed;
    return owed;
}

void vmsgResetForTest()
{
    Device& d = dev();
    std::lock_guard lock(d.mutex);
    d.machine = nullptr;
    d.deviceIndex = -1;
    d.apertureSize = 0;
    d.services.clear();
    d.channels.clear();
    d.aperture = nullptr;
    d.ownAperture = false;
    d.interruptFree = true;
    d.ackOverdue = false;
    d.lastRaised = 0;
    d.down = false;
    d.writers = 0;
    d.guestWaitMs = VMSG_GUEST_WAIT.count();
    d.guestErrors = 0;
    d.waitTimeouts = 0;
}
