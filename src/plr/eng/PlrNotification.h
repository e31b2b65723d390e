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

// The notification bar's statistic (event: what was clicked): the
// notification's "packageName" and "promotionId" and the whole text;
// nothing (logged) for a text that is no JSON object with a string
// "packageName", or with a "promotionId" that is no string. Any thread.
void plrSendNotificationBarStats(const std::string& event, const std::string& notificationJson);

// Whether the settings hide the push-notification rows: on the old systems
// (a version text whose first piece is "0", then a current version of
// exactly "6.1", "6.2" or "6.3"; currentVersion is asked only then) or in
// the countries "KR" and "CN" (exact, case-sensitive).
bool plrHidesPushNotifications(const std::string& osVersion,
    const std::function<std::string()>& currentVersion, const std::function<std::string()>& country);
// The same for this machine and "kbo.country".
bool plrPushNotificationSettingHidden();
