#pragma once
// Notifications of the guest's apps (host call 44): the player's own
// notification bar over the game ("fShowQuestNotificationWindow") for the
// tag "notification_bar", a desktop notification through the notification
// library ("QV-Apn.dll", apn/ApnApi.h) for the tag "desktop" or no "tag"
// member at all; a click on the desktop notification brings the player to
// the front and runs the notification's click action. The desktop
// notifications go when the player stops.
//
// A text that is not a JSON object, or one without a string "packageName",
// is logged and ignored. Host-call thread; the library's entry points are
// looked up once a process (a missing library or entry point turns desktop
// notifications off, the bar still shows).

#include <functional>
#include <string>

// OnAppNotificationReceived (44).
void plrOnAppNotificationReceivedHcall(const std::string& notificationJson);
// Takes the desktop notifications away (the stop).
void plrClearDesktopNotifications();
// A click on a desktop notification (any thread): the window comes to the
// front, the click action runs, the click is counted.
void plrOnDesktopNotificationClicked(const std::string& notificationJson);

// Tests: what shows desktop notifications in place of the library (null
// restores it); same arguments and result as apnShowNotification.
using PlrDesktopNotifier = std::function<int(
    const std::string& instance, const std::string& json, bool autoHide, std::function<void()> onClick)>;
void plrSetDesktopNotifierForTest(PlrDesktopNotifier notifier);
