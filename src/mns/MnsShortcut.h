#pragma once
// Macro shortcuts and the band test of the manager window's resize borders (GUI thread).
//
// A shortcut is the text of one key combination: the held modifiers in the
// order "Ctrl", "Alt", "Shift", "WinCmd", then the key's name, joined by
// " + " ("Ctrl + Alt + M", "F5"). A key press that matches a macro's
// shortcut plays it, the playing macro's own shortcut stops it, and another
// macro's shortcut during a playback shows "Cannot run multiple macros"
// once. While the manager window's shortcut field has the focus the key
// handler captures the combination as text instead (mnsOnMacroShortcutKey is
// declared in mns/Mns.h).

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// Answers of the hit test: the window's bottom and top resize borders.
inline constexpr int MNS_HIT_BOTTOM = 15;
inline constexpr int MNS_HIT_TOP = 12;
// The native hit-test message the filter answers.
inline constexpr int MNS_WM_NCHITTEST = 132;
// The manager window's shadow band and its resize strip, in logical pixels.
inline constexpr int MNS_MACRO_WINDOW_BAND = 15;
inline constexpr int MNS_MACRO_WINDOW_MARGIN = 6;

// The player's word that its shortcuts rest (a text field of its window is
// being edited, or its UI has shortcuts off): the macro shortcuts rest too.
// Set at start-up (GUI thread); none: they never rest.
void mnsSetShortcutsBlocked(std::function<bool()> blocked);

// Whether a key press (internal code, held modifiers) matches a shortcut
// text exactly: the same key and the same set of modifiers. A part that
// names no key is logged; the last key part counts.
bool mnsShortcutMatch(const QString& shortcut, int code, bool ctrl, bool alt, bool shift, bool win);
// Appends each held modifier's name followed by " + ", in the shortcut order.
void mnsAppendShortcutModifiers(std::string& text, bool ctrl, bool alt, bool shift, bool win);

// value rounded to the nearest integer, halves away from zero.
int mnsRoundPixels(double value);
// The border a screen row y (physical pixels) falls in, for a window whose
// rectangle spans top to bottom: MNS_HIT_BOTTOM for the margin-high strip
// just above the bottom band, MNS_HIT_TOP for the top band, 0 elsewhere. The
// band is MNS_MACRO_WINDOW_BAND at the device pixel ratio dpr.
int mnsMacroWindowHitTestEdge(int y, int top, int bottom, double dpr, int margin);
