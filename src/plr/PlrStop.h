#pragma once
// Stopping the player: plrStopPlayer (any thread) moves the state to
// "Stopping" and posts the second half, plrCompleteStop, to the GUI thread,
// which gives up the instance's single-instance locks so that a new player
// may take over, hides the window and ends the event loop once nothing runs
// any more.

#include "plr/PlrGlobals.h"

#include <string>

// shutdownOnlyIfHidden: stop only while the main window is hidden.
// discardConf: drop this process's pending configuration changes first.
// Never waits for the stop; a second call while "Stopping" does nothing.
void plrStopPlayer(bool shutdownOnlyIfHidden, const std::string& reason, bool discardConf);

// GUI thread only; previousState is the state before "Stopping".
void plrCompleteStop(PlrState previousState);
