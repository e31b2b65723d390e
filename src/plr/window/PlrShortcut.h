#pragma once
// Keyboard and mouse shortcuts: 29 that work while a window of the player
// has the key (three of them may be mouse buttons) and one, the boss key,
// that works whatever window is in front. Each is a global string property
// "kbo.shortcut.<name>" holding its key combination ("Ctrl + Shift + A"),
// with an action and, for most, a check of whether it may run now.
//
// The table is built at start-up and again whenever the settings page saves
// or reverts shortcuts. While the settings page edits a shortcut the
// matchers capture the combination pressed instead of running anything.
//
// The boss key: the X server is asked to grab its combination alone on the
// root window (never every key); its key downs then reach the player
// whatever window has the focus. When the grab is refused it works only
// while a player window has the focus (logged).
//
// Threads: building, capturing and matching keys and buttons on the GUI
// thread; the boss key's match runs on a detached thread per key down and
// reads its item under the table's lock.

#include <cstdint>
#include <functional>
#include <string>

// The "WinCmd" key's code (the key-name table's): a modifier of the shortcuts.
inline constexpr int kKeyWinCmd = 72;

// One shortcut: the non-modifier key (1 "Undefined" disables it) and the
// modifiers that must be held, no more and no fewer.
struct PlrShortcutItem {
    int32_t keyCode = 1;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    std::function<void()> action;
    std::function<bool()> isEnabled; // empty: always
};

// Builds the table (once, module start-up). GUI thread.
void plrShortcutInit();
// Rebuilds the list and the boss key from the configuration (start-up, the
// settings page's save and revert). GUI thread.
void plrShortcutListReinit();

// A combination text as an item's key and modifiers: key names of the input
// layer joined by "+", spaces around them ignored; "Ctrl", "Alt", "Shift",
// "WinCmd" are modifiers, any other name the key (the last one wins); a name
// the table does not hold is logged and disables the item.
void plrCreateShortcutItem(PlrShortcutItem& item, const std::string& property, std::function<void()> action,
    std::function<bool()> isEnabled);
void plrAddShortcut(
    const std::string& property, std::function<void()> action, std::function<bool()> isEnabled);

// The matchers: true when a shortcut ran (the event is then swallowed).
// Keys: key downs of every player window; the hidden Ctrl+Alt+Shift keys
// too. Mouse: middle, X1 and X2 button downs (types 6, 10, 12). Global: the
// boss key.
bool plrShortcutsOnKeyEvent(void* window, int type, int code, uint16_t flags);
bool plrShortcutsOnMouseEvent(void* window, int type);
bool plrShortcutsOnGlobalKeyEvent(int type, int code, uint16_t flags);

// Capture for the settings page: while editing, the last combination
// pressed ("Ctrl + Shift + K", "MouseMButton"; empty after a modifier alone).
void plrShortcutSetEditing(bool editing);
std::string plrShortcutGetCapturedCombo();
// The settings page's text of a stored combination: each key name between
// "+" trimmed and shown by its display name ("Undefined" for one the key
// table lacks, an empty one included), joined by " + "; "" for "".
std::string plrShortcutDisplayText(const std::string& nameCombo);

// Whether a key down may be the boss key (its key, any modifiers): a quick
// test before its matcher's thread starts. Any thread.
bool plrShortcutMayBeGlobal(int code);
// A key down of the root window: the boss key's grab delivered it.
bool plrShortcutIsGrabWindow(void* window);
// Whether the X server grants the boss key's grab.
bool plrShortcutBossKeyGrabbed();

// The boss key: hides the main window and mutes the guest (remembering the
// mute state), or shows the window again, whose show brings the state back.
void plrBossKey();
