#include "vmsg/Vmsg.h"

#include "vmmgr/Vmmgr.h"
#include "vmmgr/VmmgrPciDevice.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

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
// value the guest may change under us is copied before it is checked. The
// aperture is 4-byte aligned, so no word straddles a cache line.
uint32_t loadWord(const uint8_t* p) { return *reinterpret_cast<const volatile uint32_t*>(p); }
void storeWord(uint8_t* p, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(p) = value; }

// ApertureSize reads at any offset 0 to 7, 1 to 8 bytes; ChannelCount and
// Connect take exactly 4 bytes; the other registers a value of any width.
constexpr VmmgrRegister kRegisters[] = {
    { "ApertureSize", VmsgRegApertureSize, VMMGR_W_ANY, 0, 8 },
    { "ApertureAddress", VmsgRegApertureAddress, 0, VMMGR_W_ANY },
    { "ChannelCount", VmsgRegChannelCount, 0, VMMGR_W4 },
    { "Connect", VmsgRegConnect, 0, VMMGR_W4 },
    { "Disconnect", VmsgRegDisconnect, 0, VMMGR_W_ANY },
    { "InterruptAck", VmsgRegInterruptAck, 0, VMMGR_W_ANY },
    { "Request", VmsgRegRequest, 0, VMMGR_W_ANY },
    { "Release", VmsgRegRelease, 0, VMMGR_W_ANY },
};

struct Channel {
    size_t service = 0; // index into the services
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

class VmsgDevice final : public VmmgrPciDevice {
public:
    VmsgDevice();

    // ---- set-up (core service thread, before the machine starts) ----
    void setMachine(VmmgrMachine* machine);
    void registerService(VmsgService service) { mServices.push_back(std::move(service)); }
    void initRegisteredServices();

    // ---- services (any thread) ----
    uint8_t* getSendBuffer(int cid);
    int sendBuffer(int cid);
    int raiseInterrupt(int cid);
    int completeRequest(int cid, int status);
    void setGuestWait(std::chrono::milliseconds wait) { mGuestWaitMs = wait.count(); }

    uint64_t apertureSize() const { return mApertureSize; }
    uint32_t channelCount() const { return static_cast<uint32_t>(mChannels.size()); }
    uint32_t owedInterrupts();

protected:
    int readRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t& value) override;
    int writeRegister(const VmmgrRegister& reg, uint64_t offset, uint32_t width, uint64_t value) override;
    void logRefused(const VmmgrAccess& access) override;
    void onReset() override { quiesce(false); }
    void onTeardown() override { quiesce(true); }

private:
    // Register writes.
    int mapAperture(uint64_t gpa);
    int channelCountWrite();
    int connect(uint32_t tag);
    int disconnect(int cid);
    void interruptAck();
    int request(int cid);
    int release(int cid);

    // Ends every send and wait, waits for the senders that hold a send
    // buffer, disconnects every channel, frees the interrupt and lets the
    // aperture go; the device then stays down (teardown) or serves again.
    void quiesce(bool stayDown);

    Channel* channelOf(int64_t cid);
    uint8_t* apertureBytes() const { return mAperture.host(); }
    uint8_t* entryOf(int cid) const
    {
        return apertureBytes() + VMSG_CHANNEL_TABLE_OFFSET + uint64_t { VMSG_CHANNEL_ENTRY_SIZE } * cid;
    }
    std::chrono::steady_clock::time_point guestDeadline() const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(mGuestWaitMs.load());
    }
    void raiseLocked(int cid);
    int raiseWhenFree(std::unique_lock<std::mutex>& lock, Channel& ch, int cid);
    void writerDone();
    template <typename... Args> void waitTimedOut(fmt::format_string<Args...> format, Args&&... args)
    {
        XLOG_LIMITED(mWaitTimeouts, XLOG_MOD_VMSG, XLOG_LEVEL_W, format, std::forward<Args>(args)...);
    }

    // Set up on the core service thread before the machine starts.
    VmmgrMachine* mSetupMachine = nullptr;
    bool mAdded = false; // the record of this set-up is on the machine
    uint64_t mApertureSize = 0;
    std::vector<VmsgService> mServices;
    std::vector<std::unique_ptr<Channel>> mChannels;

    // The aperture: the region's host-address slot, written by a back end
    // that maps the region itself before the guest runs, else mapped at the
    // guest's ApertureAddress. Mapped and let go under the device mutex, and
    // never swapped under the host threads that hold pointers into it.
    VmmgrGuestArea mAperture { "aperture", 0, 4 };

    std::mutex mMutex; // the device mutex
    std::condition_variable mCondition;
    bool mInterruptFree = true; // device mutex
    bool mAckOverdue = false; // device mutex: a raiser timed out waiting for InterruptAck
    size_t mLastRaised = 0; // device mutex: where the search for an owed interrupt starts
    std::atomic<bool> mDown { false }; // quiescing or torn down: no sends

    // Senders holding a send buffer, which a quiesce waits for.
    std::mutex mWritersMutex;
    std::condition_variable mWritersCondition;
    int mWriters = 0;

    std::atomic<int64_t> mGuestWaitMs { VMSG_GUEST_WAIT.count() };
    XlogLimit mWaitTimeouts;
};

VmsgDevice::VmsgDevice()
    : VmmgrPciDevice({ .name = "kbovmsg",
        .description = "KestraBox Virtual Messaging Device",
        .module = XLOG_MOD_VMSG,
        .pciId = VMSG_PCI_ID,
        .registerBlockSize = VMSG_REGISTER_BLOCK_SIZE,
        .pciReadFn = &vmsgPciRead,
        .pciWriteFn = &vmsgPciWrite,
        .pciTeardownFn = &vmsgTeardown,
        .registers = kRegisters })
{
    addRegion(mAperture);
}

Channel* VmsgDevice::channelOf(int64_t cid)
{
    if (cid < 0 || static_cast<uint64_t>(cid) >= mChannels.size())
        return nullptr;
    return mChannels[static_cast<size_t>(cid)].get();
}

// ---- set-up -----------------------------------------------------------------------

void VmsgDevice::setMachine(VmmgrMachine* machine)
{
    // A new set-up: what was registered for an earlier machine is forgotten.
    std::lock_guard lock(mMutex);
    mSetupMachine = machine;
    mAdded = false;
    mServices.clear();
    mChannels.clear();
    mApertureSize = 0;
    mAperture.setSize(0);
    mGuestWaitMs = VMSG_GUEST_WAIT.count();
    mWaitTimeouts.reset();
}

void VmsgDevice::initRegisteredServices()
{
    if (!mSetupMachine || mAdded) {
        XLOGE(XLOG_MOD_VMSG, "{}: {}", "vmsgInitRegisteredServices",
            mSetupMachine ? "the device is added already" : "no machine");
        return;
    }
    // 64-bit sums: a size that would wrap 32 bits still ends beyond the limit.
    uint64_t n = 0;
    for (const VmsgService& s : mServices)
        n += s.channelCount;
    if (n > VMSG_MAX_APERTURE_SIZE / VMSG_CHANNEL_ENTRY_SIZE) {
        XLOGE(XLOG_MOD_VMSG, "{}: {} channels", "vmsgInitRegisteredServices", n);
        xlogFatal(XLOG_MOD_VMSG, __FILE__, __LINE__, "vmsgInitRegisteredServices");
    }
    mChannels.clear();
    uint64_t offset = roundup4k(VMSG_CHANNEL_ENTRY_SIZE * n) + VMSG_CHANNEL_TABLE_OFFSET;
    for (size_t s = 0; s < mServices.size(); ++s) {
        for (uint32_t c = 0; c < mServices[s].channelCount; ++c) {
            auto ch = std::make_unique<Channel>();
            ch->service = s;
            ch->bufferOffset = static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX));
            offset += roundup4k(mServices[s].requestSize) + roundup4k(mServices[s].responseSize);
            mChannels.push_back(std::move(ch));
        }
    }
    if (offset > VMSG_MAX_APERTURE_SIZE) {
        XLOGE(XLOG_MOD_VMSG, "{}: an aperture of {} bytes exceeds {}", "vmsgInitRegisteredServices", offset,
            VMSG_MAX_APERTURE_SIZE);
        xlogFatal(XLOG_MOD_VMSG, __FILE__, __LINE__, "vmsgInitRegisteredServices");
    }
    mApertureSize = offset;
    mAperture.setSize(static_cast<uint32_t>(offset));
    realize(*mSetupMachine);
    mAdded = true;
    XLOGI(XLOG_MOD_VMSG, "{}: {} services, {} channels, aperture {:#x} bytes, device {}",
        "vmsgInitRegisteredServices", mServices.size(), n, offset, deviceIndex());
}

// ---- register reads and writes ------------------------------------------------------------

int VmsgDevice::readRegister(const VmmgrRegister&, uint64_t, uint32_t, uint64_t& value)
{
    // Any offset 0 to 7 reads ApertureSize from its first byte.
    value = mApertureSize;
    return XERR_SUCCESS;
}

int VmsgDevice::writeRegister(const VmmgrRegister& reg, uint64_t, uint32_t, uint64_t value)
{
    // Registers that take a cid read it as 32-bit signed, whatever the width.
    const int cid = static_cast<int32_t>(static_cast<uint32_t>(value));
    switch (reg.offset) {
    case VmsgRegApertureAddress:
        return mapAperture(value);
    case VmsgRegChannelCount:
        return channelCountWrite();
    case VmsgRegConnect:
        return connect(static_cast<uint32_t>(value));
    case VmsgRegDisconnect:
        return disconnect(cid);
    case VmsgRegInterruptAck:
        interruptAck();
        return XERR_SUCCESS;
    case VmsgRegRequest:
        return request(cid);
    default: // VmsgRegRelease
        return release(cid);
    }
}

void VmsgDevice::logRefused(const VmmgrAccess& a)
{
    XLOGW(XLOG_MOD_VMSG, "guest error {}: {} of {} bytes at {:#x} refused{}", guestErrorCount(),
        a.write ? "write" : "read", a.width, a.offset,
        a.why == VmmgrRefusal::Width ? ": a width the register does not take" : ": no such register");
}

int VmsgDevice::mapAperture(uint64_t gpa)
{
    std::lock_guard lock(mMutex);
    if (mAperture.host()) {
        // Host threads hold pointers into the mapped aperture: it is never
        // swapped under them.
        guestError(XLOG_LEVEL_W, "the aperture is mapped already; ApertureAddress {:#x} ignored", gpa);
        return VMMGR_REFUSED;
    }
    if (mDown) {
        guestError(XLOG_LEVEL_W, "ApertureAddress {:#x} after the device is down", gpa);
        return VMMGR_REFUSED;
    }
    return mapArea(mAperture, gpa);
}

int VmsgDevice::channelCountWrite()
{
    std::lock_guard lock(mMutex);
    if (!apertureBytes()) {
        guestError(XLOG_LEVEL_W, "ChannelCount before the aperture is mapped");
        return VMMGR_REFUSED;
    }
    storeWord(apertureBytes() + VmsgHdrChannelCount, static_cast<uint32_t>(mChannels.size()));
    return XERR_SUCCESS;
}

int VmsgDevice::connect(uint32_t tag)
{
    int cid = -1;
    size_t service = 0;
    {
        std::lock_guard lock(mMutex);
        uint8_t* header = apertureBytes();
        if (!header) {
            guestError(XLOG_LEVEL_W, "Connect {:#010x} before the aperture is mapped", tag);
            return VMMGR_REFUSED;
        }
        bool known = false;
        for (service = 0; service < mServices.size(); ++service) {
            if (mServices[service].tag == tag) {
                known = true;
                break;
            }
        }
        if (!known) {
            // The tag is the guest's: shown as a number, never as text.
            guestError(XLOG_LEVEL_W, "Connect to unknown service tag {:#010x}", tag);
            storeWord(header + VmsgHdrConnectedCid, VMSG_NO_CID);
            return VMMGR_REFUSED;
        }
        for (size_t i = 0; i < mChannels.size(); ++i) {
            if (mChannels[i]->service == service && !mChannels[i]->connected.load()) {
                cid = static_cast<int>(i);
                break;
            }
        }
        if (cid < 0) {
            guestError(
                XLOG_LEVEL_E, "{}: Unable to allocate cid for service {}", "vmsgConnect", vmsgTagText(tag));
            // The guest reads the connect words right after its write: it
            // must not take the previous connect's cid for its own.
            storeWord(header + VmsgHdrConnectedCid, VMSG_NO_CID);
            return VMMGR_REFUSED;
        }
        Channel& ch = *mChannels[static_cast<size_t>(cid)];
        uint8_t* request = header + ch.bufferOffset;
        ch.request.store(request);
        ch.response.store(request + roundup4k(mServices[service].requestSize));
        ch.connected.store(true);
    }
    // The service learns its cid before the guest can see it in the header,
    // and outside the device mutex, which its callback may take through a send.
    const VmsgService& svc = mServices[service];
    if (svc.onConnect)
        svc.onConnect(cid);
    {
        std::lock_guard lock(mMutex);
        uint8_t* header = apertureBytes();
        if (!header)
            return XERR_SUCCESS; // torn down meanwhile
        const Channel& ch = *mChannels[static_cast<size_t>(cid)];
        storeWord(header + VmsgHdrConnectedCid, static_cast<uint32_t>(cid));
        storeWord(header + VmsgHdrRequestOffset, ch.bufferOffset);
        storeWord(header + VmsgHdrResponseOffset,
            static_cast<uint32_t>(ch.bufferOffset + roundup4k(svc.requestSize)));
        storeWord(header + VmsgHdrRequestSize, svc.requestSize);
        storeWord(header + VmsgHdrResponseSize, svc.responseSize);
        storeWord(header + VmsgHdrEntryOffset, VMSG_CHANNEL_TABLE_OFFSET + VMSG_CHANNEL_ENTRY_SIZE * cid);
    }
    XLOGI(
        XLOG_MOD_VMSG, "{}:{}: service {}, cid {} connected", "vmsgConnect", __LINE__, vmsgTagText(tag), cid);
    return XERR_SUCCESS;
}

int VmsgDevice::disconnect(int cid)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        guestError(XLOG_LEVEL_W, "Disconnect of cid {} outside the {} channels", cid, mChannels.size());
        return VMMGR_REFUSED;
    }
    bool was;
    {
        std::lock_guard lock(mMutex);
        was = ch->connected.exchange(false);
    }
    if (!was) {
        guestError(XLOG_LEVEL_W, "Disconnect of cid {}, which is not connected", cid);
        return VMMGR_REFUSED;
    }
    // A sender waiting for the channel's buffer gives up: the guest has gone.
    {
        std::lock_guard lock(ch->sendMutex);
        ch->sendCondition.notify_all();
    }
    XLOGI(XLOG_MOD_VMSG, "{}:{}: service {}, cid {} disconnected", "vmsgDisconnect", __LINE__,
        vmsgTagText(mServices[ch->service].tag), cid);
    return XERR_SUCCESS;
}

void VmsgDevice::interruptAck()
{
    std::unique_lock lock(mMutex);
    if (deviceIndex() < 0 || !machine() || mDown)
        return;
    setIrq(0);
    if (apertureBytes())
        storeWord(apertureBytes() + VmsgHdrRaisedCid, VMSG_NO_CID);
    mAckOverdue = false;
    // Interrupts whose raisers gave up waiting go first, round the channels
    // from the last raised one so that none is starved.
    const size_t n = mChannels.size();
    for (size_t k = 1; k <= n && apertureBytes(); ++k) {
        const size_t cid = (mLastRaised + k) % n;
        if (mChannels[cid]->owed > 0) {
            --mChannels[cid]->owed;
            raiseLocked(static_cast<int>(cid));
            return;
        }
    }
    mInterruptFree = true;
    lock.unlock();
    mCondition.notify_one();
}

int VmsgDevice::request(int cid)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        guestError(XLOG_LEVEL_W, "Request on cid {} outside the {} channels", cid, mChannels.size());
        return VMMGR_REFUSED;
    }
    std::lock_guard lock(mMutex);
    if (!apertureBytes()) {
        guestError(XLOG_LEVEL_W, "Request on cid {} before the aperture is mapped", cid);
        return VMMGR_REFUSED;
    }
    uint8_t* entry = entryOf(cid);
    const VmsgService& svc = mServices[ch->service];
    int status = VmsgStatusError;
    if (!ch->connected.load()) {
        guestError(XLOG_LEVEL_W, "Request on cid {}, which is not connected", cid);
    } else if (!svc.onRequest) {
        guestError(XLOG_LEVEL_W, "Request on cid {} of service {}, which takes no requests", cid,
            vmsgTagText(svc.tag));
    } else {
        const uint32_t length = loadWord(entry + VmsgEntryRequestLength);
        if (length > svc.requestSize) {
            guestError(XLOG_LEVEL_W, "Request on cid {} of {} bytes, its buffer holds {}", cid, length,
                svc.requestSize);
        } else {
            try {
                status = svc.onRequest(cid, ch->request.load(), length, ch->response.load(),
                    reinterpret_cast<uint32_t*>(entry + VmsgEntryResponseLength));
            } catch (const std::exception& e) {
                XLOGE(XLOG_MOD_VMSG, "{}: service {}, cid {}: handler failed: {}", "vmsgRequest",
                    vmsgTagText(svc.tag), cid, e.what());
                status = VmsgStatusError;
            }
        }
    }
    // A refused request still gets its status: Error.
    storeWord(entry + VmsgEntryStatus, static_cast<uint32_t>(status));
    XLOGD(XLOG_MOD_VMSG, "{}:{}: service {}, cid {} processed request, status {}", "vmsgRequest", __LINE__,
        vmsgTagText(svc.tag), cid, status);
    return XERR_SUCCESS;
}

int VmsgDevice::release(int cid)
{
    Channel* ch;
    {
        std::lock_guard lock(mMutex);
        ch = channelOf(cid);
    }
    if (!ch) {
        guestError(XLOG_LEVEL_W, "Release of cid {} outside the {} channels", cid, mChannels.size());
        return VMMGR_REFUSED;
    }
    std::lock_guard lock(ch->sendMutex);
    if (ch->handedOut) {
        // The host is still writing a message it has not announced: freeing
        // the buffer now would let a second sender write into it as well.
        guestError(XLOG_LEVEL_W, "Release of cid {} before its message was announced", cid);
        return VMMGR_REFUSED;
    }
    ch->sendBusy = false;
    ch->releaseOverdue = false;
    ch->sendCondition.notify_one();
    return XERR_SUCCESS;
}

// ---- interrupts and senders -------------------------------------------------------------

// Device mutex held; an aperture is mapped.
void VmsgDevice::raiseLocked(int cid)
{
    storeWord(apertureBytes() + VmsgHdrRaisedCid, static_cast<uint32_t>(cid));
    setIrq(1);
    mInterruptFree = false;
    mLastRaised = static_cast<size_t>(cid);
}

// Raises the interrupt for cid once no other is outstanding (device mutex
// held by lock; the wait lets it go). On a time-out the interrupt is owed.
int VmsgDevice::raiseWhenFree(std::unique_lock<std::mutex>& lock, Channel& ch, int cid)
{
    auto gone = [&] { return mDown.load() || !apertureBytes() || !machine() || deviceIndex() < 0; };
    if (gone())
        return XERR_NODEV;
    if (!mInterruptFree) {
        // After one time-out, raisers do not wait again until the guest acknowledges.
        if (mAckOverdue) {
            ++ch.owed;
            return XERR_TIMEDOUT;
        }
        if (!mCondition.wait_until(lock, guestDeadline(), [&] { return mInterruptFree || gone(); })) {
            mAckOverdue = true;
            ++ch.owed;
            waitTimedOut("vmsgRaiseInterrupt: the guest has not acknowledged the interrupt within {} ms; cid "
                         "{} is raised at its next acknowledge",
                mGuestWaitMs.load(), cid);
            return XERR_TIMEDOUT;
        }
        if (gone())
            return XERR_NODEV;
    }
    raiseLocked(cid);
    return XERR_SUCCESS;
}

void VmsgDevice::writerDone()
{
    std::lock_guard lock(mWritersMutex);
    if (--mWriters == 0)
        mWritersCondition.notify_all();
}

uint8_t* VmsgDevice::getSendBuffer(int cid)
{
    Channel* ch = channelOf(cid);
    if (!ch)
        return nullptr;
    std::unique_lock lock(ch->sendMutex);
    auto gone = [&] { return !ch->connected.load() || mDown.load(); };
    if (gone())
        return nullptr;
    if (ch->sendBusy) {
        // After one time-out on this channel, senders fail at once until the
        // guest releases the message.
        if (ch->releaseOverdue)
            return nullptr;
        if (!ch->sendCondition.wait_until(lock, guestDeadline(), [&] { return !ch->sendBusy || gone(); })) {
            ch->releaseOverdue = true;
            waitTimedOut("vmsgGetSendBuffer: the guest has not released cid {} within {} ms", cid,
                mGuestWaitMs.load());
            return nullptr;
        }
        if (gone())
            return nullptr;
    }
    {
        std::lock_guard wl(mWritersMutex);
        ++mWriters;
    }
    ch->sendBusy = true;
    ch->handedOut = true;
    return ch->response.load();
}

int VmsgDevice::sendBuffer(int cid)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", "vmsgSendBuffer", cid, mChannels.size());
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
    return raiseInterrupt(cid);
}

int VmsgDevice::raiseInterrupt(int cid)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(
            XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", "vmsgRaiseInterrupt", cid, mChannels.size());
        return XERR_INVAL;
    }
    std::unique_lock lock(mMutex);
    return raiseWhenFree(lock, *ch, cid);
}

int VmsgDevice::completeRequest(int cid, int status)
{
    Channel* ch = channelOf(cid);
    if (!ch) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} outside the {} channels", "vmsgCompleteRequest", cid,
            mChannels.size());
        return XERR_INVAL;
    }
    // One hold of the device mutex for the status and the raise; it is let go
    // while the raise waits for the guest.
    std::unique_lock lock(mMutex);
    if (!apertureBytes() || mDown)
        return XERR_NODEV;
    storeWord(entryOf(cid) + VmsgEntryStatus, static_cast<uint32_t>(status));
    XLOGD(XLOG_MOD_VMSG, "{}: service {}, cid {} completing request, status {}", "vmsgCompleteRequest",
        vmsgTagText(mServices[ch->service].tag), cid, status);
    return raiseWhenFree(lock, *ch, cid);
}

uint32_t VmsgDevice::owedInterrupts()
{
    std::lock_guard lock(mMutex);
    uint32_t owed = 0;
    for (auto& ch : mChannels)
        owed += ch->owed;
    return owed;
}

void VmsgDevice::quiesce(bool stayDown)
{
    {
        std::lock_guard lock(mMutex);
        mDown = true;
    }
    mCondition.notify_all();
    for (auto& ch : mChannels) {
        std::lock_guard lock(ch->sendMutex);
        ch->sendCondition.notify_all();
    }
    {
        std::unique_lock lock(mWritersMutex);
        if (!mWritersCondition.wait_for(lock, VMSG_TEARDOWN_WAIT, [&] { return mWriters == 0; }))
            XLOGE(XLOG_MOD_VMSG, "{}: {} senders still hold a send buffer", "vmsgTeardown", mWriters);
    }
    // A sender that is still writing does not count as one any more (its
    // send gives nothing back): the channels start over.
    for (auto& ch : mChannels) {
        std::lock_guard sendLock(ch->sendMutex);
        ch->sendBusy = false;
        ch->handedOut = false;
        ch->releaseOverdue = false;
    }
    std::lock_guard lock(mMutex);
    for (auto& ch : mChannels) {
        ch->connected.store(false);
        ch->request.store(nullptr);
        ch->response.store(nullptr);
        ch->owed = 0;
    }
    if (!stayDown)
        setIrq(0);
    mInterruptFree = true;
    mAckOverdue = false;
    mLastRaised = 0;
    // Let go here, under the mutex, so that no register thread maps or reads
    // it meanwhile; a BAR stays.
    releaseArea(mAperture);
    {
        std::lock_guard wl(mWritersMutex);
        mWriters = 0;
    }
    mDown = stayDown;
}

// The process's messaging device, which the record's callbacks and the
// services reach. Never destroyed: back-end threads and senders may call it
// until the process ends.
VmsgDevice* const gVmsg = new VmsgDevice;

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

void vmsgSetMachine(VmmgrMachine* machine) { gVmsg->setMachine(machine); }

void vmsgRegisterService(uint32_t tag, uint32_t channelCount, uint32_t requestSize, uint32_t responseSize,
    VmsgConnectFn onConnect, VmsgRequestFn onRequest)
{
    gVmsg->registerService(
        { tag, channelCount, requestSize, responseSize, std::move(onConnect), std::move(onRequest) });
}

void vmsgInitRegisteredServices() { gVmsg->initRegisteredServices(); }

int vmsgPciRead(uint64_t offset, uint8_t* data, uint32_t length)
{
    return gVmsg->pciRead(offset, data, length);
}

int vmsgPciWrite(uint64_t offset, const uint8_t* data, uint32_t length)
{
    return gVmsg->pciWrite(offset, data, length);
}

void vmsgTeardown() { gVmsg->teardown(); }

uint8_t* vmsgGetSendBuffer(int cid) { return gVmsg->getSendBuffer(cid); }

int vmsgSendBuffer(int cid, uint8_t* /*buffer*/) { return gVmsg->sendBuffer(cid); }

int vmsgRaiseInterrupt(int cid) { return gVmsg->raiseInterrupt(cid); }

int vmsgCompleteRequest(int cid, int status)
{
    if (status == VmsgStatusPending) {
        XLOGE(XLOG_MOD_VMSG, "{}: cid {} completed with status Pending", __func__, cid);
        XFATAL(XLOG_MOD_VMSG);
    }
    return gVmsg->completeRequest(cid, status);
}

void vmsgSetGuestWait(std::chrono::milliseconds wait) { gVmsg->setGuestWait(wait); }

uint64_t vmsgApertureSize() { return gVmsg->apertureSize(); }

uint32_t vmsgChannelCount() { return gVmsg->channelCount(); }

int64_t vmsgDeviceIndex() { return gVmsg->deviceIndex(); }

uint64_t vmsgGuestErrorCount() { return gVmsg->guestErrorCount(); }

uint32_t vmsgOwedInterrupts() { return gVmsg->owedInterrupts(); }
