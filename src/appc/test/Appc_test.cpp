// The installed-app cache as the guest and the player use it: the file it
// writes, the files it loads, the guest's full list, installs and removals
// with their icons, the setters, the copy to a new instance, and the named
// mutex shared with other processes.

#include "appc/Appc.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"

#include <QDate>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    kboTestWriteFile(path, text);
}

std::string dateFromToday(int days)
{
    return QDate::currentDate().addDays(days).toString("dd.MM.yyyy").toStdString();
}

// One app object of a list: the required keys, then extra members.
std::string app(const std::string& package, const std::string& extra = "")
{
    return R"({"package": ")" + package + R"(", "activity": ")" + package + R"(.Main", "appLabel": "L )"
        + package + R"(", "versionCode": 3, "versionName": "3.0")" + (extra.empty() ? "" : ", " + extra)
        + "}";
}

class Appc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child of a test shares its parent's files.
        data = xplTestIsChild() ? kboTestRoot() / "data" : kboTestMakeDir("data");
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
        utlResetDirCachesForTest();
        shared = fs::path(utlGetSharedFolderDir());
        fs::create_directories(shared);
        folder = data / "Engine" / "Pie64" / "AppCache";
        cacheFile = folder / "AppCache.json";
    }
    void TearDown() override { appcSetSaveHookForTest(nullptr); }

    static std::string packages(const AppcInstance& cache)
    {
        std::string out;
        for (const auto& [package, a] : cache.allAppInfo())
            out += (out.empty() ? "" : " ") + package;
        return out;
    }
    // A cache of the instance synced from the list's text (no file).
    std::shared_ptr<AppcInstance> synced(const std::string& apps)
    {
        appcInit("Pie64");
        auto cache = appcGetInstance();
        EXPECT_EQ(cache->syncInstalledApps(R"({"filename": "", "apps": [)" + apps + "]}"), 0);
        return cache;
    }

    fs::path data;
    fs::path shared;
    fs::path folder;
    fs::path cacheFile;
};

TEST_F(Appc, TheFileIsQtsIndentedFormWithSortedKeysInPackageOrder)
{
    auto cache = synced(app("com.zeta.game", R"("installDate": "01.02.2024", "category": "Action")") + ", "
        + app(
            "com.alpha.home", R"("isHomeApp": true, "installDate": "03.04.2025", "iconFileName": "x.png")"));
    ASSERT_EQ(appcSetAppFullScreen(cache, "com.zeta.game", true), 0);
    EXPECT_EQ(kboTestReadFile(cacheFile), R"([
    {
        "activity": "com.alpha.home.Main",
        "appLabel": "L com.alpha.home",
        "category": "",
        "iconFileName": "com.alpha.home.png",
        "installDate": "03.04.2025",
        "isFullScreen": false,
        "isHomeApp": true,
        "orientation": "",
        "package": "com.alpha.home",
        "versionCode": 3,
        "versionName": "3.0"
    },
    {
        "activity": "com.zeta.game.Main",
        "appLabel": "L com.zeta.game",
        "category": "Action",
        "iconFileName": "com.zeta.game.png",
        "installDate": "01.02.2024",
        "isFullScreen": true,
        "isHomeApp": false,
        "orientation": "",
        "package": "com.zeta.game",
        "versionCode": 3,
        "versionName": "3.0"
    }
]
)");
    AppcAppInfo a;
    ASSERT_EQ(appcGetAppInfo(cache, "com.alpha.home", a), 0);
    EXPECT_EQ(a.iconPath, folder / "com.alpha.home.png"); // never the file's own name
}

TEST_F(Appc, LoadAtStart)
{
    const std::string yesterday = dateFromToday(-1);
    const struct {
        const char* what;
        std::string text; // nullopt-like: "-" for no file
        std::string packages; // what the cache holds after the load
        bool movedAside;
    } cases[] = {
        { "missing file", "-", "", false },
        { "object top level", R"({"apps": []})", "", true },
        { "empty file", "", "", true },
        { "not json", "[{", "", true },
        { "bad element first", "[1, " + app("com.a.b") + "]", "", true },
        { "bad element in the middle", "[" + app("com.a.b") + ", 5, " + app("com.c.d") + "]", "", true },
        { "package null", "[" + app("com.a.b") + R"(, {"package": null}])", "", true },
        { "versionCode a string", R"([{"package": "com.a.b", "activity": "", "appLabel": "",
            "versionCode": "3", "versionName": ""}])",
            "", true },
        { "versionCode beyond 32 bits", "[" + app("com.a.b", R"("versionCode": 2147483648)") + "]", "",
            true },
        { "versionCode beyond 64 bits", "[" + app("com.a.b", R"("versionCode": 18446744073709551615)") + "]",
            "", true },
        { "duplicate package", "[" + app("com.a.b") + ", " + app("com.a.b", R"("appLabel": "second")") + "]",
            "com.a.b", false },
        { "no Android package name", "[" + app("../../x") + ", " + app("com.a.b") + "]", "com.a.b", false },
        { "good", "[" + app("com.c.d") + ", " + app("com.a.b") + "]", "com.a.b com.c.d", false },
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        if (c.text != "-")
            write(cacheFile, c.text);
        XplTestLog log;
        AppcInstance cache("Pie64");
        EXPECT_EQ(packages(cache), c.packages) << c.what;
        if (c.text == "-") {
            EXPECT_FALSE(fs::exists(folder)) << c.what; // nothing created
            continue;
        }
        EXPECT_EQ(fs::exists(cacheFile), !c.movedAside) << c.what;
        if (c.movedAside) {
            EXPECT_EQ(kboTestReadFile(folder / "AppCache.json.bad"), c.text) << c.what; // kept, not deleted
        }
    }

    // Values: the first element of a package wins; version codes round
    // halves away from zero; a missing install date is yesterday's.
    write(cacheFile,
        "[" + app("com.a.b", R"("versionCode": 41.5)") + ", " + app("com.a.b", R"("appLabel": "second")")
            + ", "
            + app("com.c.d", R"("versionCode": 41.4, "installDate": "02.03.2020", "isFullScreen": true)")
            + ", " + app("com.e.f", R"("versionCode": -0.5, "installDate": null, "isHomeApp": null)") + ", "
            + app("com.g.h", R"("versionCode": 2.5e2, "isHomeApp": true)") + "]");
    AppcInstance cache("Pie64");
    AppcAppInfo a;
    ASSERT_EQ(cache.getAppInfo("com.a.b", a), 0);
    EXPECT_EQ(a.appLabel, "L com.a.b");
    EXPECT_EQ(a.versionCode, 42);
    EXPECT_EQ(a.installDate, yesterday);
    ASSERT_EQ(cache.getAppInfo("com.c.d", a), 0);
    EXPECT_EQ(a.versionCode, 41);
    EXPECT_EQ(a.installDate, "02.03.2020");
    EXPECT_TRUE(a.isFullScreen);
    ASSERT_EQ(cache.getAppInfo("com.e.f", a), 0);
    EXPECT_EQ(a.versionCode, -1);
    EXPECT_EQ(a.installDate, yesterday); // null counts as missing
    EXPECT_FALSE(a.isHomeApp);
    ASSERT_EQ(cache.getAppInfo("com.g.h", a), 0);
    EXPECT_EQ(a.versionCode, 250);
    EXPECT_TRUE(a.isHomeApp);

    // A key of another type is logged with its JSON type number.
    const struct {
        std::string element;
        const char* logged;
    } types[] = {
        { app("com.a.b", R"("isHomeApp": 1)"), "json value isHomeApp: Invalid type 2 expected Bool" },
        { app("com.a.b", R"("category": [])"), "json value category: Invalid type 4 expected String" },
        { R"({"package": "com.a.b", "activity": "A", "appLabel": "L", "versionCode": "3", "versionName": ""})",
            "json value versionCode: Invalid type 3 expected Double" },
        { R"({"package": "com.a.b", "activity": null, "appLabel": "L", "versionCode": 3, "versionName": ""})",
            "json value activity: Not defined" },
    };
    for (const auto& t : types) {
        write(cacheFile, "[" + t.element + "]");
        XplTestLog log;
        AppcInstance bad("Pie64");
        EXPECT_EQ(packages(bad), "") << t.element;
        EXPECT_TRUE(log.contains("AppcInstance::readFromJsonObj: ") && log.contains(t.logged)) << t.element;
    }
}

TEST_F(Appc, GuestSyncFromTheMessageAndFromASharedFile)
{
    auto cache = synced(app("com.a.b", R"("installDate": "05.06.2021")") + ", " + app("com.c.d"));
    EXPECT_EQ(packages(*cache), "com.a.b com.c.d");
    ASSERT_EQ(appcSetAppCategory(cache, "com.a.b", "Puzzle"), 0);
    AppcAppInfo a;

    // From a file of the shared folder: read, then deleted. A known app
    // keeps what the list leaves out; an app missing from it is gone, and
    // its icon stays.
    write(folder / "com.c.d.png", "png");
    write(shared / "apps.json",
        R"({"apps": [)" + app("com.a.b", R"("versionCode": 7)") + ", " + app("com.e.f") + "]}");
    ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "apps.json"})"), 0);
    EXPECT_FALSE(fs::exists(shared / "apps.json"));
    EXPECT_EQ(packages(*cache), "com.a.b com.e.f");
    EXPECT_TRUE(fs::exists(folder / "com.c.d.png"));
    ASSERT_EQ(appcGetAppInfo(cache, "com.a.b", a), 0);
    EXPECT_EQ(a.versionCode, 7);
    EXPECT_EQ(a.category, "Puzzle");
    EXPECT_EQ(a.installDate, "05.06.2021");
    AppcInstance reread("Pie64");
    EXPECT_EQ(packages(reread), "com.a.b com.e.f");

    // A list file that fails to load is deleted all the same.
    write(shared / "apps.json", R"({"apps": [1]})");
    EXPECT_EQ(cache->syncInstalledApps(R"({"filename": "apps.json"})"), -1);
    EXPECT_FALSE(fs::exists(shared / "apps.json"));
}

// The cache file, the guest's list and the list file it names are each read
// whole when they start with a UTF-8 byte-order mark, as without one.
TEST_F(Appc, EveryListIsReadWithOrWithoutALeadingByteOrderMark)
{
    const std::string list = "[" + app("com.a.b") + ", " + app("com.c.d") + "]";
    const struct {
        const char* reader;
        std::function<std::string(const std::string& mark)> read; // the packages cached afterwards
    } readers[] = {
        { "the cache file",
            [&](const std::string& mark) {
                write(cacheFile, mark + list);
                return packages(AppcInstance("Pie64"));
            } },
        { "the guest's list",
            [&](const std::string& mark) {
                AppcInstance cache("Pie64");
                cache.syncInstalledApps(mark + R"({"filename": "", "apps": )" + list + "}");
                return packages(cache);
            } },
        { "the list file",
            [&](const std::string& mark) {
                write(shared / "apps.json", mark + R"({"apps": )" + list + "}");
                AppcInstance cache("Pie64");
                cache.syncInstalledApps(R"({"filename": "apps.json"})");
                return packages(cache);
            } },
    };
    for (const auto& r : readers) {
        for (const std::string mark : { "", "\xEF\xBB\xBF" }) {
            fs::remove_all(folder);
            EXPECT_EQ(r.read(mark), "com.a.b com.c.d") << r.reader << ", mark " << mark.size();
            EXPECT_FALSE(fs::exists(folder / "AppCache.json.bad")) << r.reader << ", mark " << mark.size();
        }
    }
}

TEST_F(Appc, BadListsAndNamesChangeNeitherCacheNorFileAndReachNothingOutside)
{
    auto cache = synced(app("com.a.b") + ", " + app("com.c.d"));
    const std::string before = kboTestReadFile(cacheFile);
    const fs::path outside = data / "secret.json";
    write(outside, R"({"apps": []})");
    fs::create_symlink(outside, shared / "link.json");
    fs::create_directories(shared / "dir.json");

    const struct {
        const char* what;
        std::string json;
        std::string file; // written to the shared folder's "l.json" first, when set
    } cases[] = {
        { "not json", "{", "" },
        { "no filename", R"({"apps": []})", "" },
        { "filename not a string", R"({"filename": 3})", "" },
        { "missing file", R"({"filename": "none.json"})", "" },
        { "folder part", R"({"filename": "../../secret.json"})", "" },
        { "absolute path", "{\"filename\": \"" + outside.string() + "\"}", "" },
        { "dot dot", R"({"filename": ".."})", "" },
        { "dot", R"({"filename": "."})", "" },
        { "NUL", R"({"filename": "l.json\u0000x"})", "" },
        { "a link out of the folder", R"({"filename": "link.json"})", "" },
        { "a folder", R"({"filename": "dir.json"})", "" },
        { "apps not an array", R"({"filename": "l.json"})", R"({"apps": {}})" },
        { "file not json", R"({"filename": "l.json"})", "garbage" },
        { "bad element in the middle", R"({"filename": "l.json"})",
            R"({"apps": [)" + app("com.x.y") + ", 1]}" },
        { "required key missing", R"({"filename": "l.json"})", R"({"apps": [{"package": "com.x.y"}]})" },
        { "key of another type", R"({"filename": "l.json"})",
            R"({"apps": [)" + app("com.x.y", R"("isHomeApp": 1)") + "]}" },
    };
    for (const auto& c : cases) {
        if (!c.file.empty())
            write(shared / "l.json", c.file);
        XplTestLog log;
        EXPECT_EQ(cache->syncInstalledApps(c.json), -1) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what;
        EXPECT_EQ(packages(*cache), "com.a.b com.c.d") << c.what; // never emptied
        EXPECT_EQ(kboTestReadFile(cacheFile), before) << c.what; // nothing saved
    }
    EXPECT_EQ(kboTestReadFile(outside), R"({"apps": []})"); // neither read nor deleted
    EXPECT_TRUE(fs::is_symlink(shared / "link.json"));

    // A later save still writes the whole list.
    ASSERT_EQ(appcSetAppOrientation(cache, "com.c.d", "landscape"), 0);
    EXPECT_EQ(boost::json::parse(kboTestReadFile(cacheFile)).as_array().size(), 2u);
}

// The cache folder on another file system than the shared folder: the icon
// is copied in, and a link at its name is replaced, never written through.
TEST_F(Appc, AnIconFromAnotherFileSystemNeverWritesThroughALinkAtItsName)
{
    const fs::path other = kboTestOtherFileSystemDir("appcache");
    if (other.empty())
        GTEST_SKIP() << "no second file system here";
    fs::create_directories(folder.parent_path());
    fs::remove_all(folder);
    fs::create_directory_symlink(other, folder);
    auto cache = synced(app("com.a.b"));
    const fs::path user = data / "user.png";
    write(user, "the user's");
    fs::create_symlink(user, other / "com.g.h.png");
    write(shared / "icon.png", "PNG");
    ASSERT_EQ(cache->addPackage("com.g.h", "A", "L", 1, "1", "icon.png", false, false), 0);
    EXPECT_EQ(kboTestReadFile(user), "the user's");
    EXPECT_FALSE(fs::is_symlink(other / "com.g.h.png"));
    EXPECT_EQ(kboTestReadFile(other / "com.g.h.png"), "PNG");
    EXPECT_FALSE(fs::exists(shared / "icon.png"));
}

TEST_F(Appc, InstallsAndRemovalsMoveAndDeleteIconsInTheCacheFolderOnly)
{
    auto cache = synced(app("com.a.b", R"("category": "Arcade", "orientation": "landscape")"));
    ASSERT_EQ(appcSetAppFullScreen(cache, "com.a.b", true), 0);

    // An update keeps the user's and the cloud's fields; the icon moves in.
    write(shared / "icon1.png", "PNG1");
    ASSERT_EQ(cache->addPackage("com.a.b", "New", "Label 2", 9, "9.0", "icon1.png", false, true), 0);
    AppcAppInfo a;
    ASSERT_EQ(appcGetAppInfo(cache, "com.a.b", a), 0);
    EXPECT_EQ(a.appLabel, "Label 2");
    EXPECT_EQ(a.category, "Arcade");
    EXPECT_EQ(a.orientation, "landscape");
    EXPECT_TRUE(a.isFullScreen);
    EXPECT_EQ(a.installDate, dateFromToday(-1));
    EXPECT_EQ(kboTestReadFile(folder / "com.a.b.png"), "PNG1");
    EXPECT_FALSE(fs::exists(shared / "icon1.png"));

    // An "update" of an app the cache does not know is a new install.
    ASSERT_EQ(cache->addPackage("com.c.d", "A", "C", 1, "1", "missing.png", false, true), 0); // icon logged
    ASSERT_EQ(appcGetAppInfo(cache, "com.c.d", a), 0);
    EXPECT_EQ(a.installDate, dateFromToday(0));
    EXPECT_EQ(a.category, "");

    // Refused names: the package names the icon, the icon name names a
    // file of the shared folder, never a link.
    const fs::path outside = data / "secret.png";
    write(outside, "SECRET");
    fs::create_symlink(outside, shared / "link.png");
    for (const std::string& package :
        std::vector<std::string> { "../evil", "com.a.b/../../x", "", "com..b", "com.a.b\n" }) {
        XplTestLog log;
        EXPECT_EQ(cache->addPackage(package, "A", "L", 1, "1", "icon.png", false, false), -1) << package;
        EXPECT_EQ(appcGetAppInfo(cache, package, a), -1) << package;
    }
    for (const std::string& icon : std::vector<std::string> {
             "", ".", "..", "../secret.png", "link.png", outside.string(), std::string("a\0b", 3) }) {
        XplTestLog log;
        EXPECT_EQ(cache->addPackage("com.e.f", "A", "L", 1, "1", icon, false, false), 0) << icon; // stored
        EXPECT_FALSE(log.lines().empty()) << icon;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "com.e.f.png"))) << icon;
    }
    EXPECT_EQ(kboTestReadFile(outside), "SECRET");
    EXPECT_TRUE(fs::is_symlink(shared / "link.png"));
    EXPECT_FALSE(fs::exists(data / "Engine" / "Pie64" / "evil.png"));

    // Removal: both icons and the record; an unknown package changes and
    // writes nothing.
    write(folder / "com.a.b.ico", "ICO");
    ASSERT_EQ(cache->removePackage("com.a.b"), 0);
    EXPECT_FALSE(fs::exists(folder / "com.a.b.png"));
    EXPECT_FALSE(fs::exists(folder / "com.a.b.ico"));
    EXPECT_EQ(appcGetAppInfo(cache, "com.a.b", a), -1);
    fs::remove(cacheFile);
    EXPECT_EQ(cache->removePackage("com.none.x"), 0);
    EXPECT_FALSE(fs::exists(cacheFile));

    // A setter of a package that is not cached skips it and still saves.
    EXPECT_EQ(appcSetAppCategory(cache, "com.none.x", "X"), 0);
    EXPECT_EQ(packages(AppcInstance("Pie64")), "com.c.d com.e.f");

    // No cache: -1 everywhere.
    std::map<std::string, AppcAppInfo> all;
    EXPECT_EQ(appcGetAllAppInfo(nullptr, all), -1);
    EXPECT_EQ(appcSetAppsFullScreen(nullptr, { { "com.c.d", true } }), -1);
    ASSERT_EQ(appcGetAllAppInfo(cache, all), 0);
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(Appc, CopyToANewInstanceReportsTheCopy)
{
    synced(app("com.a.b"));
    write(folder / "com.a.b.png", "PNG");
    const fs::path target = data / "Engine" / "Pie64_1" / "AppCache";

    EXPECT_EQ(appcCopyInstance("Pie64", "Pie64_1"), -1); // the new instance's folder is missing
    fs::create_directories(target.parent_path());
    ASSERT_EQ(appcCopyInstance("Pie64", "Pie64_1"), 0);
    EXPECT_EQ(kboTestReadFile(target / "AppCache.json"), kboTestReadFile(cacheFile));
    EXPECT_EQ(kboTestReadFile(target / "com.a.b.png"), "PNG");
    EXPECT_EQ(appcCopyInstance("Pie64", "Pie64_1"), -1); // the target exists already
    EXPECT_EQ(appcCopyInstance("Nougat32", "Pie64_2"), -1); // no base
}

// Another process holding the instance's named mutex makes a save wait; a
// writer that dies in the middle of its save leaves the earlier file whole
// and frees the mutex.
TEST_F(Appc, TheNamedMutexOrdersProcessesAndAKilledWriterLeavesTheFileWhole)
{
    if (xplTestIsChild()) {
        const std::string part = xprocGetEnv("APPC_CHILD");
        if (part == "hold") {
            XmutexNamed mutex;
            ASSERT_EQ(mutex.init(utlGlobalObjectName("appc_Pie64")), 0);
            std::lock_guard lock(mutex);
            xplTestRaise("held");
            ASSERT_TRUE(xplTestAwait("release"));
        } else {
            AppcInstance cache("Pie64");
            appcSetSaveHookForTest([] {
                xplTestRaise("writing");
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1)); // until killed
            });
            cache.addPackage("com.new.app", "A", "New", 1, "1", "", false, false);
        }
        return;
    }
    auto cache = synced(app("com.a.b"));
    const std::string before = kboTestReadFile(cacheFile);

    XprocHandle holder {};
    ASSERT_EQ(xplTestStartChild(&holder, { { "APPC_CHILD", "hold" } }), 0);
    ASSERT_TRUE(xplTestAwait("held"));
    std::atomic<bool> saved { false };
    std::thread saver([&] {
        EXPECT_EQ(appcSetAppCategory(cache, "com.a.b", "Board"), 0);
        saved = true;
    });
    // While the other process holds the mutex the file stays as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(saved);
    EXPECT_EQ(kboTestReadFile(cacheFile), before);
    xplTestRaise("release");
    saver.join();
    EXPECT_EQ(xplTestFinish(&holder), 0);
    EXPECT_NE(kboTestReadFile(cacheFile).find("Board"), std::string::npos);

    const std::string earlier = kboTestReadFile(cacheFile);
    XprocHandle writer {};
    ASSERT_EQ(xplTestStartChild(&writer, { { "APPC_CHILD", "write" } }), 0);
    ASSERT_TRUE(xplTestAwait("writing"));
    xprocKill(&writer, 9);
    xprocWait(&writer, nullptr);
    EXPECT_EQ(kboTestReadFile(cacheFile), earlier);
    AppcInstance reread("Pie64");
    EXPECT_EQ(packages(reread), "com.a.b");
    EXPECT_EQ(appcSetAppCategory(cache, "com.a.b", "Card"), 0); // the mutex is free again
}

} // namespace
