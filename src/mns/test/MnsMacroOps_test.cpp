// The store operations (names, recency, rename, remove, unify) and the
// recording commands that end in a new macro.

#include "MnsPlayEnv.h"
#include "mns/MnsMacroOps.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace fs = std::filesystem;

namespace {

// Adds a row to the list in memory alone; no events file is written. The returned pointer is the
// row the list holds, so a test sees later changes of its rank through it. An order of -1 means
// that the macro has no recent rank.
MnsMacroInfoPtr addRow(const QString& name, bool folder = false, int order = -1)
{
    auto row = std::make_shared<MnsMacroInfo>();
    row->name = name;
    row->id = -1;
    row->isFolder = folder;
    row->order = order;
    mnsMacroList()->insertMacroRow(row, -1);
    return row;
}

// Reads what is on disk. List changes are saved through the event queue, so a test must process
// events first or it reads the state before the change.
QJsonObject storedMetadata()
{
    return QJsonDocument::fromJson(
        QByteArray::fromStdString(mnsTestRead(mnsMacroFolder() / MNS_METADATA_FILE)))
        .object();
}

TEST(MnsMacroOps, FreeNamesCountFromTheNextIdAndSkipTakenOnesInAnyCase)
{
    MnsPlayEnv env;
    addRow("Macro (1)");
    addRow("MACRO (2)");
    // The count starts at the next id, 1. "Macro (1)" is taken and "MACRO (2)" matches when case
    // is ignored, so the answer is 3.
    EXPECT_EQ(mnsGetUniqueMacroName("Macro"), "Macro (3)");
    EXPECT_EQ(mnsGlobals().nextMacroId, 2); // once, however far the count went
    // The same name comes back because nothing was added under it: asking does not reserve a name,
    // but it does move the id on by one.
    EXPECT_EQ(mnsGetUniqueMacroName("Macro"), "Macro (3)");
    EXPECT_EQ(mnsGlobals().nextMacroId, 3);

    // A new folder gets the bare name while it is free and a number only after that, unlike a
    // macro name. With the bare name and (1) taken below, the next is (2).
    EXPECT_EQ(mnsGetUniqueMacroName("New folder"), "New folder");
    addRow("new FOLDER", true);
    addRow("New folder (1)", true);
    EXPECT_EQ(mnsGetUniqueMacroName("New folder"), "New folder (2)");
    EXPECT_EQ(mnsGetUniqueMacroName("Farm"), "Farm (1)"); // never the base itself
    EXPECT_EQ(mnsTranslateMacroWord("Folder (1)"), "Folder (1)");
}

TEST(MnsMacroOps, ThePlayedMacroBecomesTheMostRecentAndTheFiftiethRankIsDropped)
{
    MnsPlayEnv env;
    MnsMacroInfoPtr a = addRow("A", false, 1);
    MnsMacroInfoPtr b = addRow("B", false, 2);
    MnsMacroInfoPtr c = addRow("C", false, 3);
    // C moves from rank 3 to 1, and the two ranks above it move down by one: A from 1 to 2, B from
    // 2 to 3.
    mnsTouchMacroRecency(*c);
    EXPECT_EQ(std::vector<int>({ a->order, b->order, c->order }), std::vector<int>({ 2, 3, 1 }));

    std::vector<MnsMacroInfoPtr> ranked;
    // Ranks 4 to 50 join the three above, so that all 50 ranks are in use before an unranked macro
    // is played.
    for (int k = 4; k <= MNS_MAX_RECENT_RANK; ++k)
        ranked.push_back(addRow(QString("R%1").arg(k), false, k));
    MnsMacroInfoPtr fresh = addRow("Fresh");
    // A macro without a rank enters at 1 and pushes all others down: R4 gets 5, R49 gets 50, and
    // R50 would get 51, so it loses its rank and goes back to -1.
    mnsTouchMacroRecency(*fresh);
    EXPECT_EQ(fresh->order, 1);
    EXPECT_EQ(c->order, 2);
    EXPECT_EQ(ranked.front()->order, 5);
    EXPECT_EQ(ranked.back()->order, -1); // was 50
    EXPECT_EQ(ranked[ranked.size() - 2]->order, 50);
}

TEST(MnsMacroOps, ARenameMovesTheEventsFileAndTheStartupKeyOrChangesNothing)
{
    MnsPlayEnv env("kbo.startup_macro=\"Farm\"\n");
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    env.addMacro("Other", std::vector<std::pair<int, int>> { { 0, 1 } });
    const fs::path folder = mnsMacroFolder();

    // The second argument is the row in the list, not the macro's id. The events file, the row and
    // the startup key must change together, since the file is found by the macro's name.
    ASSERT_EQ(mnsRenameMacro("Farm run", 0), 0);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->name, "Farm run");
    EXPECT_FALSE(fs::exists(folder / "Farm.json"));
    EXPECT_EQ(mnsLoadMacroEvents("Farm run").size(), 1u);
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Farm run");
    QCoreApplication::processEvents(); // the queued save
    EXPECT_EQ(storedMetadata()["Organization"].toArray()[0].toObject()["Name"].toString(), "Farm run");

    ASSERT_EQ(mnsRenameMacro("Other two", 1), 0);
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Farm run"); // not this macro's

    // The file cannot be moved (a folder holds the new name): nothing changes.
    fs::create_directories(folder / "Blocked.json" / "inside");
    // A file cannot be renamed onto a directory, so the move fails. Row, startup key and events
    // file must then still agree on the old name, or the macro could no longer be loaded.
    EXPECT_NE(mnsRenameMacro("Blocked", 0), 0);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->name, "Farm run");
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Farm run");
    EXPECT_EQ(mnsLoadMacroEvents("Farm run").size(), 1u);
    // A name that names no file of the folder is refused too.
    EXPECT_EQ(mnsRenameMacro("../Escape", 0), XERR_INVAL);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->name, "Farm run");
}

TEST(MnsMacroOps, RemovingDeletesTheFileAndClearingTheKeyComparesExactly)
{
    MnsPlayEnv env("kbo.startup_macro=\"Farm\"\n");
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    // Removing a macro leaves the startup key alone: it still reads "Farm" further down, until
    // mnsClearStartupMacro is called with that exact name.
    mnsRemoveMacro("Farm");
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / "Farm.json"));
    mnsRemoveMacro("Farm"); // missing: no error

    mnsClearStartupMacro("farm");
    EXPECT_EQ(confGetString("kbo.startup_macro"), "Farm");
    mnsClearStartupMacro("Farm");
    EXPECT_EQ(confGetString("kbo.startup_macro"), "");
}

TEST(MnsMacroOps, UnifyLaysAMergedMacroOutAsOnePlainMacroWithItsSettings)
{
    MnsPlayEnv env;
    env.addMacro("A", std::vector<std::pair<int, int>> { { 0, 0 }, { 1000, 1 } });
    MnsMergeConfigration step;
    step.macrosToRun = QStringList { "A", "A" };
    step.acceleration = 2.0;
    step.delayNextScript = 5;
    MnsMacroInfoPtr m = env.addMerged("M", { step });
    // The loop count is carried over as a setting and not laid out: the result holds 4 events, not
    // 16.
    m->loopNumber = 4;
    // The name is looked up without regard to case: "m" finds "M", and the result takes the stored
    // spelling.
    std::unique_ptr<MnsMacro> unified = mnsUnifyMergedMacro("m");
    ASSERT_NE(unified, nullptr);
    EXPECT_EQ(unified->info.name, "M");
    EXPECT_EQ(unified->info.loopNumber, 4);
    EXPECT_TRUE(unified->info.mergeConfigurations.isEmpty());
    std::vector<int64_t> times;
    for (const auto& e : unified->events)
        times.push_back(e->Timestamp);
    // At double speed A's events at 0 and 1000 come to 0 and 500. The second run starts where the
    // first ended, at 500, and ends at 1000. The step's delay of 5 does not appear between its own
    // runs.
    EXPECT_EQ(times, (std::vector<int64_t> { 0, 500, 500, 1000 }));
    EXPECT_EQ(mnsUnifyMergedMacro("Nobody"), nullptr);
}

TEST(MnsRecording, AStopWithoutInputWritesNothingAndShowsToastFive)
{
    MnsPlayEnv env;
    mnsOnMacroRecordClick();
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_RECORDING);
    mnsOnMacroStop();
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_STOPPED);
    EXPECT_EQ(mnsMacroList()->rowCount(), 0);
    // The id is still 1, so an empty recording uses up no macro name.
    EXPECT_EQ(mnsGlobals().nextMacroId, 1);
    // Runs a save that might have been queued, so that the missing file below proves that none
    // was.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / MNS_METADATA_FILE));
    EXPECT_EQ(env.calls(), (std::vector<std::string> { "visibility true true true", "open", "toast 5" }));
}

TEST(MnsRecording, EachRecordingBecomesTheNextNamedMacroAtTheEndOfTheList)
{
    MnsPlayEnv env;
    env.addKeyControl("A");
    addRow("Macro (2)");
    // The spy watches the list object of this moment. A reload can put another object in its
    // place, whose signals it would not see; none happens in this test.
    QSignalSpy scrolled(mnsMacroList().get(), &MnsMacroViewModel::scrollToViewEnd);
    const int a = uiKeyNameToCode("A");
    for (int k = 0; k < 2; ++k) {
        mnsOnMacroRecordClick();
        mnsOnKeyEvent(nullptr, 1, a, 0);
        // A is still held, so the pause itself puts its release into the recording. The real
        // releases, the one while paused and the one after resuming, are both left out, which
        // gives the 2 events checked below.
        mnsOnMacroPauseResume(false);
        mnsOnKeyEvent(nullptr, 2, a, 0); // paused: not kept
        mnsOnMacroPauseResume(false);
        mnsOnKeyEvent(nullptr, 2, a, 0);
        mnsOnMacroStop();
    }
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->rowAt(1)->name, "Macro (1)");
    EXPECT_EQ(list->rowAt(2)->name, "Macro (3)");
    EXPECT_TRUE(list->rowAt(2)->isNew);
    EXPECT_EQ(list->rowAt(2)->parentFolder, -1);
    EXPECT_EQ(scrolled.count(), 2);
    EXPECT_EQ(mnsLoadMacroEvents("Macro (3)").size(), 2u);
    QCoreApplication::processEvents(); // the queued saves
    const QJsonArray macros = storedMetadata()["Macros"].toArray();
    ASSERT_EQ(macros.size(), 3);
    EXPECT_EQ(macros[2].toObject()["Name"].toString(), "Macro (3)");
    // Two recordings move the id from 1 to 3, one step each, although the second one had to skip
    // the taken "Macro (2)".
    EXPECT_EQ(storedMetadata()["NextMacroId"].toInt(), 3);
}

TEST(MnsRecording, APlayedRecordingGivesTheEngineTheSameInputInTheSameOrder)
{
    MnsPlayEnv env;
    ImapTestRt& rt = env.addKeyControl("A");
    const int a = uiKeyNameToCode("A");
    mnsOnMacroRecordClick();
    mnsOnKeyEvent(nullptr, 1, a, 0);
    mnsRecordUiEvent("UiBack");
    mnsOnKeyEvent(nullptr, 2, a, 0);
    mnsOnMacroStop();
    const std::vector<std::string> recorded = rt.events;
    // Just the press and the release of A reach the engine; the back key goes to the player's
    // handler and is checked apart from them at the end.
    ASSERT_EQ(recorded.size(), 2u);
    rt.events.clear();
    ASSERT_TRUE(env.playToEnd("Macro (1)"));
    EXPECT_EQ(rt.events, recorded);
    EXPECT_EQ(env.playedCodes(), (std::vector<int> { 0, 0 })); // the back key, recorded and played
}

TEST(MnsRecording, AStopAppliesAPendingReloadBeforeItAddsTheNewMacro)
{
    MnsPlayEnv env;
    env.addMacro("Theirs", std::vector<std::pair<int, int>> { { 0, 0 } });
    mnsWriteMacroMetaData(nullptr); // the list another instance saved
    // This row exists in memory alone. It shows that the reload replaces the list: if it survived,
    // the count below would be 3.
    mnsMacroList()->insertMacroRow(std::make_shared<MnsMacroInfo>(), -1); // gone with the reload
    mnsOnMacroRecordClick();
    mnsRecordUiEvent("UiHome");
    mnsOnMetaDataModified(); // queued to this thread, not run yet
    EXPECT_TRUE(mnsGlobals().isMetadataReloadPending);
    mnsOnMacroStop(); // must not wait for the queued reload
    // Fetched after the stop, because the reload puts a new list object in place and an earlier
    // pointer would show the old rows.
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->rowAt(0)->name, "Theirs");
    EXPECT_EQ(list->rowAt(1)->name, "Macro (1)");
    EXPECT_FALSE(mnsGlobals().isMetadataReloadPending);
    QCoreApplication::processEvents(); // the queued reload finds nothing left to do
    // The same object as before means that the queued reload did not run a second time and replace
    // the list that already holds the new macro.
    EXPECT_EQ(mnsMacroList(), list);
}

} // namespace

namespace {

TEST(MnsRecording, AnAppThatAllowsNoMacrosStopsTheRecordingAndClosesTheWindow)
{
    MnsPlayEnv env;
    mnsOnMacroRecordClick();
    mnsRecordUiEvent("UiBack");
    mnsStopAndCloseWindow(); // from the host-call worker: queued to the GUI thread
    ASSERT_TRUE(env.waitForCall("destroy"));
    EXPECT_TRUE(env.hasCall("stop"));
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_STOPPED);
    // One UI event is enough for the recording to be kept as a macro; closing the window ends it
    // as a normal stop does.
    EXPECT_EQ(mnsMacroList()->rowCount(), 1); // the recording was kept

    // Forgets the calls of the first round, so that the "destroy" and the missing "stop" below
    // belong to the second one.
    env.root->setProperty("calls", QVariantList());
    mnsStopAndCloseWindow(); // nothing runs: the window closes all the same
    ASSERT_TRUE(env.waitForCall("destroy"));
    EXPECT_FALSE(env.hasCall("stop"));
}

} // namespace
