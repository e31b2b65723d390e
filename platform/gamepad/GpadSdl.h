#pragma once
// The host's game controllers through SDL2's game-controller layer, and
// virtual pads on it for tests. No SDL header is needed to use this one.
//
// SDL runs without its video part, for the whole process once started; its
// devices are looked at (hot-plug, new states) by gpadPump, on the poll
// thread. Pads that SDL's mapping database knows serve the XInput calls in
// user slots 0 to 3 (the first free slot when they come); every joystick
// serves the DirectInput calls with its raw axes, buttons and first hat.

#include "gamepad/GpadDriver.h"

#include <cstdint>
#include <memory>
#include <string>

// How long one XInput vibration call keeps a pad rumbling when no later call
// comes (the poll thread repeats it every pass while a rumble lasts), ms.
inline constexpr uint32_t GPAD_SDL_RUMBLE_MS = 250;

// The host back end; null when SDL's game-controller layer cannot start.
// SDL starts once a process; later calls give drivers on the same devices.
std::shared_ptr<GpadDriver> gpadSdlCreateDriver();

// --- Test controls: virtual pads SDL treats as attached devices ---

// Buttons and axes of a mapped virtual pad, numbered as SDL's game
// controller numbers them.
enum GpadSdlButton : int {
    GpadSdlA,
    GpadSdlB,
    GpadSdlX,
    GpadSdlY,
    GpadSdlBack,
    GpadSdlGuide,
    GpadSdlStart,
    GpadSdlLeftStick,
    GpadSdlRightStick,
    GpadSdlLeftShoulder,
    GpadSdlRightShoulder,
    GpadSdlDpadUp,
    GpadSdlDpadDown,
    GpadSdlDpadLeft,
    GpadSdlDpadRight,
    GpadSdlButtonCount,
};
enum GpadSdlAxis : int {
    GpadSdlLeftX,
    GpadSdlLeftY, // positive downwards, as SDL has it
    GpadSdlRightX,
    GpadSdlRightY,
    GpadSdlTriggerLeft, // 0..32767
    GpadSdlTriggerRight,
    GpadSdlAxisCount,
};
// Hat bits.
inline constexpr uint8_t GPAD_SDL_HAT_UP = 1;
inline constexpr uint8_t GPAD_SDL_HAT_RIGHT = 2;
inline constexpr uint8_t GPAD_SDL_HAT_DOWN = 4;
inline constexpr uint8_t GPAD_SDL_HAT_LEFT = 8;

struct GpadSdlVirtualDesc {
    bool mapped = true; // a game controller (XInput pad), else a raw joystick
    std::string name = "Virtual Pad";
    uint16_t vendor = 0;
    uint16_t product = 0;
    int axes = GpadSdlAxisCount; // of a raw joystick
    int buttons = GpadSdlButtonCount;
    int hats = 0;
};

// Plugs a virtual pad in (SDL starts if it has not); its id, or -1. The pad
// is seen at the next gpadPump.
int gpadSdlAttachVirtual(const GpadSdlVirtualDesc& desc);
// Unplugs it; seen at the next gpadPump.
bool gpadSdlDetachVirtual(int id);
// New input of a virtual pad, read at the next gpadPump.
bool gpadSdlSetVirtualAxis(int id, int axis, int16_t value);
bool gpadSdlSetVirtualButton(int id, int button, bool down);
bool gpadSdlSetVirtualHat(int id, int hat, uint8_t bits);
// The rumble calls that reached the pad's motors so far, and the last values.
struct GpadSdlRumble {
    int calls = 0;
    uint16_t low = 0;
    uint16_t high = 0;
};
GpadSdlRumble gpadSdlVirtualRumble(int id);
