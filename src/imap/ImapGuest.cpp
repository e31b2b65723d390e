#include "imap/ImapGuest.h"

#include "inp/Inp.h"

#include <atomic>

namespace {

// The guest input channel. A send that finds no channel (the guest not
// connected yet, or gone) drops the record: input has nowhere to go.
class InpGuest final : public ImapGuest {
public:
    void sendTouchPoints(const int32_t (&points)[32]) override { inpSendTouchPoints(points); }
    void sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex) override
    {
        inpSendGamepadEvent(kind, code, value, padIndex);
    }
    void sendKeyScancode(uint32_t scancode, bool down) override { inpSendKeyScancode(scancode, down); }
    void sendText(std::string_view text) override { inpSendText(text); }
};
static_assert(INP_TOUCH_SLOTS * 2 == 32);

InpGuest gInp;
std::atomic<ImapGuest*> gGuest { &gInp };

} // namespace

ImapGuest& imapGuest() { return *gGuest.load(std::memory_order_acquire); }

void imapSetGuest(ImapGuest* guest) { gGuest.store(guest ? guest : &gInp, std::memory_order_release); }
