#pragma once
// The app image preference: games that need another Android image than this
// instance's (another Android version or processor ABI). The cloud lists
// them per game with the images that support them; the player keeps the
// games this instance cannot run, tells the guest which they are, and,
// when the user is about to open or install one, shows the popup
// "qrc:/PlrAppImagePreferenceWindow.qml" instead: get the game through the
// sibling cloud-gaming app or from its web page.
//
//   plrInitAppImagePreference("Pie64", 2);   // after start-up: cache, then cloud
//   if (plrCheckAppImagePreference(package, window))
//       return;                              // the popup shows instead
//
// Files: the last good reply as "Engine/AppImagePreference.json" of the data
// directory; the list of packages for the guest as ".package_image_pref.json"
// in the shared folder, named to the guest by guest call 1034.
//
// Threads: parsing runs wherever the list arrives (start-up, the cloud
// client's worker); the check on any thread; the popup and its handlers on
// the GUI thread. One mutex guards the package map and the shared-folder
// file; the guest call is made after it is released and never waits for
// the guest.

#include <boost/json/fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class QObject;
class QWindow;

// One app that needs another image.
struct PlrAppImagePreferenceData {
    std::string appPackage; // "app_package", required
    std::string appName; // "app_name", required: the popup's title
    std::string websiteUrl; // "website_url": where to fetch its edition
};

using PlrAppImagePreferenceMap = std::map<std::string, std::shared_ptr<const PlrAppImagePreferenceData>>;

// The name the guest reads the package list under, in the shared folder.
inline constexpr char PLR_APP_IMAGE_PREF_SHARED_FILE[] = ".package_image_pref.json";

// Stores the instance's image name ("Pie64") and ABI mask (x86 1, x64 2,
// arm 4, arm64 8), parses the cache when there is one, then asks the cloud.
// Once, after start-up; any thread but must not be the cloud's worker.
void plrInitAppImagePreference(const std::string& imageName, int abiMask);
// Asks the cloud for the list again (at start, and after a locale change);
// its good reply replaces the list and the cache.
void plrGetAppImagePreferenceFromCloud();
// Replaces the list from a parsed reply: the apps of every object none of
// whose supported images is this instance's (same image, ABI 0 or equal to
// the mask). Bad entries are logged and skipped. A value that is not an
// array of objects with the arrays "supported_android_images" and
// "allowed_apps" changes nothing (logged); false then.
bool plrParseAppImagePreferenceData(const boost::json::value& reply);

// True when the package is listed: its popup is then shown on the GUI
// thread over window (null: the main window) and the caller stops its
// launch. Any thread.
bool plrCheckAppImagePreference(const std::string& package, QWindow* window);

// The close button of an app-image preference window (this popup, or a
// requirement rule's that changes the image): with withStats, the popup
// statistics' "close_clicked" of popupType for the package; then the
// window goes (deferred delete). GUI thread.
void plrOnAppImagePreferenceCloseClicked(
    QObject* window, bool withStats, const std::string& popupType, const std::string& package);

// OnDifferentImagePkgClicked (host call 52): the user clicked a marked app
// inside Android; the popup over the main window when the app is listed.
void plrOnDifferentImagePkgClickedHcall(const std::string& package);

// The listed apps now (a copy).
PlrAppImagePreferenceMap plrAppImagePreferenceApps();
// The cache file ("Engine/AppImagePreference.json" of the data directory).
std::filesystem::path plrAppImagePreferenceCachePath();
// Tests: forget the list and the instance's values.
void plrResetAppImagePreferenceForTest();
