// The player's main window as a user meets it, under a window manager
// (openbox on the test's Xvfb): edge drags keep the render area's aspect and
// the opposite edge, the top bar's buttons work, the window keeps a minimum
// at which every bar button shows, the geometry comes back exactly after
// maximise and restore and at the next start, and a rotation keeps the
// guest's picture in shape (read from the X server's pixels) while the
// shortcut's keys stay away from the guest; with no window manager, full
// screen and maximise fill the screen and give the geometry back too, and a
// key badge of the controls overlay is drawn centred on its point and moves
// with the window before the player has seen the move. Real
// QV-Player processes; the pointer and the keys are moved with xdotool.
#include "kmm/Kmm.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboXvfb.h"

#include "cloudfixture/CloudFixture.h"

#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrWindow_test {

namespace {

constexpr int kWaitMs = 30000; // never reached unless something is wrong
// The bars' margins around the render area (border 1, top bar 32, side bar 32).
constexpr int kAcross = 1 + 1 + 32, kDown = 32 + 1 + 1;
constexpr double kAspect = 1280.0 / 720.0;

using Geometry = PlrTestGeometry;

std::string xdotool(const std::vector<std::string>& args) { return plrTestXdotool(args); }

// Whether no client holds the pointer: a window manager's move holds it from
// its start until the manager has taken the button's release, and a click
// before that goes to the manager, not to the window under the pointer.
bool pointerFree()
{
    static xcb_connection_t* const c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(c,
        xcb_grab_pointer(
            c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool isFree = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    if (isFree)
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    return isFree;
}

// Sees a client ask the window manager for a move or a resize: the request
// (_NET_WM_MOVERESIZE) is sent to the root window, to every client that
// watches the root's children, the window manager and this one alike.
class MoveRequestWatch {
public:
    MoveRequestWatch()
        : mConnection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(mConnection))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data->root;
        const char name[] = "_NET_WM_MOVERESIZE";
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
            mConnection, xcb_intern_atom(mConnection, 0, sizeof(name) - 1, name), nullptr);
        mAtom = a ? a->atom : XCB_NONE;
        std::free(a);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(mConnection, root, XCB_CW_EVENT_MASK, &mask);
        // A round trip: the server has the mask before the press is made.
        std::free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr));
    }
    ~MoveRequestWatch() { xcb_disconnect(mConnection); }
    MoveRequestWatch(const MoveRequestWatch&) = delete;
    MoveRequestWatch& operator=(const MoveRequestWatch&) = delete;

    // Whether a request came within `ms`.
    bool wait(int ms)
    {
        if (xcb_connection_has_error(mConnection) || mAtom == XCB_NONE)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(mConnection)) {
                const bool request = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE
                    && reinterpret_cast<xcb_client_message_event_t*>(e)->type == mAtom;
                std::free(e);
                if (request)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p { xcb_get_file_descriptor(mConnection), POLLIN, 0 };
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

private:
    xcb_connection_t* mConnection;
    xcb_atom_t mAtom = XCB_NONE;
};

class Player : public PlrTestPlayer {
public:
    // extraEnv: NAME=VALUE pairs for the player (test controls of the guest);
    // extraArgs after "--instance Pie64".
    explicit Player(
        const std::vector<std::pair<QString, QString>>& extraEnv = {}, const QStringList& extraArgs = {})
        : PlrTestPlayer(options(extraEnv, extraArgs))
    {
    }

    // The main window: the largest of the player's visible windows. The
    // render window inside it is visible too once the guest shows a frame,
    // and a search may list it first.
    bool waitForWindow()
    {
        // The player says when it has shown its window: a start on a loaded
        // machine takes much of the bound of the search below.
        if (!plrTestWaitUntil([&] { return logCount("plrUiInit: main window") > 0 || !running(); }, kWait)
            || logCount("plrUiInit: main window") == 0)
            return false;
        const std::string& pid = pidText();
        return waitUntil([&] {
            std::string out;
            kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", pid }, &out);
            std::istringstream in(out);
            long largest = 0;
            for (std::string w; in >> w;) {
                const Geometry g = geometryOf(w);
                if (long area = static_cast<long>(g.width) * g.height; area > largest) {
                    largest = area;
                    mWindow = w;
                }
            }
            return !mWindow.empty();
        });
    }

    Geometry geometry() const { return geometryOf(mWindow); }
    const std::string& window() const { return mWindow; }

    // The player's visible window of that name, windows inside the main
    // window included (the render window is "QV-Player", the key-controls
    // overlay "KestraBox Keymap Overlay"), empty while it has none.
    std::string windowNamed(const std::string& name) const
    {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", pidText() }, &out);
        std::istringstream in(out);
        for (std::string w; in >> w;) {
            std::string shown;
            kboTestRun({ "xdotool", "getwindowname", w }, &shown);
            if (shown == name + "\n")
                return w;
        }
        return {};
    }

    // A window's geometry once it stops changing.
    static Geometry settledOf(const std::string& window)
    {
        Geometry now = geometryOf(window), last;
        waitUntil([&] {
            last = now;
            now = geometryOf(window);
            return now == last && now.width > 0;
        });
        return now;
    }

    static Geometry geometryOf(const std::string& window) { return plrTestWindowGeometry(window); }

    // Waits until the window's geometry stops changing and differs from
    // `before`; the settled geometry.
    Geometry settled(const Geometry& before)
    {
        Geometry now = geometry(), last;
        waitUntil([&] {
            last = now;
            now = geometry();
            return now == last && !(now == before);
        });
        return now;
    }

    // Waits until the window holds a geometry that `wanted` accepts (a window
    // manager may pass through other sizes on the way); the last geometry.
    Geometry settledAt(const std::function<bool(const Geometry&)>& wanted)
    {
        Geometry now = geometry(), last;
        waitUntil([&] {
            last = now;
            now = geometry();
            return now == last && wanted(now);
        });
        return now;
    }

    // Presses at (x, y) on the screen, moves to (toX, toY) in steps and
    // releases: the resize of the edge under the pointer, which the player
    // follows itself. Returns the geometry the player gave the window at the
    // release once the X server shows it. (A busy player takes the steps
    // late: the window can rest at a step's size for a while before the
    // last steps reach it.) stall: the player stops once the window follows
    // the pointer and goes on after the release, as on a busy machine.
    Geometry drag(int x, int y, int toX, int toY, bool stall = false)
    {
        const int before = logCount(kResized);
        const Geometry start = geometry();
        xdotool({ "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1" });
        for (int i = 1; i <= 8; ++i) {
            xdotool({ "mousemove", std::to_string(x + (toX - x) * i / 8),
                std::to_string(y + (toY - y) * i / 8) });
            if (stall && i == 4) {
                EXPECT_TRUE(waitUntil([&] { return !(geometry() == start); }));
                pause();
            }
        }
        xdotool({ "mouseup", "1" });
        if (stall)
            resume();
        Geometry asked;
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<std::string> lines = logLines();
            int n = 0;
            for (const std::string& line : lines) {
                const size_t at = line.find(kResized);
                if (at != std::string::npos && ++n > before)
                    std::sscanf(line.c_str() + at + std::strlen(kResized), "%d x %d at %d, %d", &asked.width,
                        &asked.height, &asked.x, &asked.y);
            }
            return n > before;
        })) << "the player never ended the resize";
        EXPECT_TRUE(waitUntil([&] { return geometry() == asked; })) << geometry() << " vs " << asked;
        return asked;
    }

    // Moves the window by its top bar from (x, y) to (toX, toY): the window
    // manager moves it from the moment the player hands it the press, which
    // a busy player does late, so the button stays down until the window
    // follows a nudge of the pointer; after the release, waits until the
    // manager has taken it. stall: the player stops the moment it asks for
    // the move and goes on once the move has ended, as a busy player does:
    // the keyboard's going to the window manager at the move's start and its
    // coming back at the end then reach it together, as after a short move
    // on a fast machine, and no loss of the focus in between frees the top
    // bar's hold on the mouse.
    void moveByTopBar(int x, int y, int toX, int toY, bool stall = false)
    {
        const Geometry before = geometry();
        if (stall) {
            MoveRequestWatch request;
            // The press on a thread of its own: the player may ask for the
            // move before xdotool has exited.
            std::thread press([&] {
                xdotool({ "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1" });
            });
            EXPECT_TRUE(request.wait(kWaitMs)) << "the player never asked for a move";
            pause();
            press.join();
        } else {
            xdotool({ "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1" });
        }
        int nudge = 0;
        EXPECT_TRUE(waitUntil([&] {
            xdotool({ "mousemove", std::to_string(x + 1 + nudge++ % 2), std::to_string(y) });
            const Geometry now = geometry();
            return now.x != before.x || now.y != before.y;
        })) << "the window manager never moved the window";
        for (int i = 1; i <= 8; ++i)
            xdotool({ "mousemove", std::to_string(x + (toX - x) * i / 8),
                std::to_string(y + (toY - y) * i / 8) });
        xdotool({ "mouseup", "1" });
        EXPECT_TRUE(waitUntil(pointerFree)) << "the window manager's move never ended";
        if (stall)
            resume();
    }

    void click(int x, int y) { xdotool({ "mousemove", std::to_string(x), std::to_string(y), "click", "1" }); }

    // Keys as a hand types them: each pressed in turn and held, then let go
    // in the reverse order. In one xdotool run: a key let go by a run of
    // its own, which a loaded machine starts a second late, is held past
    // the X server's repeat delay, and every repeat is a key down that runs
    // its shortcut again (F11 leaves full screen at once).
    void chord(const std::vector<std::string>& keys)
    {
        std::vector<std::string> args;
        for (const std::string& k : keys)
            args.insert(args.end(), { "keydown", k, "sleep", "0.08" });
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            args.insert(args.end(), { "keyup", *k, "sleep", "0.03" });
        xdotool(args);
    }

    // Stops the player's process and lets it go on: what the window system
    // sends meanwhile waits for it, as for a player too busy to take it.
    void pause() { ::kill(pid(), SIGSTOP); }
    void resume() { ::kill(pid(), SIGCONT); }

    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static Options options(
        const std::vector<std::pair<QString, QString>>& extraEnv, const QStringList& extraArgs)
    {
        Options o;
        o.args << extraArgs;
        o.platform = QStringLiteral("xcb");
        o.env = [extraEnv](QProcessEnvironment& e) {
            for (const auto& [name, value] : extraEnv)
                e.insert(name, value);
        };
        return o;
    }

    static constexpr const char* kResized = "Window: resized to ";
    std::string mWindow;
};

// The bars' margins in the screen's pixels at the test screen's 100 dpi
// (border 1 and bars 33 logical pixels): 1 + 35 across, 34 + 2 down.
constexpr int kNativeAcross = 36, kNativeDown = 36;

// The window holds its picture: as wide as the margins and the picture the
// render area's height gives (the frame buffer's own 720 within a pixel),
// whose width the render rectangle cuts to whole pixels. A pixel more or
// less is a band beside the picture or a picture under the side bar.
void expectHoldsPicture(const Geometry& g)
{
    const int area = g.height - kNativeDown;
    const int height = std::abs(area - 720) <= 1 ? 720 : area;
    EXPECT_EQ(g.width, kNativeAcross + static_cast<int>(static_cast<float>(height) * (1280.0f / 720.0f)))
        << g;
}

// Two geometries alike within the pixel that keeping the aspect may round.
bool alike(const Geometry& a, const Geometry& b)
{
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1
        && std::abs(a.height - b.height) <= 1;
}

void expectAlike(const Geometry& got, const Geometry& want)
{
    EXPECT_NEAR(got.x, want.x, 1) << got << " vs " << want;
    EXPECT_NEAR(got.y, want.y, 1) << got << " vs " << want;
    EXPECT_NEAR(got.width, want.width, 1) << got << " vs " << want;
    EXPECT_NEAR(got.height, want.height, 1) << got << " vs " << want;
}

// Whether the X server's keyboard focus is on that window: a key sent before
// a window just shown has it (on a busy machine its activation comes late)
// goes to the window that had it.
bool keyboardOn(const std::string& window)
{
    std::string focus = xdotool({ "getwindowfocus" });
    focus = focus.substr(0, focus.find('\n'));
    return !window.empty() && focus == window;
}

// The bounding box, on the screen, of the pixels within the rectangle that
// `match` takes (red, green, blue); empty when none shows.
QRect pixelsIn(const QRect& area, const std::function<bool(int, int, int)>& match)
{
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (match(qRed(row[x]), qGreen(row[x]), qBlue(row[x]))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    return QRect(area.x() + left, area.y() + top, right - left + 1, bottom - top + 1);
}

// The pixels of the guest's "Games" app icon (violet: blue over red over
// green, which no other part of its home screen has), also under the
// controls editor's dark tint.
QRect gamesIconIn(const QRect& area)
{
    return pixelsIn(area, [](int r, int g, int b) { return b > 110 && b > r + 20 && r > g + 30; });
}

// The key records of the guest's input log ("MS key CODE HEX" lines), in order.
std::vector<int> guestKeys(const std::filesystem::path& log)
{
    std::vector<int> keys;
    std::istringstream in(plrTestReadFile(log));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string ms, kind;
        int value = 0;
        if (fields >> ms >> kind >> value && kind == "key")
            keys.push_back(value);
    }
    return keys;
}

class PlrWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kboTestXvfb().empty());
        ASSERT_TRUE(kboTestWindowManager());
        mData = plrTestInstallInstances({ "Pie64" });
    }
    std::filesystem::path mData;
};

TEST_F(PlrWindow, EdgeDragsKeepTheAspectAndTheOppositeEdge)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    expectHoldsPicture(start);

    // The bottom edge up by 120: shorter and narrower, the top and left stay.
    const Geometry shorter = p.drag(
        start.x + start.width / 2, start.bottom() - 2, start.x + start.width / 2, start.bottom() - 122);
    EXPECT_EQ(shorter.y, start.y) << shorter;
    EXPECT_EQ(shorter.x, start.x) << shorter;
    EXPECT_LT(shorter.height, start.height - 100) << shorter;
    EXPECT_LT(shorter.width, start.width - 150) << shorter;
    expectHoldsPicture(shorter);

    // The left edge right by 150: narrower and shorter, the right edge and
    // the top stay (within a pixel of rounding).
    const Geometry narrower = p.drag(
        shorter.x + 1, shorter.y + shorter.height / 2, shorter.x + 151, shorter.y + shorter.height / 2);
    EXPECT_NEAR(narrower.right(), shorter.right(), 1) << narrower;
    EXPECT_EQ(narrower.y, shorter.y) << narrower;
    EXPECT_LT(narrower.width, shorter.width - 100) << narrower;
    expectHoldsPicture(narrower);
}

TEST_F(PlrWindow, TheTopBarButtonsMaximiseRestoreAndClose)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    // The window buttons from the right: close, full screen, maximise; 28
    // pixels each, 8 apart, 4 from the border, in the 32-pixel top bar.
    const int barY = start.y + 1 + 16;
    const int maximise = start.right() - 1 - 4 - 14 - 2 * 36;
    p.click(maximise, barY);
    const Geometry maximised
        = p.settledAt([](const Geometry& g) { return g.x == 0 && g.y == 0 && g.width >= 1279; });
    EXPECT_EQ(maximised.x, 0);
    EXPECT_EQ(maximised.y, 0);
    EXPECT_GE(maximised.width, 1279) << maximised;

    // The same button restores the window where it was.
    p.click(maximised.right() - 1 - 4 - 14 - 2 * 36, maximised.y + 17);
    expectAlike(p.settledAt([&](const Geometry& g) { return alike(g, start); }), start);

    p.click(start.right() - 1 - 4 - 14, barY); // close
    EXPECT_EQ(p.exitCode(), 0);
}

// A click on the top bar that the player takes only after its release hands
// the window manager a move with no button held. The player ends that move:
// the window does not follow the pointer, and the next click reaches it.
TEST_F(PlrWindow, ATopBarClickTakenAfterItsReleaseLeavesNoMoveBehind)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    const int barY = start.y + 1 + 16;
    p.pause();
    p.click(start.x + 200, barY);
    // The maximise button's click comes after it: once the window is
    // maximised, the window manager has had all the player sent for the
    // top bar's click.
    p.click(start.right() - 1 - 4 - 14 - 2 * 36, barY);
    p.resume();
    const Geometry maximised
        = p.settledAt([](const Geometry& g) { return g.x == 0 && g.y == 0 && g.width >= 1279; });
    EXPECT_TRUE(Player::waitUntil(pointerFree)) << "a window manager's move goes on";
    p.click(maximised.right() - 1 - 4 - 14, maximised.y + 17); // close
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(PlrWindow, TheGeometrySavedAtStopComesBackAtTheNextStart)
{
    Geometry moved;
    {
        Player p;
        ASSERT_TRUE(p.waitForWindow());
        const Geometry start = p.settled({});
        // Smaller by its bottom-right corner.
        const Geometry sized
            = p.drag(start.right() - 3, start.bottom() - 3, start.right() - 203, start.bottom() - 103);
        // Moved by its top bar, then closed at once: the close button takes
        // the click.
        p.moveByTopBar(sized.x + 200, sized.y + 16, sized.x + 250, sized.y + 46, true);
        moved = p.settled(sized);
        // The window manager anchors the move where the player hands it the
        // press, which may be after the nudge of one or two pixels.
        EXPECT_NEAR(moved.x, sized.x + 50, 2) << moved;
        EXPECT_EQ(moved.y, sized.y + 30) << moved;
        p.click(moved.right() - 1 - 4 - 14, moved.y + 17); // close
        EXPECT_EQ(p.exitCode(), 0);
    }
    const std::string conf = plrTestReadFile(mData / "kestrabox.conf");
    // Saved at stop: the height is no longer the "none saved" default.
    EXPECT_NE(conf.find("kbo.instance.Pie64.gl_win_height=\""), std::string::npos) << conf;
    EXPECT_EQ(conf.find("kbo.instance.Pie64.gl_win_height=\"-1\""), std::string::npos) << conf;
    Player again;
    ASSERT_TRUE(again.waitForWindow());
    expectAlike(again.settled({}), moved);
}

// The click on maximise comes right after a drag that a busy player takes
// late: it reaches maximise once the window has the drag's last size.
TEST_F(PlrWindow, MaximiseRestoreAndTheNextStartGiveBackTheGeometryExactly)
{
    Geometry sized;
    {
        Player p;
        ASSERT_TRUE(p.waitForWindow());
        const Geometry start = p.settled({});
        // Narrower by its right edge, to a width its height only approximates.
        sized = p.drag(start.right() - 2, start.y + start.height / 2, start.right() - 215,
            start.y + start.height / 2, true);
        expectHoldsPicture(sized);
        const int barY = sized.y + 1 + 16;
        p.click(sized.right() - 1 - 4 - 14 - 2 * 36, barY); // maximise
        const Geometry maximised = p.settledAt([](const Geometry& g) { return g.x == 0 && g.y == 0; });
        p.click(maximised.right() - 1 - 4 - 14 - 2 * 36, maximised.y + 17); // restore
        EXPECT_EQ(p.settledAt([&](const Geometry& g) { return alike(g, sized); }), sized);
        p.click(sized.right() - 1 - 4 - 14, barY); // close
        EXPECT_EQ(p.exitCode(), 0);
    }
    Player again;
    ASSERT_TRUE(again.waitForWindow());
    EXPECT_EQ(again.settled({}), sized);
}

TEST_F(PlrWindow, TheWindowStopsAtAMinimumThatShowsEveryBarButton)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    // The bottom-right corner far up and left: the window stops at its minimum.
    const Geometry least = p.drag(start.right() - 2, start.bottom() - 2, start.x + 40, start.y + 20);
    EXPECT_EQ(least.x, start.x);
    EXPECT_EQ(least.y, start.y);
    expectHoldsPicture(least);
    // Six window buttons of 28 and their spacing need more than the bare
    // six bar heights and 50 (244).
    EXPECT_GE(least.width, 6 * 36 + 100) << least;
    // The same drag from the top-left corner: the bottom right stays.
    EXPECT_EQ(p.drag(least.x + 1, least.y + 1, least.x + 200, least.y + 100), least);
    // Every window button shows whole and works: maximise, then restore.
    const int barY = least.y + 1 + 16;
    p.click(least.right() - 1 - 4 - 14 - 2 * 36, barY);
    const Geometry maximised = p.settledAt([](const Geometry& g) { return g.x == 0 && g.y == 0; });
    EXPECT_GT(maximised.width, least.width);
    p.click(maximised.right() - 1 - 4 - 14 - 2 * 36, maximised.y + 17);
    p.settledAt([&](const Geometry& g) { return g == least; });
    p.click(least.right() - 1 - 4 - 14, barY); // close
    EXPECT_EQ(p.exitCode(), 0);
}

// A drag of one edge or corner of the window, from the middle of the
// screen, and back when back: a drag inwards from the window the shrink
// leaves is not the one of the drags' sequence (the one it came from is
// the outward drag's).
struct EdgeDrag {
    const char* edge; // the test's name
    int fromX, fromY; // on the window, against its top left; negative: from its right or bottom
    int dx, dy;
    bool back = false;
};

// A player each: the drags of one player took longer than a test may on a
// loaded machine.
class PlrWindowEdgeDrag : public PlrWindow, public ::testing::WithParamInterface<EdgeDrag> { };

TEST_P(PlrWindowEdgeDrag, ResizesTheWindowKeepingTheOtherSides)
{
    const EdgeDrag& d0 = GetParam();
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    Geometry g = p.settled({});
    // Smaller first, so that there is room to grow every way.
    g = p.drag(g.right() - 2, g.bottom() - 2, g.right() - 402, g.bottom() - 202);
    p.moveByTopBar(g.x + g.width / 2, g.y + 20, g.x + g.width / 2 + 200, g.y + 120); // into the middle
    g = p.settled(g);
    EdgeDrag back = d0;
    back.dx = -d0.dx;
    back.dy = -d0.dy;
    for (const EdgeDrag& d : d0.back ? std::vector<EdgeDrag> { d0, back } : std::vector<EdgeDrag> { d0 }) {
        SCOPED_TRACE(d.dx);
        // One pixel inside the border band, as the drags above.
        const int x = d.fromX < 0 ? g.right() - 2 : g.x + d.fromX + 1;
        const int y = d.fromY < 0 ? g.bottom() - 2 : g.y + d.fromY + 1;
        const Geometry now = p.drag(x, y, x + d.dx, y + d.dy);
        EXPECT_NE(now.width, g.width) << now;
        expectHoldsPicture(now);
        // The sides not dragged stay (within the pixel the aspect rounds).
        if (d.fromX == 0) {
            EXPECT_NEAR(now.right(), g.right(), 1) << now;
        }
        if (d.fromX < 0) {
            EXPECT_EQ(now.x, g.x) << now;
        }
        if (d.fromY == 0 && d.dy != 0) {
            EXPECT_NEAR(now.bottom(), g.bottom(), 1) << now;
        }
        if (d.fromY < 0) {
            EXPECT_EQ(now.y, g.y) << now;
        }
        g = now;
    }
    // The bars lay out at each of those sizes without a binding loop (the
    // side bar's buttons scroll at some heights).
    const std::string log = plrTestReadFile(mData / "Logs" / "Player.log");
    const size_t loop = log.find("Binding loop");
    EXPECT_EQ(loop, std::string::npos) << log.substr(loop == std::string::npos ? 0 : loop, 200);
}

INSTANTIATE_TEST_SUITE_P(Edges, PlrWindowEdgeDrag,
    ::testing::Values(EdgeDrag { "LeftOutAndIn", 0, 200, -60, 0, true },
        EdgeDrag { "TopLeftOutAndIn", 0, 0, -50, -50, true }, EdgeDrag { "Right", -1, 150, -50, 0 },
        EdgeDrag { "BottomRight", -1, -1, 40, 40 }, EdgeDrag { "Bottom", 150, -1, 0, -40 },
        EdgeDrag { "BottomLeft", 0, -1, -40, 40 }),
    [](const ::testing::TestParamInfo<EdgeDrag>& info) { return std::string(info.param.edge); });

TEST_F(PlrWindow, RotatingKeepsTheGuestsPictureInShapeAndItsShortcutKeysFromTheGuest)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const std::filesystem::path log = kboTestRoot() / "guest-input.log";
    Player p({ { "KBO_TEST_GUEST_INPUT_LOG", QString::fromStdString(log.string()) } });
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    // The render area: inside the border, below the top bar, left of the side bar.
    const auto area
        = [](const Geometry& g) { return QRect(g.x + 1, g.y + 1 + 32, g.width - kAcross, g.height - kDown); };
    // The guest's landscape home screen.
    QRect icon;
    ASSERT_TRUE(Player::waitUntil([&] {
        icon = gamesIconIn(area(p.geometry()));
        return icon.width() > 20;
    }));
    EXPECT_NEAR(icon.width(), icon.height(), 2) << icon.width() << "x" << icon.height();
    // The rotate shortcut works once the player is Ready.
    ASSERT_TRUE(Player::waitUntil([&] {
        return plrTestReadFile(mData / "Logs" / "Player.log").find("Pie64 [Ready]") != std::string::npos;
    }));

    // A click on the game's wallpaper (right of the dock) gives the player
    // the keyboard: A, typed until the guest gets it (press and release).
    constexpr int kA = 0x1E, kB = 0x30; // set-1 codes
    p.click(start.right() - kAcross - 40, start.bottom() - 40);
    std::vector<int> keys;
    int polls = 0;
    ASSERT_TRUE(Player::waitUntil([&] {
        if (polls++ % 20 == 0)
            p.chord({ "a" });
        keys = guestKeys(log);
        return std::find(keys.begin(), keys.end(), kA | 0x80) != keys.end();
    }));
    // Ctrl+Shift+4 turns the display.
    const size_t before = keys.size();
    p.chord({ "ctrl", "shift", "4" });
    const Geometry portrait = p.settledAt([](const Geometry& g) { return g.height > g.width; });
    // The render area keeps the turned display's shape (720 x 1280).
    EXPECT_NEAR((portrait.width - kAcross) * 1280.0 / 720.0, portrait.height - kDown, 2.0) << portrait;
    // The guest draws its portrait screen upright: the icon stays square
    // (the landscape frame squashed into the area would be a third as wide).
    QRect turned, last;
    ASSERT_TRUE(Player::waitUntil([&] {
        last = turned;
        turned = gamesIconIn(area(p.geometry()));
        return turned.width() > 15 && turned == last && turned.height() < 2 * turned.width();
    })) << turned.width()
        << "x" << turned.height();
    EXPECT_NEAR(turned.width(), turned.height(), 2) << turned.width() << "x" << turned.height();

    // A key after the chord reaches the guest; no key of the chord (Ctrl,
    // Shift, 4: presses and releases) ever did.
    p.chord({ "b" });
    ASSERT_TRUE(Player::waitUntil([&] {
        keys = guestKeys(log);
        return std::find(keys.begin() + before, keys.end(), kB) != keys.end();
    }));
    for (int chordKey : { 0x1D, 0x9D, 0x2A, 0xAA, 0x05, 0x85 })
        EXPECT_EQ(std::count(keys.begin(), keys.end(), chordKey), 0) << "set-1 code " << chordKey;
}

// Windows on a server without a window manager go exactly where the player
// puts them. Once a test of this process started one it stays, so these
// tests step aside then (ctest runs each test in a process of its own).
class PlrWindowNoWindowManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kboTestXvfb().empty());
        if (kboTestWindowManagerRuns())
            GTEST_SKIP() << "a window manager runs in this process";
    }
};

// With no window manager the player gives the window its screen itself, in
// full screen (F11) and maximised (the top bar's button), and takes it back
// to exactly where it was: also to a place no logical one stands for (at
// the test screen's scale of 1.042 logical 12 and 36 are physical 13 and 38,
// 11 and 35 physical 11 and 36: physical 12 and 37 are never reached so).
TEST_F(PlrWindowNoWindowManager, FullScreenAndMaximiseFillTheScreenAndComeBackExactly)
{
    plrTestInstallInstances({ "Pie64" });
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
    p.settled({});
    xdotool({ "windowmove", p.window(), "12", "37" });
    const Geometry start = p.settledAt([](const Geometry& g) { return g.x == 12 && g.y == 37; });
    const Geometry screen { 0, 0, KBO_TEST_SCREEN_WIDTH, KBO_TEST_SCREEN_HEIGHT };
    const auto filled = [&](const Geometry& g) { return g == screen; };
    const auto back = [&](const Geometry& g) { return alike(g, start); };

    // A click on the game gives it the keyboard; nothing else would.
    p.click(start.right() - kAcross - 40, start.bottom() - 40);
    p.chord({ "F11" });
    EXPECT_EQ(p.settledAt(filled), screen);
    p.chord({ "F11" });
    EXPECT_EQ(p.settledAt(back), start);

    // Maximised on a screen with no taskbar, the window leaves the bottom
    // row free, where a hidden taskbar would show.
    const Geometry maximised { 0, 0, KBO_TEST_SCREEN_WIDTH, KBO_TEST_SCREEN_HEIGHT - 1 };
    p.click(start.right() - 1 - 4 - 14 - 2 * 36, start.y + 17); // maximise
    EXPECT_EQ(p.settledAt([&](const Geometry& g) { return g == maximised; }), maximised);
    p.click(screen.right() - 1 - 4 - 14 - 2 * 36, 17); // restore
    EXPECT_EQ(p.settledAt(back), start);
}

// A window's place on the screen as the X server has it, also for a window
// inside another; empty when it has none.
QRect screenRectOf(const std::string& window)
{
    KboXGeometry g;
    kboTestXWindowOnScreen(window, &g);
    return QRect(g.x, g.y, g.width, g.height);
}

// The home screen's scheme: Q taps (x, y) percent of the game, its badge
// shown on the key-controls overlay.
void writeHomeScheme(int x, int y)
{
    plrTestWriteFile(kmmSchemeFolder() / "com.kestrabox.launcher.cfg",
        R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": [{"Name": "Home", "BuiltIn": true,)"
        R"( "Selected": true, "GameControls": [{"Type": "Tap", "X": )"
            + std::to_string(x) + R"(, "Y": )" + std::to_string(y)
            + R"(, "Key": "Q", "ShowOnOverlay": true}], "Images": []}], "Strings": {}})");
}

// The box, on the screen, of a key badge's dark navy pixels near point (its
// ring is too thin to show whole at every place), which neither the home
// screen there nor the picture's black before it draws has; empty when none
// shows.
QRect badgeAround(const QPointF& point)
{
    return pixelsIn(QRect(point.toPoint() - QPoint(60, 60), QSize(120, 120)),
        [](int r, int g, int b) { return b >= 18 && b <= 60 && b > r + 12 && b > g + 8; });
}

// A key of the home screen's scheme shows on the controls overlay as a badge
// centred on the point it taps: the badge, read from the X server's pixels
// over the game, has that point of the game's picture at its centre.
TEST_F(PlrWindowNoWindowManager, AKeyBadgeIsDrawnCentredOnThePointItTaps)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    plrTestInstallInstances({ "Pie64" });
    // On a plain stretch of the home screen, between the icons and the dock.
    constexpr int kX = 25, kY = 65;
    writeHomeScheme(kX, kY);
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
    p.settled({});
    // The game's picture: the render window inside the main window.
    std::string render;
    ASSERT_TRUE(Player::waitUntil([&] {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", p.pidText() }, &out);
        std::istringstream in(out);
        for (std::string w; render.empty() && in >> w;) {
            std::string name;
            kboTestRun({ "xdotool", "getwindowname", w }, &name);
            if (name == "QV-Player\n")
                render = w;
        }
        return !render.empty();
    }));
    const QRect game = screenRectOf(render);
    ASSERT_GT(game.width(), 0);
    const QPointF point(game.x() + game.width() * kX / 100.0, game.y() + game.height() * kY / 100.0);
    QRect badge;
    ASSERT_TRUE(Player::waitUntil([&] {
        badge = badgeAround(point);
        return badge.width() > 10 && badge.height() > 10;
    })) << "no badge near "
        << point.x() << "," << point.y();
    // Within the pixel that the display's scale factor may round the
    // overlay's place to.
    EXPECT_NEAR(badge.x() + badge.width() / 2.0, point.x(), 1.5) << badge.x() << "+" << badge.width();
    EXPECT_NEAR(badge.y() + badge.height() / 2.0, point.y(), 1.5) << badge.y() << "+" << badge.height();
}

// Without a window manager, and so without a compositing manager: the
// controls editor cannot let the game show through its window. Closed, it
// gives the player back its window exactly, also at a place no logical one
// stands for (12, 37: see FullScreenAndMaximiseFillTheScreenAndComeBackExactly).
TEST(PlrWindowNoCompositor, TheControlsEditorShowsTheGameFitsTheScreenAndGivesTheWindowBack)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    ASSERT_NE(kboTestGuiApp(), nullptr);
    // A window whose shape, read in logical pixels, gives the editor a room
    // 3 pixels narrower than the picture its height gives (1002 x 580).
    const std::filesystem::path data
        = plrTestInstallInstances({ "Pie64" }, "kbo.instance.Pie64.gl_win_height=\"299\"\n");
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    p.settled({});
    const auto area
        = [](const Geometry& g) { return QRect(g.x + 1, g.y + 1 + 32, g.width - kAcross, g.height - kDown); };
    QRect icon;
    ASSERT_TRUE(Player::waitUntil([&] {
        icon = gamesIconIn(area(p.geometry()));
        return icon.width() > 20;
    }));
    ASSERT_TRUE(Player::waitUntil([&] {
        return plrTestReadFile(data / "Logs" / "Player.log").find("Pie64 [Ready]") != std::string::npos;
    }));
    xdotool({ "windowmove", p.window(), "12", "37" });
    const Geometry before = p.settledAt([](const Geometry& g) { return g.x == 12 && g.y == 37; });
    p.click(before.right() - kAcross - 40, before.bottom() - 40);
    p.chord({ "ctrl", "shift", "a" }); // the controls editor
    std::string editor;
    ASSERT_TRUE(Player::waitUntil([&] {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--name", "Keymap Editor" }, &out);
        std::istringstream(out) >> editor;
        return !editor.empty();
    }));
    const Geometry e = Player::settledOf(editor);
    EXPECT_GE(e.x, 0) << e;
    EXPECT_LE(e.right(), KBO_TEST_SCREEN_WIDTH) << e;
    EXPECT_LE(e.bottom(), KBO_TEST_SCREEN_HEIGHT) << e;
    // The game's picture shows in the editor's game view, in its shape: the
    // window the editor gives it holds it exactly.
    const Geometry main = Player::settledOf(p.window());
    expectHoldsPicture(main);
    ASSERT_TRUE(Player::waitUntil([&] {
        icon = gamesIconIn(area(main));
        return icon.width() > 20;
    }));
    EXPECT_NEAR(icon.width(), icon.height(), 2) << icon.width() << "x" << icon.height();
    ASSERT_TRUE(Player::waitUntil([&] { return keyboardOn(editor); })) << "the editor never had the keyboard";
    p.chord({ "Escape" });
    EXPECT_TRUE(Player::waitUntil([&] { return p.geometry() == before; }))
        << p.geometry() << " vs " << before;
}

// The picture's place on the screen: the render window's, empty while it
// has none.
QRect pictureOf(const Player& p)
{
    const std::string render = p.windowNamed("QV-Player");
    return render.empty() ? QRect() : screenRectOf(render);
}

// The key-controls overlay's place on the screen, empty while it has none.
QRect overlayOf(const Player& p)
{
    const std::string overlay = p.windowNamed("KestraBox Keymap Overlay");
    return overlay.empty() ? QRect() : screenRectOf(overlay);
}

// The key badges move with the window in the X server, as the game's picture
// does: right after a move the player has not seen yet (it is stopped), the
// overlay lies on the picture and its badge is drawn at its point there.
TEST_F(PlrWindowNoWindowManager, TheKeyBadgesMoveWithTheWindowBeforeThePlayerSeesTheMove)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    plrTestInstallInstances({ "Pie64" });
    constexpr int kX = 25, kY = 65;
    writeHomeScheme(kX, kY);
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
    const Geometry start = p.settled({});
    const auto pointIn = [&](const QRect& game) {
        return QPointF(game.x() + game.width() * kX / 100.0, game.y() + game.height() * kY / 100.0);
    };
    // Within the pixel that the display's scale factor may round the
    // overlay's place to.
    const auto centredOn = [](const QRect& badge, const QPointF& point) {
        return badge.width() > 10 && std::abs(badge.x() + badge.width() / 2.0 - point.x()) <= 1.5
            && std::abs(badge.y() + badge.height() / 2.0 - point.y()) <= 1.5;
    };
    QRect game;
    ASSERT_TRUE(Player::waitUntil([&] {
        game = pictureOf(p);
        return !game.isEmpty() && overlayOf(p) == game
            && centredOn(badgeAround(pointIn(game)), pointIn(game));
    })) << "no badge on the picture "
        << game.x() << "," << game.y();

    p.pause();
    xdotool({ "windowmove", p.window(), std::to_string(start.x + 40), std::to_string(start.y + 30) });
    const bool moved = Player::waitUntil([&] {
        const Geometry g = p.geometry();
        return g.x == start.x + 40 && g.y == start.y + 30;
    });
    const QRect movedGame = pictureOf(p), overlay = overlayOf(p);
    const QRect badge = badgeAround(pointIn(movedGame));
    p.resume();
    ASSERT_TRUE(moved) << p.geometry();
    EXPECT_EQ(movedGame, game.translated(40, 30));
    EXPECT_EQ(overlay, movedGame) << "overlay at " << overlay.x() << "," << overlay.y() << ", picture at "
                                  << movedGame.x() << "," << movedGame.y();
    EXPECT_TRUE(centredOn(badge, pointIn(movedGame)))
        << "badge " << badge.x() << "," << badge.y() << " " << badge.width() << "x" << badge.height();
}

// How the picture lies in a windowed window at g, physical pixels: its
// distance from each of the window's edges. The bars' margins scale with the
// screen's device pixel ratio (1 logical pixel of border, 32 of each bar).
struct Gaps {
    int left = 0, top = 0, right = 0, bottom = 0;
};
Gaps gapsOf(const QRect& picture, const Geometry& g)
{
    return { picture.x() - g.x, picture.y() - g.y, g.right() - (picture.x() + picture.width()),
        g.bottom() - (picture.y() + picture.height()) };
}

// Whether the picture fills the game area of a windowed window at g: it
// touches the top bar, the bottom border and (within the pixel of its shape)
// the side bar, keeps its shape, and lies right of a banner column of
// `banner` pixels (none when 0; one of any width when negative). The
// key-controls overlay lies exactly on it, whatever the screen's scale (both
// are placed in the window system's pixels).
bool fillsTheGameArea(const Player& p, const Geometry& g, int banner)
{
    const QRect picture = pictureOf(p);
    const Gaps gap = gapsOf(picture, g);
    const bool bars = gap.top >= 33 && gap.top <= 36 && gap.bottom >= 1 && gap.bottom <= 3 && gap.right >= 33
        && gap.right <= 37;
    const bool column = banner < 0 ? gap.left > 60 : std::abs(gap.left - std::max(banner, 1)) <= 2;
    return bars && column && std::abs(picture.width() - picture.height() * kAspect) <= 2
        && overlayOf(p) == picture;
}

// The local cloud of tools/run.sh (platform/cloudfixture/startup) for the
// test's player: its banner column for every game, here the simulated
// guest's Neon Racer, which the player opens at its first Ready. Without the
// game's requirement prompt and its onboarding, which would cover it.
class BannerCloud {
public:
    BannerCloud()
    {
        const std::string dir = std::string(KBO_SOURCE_DIR) + "/platform/cloudfixture/startup";
        EXPECT_EQ(cloud.loadFolder(dir), 0);
        cloud.setReply("/grm/files", CloudReply::of("{}", 404));
        boost::json::object data
            = boost::json::parse(plrTestReadFile(dir + "/boot-time-data.json")).as_object();
        data.erase("game_onboardings");
        std::string body = boost::json::serialize(data);
        for (const auto& [key, value] :
            { std::pair<std::string, std::string> { "{{base}}", cloud.httpsBase() },
                { "{{httpBase}}", cloud.httpBase() } })
            for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + value.size()))
                body.replace(at, key.size(), value);
        cloud.setReply("/qv_suite/get_boot_time_data", CloudReply::of(body));
    }
    std::string conf() const { return "kbo.kestrabox_cloud_url=\"" + cloud.httpsBase() + "\"\n"; }
    static std::vector<std::pair<QString, QString>> env()
    {
        return { { "KBO_CLD_TEST_AUTHORITY", QString::fromStdString(CloudFixture::authorityFile()) } };
    }
    static QStringList args() { return { "--cmd", "launchApp", "--package", "com.kestrabox.neonracer" }; }

private:
    CloudFixture cloud;
};

// The banner column beside the game: a window it would push past the
// screen's left edge (the default window nearly fills the test's screen)
// stays on the screen, and the picture fills the game area right of the
// column. Full screen and back, maximised and back (and, with no window
// manager, the controls editor opened and closed): the window comes back
// exactly, the picture filling its game area, the column there again.
void theBannerColumnKeepsTheWindowOnTheScreenAndItsPlace(bool windowManager)
{
    // The local cloud answers on the thread of the test's application.
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const BannerCloud cloud;
    plrTestInstallInstances({ "Pie64" }, cloud.conf());
    Player p(BannerCloud::env(), BannerCloud::args());
    ASSERT_TRUE(p.waitForWindow());
    ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("GmApi - adAndWindowSize") > 0; }));
    const auto shownBeside = [&](const Geometry& g) {
        return g.x >= 0 && g.right() <= KBO_TEST_SCREEN_WIDTH && fillsTheGameArea(p, g, -1);
    };
    const Geometry shown = p.settledAt(shownBeside);
    ASSERT_TRUE(shownBeside(shown)) << shown << " picture " << pictureOf(p).x() << "+"
                                    << pictureOf(p).width();
    const int banner = gapsOf(pictureOf(p), shown).left;

    // A click on the game gives it the keyboard.
    p.click(shown.right() - kAcross - 40, shown.bottom() - 40);
    const Geometry screen { 0, 0, KBO_TEST_SCREEN_WIDTH, KBO_TEST_SCREEN_HEIGHT };
    p.chord({ "F11" });
    EXPECT_EQ(p.settledAt([&](const Geometry& g) { return g == screen; }), screen);
    p.chord({ "F11" });
    EXPECT_EQ(p.settledAt([&](const Geometry& g) { return alike(g, shown); }), shown);
    EXPECT_TRUE(Player::waitUntil([&] { return fillsTheGameArea(p, shown, banner); }))
        << "after full screen, picture at " << pictureOf(p).x() << "+" << pictureOf(p).width();

    p.click(shown.right() - 1 - 4 - 14 - 2 * 36, shown.y + 17); // maximise
    // With no window manager the player gives the window the screen itself,
    // less the bottom row (a hidden taskbar's).
    const Geometry filled { 0, 0, KBO_TEST_SCREEN_WIDTH, KBO_TEST_SCREEN_HEIGHT - 1 };
    const Geometry maximised = p.settledAt([&](const Geometry& g) {
        return windowManager ? g.x == 0 && g.y == 0 && g.height > shown.height : g == filled;
    });
    if (!windowManager) {
        EXPECT_EQ(maximised, filled);
    }
    p.click(maximised.right() - 1 - 4 - 14 - 2 * 36, maximised.y + 17); // restore
    EXPECT_EQ(p.settledAt([&](const Geometry& g) { return alike(g, shown); }), shown);
    EXPECT_TRUE(Player::waitUntil([&] { return fillsTheGameArea(p, shown, banner); }))
        << "after maximise, picture at " << pictureOf(p).x() << "+" << pictureOf(p).width();
    if (windowManager)
        return;

    // The controls editor hides the column while it is open; closed, it
    // gives the window back exactly, the column beside the picture again:
    // also at a place no logical one stands for (12, 37: see
    // FullScreenAndMaximiseFillTheScreenAndComeBackExactly), which the
    // column's move and the editor's restore reach alike. Narrower first,
    // so that all of the window stays on the screen there.
    xdotool(
        { "windowsize", p.window(), std::to_string(shown.width - 200), std::to_string(shown.height - 100) });
    const Geometry smaller = p.settledAt(
        [&](const Geometry& g) { return g.width < shown.width - 100 && fillsTheGameArea(p, g, -1); });
    ASSERT_LT(smaller.width, shown.width - 100) << smaller;
    xdotool({ "windowmove", p.window(), "12", "37" });
    const Geometry moved = p.settledAt(
        [&](const Geometry& g) { return g.x == 12 && g.y == 37 && fillsTheGameArea(p, g, -1); });
    ASSERT_EQ(moved.x, 12) << moved;
    const int column = gapsOf(pictureOf(p), moved).left;
    p.click(moved.right() - kAcross - 40, moved.bottom() - 40);
    const int fits = p.logCount("Window: fitted to the picture");
    p.chord({ "ctrl", "shift", "a" }); // the controls editor
    std::string editor;
    ASSERT_TRUE(Player::waitUntil([&] {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--name", "Keymap Editor" }, &out);
        std::istringstream(out) >> editor;
        return !editor.empty();
    }));
    // The window the editor gives holds the picture without the column: the
    // fit the column's hide asked for finds nothing to change under it.
    expectHoldsPicture(Player::settledOf(p.window()));
    EXPECT_EQ(p.logCount("Window: fitted to the picture"), fits);
    ASSERT_TRUE(Player::waitUntil([&] { return keyboardOn(editor); })) << "the editor never had the keyboard";
    p.chord({ "Escape" });
    EXPECT_EQ(p.settledAt([&](const Geometry& g) { return g == moved; }), moved);
    EXPECT_TRUE(Player::waitUntil([&] { return fillsTheGameArea(p, moved, column); }))
        << "after the controls editor, picture " << pictureOf(p).x() << "," << pictureOf(p).y() << " "
        << pictureOf(p).width() << "x" << pictureOf(p).height() << ", overlay " << overlayOf(p).x() << ","
        << overlayOf(p).y() << " " << overlayOf(p).width() << "x" << overlayOf(p).height() << " in "
        << p.geometry() << ", column " << column;
}

TEST_F(PlrWindow, TheBannerColumnKeepsTheWindowOnTheScreenAndItsPlace)
{
    theBannerColumnKeepsTheWindowOnTheScreenAndItsPlace(true);
}

TEST_F(PlrWindowNoWindowManager, TheBannerColumnKeepsTheWindowOnTheScreenAndItsPlace)
{
    theBannerColumnKeepsTheWindowOnTheScreenAndItsPlace(false);
}

// A window placed at start-up from its saved height holds the picture that
// height gives, in the screen's own pixels: touching the border and the
// bars, as wide as its height gives, neither narrowed nor beside a black
// band. At the test screen's scale the logical width alone misses it by one
// or two pixels at these heights (691 is the 720 of the 1280 x 720 picture).
TEST_F(PlrWindowNoWindowManager, ASavedHeightComesBackHoldingThePictureItGives)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    // The border's and the bars' 1, 33, 33 and 1 logical pixels at the
    // player's scale of 1.042 on the test screen, as the render area rounds
    // them (its near edges down, its far edges up).
    const Gaps bars { 1, 34, 35, 2 };
    for (const int saved : { 691, 308, 317 }) {
        SCOPED_TRACE(saved);
        plrTestInstallInstances({ "Pie64" },
            "kbo.instance.Pie64.gl_win_x=\"300\"\nkbo.instance.Pie64.gl_win_y=\"200\"\n"
            "kbo.instance.Pie64.gl_win_height=\""
                + std::to_string(saved) + "\"\n");
        Player p;
        ASSERT_TRUE(p.waitForWindow());
        ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
        const Geometry g = p.settled({});
        QRect picture;
        Gaps gap;
        const bool placed = Player::waitUntil([&] {
            picture = pictureOf(p);
            gap = gapsOf(picture, g);
            return !picture.isEmpty() && gap.top == bars.top;
        });
        EXPECT_TRUE(placed) << "no picture under the top bar";
        const int availH = g.height - bars.top - bars.bottom;
        EXPECT_EQ(picture.height(), std::abs(availH - 720) <= 1 ? 720 : availH) << g;
        EXPECT_EQ(
            picture.width(), static_cast<int>(static_cast<float>(picture.height()) * (1280.0f / 720.0f)));
        EXPECT_EQ(gap.left, bars.left) << g;
        EXPECT_EQ(gap.right, bars.right) << g;
        EXPECT_EQ(gap.bottom, bars.bottom) << g;
        p.process().terminate();
        EXPECT_EQ(p.exitCode(), 0);
    }
}

// A start from a saved place beside the banner column saves that place
// again: the column shows after the start-up placement and widens the
// window to its left, and the picture's left edge, which is what is saved,
// stays where it was put. Two starts, the second from what the first saved;
// a height at which window and column fit on the test's screen, and a y
// whose top bar, scaled on its own at the screen's 1.042, lands a pixel
// off the place that y gives.
TEST_F(PlrWindowNoWindowManager, AStartFromASavedPlaceBesideTheBannerColumnSavesThatPlace)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const BannerCloud cloud;
    const std::string place = "gl_win_x:213 gl_win_y:158 gl_win_height:400";
    std::string saved = place;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        int x = 0, y = 0, height = 0;
        ASSERT_EQ(std::sscanf(saved.c_str(), "gl_win_x:%d gl_win_y:%d gl_win_height:%d", &x, &y, &height), 3)
            << saved;
        plrTestInstallInstances({ "Pie64" },
            cloud.conf() + "kbo.instance.Pie64.gl_win_x=\"" + std::to_string(x)
                + "\"\nkbo.instance.Pie64.gl_win_y=\"" + std::to_string(y)
                + "\"\nkbo.instance.Pie64.gl_win_height=\"" + std::to_string(height) + "\"\n");
        Player p(BannerCloud::env(), BannerCloud::args());
        ASSERT_TRUE(p.waitForWindow());
        ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("GmApi - adAndWindowSize") > 0; }));
        const Geometry shown = p.settledAt([&](const Geometry& g) { return fillsTheGameArea(p, g, -1); });
        ASSERT_TRUE(fillsTheGameArea(p, shown, -1)) << shown;
        p.process().terminate();
        EXPECT_EQ(p.exitCode(), 0);
        saved.clear();
        for (const std::string& line : p.logLines())
            if (const size_t at = line.find("gl_win_x:");
                line.find("GEOMETRY_SAVED") != std::string::npos && at != std::string::npos)
                saved = line.substr(at);
        EXPECT_EQ(saved, place) << "window " << shown;
        if (saved.empty())
            return;
    }
}

// The mini player (the top bar's button): its height of 280 physical
// pixels in the screen's lower-right corner, and its width of 440 without a
// banner column (the window's minimum, every bar button, is wider), less
// what holding the picture takes; beside a banner column the width that
// holds the picture. The picture fills the game area at once: no black band
// beside it, no later fit moving the window or a fit of it to the screen
// (a W line). With a window manager or none alike.
void theMiniPlayerTakesItsCornerAndHoldsThePicture()
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    const BannerCloud cloud;
    for (const bool banner : { false, true }) {
        SCOPED_TRACE(banner ? "a banner column" : "no banner");
        plrTestInstallInstances({ "Pie64" }, banner ? cloud.conf() : "");
        Player p(banner ? BannerCloud::env() : std::vector<std::pair<QString, QString>> {},
            banner ? BannerCloud::args() : QStringList {});
        ASSERT_TRUE(p.waitForWindow());
        ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
        if (banner) {
            ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("GmApi - adAndWindowSize") > 0; }));
        }
        const Geometry shown = p.settledAt([&](const Geometry& g) {
            const Gaps gap = gapsOf(pictureOf(p), g);
            return gap.right >= 33 && (!banner || gap.left > 60);
        });
        const int before = p.logCount("Mini player: ");
        const int fits = p.logCount("Window: fitted to the picture"),
                  screenFits = p.logCount("plrSetMainWindowGeometry: ");
        p.click(shown.right() - 183 - 3 * 36, shown.y + 17);
        ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("Mini player: ") > before; }));
        const Geometry mini = p.settledAt([&](const Geometry& g) { return g.width < shown.width / 2; });
        EXPECT_NEAR(mini.right(), KBO_TEST_SCREEN_WIDTH, 1) << mini;
        EXPECT_NEAR(mini.bottom(), KBO_TEST_SCREEN_HEIGHT, 1) << mini;
        EXPECT_NEAR(mini.height, 280, 3) << mini;
        if (!banner) {
            // 440 physical pixels, at most a few less to hold the picture.
            EXPECT_LE(mini.width, 440) << mini;
            EXPECT_GE(mini.width, 432) << mini;
        }
        QRect picture;
        EXPECT_TRUE(Player::waitUntil([&] {
            picture = pictureOf(p);
            const Gaps gap = gapsOf(picture, mini);
            return gap.top >= 33 && gap.top <= 36 && gap.bottom >= 1 && gap.bottom <= 3 && gap.right >= 1
                && gap.right <= 3 && (banner ? gap.left > 60 : gap.left <= 2);
        })) << "picture "
            << picture.x() << "," << picture.y() << " " << picture.width() << "x" << picture.height()
            << " in " << mini;
        EXPECT_EQ(p.geometry(), mini);
        EXPECT_EQ(p.logCount("Window: fitted to the picture"), fits);
        EXPECT_EQ(p.logCount("plrSetMainWindowGeometry: "), screenFits);
        p.process().terminate();
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST_F(PlrWindow, TheMiniPlayerTakesItsCornerAndHoldsThePicture)
{
    theMiniPlayerTakesItsCornerAndHoldsThePicture();
}

TEST_F(PlrWindowNoWindowManager, TheMiniPlayerTakesItsCornerAndHoldsThePicture)
{
    theMiniPlayerTakesItsCornerAndHoldsThePicture();
}

// The window manager's own resize (a configure request it grants), after an
// edge drag: the player keeps the size, and the picture and the key-controls
// overlay fill the game area; in a game area of another shape the picture
// fits into it, centred.
TEST_F(PlrWindow, AWindowManagersResizeKeepsThePictureInTheGameArea)
{
    writeHomeScheme(25, 65);
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    ASSERT_TRUE(Player::waitUntil([&] { return p.logCount("[Ready]") > 0; }));
    const Geometry start = p.settled({});
    p.drag(start.right() - 2, start.bottom() - 2, start.right() - 202, start.bottom() - 102);

    const auto sizeTo = [&](int width, int height) {
        kboTestRun({ "xdotool", "windowsize", p.window(), std::to_string(width), std::to_string(height) });
        return p.settledAt([&](const Geometry& g) { return g.width == width && g.height == height; });
    };
    // A game area of about 1120 x 630.
    const Geometry exact = sizeTo(1120 + kAcross, 630 + kDown);
    ASSERT_EQ(exact.width, 1120 + kAcross);
    QRect picture;
    EXPECT_TRUE(Player::waitUntil([&] {
        picture = pictureOf(p);
        return fillsTheGameArea(p, exact, 0);
    })) << "picture "
        << picture.x() << "," << picture.y() << " " << picture.width() << "x" << picture.height() << " in "
        << exact << ", overlay " << overlayOf(p).x() << "," << overlayOf(p).y() << " " << overlayOf(p).width()
        << "x" << overlayOf(p).height();
    const Gaps bars = gapsOf(picture, exact);

    // As wide, and 164 lower: the picture as high as the area, centred.
    const Geometry low = sizeTo(exact.width, exact.height - 164);
    ASSERT_EQ(low.height, exact.height - 164);
    const int height = low.height - bars.top - bars.bottom;
    EXPECT_TRUE(Player::waitUntil([&] {
        picture = pictureOf(p);
        const Gaps gap = gapsOf(picture, low);
        return picture.height() == height && std::abs(picture.width() - height * kAspect) <= 2
            && gap.top == bars.top && std::abs((gap.left - bars.left) - (gap.right - bars.right)) <= 2
            && gap.left > 100;
    })) << "picture "
        << picture.x() << "," << picture.y() << " " << picture.width() << "x" << picture.height() << " in "
        << low;
}

} // namespace

} // namespace PlrWindow_test
