#pragma once
// Game onboardings: short series of full-window pages with click areas that
// the player lays over a game's render area when the game comes to the
// front, sent by the cloud in the boot-time data's "game_onboardings".
//
//   plrOnboardingSetFolders(instance);                // at UI set-up
//   plrOnboardingSetFromBootTimeData(onboardings);    // cloud worker: parse thread, downloads
//   plrOnboardingTryShow(package, std::nullopt, true); // an app came to the front
//   plrOnboardingOnImagesFound(found, package);        // renderer: detected smart images
//
// One process-wide state (PlrOnboardingGlobals) under a recursive module
// mutex. The slow steps never hold it: the parse builds its model apart and
// swaps it in, the launch delay is waited without it (the choice is checked
// again afterwards), and the detection callback skips a frame when the mutex
// is busy. "Onboardings.json" in the shared "Engine/UserData" folder keeps
// every instance's show counts and "do not show again" choices; a save
// announces itself to the other instances (player message 2028), which
// reload it. Page images go to the instance's "Onboardings" folder.

#include "imgd/Imgd.h"

#include <QDate>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <boost/json/fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QQuickWindow;
class QWindow;
class XmutexNamed;

// The product's home screen: its onboardings need no installed app.
inline constexpr char PLR_ONBOARDING_HOME_PACKAGE[] = "com.kestrabox.launcher";
inline constexpr char PLR_ONBOARDING_WINDOW_URL[] = "qrc:/PlrOnboardingWindow.qml";
inline constexpr char PLR_ONBOARDING_METADATA_FILE[] = "Onboardings.json";
// The largest "Onboardings.json" read (some thousands of show counts).
inline constexpr int64_t PLR_ONBOARDING_METADATA_MAX_BYTES = 1 << 20;
// The most entries read from it: far more onboardings than the cloud sends.
inline constexpr int PLR_ONBOARDING_METADATA_MAX_ENTRIES = 4096;
// The locale whose page images a fresh install (empty "kbo.locale") shows.
inline constexpr char PLR_ONBOARDING_DEFAULT_LOCALE[] = "en-US";

// ---- records --------------------------------------------------------------------------------

struct PlrOnboardingAction {
    std::string action;
    std::string actionData;
};

// A click area in percent of the window, bounds included.
struct PlrOnboardingButton {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::vector<PlrOnboardingAction> actions;
};

struct PlrOnboardingImage {
    int imgIdx = 0;
    bool doNotShowAgain = false;
    bool showCloseButton = false;
    int closeButtonTimer = 0;
    std::string horizontalAlignment;
    std::string verticalAlignment;
    std::string fillType;
    std::string bandTransparency;
    std::map<std::string, std::string> imgUrl; // locale name to URL
    double closeX = 0; // the close button's top-left corner, percent
    double closeY = 0;
    std::vector<PlrOnboardingButton> buttons;
    std::string localPath; // set by the download walk (module mutex)
};

struct PlrOnboardingVersionRule {
    std::string version;
    int rule = 0; // 2 at least, 1 equal, 0 below
};

struct PlrOnboardingTriggerData {
    std::string gamepadConnected;
    std::string enableCondition;
    int startDayFromAppInstall = 0;
    int endDayFromAppInstall = 0;
    int maxShowCount = 0;
    int maxSessionCount = 1;
    std::string fromProductVersion;
    std::string toProductVersion;
    std::string orientation = "*";
    std::vector<ImgdTrackedImage> smartImages;
    std::set<std::string> schemeRules;
    std::set<std::string> country;
};

struct PlrOnboarding {
    std::string onboardingId;
    bool showMultipleInstances = false;
    int launchDelaySeconds = 2;
    PlrOnboardingVersionRule versionRule;
    PlrOnboardingTriggerData trigger;
    std::vector<PlrOnboardingImage> images;

    // Run-time values, 0 after reading. The images on disk are counted once
    // each (present[i]), so that ready means every image has its file.
    std::mutex filesMutex;
    std::vector<bool> present;
    int downloadedCount = 0;
    std::atomic<bool> imagesReady = false;
    int currentImage = 0; // GUI thread
    std::atomic<int> processShowCount = 0;
};

struct PlrPackageOnboardings {
    std::string packageName;
    bool doNotShowOnboardings = false;
    std::string orderBehaviour;
    std::vector<std::shared_ptr<PlrOnboarding>> onboardings;
    int currentIndex = -1; // module mutex
};

struct PlrOnboardingData {
    std::string onboardingId;
    std::string package;
    bool doNotShowAgain = false;
    int showCount = 0;
};

// What the onboarding needs of the player, which the player implements
// (process/PlrHosts.cpp). Any thread. Until a host is in place the calls
// answer as a player without windows would (tests put their own in place).
class PlrOnboardingHost {
public:
    virtual ~PlrOnboardingHost() = default;
    virtual int gamepadCount() = 0;
    // The guest display's width over height as shown.
    virtual float displayAspect() = 0;
    virtual bool mainWindowHidden() = 0;
    // The package a launch command asked for; take empties it.
    virtual std::string pendingLaunchPackage(bool take) = 0;
    // The render window's rectangle on the screen (native pixels).
    virtual QRect renderRect() = 0;
    // The main window's size, for the close button's square.
    virtual QSize mainWindowSize() = 0;
    virtual bool mainWindowOnTop() = 0;
};
// Puts the player's host in place (it outlives its use); null takes it away.
void plrOnboardingSetHost(PlrOnboardingHost* host);
// The host in place, else one that answers as a player without windows.
PlrOnboardingHost& plrOnboardingHost();
// Whether a host is in place.
bool plrOnboardingHasHost();

struct PlrOnboardingGlobals {
    std::filesystem::path imagesFolder;
    std::filesystem::path metadataFolder;
    std::string instanceName;
    std::unordered_map<std::string, std::shared_ptr<PlrPackageOnboardings>> packages;
    std::shared_ptr<PlrPackageOnboardings> selection;
    std::atomic<bool> selected = false; // selection is set, read without the mutex
    std::vector<std::shared_ptr<PlrOnboardingData>> metadata;
    QPointer<QQuickWindow> window; // GUI thread
    std::atomic<bool> windowOpen = false;
    std::recursive_mutex mutex;
    std::unique_ptr<XmutexNamed> namedLock; // GUI thread
    bool namedLockHeld = false;
    // The copies of smart images handed to image detection: the ones
    // registered last and the ones before them (a frame may still read those).
    std::vector<std::unique_ptr<ImgdTrackedImage>> tracked;
    std::vector<std::unique_ptr<ImgdTrackedImage>> trackedBefore;
    uint64_t generation = 0; // one more at each boot-time data
};
PlrOnboardingGlobals& plrOnboardingGlobals();

// ---- data ------------------------------------------------------------------------------------

int plrOnboardingSetFolders(const std::string& instanceName);
// Closes the window, empties the model and parses a copy on a thread of its
// own, which then loads "Onboardings.json". Any thread.
void plrOnboardingSetFromBootTimeData(const boost::json::array& onboardings);
// The parse step (the parse thread); replaces the model when done.
void plrOnboardingParseFromJson(const boost::json::array& onboardings);
// One package object (throws on a bad package key; a bad onboarding is
// logged and left out). Also used by the parse step.
std::shared_ptr<PlrPackageOnboardings> plrOnboardingReadPackage(const boost::json::value& value);
// A location text: x and y in percent; throws std::invalid_argument for
// fewer than two numbers.
std::pair<double, double> plrOnboardingParseLocation(const std::string& text);

// Reads "Onboardings.json" (a regular file of at most
// PLR_ONBOARDING_METADATA_MAX_BYTES; another is logged and read as an empty
// list; none leaves the list as it is) without holding the module mutex.
// One read runs at a time: a second waits for the first to end.
void plrOnboardingLoadMetaData();
// Its step after the read: the entries of an "Onboardings.json" text, up to
// the first element that is no object and at most
// PLR_ONBOARDING_METADATA_MAX_ENTRIES; an element without an
// "onboarding_id" (a text, not empty) is no entry. leftOut (when given) gets
// the number of objects that were not taken. False (out empty) when the
// text is no JSON array.
bool plrOnboardingParseMetaData(
    const std::string& text, std::vector<std::shared_ptr<PlrOnboardingData>>& out, size_t* leftOut = nullptr);
void plrOnboardingInit();
// Another instance changed the file (player message 2028): a reload on a
// worker thread, which reads the file as it is once the reload before it
// ended; a request while one waits adds nothing.
void plrOnboardingOnDataChanged();
// 0 after a write, -1 when the file cannot be written or committed.
int plrOnboardingSaveMetaData();
void plrOnboardingIncrementShowCount(const std::string& onboardingId, const std::string& package);
void plrOnboardingOnDoNotShowAgain(bool sendStatistics);
int plrOnboardingCompareVersions(const std::string& a, const std::string& b);

// ---- images -----------------------------------------------------------------------------------

// The local file name of an image URL (text after the last "/", ".jpg"
// added without an extension).
std::string plrOnboardingImageFileName(const std::string& url);
void plrOnboardingDownloadImages(
    const std::string& package, const std::shared_ptr<PlrOnboarding>& onboarding);
void plrOnboardingDownloadImagesForPackage(const std::string& package);
// The walk for every onboarding not yet ready whose game the installed-app
// cache now holds; run after the guest has sent its app list.
void plrOnboardingDownloadImagesForInstalledApps();

// ---- selection -------------------------------------------------------------------------------

using PlrFoundImages = std::optional<std::set<std::string>>;
void plrOnboardingTryShow(const std::string& package, const PlrFoundImages& found, bool show);
bool plrOnboardingIsEligible(const std::string& package, const std::shared_ptr<PlrOnboarding>& onboarding,
    const PlrFoundImages& found);
// The callback image detection calls (renderer's thread).
void plrOnboardingOnImagesFound(const std::set<std::string>& found, const std::string& package);
bool plrOnboardingIsShowing();
// "Landscape" or "Portrait" from the display aspect of the moment.
std::string plrOnboardingOrientation();
// A scheme pattern against a selected scheme name.
bool plrOnboardingSchemeMatches(const std::string& pattern, const std::string& name);

// ---- window (GUI thread unless said) ---------------------------------------------------------------

void plrOnboardingShowWindow(const std::string& package);
void plrOnboardingSetImage(int index);
// Any thread: posted to the GUI thread (at once on it).
void plrOnboardingCloseWindow();
void plrOnboardingUpdateWindowGeometry();
// A native message of a window: 0x0020 (pointer over it; lParam the packed
// client position) and 0x0202 (left release, packed client position).
bool plrOnboardingHandleNativeEvent(void* window, unsigned message, uint64_t wParam, int64_t lParam);
bool plrOnboardingHandleClick(double x, double y);
void plrOnboardingPerformAction(const PlrOnboardingAction& action);
// The window shown, else null.
QQuickWindow* plrOnboardingWindow();

// ---- tests ---------------------------------------------------------------------------------------

// Today's date; tests set their own (null: the system's).
void plrOnboardingSetClockForTest(std::function<QDate()> clock);
// Closes nothing; forgets the model, selection, metadata, host and clock.
void plrOnboardingResetForTest();
// Waits until the parse threads started so far have finished.
bool plrOnboardingWaitParsed(int timeoutMs = 10000);
