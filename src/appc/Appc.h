#pragma once
// The installed-app cache: one record per Android app installed in the
// guest (package, launch activity, label, version, icon, install date, and
// the per-app orientation, full-screen and category), kept in memory and in
// "AppCache.json" of the instance's "AppCache" folder (data directory,
// "Engine", instance, "AppCache") beside one icon per app (package + ".png").
// One cache a process (appcInit). The file and the icons are guarded across
// processes by the named mutex "appc_" + instance, always taken before the
// cache's own recursive mutex, never while holding it.
//
// Names the guest gives stay in their folder: a package names an icon only
// when it is a dotted Android package name, and the guest's files (an icon,
// the full list) are plain names of regular files of the shared folder,
// never followed through a link.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "xpl/Xmutex.h"

#include <boost/json/fwd.hpp>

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
    // Loads "AppCache.json" of the instance. A file that cannot be opened,
    // parsed or loaded is renamed aside ("AppCache.json.bad", logged) and the
    // cache starts empty; the folder is not created here.
    explicit AppcInstance(const std::string& instanceName);
    AppcInstance(const AppcInstance&) = delete;
    AppcInstance& operator=(const AppcInstance&) = delete;

    // Replaces every record from the guest's list: json is the host call's
    // object, whose "filename" names a file of the shared folder holding
    // {"apps": [...]} (read, then deleted whatever it holds), or is empty
    // when "apps" stands in the object itself. Known apps keep their install
    // date, orientation, full-screen flag and category unless the list gives
    // them. Icons are neither moved nor deleted. 0, or -1 (logged, nothing
    // changed or saved) for a bad text, name, file or list.
    int syncInstalledApps(const std::string& json);

    // The load: the array's records replace the cache only when every
    // element is good (an object with the required keys of the right types
    // and a version code within 32 bits); else -1 (logged) and the cache is
    // as before. keepEarlier: an app cached before keeps the optional fields
    // the array leaves out. A second element of a package, and one whose
    // package is no Android package name (logged), are dropped.
    int readFromJsonObj(const boost::json::array& apps, bool keepEarlier);
    // Writes "AppCache.json" whole or not at all (creating the folder). 0 or -1.
    int saveToFile();

    // The package's record into out: 0; -1 when not cached (out untouched).
    int getAppInfo(const std::string& package, AppcAppInfo& out) const;
    std::map<std::string, AppcAppInfo> allAppInfo() const;
    // An app the guest installed or updated: its record, replacing one of
    // the package; an update of a cached app keeps the install date,
    // orientation, full-screen flag and category, anything else is dated
    // today. The guest's icon (iconFileName in the shared folder) moves to
    // the package's icon; a missing or refused icon is logged and the record
    // still stored. -1 (nothing stored) for a package that is no Android
    // package name; else the save's result.
    int addPackage(const std::string& package, const std::string& activity, const std::string& label,
        int32_t versionCode, const std::string& versionName, const std::string& iconFileName, bool isHomeApp,
        bool isUpdate);
    // Drops the package's record and its ".png" and ".ico" icons, and saves.
    // 0 without saving when it was not cached; -1 (the record stays) when
    // the ".ico" is there and cannot be deleted.
    int removePackage(const std::string& package);
    // Changes each listed package that is cached with set, skips the others,
    // and saves in every case; the save's result.
    int setFields(const std::map<std::string, std::function<void(AppcAppInfo&)>>& changes);

    const std::filesystem::path& cacheFolder() const { return mFolder; }

private:
    std::string mInstance;
    std::filesystem::path mFolder;
    XmutexNamed mFileMutex; // the file and icons, across processes; first
    mutable std::recursive_mutex mMutex; // the records; second
    std::map<std::string, AppcAppInfo> mApps;
};

// Builds the cache of the instance and makes it the current one; the
// earlier one goes after the new one is in place.
void appcInit(const std::string& instanceName);
// The current cache; null before appcInit.
std::shared_ptr<AppcInstance> appcGetInstance();
// The package's record from cache: 0; -1 when not cached or no cache.
int appcGetAppInfo(const std::shared_ptr<AppcInstance>& cache, const std::string& package, AppcAppInfo& out);
// A copy of every record (package order) into out: 0; -1 without a cache.
int appcGetAllAppInfo(const std::shared_ptr<AppcInstance>& cache, std::map<std::string, AppcAppInfo>& out);
// The per-app setters: the field of a cached package (others are skipped),
// then one save in every case; the save's result, -1 without a cache.
int appcSetAppCategory(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& category);
int appcSetAppOrientation(
    const std::shared_ptr<AppcInstance>& cache, const std::string& package, const std::string& orientation);
int appcSetAppFullScreen(const std::shared_ptr<AppcInstance>& cache, const std::string& package, bool flag);
int appcSetAppsFullScreen(
    const std::shared_ptr<AppcInstance>& cache, const std::map<std::string, bool>& flags);

// Copies the base instance's "AppCache" folder into the new instance's
// folder (which must exist; the "AppCache" folder must not), under the base
// instance's named mutex. 0 when the whole tree was copied, else -1 (logged).
int appcCopyInstance(const std::string& baseInstance, const std::string& newInstance);

// Tests: called inside a save after the new text is written and before it
// replaces the file; null for none.
void appcSetSaveHookForTest(std::function<void()> hook);
