// Files into the guest: the package test of dropped names, the space rules,
// an APK install (fresh names, links, refused files, low space) and a file
// import (staging folder, refused files, what the guest put in the shared
// folder), and drops through Qt's drag and drop, worked through in order.
#include "PlrHcallEnv.h"

#include "plr/eng/PlrUsageStats.h"
#include "plr/guest/PlrDrop.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/guest/PlrInstall.h"

#include "bridge/client/BridgeRpc.h"

#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrDrop_test {

namespace {

namespace fs = std::filesystem;

constexpr uintmax_t GiB = 1ULL << 30;

TEST(PlrDrop, PackagesAreKnownByTheExtensionOfTheirName)
{
    const struct {
        const char* path;
        bool package;
    } cases[] = {
        { "/home/u/game.apk", true },
        { "/home/u/GAME.APK", true },
        { "C:\\dl\\g.XApk", true },
        { "/home/u/game.xapk.txt", false },
        { "/home/u/.apk", false }, // the only dot is the first character
        { "/home/u/dir.apk/", false }, // no file name
        { "/home/u/game.apkx", false },
        { "/home/u/apk", false },
        { "/home/u/a.b.apk", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrIsPackageFile(c.path), c.package) << c.path;
}

TEST(PlrDrop, AnInstallNeedsTwoGibibytesOrTwiceOrThriceTheApk)
{
    const uintmax_t mb100 = 100ULL << 20;
    EXPECT_EQ(plrInstallRequiredSpace(mb100, true), 2 * GiB);
    EXPECT_EQ(plrInstallRequiredSpace(mb100, false), 2 * GiB);
    EXPECT_EQ(plrInstallRequiredSpace(3 * GiB / 2, true), 3 * GiB);
    EXPECT_EQ(plrInstallRequiredSpace(3 * GiB / 2, false), 9 * GiB / 2);
    EXPECT_EQ(plrInstallRequiredSpace(UINTMAX_MAX / 2, false), UINTMAX_MAX); // no wrap
    // An import needs twice its size, equal is enough.
    EXPECT_TRUE(plrImportFits(3 * GiB, 6 * GiB));
    EXPECT_FALSE(plrImportFits(3 * GiB, 5 * GiB));
    // Names never repeat, however fast they are asked for.
    const int64_t a = plrNextStagingMs();
    EXPECT_LT(a, plrNextStagingMs());
}

// A zip archive of stored entries (name, content), as the zip format lays
// it out: local headers, the central directory, its end record.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries)
{
    const auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8 & 0xff);
    };
    const auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xffff);
        u16(s, v >> 16);
    };
    std::string out, dir;
    for (const auto& [name, data] : entries) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        u32(out, 0x04034b50);
        u16(out, 10); // version needed
        u16(out, 0); // flags
        u16(out, 0); // method: stored
        u32(out, 0); // time, date
        u32(out, 0); // crc (not checked here)
        u32(out, static_cast<uint32_t>(data.size())); // compressed size
        u32(out, static_cast<uint32_t>(data.size())); // size
        u16(out, static_cast<uint32_t>(name.size()));
        u16(out, 0); // extra
        out += name + data;
        u32(dir, 0x02014b50);
        u16(dir, 20); // made by
        u16(dir, 10); // needed
        u16(dir, 0); // flags
        u16(dir, 0); // method
        u32(dir, 0); // time, date
        u32(dir, 0); // crc
        u32(dir, static_cast<uint32_t>(data.size()));
        u32(dir, static_cast<uint32_t>(data.size()));
        u16(dir, static_cast<uint32_t>(name.size()));
        u16(dir, 0); // extra
        u16(dir, 0); // comment
        u16(dir, 0); // disk
        u16(dir, 0); // internal attributes
        u32(dir, 0); // external attributes
        u32(dir, offset);
        dir += name;
    }
    const uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out += dir;
    u32(out, 0x06054b50);
    u32(out, 0); // disks
    u16(out, static_cast<uint32_t>(entries.size()));
    u16(out, static_cast<uint32_t>(entries.size()));
    u32(out, static_cast<uint32_t>(dir.size()));
    u32(out, dirOffset);
    u16(out, 0); // comment
    return out;
}

std::string apkBytes()
{
    return zipOf({ { "classes.dex", "dex" },
        { "AndroidManifest.xml", R"(<manifest package="com.example.dropped" android:label="Dropped"/>)" } });
}

// The host-call surroundings with a large disk (the seam), install
// statistics on, the dialogs recorded and a folder of host files.
struct InstallEnv : PlrHcallEnv {
    InstallEnv()
    {
        confSetBool("kbo.feature.app_install_stats", true);
        plrSetDialogPresenter(dialogs);
        plrSetSpaceQueryForTest([this](const fs::path&, std::error_code&) {
            spaceReads++;
            return space.load();
        });
        fs::create_directories(host);
    }
    ~InstallEnv()
    {
        plrSetSpaceQueryForTest(nullptr);
        plrSetDialogPresenter(nullptr);
    }
    fs::path file(const std::string& name, const std::string& content)
    {
        plrTestWriteFile(host / name, content);
        return host / name;
    }
    // The names the player issues ("Kbo-...") in the shared folder.
    static std::vector<std::string> shared()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(plrGetSharedFolderPath(), ec))
            if (e.path().filename().string().rfind("Kbo-", 0) == 0)
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The guest calls of one name.
    std::vector<std::string> callsOf(const std::string& name, size_t total)
    {
        std::vector<std::string> out;
        for (const std::string& c : guestCalls(total))
            if (c.rfind(name + " ", 0) == 0)
                out.push_back(c);
        return out;
    }
    std::vector<std::string> installEvents(size_t n)
    {
        std::vector<std::string> out;
        for (const CldTestSent& s : sent("/qv_suite/appinstall_stats_v2", n))
            out.push_back(s.field("event_type") + " " + s.field("event_status") + " " + s.field("source"));
        return out;
    }

    std::shared_ptr<PlrTestDialogs> dialogs = std::make_shared<PlrTestDialogs>();
    std::atomic<uintmax_t> space = 100 * GiB;
    std::atomic<int> spaceReads = 0;
    const fs::path host = kboTestRoot() / "host";
};

TEST(PlrDrop, AnInstallLinksTheApkUnderAFreshNameAndAsksTheGuest)
{
    if (plrTestInChild())
        return;
    InstallEnv env;
    const fs::path apk = env.file("game.apk", apkBytes());
    plrInstallApk(apk.string(), false, "a1", "sidebar_install_apk");
    plrInstallApk(apk.string(), false, "a2", "sidebar_install_apk"); // the same millisecond or not
    const std::vector<std::string> calls = env.callsOf("InstallApk", 2);
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string> names = env.shared();
    ASSERT_EQ(names.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i].rfind("Kbo-", 0), 0u);
        EXPECT_EQ(names[i].substr(names[i].size() - 8), "game.apk");
        EXPECT_EQ(fs::hard_link_count(plrGetSharedFolderPath() / names[i]), 3u); // linked, not copied
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(calls[0], "InstallApk " + names[0] + " a1 sidebar_install_apk");
    EXPECT_EQ(env.installEvents(2),
        (std::vector<std::string> { "apk_install_start success sidebar_install_apk",
            "apk_install_start success sidebar_install_apk" }));
    EXPECT_TRUE(env.dialogs->shown().empty());
}

TEST(PlrDrop, OnlyRegularPackageFilesAreInstalled)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InstallEnv env;
    const fs::path folder = env.host / "folder.apk";
    fs::create_directories(folder);
    const fs::path fifo = env.host / "pipe.apk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path notZip = env.file("text.apk", "just text");
    const fs::path noManifest = env.file("empty.apk", zipOf({ { "a.txt", "a" } }));
    const fs::path xapk = env.file("bundle.xapk", zipOf({ { "manifest.json", "{}" } }));
    for (const fs::path& p : { folder, fifo, notZip, noManifest, env.host / "gone.apk" })
        plrInstallApk(p.string(), true, "a", "s");
    plrInstallApk(xapk.string(), false, "x", "s"); // an XAPK is a zip of its own layout
    // Only the XAPK reaches the guest; every refusal tells the bridge.
    EXPECT_EQ(env.callsOf("InstallApk", 1).size(), 1u);
    std::vector<std::vector<uint8_t>> refused;
    for (const fs::path& p : { folder, fifo, notZip, noManifest, env.host / "gone.apk" })
        refused.push_back(
            bridgeOnApkInstallCompletedPacket("Pie64", -1, p.string().c_str(), "invalid_apk_file", ""));
    EXPECT_EQ(env.bridgePackets(5), refused);
    EXPECT_EQ(env.shared().size(), 1u);
}

TEST(PlrDrop, TooLittleSpaceShowsTheDialogAndLeavesTheSharedFolderAsItWas)
{
    if (plrTestInChild())
        return;
    InstallEnv env;
    env.space = 2 * GiB - 1;
    const fs::path apk = env.file("game.apk", apkBytes());
    plrInstallApk(apk.string(), true, "a1", "s");
    plrInstallApk(apk.string(), false, "a2", "s");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.dialogs->shown().size() == 2; }, kPlrTestWait));
    EXPECT_EQ(env.dialogs->shown()[0].title, "Low disk space");
    EXPECT_EQ(env.dialogs->shown()[0].secondButtonColor, "secondary");
    EXPECT_TRUE(env.shared().empty());
    // Only the bridge's install hears of it there; both are reported.
    EXPECT_EQ(env.bridgePackets(1),
        std::vector<std::vector<uint8_t>> {
            bridgeOnApkInstallCompletedPacket("Pie64", -1, apk.string().c_str(), "low_disk_space", "") });
    const auto stats = PlrHcallEnv::sent("/qv_suite/appinstall_stats_v2", 2);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].field("event_status"), "low_disk_space");
    EXPECT_EQ(stats[0].field("arg1"), std::to_string(2 * GiB - 1));
    // Exactly enough goes ahead.
    env.space = 2 * GiB;
    plrInstallApk(apk.string(), false, "a3", "s");
    EXPECT_EQ(env.callsOf("InstallApk", 1).size(), 1u);
}

TEST(PlrDrop, AnImportStagesRegularFilesAndNeverDeletesWhatTheGuestPutThere)
{
    if (plrTestInChild())
        return;
    InstallEnv env;
    const fs::path a = env.file("a.png", "A");
    const fs::path b = env.file("b.mp4", "B");
    // The guest made folders under the names the next imports would take.
    const int64_t next = plrNextStagingMs();
    for (int64_t i = 1; i <= 3; i++)
        plrTestWriteFile(plrGetSharedFolderPath() / ("Kbo-" + std::to_string(next + i)) / "guest.txt", "g");
    plrImportFilesToGuest({ a.string(), b.string() });
    const std::vector<std::string> calls = env.callsOf("ImportFiles", 1);
    ASSERT_EQ(calls.size(), 1u);
    const std::string staging = calls[0].substr(std::string("ImportFiles ").size());
    for (int64_t i = 1; i <= 3; i++) {
        EXPECT_NE(staging, "Kbo-" + std::to_string(next + i));
        EXPECT_TRUE(fs::exists(plrGetSharedFolderPath() / ("Kbo-" + std::to_string(next + i)) / "guest.txt"));
    }
    EXPECT_EQ(plrTestReadFile(plrGetSharedFolderPath() / staging / "a.png"), "A");
    EXPECT_EQ(plrTestReadFile(plrGetSharedFolderPath() / staging / "b.mp4"), "B");
    // The guest's answer removes the staging folder it was given.
    plrOnImportFilesCompletedHcall(0, staging);
    EXPECT_FALSE(fs::exists(plrGetSharedFolderPath() / staging));
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return env.calls() == Log { "fShowImportSuccessPopup" }; }, kPlrTestWait));
    env.clearCalls();

    // A folder among the files: the import is abandoned, its folder goes.
    const size_t before = env.shared().size();
    plrImportFilesToGuest({ a.string(), env.host.string(), b.string() });
    EXPECT_TRUE(
        plrTestWaitUntil([&] { return env.calls() == Log { "fShowAllImportFailedPopup" }; }, kPlrTestWait));
    EXPECT_EQ(env.shared().size(), before);
    EXPECT_EQ(env.callsOf("ImportFiles", 1).size(), 1u);
}

// A drop of local files on a window, as Qt delivers it.
void drop(QWindow* window, const std::vector<fs::path>& files)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& f : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
}

TEST(PlrDrop, ADropInstallsPackagesInTurnAndImportsTheOtherFilesTogether)
{
    if (plrTestInChild())
        return;
    InstallEnv env;
    plrEnableDrops();
    const fs::path p1 = env.file("one.png", "1");
    const fs::path apk = env.file("GAME.APK", apkBytes());
    const fs::path p2 = env.file("two.png", "2");
    EXPECT_EQ(plrUsageStats().lastActivity(), 0);
    drop(env.render, { p1, apk, p2 });
    EXPECT_GT(plrUsageStats().lastActivity(), 0); // the user's input, for the usage statistics
    const std::vector<std::string> calls = env.guestCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("InstallApk Kbo-", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("GAME.APK "), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find(" apk_dragdrop"), std::string::npos) << calls[0];
    ASSERT_EQ(calls[1].rfind("ImportFiles Kbo-", 0), 0u) << calls[1];
    const fs::path staging = plrGetSharedFolderPath() / calls[1].substr(std::string("ImportFiles ").size());
    EXPECT_EQ(plrTestReadFile(staging / "one.png"), "1");
    EXPECT_EQ(plrTestReadFile(staging / "two.png"), "2");
    // The statistics: the drop, then the install's start.
    EXPECT_EQ(env.installEvents(2),
        (std::vector<std::string> {
            "apk_dragdrop success apk_dragdrop", "apk_install_start success apk_dragdrop" }));
}

TEST(PlrDrop, AFolderEndsTheDropAndTooLittleSpaceImportsNothing)
{
    if (plrTestInChild())
        return;
    InstallEnv env;
    const fs::path p1 = env.file("one.png", "1");
    const fs::path p2 = env.file("two.png", "2");
    plrHandleDrop({ p1.string(), env.host.string(), p2.string() });
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return env.calls() == Log { "fShowImportFolderUnsupportedPopup" }; }, kPlrTestWait));
    EXPECT_EQ(env.spaceReads, 0);

    // 3 GiB of files (sparse): 5 GiB free is too little, 6 GiB is enough.
    const fs::path big = env.file("big.mp4", "");
    fs::resize_file(big, 3 * GiB);
    env.space = 5 * GiB;
    plrHandleDrop({ big.string() });
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.dialogs->shown().size() == 1; }, kPlrTestWait));
    EXPECT_EQ(env.dialogs->shown()[0].description.toStdString(),
        "Your PC is out of disk space. Please free up disk space to continue using KestraBox.");
    env.space = 6 * GiB;
    plrHandleDrop({ big.string() });
    EXPECT_EQ(env.callsOf("ImportFiles", 1).size(), 1u);
}

} // namespace

} // namespace PlrDrop_test
