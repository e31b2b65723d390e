// The list of macros under Qt's model checker: roles, rows and ids, the
// folder tree, search, the recent tab, settings and merge candidates.

#include "MnsTestEnv.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsMacroViewModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace {

MnsMacroInfoPtr row(const QString& name, int id = -1, bool folder = false, int parent = -1, int order = -1)
{
    auto r = std::make_shared<MnsMacroInfo>();
    r->name = name;
    r->id = id;
    r->isFolder = folder;
    r->parentFolder = parent;
    r->order = order;
    return r;
}

// Qt's model checker, failing the test on what it finds. The list's roles
// are numbered from 0, where Qt's checker expects its own roles' types
// (a size for 13, a font for 6, a brush for 8 and 9): those findings, and
// only those, are expected.
std::vector<std::string> gFindings;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtWarningMsg || !text.contains("FAIL!"))
        return;
    for (const char* expected :
        { "canConvert<QSize>", "canConvert<QFont>", "canConvert<QColor>", "canConvert<QBrush>" })
        if (text.contains(expected))
            return;
    gFindings.push_back(text.toStdString());
}

struct Checked {
    explicit Checked(MnsMacroViewModel* m)
        : previous(qInstallMessageHandler(collect))
        , tester(m, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
        gFindings.clear();
    }
    ~Checked()
    {
        qInstallMessageHandler(previous);
        EXPECT_EQ(gFindings, std::vector<std::string> {});
    }
    QtMessageHandler previous;
    QAbstractItemModelTester tester;
};

struct ModelEnv {
    ModelEnv()
    {
        ipcTestEnsureApp();
        mnsResetForTest();
        mnsTestDataDir();
    }
    MnsMacroViewModel model;
    Checked checked { &model };
};

std::vector<std::string> shown(const MnsMacroViewModel& m)
{
    std::vector<std::string> out;
    for (const MnsMacroInfoPtr& r : m.rows())
        out.push_back(
            r->name.toStdString() + (r->isVisible ? "" : " (hidden)") + (r->folderOpen ? " (open)" : ""));
    return out;
}

TEST(MnsMacroViewModel, RolesIdsAndTheFolderTree)
{
    ModelEnv env;
    MnsMacroViewModel& m = env.model;
    const QHash<int, QByteArray> roles = m.roleNames();
    ASSERT_EQ(roles.size(), 24);
    EXPECT_EQ(roles[0], "isNew");
    EXPECT_EQ(roles[14], "isMergeMacro");
    EXPECT_EQ(roles[23], "oddColor");

    QSignalSpy anyMacro(&m, &MnsMacroViewModel::isAnyMacroPresentChanged);
    m.insertMacroRow(row("F", -1, true), -1); // into an empty list: id 0
    EXPECT_EQ(m.rowAt(0)->id, 0);
    EXPECT_FALSE(m.isAnyMacroPresent());
    EXPECT_EQ(anyMacro.count(), 0);
    m.insertMacroRow(row("seven", 7), -1);
    m.insertMacroRow(row("m", -1, false, 0), 1); // into F: the next id, F has a child
    EXPECT_EQ(m.rowAt(1)->id, 8);
    EXPECT_TRUE(m.rowAt(0)->anyChild);
    EXPECT_TRUE(m.isAnyMacroPresent());
    EXPECT_EQ(m.indexOfName("SEVEN"), 2);
    EXPECT_EQ(m.indexOfName("nothing"), 3); // the row count: not found

    const QModelIndex first = m.index(0);
    EXPECT_FALSE(m.data(first, 24).isValid());
    m.rowAt(0)->creationTime = QDateTime(QDate(2023, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(m.data(first, MnsMacroViewModel::CreationTime).toString(), "5 March 2023, 02:07:09 pm");
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(m.setData(first, true, MnsMacroViewModel::IsMergeMacro)); // shown, not stored
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int> { MnsMacroViewModel::IsMergeMacro });
    EXPECT_FALSE(m.data(first, MnsMacroViewModel::IsMergeMacro).toBool());
    EXPECT_TRUE(m.setData(first, "Folder", MnsMacroViewModel::Name));
    EXPECT_EQ(m.snapshot()->rows[0].name, "Folder");

    // F (4) holds m and G; G holds n. A parent that is missing or a loop of
    // parents ends the walk.
    MnsMacroViewModel tree;
    Checked treeChecked(&tree);
    for (const auto& r :
        { row("F", 4, true), row("m", 5, false, 4), row("G", 6, true, 4), row("n", 7, false, 6),
            row("orphan", 8, false, 99), row("X", 9, true, 10), row("Y", 10, true, 9) })
        tree.insertMacroRow(r, -1);
    tree.buildFolderTree();
    std::vector<int> levels;
    for (const MnsMacroInfoPtr& r : tree.rows())
        levels.push_back(r->nestingLevel);
    EXPECT_EQ(levels, (std::vector<int> { 0, 1, 1, 2, 0, 7, 7 }));
    EXPECT_TRUE(tree.rowAt(0)->anyChild);
    EXPECT_TRUE(tree.rowAt(2)->anyChild);
    EXPECT_EQ(tree.macroFolderNames(), (QStringList { "F", "G" }));
    EXPECT_EQ(tree.macroNames(), (QStringList { "m", "n", "orphan" }));
}

TEST(MnsMacroViewModel, SearchShowsMatchesOpensTheirFolderAndItsEndRestoresTheSavedFlags)
{
    ModelEnv env;
    MnsMacroViewModel& m = env.model;
    for (const auto& r : { row("ab", 0, true), row("zz", 1, false, 0), row("F", 2, true),
             row("Abc", 3, false, 2), row("cab", 4), row("a b", 5) })
        m.insertMacroRow(r, -1);
    EXPECT_TRUE(m.searchString("ab"));
    EXPECT_TRUE(m.isSearchMode());
    EXPECT_EQ(shown(m),
        (std::vector<std::string> {
            "ab", "zz (hidden)", "F (hidden) (open)", "Abc", "cab", "a b (hidden)" }));
    EXPECT_FALSE(m.searchString("qq"));
    for (const MnsMacroInfoPtr& r : m.rows())
        EXPECT_FALSE(r->isVisible) << r->name.toStdString();

    // The saved flags come back by ID.
    mnsTestWrite(mnsMacroFolder() / MNS_METADATA_FILE,
        R"({"Macros":[],"Organization":[{"ID":2,"IsOpen":true,"IsVisible":true},{"ID":5,"IsOpen":false,"IsVisible":true}]})");
    EXPECT_TRUE(m.searchString(""));
    EXPECT_FALSE(m.isSearchMode());
    EXPECT_EQ(shown(m),
        (std::vector<std::string> {
            "ab (hidden)", "zz (hidden)", "F (open)", "Abc (hidden)", "cab (hidden)", "a b" }));
}

TEST(MnsMacroViewModel, TheRecentTabListsRankedMacrosAndAllMacrosComesBackInItsOrder)
{
    ModelEnv env;
    MnsMacroViewModel& m = env.model;
    for (const auto& r : { row("F", 0, true), row("two", 1, false, 0, 2), row("one", 2, false, -1, 1),
             row("never", 3), row("three", 4, false, -1, 3) })
        m.insertMacroRow(r, -1);
    m.rowAt(1)->isVisible = false; // F is closed
    QSignalSpy recent(&m, &MnsMacroViewModel::isAnyRecentMacroPresentChanged);
    m.switchTab(1);
    EXPECT_TRUE(m.isSearchMode());
    EXPECT_TRUE(m.isAnyRecentMacroPresent());
    std::vector<std::string> visible;
    for (const MnsMacroInfoPtr& r : m.rows())
        if (r->isVisible)
            visible.push_back(r->name.toStdString());
    EXPECT_EQ(visible, (std::vector<std::string> { "one", "two", "three" }));

    m.switchTab(2); // logs
    EXPECT_FALSE(m.isSearchMode());
    m.switchTab(1); // back to recent: the all-macros order is still the first one recorded
    m.switchTab(0);
    EXPECT_FALSE(m.isSearchMode());
    EXPECT_EQ(shown(m), (std::vector<std::string> { "F", "two (hidden)", "one", "never", "three" }));
    for (int i = 0; i < m.rowCount(); ++i)
        EXPECT_EQ(m.indexOfName(m.rowAt(i)->name), i);

    // From logs to all macros without the recent tab: only the index changes.
    m.switchTab(2);
    m.switchTab(0);
    EXPECT_EQ(m.tabIndex(), 0);
    EXPECT_EQ(shown(m), (std::vector<std::string> { "F", "two (hidden)", "one", "never", "three" }));

    MnsMacroViewModel none;
    none.insertMacroRow(row("never"), -1);
    none.switchTab(1);
    EXPECT_FALSE(none.isAnyRecentMacroPresent());
}

TEST(MnsMacroViewModel, SettingsAndMergeCandidates)
{
    ModelEnv env;
    MnsMacroViewModel& m = env.model;
    const MnsMacroSettings defaults = m.getMacroSettings(-1);
    EXPECT_EQ(defaults.name, "");
    EXPECT_EQ(defaults.loopNumber, 1);
    EXPECT_EQ(defaults.acceleration, 1.0);
    EXPECT_EQ(defaults.restartPlayerAfterMinutes, 60);
    EXPECT_FALSE(defaults.stopOnHome);

    auto merge = [](const QString& name, QStringList runs) {
        auto r = row(name);
        auto step = std::make_shared<MnsMergeConfigration>();
        step->macrosToRun = std::move(runs);
        r->mergeConfigurations.append(step);
        return r;
    };
    for (const auto& r : { row("A"), row("Folder", -1, true), merge("M", { "A", "Deleted" }),
             merge("B", { "M" }), merge("D", { "M" }), merge("C", { "D" }) })
        m.insertMacroRow(r, -1);
    m.rowAt(0)->loopNumber = 4;
    EXPECT_EQ(m.getMacroSettings("a").loopNumber, 4);
    EXPECT_EQ(m.getMacroSettings("nothing").loopNumber, 1);
    MnsMacroSettings s = m.getMacroSettings(0);
    EXPECT_TRUE(m.compareMacroSettings(s, "A"));
    s.name = "a";
    EXPECT_FALSE(m.compareMacroSettings(s, "A")); // the name compares exactly
    EXPECT_TRUE(m.data(m.index(0), MnsMacroViewModel::IsDependentMacro).toBool()); // M runs A
    EXPECT_TRUE(m.data(m.index(2), MnsMacroViewModel::IsMergeMacro).toBool());

    EXPECT_EQ(m.allowedMergeConfigrations(-1), (QStringList { "A", "M", "B", "D", "C" }));
    // For M: neither M nor what runs it, directly (B, D) or through D (C).
    EXPECT_EQ(m.allowedMergeConfigrations(2), (QStringList { "A" }));
    EXPECT_EQ(m.macrosAvailableForSchedule(), (QStringList { "A", "M", "B", "D", "C" }));
}

} // namespace
