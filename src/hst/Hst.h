#pragma once
// The graphics pipe "kbopgaipc": a PCI function that carries the guest's
// graphics streams to the renderer library (gr/Gr.h).
//
// The guest opens channels 0 to 134; each has one shared slot of guest
// memory (channels 0 to 126 a small slot of 256 KiB, 127 to 134 a big one of
// 4 MiB) through which both directions pass, and a 16-byte entry in the
// control area where the guest writes its command before ringing the
// doorbell. Each open channel becomes an HstSocketHost stream handed to the
// renderer's acceptStream. A channel runs in the plain mode (guest and host
// take turns on the whole slot, one interrupt a turn) or in the page-ring
// mode (a header with a lock byte and a ring of 4 KiB pages in the slot,
// both sides spinning before they fall back to interrupts), as the guest
// asks in its handshake. The guest side of both: docs/graphics-pipe.md.
//
// Threads: the register callbacks run on the machine's threads; each stream
// on the renderer's thread that took it. One interrupt is outstanding at a
// time; a raiser waits for the guest's acknowledge of the previous one.

#include <chrono>
#include <cstdint>

class VmmgrMachine;

// ---- what the guest sees -----------------------------------------------------
inline constexpr uint16_t HST_VENDOR_ID = 0x1AF4;
inline constexpr uint16_t HST_DEVICE_ID = 0x10F0;

inline constexpr int HST_CHANNELS = 135;
inline constexpr int HST_SMALL_CHANNELS = 127; // cids 0 to 126
inline constexpr int HST_BIG_CHANNELS = 8; // cids 127 to 134
inline constexpr int HST_SMALL_SLOT = 0x40000;
inline constexpr int HST_BIG_SLOT = 0x400000;

// Region 0: write-only registers, little-endian.
inline constexpr uint64_t HST_REGS_SIZE = 64;
inline constexpr uint64_t HST_REG_DOORBELL = 0x00; // 32-bit cid
inline constexpr uint64_t HST_REG_INTERRUPT_ACK = 0x08; // 32-bit cid
inline constexpr uint64_t HST_REG_CONTROL_ADDRESS = 0x10; // 64-bit guest-physical address
inline constexpr uint64_t HST_REG_SMALL_SLOT_ADDRESS = 0x18; // 64-bit; cid in control word 0
inline constexpr uint64_t HST_REG_BIG_SLOT_ADDRESS = 0x20; // 64-bit; cid in control word 0

// Region 1 (control area, then the small slots at (cid + 1) x 256 KiB) and
// region 2 (the big slots), for a hypervisor that maps them as BARs.
inline constexpr uint64_t HST_REGION1_SIZE = 0x2000000;
inline constexpr uint64_t HST_REGION2_SIZE = 0x2000000;

// The control area: one entry of four 32-bit words a channel at cid x 16.
inline constexpr uint32_t HST_CONTROL_SIZE = 4096;
inline constexpr uint32_t HST_ENTRY_SIZE = 16;
inline constexpr uint32_t HST_ENTRY_COMMAND = 0;
inline constexpr uint32_t HST_ENTRY_LENGTH = 4;
inline constexpr uint32_t HST_ENTRY_STATUS = 8;
inline constexpr uint32_t HST_RAISED_CID_OFFSET = 2160;

enum HstCommand : int32_t {
    HST_CMD_OPEN = 1,
    HST_CMD_CLOSE = 2,
    HST_CMD_WRITE = 3, // data commands: the host treats 3, 4 and 6 alike
    HST_CMD_READ = 4,
    HST_CMD_WAKE = 6,
};

// The page-ring header at the start of the slot.
inline constexpr int HST_HPP_HEADER_SIZE = 8192;
inline constexpr int HST_HPP_PAGE = 4096;
inline constexpr uint32_t HST_HPP_LOCK = 0; // u8: 0x55 free, 0xAA held
inline constexpr uint32_t HST_HPP_GUEST_STATUS = 1; // u8
inline constexpr uint32_t HST_HPP_HOST_STATUS = 2; // u8
inline constexpr uint32_t HST_HPP_READY = 3; // u8
inline constexpr uint32_t HST_HPP_READ_INDEX = 4; // u32
inline constexpr uint32_t HST_HPP_PAGE_TOTAL = 8; // u32
inline constexpr uint32_t HST_HPP_PAGE_LENGTHS = 12; // u32 a page
inline constexpr uint8_t HST_HPP_FREE = 0x55;
inline constexpr uint8_t HST_HPP_HELD = 0xAA;

// ---- the device --------------------------------------------------------------

// Appends the device record to the machine's list (before start) and resets
// the device's state.
void hstLibInit(VmmgrMachine& machine);

// The register callbacks, on the machine's threads.
int hstPciRead(uint64_t offset, uint8_t* data, uint32_t length);
int hstPciWrite(uint64_t offset, const uint8_t* data, uint32_t length);
// Ends every stream and unmaps the control area and the slots.
void hstTeardown();
// No renderer will come (the player stops before its graphics started): a
// guest's open that waits for one fails now, and later ones at once, until
// the next hstLibInit. Any thread.
void hstEndRendererWaits();
// For a hypervisor that maps regions 1 and 2 itself.
void hstSetShmemAddress(uint32_t regionNumber, void** slot);

// Waits the device makes (named so that tests can shorten them):
// - rendererPoll: between two checks of the renderer's isReady at an open;
// - rendererLimit: after this long without a ready renderer the open fails;
// - closeWait: how long a close in the page-ring mode waits for the other
//   side's close before it gives up on it;
// - teardownWait: how long teardown waits for the renderer to close its
//   streams before it leaves their memory mapped.
struct HstTimings {
    std::chrono::milliseconds rendererPoll { 1000 };
    std::chrono::milliseconds rendererLimit { 60000 };
    std::chrono::milliseconds closeWait { 10000 };
    std::chrono::milliseconds teardownWait { 10000 };
};
void hstSetTimings(const HstTimings& timings);
HstTimings hstGetTimings();

// Open streams (created and not yet closed by the renderer).
int hstLiveStreams();
