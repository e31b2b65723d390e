#pragma once
// What the engine sends to the guest: the records of the guest input channel
// (inp/Inp.h). One narrow seam, so that tests can record the exact records;
// by default the sends go to the input channel. Called with the engine mutex
// held.

#include <cstdint>
#include <string_view>

class ImapGuest {
public:
    virtual ~ImapGuest() = default;
    // One touch record: x, y of slots 0..15.
    virtual void sendTouchPoints(const int32_t (&points)[32]) = 0;
    // One gamepad record.
    virtual void sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex) = 0;
    // The key records of a scan code (0xE000 marks an extended key).
    virtual void sendKeyScancode(uint32_t scancode, bool down) = 0;
    // One text record of at most 125 bytes.
    virtual void sendText(std::string_view text) = 0;
};

// The seam in use.
ImapGuest& imapGuest();
// Puts a seam in place (not owned); null restores the input channel.
void imapSetGuest(ImapGuest* guest);
