// Files between the host and the guest: the choosers' MIME filters, the
// free-space rule, an import and an export through their staging folders as
// the simulated guest sees them, and the names a guest may not give.
#include "PlrHcallEnv.h"

#include "plr/guest/PlrHcallFiles.h"

#include <QMimeDatabase>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrFiles_test {

namespace {

namespace fs = std::filesystem;

TEST(PlrFiles, TheChoosersFilterFollowsTheGuestsMimeTypes)
{
    for (const char* all : { "", "*/*" })
        EXPECT_EQ(plrImportNameFilter(all).value_or("none").toStdString(), "All Files (*)") << all;
    EXPECT_EQ(plrImportNameFilter("image/png").value_or("none").toStdString(), "*.png");
    EXPECT_FALSE(plrImportNameFilter("application/x-no-such-type").has_value());
    // Every type whose name starts with "image", in the database's order.
    QStringList images;
    for (const QMimeType& t : QMimeDatabase().allMimeTypes())
        if (t.name().startsWith("image"))
            images += t.globPatterns();
    const std::optional<QString> filter = plrImportNameFilter("image/*");
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->toStdString(), images.join(' ').toStdString());
    EXPECT_TRUE(filter->split(' ').contains("*.jpg"));
    EXPECT_FALSE(filter->split(' ').contains("*.txt"));
}

TEST(PlrFiles, AnImportNeedsTwiceItsSizeFree)
{
    EXPECT_TRUE(plrImportFits(50, 100)); // exactly half
    EXPECT_FALSE(plrImportFits(51, 100));
    EXPECT_TRUE(plrImportFits(0, 0));
    EXPECT_FALSE(plrImportFits(UINTMAX_MAX, UINTMAX_MAX));
}

// The test answers the choosers with paths and the clock with a second.
struct FilesEnv : PlrHcallEnv {
    FilesEnv()
    {
        plrSetStagingClockForTest([this] { return now; });
        plrSetFileChooserForTest([this](const PlrChooserRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~FilesEnv()
    {
        plrSetFileChooserForTest(nullptr);
        plrSetStagingClockForTest(nullptr);
    }
    int64_t now = 1000;
    QStringList answer;
    std::vector<PlrChooserRequest> requests;
};

TEST(PlrFiles, AnImportReachesTheGuestAndItsCompletionRemovesTheStaging)
{
    if (plrTestInChild())
        return;
    FilesEnv env;
    const fs::path host = kboTestRoot() / "host";
    plrTestWriteFile(host / "a.txt", "alpha");
    plrTestWriteFile(host / "b.png", "beta");
    env.answer = QStringList { QString::fromStdString((host / "a.txt").string()),
        QString::fromStdString((host / "b.png").string()) };
    plrOnStartImportFilesClickedHcall("*/*", true);
    env.calls(); // the import runs on the GUI thread
    EXPECT_EQ(env.guestCalls(1), Log { "ImportFiles Kbo-1000" });
    ASSERT_EQ(env.requests.size(), 1u);
    EXPECT_EQ(env.requests[0].title.toStdString(), "Choose File(s)");
    EXPECT_EQ(env.requests[0].filter.toStdString(), "All Files (*)");
    const fs::path staging = plrGetSharedFolderPath() / "Kbo-1000";
    EXPECT_EQ(plrTestReadFile(staging / "a.txt"), "alpha");
    EXPECT_EQ(plrTestReadFile(staging / "b.png"), "beta");

    plrOnImportFilesCompletedHcall(11, "Kbo-1000");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(env.calls(), Log { "fShowPartialImportFailedPopup" });
    EXPECT_TRUE(fs::exists(host / "a.txt"));

    // Nothing chosen: the guest hears an empty name.
    env.answer.clear();
    plrOnStartImportFilesClickedHcall("image/png", false);
    env.calls();
    EXPECT_EQ(env.guestCalls(2).back(), "ImportFiles ");
    EXPECT_EQ(env.requests.back().title.toStdString(), "Choose File");
}

TEST(PlrFiles, TwoExportsInOneSecondGetTheirOwnFoldersAndEachIsCopiedOnce)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    FilesEnv env;
    plrOnStartExportFilesClickedHcall();
    plrOnStartExportFilesClickedHcall();
    EXPECT_EQ(env.guestCalls(2), (Log { "ExportFiles Kbo-1000", "ExportFiles Kbo-1000_1" }))
        << ::testing::PrintToString(plrTestLog());
    const fs::path shared = plrGetSharedFolderPath();
    plrTestWriteFile(shared / "Kbo-1000" / "photo.jpg", "jpg");
    plrTestWriteFile(shared / "Kbo-1000_1" / "notes.txt", "txt");

    const fs::path target = kboTestRoot() / "exported";
    fs::create_directories(target);
    env.answer = QStringList { QString::fromStdString(target.string()) };
    plrExportFilesHcall("Kbo-1000");
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !fs::exists(shared / "Kbo-1000");
        },
        kPlrTestWait));
    EXPECT_EQ(plrTestReadFile(target / "photo.jpg"), "jpg");
    ASSERT_EQ(env.requests.size(), 1u);
    EXPECT_TRUE(env.requests[0].folder);
    EXPECT_EQ(env.requests[0].title.toStdString(), "Choose a Folder");

    // Cancelled: nothing is copied, the staging folder still goes.
    env.answer.clear();
    plrExportFilesHcall("Kbo-1000_1");
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !fs::exists(shared / "Kbo-1000_1");
        },
        kPlrTestWait));
    EXPECT_FALSE(fs::exists(target / "notes.txt"));
}

TEST(PlrFiles, GuestNamesThePlayerNeverIssuedAreRefused)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    FilesEnv env;
    const fs::path shared = plrGetSharedFolderPath();
    const fs::path outside = kboTestRoot() / "outside";
    plrTestWriteFile(outside / "marker", "keep");
    // An issued name whose folder the guest replaced by a link leading out.
    plrOnStartExportFilesClickedHcall();
    EXPECT_EQ(env.guestCalls(1), Log { "ExportFiles Kbo-1000" });
    fs::remove(shared / "Kbo-1000");
    fs::create_directory_symlink(outside, shared / "Kbo-1000");
    plrTestWriteFile(shared / "Kbo-77" / "x", "never issued");
    const std::string hostile[] = { outside.string(), "..", "a/../..", "Kbo-1000", "Kbo-77", "" };
    env.answer = QStringList { QString::fromStdString((kboTestRoot() / "target").string()) };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        XplTestLog::clear();
        plrOnImportFilesCompletedHcall(0, name);
        plrExportFilesHcall(name);
        EXPECT_EQ(plrTestReadFile(outside / "marker"), "keep");
        EXPECT_TRUE(plrTestLogged("refusing")) << name;
    }
    EXPECT_TRUE(fs::is_symlink(shared / "Kbo-1000"));
    EXPECT_EQ(plrTestReadFile(shared / "Kbo-77" / "x"), "never issued");
    EXPECT_TRUE(env.requests.empty()); // no chooser for a refused export
}

} // namespace

} // namespace PlrFiles_test
