#pragma once
// The messaging device "kbovmsg": a paravirtual PCI function through which
// the player and the guest exchange messages over named services.
//
// A service registers a tag ("inp", "hcal", "gcal"), a number of channels and
// the sizes of each channel's two buffers; the guest's driver connects
// channels by tag. All buffers live in one block of guest memory shared with
// the host, the aperture:
//
//   0                         header page (VmsgHeader)
//   4096                      channel table, one VmsgChannelEntry per cid
//   4096 + roundup4k(12 n)    per channel in cid order: request buffer of
//                             roundup4k(requestSize), response buffer of
//                             roundup4k(responseSize)
//
// A guest request (the cid written to Request) reaches the service's
// onRequest on the machine's callback thread, under the device mutex; the
// handler answers at once (Done, Error) or leaves it Pending until
// vmsgCompleteRequest. Host-to-guest messages go through vmsgGetSendBuffer /
// vmsgSendBuffer. Both are announced with the device's one interrupt, naming
// the channel in the header's raisedCid; only one interrupt is outstanding.
//
// Set-up, on the player's core service thread before the machine starts:
//   vmsgSetMachine(machine);
//   vmsgRegisterService(vmsgTag("inp"), 1, 0, 4096, &inpOnConnect, nullptr);
//   ...
//   vmsgInitRegisteredServices();     // lays out the aperture, adds the record
//
// The guest is untrusted: every cid, length and address it gives is checked;
// a bad one fails that access or request (a rate-limited log line, the
// request's status Error) and the register callbacks still return 0: the
// device is a VmmgrPciDevice (vmmgr/VmmgrPciDevice.h) and follows its rule
// for refused accesses. A machine reset (vmmgrResetDevices) disconnects every
// channel, frees the interrupt and lets an aperture it mapped go; the
// services and the layout stay.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class VmmgrMachine;

// ---- guest-visible constants ---------------------------------------------------

inline constexpr uint16_t VMSG_VENDOR_ID = 0xB574;
inline constexpr uint16_t VMSG_DEVICE_ID = 0x1000;
inline constexpr uint32_t VMSG_PCI_ID = VMSG_VENDOR_ID | (uint32_t { VMSG_DEVICE_ID } << 16);
inline constexpr uint32_t VMSG_REGISTER_BLOCK_SIZE = 64;
inline constexpr uint64_t VMSG_MAX_APERTURE_SIZE = 0x2000000;
inline constexpr uint32_t VMSG_PAGE_SIZE = 4096;
inline constexpr uint32_t VMSG_CHANNEL_TABLE_OFFSET = 4096;
inline constexpr uint32_t VMSG_CHANNEL_ENTRY_SIZE = 12;
// raisedCid once the interrupt is acknowledged; connectedCid after a refused connect.
inline constexpr uint32_t VMSG_NO_CID = 0xFFFFFFFF;

// Register block (region 0): eight 8-byte registers.
enum VmsgRegister : uint64_t {
    VmsgRegApertureSize = 0x00, // read, any width at offsets 0..7: the aperture's size
    VmsgRegApertureAddress = 0x08, // write: guest-physical address of the aperture memory, 4-byte aligned
    VmsgRegChannelCount = 0x10, // write, 4 bytes: header channelCount := number of channels
    VmsgRegConnect = 0x18, // write, 4 bytes: service tag; connects its first free channel
    VmsgRegDisconnect = 0x20, // write: cid
    VmsgRegInterruptAck = 0x28, // write: acknowledges the outstanding interrupt
    VmsgRegRequest = 0x30, // write: cid; hands the channel's request to its service
    VmsgRegRelease = 0x38, // write: cid; the guest has consumed the channel's message
};

// Words of the aperture's header page (byte offsets).
enum VmsgHeaderWord : uint32_t {
    VmsgHdrChannelCount = 0,
    VmsgHdrConnectedCid = 4,
    VmsgHdrRequestOffset = 8,
    VmsgHdrResponseOffset = 12,
    VmsgHdrRequestSize = 16,
    VmsgHdrResponseSize = 20,
    VmsgHdrEntryOffset = 24,
    VmsgHdrRaisedCid = 28,
};

// Words of a channel-table entry (byte offsets within the 12-byte entry).
enum VmsgEntryWord : uint32_t {
    VmsgEntryStatus = 0, // host: the status of the channel's last request
    VmsgEntryRequestLength = 4, // guest: bytes of the request
    VmsgEntryResponseLength = 8, // the handler's; the device leaves it alone
};

// The same two layouts as records, all words little-endian.
struct VmsgHeader {
    uint32_t channelCount; // on a ChannelCount write: channels of all services
    uint32_t connectedCid; // on every connect: the cid just connected (VMSG_NO_CID: refused)
    uint32_t requestOffset; // its request buffer, from the aperture's start
    uint32_t responseOffset; // its response buffer
    uint32_t requestSize; // the service's sizes, not rounded
    uint32_t responseSize;
    uint32_t entryOffset; // its channel-table entry
    uint32_t raisedCid; // the channel the outstanding interrupt is about; VMSG_NO_CID once acknowledged
};
struct VmsgChannelEntry {
    uint32_t status;
    uint32_t requestLength;
    uint32_t responseLength;
};
static_assert(sizeof(VmsgHeader) == 32 && sizeof(VmsgChannelEntry) == VMSG_CHANNEL_ENTRY_SIZE);
static_assert(offsetof(VmsgHeader, raisedCid) == VmsgHdrRaisedCid);
static_assert(offsetof(VmsgHeader, entryOffset) == VmsgHdrEntryOffset);
static_assert(offsetof(VmsgChannelEntry, responseLength) == VmsgEntryResponseLength);

// ---- services --------------------------------------------------------------------

enum VmsgStatus : int {
    VmsgStatusDone = 0, // answered; the reply is in the response buffer
    VmsgStatusPending = 1, // open until vmsgCompleteRequest
    VmsgStatusError = 2,
};

// A service tag: up to four ASCII characters in memory order ("hcal" is 0x6C616368).
constexpr uint32_t vmsgTag(std::string_view text)
{
    uint32_t tag = 0;
    for (size_t i = 0; i < text.size() && i < 4; ++i)
        tag |= uint32_t { static_cast<uint8_t>(text[i]) } << (8 * i);
    return tag;
}
// The tag's characters up to its first zero byte ("inp").
std::string vmsgTagText(uint32_t tag);

// Called with the cid each time the guest connects a channel of the service.
using VmsgConnectFn = std::function<void(int cid)>;
// A guest request: request points at the channel's request buffer,
// requestLength is the guest's count (checked to fit the service's
// requestSize), response at the response buffer, responseLength at the
// entry's response-length word. Returns a VmsgStatus. Runs under the device
// mutex on the machine's callback thread: it must not complete a request,
// raise an interrupt or send a message on this thread.
using VmsgRequestFn = std::function<int(
    int cid, uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t* responseLength)>;

struct VmsgService {
    uint32_t tag = 0;
    uint32_t channelCount = 0;
    uint32_t requestSize = 0; // bytes of each channel's request buffer (may be 0)
    uint32_t responseSize = 0; // bytes of each channel's response buffer
    VmsgConnectFn onConnect; // may be empty
    VmsgRequestFn onRequest; // empty for a service that takes no requests
};

// ---- set-up (core service thread, before the machine starts) ------------------------

// Begins the device's set-up for machine (null: for none): stores it and
// forgets the services, channels and waits of an earlier set-up. Called once
// a machine, before any service registers; nothing may be waiting in the
// device (the earlier machine was torn down).
void vmsgSetMachine(VmmgrMachine* machine);
// Appends a service; cids are handed out in registration order.
void vmsgRegisterService(uint32_t tag, uint32_t channelCount, uint32_t requestSize, uint32_t responseSize,
    VmsgConnectFn onConnect, VmsgRequestFn onRequest);
// Lays the aperture out and appends the device record to the machine's list.
// A layout beyond VMSG_MAX_APERTURE_SIZE is a fatal stop.
void vmsgInitRegisteredServices();

// ---- device record callbacks (the machine's back end) ------------------------------

int vmsgPciRead(uint64_t offset, uint8_t* data, uint32_t length);
int vmsgPciWrite(uint64_t offset, const uint8_t* data, uint32_t length);
// Ends every wait of a sender and unmaps the aperture the device mapped.
void vmsgTeardown();

// ---- services (any thread) -----------------------------------------------------------

// The channel's response buffer once the guest has released its previous
// message, marked busy until the guest's next Release. Null when cid is no
// connected channel, the device is down, or the guest has not released the
// previous message within the guest wait (see vmsgSetGuestWait). The caller
// writes the message and hands it over with vmsgSendBuffer.
uint8_t* vmsgGetSendBuffer(int cid);
// Announces the message in the channel's response buffer (vmsgRaiseInterrupt).
int vmsgSendBuffer(int cid, uint8_t* buffer);
// Names the channel in the header and raises the interrupt once the guest has
// acknowledged the previous one. 0 when raised; XERR_TIMEDOUT when the guest
// did not acknowledge within the guest wait: the interrupt is then owed and
// raised at the guest's next acknowledge, so the channel's news is not lost;
// XERR_INVAL for a cid outside the list, XERR_NODEV when the device is down.
int vmsgRaiseInterrupt(int cid);
// Stores the final status (Done or Error) of the channel's pending request and
// raises the interrupt for it (result as vmsgRaiseInterrupt). Pending is a
// fatal stop.
int vmsgCompleteRequest(int cid, int status);

// ---- waits and diagnostics -------------------------------------------------------------

// How long a sender waits for the guest's InterruptAck or Release before it
// gives up (the GUI thread sends input and guest calls, so a stuck guest must
// not hang it). After one such time-out, later senders do not wait again
// until the guest answers.
inline constexpr std::chrono::milliseconds VMSG_GUEST_WAIT { 2000 };
// How long vmsgTeardown waits for senders that hold a send buffer.
inline constexpr std::chrono::milliseconds VMSG_TEARDOWN_WAIT { 1000 };
void vmsgSetGuestWait(std::chrono::milliseconds wait);

uint64_t vmsgApertureSize();
uint32_t vmsgChannelCount();
int64_t vmsgDeviceIndex();
// Guest accesses and requests the device refused so far.
uint64_t vmsgGuestErrorCount();
// Interrupts owed to the guest (raised at its next acknowledges).
uint32_t vmsgOwedInterrupts();
