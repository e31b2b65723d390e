#pragma once
// What a key shows and types in the current keyboard layout, over the key
// vocabulary (ui/keys/UiKeyCodes.h: the codes and their names). Any thread.

#include "ui/keys/UiKeyCodes.h"

#include <string>

// The UTF-8 text the user interface shows for a key: for the punctuation keys
// ("Oem1" .. "Oem8", "OemPlus", "OemComma", "OemMinus", "OemPeriod",
// "OemBackSlash") the character the key types in the current keyboard layout
// (asked every time, never cached); for a few named keys the translation of
// the name (context "QObject"; "Delete" from the source text "Delete key");
// for every other code its name.
std::string uiKeyDisplayName(int code);

// The character (UTF-8) that the key types in the current keyboard layout
// with no modifier held; "" for a key that types nothing.
std::string uiKeyCodeToChar(int code);
