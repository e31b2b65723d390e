#pragma once
// What the parts below the face (window, guest) tell plrBackend, the QML
// face of the player (face/PlrBackend.h). The face sits above them
// (README.md, "Parts"), so they reach it only through this interface, which
// the face implements and the process part puts in place before main
// (process/PlrHosts.cpp). Until then, and once the backend is gone, every
// call does nothing (a query answers false). GUI thread unless a call says
// otherwise.

#include <memory>

class QObject;
class QString;

class PlrFace {
public:
    virtual ~PlrFace() = default;

    // Makes plrBackend with its version and title (plrGlobals().backend)
    // and returns it; null when no face is in place.
    virtual QObject* createBackend(const QString& version, const QString& title);
    // The exit promotions' model the close prompt reads.
    virtual void setExitPromotionViewModel(std::shared_ptr<QObject> model);
    // The "title" property (the instance's display name).
    virtual void setTitleProperty(const QString& title);
    // The render area inside the main window (device-independent pixels) and
    // the frame's margins, for QML's layout.
    virtual void setRenderArea(int x, int y, int width, int height);
    virtual void orientationSwitched();

    // The side bar's and the shortcuts' commands, as QML calls them: the
    // Android keys, the volume steps and the shake go through the macros
    // (recorded, mirrored to synchronised instances).
    virtual void back();
    virtual void home();
    virtual void recentApps();
    virtual void volumeUp();
    virtual void volumeDown();
    virtual void shake();
    virtual void rotate();
    virtual void setAirplaneMode(bool on);
    virtual void addScreenMoment(bool fromShortcut);
    virtual void openLocationProvider();
    virtual void launchMultiInstanceManager();
    virtual void launchKestraBoxX(const QString& param);
    // The process's one screen recorder (a PlrScreenRecord), made at the
    // first call with the face's slots connected; null without a backend.
    virtual QObject* screenRecorder();

    // Whether the settings window is being built (its pages load).
    virtual bool settingWindowInitializing();
    // Whether the game settings mark the app to open in full screen. Any thread.
    virtual bool fullScreenSettingForApp(const QString& package);
};

// The face in place: the face's own once installed, else one that does nothing.
PlrFace& plrFace();
// Puts face in place (a process-lifetime object); null puts the one that
// does nothing back.
void plrSetFace(PlrFace* face);
