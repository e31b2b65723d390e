#include "imap/seams/ImapGuest.h"

#include "gcall/Gcall.h"
#include "inp/Inp.h"

#include <atomic>

namespace {

// The guest input channel and the guest-call service. A record that finds no
// channel (the guest not connected yet, or gone) is dropped: input has
// nowhere to go. Guest calls never wait under the engine mutex: the sender
// thread delivers them once the guest asks.
class InpGuest final : public ImapGuest {
public:
    void sendTouchPoints(const int32_t (&points)[32]) override { inpSendTouchPoints(points); }
    void sendGamepadEvent(int32_t kind, int32_t code, int32_t value, int32_t padIndex) override
    {
        inpSendGamepadEvent(kind, code, value, padIndex);
    }
    void sendKeyScancode(uint32_t scancode, bool down) override { inpSendKeyScancode(scancode, down); }
    void sendText(std::string_view text) override { inpSendText(text); }

    void enableNativeMouse(int32_t enable, int32_t flag) override
    {
        GcallDeferScope defer;
        gcallEnableNativeMouseRpc(enable, flag);
    }
    void sendAccelerometerData(int32_t x, int32_t y, int32_t z) override
    {
        GcallDeferScope defer;
        gcallSendAccelerometerDataRpc(x, y, z);
    }
    void sendMouseData(int32_t action, int32_t x, int32_t y, int32_t value) override
    {
        GcallDeferScope defer;
        gcallSendMouseDataRpc(action, x, y, value);
    }
    void showNativeMousePointer(int32_t show) override
    {
        GcallDeferScope defer;
        gcallshowNativeMousePointerRpc(show);
    }
};
static_assert(INP_TOUCH_SLOTS * 2 == 32);

InpGuest gInp;
std::atomic<ImapGuest*> gGuest { &gInp };

} // namespace

ImapGuest& imapGuest() { return *gGuest.load(std::memory_order_acquire); }

void imapSetGuest(ImapGuest* guest) { gGuest.store(guest ? guest : &gInp, std::memory_order_release); }
