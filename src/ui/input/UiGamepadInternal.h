#pragma once
// What the gamepad layer's sources share.

#include "ui/input/UiInput.h"

#include <cstdint>

// Whether the program's edition has the console-mode chord ("pax5").
bool uiGamepadConsoleChordOn();
// The layer's clock.
int64_t uiGamepadNowNs();
