/*
 * Connects the input-mapping engine to the player: its requests are passed on to the render
 * window's functions, the host pointer layer or the key-mapping manager. The host object keeps no
 * state of its own. plrInstallImapHost registers it and also gives the key-mapping manager a way
 * to queue tasks on the GUI thread.
 */
#include "plr/window/PlrImapHost.h"

#include "plr/base/PlrQml.h"
#include "plr/window/PlrWinnt.h"

#include "imap/seams/ImapHost.h"
#include "kmm/Kmm.h"
#include "kmm/KmmPopup.h"
#include "ui/input/UiInput.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xlog.h"
#include "xwin/Xwin.h"

#include <utility>

namespace {

class PlrImapHost final : public ImapHost {
public:
    // ---- the render window ----
    void enableRawMouse(bool on, bool ballistics, const UiMousePoint& start) override
    {
        plrEnableRawMouse(on, ballistics, start);
    }
    void clipMouseCursor(bool lock, bool remember) override { plrClipMouseCursor(lock, remember); }
    void setCursorHidden(bool hidden) override { plrSetCursorHidden(hidden); }
    void showCursor(bool show) override { plrShowCursor(show); }
    void setMouseCursorPos(int32_t x, int32_t y) override { plrSetMouseCursorPos(x, y); }
    bool isMouseButtonDown() override { return plrIsMouseButtonDown(); }
    void showExitFullScreenPopup() override { plrMainShowExitFullScreenPopup(PlrHandover::Queued); }

    // ---- the host pointer ----
    bool getCursorPos(int32_t& x, int32_t& y) override
    {
        int px = 0;
        int py = 0;
        // On failure the caller's x and y keep their old values, so they mean something only after
        // true.
        if (!xwinGetCursorPos(&px, &py))
            return false;
        x = px;
        y = py;
        return true;
    }
    void setCursorPos(int32_t x, int32_t y) override { xwinSetCursorPos(x, y); }
    void sendMouseInput(uint32_t flags, uint32_t data) override
    {
        // The host flags are the pointer layer's (both the system's numbers).
        XwinMouseInput input;
        input.dwFlags = flags;
        input.mouseData = data;
        xwinSendMouseInput(&input, 1);
    }

    // ---- the key-mapping manager ----
    void queueShowCrosshair(bool show) override { kmmOverlayQueueShowCrosshair(show); }
    void runOnAppThread(std::function<void(int32_t)> fn, int32_t value) override
    {
        // The function is moved into the queued task, since it may run after this call has
        // returned.
        plrRunOnGui(PlrHandover::Queued, [fn = std::move(fn), value] { fn(value); });
    }
    void refreshOverlay() override { kmmOverlayRefresh(); }
    std::string keyDisplayName(int32_t code) override { return uiKeyDisplayName(code); }
    int32_t pointerMotion(int32_t rawDelta) override
    {
        // Starts at 0, so the result is defined even if the conversion writes nothing.
        int32_t out = 0;
        getPointerFromMouseData(rawDelta, &out);
        return out;
    }
    void showSmartScrollPopup(std::vector<int32_t> indices, int32_t position) override
    {
        kmmRunOnAppThread(kmmShowSmartScrollPopup, std::move(indices), position);
    }
};

} // namespace

void plrInstallImapHost()
{
    // Static because the engine is given only a pointer; the object has to outlast this call.
    static PlrImapHost host;
    imapSetHost(&host);
    kmmSetAppPoster([](std::function<void()> task) { plrRunOnGui(PlrHandover::Queued, std::move(task)); });
}
