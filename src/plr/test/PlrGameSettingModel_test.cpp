// The game-settings page's model: its roles, the fill from the installed-app
// cache with the order and announcements views see, the page's flag
// changes and what a save hands to the cache.

#include "PlrBackendEnv.h"

#include "plr/qml/PlrGameSettingModel.h"

#include "appc/Appc.h"
#include "testkit/KboTest.h"
#include "ui/Ui.h"
#include "ui/UiBackend.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrGameSettingModel_test {

namespace {

// Each test gets the data directory pointed at a test folder, the app cache of instance Pie64 and
// an empty model. The cache and the model hold separate copies: a test seeds the cache with
// cacheApps, plrFillGameSettingModel copies it into rows, and changed flags go back only through
// appcSetAppsFullScreen. The page test at the end does without this fixture and drives the same
// path through the QML page in a process of its own.
class PlrGameSettingModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto data = kboTestMakeDir("gsdata");
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
        // Directory lookups are cached, so this has to follow the registry write and precede
        // appcInit; otherwise a data directory looked up earlier in the process could still be
        // used.
        utlResetDirCachesForTest();
        appcInit("Pie64");
        cache = appcGetInstance();
    }
    // The cache holds these apps (package, label, full screen, home app).
    void cacheApps(std::initializer_list<std::tuple<const char*, const char*, bool, bool>> apps)
    {
        // Package and label go into the JSON unescaped, so they must not contain quotes or
        // backslashes. The list is empty only before the first app, which is why every later one
        // gets a leading comma.
        std::string list;
        for (const auto& [package, label, full, home] : apps)
            list += std::string(list.empty() ? "" : ",") + R"({"package": ")" + package
                + R"(", "activity": "A", "appLabel": ")" + label
                + R"(", "versionCode": 1, "versionName": "1",)" + R"( "isFullScreen": )"
                + (full ? "true" : "false") + R"(, "isHomeApp": )" + (home ? "true" : "false") + "}";
        // A sync replaces the whole app list: a package left out of a later call is gone from the
        // cache. A failed assertion here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(cache->syncInstalledApps(R"({"filename": "", "apps": [)" + list + "]}"), 0);
    }
    // Reads one role from top to bottom through data(), as a view would. An invalid value also
    // turns into "", so this cannot tell a missing value from an empty one.
    QStringList column(int role) const
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i)
            out << model.data(model.index(i), role).toString();
        return out;
    }

    std::shared_ptr<AppcInstance> cache;
    PlrGameSettingModel model;
};

// The role numbers are written out because they are part of the contract: 0 to 3 coincide with
// Qt's display, decoration, edit and tool-tip roles, so renumbering the model's enum fails here.
TEST_F(PlrGameSettingModelTest, RolesAreQtsFirstFourAndSetDataAnnouncesEveryRole)
{
    const QHash<int, QByteArray> names = model.roleNames();
    EXPECT_EQ(names,
        (QHash<int, QByteArray> {
            { 0, "iconFileName" }, { 1, "appLabel" }, { 2, "isFullScreen" }, { 3, "appPkg" } }));
    // The arguments run icon, label, package, flag, whereas the roles put the flag (2) before the
    // package (3).
    model.addApp("file:///i.png", "Label", "com.a.b", false);
    const QModelIndex row = model.index(0);
    EXPECT_EQ(model.data(row, 0).toString(), "file:///i.png");
    // The type matters as well as the value: in QML a string "false" would count as true.
    EXPECT_EQ(model.data(row, 2).type(), QVariant::Bool);
    EXPECT_FALSE(model.data(row, 4).isValid());
    EXPECT_FALSE(model.data(model.index(1), 1).isValid());
    // A flat list has no children, so a valid parent must give 0 rows.
    EXPECT_EQ(model.rowCount(row), 0);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const struct {
        int role;
        QVariant value;
        int readRole;
        QVariant expected;
    } cases[] = {
        { 1, "New label", 1, "New label" }, { 3, "com.c.d", 3, "com.c.d" }, { 2, true, 2, true },
        { 0, "file:///j.png", 0, "file:///j.png" },
        { 5, "ignored", 1, "New label" }, // stores nothing, still announced
    };
    for (const auto& c : cases) {
        changed.clear();
        EXPECT_TRUE(model.setData(row, c.value, c.role)) << c.role;
        EXPECT_EQ(model.data(row, c.readRole), c.expected) << c.role;
        ASSERT_EQ(changed.size(), 1) << c.role;
        EXPECT_EQ(changed[0][0].toModelIndex(), row);
        // The third signal argument names the roles that changed. It must hold just the written
        // one, since Qt takes an empty list to mean that all roles changed.
        EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int> { c.role });
    }
    changed.clear();
    EXPECT_FALSE(model.setData(model.index(7), true, 2)); // no such row
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(PlrGameSettingModelTest, FillListsEveryCachedAppByTrimmedLabelAnnouncedOneByOne)
{
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    plrFillGameSettingModel(model, cache); // an empty cache
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_TRUE(removed.isEmpty());

    cacheApps({ { "com.z.launcher", "Home", false, true }, { "com.b.zoo", "zoo", true, false },
        { "com.c.apple", "  Apple ", false, false }, { "com.d.none", "", false, false },
        { "com.e.banana", "Banana", false, false } });
    // The fill finds an icon by package name plus ".png" in the cache folder, so the file has to
    // exist before the fill. Only this app gets one.
    kboTestWriteFile(cache->cacheFolder() / "com.d.none.png", "PNG");
    plrFillGameSettingModel(model, cache);
    EXPECT_EQ(column(1), (QStringList { "", "  Apple ", "Banana", "Home", "zoo" }));
    EXPECT_EQ(column(3),
        (QStringList { "com.d.none", "com.c.apple", "com.e.banana", "com.z.launcher", "com.b.zoo" }));
    // Row 4 is "zoo", the one app cached as full screen. Unlike plrListInstalledApps, the fill
    // keeps the home app, here in row 3.
    EXPECT_TRUE(model.data(model.index(4), 2).toBool());
    EXPECT_EQ(
        QUrl(column(0)[0]).toLocalFile().toStdString(), (cache->cacheFolder() / "com.d.none.png").string());
    EXPECT_EQ(column(0)[1], ""); // no icon file yet
    ASSERT_EQ(inserted.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(inserted[i][1].toInt(), i);
        EXPECT_EQ(inserted[i][2].toInt(), i); // one row each
    }

    // A second fill removes each row from the front, then adds them again.
    inserted.clear();
    plrFillGameSettingModel(model, cache);
    ASSERT_EQ(removed.size(), 5);
    for (const auto& r : removed) {
        EXPECT_EQ(r[1].toInt(), 0);
        EXPECT_EQ(r[2].toInt(), 0);
    }
    EXPECT_EQ(inserted.size(), 5);
    EXPECT_EQ(model.rowCount(), 5);

    // Labels equal but for case and blanks sort together.
    cacheApps({ { "com.a.x", "b", false, false }, { "com.a.y", " B", false, false },
        { "com.a.z", "A", false, false } });
    plrFillGameSettingModel(model, cache);
    // Untrimmed, " B" would come first, because a blank sorts before "A". Only the first row is
    // checked, so the order of the equal labels "b" and " B" is left open.
    EXPECT_EQ(column(3)[0], "com.a.z");
}

// The advanced page's clear-data choice: no home-screen app, labels as
// they are (untrimmed) without regard to case, ties in package order.
TEST_F(PlrGameSettingModelTest, InstalledAppsLeaveOutHomeAppsAndSortByLabelIgnoringCase)
{
    // No cache and an empty cache both give an empty list.
    EXPECT_TRUE(plrListInstalledApps(nullptr).isEmpty());
    EXPECT_TRUE(plrListInstalledApps(cache).isEmpty());
    // Traced: the launcher drops out, "  Apple " precedes the bananas, and the two banana labels
    // tie without case, so com.a.banana comes before com.e.banana although it was cached after it.
    cacheApps({ { "com.z.launcher", "Home", false, true }, { "com.b.zoo", "zoo", true, false },
        { "com.c.apple", "  Apple ", false, false }, { "com.d.none", "", false, false },
        { "com.e.banana", "banana", false, false }, { "com.a.banana", "Banana", false, false } });
    QStringList packages;
    QStringList labels;
    for (const QVariant& app : plrListInstalledApps(cache)) {
        const QVariantMap row = app.toMap();
        ASSERT_EQ(row.size(), 2);
        packages << row.value("package").toString();
        labels << row.value("label").toString();
    }
    EXPECT_EQ(
        packages, (QStringList { "com.d.none", "com.c.apple", "com.a.banana", "com.e.banana", "com.b.zoo" }));
    EXPECT_EQ(labels, (QStringList { "", "  Apple ", "Banana", "banana", "zoo" }));
}

TEST_F(PlrGameSettingModelTest, FlagsChangeOnlyRowsUntilTheTableIsSaved)
{
    cacheApps({ { "com.a.one", "One", false, false }, { "com.a.two", "Two", true, false },
        { "com.a.three", "Three", false, false } });
    plrFillGameSettingModel(model, cache);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // With the second argument false only the named package's row changes; an unknown or empty
    // name changes nothing and announces nothing.
    model.setFullScreen(true, false, "com.not.listed");
    model.setFullScreen(true, false, "");
    EXPECT_TRUE(changed.isEmpty());
    model.setFullScreen(true, false, "com.a.one");
    EXPECT_EQ(changed.size(), 1);
    // "Two" came from the cache with its flag on and "One" was just switched on, which makes 2.
    EXPECT_EQ(model.fullScreenCount(), 2);
    AppcAppInfo app;
    ASSERT_EQ(appcGetAppInfo(cache, "com.a.one", app), 0);
    EXPECT_FALSE(app.isFullScreen); // not saved yet

    changed.clear();
    // With the second argument true every row is set. "Three" was already off and is announced all
    // the same, hence 3 signals for two real changes.
    model.setFullScreen(false, true, "");
    EXPECT_EQ(changed.size(), 3); // one a row
    model.setFullScreen(true, false, "com.a.three");
    EXPECT_EQ(model.getFullScreenTable(),
        (std::map<std::string, bool> {
            { "com.a.one", false }, { "com.a.three", true }, { "com.a.two", false } }));

    // A package that left the cache meanwhile is skipped and stays gone.
    cacheApps({ { "com.a.one", "One", false, false }, { "com.a.two", "Two", true, false } });
    // The table still says true for com.a.three, which the sync above dropped. The save succeeds
    // without bringing it back, while com.a.two goes from on to off.
    ASSERT_EQ(appcSetAppsFullScreen(cache, model.getFullScreenTable()), 0);
    EXPECT_EQ(appcGetAppInfo(cache, "com.a.three", app), -1);
    ASSERT_EQ(appcGetAppInfo(cache, "com.a.two", app), 0);
    EXPECT_FALSE(app.isFullScreen);
}

// The "Game settings" page as the user flips its switches: a row's switch
// sets that row's flag and marks the package changed; every row on turns
// "All apps" and "enable_fullscreen_all_apps" on, one off turns both off;
// "Save changes" writes every row's flag into the cache.
TEST(PlrGameSettingPage, RowSwitchesSetTheirRowsAndAllAppsFollowsUntilTheSave)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackendEnv::installGames(); // "Another" (com.example.other), "Game" (com.example.game)
    uiInitQml();
    PlrGameSettingModel model;
    // The global holds a plain pointer to this local model, so it has to be cleared again before
    // the test ends.
    plrGlobals().gameSettingModel = &model;
    auto* ui = new UiBackend(nullptr); // lives as long as the child
    // The context properties must be set before the page is created, because its bindings look
    // these names up while it loads.
    uiSetContextProperty(QStringLiteral("uiBackend"), ui);
    uiSetContextProperty(QStringLiteral("plrBackend"), &env.backend);
    uiSetContextProperty(QStringLiteral("plrGameSettingViewModel"), &model);
    QQmlComponent component(uiGetQmlEngine(), QUrl(QStringLiteral("qrc:/PlrGameSetting.qml")));
    std::unique_ptr<QObject> page(component.createWithInitialProperties(
        { { QStringLiteral("pParentWindow"), QStringLiteral("plr") } }));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // The test never fills the model itself; both rows must be there once the page's load step has
    // run, "Another" sorted before "Game".
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "fOnQmlLoaded"));
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.data(model.index(1), PlrGameSettingModel::AppPkg).toString(), "com.example.game");
    // Untyped parameters of a QML function are QVariants to Qt's meta-object system, so each
    // argument is wrapped as one for the call to match.
    const auto toggle = [&](int row, const char* package, bool on) {
        ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "fToggleApp", Q_ARG(QVariant, row),
            Q_ARG(QVariant, QString::fromLatin1(package)), Q_ARG(QVariant, on)));
    };
    const auto flag
        = [&](int row) { return model.data(model.index(row), PlrGameSettingModel::IsFullScreen); };

    toggle(1, "com.example.game", true);
    EXPECT_EQ(flag(1), QVariant(true));
    EXPECT_EQ(flag(0), QVariant(false));
    EXPECT_EQ(page->property("pSelectedAppsCount").toInt(), 1);
    EXPECT_EQ(page->property("pAppSettingsChanged").toStringList(), QStringList { "com.example.game" });
    // One of two rows is on, so the all-apps setting stays off; the next toggle makes it two of
    // two and turns it on.
    EXPECT_FALSE(confGetInstanceBool("enable_fullscreen_all_apps"));
    toggle(0, "com.example.other", true);
    EXPECT_TRUE(confGetInstanceBool("enable_fullscreen_all_apps"));
    toggle(0, "com.example.other", false);
    EXPECT_FALSE(confGetInstanceBool("enable_fullscreen_all_apps"));
    // The other app is back at the flag it was loaded with, so it no longer counts as changed;
    // only the game still differs.
    EXPECT_EQ(page->property("pAppSettingsChanged").toStringList(), QStringList { "com.example.game" });

    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "fSave"));
    AppcAppInfo app;
    ASSERT_EQ(appcGetAppInfo(appcGetInstance(), "com.example.game", app), 0);
    EXPECT_TRUE(app.isFullScreen);
    ASSERT_EQ(appcGetAppInfo(appcGetInstance(), "com.example.other", app), 0);
    EXPECT_FALSE(app.isFullScreen);
    // Saving also empties the list of changed packages, so the saved flags become the new starting
    // point.
    EXPECT_TRUE(page->property("pAppSettingsChanged").toStringList().isEmpty());
    plrGlobals().gameSettingModel = nullptr;
}

} // namespace

} // namespace PlrGameSettingModel_test
