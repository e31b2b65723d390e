/*
 * Turns configured ad servers into creatives with pictures on disk, and picks which one to show
 * next. An interstitial server's fetch starts a request whose callback keeps the server alive;
 * each element of the reply becomes a creative, joins the server's locked list and then downloads
 * its own picture. A banner server instead builds its one creative from its configuration. The
 * rotation works on copies of those lists plus a remembered index, so replies may arrive between
 * picks. Clicks and impressions go back through the server that supplied the creative. plrAdsInit
 * must run before creatives are built, because they take their picture folder at construction.
 */
#include "plr/eng/PlrInterstitialAdsServers.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrPicture.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/UiOpen.h"
#include "utl/UtlMisc.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QCryptographicHash>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Guards gTitles, which plrAdsSetPackageTitles swaps whole while banner pages look titles up.
std::mutex gTitlesMutex;
std::map<std::string, std::string> gTitles; // package to display title

// Relies on uiWebAddress giving an empty result for an address it does not accept; callers then
// skip the fetch, the page or the ping.
bool isWebAddress(const std::string& address)
{
    return !uiWebAddress(QString::fromStdString(address)).isEmpty();
}

// One plain file name: not empty, no separator, not "." or "..".
bool isPlainFileName(const std::string& name)
{
    // The NUL test matters because system calls take C strings: the path would end at the NUL and
    // name another file than the one checked. Both slashes are refused since Windows separates
    // folders by either.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos
        && name.find('\0') == std::string::npos;
}

// Clamps rather than casts, so an oversized number keeps its sign and stays large: 5000000000
// becomes 2147483647, where a bare cast would give 705032704.
int toInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void sendAdPromotionStats(const std::string& eventType, const std::string& typeId, const std::string& action,
    const std::string& actionValue, const std::string& label, const std::string& package)
{
    cldSendAdPromotionStats(eventType, typeId, action, actionValue, label, package);
}

// An empty form posted to the tracking address with the server's agent.
void sendImpressionPing(const std::string& address, const std::string& userAgent)
{
    cldSendImpressionPingAsync(address, userAgent);
}

// Without an app cache the package counts as not installed. The callers read info only after a
// true result.
bool adsInstalledApp(const std::string& package, AppcAppInfo& info)
{
    const std::shared_ptr<AppcInstance> cache = appcGetInstance();
    return cache && appcGetAppInfo(cache, package, info) == 0;
}

// The body of a fetch reply as JSON, or null after logging.
std::optional<json::value> parseReply(const char* who, const std::string& body)
{
    // Tested before parsing, so an oversized reply costs no parse time or memory.
    if (body.size() > PLR_ADS_MAX_REPLY) {
        XLOGE(XLOG_MOD_PLR, "{}: reply of {} bytes refused", who, body.size());
        return std::nullopt;
    }
    boost::system::error_code ec;
    json::value v = xjsonParse(body, ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: reply is no JSON: {}", who, ec.message());
        return std::nullopt;
    }
    return v;
}

} // namespace

PlrPictureBudget& plrAdsPictures()
{
    // Left alive on purpose: a picture callback that runs while the process exits still finds it.
    // The static's initialisation runs once even when several threads come first together.
    static PlrPictureBudget* const budget = new PlrPictureBudget; // never destroyed
    return *budget;
}

// ---- creatives ---------------------------------------------------------------------------------

std::string adLocationToString(AdLocation location)
{
    // Another value is logged but still answered with "left", so the caller gets a usable text.
    if (location != AdLocationLeft)
        XLOGE(XLOG_MOD_PLR, "{}: no location {}", __func__, static_cast<int>(location));
    return "left";
}

// The text is ignored, which is why BannerAdCreative puts the configured text, not the converted
// value, into its page addresses.
AdLocation adLocationFromString(const std::string&) { return AdLocationLeft; }

// The picture lives exactly as long as its creative may need it: dropping the last reference
// deletes the file. An empty path means the creative never had a place for one.
IPlrCreative::~IPlrCreative()
{
    if (imageFile.empty())
        return;
    std::error_code ec;
    // remove returns false both on an error and when there was no file; in the second case ec
    // stays clear, so ENOENT is logged. A creative whose picture never arrived therefore leaves
    // this warning too.
    if (!fs::remove(imageFile, ec))
        XLOGW(XLOG_MOD_PLR, "Error in removing: {}, Err: {}", xstrPathToUtf8(imageFile),
            ec ? ec.value() : ENOENT);
}

// Sets the path to the ads folder, sub and name plus ".png", or leaves it empty, which
// downloadCreativeImage and the destructor take as "no picture".
void IPlrCreative::setImageFile(const char* sub, const std::string& name)
{
    // The name comes from the ad server's reply. One such as "../x" would put the file, and its
    // later removal, outside the sub folder.
    if (!isPlainFileName(name)) {
        XLOGE(XLOG_MOD_PLR, "ads: no picture for the creative named {}: not a plain file name",
            xlogEscape(name));
        imageFile.clear();
        return;
    }
    // Before plrAdsInit the folder is empty, and joining onto it would give a path relative to the
    // working directory.
    const fs::path folder = plrAdsState().folder;
    imageFile = folder.empty() ? fs::path() : folder / sub / (name + ".png");
}

// The creative must already be owned by a shared_ptr, since shared_from_this throws otherwise;
// that is why onReply calls this after make_shared and the constructors do not.
void IPlrCreative::downloadCreativeImage()
{
    if (imageUrl.empty() || imageFile.empty())
        return;
    if (!isWebAddress(imageUrl)) {
        XLOGE(
            XLOG_MOD_PLR, "ads: picture address {} is not http or https; not fetched", xlogEscape(imageUrl));
        return;
    }
    // The callback holds the creative, so the destructor cannot delete the file while the callback
    // is still storing it. Each failure below removes the file, so no picture from an earlier
    // attempt stays at that path.
    cldGetUrlLimitedAsync(imageUrl, static_cast<int64_t>(PLR_ADS_MAX_PICTURE),
        [self = shared_from_this()](int status, const std::string& body) {
            const fs::path& path = self->imageFile;
            std::error_code ec;
            if (status != 0) {
                fs::remove(path, ec);
                return;
            }
            std::string why;
            // Checked before the budget is asked, so a refused picture uses up none of the
            // folder's allowance.
            if (!plrPictureCheck(body, nullptr, &why)) {
                XLOGE(XLOG_MOD_PLR, "ads: picture for {} refused: {}", xlogEscape(xstrPathToUtf8(path)), why);
                fs::remove(path, ec);
                return;
            }
            if (!plrAdsPictures().take(static_cast<int64_t>(body.size()))) {
                XLOGE(XLOG_MOD_PLR,
                    "ads: picture for {} refused: the ads folder holds {} pictures or {} bytes",
                    xlogEscape(xstrPathToUtf8(path)), PLR_PICTURE_SET_MAX_COUNT, PLR_PICTURE_SET_MAX_BYTES);
                fs::remove(path, ec);
                return;
            }
            if (!plrStoreDownload(path, body, "ads image"))
                fs::remove(path, ec);
        });
}

CpiCreative::CpiCreative(const json::value& element)
{
    // The package doubles as the title: the click handler reads the package from there, and the
    // picture is named after it. It must be set before setImageFile is called.
    title = xjsonGetString(element, "app_package");
    imageUrl = xjsonGetString(element, "banner_img_url");
    clickAction = xjsonGetString(element, "banner_click_action");
    clickActionValue = xjsonGetString(element, "banner_click_action_value");
    promotionId = xjsonGetString(element, "promotion_id");
    buttonText = xjsonGetString(element, "button_text");
    setImageFile("CpiFlyers", title);
}

// Picks the widest picture among members named like IMAGE<width>X<height>: of "IMAGE300X250" and
// "IMAGE728X90" the second wins with 728. On equal widths the earlier member stays; with no such
// member the result is empty and no picture is fetched.
std::string plrAdsChooseImage(const json::object& macros)
{
    // Starts below zero so that a name without digits, such as "IMAGEX", whose width counts as 0,
    // can still be chosen when nothing better exists.
    int best = -1;
    std::string chosen;
    for (const auto& member : macros) {
        const std::string_view name = member.key();
        if (name.size() < 5 || name.substr(0, 5) != "IMAGE")
            continue;
        const size_t x = name.find('X', 5);
        if (x == std::string_view::npos)
            continue;
        int width = 0;
        // Reads at most nine digits: 999999999 fits an int, a tenth could overflow it. Reading
        // also ends at the first character that is no digit.
        for (size_t i = 5; i < x && i < 5 + 9 && name[i] >= '0' && name[i] <= '9'; ++i)
            width = width * 10 + (name[i] - '0');
        if (width > best) {
            // Tested only for a member that would win, so a value of the wrong type under a
            // narrower name does no harm once a wider one is held. The exception makes onReply
            // drop this creative.
            if (!member.value().is_string())
                throw std::invalid_argument("not a string");
            chosen = std::string(member.value().as_string());
            best = width;
        }
    }
    return chosen;
}

CpmStarCreative::CpmStarCreative(const json::value& element, const std::string& serverPromotionId)
{
    // Optional: left empty, it makes impression skip the ping without logging.
    pixelUrl = xjsonGetString(element, "px_cr", "");
    // as_object throws when the element is no object, and at throws when the key is absent; both
    // end in onReply's catch and cost this one creative.
    const json::value& macros = element.as_object().at("creativemacros");
    if (!macros.is_object())
        throw std::invalid_argument("not an object");
    title = xjsonGetString(macros, "TITLE");
    imageUrl = plrAdsChooseImage(macros.as_object());
    clickActionValue = xjsonGetString(element, "click");
    // Fixed here, not read from the reply; it sends the click through CpmStarAdServer's redirect
    // address.
    clickAction = "UserBrowser";
    // Taken from the server's configuration, so all creatives of one server share it.
    promotionId = serverPromotionId;
    setImageFile("CpmStar", title);
}

BannerAdCreative::BannerAdCreative(const json::value& server)
{
    refreshInterval = toInt(xjsonGetInt64(server, "refresh_ads_interval"));
    adUnitType = xjsonGetString(server, "ad_unit_type");
    const std::string locationText = xjsonGetString(server, "ad_location");
    location = adLocationFromString(locationText);
    // The page addresses carry the account id as its SHA-256 in hex: 64 characters that need no
    // URL encoding.
    const QByteArray account = QByteArray::fromStdString(confGetString("kbo.kestrabox_account_id"));
    const std::string email
        = QCryptographicHash::hash(account, QCryptographicHash::Sha256).toHex().toStdString();
    const json::value& list = server.as_object().at("ad_page_url_list");
    if (!list.is_array())
        throw std::invalid_argument("array required");
    for (const json::value& page : list.as_array()) {
        std::string address = xjsonGetString(page, "url");
        const int refresh = toInt(xjsonGetInt64(page, "refresh_time"));
        // A page of the web only: a file: address would open the machine's
        // own files to the page.
        if (!isWebAddress(address)) {
            XLOGE(XLOG_MOD_PLR, "BannerAdCreative: page address {} is not http or https; left out",
                xlogEscape(address));
            continue;
        }
        // Joins to a query the address may already have: "page" continues with "?", "page?a=1"
        // with "&". From here on the address has a query, so nextPage can append its items with
        // "&" alone.
        address += address.find('?') == std::string::npos ? "?" : "&";
        address += "ad_unit_type=" + adUnitType + "&ad_location=" + locationText + "&refresh_interval="
            + std::to_string(refreshInterval) + "&email=" + email + "&geo=" + confGetString("kbo.country")
            + "&locale=" + confGetString("kbo.locale") + "&player_version=" + CLD_PRODUCT_VERSION;
        pages_.push_back({ std::move(address), refresh });
    }
}

// Hands out the pages in turn and adds what depends on the moment: game, addresses and category.
// Pages A, B, C come out as A, B, C, A; with no pages the address is empty and the refresh time 0.
std::pair<std::string, int> BannerAdCreative::nextPage(const std::string& package)
{
    BannerAdPage page;
    {
        std::lock_guard lock(mutex_);
        if (pages_.empty())
            return { std::string(), 0 };
        // Copied before the pop, and rotated under the lock, so two callers cannot take the same
        // turn; the slower lookups below then run unlocked.
        page = pages_.front();
        pages_.pop_front();
        pages_.push_back(page);
    }
    std::string game = package;
    {
        std::lock_guard lock(gTitlesMutex);
        if (auto it = gTitles.find(package); it != gTitles.end())
            game = it->second;
    }
    const auto [ipv4, ipv6] = engHost().publicAddresses();
    std::string address = page.url + "&game=" + utlUrlEncode(game) + "&package=" + utlUrlEncode(package)
        + "&ipv4=" + ipv4 + "&ipv6=" + ipv6;
    // The category is added only for an installed app, as info holds nothing of use otherwise.
    AppcAppInfo info;
    if (adsInstalledApp(package, info))
        address += "&category=" + utlUrlEncode(info.category);
    return { address, page.refreshSeconds };
}

// The copy follows the rotation, not the configured order: after one nextPage on A, B it reads B,
// A.
std::vector<BannerAdPage> BannerAdCreative::pages() const
{
    std::lock_guard lock(mutex_);
    return { pages_.begin(), pages_.end() };
}

// Falls back to the package itself, so the result is usable before any titles are set.
std::string plrAdsPackageTitle(const std::string& package)
{
    std::lock_guard lock(gTitlesMutex);
    const auto it = gTitles.find(package);
    return it != gTitles.end() ? it->second : package;
}

// Replaces the whole map; a package absent from the new one shows under its package name again.
void plrAdsSetPackageTitles(std::map<std::string, std::string> titles)
{
    std::lock_guard lock(gTitlesMutex);
    gTitles = std::move(titles);
}

// ---- servers -----------------------------------------------------------------------------------

IPlrAdServer::IPlrAdServer(const json::value& config)
{
    adProvider = xjsonGetString(config, "ad_provider");
    userAgent = xjsonGetString(config, "user_agent", PLR_ADS_DEFAULT_USER_AGENT);
    // The number of times in a row the server's list repeats in IncrementalBehavior; zero or less
    // takes the server out of that rotation.
    weight = toInt(xjsonGetInt64(config, "weight", 1));
    url = xjsonGetString(config, "url", "");
    crossButtonDelay = toInt(xjsonGetInt64(config, "cross_button_delay", -1));
}

IPlrAdServer::~IPlrAdServer() = default;

// Returns a copy, so a caller can walk it while a reply appends, and its pointers keep the
// creatives alive meanwhile.
PlrAdCreatives IPlrAdServer::creatives() const
{
    std::lock_guard lock(mutex_);
    return creatives_;
}

void IPlrAdServer::append(std::shared_ptr<IPlrCreative> creative)
{
    std::lock_guard lock(mutex_);
    creatives_.push_back(std::move(creative));
}

// Carries out the creative's action by its name; a name not listed here does nothing. The title is
// used as the package, so the install actions need creatives that store it there.
void IPlrAdServer::click(const std::shared_ptr<IPlrCreative>& creative)
{
    if (!creative)
        return;
    const std::string& action = creative->clickAction;
    const std::string& package = creative->title;
    AppcAppInfo info;
    const bool installed = adsInstalledApp(package, info);
    if (action == "InstallPlay") {
        if (installed)
            gcallLaunchActivityRpc(package, info.activity, "");
        else
            engHost().launchAppStore("com.android.vending", package, "", "PlayStoreInterstitialCpi", false);
    } else if (action == "OpenVantor") {
        // One id goes to both the tracking call and the install request, which ties the two to the
        // same attempt.
        const std::string attempt = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        gcallAffiliateTrackingForPackageRpc(package, "VantorInterstitialCpi", attempt);
        if (installed) {
            gcallLaunchActivityRpc(package, info.activity, "");
        } else {
            PlrGameStoreInstall install;
            install.package = package;
            install.source = "interstial_ad_popup";
            install.attemptId = attempt;
            install.storeSource = "VantorInterstitialCpi";
            plrInstallFromGameStore(install);
        }
    } else if (action == "UserBrowser") {
        plrOpenInHostBrowser(creative->clickActionValue, "ads");
    } else if (action == "OpenGuestUrl") {
        gcallLaunchUrlRpc(creative->clickActionValue);
    }
}

BannerAdServer::BannerAdServer(const json::value& config)
    : IPlrAdServer(config)
{
    // Absent limits fall back to 0 and 9999 for both the game's and the player's install age.
    appInstallAgeFrom = toInt(xjsonGetInt64(config, "start_from_app_install_age", 0));
    appInstallAgeTo = toInt(xjsonGetInt64(config, "end_on_app_install_age", 9999));
    playerInstallAgeFrom = toInt(xjsonGetInt64(config, "start_from_player_install_age", 0));
    playerInstallAgeTo = toInt(xjsonGetInt64(config, "end_on_player_install_age", 9999));
    // The creative is parsed from the same configuration inside the constructor, so an exception
    // there means no server is made. No fetch is needed before a page can be shown.
    append(std::make_shared<BannerAdCreative>(config));
}

// Gives an array like [{"app_package":"a.b"}], and "[]" when there is no cache or its query fails,
// so the request still has a valid body.
std::string plrAdsInstalledAppsJson()
{
    json::array apps;
    std::map<std::string, AppcAppInfo> all;
    if (const std::shared_ptr<AppcInstance> cache = appcGetInstance();
        cache && appcGetAllAppInfo(cache, all) == 0)
        for (const auto& [package, info] : all)
            apps.push_back(json::object { { "app_package", package } });
    return json::serialize(apps);
}

void CpiAdServer::fetch()
{
    if (!isWebAddress(url)) {
        XLOGE(XLOG_MOD_PLR, "CpiAdServer: server address {} is not http or https", xlogEscape(url));
        return;
    }
    // The callback's own reference keeps the server alive until the reply comes, even if its ad
    // set is replaced meanwhile.
    cldGetInterstitialAdAppsAsync(url, plrAdsInstalledAppsJson(),
        [self = std::static_pointer_cast<CpiAdServer>(shared_from_this())](
            int status, const std::string& body) { self->onReply(status, body); });
}

void CpiAdServer::onReply(int status, const std::string& body)
{
    if (status != 0)
        return;
    const std::optional<json::value> reply = parseReply("CpiAdServer", body);
    if (!reply)
        return;
    if (!reply->is_array()) {
        XLOGE(XLOG_MOD_PLR, "CpiAdServer: reply dropped: array required");
        return;
    }
    for (const json::value& element : reply->as_array()) {
        // Replies add to the list and never replace it, so the limit spans all fetches: one below
        // the limit, a reply of three adds a single creative.
        if (creatives().size() >= PLR_ADS_MAX_CREATIVES) {
            XLOGW(XLOG_MOD_PLR, "CpiAdServer: the server holds {} creatives; the reply's others are dropped",
                PLR_ADS_MAX_CREATIVES);
            break;
        }
        // Caught for each element, so a malformed one is lost alone and the rest of the reply is
        // still used.
        try {
            auto creative = std::make_shared<CpiCreative>(element);
            // Listed before its picture is requested, so the rotation can pick a creative whose
            // file is not on disk yet.
            append(creative);
            creative->downloadCreativeImage();
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "CpiAdServer: creative dropped: {}", e.what());
        }
    }
}

// The title is passed twice, as label and as package, because a CpiCreative's title is its
// package.
void CpiAdServer::impression(const std::shared_ptr<IPlrCreative>& creative)
{
    sendAdPromotionStats("zq5_interstitial_client_impression", creative->promotionId, creative->clickAction,
        creative->clickActionValue, creative->title, creative->title);
}

void CpiAdServer::click(const std::shared_ptr<IPlrCreative>& creative)
{
    IPlrAdServer::click(creative);
    // The two install actions send no click event from here; the others do, with an empty package.
    if (creative->clickAction != "InstallPlay" && creative->clickAction != "OpenVantor")
        sendAdPromotionStats("zq5_interstitial_clicked", creative->promotionId, creative->clickAction,
            creative->clickActionValue, creative->title, "");
}

CpmStarAdServer::CpmStarAdServer(const json::value& config)
    : IPlrAdServer(config)
    , promotionId(xjsonGetString(config, "promotion_id", ""))
{
}

void CpmStarAdServer::fetch()
{
    if (!isWebAddress(url)) {
        XLOGE(XLOG_MOD_PLR, "CpmStarAdServer: server address {} is not http or https", xlogEscape(url));
        return;
    }
    // Sends the configured user agent, the same one the impression ping uses later.
    cldGetUrlLocalizedAsync(url, userAgent,
        [self = std::static_pointer_cast<CpmStarAdServer>(shared_from_this())](
            int status, const std::string& body) { self->onReply(status, body); });
}

void CpmStarAdServer::onReply(int status, const std::string& body)
{
    if (status != 0)
        return;
    const std::optional<json::value> reply = parseReply("CpmStarAdServer", body);
    if (!reply)
        return;
    // Stays null when the reply is no object, lacks the key or holds another type there, so one
    // test below covers all three. It points into reply, which must outlive the loop.
    const json::array* list = nullptr;
    if (const json::object* o = reply->if_object())
        if (const json::value* c = o->if_contains("creatives"))
            list = c->if_array();
    if (!list) {
        XLOGE(XLOG_MOD_PLR, "CpmStarAdServer: reply dropped: no \"creatives\" array");
        return;
    }
    for (const json::value& element : *list) {
        if (creatives().size() >= PLR_ADS_MAX_CREATIVES) {
            XLOGW(XLOG_MOD_PLR,
                "CpmStarAdServer: the server holds {} creatives; the reply's others are dropped",
                PLR_ADS_MAX_CREATIVES);
            break;
        }
        try {
            auto creative = std::make_shared<CpmStarCreative>(element, promotionId);
            append(creative);
            creative->downloadCreativeImage();
        } catch (const std::exception& e) {
            XLOGE(XLOG_MOD_PLR, "CpmStarAdServer: creative dropped: {}", e.what());
        }
    }
}

// The tracking ping and the statistics are independent: a creative with no tracking address, or
// one that is refused, is still reported to the cloud.
void CpmStarAdServer::impression(const std::shared_ptr<IPlrCreative>& creative)
{
    // Null for a creative of another kind, which then gets neither the ping nor the log line.
    const auto* star = dynamic_cast<const CpmStarCreative*>(creative.get());
    if (star && isWebAddress(star->pixelUrl))
        sendImpressionPing(star->pixelUrl, userAgent);
    else if (star && !star->pixelUrl.empty())
        XLOGE(XLOG_MOD_PLR, "CpmStarAdServer: tracking address {} is not http or https",
            xlogEscape(star->pixelUrl));
    sendAdPromotionStats("zq5_interstitial_client_impression", creative->promotionId, creative->clickAction,
        creative->clickActionValue, creative->title, "");
}

std::string CpmStarAdServer::redirectUrl(const IPlrCreative& c) const
{
    // The image name is the part before the first underscore: "Abc_1" gives "Abc". Without an
    // underscore find returns npos and substr keeps the whole name.
    const std::string instance = plrAdsState().instanceName;
    // The ad network's texts are encoded: they cannot add items of their own.
    return confGetString("kbo.kestrabox_cloud_url")
        + "/qv_suite/redirect_to_url?app_url=" + utlUrlEncode(c.clickActionValue)
        + "&type=interstitial_cpm_star&event_type=zq5_interstitial_client_click&promotion_action=UserBrowser"
        + "&promotion_type_id=" + utlUrlEncode(c.promotionId) + "&app_label=" + utlUrlEncode(c.title)
        + "&app_icon_url=" + utlUrlEncode(c.imageUrl) + "&android_id=" + confGetInstanceString("android_id")
        + "&android_image=" + instance.substr(0, instance.find('_'))
        + "&kestrabox_account_id=" + confGetString("kbo.kestrabox_account_id")
        + "&campaign_hash=" + confGetString("kbo.campaign_hash") + "&country=" + confGetString("kbo.country")
        + "&guid=" + confGetString("kbo.guid") + "&hypervisor=" + confGetString("kbo.status.hypervisor")
        + "&install_id=" + confGetString("kbo.install_id") + "&instance=" + instance
        + "&locale=" + confGetString("kbo.locale") + "&machine_id=" + confGetString("kbo.machine_id")
        + "&oem=" + CLD_OEM + "&player_version=" + CLD_PRODUCT_VERSION
        + "&session_id=" + std::to_string(confGetInstanceI64("status.session_id"))
        + "&version_machine_id=" + confGetString("kbo.version_machine_id");
}

// A browser click opens the cloud's redirect address, with the ad's own address as a parameter, so
// the event travels in that request and no separate statistics call is made here.
void CpmStarAdServer::click(const std::shared_ptr<IPlrCreative>& creative)
{
    if (creative->clickAction == "UserBrowser")
        plrOpenInHostBrowser(redirectUrl(*creative), "CpmStarAdServer");
    else
        IPlrAdServer::click(creative);
}

// ---- rotation ----------------------------------------------------------------------------------

int INextBehavior::index() const
{
    std::lock_guard lock(mutex_);
    return index_;
}

// Takes the first accepted server in configured order. That ends the search even if its list is
// empty, in which case the pick has a server and a null creative. An empty filter accepts nothing.
// With no match index_ keeps its earlier value.
PlrAdPick ConditionalBehavior::findNext(const PlrAdServers& servers, const PlrAdServerFilter& accept)
{
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!accept || !accept(servers[i]))
            continue;
        {
            std::lock_guard lock(mutex_);
            // Here the index is a server's position; in IncrementalBehavior it is a position in
            // the weighted sequence.
            index_ = static_cast<int>(i);
        }
        XLOGI(XLOG_MOD_PLR, "Next ad fetched: serverIndex: {}, creativeIndex: {}", i, 0);
        const PlrAdCreatives list = servers[i]->creatives();
        return { servers[i], list.empty() ? nullptr : list.front() };
    }
    return {};
}

// Reads the list afresh, so a server picked while empty gives its first creative once one has
// arrived. A negative index, or one past the servers, gives an empty pick.
PlrAdPick ConditionalBehavior::current(const PlrAdServers& servers)
{
    const int i = index();
    if (i < 0 || static_cast<size_t>(i) >= servers.size())
        return {};
    const PlrAdCreatives list = servers[i]->creatives();
    return { servers[i], list.empty() ? nullptr : list.front() };
}

namespace {

// The weighted sequence of the servers' creatives (each list "weight"
// times in a row), counted without being made: a large weight costs nothing.
struct Sequence {
    // Being one snapshot, it keeps size, at and pick in agreement even if a reply appends in
    // between.
    std::vector<PlrAdCreatives> lists; // read once for the call
    // A reference: the caller's servers must outlive this object.
    const PlrAdServers& servers;

    explicit Sequence(const PlrAdServers& s)
        : servers(s)
    {
        for (const auto& server : s)
            lists.push_back(server->creatives());
    }
    // Servers of weight 2 with 3 creatives and weight 1 with 2 give 2*3 + 1*2 = 8. A negative
    // weight is raised to 0 first, as the unsigned cast would make it huge.
    uint64_t size() const
    {
        uint64_t n = 0;
        for (size_t i = 0; i < lists.size(); ++i)
            n += static_cast<uint64_t>(std::max(servers[i]->weight, 0)) * lists[i].size();
        return n;
    }
    // The entry at position (< size()): server and creative positions.
    std::pair<size_t, size_t> at(uint64_t position) const
    {
        // With those 8 entries, position 4 lies in the first block of 6 and 4 % 3 picks creative
        // 1; position 7 leaves 1 after subtracting 6, so creative 1 of the second server. An empty
        // list has a block of 0 and is passed over, which also keeps the modulo from dividing by
        // zero.
        for (size_t i = 0; i < lists.size(); ++i) {
            const uint64_t block = static_cast<uint64_t>(std::max(servers[i]->weight, 0)) * lists[i].size();
            if (position < block)
                return { i, static_cast<size_t>(position % lists[i].size()) };
            position -= block;
        }
        return { 0, 0 };
    }
    // Takes a result of at from this same object; positions from another snapshot might not exist
    // here.
    PlrAdPick pick(std::pair<size_t, size_t> e) const
    {
        return { servers[e.first], lists[e.first][e.second] };
    }
};

} // namespace

// Steps through the weighted sequence one entry per call and wraps at its end; the filter is
// ignored. No servers, or a sequence of length 0, gives an empty pick and leaves the index as it
// was.
PlrAdPick IncrementalBehavior::findNext(const PlrAdServers& servers, const PlrAdServerFilter&)
{
    if (servers.empty())
        return {};
    const Sequence sequence(servers);
    const uint64_t size = sequence.size();
    if (size == 0)
        return {};
    // Held from reading the index to storing it, so two callers do not get the same step. The
    // servers' lists were copied before, so their locks are not taken inside this one.
    std::lock_guard lock(mutex_);
    uint64_t position = static_cast<uint64_t>(index_ + 1);
    // Wraps after the last entry, from 7 to 0 in a sequence of 8, and also when the sequence is
    // now shorter than the stored index.
    if (position >= size)
        position = 0;
    index_ = static_cast<int>(std::min<uint64_t>(position, INT32_MAX));
    const auto e = sequence.at(position);
    XLOGI(XLOG_MOD_PLR, "Next ad fetched: serverIndex: {}, creativeIndex: {}", e.first, e.second);
    return sequence.pick(e);
}

// Resolves the stored position against the lists as they are now, without moving it; a position
// outside the present sequence gives an empty pick.
PlrAdPick IncrementalBehavior::current(const PlrAdServers& servers)
{
    const int i = index();
    if (i < 0 || servers.empty())
        return {};
    const Sequence sequence(servers);
    if (static_cast<uint64_t>(i) >= sequence.size())
        return {};
    return sequence.pick(sequence.at(static_cast<uint64_t>(i)));
}
