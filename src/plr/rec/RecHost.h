#pragma once
// What the screen recorder and the media gallery ask of the player: the
// session they record (a value read at the moment a recording needs it) and
// a few services, through one narrow interface that the player implements
// (process/PlrHosts.cpp), so that this part includes none of the player's
// other parts. The media folders are this part's own (plrMediaFolders,
// which plrInitMediaGallery sets from the instance name). Any thread unless
// a call says otherwise. Until the player puts its own in place the calls
// do nothing and answer empty.

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <string>

class PlrScreenRecord;

// The player's session as a recording sees it.
struct RecSession {
    std::string instanceName;
    // The guest's frame in pixels.
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    // Quarter turns of the guest display, 0 to 3.
    int32_t orientation = 0;
};

// The video account's settings, which the boot-time data fills: the base
// address of the account service, the video service and the portal's
// pages, the account client's credentials for the token request, and the
// longest video the user may upload.
struct RecAccountSettings {
    std::string ssoHost;
    std::string clientId;
    std::string clientSecret;
    int maxVideoUploadDurationSecs = 900;
};

class RecHost {
public:
    virtual ~RecHost() = default;
    virtual RecSession session() = 0;
    // Runs fn on the GUI thread: at once when called there, else posted;
    // always posted when queued. Nothing without an application.
    virtual void runOnGui(bool queued, std::function<void()> fn) = 0;
    // The QML objects a call goes to: the main window, its side bar, its top
    // bar, and the open media gallery window (the main window's child
    // "mediaGalleryWindow").
    enum class Qml { Main, Sidebar, Topbar, GalleryWindow };
    // Calls a QML function by name as runOnGui says; logs and does nothing
    // when the window, the child or the function is missing.
    virtual void callQml(Qml where, const char* function, const QVariantList& args, bool queued) = 0;
    // A text in the user's language.
    virtual QString tr(const char* text) = 0;
    // Shows a folder in the desktop's file browser.
    virtual void openFolder(const QString& folder) = 0;
    // Shows a file selected in its folder in the desktop's file browser.
    virtual void selectFile(const QString& file) = 0;
    // Tells the user that the graphics engine gives no frames to record
    // (a dialog with the help article on the settings that do).
    virtual void showRecordingUnsupported() = 0;
    // The process's one recorder, made by the player's back end, else null.
    virtual PlrScreenRecord* recorder() = 0;
    // Whether the moments account is signed in.
    virtual bool momentsSignedIn() = 0;

    // ---- the video account ----
    // A copy of the account settings.
    virtual RecAccountSettings accountSettings() = 0;
    // Asks the running players to read the configuration again (only this
    // one when currentOnly); false when it could not.
    virtual bool reloadConfInAllInstances(bool currentOnly) = 0;
    // Starts the browser sign-in of the account (GUI thread).
    virtual void signinToZinTra() = 0;
    // Opens an http or https address in the desktop's browser; anything
    // else is logged and not opened. True when handed to the desktop (GUI
    // thread).
    virtual bool openUrl(const std::string& address) = 0;
    // The guest's app in front (for the statistics).
    virtual std::string foregroundPackage() = 0;
    // Runs work on a detached thread of its own; false when none started
    // (logged).
    virtual bool startWorker(const char* name, std::function<void()> work) = 0;
    // Whether the main window holds an open gallery window (GUI thread).
    virtual bool galleryWindowOpen() = 0;
};

// A host that does nothing and answers empty: the one in place until the
// player puts its own, and a base for hosts that need only a few calls.
class RecNullHost : public RecHost {
public:
    RecSession session() override { return {}; }
    void runOnGui(bool, std::function<void()>) override { }
    void callQml(Qml, const char*, const QVariantList&, bool) override { }
    QString tr(const char* text) override { return QString::fromUtf8(text); }
    void openFolder(const QString&) override { }
    void selectFile(const QString&) override { }
    void showRecordingUnsupported() override { }
    PlrScreenRecord* recorder() override { return nullptr; }
    bool momentsSignedIn() override { return false; }
    RecAccountSettings accountSettings() override { return {}; }
    bool reloadConfInAllInstances(bool) override { return false; }
    void signinToZinTra() override { }
    bool openUrl(const std::string&) override { return false; }
    std::string foregroundPackage() override { return {}; }
    bool startWorker(const char*, std::function<void()>) override { return false; }
    bool galleryWindowOpen() override { return false; }
};

// The host in place, else one that does nothing.
RecHost& recHost();
// Puts the player's host in place (before a recording starts); null takes
// it away.
void recSetHost(RecHost* host);
