#include "plr/eng/PlrPromotions.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QString>

#include <boost/json.hpp>

#include <fstream>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr char kRequest[] = "plrGetPromotionsFromCloudAsync";

std::mutex gMutex; // the folder
fs::path gFolder;

// The package the command line starts the player for, else empty.
std::string commandLinePackage()
{
    const std::string action = engHost().commandLineAction();
    if (action != "installApp" && action != "launchApp" && action != "launchAppWithKbx")
        return {};
    return engHost().commandLinePackage();
}

// Writes body to the folder's file name; false after logging.
bool writeFile(const fs::path& path, const std::string& body)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        XLOGE(XLOG_MOD_PLR, "Cannot open boot promotion app image file {} for writing", xstrPathToUtf8(path));
        return false;
    }
    if (!out.write(body.data(), static_cast<std::streamsize>(body.size())) || !out.flush()) {
        XLOGE(XLOG_MOD_PLR, "Write to boot promotion app image file {} failed", xstrPathToUtf8(path));
        return false;
    }
    return true;
}

// An empty promotion: the boot screen's own texts back, the folder's files
// gone (folders stay; a file that cannot go is skipped).
void clearPromotions()
{
    plrClearBootPromotion();
    const fs::path folder = plrPromotionsFolder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (e.is_directory(ec))
            continue;
        if (!fs::remove(e.path(), ec) && ec)
            XLOGW(XLOG_MOD_PLR, "{}: cannot remove {}: {}", kRequest, xstrPathToUtf8(e.path()), ec.message());
    }
}

void onAppIcon(const std::string& package, const std::string& name, const std::string& details, int status,
    const std::string& body)
{
    if (status != 0) {
        XLOGW(XLOG_MOD_PLR, "{}: the app icon of {} did not download: {}", kRequest, xlogEscape(package),
            status);
        return;
    }
    const fs::path path = plrPromotionsFolder() / ("BootPromoApp_" + package);
    if (writeFile(path, body))
        plrSetDefaultAppSpecificBootBanner(xstrPathToUtf8(path), name, details);
}

} // namespace

void plrPromotionsInit(const std::string& instance)
{
    {
        std::lock_guard lock(gMutex);
        gFolder = utlDataDir() / "Engine" / instance / "Promotions";
    }
    // The command line is read here, on the GUI thread that owns it.
    const std::string package = commandLinePackage();
    engHost().startWorker(
        "plrPromotionsStartThreadProc", [package] { plrGetPromotionsFromCloudAsync(package); });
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
    if (appcGetAllAppInfo(appcGetInstance(), apps) == 0) {
        for (const auto& [name, app] : apps)
            packages.push_back(name);
    }
    cldGetPromotionsAsync(engHost().frameHeight(), engHost().frameWidth(), packages, package,
        [package](int status, const std::string& body) { plrOnPromotionsReply(package, status, body); });
}

void plrOnPromotionsReply(const std::string& package, int status, const std::string& body)
{
    if (status != 0)
        return;
    boost::system::error_code ec;
    boost::json::value reply = boost::json::parse(body, ec);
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
        if (!utlIsValidPackageName(package)) {
            XLOGW(XLOG_MOD_PLR, "{}: no app banner without a valid package ({})", kRequest,
                xlogEscape(package));
        } else {
            const std::string details = category + " | " + developer;
            cldGetUrlAsync(iconUrl, [package, name, details](int s, const std::string& icon) {
                onAppIcon(package, name, details, s, icon);
            });
        }
    }
    const boost::json::value* bundle = o.if_contains("boot_promotion_obj");
    if (bundle && !bundle->is_null() && !bundle->is_object()) {
        xjsonLogInvalidType(
            XJSON_HERE(XLOG_MOD_PLR), "boot_promotion_obj", xjsonTypeNumber(bundle), "Object");
        return;
    }
    const boost::json::array* images = nullptr;
    if (bundle && bundle->is_object()) {
        if (const auto* i = bundle->as_object().if_contains("boot_promotion_images"); i && i->is_array())
            images = &i->as_array();
    }
    if (!images || images->empty()) {
        clearPromotions();
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{}: {} boot promotion images offered; this build shows none", kRequest,
        images->size());
}

void plrPromotionsOnButtonClicked()
{
    XLOGI(XLOG_MOD_PLR, "{}: no boot promotion is shown", "plrPromotionsOnButtonClicked");
}

void plrSetDefaultAppSpecificBootBanner(
    const std::string& fileName, const std::string& title, const std::string& appDetails)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} {}", "plrSetDefaultAppSpecificBootBanner", xlogEscape(title),
        xlogEscape(fileName));
    engMainSetDefaultAppSpecificBootBanner(
        QString::fromStdString(fileName), QString::fromStdString(title), QString::fromStdString(appDetails));
}

void plrClearBootPromotion() { engMainChangeBootPromotion(QString(), QString(), QString()); }
