// "mnsBackend": the name check, rename with the merged macros that run the
// macro, settings and the start-up key, folders, merged macros created,
// updated, reset and unified, the folder opener and the module's start-up.

#include "MnsPlayEnv.h"
#include "mns/MnsMacroOps.h"
#include "mns/qml/MnsBackend.h"
#include "mns/qml/MnsMergeConfigrationListModel.h"

#include "conf/Conf.h"
#include "mns/qml/MnsQml.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <thread>

namespace fs = std::filesystem;

namespace mns_backend_test {

// Read afresh on each call, because mnsInit deletes the backend and makes another; a pointer kept
// across that call would dangle.
MnsBackend* backend() { return mnsGlobals().backend; }

// Puts a row straight into the list without writing an events file. Rows land at the end, and the
// tests count on that for their row numbers.
MnsMacroInfoPtr addRow(const QString& name, bool folder = false)
{
    auto row = std::make_shared<MnsMacroInfo>();
    row->name = name;
    row->id = -1;
    row->isFolder = folder;
    mnsMacroList()->insertMacroRow(row, -1);
    return row;
}

// Sets the names and the loop count only; the other numbers keep the struct's defaults.
MnsMergeConfigration step(QStringList names, int loops = 1)
{
    MnsMergeConfigration s;
    s.macrosToRun = std::move(names);
    s.loopIterations = loops;
    return s;
}

int rowOf(const QString& name) { return mnsMacroList()->indexOfName(name); }

// Counts the recorded calls that match the whole text exactly.
long toasts(const MnsPlayEnv& env, const std::string& call)
{
    const std::vector<std::string> calls = env.calls();
    return std::count(calls.begin(), calls.end(), call);
}

// Runs the queued saves, then reads what the metadata file holds.
QJsonObject storedMetadata()
{
    QCoreApplication::processEvents();
    return QJsonDocument::fromJson(
        QByteArray::fromStdString(mnsTestRead(mnsMacroFolder() / MNS_METADATA_FILE)))
        .object();
}

// A macro without a record gives an empty object, so the value lookups on it yield undefined
// values, zeros or empty arrays instead of failing.
QJsonObject storedMacro(const QString& name)
{
    for (const QJsonValue& v : storedMetadata().value("Macros").toArray())
        if (v.toObject().value("Name").toString() == name)
            return v.toObject();
    return {};
}

// A name without an entry and a name with an empty entry both give an empty set. Tests that need
// the entry itself gone check count() on the map instead. The lookup uses find, since operator[]
// would add the entry being asked about.
std::set<QString> dependentsOf(const QString& name)
{
    const auto& d = mnsMacroList()->dependents();
    const auto it = d.find(name);
    return it == d.end() ? std::set<QString>() : it->second;
}

// Each case has a name, the row being renamed (-1 for none) and the expected code. The order of
// precedence is empty, reserved, forbidden characters, then a clash with another row.
TEST(MnsBackend, TheNameCheckGivesTheFirstCodeThatApplies)
{
    MnsPlayEnv env;
    addRow("Farm"); // 0
    addRow("Tools", true); // 1
    addRow("Loot"); // 2
    addRow("Row3"); // 3
    struct Case {
        const char* name;
        int index;
        int code;
    };
    // The row index decides two things: whether the character message speaks of a folder or a
    // macro, and which row is left out of the clash search. The clash message follows the row that
    // already has the name, so tools at row 2, a macro, still gives the folder code.
    const Case cases[] = {
        { "", -1, MNS_MSG_NO_TIMER },
        { "com1", -1, MNS_MSG_RESERVED_NAME },
        { "LPT9", 2, MNS_MSG_RESERVED_NAME },
        { "mEtAdAtA", -1, MNS_MSG_RESERVED_NAME },
        { "COM10", -1, MNS_MSG_NONE },
        { "a:b", -1, MNS_MSG_MACRO_NAME_CHARS },
        { "a\"b", 0, MNS_MSG_MACRO_NAME_CHARS },
        { "a|b", 1, MNS_MSG_FOLDER_NAME_CHARS }, // row 1 is a folder
        { "a*b", 99, MNS_MSG_MACRO_NAME_CHARS }, // no such row
        { "Tools:", 1, MNS_MSG_FOLDER_NAME_CHARS }, // characters before the clash
        { "ROW3", 3, MNS_MSG_NONE }, // its own row is skipped
        { "ROW3", 0, MNS_MSG_MACRO_EXISTS },
        { "farm", -1, MNS_MSG_MACRO_EXISTS },
        { "tools", 2, MNS_MSG_FOLDER_EXISTS },
        { " Farm", -1, MNS_MSG_NONE }, // not trimmed
        { "A name well over two hundred and fifty five characters is still no file system's business here, "
          "since no length limit applies to the check itself, only to the events file that a later step "
          "writes, so it passes as valid and the rest is left to the store when it names the file at all",
            -1, MNS_MSG_NONE },
    };
    for (const Case& c : cases)
        EXPECT_EQ(backend()->isMacroNameValid(c.name, c.index), c.code) << c.name << " @" << c.index;

    // The import worker asks from its own thread: the same answers, from the
    // rows as last published.
    std::vector<int> fromWorker;
    // The worker only collects answers; they are compared after the join, when no other thread
    // touches the vector.
    std::thread worker([&] {
        for (const Case& c : cases)
            fromWorker.push_back(backend()->isMacroNameValid(c.name, c.index));
    });
    worker.join();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fromWorker[i], cases[i].code) << cases[i].name;
}

// Follows one rename through the places that hold the name: the merged steps, the dependents map,
// the file on disk, the start-up key, the published snapshot and the stored metadata.
TEST(MnsBackend, ARenamedMacroIsFollowedByTheMergedMacrosThatRunIt)
{
    MnsPlayEnv env("kbo.startup_macro=\"A\"\n");
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 } });
    env.addMacro("B", std::vector<std::pair<int, int>> { { 0, 1 } });
    // M runs A in two separate steps and N runs it once, so a rename that stopped at the first
    // match, or at the first merged macro, would show.
    MnsMacroInfoPtr m = env.addMerged("M", { step({ "A", "B" }), step({ "A" }) });
    MnsMacroInfoPtr n = env.addMerged("N", { step({ "A" }) });

    backend()->onRenameMacro("Alpha", rowOf("A"));
    EXPECT_EQ(m->mergeConfigurations[0]->macrosToRun, (QStringList { "Alpha", "B" }));
    EXPECT_EQ(m->mergeConfigurations[1]->macrosToRun, (QStringList { "Alpha" }));
    EXPECT_EQ(n->mergeConfigurations[0]->macrosToRun, (QStringList { "Alpha" }));
    EXPECT_EQ(dependentsOf("Alpha"), (std::set<QString> { "M", "N" }));
    // The old key has to leave the map altogether, not just lose its entries, hence count() rather
    // than dependentsOf.
    EXPECT_EQ(mnsMacroList()->dependents().count("A"), 0u);
    EXPECT_TRUE(mnsMacroList()
                    ->data(mnsMacroList()->index(rowOf("Alpha")), MnsMacroViewModel::IsDependentMacro)
                    .toBool());
    EXPECT_TRUE(fs::exists(mnsMacroFolder() / "Alpha.json"));
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / "A.json"));
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Alpha");
    // Playback reads the published steps: they name the new macro too.
    const auto snap = mnsMacroList()->snapshot();
    // The snapshot is a separate copy for playback; without a new publication after the rename it
    // would still name A.
    EXPECT_EQ(snap->find("M")->merges[0].macrosToRun, (QStringList { "Alpha", "B" }));
    // The stored file has it all after the queued save.
    EXPECT_EQ(storedMacro("M").value("MergeConfigurations").toArray().at(0).toObject().value("MacrosToRun"),
        QJsonArray({ "Alpha", "B" }));

    // A merged macro renamed: the macros it runs list the new name.
    backend()->onRenameMacro("Mix", rowOf("M"));
    // Here the map's values change, not its keys: M becomes Mix in the set of each macro that it
    // runs, and N stays as it was.
    EXPECT_EQ(dependentsOf("B"), (std::set<QString> { "Mix" }));
    EXPECT_EQ(dependentsOf("Alpha"), (std::set<QString> { "Mix", "N" }));

    // An events file that cannot take the name: nothing follows.
    backend()->onRenameMacro("x/y", rowOf("B"));
    // The slash makes the name unusable as a file name in the macro folder, so the rename ends
    // before steps, dependents or the row are touched.
    EXPECT_EQ(m->mergeConfigurations[0]->macrosToRun, (QStringList { "Alpha", "B" }));
    EXPECT_EQ(dependentsOf("B"), (std::set<QString> { "Mix" }));
    EXPECT_EQ(rowOf("B"), 1);
}

TEST(MnsBackend, ARenamedFolderTakesItsEntryAlongAndABadRowChangesNothing)
{
    MnsPlayEnv env;
    addRow("Folder", true);
    // The entry is planted by hand, so the test can see that a folder rename moves the map key in
    // the same way as a macro rename.
    mnsMacroList()->dependents()["Folder"] = { "X" };
    backend()->onRenameMacro("Box", 0);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->name, "Box");
    EXPECT_EQ(dependentsOf("Box"), (std::set<QString> { "X" }));
    EXPECT_EQ(mnsMacroList()->dependents().count("Folder"), 0u);
    QJsonArray organization = storedMetadata().value("Organization").toArray();
    ASSERT_EQ(organization.size(), 1);
    EXPECT_EQ(organization.at(0).toObject().value("Name").toString(), "Box");

    // Row 5 lies past the single row and -1 before it; both calls must leave the list alone.
    backend()->onRenameMacro("Nope", 5);
    backend()->onRenameMacro("Nope", -1);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->name, "Box");
}

// The start-up macro is kept twice, as a flag on the row and as a configuration key, and the test
// checks that both move together.
TEST(MnsBackend, SavedSettingsMoveTheStartupKeyOrClearItOnlyWhenItNamesTheMacro)
{
    MnsPlayEnv env("kbo.startup_macro=\"B\"\n");
    MnsMacroInfoPtr a = addRow("A");
    MnsMacroInfoPtr b = addRow("B");
    b->isPlayOnStart = true;

    MnsMacroSettings s;
    // Settings carry a name, but saving them must not rename the row; row A still has its name
    // afterwards.
    s.name = "ignored";
    s.loopType = 1;
    s.loopTime = 90;
    s.acceleration = 2.5;
    s.isPlayOnStart = true;
    s.stopOnHome = true;
    backend()->onMacroSettingsSave(s, rowOf("A"));
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(a->loopType, 1);
    EXPECT_EQ(a->loopTime, 90);
    EXPECT_EQ(a->acceleration, 2.5);
    EXPECT_TRUE(a->stopOnHome);
    EXPECT_TRUE(a->isPlayOnStart);
    // Only one macro can start with the player, so giving the flag to A takes it from B, the row
    // the key named before.
    EXPECT_FALSE(b->isPlayOnStart);
    EXPECT_EQ(confGetString("kbo.startup_macro"), "A");
    // The field loopTime is stored under the key LoopDuration.
    EXPECT_EQ(storedMacro("A").value("LoopDuration").toInt(), 90);

    s.isPlayOnStart = false;
    backend()->onMacroSettingsSave(s, rowOf("B")); // the key names A: kept
    EXPECT_EQ(confGetString("kbo.startup_macro"), "A");
    // This time the key names the macro being saved, so switching the flag off clears it.
    backend()->onMacroSettingsSave(s, rowOf("A"));
    EXPECT_EQ(confGetString("kbo.startup_macro"), "");

    // A key naming a macro no row has moves without touching a row.
    confSetString("kbo.startup_macro", "Gone");
    s.isPlayOnStart = true;
    // The key names a macro without a row, so there is no old flag to clear; the key must still
    // move to B.
    backend()->onMacroSettingsSave(s, rowOf("B"));
    EXPECT_EQ(confGetString("kbo.startup_macro"), "B");
    // The settings still ask for play on start, so a missing range check would show up here as a
    // changed key.
    backend()->onMacroSettingsSave(s, 7); // no row 7
    EXPECT_EQ(confGetString("kbo.startup_macro"), "B");
}

TEST(MnsBackend, NewFoldersComeLastWithFreeNamesAndAreSaved)
{
    MnsPlayEnv env;
    addRow("A");
    // The spy counts the requests to scroll to the end, one for each new folder.
    QSignalSpy scrolled(mnsMacroList().get(), &MnsMacroViewModel::scrollToViewEnd);
    backend()->addNewFolder();
    backend()->addNewFolder();
    ASSERT_EQ(mnsMacroList()->rowCount(), 3);
    MnsMacroInfoPtr first = mnsMacroList()->rowAt(1);
    MnsMacroInfoPtr second = mnsMacroList()->rowAt(2);
    EXPECT_EQ(first->name, "New folder");
    // The second folder finds the plain name taken and gets the first free number.
    EXPECT_EQ(second->name, "New folder (1)");
    EXPECT_TRUE(first->isFolder && first->isNew);
    EXPECT_EQ(first->parentFolder, -1);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(scrolled.size(), 2);
    // The order list holds folders as well as macros: A and the two new folders.
    EXPECT_EQ(storedMetadata().value("Organization").toArray().size(), 3);
    // The list offered for merging leaves folders out, so only A remains.
    EXPECT_EQ(backend()->getMacrosListModel(), QStringList { "A" });
}

TEST(MnsBackend, AMergedMacroIsCreatedWithAnEmptyEventsFileAndItsDependents)
{
    MnsPlayEnv env;
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 } });
    env.addMacro("B", std::vector<std::pair<int, int>> { { 0, 1 } });
    // Index -1 names no row, so the model starts without steps, as for a merged macro still to be
    // made.
    MnsMergeConfigrationListModel* model = backend()->getMergeConfigrationListModel(-1);
    ASSERT_NE(model, nullptr);
    // The test takes ownership of the returned model and deletes it at the end of the scope.
    std::unique_ptr<MnsMergeConfigrationListModel> owned(model);
    EXPECT_EQ(model->rowCount(), 0);
    model->addMergeConfigration("A");
    model->addMergeConfigration("B");
    // Row 1 is the step for B. The value 4 is looked for again in the stored record further down.
    model->setData(model->index(1), 4, MnsMergeConfigrationListModel::LoopIterations);
    MnsMacroSettings s;
    s.isPlayOnStart = true;
    s.loopNumber = 3;
    backend()->createMergeMacro("Both", model, s);

    const MnsMacroInfoPtr row = mnsMacroList()->rowAt(rowOf("Both"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rowOf("Both"), 2);
    EXPECT_TRUE(row->isNew);
    EXPECT_EQ(row->loopNumber, 3);
    // The lists hold shared pointers, so equality here means the same objects and not merely equal
    // steps. Later edits in the model therefore reach the row.
    EXPECT_EQ(row->mergeConfigurations, model->configurations()); // the same step objects
    EXPECT_EQ(dependentsOf("A"), (std::set<QString> { "Both" }));
    EXPECT_EQ(dependentsOf("B"), (std::set<QString> { "Both" }));
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Both");
    const QJsonObject file
        = QJsonDocument::fromJson(QByteArray::fromStdString(mnsTestRead(mnsMacroFolder() / "Both.json")))
              .object();
    // The merged macro's own file exists but has no events; what it plays is described by its
    // steps.
    EXPECT_EQ(file.value("Events"), QJsonArray());
    const QJsonArray steps = storedMacro("Both").value("MergeConfigurations").toArray();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps.at(1).toObject().value("LoopIterations").toInt(), 4);
    // A and B plus the new macro make three records; a fourth would mean the creation had stored
    // it twice.
    EXPECT_EQ(storedMetadata().value("Macros").toArray().size(), 3); // the record once

    // A name the check refuses adds nothing.
    backend()->createMergeMacro("both", model, s);
    // The first refused name differs from the existing one only in case and the second is empty.
    // The row count stays at three.
    backend()->createMergeMacro("", model, s);
    EXPECT_EQ(mnsMacroList()->rowCount(), 3);
}

TEST(MnsBackend, AnUpdateTakesTheModelsStepsAndAResetPutsTheStoredOnesBackInPlace)
{
    MnsPlayEnv env;
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 } });
    env.addMacro("B", std::vector<std::pair<int, int>> { { 0, 1 } });
    MnsMacroInfoPtr folder = addRow("Box", true);
    MnsMacroInfoPtr merged = env.addMerged("M", { step({ "A" }, 2) });
    // The parent is set directly on the row, so the folder tree has to be built again before the
    // model knows about it.
    merged->parentFolder = folder->id;
    mnsMacroList()->buildFolderTree();
    const int mergedId = merged->id;

    // Steps added in the window reach the row only through the update.
    std::unique_ptr<MnsMergeConfigrationListModel> edit(backend()->getMergeConfigrationListModel(rowOf("M")));
    // Adding changes the edit model's own list of pointers, and the row has its own list, so the
    // row still shows one step until the update.
    edit->addMergeConfigration("B");
    EXPECT_EQ(merged->mergeConfigurations.size(), 1);
    backend()->updateMergeConfigrations(rowOf("M"), edit.get());
    EXPECT_EQ(merged->mergeConfigurations.size(), 2);
    EXPECT_EQ(dependentsOf("B"), (std::set<QString> { "M" }));
    ASSERT_EQ(storedMacro("M").value("MergeConfigurations").toArray().size(), 2);

    // A count edited in the window changes the row at once; closing without
    // an update reads the stored one back, in the same place and folder.
    std::unique_ptr<MnsMergeConfigrationListModel> again(
        backend()->getMergeConfigrationListModel(rowOf("M")));
    // Unlike the added step, this number is written into a step object that the row shares, so the
    // row shows 9 without an update.
    again->setData(again->index(0), 9, MnsMergeConfigrationListModel::LoopIterations);
    EXPECT_EQ(mnsMacroList()->rowAt(rowOf("M"))->mergeConfigurations[0]->loopIterations, 9);
    const int place = rowOf("M");
    backend()->resetMergeConfigrations("M");
    // The row is looked up again by place, since the reset may put a new object there instead of
    // filling the old one.
    const MnsMacroInfoPtr restored = mnsMacroList()->rowAt(place);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->name, "M");
    // The stored count is 2 from the start of the test, so the unsaved 9 must be gone.
    EXPECT_EQ(restored->mergeConfigurations[0]->loopIterations, 2);
    EXPECT_EQ(restored->id, mergedId);
    EXPECT_EQ(restored->parentFolder, folder->id);
    // A, B, Box and M make four rows: the restored macro takes the old one's place and is not
    // added beside it.
    EXPECT_EQ(mnsMacroList()->rowCount(), 4);
    EXPECT_EQ(dependentsOf("A"), (std::set<QString> { "M" }));
}

// A reset needs something to read back. Whenever the stored record cannot be found, the macro must
// stay as it is, unsaved edits included, rather than vanish from the list.
TEST(MnsBackend, AResetWithoutAStoredRecordKeepsTheMacro)
{
    MnsPlayEnv env;
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 } });
    MnsMacroInfoPtr merged = env.addMerged("M", { step({ "A" }, 2) });
    merged->mergeConfigurations[0]->loopIterations = 5; // edited in the window
    // No file, a file that does not parse, a file without M.
    for (const char* file :
        { "", "{ not json",
            R"({"MacroSchemaVersion": 3, "Macros": [], "Organization": [], "NextMacroId": 1, "TabIndex": 0})" }) {
        if (*file)
            mnsTestWrite(mnsMacroFolder() / MNS_METADATA_FILE, file);
        backend()->resetMergeConfigrations("M");
        ASSERT_EQ(mnsMacroList()->rowCount(), 2) << file;
        // Compares pointers: the very same row object is still there, so nothing was removed and
        // put back.
        EXPECT_EQ(mnsMacroList()->rowAt(1), merged) << file;
        EXPECT_EQ(merged->mergeConfigurations[0]->loopIterations, 5) << file;
    }
}

TEST(MnsBackend, UnifyMakesAMergedMacroPlainAndToastsOnlyWhenAskedDirectly)
{
    MnsPlayEnv env;
    // A has two events and B has one, so the unified M must load three.
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 }, { 10, 1 } });
    env.addMacro("B", std::vector<std::pair<int, int>> { { 5, 2 } });
    MnsMacroInfoPtr m = env.addMerged("M", { step({ "A", "B" }) });
    MnsMacroInfoPtr n = env.addMerged("N", { step({ "B" }) });

    // The lower-case name finds M, so the lookup here ignores case. The second argument says
    // whether the call is part of a larger operation, and false means it was asked for directly.
    backend()->onMacroUnify("m", false);
    EXPECT_TRUE(m->mergeConfigurations.isEmpty());
    // Once M is plain it runs no other macro, so it must no longer count as a dependent of A.
    EXPECT_EQ(dependentsOf("A"), std::set<QString>());
    EXPECT_EQ(mnsLoadMacroEvents("M").size(), 3u);
    EXPECT_TRUE(storedMacro("M").value("MergeConfigurations").toArray().isEmpty());
    EXPECT_EQ(toasts(env, "toast 12"), 1);

    // With the file removed beforehand, any save made by the next call would give itself away by
    // creating the file again.
    fs::remove(mnsMacroFolder() / MNS_METADATA_FILE);
    backend()->onMacroUnify("N", true);
    EXPECT_TRUE(n->mergeConfigurations.isEmpty());
    // Saves are queued, so the event loop has to run before the missing file proves anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / MNS_METADATA_FILE)); // the caller saves
    EXPECT_EQ(toasts(env, "toast 12"), 1);

    // An unknown name must not report success, so the toast count stays at one.
    backend()->onMacroUnify("Nobody", false);
    EXPECT_EQ(toasts(env, "toast 12"), 1);
}

TEST(MnsBackend, TheManagerWindowOpensOnlyWhileNoRecordingRuns)
{
    MnsPlayEnv env;
    // The second event lies far behind the first, which keeps playback running long enough for the
    // checks at the end.
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 }, { 200000, 1 } });
    EXPECT_TRUE(backend()->onOpenMacroManagerWindow());
    backend()->onMacroRecordClick();
    EXPECT_FALSE(backend()->onOpenMacroManagerWindow());
    // A paused recording still counts as a recording, so the window stays shut until it is
    // stopped.
    backend()->onMacroPaused();
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_RECORDING_PAUSED);
    EXPECT_FALSE(backend()->onOpenMacroManagerWindow());
    backend()->onMacroStopped();
    backend()->onMacroPlayClick("A");
    // Playback starts asynchronously; waiting for its recorded call makes sure the state below is
    // that of a running macro.
    ASSERT_TRUE(env.waitForCall("name A A"));
    EXPECT_TRUE(mnsIsMacroPlayingOrPaused());
    EXPECT_TRUE(backend()->onOpenMacroManagerWindow());
}

TEST(MnsBackend, TheMacroFolderIsMadeAndHandedToTheOpener)
{
    MnsPlayEnv env;
    std::vector<QString> opened;
    // The opener is replaced by one that notes the path, so the test opens no file manager on the
    // machine running it.
    mnsSetFolderOpener([&](const QString& path) {
        opened.push_back(path);
        return true;
    });
    // With the folder gone, the click has to create it before handing over the path.
    fs::remove_all(mnsMacroFolder());
    backend()->onOpenMacroFolderClick();
    // The replacement captures a local vector by reference, so it is taken out before an ASSERT
    // can leave the function.
    mnsSetFolderOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QString::fromStdString(mnsMacroFolder().string()));
    EXPECT_TRUE(fs::is_directory(mnsMacroFolder()));
    // Masking with perms::all leaves the mode bits, which must be read, write and search for the
    // owner and nothing for group or others.
    EXPECT_EQ(fs::status(mnsMacroFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(MnsInit, RegistersTheTypesAndPublishesTheBackendWithoutAScheduleModel)
{
    MnsPlayEnv env; // mnsInit on a root of its own engine, no schedule file
    QQmlContext* context = env.qml->rootContext();
    EXPECT_EQ(context->contextProperty("mnsBackend").value<QObject*>(), backend());
    EXPECT_EQ(backend()->parent(), env.root.get());
    EXPECT_EQ(backend()->macroViewModel(), mnsMacroList().get());
    EXPECT_NE(backend()->macroHistoryViewModel(), nullptr); // loaded before publication
    // Without a schedule file there is no schedule model, and the property reads as a null object
    // rather than being absent.
    EXPECT_EQ(backend()->property("pMacroProxyScheduleListModel").value<QObject*>(), nullptr);
    EXPECT_EQ(backend()->property("pSelfInstanceDisplayName").toString(), "Pie 64");

    QQmlComponent component(env.qml.get());
    // Creating this component proves several things at once: the imports resolve, the types can be
    // made from QML, a slot can be called, and the published backend can be reached by name. Row
    // -1 asks for settings without a macro, and the loop number read from them is 1.
    component.setData(R"(
import QtQml 2.15
import MacroViewModel 1.0
import MergeConfigrationListModel 1.0
import MacroHistoryViewModel 1.0
QtObject {
    property var list: MacroViewModel {}
    property var merge: MergeConfigrationListModel {}
    property var history: MacroHistoryViewModel {}
    property int steps: { merge.addMergeConfigration("A"); return merge.pCount }
    property var settings: mnsBackend.pMacroViewModel.getMacroSettings(-1)
    property int loops: settings.loopNumber
}
)",
        QUrl());
    std::unique_ptr<QObject> made(component.create());
    // Stops the test with the QML error text, since the property reads below would use a null
    // object.
    ASSERT_NE(made, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(made->property("steps").toInt(), 1);
    EXPECT_EQ(made->property("loops").toInt(), 1);
    // The component goes before the second start, because its bindings refer to the backend that
    // is about to be deleted.
    made.reset();

    // A second start replaces the backend.
    QPointer<MnsBackend> first(backend());
    mnsInit("Pie64", env.root.get());
    // QPointer turns null when its object is destroyed, so this shows the earlier backend was
    // deleted and not merely replaced in the globals.
    EXPECT_TRUE(first.isNull());
    // The same context now has to hand out the new backend, or QML would keep a reference to the
    // deleted one.
    EXPECT_EQ(context->contextProperty("mnsBackend").value<QObject*>(), backend());
}

} // namespace mns_backend_test
