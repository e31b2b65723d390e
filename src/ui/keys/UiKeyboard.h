#pragma once
// Conversions between virtual keys, internal key codes and keyboard scan
// codes on the standard layout: fixed tables, plain C++ (what a key types in
// the current layout: uiKeyCodeToChar, ui/input/UiKeys.h). Any thread.

#include <cstdint>

// The internal key code of a virtual key; 1 ("Undefined") for a key without one.
int uiVkToKeyCode(uint32_t vk);
// The virtual key of an internal key code; 0 for a code without one.
uint32_t uiKeyCodeToVk(int code);
// True for the codes of extended keys (PgUp to Down, WinCmd, Apps).
bool uiIsExtendedKeyCode(int code);
// The set-1 scan code the guest receives for a key, with 0xE000 for the
// extended keys; 0 for a code without a virtual key.
uint32_t uiKeyCodeToScanCode(int code);
