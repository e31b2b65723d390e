/*
 * Decides which onboarding to show for a package and keeps the records behind that choice.
 * Boot-time JSON is parsed on a thread into lists by package; their pages are downloaded and their
 * smart images go to image detection, while show counts come from a JSON file the instances share.
 * A direct try or a detection callback then runs choose and plrOnboardingIsEligible, which settle
 * one selection, and the window opens on the GUI thread. The module mutex guards lists, records
 * and selection; nested calls lock it again, so it must be recursive. The folders must be set
 * before anything is loaded, saved or downloaded.
 */
#include "plr/eng/PlrOnboarding.h"

#include "cld/CldStats.h"
#include "plr/eng/EngHost.h"
#include "plr/eng/PlrPicture.h"

#include "prpc/PlrRpc.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "imap/languages/ImapExpr.h"
#include "ipc/Ipc.h"
#include "kmm/Kmm.h"
#include "mns/Mns.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xmutex.h"
#include "xpl/Xpl.h"
#include "xpl/Xstr.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The answers of a player without windows.
class NullOnboardingHost final : public PlrOnboardingHost {
public:
    int gamepadCount() override { return 0; }
    float displayAspect() override { return 1.0f; }
    bool mainWindowHidden() override { return false; }
    std::string pendingLaunchPackage(bool) override { return {}; }
    QRect renderRect() override { return {}; }
    QSize mainWindowSize() override { return {}; }
    bool mainWindowOnTop() override { return false; }
};

// The host (constant-initialised: the player puts its host in place before
// main, possibly before this file's other globals are made).
constinit std::atomic<PlrOnboardingHost*> gOnbHost { nullptr };

// The tests' clock: made at the first use and never destroyed.
struct OnbHostSlot {
    std::mutex mutex;
    std::function<QDate()> clock;
};

OnbHostSlot& hostSlot()
{
    static OnbHostSlot* const slot = new OnbHostSlot;
    return *slot;
}

// Parse threads in flight, for the tests' wait.
std::mutex gOnbParseMutex;
std::condition_variable gOnbParseDone;
// Guarded by gOnbParseMutex. Raised before a parse thread starts and lowered as its last step, so
// zero means that no parse is running or about to run.
int gOnbParsing = 0;

// A reload of the show counts waits (plrOnboardingOnDataChanged).
std::atomic<bool> gOnbReloadPending { false };
// Held by a read of "Onboardings.json" for its whole run: one at a time.
std::mutex gOnbLoadMutex;

// The pages downloaded for one boot-time data's onboardings.
PlrPictureBudget& onbPictures()
{
    static PlrPictureBudget* const budget = new PlrPictureBudget; // never destroyed
    return *budget;
}

} // namespace

// With no host set this answers with the null host, so callers need no check. A host that was set
// is not owned here: whoever set it must keep it alive while it is in use.
PlrOnboardingHost& plrOnboardingHost()
{
    static NullOnboardingHost* const none = new NullOnboardingHost; // never destroyed
    PlrOnboardingHost* host = gOnbHost.load();
    return host ? *host : *none;
}

bool plrOnboardingHasHost() { return gOnbHost.load() != nullptr; }

namespace {

PlrOnboardingHost& host() { return plrOnboardingHost(); }

// The clock is called with the slot's mutex held, so a test clock must not itself call
// plrOnboardingSetClockForTest.
QDate today()
{
    OnbHostSlot& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    return slot.clock ? slot.clock() : QDate::currentDate();
}

// ---- typed reads: a missing required key or a wrong type throws ----

// Detection takes the colour as 32 bits: an integer from the signed 32-bit
// minimum up to the largest unsigned 32-bit value, as its low 32 bits.
uint32_t readColor(const json::object& o, const char* key)
{
    const int64_t n = xjsonMemberInt64(o, key, 0);
    // The cast below keeps the low 32 bits: -1 and 4294967295 both give 0xFFFFFFFF, while
    // 4294967296 is refused here instead of turning into 0.
    if (n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX))
        throw std::out_of_range(std::string(key) + ": out of the 32-bit range");
    return static_cast<uint32_t>(n);
}

std::set<std::string> readStringSet(const json::object& o, const char* key)
{
    std::set<std::string> out;
    for (const json::value& item : xjsonMemberArray(o, key)) {
        if (!item.is_string())
            throw std::invalid_argument(std::string(key) + ": not a string");
        out.emplace(item.get_string());
    }
    return out;
}

// Numbers written with a fraction or an exponent only.
std::vector<float> readFloats(const json::object& o, const char* key)
{
    std::vector<float> out;
    for (const json::value& item : xjsonMemberArray(o, key)) {
        // 0.5 and 1.0 pass, but a plain 1 is parsed as an integer and throws, which costs the
        // whole onboarding it stands in.
        if (!item.is_double())
            throw std::invalid_argument(std::string(key) + ": not a double");
        out.push_back(static_cast<float>(item.get_double()));
    }
    return out;
}

// "0x1A2B" loses its prefix and gives 6699. The length and digit checks come before std::stoul
// because stoul alone would accept leading blanks, a sign and trailing text; eight digits at most
// also keep the value within 32 bits.
uint32_t parseCrc(const std::string& text)
{
    std::string digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.erase(0, 2);
    if (digits.empty() || digits.size() > 8
        || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("TextureCRC: not a 32-bit hexadecimal number");
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

ImgdTrackedImage readSmartImage(const json::value& v)
{
    const json::object& o = xjsonAsObject(v, "smart_images");
    ImgdTrackedImage t;
    t.image.name = xjsonMemberString(o, "ImageId");
    t.ImageType = xjsonMemberString(o, "ImageType");
    t.textureCrcValue = parseCrc(xjsonMemberString(o, "TextureCRC"));
    t.TextureIndex = xjsonMemberInt32(o, "TextureIndex");
    t.VertexIndex = xjsonMemberInt32(o, "VertexIndex");
    t.TextureCoord = readFloats(o, "TextureCoord");
    t.VertexRect = readFloats(o, "VertexRect");
    t.DetectColor = xjsonMemberBool(o, "DetectColor", false);
    t.matchColorValue = readColor(o, "MatchColor");
    return t;
}

PlrOnboardingImage readImage(const json::value& v)
{
    const json::object& o = xjsonAsObject(v, "images");
    PlrOnboardingImage image;
    image.imgIdx = xjsonMemberInt32(o, "img_idx");
    image.doNotShowAgain = xjsonMemberBool(o, "do_not_show_again");
    image.showCloseButton = xjsonMemberBool(o, "show_close_button");
    image.closeButtonTimer = xjsonMemberInt32(o, "close_button_timer");
    image.horizontalAlignment = xjsonMemberString(o, "horizontal_alignment");
    image.verticalAlignment = xjsonMemberString(o, "vertical_alignment");
    image.fillType = xjsonMemberString(o, "fill_type");
    image.bandTransparency = xjsonMemberString(o, "band_transparency");
    for (const auto& [locale, url] : xjsonMemberObject(o, "img_url")) {
        if (!url.is_string())
            throw std::invalid_argument("img_url: not a string");
        image.imgUrl[std::string(locale)] = std::string(url.get_string());
    }
    std::tie(image.closeX, image.closeY)
        = plrOnboardingParseLocation(xjsonMemberString(o, "close_button_location"));
    for (const json::value& b : xjsonMemberArray(o, "buttons")) {
        const json::object& bo = xjsonAsObject(b, "buttons");
        PlrOnboardingButton button;
        std::tie(button.left, button.top)
            = plrOnboardingParseLocation(xjsonMemberString(bo, "location_top_left"));
        std::tie(button.right, button.bottom)
            = plrOnboardingParseLocation(xjsonMemberString(bo, "location_bottom_right"));
        for (const json::value& a : xjsonMemberArray(bo, "actions")) {
            const json::object& ao = xjsonAsObject(a, "actions");
            button.actions.push_back(
                { xjsonMemberString(ao, "action"), xjsonMemberString(ao, "action_data") });
        }
        image.buttons.push_back(std::move(button));
    }
    return image;
}

std::shared_ptr<PlrOnboarding> readOnboarding(const json::value& v)
{
    const json::object& o = xjsonAsObject(v, "onboardings");
    auto ob = std::make_shared<PlrOnboarding>();
    ob->onboardingId = xjsonMemberString(o, "onboarding_id");
    ob->showMultipleInstances = xjsonMemberBool(o, "show_multiple_instances");
    ob->launchDelaySeconds = xjsonMemberInt32(o, "launch_delay_seconds", 2);
    const json::object& rule = xjsonMemberObject(o, "app_version_rule");
    ob->versionRule.version = xjsonMemberString(rule, "version");
    const std::string ruleName = xjsonMemberString(rule, "rule");
    // 2 needs an installed version code of at least the rule's version, 1 the very same, and 0,
    // which any other text gives, a lower one; plrOnboardingIsEligible tests them.
    ob->versionRule.rule = ruleName == "GreaterOrEqualTo" ? 2 : ruleName == "EqualTo" ? 1 : 0;
    const json::object& t = xjsonMemberObject(o, "trigger_data");
    PlrOnboardingTriggerData& trigger = ob->trigger;
    trigger.gamepadConnected = xjsonMemberString(t, "gamepad_connected");
    trigger.enableCondition = xjsonMemberString(t, "enable_condition");
    trigger.startDayFromAppInstall = xjsonMemberInt32(t, "start_day_from_app_install");
    trigger.endDayFromAppInstall = xjsonMemberInt32(t, "end_day_from_app_install");
    trigger.maxShowCount = xjsonMemberInt32(t, "max_show_count");
    trigger.maxSessionCount = xjsonMemberInt32(t, "max_session_count", 1);
    trigger.fromProductVersion = xjsonMemberString(t, "from_product_version");
    trigger.toProductVersion = xjsonMemberString(t, "to_product_version");
    trigger.orientation = xjsonMemberString(t, "orientation", "*");
    for (const json::value& s : xjsonMemberArray(t, "smart_images"))
        trigger.smartImages.push_back(readSmartImage(s));
    trigger.schemeRules = readStringSet(t, "scheme_rules");
    trigger.country = readStringSet(t, "country");
    for (const json::value& image : xjsonMemberArray(o, "images"))
        ob->images.push_back(readImage(image));
    // One flag for each image, so that the two lists have the same length and an image's index
    // serves for both; markImage ignores an index beyond it.
    ob->present.assign(ob->images.size(), false);
    return ob;
}

// Both bounds are needed and both count as inside. An onboarding with an empty bound is out of
// range, so plrOnboardingReadPackage leaves it out.
bool inProductRange(const PlrOnboarding& ob)
{
    const std::string& from = ob.trigger.fromProductVersion;
    const std::string& to = ob.trigger.toProductVersion;
    return !from.empty() && !to.empty() && plrOnboardingCompareVersions(from, CLD_PRODUCT_VERSION) <= 0
        && plrOnboardingCompareVersions(to, CLD_PRODUCT_VERSION) >= 0;
}

// Hands copies of the images to image detection as source 1; the copies
// live in the globals (detection keeps references). Module mutex held.
void registerSmartImages(const std::vector<ImgdTrackedImage>& images, const std::string& package)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::vector<std::unique_ptr<ImgdTrackedImage>> copies;
    std::vector<ImgdTrackedImage*> refs;
    for (const ImgdTrackedImage& image : images) {
        copies.push_back(std::make_unique<ImgdTrackedImage>(image));
        refs.push_back(copies.back().get());
    }
    imgdUpdateTrackedImageInfo(refs, package, plrOnboardingOnImagesFound, IMGD_SOURCE_ONBOARDING);
    // Detection had pointers to the copies of the last call, so they are kept for one more round
    // instead of being freed here; the set before them goes now. The new set has to be handed over
    // first, before the old one changes hands.
    g.trackedBefore = std::move(g.tracked);
    g.tracked = std::move(copies);
}

bool appInstalled(const std::string& package, AppcAppInfo* info = nullptr)
{
    const std::shared_ptr<AppcInstance> cache = appcGetInstance();
    AppcAppInfo local;
    return cache && appcGetAppInfo(cache, package, info ? *info : local) == 0;
}

// Takes the module mutex itself, though choose and others call it with the mutex already held.
void clearSelection()
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    g.selection.reset();
    g.selected = false;
}

// A record belongs to the pair of onboarding and package. The pointer returned is the list's own
// entry, so a change made through it changes the list; the module mutex must be held for both.
std::shared_ptr<PlrOnboardingData> findData(const std::string& id, const std::string& package)
{
    for (const auto& d : plrOnboardingGlobals().metadata)
        if (d->onboardingId == id && d->package == package)
            return d;
    return nullptr;
}

// The count of present images and the ready flag after image i was found
// (true) or lost (false).
void markImage(PlrOnboarding& ob, size_t i, bool present)
{
    std::lock_guard lock(ob.filesMutex);
    // An image already in the asked state changes nothing, so the count moves once for each real
    // change and a repeated download does not count twice.
    if (i >= ob.present.size() || ob.present[i] == present)
        return;
    ob.present[i] = present;
    ob.downloadedCount += present ? 1 : -1;
    if (ob.downloadedCount == static_cast<int>(ob.images.size()))
        ob.imagesReady = true;
}

} // namespace

PlrOnboardingGlobals& plrOnboardingGlobals()
{
    static PlrOnboardingGlobals* const g = new PlrOnboardingGlobals; // never destroyed
    return *g;
}

void plrOnboardingSetHost(PlrOnboardingHost* host) { gOnbHost.store(host); }

void plrOnboardingSetClockForTest(std::function<QDate()> clock)
{
    OnbHostSlot& slot = hostSlot();
    std::lock_guard lock(slot.mutex);
    slot.clock = std::move(clock);
}

// ---- data ------------------------------------------------------------------------------------

int plrOnboardingSetFolders(const std::string& instanceName)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    g.instanceName = instanceName;
    // The images folder is the instance's own, while the metadata folder is shared by all
    // instances; this is why a save tells the others to reload.
    g.imagesFolder = utlDataDir() / "Engine" / instanceName / "Onboardings";
    g.metadataFolder = utlDataDir() / "Engine" / "UserData";
    return 0;
}

// "0.5, 0.25" gives 0.5 and 0.25, and further parts are ignored. One part alone, or a part that
// does not begin with a number, throws, and the throw drops the onboarding being read.
std::pair<double, double> plrOnboardingParseLocation(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    if (parts.size() < 2)
        throw std::invalid_argument("location needs two numbers: " + text);
    // std::stod skips leading blanks and ignores what follows the number.
    return { std::stod(parts[0]), std::stod(parts[1]) };
}

// An onboarding that does not parse is logged and left out while the rest of its package is kept;
// a wrong member of the package itself throws to the caller. The list can come back empty, which
// plrOnboardingParseFromJson treats as no package.
std::shared_ptr<PlrPackageOnboardings> plrOnboardingReadPackage(const json::value& value)
{
    auto pkg = std::make_shared<PlrPackageOnboardings>();
    const json::object& o = xjsonAsObject(value, "package");
    pkg->packageName = xjsonMemberString(o, "package_name");
    pkg->doNotShowOnboardings = xjsonMemberBool(o, "do_not_show_onboardings");
    pkg->orderBehaviour = xjsonMemberString(o, "order_behaviour");
    for (const json::value& v : xjsonMemberArray(o, "onboardings")) {
        try {
            auto ob = readOnboarding(v);
            if (inProductRange(*ob))
                pkg->onboardings.push_back(std::move(ob));
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "Failed to parse onboarding for pkg {}: {}", pkg->packageName,
                *e.what() ? e.what() : "Unknown exception");
        }
    }
    return pkg;
}

// Works in three steps: it parses without the mutex, swaps the result in and registers smart
// images under it, and starts the downloads after letting it go. This keeps the mutex free during
// parsing and file checks.
void plrOnboardingParseFromJson(const json::array& onboardings)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    uint64_t generation;
    {
        std::lock_guard lock(g.mutex);
        // If the generation differs at the swap below, the lists were cleared for newer data or by
        // a reset in the meantime, and this older result must not go in.
        generation = g.generation;
    }
    std::unordered_map<std::string, std::shared_ptr<PlrPackageOnboardings>> map;
    for (const json::value& v : onboardings) {
        try {
            auto pkg = plrOnboardingReadPackage(v);
            if (pkg->onboardings.empty()) {
                XLOGI(XLOG_MOD_PLR, "No onboardings available for package : {}", pkg->packageName);
                continue;
            }
            map[pkg->packageName] = pkg;
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "{} : Failed to parse package onboardings : err {}", "PlrPackageOnboardings",
                e.what());
        }
    }
    std::set<std::string> smartPackages;
    std::vector<std::pair<std::string, std::shared_ptr<PlrOnboarding>>> downloads;
    {
        std::lock_guard lock(g.mutex);
        if (generation != g.generation) {
            XLOGI(XLOG_MOD_PLR, "{}: newer onboardings arrived; this parse is dropped", __func__);
            return;
        }
        g.packages = map;
        for (const auto& [name, pkg] : map) {
            for (const auto& ob : pkg->onboardings) {
                if (!ob->trigger.smartImages.empty()) {
                    smartPackages.insert(name);
                    registerSmartImages(ob->trigger.smartImages, name);
                }
                // Pages are fetched now only for games that are installed and for the home
                // package; plrOnboardingDownloadImagesForInstalledApps picks up the games found
                // later.
                if (!pkg->doNotShowOnboardings && (appInstalled(name) || name == PLR_ONBOARDING_HOME_PACKAGE))
                    downloads.emplace_back(name, ob);
            }
        }
    }
    imgdSetTrackedImages({ smartPackages.begin(), smartPackages.end() });
    for (const auto& [name, ob] : downloads) {
        try {
            plrOnboardingDownloadImages(name, ob);
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "{}: images of {}: {}", __func__, name, e.what());
        }
    }
}

// Drops the old onboardings at once and parses the new ones on a thread. The window is closed
// before its lists go, and the generation goes up under the same lock as the clearing, so a parse
// under way with the older number cannot put its result back.
void plrOnboardingSetFromBootTimeData(const json::array& onboardings)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} packages", __func__, onboardings.size());
    plrOnboardingCloseWindow();
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    {
        std::lock_guard lock(g.mutex);
        g.packages.clear();
        g.selection.reset();
        g.selected = false;
        ++g.generation;
    }
    onbPictures().reset();
    {
        std::lock_guard lock(gOnbParseMutex);
        // Counted here and not in the thread, so that a plrOnboardingWaitParsed right after this
        // call already sees the parse.
        ++gOnbParsing;
    }
    // The parse thread is over before the process ends (Qt's and the
    // libraries' globals go with exit()).
    static const bool endsWithProcess = (xplAtEnd([] {
        if (!plrOnboardingWaitParsed(5000))
            XLOGW(XLOG_MOD_PLR, "the onboardings' parse did not end within 5 s");
    }),
        true);
    (void)endsWithProcess;
    auto copy = std::make_shared<json::array>(onboardings);
    // Standard exceptions end inside, so the count below goes down again whether the parse worked
    // or not, and also when the fallback runs it on the calling thread. The saved records are
    // loaded right after the lists.
    const auto parse = [copy] {
        try {
            plrOnboardingParseFromJson(*copy);
            plrOnboardingLoadMetaData();
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "plrOnboardingParseFromJson: {}", e.what());
        }
        std::lock_guard lock(gOnbParseMutex);
        --gOnbParsing;
        gOnbParseDone.notify_all();
    };
    try {
        std::thread(parse).detach();
    } catch (const std::system_error& e) {
        // No thread: parse here rather than lose the onboardings.
        XLOGW(XLOG_MOD_PLR, "{}: no parse thread ({}); parsing on this thread", __func__, e.what());
        parse();
    }
}

bool plrOnboardingWaitParsed(int timeoutMs)
{
    std::unique_lock lock(gOnbParseMutex);
    return gOnbParseDone.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [] { return gOnbParsing == 0; });
}

// Compares numbers segment by segment, not text: "5.10" against "5.9" finds 5 equal, then 10 above
// 9, and gives 1. A shorter version goes on with zeros, so "5.1" equals "5.1.0".
int plrOnboardingCompareVersions(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    const auto segment = [](const std::string& s, size_t& pos) {
        long long value = 0;
        while (pos < s.size() && s[pos] != '.') {
            // A segment beyond 19 digits is held at the end of the range.
            long long next = 0;
            if (__builtin_mul_overflow(value, 10, &next) || __builtin_add_overflow(next, s[pos] - '0', &next))
                next = value < 0 ? LLONG_MIN : LLONG_MAX;
            value = next;
            ++pos;
        }
        if (pos < s.size())
            ++pos; // the dot
        return value;
    };
    while (i < a.size() || j < b.size()) {
        const long long x = segment(a, i);
        const long long y = segment(b, j);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

namespace {

// plrOnboardingLoadMetaData under gOnbLoadMutex, which the caller holds.
void loadMetaData()
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    fs::path path;
    {
        std::lock_guard lock(g.mutex);
        path = g.metadataFolder / PLR_ONBOARDING_METADATA_FILE;
    }
    // The shared folder's file may be anything another process put there:
    // read without the module mutex, a regular file of at most
    // PLR_ONBOARDING_METADATA_MAX_BYTES only.
    std::string text, why;
    const int rc = xfileReadRegular(xstrPathToUtf8(path), &text, PLR_ONBOARDING_METADATA_MAX_BYTES, &why);
    // A missing file leaves the list in memory as it is; a file that is there but cannot be read
    // or parsed empties it below.
    if (rc == XERR_NOENT)
        return;
    if (rc == 0)
        XLOGI(
            XLOG_MOD_PLR, "{}: {}: {} bytes", "plrOnboardingLoadMetaData", xstrPathToUtf8(path), text.size());
    std::vector<std::shared_ptr<PlrOnboardingData>> list;
    size_t leftOut = 0;
    if (rc != 0 || !plrOnboardingParseMetaData(text, list, &leftOut)) {
        XLOGW(XLOG_MOD_PLR, "{}: {} is not a JSON array{}{}; the list starts empty",
            "plrOnboardingLoadMetaData", xstrPathToUtf8(path), rc != 0 ? ": " : "",
            rc != 0 ? why : std::string());
        list.clear();
    } else {
        XLOGI(XLOG_MOD_PLR, "{}: {} read, entries: {}, left out: {}", "plrOnboardingLoadMetaData",
            xstrPathToUtf8(path), list.size(), leftOut);
    }
    // Only the swap holds the module mutex, so a slow read does not block its other users.
    // gOnbLoadMutex is taken before this one, and that order must stay.
    std::lock_guard lock(g.mutex);
    g.metadata = std::move(list);
}

} // namespace

void plrOnboardingLoadMetaData()
{
    std::lock_guard loading(gOnbLoadMutex);
    loadMetaData();
}

// Returns false only for text that is no JSON array. An element that is not an object ends the
// list without an error: given a valid entry, the number 5 and another entry, the first is kept,
// the last is not read, and leftOut is 0.
bool plrOnboardingParseMetaData(
    const std::string& text, std::vector<std::shared_ptr<PlrOnboardingData>>& out, size_t* leftOut)
{
    out.clear();
    size_t skipped = 0;
    boost::system::error_code ec;
    const json::value doc = xjsonParse(text, ec);
    if (ec || !doc.is_array())
        return false;
    for (const json::value& v : doc.get_array()) {
        if (!v.is_object())
            break;
        // An entry needs its id, and the list ends at its cap: neither
        // thousands of empty objects nor a list of any length take memory.
        const json::value* id = v.get_object().if_contains("onboarding_id");
        if (!id || !id->is_string() || id->get_string().empty()
            || out.size() >= static_cast<size_t>(PLR_ONBOARDING_METADATA_MAX_ENTRIES)) {
            ++skipped;
            continue;
        }
        auto d = std::make_shared<PlrOnboardingData>();
        d->onboardingId = xjsonGetStringOrDefault(v, "onboarding_id", "");
        d->package = xjsonGetStringOrDefault(v, "package", "");
        const json::value* dnsa = v.get_object().if_contains("do_not_show_again");
        d->doNotShowAgain = dnsa && dnsa->is_bool() && dnsa->get_bool();
        const json::value* count = v.get_object().if_contains("show_count");
        // A count beyond the integers (a hand edit's 1e300) is held at their
        // end; one the parser makes no number of (0e315 reads as 0 x infinity)
        // counts 0.
        const double n = count && count->is_number() ? count->to_number<double>() : 0;
        // The cast drops the fraction, so 2.7 counts 2, and 1e300 is held at 2147483647. NaN is
        // tested first because clamping leaves it NaN, which has no defined conversion to int.
        d->showCount = std::isnan(n)
            ? 0
            : static_cast<int>(std::clamp(n, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
        out.push_back(std::move(d));
    }
    if (leftOut)
        *leftOut = skipped;
    return true;
}

void plrOnboardingInit() { plrOnboardingLoadMetaData(); }

void plrOnboardingOnDataChanged()
{
    // Any local process can say so, as often as it likes: one reload waits
    // at a time, on a thread of its own, and reads the file as it is then.
    if (gOnbReloadPending.exchange(true)) {
        XLOGD(XLOG_MOD_PLR, "{}: a reload is already pending", __func__);
        return;
    }
    // When no worker starts, the flag goes back to false; left set, it would turn away each later
    // request as already pending.
    if (!engHost().startWorker(__func__, [] {
            // The request stays pending while a read in progress ends, so
            // that requests meanwhile start no further thread.
            std::lock_guard loading(gOnbLoadMutex);
            gOnbReloadPending = false; // a change after this point queues the next reload
            loadMetaData();
        }))
        gOnbReloadPending = false;
}

// Writes the whole list and then tells the other instances; on -1 they are not told. Callers here
// already hold the module mutex, so the lock below is a second one on the same thread.
int plrOnboardingSaveMetaData()
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    std::error_code ec;
    fs::create_directories(g.metadataFolder, ec);
    const fs::path path = g.metadataFolder / PLR_ONBOARDING_METADATA_FILE;
    // A file that is there but no JSON array (or no file, or too large to be
    // ours) would be lost by the save: keep it aside.
    {
        std::string text;
        const int rc = xfileReadRegular(xstrPathToUtf8(path), &text, PLR_ONBOARDING_METADATA_MAX_BYTES);
        if (rc != XERR_NOENT) {
            boost::system::error_code pec;
            const json::value doc = rc == 0 ? xjsonParse(text, pec) : json::value();
            if (rc != 0 || pec || !doc.is_array()) {
                fs::path aside = path;
                aside += ".bad";
                fs::rename(path, aside, ec);
                XLOGW(XLOG_MOD_PLR, "{}: {} is not a JSON array; renamed to {}{}", __func__, path.string(),
                    aside.string(), ec ? " failed: " + ec.message() : "");
            }
        }
    }
    json::array list;
    for (const auto& d : g.metadata)
        list.push_back(json::object { { "onboarding_id", d->onboardingId }, { "package", d->package },
            { "do_not_show_again", d->doNotShowAgain }, { "show_count", d->showCount } });
    std::ostringstream text;
    xjsonPrettyPrint(list, text);
    XfileAtomic save;
    if (save.open(path.string()) != 0) {
        XLOGE(XLOG_MOD_PLR, "Failed in file open : {}", save.failedStep() ? save.failedStep() : "");
        return -1;
    }
    if (save.write(text.str()) != 0 || save.commit() != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: Failed to commit changes to file", "plrOnboardingSaveMetaData");
        return -1;
    }
    for (const CsmInstanceState& other : csmGetInstanceStates()) {
        // This instance is left out, as its list is already the one just written. An instance that
        // gives no client is passed over.
        if (other.name == g.instanceName)
            continue;
        if (const auto client = ipcClientCreate(utlObjectName("plr_" + other.name)))
            plrOnboardingOnDataChangedRpc(client.get());
    }
    return 0;
}

void plrOnboardingIncrementShowCount(const std::string& onboardingId, const std::string& package)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    // A pair seen for the first time gets a record that already counts this showing. The save
    // follows at once, so the count is there for the next start and for the other instances.
    if (auto d = findData(onboardingId, package))
        ++d->showCount;
    else
        g.metadata.push_back(
            std::make_shared<PlrOnboardingData>(PlrOnboardingData { onboardingId, package, false, 1 }));
    plrOnboardingSaveMetaData();
}

// Works on the onboarding at the selection's current index and does nothing without one. The index
// is checked because it lies outside the list at -1, before the first choice, and can stand just
// past the end after a round of choose.
void plrOnboardingOnDoNotShowAgain(bool sendStatistics)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    const auto pkg = g.selection;
    if (!pkg || pkg->currentIndex < 0 || pkg->currentIndex >= static_cast<int>(pkg->onboardings.size()))
        return;
    const auto& ob = pkg->onboardings[static_cast<size_t>(pkg->currentIndex)];
    if (sendStatistics)
        cldSendGameOnboardingStats("do_not_show_again_clicked", ob->onboardingId, "");
    if (auto d = findData(ob->onboardingId, pkg->packageName))
        d->doNotShowAgain = true;
    else
        g.metadata.push_back(std::make_shared<PlrOnboardingData>(
            PlrOnboardingData { ob->onboardingId, pkg->packageName, true, 0 }));
    plrOnboardingSaveMetaData();
}

// ---- images -----------------------------------------------------------------------------------

std::string plrOnboardingImageFileName(const std::string& url)
{
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is the name.
    // "a/page" becomes "page.jpg", and "a/page.html" becomes "page.html.jpg".
    std::string name = url.substr(url.rfind('/') + 1);
    // Stored under a picture's extension only: a page never under a name a
    // browser would read as a page of its own.
    if (!fs::path(name).has_extension() || !plrPictureHasExtension(name))
        name += ".jpg";
    return name;
}

// Starts a download for each page not already on disk and returns without waiting; markImage
// records the results, and the onboarding is ready once all its pages are there. An image without
// an address for the locale ends the loop, since the onboarding could not become complete any
// more.
void plrOnboardingDownloadImages(const std::string& package, const std::shared_ptr<PlrOnboarding>& onboarding)
{
    (void)package;
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    // A fresh install has no UI locale yet and shows the built-in English
    // texts; its pages are the English ones too.
    std::string locale = confGetString("kbo.locale");
    if (locale.empty())
        locale = PLR_ONBOARDING_DEFAULT_LOCALE;
    fs::path folder;
    {
        std::lock_guard lock(g.mutex);
        folder = g.imagesFolder;
    }
    for (size_t i = 0; i < onboarding->images.size(); ++i) {
        PlrOnboardingImage& image = onboarding->images[i];
        const auto it = image.imgUrl.find(locale);
        if (it == image.imgUrl.end())
            return;
        const std::string url = it->second;
        if (url.empty() || url.find('/') == std::string::npos)
            return;
        const fs::path path = folder / plrOnboardingImageFileName(url);
        {
            std::lock_guard lock(g.mutex);
            image.localPath = path.string();
        }
        if (fs::exists(path)) { // other failures than "missing" raise to the caller
            // A file kept from before is shown only when it would be stored now.
            std::string why;
            if (plrPictureFileCheck(path, &why)) {
                markImage(*onboarding, i, true);
                continue;
            }
            XLOGW(XLOG_MOD_PLR, "Onboarding image file {} is not shown: {}; fetched again",
                xlogEscape(path.string()), why);
            std::error_code ec;
            if (!fs::remove(path, ec))
                return;
        }
        // The reply can come after this function has returned, so the callback holds the
        // onboarding and the path by value. Each failure takes the file away and marks the image
        // absent, to keep flag and disk in step.
        cldGetUrlLimitedAsync(
            url, PLR_PICTURE_MAX_BYTES, [onboarding, i, path](int error, const std::string& body) {
                std::error_code ec;
                if (error != 0) {
                    fs::remove(path, ec);
                    markImage(*onboarding, i, false);
                    return;
                }
                std::string why;
                // The picture check comes first, so a refused picture takes nothing from the
                // budget. An empty why afterwards means that the budget was the one to refuse.
                if (!plrPictureCheck(body, nullptr, &why)
                    || !onbPictures().take(static_cast<int64_t>(body.size()))) {
                    XLOGW(XLOG_MOD_PLR, "Onboarding image {} is not shown: {}", xlogEscape(path.string()),
                        why.empty() ? "the onboardings' images are too many or too large together" : why);
                    fs::remove(path, ec);
                    markImage(*onboarding, i, false);
                    return;
                }
                if (!plrStoreDownload(path, body, "onboarding image")) {
                    fs::remove(path, ec);
                    markImage(*onboarding, i, false);
                    return;
                }
                markImage(*onboarding, i, true);
            });
    }
}

// The mutex is held for the whole loop and taken again inside plrOnboardingDownloadImages. One try
// surrounds the loop: an error in one onboarding ends the downloads of those after it.
void plrOnboardingDownloadImagesForPackage(const std::string& package)
{
    if (package.empty())
        return;
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    const auto it = g.packages.find(package);
    if (it == g.packages.end() || it->second->doNotShowOnboardings)
        return;
    try {
        for (const auto& ob : it->second->onboardings)
            plrOnboardingDownloadImages(package, ob);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{}: {}: {}", __func__, package, e.what());
    }
}

void plrOnboardingDownloadImagesForInstalledApps()
{
    // A fresh instance gets its installed-app list after the boot-time data
    // has been read: the onboardings of the games found then fetch their
    // pages now rather than at the next start.
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::vector<std::pair<std::string, std::shared_ptr<PlrOnboarding>>> downloads;
    {
        std::lock_guard lock(g.mutex);
        for (const auto& [name, pkg] : g.packages) {
            if (pkg->doNotShowOnboardings || !appInstalled(name))
                continue;
            for (const auto& ob : pkg->onboardings)
                if (!ob->imagesReady)
                    downloads.emplace_back(name, ob);
        }
    }
    for (const auto& [name, ob] : downloads) {
        try {
            plrOnboardingDownloadImages(name, ob);
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "{}: images of {}: {}", __func__, name, e.what());
        }
    }
}

// ---- selection -------------------------------------------------------------------------------

std::string plrOnboardingOrientation()
{
    const float aspect = host().displayAspect();
    // An aspect of 1.78 gives "Landscape" and 0.56 "Portrait"; exactly 1.0, which is also the null
    // host's answer, counts as "Landscape".
    return aspect >= 1.0f ? "Landscape" : "Portrait";
}

// Only the text before the first star counts: "MOBA*x" accepts "MOBA 2", and a lone "*" accepts
// every name. Without a star the name must be equal.
bool plrOnboardingSchemeMatches(const std::string& pattern, const std::string& name)
{
    const size_t star = pattern.find('*');
    if (star == std::string::npos)
        return pattern == name;
    return name.starts_with(pattern.substr(0, star));
}

// True from the moment choose makes a selection, so also during the launch delay and before the
// window is open.
bool plrOnboardingIsShowing() { return plrOnboardingGlobals().selected; }

// Runs the trigger's tests in order and stops at the first that fails. Without a found set, an
// onboarding with smart images only gets them registered with detection and is refused; detection
// then calls plrOnboardingOnImagesFound, and that second pass, with a found set, can accept it.
bool plrOnboardingIsEligible(
    const std::string& package, const std::shared_ptr<PlrOnboarding>& ob, const PlrFoundImages& found)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    const PlrOnboardingTriggerData& t = ob->trigger;
    // Without a record for this onboarding and package, neither the refusal by the user nor the
    // saved show count applies.
    if (const auto d = findData(ob->onboardingId, package))
        if (d->doNotShowAgain || d->showCount >= t.maxShowCount)
            return false;
    if (ob->processShowCount >= t.maxSessionCount)
        return false;
    // Only "true" and "false" ask for something: "true" needs at least one gamepad, "false" needs
    // none, and other text skips the test.
    const int pads = host().gamepadCount();
    if ((t.gamepadConnected == "true" && pads < 1) || (t.gamepadConnected == "false" && pads > 0))
        return false;
    AppcAppInfo app;
    // A package that is not installed skips the date and version tests instead of failing them.
    if (appInstalled(package, &app)) {
        const QDate installed = QDate::fromString(QString::fromStdString(app.installDate), "dd.MM.yyyy");
        const QDate now = today();
        // Both ends count: installed on the 10th with start 1 and end 3, the onboarding is
        // eligible from the 11th to the 13th. An install date that does not read as dd.MM.yyyy
        // refuses it.
        if (!installed.isValid() || now < installed.addDays(t.startDayFromAppInstall)
            || now > installed.addDays(t.endDayFromAppInstall))
            return false;
        // With version "100", rule 2 accepts code 100 and above, rule 1 only 100, and rule 0 up to
        // 99. Text without a leading number reads as 0.
        const long long v = std::strtoll(ob->versionRule.version.c_str(), nullptr, 10);
        const long long c = app.versionCode;
        if ((ob->versionRule.rule == 2 && c < v) || (ob->versionRule.rule == 1 && c != v)
            || (ob->versionRule.rule == 0 && c >= v))
            return false;
    }
    if (!t.schemeRules.empty()) {
        const std::string scheme = kmmGetSelectedSchemeName(package);
        bool any = false;
        for (const std::string& pattern : t.schemeRules)
            any = any || plrOnboardingSchemeMatches(pattern, scheme);
        if (!any)
            return false;
    }
    if (!t.country.empty() && !t.country.contains("ALL") && !t.country.contains(confGetString("kbo.country")))
        return false;
    if (found) {
        for (const ImgdTrackedImage& s : t.smartImages)
            if (!found->contains(s.image.name))
                return false;
        return true;
    }
    if (t.smartImages.empty())
        return true;
    registerSmartImages(t.smartImages, package);
    return false;
}

namespace {

// The choice: the record selected and its onboarding, or none (selection
// cleared). Module mutex held.
std::shared_ptr<PlrOnboarding> choose(const std::string& package, const PlrFoundImages& found)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    const auto it = g.packages.find(package);
    if (it == g.packages.end() || it->second->doNotShowOnboardings) {
        clearSelection();
        return nullptr;
    }
    const auto pkg = it->second;
    const int n = static_cast<int>(pkg->onboardings.size());
    // "circular" moves one on at each choice, so the onboardings take turns. Otherwise the index
    // stays on the last pick, which is tried first again; -1 means none was tried yet.
    if (pkg->orderBehaviour == "circular" || pkg->currentIndex == -1)
        ++pkg->currentIndex;
    // The n tries visit each onboarding once at most. With three entries and the index at 2,
    // "circular" makes it 3, which wraps to 0, and the tries go 0, 1, 2.
    for (int tries = 0; tries < n; ++tries) {
        if (pkg->currentIndex >= n)
            pkg->currentIndex = 0;
        const auto& ob = pkg->onboardings[static_cast<size_t>(pkg->currentIndex)];
        if (plrOnboardingIsEligible(package, ob, found)) {
            g.selection = pkg;
            g.selected = true;
            return ob;
        }
        ++pkg->currentIndex;
    }
    clearSelection();
    return nullptr;
}

void postShow(const std::string& package)
{
    XLOGI(XLOG_MOD_PLR, "plrOnboardingShow: {}", package);
    // Both callers hold the module mutex and one runs on the renderer's thread, so opening the
    // window is handed to the GUI thread instead of being done here.
    engHost().runOnGui(true, [package] { plrOnboardingShowWindow(package); });
}

} // namespace

// With show false this only makes the choice. With show true it sleeps on the calling thread for
// the launch delay, so the caller must not hold the module mutex then, or its other users would
// wait as long.
void plrOnboardingTryShow(const std::string& package, const PlrFoundImages& found, bool show)
{
    if (package.empty() || mnsIsPlaybackActive()) {
        clearSelection();
        return;
    }
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::shared_ptr<PlrOnboarding> ob;
    std::shared_ptr<PlrPackageOnboardings> pkg;
    {
        std::lock_guard lock(g.mutex);
        ob = choose(package, found);
        pkg = g.selection;
    }
    if (!ob || !show)
        return;
    if (ob->launchDelaySeconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(ob->launchDelaySeconds));
    std::lock_guard lock(g.mutex);
    // The delay ran without the mutex: the choice must still stand.
    if (g.selection != pkg || pkg->currentIndex < 0
        || pkg->currentIndex >= static_cast<int>(pkg->onboardings.size())
        || pkg->onboardings[static_cast<size_t>(pkg->currentIndex)] != ob) {
        XLOGI(XLOG_MOD_PLR, "{}: the choice for {} changed during the launch delay", __func__, package);
        return;
    }
    // Tested after the delay, so that it goes by the display as it is when the window would open.
    if (ob->trigger.orientation != "*" && ob->trigger.orientation != plrOnboardingOrientation()) {
        clearSelection();
        return;
    }
    postShow(package);
}

void plrOnboardingOnImagesFound(const std::set<std::string>& found, const std::string& package)
{
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    // An open window keeps its selection: without this return, a frame with found images could
    // choose again under it.
    if (g.windowOpen)
        return;
    // The renderer's thread never waits: a busy mutex skips this frame.
    std::unique_lock lock(g.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // show is false, so the launch delay does not put the renderer's thread to sleep; the
    // orientation test and the posting follow here instead.
    plrOnboardingTryShow(package, found, false);
    const auto pkg = g.selection;
    if (!pkg || pkg->currentIndex < 0 || pkg->currentIndex >= static_cast<int>(pkg->onboardings.size()))
        return;
    const auto& ob = pkg->onboardings[static_cast<size_t>(pkg->currentIndex)];
    if (ob->trigger.orientation != "*" && ob->trigger.orientation != plrOnboardingOrientation()) {
        clearSelection();
        return;
    }
    // Each image found becomes a tag the condition can name, all with a default position. A
    // condition that gives no tree counts as met, and the window is posted.
    const auto tree = ImapExprTree::createExprTree(ob->trigger.enableCondition);
    ImapTagSet tags;
    for (const std::string& id : found)
        tags.emplace(id, ImapPos {});
    if (!tree || ImapExprTree::evalWithTags(tree.get(), tags))
        postShow(package);
}

// ---- tests ---------------------------------------------------------------------------------------

void plrOnboardingResetForTest()
{
    // Waits before taking the mutex: the parse needs the mutex itself, so waiting with it held
    // could only run into the timeout.
    plrOnboardingWaitParsed();
    PlrOnboardingGlobals& g = plrOnboardingGlobals();
    std::lock_guard lock(g.mutex);
    g.packages.clear();
    g.selection.reset();
    g.selected = false;
    g.metadata.clear();
    // A parse that read the old generation and outlasted the wait then drops its result.
    ++g.generation;
    plrOnboardingSetHost(nullptr);
    plrOnboardingSetClockForTest(nullptr);
}
