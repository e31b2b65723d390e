#pragma once
// The main window's geometry and the render window inside it: placement at
// start-up from the geometry saved for the instance and its saving at stop,
// the render rectangle (the guest display at its aspect inside the render
// area, letterboxed when maximised or full screen), the window's answer to a
// rotation and to another process's resize request.
//
// Three units: physical pixels (native), logical pixels (Qt's, physical /
// device pixel ratio) and scaled pixels (logical x "QT_SCALE_FACTOR"), in
// which the geometry is saved. Everything runs on the GUI thread unless said.
//
// The formulas are pure functions of their facts (…For, …In), which the
// window operations feed from PlrGlobals and Qt.

#include "plr/base/PlrGlobals.h"

#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>

// The border the user drags, as the frame's hit test names it.
enum PlrEdge : int32_t {
    PLR_EDGE_NONE = 1,
    PLR_EDGE_TOP_LEFT = 2,
    PLR_EDGE_TOP = 3,
    PLR_EDGE_TOP_RIGHT = 4,
    PLR_EDGE_RIGHT = 5,
    PLR_EDGE_BOTTOM_RIGHT = 6,
    PLR_EDGE_BOTTOM = 7,
    PLR_EDGE_BOTTOM_LEFT = 8,
    PLR_EDGE_LEFT = 9,
};

// ---- aspect ------------------------------------------------------------------

// The window height that shows the display at `aspect` for a window width,
// and the reverse, inside margins m (double arithmetic, rounded half away
// from zero).
int plrHeightForWidthIn(const PlrMargins& m, float aspect, int width);
int plrWidthForHeightIn(const PlrMargins& m, float aspect, int height);
// The same with PlrGlobals' margins and aspect.
int plrHeightForWidth(int width);
int plrWidthForHeight(int height);

// "QT_SCALE_FACTOR" as a number, read anew each call; 1.0 when it is unset,
// not a number, or not above 0 (placement divides by it). Any thread.
double plrGetQtScaleFactor();
double plrQtScaleFactorFrom(const char* text);

// ---- start-up placement and saving --------------------------------------------

struct PlrPlacement {
    PlrMargins margins;
    float aspect = 1;
    int fbWidth = 0, fbHeight = 0;
    int minimumWidth = 0;
    double dpr = 1; // the main window's device pixel ratio
    double scale = 1; // plrGetQtScaleFactor
    QRect available; // the screen's available geometry, logical
    // The saved geometry (scaled pixels); savedHeight -1: none.
    int savedX = 0, savedY = 0, savedHeight = -1;
};
// Where the main window goes (logical pixels). keptX and keptY, when given,
// tell whether the saved place stands on that axis (neither re-centred nor
// moved onto the area).
QRect plrPlaceWindowFor(const PlrPlacement& p, bool* keptX = nullptr, bool* keptY = nullptr);

// Moves the main window to the saved screen (or the primary one) and places
// it there.
void plrRestoreGeometry();
// Writes gl_win_x, gl_win_y, gl_win_height and gl_win_screen and commits,
// unless the window is maximised, full screen or minimised.
void plrSaveGeometry();

// ---- the render rectangle -----------------------------------------------------

struct PlrRenderArea {
    QSize window; // the main window's size, physical pixels
    double dpr = 1;
    PlrMargins margins;
    float aspect = 1;
    bool letterbox = false; // maximised or full screen
    int fbHeight = 0;
    QSize screen; // the window's screen, physical pixels
};
// The render window's rectangle (physical, relative to the main window).
QRect plrRenderRectFor(const PlrRenderArea& a);

// The width of a windowed window (physical pixels) whose render area holds
// the picture at the window's height (a.window's height): the bars' margins
// as plrRenderRectFor rounds them, and the picture as wide as its height.
int plrNativeWidthHoldingPicture(const PlrRenderArea& a);

void plrGetRenderRect(int* x, int* y, int* width, int* height);
// Moves the render window onto the render rectangle and tells the engine,
// the renderer and the backend's properties.
void plrUpdateGlWindowGeometry();
// The key-controls overlay over the render area (x, y, width, height in
// physical pixels inside the main window, as plrGetRenderRect gives them):
// placed in the window system's pixels, as the render window is, it covers
// exactly the same pixels.
void plrPlaceKeyOverlay(int x, int y, int width, int height);
// Two updates, the first with the bottom margin 2 larger, so that every
// listener sees a change.
void plrRefreshGlWindowGeometry();

// Places the main window (logical pixels) as the program, not the user:
// fitted to the screens as plrFitResizeRequest fits, a window it narrows
// keeping the display's shape (logged when that changed it; a request no
// window can be made of leaves it as it is). A windowed window of the
// picture's shape (within the pixel of its rounding) is placed in the window
// system's pixels by plrNativeWindowFor.
void plrSetMainWindowGeometry(int x, int y, int width, int height);
// The same for the margins the window will have at that geometry (a banner
// column's width follows the window's height).
void plrSetMainWindowGeometryFor(int x, int y, int width, int height, const PlrMargins& margins);
// The controls editor's room for the main window (logical): the window of
// the picture's shape that the room's height gives (a pixel lower at a time
// while that is wider than the room), placed as plrSetMainWindowGeometry
// places it. The editor takes its shape from the window's logical size and
// cuts it to whole pixels, which misses the picture's by a pixel or two:
// given as it is, the window would not hold its picture until a fit
// reshaped it under the open editor.
void plrSetMainWindowForEditor(int x, int y, int width, int height);

// A windowed main window asked for a geometry of the picture's shape
// (logical), with the window and its screen's available area as they are.
struct PlrNativeRequest {
    QRect request;
    QRect current, currentNative;
    QRect available, availableNative;
    PlrRenderArea area; // the render area's facts; its window size unused
};
// Where that window goes in the window system's pixels: the height asked
// (the one it has when the request keeps it), the width that holds the
// picture at that height (plrNativeWidthHoldingPicture), and on each axis
// the edge the request keeps (left or top first), or puts on the available
// area's edge (right or bottom first), exactly where it is; any other place
// scaled as Qt scales it.
QRect plrNativeWindowFor(const PlrNativeRequest& q);
// Whether the windowed main window holds its picture in the window system's
// pixels (true when maximised, full screen or without a window).
bool plrMainWindowHoldsPicture();
// Gives the main window back a geometry kept to be given back
// (uiNativeGeometry's, physical pixels): exactly, pixel for pixel, while it
// still fits the screens; fitted as plrSetMainWindowGeometry fits otherwise.
// A logical geometry may come back a pixel off at a scale that is not whole.
void plrRestoreMainWindowGeometry(const QRect& native);

// Windows and screens in physical pixels: uiNativeGeometry and the others
// (ui/UiQuickWindow.h).

// Another process's resize request; any thread (queued to the GUI thread).
void plrResizeWindow(int x, int y, int width, int height);

// What a resize request is fitted into.
struct PlrResizeFit {
    QRect desktop; // every screen's geometry together, logical pixels
    PlrMargins margins;
    float aspect = 1;
    int minimumWidth = 0;
    bool portrait = false; // the window is taller than wide: width follows height
};
// The largest window size and position X can carry (16-bit coordinates).
inline constexpr int kPlrXMaxCoordinate = 32767;
// Fits a requested geometry to the window's shape, its minimum width and the
// desktop (never larger than the screens together, never off them), all in
// 64-bit arithmetic; false when no window can be made of it (a size of zero
// or less, no screen).
bool plrFitResizeRequest(const PlrResizeFit& f, int& x, int& y, int& width, int& height);

// A windowed main window whose shape does not hold its picture (the render
// area's margins changed under it: a banner column that came or went, a
// restore to a geometry saved with other margins): the facts, logical pixels.
struct PlrWindowFit {
    PlrMargins margins;
    float aspect = 1;
    int minimumWidth = 0;
    QRect available; // the screen's available area
    QRect window; // the window now
    QRect before; // the window before its last change; empty when unknown
    // The left margin beside a window of a height, when it depends on it (a
    // banner column's width follows the window's height); else the margins'.
    std::function<int(int height)> leftAt;
};
// The window that holds the picture at the window's height: the width
// follows the height, within the minimum width and the available area
// (narrowed to the area, and the height with it). The edge that stays is
// the one the window's last change left in place: the right one when only
// the left edge moved (a banner column grew or shrank the window on its
// left, the user dragged the left edge: the game keeps its place) or when
// the change is unknown, else the left one (the user dragged the right or
// the bottom edge, or a corner there). A window that would grow past the
// area's edge is moved in rather. The window itself when its width is
// within a pixel of that. The left margin that the fitted height gives is
// the one the window is fitted for.
QRect plrFitWindowToPictureFor(const PlrWindowFit& f);
// The margins beside a window of that height (the banner column's at it).
PlrMargins plrWindowFitMarginsAt(const PlrWindowFit& f, int height);

// The size a window maximised to exactly its monitor gets (rectangles in
// physical pixels, dpr of the window): one pixel less in height without a
// reserved area, else the taskbar's room at the side it takes.
void plrFitMaximizedIn(const QRect& monitor, const QRect& work, double dpr, int* width, int* height);
// After the main window was maximised over its whole screen: it keeps its
// place and takes the size plrFitMaximizedIn gives, in the screen's own
// pixels (logged). Nothing without a main window on a screen. GUI thread.
void plrFitMaximizedMainWindow();

// ---- orientation, editor, full screen ------------------------------------------------

// The guest display turned to `orientation` (0 to 3): the aspect follows,
// and a windowed window takes the new shape (turning back restores the size
// it had before the turn).
void plrOnOrientationChanged(int orientation, bool closeOnboarding);

// The facts of the windowed resize after a rotation.
struct PlrRotation {
    PlrMargins margins;
    float aspect = 1;
    int minimumWidth = 0;
    QRect window; // the window's geometry, logical
    QRect available; // its screen's available geometry, logical
    bool changed = false; // the orientation differs from the last one
    PlrSize before; // sizes recorded at the last rotation
    PlrSize after;
};
QRect plrRotatedWindowFor(const PlrRotation& r);

// Around the controls editor: shows the window normal while the editor is
// open (true when it was maximised), and maximised again afterwards.
bool plrUiShowNormalForEditor();
void plrUiShowMaximizedForEditor();
// The controls editor closed: "adsBackend"'s editorWindowVisible goes false.
void plrNotifyEditorWindowClosed();

// Edge scrolling of the engine: on exactly while full screen or the cursor
// is locked.
void plrUpdateEdgeScroll();
// Shows the exit-full-screen popup (queued: the caller does not wait). Any
// thread but the GUI thread.
void plrShowExitFullScreenPopup();
