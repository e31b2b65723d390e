#pragma once
// The ad servers, their creatives and the rotation over them.
//
// Three servers: CpiAdServer posts the instance's installed apps to its
// address and gets app promotions (CpiCreative) back; CpmStarAdServer gets
// the ad network's creatives (CpmStarCreative); BannerAdServer holds one
// BannerAdCreative built from its own configuration. Every fetch reply
// appends; a reply or element of the wrong shape is logged and dropped.
// Pictures go into the ads folder ("CpiFlyers"/<package>.png,
// "CpmStar"/<title>.png) and leave with their creative; a name that is not
// one plain file name gets no picture. Outside addresses (pictures, the
// tracking pixel, the browser's) must be http or https.
//
// Servers are appended to on the cloud worker and read from any thread:
// their lists and the rotation's index are guarded.

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A fetch reply above this is refused; so is a picture above its bound.
inline constexpr size_t PLR_ADS_MAX_REPLY = 1024 * 1024;
inline constexpr size_t PLR_ADS_MAX_PICTURE = 8 * 1024 * 1024;
// The creatives a server holds at most: a fetch adds none past it.
inline constexpr size_t PLR_ADS_MAX_CREATIVES = 32;
// The user agent of a server object without "user_agent".
inline constexpr char PLR_ADS_DEFAULT_USER_AGENT[]
    = "Mozilla/5.0 (Windows NT 6.2; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/5.15.4 "
      "Chrome/87.0.4280.144 Safari/537.36";

// What the ads folder may still take of creatives' pictures: a count and a
// total (PLR_PICTURE_SET_MAX_COUNT, PLR_PICTURE_SET_MAX_BYTES), anew when
// plrAdsInit empties the folder.
class PlrPictureBudget& plrAdsPictures();

// Where a banner shows; "left" is the only place.
enum AdLocation { AdLocationLeft = 0 };
std::string adLocationToString(AdLocation location);
AdLocation adLocationFromString(const std::string& text);

// ---- creatives ----

class IPlrCreative : public std::enable_shared_from_this<IPlrCreative> {
public:
    IPlrCreative() = default;
    IPlrCreative(const IPlrCreative&) = delete;
    IPlrCreative& operator=(const IPlrCreative&) = delete;
    // Deletes the picture (a warning when there was none to delete).
    virtual ~IPlrCreative();

    std::string title; // CPI: the app's package; CPMStar: the ad's title
    std::string imageUrl;
    std::filesystem::path imageFile; // empty: no picture
    std::string clickAction; // "InstallPlay", "OpenVantor", "UserBrowser", "OpenGuestUrl"
    std::string clickActionValue;
    std::string promotionId;

    // Fetches the picture into imageFile (https addresses only; replies
    // above PLR_ADS_MAX_PICTURE end unread; a picture the player does not
    // show, or one past the ads folder's budget, refused: plr/eng/PlrPicture.h);
    // a failure leaves no file.
    void downloadCreativeImage();

protected:
    // imageFile as folder/sub/<name>.png when name is one plain file name,
    // else empty (logged).
    void setImageFile(const char* sub, const std::string& name);
};

class CpiCreative : public IPlrCreative {
public:
    // One element of a CPI reply; throws on a missing or mistyped member.
    explicit CpiCreative(const boost::json::value& element);
    std::string buttonText;
};

class CpmStarCreative : public IPlrCreative {
public:
    // One element of the network's "creatives"; throws likewise.
    CpmStarCreative(const boost::json::value& element, const std::string& promotionId);
    std::string pixelUrl;
};

// The widest picture of a "creativemacros" object ("IMAGE<w>X<h>" members;
// the first of equal widths); empty when it has none.
std::string plrAdsChooseImage(const boost::json::object& macros);

struct BannerAdPage {
    std::string url;
    int refreshSeconds = 0;
};

class BannerAdCreative : public IPlrCreative {
public:
    // From a banner server object; the pages' addresses completed with the
    // unit, location, interval, account hash, country, locale and version.
    explicit BannerAdCreative(const boost::json::value& server);

    // The next page (the list turns one step), with the game, package,
    // public addresses and category; and its refresh time.
    std::pair<std::string, int> nextPage(const std::string& package);
    std::vector<BannerAdPage> pages() const;

    int refreshInterval = 0;
    AdLocation location = AdLocationLeft;
    std::string adUnitType;

private:
    mutable std::mutex mutex_;
    std::deque<BannerAdPage> pages_;
};

// The banner pages' names of the games (package to display title), as the
// boot-time data's package information gives them.
void plrAdsSetPackageTitles(std::map<std::string, std::string> titles);
// The package's title from that map, else the package itself.
std::string plrAdsPackageTitle(const std::string& package);

// ---- servers ----

using PlrAdCreatives = std::vector<std::shared_ptr<IPlrCreative>>;

class IPlrAdServer : public std::enable_shared_from_this<IPlrAdServer> {
public:
    // The base keys of a server object ("ad_provider" required).
    explicit IPlrAdServer(const boost::json::value& config);
    IPlrAdServer(const IPlrAdServer&) = delete;
    IPlrAdServer& operator=(const IPlrAdServer&) = delete;
    virtual ~IPlrAdServer();

    // A copy of the list, taken at the call.
    PlrAdCreatives creatives() const;
    // Starts a request and returns; its reply appends on the cloud worker.
    virtual void fetch() = 0;
    virtual void impression(const std::shared_ptr<IPlrCreative>& creative) = 0;
    virtual void click(const std::shared_ptr<IPlrCreative>& creative);

    std::string adProvider;
    std::string userAgent;
    int weight = 1;
    std::string url;
    int crossButtonDelay = -1; // milliseconds

protected:
    void append(std::shared_ptr<IPlrCreative> creative);

private:
    mutable std::mutex mutex_;
    PlrAdCreatives creatives_;
};

using PlrAdServers = std::vector<std::shared_ptr<IPlrAdServer>>;

class BannerAdServer : public IPlrAdServer {
public:
    explicit BannerAdServer(const boost::json::value& config);
    void fetch() override { }
    void impression(const std::shared_ptr<IPlrCreative>&) override { }

    int appInstallAgeFrom = 0;
    int appInstallAgeTo = 9999;
    int playerInstallAgeFrom = 0;
    int playerInstallAgeTo = 9999;
};

class CpiAdServer : public IPlrAdServer {
public:
    using IPlrAdServer::IPlrAdServer;
    void fetch() override;
    void impression(const std::shared_ptr<IPlrCreative>& creative) override;
    void click(const std::shared_ptr<IPlrCreative>& creative) override;
    // The fetch reply (the cloud worker).
    void onReply(int status, const std::string& body);
};

class CpmStarAdServer : public IPlrAdServer {
public:
    explicit CpmStarAdServer(const boost::json::value& config);
    void fetch() override;
    void impression(const std::shared_ptr<IPlrCreative>& creative) override;
    void click(const std::shared_ptr<IPlrCreative>& creative) override;
    void onReply(int status, const std::string& body);
    // The product cloud's redirect to the click address.
    std::string redirectUrl(const IPlrCreative& creative) const;

    std::string promotionId;
};

// The installed apps as the CPI server gets them: [{"app_package":...},...]
// in ascending order of package.
std::string plrAdsInstalledAppsJson();

// ---- rotation ----

using PlrAdPick = std::pair<std::shared_ptr<IPlrAdServer>, std::shared_ptr<IPlrCreative>>;
using PlrAdServerFilter = std::function<bool(const std::shared_ptr<IPlrAdServer>&)>;

class INextBehavior {
public:
    virtual ~INextBehavior() = default;
    // The next server and creative (both null when none); moves the index.
    virtual PlrAdPick findNext(const PlrAdServers& servers, const PlrAdServerFilter& accept) = 0;
    // The pick at the index; does not move it.
    virtual PlrAdPick current(const PlrAdServers& servers) = 0;
    int index() const;

protected:
    mutable std::mutex mutex_; // guards index_
    int index_ = -1;
};

// The first server the filter accepts, with its first creative.
class ConditionalBehavior : public INextBehavior {
public:
    PlrAdPick findNext(const PlrAdServers& servers, const PlrAdServerFilter& accept) override;
    PlrAdPick current(const PlrAdServers& servers) override;
};

// Every creative of every server in turn, each server's list repeated
// "weight" times; the filter is not used.
class IncrementalBehavior : public INextBehavior {
public:
    PlrAdPick findNext(const PlrAdServers& servers, const PlrAdServerFilter& accept) override;
    PlrAdPick current(const PlrAdServers& servers) override;
};
