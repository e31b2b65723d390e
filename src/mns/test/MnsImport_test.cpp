// Export as single files and the import back: the sorting into the three
// lists, the name checks, replacing or renaming a clash, and the toasts.

#include "MnsPlayEnv.h"
#include "mns/MnsExport.h"
#include "mns/MnsImport.h"
#include "mns/qml/MnsBackend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fs = std::filesystem;

namespace {

MnsBackend& importBackend()
{
    MnsBackend* b = mnsGlobals().backend;
    EXPECT_NE(b, nullptr);
    return *b;
}

// A file that is absent or does not parse gives an empty object, where a missing key reads as 0 or
// an empty array. A check for something empty therefore needs another beside it that expects real
// content.
QJsonObject readJson(const fs::path& path)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(mnsTestRead(path))).object();
}

// Compares the whole recorded text, arguments included, and counts from the start of the test, so
// a caller that waits for a new call must compare with an earlier count.
int callCount(const MnsPlayEnv& env, const std::string& call)
{
    int n = 0;
    for (const std::string& c : env.calls())
        n += c == call ? 1 : 0;
    return n;
}

// Keeps the order of the names and does not look whether the files exist, so a test can also pass
// on a missing one.
QList<QUrl> urls(const fs::path& dir, const std::vector<std::string>& names)
{
    QList<QUrl> out;
    for (const std::string& n : names)
        out.append(QUrl::fromLocalFile(QString::fromStdString((dir / n).string())));
    return out;
}

// Starts the import through the backend and waits for the sorted lists.
bool sortFiles(MnsPlayEnv& env, const QList<QUrl>& files)
{
    // The calls of earlier sorts stay recorded. Without this count a second sort in the same test
    // would seem finished at once, and the lists would be read too early.
    const int before = callCount(env, "import sorted");
    importBackend().setImportMacrosModel(files);
    return ipcTestPump([&] { return callCount(env, "import sorted") > before; }, 20000);
}

// With proposals each entry reads as file name, ">" and proposed name, such as "Farm>Farm (1)", so
// one comparison covers both.
std::vector<std::string> entryNames(const MnsImportMacroViewModel* m, bool proposals = false)
{
    std::vector<std::string> out;
    for (const MnsImportMacroEntry& e : m->entries())
        out.push_back((proposals ? e.name + ">" + e.newName : e.name).toStdString());
    return out;
}

// A macro "Farm" and a folder "Boss".
void addFarmAndBossFolder(MnsPlayEnv& env)
{
    // Farm becomes row 0 and Boss row 1; the name checks further down pass these indexes.
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    auto folder = std::make_shared<MnsMacroInfo>();
    folder->name = "Boss";
    folder->id = -1;
    folder->isFolder = true;
    mnsMacroList()->insertMacroRow(folder, -1);
}

// Gives the rows as the list stands at the moment, so the result depends on the tab: the recent
// tab has an order of its own.
std::vector<std::string> rowNames()
{
    std::vector<std::string> out;
    for (const MnsMacroInfoPtr& r : mnsMacroList()->rows())
        out.push_back(r->name.toStdString());
    return out;
}

} // namespace

// Takes two macros out and back in while the originals are still there, so both files clash by
// name. One then goes in under a new name and the other replaces its namesake.
TEST(MnsImport, ExportedMacrosComeBackAndAClashIsRenamedOrReplaced)
{
    MnsPlayEnv env;
    MnsMacroInfoPtr farm = env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 }, { 400, 1 } });
    farm->shortcut = "Ctrl + F1";
    farm->loopNumber = 7;
    env.settingsChanged(farm);
    MnsMergeConfigration step;
    // Running Farm twice makes the flat events 0, 400, 400 and 800: the second run starts where
    // the first ends.
    step.macrosToRun = QStringList { "Farm", "Farm" };
    env.addMerged("Twice", { step });
    const fs::path out = kboTestMakeDir("exported");

    EXPECT_EQ(importBackend().getMacrosListModel(), (QStringList { "Farm", "Twice" }));
    importBackend().onMacroExport(
        QUrl::fromLocalFile(QString::fromStdString(out.string())), { "Farm", "Twice" });
    // The toast is shown once for each file written, not once for the export.
    EXPECT_EQ(callCount(env, "toast 8"), 2);
    const QJsonObject twice = readJson(out / "Twice.json");
    EXPECT_EQ(twice["MacroSchemaVersion"].toInt(), 3);
    // The file does not carry the macro's name; an import takes it from the file name. That is why
    // copies of one export can serve as different macros in these tests.
    EXPECT_FALSE(twice.contains("Name"));
    EXPECT_TRUE(twice["MergeConfigurations"].toArray().isEmpty());
    EXPECT_EQ(twice["Events"].toArray().size(), 4); // laid out flat
    EXPECT_EQ(twice["Events"].toArray()[3].toObject()["Timestamp"].toInt(), 800);
    EXPECT_EQ(readJson(out / "Farm.json")["LoopIterations"].toInt(), 7);

    // Beside the exports: the folder's own metadata, a reserved name, a bad file.
    mnsWriteMacroMetaData(nullptr);
    fs::copy_file(mnsMacroFolder() / MNS_METADATA_FILE, out / MNS_METADATA_FILE);
    // The content is a good macro, so only the reserved name can keep it out. It shows up in none
    // of the three lists, while MetaData.json and broken.json are listed as incompatible.
    fs::copy_file(out / "Farm.json", out / "con.json");
    mnsTestWrite(out / "broken.json", "{ not json");
    ASSERT_TRUE(
        sortFiles(env, urls(out, { "Farm.json", "Twice.json", "MetaData.json", "con.json", "broken.json" })));
    MnsBackend& b = importBackend();
    EXPECT_EQ(entryNames(b.renameImportMacroModel(), true),
        (std::vector<std::string> { "Farm>Farm (1)", "Twice>Twice (1)" }));
    EXPECT_TRUE(b.validImportMacroModel()->entries().empty());
    EXPECT_EQ(entryNames(b.inValidImportMacroModel()), (std::vector<std::string> { "MetaData", "broken" }));
    EXPECT_EQ(b.selectedImportMacroCount(), 2);

    // Farm under a new name (its shortcut is taken), Twice replaced.
    MnsImportMacroViewModel& rename = *b.renameImportMacroModel();
    // Entries start out as replacements; this switch makes the first one import under its newName
    // instead.
    ASSERT_TRUE(rename.setData(rename.index(0), true, MnsImportMacroViewModel::IsRename));
    EXPECT_EQ(rename.entries()[0].newName, "Farm (1)"); // untouched by the switch
    // Here the typed name is trimmed and compared without regard to case, so it meets the name
    // Twice. "Farm (1)" passes because the only entry using it is the one being renamed.
    EXPECT_EQ(b.validateImportMacroName("  twice "), 2); // the replaced Twice is imported too
    EXPECT_EQ(b.validateImportMacroName("Farm (1)"), 0);
    rename.setData(rename.index(0), "Farm two", MnsImportMacroViewModel::NewName);
    b.importMacros();
    EXPECT_TRUE(env.hasCall("import toast 7 2"));
    // A replaced macro does not keep its place: Twice was row 1 and comes back last, behind the
    // added Farm two.
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm", "Farm two", "Twice" }));
    const MnsMacroInfoPtr two = mnsMacroList()->rowAt(1);
    // The original Farm still holds Ctrl + F1 and a shortcut belongs to one macro, so the copy
    // comes in without it. The loop count has no such conflict and is kept.
    EXPECT_TRUE(two->shortcut.isEmpty());
    EXPECT_EQ(two->loopNumber, 7);
    EXPECT_TRUE(two->isNew);
    const MnsMacroInfoPtr replaced = mnsMacroList()->rowAt(2);
    // The export had laid Twice out flat, so the merged macro comes back as a plain one, with the
    // four events as its own.
    EXPECT_TRUE(replaced->mergeConfigurations.isEmpty());
    EXPECT_EQ(mnsLoadMacroEvents("Twice").size(), 4u);
    EXPECT_EQ(mnsLoadMacroEvents("Farm two").size(), 2u);
    // Saved once, with the new rows.
    QCoreApplication::processEvents();
    const QJsonArray org = readJson(mnsMacroFolder() / MNS_METADATA_FILE)["Organization"].toArray();
    EXPECT_EQ(org.size(), 3);

    b.clearImportMacroModels();
    EXPECT_EQ(b.renameImportMacroModel()->rowCount(), 0);
    EXPECT_EQ(b.inValidImportMacroModel()->rowCount(), 0);
}

// Covers three ways to write nothing: the target name is occupied, the macro does not exist, and
// the target folder does not exist. The return value counts the files written, so each export
// gives 0.
TEST(MnsImport, AnExportThatCannotBeWrittenShowsNoToast)
{
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    const fs::path out = kboTestMakeDir("blocked");
    // The inner directory keeps Farm.json from being empty, so it cannot be replaced by renaming a
    // file over it.
    fs::create_directories(out / "Farm.json" / "inside"); // a folder holds the name
    EXPECT_EQ(
        mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString(out.string())), { "Farm", "Nobody" }), 0);
    EXPECT_EQ(mnsConvertMacroToSingleFile("Farm", (out / "Farm.json").string()), -1);
    EXPECT_EQ(callCount(env, "toast 8"), 0);
    EXPECT_EQ(
        mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString((out / "sub").string())), { "Farm" }), 0);
}

TEST(MnsImport, FreeNamesGoStraightInAndTheToastCountsOnlyTheFilesAdded)
{
    MnsPlayEnv env;
    addFarmAndBossFolder(env);
    const fs::path out = kboTestMakeDir("free");
    ASSERT_EQ(mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString(out.string())), { "Farm" }), 1);
    for (const char* name : { "A.json", "B.json", "C.json", "Boss.json", "Metadata.json" })
        fs::copy_file(out / "Farm.json", out / name);
    MnsBackend& b = importBackend();

    ASSERT_TRUE(sortFiles(env, urls(out, { "A.json" })));
    b.importMacros();
    EXPECT_TRUE(env.hasCall("import toast 11 1"));

    ASSERT_TRUE(sortFiles(env, urls(out, { "B.json", "C.json", "Boss.json", "Metadata.json" })));
    // Only B and C are free. Boss names a folder, which an import may not replace, so it is not
    // offered in the rename list either, unlike a clash with a macro.
    EXPECT_EQ(entryNames(b.validImportMacroModel()), (std::vector<std::string> { "B", "C" }));
    EXPECT_TRUE(b.renameImportMacroModel()->entries().empty());
    // A file that no longer converts when it is added is not counted.
    fs::remove(out / "C.json");
    b.importMacros();
    EXPECT_TRUE(env.hasCall("import toast 11 1"));
    // C was sorted as valid while its file still existed. The file is read again when it is added,
    // so a file that has gone by then is skipped and the others still go in.
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm", "Boss", "A", "B" }));

    ASSERT_TRUE(sortFiles(env, urls(out, { "Boss.json" })));
    b.importMacros();
    // With nothing to add the toast still appears, with the count 0, and the rows stay as they
    // were.
    EXPECT_TRUE(env.hasCall("import toast 7 0"));
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm", "Boss", "A", "B" }));

    // Only the ticked files go in, from either list.
    for (const char* name : { "D.json", "E.json" })
        fs::copy_file(out / "Farm.json", out / name);
    ASSERT_TRUE(sortFiles(env, urls(out, { "D.json", "E.json", "A.json" })));
    MnsImportMacroViewModel& valid = *b.validImportMacroModel();
    ASSERT_EQ(entryNames(&valid), (std::vector<std::string> { "D", "E" }));
    // E is unticked in the valid list. A.json clashes with the macro A imported above and so sits
    // in the rename list, where it is unticked too; that leaves D alone.
    ASSERT_TRUE(valid.setData(valid.index(1), false, MnsImportMacroViewModel::IsChecked));
    MnsImportMacroViewModel& rename = *b.renameImportMacroModel();
    ASSERT_EQ(rename.rowCount(), 1);
    ASSERT_TRUE(rename.setData(rename.index(0), false, MnsImportMacroViewModel::IsChecked));
    b.importMacros();
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm", "Boss", "A", "B", "D" }));
}

TEST(MnsImport, BadFilesAreListedAsIncompatibleAndAddNothing)
{
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    const fs::path dir = kboTestMakeDir("bad");
    const QJsonObject client { { "EventType", "Client" }, { "Timestamp", 0 } };
    // The fields shared by the three structured files below. Each of them adds only its own part,
    // so that part is what gets it refused.
    const QJsonObject old { { "TimeCreated", "x" }, { "LoopType", "x" }, { "LoopNumber", 1 },
        { "LoopTime", 0 }, { "LoopInterval", 0 }, { "DonotShowWindowOnFinish", false }, { "Acceleration", 1 },
        { "RestartPlayer", false }, { "RestartPlayerAfterMinutes", 1 } };
    QJsonObject withClient = old;
    withClient["Events"] = QJsonArray { client };
    QJsonObject noSources = old;
    // A merged macro with an empty list of steps and no SourceRecordings at all.
    noSources["MergedMacroConfigurations"] = QJsonArray {};
    QJsonObject self = old;
    // The recording S has a step that runs S itself. Laying it out would never come to an end, so
    // the import has to notice the cycle and refuse the file.
    self["SourceRecordings"] = QJsonArray { R"({"Name":"S","MergedMacroConfigurations":[{"LoopCount":1,
        "MacrosToRun":["S"],"Acceleration":1,"LoopInterval":0,"DelayNextScript":0}]})" };
    // The outer macro runs S, so the conversion really does reach the recording that refers to
    // itself.
    self["MergedMacroConfigurations"]
        = QJsonArray { QJsonObject { { "LoopCount", 1 }, { "MacrosToRun", QJsonArray { "S" } },
            { "Acceleration", 1 }, { "LoopInterval", 0 }, { "DelayNextScript", 0 } } };
    mnsTestWrite(dir / "empty.json", "");
    mnsTestWrite(dir / "text.json", "hello");
    mnsTestWrite(dir / "client.json", QJsonDocument(withClient).toJson().toStdString());
    mnsTestWrite(dir / "nosources.json", QJsonDocument(noSources).toJson().toStdString());
    mnsTestWrite(dir / "self.json", QJsonDocument(self).toJson().toStdString());
    // The save queued by addMacro must be on disk before the text is taken as the reference, or it
    // would change the file later and look like an effect of the import.
    QCoreApplication::processEvents();
    const fs::path metadata = mnsMacroFolder() / MNS_METADATA_FILE;
    const std::string before = mnsTestRead(metadata);

    ASSERT_TRUE(sortFiles(env,
        urls(dir,
            { "empty.json", "text.json", "client.json", "nosources.json", "self.json", "missing.json" })));
    MnsBackend& b = importBackend();
    // missing.json was never written and is listed like the others. The entries follow the order
    // in which the files were given.
    EXPECT_EQ(entryNames(b.inValidImportMacroModel()),
        (std::vector<std::string> { "empty", "text", "client", "nosources", "self", "missing" }));
    EXPECT_EQ(b.selectedImportMacroCount(), 0);
    // Calls the adding step directly, past the sorting, to show that it checks the content itself
    // and leaves neither a row nor a file behind.
    b.convertAndAddMacro(QString::fromStdString((dir / "client.json").string()), "client", true);
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm" }));
    EXPECT_FALSE(fs::exists(mnsMacroFolder() / "client.json"));
    // Lets any save that was queued run first, so that the equal text proves that nothing was
    // stored.
    QCoreApplication::processEvents();
    EXPECT_EQ(mnsTestRead(metadata), before);
}

TEST(MnsImport, NamesAreCheckedAgainstTheRowsAndTheFilesBeingImported)
{
    MnsPlayEnv env;
    addFarmAndBossFolder(env);
    const MnsMacroSnapshot& rows = *mnsMacroList()->snapshot();
    // index is the row that is being renamed, or -1 for a new name. The table pins the codes: 1
    // empty, 10 reserved, 4 a forbidden character (15 when the row is a folder), 2 taken by a
    // macro, 13 taken by a folder, 0 free. Letter case does not matter for reserved or taken
    // names.
    const struct {
        QString name;
        int index;
        int code;
    } list[] = {
        { "", -1, 1 },
        { "nul", -1, 10 },
        { "METADATA", -1, 10 },
        { "a:b", -1, 4 },
        { "a|b", 1, 15 }, // for the folder row
        { "a\"b", 0, 4 },
        { "farm", -1, 2 },
        { "farm", 0, 0 }, // its own row
        { "BOSS", 0, 13 },
        { " Farm", -1, 0 }, // not trimmed
        { "Fresh", -1, 0 },
    };
    for (const auto& c : list)
        EXPECT_EQ(mnsMacroNameCode(rows, c.name, c.index), c.code) << c.name.toStdString() << " " << c.index;

    MnsImportModels models;
    // The values are the file's name, its path, whether it is ticked, whether it is renamed, and
    // the new name. The models are filled by hand, as the name checks need no files.
    models.rename->append({ "Farm", "/x/Farm.json", true, true, "New" });
    models.valid->append({ "Other", "/x/Other.json", true, false, {} });
    models.valid->append({ "Unticked", "/x/Unticked.json", false, false, {} });
    // The codes are those of the table above, but the name is trimmed first, so three blanks count
    // as empty. Names of other ticked files are taken as well: "other" gives 2, while "Unticked"
    // is free because that file will not be imported. "Farm" gives 2 because the list already has
    // that macro.
    const struct {
        QString name;
        int code;
    } typed[] = {
        { "   ", 1 },
        { "a/b", 4 },
        { "Com1", 10 },
        { "new", 0 }, // the entry's own name
        { "other", 2 }, // another file imports it
        { "Unticked", 0 },
        { "boss", 13 },
        { "Farm", 2 },
    };
    // The window stores each edit in the entry, then tests it.
    for (const auto& c : typed) {
        // Storing first means that the entry always bears the typed name when it is tested, so the
        // check has to leave one match for the entry itself; otherwise "new" could never give 0.
        models.rename->setData(models.rename->index(0), c.name, MnsImportMacroViewModel::NewName);
        EXPECT_EQ(mnsValidateImportMacroName(models, c.name), c.code) << c.name.toStdString();
    }
    models.rename->setData(models.rename->index(0), "New", MnsImportMacroViewModel::NewName);
    // Switching back to "Replace" imports under the file's name again.
    models.rename->setData(models.rename->index(0), false, MnsImportMacroViewModel::IsRename);
    // The typed name is kept for a switch back to renaming, but it no longer reserves anything:
    // the entry now imports as Farm, so New is free.
    EXPECT_EQ(models.rename->entries()[0].newName, "New");
    EXPECT_EQ(mnsValidateImportMacroName(models, "New"), 0);
    // The renaming entry and Other are ticked; Unticked is not counted.
    EXPECT_EQ(mnsSelectedImportMacroCount(models), 2);
    EXPECT_EQ(
        models.rename->data(models.rename->index(0), MnsImportMacroViewModel::IsChecked), QVariant(true));
    // The model has one row, so index 5 is invalid and yields an invalid QVariant.
    EXPECT_FALSE(models.rename->data(models.rename->index(5), MnsImportMacroViewModel::Name).isValid());

    // Adding never takes a name in use, and never replaces a folder.
    const fs::path out = kboTestMakeDir("names");
    ASSERT_EQ(mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString(out.string())), { "Farm" }), 1);
    const QString file = QString::fromStdString((out / "Farm.json").string());
    // With true the macro must be new, so a taken name is refused even in another case. With false
    // it may replace a macro, yet never the folder Boss. "../up" would lead out of the macro
    // folder.
    EXPECT_FALSE(mnsConvertAndAddMacro(file, "farm", true));
    EXPECT_FALSE(mnsConvertAndAddMacro(file, "Boss", false));
    EXPECT_FALSE(mnsConvertAndAddMacro(file, "../up", true));
    EXPECT_TRUE(mnsConvertAndAddMacro(file, "Farm", false));
    // The replaced Farm leaves row 0 and comes back at the end, behind Boss.
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Boss", "Farm" }));
}

// Files no import may take: a FIFO (whose open would block for good), a link
// out of its folder, and a macro above the size cap; each is listed as
// incompatible at once, and a good file beside them still goes in.
TEST(MnsImport, FilesThatAreNoRegularFileOrTooLargeAreRefusedWithoutBlocking)
{
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } });
    const fs::path exported = kboTestMakeDir("export");
    importBackend().onMacroExport(QUrl::fromLocalFile(QString::fromStdString(exported.string())), { "Farm" });
    const fs::path good = exported / "Farm.json";
    const std::string text = mnsTestRead(good);
    // The big file is built from this text by finding its last brace, so an empty export must stop
    // the test here.
    ASSERT_FALSE(text.empty());
    const fs::path dir = kboTestMakeDir("hostile");
    mnsTestWrite(dir / "good.json", text);
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The link leads to a valid export, so it can only be refused for being a link and not for its
    // content.
    fs::create_symlink(good, dir / "link.json");
    std::string big = text;
    // Blanks before the closing brace keep the JSON valid. The text grows by the whole cap on top
    // of its own length, so the size alone is over the limit.
    big.insert(big.rfind('}'), std::string(MNS_MAX_FILE_BYTES, ' '));
    mnsTestWrite(dir / "big.json", big);

    std::atomic<bool> done { false };
    // Started before the sort, because a blocked open would hold up the import until someone opens
    // the other end of the FIFO. The result is true when that rescue was needed.
    std::future<bool> rescued = mnsTestRescueFifo(dir / "fifo.json", done);
    ASSERT_TRUE(sortFiles(env, urls(dir, { "fifo.json", "link.json", "big.json", "good.json" })));
    // Tells the helper that the sort is over; get() below then waits for its answer.
    done = true;
    EXPECT_FALSE(rescued.get()) << "the import blocked on the FIFO";
    MnsBackend& b = importBackend();
    EXPECT_EQ(entryNames(b.inValidImportMacroModel()), (std::vector<std::string> { "fifo", "link", "big" }));
    EXPECT_EQ(b.selectedImportMacroCount(), 1);
}

// An import while the list shows the recently played macros: the file keeps
// the list's own order and folders (the recent view is a sorted, flat copy of
// them), the new macro joins at the end, and the list goes back to the recent
// tab, where the new, never played macro does not show.
TEST(MnsImport, AnImportFromTheRecentTabKeepsTheListsOrderAndFolders)
{
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } })->order = 2;
    auto folder = std::make_shared<MnsMacroInfo>();
    folder->name = "Dungeon";
    folder->id = -1;
    folder->isFolder = true;
    folder->folderOpen = true;
    mnsMacroList()->insertMacroRow(folder, -1);
    MnsMacro lootEvents;
    // Loot is built by hand so that it can have a parent from the start. Its events are saved
    // first, so the row has a file behind it like a macro made by addMacro.
    mnsSaveMacroToFile(lootEvents, "Loot");
    auto loot = std::make_shared<MnsMacroInfo>();
    loot->name = "Loot";
    loot->id = -1;
    // Read after the folder was inserted, when it has its real id; before that it would be -1, the
    // top level.
    loot->parentFolder = folder->id;
    loot->nestingLevel = 1;
    loot->order = 1;
    mnsMacroList()->insertMacroRow(loot, -1);
    // The orders are now Farm 2, Loot 1 and Boss 3, which differ from the list order. A save that
    // took the rows from the recent view would therefore show in the stored names.
    env.addMacro("Boss", std::vector<std::pair<int, int>> { { 0, 0 } })->order = 3;
    const fs::path out = kboTestMakeDir("recent");
    ASSERT_EQ(mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString(out.string())), { "Farm" }), 1);
    fs::copy_file(out / "Farm.json", out / "Fresh.json");

    MnsMacroViewModel& list = *mnsMacroList();
    list.switchTab(1);
    ASSERT_EQ(rowNames()[0], "Dungeon"); // the recent view's order, folders first
    ASSERT_TRUE(sortFiles(env, urls(out, { "Fresh.json" })));
    importBackend().importMacros();
    EXPECT_TRUE(env.hasCall("import toast 11 1"));
    QCoreApplication::processEvents();

    const QJsonArray org = readJson(mnsMacroFolder() / MNS_METADATA_FILE)["Organization"].toArray();
    std::vector<std::string> stored;
    for (const QJsonValue& v : org)
        stored.push_back(v.toObject()["Name"].toString().toStdString());
    EXPECT_EQ(stored, (std::vector<std::string> { "Farm", "Dungeon", "Loot", "Boss", "Fresh" }));
    ASSERT_EQ(org.size(), 5);
    // Loot still points to Dungeon by id, so the flat recent view has not cost it its folder.
    // Fresh, at the end, belongs to the top level.
    EXPECT_EQ(org[2].toObject()["ParentFolder"].toInt(), org[1].toObject()["ID"].toInt());
    EXPECT_EQ(org[4].toObject()["ParentFolder"].toInt(), -1);
    for (const QJsonValue& v : org) // the recent tab hides all but Farm, Loot and Boss
        EXPECT_TRUE(v.toObject()["IsVisible"].toBool()) << v.toObject()["Name"].toString().toStdString();

    EXPECT_EQ(list.tabIndex(), 1);
    // Fresh has never been played, so it is in the list but hidden until the tab changes back; the
    // stored file marks it visible all the same.
    EXPECT_FALSE(list.rowAt(list.indexOfName("Fresh"))->isVisible);
    list.switchTab(0);
    EXPECT_EQ(rowNames(), (std::vector<std::string> { "Farm", "Dungeon", "Loot", "Boss", "Fresh" }));
    EXPECT_TRUE(list.rowAt(list.indexOfName("Fresh"))->isVisible);
}

// A shortcut stored while the recent tab shows: the save is queued, and by the
// time it runs the list stands in recency order again; the file still gets
// the all-macros order and visibility.
TEST(MnsImport, AShortcutStoredFromTheRecentTabKeepsTheListsOrder)
{
    MnsPlayEnv env;
    env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 } })->order = 2;
    // Never has no play order, so the recent tab does not show it; it must still be stored between
    // the other two, and as visible.
    env.addMacro("Never", std::vector<std::pair<int, int>> { { 0, 0 } });
    MnsMacroInfoPtr boss = env.addMacro("Boss", std::vector<std::pair<int, int>> { { 0, 0 } });
    boss->order = 1;
    MnsMacroViewModel& list = *mnsMacroList();
    list.switchTab(1);
    boss->shortcut = "F5";
    // The call takes no argument: the shortcut has to be set on the row beforehand, and this only
    // has it stored.
    importBackend().updateMacroShortcut();
    EXPECT_EQ(list.tabIndex(), 1);
    QCoreApplication::processEvents();
    const QJsonObject file = readJson(mnsMacroFolder() / MNS_METADATA_FILE);
    std::vector<std::string> order;
    for (const QJsonValue& v : file["Organization"].toArray()) {
        order.push_back(v.toObject()["Name"].toString().toStdString());
        EXPECT_TRUE(v.toObject()["IsVisible"].toBool()) << order.back();
    }
    EXPECT_EQ(order, (std::vector<std::string> { "Farm", "Never", "Boss" }));
    // Macros follows the same order as Organization, so index 2 is Boss. In recency order Boss
    // would come before Farm.
    EXPECT_EQ(file["Macros"].toArray()[2].toObject()["Shortcut"].toString(), "F5");
}
