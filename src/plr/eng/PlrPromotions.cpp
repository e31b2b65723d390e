/*
 * Fetches the boot screen's promotions from the cloud, stores their pictures beside a JSON cache
 * and rotates them until the boot screen is done or one is clicked. A worker shows the cached
 * bundle first and then asks the cloud; the reply becomes a bundle, its pictures are downloaded,
 * and the new bundle replaces the old one once they are stored. The current bundle, the click
 * action and the show counts live in gState under gMutex. plrPromotionsInit creates that state,
 * and plrPromotionsDeinit runs a deferred click action before dropping it, so callbacks that come
 * later find null and return.
 */
#include "plr/eng/PlrPromotions.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/eng/PlrPicture.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"
#include "xpl/Xtimer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr char kRequest[] = "plrGetPromotionsFromCloudAsync";
constexpr char kCacheFile[] = "Promotions.json";
// A cache file larger than this is no cache of ours.
constexpr int64_t kCacheMaxBytes = 1 << 20;
// A bundle older than this (seconds) is not shown.
constexpr int64_t kMaxAgeS = 48 * 3600;
// The shortest step of the rotation: a smaller display time would flood the
// GUI thread with pictures.
constexpr int kMinStepMs = 100;

// Exists from plrPromotionsInit to plrPromotionsDeinit; a null gState is how late downloads, timer
// steps and clicks learn that promotions are over. The click action and its status text are
// copies, so they outlive the bundle they came from.
struct State {
    std::shared_ptr<PlrBootPromotionBundle> bundle;
    std::unique_ptr<PlrAction> currentClickAction; // of the image last shown
    std::string currentClickStatus; // its text shown once clicked
    bool clicked = false;
    size_t currentImage = 0; // the next one to show
    int downloaded = 0; // finished image downloads of this process
    bool downloadFailed = false; // never cleared
    bool deferredAction = false; // the click action waits for the guest
    // Per shown image of the bundle (which the state holds while they are
    // keys): times handed to the boot screen.
    std::map<const PlrBootPromotionImage*, int> showCounts;
};

// The promotions mutex guards the state and the folder.
std::recursive_mutex gMutex;
// The mutex has to be recursive: functions that hold it call others that take it again, such as
// onImage calling plrSavePromotionBundleToFile, which asks plrPromotionsFolder.
std::unique_ptr<State> gState;
fs::path gFolder;

std::mutex gSeamMutex; // the test seams
std::function<QDateTime()> gNow;
std::function<void(int64_t, std::function<void()>)> gTimer;

QDateTime now()
{
    std::lock_guard lock(gSeamMutex);
    // The clock is called with gSeamMutex held, so a test clock must not call either setter, or it
    // would lock the mutex twice.
    return gNow ? gNow() : QDateTime::currentDateTime();
}

void schedule(int64_t delayUs, std::function<void()> step)
{
    std::function<void(int64_t, std::function<void()>)> timer;
    {
        std::lock_guard lock(gSeamMutex);
        // Copied out so that the timer runs without gSeamMutex: a test timer may run the step at
        // once, and that step can come back into schedule.
        timer = gTimer;
    }
    if (timer)
        timer(delayUs, std::move(step));
    else
        xtimerAdd(delayUs, std::move(step));
}

std::string currentOrientation()
{
    const int width = engHost().frameWidth();
    const int height = engHost().frameHeight();
    // 1920 x 1080 gives 1.78 and landscape; a square frame gives portrait, and so does a height of
    // 0, which is tested before the division.
    return height > 0 && static_cast<double>(width) / height > 1.0 ? "landscape" : "portrait";
}

// The package the command line starts the player for, else empty.
std::string commandLinePackage()
{
    const std::string action = engHost().commandLineAction();
    // A package given with any other action is ignored, so the player then starts with its cached
    // promotions.
    if (action != "installApp" && action != "launchApp" && action != "launchAppWithKbx")
        return {};
    return engHost().commandLinePackage();
}

// Removes a plain name of the folder; a missing file is no error, one that
// cannot go is logged and skipped.
void removeInFolder(const fs::path& folder, const std::string& name)
{
    // Some of these names come from bundle data, so the name is tested before it is joined to the
    // folder.
    if (folder.empty() || !utlIsPlainFileName(name)) {
        XLOGW(XLOG_MOD_PLR, "Promotion file {} is not removed: no plain name", xlogEscape(name));
        return;
    }
    std::error_code ec;
    // fs::remove returns false without an error when the file was not there, so ec decides whether
    // to log.
    if (!fs::remove(folder / name, ec) && ec)
        XLOGW(XLOG_MOD_PLR, "Cannot remove promotion file {}: {}", xlogEscape(name), ec.message());
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The members that an action writes of itself, as a Boost.JSON object.
boost::json::object actionJson(const PlrAction& action)
{
    // Actions write themselves through Qt's JSON, so text carries the members over to Boost.JSON;
    // if that text does not parse, the result is an empty object.
    QJsonObject o;
    action.writeJson(o);
    boost::system::error_code ec;
    boost::json::value v = xjsonParse(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), ec);
    return !ec && v.is_object() ? std::move(v.as_object()) : boost::json::object();
}

// ---- reading a bundle ----

// One element of "boot_promotion_images"; null, logged, when it is
// malformed (failed set: the whole bundle is refused) or has no click action
// (failed clear: the image is left out).
std::unique_ptr<PlrBootPromotionImage> readImage(
    const boost::json::value& element, bool fromCache, bool& failed)
{
    static constexpr char kWhere[] = "plrGetPromotionBundleFromJsonObj";
    const XjsonWhere where { XLOG_MOD_PLR, kWhere, __LINE__, __FILE__ };
    // Set until the required members are read: an early return up to that point refuses the whole
    // bundle, and only a missing click action leaves out just this image.
    failed = true;
    if (!element.is_object()) {
        XLOGW(XLOG_MOD_PLR, "boot_promotion_images does not contain object");
        return nullptr;
    }
    const boost::json::object& e = element.as_object();
    auto image = std::make_unique<PlrBootPromotionImage>();
    if (!xjsonReadString(e, "id", image->id, where) || !xjsonReadString(e, "image_url", image->image, where)
        || !xjsonReadString(e, "button_text", image->buttonText, where)
        || !xjsonReadString(e, "promo_button_click_status_text", image->clickStatusText, where)
        || !xjsonReadString(e, "order", image->order, where, XjsonNeed::Optional))
        return nullptr;
    const boost::json::object* payload = xjsonReadObject(e, "extra_payload", where);
    if (!payload)
        return nullptr;
    if (!xjsonReadString(*payload, "hash_tags", image->hashTags, where, XjsonNeed::Optional))
        return nullptr;
    // The cache names the image's file: used only when it is one of the
    // folder's own.
    if (fromCache && !utlIsPlainFileName(image->image)) {
        XLOGW(
            XLOG_MOD_PLR, "{}: the cached image file {} is no plain name", kWhere, xlogEscape(image->image));
        return nullptr;
    }
    failed = false;
    const QJsonObject qpayload
        = QJsonDocument::fromJson(QByteArray::fromStdString(boost::json::serialize(*payload))).object();
    image->clickAction = plrPromotionActionParseFromJson(qpayload);
    if (!image->clickAction) {
        XLOGW(XLOG_MOD_PLR, "{}: image {} has no click action; left out", kWhere, xlogEscape(image->id));
        return nullptr;
    }
    return image;
}

} // namespace

// Null means refused, and the caller then keeps what it shows. A missing or null
// boot_promotion_obj is not refused: it is read as an empty object and gives a bundle without id
// or images and with a display time of -1, which plrPromotionsDownloadImagesAndSwitchBundle takes
// as the order to clear the promotions.
std::shared_ptr<PlrBootPromotionBundle> plrGetPromotionBundleFromJsonObj(
    const boost::json::object& o, bool fromCache)
{
    static const boost::json::object kEmpty;
    const boost::json::object* obj = &kEmpty;
    if (const boost::json::value* v = o.if_contains("boot_promotion_obj"); v && !v->is_null()) {
        if (!v->is_object()) {
            xjsonLogInvalidType(XJSON_HERE(XLOG_MOD_PLR), "boot_promotion_obj", xjsonTypeNumber(v), "Object");
            return nullptr;
        }
        obj = &v->as_object();
    }
    auto bundle = std::make_shared<PlrBootPromotionBundle>();
    // Stays -1 when the display time is not given.
    double displayTime = -1;
    std::string modified;
    if (!xjsonReadString(*obj, "boot_promotion_id", bundle->id, XJSON_HERE(XLOG_MOD_PLR), XjsonNeed::Optional)
        || !xjsonReadDouble(
            *obj, "boot_promotion_display_time", displayTime, XJSON_HERE(XLOG_MOD_PLR), XjsonNeed::Optional)
        || !xjsonReadString(
            *obj, "last_modified_time", modified, XJSON_HERE(XLOG_MOD_PLR), XjsonNeed::Optional))
        return nullptr;
    const boost::json::array* images = nullptr;
    if (const boost::json::value* v = obj->if_contains("boot_promotion_images"); v && !v->is_null()) {
        images = xjsonReadArray(*obj, "boot_promotion_images", XJSON_HERE(XLOG_MOD_PLR));
        if (!images)
            return nullptr;
    }
    // In the 32-bit range (NaN cannot come from JSON).
    displayTime = std::clamp(std::round(displayTime), static_cast<double>(std::numeric_limits<int>::min()),
        static_cast<double>(std::numeric_limits<int>::max()));
    // 2.6 becomes 3. The clamp comes first because converting a double outside int's range is
    // undefined.
    bundle->displayTime = static_cast<int>(displayTime);
    if (!modified.empty()) {
        const QDateTime when = QDateTime::fromString(q(modified), Qt::TextDate);
        // secsTo is positive for a time in the past. Exactly 172800 seconds still pass and 172801
        // do not; the check works in both directions, so a time more than 48 hours ahead is
        // refused too. A text that is no date counts as 0 and passes.
        const int64_t diff = when.isValid() ? when.secsTo(now()) : 0;
        XLOGI(XLOG_MOD_PLR, "Last modified time diff {}", diff);
        if (diff > kMaxAgeS || diff < -kMaxAgeS) {
            XLOGI(XLOG_MOD_PLR, "{}: the bundle is older than 48 hours", __func__);
            return nullptr;
        }
    }
    if (images) {
        // Counted before any element is read, so a longer list costs no further work: 32 images
        // pass, 33 refuse the bundle.
        if (images->size() > static_cast<size_t>(PLR_PICTURE_SET_MAX_COUNT)) {
            XLOGW(XLOG_MOD_PLR, "{}: a bundle of {} images, over {}; refused", __func__, images->size(),
                PLR_PICTURE_SET_MAX_COUNT);
            return nullptr;
        }
        for (const boost::json::value& element : *images) {
            bool failed = false;
            if (auto image = readImage(element, fromCache, failed))
                bundle->images.push_back(std::move(image));
            else if (failed)
                return nullptr;
        }
    }
    return bundle;
}

// ---- start ----

void plrPromotionsInit(const std::string& instance)
{
    {
        // The state must exist before the worker starts, because the worker and the reply's
        // handlers give up when it is null.
        std::lock_guard lock(gMutex);
        gState = std::make_unique<State>();
        gFolder = utlDataDir() / "Engine" / instance / "Promotions";
    }
    // The command line is read here, on the GUI thread that owns it.
    const std::string package = commandLinePackage();
    engHost().startWorker("plrPromotionsStartThreadProc", [package] {
        // A start for a given package skips the cache and goes straight to the cloud.
        if (package.empty()) {
            if (std::shared_ptr<PlrBootPromotionBundle> cached = plrLoadPromotionBundleFromFile()) {
                bool rotate = false;
                {
                    std::lock_guard lock(gMutex);
                    // plrPromotionsDeinit may have run while the file was read; then the cloud is
                    // not asked either.
                    if (!gState)
                        return;
                    gState->bundle = cached;
                    gState->currentImage = 0;
                    rotate = !cached->images.empty();
                }
                if (rotate)
                    plrShowNextBootPromotion();
            }
        }
        plrGetPromotionsFromCloudAsync(package);
    });
}

fs::path plrPromotionsFolder()
{
    std::lock_guard lock(gMutex);
    return gFolder;
}

void plrGetPromotionsFromCloudAsync(const std::string& package)
{
    std::vector<std::string> packages;
    std::map<std::string, AppcAppInfo> apps;
    // If the list cannot be read, the request still goes out with no packages.
    if (appcGetAllAppInfo(appcGetInstance(), apps) == 0) {
        for (const auto& [name, app] : apps)
            packages.push_back(name);
    }
    cldGetPromotionsAsync(engHost().frameHeight(), engHost().frameWidth(), packages, package,
        [package](int status, const std::string& body) { plrOnPromotionsReply(package, status, body); });
}

namespace {

void onAppIcon(const std::string& package, const std::string& name, const std::string& details, int status,
    const std::string& body)
{
    bool ok = status == 0;
    std::string extension, why;
    if (!ok) {
        XLOGW(XLOG_MOD_PLR, "{}: the app icon of {} did not download: {}", kRequest, xlogEscape(package),
            status);
    } else if (!plrPictureCheck(body, &extension, &why)) {
        XLOGW(XLOG_MOD_PLR, "{}: the app icon of {} is not shown: {}", kRequest, xlogEscape(package), why);
        ok = false;
    }
    // Stored under its picture's extension only.
    const fs::path path = plrPromotionsFolder() / ("BootPromoApp_" + package + "." + extension);
    // A failed picture leaves the extension empty, so the path is used only when ok is set.
    if (ok)
        ok = plrStoreDownload(path, body, "boot promotion app image");
    {
        std::lock_guard lock(gMutex);
        if (!gState)
            return;
        if (!ok) {
            gState->downloadFailed = true;
            return;
        }
        // A bundle with images takes precedence over the app's banner; the icon's file is stored
        // by then but not shown.
        if (gState->bundle && !gState->bundle->images.empty())
            return;
    }
    plrSetDefaultAppSpecificBootBanner(xstrPathToUtf8(path), name, details);
}

} // namespace

void plrOnPromotionsReply(const std::string& package, int status, const std::string& body)
{
    if (status != 0)
        return;
    boost::system::error_code ec;
    boost::json::value reply = xjsonParse(body, ec);
    if (ec || !reply.is_object()) {
        XLOGW(XLOG_MOD_PLR, "{}: the promotions reply is no JSON object", kRequest);
        return;
    }
    const boost::json::object& o = reply.as_object();
    bool success = false;
    if (!xjsonReadBool(o, "success", success, XJSON_HERE(XLOG_MOD_PLR)))
        return;
    if (!success) {
        XLOGW(XLOG_MOD_PLR, "{}: Promotions call returned failure", kRequest);
        return;
    }
    // The banner comes first and has a download of its own; a malformed one ends the handling, so
    // the bundle of the same reply is not read.
    if (o.contains("auto_gen_boot_banner")) {
        const boost::json::object* banner
            = xjsonReadObject(o, "auto_gen_boot_banner", XJSON_HERE(XLOG_MOD_PLR));
        std::string name, category, developer, iconUrl;
        if (!banner || !xjsonReadString(*banner, "app_name", name, XJSON_HERE(XLOG_MOD_PLR))
            || !xjsonReadString(*banner, "app_category", category, XJSON_HERE(XLOG_MOD_PLR))
            || !xjsonReadString(*banner, "developer_name", developer, XJSON_HERE(XLOG_MOD_PLR))
            || !xjsonReadString(*banner, "app_icon_url", iconUrl, XJSON_HERE(XLOG_MOD_PLR)))
            return;
        // The icon's file is named after the package: only a package name.
        if (!utlIsValidPackageName(package) || !utlIsPlainFileName("BootPromoApp_" + package)) {
            XLOGW(XLOG_MOD_PLR, "{}: no app banner without a valid package ({})", kRequest,
                xlogEscape(package));
        } else {
            const std::string details = category + " | " + developer;
            cldGetUrlLimitedAsync(
                iconUrl, PLR_PICTURE_MAX_BYTES, [package, name, details](int s, const std::string& icon) {
                    onAppIcon(package, name, details, s, icon);
                });
        }
    }
    // The id is read ahead of the full parse so that a known bundle can be recognised without
    // building it or downloading its pictures.
    const boost::json::value* bundleValue = o.if_contains("boot_promotion_obj");
    std::string id;
    if (bundleValue && !bundleValue->is_null()) {
        if (!bundleValue->is_object()) {
            xjsonLogInvalidType(
                XJSON_HERE(XLOG_MOD_PLR), "boot_promotion_obj", xjsonTypeNumber(bundleValue), "Object");
            return;
        }
        if (!xjsonReadString(bundleValue->as_object(), "boot_promotion_id", id, XJSON_HERE(XLOG_MOD_PLR),
                XjsonNeed::Optional))
            return;
    }
    {
        std::lock_guard lock(gMutex);
        if (!gState)
            return;
        // An empty id does not match, so such a reply goes on to be handled below.
        if (gState->bundle && !id.empty() && gState->bundle->id == id) {
            // Saving again writes a new last_modified_time: the 48 hours of the cache count from
            // the last reply that confirmed the bundle, not from its download.
            plrSavePromotionBundleToFile(*gState->bundle);
            XLOGI(XLOG_MOD_PLR, "{}: Boot Promotions already downloaded: id {}", kRequest, xlogEscape(id));
            return;
        }
    }
    if (std::shared_ptr<PlrBootPromotionBundle> bundle = plrGetPromotionBundleFromJsonObj(o))
        plrPromotionsDownloadImagesAndSwitchBundle(std::move(bundle));
}

// ---- download and switch ----

namespace {

// An empty bundle: the boot screen's own look, and the promotion files gone.
void clearPromotions()
{
    plrClearBootPromotion();
    std::lock_guard lock(gMutex);
    if (!gState)
        return;
    // With a bundle, its own files and the cache go. Without one, for example when the cache was
    // refused at the start, there is no list of names, so the folder is searched and its plain
    // files go.
    if (gState->bundle) {
        for (const auto& image : gState->bundle->images)
            removeInFolder(gFolder, image->image);
        removeInFolder(gFolder, kCacheFile);
        gState->bundle.reset();
    } else {
        std::error_code ec;
        if (!gFolder.empty() && fs::is_directory(gFolder, ec)) {
            for (const fs::directory_entry& e : fs::directory_iterator(gFolder, ec)) {
                if (!e.is_directory(ec))
                    removeInFolder(gFolder, xstrPathToUtf8(e.path().filename()));
            }
        }
    }
    // The keys point at images of the bundle released above, so they must not outlive it.
    gState->showCounts.clear();
}

void onImage(const std::shared_ptr<PlrBootPromotionBundle>& bundle, PlrBootPromotionImage* image,
    PlrPictureBudget& budget, int status, const std::string& body)
{
    // Download status, picture check and budget come in this order, so a refused picture takes
    // nothing from the bundle's total.
    bool ok = status == 0;
    std::string format, why;
    if (!ok) {
        XLOGW(XLOG_MOD_PLR, "Boot promotion image {} did not download: {}", xlogEscape(image->id), status);
    } else if (!plrPictureCheck(body, &format, &why)) {
        XLOGW(XLOG_MOD_PLR, "Boot promotion image {} is not shown: {}", xlogEscape(image->id), why);
        ok = false;
    } else if (!budget.take(static_cast<int64_t>(body.size()))) {
        XLOGW(XLOG_MOD_PLR, "Boot promotion image {} is not shown: the bundle's images pass {} bytes",
            xlogEscape(image->id), PLR_PICTURE_SET_MAX_BYTES);
        ok = false;
    }
    fs::path folder;
    std::string url;
    {
        std::lock_guard lock(gMutex);
        if (!gState)
            return; // late: no file is written
        folder = gFolder;
        // Copied under the lock because image->image changes: it holds the address now and the
        // file's name after storing.
        url = image->image;
    }
    if (ok) {
        // The address's extension when it is a picture's, else the format's:
        // a picture is never stored under a name a browser reads as a page.
        const size_t dot = url.rfind('.');
        // An address ending in .PNG keeps .PNG. One ending in .jpg?w=200 yields ".jpg?w=200",
        // which is no picture's extension, so a JPEG gets ".jpg" from its format.
        std::string extension = dot == std::string::npos ? std::string() : url.substr(dot);
        if (!plrPictureHasExtension(extension))
            extension = "." + format;
        const std::string name = "BootPromotion_" + image->id + extension;
        if (!utlIsPlainFileName(name)) {
            XLOGE(XLOG_MOD_PLR, "Boot promotion image file {} is no plain name", xlogEscape(name));
            ok = false;
        } else {
            ok = plrStoreDownload(folder / name, body, "boot promotion image");
            std::lock_guard lock(gMutex);
            // From here the record names its file, the form in which the cache is saved and from
            // which the boot screen's path is built.
            image->image = name;
        }
    }
    bool rotate = false;
    {
        std::lock_guard lock(gMutex);
        // Checked again, since promotions may have ended while the file was written.
        if (!gState)
            return;
        ++gState->downloaded;
        if (!ok)
            gState->downloadFailed = true;
        // Of three images counted from 0, the first two return here and the third goes on to
        // switch. One failed image keeps the old bundle in place.
        if (gState->downloaded != static_cast<int>(bundle->images.size()) || gState->downloadFailed)
            return;
        // Cleared before the old bundle goes, because the keys point at its images.
        gState->showCounts.clear();
        const std::shared_ptr<PlrBootPromotionBundle> old = std::exchange(gState->bundle, bundle);
        gState->currentImage = 0;
        // The cache names the new files before the old ones are removed, so that it is not left
        // pointing at pictures that are gone.
        plrSavePromotionBundleToFile(*bundle);
        // A rotation already running reads the bundle anew at each step and goes over to the new
        // one; a second chain of timers beside it would turn the images too fast.
        rotate = !old || old->images.empty();
        if (old) {
            // Old and new share a file name when an image's id and extension repeat; that file now
            // holds the new picture and must stay.
            std::set<std::string> used;
            for (const auto& i : bundle->images)
                used.insert(i->image);
            for (const auto& i : old->images) {
                if (!used.count(i->image))
                    removeInFolder(gFolder, i->image);
            }
        }
    }
    if (rotate)
        plrShowNextBootPromotion();
}

} // namespace

void plrPromotionsDownloadImagesAndSwitchBundle(std::shared_ptr<PlrBootPromotionBundle> bundle)
{
    // An explicit display time of 0 passes: its first image is shown and not rotated.
    if (!bundle || bundle->images.empty() || bundle->id.empty() || bundle->displayTime == -1) {
        clearPromotions();
        return;
    }
    // The callbacks share one budget and one bundle; holding the bundle also keeps the raw record
    // pointer valid until the last download has finished.
    auto budget = std::make_shared<PlrPictureBudget>();
    for (const auto& image : bundle->images) {
        PlrBootPromotionImage* record = image.get();
        cldGetUrlLimitedAsync(record->image, PLR_PICTURE_MAX_BYTES,
            [bundle, record, budget](
                int status, const std::string& body) { onImage(bundle, record, *budget, status, body); });
    }
}

// ---- the cache file ----

void plrSavePromotionBundleToFile(const PlrBootPromotionBundle& bundle)
{
    boost::json::array images;
    for (const auto& image : bundle.images) {
        // hash_tags joins the action's own members because readImage looks for it in
        // extra_payload.
        boost::json::object payload
            = image->clickAction ? actionJson(*image->clickAction) : boost::json::object();
        payload["hash_tags"] = image->hashTags;
        images.push_back(boost::json::object { { "id", image->id }, { "button_text", image->buttonText },
            { "promo_button_click_status_text", image->clickStatusText }, { "image_url", image->image },
            { "order", image->order }, { "extra_payload", std::move(payload) } });
    }
    // The date is written in the Qt::TextDate form that plrGetPromotionBundleFromJsonObj parses,
    // and the orientation lets a later start refuse promotions fetched for the other one.
    const boost::json::object doc {
        { "boot_promotion_obj",
            boost::json::object { { "boot_promotion_id", bundle.id },
                { "boot_promotion_display_time", bundle.displayTime },
                { "last_modified_time", now().toString(Qt::TextDate).toStdString() },
                { "boot_promotion_images", std::move(images) } } },
        { "boot_promotion_orientation", currentOrientation() }
    };
    const fs::path folder = plrPromotionsFolder();
    if (folder.empty())
        return;
    plrStoreDownload(folder / kCacheFile, xjsonPrettyString(doc), "promotions");
}

std::shared_ptr<PlrBootPromotionBundle> plrLoadPromotionBundleFromFile()
{
    const fs::path folder = plrPromotionsFolder();
    std::string text, why;
    if (folder.empty()
        || xfileReadRegular(xstrPathToUtf8(folder / kCacheFile), &text, kCacheMaxBytes, &why) != 0) {
        XLOGW(XLOG_MOD_PLR, "Could not open Promotions.json {}", why);
        return nullptr;
    }
    std::shared_ptr<PlrBootPromotionBundle> bundle = plrParsePromotionBundleFile(text);
    // The cached pictures are checked as a download is: a file put there (or
    // kept from an older player) that would not be stored now is not shown.
    for (size_t i = 0; bundle && i < bundle->images.size(); ++i) {
        std::string why;
        const PlrBootPromotionImage& image = *bundle->images[i];
        // Both the name and the content have to pass, and one bad picture refuses the whole cache,
        // as one failed download refuses a new bundle.
        if (!plrPictureHasExtension(image.image) || !plrPictureFileCheck(folder / image.image, &why)) {
            XLOGW(XLOG_MOD_PLR, "{}: the cached image {} is not shown: {}; the cache is not used", __func__,
                xlogEscape(image.image), why.empty() ? "not a picture's name" : why);
            return nullptr;
        }
    }
    return bundle;
}

std::shared_ptr<PlrBootPromotionBundle> plrParsePromotionBundleFile(const std::string& text)
{
    boost::system::error_code ec;
    boost::json::value doc = xjsonParse(text, ec);
    if (ec || !doc.is_object()) {
        XLOGE(XLOG_MOD_PLR, "Could not read data from promotions.json");
        return nullptr;
    }
    std::string orientation;
    if (!xjsonReadString(
            doc.as_object(), "boot_promotion_orientation", orientation, XJSON_HERE(XLOG_MOD_PLR)))
        return nullptr;
    // A cache saved with a landscape frame is not used once the frame is portrait, and the
    // reverse.
    if (orientation != currentOrientation()) {
        XLOGI(XLOG_MOD_PLR, "{}: the cache is for the {} display", __func__, xlogEscape(orientation));
        return nullptr;
    }
    // The true makes readImage demand plain file names, since image_url holds a file's name in the
    // cache.
    std::shared_ptr<PlrBootPromotionBundle> bundle = plrGetPromotionBundleFromJsonObj(doc.as_object(), true);
    return bundle;
}

// ---- the boot screen ----

void plrShowNextBootPromotion()
{
    // Each step shows one image and schedules the next, so the rotation ends by itself when the
    // boot screen is done, a click has come or no bundle is left.
    if (engHost().bootScreenDone())
        return;
    std::string path, button, status;
    int displayTime = 0;
    if (plrPromotionsGetCurrentImage(path, button, status, displayTime) != 0)
        return;
    engMainChangeBootPromotion(q(path), q(button), q(status));
    // A display time of 0 (or below) shows the first image only.
    if (displayTime > 0)
        schedule(int64_t { std::max(displayTime, kMinStepMs) } * 1000, plrShowNextBootPromotion);
}

int plrPromotionsGetCurrentImage(
    std::string& imagePath, std::string& buttonText, std::string& clickStatusText, int& displayTime)
{
    std::lock_guard lock(gMutex);
    // Also -1 after a click, so that the next image does not replace the status text of the
    // clicked one.
    if (!gState || !gState->bundle || gState->bundle->images.empty() || gState->clicked)
        return -1;
    State& s = *gState;
    if (s.currentImage >= s.bundle->images.size())
        s.currentImage = 0;
    const PlrBootPromotionImage& image = *s.bundle->images[s.currentImage];
    // A clone, so that a click still finds its action after the bundle was replaced. clickAction
    // is not null, because readImage leaves out images without one.
    s.currentClickAction = image.clickAction->clone();
    s.currentClickStatus = image.clickStatusText;
    imagePath = xstrPathToUtf8(gFolder / image.image);
    buttonText = image.buttonText;
    clickStatusText = image.clickStatusText;
    displayTime = s.bundle->displayTime;
    ++s.showCounts[&image];
    // With three images the index runs 0, 1, 2 and then 0 again.
    s.currentImage = (s.currentImage + 1) % s.bundle->images.size();
    return 0;
}

namespace {

// A page of the promotion in the host's browser: the boot screen says it is
// opening, then shows the promotion's own text once the browser took the
// page, or that none could.
void openPromotionPage(const std::string& address, const std::string& clickStatus)
{
    // Set before the browser is asked, so that the callback's text comes after it and is the one
    // that stays.
    engMainSetBootPromotionClickStatus(engHost().tr("Opening your browser…"));
    const QString host = QUrl(q(address)).host();
    const bool handed
        = plrOpenInHostBrowser(address, "BootPromotion", [status = q(clickStatus), host](bool opened) {
              engMainSetBootPromotionClickStatus(
                  opened ? status : engHost().tr("No web browser could open %1.").arg(host));
          });
    if (!handed)
        engMainSetBootPromotionClickStatus(engHost().tr("This page cannot be opened."));
}

} // namespace

void plrPromotionsOnButtonClicked()
{
    std::lock_guard lock(gMutex);
    // One click a process, and only on a shown image.
    if (!gState || !gState->currentClickAction || gState->clicked)
        return;
    State& s = *gState;
    // Also ends the rotation, through plrPromotionsGetCurrentImage.
    s.clicked = true;
    const PlrAction& action = *s.currentClickAction;
    const PlrActionType type = action.typeId();
    // These three types wait for the guest: the action is kept, and plrPromotionsDeinit executes
    // it.
    s.deferredAction = type == PLR_ACTION_INSTALL_PLAY || type == PLR_ACTION_OPEN_VANTOR
        || type == PLR_ACTION_OPEN_GUEST_URL;
    XLOGI(XLOG_MOD_PLR, "{}: action {}{}", __func__, static_cast<int>(type),
        s.deferredAction ? ", run when the guest is ready" : "");
    if (type != PLR_ACTION_NONE) {
        cldSendBootPromotionClickStats(boost::json::serialize(actionJson(action)), action.attemptId);
    }
    // The type id vouches for the static_cast below. The browser action is opened here rather than
    // by execute so that its progress shows on the boot screen.
    if (s.deferredAction)
        engHost().disallowLauncherOverlay();
    else if (type == PLR_ACTION_USER_BROWSER)
        openPromotionPage(static_cast<const PlrActionUserBrowser&>(action).actionValue, s.currentClickStatus);
    else
        action.execute();
}

std::string plrPromotionsImpressionStatsText()
{
    std::lock_guard lock(gMutex);
    if (!gState)
        return "[]";
    // Each banner's members in the order of their keys, as the cloud has
    // always received them.
    boost::json::array banners;
    // The counts cover the current bundle only, as a switch clears them; an image not yet shown
    // has no entry.
    for (const auto& [image, count] : gState->showCounts) {
        // The action's members are added last, so one with the same key replaces the value set
        // here. frequency is text: three showings give "3".
        std::map<std::string, boost::json::value> members;
        members["frequency"] = std::to_string(count);
        members["button_text"] = image->buttonText;
        members["id"] = image->id;
        members["image_url"] = image->image;
        members["order"] = image->order;
        members["hash_tags"] = image->hashTags;
        for (const auto& member : actionJson(*image->clickAction))
            members[std::string(member.key())] = member.value();
        boost::json::object o;
        for (auto& [key, value] : members)
            o[key] = std::move(value);
        banners.push_back(std::move(o));
    }
    return boost::json::serialize(banners);
}

void plrPromotionsSendBootPromoImpressionStats()
{
    std::lock_guard lock(gMutex);
    if (!gState)
        return;
    // An exception while the text is built or sent is logged and goes no further, so lost
    // statistics do not disturb the caller.
    try {
        cldSendBootPromotionStats(plrPromotionsImpressionStatsText());
    } catch (const std::exception& e) {
        XLOGW(XLOG_MOD_PLR, "Error in sending boot impression stats, Ex: {}", e.what());
    }
}

void plrPromotionsDeinit()
{
    std::lock_guard lock(gMutex);
    if (!gState)
        return;
    if (gState->deferredAction && gState->currentClickAction) {
        XLOGI(XLOG_MOD_PLR, "{}: running the clicked promotion's action", __func__);
        // Before the reset below, because the state owns the action.
        gState->currentClickAction->execute();
    }
    gState.reset();
}

void plrSetDefaultAppSpecificBootBanner(
    const std::string& fileName, const std::string& title, const std::string& appDetails)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} {}", "plrSetDefaultAppSpecificBootBanner", xlogEscape(title),
        xlogEscape(fileName));
    engMainSetDefaultAppSpecificBootBanner(q(fileName), q(title), q(appDetails));
}

void plrClearBootPromotion() { engMainChangeBootPromotion(QString(), QString(), QString()); }

void plrPromotionsSetClockForTest(std::function<QDateTime()> clock)
{
    std::lock_guard lock(gSeamMutex);
    gNow = std::move(clock);
}

void plrPromotionsSetTimerForTest(std::function<void(int64_t delayUs, std::function<void()> step)> timer)
{
    std::lock_guard lock(gSeamMutex);
    gTimer = std::move(timer);
}

void plrPromotionsResetForTest()
{
    std::lock_guard lock(gMutex);
    // Unlike plrPromotionsDeinit, this drops a deferred action without running it.
    gState.reset();
}
