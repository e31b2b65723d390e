#pragma once
// What the key mapping's windows' side (kmm/qml, set up by its kmmQmlInit)
// does for the core: the GUI step of kmmInit (the on-screen controls window
// and the editor's components under the main window), the two QML functions
// the core calls on the main window and its side bar, the texts a key shows
// in the current keyboard layout, and opening a folder in the desktop's file
// manager. Without a windows' side in place nothing happens (logged where
// the user would miss it); the key texts fall back to the key's name and to
// no text.

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class QObject;

class KmmFace {
public:
    virtual ~KmmFace() = default;
    // kmmInit's GUI step under the main window's QML root (GUI thread).
    virtual void createWindows(QObject* rootObject, const std::function<void()>& refreshGeometry) = 0;
    // The main window's "fShowGameControlsUpdatedInfo" (any thread).
    virtual void showGameControlsUpdatedInfo(const QString& articleKey) = 0;
    // The side bar's "fToggleGamepadControlsState" (any thread).
    virtual void toggleGamepadControlsState(bool on) = 0;
    // What a key code shows, and the character it types, in the current
    // keyboard layout (any thread).
    virtual std::string keyDisplayName(int code) = 0;
    virtual std::string keyCodeToChar(int code) = 0;
    // Opens a folder in the desktop's file manager; false when it cannot.
    virtual bool openFolder(const QUrl& folder) = 0;
};

// Puts the windows' side in place (GUI thread, at start-up, before kmmInit;
// it outlives its use); null takes it away.
void kmmSetFace(KmmFace* face);
// The windows' side in place, else null.
KmmFace* kmmFace();
