// Files the player wrote before (test/data/written-*.json: the macro list with
// folders, a merged macro and every setting, the activity log, two exports)
// are read and written again byte for byte, and the same macros made afresh
// are written as those files are.

#include "MnsPlayEnv.h"
#include "mns/MnsExport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string sample(const char* name)
{
    std::ifstream in(std::string(KBO_SOURCE_DIR) + "/src/mns/test/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path metadataFile() { return mnsMacroFolder() / MNS_METADATA_FILE; }

// Two folders (one inside the other, one closed), plain macros with every
// setting and names beyond ASCII, and a merged macro of two steps.
void addSampleMacros(MnsPlayEnv& env)
{
    auto folder = [](const QString& name, int parent, bool open) {
        auto f = std::make_shared<MnsMacroInfo>();
        f->name = name;
        f->id = -1;
        f->isFolder = true;
        f->parentFolder = parent;
        f->folderOpen = open;
        mnsMacroList()->insertMacroRow(f, -1);
        return f;
    };
    const MnsMacroInfoPtr boss = folder("Boss", -1, true);
    MnsMacroInfoPtr farm = env.addMacro("Farm", std::vector<std::pair<int, int>> { { 0, 0 }, { 412, 3 } });
    farm->creationTime = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58));
    farm->shortcut = "Ctrl + Shift + F1";
    farm->loopType = 1;
    farm->loopNumber = 12;
    farm->loopTime = 95;
    farm->loopInterval = 3;
    farm->acceleration = 1.5;
    farm->isDoNotShowOnFinish = true;
    farm->isRestartPlayer = true;
    farm->restartPlayerAfterMinutes = 45;
    farm->stopOnHome = true;
    farm->parentFolder = boss->id;
    env.settingsChanged(farm);
    MnsEventList events;
    events.push_back(std::make_unique<MnsMouseEvent>(4, 100.0 / 3, 45.3125, 0));
    events.push_back(std::make_unique<MnsImeEvent>("caf\xc3\xa9 \"\xe2\x98\x95\"\t"));
    events[1]->Timestamp = 1234567;
    MnsMacroInfoPtr cafe = env.addMacro(QString::fromUtf8("Caf\xc3\xa9 \xe2\x98\x95"), std::move(events));
    cafe->creationTime = QDateTime(QDate(2023, 3, 5), QTime(14, 7, 9));
    cafe->acceleration = 0.1;
    cafe->loopType = 2;
    env.settingsChanged(cafe);
    folder("Inner", boss->id, false);
    MnsMergeConfigration first;
    first.macrosToRun = QStringList { "Farm", QString::fromUtf8("Caf\xc3\xa9 \xe2\x98\x95") };
    first.loopIterations = 2;
    first.loopInterval = 1;
    first.delayNextScript = 4;
    first.acceleration = 2.25;
    MnsMergeConfigration second;
    second.macrosToRun = QStringList { "Farm" };
    MnsMacroInfoPtr both = env.addMerged("Both", { first, second });
    both->creationTime = QDateTime(QDate(2025, 7, 1), QTime(8, 0, 0));
    env.settingsChanged(both);
    mnsMacroList()->setTabIndex(1);
}

// The log's entries at local wall-clock times, so that the file is the same
// in every time zone.
void logSampleEntries()
{
    const auto at = [](int hour) {
        return QDateTime(QDate(2026, 12, 15), QTime(hour, 30, 5), Qt::LocalTime).toMSecsSinceEpoch();
    };
    mnsLogMacroEvent(at(9), "Farm", "Pie 64", MNS_LOG_STARTED, true, false);
    mnsLogMacroEvent(at(10), "Caf\xc3\xa9 \xe2\x98\x95", "schedule", MNS_LOG_STOPPED, false, false);
    mnsLogMacroEvent(at(11), "Both \"x\"", "Pie 64", MNS_LOG_STARTED, true, false);
}

} // namespace

TEST(MnsStoredFiles, TheMacroListIsWrittenAsBeforeAndAStoredOneComesBackByteForByte)
{
    const std::string stored = sample("written-metadata.json");
    {
        MnsPlayEnv env;
        addSampleMacros(env);
        mnsWriteMacroMetaData(nullptr);
        EXPECT_EQ(mnsTestRead(metadataFile()), stored);
    }
    MnsPlayEnv env;
    mnsTestWrite(metadataFile(), stored);
    mnsOnMetaDataModified();
    ASSERT_TRUE(ipcTestPump([] { return mnsMacroList()->rowCount() == 5; }, 20000));
    mnsWriteMacroMetaData(nullptr);
    EXPECT_EQ(mnsTestRead(metadataFile()), stored);
    // The tab alone is written into the stored file.
    mnsMacroList()->setTabIndex(0);
    mnsSaveTabIndex();
    std::string tabZero = stored;
    const size_t tab = tabZero.find("\"TabIndex\": 1");
    ASSERT_NE(tab, std::string::npos);
    tabZero.replace(tab, 13, "\"TabIndex\": 0");
    EXPECT_EQ(mnsTestRead(metadataFile()), tabZero);
}

TEST(MnsStoredFiles, TheLogIsWrittenAsBeforeAndAStoredOneKeepsItsEntriesByteForByte)
{
    MnsPlayEnv env;
    logSampleEntries();
    const std::string stored = sample("written-logs.json");
    const fs::path path = mnsMacroFolder() / MNS_LOG_FILE;
    EXPECT_EQ(mnsTestRead(path), stored);

    // A stored log with a member of its own: a new entry goes first, the rest
    // stays as it was.
    std::string withMember = stored;
    withMember.insert(withMember.find("    \"Logs\""), "    \"Kept\": [\n        0.1\n    ],\n");
    mnsTestWrite(path, withMember);
    mnsLoadMacroLogs();
    mnsLogMacroEvent(QDateTime(QDate(2026, 12, 16), QTime(0, 0, 1), Qt::LocalTime).toMSecsSinceEpoch(), "New",
        "Pie 64", MNS_LOG_STARTED, true, false);
    const std::string now = mnsTestRead(path);
    const std::string first
        = "        {\n            \"Activity\": \"New\",\n"
          "            \"Source\": \"Pie 64\",\n            \"Status\": 0,\n"
          "            \"Success\": true,\n            \"Timestamp\": \"20261216T000001\"\n"
          "        },\n";
    std::string expected = withMember;
    expected.insert(expected.find("\"Logs\": [\n") + 10, first);
    EXPECT_EQ(now, expected);
}

TEST(MnsStoredFiles, ExportsAreWrittenAsBefore)
{
    MnsPlayEnv env;
    addSampleMacros(env);
    const fs::path out = kboTestMakeDir("exported");
    ASSERT_EQ(mnsExportMacros(QUrl::fromLocalFile(QString::fromStdString(out.string())),
                  { "Farm", QString::fromUtf8("Caf\xc3\xa9 \xe2\x98\x95"), "Both" }),
        3);
    EXPECT_EQ(mnsTestRead(out / "Farm.json"), sample("written-export-farm.json"));
    EXPECT_EQ(mnsTestRead(out / "Caf\xc3\xa9 \xe2\x98\x95.json"), sample("written-export-cafe.json"));
    EXPECT_EQ(mnsTestRead(out / "Both.json"), sample("written-export-both.json"));
}
