#pragma once
// Output reports to Linux raw HID nodes (/dev/hidrawN): the host back end's
// HID calls.

#include "gamepad/Gpad.h"

#include <string>

// "/dev/hidraw" followed by digits only.
bool gpadHidrawIsNodePath(const std::string& path);
// Opens the node for writing, never blocking; GPAD_HID_INVALID unless path
// names a raw HID node (a character device) that opens.
GpadHidHandle gpadHidrawOpen(const std::string& path);
// One report, written whole or not at all, without waiting.
bool gpadHidrawWrite(GpadHidHandle handle, const uint8_t* report, size_t length);
void gpadHidrawClose(GpadHidHandle handle);
