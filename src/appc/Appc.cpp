#include "appc/Appc.h"

#include "utl/UtlDirs.h"
#include "utl/UtlMisc.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kSync[] = "AppcInstance::syncInstalledApps";
constexpr char kLoad[] = "AppcInstance::readFromJsonObj";
constexpr char kFileName[] = "AppCache.json";
// The largest file read, the cache's own or the guest's list: far above any
// real guest's list, and a guest that writes more cannot make the player
// read it.
constexpr int64_t kMaxListBytes = 16 << 20;

std::mutex gHolderMutex;
std::shared_ptr<AppcInstance> gCurrent;
std::function<void()> gSaveHook;

// An error code as its number and its system message in braces.
std::string codeText(const std::error_code& ec) { return fmt::format("{} {{{}}}", ec.value(), ec.message()); }

std::string today(int offsetDays)
{
    return QDate::currentDate().addDays(offsetDays).toString(QStringLiteral("dd.MM.yyyy")).toStdString();
}

// Removes a file (a link itself, never its target); false (logged) when
// nothing was removed, also when nothing was there.
bool removeFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
        XLOGW(XLOG_MOD_APPC, "File {} not removed, Error code {}", path.string(), codeText(ec));
        return false;
    }
    return true;
}

// A cache file that cannot be used goes aside (replacing an earlier one),
// so that nothing the user had is lost and the next save starts afresh.
void moveAside(const fs::path& file)
{
    fs::path aside = file;
    aside += ".bad";
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec)
        XLOGW(XLOG_MOD_APPC, "File {} not moved aside, Error code {}", file.string(), codeText(ec));
    else
        XLOGW(XLOG_MOD_APPC, "File {} moved aside to {}", file.string(), aside.string());
}

enum class ReadResult { Ok, Missing, Refused, Failed };

// Reads a whole regular file of at most kMaxListBytes through the one file
// reader (xpl/XfileRead.h). Missing: nothing there; Refused: a link out of
// its folder or no regular file (left alone); Failed: it could not be read
// or is too large (error holds why).
ReadResult readRegularFile(const fs::path& path, std::string& out, std::string& error)
{
    switch (xfileReadRegular(path.string(), &out, kMaxListBytes, &error)) {
    case 0:
        return ReadResult::Ok;
    case XERR_NOENT:
        return ReadResult::Missing;
    case XERR_LOOP:
    case XERR_INVAL:
        return ReadResult::Refused;
    default:
        return ReadResult::Failed;
    }
}

// The text as a JSON object; an empty one when it does not parse or is
// no object.
boost::json::object parseObject(std::string_view text)
{
    boost::system::error_code ec;
    boost::json::value v = xjsonParse(text, ec);
    return !ec && v.is_object() ? std::move(v.get_object()) : boost::json::object();
}

const char* typeName(int type)
{
    switch (type) {
    case XJSON_TYPE_BOOL:
        return "Bool";
    case XJSON_TYPE_NUMBER:
        return "Double";
    default:
        return "String";
    }
}

// One key of an object: false (logged) when it is required and missing, or
// present with another type (type: an XJSON_TYPE_ number). A null value
// counts as missing (out null).
bool readKey(const char* op, const boost::json::object& o, const char* key, int type, bool required,
    const boost::json::value*& out)
{
    out = o.if_contains(key);
    if (!out || out->is_null()) {
        out = nullptr;
        if (required)
            xjsonLogNotDefined(XjsonWhere { XLOG_MOD_APPC, op, __LINE__, __FILE__ }, key);
        return !required;
    }
    if (xjsonTypeNumber(out) != type) {
        xjsonLogInvalidType(
            XjsonWhere { XLOG_MOD_APPC, op, __LINE__, __FILE__ }, key, xjsonTypeNumber(out), typeName(type));
        return false;
    }
    return true;
}

// A string value whole, zero characters included; empty for none.
std::string str(const boost::json::value* v) { return v ? std::string(v->get_string()) : std::string(); }

// Moves the guest's icon (a plain name of a regular file of the shared
// folder) to target, replacing whatever is there; across volumes by a copy.
// false (logged) when nothing usable arrived.
bool moveGuestIcon(const std::string& iconFileName, const fs::path& target)
{
    if (!utlIsPlainFileName(iconFileName)) {
        XLOGE(XLOG_MOD_APPC, "Error during addPackage {}: refusing the icon name {}", target.string(),
            xlogEscape(iconFileName));
        return false;
    }
    const fs::path source = fs::path(utlGetSharedFolderDir()) / iconFileName;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(source, ec);
    if (ec || !fs::is_regular_file(st)) {
        if (!ec && fs::exists(st)) // a link, a folder, a device: left where it is
            XLOGE(XLOG_MOD_APPC, "Error during addPackage {}: {} is no regular file", target.string(),
                source.string());
        else
            XLOGW(XLOG_MOD_APPC, "Error during addPackage {}, Error code {}", target.string(),
                codeText(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
        return false;
    }
    // Also across file systems: nothing at the target is written through.
    if (const int err = xfileMoveAcross(source.string(), target.string()); err != 0)
        ec = std::error_code(err, std::generic_category());
    if (ec) {
        XLOGW(XLOG_MOD_APPC, "Error during addPackage {}, Error code {}", target.string(), codeText(ec));
        return false;
    }
    // The guest may have swapped the file for a link meanwhile.
    if (!fs::is_regular_file(fs::symlink_status(target, ec))) {
        XLOGE(XLOG_MOD_APPC, "Error during addPackage {}: the icon became no regular file", target.string());
        fs::remove(target, ec);
        return false;
    }
    return true;
}

} // namespace

AppcInstance::AppcInstance(const std::string& instanceName)
    : mInstance(instanceName)
    , mFolder(utlDataDir() / "Engine" / instanceName / "AppCache")
{
    mFileMutex.init(utlGlobalObjectName("appc_" + instanceName));
    const fs::path file = mFolder / kFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        XLOGW(XLOG_MOD_APPC, "File {} not present, Error code {}", file.string(), codeText(ec));
        return;
    }
    std::lock_guard fileLock(mFileMutex);
    std::string text;
    std::string error;
    if (readRegularFile(file, text, error) != ReadResult::Ok) {
        XLOGE(XLOG_MOD_APPC, "Could not open {}, error: {}, moving the file aside", file.string(), error);
        moveAside(file);
        return;
    }
    boost::system::error_code parseError;
    const boost::json::value doc = xjsonParse(text, parseError);
    if (parseError || !doc.is_array()) {
        XLOGE(XLOG_MOD_APPC, "Could not create JsonDocument from {} moving the file aside", file.string());
        moveAside(file);
        return;
    }
    if (readFromJsonObj(doc.get_array(), false) != 0) {
        XLOGE(XLOG_MOD_APPC, "Error in reading json object");
        moveAside(file);
    }
}

int AppcInstance::readFromJsonObj(const boost::json::array& apps, bool keepEarlier)
{
    std::lock_guard lock(mMutex);
    // Built aside: the cache changes only when the whole array is good.
    std::map<std::string, AppcAppInfo> next;
    const std::string yesterday = today(-1);
    for (size_t i = 0; i < apps.size(); ++i) {
        if (!apps[i].is_object()) {
            XLOGE(XLOG_MOD_APPC, "{}: element {} is no object", kLoad, i);
            return -1;
        }
        const boost::json::object& o = apps[i].get_object();
        const boost::json::value *package, *activity, *label, *code, *name, *home, *date, *orientation, *full,
            *category;
        const bool ok = readKey(kLoad, o, "package", XJSON_TYPE_STRING, true, package)
            && readKey(kLoad, o, "activity", XJSON_TYPE_STRING, true, activity)
            && readKey(kLoad, o, "appLabel", XJSON_TYPE_STRING, true, label)
            && readKey(kLoad, o, "versionCode", XJSON_TYPE_NUMBER, true, code)
            && readKey(kLoad, o, "versionName", XJSON_TYPE_STRING, true, name)
            && readKey(kLoad, o, "isHomeApp", XJSON_TYPE_BOOL, false, home)
            && readKey(kLoad, o, "installDate", XJSON_TYPE_STRING, false, date)
            && readKey(kLoad, o, "orientation", XJSON_TYPE_STRING, false, orientation)
            && readKey(kLoad, o, "isFullScreen", XJSON_TYPE_BOOL, false, full)
            && readKey(kLoad, o, "category", XJSON_TYPE_STRING, false, category);
        if (!ok)
            return -1;
        const double number = code->to_number<double>();
        const double rounded = std::round(number); // halves away from zero
        if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
            XLOGE(XLOG_MOD_APPC, "{}: {}: json value {}: {} is beyond 32 bits", kLoad, __LINE__,
                "versionCode", number);
            return -1;
        }
        AppcAppInfo app;
        app.package = str(package);
        // The package names the icon file.
        if (!utlIsValidPackageName(app.package)) {
            XLOGW(
                XLOG_MOD_APPC, "{}: dropping the app of the package name {}", kLoad, xlogEscape(app.package));
            continue;
        }
        if (next.count(app.package))
            continue; // an earlier element of the package wins
        app.activity = str(activity);
        app.appLabel = str(label);
        app.versionCode = static_cast<int32_t>(rounded);
        app.versionName = str(name);
        app.isHomeApp = home && home->get_bool();
        const auto before = keepEarlier ? mApps.find(app.package) : mApps.end();
        const AppcAppInfo* prev = before != mApps.end() ? &before->second : nullptr;
        app.installDate = date ? str(date) : prev ? prev->installDate : yesterday;
        app.orientation = orientation ? str(orientation) : prev ? prev->orientation : "";
        app.isFullScreen = full ? full->get_bool() : prev && prev->isFullScreen;
        app.category = category ? str(category) : prev ? prev->category : "";
        app.iconFileName = app.package + ".png";
        app.iconPath = mFolder / app.iconFileName;
        next.emplace(app.package, std::move(app));
    }
    mApps = std::move(next);
    return 0;
}

int AppcInstance::saveToFile()
{
    std::lock_guard fileLock(mFileMutex);
    std::lock_guard lock(mMutex);
    // Written by Qt's indented writer: the product's stored AppCache.json
    // files have its layout (keys sorted, four blanks a level).
    QJsonArray array;
    for (const auto& [package, app] : mApps) {
        QJsonObject o;
        o.insert("package", QString::fromStdString(package));
        o.insert("activity", QString::fromStdString(app.activity));
        o.insert("appLabel", QString::fromStdString(app.appLabel));
        o.insert("versionCode", app.versionCode);
        o.insert("versionName", QString::fromStdString(app.versionName));
        o.insert("iconFileName", QString::fromStdString(app.iconPath.filename().string()));
        o.insert("isHomeApp", app.isHomeApp);
        o.insert("installDate", QString::fromStdString(app.installDate));
        o.insert("orientation", QString::fromStdString(app.orientation));
        o.insert("isFullScreen", app.isFullScreen);
        o.insert("category", QString::fromStdString(app.category));
        array.append(o);
    }
    std::error_code ec;
    fs::create_directories(mFolder, ec);
    if (ec) {
        XLOGE(XLOG_MOD_APPC, "Failed to create dir {}, err: {}", mFolder.string(), codeText(ec));
        return -1;
    }
    const fs::path file = mFolder / kFileName;
    // The text goes to a temporary file that replaces the file only once
    // all of it is written: a writer that dies leaves the earlier file.
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    XfileAtomic out;
    if (out.open(file.string(), options) != 0) {
        XLOGE(XLOG_MOD_APPC, "Cannot open AppCache file {} for writing", file.string());
        return -1;
    }
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (out.write(std::string_view(text.constData(), static_cast<size_t>(text.size()))) != 0) {
        XLOGE(XLOG_MOD_APPC, "Error in writing to AppCache file {} failed", file.string());
        return -1;
    }
    if (gSaveHook)
        gSaveHook();
    if (out.commit() != 0) {
        XLOGE(XLOG_MOD_APPC, "Error in writing to AppCache file {} failed", file.string());
        return -1;
    }
    return 0;
}

int AppcInstance::syncInstalledApps(const std::string& json)
{
    boost::json::object object = parseObject(json);
    const boost::json::value* filename = nullptr;
    if (!readKey(kSync, object, "filename", XJSON_TYPE_STRING, true, filename))
        return -1;
    const std::string name = str(filename);
    if (!name.empty()) {
        // The guest names the file; it never reaches outside the shared folder.
        if (!utlIsPlainFileName(name)) {
            XLOGE(XLOG_MOD_APPC, "{}: refusing the file name {}", kSync, xlogEscape(name));
            return -1;
        }
        const fs::path path = fs::path(utlGetSharedFolderDir()) / name;
        std::string text;
        std::string error;
        switch (readRegularFile(path, text, error)) {
        case ReadResult::Ok:
            break;
        case ReadResult::Missing:
            XLOGW(XLOG_MOD_APPC, "File {} not present, Error code {}", path.string(), error);
            return -1;
        case ReadResult::Refused:
            XLOGE(XLOG_MOD_APPC, "{}: refusing {}: {}", kSync, path.string(), error);
            return -1;
        case ReadResult::Failed:
            XLOGE(XLOG_MOD_APPC, "Could not open {}, error: {}, deleting the file", path.string(), error);
            removeFile(path);
            return -1;
        }
        removeFile(path);
        object = parseObject(text);
    }
    const boost::json::value* apps = object.if_contains("apps");
    if (!apps || !apps->is_array()) {
        XLOGE(XLOG_MOD_APPC, "{}: Error in reading appList as json array", kSync);
        return -1;
    }
    if (readFromJsonObj(apps->get_array(), true) != 0) {
        XLOGE(XLOG_MOD_APPC, "{}: Error in reading json object", kSync);
        return -1;
    }
    XLOGI(XLOG_MOD_APPC, "{}: {} apps", kSync, apps->get_array().size());
    return saveToFile();
}

int AppcInstance::getAppInfo(const std::string& package, AppcAppInfo& out) const
{
    std::lock_guard lock(mMutex);
    const auto it = mApps.find(package);
    if (it == mApps.end())
        return -1;
    out = it->second;
    return 0;
}

std::map<std::string, AppcAppInfo> AppcInstance::allAppInfo() const
{
    std::lock_guard lock(mMutex);
    return mApps;
}

int AppcInstance::addPackage(const std::string& package, const std::string& activity,
    const std::string& label, int32_t versionCode, const std::string& versionName,
    const std::string& iconFileName, bool isHomeApp, bool isUpdate)
{
    // The package names the icon file.
    if (!utlIsValidPackageName(package)) {
        XLOGE(XLOG_MOD_APPC, "{}: refusing the package name {}", "AppcInstance::addPackage",
            xlogEscape(package));
        return -1;
    }
    std::lock_guard fileLock(mFileMutex);
    fs::path icon;
    {
        std::lock_guard lock(mMutex);
        AppcAppInfo app;
        if (auto it = mApps.find(package); isUpdate && it != mApps.end()) {
            app.installDate = it->second.installDate;
            app.orientation = it->second.orientation;
            app.isFullScreen = it->second.isFullScreen;
            app.category = it->second.category;
        } else {
            app.installDate = today(0);
        }
        app.package = package;
        app.activity = activity;
        app.appLabel = label;
        app.versionCode = versionCode;
        app.versionName = versionName;
        app.isHomeApp = isHomeApp;
        app.iconFileName = package + ".png";
        app.iconPath = mFolder / app.iconFileName;
        icon = app.iconPath;
        mApps[package] = std::move(app);
    }
    std::error_code ec;
    fs::create_directories(mFolder, ec);
    moveGuestIcon(iconFileName, icon); // logged; the record stays
    return saveToFile();
}

int AppcInstance::removePackage(const std::string& package)
{
    std::lock_guard fileLock(mFileMutex);
    std::lock_guard lock(mMutex);
    const auto it = mApps.find(package);
    if (it == mApps.end())
        return 0;
    removeFile(it->second.iconPath);
    const fs::path ico = mFolder / (package + ".ico");
    std::error_code ec;
    if (!fs::remove(ico, ec) && ec) {
        XLOGE(XLOG_MOD_APPC, "{}: remove {}: {}", "AppcInstance::removePackage", ico.string(), codeText(ec));
        return -1;
    }
    mApps.erase(it);
    return saveToFile();
}

int AppcInstance::setFields(const std::map<std::string, std::function<void(AppcAppInfo&)>>& changes)
{
    std::lock_guard fileLock(mFileMutex);
    {
        std::lock_guard lock(mMutex);
        for (const auto& [package, set] : changes)
            if (auto it = mApps.find(package); it != mApps.end())
                set(it->second);
    }
    return saveToFile();
}

void appcInit(const std::string& instanceName)
{
    auto cache = std::make_shared<AppcInstance>(instanceName);
    std::shared_ptr<AppcInstance> previous;
    {
        std::lock_guard lock(gHolderMutex);
        previous = std::exchange(gCurrent, std::move(cache));
    }
    // previous goes here, after the new cache is installed.
}

std::shared_ptr<AppcInstance> appcGetInstance()
{
    std::lock_guard lock(gHolderMutex);
    return gCurrent;
}

int appcGetAppInfo(const std::shared_ptr<AppcInstance>& cache, const std::string& package, AppcAppInfo& out)
{
    return cache ? cache->getAppInfo(package, out) : -1;
}

int appcGetAllAppInfo(const std::shared_ptr<AppcInstance>& cache, std::map<std::string, AppcAppInfo>& out)
{
    if (!cache)
        return -1;
    out = cache->allAppInfo();
    return 0;
}

int appcSetAppCategory(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& category)
{
    return cache ? cache->setFields({ { package, [&](AppcAppInfo& app) { app.category = category; } } }) : -1;
}

int appcSetAppOrientation(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& orientation)
{
    return cache ? cache->setFields({ { package, [&](AppcAppInfo& app) { app.orientation = orientation; } } })
                 : -1;
}

int appcSetAppFullScreen(const std::shared_ptr<AppcInstance>& cache, const std::string& package, bool flag)
{
    return appcSetAppsFullScreen(cache, { { package, flag } });
}

int appcSetAppsFullScreen(
    const std::shared_ptr<AppcInstance>& cache, const std::map<std::string, bool>& flags)
{
    if (!cache)
        return -1;
    std::map<std::string, std::function<void(AppcAppInfo&)>> changes;
    for (const auto& [package, flag] : flags)
        changes.emplace(package, [flag = flag](AppcAppInfo& app) { app.isFullScreen = flag; });
    return cache->setFields(changes);
}

int appcCopyInstance(const std::string& baseInstance, const std::string& newInstance)
{
    XmutexNamed mutex;
    mutex.init(utlGlobalObjectName("appc_" + baseInstance));
    const fs::path engine = utlDataDir() / "Engine";
    const fs::path source = engine / baseInstance / "AppCache";
    const fs::path target = engine / newInstance / "AppCache";
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        XLOGE(XLOG_MOD_APPC, "Base instance directory {} doesn't exist", source.string());
        return -1;
    }
    // One level only: the new instance's folder exists, its cache does not.
    if (!fs::create_directory(target, ec) || ec) {
        XLOGE(XLOG_MOD_APPC, "Failed to create directory {} for new instance {}", target.string(),
            xlogEscape(newInstance));
        return -1;
    }
    std::lock_guard lock(mutex);
    if (utlCopyRecursive(source.string(), target.string()) != 0) {
        XLOGE(XLOG_MOD_APPC, "{}: copying {} to {} failed", "appcCopyInstance", source.string(),
            target.string());
        return -1;
    }
    return 0;
}

void appcSetSaveHookForTest(std::function<void()> hook) { gSaveHook = std::move(hook); }
