#pragma once
// Arranging the players of all instances: the grid and the cascade layouts
// over the available rectangle of a screen, and the player messages that
// move each window there (2004 and 2001 to the player's endpoint
// "plr_" + instance). A player that is not running does not answer and
// keeps no place.
//
//   plrArrangeInstances(screen->availableGeometry(), plrArrangeSizing());

#include <QRect>

#include <functional>
#include <string>
#include <vector>

// One instance of the grid: its name and configured frame-buffer size.
struct PlrArrangeInstance {
    std::string name;
    int fbWidth = 0;
    int fbHeight = 0;
};

// Where one player's window goes, logical pixels.
struct PlrArrangeWindow {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PlrArrangeWindow&) const = default;
};

// What the cascade keeps of this player's window: its narrowest width and
// the sizes that keep its own aspect ratio inside its own margins.
struct PlrArrangeSizing {
    int minimumWidth = 0;
    std::function<int(int width)> heightForWidth;
    std::function<int(int height)> widthForHeight;
};

// Windows smaller than this are not made by either layout.
inline constexpr int PLR_ARRANGE_MIN_WIDTH = 300; // grid only
inline constexpr int PLR_ARRANGE_MIN_HEIGHT = 185;
// The cascade's step between two windows, both axes.
inline constexpr int PLR_ARRANGE_CASCADE_STEP = 40;

// The grid: `columns` cells a row, as many rows as the instances need, each
// window as large as its cell allows at the instance's aspect ratio (a
// player's bars take 34 pixels on each axis), never below 300 wide or 185
// high. Nothing (logged) for columns <= 0 or no instances.
std::vector<PlrArrangeWindow> plrGridLayout(
    const std::vector<PlrArrangeInstance>& instances, int columns, const QRect& available);

// The cascade: a third of the screen on each axis (grown to this player's
// minimum width and 185 high), each window 40 pixels right of and below the
// one before, back to the top once the next would start outside the screen.
std::vector<PlrArrangeWindow> plrCascadeLayout(
    const std::vector<std::string>& names, const QRect& available, const PlrArrangeSizing& sizing);

// Sends each window to its player (resize, then bring to front). Any thread;
// it waits for each player's answer to the second message.
void plrMoveInstanceWindows(const std::vector<PlrArrangeWindow>& windows);

// Arranges every configured instance's player as "kbo.mim.instance_arrangement_layout"
// says ("grid": "kbo.mim.instances_per_row" columns, else the cascade).
// Any thread: the window facts come as arguments.
void plrArrangeInstances(const QRect& available, const PlrArrangeSizing& sizing);

// This player's sizing, from the GUI thread's window state (GUI thread).
PlrArrangeSizing plrArrangeSizing();

// Starts the player of every configured instance, one each
// "kbo.mim.batch_operation_interval" ms (at least 1000; a running player
// hands the request to itself), then arranges them on the available part of
// the main window's screen (the primary screen without a window). GUI
// thread; the work runs on a worker with copies of the window facts.
void plrLaunchAndArrangeAllInstances();

// Asks the running players to read the configuration again (player message
// 2017): this one only when currentOnly, else every other one. A player
// whose client cannot be made is logged and skipped. Any thread.
void plrReloadConfInInstances(bool currentOnly);

class IpcClient;

// Asks the running player behind client to show its main window and bring it
// forward (player message 2001); true when it answered with its window.
bool plrBringToFront(IpcClient* client);
