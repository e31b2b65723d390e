// The installed-app cache as the guest and the player use it: the guest's
// full list through a file of the shared folder, the cache file it leaves
// behind, and what a bad list, file or name does to them.

#include "appc/Appc.h"

#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Appc : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = kboTestMakeDir("data");
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
        utlResetDirCachesForTest();
        shared = fs::path(utlGetSharedFolderDir());
        fs::create_directories(shared);
        cacheFile = data / "Engine" / "Pie64" / "AppCache" / "AppCache.json";
    }

    void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    QJsonArray cached() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(read(cacheFile))).array();
    }

    fs::path data;
    fs::path shared;
    fs::path cacheFile;
};

const char kList[] = R"({"apps": [
  {"package": "com.example.game", "activity": "com.example.game.MainActivity", "appLabel": "Example Game",
   "versionCode": 41.5, "versionName": "4.1", "iconFileName": "../../evil.png", "category": "game"},
  {"package": "com.kestrabox.launcher", "activity": "com.kestrabox.launcher.HomeActivity",
   "appLabel": "Home", "versionCode": 1, "versionName": "1.0", "isHomeApp": true, "installDate": "01.02.2024"},
  {"package": "com.example.game", "activity": "second.Activity", "appLabel": "dropped",
   "versionCode": 2, "versionName": "2"}
]})";

TEST_F(Appc, GuestListFromTheSharedFolderBecomesTheCacheAndItsFile)
{
    appcInit("Pie64");
    std::shared_ptr<AppcInstance> cache = appcGetInstance();
    ASSERT_TRUE(cache);
    AppcAppInfo app;
    EXPECT_EQ(appcGetAppInfo(cache, "com.example.game", app), -1); // no file yet

    write(shared / "apps.json", kList);
    ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "apps.json"})"), 0);
    EXPECT_FALSE(fs::exists(shared / "apps.json")); // the guest's file is used once

    ASSERT_EQ(appcGetAppInfo(cache, "com.example.game", app), 0);
    EXPECT_EQ(app.activity, "com.example.game.MainActivity"); // the first element of a package wins
    EXPECT_EQ(app.versionCode, 42); // rounded, halves away from zero
    EXPECT_EQ(app.iconFileName, "com.example.game.png"); // never the guest's name
    EXPECT_EQ(app.iconPath, cache->cacheFolder() / "com.example.game.png");
    EXPECT_EQ(app.installDate,
        QDate::currentDate().addDays(-1).toString("dd.MM.yyyy").toStdString()); // missing: yesterday
    EXPECT_EQ(app.category, "game");

    // The file, read by a fresh cache (another process, a restart).
    const QJsonArray file = cached();
    ASSERT_EQ(file.size(), 2);
    EXPECT_EQ(file[0].toObject()["package"].toString(), "com.example.game"); // ascending package order
    EXPECT_EQ(file[1].toObject()["isHomeApp"].toBool(), true);
    AppcInstance again("Pie64");
    ASSERT_EQ(again.getAppInfo("com.kestrabox.launcher", app), 0);
    EXPECT_EQ(app.installDate, "01.02.2024");
    EXPECT_TRUE(app.isHomeApp);

    // A later list without the optional fields keeps what the cache knew;
    // an app missing from it is gone.
    ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "", "apps": [{"package": "com.kestrabox.launcher",
        "activity": "A", "appLabel": "Home", "versionCode": 2, "versionName": "2"}]})"),
        0);
    ASSERT_EQ(appcGetAppInfo(cache, "com.kestrabox.launcher", app), 0);
    EXPECT_EQ(app.installDate, "01.02.2024");
    EXPECT_EQ(app.versionCode, 2);
    EXPECT_EQ(appcGetAppInfo(cache, "com.example.game", app), -1);
    EXPECT_EQ(cached().size(), 1);
}

TEST_F(Appc, BadListsAndNamesChangeNoFileAndReachNothingOutsideTheSharedFolder)
{
    appcInit("Pie64");
    std::shared_ptr<AppcInstance> cache = appcGetInstance();
    write(shared / "apps.json", kList);
    ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "apps.json"})"), 0);
    const std::string before = read(cacheFile);
    const fs::path outside = data / "kestrabox.conf";
    write(outside, R"({"apps": []})");

    const struct {
        const char* what;
        std::string json;
        std::string file; // written to the shared folder first, when set
    } cases[] = {
        { "not json", "{", "" },
        { "no filename", R"({"apps": []})", "" },
        { "filename not a string", R"({"filename": 3})", "" },
        { "missing file", R"({"filename": "none.json"})", "" },
        { "folder part", R"({"filename": "../../kestrabox.conf"})", "" },
        { "absolute path", "{\"filename\": \"" + outside.string() + "\"}", "" },
        { "dot dot", R"({"filename": ".."})", "" },
        { "apps not an array", R"({"filename": "l.json"})", R"({"apps": {}})" },
        { "file not json", R"({"filename": "l.json"})", "garbage" },
        { "required key missing", R"({"filename": "l.json"})", R"({"apps": [{"package": "p"}]})" },
        { "key of another type", R"({"filename": "l.json"})",
            R"({"apps": [{"package": "p", "activity": 1, "appLabel": "", "versionCode": 1, "versionName": ""}]})" },
    };
    for (const auto& c : cases) {
        if (!c.file.empty())
            write(shared / "l.json", c.file);
        EXPECT_EQ(cache->syncInstalledApps(c.json), -1) << c.what;
        EXPECT_EQ(read(cacheFile), before) << c.what; // nothing saved
    }
    EXPECT_TRUE(fs::exists(outside)); // never read nor deleted
}

TEST_F(Appc, AnUnreadableCacheFileIsDeletedAndTheCacheStartsEmpty)
{
    for (const char* text : { "not json", R"({"a": 1})", R"([{"package": 1}])" }) {
        write(cacheFile, text);
        XplTestLog log;
        AppcInstance cache("Pie64");
        EXPECT_TRUE(cache.allAppInfo().empty()) << text;
        EXPECT_FALSE(fs::exists(cacheFile)) << text;
    }
}

TEST_F(Appc, AnOversizedListFileIsNotRead)
{
    appcInit("Pie64");
    std::string big = R"({"apps": [)";
    big.append(17u << 20, ' ');
    big += "]}";
    write(shared / "big.json", big);
    EXPECT_EQ(appcGetInstance()->syncInstalledApps(R"({"filename": "big.json"})"), -1);
    EXPECT_FALSE(fs::exists(shared / "big.json"));
}

} // namespace
