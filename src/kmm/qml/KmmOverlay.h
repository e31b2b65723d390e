#pragma once
// The key-controls overlay: one frameless window over the render area of the
// player window that never takes input, with a badge of each key of the
// selected scheme at its control's point ("qrc:/KmmOverlay*.qml"), the
// crosshair of shooting mode and the smart-scroll pop-up.
//
// Where windows are opaque (X11 without a compositing manager) it is a child
// window of the main window above the render window, shaped to its items:
// the X server moves it with the main window, as it does the render window,
// so its badges never stay behind at the old place. Where windows blend it
// is a see-through tool window of its own, which follows the main window's
// moves once the player has seen them: a see-through child would not blend
// over the game but put its clear pixels in the main window's place, and the
// desktop would show through the render area.
//
// Points are percent of the render area. An item sits centred on its point
// when the control has overlay offsets, else as its type says (a tap's badge
// with its top-left corner on the point), and is pulled inside the window
// when it would stick out. Texts from the scheme file are shown as plain
// text.
//
// GUI thread, except kmmOverlaySetGeometry (any thread; it hands the work to
// the window's thread). The rebuild, the
// crosshair and the pop-up run with the key-mapping mutex held: the core
// queues them (kmmOverlayRefresh, kmmOverlayQueueShowCrosshair,
// kmmRunOnAppThread). Before kmmOverlayCreate every operation does nothing.
//
//   kmmOverlayCreate(mainWindow, plrRefreshGlWindowGeometry);  // kmmInit's GUI step
//   kmmOverlaySetGeometry(x, y, w, h);                         // the render area changed

#include "imap/records/ImapTypes.h"

#include <QRect>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QObject;
class QQmlComponent;
class QQuickItem;
class QQuickWindow;
struct KmmCfg;

// Where an item stands: x, y in percent of the render area, dx, dy in
// device-independent pixels added to its centred position.
struct KmmOverlayPlacement {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
};

// The item files, in the order their components are made.
enum KmmOverlayComponent : int {
    KMM_OVERLAY_ITEM, // "qrc:/KmmOverlayItem.qml": one key badge
    KMM_OVERLAY_MOBADPAD,
    KMM_OVERLAY_DPAD,
    KMM_OVERLAY_ROTATE,
    KMM_OVERLAY_FREELOOK,
    KMM_OVERLAY_CROSSHAIR,
    KMM_OVERLAY_SMARTSCROLL,
    KMM_OVERLAY_COMPONENTS
};

// The overlay's record, one for the process. GUI thread, except
// windowHandle (read on any thread).
struct KmmOverlayState {
    bool overlayEnabled = false; // "kbo.key_controls_overlay_enabled"
    double opacity = 0.8; // "kbo.key_controls_overlay_opacity" / 100
    QRect area; // the render area inside the main window (physical pixels)
    std::array<QQmlComponent*, KMM_OVERLAY_COMPONENTS> components {};
    QQuickWindow* mainWindow = nullptr;
    QQuickWindow* overlayWindow = nullptr; // a child of mainWindow where it is opaque
    std::atomic<uintptr_t> windowHandle { 0 }; // 0 until the window exists
    QQuickItem* crosshairItem = nullptr;
    QQuickItem* smartScrollItem = nullptr;
    std::unordered_map<QQuickItem*, KmmOverlayPlacement> placements;
    QObject* smartScrollModel = nullptr; // the pop-up's newest list
    std::function<void()> firstShowCallback;
};

// Configuration keys.
inline constexpr char KMM_OVERLAY_ENABLED_KEY[] = "kbo.key_controls_overlay_enabled";
inline constexpr char KMM_OVERLAY_OPACITY_KEY[] = "kbo.key_controls_overlay_opacity";

// Builds the overlay over mainWindow (its parent, or its transient parent
// where the overlay is see-through): reads the two settings, makes the item
// components and the window, shows it under the visibility rule and, as a
// window of its own, follows the main window's moves and copies its
// stay-on-top flag. firstShow runs once a process, when a rebuild
// first leaves items on a shown overlay. Installs the core's overlay hooks.
// A second call, a null window or a missing QML engine does nothing (logged).
void kmmOverlayCreate(QQuickWindow* mainWindow, std::function<void()> firstShow);
// All items anew from cfg's selected scheme; hides the overlay when cfg is
// not valid, has no selected scheme or gives no item. The crosshair item
// outlives it.
void kmmOverlayRebuild(const KmmCfg& cfg);
// The render area inside the main window, in the window system's own
// pixels, as the render window is placed: the window takes exactly its
// rectangle (logical pixels would miss it by one at a scale that is not
// whole) and every item is placed again.
void kmmOverlaySetGeometry(int x, int y, int width, int height);
// Shows the window when show is true, the main window is visible, the
// overlay is enabled and key mapping is on; otherwise closes the
// smart-scroll pop-up and hides it.
void kmmOverlaySetVisible(bool show);
// The user's choice: enables or disables the overlay (stored and committed
// when persist is true) and applies the visibility rule.
void kmmOverlayToggleVisibility(bool show, bool persist);
// Every item's opacity, in percent (not stored).
void kmmOverlaySetTransparency(int percent);
// Follows the player's pin-to-top setting (a child window stays with its
// parent).
void kmmOverlaySetStaysOnTop(bool on);
// One more key badge: the display text of text centred on (x + xo, y + yo);
// none for an empty text or a point not strictly inside (x, y > 0). Not
// clamped.
void kmmOverlayAddKeyItem(const std::string& text, double x, double y, double xo, double yo);

// Shooting mode began (show) or ended: the crosshair of the last
// crosshair-enabled Pan control of the active scheme, or none.
void kmmOverlayShowCrosshair(bool show);
// The smart-scroll pop-up for the entries at indices of the first
// smart-scroll control's "Swipes", index the scrolled one's position among
// them: the named entries from two before to two after it, wrapping.
void kmmOverlayShowSmartScrollPopup(const std::vector<int32_t>& indices, int32_t index);
// Shows or hides the smart-scroll icon (the pop-up hides it while open).
void kmmOverlaySetSmartScrollVisible(bool visible);

// The number an overlay offset text starts with ("5", "-2.5px" -> -2.5);
// 0 when it starts with none. Offsets are not evaluated as expressions.
double kmmOverlayOffsetNumber(std::string_view text);

// For tests and the player's teardown.
KmmOverlayState& kmmOverlayState();
bool kmmOverlayFirstShowDone();
// Deletes the window and its items and forgets the state (the first-show
// flag stays); removes the core's hooks. GUI thread. The main window's
// deletion does the same for a child window.
void kmmOverlayDestroy();
