#pragma once
// What the engine asks of the player window, the host pointer and the
// key-mapping manager: one narrow interface that the player implements (and
// tests fake), so that the engine stays free of windows and Qt. Called with
// the engine mutex held, from any engine thread; an implementation that must
// touch a window hands the work to the GUI thread and returns at once.
// Until the player puts its own in place the calls do nothing and are logged
// at debug level.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct UiMousePoint;

class ImapHost {
public:
    virtual ~ImapHost() = default;

    // ---- Player window ----
    // Raw relative mouse input for the render window on or off; on: the
    // relative pointer starts at the record's pixel position, moved through
    // the system's pointer ballistics when asked.
    virtual void enableRawMouse(bool on, bool ballistics, const UiMousePoint& start) = 0;
    // Confines the host cursor to the render window (lock) or frees it when
    // neither this call nor the remembered request wants it; remember stores
    // lock as the player's own request.
    virtual void clipMouseCursor(bool lock, bool remember) = 0;
    // The player window's cursor: the blank style, or back to its own.
    virtual void setCursorHidden(bool hidden) = 0;
    // Shows or hides the host cursor.
    virtual void showCursor(bool show) = 0;
    // Moves the host cursor to pixels of the render window.
    virtual void setMouseCursorPos(int32_t x, int32_t y) = 0;
    // Whether the last mouse event on the input window was a button-down.
    virtual bool isMouseButtonDown() = 0;
    // The "exit full screen" popup of the player window.
    virtual void showExitFullScreenPopup() = 0;

    // ---- Host pointer ----
    // The host cursor in screen pixels; false when it cannot be read.
    virtual bool getCursorPos(int32_t& x, int32_t& y) = 0;
    virtual void setCursorPos(int32_t x, int32_t y) = 0;
    // One synthetic button event of the real mouse, no motion: flags as
    // IMAP_HOST_* below, data the extra button (1 or 2) for the X flags.
    virtual void sendMouseInput(uint32_t flags, uint32_t data) = 0;

    // ---- Key-mapping manager ----
    // Shows or hides the shooting crosshair on the overlay (GUI thread).
    virtual void queueShowCrosshair(bool show) = 0;
    // Runs fn(value) on the GUI thread.
    virtual void runOnAppThread(std::function<void(int32_t)> fn, int32_t value) = 0;
    // Rebuilds the key-controls overlay from the engine's controls.
    virtual void refreshOverlay() = 0;
    // Shows the smart-scroll popup: the enabled entries (indices into the
    // control's swipes, in order) and the position of the started one among
    // them. Queued to the GUI thread with copies of both.
    virtual void showSmartScrollPopup(std::vector<int32_t> indices, int32_t position) = 0;

    // ---- Keys ----
    // The text the user interface shows for a key in the current keyboard
    // layout (the engine's log names keys with it); the base answers the
    // key's name (ui/keys/UiKeyCodes.h).
    virtual std::string keyDisplayName(int32_t code);

    // ---- Host pointer settings ----
    // The pointer motion the system's pointer ballistics make of one axis'
    // raw motion count; the base, with no curve to read, answers 0.
    virtual int32_t pointerMotion(int32_t rawDelta);
};

// Button flags of sendMouseInput.
inline constexpr uint32_t IMAP_HOST_LEFT_DOWN = 0x0002;
inline constexpr uint32_t IMAP_HOST_LEFT_UP = 0x0004;
inline constexpr uint32_t IMAP_HOST_RIGHT_DOWN = 0x0008;
inline constexpr uint32_t IMAP_HOST_RIGHT_UP = 0x0010;
inline constexpr uint32_t IMAP_HOST_MIDDLE_DOWN = 0x0020;
inline constexpr uint32_t IMAP_HOST_MIDDLE_UP = 0x0040;
inline constexpr uint32_t IMAP_HOST_X_DOWN = 0x0080;
inline constexpr uint32_t IMAP_HOST_X_UP = 0x0100;

// The host in use.
ImapHost& imapHost();
// Puts a host in place (not owned; it must outlive its use); null restores
// the one that does nothing.
void imapSetHost(ImapHost* host);
