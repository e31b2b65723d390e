// The macro folder's files: "MetaData.json" read whole or not at all, the
// save and its message to every other instance, the events files, and names
// that must not reach the file system.

#include "MnsTestEnv.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsConvert.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"
#include "mns/qml/MnsQml.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A macro record with every required key; extra is spliced in.
std::string macro(
    const std::string& name, const std::string& created = "20230305T140709", const std::string& extra = "")
{
    // The extra text comes after the required keys, so a key repeated there stands twice in the
    // record and the later value is the one read: an extra of "LoopType":2 makes LoopType the
    // number 2. Name and extra are pasted in unescaped, so a quote or backslash in them must
    // already be valid JSON.
    return R"({"Name":")" + name + R"(","CreationTime":")" + created
        + R"(","LoopType":"TillLoopNumber","LoopIterations":1,"LoopDuration":0,"LoopInterval":0,)"
          R"("Acceleration":1,"DoNotShowWindowOnFinish":false,"RestartPlayer":false,"RestartPlayerAfterMinutes":60)"
        + extra + "}";
}

// A parent of -1 puts the row at the top level; otherwise it is the ID of a folder row. Order is
// left out, which reads as -1, unless extra supplies it.
std::string orgRow(
    const std::string& name, int id, bool folder = false, int parent = -1, const std::string& extra = "")
{
    return R"({"Name":")" + name + R"(","ID":)" + std::to_string(id) + R"(,"IsFolder":)"
        + (folder ? "true" : "false") + R"(,"ParentFolder":)" + std::to_string(parent)
        + R"(,"IsOpen":true,"IsVisible":true)" + extra + "}";
}

// One fresh macro folder and log capture for each test or table case. Both members are built
// before the constructor's body runs and outlive the destructor's body, so the log is there during
// the set-up and the final reset.
struct StoreEnv {
    explicit StoreEnv(const std::string& confText = "")
    {
        ipcTestEnsureApp();
        // The reset comes first so that no list, cache or counter of an earlier case is carried
        // into this one. The folder is asked for last, once the data directory it lies in has been
        // set up.
        mnsResetForTest();
        mnsTestDataDir(confText);
        folder = mnsMacroFolder();
    }
    ~StoreEnv() { mnsResetForTest(); }
    void writeMetadata(const std::string& text) { mnsTestWrite(folder / MNS_METADATA_FILE, text); }
    // mnsInit's fill, and the queued saves run.
    std::shared_ptr<MnsMacroViewModel> start()
    {
        mnsInit("Pie64", nullptr);
        // Saves are queued to this thread's event loop. Without this call a test that goes on to
        // read the file would still find the text it wrote itself.
        QCoreApplication::processEvents();
        return mnsMacroList();
    }
    QJsonObject stored() const
    {
        // Bytes that do not parse, or whose root is no object, give an empty object here. A later
        // look at a key then yields 0, false or an empty array, so the check fails instead of the
        // test crashing.
        return QJsonDocument::fromJson(QByteArray::fromStdString(mnsTestRead(folder / MNS_METADATA_FILE)))
            .object();
    }
    fs::path folder;
    IpcLogCapture log;
};

std::vector<std::string> names(const MnsMacroViewModel& m)
{
    // Joining name and ID lets one comparison check the order of the rows, their number and their
    // IDs together.
    std::vector<std::string> out;
    for (const MnsMacroInfoPtr& r : m.rows())
        out.push_back(r->name.toStdString() + "#" + std::to_string(r->id));
    return out;
}

// The records are written out of time order on purpose, so that sorting by CreationTime and
// numbering by place in the file give different results.
TEST(MnsMetadata, AFileWithoutOrganizationListsTheMacrosByCreationTimeAndIsSavedWithOne)
{
    StoreEnv env;
    env.writeMetadata(R"({"Macros":[)" + macro("Late", "20240101T000000") + ","
        + macro("Early", "20230101T000000") + "," + macro("Mid", "20230601T000000") + "]}");
    auto list = env.start();
    // IDs come from the place in the "Macros" array (Late 0, Early 1, Mid 2), while the rows are
    // ordered by creation time. That is why the IDs read 1, 2, 0 from top to bottom.
    EXPECT_EQ(names(*list), (std::vector<std::string> { "Early#1", "Mid#2", "Late#0" }));
    for (const MnsMacroInfoPtr& r : list->rows()) {
        EXPECT_FALSE(r->folderOpen);
        EXPECT_TRUE(r->isVisible);
        EXPECT_EQ(r->order, -1);
    }
    // Nothing was changed after the load, so this organisation comes from a save that start()
    // itself brought about.
    const QJsonObject saved = env.stored();
    EXPECT_EQ(saved["Organization"].toArray().size(), 3);
    EXPECT_EQ(saved["MacroSchemaVersion"].toInt(), 3);
    EXPECT_EQ(saved["NextMacroId"].toInt(), 1); // absent: 1
}

// Each row of the table is a whole file. One bad value in one record refuses the entire file,
// whereas a gap that can be filled, such as a macro without a row, is mended and the load
// succeeds.
TEST(MnsMetadata, ReaderCasesFromTheKeys)
{
    const struct {
        // The type numbers in the expected lines are those of QJsonValue::Type: 1 Bool, 2 Double,
        // 3 String, 4 Array, 5 Object. A key that is null is reported as not defined, like one
        // that is absent.
        const char* what;
        std::string file;
        bool loads;
        // Left empty for a refused file, because the list must then have no rows. In the last case
        // the macro without a row gets ID 5, the next above the folder's 4, and goes after it.
        std::vector<std::string> rows; // name#id when it loads
        const char* logged;
    } cases[] = {
        { "folders and no macros", R"({"Macros":[],"Organization":[)" + orgRow("F", 0, true) + "]}", true,
            { "F#0" }, "" },
        { "Organization not an array", R"({"Macros":[],"Organization":5})", true, {}, "" },
        { "LoopType a number", R"({"Macros":[)" + macro("A", "x", R"(,"LoopType":2)") + "]}", false, {},
            "json value LoopType: Invalid type 2 expected String" },
        { "StopOnHomeScreen a text",
            R"({"Macros":[)" + macro("A", "x", R"(,"StopOnHomeScreen":"yes")") + "]}", false, {},
            "json value StopOnHomeScreen: Invalid type 3 expected Bool" },
        { "MergeConfigurations null",
            R"({"Macros":[)" + macro("A", "x", R"(,"MergeConfigurations":null)") + "]}", false, {},
            "json value MergeConfigurations: Not defined" },
        { "Macros missing", R"({"TabIndex":1})", false, {}, "json value Macros: Not defined" },
        { "not JSON", "{\"Macros\": [", false, {}, "json value Macros: Not defined" },
        { "a root that is an array", "[1]", false, {}, "json value Macros: Not defined" },
        { "NextMacroId a text", R"({"Macros":[],"NextMacroId":"3"})", false, {},
            "json value NextMacroId: Invalid type 3 expected Double" },
        { "an organisation row without IsVisible",
            R"({"Macros":[],"Organization":[{"Name":"F","ID":0,)"
            R"("IsFolder":true,"ParentFolder":-1,"IsOpen":true}]})",
            false, {}, "json value IsVisible: Not defined" },
        { "two rows of one ID",
            R"({"Macros":[],"Organization":[)" + orgRow("F", 3, true) + "," + orgRow("G", 3, true) + "]}",
            false, {}, "ID 3 is given to two rows" },
        { "a macro without a row",
            R"({"Macros":[)" + macro("A") + R"(],"Organization":[)" + orgRow("F", 4, true) + "]}", true,
            { "F#4", "A#5" }, "macro A has no row in the organisation" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each pass, so a line logged by one case cannot satisfy the check of the
        // next.
        StoreEnv env;
        env.writeMetadata(c.file);
        auto list = env.start();
        EXPECT_EQ(names(*list), c.rows);
        // An empty text means that no particular line is expected; it does not claim that the log
        // is empty.
        if (*c.logged) {
            EXPECT_TRUE(env.log.contains(c.logged));
        }
        // The check runs both ways: the general error line must appear for a refused file and must
        // be missing for one that loads, even where a milder line was logged.
        EXPECT_EQ(env.log.contains("mnsLoadMacroMetadata Error in parsing macro metadata"), !c.loads);
    }
}

TEST(MnsMetadata, ValuesAreReadWithTheirDefaultsAndLimits)
{
    StoreEnv env;
    // Has to be set before start(), because the rows and their isPlayOnStart flags are made there.
    confSetString("kbo.startup_macro", "Start");
    // The loop type, loop count and acceleration given as extra repeat keys that macro() has
    // already written, and the repeated values are the ones under test. StopOnHomeScreen may be
    // null and reads as false, unlike MergeConfigurations, where null refuses the file.
    env.writeMetadata(R"({"NextMacroId":7,"TabIndex":1.6,"Macros":[)"
        + macro("Start", "20230305T140709",
            R"(,"LoopType":"Sometimes","LoopIterations":1e9,"Acceleration":0,"StopOnHomeScreen":null,"Shortcut":"Ctrl + M")")
        + ","
        + macro("start", "20230305T140709",
            R"(,"Acceleration":-2,"MergeConfigurations":[{"MacrosToRun":["Start",5],)"
            R"("LoopIterations":100000,"LoopInterval":1,"DelayNextScript":2,"Acceleration":1.5}])")
        + R"(],"Organization":[)" + orgRow("Start", 0, false, -1, R"(,"Order":2)") + "," + orgRow("start", 1)
        + "]}");
    auto list = env.start();
    ASSERT_EQ(list->rowCount(), 2);
    const MnsMacroInfo& a = *list->rowAt(0);
    EXPECT_EQ(a.loopType, 0); // an unknown text: till a loop count
    // 1e9 is cut to the limit of 99999 rather than refused.
    EXPECT_EQ(a.loopNumber, MNS_MAX_LOOP_COUNT);
    // A speed of 0 could not be played, since times are divided by it when events are laid out; it
    // becomes 1.0, as does the -2 of the second macro.
    EXPECT_EQ(a.acceleration, 1.0);
    EXPECT_FALSE(a.stopOnHome);
    EXPECT_EQ(a.shortcut, "Ctrl + M");
    EXPECT_EQ(a.order, 2);
    EXPECT_TRUE(a.isPlayOnStart);
    // CreationTime is year, month, day, a T, then hours, minutes and seconds: 20230305T140709 is 5
    // March 2023, 14:07:09.
    EXPECT_EQ(a.creationTime, QDateTime(QDate(2023, 3, 5), QTime(14, 7, 9)));
    const MnsMacroInfo& b = *list->rowAt(1);
    EXPECT_FALSE(b.isPlayOnStart); // the start-up name compares exactly
    EXPECT_EQ(b.order, -1);
    EXPECT_EQ(b.acceleration, 1.0);
    ASSERT_EQ(b.mergeConfigurations.size(), 1);
    // The 5 in MacrosToRun is no string and turns into an empty name. It keeps its place in the
    // list and does not refuse the file.
    EXPECT_EQ(b.mergeConfigurations[0]->macrosToRun, (QStringList { "Start", "" }));
    // 100000 is one above the limit, so the steps of a merged macro are cut in the same way as the
    // macro's own loop count.
    EXPECT_EQ(b.mergeConfigurations[0]->loopIterations, MNS_MAX_LOOP_COUNT);
    // TabIndex 1.6 is rounded to the nearest whole number, not cut down to 1.
    EXPECT_EQ(list->tabIndex(), 2);
    EXPECT_EQ(mnsGlobals().nextMacroId, 7);
    EXPECT_TRUE(env.log.contains("mnsConvertJsonObjToMacroInfo: Acceleration 0 read as 1.0"));
    EXPECT_TRUE(env.log.contains("mnsConvertJsonObjToMacroInfo: LoopIterations 1000000000 read as 99999"));
}

// Two peer processes stand in for the other instances. The list gets a macro and a folder by hand,
// then a record outside the list is passed to the save, which has to merge it in, write the file
// and send the message.
TEST(MnsMetadata, ASaveWritesTheListPrivatelyAndTellsEveryOtherInstance)
{
    // The configuration names three instances: the one running here and the two that the peers
    // take on.
    StoreEnv env("kbo.instance.Pie64.dpi=\"240\"\nkbo.instance.Pie64_1.dpi=\"240\"\nkbo.instance.Pie64_2.dpi="
                 "\"240\"\n");
    ASSERT_EQ(csmInit("Pie64"), 0);
    IpcPeer one({ "player", "Pie64_1", "--no-csm", "--decode", "plr" });
    IpcPeer two({ "player", "Pie64_2", "--no-csm", "--decode", "plr" });
    // Both peers must be up before the save, or the message could go out before they are able to
    // receive it.
    ASSERT_TRUE(one.waitForLine("READY"));
    ASSERT_TRUE(two.waitForLine("READY"));

    auto list = env.start(); // no file yet: an empty list
    EXPECT_EQ(list->rowCount(), 0);
    auto old = std::make_shared<MnsMacroInfo>();
    old->name = "Macro (1)";
    old->id = -1;
    list->insertMacroRow(old, -1);
    auto folder = std::make_shared<MnsMacroInfo>();
    folder->name = "Games";
    folder->isFolder = true;
    folder->id = -1;
    list->insertMacroRow(folder, -1);
    auto fresh = std::make_shared<MnsMacroInfo>();
    fresh->name = "MACRO (1)"; // the same name but for letter case: one record, the new one, last
    fresh->loopNumber = 3;
    // fresh was never inserted into the list; handing it to the save is what puts it in place of
    // the older record.
    mnsSaveToMacroMetaData(fresh);
    EXPECT_FALSE(fs::exists(env.folder / MNS_METADATA_FILE)); // queued to the GUI thread
    QCoreApplication::processEvents();

    const QJsonObject saved = env.stored();
    const QJsonArray macros = saved["Macros"].toArray();
    // The folder is not counted here. Folders are written to "Organization" alone, which therefore
    // has two rows, the macro and Games, against one record in "Macros".
    ASSERT_EQ(macros.size(), 1);
    EXPECT_EQ(macros[0].toObject()["Name"].toString(), "MACRO (1)");
    EXPECT_EQ(macros[0].toObject()["LoopIterations"].toInt(), 3);
    EXPECT_EQ(saved["Organization"].toArray().size(), 2);
    struct stat st { };
    ASSERT_EQ(stat(env.folder.c_str(), &st), 0);
    // The mask leaves just the permission bits: the folder can be entered by its owner only, and
    // the file below can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((env.folder / MNS_METADATA_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (IpcPeer* peer : { &one, &two }) {
        std::string line;
        ASSERT_TRUE(peer->waitForLine("MSG", &line));
        EXPECT_EQ(line, "MSG plrMnsOnAnyMacroChanged()");
    }
}

// Closing the manager keeps the tab shown in the file, leaves the rest as it
// was, and reports the folder of each macro that lies in one.
TEST(MnsMetadata, TheTabSaveKeepsTheTabAndReportsTheFoldersOfTheMacros)
{
    StoreEnv env;
    ASSERT_EQ(cldInit("Pie64", false), 0);
    // Drops whatever was sent up to this point, so that the first entry read below is the one
    // caused by the tab save.
    cldTestReset();
    env.writeMetadata(R"({"TabIndex":0,"NextMacroId":4,"Macros":[)" + macro("A") + "," + macro("B") + ","
        + macro("C") + R"(],"Organization":[)" + orgRow("Farm", 7, true) + "," + orgRow("A", 1, false, 7)
        + "," + orgRow("B", 2) + "," + orgRow("C", 3, false, 7) + "]}");
    auto list = env.start();
    ASSERT_EQ(list->rowCount(), 4);
    list->setTabIndex(1);
    // This save writes at once, unlike mnsSaveToMacroMetaData, so the file is read back without
    // running the event loop.
    mnsSaveTabIndex();
    const QJsonObject saved = env.stored();
    EXPECT_EQ(saved["TabIndex"].toInt(), 1);
    EXPECT_EQ(saved["NextMacroId"].toInt(), 4);
    EXPECT_EQ(saved["Macros"].toArray().size(), 3);
    // The report is sent apart from the save, so the test waits for it before it reads the list of
    // sent events.
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent()[0];
    EXPECT_EQ(sent.field("event_type"), "macro_folder");
    // A and C lie in the folder with ID 7 and each adds its name, so Farm stands twice. B is at
    // the top level and adds nothing.
    EXPECT_EQ(sent.field("arg1"), "Farm,Farm");
    cldDeinit();
}

// A search shows open and visible flags for display only: a save meanwhile
// keeps the flags the file has, and writes a row it lacks closed and visible.
TEST(MnsMetadata, ASaveDuringASearchKeepsTheStoredFolderFlags)
{
    StoreEnv env;
    env.writeMetadata(R"({"Macros":[)" + macro("A") + R"(],"Organization":[)" + orgRow("Farm", 7, true) + ","
        + orgRow("A", 1, false, 7) + "]}");
    auto list = env.start();
    ASSERT_EQ(list->rowCount(), 2);
    list->setIsSearchMode(true);
    // orgRow wrote both rows as open, so an IsOpen of true in the saved file can only come from
    // the file's own flags and not from the list.
    for (const MnsMacroInfoPtr& row : list->rows())
        row->folderOpen = false;
    auto fresh = std::make_shared<MnsMacroInfo>();
    fresh->name = "New";
    fresh->id = -1;
    list->insertMacroRow(fresh, -1);
    // With no record passed in, the save writes the list as it stands.
    mnsSaveToMacroMetaData(nullptr);
    QCoreApplication::processEvents();

    std::map<QString, QJsonObject> rows;
    // Keyed by name, because this test is about the flags and not about the order of the rows.
    for (const QJsonValue& v : env.stored()["Organization"].toArray())
        rows[v.toObject()["Name"].toString()] = v.toObject();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows["Farm"]["IsOpen"].toBool());
    EXPECT_TRUE(rows["A"]["IsVisible"].toBool());
    EXPECT_FALSE(rows["New"]["IsOpen"].toBool());
    EXPECT_TRUE(rows["New"]["IsVisible"].toBool());
}

TEST(MnsMetadata, AFileThatDidNotLoadIsMovedAsideBeforeTheNextSaveAndTheTabSaveLeavesIt)
{
    StoreEnv env;
    // The record in "Macros" is complete but the organisation row lacks its ID and other keys. The
    // full load refuses the file, while the tab save, which does not need those keys, can still
    // work on it.
    const std::string broken = R"({"Macros":[)" + macro("A") + R"(],"Organization":[{"Name":"A"}]})";
    env.writeMetadata(broken);
    auto list = env.start();
    EXPECT_EQ(list->rowCount(), 0);
    list->setTabIndex(1);
    mnsSaveTabIndex(); // "Macros" parses here, the file is kept as it was otherwise
    EXPECT_EQ(env.stored()["TabIndex"].toInt(), 1);
    // The incomplete row is still there: the tab save changed its one key and did not put the
    // empty list in place of the file's contents.
    EXPECT_EQ(env.stored()["Organization"].toArray().size(), 1);

    env.writeMetadata("not json");
    mnsSaveTabIndex();
    // Text that does not parse has no place to put the tab, so the file must keep its exact bytes.
    EXPECT_EQ(mnsTestRead(env.folder / MNS_METADATA_FILE), "not json");

    // Called directly, this writes before it returns. The old bytes have to be moved away first,
    // or the new file would replace the only copy of them.
    mnsWriteMacroMetaData(nullptr);
    std::vector<fs::path> aside;
    // The end of the name differs from save to save, so files are matched by how they begin.
    // Finding exactly one also shows that the tab saves above moved nothing aside.
    for (const auto& e : fs::directory_iterator(env.folder))
        if (e.path().filename().string().rfind("MetaData.json.bad-", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(mnsTestRead(aside[0]), "not json");
    EXPECT_TRUE(env.stored()["Macros"].isArray());
    EXPECT_TRUE(env.log.contains("the unreadable MetaData.json was moved to MetaData.json.bad-"));
}

TEST(MnsMetadata, AMetadataFileThatIsNoRegularFileLoadsNothingAtOnceAndGoesAsideAtTheNextSave)
{
    StoreEnv env;
    // The macro folder is not there yet, and mkfifo does not create parent directories.
    fs::create_directories(env.folder);
    // Opening a FIFO for reading normally waits until someone opens it for writing, so a plain
    // read of this file at start-up would hang.
    ASSERT_EQ(::mkfifo((env.folder / MNS_METADATA_FILE).c_str(), 0600), 0);
    // Must be declared before the future: locals are destroyed in reverse order, and the helper
    // works with this flag as long as it runs.
    std::atomic<bool> done { false };
    std::future<bool> rescued = mnsTestRescueFifo(env.folder / MNS_METADATA_FILE, done);
    auto list = env.start();
    mnsWriteMacroMetaData(nullptr);
    // Tells the helper to stop waiting; set after both the load and the save, so that either of
    // them blocking would be noticed.
    done = true;
    EXPECT_FALSE(rescued.get()) << "the start blocked on the FIFO";
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(env.stored()["Macros"].isArray());
    EXPECT_TRUE(env.log.contains("the unreadable MetaData.json was moved to MetaData.json.bad-"));
}

TEST(MnsMetadata, TemporariesOfSavesKilledMidwayAreRemovedAtStartUp)
{
    StoreEnv env;
    env.writeMetadata(R"({"Macros":[],"Organization":[]})");
    // Each is the name of a file of the macro folder followed by a dot and six characters, the
    // form a temporary has until it is renamed over its target.
    const char* stale[]
        = { "MetaData.json.NycfcV", "Pie64_scheduleMacro.json.a1B2c3", "MacroLogs.json.Q9w8E7" };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* n : stale) {
        mnsTestWrite(env.folder / n, std::string(1000, 'x'));
        // The time is set after the write, because writing would make the file new again.
        fs::last_write_time(env.folder / n, old);
    }
    // It has the same form of name but was written just now. Age is what tells a leftover from a
    // save that another process is still busy with, and removing this one would break that save.
    mnsTestWrite(env.folder / "Farm.json.R2d2C3", "a save of another instance under way");
    env.start();
    for (const char* n : stale)
        EXPECT_FALSE(fs::exists(env.folder / n)) << n;
    EXPECT_TRUE(fs::exists(env.folder / "Farm.json.R2d2C3"));
    EXPECT_TRUE(fs::exists(env.folder / MNS_METADATA_FILE));
}

// ---- events files -----------------------------------------------------------------------

TEST(MnsEventsFile, EventsAreWrittenUnderTheMacrosNameAndReadBack)
{
    StoreEnv env; // the macro folder does not exist yet
    MnsMacro m;
    m.events.push_back(std::make_unique<MnsKeyEvent>(uiKeyNameToCode("A"), 1));
    m.events.push_back(std::make_unique<MnsImeEvent>("hi"));
    // A time other than 0 on the second event shows that the timestamp goes through the file as
    // well.
    m.events.back()->Timestamp = 250;
    mnsSaveMacroToFile(m, "Macro (1) [x]");
    // Spaces, round and square brackets are kept; the file name is the macro's name with .json
    // added.
    const fs::path file = env.folder / "Macro (1) [x].json";
    ASSERT_TRUE(fs::exists(file));
    struct stat st { };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    MnsEventList back = mnsLoadMacroEvents("Macro (1) [x]");
    ASSERT_EQ(back.size(), 2u);
    // record() gives the form in which an event is stored, so equal records mean that nothing was
    // lost on the way out and back.
    EXPECT_EQ(back[0]->record(), m.events[0]->record());
    EXPECT_EQ(back[1]->record(), m.events[1]->record());
    // A macro without a file gives an empty list and not an error the caller has to handle.
    EXPECT_TRUE(mnsLoadMacroEvents("Missing").empty());
}

TEST(MnsEventsFile, ReaderCases)
{
    const struct {
        const char* file;
        size_t events;
        // Null demands that nothing at all is logged, which is stricter than leaving the line
        // unchecked: an empty "Events" array is a normal file. An event of an unknown type is
        // dropped alone, so three events with one Client leave two.
        const char* logged;
    } cases[] = {
        { R"({"Events":[]})", 0, nullptr },
        { R"({})", 0, "mnsLoadMacroEvents: " },
        { R"({"Events":{}})", 0, "json value Events: Invalid type 5 expected Array" },
        { R"({"Events":[{"EventType":"UiBack","Timestamp":1},{"EventType":"Client","Timestamp":2},)"
          R"({"EventType":"UiHome","Timestamp":3}]})",
            2, "Invalid mouse event found Client" },
        { "garbage", 0, "json value Events: Not defined" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        StoreEnv env;
        mnsTestWrite(env.folder / "M.json", c.file);
        EXPECT_EQ(mnsLoadMacroEvents("M").size(), c.events);
        if (c.logged) {
            EXPECT_TRUE(env.log.contains(c.logged));
        } else {
            EXPECT_TRUE(env.log.lines().empty());
        }
    }
}

// Bytes as hand edits and other programs leave them, through each reader of
// the macro folder's files and the import: what the files have always been
// read with still reads; the rest is refused whole, with the reader's usual
// line, and the macro list on disk stays as it was.
TEST(MnsReaders, OddBytesReadAsBeforeOrAreRefusedWhole)
{
    // @S stands in a string each reader keeps, @N in a number it reads.
    const std::string keys
        = R"("Name":"M","CreationTime":"x","LoopType":"TillLoopNumber","LoopIterations":@N,)"
          R"("LoopDuration":0,"LoopInterval":0,"Acceleration":1,"DoNotShowWindowOnFinish":false,)"
          R"("RestartPlayer":false,"RestartPlayerAfterMinutes":60)";
    const std::string events = R"("Events":[{"EventType":"IME","Msg":"@S","Timestamp":@N}])";
    // No "Organization" is given, so a refusal can only come from the odd bytes and not from a
    // missing row.
    const std::string metadata = R"({"Macros":[{)" + keys + R"(,"Shortcut":"@S"}]})";
    const std::string eventsFile = "{" + events + "}";
    const std::string logs
        = R"({"Logs":[{"Activity":"@S","Source":"x","Status":@N,"Success":true,"Timestamp":"x"}]})";
    // An exported macro has its settings and its events side by side in one object, so it is made
    // of the same two pieces as the files above.
    const std::string exported = R"({"MacroSchemaVersion":1,)" + keys + "," + events + "}";
    // A raw tab and a lone surrogate are tolerated. 1e400 is above the largest double, about
    // 1.8e308, and -1e-400 is too small to be held as anything but zero; both refuse the file. In
    // the broken UTF-8, the byte c3 opens a two-byte character that the bracket cannot complete.
    const struct {
        const char* what;
        const char* prefix;
        const char* text; // in place of @S
        const char* number; // in place of @N
        const char* suffix;
        const char* read; // the text read back; null: refused
    } cases[] = {
        { "plain", "", "a", "2", "", "a" },
        { "byte order mark", "\xEF\xBB\xBF", "a", "2", "", "a" },
        { "raw tab", "", "a\tb", "2", "", "a\tb" },
        { "lone surrogate", "", "a\\ud800", "2", "", "a?" },
        { "not an object", "[", "a", "2", "]", nullptr },
        { "a number beyond the doubles", "", "a", "1e400", "", nullptr },
        { "a number below the least double", "", "a", "-1e-400", "", nullptr },
        { "broken UTF-8", "", "a\xc3(", "2", "", nullptr },
    };
    // Puts one case's text and number into a template, then adds prefix and suffix: "[" and "]"
    // turn the object into an array. The loops end because no replacement contains @S or @N
    // itself.
    const auto fill = [](const auto& c, std::string text) {
        for (size_t at; (at = text.find("@S")) != std::string::npos;)
            text.replace(at, 2, c.text);
        for (size_t at; (at = text.find("@N")) != std::string::npos;)
            text.replace(at, 2, c.number);
        return QByteArray::fromStdString(c.prefix + text + c.suffix);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreEnv env;
        MnsMetadata md;
        // All four readers get the same oddity and must agree on it, so a change to how one of
        // them parses shows up here.
        const int mdRc = mnsParseMacroMetadata(fill(c, metadata), md);
        const MnsEventList read = mnsParseMacroEvents(fill(c, eventsFile));
        std::vector<MnsMacroHistoryInfo> entries;
        const bool logsRead = mnsParseMacroLogs(fill(c, logs), entries);
        // The path is only a label for the log line; the bytes are passed in and no such file
        // exists.
        const std::unique_ptr<MnsMacro> imported = mnsConvertMacroFileBytes(fill(c, exported), "/in/M.json");
        if (c.read) {
            ASSERT_EQ(mdRc, 0);
            ASSERT_EQ(md.macros.size(), 1u);
            EXPECT_EQ(md.macros[0]->shortcut.toStdString(), c.read);
            EXPECT_EQ(md.macros[0]->loopNumber, 2);
            ASSERT_EQ(read.size(), 1u);
            // The cast to a reference throws if the event is of another type, so a wrong type
            // fails the test instead of being read as text.
            EXPECT_EQ(dynamic_cast<const MnsImeEvent&>(*read[0]).text, c.read);
            ASSERT_TRUE(logsRead);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].activity.toStdString(), c.read);
            EXPECT_EQ(entries[0].status, 2);
            ASSERT_NE(imported, nullptr);
            ASSERT_EQ(imported->events.size(), 1u);
            EXPECT_EQ(dynamic_cast<const MnsImeEvent&>(*imported->events[0]).text, c.read);
            continue;
        }
        EXPECT_NE(mdRc, 0);
        // Bytes that are refused look to the reader like an object without keys, which is why the
        // line names the first required key and not the faulty byte.
        EXPECT_TRUE(env.log.contains("json value Macros: Not defined"));
        EXPECT_TRUE(read.empty());
        EXPECT_TRUE(env.log.contains("mnsLoadMacroEvents: "));
        EXPECT_FALSE(logsRead);
        EXPECT_EQ(imported, nullptr);
        EXPECT_TRUE(env.log.contains("Failed to parse macro file /in/M.json"));
        // The list on disk is neither replaced nor touched by a save of the tab.
        const std::string bytes = fill(c, metadata).toStdString();
        env.writeMetadata(bytes);
        auto list = env.start();
        EXPECT_EQ(list->rowCount(), 0);
        list->setTabIndex(1);
        mnsSaveTabIndex();
        // Compared byte for byte: not even the new tab may be written into a file that cannot be
        // read.
        EXPECT_EQ(mnsTestRead(env.folder / MNS_METADATA_FILE), bytes);
    }
}

TEST(MnsEventsFile, NamesThatAreNoPlainFileNameReachNoFile)
{
    StoreEnv env;
    // A valid file with one event, one level above the macro folder. If ../x were followed, the
    // load would return that event and the check for an empty list would fail.
    mnsTestWrite(env.folder.parent_path() / "x.json", R"({"Events":[{"EventType":"UiBack","Timestamp":1}]})");
    mnsTestWrite(env.folder / "MetaData.json", "{}");
    MnsMacro m;
    m.events.push_back(std::make_unique<MnsUiEvent>("UiBack"));
    // Four kinds of name: those with a separator of either style, the empty name and the two dot
    // names, the names of the folder's own files in whatever letter case, and one with a control
    // character.
    for (const char* name : { "../x", "a/b", "a\\b", "", ".", "..", "MetaData", "metadata", "MacroLogs",
             "Pie64_scheduleMacro", "tab\there" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(mnsIsSafeMacroFileName(name));
        EXPECT_TRUE(mnsLoadMacroEvents(name).empty());
        mnsSaveMacroToFile(m, name);
    }
    // A save under MetaData or metadata would have replaced this text, and with it the macro list.
    EXPECT_EQ(mnsTestRead(env.folder / "MetaData.json"), "{}");
    EXPECT_FALSE(fs::exists(env.folder / "a"));
    EXPECT_TRUE(env.log.contains("mnsLoadMacroEvents: macro name ../x names no file of the macro folder"));
    EXPECT_TRUE(env.log.contains("mnsSaveMacroToFile: macro name a/b names no file"));
    EXPECT_TRUE(mnsIsSafeMacroFileName("Macro (1)"));
    // Three dots are an ordinary file name; only one or two have a meaning in a path.
    EXPECT_TRUE(mnsIsSafeMacroFileName("..."));
}

// ---- merged macros ------------------------------------------------------------------------

MnsMacroInfoPtr merged(const QString& name, std::vector<MnsMergeConfigration> steps)
{
    // Without steps the record is a plain macro whose events come from its file; with steps it is
    // a merged one.
    auto r = std::make_shared<MnsMacroInfo>();
    r->name = name;
    r->id = -1;
    for (auto& s : steps)
        r->mergeConfigurations.append(std::make_shared<MnsMergeConfigration>(std::move(s)));
    return r;
}

// The interval and the delay are in seconds, while event times and offsets are in milliseconds.
// The defaults run the named macros once, without waits, at normal speed.
MnsMergeConfigration step(QStringList names, int loops = 1, int interval = 0, int delay = 0, double acc = 1.0)
{
    MnsMergeConfigration s;
    s.macrosToRun = std::move(names);
    s.loopIterations = loops;
    s.loopInterval = interval;
    s.delayNextScript = delay;
    s.acceleration = acc;
    return s;
}

// With no times the file holds an empty "Events" array, which makes a macro that exists but lays
// out nothing.
void writeEvents(const fs::path& folder, const std::string& name, const std::vector<int>& times)
{
    std::string events;
    for (int t : times)
        events += std::string(events.empty() ? "" : ",") + R"({"EventType":"UiBack","Timestamp":)"
            + std::to_string(t) + "}";
    mnsTestWrite(folder / (name + ".json"), R"({"Events":[)" + events + "]}");
}

std::vector<int64_t> times(const MnsEventList& events)
{
    std::vector<int64_t> out;
    for (const auto& e : events)
        out.push_back(e->Timestamp);
    return out;
}

TEST(MnsMerged, LayoutCacheAndCyclesFollowTheSteps)
{
    StoreEnv env;
    auto list = env.start();
    writeEvents(env.folder, "A", { 0, 1000 });
    writeEvents(env.folder, "B", { 100 });
    list->insertMacroRow(merged("A", {}), -1);
    list->insertMacroRow(merged("B", {}), -1);
    // Two passes of A, 3 s after each pass, 5 s after the step, at double speed.
    list->insertMacroRow(merged("M", { step({ "A" }, 2, 3, 5, 2.0) }), -1);
    list->insertMacroRow(merged("Twice", { step({ "a", "B" }), step({ "A", "Gone" }) }), -1);
    // The step says self and the macro is Self: names are matched without regard to letter case,
    // so this is a loop too.
    list->insertMacroRow(merged("Self", { step({ "A", "self" }) }), -1);
    list->insertMacroRow(merged("P", { step({ "Q" }) }), -1);
    list->insertMacroRow(merged("Q", { step({ "B", "P" }) }), -1);

    MnsEventList events;
    int offset = 0;
    list->flattenMacroEvents("M", offset, 1.0, events);
    // Double speed turns 0 and 1000 into 0 and 500. The 3 s wait starts the second pass at 3500,
    // which gives 3500 and 4000.
    EXPECT_EQ(times(events), (std::vector<int64_t> { 0, 500, 3500, 4000 }));
    // The wait follows the last pass as well: 4000 + 3000 + 5000 = 12000.
    EXPECT_EQ(offset, 12000);

    // A merged macro that runs itself, directly or through another, ends.
    events.clear();
    // The call adds to the list and counts on from the offset it is given, so both are cleared
    // before each layout.
    offset = 0;
    list->flattenMacroEvents("Self", offset, 1.0, events);
    EXPECT_EQ(times(events), (std::vector<int64_t> { 0, 1000 }));
    events.clear();
    offset = 0;
    list->flattenMacroEvents("P", offset, 1.0, events);
    // P runs Q, which runs B and then P again. The inner P is skipped, and B's one event at 100
    // remains.
    EXPECT_EQ(times(events), (std::vector<int64_t> { 100 }));
    EXPECT_TRUE(env.log.contains("runs itself"));

    // Each name is cached as given ("a" too, from A's file); A, named by
    // both steps, is read once; a name without a row adds nothing.
    mnsCacheMacroEvents("Twice");
    std::vector<std::string> cached;
    for (const auto& [name, list] : mnsGlobals().eventsCache)
        cached.push_back(name.toStdString() + ":" + std::to_string(list.size()));
    // Capitals sort before small letters, so a comes last. Neither Twice itself nor Gone has an
    // entry, as the cache holds only macros with events of their own to play.
    EXPECT_EQ(cached, (std::vector<std::string> { "A:2", "B:1", "a:2" }));
    mnsCacheMacroEvents("P"); // through a loop
    // P leads through Q to B, which is cached already, so the count stays at three and the loop
    // still ends.
    EXPECT_EQ(mnsGlobals().eventsCache.size(), 3u);
}

// Passes that lay out no event are not walked one by one: a loop of 99999
// passes over an empty macro, itself run 20 times, is two million passes but
// no more than a handful of steps, and the events after it land where the
// waits put them.
TEST(MnsMerged, PassesWithoutEventsOnlyMoveTheOffset)
{
    StoreEnv env;
    auto list = env.start();
    writeEvents(env.folder, "A", { 0, 1000 });
    writeEvents(env.folder, "Empty", {});
    list->insertMacroRow(merged("A", {}), -1);
    list->insertMacroRow(merged("Empty", {}), -1);
    // The step names Idle itself, which is skipped as a loop, so one run of it is 99999 waits of 1
    // s and nothing else.
    list->insertMacroRow(merged("Idle", { step({ "Empty", "Idle" }, 99999, 1) }), -1);
    list->insertMacroRow(merged("Long", { step({ "Idle" }, 20, 0, 7), step({ "A" }) }), -1);
    list->insertMacroRow(merged("After", { step({ "A" }), step({ "Idle" }, 3), step({ "A" }) }), -1);
    // Up waits past the largest offset; Back steps back 1 s after it.
    list->insertMacroRow(merged("Up", { step({ "Empty" }, 1, 0, 2'147'484) }), -1);
    list->insertMacroRow(merged("Back", { step({ "Up" }, 3, -1), step({ "A" }) }), -1);

    MnsEventList events;
    int offset = 0;
    EXPECT_TRUE(list->flattenMacroEvents("Long", offset, 1.0, events));
    // 20 x 99999 waits of 1 s, then 7 s: 1999987 s.
    EXPECT_EQ(times(events), (std::vector<int64_t> { 1'999'987'000, 1'999'988'000 }));

    // After an event each pass over an empty macro starts again at that
    // event (1000): Idle ends 1 s after it however often it runs.
    events.clear();
    offset = 0;
    EXPECT_TRUE(list->flattenMacroEvents("After", offset, 1.0, events));
    // The first A ends at 1000 and the three runs of Idle leave the offset at 2000, so the second
    // A is laid out at 2000 and 3000.
    EXPECT_EQ(times(events), (std::vector<int64_t> { 0, 1000, 2000, 3000 }));

    // With waits back in time the passes are walked one by one: each ends
    // 1 s before the largest offset, however often it runs.
    events.clear();
    offset = 0;
    EXPECT_TRUE(list->flattenMacroEvents("Back", offset, 1.0, events));
    // Held at 2147483647, the offset goes back 1000 to 2147482647. A starts there, and its second
    // event falls exactly on the largest value.
    EXPECT_EQ(times(events), (std::vector<int64_t> { 2'147'482'647, 2'147'483'647 }));
}

} // namespace
