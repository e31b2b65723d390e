/*
 * Collects the installed apps, the days since install and the host's user agent, sends them to the
 * cloud and spreads the reply over settings, ads, promotions and onboardings. The instance name
 * reaches the worker thread and the reply handler through a global under its own mutex. Both flags
 * of the reply are read before anything is applied, and the later steps keep their order because
 * the popup check reads a setting that the forced reset writes. Package titles come from a second
 * request and are merged into a map under another mutex.
 */
#include "plr/eng/PlrBootTimeData.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAppImagePreference.h"
#include "plr/eng/PlrBootTimeHandovers.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrInterstitialAdsServers.h"
#include "plr/eng/PlrMomentsGlobals.h"
#include "plr/eng/PlrOnboarding.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMisc.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xreg.h"
#include "xpl/Xstr.h"

#include <QString>

#include <boost/json.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

std::mutex gInstanceMutex;
std::string gInstanceName; // the copy the worker thread reads

// The package custom information's titles (plrPackageDisplayTitle).
std::mutex gPackageNamesMutex;
std::map<std::string, std::string> gPackageNames;

std::string instanceName()
{
    std::lock_guard lock(gInstanceMutex);
    return gInstanceName;
}

std::string passphrase()
{
    return xregReadString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, PLR_BOOT_TIME_PASSPHRASE_VALUE,
        PLR_BOOT_TIME_PASSPHRASE);
}

// The moments' settings changed by fn under their mutex (the GUI thread reads them).
template <typename Fn> void updateAccount(Fn fn)
{
    PlrMomentsGlobals& m = plrMomentsGlobals();
    std::lock_guard lock(m.mutex);
    fn(m.settings);
}

// Step 7: the account service's settings from the encrypted block.
void readAccountBlock(const boost::json::object& reply)
{
    // Settings are stored in stages, and a value of the wrong kind throws to the caller's catch,
    // so what was stored before the throw stays. A missing block leaves this text empty, which the
    // decryption refuses as shorter than its IV.
    std::string data;
    if (const boost::json::value* v = reply.if_contains("zintra_data"))
        data = std::string(v->as_string());
    const std::string plain = plrDecryptBootTimeField(data, passphrase());
    XLOGD(XLOG_MOD_PLR, "zintra data..{} bytes", plain.size());
    const boost::json::value doc = xjsonParse(plain);
    QString loginUrl;
    bool accountService = false;
    if (const boost::json::value* v = doc.as_object().if_contains("login_url"))
        loginUrl = QString::fromStdString(std::string(v->as_string()));
    if (const boost::json::value* params = doc.as_object().if_contains("url_params");
        params && params->is_object()) {
        // The cloud's members: counted in one line, the first
        // PLR_LOGIN_URL_MAX_PARAMS put into the template.
        const boost::json::object& members = params->as_object();
        XLOGI(XLOG_MOD_PLR, "Account settings: {} sign-in page parameters", members.size());
        if (members.size() > PLR_LOGIN_URL_MAX_PARAMS)
            XLOGW(XLOG_MOD_PLR, "Account settings: only the first {} sign-in page parameters are used",
                PLR_LOGIN_URL_MAX_PARAMS);
        std::vector<std::pair<std::string, std::string>> replacements;
        for (const auto& [key, value] : members) {
            if (replacements.size() == PLR_LOGIN_URL_MAX_PARAMS)
                break;
            // A value that is not a string throws here, before any account setting has been
            // changed.
            replacements.emplace_back(std::string(key), std::string(value.as_string()));
        }
        loginUrl = QString::fromStdString(plrExpandLoginUrl(loginUrl.toStdString(), replacements));
        const auto text = [&](const char* name) {
            // Looks in the full parameter object, so these three are found even past the first
            // PLR_LOGIN_URL_MAX_PARAMS members. A missing one reads as empty; one of another kind
            // throws.
            const boost::json::value* v = params->as_object().if_contains(name);
            return v ? std::string(v->as_string()) : std::string();
        };
        const std::string clientId = text("client_id");
        const std::string clientSecret = text("client_secret");
        const std::string ssoHost = text("ssoHost");
        accountService = !ssoHost.empty();
        updateAccount([&](PlrMomentsSettings& s) {
            s.clientId = clientId;
            s.clientSecret = clientSecret;
            s.ssoHost = ssoHost;
        });
    }
    // Without parameters the template itself is stored as the address; an expansion that was too
    // long stores an empty one.
    updateAccount([&](PlrMomentsSettings& s) { s.signInPageUrl = loginUrl; });
    // Stands when the block names no duration. A value such as 600.0 is no int64 in Boost.JSON and
    // throws, after the address above is already stored.
    int64_t duration = 900;
    if (const boost::json::value* v = doc.as_object().if_contains("max_video_upload_duration_seconds"))
        duration = v->as_int64();
    updateAccount([&](PlrMomentsSettings& s) { s.maxVideoUploadDurationSecs = static_cast<int>(duration); });
    XLOGI(XLOG_MOD_PLR, "Account settings read: sign-in page {}, account service {}, uploads up to {} s",
        loginUrl.isEmpty() ? "none" : "set", accountService ? "set" : "none", duration);
    // Last, so that a block that throws above asks for no video list.
    plrGetZintraVideoList("");
}

} // namespace

// Works on a list of pieces that each key splits further. With the template a=_id&b=_ID and id =
// 7, the single piece becomes "a=", 7, "&b=", 7 and an empty tail, joined to a=7&b=7. Keys apply
// in the order given, so with id before id_hint the text _id_hint turns into 7_hint.
std::string plrExpandLoginUrl(
    const std::string& loginUrl, const std::vector<std::pair<std::string, std::string>>& params)
{
    // The address as pieces: the template's own text (searched) and the
    // values put in (never searched again).
    struct Piece {
        QString text;
        bool value;
    };
    std::vector<Piece> pieces { { QString::fromStdString(loginUrl), false } };
    // Length of the joined pieces in UTF-16 units, kept up to date so that the limit is checked
    // before a value is copied in. In the example above it goes from 11 to 9 and then 7.
    qsizetype size = pieces.front().text.size();
    const auto tooLong = [] {
        XLOGE(XLOG_MOD_PLR,
            "plrExpandLoginUrl: the sign-in page's address is over {} characters; none is used",
            PLR_LOGIN_URL_MAX_BYTES);
        return std::string();
    };
    if (size > static_cast<qsizetype>(PLR_LOGIN_URL_MAX_BYTES))
        return tooLong();
    for (const auto& [key, value] : params) {
        // The underscore keeps the needle from being empty, so from moves forward on every match
        // and the search ends.
        const QString needle = "_" + QString::fromStdString(key);
        const QString replacement = QString::fromStdString(value);
        std::vector<Piece> next;
        for (Piece& piece : pieces) {
            if (piece.value) {
                next.push_back(std::move(piece));
                continue;
            }
            qsizetype from = 0;
            for (qsizetype at; (at = piece.text.indexOf(needle, from, Qt::CaseInsensitive)) >= 0;) {
                // Both sizes are signed, so a short value lowers the total. The test follows each
                // replacement: a total that passes the limit midway is refused even if later
                // values would shorten it again.
                size += replacement.size() - needle.size();
                if (size > static_cast<qsizetype>(PLR_LOGIN_URL_MAX_BYTES))
                    return tooLong();
                next.push_back({ piece.text.mid(from, at - from), false });
                next.push_back({ replacement, true });
                from = at + needle.size();
            }
            // The rest after the last match, or the whole piece when there was none, stays open to
            // the keys that follow.
            next.push_back({ piece.text.mid(from), false });
        }
        pieces = std::move(next);
    }
    QString out;
    for (const Piece& piece : pieces)
        out += piece.text;
    return out.toStdString();
}

std::string plrBootTimeInstalledApps(const std::map<std::string, AppcAppInfo>& apps)
{
    std::string out = "[";
    bool first = true;
    for (const auto& [package, info] : apps) {
        if (!first)
            out += ",";
        first = false;
        // Serialized as JSON strings, so a quote or backslash in a label is escaped and the list
        // built by hand stays valid JSON.
        out += "{" + boost::json::serialize(boost::json::string(package)) + ":"
            + boost::json::serialize(boost::json::string(info.appLabel)) + "}";
    }
    return out + "]";
}

int64_t plrBootTimeDaysSinceInstall(const std::string& installDate, const QDate& today)
{
    // The format has to match the one plrGetBootTimeData stores. A date later than today gives a
    // negative count.
    const QDate date = QDate::fromString(QString::fromStdString(installDate), "dd/MM/yyyy");
    return date.isValid() ? date.daysTo(today) : 0;
}

std::string plrDecryptBootTimeField(const std::string& base64, const std::string& pass)
{
    using namespace CryptoPP;
    SecByteBlock key(SHA256::DIGESTSIZE);
    SHA256().CalculateDigest(key, reinterpret_cast<const byte*>(pass.data()), pass.size());
    std::string decoded;
    StringSource(base64, true, new Base64Decoder(new StringSink(decoded)));
    // The cipher below reads its 16-byte IV from the start of decoded, so a shorter buffer has to
    // stop here.
    if (decoded.size() < AES::BLOCKSIZE)
        throw std::out_of_range("string position: the block is shorter than its IV");
    CBC_Mode<AES>::Decryption cipher(key, key.size(), reinterpret_cast<const byte*>(decoded.data()));
    std::string plain;
    // Only the bytes after the IV are ciphertext: 48 decoded bytes are 16 of IV and 32 of
    // ciphertext, which give 16 to 31 bytes of text once the padding is off.
    StringSource(decoded.substr(AES::BLOCKSIZE), true,
        new StreamTransformationFilter(
            cipher, new StringSink(plain), StreamTransformationFilter::PKCS_PADDING));
    return plain;
}

void plrGetBootTimeDataAsync(const std::string& name)
{
    {
        // Stored before the thread starts, since the thread and later the reply handler read the
        // name from here.
        std::lock_guard lock(gInstanceMutex);
        gInstanceName = name;
    }
    std::thread(plrGetBootTimeDataThreadProc).detach();
}

void plrGetBootTimeDataThreadProc()
{
    plrGetBootTimeData();
    const int abiMask = utlGetAbiIntFromAbiList(confGetInstanceList("abi_list"));
    // The image preference goes by the part before the first underscore: a name like Pie64_2 gives
    // Pie64.
    const std::vector<std::string> pieces = xstrSplit(instanceName(), "_");
    plrInitAppImagePreference(pieces.empty() ? std::string() : pieces.front(), abiMask);
}

void plrGetBootTimeData()
{
    std::map<std::string, AppcAppInfo> apps;
    appcGetAllAppInfo(appcGetInstance(), apps);
    const std::string installed = plrBootTimeInstalledApps(apps);
    const QDate today = QDate::currentDate();
    int64_t days = 0;
    const std::string installDate = confGetString("kbo.install_date");
    // A run without a stored date makes today the install date and reports 0 days.
    if (installDate.empty())
        confSetString("kbo.install_date", today.toString("dd/MM/yyyy").toStdString());
    else
        days = plrBootTimeDaysSinceInstall(installDate, today);
    const std::string userAgent = utlUrlEncode(confGetString("kbo.host_user_agent"));
    cldGetBootTimeDataAsync(installed, days, userAgent, plrOnBootTimeData);
}

void plrOnBootTimeData(int status, const std::string& body)
{
    if (status != 0)
        return;
    boost::json::object reply;
    bool forceReset = false;
    bool reenablePopup = false;
    try {
        // A reply that is no object, or whose two flags are not bool, is
        // refused as a whole.
        reply = xjsonParse(body).as_object();
        if (const boost::json::value* v = reply.if_contains("force_reset_client_ad_setting"))
            forceReset = v->as_bool();
        if (const boost::json::value* v = reply.if_contains("html_ads_reenable_popup"))
            reenablePopup = v->as_bool();
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse boot time data. exc {}", e.what());
        return;
    }
    // Has to precede the popup check below, which reads the same setting: with both flags set the
    // ads are already on by then.
    if (forceReset) {
        confSetBool("kbo.enable_programmatic_ads", true);
        confCommit();
    }
    try {
        if (const boost::json::value* v = reply.if_contains("game_onboardings"))
            plrOnboardingSetFromBootTimeData(v->as_array());
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse onboardings data. exc {}", e.what());
    }
    // A reply without this member leaves the current promotions alone, while a member of the wrong
    // kind replaces them with an empty list.
    if (const boost::json::value* v = reply.if_contains("exit_popup_apps")) {
        // A member missing or of another kind reads as empty.
        static const boost::json::object kNoObject;
        const boost::json::object& exit = v->is_object() ? v->get_object() : kNoObject;
        const boost::json::value* title = exit.if_contains("title_string");
        const boost::json::value* apps = exit.if_contains("apps");
        plrParseExitPromotionsData(
            title && title->is_string() ? std::string(title->get_string()) : std::string(),
            apps && apps->is_array() ? apps->get_array() : boost::json::array());
    }
    // An unset setting counts as off here, so the offer is also made when nothing was ever chosen.
    if (reenablePopup && !confGetBoolDefaultWhenEmpty("kbo.enable_programmatic_ads", false))
        engHost().offerAdsReenable();
    // The ad sets: the interstitial one, and the banner ones when this player
    // holds "plrDisplayAds" (each failing alone, logged).
    const bool showsBanners = engHost().holdsDisplayAds();
    plrAdsOnBootTimeData(reply, instanceName(), showsBanners);
    try {
        readAccountBlock(reply);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse zintra data. exc {}", e.what());
    }
    if (showsBanners && reply.contains("banner_ads_during_gameplay"))
        cldGetAppPackageCustomInfoAsync(plrOnAppPackageCustomInfo);
}

void plrOnAppPackageCustomInfo(int status, const std::string& body)
{
    if (status != 0)
        return;
    // Filled without the lock and merged only after the whole reply has parsed, so a throw midway
    // leaves the shared titles as they were.
    std::map<std::string, std::string> titles;
    try {
        const boost::json::value doc = xjsonParse(body);
        const boost::json::object& reply = doc.as_object();
        // A missing success member throws from at and is logged; a false one, or no pkg_name_map,
        // ends quietly.
        if (!reply.at("success").as_bool() || !reply.contains("pkg_name_map"))
            return;
        for (const auto& [package, value] : reply.at("pkg_name_map").as_object()) {
            // A member that is no object, or whose title is no text, adds nothing.
            const boost::json::object* entry = value.if_object();
            const boost::json::value* title = entry ? entry->if_contains("title") : nullptr;
            if (title && title->is_string())
                titles[std::string(package)] = std::string(title->as_string());
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse package custom info. exc {}", e.what());
        return;
    }
    std::map<std::string, std::string> all;
    {
        std::lock_guard lock(gPackageNamesMutex);
        for (auto& [package, title] : titles)
            gPackageNames[package] = std::move(title);
        // The merged map, titles of earlier replies included, copied so that the ads are called
        // after the mutex is released.
        all = gPackageNames;
    }
    // The banner pages name the games by these titles.
    plrAdsSetPackageTitles(std::move(all));
}

std::string plrPackageDisplayTitle(const std::string& package)
{
    std::lock_guard lock(gPackageNamesMutex);
    const auto it = gPackageNames.find(package);
    return it == gPackageNames.end() ? std::string() : it->second;
}
