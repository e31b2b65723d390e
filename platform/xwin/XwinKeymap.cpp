// Keyboard layouts: the virtual key of each X key code, the set-1 scan code
// of each virtual key, and what a key types in the server's current layout.

#include "xwin/Xwin.h"
#include "xwin/XwinInternal.h"

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

constexpr int kKeys = 256;
using KeyTable = std::array<uint8_t, kKeys>;

// The numeric pad's keys (evdev codes) with their Num Lock and navigation keys.
struct PadKey {
    uint8_t evdev;
    uint8_t digitVk;
    uint8_t navVk;
};
constexpr PadKey kPadKeys[] = {
    { 71, 0x67, XWIN_VK_HOME },
    { 72, 0x68, XWIN_VK_UP },
    { 73, 0x69, XWIN_VK_PRIOR },
    { 75, 0x64, XWIN_VK_LEFT },
    { 76, 0x65, XWIN_VK_CLEAR },
    { 77, 0x66, XWIN_VK_RIGHT },
    { 79, 0x61, XWIN_VK_END },
    { 80, 0x62, XWIN_VK_DOWN },
    { 81, 0x63, XWIN_VK_NEXT },
    { 82, 0x60, XWIN_VK_INSERT },
    { 83, 0x6E, XWIN_VK_DELETE },
};

// The virtual key of each evdev code on the standard layout (numeric pad with
// Num Lock on). Letters and punctuation by their place on a US keyboard.
constexpr KeyTable makeEvdevVk()
{
    KeyTable t {};
    auto run = [&t](int evdev, const char* vks) {
        for (int i = 0; vks[i]; ++i)
            t[evdev + i] = static_cast<uint8_t>(vks[i]);
    };
    t[1] = XWIN_VK_ESCAPE;
    run(2, "1234567890");
    t[12] = 0xBD; // - OEM_MINUS
    t[13] = 0xBB; // = OEM_PLUS
    t[14] = XWIN_VK_BACK;
    t[15] = XWIN_VK_TAB;
    run(16, "QWERTYUIOP");
    t[26] = 0xDB; // [ OEM_4
    t[27] = 0xDD; // ] OEM_6
    t[28] = XWIN_VK_RETURN;
    t[29] = XWIN_VK_CONTROL;
    run(30, "ASDFGHJKL");
    t[39] = 0xBA; // ; OEM_1
    t[40] = 0xDE; // ' OEM_7
    t[41] = 0xC0; // ` OEM_3
    t[42] = XWIN_VK_SHIFT;
    t[43] = 0xDC; // \ OEM_5
    run(44, "ZXCVBNM");
    t[51] = 0xBC; // , OEM_COMMA
    t[52] = 0xBE; // . OEM_PERIOD
    t[53] = 0xBF; // / OEM_2
    t[54] = XWIN_VK_SHIFT;
    t[55] = 0x6A; // numeric pad *
    t[56] = XWIN_VK_MENU;
    t[57] = XWIN_VK_SPACE;
    t[58] = XWIN_VK_CAPITAL;
    for (int i = 0; i < 10; ++i)
        t[59 + i] = static_cast<uint8_t>(XWIN_VK_F1 + i);
    t[69] = XWIN_VK_NUMLOCK;
    t[70] = 0x91; // Scroll Lock
    t[74] = 0x6D; // numeric pad -
    t[78] = 0x6B; // numeric pad +
    for (const PadKey& k : kPadKeys)
        t[k.evdev] = k.digitVk;
    t[86] = 0xE2; // the 102nd key, OEM_102
    t[87] = 0x7A; // F11
    t[88] = 0x7B; // F12
    t[92] = 0x1C; // Henkan: CONVERT
    t[94] = 0x1D; // Muhenkan: NONCONVERT
    t[96] = XWIN_VK_RETURN; // numeric pad Enter
    t[97] = XWIN_VK_CONTROL;
    t[98] = 0x6F; // numeric pad /
    t[99] = XWIN_VK_SNAPSHOT;
    t[100] = XWIN_VK_MENU;
    t[102] = XWIN_VK_HOME;
    t[103] = XWIN_VK_UP;
    t[104] = XWIN_VK_PRIOR;
    t[105] = XWIN_VK_LEFT;
    t[106] = XWIN_VK_RIGHT;
    t[107] = XWIN_VK_END;
    t[108] = XWIN_VK_DOWN;
    t[109] = XWIN_VK_NEXT;
    t[110] = XWIN_VK_INSERT;
    t[111] = XWIN_VK_DELETE;
    t[113] = 0xAD; // volume mute
    t[114] = 0xAE; // volume down
    t[115] = 0xAF; // volume up
    t[119] = XWIN_VK_PAUSE;
    t[121] = 0x6C; // numeric pad comma: SEPARATOR
    t[122] = 0x15; // Hangeul: KANA/HANGUL
    t[123] = 0x19; // Hanja
    t[125] = XWIN_VK_LWIN;
    t[126] = XWIN_VK_RWIN;
    t[127] = XWIN_VK_APPS;
    t[138] = 0x2F; // Help
    t[142] = 0x5F; // Sleep
    for (int i = 0; i < 12; ++i)
        t[183 + i] = static_cast<uint8_t>(0x7C + i); // F13 to F24
    return t;
}
constexpr KeyTable kEvdevVk = makeEvdevVk();

// Set-1 scan code of each virtual key on the standard layout, as the
// system's mapping answers it (without the 0xE0 prefix of extended keys).
constexpr std::array<uint16_t, 256> makeVkScan()
{
    std::array<uint16_t, 256> s {};
    // Every key whose scan code is its evdev code.
    for (int evdev = 1; evdev <= 88; ++evdev)
        if (kEvdevVk[evdev] && !s[kEvdevVk[evdev]])
            s[kEvdevVk[evdev]] = static_cast<uint16_t>(evdev);
    // The navigation keys carry the numeric pad's codes, the Windows keys
    // and the menu key their own.
    for (const PadKey& k : kPadKeys)
        s[k.navVk] = k.evdev;
    s[XWIN_VK_CLEAR] = 0x4C;
    s[0x6F] = 0x35; // numeric pad /
    s[XWIN_VK_SNAPSHOT] = 0x54;
    s[XWIN_VK_PAUSE] = 0x45;
    s[XWIN_VK_LWIN] = 0x5B;
    s[XWIN_VK_RWIN] = 0x5C;
    s[XWIN_VK_APPS] = 0x5D;
    s[0x5F] = 0x5F; // Sleep
    s[XWIN_VK_LSHIFT] = 0x2A;
    s[XWIN_VK_RSHIFT] = 0x36;
    s[XWIN_VK_LCONTROL] = 0x1D;
    s[XWIN_VK_RCONTROL] = 0x1D;
    s[XWIN_VK_LMENU] = 0x38;
    s[XWIN_VK_RMENU] = 0x38;
    const uint16_t f13[] = { 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76 };
    for (int i = 0; i < 12; ++i)
        s[0x7C + i] = f13[i];
    return s;
}
constexpr std::array<uint16_t, 256> kVkScan = makeVkScan();

bool isPadKeycode(uint32_t keycode, uint8_t* navVk)
{
    for (const PadKey& k : kPadKeys)
        if (keycode == k.evdev + 8u) {
            *navVk = k.navVk;
            return true;
        }
    return false;
}

// The keys of the main block that type characters: letters, digits and
// punctuation, whose virtual keys a layout may move.
bool isCharacterVk(uint8_t vk)
{
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= 0xBA && vk <= 0xC0)
        || (vk >= 0xDB && vk <= 0xDE) || vk == 0xE2;
}

// One keyboard map of the server, with the virtual keys of every layout in it.
struct Keymap {
    xkb_keymap* keymap = nullptr;
    uint32_t layouts = 0;
    std::array<KeyTable, 4> vkOf {}; // X key code -> virtual key, per layout
    std::array<KeyTable, 4> keycodeOf {}; // virtual key -> first X key code, per layout

    ~Keymap() { xkb_keymap_unref(keymap); }

    xkb_keysym_t sym(uint32_t keycode, uint32_t layout, uint32_t level) const
    {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
        return n >= 1 ? syms[0] : XKB_KEY_NoSymbol;
    }

    void build()
    {
        layouts = std::min<uint32_t>(xkb_keymap_num_layouts(keymap), 4);
        for (uint32_t g = 0; g < layouts; ++g) {
            KeyTable& vk = vkOf[g];
            for (int kc = 8; kc < kKeys; ++kc)
                vk[kc] = kEvdevVk[kc - 8];
            // A letter's virtual key goes to the key that types the letter;
            // that key's own virtual key goes to where the letter was.
            for (int letter = 0; letter < 26; ++letter) {
                const uint8_t want = static_cast<uint8_t>('A' + letter);
                int typing = -1;
                int holder = -1;
                for (int kc = 8; kc < kKeys; ++kc) {
                    if (!isCharacterVk(vk[kc]))
                        continue;
                    const xkb_keysym_t s = sym(static_cast<uint32_t>(kc), g, 0);
                    if (typing < 0
                        && (s == XKB_KEY_a + static_cast<uint32_t>(letter)
                            || s == XKB_KEY_A + static_cast<uint32_t>(letter)))
                        typing = kc;
                    if (holder < 0 && vk[kc] == want)
                        holder = kc;
                }
                if (typing >= 0 && typing != holder) {
                    if (holder >= 0)
                        vk[holder] = vk[typing];
                    vk[typing] = want;
                }
            }
            KeyTable& kcOf = keycodeOf[g];
            for (int kc = 8; kc < kKeys; ++kc)
                if (vk[kc] && !kcOf[vk[kc]])
                    kcOf[vk[kc]] = static_cast<uint8_t>(kc);
        }
    }
};

// The private connection that watches the server's keyboard layouts.
class KeymapSource {
public:
    ~KeymapSource() { close(); }

    // The current map and layout index. With sync, asks the server first, so
    // that a change another client made before this call is seen.
    std::shared_ptr<const Keymap> current(bool sync, uint32_t* group)
    {
        std::lock_guard lock(m_mutex);
        if (!open())
            return nullptr;
        if (sync) {
            xcb_xkb_get_state_reply_t* st = xcb_xkb_get_state_reply(
                m_conn, xcb_xkb_get_state(m_conn, static_cast<uint16_t>(m_device)), nullptr);
            if (st) {
                m_group = st->group;
                free(st);
            }
        }
        bool reload = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_conn)) {
            if ((ev->response_type & 0x7F) == m_xkbEvent) {
                const uint8_t xkbType = reinterpret_cast<const uint8_t*>(ev)[1];
                if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
                    reload = true;
                else if (xkbType == XCB_XKB_STATE_NOTIFY)
                    m_group = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(ev)->group;
            }
            free(ev);
        }
        if (xcb_connection_has_error(m_conn)) {
            close();
            return nullptr;
        }
        if (reload || !m_keymap)
            load();
        *group = m_keymap && m_keymap->layouts ? m_group % m_keymap->layouts : 0;
        return m_keymap;
    }

private:
    bool open()
    {
        if (m_conn)
            return true;
        const char* display = std::getenv("DISPLAY");
        const std::string name = display ? display : "";
        if (name.empty() || name == m_failedDisplay)
            return false;
        m_conn = xcb_connect(name.c_str(), nullptr);
        uint8_t firstEvent = 0;
        if (xcb_connection_has_error(m_conn)
            || !xkb_x11_setup_xkb_extension(m_conn, XKB_X11_MIN_MAJOR_XKB_VERSION,
                XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                &firstEvent, nullptr)) {
            close();
            m_failedDisplay = name;
            return false;
        }
        m_xkbEvent = firstEvent;
        m_device = xkb_x11_get_core_keyboard_device_id(m_conn);
        m_ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
            | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
            | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS
            | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events(
            m_conn, static_cast<uint16_t>(m_device), events, 0, events, parts, parts, nullptr);
        m_failedDisplay.clear();
        return true;
    }

    void load()
    {
        auto map = std::make_shared<Keymap>();
        m_device = xkb_x11_get_core_keyboard_device_id(m_conn);
        map->keymap = xkb_x11_keymap_new_from_device(m_ctx, m_conn, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!map->keymap) {
            m_keymap.reset();
            return;
        }
        map->build();
        m_keymap = std::move(map);
    }

    void close()
    {
        m_keymap.reset();
        if (m_ctx)
            xkb_context_unref(m_ctx);
        m_ctx = nullptr;
        if (m_conn)
            xcb_disconnect(m_conn);
        m_conn = nullptr;
    }

    std::mutex m_mutex;
    xcb_connection_t* m_conn = nullptr;
    xkb_context* m_ctx = nullptr;
    int32_t m_device = -1;
    uint8_t m_xkbEvent = 0;
    uint32_t m_group = 0;
    std::string m_failedDisplay;
    std::shared_ptr<const Keymap> m_keymap;
};

KeymapSource& source()
{
    static KeymapSource s;
    return s;
}

} // namespace

uint32_t xwinMapVirtualKey(uint32_t vk, uint32_t mapType)
{
    if (mapType != XWIN_MAPVK_VK_TO_VSC || vk >= kVkScan.size())
        return 0;
    return kVkScan[vk];
}

uint32_t xwinKeycodeToVk(uint32_t keycode, uint32_t group, bool numLock)
{
    if (keycode < 8 || keycode >= kKeys)
        return 0;
    uint8_t navVk = 0;
    if (!numLock && isPadKeycode(keycode, &navVk))
        return navVk;
    uint32_t serverGroup = 0;
    const std::shared_ptr<const Keymap> map = source().current(false, &serverGroup);
    if (!map || !map->layouts)
        return kEvdevVk[keycode - 8];
    return map->vkOf[group % map->layouts][keycode];
}

std::string xwinVkToText(uint32_t vk)
{
    if (vk == 0 || vk >= kKeys)
        return {};
    uint32_t group = 0;
    const std::shared_ptr<const Keymap> map = source().current(true, &group);
    if (!map || !map->layouts)
        return {};
    const uint32_t keycode = map->keycodeOf[group][vk];
    if (!keycode)
        return {};
    // The digits of the numeric pad are on its second level (Num Lock).
    const uint32_t level = (vk >= 0x60 && vk <= 0x69) || vk == 0x6E ? 1 : 0;
    const xkb_keysym_t s = map->sym(keycode, group, level);
    char buf[8] = {};
    if (s == XKB_KEY_NoSymbol || xkb_keysym_to_utf8(s, buf, sizeof(buf)) <= 0)
        return {};
    return buf;
}

uint32_t xwinScanCodeOfKeycode(uint32_t keycode, bool* extended)
{
    *extended = false;
    if (keycode < 9 || keycode >= kKeys)
        return 0;
    const uint32_t evdev = keycode - 8;
    if (evdev <= 88)
        return evdev;
    const uint8_t vk = kEvdevVk[evdev];
    // Keys outside the first block are the extended twins of keys inside it.
    *extended = vk != XWIN_VK_PAUSE;
    if (evdev == 96) // numeric pad Enter
        return 0x1C;
    if (evdev == 99) // Print Screen
        return 0x37;
    return vk ? kVkScan[vk] : 0;
}
