#pragma once
// What the key mapping's windows' side (kmm/qml, set up by its kmmQmlInit)
// does for the core: the GUI step of kmmInit (the on-screen controls window
// and the editor's components under the main window), the two QML functions
// the core calls on the main window and its side bar, the texts a key shows
// in the current keyboard layout, and opening a folder in the desktop's file
// manager. A hook that is not set does nothing (logged where the user would
// miss it); the key texts fall back to the key's name and to no text.

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class QObject;

struct KmmFace {
    // kmmInit's GUI step under the main window's QML root (GUI thread).
    std::function<void(QObject* rootObject, const std::function<void()>& refreshGeometry)> createWindows;
    // The main window's "fShowGameControlsUpdatedInfo" (any thread).
    std::function<void(const QString& articleKey)> showGameControlsUpdatedInfo;
    // The side bar's "fToggleGamepadControlsState" (any thread).
    std::function<void(bool on)> toggleGamepadControlsState;
    // What a key code shows, and the character it types, in the current
    // keyboard layout (any thread).
    std::function<std::string(int code)> keyDisplayName;
    std::function<std::string(int code)> keyCodeToChar;
    // Opens a folder in the desktop's file manager; false when it cannot.
    std::function<bool(const QUrl& folder)> openFolder;
};

// Set by the windows' side at start-up (GUI thread), before kmmInit; replaced
// whole.
void kmmSetFace(KmmFace face);
// A copy of the hooks.
KmmFace kmmFace();
