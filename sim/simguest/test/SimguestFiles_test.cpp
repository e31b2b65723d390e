// The simulated Files app against the player's guest calls: an import takes
// the staging folder's files and reports how it went, an export fills the
// staging folder and hands it back, and a name that leaves the shared folder
// is refused.
#include "simguest/SimguestFiles.h"

#include "SimguestAndroidTest.h"
#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class SimguestFilesTest : public SimguestAndroidTest {
protected:
    void SetUp() override
    {
        shared = kboTestMakeDir("shared");
        SimguestAndroidTest::SetUp();
    }
    void addServices(SimguestHcall& hcall, SimguestGcall& gcall) override
    {
        files = &guest->addDriver<SimguestFiles>(*guest, hcall, gcall, shared);
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path shared;
    SimguestFiles* files = nullptr;
};

TEST_F(SimguestFilesTest, AnImportReportsWhatTheGuestCouldTake)
{
    fs::create_directories(shared / "Kbo-1");
    write(shared / "Kbo-1" / "a.png", "png");
    write(shared / "Kbo-1" / "b.txt", "text");
    fs::create_directories(shared / "Kbo-2" / "inner");
    write(shared / "Kbo-2" / "c.txt", "text");
    fs::create_directories(shared / "Kbo-3");
    const struct {
        const char* folder;
        int32_t status;
    } cases[] = {
        { "Kbo-1", 0 }, // every entry a file
        { "Kbo-2", 11 }, // a folder among them: partly failed
        { "Kbo-3", 5 }, // empty
        { "Kbo-4", 5 }, // missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const size_t from = guest->journal().size();
        ASSERT_EQ(gcallImportFilesRpc(c.folder), 0);
        EXPECT_EQ(sent("OnImportFilesCompleted", from),
            SimguestHcallMessage(SimguestHcallOnImportFilesCompleted).i(c.status).s(c.folder).bytes());
    }
}

TEST_F(SimguestFilesTest, AnExportFillsTheStagingFolderAndHandsItBack)
{
    fs::create_directories(shared / "Kbo-7_1");
    const size_t from = guest->journal().size();
    ASSERT_EQ(gcallExportFilesRpc("Kbo-7_1"), 0);
    EXPECT_EQ(sent("ExportFiles", from), SimguestHcallMessage(SimguestHcallExportFiles).s("Kbo-7_1").bytes());
    std::ifstream in(shared / "Kbo-7_1" / SIMGUEST_EXPORT_FILE);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, SIMGUEST_EXPORT_TEXT);
}

// Names that are not one plain name, and the empty import (nothing chosen):
// no answer, and nothing written outside the shared folder. The start
// requests carry the app's arguments.
TEST_F(SimguestFilesTest, OnlyPlainNamesAreFollowedAndTheStartsCarryTheirArguments)
{
    const fs::path outside = shared.parent_path() / "outside";
    fs::create_directories(outside);
    write(outside / "keep.txt", "keep");
    for (const char* name : { "", "..", ".", "../outside", "a/b", "a\\b" }) {
        SCOPED_TRACE(name);
        const size_t from = guest->journal().size();
        ASSERT_EQ(gcallImportFilesRpc(name), 0);
        ASSERT_EQ(gcallExportFilesRpc(name), 0);
        size_t decided = 0;
        ASSERT_TRUE(guest->journal()
                        .waitFor(
                            [&](const SimguestEvent& e) {
                                decided
                                    += e.source == "files" && (e.kind == "refused" || e.kind == "nothing");
                                return decided == 2;
                            },
                            SIMGUEST_WAIT, from)
                        .has_value());
        for (const SimguestEvent& e : guest->journal().snapshot(from))
            EXPECT_FALSE(e.source == "hcall" && e.kind == "sent") << e.text;
    }
    EXPECT_FALSE(fs::exists(outside / SIMGUEST_EXPORT_FILE));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    const size_t from = guest->journal().size();
    bool started = false;
    ASSERT_TRUE(guest->run(
        [&](Simguest&) { started = files->startImport("image/*", true) && files->startExport(); }));
    EXPECT_TRUE(started);
    EXPECT_EQ(sent("StartImportFiles", from),
        SimguestHcallMessage(SimguestHcallStartImportFiles).s("image/*").b(true).bytes());
    EXPECT_EQ(sent("StartExportFiles", from), SimguestHcallMessage(SimguestHcallStartExportFiles).bytes());
}

} // namespace
