#pragma once
// PlrBackend's invokables in a child process: the input tests' windows and
// engine (PlrInputEnv: a main window whose QML records the functions the
// player calls, the configuration store of instance Pie64, the player
// Ready), a simulated guest that journals the guest calls, and the backend.
// The macros apply their UI events through the player, as the module
// start-up sets them.

#include "PlrInputEnv.h"
#include "PlrTestGuest.h"

#include "plr/face/PlrBackend.h"
#include "plr/window/PlrActions.h"

#include "appc/Appc.h"
#include "hcall/Hcall.h"

struct PlrBackendEnv : PlrInputEnv {
    PlrBackendEnv() { mnsSetUiHandlers({ plrInjectUiEvent, plrSetGuestVolume }); }
    ~PlrBackendEnv() { mnsResetForTest(); }

    // The guest calls once n have arrived and the host-call worker is idle.
    std::vector<std::string> guestCalls(size_t n)
    {
        EXPECT_TRUE(hcallWaitIdle(kPlrTestWait));
        EXPECT_TRUE(guest.waitCalls(n));
        return guest.calls();
    }

    // The installed-app cache with two games, "com.example.game" (in front)
    // and "com.example.other".
    static void installGames()
    {
        appcInit("Pie64");
        ASSERT_EQ(
            appcGetInstance()->syncInstalledApps(
                R"({"filename": "", "apps": [)"
                R"({"package": "com.example.game", "activity": "A", "appLabel": "Game", "versionCode": 3, "versionName": "1.0"},)"
                R"({"package": "com.example.other", "activity": "B", "appLabel": "Another", "versionCode": 1, "versionName": "2.0"}]})"),
            0);
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().foregroundPackage = "com.example.game";
    }

    PlrTestGuest guest;
    PlrBackend backend;
};
