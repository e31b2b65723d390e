#pragma once
// The installed-app cache: one record per Android app installed in the
// guest (package, launch activity, label, version, icon, install date, and
// the per-app orientation, full-screen and category), kept in memory and in
// "AppCache.json" of the instance's "AppCache" folder (data directory,
// "Engine", instance, "AppCache"). One cache a process (appcInit); the file is
// guarded across processes by the named mutex "appc_" + instance.
//
// This build has the cache's load, save, lookups, the guest's full list
// (syncInstalledApps), its installs and removals and the per-app setters.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "xpl/Xmutex.h"

class QJsonArray;

struct AppcAppInfo {
    std::string package;
    std::string activity; // the launch activity
    std::string appLabel;
    int32_t versionCode = -1; // -1: not set
    std::string versionName;
    std::string iconFileName; // always package + ".png"
    std::string installDate; // "dd.MM.yyyy"
    std::filesystem::path iconPath; // cache folder / iconFileName
    bool isHomeApp = false;
    std::string orientation;
    bool isFullScreen = false;
    std::string category;
};

class AppcInstance {
public:
    // Loads "AppCache.json" of the instance; a file that cannot be read is
    // deleted (logged) and the cache starts empty.
    explicit AppcInstance(const std::string& instanceName);
    AppcInstance(const AppcInstance&) = delete;
    AppcInstance& operator=(const AppcInstance&) = delete;

    // Replaces every record from the guest's list: json is the host call's
    // object, whose "filename" names a file in the shared folder holding
    // {"apps": [...]} (the file is read and deleted), or is empty when "apps"
    // stands in the object itself. Known apps keep their install date,
    // orientation, full-screen and category unless the list gives them.
    // 0, or -1 (logged) for a bad text, file or list; the name must be a
    // plain file name (no folder part).
    int syncInstalledApps(const std::string& json);

    // The load: replaces every record from the array. keepEarlier: an app
    // cached before keeps the optional fields the array leaves out. 0, or -1
    // with the records the load left (none after a bad key).
    int readFromJsonObj(const QJsonArray& apps, bool keepEarlier);
    // Writes "AppCache.json" (creating the folder). 0 or -1.
    int saveToFile();

    // The package's record into out: 0; -1 when not cached (out untouched).
    int getAppInfo(const std::string& package, AppcAppInfo& out) const;
    std::map<std::string, AppcAppInfo> allAppInfo() const;
    // An app the guest installed or updated: its record, replacing one of
    // the package; an update keeps the install date, orientation,
    // full-screen flag and category, a new install is dated today. Saves;
    // 0 or -1 (a name that is no plain file name is refused).
    int addPackage(const std::string& package, const std::string& activity, const std::string& label,
        int32_t versionCode, const std::string& versionName, const std::string& iconFileName, bool isHomeApp,
        bool isUpdate);
    // Drops the package's record and its icon file, and saves; -1 when it
    // was not cached.
    int removePackage(const std::string& package);
    // Changes a cached app's record with set, and saves; -1 when the app is
    // not cached.
    int setField(const std::string& package, const std::function<void(AppcAppInfo&)>& set);
    // Sets the launch-in-full-screen flag of every cached package of the
    // map (others are skipped) and saves the file; 0 or -1.
    int setFullScreen(const std::map<std::string, bool>& flags);

    const std::filesystem::path& cacheFolder() const { return mFolder; }

private:
    std::string mInstance;
    std::filesystem::path mFolder;
    XmutexNamed mFileMutex; // the file and icons, across processes
    mutable std::recursive_mutex mMutex; // the records
    std::map<std::string, AppcAppInfo> mApps;
};

// Builds the cache of the instance and makes it the current one.
void appcInit(const std::string& instanceName);
// The current cache; null before appcInit.
std::shared_ptr<AppcInstance> appcGetInstance();
// The package's record from cache: 0; -1 when not cached or no cache.
int appcGetAppInfo(const std::shared_ptr<AppcInstance>& cache, const std::string& package, AppcAppInfo& out);
// The package's full-screen flag, saved; 0, or -1 without a cache or file.
int appcSetAppFullScreen(const std::shared_ptr<AppcInstance>& cache, const std::string& package, bool flag);
// Every package's of the map, saved once; 0, or -1 without a cache or file.
int appcApplyFullScreenMap(
    const std::shared_ptr<AppcInstance>& cache, const std::map<std::string, bool>& flags);
// The package's category and custom orientation, saved; 0, or -1 without a
// cache or when the app is not cached.
int appcSetAppCategory(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& category);
int appcSetAppOrientation(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& orientation);
