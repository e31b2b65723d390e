#pragma once
// The guest input channel: the player's input reaches the Android guest as
// small fixed records on the messaging device's service "inp" (one channel,
// no requests, a 4096-byte host-to-guest buffer).
//
// Each record is written from the start of the channel's buffer once the
// guest has released the previous one, and announced with the device's
// interrupt. Records, little-endian (u32 unsigned, i32 signed 32-bit):
//
//   type 0 Key       8 bytes   u32 0; u8 one byte of a scancode; 3 bytes 0
//   type 1 Text    136 bytes   u32 1; u32 length (0..125); 128 bytes of text, zero-filled
//   type 2 Touch   132 bytes   u32 2; 16 x (i32 x, i32 y), slots 0..15
//   type 3 Gamepad  20 bytes   u32 3; i32 kind; i32 code; i32 value; i32 padIndex
//   type 4 Shutdown  8 bytes   u32 4; u32 0
//
// Touch coordinates run from 0 to 32767 across the guest's display; a free
// slot holds x = y = INP_TOUCH_FREE.
//
// Set-up, on the player's core service thread before the messaging device is
// laid out: inpLibInit(). Senders run on any thread but the machine's
// callback thread while it handles a request (the send needs the device
// mutex that thread holds). They may block while the guest is slow to
// release the buffer or acknowledge the interrupt, at most the device's
// guest wait. Nothing here logs or allocates: records go out at input rate.

#include <cstdint>
#include <string_view>

inline constexpr uint32_t INP_BUFFER_SIZE = 4096;
inline constexpr uint32_t INP_TEXT_MAX = 125; // bytes of one Text record
inline constexpr uint32_t INP_TEXT_FIELD = 128; // the record's text field
inline constexpr int INP_TOUCH_SLOTS = 16;
inline constexpr int32_t INP_TOUCH_FREE = 0x7FFFFFFF;
inline constexpr int32_t INP_TOUCH_SCALE = 32767;

enum InpRecordType : uint32_t {
    InpRecordKey = 0,
    InpRecordText = 1,
    InpRecordTouch = 2,
    InpRecordGamepad = 3,
    InpRecordShutdown = 4,
};

inline constexpr uint32_t INP_KEY_RECORD_SIZE = 8;
inline constexpr uint32_t INP_TEXT_RECORD_SIZE = 8 + INP_TEXT_FIELD;
inline constexpr uint32_t INP_TOUCH_RECORD_SIZE = 4 + 8 * INP_TOUCH_SLOTS;
inline constexpr uint32_t INP_GAMEPAD_RECORD_SIZE = 20;
inline constexpr uint32_t INP_SHUTDOWN_RECORD_SIZE = 8;
static_assert(INP_TEXT_RECORD_SIZE == 136 && INP_TOUCH_RECORD_SIZE == 132);

// One touch slot.
struct InpTouchPoint {
    int32_t x = INP_TOUCH_FREE;
    int32_t y = INP_TOUCH_FREE;
};

// Registers the service "inp" with the messaging device; 0.
int inpLibInit();
// The service's connect callback: records the channel id.
void inpOnConnect(int cid);
// The channel id of the last connect; -1 before the guest connects.
int inpChannel();

// Every sender returns 0 when its records went out, -1 (XERR_FAILURE) when the
// channel has no buffer to give (not connected, disconnected, the device is
// down, or the guest did not release its previous record in time).

// One Key record per non-zero byte of the scancode, most significant first;
// on release (down false) the lowest byte carries bit 0x80. A byte that
// cannot be sent ends the call with -1; the bytes before it stay sent.
int inpSendKeyScancode(uint32_t scancode, bool down);
// One Text record; 75 (XERR_OVERFLOW) and nothing sent for more than
// INP_TEXT_MAX bytes.
int inpSendText(std::string_view text);
// One Touch record: x and y of slots 0 to 15.
int inpSendTouchPoints(const int32_t (&points)[2 * INP_TOUCH_SLOTS]);
int inpSendTouchPoints(const InpTouchPoint (&slots)[INP_TOUCH_SLOTS]);
// One Gamepad record with the values as the input-mapping engine gives them.
int inpSendGamepadEvent(int kind, int code, int value, int padIndex);
// The Shutdown record, on which the guest powers itself off.
int inpSendShutdown();

// The records themselves, written from out (at least the record's size);
// each returns the record's size. The senders above write through them, and
// tests check bytes with them.
uint32_t inpWriteKeyRecord(uint8_t* out, uint8_t code);
uint32_t inpWriteTextRecord(uint8_t* out, std::string_view text); // text at most INP_TEXT_MAX bytes
uint32_t inpWriteTouchRecord(uint8_t* out, const int32_t (&points)[2 * INP_TOUCH_SLOTS]);
uint32_t inpWriteGamepadRecord(uint8_t* out, int kind, int code, int value, int padIndex);
// The key bytes of a scancode in send order (see inpSendKeyScancode); their
// count, 0 to 4.
int inpScancodeBytes(uint32_t scancode, bool down, uint8_t (&bytes)[4]);

// Forgets the channel (tests: a fresh messaging device per test).
void inpResetForTest();
