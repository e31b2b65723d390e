#pragma once
// The main window's full screen and restore as the bars, the shortcuts and
// the guest ask for them, the full-screen hint, and the recordings' encoder
// check at start-up. plrBackend's invokables of the same names call these.
// GUI thread.

// Full screen on, or off (back to maximized or normal); with
// showPopupInFullScreen the side bar's pop-up shows in full screen. The edge
// scroll and a locked cursor follow the window's new geometry.
void plrToggleFullScreen(bool showPopupInFullScreen);
// Out of maximized, to the normal window.
void plrRestoreWindow();
// The side bar's hint that an app can open in full screen: once ever
// ("kbo.fullscreen_blurb_shown"), for an app in the installed-app cache,
// and not while in full screen.
void plrShowFullScreenHint();
// The recordings' encoder: the hardware one this machine has, probed once
// on a worker (the recorder made through the face).
void plrCheckHardwareEncoder();
