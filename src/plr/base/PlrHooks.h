#pragma once
// The few calls the lower parts of the player make into the upper ones and
// into the engagement features. Each part includes only the parts below it
// (README.md, "Parts") and base none of the features, so the window's and
// the features' share of a stop and of a machine error, and the command
// line's action at the first Ready, reach base and guest through these
// pointers.
// The process part sets them before main runs (process/PlrHosts.cpp); a
// pointer not set is skipped.

struct PlrHooks {
    // window/PlrActions.h
    void (*closeOnScreenKeyboard)() = nullptr;
    void (*toggleEcoMode)(bool enable) = nullptr;
    // window/PlrUiGeometry.h
    void (*saveGeometry)() = nullptr;
    // window/PlrUi.h
    void (*hideMainWindow)(bool closeChildren) = nullptr;
    // face/PlrBackend.h (face/PlrScreenRecordControl.cpp)
    void (*stopRecording)() = nullptr;
    // eng/PlrNotification.h
    void (*clearDesktopNotifications)() = nullptr;
    // eng/PlrInterstitialAds.h and eng/PlrOnboarding.h: the interstitial ad's
    // and the onboarding's windows close.
    void (*closeEngagementWindows)() = nullptr;
    // eng/PlrOnboarding.h
    bool (*onboardingShowing)() = nullptr;
    // eng/PlrUsageStats.h: the last app's usage record ("app_playtime").
    void (*sendPlaytime)() = nullptr;
    // process/PlrHandover.h
    void (*performCommandLineAction)(bool handover) = nullptr;
};

// The one record of the process; set once, before any thread reads it.
PlrHooks& plrHooks();
