#pragma once
// The desktop notification library ("QV-Apn.dll", on Linux
// <install>/libQV-Apn.so), loaded by the player with Xlib and entered
// through these exported functions.

#include <functional>

// The notification JSON's click: called by the library, on a thread of its
// own choosing, when the user clicks the notification; it must only post
// work. The library keeps it until the notification is gone.
using ApnClickCallback = std::function<void()>;

extern "C" {
// Shows a notification of the instance from the guest's notification JSON
// (its "contentTitle" and "contentText"); autoHide lets the desktop take it
// away after its usual time, else it stays until it is clicked or closed.
// 0 when it is shown.
using ApnShowNotificationFn
    = int (*)(const char* instance, const char* json, bool autoHide, ApnClickCallback onClick);
inline constexpr char APN_SHOW_NOTIFICATION[] = "apnShowNotification";

// Takes away every notification this process showed.
using ApnClearNotificationsFn = int (*)();
inline constexpr char APN_CLEAR_NOTIFICATIONS[] = "apnClearNotifications";

// Registers what the desktop needs to start the player from a notification
// (flag 1); 0 when done.
using ApnRegisterComObjectsFn = int (*)(int flag);
inline constexpr char APN_REGISTER_COM_OBJECTS[] = "apnRegisterComObjects";
}

// Results of apnShowNotification besides 0.
inline constexpr int APN_ERR_BAD_JSON = 1;
inline constexpr int APN_ERR_NO_SERVICE = 2; // no session bus or no notification service
inline constexpr int APN_ERR_REFUSED = 3; // the service answered with an error
