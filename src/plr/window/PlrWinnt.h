#pragma once
// The main window's frame: the player's native event filter and the window
// messages of the main window and the render window.
//
// The main window is frameless, so the player gives it its resize border:
// a press within the border band (the resize-border thickness, also over
// the render window's outer strip) starts a resize of that edge by the
// window manager (QWindow::startSystemResize), or, without a window manager
// that offers it, the window follows the drag itself. While the user sizes
// the window its render area keeps the guest display's aspect ratio and the
// edge opposite the dragged one stays in place; the sizes the user may reach
// (the track sizes) are the window's minimum and maximum sizes. A pointer
// over the band shows the resize cursor of its edge.
//
// The X and Qt events of the two windows reach the message tables below as
// window messages (xwin/XwinMsg.h): WM_NCHITTEST for presses and hovers,
// WM_WINDOWPOSCHANGING, WM_SIZE and WM_WINDOWPOSCHANGED for the window's
// new geometry, WM_GETMINMAXINFO for the track sizes, WM_SETFOCUS, and
// WM_POWERBROADCAST for a wake-up from sleep (logind's PrepareForSleep on
// the system bus) and a change of power source (/sys/class/power_supply).
//
// Everything runs on the GUI thread.

#include "plr/base/PlrGlobals.h"
#include "xwin/XwinMsg.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct UiMousePoint;

// ---- the message tables ----------------------------------------------------------

// One message of the main window or the render window (by msg.hwnd) through
// its table; true when handled, with the result (the hit code of
// WM_NCHITTEST) in *result.
bool plrWindowMessage(const XwinMsg& msg, int64_t* result);

// The facts of the hit test: a window's screen rectangle (physical; right
// and bottom exclusive), the band's width and the point.
struct PlrHitTest {
    XwinRect window;
    int border = 6;
    int x = 0;
    int y = 0;
};
// The main window's hit code of a point in its border band (HTLEFT ...,
// corners first), 0 outside every band; the sizing edge of that code (or
// PLR_EDGE_NONE) in *edge.
int32_t plrFrameHitTestFor(const PlrHitTest& t, int32_t* edge);
// Whether a point on the render window lies within the band of the main
// window's outer edge (the render window then lets the main window take it).
bool plrRenderWindowPassesFor(const PlrHitTest& t);

// The facts of the size adjustment of a proposed geometry.
struct PlrSizing {
    int32_t edge = 1; // PLR_EDGE_*
    double dpr = 1; // the main window's device pixel ratio
    PlrMargins margins;
    float aspect = 1;
    int32_t minimumWidth = 0;
    int fbHeight = 0; // the frame buffer's height (the picture's own)
    QSize available; // the screen's available size, logical
    QSize availableNative; // the same, physical
    QRect current; // the window's geometry before the change, logical
    QRect currentNative; // the same, physical
};
// Keeps the render area's aspect ratio and the side opposite the dragged
// edge (pos physical, changed in place): the window ends with the width
// that holds the picture at its height in physical pixels
// (plrNativeWidthHoldingPicture), the opposite side exactly where it was.
// Without an edge (a move to another screen) the height follows the width
// and the position stays.
void plrAdjustWindowPosFor(const PlrSizing& s, XwinWindowPos* pos);

// The track sizes of the main window (physical): the minimum width with its
// height, and the available area of its screen.
XwinMinMaxInfo plrTrackSizes();
// Applies them to the main window as its minimum and maximum size (after a
// change of the margins, the aspect or the screen).
void plrApplyTrackSizes();

// ---- the filter ----------------------------------------------------------------------

// Sees the main window's and the render window's events before their own
// handlers do: presses and hovers over the resize band (and a drag it
// follows itself), their geometry and focus. The pointer's events are Qt's,
// which come the same from core and XInput 2 events of the X server.
class QMouseEvent;
class QWindow;

class PlrNativeEventFilter : public QObject {
    Q_OBJECT

public:
    PlrNativeEventFilter();
    ~PlrNativeEventFilter() override;

    // Watches the two windows (plrUiInit calls it once they exist).
    void watch(QWindow* mainWindow, QWindow* renderWindow);

    // A press at a screen point (physical): starts sizing when the point is
    // in the band of the main window (also through the render window);
    // true when it did. Hovering shows the edge's cursor.
    bool press(XwinHandle window, int x, int y);
    void hover(XwinHandle window, int x, int y);
    // The drag of a resize the window follows itself; ends at the release,
    // which logs the size the drag gave the window ("Window: resized to
    // W x H at X, Y", physical pixels).
    bool dragging() const { return mDrag.active; }
    void dragTo(int x, int y);
    void release();
    // The main window's geometry before the change being handled (logical):
    // the edge opposite the dragged one stays where it is there.
    QRect lastGeometry() const { return mLast; }
    // The top bar's drag: hands the move of the main window to the window
    // manager (QWindow::startSystemMove); false when none takes it. The
    // window manager moves the window until it sees the button's release,
    // so a release that reaches the main window afterwards (the press was
    // taken only after the button was let go) ends the move here: else the
    // window would follow the pointer until the next click, and that click
    // would only end the move.
    bool startMove();
    // The render area's margins changed (or a drag ended): once the events
    // of the moment are handled, a windowed main window whose shape no
    // longer holds its picture is fitted to it (plrFitWindowToPictureFor;
    // logged "Window: fitted to the picture: W x H at X, Y", physical
    // pixels). Not while the user drags an edge; and a window manager that
    // puts the same geometry back keeps it (the picture then fits into the
    // render area).
    void scheduleFit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Drag {
        bool active = false;
        int32_t edge = 1;
        QPoint start; // the pointer at the press, physical
        QRect geometry; // the window then, logical
        QRect asked; // the geometry last asked of the window system, physical
    };
    void windowMoved(bool sized);
    void fit();
    // A pointer event of a watched window; true when the frame took it.
    bool pointer(QWindow* window, const QMouseEvent* event);

    QWindow* mMain = nullptr;
    QWindow* mRender = nullptr;
    QRect mLast; // the main window's geometry as last accepted (logical)
    QRect mBefore; // the geometry before the last accepted change (logical)
    QRect mSeen; // the geometry of the last event, to answer a repeat only once
    Drag mDrag;
    bool mMoveHandedOver = false; // since the last press
    // A press on the main window that its items have, until its release.
    bool mItemPressHeld = false;
    bool mCursorSet = false;
    bool mFitPending = false;
    QRect mFitFrom; // the geometry the last fit changed (logical)
};

struct PlrWindowFit;
// The main window's facts for a fit of it at `window` (logical): its
// margins (the banner column's at each height), the picture's aspect, the
// minimum width and its screen's available area.
PlrWindowFit plrMainWindowFitFor(const QRect& window);

// Creates the filter (once); plrUiInit has it watch the windows.
void plrInstallNativeEventFilter();
// The installed filter; null before plrInstallNativeEventFilter.
PlrNativeEventFilter* plrNativeEventFilter();

// ---- the cursor ----------------------------------------------------------------------
// The engine's and the backend's operations on the render window's pointer,
// over the X11 pointer layer (xwin/Xwin.h): the lock confines the pointer
// to the render window with barriers, the move warps it, and the show/hide
// count makes the render window's cursor blank while it is below 0. Without
// an X server, or when the render window is no X window (Wayland,
// offscreen), the lock is refused with a log line. Any thread: window work
// is handed to the GUI thread; the two cursor style strings are read and
// replaced under stateMutex.

// Confines the pointer to the render window (lock) or frees it, but frees it
// only while the user's lock is off; remember makes lock the user's lock. 0.
int plrClipMouseCursor(bool lock, bool remember);
// The lock itself: confines the pointer to the render window's rectangle as
// it is now, or frees it; false when it was refused (logged).
bool plrConfineCursor(bool confine);
// Raw relative mouse input for the render window on or off (the input
// layer's uiEnableRawMouse); its result.
int plrEnableRawMouse(bool enable, bool ballistics, const UiMousePoint& start);
// Warps the pointer to (x, y) of the render window's client area; a failure
// is logged. 0.
int plrSetMouseCursorPos(int x, int y);
// One step of the display count: hide takes one, show adds one; the render
// window's cursor is blank while the count is below 0. 0.
int plrShowCursor(bool show);
// The count as it stands (0 at start).
int plrCursorDisplayCount();
// The current style becomes "blank" (hidden), or the app's configured one
// again; then it is applied.
void plrSetCursorHidden(bool hidden);
// The settings page's style: made current and applied, unless the cursor
// is hidden ("blank"), which it stays.
void plrSetCursorStyle(const std::string& style);
// Applies a style to the render window on the GUI thread (calls keep their
// order): "blank" the blank cursor; otherwise, while
// "kbo.custom_cursor_enabled" is on and the current style is not "default",
// the style's image from the assets folder (scaled by the Qt scale factor),
// else the system cursor.
void plrApplyCursorStyle(const std::string& style);
// Applies the current style: the render window shows the configured cursor
// from its start, before the app in front asks for a style of its own.
void plrApplyCurrentCursorStyle();
// A mouse button was last pressed (not released) on the main window's own
// area (its bars and frame). Any thread.
bool plrIsMouseButtonDown();

// The shape a style gives, from the style table.
struct PlrCursorChoice {
    enum Kind { Blank, Image, System } kind = System;
    const char* image = ""; // file name in the assets folder
    int hotX = 0;
    int hotY = 0;
    bool operator==(const PlrCursorChoice&) const = default;
};
PlrCursorChoice plrCursorChoiceFor(
    const std::string& style, const std::string& currentStyle, bool customEnabled);

// ---- input-method text -------------------------------------------------------------
// While the guest edits a text field with its stock input method (the
// guest text-edit mode), the render window takes Qt's key and input-method
// events and sends what they type as the guest's text messages
// ("s_" TEXT "_e dl=" D " en=" E " cp=" C) through the macros: a key's
// whole text, Backspace (dl=1), Enter (en=1); a composition's start
// ("s__e dl=0 en=0 cp=1"), its unfinished text (cp=1), its result (cp=0)
// and its end ("s__e dl=0 en=0 cp=0"). The candidate window follows the
// guest's caret (Qt::ImCursorRectangle). Outside that mode the render window
// takes no input method. GUI thread.

// One text message.
std::string plrImeMessage(std::string_view text, bool backspace, bool enter, bool composing);
// "s__e dl=0 en=0 cp=1" when a composition starts, else its end.
void plrImeSendCompositionState(bool composing);
// A key of the render window; true when it went to the guest as text (Tab,
// Escape, Ctrl without Alt and keys during a composition do not).
class QKeyEvent;
bool plrImeKeyPress(const QKeyEvent& event);
// A preedit or commit of the input method.
class QInputMethodEvent;
void plrImeInputMethodEvent(const QInputMethodEvent& event);
// Places the candidates while a composition runs: at the guest's caret
// (x, y in guest display pixels, which also becomes the anchor), or with
// x or y negative at the anchor (the last left click, the last caret).
void plrImeMoveCandidateWindow(int x, int y);
// The keyboard layout is the Traditional Chinese one; never on X (its
// layouts carry no Windows layout number).
bool plrIsZhTwKeyboardLayout();

// The candidates' place: the render window's size (logical pixels), the
// guest display, the anchor, the caret (negative: none).
struct PlrImeCaret {
    int x = -1;
    int y = -1;
    int fbWidth = 0;
    int fbHeight = 0;
    float aspect = 1;
    int width = 0;
    int height = 0;
    double anchorX = 0.3;
    double anchorY = 0.7;
};
struct PlrImeCandidate {
    int x = 0;
    int y = 0;
    bool newAnchor = false; // the caret gave the point: it is the new anchor
    double anchorX = 0;
    double anchorY = 0;
};
PlrImeCandidate plrImeCandidateFor(const PlrImeCaret& caret);

// ---- power ---------------------------------------------------------------------------

// How often the power sources are read, and where.
inline constexpr std::chrono::milliseconds PLR_POWER_POLL { 5000 };
inline constexpr char PLR_POWER_SUPPLY_DIR[] = "/sys/class/power_supply";

// Whether the machine runs on mains power: a supply of type "Mains" (or
// "USB") reports online 1. -1 when there is no such supply (a desktop
// without a battery reports nothing either way).
int plrOnMainsPower(const std::filesystem::path& dir);

// Sends WM_POWERBROADCAST to the main window when the machine wakes from
// sleep (logind's PrepareForSleep(false), when a system bus exists) and when
// the power source changes.
class PlrPowerWatch : public QObject {
    Q_OBJECT

public:
    explicit PlrPowerWatch(std::filesystem::path supplyDir = PLR_POWER_SUPPLY_DIR,
        std::chrono::milliseconds poll = PLR_POWER_POLL, QObject* parent = nullptr);
    // Whether logind's signal is connected.
    bool watchingSleep() const { return mSleep; }

public slots:
    // logind's signal: true before sleep, false after waking.
    void onPrepareForSleep(bool start);
    // Reads the power sources; a change is a status-change broadcast.
    void poll();

private:
    std::filesystem::path mDir;
    int mMains = -1;
    bool mSleep = false;
};
