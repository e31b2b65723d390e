#pragma once
// The player's main window: built from "qrc:/plr.qml" in the shared QML
// engine, shown unless the player started hidden.

#include <QString>

#include <cstdint>

// Builds the main window for a guest display of fbWidth x fbHeight, stores it
// in PlrGlobals and shows it unless "hidden" is set. 0, or -1 when the QML
// cannot be loaded. GUI thread.
int plrUiInit(int fbWidth, int fbHeight);

// The native handle of the window that shows the Android display (the main
// window); null before plrUiInit. GUI thread.
void* plrGetRenderWindowHandle();

// Destroys the main window (before the QML engine goes). GUI thread.
void plrUiFini();

// Clears the hidden flag and has the GUI thread show the main window
// (leaveFullScreen: leave full screen and restore a maximised window first),
// raise and activate it. Returns the window's native handle at once, also
// while "Stopping", when nothing is shown. Any thread.
uint64_t plrShowMainWindow(bool leaveFullScreen);

// Has the GUI thread hide the main window; closeChildren: close its child
// windows first. Any thread.
void plrHideMainWindow(bool closeChildren);

// Loads the translations of locale (":/i18n.<locale>.qm") into the player's
// translator and installs it; a locale without translations keeps the
// built-in texts.
void plrLoadTranslations(const QString& locale);
