// The connection to the X server and the calls that ask it for something:
// raw-input registration, window rectangles, the cursor's confinement,
// display count and position, synthesised mouse input.

#include "xwin/Xwin.h"
#include "xwin/XwinInternal.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
// xcb's XKB header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Guards the three variables below while a connection is opened, adopted, probed or closed. No
// function here takes another of this layer's mutexes while holding it, so code that already holds
// the cursor or hot key mutex may still call xwinServer. Keep that order.
std::mutex gServerMutex;
XwinServer gServer;
// True when xcb_connect here made the connection, so that it may be disconnected here; a
// connection passed to xwinInit stays its owner's.
bool gOwnConnection = false;
// The display name whose connection attempt failed. The same name is not tried again, which spares
// every later call a fresh attempt; a different DISPLAY value is tried.
std::string gFailedDisplay;

// Asks the server to send a held key's repeats as presses with no release
// between them (the keyboard's own way on the system the input code was
// written for: the previous-state bit of such a press marks the repeat).
// Without it X sends a release and a press per repeat, and a held key would
// look released and pressed again. The flag belongs to the connection, so
// it is asked on the one whose events are translated. False when refused.
bool detectableAutoRepeat(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return false;
    // A connection must announce XKB before its requests; Qt's already has,
    // and announcing again changes nothing.
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    constexpr uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The first flag argument is the mask of what to change, the second its new value; the three
    // zeros leave the automatic controls alone. The reply carries the flags now in force, so the
    // bit is tested there and not assumed.
    xcb_xkb_per_client_flags_reply_t* r = xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
    const bool ok = r && (r->value & flag);
    free(r);
    return ok;
}

// Learns the root window and the extensions of gServer.conn.
void probe(bool own)
{
    xcb_connection_t* c = gServer.conn;
    // Takes the root of the first screen in the server's setup data.
    gServer.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    gServer.xiOk = false;
    if (xi && xi->present) {
        gServer.xiOpcode = xi->major_opcode;
        if (own) {
            // A connection announces its XInput version once; Qt's has.
            xcb_input_xi_query_version_reply_t* v
                = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
            // The reply holds the version agreed on, so 2.2 and 3.0 pass while 2.1 fails. A failed
            // query gives null and counts as no support.
            gServer.xiOk = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 2));
            free(v);
        } else {
            // Nothing is asked here: on an adopted connection the presence of the extension is
            // taken as enough.
            gServer.xiOk = true;
        }
    }
    // Barriers need XFixes 5 announced on this connection (Qt announces less).
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    gServer.barriersOk = false;
    if (fixes && fixes->present) {
        xcb_xfixes_query_version_reply_t* v
            = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        gServer.barriersOk = v && v->major_version >= 5;
        free(v);
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    gServer.xtestOk = xtest && xtest->present;
    gServer.repeatDetectable = detectableAutoRepeat(c);
}

// Returns to the state before any connection; the caller holds gServerMutex. An adopted connection
// is merely forgotten, not disconnected. The reset also clears the extension flags, so the next
// probe starts from defaults.
void closeOwn()
{
    if (gOwnConnection && gServer.conn)
        xcb_disconnect(gServer.conn);
    gServer = XwinServer {};
    gOwnConnection = false;
}

// --- window rectangles ---
std::mutex gRectMutex;
// Window id to last known rectangle in root coordinates, right and bottom exclusive. Entries are
// added by xwinGetWindowRect, shifted by xwinNoteWindowOrigin and dropped by xwinForgetWindowRect,
// under gRectMutex.
std::unordered_map<uint32_t, XwinRect> gRects;
// Counts the rectangles forgotten: a reply that a configure event overtook
// while it was on its way (a read on another thread) is not kept.
uint64_t gRectsForgotten = 0;

// --- raw input ---
std::atomic<uint32_t> gRawTarget { 0 };
// Atomic, as is the target, because the translation reads them through xwinRawNoLegacy without a
// lock.
std::atomic<bool> gRawNoLegacy { false };

// --- cursor ---
std::mutex gCursorMutex;
// Starts at 0, which means visible; the cursor is hidden while the count is below zero.
int gDisplayCount = 0;
// gClip means something only while this is true.
bool gClipped = false;
XwinRect gClip;
// The ids of the four edges' barriers, 0 where there is none.
std::array<uint32_t, 4> gBarriers {};

// Deletes the barriers that exist and zeroes their ids, so a second call does nothing. The
// requests are merely queued: the caller flushes, and holds gCursorMutex.
void removeBarriers(xcb_connection_t* c)
{
    for (uint32_t& b : gBarriers) {
        if (b)
            xcb_xfixes_delete_pointer_barrier(c, b);
        b = 0;
    }
}

} // namespace

// Given a connection, drops the present one and adopts the new one without testing it for errors;
// it must outlive its use here. Given null, closes an own connection and opens another from
// DISPLAY. The inner block ends the lock before xwinConnection, which takes the same non-recursive
// mutex and would otherwise deadlock.
bool xwinInit(xcb_connection_t* conn)
{
    {
        std::lock_guard lock(gServerMutex);
        closeOwn();
        if (conn) {
            gServer.conn = conn;
            gServer.shared = true;
            probe(false);
            return true;
        }
    }
    return xwinConnection() != nullptr;
}

// Connects lazily and probes once per connection. The result points to the one static record,
// whose contents change on a reconnect, so fetch it anew for each operation and don't keep conn.
const XwinServer* xwinServer()
{
    std::lock_guard lock(gServerMutex);
    // A broken own connection is closed and replaced within this same call. An adopted one stays
    // in place, since its owner decides its fate.
    if (gServer.conn && xcb_connection_has_error(gServer.conn) && gOwnConnection)
        closeOwn();
    if (!gServer.conn) {
        const char* display = std::getenv("DISPLAY");
        const std::string name = display ? display : "";
        if (name.empty() || name == gFailedDisplay)
            return nullptr;
        xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
        // xcb_connect returns an object even when it fails, never null, so failure is tested this
        // way and the object still has to be released.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            gFailedDisplay = name;
            return nullptr;
        }
        gServer.conn = c;
        gOwnConnection = true;
        gFailedDisplay.clear();
        probe(true);
    }
    return &gServer;
}

xcb_connection_t* xwinConnection()
{
    const XwinServer* s = xwinServer();
    return s ? s->conn : nullptr;
}

bool xwinKeyRepeatDetectable()
{
    const XwinServer* s = xwinServer();
    return s && s->repeatDetectable;
}

uint32_t xwinRootWindow()
{
    const XwinServer* s = xwinServer();
    return s ? s->root : 0;
}

// --- raw input ----------------------------------------------------------------

bool xwinRegisterRawInputDevices(
    const XwinRawInputDevice* devices, uint32_t count, uint32_t size, uint32_t* error)
{
    *error = 0;
    // Exactly one entry is accepted, for usage page 1 and usage 2, and the size must match the
    // structure. Error 87 reports bad arguments, error 1 a server that lacks XInput or refuses the
    // request.
    if (!devices || count != 1 || size != sizeof(XwinRawInputDevice) || devices[0].usUsagePage != 1
        || devices[0].usUsage != 2) {
        *error = 87;
        return false;
    }
    const XwinRawInputDevice& d = devices[0];
    const bool remove = d.dwFlags & XWIN_RIDEV_REMOVE;
    // Registering needs a target and removing must not have one. Both wrong pairs make the two
    // sides equal: remove with a target is true == true, register without one is false == false.
    if (remove == (d.hwndTarget != nullptr)) {
        *error = 87;
        return false;
    }
    const XwinServer* s = xwinServer();
    if (!s || !s->xiOk) {
        *error = 1;
        return false;
    }
    // The request reads the mask words directly behind the header, so bits must follow head
    // without a gap. mask_len counts 4-byte words, hence 1.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask {};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    // The new mask replaces the one this connection had for these devices on the root window, so 0
    // ends the raw events. X delivers raw events to root windows only, which is why the target
    // window is not named in the request.
    mask.bits = remove ? 0
                       : XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
            | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    // Waits for the server's verdict, so the registration below changes only after the server
    // accepted the new mask.
    xcb_generic_error_t* err
        = xcb_request_check(s->conn, xcb_input_xi_select_events_checked(s->conn, s->root, 1, &mask.head));
    if (err) {
        free(err);
        *error = 1;
        return false;
    }
    // Compared with the whole flag: if it spans several bits, some of them alone don't count.
    gRawNoLegacy = !remove && (d.dwFlags & XWIN_RIDEV_NOLEGACY) == XWIN_RIDEV_NOLEGACY;
    gRawTarget = remove ? 0 : xwinWindowId(d.hwndTarget);
    return true;
}

XwinHandle xwinRawInputTarget() { return xwinHandle(gRawTarget.load()); }

// Holds for the registered target alone. Testing window first keeps id 0 from matching the 0 that
// stands for no target.
bool xwinRawNoLegacy(uint32_t window) { return gRawNoLegacy && window && window == gRawTarget; }

// --- windows ------------------------------------------------------------------

bool xwinGetWindowRect(XwinHandle hwnd, XwinRect* rect)
{
    *rect = {};
    const uint32_t w = xwinWindowId(hwnd);
    const XwinServer* s = w ? xwinServer() : nullptr;
    if (!s)
        return false;
    uint64_t forgotten = 0;
    // A hit answers without a round trip. On a miss the counter is read under the same lock as the
    // lookup, so a later forget shows. Say it reads 7 here and a configure event makes it 8 before
    // the reply is stored: 7 != 8, and the rectangle is returned but not cached.
    if (s->shared) {
        std::lock_guard lock(gRectMutex);
        auto it = gRects.find(w);
        if (it != gRects.end()) {
            *rect = it->second;
            return true;
        }
        forgotten = gRectsForgotten;
    }
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two. Geometry supplies just the size: its position is relative to the parent, which may be a
    // window manager's frame, so the root position comes from translating the window's own 0,0.
    const xcb_get_geometry_cookie_t gc = xcb_get_geometry(s->conn, w);
    const xcb_translate_coordinates_cookie_t tc = xcb_translate_coordinates(s->conn, w, s->root, 0, 0);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(s->conn, gc, nullptr);
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(s->conn, tc, nullptr);
    // Either reply is null when its request fails, for example for a destroyed window; the caller
    // then gets false and the zeroed rectangle.
    const bool ok = g && t;
    if (ok) {
        *rect = { t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height };
        std::lock_guard lock(gRectMutex);
        if (s->shared && forgotten == gRectsForgotten)
            gRects[w] = *rect;
    }
    free(g);
    free(t);
    return ok;
}

void xwinForgetWindowRect(uint32_t window)
{
    std::lock_guard lock(gRectMutex);
    gRects.erase(window);
    // Raised even when nothing was cached, because a read of this very window may be waiting for
    // its reply.
    gRectsForgotten++;
}

// Moves a cached rectangle without asking the server. A window not in the cache is left out, since
// a pointer event tells its place but not its size.
void xwinNoteWindowOrigin(uint32_t window, int32_t left, int32_t top)
{
    std::lock_guard lock(gRectMutex);
    auto it = gRects.find(window);
    if (it == gRects.end() || (it->second.left == left && it->second.top == top))
        return;
    XwinRect& r = it->second;
    // The size is kept: {10, 20, 110, 70} noted at 30, 40 becomes {30, 40, 130, 90}. The new value
    // is built in full from the old edges before it is assigned.
    r = { left, top, left + (r.right - r.left), top + (r.bottom - r.top) };
}

bool xwinIsWindowMapped(XwinHandle hwnd)
{
    const XwinServer* s = xwinServer();
    if (!s || !hwnd)
        return false;
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        s->conn, xcb_get_window_attributes(s->conn, xwinWindowId(hwnd)), nullptr);
    // A mapped window under an unmapped ancestor counts as mapped too, although it can't be seen.
    const bool mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
    free(a);
    return mapped;
}

XwinHandle xwinGetFocus()
{
    const XwinServer* s = xwinServer();
    xcb_get_input_focus_reply_t* r
        = s ? xcb_get_input_focus_reply(s->conn, xcb_get_input_focus(s->conn), nullptr) : nullptr;
    const uint32_t focus = r ? r->focus : 0;
    free(r);
    // Neither value names a window. A missing server or failed reply gives 0, which equals
    // XCB_NONE, and so ends as null as well.
    return focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT ? nullptr : xwinHandle(focus);
}

// True means the message was sent, not that a window manager acted on it.
bool xwinCancelMoveResize(XwinHandle hwnd)
{
    const XwinServer* s = xwinServer();
    if (!s || !hwnd)
        return false;
    // sizeof counts the terminating zero, which is not part of an atom's name, hence the minus one
    // below.
    static constexpr char kName[] = "_NET_WM_MOVERESIZE";
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(s->conn, xcb_intern_atom(s->conn, 0, sizeof(kName) - 1, kName), nullptr);
    if (!atom)
        return false;
    // The message a window sends the window manager through the root window.
    xcb_client_message_event_t e {};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = xwinWindowId(hwnd);
    e.type = atom->atom;
    e.data.data32[2] = 11; // _NET_WM_MOVERESIZE_CANCEL
    free(atom);
    xcb_send_event(s->conn, 0, s->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&e));
    xcb_flush(s->conn);
    return true;
}

bool xwinWindowManagerRunning()
{
    const XwinServer* s = xwinServer();
    if (!s)
        return false;
    static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom
        = xcb_intern_atom_reply(s->conn, xcb_intern_atom(s->conn, 0, sizeof(kName) - 1, kName), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t check = atom->atom;
    free(atom);
    // The window the property names, read from the window given.
    const auto named = [&](xcb_window_t on) -> xcb_window_t {
        // Asks for one 4-byte unit from offset 0. A missing property, another type or a destroyed
        // window fails the test below and yields XCB_WINDOW_NONE.
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            s->conn, xcb_get_property(s->conn, 0, on, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t w = XCB_WINDOW_NONE;
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 4)
            w = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        free(r);
        return w;
    };
    // A manager that has gone leaves the root's property behind.
    const xcb_window_t w = named(s->root);
    // A live manager's window carries the same property naming itself: if the root names W, W must
    // name W. For a leftover id the second read finds no such property, so the answer is false.
    return w != XCB_WINDOW_NONE && named(w) == w;
}

// --- the cursor ---------------------------------------------------------------

bool xwinGetCursorPos(int* x, int* y, uint32_t* buttonMask)
{
    // When no reply comes, the outputs keep their old values.
    const XwinServer* s = xwinServer();
    xcb_query_pointer_reply_t* p
        = s ? xcb_query_pointer_reply(s->conn, xcb_query_pointer(s->conn, s->root), nullptr) : nullptr;
    if (!p)
        return false;
    *x = p->root_x;
    *y = p->root_y;
    // The mask holds the modifier keys as well as the buttons, so test single bits and don't
    // compare it with 0.
    if (buttonMask)
        *buttonMask = p->mask;
    free(p);
    return true;
}

bool xwinSetCursorPos(int x, int y)
{
    const XwinServer* s = xwinServer();
    if (!s)
        return false;
    // No source window and the root as destination make the coordinates absolute in the root.
    xcb_warp_pointer(
        s->conn, XCB_NONE, s->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    xcb_flush(s->conn);
    return true;
}

bool xwinClipCursor(const XwinRect* rect)
{
    const XwinServer* s = xwinServer();
    std::lock_guard lock(gCursorMutex);
    if (!s || !s->barriersOk)
        return false;
    xcb_connection_t* c = s->conn;
    // The old barriers go first, as they would hold the pointer back from a new rectangle
    // elsewhere. From here on a failure leaves the cursor unconfined, not confined as before.
    removeBarriers(c);
    gClipped = false;
    if (!rect) {
        xcb_flush(c);
        return true;
    }
    const XwinRect r = *rect;
    // An empty rectangle releases the confinement and reports failure. This also guarantees left
    // <= right - 1 and top <= bottom - 1, which std::clamp below requires.
    if (r.right <= r.left || r.bottom <= r.top) {
        xcb_flush(c);
        return false;
    }
    // Each edge stops only a move outwards: a barrier blocks every move
    // whose directions it does not all allow, so an edge that allowed only
    // "inwards" would also block a diagonal move that starts on it and
    // leave the pointer free of the others. A vertical barrier stops a
    // pointer moving right one pixel before it, one moving left on it, so
    // the pointer stays within left .. right-1 and top .. bottom-1.
    constexpr uint32_t px = XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_X;
    constexpr uint32_t nx = XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_X;
    constexpr uint32_t py = XCB_XFIXES_BARRIER_DIRECTIONS_POSITIVE_Y;
    constexpr uint32_t ny = XCB_XFIXES_BARRIER_DIRECTIONS_NEGATIVE_Y;
    struct Edge {
        int x1, y1, x2, y2;
        uint32_t allowed;
    };
    // For {100, 50, 300, 250} the barriers stand at x = 100 and 300 and at y = 50 and 250. The
    // first allows right, down and up, so it stops only moves to the left; the pointer stays
    // within 100 to 299 and 50 to 249.
    const Edge edges[4] = {
        { r.left, r.top, r.left, r.bottom, px | py | ny },
        { r.right, r.top, r.right, r.bottom, nx | py | ny },
        { r.left, r.top, r.right, r.top, py | px | nx },
        { r.left, r.bottom, r.right, r.bottom, ny | px | nx },
    };
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const Edge& e = edges[i];
        gBarriers[i] = xcb_generate_id(c);
        xcb_generic_error_t* err = xcb_request_check(c,
            xcb_xfixes_create_pointer_barrier_checked(c, gBarriers[i], s->root, static_cast<uint16_t>(e.x1),
                static_cast<uint16_t>(e.y1), static_cast<uint16_t>(e.x2), static_cast<uint16_t>(e.y2),
                e.allowed, 0, nullptr));
        if (err) {
            free(err);
            // This barrier was never created, so its id is cleared and removeBarriers won't try to
            // delete it.
            gBarriers[i] = 0;
            ok = false;
        }
    }
    // All four edges or none: three would leave a side open while the caller believed the pointer
    // confined.
    if (!ok) {
        removeBarriers(c);
        xcb_flush(c);
        return false;
    }
    gClipped = true;
    gClip = r;
    // Like the system's confinement, a pointer outside is brought in.
    int x = 0;
    int y = 0;
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, s->root), nullptr);
    if (p) {
        // A pointer at x = 500 with edges 100 and 300 goes to 299, the last column inside. One
        // already inside is not warped.
        x = std::clamp<int>(p->root_x, r.left, r.right - 1);
        y = std::clamp<int>(p->root_y, r.top, r.bottom - 1);
        if (x != p->root_x || y != p->root_y)
            xcb_warp_pointer(
                c, XCB_NONE, s->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
        free(p);
    }
    xcb_flush(c);
    return true;
}

// Answers from the record of the last successful xwinClipCursor, without asking the server; with
// no confinement, rect is left as it was.
bool xwinGetClipCursor(XwinRect* rect)
{
    std::lock_guard lock(gCursorMutex);
    if (gClipped)
        *rect = gClip;
    return gClipped;
}

int xwinShowCursor(bool show)
{
    std::lock_guard lock(gCursorMutex);
    const int before = gDisplayCount;
    gDisplayCount += show ? 1 : -1;
    const XwinServer* s = xwinServer();
    // Only a crossing between 0 and -1 reaches the server: 0 to -1 hides, -1 to -2 sends nothing,
    // -1 to 0 shows. That keeps hide and show requests paired. The count changes even without a
    // server.
    if (s && (before < 0) != (gDisplayCount < 0)) {
        if (gDisplayCount < 0)
            xcb_xfixes_hide_cursor(s->conn, s->root);
        else
            xcb_xfixes_show_cursor(s->conn, s->root);
        xcb_flush(s->conn);
    }
    return gDisplayCount;
}

int xwinCursorDisplayCount()
{
    std::lock_guard lock(gCursorMutex);
    return gDisplayCount;
}

// Within one entry the motion comes first, then the buttons, then the wheel, so a move with a
// click presses at the new place. The requests are unchecked: the result says how many entries
// were handled, not what the server did with them.
uint32_t xwinSendMouseInput(const XwinMouseInput* inputs, uint32_t count)
{
    const XwinServer* s = xwinServer();
    if (!s || !s->xtestOk)
        return 0;
    xcb_connection_t* c = s->conn;
    auto button = [&](uint8_t type, uint8_t detail) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, s->root, 0, 0, 0);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const XwinMouseInput& in = inputs[i];
        const uint32_t f = in.dwFlags;
        if (f & XWIN_MOUSEEVENTF_MOVE) {
            if (f & XWIN_MOUSEEVENTF_ABSOLUTE) {
                const xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
                // Absolute positions divide the screen into 65536 steps: on a width of 1920, 32768
                // gives 960 and 65535 gives 1919, the last column. The product is formed in 64
                // bits so that it can't overflow.
                const int x = static_cast<int>(static_cast<int64_t>(in.dx) * scr->width_in_pixels / 65536);
                const int y = static_cast<int>(static_cast<int64_t>(in.dy) * scr->height_in_pixels / 65536);
                xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, s->root,
                    static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
            } else {
                // Detail 1 marks the motion as relative, where the 0 above means absolute.
                xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE,
                    static_cast<int16_t>(in.dx), static_cast<int16_t>(in.dy), 0);
            }
        }
        // Any value but XWIN_XBUTTON2 selects button 8; it matters only with the XDOWN and XUP
        // flags.
        const uint8_t xbutton = in.mouseData == XWIN_XBUTTON2 ? 9 : 8;
        if (f & XWIN_MOUSEEVENTF_LEFTDOWN)
            button(XCB_BUTTON_PRESS, 1);
        if (f & XWIN_MOUSEEVENTF_LEFTUP)
            button(XCB_BUTTON_RELEASE, 1);
        if (f & XWIN_MOUSEEVENTF_RIGHTDOWN)
            button(XCB_BUTTON_PRESS, 3);
        if (f & XWIN_MOUSEEVENTF_RIGHTUP)
            button(XCB_BUTTON_RELEASE, 3);
        if (f & XWIN_MOUSEEVENTF_MIDDLEDOWN)
            button(XCB_BUTTON_PRESS, 2);
        if (f & XWIN_MOUSEEVENTF_MIDDLEUP)
            button(XCB_BUTTON_RELEASE, 2);
        if (f & XWIN_MOUSEEVENTF_XDOWN)
            button(XCB_BUTTON_PRESS, xbutton);
        if (f & XWIN_MOUSEEVENTF_XUP)
            button(XCB_BUTTON_RELEASE, xbutton);
        if (f & XWIN_MOUSEEVENTF_WHEEL) {
            // The unsigned field carries a signed amount. X has no wheel amount, so each whole
            // XWIN_WHEEL_DELTA becomes one click of button 4 (up) or 5 (down): minus three of them
            // give three clicks of button 5, and less than one gives none.
            const int delta = static_cast<int32_t>(in.mouseData);
            const uint8_t b = delta > 0 ? 4 : 5;
            for (int n = std::abs(delta) / static_cast<int>(XWIN_WHEEL_DELTA); n > 0; --n) {
                button(XCB_BUTTON_PRESS, b);
                button(XCB_BUTTON_RELEASE, b);
            }
        }
    }
    xcb_flush(c);
    return count;
}

// --- hot keys ---------------------------------------------------------------

namespace {

// Guards the single hot key that can be held at a time. A key code of 0 means none; the modifiers
// are stored without the lock bits.
std::mutex gHotKeyMutex;
uint32_t gHotKeycode = 0;
uint16_t gHotModifiers = 0;

// Caps Lock and Num Lock must not stop the combination.
constexpr uint16_t kLockMasks[]
    = { 0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 };

// Releases the four grabs made for the hot key, if there is one, and forgets it even without a
// server. The caller holds gHotKeyMutex.
void ungrabHotKey(const XwinServer* s)
{
    if (gHotKeycode && s) {
        // Checked: once this returns the server has let go, so that another
        // client's grab that follows is never refused for ours.
        for (uint16_t lock : kLockMasks)
            free(xcb_request_check(s->conn,
                xcb_ungrab_key_checked(
                    s->conn, static_cast<xcb_keycode_t>(gHotKeycode), s->root, gHotModifiers | lock)));
    }
    gHotKeycode = 0;
    gHotModifiers = 0;
}

} // namespace

// Replaces the hot key held so far. The old one is released first and isn't restored when the new
// one fails.
bool xwinRegisterHotKey(uint32_t vk, uint32_t modifiers)
{
    std::lock_guard lock(gHotKeyMutex);
    const XwinServer* s = xwinServer();
    ungrabHotKey(s);
    if (!s || !vk)
        return false;
    uint32_t keycode = 0;
    // Searches for the first key code that gives vk in the first layout. With a US layout 'A' is
    // found at key code 38 (evdev 30), with a French one at 24 (evdev 16), so the grab follows the
    // letter and not the place.
    for (uint32_t kc = 8; kc < 256 && !keycode; ++kc)
        if (xwinKeycodeToVk(kc, 0, false) == vk)
            keycode = kc;
    if (!keycode)
        return false;
    uint16_t mods = 0;
    if (modifiers & XWIN_MOD_ALT)
        mods |= XCB_MOD_MASK_1;
    if (modifiers & XWIN_MOD_CONTROL)
        mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & XWIN_MOD_SHIFT)
        mods |= XCB_MOD_MASK_SHIFT;
    if (modifiers & XWIN_MOD_WIN)
        mods |= XCB_MOD_MASK_4;
    bool ok = true;
    // X matches a grab's modifiers exactly: with Num Lock on, Control arrives as Control plus
    // modifier 2 and would miss a plain Control grab. Hence one grab for each combination of the
    // two locks.
    for (uint16_t lockMask : kLockMasks) {
        xcb_generic_error_t* e = xcb_request_check(s->conn,
            xcb_grab_key_checked(s->conn, 1, s->root, mods | lockMask, static_cast<xcb_keycode_t>(keycode),
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        ok = ok && !e;
        free(e);
    }
    // Stored before the result is looked at, because ungrabHotKey takes from here what to release.
    gHotKeycode = keycode;
    gHotModifiers = mods;
    if (!ok)
        ungrabHotKey(s); // another client holds it: none of it stays
    return ok;
}

void xwinUnregisterHotKey()
{
    std::lock_guard lock(gHotKeyMutex);
    ungrabHotKey(xwinServer());
}
