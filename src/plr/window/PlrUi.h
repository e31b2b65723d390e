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
#include <filesystem>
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

// The overlays of the app the guest shows (a worker thread of its own, one
// per displayed activity): the full-screen hint, unless another window
// (the launcher's start-up popups, the app's onboarding or an ad, once
// those exist) takes the screen.
void plrShowActivityOverlays(const std::string& package);

// Recomputes the tablet-mode flag (a touch screen in tablet mode, where text
// editing opens the on-screen keyboard) from the machine's input devices.
// Any thread.
void plrUpdateTabletMode();
// A touch screen in tablet mode: the slate switch is on and a ready
// digitizer is integrated or external (PLR_DIGITIZER_* bits).
inline constexpr uint32_t PLR_DIGITIZER_INTEGRATED_TOUCH = 0x01;
inline constexpr uint32_t PLR_DIGITIZER_EXTERNAL_TOUCH = 0x02;
inline constexpr uint32_t PLR_DIGITIZER_READY = 0x80;
bool plrTabletModeFrom(bool slateMode, uint32_t digitizer);
// Whether an input device of the machine reports its tablet-mode switch
// on: devicesList is the kernel's device list ("/proc/bus/input/devices"),
// devDir the folder of its event nodes ("/dev/input"). A device that
// cannot be read counts as off.
bool plrSlateModeOn(const std::filesystem::path& devicesList, const std::filesystem::path& devDir);

// One consistent copy of the window facts other threads use (the margins,
// the display aspect, the main window's geometry), as the GUI thread last
// wrote them. Any thread.
PlrWindowSnapshot plrWindowSnapshot();
// Writes the snapshot from PlrGlobals and the main window. GUI thread.
void plrUpdateWindowSnapshot();

// The loaded page of that object name in the open settings window; null
// when no window is open or no page of that name has loaded. GUI thread.
QObject* plrFindSettingsItem(const QString& name);

// Switches the user interface to locale ("de-DE"): plrApplyTranslation on
// the GUI thread (at once there, queued from other threads). Any thread.
void plrLoadTranslations(const QString& locale);
// Loads ":/i18n.<locale>.qm" into a new translator; on success it replaces
// the player's translator, the theme's pProductLocale becomes locale, the
// QML engine retranslates, and the device lists' default rows and the
// shortcuts page follow. A locale without a file keeps the texts shown now
// (logged): false. GUI thread.
bool plrApplyTranslation(const QString& locale);
