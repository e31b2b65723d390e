#include "appc/Appc.h"

#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kSync[] = "AppcInstance::syncInstalledApps";
constexpr char kLoad[] = "AppcInstance::readFromJsonObj";
// The largest list file read: far above any real guest's list, and a guest
// that writes more cannot make the player read it.
constexpr std::uintmax_t kMaxListBytes = 16u << 20;

std::mutex gHolderMutex;
std::shared_ptr<AppcInstance> gCurrent;

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

void removeFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::remove(path, ec) || ec)
        XLOGW(XLOG_MOD_APPC, "File {} not removed, Error code {}", path.string(), ec.value());
}

const char* typeName(QJsonValue::Type type)
{
    switch (type) {
    case QJsonValue::Bool:
        return "Bool";
    case QJsonValue::Double:
        return "Double";
    default:
        return "String";
    }
}

// One key of an app object: false (logged) when it is required and missing,
// or present with another type. A null value counts as missing.
bool readKey(const QJsonObject& o, const char* key, QJsonValue::Type type, bool required, QJsonValue& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        if (required)
            XLOGE(XLOG_MOD_APPC, "{}: {}: json value {}: Not defined", kLoad, __LINE__, key);
        out = QJsonValue();
        return !required;
    }
    if (v.type() != type) {
        XLOGE(XLOG_MOD_APPC, "{}: {}: json value {}: Invalid type {} expected {}", kLoad, __LINE__, key,
            static_cast<int>(v.type()), typeName(type));
        return false;
    }
    out = v;
    return true;
}

std::string str(const QJsonValue& v) { return v.toString().toStdString(); }

} // namespace

AppcInstance::AppcInstance(const std::string& instanceName)
    : mInstance(instanceName)
    , mFolder(utlDataDir() / "Engine" / instanceName / "AppCache")
{
    mFileMutex.init(utlGlobalObjectName("appc_" + instanceName));
    const fs::path file = mFolder / "AppCache.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        XLOGW(XLOG_MOD_APPC, "File {} not present, Error code {}", file.string(), ec.value());
        return;
    }
    std::lock_guard fileLock(mFileMutex);
    QFile f(qpath(file));
    if (!f.open(QIODevice::ReadOnly)) {
        XLOGE(XLOG_MOD_APPC, "Could not open {}, error: {}, deleting the file", file.string(),
            f.errorString().toStdString());
        removeFile(file);
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    f.close();
    if (!doc.isArray()) {
        XLOGE(XLOG_MOD_APPC, "Could not create JsonDocument from {} deleting the files", file.string());
        removeFile(file);
        return;
    }
    if (readFromJsonObj(doc.array(), false) != 0) {
        XLOGE(XLOG_MOD_APPC, "Error in reading json object");
        removeFile(file);
    }
}

int AppcInstance::readFromJsonObj(const QJsonArray& apps, bool keepEarlier)
{
    std::lock_guard lock(mMutex);
    const std::map<std::string, AppcAppInfo> earlier = std::move(mApps);
    mApps.clear();
    const std::string yesterday
        = QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy")).toStdString();
    for (const QJsonValue& element : apps) {
        if (!element.isObject())
            return -1; // the records made so far stay
        const QJsonObject o = element.toObject();
        QJsonValue package, activity, label, code, name, home, date, orientation, full, category;
        const bool ok = readKey(o, "package", QJsonValue::String, true, package)
            && readKey(o, "activity", QJsonValue::String, true, activity)
            && readKey(o, "appLabel", QJsonValue::String, true, label)
            && readKey(o, "versionCode", QJsonValue::Double, true, code)
            && readKey(o, "versionName", QJsonValue::String, true, name)
            && readKey(o, "isHomeApp", QJsonValue::Bool, false, home)
            && readKey(o, "installDate", QJsonValue::String, false, date)
            && readKey(o, "orientation", QJsonValue::String, false, orientation)
            && readKey(o, "isFullScreen", QJsonValue::Bool, false, full)
            && readKey(o, "category", QJsonValue::String, false, category);
        if (!ok) {
            mApps.clear();
            return -1;
        }
        AppcAppInfo app;
        app.package = str(package);
        app.activity = str(activity);
        app.appLabel = str(label);
        const double rounded = std::round(code.toDouble()); // halves away from zero
        app.versionCode = rounded >= INT32_MIN && rounded <= INT32_MAX ? static_cast<int32_t>(rounded) : -1;
        app.versionName = str(name);
        app.isHomeApp = home.toBool(false);
        auto before = keepEarlier ? earlier.find(app.package) : earlier.end();
        const AppcAppInfo* prev = before != earlier.end() ? &before->second : nullptr;
        app.installDate = date.isString() ? str(date) : prev ? prev->installDate : yesterday;
        app.orientation = orientation.isString() ? str(orientation) : prev ? prev->orientation : "";
        app.isFullScreen = full.isBool() ? full.toBool() : prev && prev->isFullScreen;
        app.category = category.isString() ? str(category) : prev ? prev->category : "";
        app.iconFileName = app.package + ".png";
        app.iconPath = mFolder / app.iconFileName;
        mApps.emplace(app.package, std::move(app)); // an earlier element of the package wins
    }
    return 0;
}

int AppcInstance::saveToFile()
{
    std::lock_guard fileLock(mFileMutex);
    std::lock_guard lock(mMutex);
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
        XLOGE(XLOG_MOD_APPC, "Failed to create dir {}, err: {}", mFolder.string(), ec.value());
        return -1;
    }
    const fs::path file = mFolder / "AppCache.json";
    QSaveFile out(qpath(file));
    if (!out.open(QIODevice::WriteOnly)) {
        XLOGE(XLOG_MOD_APPC, "Cannot open AppCache file {} for writing", file.string());
        return -1;
    }
    out.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    if (!out.commit()) {
        XLOGE(XLOG_MOD_APPC, "Error in writing to AppCache file {} failed", file.string());
        return -1;
    }
    return 0;
}

int AppcInstance::syncInstalledApps(const std::string& json)
{
    QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    const QJsonValue filename = object.value(QLatin1String("filename"));
    if (filename.isUndefined() || filename.isNull()) {
        XLOGE(XLOG_MOD_APPC, "{}: {}: json value {}: Not defined", kSync, __LINE__, "filename");
        return -1;
    }
    if (!filename.isString()) {
        XLOGE(XLOG_MOD_APPC, "{}: {}: json value {}: Invalid type {} expected {}", kSync, __LINE__,
            "filename", static_cast<int>(filename.type()), "String");
        return -1;
    }
    const std::string name = filename.toString().toStdString();
    if (!name.empty()) {
        // The guest names the file; it never reaches outside the shared folder.
        if (!utlIsPlainFileName(name)) {
            XLOGE(XLOG_MOD_APPC, "{}: refusing the file name {}", kSync, xlogEscape(name));
            return -1;
        }
        const fs::path path = fs::path(utlGetSharedFolderDir()) / name;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            XLOGW(XLOG_MOD_APPC, "File {} not present, Error code {}", path.string(), ec.value());
            return -1;
        }
        if (const std::uintmax_t size = fs::file_size(path, ec); ec || size > kMaxListBytes) {
            XLOGE(XLOG_MOD_APPC, "{}: {} is too large ({} bytes), deleting the file", kSync, path.string(),
                size);
            removeFile(path);
            return -1;
        }
        QFile f(qpath(path));
        if (!f.open(QIODevice::ReadOnly)) {
            XLOGE(XLOG_MOD_APPC, "Could not open {}, error: {}, deleting the file", path.string(),
                f.errorString().toStdString());
            removeFile(path);
            return -1;
        }
        const QByteArray text = f.readAll();
        f.close();
        removeFile(path);
        object = QJsonDocument::fromJson(text).object();
    }
    const QJsonValue apps = object.value(QLatin1String("apps"));
    if (!apps.isArray()) {
        XLOGE(XLOG_MOD_APPC, "{}: Error in reading appList as json array", kSync);
        return -1;
    }
    std::lock_guard fileLock(mFileMutex);
    if (readFromJsonObj(apps.toArray(), true) != 0) {
        XLOGE(XLOG_MOD_APPC, "{}: Error in reading json object", kSync);
        return -1;
    }
    XLOGI(XLOG_MOD_APPC, "{}: {} apps", kSync, apps.toArray().size());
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

int AppcInstance::setFullScreen(const std::map<std::string, bool>& flags)
{
    {
        std::lock_guard lock(mMutex);
        for (const auto& [package, flag] : flags)
            if (auto it = mApps.find(package); it != mApps.end())
                it->second.isFullScreen = flag;
    }
    return saveToFile();
}

int appcSetAppFullScreen(const std::shared_ptr<AppcInstance>& cache, const std::string& package, bool flag)
{
    return appcApplyFullScreenMap(cache, { { package, flag } });
}

int appcApplyFullScreenMap(
    const std::shared_ptr<AppcInstance>& cache, const std::map<std::string, bool>& flags)
{
    return cache ? cache->setFullScreen(flags) : -1;
}

std::map<std::string, AppcAppInfo> AppcInstance::allAppInfo() const
{
    std::lock_guard lock(mMutex);
    return mApps;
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

int AppcInstance::addPackage(const std::string& package, const std::string& activity,
    const std::string& label, int32_t versionCode, const std::string& versionName,
    const std::string& iconFileName, bool isHomeApp, bool isUpdate)
{
    // The package names the icon file.
    if (!utlIsPlainFileName(package + ".png")) {
        XLOGE(XLOG_MOD_APPC, "{}: refusing the package name {}", __func__, xlogEscape(package));
        return -1;
    }
    (void)iconFileName; // the cache names every icon after its package
    {
        std::lock_guard lock(mMutex);
        AppcAppInfo app;
        if (auto it = mApps.find(package); isUpdate && it != mApps.end())
            app = it->second;
        else
            app.installDate = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")).toStdString();
        app.package = package;
        app.activity = activity;
        app.appLabel = label;
        app.versionCode = versionCode;
        app.versionName = versionName;
        app.isHomeApp = isHomeApp;
        app.iconFileName = package + ".png";
        app.iconPath = mFolder / app.iconFileName;
        mApps[package] = std::move(app);
    }
    return saveToFile();
}

int AppcInstance::removePackage(const std::string& package)
{
    fs::path icon;
    {
        std::lock_guard lock(mMutex);
        const auto it = mApps.find(package);
        if (it == mApps.end())
            return -1;
        icon = it->second.iconPath;
        mApps.erase(it);
    }
    {
        std::lock_guard fileLock(mFileMutex);
        std::error_code ec;
        if (fs::exists(icon, ec))
            removeFile(icon);
    }
    return saveToFile();
}

int AppcInstance::setField(const std::string& package, const std::function<void(AppcAppInfo&)>& set)
{
    {
        std::lock_guard lock(mMutex);
        const auto it = mApps.find(package);
        if (it == mApps.end())
            return -1;
        set(it->second);
    }
    return saveToFile();
}

int appcSetAppCategory(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& category)
{
    return cache ? cache->setField(package, [&](AppcAppInfo& app) { app.category = category; }) : -1;
}

int appcSetAppOrientation(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& orientation)
{
    return cache ? cache->setField(package, [&](AppcAppInfo& app) { app.orientation = orientation; }) : -1;
}
