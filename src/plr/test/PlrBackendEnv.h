#pragma once
// PlrBackend's invokables in a child process: the input tests' windows and
// engine (PlrInputEnv: a main window whose QML records the functions the
// player calls, the configuration store of instance Pie64, the player
// Ready), a simulated guest that journals the guest calls, and the backend.
// The macros apply their UI events through the player, as the module
// start-up sets them.

#include "PlrInputEnv.h"
#include "PlrTestGuest.h"

#include "plr/PlrActions.h"
#include "plr/PlrBackend.h"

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

    PlrTestGuest guest;
    PlrBackend backend;
};
