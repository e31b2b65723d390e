#pragma once
// What the engagement features (sign-in, promotions, onboarding, ads,
// notifications, the app image preference, click actions) ask of the
// player: one narrow interface that the player implements
// (process/PlrHosts.cpp), so that this part includes none of the player's
// other parts. Any thread unless a call says otherwise. Until the player
// puts its own in place the calls do nothing and answer empty.

#include <QRect>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

class PlrAdsBackend;
class QWindow;

class EngHost {
public:
    virtual ~EngHost() = default;

    // ---- GUI hand-off and QML calls ----
    // Runs fn on the GUI thread: at once when called there, else posted;
    // always posted when queued. Nothing without an application.
    virtual void runOnGui(bool queued, std::function<void()> fn) = 0;
    // Runs work on a detached thread of its own; false when none started
    // (logged).
    virtual bool startWorker(const char* name, std::function<void()> work) = 0;
    // The QML objects a call goes to: the main window, its side bar, its top bar.
    enum class Qml { Main, Sidebar, Topbar };
    // Calls a QML function by name (on the GUI thread, queued as above);
    // logs and does nothing when the window, the child or the function is
    // missing.
    virtual void callQml(Qml where, const char* function, const QVariantList& args, bool queued) = 0;

    // ---- Dialogs and windows ----
    // A text in the user's language.
    virtual QString tr(const char* text) = 0;
    // The main window (GUI thread), else null.
    virtual QWindow* mainWindow() = 0;
    // Shows, raises and activates the main window (its last state, or the
    // normal one when showNormal).
    virtual void showMainWindow(bool showNormal) = 0;
    // The "adsBackend" context object once the window made it, else null
    // (GUI thread).
    virtual PlrAdsBackend* adsBackend() = 0;
    // The main window's room for the banner column (GUI thread): the
    // render area's margins, the narrowest width and the window's height as
    // the QML last gave them (logical pixels); the window's geometry and the
    // available area of its screen (empty when it has none) in the window
    // system's pixels, in which the column moves the window (a logical place
    // may stand for another physical one, and a move given back in logical
    // pixels could come back a pixel off), with the window's device pixel
    // ratio; and its state.
    struct WindowLayout {
        int left = 0, top = 0, right = 0, bottom = 0, minimumWidth = 0;
        int logicalHeight = 0;
        QRect window, area;
        double dpr = 1;
        bool maximized = false;
        bool fullScreen = false;
    };
    virtual WindowLayout windowLayout() = 0;
    // New render-area margins (the backend's setBackendUiParams).
    virtual void setRenderMargins(int left, int top, int right, int bottom, int minimumWidth) = 0;
    // Places the render window in the main window again.
    virtual void updateRenderGeometry() = 0;
    // Moves and sizes the main window (the window system's pixels): exactly
    // so while it fits the screens, else fitted to them.
    virtual void setMainWindowGeometry(const QRect& native) = 0;
    // The banner column changed its width: once the moment's events are
    // handled, a windowed main window whose shape no longer holds the
    // picture takes its shape again (its right edge stays).
    virtual void fitMainWindowToPicture() = 0;
    // Asks the other running players to read the configuration again (the
    // back end's "reloadConfInAllInstances"); false when it could not.
    virtual bool reloadConfInAllInstances() = 0;
    // The browser sign-in stored the account's tokens: the media gallery's
    // part (its flags, the channel handle, the user info, the portal list).
    virtual void videoAccountSignedIn() = 0;
    // The account settings are known: the media gallery lists the
    // account's portal videos afresh (any thread).
    virtual void listPortalVideos() = 0;

    // ---- State and instance ----
    virtual std::string instanceName() = 0;
    // The machine's public IPv4 and IPv6 address texts (empty until known).
    virtual std::pair<std::string, std::string> publicAddresses() = 0;
    // The guest's app in front, read under the player's state lock.
    virtual std::string foregroundPackage() = 0;
    // The player state reached Ready or Stopping: the boot screen is gone.
    virtual bool bootScreenDone() = 0;
    // The guest's frame size in pixels.
    virtual int frameWidth() = 0;
    virtual int frameHeight() = 0;
    // The command line's action ("cmd") and its package ("package"), empty
    // when not given.
    virtual std::string commandLineAction() = 0;
    virtual std::string commandLinePackage() = 0;
    // Whether this player holds "plrDisplayAds" (it shows the banner ads).
    virtual bool holdsDisplayAds() = 0;
    // The boot-time data offers to turn the ads back on: the boot screen's
    // progress bar says so when it goes.
    virtual void offerAdsReenable() = 0;
    // Another window took the screen at start-up (the notification bar):
    // the home launcher's start-up overlays stay away
    // (launcherOverlayAllowed, the player's firstStart).
    virtual void disallowLauncherOverlay() = 0;

    // ---- Services of the player ----
    // The store launch (the image preference first; see the player's
    // plrLaunchAppStore).
    virtual void launchAppStore(const std::string& store, const std::string& package,
        const std::string& extras, const std::string& source, bool promptAllowed)
        = 0;
    // The sibling cloud-gaming app: started with argument (true once it
    // started), and whether it is installed.
    virtual bool launchKbx(const std::string& argument) = 0;
    virtual bool kbxInstalled() = 0;
    // The host side of the shared folder with the guest.
    virtual std::filesystem::path sharedFolderPath() = 0;
};

// The host in place, else one that does nothing.
EngHost& engHost();
// Puts the player's host in place (before the features run); null takes it
// away.
void engSetHost(EngHost* host);
