// Moving schemes between the editor's working copy and files: the import
// window's rows (names, labels, proposals), the export names and the written
// file, the import check's refusals, the import's clash rules, the update
// request's outcomes through the cloud stand-in, the user-files folder and
// the script check.

#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmPopup.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmEditorFiles.h"
#include "kmm/qml/KmmImportSchemesViewModel.h"
#include "kmm/qml/KmmSmartScrollViewModel.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"

#include <QApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace KmmImportExport_test {

namespace fs = std::filesystem;

// The editor window as the operations see it: its QML functions. A toast in
// the error style is recorded with "! " before its text.
class EditorWindow : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void fShowErrorMessageToast(const QVariant& text)
    {
        toasts.push_back("! " + text.toString().toStdString());
    }
    Q_INVOKABLE void fShowMessageToast(const QVariant& text)
    {
        toasts.push_back(text.toString().toStdString());
    }
    // Keeps the three arguments in call order, so list[0] holds the names. The import test expects
    // exactly three entries here, with every scheme name in the first one.
    Q_INVOKABLE void fSetModelAndIndex(
        const QVariant& names, const QVariant& selected, const QVariant& builtIns)
    {
        list = { names, selected, builtIns };
    }
    // Counts the calls. The update test runs five refused answers and one merged one and expects
    // 1, so only a real merge may make the window start over.
    Q_INVOKABLE void fReinitWindow() { ++reinits; }
    // A MEMBER property lets the code under test set the flag by its QML name while the tests read
    // the plain field. It starts false, so true after a failed save can only have come from the
    // import.
    Q_PROPERTY(bool pEnableSave MEMBER enableSave)
    bool enableSave = false;
    std::vector<std::string> toasts;
    QVariantList list;
    int reinits = 0;
};

namespace {

// Serves both as the package that is shown and as the base name of the user's cfg file, so the two
// cannot drift apart.
const char kPackage[] = "com.example.game";

// The name goes into the JSON without escaping, so a quote or backslash in it would break the
// text. IsBookMarked is always true, which lets the import test see that an import clears it.
std::string scheme(const std::string& name, bool builtIn, bool selected = false,
    const std::string& controls = R"({"Type": "Tap", "X": 1, "Y": 2, "Key": "A"})")
{
    return R"({"Name": ")" + name + R"(", "BuiltIn": )" + (builtIn ? "true" : "false") + R"(, "Selected": )"
        + (selected ? "true" : "false") + R"(, "IsBookMarked": true, "GameControls": [)" + controls + "]}";
}

// The version is always written as a JSON string, so a case that needs a numeric version has to
// spell out its own JSON. UpdateVersion and Strings are fixed values that the export test looks
// for again in the written file.
std::string cfgText(const std::vector<std::string>& schemes, const std::string& version = "17")
{
    std::string s = R"({"MetaData": {"ParserVersion": ")" + version
        + R"(", "UpdateVersion": "4"}, "ControlSchemes": [)";
    for (size_t i = 0; i < schemes.size(); ++i)
        s += (i ? "," : "") + schemes[i];
    return s + R"(], "Strings": {"en": {"k": "v"}}})";
}

// Goes through the same conversion from JSON that the tests use for files read back from disk.
// boost::json::parse throws on malformed text, so broken input belongs in a file given to the
// import check instead.
KmmCfg cfgOf(const std::vector<std::string>& schemes)
{
    return kmmCfgFromJson(kPackage, boost::json::parse(cfgText(schemes)));
}

// The names of the cfg's schemes: "*" selected, "!" built-in.
std::string names(const KmmCfg& cfg)
{
    // The marks are added in a fixed order, so a scheme that is both selected and built-in reads
    // "Race*!", never "Race!*". The order of the schemes is kept, and with it the expectations
    // also check positions.
    std::string out;
    for (const KmmScheme& s : cfg.schemes)
        out += (out.empty() ? "" : ",") + s.Name + (s.Selected ? "*" : "") + (s.BuiltIn ? "!" : "");
    return out;
}

// The import model's rows as "displayName|updatedName|R (rename)|B (built-in)".
std::vector<std::string> rows()
{
    // A fresh object with no parent is enough, because the rows belong to the model class and not
    // to one object: this reads whatever loadSchemes stored last.
    KmmImportSchemesViewModel model(nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(QModelIndex()); ++i) {
        const QVariantMap m = model.get(i);
        // The second field stays blank when no new name is proposed. A built-in scheme without a
        // clash gives "A||B", a user scheme gives "B|", and a clashing user scheme gives
        // "Race|Race (1)|R".
        out.push_back(m["displayName"].toString().toStdString() + "|"
            + m["updatedName"].toString().toStdString() + (m["isRenameRequired"].toBool() ? "|R" : "")
            + (m["isBuiltIn"].toBool() ? "|B" : ""));
    }
    return out;
}

using Texts = std::vector<std::string>;

// ---- The models, without files ----

TEST(KmmImportModel, RowsLabelEditsAndProposeNamesForClashes)
{
    struct Case {
        const char* what;
        std::vector<std::string> file;
        std::vector<std::string> working;
        Texts rows;
    };
    // The proposed number is one above the highest found in the editor and the file together,
    // ignoring letter case. With "Race (2)" in the editor and "race (4)" in the file, Race becomes
    // "Race (5)" and not the free "Race (3)". When the label "Race (Edited)" is itself taken, the
    // proposal is still built from the plain name: "Race (1)".
    const Case cases[] = {
        { "no clash", { scheme("A", true), scheme("B", false) }, { scheme("C", false) }, { "A||B", "B|" } },
        { "built-in then its edit", { scheme("Race", true), scheme("Race", false) }, {},
            { "Race||B", "Race (Edited)|" } },
        { "edit then built-in", { scheme("Race", false), scheme("Race", true) }, {},
            { "Race (Edited)|", "Race||B" } },
        { "taken name", { scheme("Race", false) }, { scheme("Race", true) }, { "Race|Race (1)|R" } },
        { "numbers in the editor and the file", { scheme("Race", false), scheme("race (4)", false) },
            { scheme("Race", true), scheme("Race (2)", false) }, { "Race|Race (5)|R", "race (4)|" } },
        { "letter case is no clash here", { scheme("race", false) }, { scheme("Race", true) }, { "race|" } },
        { "taken edited label", { scheme("Race", false), scheme("Race", true) },
            { scheme("Race (Edited)", false) }, { "Race (Edited)|Race (1)|R", "Race||B" } },
        { "two built-ins: the first is labelled", { scheme("X", true), scheme("X", true) }, {},
            { "X (Edited)||B", "X||B" } },
        { "empty file", {}, { scheme("A", true) }, {} },
    };
    for (const Case& c : cases) {
        // Each load replaces the shared rows completely. The last case, a file without schemes,
        // shows this: no row of the case before it may remain.
        KmmImportSchemesViewModel::loadSchemes(cfgOf(c.file), cfgOf(c.working));
        EXPECT_EQ(rows(), c.rows) << c.what;
    }
}

// Uses the role numbers directly, because QML and C++ must agree on them: 0 is name, 2 is
// updatedName and 5 is isUpdatedNameValid. Changing one field must leave its neighbours alone, so
// displayName is still "A" after name became "Z".
TEST(KmmImportModel, RolesReadAndWriteOneFieldEach)
{
    // Both sides have a scheme "A", which makes the row require a rename. That gives the test a
    // row whose isRenameRequired and isBuiltIn are both true before anything is written.
    KmmImportSchemesViewModel::loadSchemes(cfgOf({ scheme("A", true) }), cfgOf({ scheme("A", false) }));
    KmmImportSchemesViewModel model(nullptr);
    const QHash<int, QByteArray> roles = model.roleNames();
    EXPECT_EQ(roles.size(), 6);
    const char* const expected[]
        = { "name", "displayName", "updatedName", "isRenameRequired", "isBuiltIn", "isUpdatedNameValid" };
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(roles.value(r), expected[r]) << r;

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex i = model.index(0, 0);
    EXPECT_TRUE(model.setData(i, "A (7)", 2));
    EXPECT_TRUE(model.setData(i, "Z", 0));
    EXPECT_TRUE(model.setData(i, false, 5));
    EXPECT_TRUE(model.setData(i, "x", 9)); // changes nothing, still told
    EXPECT_EQ(changed.size(), 4);
    // The third argument of dataChanged is the list of changed roles. It names only the role that
    // was written, so views refresh just that field.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int> { 2 });
    const KmmImportSchemeEntry e = KmmImportSchemesViewModel::entryAt(0);
    EXPECT_EQ(e.name, "Z");
    EXPECT_EQ(e.displayName, "A");
    EXPECT_EQ(e.updatedName, "A (7)");
    EXPECT_TRUE(e.isRenameRequired);
    EXPECT_TRUE(e.isBuiltIn);
    EXPECT_FALSE(e.isUpdatedNameValid);
    // Role 6 is one past the last role, so the answer is an invalid QVariant.
    EXPECT_FALSE(model.data(i, 6).isValid());
    EXPECT_FALSE(model.setData(model.index(3, 0), "x", 0)); // no such row

    // A row past the end still yields a map with all six keys, each holding an invalid value. A
    // caller that looks up a key therefore finds it but gets nothing usable.
    const QVariantMap past = model.get(1);
    EXPECT_EQ(past.size(), 6);
    for (const QVariant& v : past)
        EXPECT_FALSE(v.isValid());
    // Another object sees the same rows.
    KmmImportSchemesViewModel other(nullptr);
    EXPECT_EQ(other.data(other.index(0, 0), 0).toString(), "Z");
}

// The object made before the entry was added must see it as well, since the list is shared by all
// objects of the class. appendEntry takes the text read back as "index" first and the one read
// back as "name" second, while the roles run the other way: 0 is name and 1 is index.
TEST(KmmSmartScrollModel, OneListForEveryObjectWithTwoRoles)
{
    KmmSmartScrollViewModel earlier(nullptr);
    // The list outlives every model object, so it is emptied first, or entries from earlier in the
    // process would change the row counts below.
    KmmSmartScrollViewModel::clearEntries();
    KmmSmartScrollViewModel::appendEntry("Ctrl + 1", "Rifle");
    KmmSmartScrollViewModel model(nullptr);
    EXPECT_EQ(earlier.rowCount(QModelIndex()), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0); // a child has no rows
    const QVariantMap row = model.get(0);
    EXPECT_EQ(row.value("name").toString(), "Rifle");
    EXPECT_EQ(row.value("index").toString(), "Ctrl + 1");
    EXPECT_EQ(row.size(), 2);
    EXPECT_FALSE(model.get(1).value("name").isValid());
    EXPECT_FALSE(model.get(1).value("index").isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex i = model.index(0, 0);
    EXPECT_TRUE(model.setData(i, "Pistol", 0));
    EXPECT_TRUE(model.setData(i, "2", 1));
    // A write to an unknown role changes no field but still returns true and signals, which is why
    // three signals are expected for two real changes.
    EXPECT_TRUE(model.setData(i, "x", 7));
    EXPECT_EQ(changed.size(), 3);
    EXPECT_EQ(model.data(i, 0).toString(), "Pistol");
    EXPECT_EQ(model.data(i, 1).toString(), "2");
    EXPECT_FALSE(model.data(i, 2).isValid());
    // Leaves the shared list empty for whatever runs next, and shows that the older object sees
    // the clearing too.
    KmmSmartScrollViewModel::clearEntries();
    EXPECT_EQ(earlier.rowCount(QModelIndex()), 0);
}

// The user scheme gets the label "(Edited)" when a built-in scheme of the same name exists,
// whether it stands before or after it. "Mine" has no built-in twin and keeps its plain name.
TEST(KmmExportModel, AnEditOfABuiltInSchemeIsShownAsEdited)
{
    struct Case {
        std::vector<std::string> schemes;
        QStringList names;
    };
    const Case cases[] = {
        { { scheme("Race", true), scheme("Race", false), scheme("Mine", false) },
            { "Race", "Race (Edited)", "Mine" } },
        { { scheme("Race", false), scheme("Race", true) }, { "Race (Edited)", "Race" } },
        { {}, {} },
    };
    for (const Case& c : cases) {
        const QVariantList model = kmmExportSchemesModel(cfgOf(c.schemes));
        // The model always has two entries, the list of names and then the package, even for a cfg
        // without schemes.
        ASSERT_EQ(model.size(), 2);
        EXPECT_EQ(model[0].toStringList(), c.names);
        EXPECT_EQ(model[1].toString(), kPackage);
    }
}

// ---- With files, the active package and the editor ----

class KmmImportExportTest : public testing::Test {
protected:
    // The order matters: the user's cfg has to be on disk before the activity is reported, because
    // that call makes it the active cfg from which the working copy is taken. A fatal failure here
    // makes gtest skip the test body but still run TearDown.
    void SetUp() override
    {
        ASSERT_NE(kboTestGuiApp(), nullptr);
        uiInitQml();
        data = kboTestDataFolder("io", "");
        ASSERT_FALSE(data.empty());
        engine.start();
        kmmResetForTest();
        folder = kmmSchemeFolder();
        fs::create_directories(folder / "UserFiles");
        // Every test starts from this state, which names() writes as "Race!,Race*,Mine": a
        // built-in scheme, the user's selected edit of it, and an unrelated user scheme.
        kboTestWriteFile(folder / "UserFiles" / (std::string(kPackage) + ".cfg"),
            cfgText({ scheme("Race", true), scheme("Race", false, true), scheme("Mine", false) }));
        ASSERT_EQ(kmmOnActivityDisplayed(kPackage), 0);
        working = kmmGetActiveCfgCopy();
        // These callbacks stand in for the editor: the working copy, its window, saving, reloading
        // from the active cfg, and the scheme list for the window. They hand out pointers to
        // members of this fixture, so the link must not outlive it.
        kmmSetEditorLink(
            { [this] { return &working; }, [this]() -> QObject* { return open ? &window : nullptr; },
                [this] {
                    // Counted before the failure switch, so the number is of attempts and not of
                    // successful saves.
                    ++saves;
                    // Returning before kmmSetActiveCfg leaves the active cfg and the user's file
                    // as they were, while the working copy keeps its changes.
                    if (failSave)
                        return -1;
                    // The tests read the result back from the user's file, so a successful save
                    // has to reach the disk and not only the active cfg in memory.
                    kmmSetActiveCfg(working, true);
                    return 0;
                },
                [this] { working = kmmGetActiveCfgCopy(); },
                [](KmmCfg& cfg) {
                    // The names stand in the middle of the returned list, yet the import test
                    // finds them in the first argument of fSetModelAndIndex, so the caller has to
                    // reorder the values.
                    QStringList list;
                    for (const KmmScheme& s : cfg.schemes)
                        list.push_back(QString::fromStdString(s.Name));
                    return QVariantList { 0, list, 1 };
                } });
    }
    void TearDown() override
    {
        // The link goes first, because its callbacks point into this fixture. The poster is
        // cleared as well: the cloud test sets one that refers to local variables which no longer
        // exist by now.
        kmmSetEditorLink({});
        kmmSetAppPoster({});
        kmmResetForTest();
        utlResetDirCachesForTest();
    }

    fs::path userFile() const { return folder / "UserFiles" / (std::string(kPackage) + ".cfg"); }
    // Writes an import file and returns its URL. The same name overwrites the earlier text, which
    // is how the loops feed case after case through one "in.cfg".
    QUrl file(const std::string& name, const std::string& text)
    {
        kboTestWriteFile(data / name, text);
        return QUrl::fromLocalFile(QString::fromStdString((data / name).string()));
    }
    // The model that the import window would find under this name in the shared root context, or
    // null when no object is set. That context belongs to the engine and not to the fixture, so
    // the tests compare with an earlier value to see a change.
    QObject* published() const
    {
        return uiGetQmlEngine()->rootContext()->contextProperty("kmmImportSchemesModel").value<QObject*>();
    }

    fs::path data;
    fs::path folder;
    ImapTestEngine engine;
    // The editor link hands out the address of this member, so operations change it in place and a
    // test sees the result without fetching it.
    KmmCfg working;
    EditorWindow window;
    // When false, the link reports no window but still has a working copy: the state of a closed
    // editor.
    bool open = true;
    // Makes the save callback fail, after the attempt was counted and before anything is stored.
    bool failSave = false;
    int saves = 0;
};

// The chosen names are the labels shown in the list, not the stored names. "Race (Edited)" picks
// the user's scheme and writes it under that label, while "Race" picks the built-in one and drops
// its built-in mark. A label that matches nothing is skipped, and choosing nothing still writes a
// valid file.
TEST_F(KmmImportExportTest, ExportWritesTheChosenSchemesAsUserSchemes)
{
    struct Case {
        QVariantList chosen;
        const char* written;
    };
    const Case cases[] = {
        { { "Race (Edited)" }, "Race (Edited)*" },
        { { "Race" }, "Race" }, // the built-in one, now a user scheme
        { { "Race", "Mine", "Nothing" }, "Race,Mine" },
        { {}, "" },
    };
    for (const Case& c : cases) {
        // The path goes through a folder "x" that this test never makes, and the result is then
        // read directly from out.cfg. The destination has to be reduced to its plain form for that
        // to work.
        const QUrl dest = QUrl::fromLocalFile(QString::fromStdString((data / "x/../out.cfg").string()));
        ASSERT_EQ(kmmExportSchemes(working, dest, c.chosen), 0);
        const boost::json::value root = xjsonReadFromFile((data / "out.cfg").string());
        const KmmCfg out = kmmCfgFromJson(kPackage, root);
        EXPECT_EQ(names(out), c.written);
        // Versions and strings belong to the whole cfg, so they are written however few schemes
        // were chosen.
        EXPECT_EQ(out.metaData.ParserVersion, "17");
        EXPECT_EQ(out.metaData.UpdateVersion, "4");
        EXPECT_EQ(out.strings.at("en").at("k"), "v");
    }
    EXPECT_EQ(names(working), "Race!,Race*,Mine"); // the working copy keeps its names

    // Through the slot: the toast says what happened.
    kmmEditorExportSchemes(
        QUrl::fromLocalFile(QString::fromStdString((data / "e.cfg").string())), { "Mine" });
    // Started after the successful export, so the message found below comes from one of the two
    // that fail: a folder that does not exist and a URL that is no local file.
    XplTestLog log;
    kmmEditorExportSchemes(
        QUrl::fromLocalFile(QString::fromStdString((data / "no/dir/e.cfg").string())), { "Mine" });
    kmmEditorExportSchemes(QUrl("https://example.com/e.cfg"), { "Mine" });
    EXPECT_EQ(window.toasts,
        (Texts { "Schemes exported successfully", "! The schemes could not be exported.",
            "! The schemes could not be exported." }));
    EXPECT_TRUE(log.contains("Failed to copy schemes to"));
    EXPECT_TRUE(fs::exists(data / "e.cfg"));
}

TEST_F(KmmImportExportTest, TheCheckRefusesWhatIsNoRecentSchemeFile)
{
    const std::string good = cfgText({ scheme("New", false) });
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The cases for 16 and 15 pin the limit: 16 is the lowest version accepted here. The version
    // must be a string holding a number, so even a plain JSON 17 is refused.
    const Case cases[] = {
        { "version 16", cfgText({ scheme("New", false) }, "16"), true },
        { "version 15", cfgText({ scheme("New", false) }, "15"), false },
        { "version not a number", cfgText({ scheme("New", false) }, "sixteen"), false },
        { "version empty", cfgText({ scheme("New", false) }, ""), false },
        { "truncated", good.substr(0, good.size() / 2), false },
        { "not JSON", "ParserVersion=17", false },
        { "an array", "[1, 2]", false },
        { "version a number", R"({"MetaData": {"ParserVersion": 17}, "ControlSchemes": [], "Strings": {}})",
            false },
        { "schemes not a list",
            R"({"MetaData": {"ParserVersion": "17"}, "ControlSchemes": {}, "Strings": {}})", false },
    };
    XplTestLog log;
    // An accepted file comes first, so there is a published model and a row "First" that a refused
    // file could wrongly replace.
    ASSERT_TRUE(kmmEditorImportCheck(file("first.cfg", cfgText({ scheme("First", false) }))));
    QObject* last = published();
    Texts lastRows = rows();
    EXPECT_EQ(lastRows, Texts { "First|" });
    for (const Case& c : cases) {
        const std::string before = kboTestReadFile(userFile());
        EXPECT_EQ(kmmEditorImportCheck(file("in.cfg", c.text)), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_NE(published(), last) << c.what; // a new model
            EXPECT_EQ(rows(), Texts { "New|" }) << c.what;
            // Later refusals are measured against the last accepted file. After the version 16
            // case the rows must stay "New|", not go back to "First|".
            last = published();
            lastRows = rows();
        }
        // A refused file publishes nothing and leaves the rows shown.
        EXPECT_EQ(published(), last) << c.what;
        EXPECT_EQ(rows(), lastRows) << c.what;
        EXPECT_EQ(kboTestReadFile(userFile()), before) << c.what;
    }
    // A file that does not exist is refused like a bad one.
    EXPECT_FALSE(
        kmmEditorImportCheck(QUrl::fromLocalFile(QString::fromStdString((data / "none.cfg").string()))));
    // Checking only fills the import rows. Accepted or refused, it touches neither the working
    // copy nor the save.
    EXPECT_EQ(names(working), "Race!,Race*,Mine");
    EXPECT_EQ(saves, 0);
}

// Row 2, the user's Race, is labelled "Race (Edited)" and clashes with nothing, but it is left
// unticked and so must not arrive. The two ticked schemes are both selected in their file, and one
// is built-in there; both are added at the end as plain user schemes, so the user's own selection
// stays.
TEST_F(KmmImportExportTest, ImportAppendsUnselectedUserSchemesAndSavesOnce)
{
    ASSERT_TRUE(kmmEditorImportCheck(file("in.cfg",
        cfgText({ scheme("Race", true, true), scheme("Solo", false, true), scheme("Race", false) }))));
    EXPECT_EQ(rows(), (Texts { "Race|Race (1)|R|B", "Solo|", "Race (Edited)|" }));
    ASSERT_NE(published(), nullptr);

    ASSERT_TRUE(kmmEditorImportSchemes({ 0, 1 }));
    // Two schemes but one save: everything is added first and then stored together.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(names(working), "Race!,Race*,Mine,Race (1),Solo"); // reloaded from the active cfg
    const KmmCfg saved = kmmCfgFromJson(kPackage, xjsonReadFromFile(userFile().string()));
    EXPECT_EQ(names(saved), "Race!,Race*,Mine,Race (1),Solo");
    // Index 3 is the imported "Race (1)". Its bookmark was set in the file and is cleared on
    // import, while its one control comes along.
    EXPECT_FALSE(saved.schemes[3].IsBookMarked);
    EXPECT_EQ(saved.schemes[3].controls.size(), 1u);
    EXPECT_EQ(window.toasts, Texts { "Schemes imported successfully" });
    ASSERT_EQ(window.list.size(), 3);
    // The three schemes from the start plus the two imported ones.
    EXPECT_EQ(window.list[0].toStringList().size(), 5);
}

// An import is all or nothing: one clashing row keeps every ticked row out. All clashing rows are
// marked in the same pass, so the user sees them together instead of one per attempt.
TEST_F(KmmImportExportTest, ClashesImportNothingAndMarkTheirRows)
{
    ASSERT_TRUE(kmmEditorImportCheck(
        file("in.cfg", cfgText({ scheme("Race", false), scheme("mine", false), scheme("Twin", false) }))));
    KmmImportSchemesViewModel model(nullptr);
    // Reads the flag from the shared rows anew on each call, so it shows what the import just
    // wrote there.
    auto valid = [&](int row) { return model.get(row)["isUpdatedNameValid"].toBool(); };
    const std::string before = kboTestReadFile(userFile());

    // "race" for Race clashes whatever the case; mine clashes with Mine
    // although it needed no rename.
    model.setData(model.index(0, 0), "race", KmmImportSchemesViewModel::UpdatedNameRole);
    EXPECT_FALSE(kmmEditorImportSchemes({ 0, 1, 2 }));
    EXPECT_FALSE(valid(0));
    EXPECT_FALSE(valid(1));
    EXPECT_TRUE(valid(2));
    EXPECT_EQ(names(working), "Race!,Race*,Mine");
    EXPECT_EQ(kboTestReadFile(userFile()), before);
    EXPECT_EQ(saves, 0);

    // Two ticked rows with one name: the second fails.
    model.setData(model.index(0, 0), "Twin", KmmImportSchemesViewModel::UpdatedNameRole);
    // The refused import above cleared this flag, and a new name written through the model does
    // not set it again. Without this line row 0 would fail for its old flag and not test the
    // duplicate.
    model.setData(model.index(0, 0), true, KmmImportSchemesViewModel::IsUpdatedNameValidRole);
    EXPECT_FALSE(kmmEditorImportSchemes({ 0, 2 }));
    // Rows are taken in order: row 0 claims "Twin" first and stays valid, and row 2 then finds the
    // name taken.
    EXPECT_TRUE(valid(0));
    EXPECT_FALSE(valid(2));
    EXPECT_EQ(saves, 0);

    // A row the window marked invalid fails until it is valid again.
    model.setData(model.index(0, 0), "Race 2", KmmImportSchemesViewModel::UpdatedNameRole);
    model.setData(model.index(0, 0), false, KmmImportSchemesViewModel::IsUpdatedNameValidRole);
    EXPECT_FALSE(kmmEditorImportSchemes({ 0 }));
    model.setData(model.index(0, 0), true, KmmImportSchemesViewModel::IsUpdatedNameValidRole);
    // Rows 1 and 2 are still marked invalid, but they are not ticked, so they do not hold up the
    // import.
    EXPECT_TRUE(kmmEditorImportSchemes({ 0 }));
    EXPECT_EQ(names(working), "Race!,Race*,Mine,Race 2");
}

// The import itself succeeded, so the call returns true even though the save failed. The new
// scheme then lives only in the working copy, and the save button is enabled so the user can try
// again without importing a second time.
TEST_F(KmmImportExportTest, AnImportThatCannotBeSavedStaysInTheWorkingCopy)
{
    ASSERT_TRUE(kmmEditorImportCheck(file("in.cfg", cfgText({ scheme("Solo", false) }))));
    const std::string before = kboTestReadFile(userFile());
    failSave = true;
    EXPECT_TRUE(kmmEditorImportSchemes({ 0 })); // the window closes
    EXPECT_EQ(names(working), "Race!,Race*,Mine,Solo");
    EXPECT_EQ(kboTestReadFile(userFile()), before);
    EXPECT_TRUE(window.enableSave);
    EXPECT_EQ(window.toasts, Texts { "! Could not save the game controls. Please try again." });
}

// The selection is held twice, as a flag on each scheme and as an index, so both are cleared to
// get a cfg with none. Solo is selected in its own file, yet the first scheme is chosen: an import
// never brings its selection with it.
TEST_F(KmmImportExportTest, AnImportIntoACfgWithoutSelectionSelectsTheFirstScheme)
{
    for (KmmScheme& s : working.schemes)
        s.Selected = false;
    working.selectedIndex = -1;
    // These calls take the cfg directly and go around the editor link, so no save or toast is
    // involved.
    ASSERT_TRUE(kmmImportCheck(working, file("in.cfg", cfgText({ scheme("Solo", false, true) }))));
    ASSERT_TRUE(kmmImportSchemes(working, { 0 }));
    EXPECT_EQ(names(working), "Race*!,Race,Mine,Solo");
    EXPECT_EQ(working.selectedIndex, 0);
}

TEST_F(KmmImportExportTest, WithoutAnEditorNothingIsImportedOrExported)
{
    // Replaces the link made in SetUp with an empty one, so there is neither a working copy nor a
    // window to report to.
    kmmSetEditorLink({});
    XplTestLog log;
    EXPECT_FALSE(kmmEditorImportCheck(file("in.cfg", cfgText({ scheme("Solo", false) }))));
    EXPECT_FALSE(kmmEditorImportSchemes({ 0 }));
    kmmEditorExportSchemes(
        QUrl::fromLocalFile(QString::fromStdString((data / "e.cfg").string())), { "Mine" });
    EXPECT_FALSE(fs::exists(data / "e.cfg"));
    // The model keeps its shape without an editor: the first entry is there and holds no names, so
    // QML can read it as usual.
    EXPECT_EQ(kmmEditorExportSchemesModel().at(0).toStringList(), QStringList());
    EXPECT_TRUE(log.contains("the controls editor has no working copy"));
}

TEST_F(KmmImportExportTest, TheUpdateRequestSaysWhatHappened)
{
    const std::string fresh = cfgText({ scheme("Pro", true, true), scheme("race", true) });
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* toast;
        bool changed;
    };
    // The status is judged before the body: status 3 fails although its body is a good cfg. Forty
    // nested arrays go past the default depth of 32 in Boost.JSON, so that body is refused
    // although its brackets match. The merged case stands last because it is the only one that
    // changes the user's file.
    const Case cases[] = {
        { "no file", 0, "", "There are currently no control schemes available for this app.", false },
        { "failed request", -1, "", "! An unexpected error has occurred while updating controls.", false },
        { "failed download", 3, fresh, "! An unexpected error has occurred while updating controls.", false },
        { "not JSON", 0, "{\"MetaData\": ", "! An unexpected error has occurred while updating controls.",
            false },
        { "too deep", 0, std::string(40, '[') + std::string(40, ']'),
            "! An unexpected error has occurred while updating controls.", false },
        { "merged", 0, fresh, "CFG has been updated", true },
    };
    for (const Case& c : cases) {
        window.toasts.clear();
        const std::string before = kboTestReadFile(userFile());
        // The answer is handed in directly, without a request, so each outcome can be tried by its
        // status and body alone.
        kmmUpdateUiOnCfgUpdate(c.status, c.body, kPackage);
        EXPECT_EQ(window.toasts, Texts { c.toast }) << c.what;
        EXPECT_EQ(kboTestReadFile(userFile()) != before, c.changed) << c.what;
    }
    // The user's "Race" clashed with the built-in "race" and went; the
    // selection followed its name.
    EXPECT_EQ(names(working), "race*!,Pro!,Mine");
    // Only the merge may reload the window; the five answers before it just show a toast.
    EXPECT_EQ(window.reinits, 1);

    // With the editor closed the merge still happens, silently.
    open = false;
    // Only the window is gone; the link still has a working copy. The outcome comes back as the
    // return value, the only place it can be seen without toasts.
    window.toasts.clear();
    EXPECT_STREQ(
        kmmUpdateUiOnCfgUpdate(0, cfgText({ scheme("Late", true, true) }), kPackage), "CFG has been updated");
    EXPECT_TRUE(window.toasts.empty());
    // The built-in schemes race and Pro are missing from this cfg and disappear, while the user's
    // Mine stays. The selected scheme was among those dropped, so the selection moves to Late.
    EXPECT_EQ(names(kmmGetActiveCfgCopy()), "Late*!,Mine");
}

TEST_F(KmmImportExportTest, TheUpdateRequestAsksTheCloudForTheWorkingPackage)
{
    // Closes the configuration in use, so that confInit below starts from the file written here
    // with the test's cloud address.
    confFini();
    kboTestWriteFile(data / "kestrabox.conf", "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
    ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
    confCreateInstance("Pie64");
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    ASSERT_EQ(cldInit("Pie64", false), 0);
    cldTestReset();
    // The request may finish on another thread, so the list of posted tasks is guarded, and the
    // condition variable wakes the test when one arrives.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void()>> gui;
    // Stores the task instead of running it. This lets the test look at the moment between the
    // answer and its handling, and then run the task itself in place of the GUI thread.
    kmmSetAppPoster([&](std::function<void()> task) {
        std::lock_guard lock(m);
        gui.push_back(std::move(task));
        cv.notify_all();
    });
    cldTestSetReply("/get_cfg_info", 0, R"({"success": true, "cfg_file_url": {"normal": ""}})");
    kmmEditorRequestCfgUpdate();
    {
        std::unique_lock lock(m);
        // The predicate covers a task posted before the wait begins, which would otherwise be a
        // missed wake-up. The block ends before the task runs, so the lock is free should the task
        // post another one.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !gui.empty(); }));
    }
    EXPECT_TRUE(window.toasts.empty()); // nothing before the GUI thread runs it
    gui[0]();
    EXPECT_EQ(window.toasts, Texts { "There are currently no control schemes available for this app." });
    ASSERT_FALSE(cldTestSent().empty());
    // The package and the parser version both come from the working copy; 17 is the version
    // cfgText writes by default.
    EXPECT_EQ(cldTestSent()[0].field("package_name"), kPackage);
    EXPECT_EQ(cldTestSent()[0].field("parser_version"), "17");
    cldDeinit();
    confFini();
}

TEST_F(KmmImportExportTest, TheFolderButtonOpensUserFilesMakingItWhenMissing)
{
    std::vector<QUrl> opened;
    bool succeed = true;
    // Replaces the desktop's folder opener, so the test opens no real window, records each URL and
    // decides whether opening succeeds.
    kmmSetFolderOpenerForTest([&](const QUrl& url) {
        opened.push_back(url);
        return succeed;
    });
    // SetUp made this folder, so it has to go before the test can see it being created.
    fs::remove_all(folder / "UserFiles");
    EXPECT_EQ(kmmOpenUserFilesFolder(), 0);
    EXPECT_TRUE(fs::is_directory(folder / "UserFiles"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), (folder / "UserFiles").string());

    XplTestLog log;
    succeed = false;
    // The opener was called and reported failure, which is passed on as -1.
    EXPECT_EQ(kmmOpenUserFilesFolder(), -1);
    // Only the one folder is made: without its parent nothing opens.
    fs::remove_all(folder);
    EXPECT_EQ(kmmOpenUserFilesFolder(), -1);
    // Two calls, not three: the last attempt gave up before reaching the opener, since the folder
    // could not be made.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(fs::exists(folder));
    // The opener refers to local variables of this test and TearDown does not clear it, so it has
    // to be removed here.
    kmmSetFolderOpenerForTest({});
}

// ---- The windows, with the real backend ----

// A window of the player's QML, made on the shared engine.
QQuickWindow* makeWindow(const char* url, QObject* control = nullptr)
{
    // Creation is split in two so that pControl is set before completeCreate runs the
    // Component.onCompleted handlers, which may then read it. The caller owns the returned window
    // and deletes it.
    QQmlComponent component(uiGetQmlEngine(), QUrl(QString::fromLatin1(url)));
    QObject* o = component.beginCreate(uiGetQmlEngine()->rootContext());
    if (!o) {
        // beginCreate returns null when the QML failed to load, and the error text is then the
        // only hint at the cause.
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    if (control)
        o->setProperty("pControl", QVariant::fromValue<QObject*>(control));
    component.completeCreate();
    auto* w = qobject_cast<QQuickWindow*>(o);
    if (w) {
        w->show();
        // Waits up to ten seconds for the window to be exposed, so the tests work on a window that
        // is really on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w, 10000));
    }
    return w;
}

// Every item under item in the visual tree (list delegates have no QObject
// parent), item included.
void allItems(QQuickItem* item, std::vector<QQuickItem*>& out)
{
    out.push_back(item);
    for (QQuickItem* c : item->childItems())
        allItems(c, out);
}

std::vector<QQuickItem*> allItems(QQuickWindow* w)
{
    // A null window gives an empty list, so a failed makeWindow does not crash the search.
    std::vector<QQuickItem*> out;
    if (w)
        allItems(w->contentItem(), out);
    return out;
}

QObject* child(QQuickWindow* w, const char* name)
{
    // Searches the visual tree first, because findChild follows QObject parents and would miss
    // items made by list delegates. findChild then covers objects that are not visual items. A
    // name found in neither records a failure and returns null, so callers assert before using the
    // result.
    for (QQuickItem* item : allItems(w))
        if (item->objectName() == QLatin1String(name))
            return item;
    if (QObject* o = w ? w->findChild<QObject*>(QString::fromLatin1(name)) : nullptr)
        return o;
    ADD_FAILURE() << "no " << name;
    return nullptr;
}

// Emits the button's signal directly, with no mouse event. A disabled button would react as well,
// so tests check the enabled property separately.
void click(QObject* button) { QMetaObject::invokeMethod(button, "clicked"); }

// Adds the real backend that the QML windows call into. It is created after the base fixture has
// set up the editor link and destroyed before that link is dropped, so it never runs without one.
class KmmImportExportWindowTest : public KmmImportExportTest {
protected:
    void SetUp() override
    {
        KmmImportExportTest::SetUp();
        ASSERT_NE(kmmCreateBackend(), nullptr);
    }
    void TearDown() override
    {
        kmmDestroyBackend();
        KmmImportExportTest::TearDown();
    }
};

TEST_F(KmmImportExportWindowTest, TheScriptEditorStoresValidLinesAndStaysOpenOtherwise)
{
    KmmControlScript control;
    control.record.Commands = { "tap 1 1 100" };
    // The window works on a control that lives on this stack, so it is deleted before the test
    // returns. The QPointer turns null if the window deletes itself, which the checks below would
    // notice.
    QPointer<QQuickWindow> w = makeWindow("qrc:/KmmScriptEditorWindow.qml", &control);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), "scriptEditor");
    QObject* text = child(w, "scriptText");
    QObject* error = child(w, "scriptError");
    ASSERT_TRUE(text && error);
    EXPECT_EQ(text->property("text").toString(), "tap 1 1 100");

    XplTestLog log;
    // The first line is valid and the second is not. Nothing is stored, not even the good line,
    // and the log counts lines from 0, hence index 1.
    text->setProperty("text", "tap 50 50 200\nnosuchcommand");
    click(child(w, "scriptDone"));
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_FALSE(w.isNull());
    EXPECT_EQ(control.record.Commands, std::vector<std::string> { "tap 1 1 100" });
    EXPECT_TRUE(log.contains("Error Index : 1"));

    // The text ends in a line break, so splitting gives a third, blank command. It is kept as it
    // is and does not make the script invalid.
    text->setProperty("text", "tap 50 50 200\nwait 100\n");
    click(child(w, "scriptDone"));
    EXPECT_EQ(control.record.Commands, (std::vector<std::string> { "tap 50 50 200", "wait 100", "" }));
    EXPECT_FALSE(w->isVisible()); // closed
    delete w.data();
}

TEST_F(KmmImportExportWindowTest, TheImportWindowChecksNamesAndImportsTheTickedRows)
{
    // Race is taken in the editor and gets the proposal "Race (1)"; the second scheme has markup
    // in its name to show how the window displays it.
    ASSERT_TRUE(kmmEditorImportCheck(
        file("in.cfg", cfgText({ scheme("Race", false), scheme("<b>Bold</b>", false) }))));
    QPointer<QQuickWindow> w = makeWindow("qrc:/KmmSchemesImportWindow.qml");
    ASSERT_NE(w, nullptr);
    KmmImportSchemesViewModel model(nullptr);
    auto valid = [&] { return model.get(0)["isUpdatedNameValid"].toBool(); };
    // Items in the list carry their row number in the object name, so "_0" belongs to Race.
    QObject* field = child(w, "importName_0");
    QObject* error = child(w, "importError_0");
    QObject* importButton = child(w, "importButton");
    ASSERT_TRUE(field && error && importButton);
    EXPECT_EQ(field->property("text").toString(), "Race (1)");
    EXPECT_FALSE(importButton->property("enabled").toBool()); // nothing ticked
    // The file's names are shown as they are, markup and all.
    int shown = 0;
    for (QQuickItem* item : allItems(w))
        if (item->property("text").toString() == "<b>Bold</b>") {
            ++shown;
            EXPECT_EQ(item->property("textFormat").toInt(), 0); // Text.PlainText
        }
    EXPECT_EQ(shown, 1);

    // Setting the text from code does not emit textEdited, which Qt Quick keeps for user input. It
    // is emitted by hand, or the window would not check the new name.
    auto type = [&](const char* text) {
        field->setProperty("text", QString::fromUtf8(text));
        QMetaObject::invokeMethod(field, "textEdited");
    };
    type("Race/2");
    EXPECT_FALSE(valid());
    EXPECT_EQ(error->property("text").toString(), "Error: Invalid scheme name");
    type("");
    EXPECT_FALSE(valid());
    type("mine");
    // The window itself checks only the form of the name, so "mine" passes here. That it clashes
    // with "Mine" comes out only when the import runs.
    EXPECT_TRUE(valid());
    EXPECT_FALSE(error->property("visible").toBool());

    QObject* tick = child(w, "importScheme_0");
    // As with the text field, changing checked from code does not emit toggled, so the signal is
    // sent separately to let the window count the ticked rows.
    tick->setProperty("checked", true);
    QMetaObject::invokeMethod(tick, "toggled");
    EXPECT_TRUE(importButton->property("enabled").toBool());
    click(importButton); // "mine" is "Mine" to the import
    EXPECT_FALSE(valid());
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_EQ(error->property("text").toString(), "Scheme exists, enter a new name");
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(w.isNull());

    // Typing a valid name sets the row's flag again, which the refused import had cleared;
    // otherwise the second click would be refused as well.
    type("Race 9");
    click(importButton);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(names(working), "Race!,Race*,Mine,Race 9");
    EXPECT_FALSE(w->isVisible());
    delete w.data();
}

// The reported index counts lines from 0 and includes the good ones before it: in "tap 50 50 200"
// followed by an unknown command, the bad line is 1.
TEST(KmmScriptCheck, LinesGoToTheEngineEmptyOnesIncluded)
{
    struct Case {
        const char* text;
        bool valid;
        int badLine; // in the log line; -1 none
    };
    const Case cases[] = {
        { "tap 50 50 200\nwait 100", true, -1 },
        { "tap 50 50 200\nnosuchcommand 1", false, 1 },
        { "", true, -1 },
    };
    for (const Case& c : cases) {
        // A new log for each case, so a message from an earlier script cannot satisfy the check.
        XplTestLog log;
        EXPECT_EQ(kmmValidateScriptCommands(c.text), c.valid) << c.text;
        if (c.badLine >= 0) {
            EXPECT_TRUE(log.contains("Error Index : " + std::to_string(c.badLine))) << c.text;
        }
    }
}

} // namespace

} // namespace KmmImportExport_test

#include "KmmImportExport_test.moc"
