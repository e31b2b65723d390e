#pragma once
// Launching apps in the guest: the launch check (requirement rules and the
// package launch semaphore), the activity a launch starts, the pending
// launch records, and the semaphore unit this process holds.
//
// A package whose requirement rules limit how many instances of the machine
// run it has a named semaphore "plr_" + package + "_launch" (made by the rule
// module with the rule's limit). The player holds one unit while the app is
// in front: taken after a launch the rules allowed or when the app comes to
// the front, given back at the next launch check, when another app comes to
// the front and when the player stops. A player that finds no unit free
// tells its guest to stop the app. A process holds at most one unit, and a
// process that dies gives its unit back (the semaphore's slots are file
// locks).

#include <string>

struct GrmMessageWindow;

// IsAppLaunchAllowed (24), also asked by the player's own launch paths:
// records the check, gives back the unit held, evaluates the package's
// rules for an app launch and, when a rule stops it (for a launch from the
// recent-apps list only a launch-count rule), shows the rule's dialog and
// answers false; otherwise takes a unit of the package's launch semaphore
// when it has one and answers true. Never waits for the guest.
bool plrIsAppLaunchAllowedHcall(const std::string& package, bool isFromRecentApps);

// Takes one unit of the package's launch semaphore; when none is free, tells
// the guest to stop the app (StopApp). A unit held before is given back
// first. A semaphore that does not exist is logged and nothing is held.
void plrAcquirePackageSemaphore(const std::string& package);
// Gives back the unit held, if any.
void plrReleasePackageSemaphore();
// The package in front changed to package: a unit of its semaphore is taken
// when it is the package of the last unit and that unit was given back, or
// when it is another package whose rules keep a launch semaphore (the unit
// of the previous package is given back first).
void plrFollowForegroundSemaphore(const std::string& package);

// The activity a launch of package starts: the special packages' own
// ("com.android.vending", "com.kestrabox.quest"), else the launch activity
// of the installed-app cache. False when the package is not cached.
bool plrFindLaunchActivity(const std::string& package, std::string& activity);
// Enters the pending launch record {source, fromIpc} of package unless it
// has one already.
void plrAddLaunchRecord(const std::string& package, const std::string& source, bool fromIpc);
// Removes and returns the package's pending launch record (an empty one,
// not from IPC, when it has none).
struct PlrLaunchRecord plrTakeLaunchRecord(const std::string& package);
