// The ads: which packages a set accepts, the launch count and time rule
// over days, install ages, malformed configuration, the rotation, the
// servers against the local cloud (fetch, pictures, hostile replies,
// clicks and statistics, banner pages) and the interstitial window.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/eng/PlrInterstitialAds.h"
#include "plr/window/PlrUiGeometry.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/input/UiWinnt.h"
#include "utl/UtlDirs.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QQuickItem>
#include <QUrlQuery>

#include <boost/json.hpp>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrInterstitialAds_test {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using Strings = std::vector<std::string>;

// ---- pure rules ----

TEST(PlrAds, TheFirstDecidingPatternWins)
{
    // A pattern is an exact name, or a prefix when it ends in "*"; a leading "~" turns a match
    // into a refusal. The list is read from the front and stops at the first match, so { "~com.a",
    // "*" } refuses com.a at its first entry but lets com.b go on to "*". A package that matches
    // nothing is refused, as the empty list shows.
    const struct {
        Strings patterns;
        const char* package;
        bool accepted;
    } cases[] = {
        { { "~com.a", "*" }, "com.a", false },
        { { "~com.a", "*" }, "com.b", true },
        { { "*", "~com.a" }, "com.a", true },
        { { "com.game*" }, "com.game", true },
        { { "com.game*" }, "com.game.two", true },
        { { "com.game*" }, "com.gam", false },
        { { "com.a" }, "com.ab", false },
        { { "~com.g*", "com.good" }, "com.good", false },
        { { "~com.x", "com.a" }, "com.a", true },
        { { "~*", "*" }, "com.a", false },
        { {}, "com.a", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrAdsMatchesPatterns(c.patterns, c.package), c.accepted) << c.package;
}

TEST(PlrAds, TheWidestPictureOfTheNetworksCreativeIsChosen)
{
    // The number between "IMAGE" and "X" is the width, and the height plays no part: 728 beats
    // 300, while 300X250 and 300X600 tie and the earlier key stays. "IMAGES" has no "X" after the
    // prefix, so it does not count as a picture even when nothing else is there.
    const struct {
        const char* macros;
        const char* image;
    } cases[] = {
        { R"({"IMAGE300X250":"a","IMAGE728X90":"b"})", "b" },
        { R"({"IMAGE300X250":"a","IMAGE300X600":"b"})", "a" },
        { R"({"IMAGES":"a","IMAGE10X1":"b"})", "b" },
        { R"({"TITLE":"t","IMAGEX":"a"})", "a" }, // no digits: width 0
        { R"({"TITLE":"t","IMAGES":"a"})", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrAdsChooseImage(json::parse(c.macros).as_object()), c.image) << c.macros;
}

// ---- rotation ----

struct FakeServer : IPlrAdServer {
    // The base constructor reads "ad_provider" from its configuration and raises an error without
    // it, so the fake passes a minimal object. The weight is then set directly instead of through
    // the configuration.
    explicit FakeServer(int w)
        : IPlrAdServer(json::parse(R"({"ad_provider":"fake"})"))
    {
        weight = w;
    }
    // Fetching does nothing, so the creatives of a fake server are exactly those a test adds, at
    // the moment it adds them.
    void fetch() override { }
    void impression(const std::shared_ptr<IPlrCreative>&) override { }
    void add(const std::string& title)
    {
        auto c = std::make_shared<IPlrCreative>();
        c->title = title;
        append(c);
    }
};

// A pick without a creative prints as "-", so a test can compare "nothing found" in the same list
// as real titles.
std::string titleOf(const PlrAdPick& p) { return p.second ? p.second->title : "-"; }

TEST(PlrAds, TheInterstitialRotationRepeatsEachServerByWeightAndWraps)
{
    auto a = std::make_shared<FakeServer>(2);
    auto b = std::make_shared<FakeServer>(1);
    auto zero = std::make_shared<FakeServer>(0);
    // The server of weight 0 stands first on purpose: both the first pick and the wrap have to
    // step over it to reach a.
    const PlrAdServers servers { zero, a, b };
    IncrementalBehavior rotation;
    // No creatives yet: nothing, and the index stays.
    EXPECT_EQ(titleOf(rotation.findNext(servers, nullptr)), "-");
    // The index starts at -1, and a search that finds nothing must leave it there. Otherwise the
    // first creative to arrive later would be skipped.
    EXPECT_EQ(rotation.index(), -1);
    zero->add("z1");
    a->add("a1");
    a->add("a2");
    b->add("b1");
    // With the weights 2 and 1 one round is a1 a2 a1 a2 b1, five places: a's whole list runs twice
    // before b's runs once. The sixth pick is therefore the wrap back to a1.
    Strings got;
    for (int i = 0; i < 6; ++i)
        got.push_back(titleOf(rotation.findNext(servers, nullptr)));
    // Weight 0 never shows; the wrap starts at the first server that counts.
    EXPECT_EQ(got, (Strings { "a1", "a2", "a1", "a2", "b1", "a1" }));
    // Asking for the current pick does not advance the rotation; the picks further down go on from
    // this a1.
    EXPECT_EQ(titleOf(rotation.current(servers)), "a1");
    EXPECT_EQ(rotation.current(servers).first, a);
    // A list that grows inserts at its server's place: a3 comes next.
    a->add("a3");
    // The round is now a1 a2 a3 a1 a2 a3 b1 and the rotation stands on its first place, so the
    // next two picks are a2 and a3.
    EXPECT_EQ(titleOf(rotation.findNext(servers, nullptr)), "a2");
    EXPECT_EQ(titleOf(rotation.findNext(servers, nullptr)), "a3");
}

TEST(PlrAds, TheBannerRotationTakesTheFirstAcceptedServer)
{
    PlrAdServers servers;
    for (const char* t : { "s1", "s2", "s3" }) {
        auto s = std::make_shared<FakeServer>(1);
        s->add(t);
        servers.push_back(s);
    }
    ConditionalBehavior rotation;
    // Before the first search there is no current pick, although the servers already have
    // creatives.
    EXPECT_EQ(titleOf(rotation.current(servers)), "-");
    // Servers are told apart by pointer, so the filter refuses exactly the object in servers[0].
    const PlrAdServerFilter secondAndThird = [&](const auto& s) { return s != servers[0]; };
    // Unlike the interstitial rotation, this one searches from the front on each call. With s1
    // refused it stays on s2 and does not reach s3 while s2 is accepted.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(titleOf(rotation.findNext(servers, secondAndThird)), "s2");
    EXPECT_EQ(titleOf(rotation.current(servers)), "s2");
    EXPECT_EQ(titleOf(rotation.findNext(servers, [](const auto&) { return false; })), "-");
    // No predicate accepts no server.
    EXPECT_EQ(titleOf(rotation.findNext(servers, nullptr)), "-");
    // The two searches without a result above left the index on s2, place 1, so a failed search
    // does not lose the banner that is current.
    EXPECT_EQ(rotation.index(), 1);
}

// ---- configuration and eligibility (the store of instance Pie64) ----

struct AdsEnv : PlrBackendEnv {
    // The state left by earlier code is reset first, then the settings and the clock of this test
    // go in. The clock function reads now through this at the time of the call, so a test moves
    // time by assigning to now, and the function must not be called once the environment is gone.
    AdsEnv()
    {
        plrAdsResetForTest();
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.test");
        plrAdsSetClockForTest([this] { return now; });
    }
    // A destructor's body runs before the members and the base are destroyed, so the ads are reset
    // while now and the backend still exist.
    ~AdsEnv() { plrAdsResetForTest(); }

    // The cache with one app installed daysAgo days before now.
    void install(const std::string& package, int daysAgo)
    {
        appcInit("Pie64");
        // The cache's dates are written with dots, day first: one day before the fixed clock is
        // 09.05.2024. The player's own install date, set in other tests, uses slashes instead.
        const std::string date = now.date().addDays(-daysAgo).toString("dd.MM.yyyy").toStdString();
        // The package is put into the JSON text as it stands, so it must not hold quotes or
        // backslashes. A failed assertion here leaves this helper but not the test that called it.
        ASSERT_EQ(
            appcGetInstance()->syncInstalledApps(R"({"filename": "", "apps": [{"package": ")" + package
                + R"(", "activity": "Main", "appLabel": "Game", "versionCode": 3, "versionName": "1.0",)"
                + R"( "installDate": ")" + date + R"("}]})"),
            0);
    }

    // A fixed noon keeps the dates and times that the tests expect as text exact, and lets them
    // add seconds without crossing midnight.
    QDateTime now { QDate(2024, 5, 10), QTime(12, 0, 0) };
};

// The set has no servers, so nothing is fetched and a test sees just the eligibility rules: the
// count first, then the interval in seconds.
std::shared_ptr<InterstitialAds> interstitial(int count, int interval, const char* patterns = R"(["*"])")
{
    return std::make_shared<InterstitialAds>(json::parse(patterns), json::array(), count, interval);
}

TEST(PlrAds, LaunchesAreDueByCountOrByTimeAndTheCountRestartsEachDay)
{
    // This returns true in the parent process, which has nothing left to do; the rest of the test
    // runs in the child. The settings and shared ads state it changes therefore do not reach the
    // other tests.
    if (plrTestInChild())
        return;
    AdsEnv env;
    auto ads = interstitial(3, 60);
    std::vector<int> shown;
    // The offers come at 12:00:01 to 12:00:07. With a count of 3 an offer is due when its number
    // is 1, 4 or 7, that is, when the number less one divides by 3.
    for (int offer = 1; offer <= 7; ++offer) {
        env.now = env.now.addSecs(1);
        if (ads->isEligible("com.game"))
            shown.push_back(offer);
    }
    // 1st, 4th and 7th by count; the others within 60 s of the time the
    // first of them recorded.
    EXPECT_EQ(shown, (std::vector<int> { 1, 4, 7 }));
    // The count grows with each offer, shown or not. If it grew just for shown ones, it would
    // stand at 3 here.
    EXPECT_EQ(confGetInstanceI32("app_launch_count"), 7);
    // The first offer is due by count and leaves the time alone. The second is not due, finds no
    // stored time and records its own, 12:00:02. That the value is still there after the offers 4
    // and 7 shows that being due by count does not write it.
    EXPECT_EQ(confGetInstanceString("ads_display_time"), "20240510T120002");
    // 8th: not due, but more than 60 s since then.
    env.now = env.now.addSecs(60);
    // The clock stands at 12:01:07, which is 65 seconds after the stored 12:00:02. By count the
    // eighth offer is not due, so the time rule alone accepts it.
    EXPECT_TRUE(ads->isEligible("com.game"));
    // The next day starts at 1 again, which is due.
    env.now = env.now.addDays(1);
    EXPECT_TRUE(ads->isEligible("com.game"));
    EXPECT_EQ(confGetInstanceI32("app_launch_count"), 1);
    // The stored date decides whether the count goes on or restarts; its change from the 10th to
    // the 11th made this offer number 1.
    EXPECT_EQ(confGetInstanceString("launch_date"), "11/05/2024");
    // A package the patterns refuse, even when due.
    env.now = env.now.addDays(1);
    // The count and the date live in the instance's settings, not in the set, so a new set goes on
    // with them. The new day and the count of 1 make the offer due, which leaves the pattern as
    // the reason for the refusal.
    EXPECT_FALSE(interstitial(1, 0, R"(["~com.game"])")->isEligible("com.game"));
}

TEST(PlrAds, WithoutACountTheFirstOfferOnlyRecordsTheTime)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    // A count of 0 switches the count rule off. The time rule has nothing to compare with yet, so
    // it stores the present time and refuses.
    EXPECT_FALSE(interstitial(0, 10)->isEligible("com.game"));
    EXPECT_EQ(confGetInstanceString("ads_display_time"), "20240510T120000");
    confSetInstanceString("ads_display_time", "");
    // The stored time was emptied first, so this is again a first offer. With an interval of 0 it
    // is accepted at once instead of waiting for a second one.
    EXPECT_TRUE(interstitial(0, 0)->isEligible("com.game"));
    // An unreadable stored time never lets the time rule pass.
    confSetInstanceString("ads_display_time", "yesterday");
    // Thirty days would satisfy the ten-second interval from any readable recent time, so the
    // refusal comes from the text that does not parse.
    env.now = env.now.addDays(30);
    EXPECT_FALSE(interstitial(0, 10)->isEligible("com.game"));
}

TEST(PlrAds, AGameInstalledTodayGetsNoInterstitial)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    // A count of 1 makes each launch due, so the install age alone decides the results below.
    auto ads = interstitial(1, 0);
    env.install("com.today", 0);
    EXPECT_FALSE(ads->isEligible("com.today"));
    env.install("com.older", 1);
    EXPECT_TRUE(ads->isEligible("com.older"));
    // An app that the cache does not know has no install date, and that does not count as
    // installed today.
    EXPECT_TRUE(ads->isEligible("com.not.cached"));
}

// These are the keys a banner server cannot do without. The extra text goes in just before the
// closing brace, so it must be empty or begin with a comma, as in ,"end_on_app_install_age":5.
std::string bannerServer(const std::string& extra)
{
    return R"({"ad_provider":"net","refresh_ads_interval":30,"ad_unit_type":"unit","ad_location":"left",)"
           R"("ad_page_url_list":[{"url":"https://b.test/a","refresh_time":5}])"
        + extra + "}";
}

TEST(PlrAds, BannerServersShowWithinTheirInstallAgeWindows)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    confSetString("kbo.install_date", "01/05/2024"); // 9 days before now
    // Both ends of a window belong to it, and an end that is not given sets no limit. The player's
    // age is 9 days throughout, so a start of 9 passes and 10 does not yet, while an end of 9
    // passes and 8 is over. In those rows the game's age has no effect.
    const struct {
        std::string extra;
        int gameAge; // days since the game's install
        bool shown;
    } cases[] = {
        { "", 0, true },
        { "", 4000, true },
        { R"(,"start_from_app_install_age":3)", 2, false },
        { R"(,"start_from_app_install_age":3)", 3, true },
        { R"(,"end_on_app_install_age":5)", 5, true }, // the last day
        { R"(,"end_on_app_install_age":5)", 6, false },
        { R"(,"start_from_player_install_age":9)", 1, true }, // the first day
        { R"(,"start_from_player_install_age":10)", 1, false },
        { R"(,"end_on_player_install_age":9)", 1, true },
        { R"(,"end_on_player_install_age":8)", 1, false },
    };
    for (const auto& c : cases) {
        env.install("com.game", c.gameAge);
        auto set = std::make_shared<BannerAds>(
            json::parse(R"(["com.*"])"), json::parse("[" + bannerServer(c.extra) + "]"));
        EXPECT_EQ(set->isServerEligible("com.game", set->servers()[0]), c.shown)
            << c.extra << " " << c.gameAge;
        // The set's patterns are asked as well as the server's window: "com.*" refuses this
        // package whatever the ages are.
        EXPECT_FALSE(set->isServerEligible("org.game", set->servers()[0]));
    }
    // Without a readable player install date nothing shows.
    confSetString("kbo.install_date", "");
    auto set
        = std::make_shared<BannerAds>(json::parse(R"(["*"])"), json::parse("[" + bannerServer("") + "]"));
    // This server has no age limits and was accepted in the first row above, so the missing date
    // alone is the reason here. An unknown player age means no banner, not an open window.
    EXPECT_FALSE(set->isServerEligible("com.game", set->servers()[0]));
}

TEST(PlrAds, MalformedConfigurationRaisesAReadingError)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    // The errors leave the constructors as exceptions, so a half-read set never comes into being.
    // The rows go from the outside in: the lists themselves, their elements, a missing key, a
    // value of the wrong type. The last one gives all the keys a banner server needs, but its page
    // list is an object instead of an array.
    const struct {
        const char* patterns;
        std::string servers;
        bool banner;
        const char* error;
    } cases[] = {
        { R"("*")", "[]", false, "array required" },
        { "[1]", "[]", false, "not a string" },
        { R"(["*"])", "{}", false, "array required" },
        { R"(["*"])", "[1]", false, "not an object" },
        { R"(["*"])", "[{}]", false, "out of range" },
        { R"(["*"])", R"([{"ad_provider":"cpi","weight":"2"}])", false, "not an int64" },
        { R"(["*"])", R"([{"ad_provider":"net"}])", true, "out of range" },
        { R"(["*"])",
            R"([{"ad_provider":"net","refresh_ads_interval":1,"ad_unit_type":"u","ad_location":"l","ad_page_url_list":{}}])",
            true, "array required" },
    };
    for (const auto& c : cases) {
        try {
            if (c.banner)
                BannerAds(json::parse(c.patterns), json::parse(c.servers));
            else
                InterstitialAds(json::parse(c.patterns), json::parse(c.servers), 1, 1);
            // This line is reached just when the constructor returned without an exception. It
            // records the failure and lets the loop go on to the other rows.
            ADD_FAILURE() << "no error for " << c.servers;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.servers << ": " << e.what();
        }
    }
    // The provider test is exact.
    const InterstitialAds ads(json::parse(R"(["*"])"),
        json::parse(R"([{"ad_provider":"cpmstar"},{"ad_provider":"CpmStar"}])"), 1, 1);
    // "cpmstar" in lower case gives the network's server. "CpmStar" does not match it and falls
    // back to the CPI server, without an error.
    EXPECT_NE(dynamic_cast<CpmStarAdServer*>(ads.servers()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<CpiAdServer*>(ads.servers()[1].get()), nullptr);
}

TEST(PlrAds, TheBootTimeDataKeepsWhatItBuiltBeforeAnError)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    AdsEnv env;
    const fs::path flyers = utlDataDir() / "Engine" / "Pie64" / "Flyers";
    // A picture from an earlier run is laid down first, to show that the boot-time data empties
    // the flyer folder.
    plrTestWriteFile(flyers / "CpiFlyers" / "old.png", "x");
    plrAdsOnBootTimeData(json::parse(R"({"interstitial_ads":{"server_data":[],"show_on_packages":["*"],
        "ads_interval":5,"app_launch_count":2}})")
                             .as_object(),
        "Pie64", true);
    // This pointer is kept so that the test can check further down that the failed second call
    // left this very object in place, not an equal one.
    const auto first = plrAdsInterstitialAds();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->launchCount, 2);
    EXPECT_EQ(first->interval, 5);
    EXPECT_FALSE(fs::exists(flyers / "CpiFlyers" / "old.png"));
    EXPECT_TRUE(fs::is_directory(flyers));
    EXPECT_EQ(plrAdsState().folder, flyers);

    // A bad one leaves the earlier set; banner entries are read until one
    // fails, one without "server_config" is skipped.
    const std::string banner = R"({"show_on_packages":["*"],"server_config":[)" + bannerServer("") + "]}";
    // The two parts fail on their own: the string for "show_on_packages" ends the interstitial
    // part, yet the banner list is still read. Of its five entries the first and third build a
    // set, the second is skipped, the fourth raises the error and ends the reading, and the fifth,
    // though well formed, is not reached. That makes 2.
    plrAdsOnBootTimeData(json::parse(R"({"interstitial_ads":{"server_data":[],"show_on_packages":"*",
        "ads_interval":5,"app_launch_count":2}, "banner_ads_during_gameplay":[)"
                             + banner + R"(,{"show_on_packages":["*"]},)" + banner
                             + R"(,{"show_on_packages":1,"server_config":[]},)" + banner + "]}")
                             .as_object(),
        "Pie64", true);
    EXPECT_EQ(plrAdsInterstitialAds(), first);
    EXPECT_EQ(plrAdsBannerAds().size(), 2u);
    EXPECT_TRUE(XplTestLog::contains("Failed to parse interstitial ads data. exc array required"));
    EXPECT_TRUE(XplTestLog::contains("Failed to parse banner ads data. exc array required"));
    // A player without the display-ads lock builds no banner sets.
    plrAdsOnBootTimeData(
        json::parse("{\"banner_ads_during_gameplay\":[" + banner + "]}").as_object(), "Pie64", false);
    // The sets of the call before are still there, so without the lock the list is neither
    // rebuilt, which would give 1, nor emptied.
    EXPECT_EQ(plrAdsBannerAds().size(), 2u);
}

// ---- servers against the local cloud ----

std::string pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels. Filling it makes two calls of the same size give the
    // same bytes, which the comparison of a downloaded picture with a second pngBytes(10, 10)
    // needs.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The arguments are put into the JSON text without escaping, so they must not hold quotes or
// backslashes. The package also becomes the creative's title and the name of its picture file.
std::string cpiElement(const std::string& package, const std::string& action = "UserBrowser",
    const std::string& value = "https://shop.test/x", const std::string& image = "https://img.test/a.png")
{
    return R"({"app_package":")" + package + R"(","banner_img_url":")" + image
        + R"(","banner_click_action":")" + action + R"(","banner_click_action_value":")" + value
        + R"(","promotion_id":"p7","button_text":"Install"})";
}

struct CloudEnv : AdsEnv {
    // The cloud has to run before its test replies are reset and before the ads are set up. The
    // check is an EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow.
    CloudEnv()
    {
        EXPECT_EQ(cldInit("Pie64", false), 0);
        cldTestReset();
        plrAdsInit("Pie64");
    }
    // Waiting first lets replies still under way finish before the cloud goes down. This
    // destructor runs before that of the base, so the ads' shared state is reset after the cloud
    // has stopped.
    ~CloudEnv()
    {
        cldTestWaitIdle();
        cldDeinit();
    }
    // The requests the local cloud got to a path.
    std::vector<CldTestSent> sentTo(const std::string& path)
    {
        std::vector<CldTestSent> out;
        for (CldTestSent& s : cldTestSent())
            if (s.path == path || s.url.rfind(path, 0) == 0)
                out.push_back(std::move(s));
        return out;
    }
};

// Building a server sends nothing; a test either calls fetch or hands a reply straight to onReply.
// The extra text must begin with a comma, since it goes in before the closing brace.
std::shared_ptr<CpiAdServer> cpiServer(const std::string& extra = "")
{
    return std::make_shared<CpiAdServer>(
        json::parse(R"({"ad_provider":"cpi","url":"https://ads.test/cpi")" + extra + "}"));
}

TEST(PlrAdsCloud, TheCpiServerPostsTheInstalledAppsAndEveryReplyAddsCreativesWithPictures)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    env.installGames();
    const std::string png = pngBytes(8, 8);
    // Both elements name the same picture address, yet two files are expected below: a file is
    // named after its package, not after its address.
    cldTestSetReply("https://ads.test/cpi", 0, "[" + cpiElement("com.a") + "," + cpiElement("com.b") + "]");
    cldTestSetReply("https://img.test/a.png", 0, png);
    auto server = cpiServer();
    server->fetch();
    ASSERT_TRUE(plrTestWaitUntil([&] { return server->creatives().size() == 2; }, kPlrTestWait));
    // The creatives are there as soon as the reply is read, but their pictures are requests of
    // their own. Without this second wait the files could be read before they are complete.
    ASSERT_TRUE(cldTestWaitIdle());
    const fs::path pictures = plrAdsState().folder / "CpiFlyers";
    EXPECT_EQ(plrTestReadFile(pictures / "com.a.png"), png);
    EXPECT_EQ(plrTestReadFile(pictures / "com.b.png"), png);
    const auto posted = env.sentTo("https://ads.test/cpi");
    ASSERT_EQ(posted.size(), 1u);
    // The packages in the cache travel as JSON text inside one form field, an object for each app.
    EXPECT_EQ(posted[0].field("installed_apps"),
        R"([{"app_package":"com.example.game"},{"app_package":"com.example.other"}])");
    EXPECT_EQ(posted[0].field("campaign_type"), "interstitial_ads");
    const auto c = std::dynamic_pointer_cast<CpiCreative>(server->creatives()[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->title, "com.a");
    EXPECT_EQ(c->buttonText, "Install");
    EXPECT_EQ(c->promotionId, "p7");

    server->fetch();
    // The same reply a second time adds its two creatives again, giving 4: a reply neither
    // replaces the earlier ones nor is checked for duplicates.
    ASSERT_TRUE(plrTestWaitUntil([&] { return server->creatives().size() == 4; }, kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    // The pictures leave with their creatives.
    server.reset();
    // The variable c still holds one com.a creative at this point, but the second reply made
    // another with the same picture path, so the file goes although one creative lives on.
    EXPECT_TRUE(plrTestWaitUntil([&] { return !fs::exists(pictures / "com.a.png"); }, kPlrTestWait));
}

TEST(PlrAdsCloud, HostileRepliesAreRefusedWithALogLine)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    CloudEnv env;
    // An error in the reply as a whole keeps nothing, an error in one element drops just that
    // element, and a bad picture name or address costs the creative its picture but not its place.
    // The third body is valid JSON, an array of spaces, so its size alone is the reason: the limit
    // of 1048576 plus two brackets is 1048578.
    const struct {
        std::string body;
        size_t kept;
        const char* logged;
    } cases[] = {
        { "{}", 0, "CpiAdServer: reply dropped: array required" },
        { "not json", 0, "CpiAdServer: reply is no JSON" },
        { "[" + std::string(PLR_ADS_MAX_REPLY, ' ') + "]", 0, "CpiAdServer: reply of 1048578 bytes refused" },
        { R"([{"app_package":"com.a"},)" + cpiElement("com.b") + "]", 1,
            "CpiAdServer: creative dropped: out of range" },
        { R"([{"app_package":1}])", 0, "CpiAdServer: creative dropped: not a string" },
        // A name that is not one plain file name gets no picture.
        { "[" + cpiElement("../../escape") + "]", 1, "not a plain file name" },
        { "[" + cpiElement("..") + "]", 1, "not a plain file name" },
        // Only web addresses are fetched.
        { "[" + cpiElement("com.c", "UserBrowser", "https://x", "file:///etc/passwd") + "]", 1,
            "picture address file:///etc/passwd is not http or https" },
        { "[" + cpiElement("com.d", "UserBrowser", "https://x", "https:///nohost.png") + "]", 1,
            "picture address https:///nohost.png is not http or https" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        cldTestReset();
        auto server = cpiServer();
        // The reply is handed over directly, with 0 for no network error, so the cases need no
        // request to the ad server.
        server->onReply(0, c.body);
        EXPECT_EQ(server->creatives().size(), c.kept);
        EXPECT_TRUE(XplTestLog::contains(c.logged));
        // The check that follows looks for something that must not happen, so it has to wait until
        // no request can still be on its way.
        ASSERT_TRUE(cldTestWaitIdle());
        for (const CldTestSent& s : cldTestSent())
            EXPECT_EQ(s.url.find("file:"), std::string::npos);
    }
    // From Flyers/CpiFlyers, the name "../../escape" would climb two folders and end as escape.png
    // beside Flyers. That is the place looked at here.
    EXPECT_FALSE(fs::exists(plrAdsState().folder.parent_path() / "escape.png"));

    // The network's reply needs its "creatives" array.
    auto star
        = std::make_shared<CpmStarAdServer>(json::parse(R"({"ad_provider":"cpmstar","promotion_id":"s1"})"));
    star->onReply(0, R"({"creatives":{}})");
    star->onReply(
        0, R"({"creatives":[{"click":"https://c"}, {"creativemacros":{"TITLE":"T"},"click":"https://c"}]})");
    EXPECT_TRUE(XplTestLog::contains("CpmStarAdServer: reply dropped: no \"creatives\" array"));
    // The first entry has no "creativemacros" and is dropped, the second stays. Its promotion id
    // comes from the server's configuration, its action is fixed, and without a picture key its
    // image address is empty rather than an error.
    ASSERT_EQ(star->creatives().size(), 1u);
    EXPECT_EQ(star->creatives()[0]->promotionId, "s1");
    EXPECT_EQ(star->creatives()[0]->clickAction, "UserBrowser");
    EXPECT_TRUE(star->creatives()[0]->imageUrl.empty());

    // A picture above its bound ends unread, and a body that is no picture
    // is refused: neither leaves a file.
    cldTestSetReply("https://img.test/big.png", 0, std::string(PLR_ADS_MAX_PICTURE + 1, 'x'));
    cldTestSetReply("https://img.test/page.png", 0, "<html>no picture</html>");
    auto server = cpiServer();
    server->onReply(0,
        "[" + cpiElement("com.big", "UserBrowser", "https://x", "https://img.test/big.png") + ","
            + cpiElement("com.page", "UserBrowser", "https://x", "https://img.test/page.png") + "]");
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_TRUE(XplTestLog::contains("Cloud reply over 8388608 bytes"));
    EXPECT_TRUE(XplTestLog::contains("com.page.png refused: not a picture"));
    EXPECT_FALSE(fs::exists(plrAdsState().folder / "CpiFlyers" / "com.big.png"));
    EXPECT_FALSE(fs::exists(plrAdsState().folder / "CpiFlyers" / "com.page.png"));

    // A download that fails takes away what lies at its path by then (here
    // a file written while the request hung): no creative shows a picture
    // that never came.
    cldTestReset();
    // (A request the network layer sends again gets a refusal.)
    CldTestReply hang, refused;
    // The first request stays open until the test closes it, which gives time to put a file at its
    // path. The second reply of the sequence is there for a repeated request, so that it fails as
    // well and does not hang.
    hang.hang = true;
    refused.status = 503;
    cldTestSetReplySequence("https://img.test/late.png", { hang, refused });
    server->onReply(
        0, "[" + cpiElement("com.late", "UserBrowser", "https://x", "https://img.test/late.png") + "]");
    // The reset above cleared the list of requests, so the first one seen is this download. The
    // file must not be written before it is on its way.
    ASSERT_TRUE(cldTestWaitForSent(1));
    const fs::path late = plrAdsState().folder / "CpiFlyers" / "com.late.png";
    // A real picture is written, so its disappearance cannot be put down to a refusal of its
    // content.
    plrTestWriteFile(late, pngBytes(4, 4));
    cldTestCloseHung();
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_FALSE(fs::exists(late));
}

TEST(PlrAdsCloud, ClicksRunTheirActionAndSendTheirStatistics)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    env.installGames();
    // The object records the addresses that would open in the system's browser; the list is not
    // emptied between the two halves of this test.
    PlrTestUrls browser;
    auto server = cpiServer();
    server->onReply(0,
        "[" + cpiElement("com.shop", "UserBrowser", "https://shop.test/x") + ","
            + cpiElement("com.example.game", "InstallPlay", "") + ","
            + cpiElement("com.g", "OpenGuestUrl", "https://g.test/y") + ","
            + cpiElement("com.js", "UserBrowser", "javascript:alert(1)") + "]");
    ASSERT_TRUE(cldTestWaitIdle());
    // The creatives have already asked for their pictures. Dropping those requests lets the waits
    // below count just what the clicks and the impression send.
    cldTestReset();
    const PlrAdCreatives c = server->creatives();
    ASSERT_EQ(c.size(), 4u);
    for (const auto& creative : c)
        server->click(creative);
    server->impression(c[0]);
    // The javascript: address is not opened, although its click runs through the same action. The
    // statistics below still report it.
    EXPECT_EQ(browser.urls, (Strings { "https://shop.test/x" }));
    // For an app that is already installed, InstallPlay starts it instead of going to a store.
    EXPECT_EQ(
        env.guestCalls(2), (Log { "LaunchActivity com.example.game A ", "LaunchUrl https://g.test/y" }));
    // Three clicks and one impression make four; the InstallPlay click sends nothing.
    ASSERT_TRUE(cldTestWaitForSent(4));
    ASSERT_TRUE(cldTestWaitIdle());
    const auto stats = env.sentTo("/qv_suite/promotionstats");
    // Clicks of the browser and guest actions (not of InstallPlay), then the impression.
    ASSERT_EQ(stats.size(), 4u);
    // The package is part of the text to show a difference: the clicks leave it empty and name the
    // flyer by its label alone, while the impression sends both.
    Strings events;
    for (const auto& s : stats)
        events.push_back(s.field("event_type") + " " + s.field("app_label") + " " + s.field("app_package"));
    EXPECT_EQ(events,
        (Strings { "zq5_interstitial_clicked com.shop ", "zq5_interstitial_clicked com.g ",
            "zq5_interstitial_clicked com.js ", "zq5_interstitial_client_impression com.shop com.shop" }));
    EXPECT_EQ(stats[0].field("promotion_type_id"), "p7");
    EXPECT_EQ(stats[0].field("promotion_action_value"), "https://shop.test/x");

    // The network's click goes through the product cloud's redirect; its
    // impression pings the tracking address with the server's agent.
    cldTestReset();
    auto star = std::make_shared<CpmStarAdServer>(
        json::parse(R"({"ad_provider":"cpmstar","promotion_id":"s1","user_agent":"Agent/1"})"));
    cldTestSetReply("https://img.test/s.png", 0, pngBytes(10, 10));
    star->onReply(0, R"({"creatives":[{"px_cr":"https://px.test/p","click":"https://adv.test/?a=1&b=2",
        "creativemacros":{"TITLE":"Big & Bold","IMAGE10X10":"https://img.test/s.png"}}]})");
    ASSERT_TRUE(cldTestWaitIdle());
    // The network's pictures have a folder of their own, named by title.
    EXPECT_EQ(plrTestReadFile(plrAdsState().folder / "CpmStar" / "Big & Bold.png"), pngBytes(10, 10));
    cldTestReset();
    star->click(star->creatives()[0]);
    star->impression(star->creatives()[0]);
    // The first entry is still the shop address from the first half, so the redirect is the
    // second.
    ASSERT_EQ(browser.urls.size(), 2u);
    const QUrl redirect(QString::fromStdString(browser.urls[1]));
    EXPECT_EQ(redirect.toString(QUrl::RemoveQuery), "https://cloud.test/qv_suite/redirect_to_url");
    const QUrlQuery items(redirect);
    // The whole list of keys is compared, in order, because a value that was not encoded would
    // show up here: the "&b=2" of the click address would become an item of its own.
    Strings keys;
    for (const auto& [key, value] : items.queryItems())
        keys.push_back(key.toStdString());
    EXPECT_EQ(keys,
        (Strings { "app_url", "type", "event_type", "promotion_action", "promotion_type_id", "app_label",
            "app_icon_url", "android_id", "android_image", "kestrabox_account_id", "campaign_hash", "country",
            "guid", "hypervisor", "install_id", "instance", "locale", "machine_id", "oem", "player_version",
            "session_id", "version_machine_id" }));
    // The network's texts stay one item each.
    EXPECT_EQ(items.queryItemValue("app_url", QUrl::FullyDecoded), "https://adv.test/?a=1&b=2");
    EXPECT_EQ(items.queryItemValue("app_label", QUrl::FullyDecoded), "Big & Bold");
    EXPECT_EQ(items.queryItemValue("type"), "interstitial_cpm_star");
    EXPECT_EQ(items.queryItemValue("instance"), "Pie64");
    EXPECT_EQ(items.queryItemValue("android_image"), "Pie64");
    // Both requests come from the impression: the ping to the tracking address and the statistics.
    // The click sends none, since it is reported through the redirect it opens.
    ASSERT_TRUE(cldTestWaitForSent(2));
    ASSERT_TRUE(cldTestWaitIdle());
    const auto ping = env.sentTo("https://px.test/p");
    ASSERT_EQ(ping.size(), 1u);
    EXPECT_EQ(ping[0].method, "POST");
    EXPECT_EQ(ping[0].header("User-Agent"), "Agent/1");
    const auto impression = env.sentTo("/qv_suite/promotionstats");
    ASSERT_EQ(impression.size(), 1u);
    EXPECT_EQ(impression[0].field("app_label"), "Big & Bold");
    EXPECT_EQ(impression[0].field("app_package"), "");
}

// An OpenVantor flyer tracks the attempt in every case, then starts the
// installed app, or records the install start and opens the game store; it
// sends no click statistics.
TEST(PlrAdsCloud, AnOpenVantorClickTracksTheAttemptThenStartsTheAppOrOpensTheGameStore)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    env.installGames();
    auto server = cpiServer();
    server->onReply(0,
        "[" + cpiElement("com.example.game", "OpenVantor", "") + ","
            + cpiElement("com.missing", "OpenVantor", "") + "]");
    ASSERT_TRUE(cldTestWaitIdle());
    cldTestReset();
    const PlrAdCreatives c = server->creatives();
    ASSERT_EQ(c.size(), 2u);
    server->click(c[0]);
    server->click(c[1]);
    // Each click makes two guest calls, the tracking first. Waiting for all four keeps the calls
    // of the two flyers in order.
    const auto calls = env.guestCalls(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("AffiliateTrackingForPackage com.example.game VantorInterstitialCpi ", 0), 0u)
        << calls[0];
    EXPECT_EQ(calls[1], "LaunchActivity com.example.game A ");
    const std::string tracking = "AffiliateTrackingForPackage com.missing VantorInterstitialCpi ";
    ASSERT_EQ(calls[2].rfind(tracking, 0), 0u) << calls[2];
    // The attempt id is made anew for each click, so the test cannot know it beforehand. It takes
    // the id from the tracking call and then looks for the same one in the store call and in the
    // statistics.
    const std::string attemptId = calls[2].substr(tracking.size());
    EXPECT_FALSE(attemptId.empty());
    const std::string store = "LaunchAppStore com.kestrabox.vantor com.missing ";
    const std::string source = " VantorInterstitialCpi";
    ASSERT_EQ(calls[3].rfind(store, 0), 0u) << calls[3];
    // The text between the package and the source is cut out by position below. This check makes
    // sure that the two do not overlap, which would make the length wrap round.
    ASSERT_GT(calls[3].size(), store.size() + source.size());
    EXPECT_EQ(calls[3].substr(calls[3].size() - source.size()), source);
    const std::string extra = calls[3].substr(store.size(), calls[3].size() - store.size() - source.size());
    // The text is parsed before it is compared, so the order of the keys does not matter. The
    // app's name is empty because this package is not installed.
    EXPECT_EQ(json::parse(extra),
        (json::value { { "app_name", "" }, { "is_auto_install", false }, { "attempt_id", attemptId } }));
    ASSERT_TRUE(cldTestWaitForSent(1));
    ASSERT_TRUE(cldTestWaitIdle());
    const auto sent = cldTestSent();
    // Just the missing app records an install start; starting an installed one sends nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/qv_suite/appinstall_stats_v2");
    EXPECT_EQ(sent[0].field("event_type"), "apk_install_start");
    EXPECT_EQ(sent[0].field("app_package"), "com.missing");
    EXPECT_EQ(sent[0].field("source"), "interstial_ad_popup");
    EXPECT_EQ(sent[0].field("attempt_id"), attemptId);
}

// An app installed from the flyer on screen fetches its server's creatives
// again; any other app does not.
TEST(PlrAdsCloud, InstallingTheAppOfTheCurrentFlyerFetchesItsServerAgain)
{
    if (plrTestInChild())
        return;
    CloudEnv env;
    env.installGames();
    cldTestSetReply("https://ads.test/cpi", 0, "[" + cpiElement("com.promo") + "]");
    cldTestSetReply("https://img.test/a.png", 0, pngBytes(8, 8));
    auto ads = std::make_shared<InterstitialAds>(json::parse(R"(["*"])"),
        json::parse(R"([{"ad_provider":"cpi","url":"https://ads.test/cpi"}])"), 1, 0);
    // The test does not call fetch itself: building the set and making it current brings the first
    // reply, which the next line waits for.
    plrAdsSetInterstitialAds(ads);
    ASSERT_TRUE(plrTestWaitUntil([&] { return ads->servers()[0]->creatives().size() == 1; }, kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    // Nothing chosen yet: no install fetches.
    plrAdsOnAppInstalled("com.promo");
    // This search makes com.promo the current flyer. The same install call one step earlier had
    // nothing to compare with and fetched nothing.
    ASSERT_EQ(titleOf(ads->behavior().findNext(ads->servers(), nullptr)), "com.promo");
    plrAdsOnAppInstalled("com.example.other");
    // A fetch started by mistake would need time to show up, so the count is taken after the cloud
    // is idle.
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sentTo("https://ads.test/cpi").size(), 1u);
    plrAdsOnAppInstalled("com.promo");
    // The server gets the same reply again and adds it to its list, so two creatives mean that the
    // second fetch has arrived.
    EXPECT_TRUE(plrTestWaitUntil([&] { return ads->servers()[0]->creatives().size() == 2; }, kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sentTo("https://ads.test/cpi").size(), 2u);
    // The shared state lets go of the set, so that it does not live on there after the cloud of
    // this test has stopped.
    plrAdsSetInterstitialAds(nullptr);
}

TEST(PlrAdsCloud, BannerPagesRotateAndCarryTheirQuery)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    confSetString("kbo.kestrabox_account_id", "me@test");
    confSetString("kbo.country", "DE");
    confSetString("kbo.locale", "de-DE");
    const BannerAdServer server(json::parse(
        R"({"ad_provider":"net","refresh_ads_interval":30,"ad_unit_type":"unit","ad_location":"left","ad_page_url_list":[
        {"url":"https://b.test/a","refresh_time":5},{"url":"https://b.test/b?x=1","refresh_time":6},
        {"url":"https://b.test/c","refresh_time":7}]})"));
    // A banner server has its creative from the start, built from the configuration, so there is
    // no fetch to wait for.
    auto page = std::dynamic_pointer_cast<BannerAdCreative>(server.creatives().at(0));
    ASSERT_NE(page, nullptr);
    const std::vector<BannerAdPage> pages = page->pages();
    ASSERT_EQ(pages.size(), 3u);
    // The query begins with "?" here but with "&" on the second page, whose address already has
    // one.
    EXPECT_EQ(pages[0].url.rfind(
                  "https://b.test/a?ad_unit_type=unit&ad_location=left&refresh_interval=30&email=", 0),
        0u);
    EXPECT_EQ(pages[1].url.rfind("https://b.test/b?x=1&ad_unit_type=unit&", 0), 0u);
    EXPECT_NE(pages[0].url.find("&geo=DE&locale=de-DE&player_version=5.13.200.1028"), std::string::npos);
    // The account's address does not travel in plain text: the query holds its SHA-256 as
    // hexadecimal digits.
    const std::string hash
        = QCryptographicHash::hash("me@test", QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_NE(pages[0].url.find("&email=" + hash + "&"), std::string::npos);

    plrAdsSetPackageTitles({ { "com.named", "My Game" } });
    Strings got;
    // Four calls over three pages show the wrap back to the first. The place in the rotation
    // belongs to the creative and not to the package, so a change of game goes on to the next
    // page. A package without a title stands in for its own game name.
    for (const char* package : { "com.other", "com.named", "com.other", "com.other" }) {
        const auto [url, seconds] = page->nextPage(package);
        got.push_back(url.substr(0, url.find('?')) + " " + std::to_string(seconds) + " "
            + url.substr(url.find("&game=")));
    }
    EXPECT_EQ(got,
        (Strings { "https://b.test/a 5 &game=com.other&package=com.other&ipv4=&ipv6=",
            "https://b.test/b 6 &game=My%20Game&package=com.named&ipv4=&ipv6=",
            "https://b.test/c 7 &game=com.other&package=com.other&ipv4=&ipv6=",
            "https://b.test/a 5 &game=com.other&package=com.other&ipv4=&ipv6=" }));
}

// A page is a page of the web: one that names a file of the machine (or a
// program's resource) is left out, so no banner view ever loads it.
TEST(PlrAdsCloud, BannerPagesOfOtherSchemesAreLeftOut)
{
    if (plrTestInChild())
        return;
    AdsEnv env;
    XplTestLog log;
    const BannerAdServer server(json::parse(
        R"({"ad_provider":"net","refresh_ads_interval":30,"ad_unit_type":"unit","ad_location":"left","ad_page_url_list":[
        {"url":"file:///proc/self/cwd/Engine/Pie64/Promotions/BootPromotion_1.html","refresh_time":5},
        {"url":"qrc:/plr.qml","refresh_time":5},{"url":"https:relative","refresh_time":5},
        {"url":"http://b.test/page","refresh_time":6}]})"));
    auto page = std::dynamic_pointer_cast<BannerAdCreative>(server.creatives().at(0));
    ASSERT_NE(page, nullptr);
    const std::vector<BannerAdPage> pages = page->pages();
    // "https:relative" has an accepted scheme but no host, and is left out with the file: and qrc:
    // addresses. One refused page does not cost the others their place.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].url.rfind("http://b.test/page?ad_unit_type=", 0), 0u);
    EXPECT_TRUE(XplTestLog::contains("BannerAdCreative: page address file:///proc/self/cwd/"));
}

// ---- the interstitial window ----

// The framework's engine with "plrBackend", a CPI set whose one creative
// (a guest address, a 2.5 s close delay) has arrived with its picture.
struct WindowEnv : CloudEnv {
    WindowEnv()
    {
        // The games' install dates are the system's: so is the clock.
        now = QDateTime::currentDateTime();
        // The engine must exist before the property is set on it, and both must come before the
        // first window loads.
        uiInitQml();
        uiSetContextProperty(QStringLiteral("plrBackend"), &backend);
        installGames();
        cldTestSetReply("https://ads.test/cpi", 0,
            "[" + cpiElement("com.promo", "OpenGuestUrl", "https://g.test/y") + "]");
        cldTestSetReply("https://img.test/a.png", 0, pngBytes(400, 200));
        ads = std::make_shared<InterstitialAds>(json::parse(R"(["*"])"),
            json::parse(R"([{"ad_provider":"cpi","url":"https://ads.test/cpi","cross_button_delay":2500}])"),
            1, 0);
        plrAdsSetInterstitialAds(ads);
        EXPECT_TRUE(
            plrTestWaitUntil([&] { return ads->servers()[0]->creatives().size() == 1; }, kPlrTestWait));
        EXPECT_TRUE(cldTestWaitIdle());
        // The first fetch and its picture are dropped from the list, so a request to the ad server
        // in the tests below is one that the window caused.
        cldTestReset();
    }

    // Offers the game and waits for the window.
    QQuickWindow* show()
    {
        EXPECT_TRUE(ads->showAd("com.example.other", main, area));
        // The window opens after a delay, so for a while there is no adUi, then perhaps one whose
        // window is not up yet. The three conditions are checked in that order to avoid following
        // a null pointer.
        EXPECT_TRUE(plrTestWaitUntil(
            [&] { return ads->adUi && ads->adUi->window && ads->adUi->window->isVisible(); }, kPlrTestWait));
        // This is null when the window did not come or has gone again, so the callers check it
        // before they use it.
        return ads->adUi ? ads->adUi->window.data() : nullptr;
    }
    bool closed() { return !ads->adUi; }
    QObject* child(QQuickWindow* w, const char* name) { return w->findChild<QObject*>(name); }
    void click(QQuickWindow* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }

    const QRect area { 150, 160, 480, 240 };
    std::shared_ptr<InterstitialAds> ads;
};

TEST(PlrAdsWindow, TheFlyerCountsDownBeforeItsCloseButtonWhichClosesItWithoutTheAction)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    const auto offered = std::chrono::steady_clock::now();
    QQuickWindow* w = env.show();
    ASSERT_NE(w, nullptr);
    // The time was taken before the offer, so it covers the whole delay between the offer and the
    // visible window.
    EXPECT_GE(std::chrono::steady_clock::now() - offered, PLR_ADS_SHOW_DELAY);
    EXPECT_EQ(w->geometry(), env.area);
    EXPECT_TRUE(w->title().endsWith(" Flyer Window"));
    QObject* counter = env.child(w, "adsCounterText");
    QObject* icon = env.child(w, "adsCloseIcon");
    QObject* button = env.child(w, "adsActionButton");
    ASSERT_TRUE(counter && icon && button);
    EXPECT_EQ(counter->property("text").toString(), "2.5");
    EXPECT_FALSE(icon->property("visible").toBool());
    EXPECT_TRUE(button->property("visible").toBool());
    EXPECT_EQ(button->property("text").toString(), "Install");
    EXPECT_TRUE(env.child(w, "adsFlyer")->property("source").toString().endsWith("/CpiFlyers/com.promo.png"));
    // Showing the flyer stores the display time, from which the interval to the next one counts.
    // The test clock stands still, so the text matches to the second.
    EXPECT_EQ(confGetInstanceString("ads_display_time"), env.now.toString("yyyyMMdd'T'HHmmss").toStdString());

    // The close button does nothing while it counts: 2.5, 1, 0, then the icon.
    const QPoint closeButton(w->width() - 44, 44);
    env.click(w, closeButton);
    // The list starts with the text already checked above, and the wait adds a text when it
    // differs from the last. It must poll faster than the counter changes, or a step would be
    // missing.
    Strings counted { "2.5" };
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            const std::string t = counter->property("text").toString().toStdString();
            if (t != counted.back())
                counted.push_back(t);
            return icon->property("visible").toBool();
        },
        kPlrTestWait));
    EXPECT_EQ(counted, (Strings { "2.5", "1", "0" }));
    // The click made during the countdown has had time to act by now, so the window still being
    // there shows that it was ignored and not merely late.
    EXPECT_FALSE(env.closed());
    EXPECT_FALSE(counter->property("visible").toBool());

    env.click(w, closeButton);
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.closed(); }, kPlrTestWait));
    // No action, but its server fetches again; the impression went first.
    ASSERT_TRUE(cldTestWaitForSent(2));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sentTo("https://ads.test/cpi").size(), 1u);
    const auto stats = env.sentTo("/qv_suite/promotionstats");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].field("event_type"), "zq5_interstitial_client_impression");
    // This creative's action would open a guest address, so an empty list of guest calls shows
    // that the close button did not run it.
    EXPECT_TRUE(env.guest.calls().empty());
}

TEST(PlrAdsWindow, AClickRunsTheShownCreativesActionAndPortraitClosesTheWindow)
{
    if (plrTestInChild())
        return;
    WindowEnv env;
    QQuickWindow* w = env.show();
    ASSERT_NE(w, nullptr);
    // The click goes to the middle of the flyer without waiting for the countdown, which holds
    // back the close button but not the action.
    env.click(w, QPoint(w->width() / 2, w->height() / 2));
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.closed(); }, kPlrTestWait));
    EXPECT_EQ(env.guestCalls(1), (Log { "LaunchUrl https://g.test/y" }));
    // The impression, the click's statistics and the new fetch make three.
    ASSERT_TRUE(cldTestWaitForSent(3));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sentTo("https://ads.test/cpi").size(), 1u);
    Strings events;
    for (const auto& s : env.sentTo("/qv_suite/promotionstats"))
        events.push_back(s.field("event_type"));
    EXPECT_EQ(events, (Strings { "zq5_interstitial_client_impression", "zq5_interstitial_clicked" }));

    // A new interstitial, then the guest's display turns to portrait.
    ASSERT_NE(env.show(), nullptr);
    plrOnOrientationChanged(1, false);
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.closed(); }, kPlrTestWait));
    // The orientation is shared state, so it is turned back to landscape after the check.
    plrOnOrientationChanged(0, false);
}

TEST(PlrAdsWindow, UnderAScaleFactorTheFlyerFollowsThePlayerWindowExactly)
{
    // Qt reads this variable when the application starts, so it must be in the environment before
    // the child process begins. The parent sets it for the child to inherit, then removes it so
    // that later tests do not run scaled.
    if (!xplTestIsChild())
        qputenv("QT_SCALE_FACTOR", "1.25");
    const bool parent = plrTestInChild();
    if (parent) {
        qunsetenv("QT_SCALE_FACTOR");
        return;
    }
    WindowEnv env;
    // If the factor did not take effect, the positions below would agree without proving anything,
    // so the test stops here.
    ASSERT_DOUBLE_EQ(env.main->devicePixelRatio(), 1.25);
    env.main->setGeometry(40, 48, 800, 600);
    QQuickWindow* w = env.show();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), env.area);
    // The player window moves: the flyer lies on it, not 1.25 times as large.
    env.main->setPosition(80, 96);
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            const UiWindowRect r = uiGetWindowRect(env.mainId());
            // This rectangle is in device pixels: 80 and 96 times 1.25 are 100 and 120. Waiting
            // for it makes sure that the window system has moved the window before the flyer is
            // placed.
            return r.left == 100 && r.top == 120;
        },
        kPlrTestWait));
    plrAdsUpdateAdUiGeometry(env.ads);
    // Both geometries are in Qt's logical units. Taking the device pixels over as they are would
    // put the flyer at 100,120 with 1000x750 instead of at 80,96 with 800x600.
    EXPECT_TRUE(plrTestWaitUntil([&] { return w->geometry() == env.main->geometry(); }, kPlrTestWait))
        << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height();
}

} // namespace

} // namespace PlrInterstitialAds_test
