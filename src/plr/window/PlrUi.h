#pragma once
// The player's user interface: its set-up (backend objects, the main window
// from "qrc:/plr.qml", the render window that shows the Android display),
// the rules by which other threads reach the window, showing and hiding it,
// and the services that act on the main window's QML while the player runs.

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <string>

// Builds the user interface for a guest display of fbWidth x fbHeight (GUI
// thread, once): the backend objects, the main window (shown unless the
// player started hidden; its native window exists either way), the render
// window and its geometry. 0, or -1 when "qrc:/plr.qml" yields no window.
int plrUiInit(int fbWidth, int fbHeight);

// The render window's native handle (the renderer draws for it); null
// before plrUiInit.
void* plrGetRenderWindowHandle();

// Presents the renderer's frames in the render window from now on (after
// the renderer has started). GUI thread.
void plrUiAttachRenderer();

// Destroys the windows before the QML engine goes; the render window stops
// presenting first. GUI thread.
void plrUiFini();

// ---- showing and hiding ----------------------------------------------------------

// Clears the hidden flag and has the GUI thread show the main window:
// showNormal leaves full screen and restores a maximised window first;
// otherwise the last state comes back (minimised, then full screen or
// maximised). Raises and activates it. Returns the window's native handle
// at once, also while "Stopping", when nothing is shown. Any thread.
uint64_t plrShowMainWindow(bool showNormal);

// Sets the hidden flag and has the GUI thread hide the main window:
// closeChildren closes the main window's child windows first, otherwise the
// window is minimised before it hides. Any thread.
void plrHideMainWindow(bool closeChildren);

// ---- services ------------------------------------------------------------------------

// One consistent copy of the window facts other threads use (the margins,
// the display aspect, the main window's geometry), as the GUI thread last
// wrote them. Any thread.
PlrWindowSnapshot plrWindowSnapshot();
// Writes the snapshot from PlrGlobals and the main window. GUI thread.
void plrUpdateWindowSnapshot();

// Switches the user interface to locale ("de-DE"): plrApplyTranslation on
// the GUI thread (at once there, queued from other threads). Any thread.
void plrLoadTranslations(const QString& locale);
// Loads ":/i18n.<locale>.qm" into a new translator; on success it replaces
// the player's translator, the theme's pProductLocale becomes locale, the
// QML engine retranslates, and the device lists' default rows and the
// shortcuts page follow. A locale without a file keeps the texts shown now
// (logged): false. GUI thread.
bool plrApplyTranslation(const QString& locale);
