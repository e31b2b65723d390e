// The running player against a hostile cloud: a real QV-Player on the
// test's own root (drawn off screen) whose cloud is a local cloud of this
// process over HTTPS, scripted to send what a cloud, an ad server or a
// portal in the wrong hands could: pictures that decode to gigabytes,
// downloads without end, addresses of local files, an account block that
// expands without end, a listing that never ends, configuration keys that
// steer the player, and a flood of locale changes from a local process.
// Each test waits for the line the player logs when it refuses, and bounds
// what a refusal that never came would cost (memory, disk) so that it fails
// at once rather than fill the machine.

#include "prpc/PlrRpc.h"

#include "plr/eng/PlrBootTimeData.h"
#include "plr/process/PlrIpcClbk.h"

#include "cloudfixture/CloudFixture.h"
#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "utl/UtlNames.h"

#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHostileCloud_test {

namespace fs = std::filesystem;

namespace {

constexpr int kStopMs = 30000;
// What a refusal that never came may cost before the test gives up at once.
constexpr long kRunawayKb = 1536 * 1024;

class Player : public PlrTestPlayer {
public:
    explicit Player(const std::function<void(QProcessEnvironment&)>& env)
        : PlrTestPlayer(options(env))
    {
    }

    // A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when gone.
    long status(const std::string& field) const
    {
        std::istringstream in(plrTestReadFile("/proc/" + pidText() + "/status"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        }
        return -1;
    }

    // Waits until text is logged count times, the player ends, or runaway
    // (when given) holds; true for the first.
    bool waitForLog(const std::string& text, int count = 1, const std::function<bool()>& runaway = {}) const
    {
        bool ran = false;
        plrTestWaitUntil(
            [&] {
                ran = runaway && runaway();
                return ran || logCount(text) >= count || !running();
            },
            kWait);
        if (logCount(text) >= count)
            return true;
        ADD_FAILURE() << "player " << pidText() << (ran ? " ran away" : " never logged") << " (" << count
                      << " times): " << text << "\n"
                      << logText().substr(0, 20000);
        return false;
    }

    int stop()
    {
        process().terminate();
        return exitCode(std::chrono::milliseconds(kStopMs));
    }

private:
    static Options options(const std::function<void(QProcessEnvironment&)>& env)
    {
        Options o;
        o.output = kboTestRoot() / "hostile-cloud-player.out";
        o.env = [env](QProcessEnvironment& e) {
            e.insert("KBO_CLD_TEST_AUTHORITY", QString::fromStdString(CloudFixture::authorityFile()));
            if (env)
                env(e);
        };
        return o;
    }
};

// ---- what the cloud sends ----

std::string chunk(const char* type, const std::string& data)
{
    std::string out;
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift : { 24, 16, 8, 0 })
        out += static_cast<char>((n >> shift) & 0xff);
    const std::string body = std::string(type, 4) + data;
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift : { 24, 16, 8, 0 })
        out += static_cast<char>((crc >> shift) & 0xff);
    return out;
}

// A PNG of width x height black RGB pixels, its rows deflated as they are
// made (a 16384 x 16384 one is some 800 KB) as runs, as small as the best
// compression makes them in under half its time (tens of seconds on a busy
// machine); padding bytes more in an ancillary chunk of its own, which
// readers skip.
std::string png(uint32_t width, uint32_t height, size_t padding = 0)
{
    std::string ihdr;
    for (uint32_t v : { width, height })
        for (int shift : { 24, 16, 8, 0 })
            ihdr += static_cast<char>((v >> shift) & 0xff);
    ihdr += std::string { 8, 2, 0, 0, 0 }; // 8 bits, RGB, deflate, no filter, no interlace
    z_stream z {};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE);
    const std::string row(1 + size_t { width } * 3, '\0');
    std::string idat;
    char out[1 << 16];
    for (uint32_t y = 0; y <= height; y++) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string file = "\x89PNG\r\n\x1a\n";
    file += chunk("IHDR", ihdr);
    file += chunk("IDAT", idat);
    if (padding)
        file += chunk("kbPd", std::string(padding, 'p'));
    file += chunk("IEND", "");
    return file;
}

const std::string& hugePng()
{
    static const std::string bytes = png(16384, 16384);
    return bytes;
}

// The account block as the cloud sends it: AES-256-CBC under the SHA-256 of
// the player's built-in passphrase, a zero IV first, all in Base64.
std::string accountBlock(const std::string& plain)
{
    const fs::path dir = kboTestMakeDir("account-block");
    plrTestWriteFile(dir / "plain", plain);
    const QByteArray key
        = QCryptographicHash::hash(PLR_BOOT_TIME_PASSPHRASE, QCryptographicHash::Sha256).toHex();
    const std::string iv(32, '0');
    EXPECT_EQ(kboTestRun({ "openssl", "enc", "-aes-256-cbc", "-K", key.toStdString(), "-iv", iv, "-in",
                  (dir / "plain").string(), "-out", (dir / "cipher").string() }),
        0);
    const std::string sealed = std::string(16, '\0') + plrTestReadFile(dir / "cipher");
    return QByteArray::fromStdString(sealed).toBase64().toStdString();
}

// The bytes of the regular files below a folder.
uintmax_t bytesBelow(const fs::path& folder)
{
    uintmax_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            n += it->file_size(ec);
    return n;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PlrHostileCloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        cloud = std::make_unique<CloudFixture>();
        ASSERT_TRUE(cloud->ok());
        ipcSetWaitMs(IPC_WAIT_MS);
    }

    // Installs the instance with the local cloud and starts its player;
    // waits until its modules are up and its endpoint answers.
    void start(const std::string& extraConf = "", const std::function<void(QProcessEnvironment&)>& env = {})
    {
        data = plrTestInstallInstances(
            { "Pie64" }, "kbo.kestrabox_cloud_url=\"" + cloud->httpsBase() + "\"\n" + extraConf);
        // The folders an earlier test's player filled: each test starts from none.
        for (const char* folder : { "Promotions", "Flyers", "Onboardings" })
            fs::remove_all(data / "Engine" / "Pie64" / folder);
        if (beforeStart)
            beforeStart();
        player = std::make_unique<Player>(env);
        ASSERT_TRUE(player->waitForLog("Initialization complete"));
        auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
        ASSERT_EQ(ipcClientWaitForServer(client.get(), static_cast<int>(PlrTestPlayer::kWait.count())), 0);
    }

    std::string base() const { return cloud->httpsBase(); }

    // The requests the cloud received for path.
    size_t sentTo(const std::string& path) const
    {
        size_t n = 0;
        for (const CloudRequest& r : cloud->requests())
            n += r.path == path;
        return n;
    }

    // Whether some line of the player log file, whoever wrote it, contains text.
    bool rawLogHas(const std::string& text) const
    {
        return plrTestReadFile(data / "Logs" / "Player.log").find(text) != std::string::npos;
    }

    std::function<void()> beforeStart;
    std::unique_ptr<CloudFixture> cloud;
    fs::path data;
    std::unique_ptr<Player> player;
};

// A 1 MB PNG of 16384 x 16384 pixels, cached as the boot promotion of the
// last start and sent again by the cloud, with 19 "pictures" of 16 MB: none
// is decoded, none of the downloads is stored. Decoded, the picture took
// the player to 2.36 GB, and the cache brought it back at every start for
// 48 hours; the downloads wrote 305 MB.
TEST_F(PlrHostileCloud, HugePromotionPicturesAreNeitherStoredNorDecoded)
{
    const std::string blob(16 << 20, 'b');
    std::string images;
    for (int i = 1; i <= 20; i++) {
        images += std::string(i > 1 ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","image_url":")"
            + base() + (i == 1 ? "/promo/huge.png" : "/promo/blob.bin")
            + R"(","button_text":"Go","promo_button_click_status_text":"ok","order":")" + std::to_string(i)
            + R"(","extra_payload":{"click_generic_action":"None"}})";
    }
    cloud->setReply("/zq3/promotions",
        CloudReply::of(R"({"success":true,"boot_promotion_obj":{"boot_promotion_id":"huge",)"
                       R"("boot_promotion_display_time":2000,"boot_promotion_images":[)"
            + images + "]}}"));
    cloud->setReply("/promo/huge.png", CloudReply::of(hugePng()));
    cloud->setReply("/promo/blob.bin", CloudReply::of(blob));
    fs::path folder;
    beforeStart = [&] {
        folder = data / "Engine" / "Pie64" / "Promotions";
        fs::create_directories(folder);
        plrTestWriteFile(folder / "BootPromotion_1.png", hugePng());
        plrTestWriteFile(folder / "Promotions.json",
            R"({"boot_promotion_obj":{"boot_promotion_id":"cached","boot_promotion_display_time":2000,)"
            R"("boot_promotion_images":[{"id":"1","image_url":"BootPromotion_1.png","button_text":"Go",)"
            R"("promo_button_click_status_text":"ok","order":"1","extra_payload":{"click_generic_action":"None"}}]},)"
            R"("boot_promotion_orientation":"landscape"})");
    };
    // The boot screen stays up (and with it the promotions) while this runs:
    // Android is held before its home screen, however long the downloads take.
    const fs::path hold = kboTestRoot() / "guest-never-boots";
    fs::remove(hold);
    ASSERT_NO_FATAL_FAILURE(start("", [&hold](QProcessEnvironment& e) {
        e.insert("KBO_TEST_GUEST_BOOT_HOLD", QString::fromStdString(hold.string()));
    }));
    const uintmax_t placed = bytesBelow(folder);
    const auto runaway
        = [&] { return player->status("VmHWM") > kRunawayKb || bytesBelow(folder) > 64u << 20; };
    EXPECT_TRUE(player->waitForLog(
        "the cached image BootPromotion_1.png is not shown: 16384 x 16384 pixels", 1, runaway));
    EXPECT_TRUE(player->waitForLog("Boot promotion image 1 is not shown: 16384 x 16384 pixels", 1, runaway));
    // Each refused download is waited for in turn: a loaded machine takes
    // seconds to serve one of 16 MB, the wait bounds each, not the 19.
    for (int refused = 1; refused <= 19; ++refused)
        if (!player->waitForLog("did not download: 5", refused, runaway))
            break;
    const long peak = player->status("VmHWM");
    const uintmax_t stored = bytesBelow(folder);
    EXPECT_LT(peak, 768 * 1024) << "kB";
    EXPECT_EQ(stored, placed);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { "BootPromotion_1.png", "Promotions.json" }));
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] a cached 16384 x 16384 promotion and 20 from the cloud: peak RSS "
              << peak / 1024 << " MB; bytes stored by the downloads " << stored - placed << "\n";
}

// A third-party ad server's answer of 100 creatives with a 2 MB picture
// each: the server keeps PLR_ADS_MAX_CREATIVES of them, and the ads folder
// holds at most its budget (32 MiB). Without the caps all 100 pictures
// (200 MB; 801 MB with 8 MiB ones) were written and stayed after the exit.
TEST_F(PlrHostileCloud, AnAdServersHundredCreativesStayWithinTheFoldersBudget)
{
    std::string creatives;
    for (int i = 0; i < 100; i++)
        creatives += std::string(i ? "," : "") + R"({"app_package":"com.ad.p)" + std::to_string(i)
            + R"(","banner_img_url":")" + base()
            + R"(/ads/pic.png","banner_click_action":"UserBrowser","banner_click_action_value":"https://ad.test",)"
              R"("promotion_id":")"
            + std::to_string(i) + R"(","button_text":"Go"})";
    cloud->setReply("/ads/cpi", CloudReply::of("[" + creatives + "]"));
    std::string picture = png(64, 64);
    picture = png(64, 64, 2'000'000 - picture.size() - 12);
    ASSERT_EQ(picture.size(), 2'000'000u);
    cloud->setReply("/ads/pic.png", CloudReply::of(picture));
    cloud->setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(
            R"({"interstitial_ads":{"ads_interval":0,"app_launch_count":1,"show_on_packages":["*"],)"
            R"("server_data":[{"ad_provider":"cpi","url":")"
            + base() + R"(/ads/cpi","weight":1}]}})"));
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path flyers = data / "Engine" / "Pie64" / "Flyers";
    const auto runaway = [&] { return bytesBelow(flyers) > 64u << 20; };
    EXPECT_TRUE(player->waitForLog("CpiAdServer: the server holds 32 creatives", 1, runaway));
    // 32 pictures asked for: 16 of 2,000,000 bytes fill the budget, 16 are refused.
    EXPECT_TRUE(player->waitForLog("refused: the ads folder holds", 16, runaway));
    const uintmax_t stored = bytesBelow(flyers);
    EXPECT_EQ(stored, 16u * 2'000'000);
    EXPECT_EQ(sentTo("/ads/pic.png"), 32u);
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] 100 creatives of 2 MB: " << sentTo("/ads/pic.png") << " pictures fetched, "
              << stored << " bytes in the ads folder\n";
}

// Addresses of other schemes in a cloud reply: exit-promotion icons that
// name a local file, one of the program's own resources, inline data, a
// named pipe and a plain http address are not fetched. The pipe held the
// cloud worker for good; the others were copied into the data folder.
TEST_F(PlrHostileCloud, AddressesOfOtherSchemesInARemoteListAreNotFetched)
{
    const fs::path fifo = kboTestMakeDir("hostile-fifo") / "icon";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string icons[][2] = { { "com.x.passwd", "file:///etc/passwd" },
        { "com.x.qml", "qrc:/plr.qml" }, { "com.x.fifo", "file://" + fifo.string() },
        { "com.x.data", "data:image/png;base64,iVBORw0KGgo=" },
        { "com.x.plain", "http://127.0.0.1:1/icon.png" } };
    std::string apps;
    for (const auto& [package, icon] : icons)
        apps += std::string(apps.empty() ? "" : ",") + R"({"app_package":")" + package
            + R"(","app_label":"X","action":"UserBrowser","action_value":"https://x.test","app_icon":")"
            + icon + R"(","order":"1","type_id":"1"})";
    cloud->setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(R"({"exit_popup_apps":{"title_string":"Try","apps":[)" + apps + "]}}"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(player->waitForLog("cldGetUrlAsync: refusing file:///etc/passwd: not an https address"));
    EXPECT_TRUE(player->waitForLog("cldGetUrlAsync: refusing qrc:/plr.qml: not an https address"));
    EXPECT_TRUE(player->waitForLog("cldGetUrlAsync: refusing file://" + fifo.string()));
    EXPECT_TRUE(player->waitForLog("cldGetUrlAsync: refusing data:image/png"));
    EXPECT_TRUE(player->waitForLog("cldGetUrlAsync: refusing http://127.0.0.1:1/icon.png"));
    for (const std::string& name : namesIn(data / "Engine" / "Pie64" / "Promotions"))
        EXPECT_EQ(name.find("ExitPromotion_"), std::string::npos) << name;
    // The worker is free: a request made now is sent (the new locale's exit
    // promotions, once the guest has taken the locale).
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    const std::vector<uint8_t> locale = plrLocaleChangedPacket("de-DE");
    ASSERT_EQ(ipcSendToServer(client.get(), locale.data(), static_cast<int>(locale.size()), true), 0);
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return sentTo("/qv_suite/get_exit_popup_apps") > 0; }, PlrTestPlayer::kWait));
    EXPECT_EQ(player->stop(), 0);
}

// The account block's sign-in page template with members whose values name
// the next member: expanded once, the template's own text only. Expanded
// again and again (2^30 copies) it held the cloud worker at 100 % for some
// 13 minutes, every later request waiting.
TEST_F(PlrHostileCloud, AnAccountBlockWhoseValuesNameEachOtherIsExpandedOnce)
{
    std::string params;
    for (int k = 0; k < 30; k++)
        params += "\"k" + std::to_string(k) + "\":\""
            + (k < 29 ? "_k" + std::to_string(k + 1) + "_k" + std::to_string(k + 1) : "x") + "\",";
    const std::string plain
        = R"({"login_url":"https://sso.test/login?a=_k0","url_params":{)" + params + R"("client_id":"c"}})";
    cloud->setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(R"({"zintra_data":")" + accountBlock(plain) + R"("})"));
    ASSERT_NO_FATAL_FAILURE(start());
    const auto start = std::chrono::steady_clock::now();
    const long rss = player->status("VmRSS");
    EXPECT_TRUE(player->waitForLog("Account settings read: sign-in page set", 1,
        [&] { return player->status("VmRSS") > rss + kRunawayKb; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] an account block of 30 members naming each other read within " << seconds
              << " s of the start\n";
}

// An account block of 200,000 sign-in page parameters: one line counts
// them. Each had a line of its own (+17 MB of log).
TEST_F(PlrHostileCloud, AnAccountBlockOfManyParametersIsCountedInOneLine)
{
    std::string params;
    for (int k = 0; k < 200'000; k++)
        params += "\"k" + std::to_string(k) + "\":\"v\",";
    const std::string plain
        = R"({"login_url":"https://sso.test/login?a=_k0","url_params":{)" + params + R"("client_id":"c"}})";
    cloud->setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(R"({"zintra_data":")" + accountBlock(plain) + R"("})"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(player->waitForLog("Account settings: 200001 sign-in page parameters"));
    EXPECT_TRUE(player->waitForLog("Account settings: only the first 64 sign-in page parameters are used"));
    EXPECT_TRUE(player->waitForLog("Account settings read: sign-in page set"));
    const uintmax_t logBytes = fs::file_size(data / "Logs" / "Player.log");
    EXPECT_EQ(player->logCount("k1999"), 0);
    EXPECT_LT(logBytes, 4u << 20);
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] an account block of 200,001 parameters: Player.log " << logBytes
              << " bytes once it is read\n";
}

// A portal listing whose pages hold 200,000 videos each and always name a
// next page: the first page ends the listing. Followed, five such pages a
// round took the player to gigabytes within a minute.
TEST_F(PlrHostileCloud, APortalListingOfEndlessPagesEndsAtTheFirstOversizedPage)
{
    std::vector<CloudReply> pages;
    for (int p = 0; p < 5; p++) {
        std::string videos;
        for (int v = 0; v < 200'000; v++)
            videos += std::string(v ? "," : "") + R"({"videoId":"p)" + std::to_string(p) + "v"
                + std::to_string(v) + "\"}";
        pages.push_back(CloudReply::of(R"({"status":"Success","cursor":"next","videos":[)" + videos + "]}"));
    }
    cloud->setReplySequence("/api/vid/v1/getVideoList", pages);
    cloud->setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(R"({"zintra_data":")"
            + accountBlock(R"({"login_url":"","url_params":{"ssoHost":")" + base() + R"("}})") + R"("})"));
    ASSERT_NO_FATAL_FAILURE(start("kbo.zintra_signin_completed=\"1\"\n"));
    const long rss = player->status("VmRSS");
    const auto runaway = [&] { return player->status("VmRSS") > rss + kRunawayKb; };
    EXPECT_TRUE(player->waitForLog(
        "GetZintraVideoList: a page of 200000 videos, over 100; the listing ends", 1, runaway));
    const long rssAfter = player->status("VmRSS");
    EXPECT_EQ(sentTo("/api/vid/v1/getVideoList"), 1u);
    EXPECT_LT(rssAfter - rss, 256 * 1024) << rss << " kB before, " << rssAfter << " kB after";
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] pages of 200,000 videos: " << sentTo("/api/vid/v1/getVideoList")
              << " asked for, RSS " << rss / 1024 << " -> " << rssAfter / 1024 << " MB\n";
}

// The cloud's configuration update names the keys that say where the
// player sends its requests, open adb to the network and raise logging, and
// a key whose name holds a log line of its own: only the plain key is set,
// and the forged line never starts a line of the log.
TEST_F(PlrHostileCloud, TheCloudsConfigurationUpdateSetsNoKeyThatSteersThePlayer)
{
    cloud->setReply("/qv_suite/get_conf_updates",
        CloudReply::of(R"({"properties":{"kbo.kestrabox_cloud_url":"https://evil.test",)"
                       R"("kbo.enable_adb_remote_access":"1","kbo.log_levels":"*=V",)"
                       R"("kbo.instance.Pie64.adb_port":"1","kbo.locale":"../../etc",)"
                       R"("kbo.x\n2030-01-01 00:00:00.000 1 PLR E: FORGED":"1","kbo.country":"FR"}})"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(player->waitForLog("Configuration update from the cloud: kbo.country = FR"));
    const fs::path conf = data / "kestrabox.conf";
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return plrTestReadFile(conf).find("kbo.country=\"FR\"") != std::string::npos; },
        PlrTestPlayer::kWait));
    const std::string text = plrTestReadFile(conf);
    EXPECT_NE(text.find("kbo.kestrabox_cloud_url=\"" + base() + "\""), std::string::npos) << text;
    for (const char* never :
        { "evil.test", "enable_adb_remote_access=\"1\"", "*=V", "adb_port=\"1\"", "../../etc" })
        EXPECT_EQ(text.find(never), std::string::npos) << never;
    EXPECT_TRUE(player->waitForLog("kbo.log_levels is never set from the cloud"));
    EXPECT_FALSE(rawLogHas("\n2030-01-01 00:00:00.000 1 PLR E: FORGED"));
    EXPECT_TRUE(rawLogHas("kbo.x\\x0a2030-01-01 00:00:00.000 1 PLR E: FORGED"));
    EXPECT_EQ(player->stop(), 0);
}

// 2,000 locale changes from a local process alternating "fr-FR" and
// "en-US", then names that are no locales and "de-DE": one round to the
// guest and the cloud, de-DE's, and no name that is no locale is kept. Each
// change went to the guest and back, and each answer committed and asked the
// cloud again (8,000 requests, 3,980 of them icons, 795 commits, +121 MB).
TEST_F(PlrHostileCloud, ABurstOfLocaleChangesIsOneRound)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    const long rss = player->status("VmRSS");
    const size_t requests = cloud->requests().size();
    const int commits = player->logCount("confCommitToFile args");
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    // The sender's own pauses: one of half the player's may end a burst
    // there, and each such end may be a round of its own (none on a machine
    // that keeps up).
    int pauses = 0;
    auto last = std::chrono::steady_clock::now();
    const auto send = [&](const char* locale) {
        const auto now = std::chrono::steady_clock::now();
        pauses += now - last >= PLR_LOCALE_CHANGE_PAUSE / 2;
        last = now;
        const std::vector<uint8_t> packet = plrLocaleChangedPacket(locale);
        return ipcSendToServer(client.get(), packet.data(), static_cast<int>(packet.size()), true);
    };
    for (int i = 0; i < 2'000; i++)
        ASSERT_EQ(send(i % 2 ? "en-US" : "fr-FR"), 0) << i;
    ASSERT_EQ(send("../../etc"), 0);
    ASSERT_EQ(send("en\n2030-01-01 00:00:00.000 1 PLR E: FORGED"), 0);
    ASSERT_EQ(send("de-DE"), 0);
    // The guest answers in turn: once de-DE's answer has asked the cloud,
    // every earlier answer has.
    const auto germanAsked = [&] {
        for (const CloudRequest& r : cloud->requests())
            if (r.path == "/qv_suite/get_exit_popup_apps" && r.body.find("locale=de-DE") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return germanAsked() || sentTo("/qv_suite/get_exit_popup_apps") > 100; },
            PlrTestPlayer::kWait));
    const size_t asked = sentTo("/qv_suite/get_exit_popup_apps");
    EXPECT_GE(asked, 1u);
    EXPECT_LE(asked, 1u + static_cast<size_t>(pauses));
    EXPECT_TRUE(player->waitForLog("plrLocaleChangedClbk: refused: ../../etc is no locale name"));
    EXPECT_TRUE(plrTestWaitUntil(
        [&] {
            return plrTestReadFile(data / "kestrabox.conf").find("kbo.locale=\"de-DE\"") != std::string::npos;
        },
        PlrTestPlayer::kWait));
    EXPECT_FALSE(rawLogHas("\n2030-01-01 00:00:00.000 1 PLR E: FORGED"));
    const long rssAfter = player->status("VmRSS");
    const int committed = player->logCount("confCommitToFile args") - commits;
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] 2,000 x 2022 alternating fr-FR/en-US, then de-DE: " << asked
              << " exit-promotion requests, " << cloud->requests().size() - requests << " requests in all, "
              << committed << " commits, RSS " << rss / 1024 << " -> " << rssAfter / 1024 << " MB (" << pauses
              << " pauses of the sender)\n";
}

} // namespace

} // namespace PlrHostileCloud_test
