#pragma once
// Boot promotions: what the boot screen shows besides its progress, and its
// button's click.
//
// At the UI set-up the instance's promotions folder ("Engine/<instance>/
// Promotions" of the data directory) is fixed and a detached thread asks the
// cloud once for the boot screen's promotions, naming the app the command
// line starts ("--cmd launchApp", "launchAppWithKbx" or "installApp" with
// "--package"). The reply's banner of that app ("auto_gen_boot_banner")
// downloads the app's icon into the folder as "BootPromoApp_<package>" and
// shows it on the boot screen with its name, category and developer; an
// empty promotion clears the boot screen and the folder's files. Promotion
// images and their rotation are not fetched in this build: a reply that
// brings some is logged and shows nothing, and the boot screen's button
// finds no promotion. Their click actions are in plr/eng/PlrAction.h.

#include <filesystem>
#include <string>

// The UI set-up (GUI thread): the folder and the request's thread.
void plrPromotionsInit(const std::string& instance);
// The instance's promotions folder (empty before plrPromotionsInit).
std::filesystem::path plrPromotionsFolder();

// The request, with the display's size, the cached packages and the app the
// player starts for (empty: none). Any thread.
void plrGetPromotionsFromCloudAsync(const std::string& package);
// Its reply (the cloud worker): "success" must be true; a banner must have
// the four texts "app_name", "app_category", "developer_name" and
// "app_icon_url"; anything malformed is logged and changes nothing.
void plrOnPromotionsReply(const std::string& package, int status, const std::string& body);

// The boot screen's promotion button was clicked. Any thread.
void plrPromotionsOnButtonClicked();

// The boot screen shows the app's icon (a file), title and details below
// its progress while no promotion image is shown ("fSetDefaultAppSpecificBootBanner").
// Any thread: direct on the GUI thread, else queued.
void plrSetDefaultAppSpecificBootBanner(
    const std::string& fileName, const std::string& title, const std::string& appDetails);

// The boot screen returns to its own background and texts
// ("fChangeBootPromotion" with three empty texts). Any thread, as above.
void plrClearBootPromotion();
