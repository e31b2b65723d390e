#pragma once
// The main window's full screen and restore as the bars, the shortcuts and
// the guest ask for them, the full-screen hint, and the recordings' encoder
// check at start-up, and the mini player. plrBackend's invokables of the
// same names call these. GUI thread.

#include <QRect>
#include <QSize>

#include <string>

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

// ---- the mini player -----------------------------------------------------------------

// The mini player's geometry: its size (physical sizes over dpr, truncated;
// landscape when aspect > 1, wider with a banner ad) in the lower-right
// corner of the screen, above a taskbar at the bottom or the right (the
// available part starts at the screen's own left or top edge). A window
// that cannot be smaller than minimum (its bars) takes that size and stays
// in the corner.
QRect plrMiniPlayerGeometry(double aspect, bool banner, double dpr, const QRect& screen,
    const QRect& available, const QSize& minimum = {});
// Shrinks the main window to the mini player in its screen's lower-right
// corner (a banner column beside the game widens it; at the mini player's
// height the width is the one that holds the picture beside the column)
// and sends the mini mode statistic. cameFrom: the windowed geometry before the QML changed the
// window for the mini player (logical; the window's own now when empty),
// kept until the mini player ends (kept when already in it). Nothing
// without a main window on a screen.
void plrEnterMiniPlayer(const QRect& cameFrom);
// The mini player ends: the geometry it came from, which the main window
// takes again when `restore`. An empty rectangle when it was not on.
QRect plrLeaveMiniPlayer(bool restore);

// ---- the game settings' full-screen launch -----------------------------------------------

// Whether the installed-app cache marks the app (empty: the app in front)
// to open in full screen; false for an app it does not hold. Any thread.
bool plrFullScreenSettingForApp(const std::string& package);
