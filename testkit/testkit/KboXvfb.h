#pragma once
// A private X server for tests that need a display: the first call starts
// Xvfb on a free display number, points DISPLAY at it and keeps it for the
// rest of the test process (it ends with the process, also when the
// process is killed). Tests that call it never touch the user's display.

#include <string>
#include <vector>

// The display (":N") of this test process's Xvfb, starting it on first use;
// empty when Xvfb cannot be started (the reason goes to stderr).
std::string kboTestXvfb();

// Test windows draw with Qt Quick's software renderer on a server without
// GLX: the server starts on half the CPU, and a window's first frames cost a
// third of what the OpenGL renderer (llvmpipe under Xvfb) spends on them, so
// the suite runs a fifth faster on two cores. A test that needs OpenGL (a
// shader, the OpenGL window path) calls this before anything else of the
// display: true when this process's server offers GLX and its windows draw
// with OpenGL. False once the server or the application was made without it
// (a binary run whole; ctest runs each test in a process of its own).
bool kboTestOpenGl();

// Whether this process's test windows draw with OpenGL (kboTestOpenGl).
bool kboTestOpenGlAsked();

// A test of windows on more than one screen calls this before anything else
// of the display: the server then has a second X screen (1024 x 768) beside
// the first, which Qt shows as a second QScreen. True when this process's
// server has it; false once the server was made without it (a binary run
// whole).
bool kboTestSecondScreen();

// Starts a window manager (openbox) on this test process's Xvfb, once, and
// returns when it manages windows; false when it cannot be started. Tests
// that move and size windows as a user does (edge drags, maximise) need it;
// the others keep a server without one, where windows go exactly where
// they are put.
bool kboTestWindowManager();

// Whether a window manager runs on this process's server: once started it
// stays for the rest of the process, so a test that needs a server without
// one cannot run after one that started it (a binary run whole).
bool kboTestWindowManagerRuns();

// Starts a compositing manager (xcompmgr) on this test process's Xvfb,
// unless one runs already; false when it cannot be started. It owns the
// display's compositing selection a moment later: a test waits until its
// toolkit sees it. kboTestStopCompositor ends it (the selection is free a
// moment later); so does the end of the test process.
bool kboTestStartCompositor();
void kboTestStopCompositor();

// Runs a program (argument vector, no shell) with this process's
// environment, DISPLAY included, and waits for it; its exit code, or -1
// when it could not be run. Its standard output goes to *out when given.
int kboTestRun(const std::vector<std::string>& argv, std::string* out = nullptr);

// A window's place and size on the X screen, as xdotool reports it.
struct KboXGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
// Reads the geometry of an X window (its id as xdotool prints it, in
// decimal); false, and *out all zero, when it cannot be read.
bool kboTestXWindowGeometry(const std::string& window, KboXGeometry* out);
// The window's place on the screen as the X server shows it (xwininfo's
// absolute corner) and its size: also right for a window inside another,
// a window manager's frame included, where xdotool adds the window's offset
// in its parent twice. False, and *out all zero, when it cannot be read.
bool kboTestXWindowOnScreen(const std::string& window, KboXGeometry* out);
