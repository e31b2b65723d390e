#pragma once
// The settings window as the player knows it: the main window's child
// "settingsWindow" remembered while it is open, and the device page's list
// of device profiles from the cloud. GUI thread unless a line says
// otherwise.

#include <string>

class QObject;

// How long the device profiles' reply waits before it reaches the page.
inline constexpr int PLR_DEVICE_PROFILE_REPLY_DELAY_MS = 200;

// The settings window being built: the newest of the main window's settings
// windows (one closed a moment ago may not be destroyed yet), remembered.
void plrRememberSettingsWindow();
// The settings window closed: nothing is remembered.
void plrForgetSettingsWindow();
// The remembered settings window, else the first of the main window's
// (then remembered); null (logged) when there is none.
QObject* plrSettingsWindow();

// Asks the cloud for the device profiles; the reply goes, on the GUI thread
// and after PLR_DEVICE_PROFILE_REPLY_DELAY_MS, to plrOnDeviceProfileListReply.
void plrRequestDeviceProfiles();
// The device page's answer: "fSetDeviceProfile" (reply text) for a reply
// whose "success" is true, else "fDeviceProfileReceiveFailed"; nothing when
// the page "deviceProfile" is not open.
void plrOnDeviceProfileListReply(int status, const std::string& body);
// Tests shorten the device profiles' reply delay.
void plrSetDeviceProfileReplyDelayForTest(int milliseconds);
