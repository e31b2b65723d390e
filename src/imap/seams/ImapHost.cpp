/*
 * Holds the pointer through which the engine reaches its host, together with the base answers and
 * a host that only logs. The pointer starts at that logging host and returns to it on null, so
 * callers of imapHost() need no null check. The release store in imapSetHost pairs with the
 * acquire load in imapHost, which makes a host's earlier setup visible to the thread that picks it
 * up.
 */
#include "imap/seams/ImapHost.h"

#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"

#include <atomic>

std::string ImapHost::keyDisplayName(int32_t code) { return uiKeyCodeToName(code); }
int32_t ImapHost::pointerMotion(int32_t) { return 0; }

namespace {

// Stands in until the player puts its host in place: nothing to show, no
// pointer to move.
class NoHost final : public ImapHost {
public:
    void enableRawMouse(bool on, bool ballistics, const UiMousePoint&) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: raw mouse {} (ballistics {})", on, ballistics);
    }
    void clipMouseCursor(bool lock, bool remember) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: clip cursor {} (remember {})", lock, remember);
    }
    void setCursorHidden(bool hidden) override { XLOGD(XLOG_MOD_IMAP, "no host: cursor hidden {}", hidden); }
    void showCursor(bool show) override { XLOGD(XLOG_MOD_IMAP, "no host: show cursor {}", show); }
    void setMouseCursorPos(int32_t x, int32_t y) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: cursor to ({}, {})", x, y);
    }
    bool isMouseButtonDown() override { return false; }
    void showExitFullScreenPopup() override { XLOGD(XLOG_MOD_IMAP, "no host: exit full screen popup"); }
    // Leaves x and y untouched, so a caller must test the result before using them.
    bool getCursorPos(int32_t&, int32_t&) override { return false; }
    void setCursorPos(int32_t x, int32_t y) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: pointer to ({}, {})", x, y);
    }
    void sendMouseInput(uint32_t flags, uint32_t data) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: mouse input {:#x} {}", flags, data);
    }
    void queueShowCrosshair(bool show) override { XLOGD(XLOG_MOD_IMAP, "no host: crosshair {}", show); }
    // The function is destroyed without being run; a caller must not count on its effects while no
    // host is in place.
    void runOnAppThread(std::function<void(int32_t)>, int32_t value) override
    {
        XLOGD(XLOG_MOD_IMAP, "no host: GUI-thread call ({}) dropped", value);
    }
    void refreshOverlay() override { XLOGD(XLOG_MOD_IMAP, "no host: overlay refresh"); }
    void showSmartScrollPopup(std::vector<int32_t> indices, int32_t position) override
    {
        // Only the number of entries is logged, not the indices themselves.
        XLOGD(XLOG_MOD_IMAP, "no host: smart-scroll popup of {} entries at {}", indices.size(), position);
    }
};

NoHost gNoHost;
// Never null: both this initial value and imapSetHost put a real object here.
std::atomic<ImapHost*> gHost { &gNoHost };

} // namespace

ImapHost& imapHost() { return *gHost.load(std::memory_order_acquire); }

void imapSetHost(ImapHost* host) { gHost.store(host ? host : &gNoHost, std::memory_order_release); }
