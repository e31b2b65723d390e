#pragma once
// The boot screen's bar follows the boot's real steps: the player's states
// (the window is up, the machine runs, Android asks for its properties) and
// Android's start-up calls (the time zone, the input method, the volume,
// the touch-debugging switches), whichever order they come in; the first
// app in front ends it. Each step sends the main
// window's "fSetBootProgress" the fraction reached, the one the bar creeps
// toward while it waits for the next step, and the stage it names
// (PlrBootStage). Any thread; the calls are queued to the GUI thread.

#include "plr/base/PlrGlobals.h"

// What the boot screen says it is doing.
enum class PlrBootStage : int {
    Machine = 0, // the virtual machine starts
    Android = 1, // Android starts
    Home = 2, // Android made its start-up calls: its home screen comes
    Done = 3,
};

// One of Android's start-up calls.
enum class PlrBootCall : int { TimeZone, InputMethod, Volume, InputDebugging, Count };

struct PlrBootProgress {
    double reached = 0; // 0 to 1
    double next = 0; // where the bar may creep while it waits; 1 once done
    PlrBootStage stage = PlrBootStage::Machine;
    bool operator==(const PlrBootProgress&) const = default;
};

// Where the bar stands for a state and the start-up calls seen so far
// (bit 1 << call).
PlrBootProgress plrBootProgressFor(PlrState state, unsigned callsSeen);

// The player state moved (plrSetState); a later state never moves the bar
// back.
void plrBootProgressOnState(PlrState state);
// Android made a start-up call; again it changes nothing.
void plrBootProgressOnCall(PlrBootCall call);
// A new boot (tests; the process boots once).
void plrBootProgressResetForTest();
