#pragma once
// The moments' account settings: what the browser sign-in needs of the
// boot-time data (the sign-in page, the account service and its client).
//
// One record a process, made on first use and never destroyed. The
// boot-time data writes it on its own thread and the GUI thread reads it:
// every access holds its mutex (plrMomentsSettings copies it out).

#include <QString>

#include <mutex>
#include <string>

struct PlrMomentsSettings {
    QString signInPageUrl; // empty: the browser sign-in is not available
    std::string ssoHost; // base address of the account service
    std::string clientId;
    std::string clientSecret;
    int maxVideoUploadDurationSecs = 900; // the longest video the user may upload
};

struct PlrMomentsGlobals {
    std::mutex mutex;
    PlrMomentsSettings settings;
};

PlrMomentsGlobals& plrMomentsGlobals();

// A copy of the settings, taken under the mutex.
PlrMomentsSettings plrMomentsSettings();
// Replaces the settings (the boot-time data; tests).
void plrSetMomentsSettings(PlrMomentsSettings settings);
