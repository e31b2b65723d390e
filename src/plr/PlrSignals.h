#pragma once
// SIGTERM and SIGINT stop the player as a closed window does: the handler
// only wakes the GUI thread, which calls plrStopPlayer; the event loop then
// ends and main shuts down in order.

// Needs the application object; GUI thread. A second call does nothing.
void plrInstallStopSignals();

// Restores the default actions (before the application object goes).
void plrRemoveStopSignals();
