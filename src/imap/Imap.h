#pragma once
// The input-mapping engine: turns the user's keys, mouse, touch and gamepads
// into touch points and key events for the guest through the active scheme's
// controls.
//
// This build has the engine's start-up entry only; the engine state, its
// timer thread and the control runtimes come with the engine itself.

// Starts the engine once, at the player's module start-up (GUI thread);
// 0 or an error code.
int imapInit();
// Whether imapInit has run.
bool imapIsInitialized();
