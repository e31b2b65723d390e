/*
 * Plays the guest side of a channel-based messaging device through registers and a shared
 * aperture. probePci() must claim the device before onBoot() can map the aperture and connect the
 * configured services. request() and open() both go through issue(), and an answer, whether
 * immediate or brought by serviceInterrupt(), goes through answer() to the journal and then the
 * service's handler. The per-channel flags in mChannels decide whether an interrupt means an
 * answer, a host message or nothing. Offsets and counts read from the device are checked against
 * the aperture before they are used as addresses.
 */
#include "simguest/SimguestVmsg.h"

#include "xpl/Xlog.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kMaxAperture = 0x2000000;
constexpr uint32_t kEntrySize = 12;

// Packs up to four characters, the first in the lowest byte: "inp" becomes 0x00706E69 and "hcal"
// 0x6C616368. Characters past the fourth are ignored, so names that share their first four give
// the same tag.
uint32_t tagOf(const std::string& service)
{
    uint32_t tag = 0;
    for (size_t i = 0; i < service.size() && i < 4; ++i)
        tag |= uint32_t { static_cast<uint8_t>(service[i]) } << (8 * i);
    return tag;
}

bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    // Testing offset first keeps size - offset from wrapping, and no sum is formed that could
    // overflow. With size 10, offset 8 and length 4 the second test is 4 <= 2, so the range is
    // rejected.
    return offset <= size && length <= size - offset;
}

} // namespace

SimguestVmsg::SimguestVmsg(SimguestVmsgConfig config)
    : mConfig(std::move(config))
{
}

bool SimguestVmsg::probePci(Simguest& guest, SimguestPci& pci)
{
    if (pci.vendorId() != SIMGUEST_VMSG_VENDOR_ID || pci.deviceId() != SIMGUEST_VMSG_DEVICE_ID)
        return false;
    mPci = &pci;
    guest.requestIrq(pci.vector(), this);
    return true;
}

void SimguestVmsg::onBoot(Simguest& guest)
{
    // Without a claimed device nothing is mapped, mAperture stays null and connect() returns -1.
    if (!mPci)
        return;
    mApertureSize = mPci->read<uint64_t>(0, SIMGUEST_VMSG_APERTURE_SIZE);
    if (mApertureSize < 4096 || mApertureSize > kMaxAperture) {
        XLOGE(XLOG_MOD_VMMGR, "simguest vmsg: aperture of {} bytes", mApertureSize);
        mApertureSize = 0;
        return;
    }
    const char* mode = "memory";
    if (const SimvmBarInfo* bar = mPci->bar(1); bar && !bar->intercepted && bar->size >= mApertureSize) {
        // The machine exposes the aperture as a BAR: nothing to hand over.
        mAperture = mPci->sharedMemory(1);
        mode = "bars";
    } else {
        mMemory = guest.memory().alloc(mApertureSize);
        if (!mMemory) {
            XLOGE(XLOG_MOD_VMMGR, "simguest vmsg: no guest memory for the aperture");
            return;
        }
        mAperture = mMemory.host;
        // The device needs the address before the channel count is requested, because the count
        // comes back in word 0 of this memory.
        mPci->write<uint64_t>(0, SIMGUEST_VMSG_APERTURE_ADDRESS, mMemory.gpa);
    }
    writeRegister(SIMGUEST_VMSG_CHANNEL_COUNT, 0);
    mChannelCount = load(SIMGUEST_VMSG_HDR_CHANNEL_COUNT);
    // The device's word bounds what the guest allocates for it.
    if (mChannelCount > mApertureSize / kEntrySize)
        mChannelCount = 0;
    // Forgets every earlier channel, so a repeated onBoot() starts with all of them disconnected.
    // Handlers survive, as they are kept by service name.
    mChannels.assign(mChannelCount, Channel {});
    guest.journal().add({ "vmsg", "ready", mode, mChannelCount, {} });
    for (const std::string& service : mConfig.connectAtBoot)
        connect(guest, service);
}

uint32_t SimguestVmsg::load(uint64_t offset) const
{
    // All ones stands for an unreadable word. Read as signed it is -1, which connect() and
    // channel() treat as no channel and answer() journals as "failed".
    if (!mAperture || !inside(offset, 4, mApertureSize))
        return 0xFFFFFFFF;
    // Volatile makes each call read memory again, since the device changes these words between
    // reads.
    return *reinterpret_cast<const volatile uint32_t*>(mAperture + offset);
}

void SimguestVmsg::store(uint64_t offset, uint32_t value)
{
    if (mAperture && inside(offset, 4, mApertureSize))
        *reinterpret_cast<volatile uint32_t*>(mAperture + offset) = value;
}

uint32_t SimguestVmsg::headerWord(uint32_t offset) const { return load(offset); }

SimguestVmsg::ConnectWords SimguestVmsg::lastConnect() const
{
    // The order must match the members of ConnectWords. The next connect overwrites the words, so
    // connect() reads them straight after its register write.
    return { load(SIMGUEST_VMSG_HDR_CONNECTED_CID), load(SIMGUEST_VMSG_HDR_REQUEST_OFFSET),
        load(SIMGUEST_VMSG_HDR_RESPONSE_OFFSET), load(SIMGUEST_VMSG_HDR_REQUEST_SIZE),
        load(SIMGUEST_VMSG_HDR_RESPONSE_SIZE), load(SIMGUEST_VMSG_HDR_ENTRY_OFFSET) };
}

void SimguestVmsg::writeRegister(uint64_t offset, uint32_t value)
{
    if (mPci)
        mPci->write<uint32_t>(0, offset, value);
}

SimguestVmsg::Channel* SimguestVmsg::channel(int cid)
{
    // A disconnected channel counts as missing, so callers need just one null test for a bad cid
    // and a closed channel.
    if (cid < 0 || static_cast<size_t>(cid) >= mChannels.size() || !mChannels[cid].connected)
        return nullptr;
    return &mChannels[static_cast<size_t>(cid)];
}

int SimguestVmsg::connect(Simguest& guest, const std::string& service)
{
    if (!mAperture)
        return -1;
    writeRegister(SIMGUEST_VMSG_CONNECT, tagOf(service));
    const ConnectWords w = lastConnect();
    const int cid = static_cast<int32_t>(w.cid);
    // The words come from the device: checked against the aperture before use.
    if (cid < 0 || static_cast<uint32_t>(cid) >= mChannels.size()
        || !inside(w.requestOffset, w.requestSize, mApertureSize)
        || !inside(w.responseOffset, w.responseSize, mApertureSize)
        || !inside(w.entryOffset, kEntrySize, mApertureSize)) {
        guest.journal().add({ "vmsg", "refused", service, -1, {} });
        return -1;
    }
    Channel& ch = mChannels[static_cast<size_t>(cid)];
    // Clears whatever an earlier connection left under this cid, including a hold set by
    // holdReleases(), which therefore has to be called after connecting.
    ch = Channel {};
    ch.connected = true;
    ch.service = service;
    ch.requestOffset = w.requestOffset;
    ch.responseOffset = w.responseOffset;
    ch.requestSize = w.requestSize;
    ch.responseSize = w.responseSize;
    ch.entryOffset = w.entryOffset;
    guest.journal().add({ "vmsg", "connected", service, cid, {} });
    return cid;
}

void SimguestVmsg::disconnect(Simguest& /*guest*/, int cid)
{
    writeRegister(SIMGUEST_VMSG_DISCONNECT, static_cast<uint32_t>(cid));
    // Only the connected flag is cleared. finished and lastReply stay, so request() can still
    // return an answer whose handler disconnected the channel.
    if (cid >= 0 && static_cast<size_t>(cid) < mChannels.size())
        mChannels[static_cast<size_t>(cid)].connected = false;
}

// The Request write comes after the buffer and the length because it makes the device look at
// them; the status is valid only after it. With a 4096-byte buffer and length 5000, 4096 bytes are
// copied and 5000 is stored. A zero length never touches data.
int SimguestVmsg::issue(Channel& ch, int cid, const void* data, uint32_t length)
{
    ch.requests = true;
    const uint32_t copy = std::min(length, ch.requestSize);
    if (copy > 0)
        std::memcpy(mAperture + ch.requestOffset, data, copy);
    store(ch.entryOffset + SIMGUEST_VMSG_ENTRY_REQUEST_LENGTH, length);
    writeRegister(SIMGUEST_VMSG_REQUEST, static_cast<uint32_t>(cid));
    return static_cast<int32_t>(load(ch.entryOffset + SIMGUEST_VMSG_ENTRY_STATUS));
}

SimguestVmsgReply SimguestVmsg::answer(Simguest& guest, Channel& ch, int cid, int status)
{
    SimguestVmsgReply reply;
    reply.status = status;
    reply.responseLength = load(ch.entryOffset + SIMGUEST_VMSG_ENTRY_RESPONSE_LENGTH);
    // Copies the whole response buffer, whose range connect() checked, and not responseLength,
    // which is an unchecked word from the device.
    reply.data.assign(mAperture + ch.responseOffset, mAperture + ch.responseOffset + ch.responseSize);
    guest.journal().add(
        { "vmsg", status == SIMGUEST_VMSG_DONE ? "reply" : "failed", ch.service, cid, reply.data });
    // The event points into the local reply, so a handler must copy the data if it needs it after
    // returning.
    SimguestVmsgEvent event { cid, ch.service, true, status, reply.responseLength, &reply.data };
    deliver(guest, cid, ch, event);
    return reply;
}

void SimguestVmsg::deliver(Simguest& guest, int /*cid*/, const Channel& ch, const SimguestVmsgEvent& event)
{
    auto it = mHandlers.find(ch.service);
    if (it != mHandlers.end() && it->second)
        it->second(guest, *this, event);
}

SimguestVmsgReply SimguestVmsg::request(
    Simguest& guest, int cid, const void* data, uint32_t length, std::chrono::milliseconds timeout)
{
    Channel* ch = channel(cid);
    if (!ch)
        return {};
    // Stops an earlier open() from being repeated; a reopen in serviceInterrupt() would clear
    // finished and keep the loop below waiting.
    ch->reopen = false;
    ch->finished = false;
    const int status = issue(*ch, cid, data, length);
    if (status != SIMGUEST_VMSG_PENDING)
        return answer(guest, *ch, cid, status);
    ch->pending = true;
    // Serve interrupts until the one that completes this request.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ch->finished) {
        // The deadline is fixed, so unrelated interrupts use up the same budget: with 100 ms, one
        // served at 60 ms leaves 40 ms.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero() || guest.waitInterrupt(mPci->vector(), left) != SimvmWait::Interrupt)
            return {};
        serviceInterrupt(guest);
        // Indexed directly because channel() would give null if a handler had disconnected it, and
        // the answer would be lost.
        ch = &mChannels[static_cast<size_t>(cid)];
    }
    return ch->lastReply;
}

bool SimguestVmsg::open(Simguest& guest, int cid, const void* data, uint32_t length, bool reopen)
{
    Channel* ch = channel(cid);
    if (!ch)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Kept for reopening and cut to the request buffer, so a request of 5000 bytes on a 4096-byte
    // buffer is sent again with length 4096.
    ch->openRequest.assign(bytes, bytes + std::min(length, ch->requestSize));
    ch->reopen = reopen;
    ch->finished = false;
    const int status = issue(*ch, cid, data, length);
    if (status != SIMGUEST_VMSG_PENDING) {
        answer(guest, *ch, cid, status);
        // Opened again as a task of its own, so that a service that always
        // answers at once does not hold the guest in a loop.
        if (reopen)
            guest.post([this, cid](Simguest& g) {
                Channel* c = channel(cid);
                // Between posting and running, the channel may have been disconnected, used by
                // request(), or given another pending request; each of these cancels the
                // reopening.
                if (c && c->reopen && !c->pending) {
                    // A copy is needed because open() assigns to openRequest, which must not be
                    // filled from its own storage.
                    const std::vector<uint8_t> again = c->openRequest;
                    open(g, cid, again.data(), static_cast<uint32_t>(again.size()), true);
                }
            });
        return false;
    }
    ch->pending = true;
    return true;
}

void SimguestVmsg::holdReleases(int cid, bool hold)
{
    if (cid >= 0 && static_cast<size_t>(cid) < mChannels.size())
        mChannels[static_cast<size_t>(cid)].holdRelease = hold;
}

void SimguestVmsg::release(Simguest& /*guest*/, int cid)
{
    writeRegister(SIMGUEST_VMSG_RELEASE, static_cast<uint32_t>(cid));
}

void SimguestVmsg::setHandler(const std::string& service, SimguestVmsgHandler handler)
{
    mHandlers[service] = std::move(handler);
}

void SimguestVmsg::onInterrupt(Simguest& guest, uint32_t /*vector*/) { serviceInterrupt(guest); }

void SimguestVmsg::serviceInterrupt(Simguest& guest)
{
    if (!mAperture) {
        // Acknowledged even without an aperture, so that the host can raise the next interrupt.
        writeRegister(SIMGUEST_VMSG_INTERRUPT_ACK, 1);
        return;
    }
    // The channel first: the acknowledge clears it, and lets the host raise
    // the next interrupt.
    const int raised = static_cast<int32_t>(load(SIMGUEST_VMSG_HDR_RAISED_CID));
    writeRegister(SIMGUEST_VMSG_INTERRUPT_ACK, 1);
    guest.journal().add({ "vmsg", "irq", "", raised, {} });
    Channel* ch = channel(raised);
    if (!ch)
        return;
    // The host may complete a request between the handler's Pending and the
    // driver's read of the status: the driver then took the answer when the
    // request returned, and the interrupt that follows is stale.
    if (ch->pending) {
        const int status = static_cast<int32_t>(load(ch->entryOffset + SIMGUEST_VMSG_ENTRY_STATUS));
        if (status == SIMGUEST_VMSG_PENDING)
            return;
        // Cleared before answer() runs the handler; clearing it afterwards would erase the pending
        // mark of a request the handler opened on this channel.
        ch->pending = false;
        ch->lastReply = answer(guest, *ch, raised, status);
        ch->finished = true;
        // A handler may have disconnected the channel.
        ch = channel(raised);
        if (ch && ch->reopen) {
            const std::vector<uint8_t> again = ch->openRequest;
            open(guest, raised, again.data(), static_cast<uint32_t>(again.size()), true);
        }
        return;
    }
    if (ch->requests)
        return; // stale: a channel the guest sends requests on gets only their answers
    // A message from the host: read it, then give the buffer back.
    std::vector<uint8_t> data(
        mAperture + ch->responseOffset, mAperture + ch->responseOffset + ch->responseSize);
    guest.journal().add({ "vmsg", "message", ch->service, raised, data });
    SimguestVmsgEvent event { raised, ch->service, false, 0, 0, &data };
    deliver(guest, raised, *ch, event);
    // Looked up again since the handler may have disconnected the channel, which then gets no
    // Release. The hold flag is read after the handler too, so a handler can keep the buffer by
    // calling holdReleases().
    ch = channel(raised);
    if (ch && !ch->holdRelease)
        release(guest, raised);
}
