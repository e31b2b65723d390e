#pragma once
// Thin window services of the input layer: the graphics check the renderer
// choice asks, window rectangles, the cursor and showing a window.

#include <cstdint>
#include <string>

// A window's rectangle in screen pixels.
struct UiWindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// True only when the machine's graphics reach the level of Direct3D 11.1 on
// hardware, answered from an OpenGL context of Qt's (a software renderer is
// no hardware adapter). Needs the application object; GUI thread.
bool uiCheckD3D11Support();

// What an OpenGL context tells of the machine's graphics.
struct UiGlFacts {
    bool context = false; // a context could be made current
    std::string renderer; // GL_RENDERER
    int major = 0; // GL version
    int minor = 0;
};
// The check on given facts, with its log lines (tests, and the real check).
bool uiCheckD3D11SupportFrom(const UiGlFacts& facts);

// The window's rectangle; all zero for a window the server does not know.
UiWindowRect uiGetWindowRect(void* window);

// Shows or hides the system cursor; calls through only when the state
// changes, so repeated calls leave the display count alone. Returns 0.
int uiShowCursor(bool show);

// Shows or hides a window of the application; nonzero when it was visible
// before. From another thread the change is queued to the GUI thread.
int uiShowWindow(void* window, bool show);
