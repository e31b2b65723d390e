// Folders of the macro list: opening and closing, the counts, drags and
// drops with the nesting limit, and deletion with the merged macros that
// depend on a deleted macro.

#include "MnsPlayEnv.h"
#include "mns/MnsMacroOps.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace fs = std::filesystem;

namespace {

// Rows of a tree built in list order; parent names a folder added before.
struct FolderTree {
    // A reference, so the tree must not outlive the environment it was made from; only macro()
    // goes through it, the rest works on the one shared list.
    MnsPlayEnv& env;

    // The id stays -1 until place() inserts the row. As -1 is also the parentFolder of a top-level
    // row, a folder has to be placed before its id is handed to a child.
    MnsMacroInfoPtr folder(const QString& name, const MnsMacroInfoPtr& parent = nullptr, bool open = true)
    {
        auto row = std::make_shared<MnsMacroInfo>();
        row->name = name;
        row->id = -1;
        row->isFolder = true;
        row->folderOpen = open;
        place(row, parent);
        return row;
    }
    MnsMacroInfoPtr macro(const QString& name, const MnsMacroInfoPtr& parent = nullptr)
    {
        // addMacro puts the row at the end of the list as a top-level macro, so the parent and the
        // visibility are set afterwards and the tree is built again. Because rows only ever go to
        // the end, a test must add a folder's contents right after the folder, before the next
        // outer row.
        MnsMacroInfoPtr row = env.addMacro(name, std::vector<std::pair<int, int>> { { 0, 0 } });
        if (parent) {
            row->parentFolder = parent->id;
            // Both halves are needed: a child of an open folder is still hidden when that folder
            // itself lies hidden in a closed one. For f1 in the closed top-level F this gives true
            // && false, so hidden.
            row->isVisible = parent->isVisible && parent->folderOpen;
            list().buildFolderTree();
        }
        return row;
    }
    // The parent is set before the insertion, at -1, which appends. nestingLevel is left alone
    // here on purpose of the checks: the levels that the tests expect come from the list's own
    // code.
    void place(const MnsMacroInfoPtr& row, const MnsMacroInfoPtr& parent)
    {
        if (parent) {
            row->parentFolder = parent->id;
            row->isVisible = parent->isVisible && parent->folderOpen;
        }
        list().insertMacroRow(row, -1);
        list().buildFolderTree();
    }
    static MnsMacroViewModel& list() { return *mnsMacroList(); }
    // A name without a row gives rowCount(), not -1, so a misspelt name in a test points one past
    // the last row.
    static int at(const QString& name) { return list().indexOfName(name); }
    // Lists hidden rows too, so the expected orders below include the contents of closed folders.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const MnsMacroInfoPtr& r : list().rows())
            out.push_back(r->name.toStdString());
        return out;
    }
    // The window's drag: the press closes an open folder with children, the
    // row travels to target, the release completes the drop.
    bool drag(const QString& name, int target)
    {
        // Taken before anything moves, since dragComplete needs the row's old index as well as the
        // new one. target is likewise an index in the list as it stood before the move.
        const int src = at(name);
        const MnsMacroInfoPtr row = list().rowAt(src);
        // An open folder without children is not closed by the press, so there is nothing to
        // reopen and expand stays false.
        const bool expand = row->isFolder && row->folderOpen && row->anyChild;
        if (expand)
            list().collapseFolder(src, false);
        list().moveRow(src, target);
        // The index is looked up again because the row has just moved. The last argument says that
        // the row travelled; a release on the spot passes false there.
        return list().dragComplete(src, at(name), expand, true);
    }
};

// A file that is absent or does not parse yields an empty object, and so an empty Organization
// array, rather than an error; callers have to check that the row they want was found.
QJsonObject folderStoredMetadata()
{
    QCoreApplication::processEvents(); // the queued save
    return QJsonDocument::fromJson(
        QByteArray::fromStdString(mnsTestRead(mnsMacroFolder() / MNS_METADATA_FILE)))
        .object();
}

// Adds a failure when the row is absent, since the plain false it returns would otherwise let an
// EXPECT_FALSE on it pass for the wrong reason.
bool storedIsOpen(const QString& name)
{
    for (const QJsonValue& v : folderStoredMetadata()["Organization"].toArray())
        if (v.toObject()["Name"].toString() == name)
            return v.toObject()["IsOpen"].toBool();
    ADD_FAILURE() << "no row " << name.toStdString();
    return false;
}

} // namespace

// Closing hides the rows inside but must leave their own folderOpen as it was, because the next
// opening decides from it which of them to show. The tree is A holding B holding m, with x beside
// them.
TEST(MnsFolder, ClosingKeepsAnInnerFolderOpenForTheNextOpeningAndCountsTheHiddenRows)
{
    MnsPlayEnv env;
    FolderTree t { env };
    MnsMacroInfoPtr a = t.folder("A");
    MnsMacroInfoPtr b = t.folder("B", a);
    MnsMacroInfoPtr m = t.macro("m", b);
    MnsMacroInfoPtr x = t.macro("x");

    t.list().collapseFolder(t.at("A"), false);
    EXPECT_TRUE(a->isVisible);
    EXPECT_FALSE(a->folderOpen);
    EXPECT_FALSE(b->isVisible);
    EXPECT_FALSE(m->isVisible);
    EXPECT_TRUE(b->folderOpen); // remembered
    // B and m are the two hidden rows under A. A row that is itself hidden counts too: m has
    // nothing inside and gives 1, while the visible x gives 0. Index 99 is past the four rows and
    // gives 0.
    EXPECT_EQ(t.list().collpasedRows(t.at("A")), 2);
    EXPECT_EQ(t.list().collpasedRows(t.at("x")), 0);
    EXPECT_EQ(t.list().collpasedRows(t.at("m")), 1);
    EXPECT_EQ(t.list().collpasedRows(99), 0);
    EXPECT_FALSE(storedIsOpen("A"));

    t.list().collapseFolder(t.at("A"), true);
    EXPECT_TRUE(a->folderOpen);
    EXPECT_TRUE(b->isVisible);
    EXPECT_TRUE(m->isVisible);
    EXPECT_TRUE(storedIsOpen("A"));

    // B closed inside A: opening A shows B closed, m still hidden.
    t.list().collapseFolder(t.at("B"), false);
    // With both closed, opening A may show B but has to stop there, as B was closed in its own
    // right.
    t.list().collapseFolder(t.at("A"), false);
    t.list().collapseFolder(t.at("A"), true);
    EXPECT_TRUE(b->isVisible);
    EXPECT_FALSE(b->folderOpen);
    EXPECT_FALSE(m->isVisible);
    t.list().collapseFolder(-1, true); // no such row: nothing
    // The subtree count includes the folder itself and ignores visibility: A, B and the hidden m
    // make 3, and x lies outside.
    EXPECT_EQ(t.list().countSubtreeRows(a->id), 3);
}

// The row above the landing place decides the parent: a folder takes the row in, a macro passes on
// its own parent, and no row above means the top level.
TEST(MnsFolder, ADroppedMacroJoinsTheFolderOrTheMacroAboveIt)
{
    MnsPlayEnv env;
    FolderTree t { env };
    MnsMacroInfoPtr f = t.folder("F", nullptr, false);
    MnsMacroInfoPtr f1 = t.macro("f1", f);
    MnsMacroInfoPtr g = t.folder("G");
    MnsMacroInfoPtr g1 = t.macro("g1", g);
    MnsMacroInfoPtr e = t.folder("E"); // open and empty
    MnsMacroInfoPtr m = t.macro("m");
    MnsMacroInfoPtr n = t.macro("n");
    ASSERT_EQ(t.names(), (std::vector<std::string> { "F", "f1", "G", "g1", "E", "m", "n" }));

    // Just below the closed folder F: into it, hidden, F stays closed.
    QSignalSpy moves(&t.list(), &QAbstractItemModel::rowsMoved);
    // m goes from index 5 to 1, so F is the row above it and becomes its parent although f1 now
    // follows.
    ASSERT_TRUE(t.drag("m", 1));
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(t.names(), (std::vector<std::string> { "F", "m", "f1", "G", "g1", "E", "n" }));
    EXPECT_EQ(m->parentFolder, f->id);
    EXPECT_EQ(m->nestingLevel, 1);
    EXPECT_FALSE(m->isVisible);
    EXPECT_FALSE(f->folderOpen);

    // Below g1 inside the open folder G: G's child, visible.
    ASSERT_TRUE(t.drag("n", t.at("g1")));
    EXPECT_EQ(t.names(), (std::vector<std::string> { "F", "m", "f1", "G", "n", "g1", "E" }));
    // The target is the index where the row ends up, so the direction matters. Going up from 6 to
    // g1's index 4 put n before g1; going down from 4 to g1's index 5 puts it after.
    ASSERT_TRUE(t.drag("n", t.at("g1")));
    EXPECT_EQ(t.names(), (std::vector<std::string> { "F", "m", "f1", "G", "g1", "n", "E" }));
    EXPECT_EQ(n->parentFolder, g->id);
    EXPECT_EQ(n->nestingLevel, 1);
    EXPECT_TRUE(n->isVisible);
    EXPECT_TRUE(g->folderOpen);

    // Below the empty open folder E: its only child, so E shows closed.
    ASSERT_TRUE(t.drag("n", t.at("E")));
    EXPECT_EQ(n->parentFolder, e->id);
    EXPECT_FALSE(e->folderOpen);
    EXPECT_TRUE(e->anyChild);
    EXPECT_FALSE(n->isVisible);

    // Out again at index 0: the top level; G loses its last child.
    t.list().collapseFolder(t.at("E"), true);
    ASSERT_TRUE(t.drag("g1", 0));
    EXPECT_EQ(t.names().front(), "g1");
    EXPECT_EQ(g1->parentFolder, -1);
    EXPECT_EQ(g1->nestingLevel, 0);
    // n had already left G for E, so g1 was the only child remaining, and the flag has to be
    // cleared on the folder that was left, not just set on the one joined.
    EXPECT_FALSE(g->anyChild);

    // The drop is saved with the organisation.
    bool found = false;
    for (const QJsonValue& v : folderStoredMetadata()["Organization"].toArray())
        if (v.toObject()["Name"].toString() == "m") {
            found = true;
            EXPECT_EQ(v.toObject()["ParentFolder"].toInt(), f->id);
        }
    // Without the flag a missing m would skip the check inside the loop and the test would pass.
    EXPECT_TRUE(found);
}

// These drops pin the limit: a folder may stand at level 2 but not at 3, while a macro may stand
// at 3. The deepest folder inside the dragged one therefore counts, not just the dragged row.
TEST(MnsFolder, AFolderDropDeeperThanTheLimitIsRefusedAndItsContentsFollowAnAllowedOne)
{
    MnsPlayEnv env;
    FolderTree t { env };
    MnsMacroInfoPtr x = t.folder("X");
    MnsMacroInfoPtr y = t.folder("Y", x);
    MnsMacroInfoPtr y1 = t.macro("y1", y);
    MnsMacroInfoPtr x1 = t.macro("x1", x);
    MnsMacroInfoPtr p0 = t.folder("P0");
    MnsMacroInfoPtr p1 = t.folder("P1", p0);
    MnsMacroInfoPtr z = t.folder("Z");
    MnsMacroInfoPtr z1 = t.macro("z1", z);
    const std::vector<std::string> start { "X", "Y", "y1", "x1", "P0", "P1", "Z", "z1" };
    ASSERT_EQ(t.names(), start);

    // X holds folder Y: in P1 (level 1) X would be 2 and Y 3.
    EXPECT_FALSE(t.drag("X", t.at("P1")));
    // The row had already travelled when the drop was refused, so the refusal must put X and its
    // three inner rows back exactly, with parent and level unchanged.
    EXPECT_EQ(t.names(), start);
    EXPECT_EQ(x->parentFolder, -1);
    EXPECT_EQ(x->nestingLevel, 0);
    EXPECT_TRUE(x->folderOpen); // open before the drag: open again
    EXPECT_TRUE(y1->isVisible);

    // Into P0 (level 0) it fits: X at 1, Y at 2, y1 at 3.
    ASSERT_TRUE(t.drag("X", t.at("P0")));
    // P0 was at index 4, yet X ends at 1: its contents Y, y1 and x1 leave the place above P0 along
    // with it.
    EXPECT_EQ(t.names(), (std::vector<std::string> { "P0", "X", "Y", "y1", "x1", "P1", "Z", "z1" }));
    EXPECT_EQ(x->parentFolder, p0->id);
    // X went from level 0 to 1, so each row inside goes one deeper as well, also those in the
    // inner folder Y.
    EXPECT_EQ(std::vector<int>({ x->nestingLevel, y->nestingLevel, y1->nestingLevel, x1->nestingLevel }),
        std::vector<int>({ 1, 2, 3, 2 }));
    EXPECT_TRUE(x->folderOpen);
    EXPECT_TRUE(y1->isVisible);

    // A folder of macros only may go into P1 (moved up, then down: its rows follow it).
    ASSERT_TRUE(t.drag("Z", t.at("X")));
    EXPECT_EQ(t.names(), (std::vector<std::string> { "P0", "Z", "z1", "X", "Y", "y1", "x1", "P1" }));
    EXPECT_EQ(z->parentFolder, p0->id);
    EXPECT_EQ(z1->nestingLevel, 2);
    // This is the same P1 that refused X. Z holds no folder, so the deepest folder is Z itself at
    // level 2, and the macro z1 may be at 3.
    ASSERT_TRUE(t.drag("Z", t.at("P1")));
    EXPECT_EQ(t.names(), (std::vector<std::string> { "P0", "X", "Y", "y1", "x1", "P1", "Z", "z1" }));
    EXPECT_EQ(z->parentFolder, p1->id);
    EXPECT_EQ(z->nestingLevel, 2);
    EXPECT_EQ(z1->nestingLevel, 3);
}

TEST(MnsFolder, AReleaseWithoutMovementReopensOnlyAFolderThatWasOpen)
{
    MnsPlayEnv env;
    FolderTree t { env };
    MnsMacroInfoPtr f = t.folder("F");
    t.macro("f1", f);
    QCoreApplication::processEvents();
    t.list().collapseFolder(0, false);
    // Same index twice and no movement: the press had closed F, and the third argument asks for it
    // to be opened again, which is also saved.
    EXPECT_TRUE(t.list().dragComplete(0, 0, true, false));
    EXPECT_TRUE(f->folderOpen);
    EXPECT_TRUE(storedIsOpen("F"));

    t.list().collapseFolder(0, false);
    // The save queued by the closing has to run before the file is removed, or it would write the
    // file again later and spoil the check below.
    QCoreApplication::processEvents();
    fs::remove(mnsMacroFolder() / MNS_METADATA_FILE);
    EXPECT_TRUE(t.list().dragComplete(0, 0, false, false));
    // Gives a save that was wrongly queued the chance to run, so that the absent file really shows
    // that none was.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->folderOpen);
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / MNS_METADATA_FILE)); // nothing saved

    const std::vector<std::string> before = t.names();
    // The list has two rows, so 7 and 9 both lie outside it: the move does nothing and the
    // completion returns false.
    t.list().moveRow(0, 7);
    EXPECT_FALSE(t.list().dragComplete(0, 9, false, true));
    EXPECT_EQ(t.names(), before);
}

// The rows are top 0, F 1, m 2, G 3, n 4 and after 5. n lies two folders deep and is also the
// startup macro, so both its file and that setting depend on the deletion reaching inner folders.
TEST(MnsFolder, DeletingAFolderRemovesEverythingInsideWithTheirFiles)
{
    MnsPlayEnv env("kbo.startup_macro=\"n\"\n");
    FolderTree t { env };
    t.macro("top");
    MnsMacroInfoPtr f = t.folder("F");
    t.macro("m", f);
    MnsMacroInfoPtr g = t.folder("G", f);
    t.macro("n", g);
    t.macro("after");
    const fs::path dir = mnsMacroFolder();
    ASSERT_TRUE(fs::exists(dir / "n.json"));

    QSignalSpy removed(&t.list(), &QAbstractItemModel::rowsRemoved);
    // The lower-case name is deliberate: the folder F is found whatever the case.
    t.list().removeMacroOrFolder("f");
    ASSERT_EQ(removed.count(), 1);
    // The arguments of rowsRemoved are parent, first and last. The range 1 to 4 in a single signal
    // covers F, m, G and n at once.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 4);
    EXPECT_EQ(t.names(), (std::vector<std::string> { "top", "after" }));
    EXPECT_FALSE(fs::exists(dir / "m.json"));
    EXPECT_FALSE(fs::exists(dir / "n.json"));
    EXPECT_TRUE(fs::exists(dir / "top.json"));
    EXPECT_EQ(confGetString("kbo.startup_macro"), "");
    const QJsonArray org = folderStoredMetadata()["Organization"].toArray();
    EXPECT_EQ(org.size(), 2);
    // A new row gets the next id and no stale entry holds it.
    MnsMacroInfoPtr again = t.folder("F2");
    t.macro("inside", again);
    // F2 and the macro inside make 2; a leftover child under the same folder id would raise the
    // count.
    EXPECT_EQ(t.list().countSubtreeRows(again->id), 2);

    // A name that no row bears changes nothing.
    removed.clear();
    t.list().removeMacroOrFolder("Nobody");
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(t.names(), (std::vector<std::string> { "top", "after", "F2", "inside" }));
}

// M's events can only be laid out while those of A can still be read, so M has to be turned into a
// plain macro before A's file goes.
TEST(MnsFolder, DeletingAMacroFirstMakesTheMergedMacrosThatRunItPlain)
{
    MnsPlayEnv env;
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 }, { 1000, 1 } });
    env.addMacro("B", std::vector<std::pair<int, int>> { { 0, 2 } });
    MnsMergeConfigration step;
    step.macrosToRun = QStringList { "A", "B" };
    step.loopIterations = 2;
    // The interval is in seconds and the timestamps in milliseconds: the first pass ends at 1000,
    // so the second starts at 2000 and ends at 3000.
    step.loopInterval = 1;
    MnsMacroInfoPtr m = env.addMerged("M", { step });
    MnsMacroViewModel& list = *mnsMacroList();
    ASSERT_TRUE(list.data(list.index(0), MnsMacroViewModel::IsDependentMacro).toBool());

    list.removeMacroOrFolder("A");
    EXPECT_EQ(list.indexOfName("A"), list.rowCount());
    EXPECT_TRUE(m->mergeConfigurations.isEmpty());
    EXPECT_FALSE(list.data(list.index(list.indexOfName("M")), MnsMacroViewModel::IsMergeMacro).toBool());
    // B still exists, but M holds its own events now and no longer refers to B, so the mark must
    // go from B as well.
    EXPECT_FALSE(list.data(list.index(list.indexOfName("B")), MnsMacroViewModel::IsDependentMacro).toBool());
    std::vector<int64_t> times;
    for (const auto& e : mnsLoadMacroEvents("M"))
        times.push_back(e->Timestamp);
    // A, B at A's end, a second, and the same again.
    EXPECT_EQ(times, (std::vector<int64_t> { 0, 1000, 1000, 2000, 3000, 3000 }));
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / "A.json"));
}

TEST(MnsFolder, DeletingTheLastMacrosClearsTheFlagsAndTheRecentTabComesBack)
{
    MnsPlayEnv env;
    FolderTree t { env };
    MnsMacroInfoPtr a = t.macro("A");
    // A nonzero order makes A count as recently played; B keeps its default and never shows up in
    // the recent tab.
    a->order = 1;
    MnsMacroInfoPtr b = t.macro("B");
    t.folder("F");
    t.list().switchTab(1);
    ASSERT_TRUE(t.list().isAnyRecentMacroPresent());
    t.list().removeMacroOrFolder("A");
    // Deleting the last recent macro leaves the recent tab selected and empty instead of jumping
    // back to the full list.
    EXPECT_EQ(t.list().tabIndex(), 1);
    EXPECT_FALSE(t.list().isAnyRecentMacroPresent());
    EXPECT_TRUE(t.list().isAnyMacroPresent());
    t.list().switchTab(0);
    t.list().removeMacroOrFolder("B");
    // The folder F is still in the list, but folders do not count as macros.
    EXPECT_FALSE(t.list().isAnyMacroPresent());
    EXPECT_EQ(t.names(), (std::vector<std::string> { "F" }));
}
