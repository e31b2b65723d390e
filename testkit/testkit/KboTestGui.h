#pragma once
// The Qt application of a test that shows windows: made once, on the test's
// private Xvfb server (KboXvfb.h), with the xcb platform; an application
// without windows that an earlier test of the process made is deleted first.
// Fails the calling test (and returns null) when no display can be had.
//
// From the first call on, a QML script error (a TypeError or ReferenceError
// the QML engine reports through the UI framework's message handler, as the
// player's log shows it) fails the test that is running when it is logged:
// a window's open, its actions and its close all run within some test. The
// check sees every line whatever logger the test installed: a capturing one
// (XplTestLog) or the default one, which it wraps while each test runs.

#include <string>

class QApplication;

// Screen size of the private server; fixed so that tests can place windows.
inline constexpr int KBO_TEST_SCREEN_WIDTH = 1280;
inline constexpr int KBO_TEST_SCREEN_HEIGHT = 1024;

QApplication* kboTestGuiApp();

// Whether a log line's text is a QML script error: "qrc:/F.qml:LINE: TypeError:
// ..." (a file: URL, a column after the line, ReferenceError alike).
bool kboTestIsQmlScriptError(const std::string& text);
