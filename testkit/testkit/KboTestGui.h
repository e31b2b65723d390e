#pragma once
// The Qt application of a test that shows windows: made once, on the test's
// private Xvfb server (KboXvfb.h), with the xcb platform; an application
// without windows that an earlier test of the process made is deleted first.
// Fails the calling test (and returns null) when no display can be had.

class QApplication;

// Screen size of the private server; fixed so that tests can place windows.
inline constexpr int KBO_TEST_SCREEN_WIDTH = 1280;
inline constexpr int KBO_TEST_SCREEN_HEIGHT = 1024;

QApplication* kboTestGuiApp();
