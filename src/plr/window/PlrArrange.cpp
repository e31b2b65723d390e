/*
 * Works out where the player windows of several instances go and sends each player its place by
 * message. plrArrangeInstances reads the chosen layout from the configuration, plrGridLayout or
 * plrCascadeLayout turns the instances into rectangles without touching a window, and
 * plrMoveInstanceWindows delivers them one by one. The screen rectangle and the sizing functions
 * must be taken on the GUI thread first, because the rest may run on a worker. plrBringToFront and
 * plrReloadConfInInstances use the same player endpoints for single requests.
 */
#include "plr/window/PlrArrange.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrUiGeometry.h"

#include "conf/Conf.h"
#include "ipc/Ipc.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlNames.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlog.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// A player window's bars around its render area, both axes.
constexpr double kBars = 34;
// Used for an instance without a usable frame-buffer size.
constexpr double kDefaultAspect = 16.0 / 9.0;

// The available part of the main window's screen (the primary screen
// without a window).
QRect availableScreen()
{
    QScreen* screen = plrGlobals().mainWindow ? plrGlobals().mainWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

std::vector<PlrArrangeWindow> plrGridLayout(
    const std::vector<PlrArrangeInstance>& instances, int columns, const QRect& available)
{
    const int n = static_cast<int>(instances.size());
    // Rounds up, so a part-filled last row counts: 5 instances in 2 columns give (5 + 1) / 2 = 3
    // rows. The test on columns keeps a zero setting from dividing by zero; an empty list gives 0
    // rows and ends below too.
    const int rows = columns > 0 ? (n + columns - 1) / columns : 0;
    if (columns <= 0 || rows <= 0) {
        XLOGE(XLOG_MOD_PLR, "Arrange window incorrect row/column rows: {}, columns: {}", rows, columns);
        return {};
    }
    const QRect& a = available;
    XLOGI(XLOG_MOD_PLR, "screen x:y {}:{} width:height {}:{} right:bottom {}:{}", a.x(), a.y(), a.width(),
        a.height(), a.x() + a.width(), a.y() + a.height());
    // The cells stay fractional and only the final window is truncated, so rounding does not add
    // up: 800 pixels in 3 columns put the third cell at 533, not at 2 * 266 = 532.
    const double cellW = double(a.width()) / columns;
    const double cellH = double(a.height()) / rows;
    std::vector<PlrArrangeWindow> out;
    size_t next = 0;
    double y = a.y();
    for (int r = 0; r < rows && next < instances.size(); ++r) {
        double x = a.x();
        // Starts at the full height so that the first window replaces it; after the row it holds
        // the height of the row's shortest window.
        double rowH = a.height();
        for (int c = 0; c < columns && next < instances.size(); ++c) {
            const PlrArrangeInstance& inst = instances[next++];
            XLOGI(XLOG_MOD_PLR, "Instance name={}  conf width={}  conf height={}", inst.name, inst.fbWidth,
                inst.fbHeight);
            double aspect = double(inst.fbWidth) / inst.fbHeight;
            // The quotient above means nothing for a zero or negative size, so it is replaced
            // here, before the two functions below copy it.
            if (inst.fbWidth <= 0 || inst.fbHeight <= 0) {
                XLOGW(XLOG_MOD_PLR, "{}: no frame-buffer size, arranged as 16:9", inst.name);
                aspect = kDefaultAspect;
            }
            // The ratio holds for the render area only, so the bars come off before scaling and go
            // back on after it: at 16:9 a width of 674 gives 640 / (16/9) + 34 = 394.
            const auto heightFor = [aspect](double w) { return (w - kBars) / aspect + kBars; };
            const auto widthFor = [aspect](double h) { return (h - kBars) * aspect + kBars; };
            double width = cellW;
            double height = heightFor(cellW);
            // The width is tried first; when the height it needs exceeds the cell, the height
            // becomes the limit. In a 674 x 300 cell at 16:9 the wanted 394 is too tall, so the
            // window becomes 300 high and about 506 wide.
            if (height > cellH) {
                height = cellH;
                width = widthFor(cellH);
            }
            // Both floors may act in turn: at 16:9 a width raised to 300 gives a height of about
            // 183, which the next step raises to 185, and the width ends at 302.
            if (width < PLR_ARRANGE_MIN_WIDTH) {
                width = PLR_ARRANGE_MIN_WIDTH;
                height = heightFor(width);
            }
            // The height's floor comes last and wins over the width's.
            if (height < PLR_ARRANGE_MIN_HEIGHT) {
                height = PLR_ARRANGE_MIN_HEIGHT;
                width = widthFor(height);
            }
            const PlrArrangeWindow w { inst.name, static_cast<int>(x), static_cast<int>(y),
                static_cast<int>(width), static_cast<int>(height) };
            XLOGI(XLOG_MOD_PLR, "calculated window properties: x={} y={} width={} height={}", w.x, w.y,
                w.width, w.height);
            out.push_back(w);
            // A window narrower than its cell pulls the next one closer. One that a floor made
            // wider than its cell still advances by the cell only, so its neighbour overlaps it
            // instead of leaving the screen sooner.
            x += std::min(cellW, width);
            rowH = std::min(rowH, height);
        }
        y += std::min(cellH, rowH);
    }
    return out;
}

std::vector<PlrArrangeWindow> plrCascadeLayout(
    const std::vector<std::string>& names, const QRect& available, const PlrArrangeSizing& sizing)
{
    const QRect& a = available;
    int w = a.width() / 3;
    int h = a.height() / 3;
    int x = a.x();
    int y = a.y();
    std::vector<PlrArrangeWindow> out;
    for (const std::string& name : names) {
        // The grown size stays for the windows after this one.
        if (w < sizing.minimumWidth) {
            w = sizing.minimumWidth;
            h = sizing.heightForWidth(w);
        }
        // Checked after the width, so the height's floor decides the final size here as well; the
        // width is then derived again to keep the ratio.
        if (h < PLR_ARRANGE_MIN_HEIGHT) {
            h = PLR_ARRANGE_MIN_HEIGHT;
            w = sizing.widthForHeight(h);
        }
        out.push_back({ name, x, y, w, h });
        x += PLR_ARRANGE_CASCADE_STEP;
        y += PLR_ARRANGE_CASCADE_STEP;
        // Only the next window's top left corner is tested, so a window may reach past the edge.
        // The restart is one step in from the left: on a 1920 x 1080 screen at 0,0 the 28th window
        // goes to 40,0 and not onto the first.
        if (y >= a.y() + a.height() || x >= a.x() + a.width()) {
            x = a.x() + PLR_ARRANGE_CASCADE_STEP;
            y = a.y();
        }
    }
    return out;
}

void plrMoveInstanceWindows(const std::vector<PlrArrangeWindow>& windows)
{
    for (const PlrArrangeWindow& w : windows) {
        // Each client lives for one turn of the loop. The resize goes out before the request to
        // come forward, and the last window of the list is the last one raised.
        const auto client = ipcClientCreate(utlObjectName("plr_" + w.name));
        plrResizeWindowRpc(client.get(), w.x, w.y, w.width, w.height);
        plrBringToFront(client.get());
    }
}

void plrArrangeInstances(const QRect& available, const PlrArrangeSizing& sizing)
{
    // The set is sorted by text, which fixes the order of the cells and of the cascade: a name
    // ending in "_10" comes before the same name ending in "_2".
    const std::set<std::string> names = confGetInstanceNames();
    std::vector<PlrArrangeWindow> windows;
    if (confGetString("kbo.mim.instance_arrangement_layout") == "grid") {
        std::vector<PlrArrangeInstance> instances;
        for (const std::string& name : names)
            instances.push_back({ name, confGetI32("kbo.instance." + name + ".fb_width"),
                confGetI32("kbo.instance." + name + ".fb_height") });
        windows = plrGridLayout(instances, confGetI32("kbo.mim.instances_per_row"), available);
    } else {
        windows = plrCascadeLayout({ names.begin(), names.end() }, available, sizing);
    }
    plrMoveInstanceWindows(windows);
}

PlrArrangeSizing plrArrangeSizing()
{
    const PlrGlobals& g = plrGlobals();
    // The functions below capture copies, so a worker can call them without reading the GUI
    // thread's globals.
    const PlrMargins margins = g.margins;
    const float aspect = g.fbAspect;
    return { g.minimumWidth,
        [margins, aspect](int width) { return plrHeightForWidthIn(margins, aspect, width); },
        [margins, aspect](int height) { return plrWidthForHeightIn(margins, aspect, height); } };
}

bool plrBringToFront(IpcClient* client)
{
    // The running player shows, raises and activates its own window before it
    // answers; a window system gives focus to the window that asks for it, so
    // its answer is what both steps stand on here.
    const uint64_t handle = plrBringToFrontRpc(client);
    const int foreground = handle != 0;
    const int top = handle != 0;
    XLOGI(XLOG_MOD_PLR, "{}: SetForegroundWindowStatus = {}, bringWindowToTop = {}", "plrBringToFront",
        foreground, top);
    return foreground && top;
}

void plrLaunchAndArrangeAllInstances()
{
    // Read again first, so that the worker's list of instances and its settings include what was
    // saved since the last read.
    confReload();
    // The window facts are the GUI thread's: the worker takes copies.
    plrStartWorker(
        "launchAndArrangeAllInstances", [available = availableScreen(), sizing = plrArrangeSizing()] {
            const int interval = std::max(confGetI32("kbo.mim.batch_operation_interval"), 1000);
            for (const std::string& name : confGetInstanceNames()) {
                // A player that runs already hands the request to the running one.
                utlStartInstallTool("QV-Player.exe", { "--instance", name }, false);
                // The pause also follows the last start, which gives that player some time to come
                // up before the windows are arranged.
                std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            }
            plrArrangeInstances(available, sizing);
        });
}

void plrReloadConfInInstances(bool currentOnly)
{
    const std::string own = confGetInstance();
    for (const std::string& name : confGetInstanceNames()) {
        // Skips whatever does not match the request: with currentOnly every name but our own,
        // without it our own name alone.
        if ((name == own) != currentOnly)
            continue;
        const auto client = ipcClientCreate(utlObjectName("plr_" + name));
        if (!client) {
            XLOGE(XLOG_MOD_PLR, "IPC client for {} init failed: err {}", utlObjectName("plr_" + name), -1);
            continue;
        }
        plrOnConfChangedRpc(client.get());
    }
}
