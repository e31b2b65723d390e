#pragma once
// The guest's driver of the messaging device "kbovmsg" (PCI b574:1000),
// driving it as the guest's own driver must:
//
//   boot:     read ApertureSize; give the device its aperture (guest memory
//             whose address goes to ApertureAddress, or the shared BAR 1 where
//             the machine exposes one); write ChannelCount, read header word 0
//   connect:  write the service tag to Connect, read the header's connect words
//   request:  fill the request buffer and the entry's requestLength, write the
//             cid to Request, read the entry's status; Pending is answered
//             later by an interrupt naming the channel
//   message:  on an interrupt naming a channel without an open request, read
//             its response buffer and write the cid to Release
//   every interrupt: read raisedCid, then write InterruptAck
//
// The host may complete a request between its handler's Pending and the
// driver's read of the status; the driver then takes the answer at once, and
// the interrupt that follows finds the request answered (or the next one
// still Pending) and is dropped as stale.
//
// The driver keeps its own copy of the device's register map: it is the other
// side of the wire, and the device's tests check both against each other.
//
// Journal (source "vmsg"; text is the service's tag text, value the cid):
//   "ready"      after boot; value: the channel count, text: "memory" or "bars"
//   "connected"  a channel connected
//   "refused"    the device connected nothing (value -1)
//   "irq"        an interrupt; value: the raisedCid it named (-1: none)
//   "message"    a host-to-guest message; data: the response buffer
//   "reply"      a request answered Done; data: the response buffer
//   "failed"     a request answered Error
//
// Steps run on the guest thread (guest.run); the later guest sides of the
// services (host calls, guest calls, input) hook in with setHandler.

#include "simguest/Simguest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr uint16_t SIMGUEST_VMSG_VENDOR_ID = 0xB574;
inline constexpr uint16_t SIMGUEST_VMSG_DEVICE_ID = 0x1000;

// The device's registers (BAR 0) and the words of its aperture, as the guest
// driver knows them.
inline constexpr uint64_t SIMGUEST_VMSG_APERTURE_SIZE = 0x00;
inline constexpr uint64_t SIMGUEST_VMSG_APERTURE_ADDRESS = 0x08;
inline constexpr uint64_t SIMGUEST_VMSG_CHANNEL_COUNT = 0x10;
inline constexpr uint64_t SIMGUEST_VMSG_CONNECT = 0x18;
inline constexpr uint64_t SIMGUEST_VMSG_DISCONNECT = 0x20;
inline constexpr uint64_t SIMGUEST_VMSG_INTERRUPT_ACK = 0x28;
inline constexpr uint64_t SIMGUEST_VMSG_REQUEST = 0x30;
inline constexpr uint64_t SIMGUEST_VMSG_RELEASE = 0x38;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_CHANNEL_COUNT = 0;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_CONNECTED_CID = 4;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_REQUEST_OFFSET = 8;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_RESPONSE_OFFSET = 12;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_REQUEST_SIZE = 16;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_RESPONSE_SIZE = 20;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_ENTRY_OFFSET = 24;
inline constexpr uint32_t SIMGUEST_VMSG_HDR_RAISED_CID = 28;
inline constexpr uint32_t SIMGUEST_VMSG_ENTRY_STATUS = 0;
inline constexpr uint32_t SIMGUEST_VMSG_ENTRY_REQUEST_LENGTH = 4;
inline constexpr uint32_t SIMGUEST_VMSG_ENTRY_RESPONSE_LENGTH = 8;
inline constexpr int SIMGUEST_VMSG_DONE = 0;
inline constexpr int SIMGUEST_VMSG_PENDING = 1;
inline constexpr int SIMGUEST_VMSG_ERROR = 2;

struct SimguestVmsgConfig {
    // Services connected at boot, in this order ("inp", "hcal", "hcal", "gcal").
    std::vector<std::string> connectAtBoot;
};

// The answer to a request.
struct SimguestVmsgReply {
    int status = -1; // 0 Done, 2 Error; -1 no answer (no such channel, timed out)
    uint32_t responseLength = 0; // the entry's response-length word
    std::vector<uint8_t> data; // the response buffer (the service's responseSize bytes)
};

// What a handler is shown: a message or the answer to an open request.
struct SimguestVmsgEvent {
    int cid = -1;
    std::string service;
    bool isReply = false; // the answer to a request (else a host-to-guest message)
    int status = 0; // replies: 0 Done, 2 Error
    uint32_t responseLength = 0;
    const std::vector<uint8_t>* data = nullptr; // the response buffer's copy
};

class SimguestVmsg;
using SimguestVmsgHandler = std::function<void(Simguest&, SimguestVmsg&, const SimguestVmsgEvent&)>;

class SimguestVmsg : public SimguestDriver {
public:
    explicit SimguestVmsg(SimguestVmsgConfig config = {});

    const char* name() const override { return "vmsg"; }
    bool probePci(Simguest& guest, SimguestPci& pci) override;
    void onBoot(Simguest& guest) override;
    void onInterrupt(Simguest& guest, uint32_t vector) override;

    // ---- steps (guest thread) ---------------------------------------------------
    // Connects a channel of the service: its cid, or -1 when refused.
    int connect(Simguest& guest, const std::string& service);
    void disconnect(Simguest& guest, int cid);
    // Sends a request and waits for its answer (at once, or the interrupt that
    // completes a Pending one; other interrupts meanwhile are served as usual).
    // data holds min(length, the request buffer's size) bytes: a length
    // beyond the buffer goes to the device as given, with only the buffer's
    // worth of bytes copied (a misbehaving guest, for tests).
    SimguestVmsgReply request(Simguest& guest, int cid, const void* data, uint32_t length,
        std::chrono::milliseconds timeout = SIMGUEST_WAIT);
    // Opens a request and leaves it open (as the guest keeps one open for the
    // host's guest calls): its answer is journalled and handed to the handler
    // when it comes; with reopen, the same request is opened again after each
    // answer (meant for services that leave requests pending). False when the
    // device answered at once (journalled too).
    bool open(Simguest& guest, int cid, const void* data, uint32_t length, bool reopen = true);
    // Hold (or stop holding) the Release of the channel's messages.
    void holdReleases(int cid, bool hold);
    // Releases the channel's message (after holdReleases).
    void release(Simguest& guest, int cid);
    // Called after journalling each message or answer of the service's channels.
    void setHandler(const std::string& service, SimguestVmsgHandler handler);

    // ---- state and raw access (guest thread, or after a step returned) ----------
    SimguestPci* pci() { return mPci; }
    uint8_t* aperture() { return mAperture; }
    uint64_t apertureSize() const { return mApertureSize; }
    uint32_t channelCount() const { return mChannelCount; }
    uint32_t headerWord(uint32_t offset) const;
    // The device's answer to the last connect, as the header shows it.
    struct ConnectWords {
        uint32_t cid, requestOffset, responseOffset, requestSize, responseSize, entryOffset;
    };
    ConnectWords lastConnect() const;
    // A 4-byte register write.
    void writeRegister(uint64_t offset, uint32_t value);

private:
    struct Channel {
        bool connected = false;
        std::string service;
        uint32_t requestOffset = 0, responseOffset = 0, requestSize = 0, responseSize = 0, entryOffset = 0;
        bool requests = false; // the guest sends requests on it: interrupts only answer them
        bool pending = false; // a request is open
        bool reopen = false;
        std::vector<uint8_t> openRequest; // what open() sends again
        bool holdRelease = false;
        bool finished = false; // a Pending request got its answer (for request())
        SimguestVmsgReply lastReply;
    };

    Channel* channel(int cid);
    void serviceInterrupt(Simguest& guest);
    int issue(Channel& ch, int cid, const void* data, uint32_t length);
    SimguestVmsgReply answer(Simguest& guest, Channel& ch, int cid, int status);
    void deliver(Simguest& guest, int cid, const Channel& ch, const SimguestVmsgEvent& event);
    uint32_t load(uint64_t offset) const;
    void store(uint64_t offset, uint32_t value);

    SimguestVmsgConfig mConfig;
    SimguestPci* mPci = nullptr;
    SimguestBuffer mMemory; // the aperture's guest memory (GuestMemory machines)
    uint8_t* mAperture = nullptr;
    uint64_t mApertureSize = 0;
    uint32_t mChannelCount = 0;
    std::vector<Channel> mChannels;
    std::map<std::string, SimguestVmsgHandler> mHandlers;
};
