#pragma once
// Boot promotions: the pictures the boot screen shows in turn while the
// guest starts, each with a button and a click action, and the banner of the
// app the player starts for.
//
// plrPromotionsInit (the UI set-up) creates the state and a detached start
// thread: without a package on the command line it shows the bundle that the
// last start cached ("Promotions.json" in the instance's promotions folder,
// "Engine/<instance>/Promotions" of the data directory; at most 48 hours old
// and of the display's orientation) at once, then asks the cloud once. A new
// bundle replaces the shown one only when all its images have downloaded
// into the folder; the cache file is then written through a save file, and
// the old bundle's files that the new one does not use go. An empty bundle
// clears the boot screen, the cache and the files.
//
// The rotation runs on the timer thread: one image per display time, in the
// bundle's order, until the guest is ready, a click or the end. A click runs
// the image's action at once, or, when the action needs the guest, at the
// end (plrPromotionsDeinit, when the player first becomes Ready), after the
// impression statistics (plrPromotionsSendBootPromoImpressionStats).
//
// File names that come from the cloud or the cache (image id plus the URL's
// extension, the command line's package) must be one plain name inside the
// folder; any other counts as a failed download, or leaves the cache unused.
// Every picture, downloaded or cached, is checked before it is stored or
// shown (plr/eng/PlrPicture.h): a format the player shows, a size it can
// hold, at most PLR_PICTURE_SET_MAX_COUNT images and
// PLR_PICTURE_SET_MAX_BYTES a bundle; a picture is stored only under a
// picture's extension (the URL's when it is one, else its format's).
//
// One mutex guards the state; the boot screen's QML calls, the rotation's
// scheduling and the image downloads' starts happen outside it. Click
// actions run with it held.

#include "plr/eng/PlrAction.h"

#include <QDateTime>

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PlrBootPromotionImage {
    std::string id;
    // The "image_url" as received; once downloaded, the file's name in the
    // promotions folder.
    std::string image;
    std::string buttonText;
    std::string clickStatusText; // shown after a click
    std::unique_ptr<PlrAction> clickAction;
    std::string hashTags;
    std::string order;
};

struct PlrBootPromotionBundle {
    std::string id;
    int displayTime = -1; // milliseconds; -1: none given
    std::vector<std::unique_ptr<PlrBootPromotionImage>> images;
};

// ---- start and the cloud ----

// The UI set-up (GUI thread): the state, the folder and the start thread.
void plrPromotionsInit(const std::string& instance);
// The instance's promotions folder (empty before plrPromotionsInit).
std::filesystem::path plrPromotionsFolder();

// The request, with the display's size, the cached packages and the app the
// player starts for (empty: none). Any thread.
void plrGetPromotionsFromCloudAsync(const std::string& package);
// Its reply (the cloud worker): a status other than 0, "success" not true,
// or anything malformed is logged and changes nothing.
void plrOnPromotionsReply(const std::string& package, int status, const std::string& body);

// The bundle of "boot_promotion_obj" of a reply or of the cache file; null,
// logged, when malformed, older than 48 hours, or (fromCache) naming a file
// that is no plain name.
std::shared_ptr<PlrBootPromotionBundle> plrGetPromotionBundleFromJsonObj(
    const boost::json::object& o, bool fromCache = false);
// Downloads a new bundle's images and switches to it once all are in; an
// empty bundle (no image, no id or no display time) clears the promotions.
void plrPromotionsDownloadImagesAndSwitchBundle(std::shared_ptr<PlrBootPromotionBundle> bundle);
// Writes "Promotions.json" whole, through a save file.
void plrSavePromotionBundleToFile(const PlrBootPromotionBundle& bundle);
// The cached bundle; null, logged, when there is none that fits.
std::shared_ptr<PlrBootPromotionBundle> plrLoadPromotionBundleFromFile();
// Its step after the read: the bundle of the file's text, when the text is
// a cache of the display's orientation now; null, logged, otherwise.
std::shared_ptr<PlrBootPromotionBundle> plrParsePromotionBundleFile(const std::string& text);

// ---- the boot screen ----

// One step of the rotation: the next image to the boot screen and the next
// step scheduled. Nothing once the boot screen is gone. Any thread.
void plrShowNextBootPromotion();
// The next image: its path, button and click status texts and the display
// time; 0, or -1 when there is none to show (no state, no bundle, clicked).
int plrPromotionsGetCurrentImage(
    std::string& imagePath, std::string& buttonText, std::string& clickStatusText, int& displayTime);

// The boot screen's picture or button was clicked (GUI thread).
void plrPromotionsOnButtonClicked();
// The player's first Ready, in this order: the show counts to the cloud,
// then the end (a deferred click action runs now).
void plrPromotionsSendBootPromoImpressionStats();
void plrPromotionsDeinit();

// The impression statistics' text: a compact JSON array of one object per
// shown image ("[]" without state).
std::string plrPromotionsImpressionStatsText();

// The boot screen shows the app's icon (a file), title and details below
// its progress while no promotion image is shown ("fSetDefaultAppSpecificBootBanner").
// Any thread: direct on the GUI thread, else queued.
void plrSetDefaultAppSpecificBootBanner(
    const std::string& fileName, const std::string& title, const std::string& appDetails);

// The boot screen returns to its own background and texts
// ("fChangeBootPromotion" with three empty texts). Any thread, as above.
void plrClearBootPromotion();

// ---- tests ----

// The clock of the age check and of the cache's save time (null: the
// system's).
void plrPromotionsSetClockForTest(std::function<QDateTime()> now);
// Where the rotation's next steps go in place of the timer thread (null: the
// timer thread).
void plrPromotionsSetTimerForTest(std::function<void(int64_t delayUs, std::function<void()> step)> timer);
// Drops the state without running anything.
void plrPromotionsResetForTest();
