#pragma once
// Game onboarding pages: the window that introduces a game's controls.
//
// This build shows no onboarding window yet: closing it and "do not show
// again" find none and only log. The window, its timer and its statistics
// come with the onboarding pages themselves.

// Stops the onboarding timer and closes the onboarding window. Any thread.
void plrOnboardingCloseWindow();
// Records "do not show again" for the onboarding shown. Any thread.
void plrOnboardingOnDoNotShowAgain(bool doNotShow);
