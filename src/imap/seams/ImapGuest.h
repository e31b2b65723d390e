#pragma once
// What the engine sends to the guest: the records of the guest input channel
// (inp/Inp.h) and the few guest calls of the engine (gcall/Gcall.h). One
// narrow seam, so that tests can record the exact records and calls; by
// default the records go to the input channel and the calls to the guest-call
// service. Called with the engine mutex held, so nothing here waits for the
// guest: a guest call that finds no open guest request is handed to the
// guest-call sender thread, which delivers the calls in order.

#include <cstdint>
#include <string_view>

class ImapGuest {
public:
    virtual ~ImapGuest() = default;
    // ---- Input records ----
    // One touch record: x, y of slots 0..15.
    virtual void sendTouchPoints(const int32_t (&points)[32]) = 0;
    // One gamepad record.
    virtual void sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex) = 0;
    // The key records of a scan code (0xE000 marks an extended key).
    virtual void sendKeyScancode(uint32_t scancode, bool down) = 0;
    // One text record of at most 125 bytes.
    virtual void sendText(std::string_view text) = 0;

    // ---- Guest calls ----
    // EnableNativeMouse (1015).
    virtual void enableNativeMouse(int32_t enable, int32_t flag) = 0;
    // SendAccelerometerData (1019): millionths of the standard gravity.
    virtual void sendAccelerometerData(int32_t x, int32_t y, int32_t z) = 0;
    // SendMouseData (1020): a guest mouse action (ImapUtils::guestMouseAction).
    virtual void sendMouseData(int32_t action, int32_t x, int32_t y, int32_t value) = 0;
    // showNativeMousePointer (1033).
    virtual void showNativeMousePointer(int32_t show) = 0;
};

// A seam that takes every record and call and drops it: benchmarks and fuzz
// targets drive the engine without a guest.
class ImapDropGuest final : public ImapGuest {
public:
    void sendTouchPoints(const int32_t (&)[32]) override { }
    void sendGamepadEvent(int32_t, int32_t, int32_t, int32_t) override { }
    void sendKeyScancode(uint32_t, bool) override { }
    void sendText(std::string_view) override { }
    void enableNativeMouse(int32_t, int32_t) override { }
    void sendAccelerometerData(int32_t, int32_t, int32_t) override { }
    void sendMouseData(int32_t, int32_t, int32_t, int32_t) override { }
    void showNativeMousePointer(int32_t) override { }
};

// The seam in use.
ImapGuest& imapGuest();
// Puts a seam in place (not owned); null restores the input channel and the
// guest-call service.
void imapSetGuest(ImapGuest* guest);
