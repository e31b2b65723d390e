// The engine's modes and their clean-up: key mapping on or off, text-edit
// pass-through, the reset of the controls, native mouse and native-mouse
// panning. No switch leaves a key held or a finger down in the guest.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControl.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xlog.h"

// Switches the modes that the input routing reads and clears up what the old mode left behind in
// the controls, the guest and the host cursor. Turning key mapping off and any change of text-edit
// mode send key-ups for the held keys. imapResetControls is the shared step that releases the
// runtimes and trims pressedKeys and keyRoutes together. Native mouse has to be on before panning
// can start or stop.
void imapEnableKeyMapping(bool on)
{
    ImapLock lock(gImap->mutex);
    // Set before the runtimes are told, so that one calling back into the engine, for instance to
    // start panning, meets the new value.
    gImap->keyMappingEnabled = on;
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        ImapRt* rt = gImap->runtimes[i].get();
        if (rt->getControl()->enabled)
            rt->onEnableChanged(on);
    }
    if (!on) {
        imapGenerateFakeKeyUps();
        imapClearTouchEvents();
    }
    imapFlushTouches();
}

// The flag is set first because imapResetControls reads it: on entry the script runtimes are left
// running, on exit they are released with the rest.
void imapSetTextEditMode(bool on)
{
    ImapLock lock(gImap->mutex);
    gImap->textEditMode = on;
    imapGenerateFakeKeyUps();
    imapResetControls();
}

void imapResetControls()
{
    ImapLock lock(gImap->mutex);
    const bool keepScripts = gImap->textEditMode;
    for (size_t i = 0; i < gImap->runtimes.size(); ++i) {
        // Disabled runtimes are released too, unlike in the event loops, which skip them.
        ImapRt* rt = gImap->runtimes[i].get();
        if (keepScripts && rt->kind() == ImapRtKind::Script)
            continue;
        rt->release();
    }
    // The controls let go of their keys: a key they held presses afresh
    // with its next repeat. A key the guest holds stays held: its release
    // still goes to the guest.
    std::erase_if(gImap->pressedKeys, [](int32_t code) {
        // A held key without a route counts as the controls' and is dropped. Example: with W on
        // Controls and Shift on Guest, W is forgotten and Shift stays.
        const auto it = gImap->keyRoutes.find(code);
        return it == gImap->keyRoutes.end()
            || (it->second != ImapKeyRoute::Guest && it->second != ImapKeyRoute::GuestDirect);
    });
    // Has to come second, since the pass above still looks up the routes. Afterwards no route is
    // left without its held key.
    std::erase_if(gImap->keyRoutes, [](const auto& held) { return !gImap->pressedKeys.count(held.first); });
    imapFlushTouches();
}

void imapEnableNativeMouse(bool on)
{
    ImapLock lock(gImap->mutex);
    ImapGuest& guest = imapGuest();
    ImapHost& host = imapHost();
    if (on) {
        // Without a native-cursor runtime the mode stays off, as mouse events on that route would
        // have no receiver.
        if (!ImapUtils::findNativeCursorRuntime())
            return;
        // A repeated call changes nothing in the guest or the host.
        if (!gImap->nativeMouse) {
            XLOGD(XLOG_MOD_IMAP, "Native Mouse Enabled");
            guest.enableNativeMouse(1, 1);
            host.setCursorHidden(true);
            guest.sendMouseData(ImapUtils::guestMouseAction(UiMouseLeftDown), 0, 0, 0);
            guest.sendMouseData(ImapUtils::guestMouseAction(UiMouseLeftUp), 0, 0, 0);
            if (gImap->isMinecraft)
                guest.showNativeMousePointer(1);
        }
        gImap->nativeMouse = true;
        return;
    }
    if (gImap->nativeMouse) {
        XLOGD(XLOG_MOD_IMAP, "Native Mouse Disabled");
        guest.enableNativeMouse(0, 1);
        host.setCursorHidden(false);
        if (gImap->isMinecraft) {
            host.clipMouseCursor(false, false);
            host.enableRawMouse(false, false, UiMousePoint {});
            guest.showNativeMousePointer(0);
            host.showCursor(true);
        } else if (gImap->cursorClipped) {
            host.clipMouseCursor(false, true);
        }
        gImap->cursorClipped = false;
    }
    gImap->nativeMouse = false;
}

void imapEnableNativeMousePan(bool on, bool releaseButtons)
{
    ImapLock lock(gImap->mutex);
    if (!gImap->keyMappingEnabled && on) {
        gImap->nativePanWanted = true; // the native-cursor control applies it later
        return;
    }
    // Covers both directions: without native mouse there is no panning to start or stop, and
    // nativePanWanted keeps its value.
    if (!gImap->nativeMouse)
        return;
    ImapGuest& guest = imapGuest();
    ImapHost& host = imapHost();
    if (on) {
        gImap->nativePanWanted = true;
        // Native mouse is switched off and on again to change the second argument to 0. The way
        // out does the same with 1, the value imapEnableNativeMouse uses.
        guest.enableNativeMouse(0, 0);
        guest.enableNativeMouse(1, 0);
        UiMousePoint start;
        // The dispatcher does not update lastMousePos on the native route, so this is the last
        // position seen outside that mode.
        start.x = gImap->lastMousePos.x;
        start.y = gImap->lastMousePos.y;
        host.enableRawMouse(true, false, start);
        host.clipMouseCursor(true, false);
        host.showCursor(false);
        XLOGI(XLOG_MOD_IMAP, "Native Pan Enable");
        return;
    }
    host.enableRawMouse(false, false, UiMousePoint {});
    host.clipMouseCursor(false, false);
    host.showCursor(true);
    gImap->nativePanWanted = false;
    guest.enableNativeMouse(0, 1);
    guest.enableNativeMouse(1, 1);
    if (releaseButtons)
        ImapUtils::releaseAllMouseButtons();
    XLOGI(XLOG_MOD_IMAP, "Native Pan Disable");
}
