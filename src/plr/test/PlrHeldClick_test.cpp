// The bars' buttons of the player's main window under presses as a hand
// makes them: pointer over the button, press, hold 50, 150 or 300 ms,
// release. Each press runs the button's command every time, with no window
// manager and under one (openbox), also the first press after a pop-up or
// a window closed, and the game's render window has the keyboard again
// once the presses are over; the game keeps its cursor whatever the
// pointer crossed. A real QV-Player on the test's Xvfb, driven with
// xdotool; the effects are read from the X server, the guest's input log
// and the player's log.
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboXvfb.h"

#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHeldClick_test {

namespace {

constexpr int kWaitMs = 30000; // never reached unless something is wrong
constexpr int kHoldsMs[] = { 50, 150, 300 };

using Geometry = PlrTestGeometry;

std::string xdotool(const std::vector<std::string>& args) { return plrTestXdotool(args, true); }

bool waitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Geometry geometryOf(const std::string& window) { return plrTestWindowGeometry(window); }

// Keys (one of xdotool's, "ctrl+shift+8") held for ms milliseconds as a
// hand holds them, in one xdotool run: a release sent by a run of its own,
// which a loaded machine starts a second late, comes after the X server's
// repeat delay, and every repeat is one more press (a shortcut runs again,
// a key reaches the window that has the keyboard by then).
void holdKeys(const std::string& keys, int ms)
{
    xdotool({ "keydown", keys, "sleep", std::to_string(ms / 1000.0), "keyup", keys });
}

// A press held for ms milliseconds at (x, y) of the screen, the pointer
// brought there first as a hand brings it.
void holdAt(int x, int y, int ms)
{
    xdotool({ "mousemove", std::to_string(x), std::to_string(y) });
    xdotool({ "mousedown", "1" });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    xdotool({ "mouseup", "1" });
}

class Player : public PlrTestPlayer {
public:
    explicit Player(const std::filesystem::path& guestInputLog)
        : PlrTestPlayer(options(guestInputLog))
    {
    }

    // The player's visible windows, the largest first.
    std::vector<std::pair<std::string, Geometry>> windows() const
    {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", pidText() }, &out);
        std::istringstream in(out);
        std::vector<std::pair<std::string, Geometry>> all;
        for (std::string w; in >> w;)
            all.emplace_back(w, geometryOf(w));
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return static_cast<long>(a.second.width) * a.second.height
                > static_cast<long>(b.second.width) * b.second.height;
        });
        return all;
    }

    // The main window once the guest shows its screen (the render window
    // then takes the keyboard focus whenever the main window gets it), and
    // its geometry has settled.
    bool waitForReady()
    {
        if (!waitUntil([&] { return count("[Ready]") > 0; }))
            return false;
        if (!waitUntil([&] {
                const auto all = windows();
                mWindow = all.empty() ? std::string() : all.front().first;
                return !mWindow.empty();
            }))
            return false;
        Geometry last;
        return waitUntil([&] {
            const Geometry now = geometry();
            const bool same = now == last && now.width > 0;
            last = now;
            return same;
        });
    }

    Geometry geometry() const { return geometryOf(mWindow); }
    const std::string& window() const { return mWindow; }

    // Lines of this player's log holding text.
    int count(const std::string& text) const { return logCount(text); }

    // The player's visible window titled title, empty when there is none.
    // A search also comes back empty when another window goes away while
    // xdotool walks the tree (an X error ends it), so "none" is the answer
    // of three searches in a row.
    std::string shown(const std::string& title) const
    {
        std::string out;
        for (int attempt = 0; attempt < 3 && out.empty(); ++attempt)
            kboTestRun({ "xdotool", "search", "--all", "--onlyvisible", "--pid", pidText(), "--name",
                           "^" + title + "$" },
                &out);
        return out.substr(0, out.find('\n'));
    }
    bool shows(const std::string& title) const { return !shown(title).empty(); }

private:
    static Options options(const std::filesystem::path& guestInputLog)
    {
        Options o;
        o.platform = QStringLiteral("xcb");
        o.env = [guestInputLog](QProcessEnvironment& e) {
            e.insert("KBO_TEST_GUEST_INPUT_LOG", QString::fromStdString(guestInputLog.string()));
        };
        return o;
    }

    std::string mWindow;
};

// The vertical centres of the icons the X server shows in the side bar's
// column of a window at g, top to bottom: the light pixels' rows, a gap of
// fewer than 10 rows (inside one icon) joined.
std::vector<int> sideBarIcons(const Geometry& g)
{
    const int top = g.y + 1 + 32 + 1;
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, g.right() - 1 - 26, top, 20, g.height - 32 - 3)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y) {
        bool light = false;
        for (int x = 0; x < image.width() && !light; ++x) {
            const QRgb c = image.pixel(x, y);
            light = qRed(c) + qGreen(c) + qBlue(c) > 450;
        }
        if (!light)
            continue;
        if (!runs.empty() && y - runs.back().second < 10)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    std::vector<int> centres;
    for (const auto& [first, last] : runs)
        centres.push_back(top + (first + last) / 2);
    return centres;
}

// Where the bars' buttons are, from the window's geometry. The top bar's
// buttons from the right, 28 wide and 8 apart, 4 from the border: close,
// full screen, maximise, minimise; a separator; the side bar's toggle, the
// menu, the pin, the mini player and the cursor lock. The side bar's
// buttons where their icons show.
struct Bars {
    explicit Bars(const Geometry& geometry)
        : g(geometry)
        , icons(sideBarIcons(geometry))
    {
    }
    Geometry g;
    std::vector<int> icons;
    int topY() const { return g.y + 1 + 16; }
    int close() const { return g.right() - 1 - 4 - 14; }
    int fullScreen() const { return close() - 36; }
    int maximise() const { return close() - 2 * 36; }
    int minimise() const { return close() - 3 * 36; }
    int sideBarToggle() const { return g.right() - 183; }
    int menu() const { return sideBarToggle() - 36; }
    int pin() const { return sideBarToggle() - 2 * 36; }
    int miniPlayer() const { return sideBarToggle() - 3 * 36; }
    int sideX() const { return g.right() - 1 - 16; }
    int sideY(int index) const { return index < static_cast<int>(icons.size()) ? icons[index] : -1; }
    int settingsY() const { return icons.empty() ? -1 : icons.back(); }
};

// The side bar's buttons in their order (the ones the player shows on the
// test's screen: the last ones, the memory trim among them, scroll out of
// sight). The moments switch after the recording's button counts as one.
enum SideButton {
    kRotate = 1,
    kGameOrientation = 2,
    kBack = 3,
    kHome = 4,
    kRecentApps = 5,
    kVolumeUp = 6,
    kVolumeDown = 7,
    kScreenshot = 8,
    kMediaGallery = 11,
    kShake = 13,
    kGameControls = 14,
    kMacro = 15,
    kOverlayOpacity = 16,
};
constexpr size_t kSideBarIcons = 18; // whole ones, with the settings' button at the bottom

// The bars of the window as the X server shows them once two looks in a
// row agree on the window's geometry and the icons (a bar shown again draws
// a moment after the window has its size; a window manager may still move a
// window that has its size), with at least `icons` icons in the side bar.
Bars settledBars(const Player& p, size_t icons)
{
    std::vector<int> last;
    Geometry g, lastGeometry;
    waitUntil([&] {
        g = p.geometry();
        const std::vector<int> now = sideBarIcons(g);
        const bool same = now == last && g == lastGeometry && now.size() >= icons;
        last = now;
        lastGeometry = g;
        return same;
    });
    return Bars(g);
}

// Whether the window's _NET_WM_STATE holds the state named (the window
// manager keeps it).
bool hasNetWmState(const std::string& window, const char* state)
{
    static xcb_connection_t* const c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return false;
    const auto atom = [](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t wanted = atom(state);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c,
        xcb_get_property(
            c, 0, static_cast<xcb_window_t>(std::stoul(window)), atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
        nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        found = std::find(atoms, atoms + xcb_get_property_value_length(r) / 4, wanted)
            != atoms + xcb_get_property_value_length(r) / 4;
    }
    std::free(r);
    return found;
}

// The key records of the guest's input log ("MS key CODE HEX" lines).
int guestKeyCount(const std::filesystem::path& log, int code)
{
    std::istringstream in(plrTestReadFile(log));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string ms, kind;
        int value = 0;
        if (fields >> ms >> kind >> value && kind == "key" && value == code)
            ++n;
    }
    return n;
}

// The cursor the X server shows now: its size and hot spot ("32x32@0,0"),
// empty when it cannot be read.
std::string shownCursor()
{
    static xcb_connection_t* const c = [] {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        std::free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
        return conn;
    }();
    xcb_xfixes_get_cursor_image_reply_t* r
        = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r)
        return {};
    std::ostringstream out;
    out << r->width << "x" << r->height << "@" << r->xhot << "," << r->yhot;
    std::free(r);
    return out.str();
}

// The test's display, with a window manager when wm, and its instance.
void heldClickSetUp(bool wm)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    // The test reads the bars' pixels from the X server.
    ASSERT_NE(kboTestGuiApp(), nullptr);
    if (wm) {
        ASSERT_TRUE(kboTestWindowManager());
    }
    plrTestInstallInstances({ "Pie64" });
}

class PlrHeldClick : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(heldClickSetUp(GetParam())); }
};

// With and without a window manager, and a hold each, the top bar's and
// the side bar's buttons apart: every hold in one player, or both bars in
// one, took longer than a test may on a loaded machine.
class PlrHeldBarPress : public ::testing::TestWithParam<std::tuple<bool, int>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(heldClickSetUp(wm)); }

    // A held press on the button, then the command's line in the log: one
    // more each time.
    void press(const Player& p, int x, int y, const std::string& name) const
    {
        const std::string line = name + " clicked";
        const int before = p.count(line);
        holdAt(x, y, ms);
        EXPECT_TRUE(waitUntil([&] { return p.count(line) == before + 1; }))
            << name << " held " << ms << " ms";
    }
    // A pop-up's button opens its pop-up and closes it again; a press on
    // another button right after lands too.
    void toggles(const Player& p, int x, int y, const std::string& name, const std::string& title) const
    {
        press(p, x, y, name);
        EXPECT_TRUE(waitUntil([&] { return p.shows(title); })) << title;
        press(p, x, y, name);
        EXPECT_TRUE(waitUntil([&] { return !p.shows(title); })) << title;
    }
    // The game has the keyboard: A (set-1 code 0x1E) typed reaches the guest.
    void gameGetsKeys() const
    {
        constexpr int kA = 0x1E;
        const int before = guestKeyCount(keys, kA);
        xdotool({ "key", "a" });
        EXPECT_TRUE(waitUntil([&] { return guestKeyCount(keys, kA) > before; }))
            << "the game has no keyboard";
    }
    // The close button, held, ends the player; the bars laid out at all the
    // sizes they had without a binding loop.
    void closeWithItsButton(Player& p, const Geometry& g) const
    {
        holdAt(Bars(g).close(), Bars(g).topY(), ms);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.count("Binding loop"), 0);
    }

    const bool wm = std::get<0>(GetParam());
    const int ms = std::get<1>(GetParam());
    const std::filesystem::path keys = kboTestRoot() / "guest-input.log";
};

TEST_P(PlrHeldBarPress, EveryHeldPressOnATopBarButtonRunsItAndTheGameGetsTheKeysAfter)
{
    Player p(keys);
    ASSERT_TRUE(p.waitForReady());
    ASSERT_EQ(settledBars(p, kSideBarIcons).icons.size(), kSideBarIcons);

    // The side bar goes and comes back: the window narrows and widens.
    const Geometry start = p.geometry();
    press(p, Bars(start).sideBarToggle(), Bars(start).topY(), "Topbar: sidebarToggle");
    EXPECT_TRUE(waitUntil([&] { return p.geometry().width < start.width; })) << p.geometry();
    const Geometry narrow = p.geometry();
    press(p, Bars(narrow).sideBarToggle(), Bars(narrow).topY(), "Topbar: sidebarToggle");
    EXPECT_TRUE(waitUntil([&] { return p.geometry() == start; })) << p.geometry() << " vs " << start;

    const Bars bars = settledBars(p, kSideBarIcons);
    // Pinned on top and back (the window manager shows it).
    for (const bool above : { true, false }) {
        press(p, bars.pin(), bars.topY(), "Topbar: pinToTop");
        if (wm) {
            EXPECT_TRUE(waitUntil([&] { return hasNetWmState(p.window(), "_NET_WM_STATE_ABOVE") == above; }));
        }
    }
    toggles(p, bars.menu(), bars.topY(), "Topbar: menu", "Menu");
    // Maximised and restored (with no window manager the player fills
    // the screen itself).
    press(p, bars.maximise(), bars.topY(), "Topbar: maximize");
    EXPECT_TRUE(waitUntil([&] { return p.geometry().x == 0 && p.geometry().width > start.width; }))
        << p.geometry();
    const Bars maximised = settledBars(p, kSideBarIcons);
    press(p, maximised.maximise(), maximised.topY(), "Topbar: maximize");
    EXPECT_TRUE(waitUntil([&] { return p.geometry() == start; })) << p.geometry() << " vs " << start;
    // Minimised; the window manager brings it back.
    if (wm) {
        press(p, bars.minimise(), bars.topY(), "Topbar: minimize");
        EXPECT_TRUE(waitUntil([&] { return hasNetWmState(p.window(), "_NET_WM_STATE_HIDDEN"); }));
        xdotool({ "windowactivate", "--sync", p.window() });
        EXPECT_TRUE(waitUntil([&] { return !hasNetWmState(p.window(), "_NET_WM_STATE_HIDDEN"); }));
    }
    // Full screen, left with its key.
    press(p, bars.fullScreen(), bars.topY(), "Topbar: fullscreen");
    EXPECT_TRUE(waitUntil([&] { return p.geometry().width == KBO_TEST_SCREEN_WIDTH; })) << p.geometry();
    xdotool({ "key", "F11" });
    EXPECT_TRUE(waitUntil([&] { return p.geometry() == start; })) << p.geometry() << " vs " << start;

    // After the window manager's round trips the game has the keyboard.
    gameGetsKeys();
    closeWithItsButton(p, settledBars(p, kSideBarIcons).g);
}

TEST_P(PlrHeldBarPress, EveryHeldPressOnASideBarButtonRunsItAndTheGameGetsTheKeysAfter)
{
    Player p(keys);
    ASSERT_TRUE(p.waitForReady());
    {
        const Bars back = settledBars(p, kSideBarIcons);
        ASSERT_EQ(back.icons.size(), kSideBarIcons);

        // The Android keys, the volume and the shake.
        for (const auto& [index, name] :
            std::vector<std::pair<int, std::string>> { { kBack, "sidebarBack" }, { kHome, "sidebarHome" },
                { kRecentApps, "sidebarRecentApps" }, { kVolumeUp, "sidebarVolumeUp" },
                { kVolumeDown, "sidebarVolumeDown" }, { kShake, "sidebarShake" } })
            press(p, back.sideX(), back.sideY(index), "Sidebar: " + name);

        // The pop-ups' buttons open and close their pop-ups.
        for (const auto& [index, name, title] : std::vector<std::tuple<int, std::string, std::string>> {
                 { kGameOrientation, "sidebarGameOrientation", "Game orientation" },
                 { kGameControls, "sidebarGameControls", "Game controls" },
                 { kOverlayOpacity, "sidebarOverlayOpacity", "Controls opacity" } })
            toggles(p, back.sideX(), back.sideY(index), "Sidebar: " + name, title);

        // After all those presses the game has the keyboard again.
        gameGetsKeys();

        // The settings window opens; its close button closes it.
        press(p, back.sideX(), back.settingsY(), "Sidebar: sidebarSettings");
        // Its id and geometry are read together, again until both are
        // there: a search fails when another window of the player goes away
        // while xdotool walks the tree, and a toast or tool-tip may.
        Geometry settings;
        ASSERT_TRUE(waitUntil([&] {
            const std::string id = p.shown("Settings");
            if (id.empty())
                return false;
            settings = plrTestWindowGeometry(id, true);
            return settings.width > 0 && settings.height > 0;
        }));
        holdAt(settings.right() - 52, settings.y + 47, ms);
        EXPECT_TRUE(waitUntil([&] { return !p.shows("Settings"); }));
        // The keyboard comes back to the game, also with no window manager
        // to pick a window for it.
        gameGetsKeys();
    }

    // The rotation turns the window and back.
    {
        const Bars bars = settledBars(p, kSideBarIcons);
        press(p, bars.sideX(), bars.sideY(kRotate), "Sidebar: sidebarRotate");
        // The turned window's side bar is elsewhere: wait for it to settle.
        Geometry last;
        waitUntil([&] {
            const Geometry now = p.geometry();
            const bool same = now == last && !(now == bars.g);
            last = now;
            return same;
        });
        const Bars turned = settledBars(p, 2);
        press(p, turned.sideX(), turned.sideY(kRotate), "Sidebar: sidebarRotate");
        EXPECT_TRUE(waitUntil([&] { return p.geometry().width == bars.g.width; })) << p.geometry();
    }

    // The mini player: a small window in the screen's corner.
    const Geometry before = p.geometry();
    press(p, Bars(before).miniPlayer(), Bars(before).topY(), "Topbar: miniPlayer");
    EXPECT_TRUE(waitUntil([&] { return p.geometry().width < before.width / 2; })) << p.geometry();
    Geometry mini;
    waitUntil([&] {
        const Geometry now = p.geometry();
        const bool same = now == mini;
        mini = now;
        return same;
    });
    gameGetsKeys();
    closeWithItsButton(p, mini);
}

// The keyboard focus moves while a press on a bar button is held: the
// render window's activation asked by the main window a moment before the
// press, or another window's, that a busy player takes only after the
// press. The release still clicks the button. The player is stopped while
// the X server queues the four events, so it takes them in that order
// whatever the machine's load.
TEST_P(PlrHeldClick, APressHeldWhileTheFocusMovesAwayStillClicks)
{
    Player p(kboTestRoot() / "guest-input.log");
    ASSERT_TRUE(p.waitForReady());
    const Bars bars = settledBars(p, kSideBarIcons);
    std::string render; // the game's window: the player's second largest
    ASSERT_TRUE(waitUntil([&] {
        const auto all = p.windows();
        render = all.size() > 1 ? all[1].first : std::string();
        return !render.empty();
    }));
    const std::string line = "Sidebar: sidebarHome clicked";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = p.count(line);
        xdotool({ "mousemove", std::to_string(bars.sideX()), std::to_string(bars.sideY(kHome)) });
        ::kill(p.pid(), SIGSTOP);
        xdotool({ "windowfocus", p.window() });
        xdotool({ "mousedown", "1" });
        xdotool({ "windowfocus", render });
        xdotool({ "mouseup", "1" });
        ::kill(p.pid(), SIGCONT);
        EXPECT_TRUE(waitUntil([&] { return p.count(line) == before + 1; }));
    }
}

// Over the game the pointer is the product's arrow, also after it crossed
// the window's resize edge (the game's own border strip and the side's)
// or a bar's button, which show cursors of their own.
TEST_P(PlrHeldClick, TheGameKeepsItsCursorWhateverThePointerCrossed)
{
    Player p(kboTestRoot() / "guest-input.log");
    ASSERT_TRUE(p.waitForReady());
    const Bars bars = settledBars(p, kSideBarIcons);
    const QImage arrow(
        QString::fromStdString((kboTestRoot() / "data/Client/Assets/Mouse_cursor.png").string()));
    ASSERT_FALSE(arrow.isNull());
    const std::string product = std::to_string(arrow.width()) + "x" + std::to_string(arrow.height()) + "@0,0";
    const int gameX = bars.g.x + bars.g.width / 2, gameY = bars.g.y + bars.g.height / 2;
    // The pointer goes there; the cursor shown there is, or is not, the product's.
    const auto over = [&](int x, int y, bool isProducts, const std::string& where) {
        xdotool({ "mousemove", std::to_string(x), std::to_string(y) });
        EXPECT_TRUE(waitUntil([&] { return (shownCursor() == product) == isProducts; }))
            << where << ": " << shownCursor();
    };
    over(gameX, gameY, true, "the game");
    for (const auto& [x, y, where] : std::vector<std::tuple<int, int, std::string>> {
             { bars.g.x + 1, gameY, "the left edge" }, { bars.g.right() - 2, gameY, "the right edge" },
             { bars.close(), bars.topY(), "the close button" },
             { bars.sideX(), bars.sideY(kHome), "the home button" } }) {
        over(x, y, false, where);
        over(gameX, gameY, true, "the game after " + where);
    }
}

constexpr int kA = 0x1E; // set-1 codes

// A (typed) reaches the guest: its release comes into the guest's log.
bool gameTakesA(const std::filesystem::path& log)
{
    const int released = guestKeyCount(log, kA | 0x80);
    xdotool({ "key", "a" });
    return waitUntil([&] { return guestKeyCount(log, kA | 0x80) > released; });
}

// The bounding box, on the screen, of the link-blue pixels inside the
// rectangle: a text link's place; empty when none shows.
QRect linkIn(const QRect& area)
{
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (const QRgb c = shot.pixel(x, y); qBlue(c) > 200 && qRed(c) < 120 && qGreen(c) > 100)
                box |= QRect(area.x() + x, area.y() + y, 1, 1);
    return box;
}

// The Multi-instance manager starts from its shortcut (Ctrl+Shift+8, held
// as a hand holds it) and from the Sync operations window's link (the
// window opened with Ctrl+Shift+9); each start is said in the log and the
// install folder's stand-in records it.
TEST_P(PlrHeldClick, TheMultiInstanceManagerStartsFromItsShortcutAndTheSyncWindowsLink)
{
    const std::filesystem::path log = kboTestRoot() / "guest-input.log";
    Player p(log);
    ASSERT_TRUE(p.waitForReady());
    const Bars bars = settledBars(p, kSideBarIcons);
    const std::string started = "The Multi-instance manager was started";
    // The stand-in's record of earlier players of this test process.
    const size_t before = plrTestAwaitToolCalls("QV-MultiInstanceManager", 0).size();
    // A click on the game gives the player the keyboard: the shortcut
    // goes once the game takes keys (a busy window manager hands the focus
    // over late, and keys typed before it reach no window of the player).
    holdAt(bars.g.x + bars.g.width / 2, bars.g.bottom() - 60, 50);
    ASSERT_TRUE(gameTakesA(log)) << "the game has no keyboard";
    holdKeys("ctrl+shift+8", 150);
    EXPECT_EQ(plrTestAwaitToolCalls("QV-MultiInstanceManager", before + 1).size(), before + 1);
    EXPECT_TRUE(waitUntil([&] { return p.count(started) == 1; }));

    holdKeys("ctrl+shift+9", 150);
    Geometry sync;
    ASSERT_TRUE(waitUntil([&] {
        const std::string id = p.shown("Sync operations");
        sync = id.empty() ? Geometry() : plrTestWindowGeometry(id, true);
        return sync.width > 0;
    }));
    QRect link;
    ASSERT_TRUE(waitUntil([&] {
        link = linkIn(QRect(sync.x, sync.y, sync.width, sync.height));
        return link.width() > 40;
    })) << "no link in the Sync operations window at "
        << sync;
    holdAt(link.center().x(), link.center().y(), 150);
    EXPECT_EQ(plrTestAwaitToolCalls("QV-MultiInstanceManager", before + 2).size(), before + 2);
    EXPECT_TRUE(waitUntil([&] { return p.count(started) == 2; }));
}

// The key records of the guest's input log, in order.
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

// Esc, held as a hand holds it, closes the pop-up or window of the player
// that shows: the side bar's pop-ups, the settings window and the media gallery. The key is the player's,
// also while the game still has the keyboard: neither its press nor its release (which comes once the game
// has the keyboard again) reaches the game, whose next key does.
TEST_P(PlrHeldClick, EscClosesThePlayersPopUpsAndWindowsAndNeverReachesTheGame)
{
    const std::filesystem::path log = kboTestRoot() / "guest-input.log";
    Player p(log);
    ASSERT_TRUE(p.waitForReady());
    const Bars bars = settledBars(p, kSideBarIcons);
    // A click on the game gives it the keyboard.
    holdAt(bars.g.x + bars.g.width / 2, bars.g.bottom() - 60, 50);
    ASSERT_TRUE(gameTakesA(log)) << "the game has no keyboard";
    const size_t before = guestKeys(log).size();
    const auto escapeCloses = [&](int x, int y, const std::string& title, int holdMs) {
        SCOPED_TRACE(title + ", Esc held " + std::to_string(holdMs) + " ms");
        holdAt(x, y, 50);
        ASSERT_TRUE(waitUntil([&] { return p.shows(title); }));
        // A hand presses as soon as the pop-up shows, while the game may
        // still have the keyboard: the focus comes to the pop-up a moment
        // later (without a window manager by the server, under one by the
        // pop-up's grab).
        holdKeys("Escape", holdMs);
        EXPECT_TRUE(waitUntil([&] { return !p.shows(title); }));
    };
    for (const int holdMs : { 10, 300 }) {
        for (const auto& [index, title] :
            std::vector<std::pair<int, std::string>> { { kGameOrientation, "Game orientation" },
                { kGameControls, "Game controls" }, { kOverlayOpacity, "Controls opacity" } })
            escapeCloses(bars.sideX(), bars.sideY(index), title, holdMs);
    }
    escapeCloses(bars.sideX(), bars.settingsY(), "Settings", 150);
    escapeCloses(bars.sideX(), bars.sideY(kMediaGallery), "KestraBox Media Gallery", 150);

    // The game's next key comes, and nothing came before it.
    ASSERT_TRUE(gameTakesA(log));
    const std::vector<int> keys = guestKeys(log);
    EXPECT_EQ(std::vector<int>(keys.begin() + static_cast<long>(before), keys.end()),
        (std::vector<int> { kA, kA | 0x80 }));
}

// Whether the side bar of a window at g shows an arrow in the 12 rows from
// top: a grey triangle on the bar's dark ground (its icons are lighter, and
// never there).
bool arrowShows(const Geometry& g, int top)
{
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, g.right() - 1 - 26, top, 20, 12)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) + qGreen(c) + qBlue(c) > 200)
                return true;
        }
    return false;
}

// The side bar's arrows, clicked at one spot as a hand clicks on: while an
// arrow shows, each click scrolls the buttons on; once the last button
// shows the arrow goes, and the clicks that still come there press no
// button (none slides under the arrow).
TEST_P(PlrHeldClick, TheSideBarsArrowsScrollAndNeverPressAButtonUnderThem)
{
    Player p(kboTestRoot() / "guest-input.log");
    ASSERT_TRUE(p.waitForReady());
    const Bars start = settledBars(p, kSideBarIcons);
    const Geometry& g = start.g;
    const int x = start.sideX();
    // The arrows' rooms: above the buttons' view, and between it and the
    // settings' button (32 high).
    const int aboveTop = g.y + 1 + 32 + 1;
    const int belowTop = start.settingsY() - 16 - 12;
    const int buttonClicks = p.count("Sidebar: ");
    // Clicks the arrow at top while it shows, each time until the buttons
    // have moved; then twice more at the spot. How many clicks scrolled.
    const auto scrollWith = [&](int top) {
        std::vector<int> icons = settledBars(p, 10).icons;
        int clicks = 0;
        for (; clicks < 20 && arrowShows(g, top); ++clicks) {
            holdAt(x, top + 6, kHoldsMs[clicks % 3]);
            EXPECT_TRUE(waitUntil([&] { return sideBarIcons(g) != icons; }));
            icons = settledBars(p, 10).icons;
        }
        holdAt(x, top + 6, 60);
        holdAt(x, top + 6, 300);
        return clicks;
    };
    EXPECT_GT(scrollWith(belowTop), 0);
    EXPECT_FALSE(arrowShows(g, belowTop));
    // Back up: the first of these clicks moves the buttons only once the
    // ones before it have been taken.
    EXPECT_GT(scrollWith(aboveTop), 0);
    EXPECT_EQ(settledBars(p, 10).icons, start.icons);
    // And one more down, after the last two clicks above.
    holdAt(x, belowTop + 6, 150);
    EXPECT_TRUE(waitUntil([&] { return sideBarIcons(g) != start.icons; }));
    // Every click went to an arrow, none to a button.
    EXPECT_EQ(p.count("Sidebar: "), buttonClicks);
}

// The player's questions and tool windows answer Esc and Enter as a hand
// expects, with no window manager too (none gives a new window the keyboard
// there): each takes the keyboard as it shows, Esc is its cancel, Enter
// its default button ("Media Gallery", the folder question, takes the
// screenshot; the close question closes the player). No key of them
// reaches the game, whose own next key does.
TEST_P(PlrHeldClick, EscAndEnterAnswerTheQuestionsAndToolWindowsAndNeverReachTheGame)
{
    const std::filesystem::path log = kboTestRoot() / "guest-input.log";
    Player p(log);
    ASSERT_TRUE(p.waitForReady());
    const Bars bars = settledBars(p, kSideBarIcons);
    // A click on the game gives it the keyboard.
    holdAt(bars.g.x + bars.g.width / 2, bars.g.bottom() - 60, 50);
    ASSERT_TRUE(gameTakesA(log)) << "the game has no keyboard";
    const size_t before = guestKeys(log).size();
    // Opens a window (open()) and waits until it has the keyboard; then a
    // key held as a hand holds it; the window goes.
    const auto answer
        = [&](const std::function<void()>& open, const std::string& title, const char* key, int holdMs) {
              SCOPED_TRACE(title + ", " + key);
              open();
              std::string window;
              ASSERT_TRUE(waitUntil([&] {
                  window = p.shown(title);
                  std::string focus = xdotool({ "getwindowfocus" });
                  focus = focus.substr(0, focus.find('\n'));
                  return !window.empty() && focus == window;
              })) << "the keyboard never went to "
                  << title;
              holdKeys(key, holdMs);
              EXPECT_TRUE(waitUntil([&] { return !p.shows(title); }));
          };
    const auto side
        = [&](int index) { return [&bars, index] { holdAt(bars.sideX(), bars.sideY(index), 80); }; };
    // Alt+F4 asks whether to close, with the list of promoted apps when the
    // cloud offers one, else as the plain message dialog.
    const auto altF4 = [] { xdotool({ "key", "alt+F4" }); };
    const std::string closeQuestion = "Close( KestraBox.)?";
    const std::string shot = "gcallTakeScreenshotRpc";
    answer(side(kScreenshot), "Media Gallery", "Escape", 150);
    answer(side(kMacro), "Macro manager", "Escape", 60);
    answer(altF4, closeQuestion, "Escape", 300);
    EXPECT_EQ(p.count(shot), 0);
    answer(side(kScreenshot), "Media Gallery", "Return", 150);
    EXPECT_TRUE(waitUntil([&] { return p.count(shot) == 1; }));

    // The game's next key comes, and nothing came before it.
    ASSERT_TRUE(gameTakesA(log));
    const std::vector<int> keys = guestKeys(log);
    EXPECT_EQ(std::vector<int>(keys.begin() + static_cast<long>(before), keys.end()),
        (std::vector<int> { kA, kA | 0x80 }));

    // Enter on the close question closes the player.
    answer(altF4, closeQuestion, "Return", 150);
    EXPECT_EQ(p.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PlrHeldClick, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Openbox" : "None"); });
INSTANTIATE_TEST_SUITE_P(WindowManager, PlrHeldBarPress,
    ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kHoldsMs)),
    [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
        return std::string(std::get<0>(info.param) ? "Openbox" : "None") + "_"
            + std::to_string(std::get<1>(info.param)) + "ms";
    });

} // namespace

} // namespace PlrHeldClick_test
