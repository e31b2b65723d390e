// The media gallery's backend: the instance's folders, the scan of real
// clips (ffmpeg's test picture) whose comments the recorder's metadata
// writer put in, new videos, and the local operations: the name check,
// rename (never over a file, the video moved back when its thumbnail cannot
// follow), delete, play, and the refusal of any path that is no video of
// the gallery.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/process/PlrIpcClbk.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"

#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboTestWait.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGallery_test {

namespace fs = std::filesystem;

namespace {

// The gallery's folders in the test's own root, and a data directory for
// the default thumbnail.
PlrMediaFolders privateFolders()
{
    EXPECT_TRUE(xregWriteString(
        XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, kboTestMakeDir("data").string()));
    utlResetDirCachesForTest();
    return plrTestMediaFolders();
}

// One second of ffmpeg's test picture, made once a test root and copied.
fs::path testClip()
{
    static fs::path clip;
    if (!clip.empty() && fs::exists(clip))
        return clip;
    clip = kboTestMakeDir("clips") / "clip.mp4";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(clip.string()) });
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return clip;
}

// A clip at path whose "comment" is written by the recorder, as it writes
// it after a recording or a moment (none for an empty comment); one clip a
// comment is written, the others are its copies.
void video(PlrScreenRecord& recorder, const fs::path& path, const std::string& comment)
{
    static std::map<std::string, fs::path> written;
    auto it = written.find(comment);
    if (it == written.end() || !fs::exists(it->second)) {
        const fs::path clip = kboTestMakeDir("clip" + std::to_string(written.size())) / "clip.mp4";
        fs::copy_file(testClip(), clip);
        if (!comment.empty())
            recorder.setMetadatas(QString::fromStdString(clip.string()), { { "comment", comment } });
        it = written.insert_or_assign(comment, clip).first;
    }
    fs::copy_file(it->second, path, fs::copy_options::overwrite_existing);
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }
std::string url(const fs::path& p) { return "file:///" + p.string(); }

// The gallery's items by name.
std::map<std::string, PlrMediaGalleryItem> byName(MediaGalleryBackend& g)
{
    std::map<std::string, PlrMediaGalleryItem> out;
    for (int r = 0; r < g.itemModel().rowCount(); ++r)
        out[g.itemModel().getItemAt(r)->name.toStdString()] = g.itemModel().getItemAt(r);
    return out;
}

} // namespace

// The scan at start-up holds up nothing: startScan returns before any
// probe has answered, and the items join the model as their probes answer.
TEST(PlrMediaGallery, TheStartUpScanRunsOnAWorkerAndShowsItemsAsTheyCome)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders f = privateFolders();
    for (int i = 0; i < 6; ++i)
        kboTestWriteFile(f.recordingsDir / ("Recording-" + std::to_string(i) + ".mp4"), "");
    kboTestWriteFile(f.momentsDir / "fast.mp4", "");
    // Each probe waits until the test lets it answer ("fast.mp4" at once).
    std::mutex mutex;
    std::condition_variable released;
    int answers = 0;
    const auto probe = [&](const std::string& path) -> PlrMetadata {
        if (!path.ends_with("fast.mp4")) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [&] { return answers > 0; });
            --answers;
        }
        return { { "comment", R"({"mode":"moments"})" } };
    };
    const auto release = [&](int n) {
        {
            std::lock_guard lock(mutex);
            answers += n;
        }
        released.notify_all();
    };
    {
        MediaGalleryBackend gallery;
        gallery.setMetadataProbe(probe);
        QElapsedTimer held;
        held.start();
        gallery.startScan();
        EXPECT_LT(held.elapsed(), 10000) << "the scan waited for its probes";
        EXPECT_EQ(gallery.mediaGalleryViewModel()->sourceModel(), &gallery.itemModel());
        EXPECT_FALSE(gallery.scanDone());
        // The one that answers shows while the others still wait.
        KBO_TRY_EQ(gallery.itemModel().rowCount(), 1, 10000);
        EXPECT_EQ(gallery.itemModel().getItemAt(0)->name.toStdString(), "fast");
        release(2);
        KBO_TRY_EQ(gallery.itemModel().rowCount(), 3, 10000);
        EXPECT_FALSE(gallery.scanDone());
        release(4);
        KBO_TRY_TRUE(gallery.scanDone(), 10000);
        EXPECT_EQ(gallery.itemModel().rowCount(), 7);
        EXPECT_EQ(gallery.mediaGalleryViewModel()->rowCount(), 7);
    }
    {
        // A backend that goes while its probes wait ends its scan first.
        MediaGalleryBackend gallery;
        gallery.setMetadataProbe(probe);
        gallery.startScan();
        KBO_TRY_EQ(gallery.itemModel().rowCount(), 1, 10000);
        release(6);
    }
}

TEST(PlrMediaGallery, TheScansAnswersJoinTheListInBatchesNotOneByOne)
{
    if (plrTestInChild())
        return;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders f = privateFolders();
    for (int i = 0; i < 40; ++i)
        kboTestWriteFile(f.momentsDir / ("moment-" + std::to_string(i) + ".mp4"), "");
    MediaGalleryBackend gallery;
    gallery.setMetadataProbe([](const std::string&) -> PlrMetadata {
        return { { "comment", R"({"mode":"moments"})" } };
    });
    // No batch falls due before the scan ends: its 40 answers join in one
    // insertion, and the grid shows the page.
    gallery.setScanBatchIntervalForTest(3600 * 1000);
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(&gallery.itemModel(), &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    gallery.startScan();
    KBO_TRY_TRUE(gallery.scanDone(), 10000);
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>> { { 0, 39 } }));
    EXPECT_EQ(gallery.mediaGalleryViewModel()->rowCount(), 12);
}

// A batch of the scan adds rows and is no refresh: a video saved while the
// page is full shows beside it, as it does after the scan, and the batches
// that come after it take no row out of the grid.
TEST(PlrMediaGallery, TheScansBatchesTakeNoRowOutOfTheGrid)
{
    if (plrTestInChild())
        return;
    EXPECT_NE(kboTestGuiApp(), nullptr);
    const PlrMediaFolders f = privateFolders();
    constexpr int kScanned = 14;
    for (int i = 0; i < kScanned; ++i)
        kboTestWriteFile(f.momentsDir / ("moment-" + std::to_string(i) + ".mp4"), "");
    // The last probe to start answers once the test lets it.
    std::mutex mutex;
    std::condition_variable released;
    int started = 0;
    bool release = false;
    MediaGalleryBackend gallery;
    gallery.setMetadataProbe([&](const std::string&) -> PlrMetadata {
        std::unique_lock lock(mutex);
        if (++started == kScanned)
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        return { { "comment", R"({"mode":"moments"})" } };
    });
    gallery.setScanBatchIntervalForTest(0);
    const PlrMediaItemsSortFilterModel& grid = *gallery.mediaGalleryViewModel();
    int removed = 0;
    QObject::connect(&grid, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    gallery.startScan();
    KBO_TRY_EQ(gallery.itemModel().rowCount(), kScanned - 1, 10000);
    EXPECT_EQ(grid.rowCount(), 12); // the moments' page
    gallery.addMediaItem((f.momentsDir / "saved.mp4").string(), true);
    EXPECT_EQ(grid.rowCount(), 13);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    KBO_TRY_TRUE(gallery.scanDone(), 10000);
    EXPECT_EQ(gallery.itemModel().rowCount(), kScanned + 1);
    EXPECT_EQ(grid.rowCount(), 13);
    EXPECT_EQ(removed, 0);
    // A refresh brings the grid back to the page, the saved video on top.
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(grid.rowCount(), 12);
    EXPECT_EQ(grid.index(0, 0).data(PlrMediaGalleryViewModel::FilePathRole).toString(),
        q(f.momentsDir / "saved.mp4"));
}

TEST(PlrMediaGallery, TheScanListsEveryVideoWithAValidCommentAndPairsThumbnailsAcrossFolders)
{
    XplTestLog log;
    const PlrMediaFolders f = privateFolders();
    PlrScreenRecord recorder;
    const fs::path& rec = f.recordingsDir;
    const fs::path& mom = f.momentsDir;
    video(recorder, rec / "Recording-1.mp4", R"({"mode":"fullRecording"})");
    kboTestWriteFile(rec / "Recording-1.jpg", "jpg");
    video(recorder, rec / "published.mp4", R"({"mode":"moments","uploadStatus":"true","videoId":"v1"})");
    video(recorder, rec / "other.mp4", R"({"mode":"other"})");
    video(recorder, mom / "m1.mp4", R"({"mode":"moments"})");
    kboTestWriteFile(rec / "m1.jpg", "jpg"); // its thumbnail lies in the other folder
    // The same name in both folders: the moment wins.
    video(recorder, rec / "same.mp4", R"({"mode":"fullRecording"})");
    video(recorder, mom / "same.mp4", R"({"mode":"moments"})");
    video(recorder, mom / "CAPS.MP4", R"({"mode":"moments"})");
    video(recorder, mom / "notjson.mp4", "not json");
    video(recorder, mom / "nocomment.mp4", "");
    video(recorder, mom / "nomode.mp4", R"({"uploadStatus":"true"})");
    video(recorder, mom / "badtype.mp4", R"({"mode":"moments","videoId":5})");
    fs::create_directories(mom / "sub");
    video(recorder, mom / "sub" / "deep.mp4", R"({"mode":"moments"})");

    MediaGalleryBackend gallery;
    gallery.setMetadataProbe([&](const std::string& p) { return recorder.getVideoMetadata(p); });
    gallery.populateModel();
    auto items = byName(gallery);
    std::vector<std::string> names;
    for (const auto& [name, item] : items)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "Recording-1", "m1", "other", "published", "same" }));
    struct Expect {
        const char* name;
        fs::path file;
        bool isMoment, synced;
        const char* videoId;
        fs::path thumbnail;
    };
    const fs::path none = plrDefaultVideoThumbnail();
    const Expect expected[] = {
        { "Recording-1", rec / "Recording-1.mp4", false, false, "", rec / "Recording-1.jpg" },
        { "m1", mom / "m1.mp4", true, false, "", rec / "m1.jpg" },
        { "other", rec / "other.mp4", false, false, "", none },
        { "published", rec / "published.mp4", true, true, "v1", none },
        { "same", mom / "same.mp4", true, false, "", none },
    };
    for (const Expect& e : expected) {
        const PlrMediaGalleryItem& item = items[e.name];
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_EQ(item->filePath, q(e.file)) << e.name;
        EXPECT_EQ(item->isMoment, e.isMoment) << e.name;
        EXPECT_EQ(item->synced, e.synced) << e.name;
        EXPECT_EQ(item->videoId, e.videoId) << e.name;
        EXPECT_EQ(item->thumbnail.toStdString(), url(e.thumbnail)) << e.name;
        EXPECT_TRUE(item->isVisible) << e.name;
        EXPECT_TRUE(item->createdAt.isValid()) << e.name;
    }
    // The bad comments are logged by name; the files stay.
    for (const char* bad : { "notjson.mp4", "nocomment.mp4", "nomode.mp4", "badtype.mp4" }) {
        EXPECT_TRUE(XplTestLog::contains(
            "populateModel : Failed to create media gallery item, exc " + (mom / bad).string()))
            << bad;
        EXPECT_TRUE(fs::exists(mom / bad)) << bad;
    }
    // The grid shows the scan through the proxy.
    gallery.handleTabSwitch(PLR_GALLERY_TAB_MOMENTS);
    EXPECT_EQ(gallery.visibleItemCount(), 3);
    EXPECT_EQ(gallery.mediaGalleryViewModel()->rowCount(), 3);
}

TEST(PlrMediaGallery, ASavedVideoGoesOnTopWithTheThumbnailItHasWhenAdded)
{
    const PlrMediaFolders f = privateFolders();
    MediaGalleryBackend gallery;
    gallery.populateModel(); // empty folders: the proxy still has its source
    EXPECT_EQ(gallery.mediaGalleryViewModel()->sourceModel(), &gallery.itemModel());
    gallery.handleTabSwitch(PLR_GALLERY_TAB_RECORDINGS);
    kboTestWriteFile(f.recordingsDir / "Recording-1.jpg", "jpg");
    gallery.addMediaItem((f.recordingsDir / "Recording-1.mp4").string(), false);
    const fs::path moment = f.momentsDir / "2026-03-05-140709.mp4";
    gallery.addMediaItem(moment.string(), true);
    ASSERT_EQ(gallery.itemModel().rowCount(), 2);
    const PlrMediaGalleryItem top = gallery.itemModel().getItemAt(0);
    EXPECT_EQ(top->filePath, q(moment));
    EXPECT_TRUE(top->isMoment);
    EXPECT_TRUE(top->isVisible); // whatever the tab
    EXPECT_EQ(top->thumbnail.toStdString(), url(plrDefaultVideoThumbnail()));
    kboTestWriteFile(f.momentsDir / "2026-03-05-140709.jpg", "jpg"); // too late: it keeps the default
    EXPECT_EQ(top->thumbnail.toStdString(), url(plrDefaultVideoThumbnail()));
    const PlrMediaGalleryItem recording = gallery.itemModel().getItemAt(1);
    EXPECT_EQ(recording->thumbnail.toStdString(), url(f.recordingsDir / "Recording-1.jpg"));
    EXPECT_FALSE(recording->synced);
    EXPECT_EQ(gallery.visibleItemCount(), 0); // counted at the next tab selection
}

TEST(PlrMediaGallery, NamesAreCheckedInOrderEmptyReservedCharactersLengthTaken)
{
    const PlrMediaFolders f = privateFolders();
    MediaGalleryBackend gallery;
    const QString clip = q(f.recordingsDir / "clip.mp4");
    kboTestWriteFile(f.recordingsDir / "clip.mp4", "v");
    struct Case {
        std::string name;
        int expected;
    };
    // A file name takes 255 bytes: the name and ".mp4" (or ".jpg").
    std::string accents;
    for (int i = 0; i < 126; ++i)
        accents += "é"; // 252 bytes
    const Case cases[] = {
        { "", PLR_VIDEO_NAME_EMPTY },
        { "Prn", PLR_VIDEO_NAME_RESERVED },
        { "con", PLR_VIDEO_NAME_RESERVED },
        { "lpt9", PLR_VIDEO_NAME_RESERVED },
        { "con1", PLR_VIDEO_NAME_OK },
        { "CON.clip", PLR_VIDEO_NAME_OK },
        { "clip:1", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "COM1:", PLR_VIDEO_NAME_BAD_CHARACTER }, // the whole name is compared
        { "a<b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "a>b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "a\\b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "../up", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "a|b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "a?b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "a*b", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "say \"hi\"", PLR_VIDEO_NAME_BAD_CHARACTER },
        { "Épisode ü 1", PLR_VIDEO_NAME_OK },
        { "clip", PLR_VIDEO_NAME_EXISTS }, // its own name
        { std::string(251, 'n'), PLR_VIDEO_NAME_OK },
        { std::string(252, 'n'), PLR_VIDEO_NAME_TOO_LONG },
        { accents, PLR_VIDEO_NAME_TOO_LONG },
        { std::string(10000, 'n'), PLR_VIDEO_NAME_TOO_LONG },
    };
    for (const Case& c : cases)
        EXPECT_EQ(gallery.isVideoNameValid(QString::fromStdString(c.name), clip), c.expected) << c.name;
    // Empty is empty even where no folder is.
    EXPECT_EQ(gallery.isVideoNameValid("", "/no/such/folder/x.mp4"), PLR_VIDEO_NAME_EMPTY);
}

TEST(PlrMediaGallery, ARenameMovesVideoAndThumbnailAndNeverReplacesAFile)
{
    XplTestLog log;
    const PlrMediaFolders f = privateFolders();
    const fs::path& dir = f.momentsDir;
    MediaGalleryBackend gallery;
    gallery.populateModel();
    for (const char* stem : { "a", "b", "nothumb" }) {
        kboTestWriteFile(dir / (std::string(stem) + ".mp4"), std::string("video ") + stem);
        if (std::string(stem) != "nothumb")
            kboTestWriteFile(dir / (std::string(stem) + ".jpg"), std::string("jpg ") + stem);
        gallery.addMediaItem((dir / (std::string(stem) + ".mp4")).string(), true);
    }
    // With its thumbnail: both files and the item follow.
    EXPECT_TRUE(gallery.onRenameVideo("renamed", q(dir / "a.mp4")));
    EXPECT_EQ(kboTestReadFile(dir / "renamed.mp4"), "video a");
    EXPECT_EQ(kboTestReadFile(dir / "renamed.jpg"), "jpg a");
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    const PlrMediaGalleryItem item = gallery.itemModel().getItemByFilePath(q(dir / "renamed.mp4"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, "renamed");
    EXPECT_EQ(item->thumbnail.toStdString(), url(dir / "renamed.jpg"));

    // Without a thumbnail: the video alone takes the name, and keeps its picture.
    EXPECT_TRUE(gallery.onRenameVideo("other", q(dir / "nothumb.mp4")));
    EXPECT_EQ(kboTestReadFile(dir / "other.mp4"), "video nothumb");
    EXPECT_FALSE(fs::exists(dir / "nothumb.mp4"));
    EXPECT_FALSE(fs::exists(dir / "other.jpg"));
    const PlrMediaGalleryItem other = gallery.itemModel().getItemByFilePath(q(dir / "other.mp4"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, "other");
    EXPECT_EQ(other->thumbnail.toStdString(), url(plrDefaultVideoThumbnail()));

    // A stray thumbnail under the new name stays, and so does the video.
    kboTestWriteFile(dir / "taken.jpg", "someone's picture");
    EXPECT_FALSE(gallery.onRenameVideo("taken", q(dir / "b.mp4")));
    EXPECT_EQ(kboTestReadFile(dir / "taken.jpg"), "someone's picture");
    EXPECT_EQ(kboTestReadFile(dir / "b.mp4"), "video b");
    EXPECT_EQ(kboTestReadFile(dir / "b.jpg"), "jpg b");
    EXPECT_FALSE(fs::exists(dir / "taken.mp4"));

    // The name is checked here too: an existing video or a bad name is refused.
    EXPECT_FALSE(gallery.onRenameVideo("renamed", q(dir / "b.mp4")));
    EXPECT_FALSE(gallery.onRenameVideo("../../escape", q(dir / "b.mp4")));
    EXPECT_FALSE(gallery.onRenameVideo("", q(dir / "b.mp4")));
    EXPECT_EQ(kboTestReadFile(dir / "renamed.mp4"), "video a");
    EXPECT_EQ(kboTestReadFile(dir / "b.mp4"), "video b");
}

TEST(PlrMediaGallery, OnlyVideosOfTheGalleryAreRenamedDeletedOrPlayed)
{
    // Whether a player took a video is told through the event loop.
    ASSERT_NE(kboTestGuiApp(), nullptr);
    XplTestLog log;
    const PlrMediaFolders f = privateFolders();
    MediaGalleryBackend gallery;
    gallery.populateModel();
    PlrTestUrls urls;
    // Outside the folders (an item nonetheless), not an item, not ".mp4",
    // deeper than the folder.
    const fs::path outside = kboTestMakeDir("elsewhere") / "x.mp4";
    const fs::path unlisted = f.recordingsDir / "unlisted.mp4";
    const fs::path text = f.recordingsDir / "notes.txt";
    const fs::path deep = f.momentsDir / "sub" / "deep.mp4";
    fs::create_directories(deep.parent_path());
    for (const fs::path& p : { outside, unlisted, text, deep }) {
        kboTestWriteFile(p, "keep");
        kboTestWriteFile(fs::path(p).replace_extension(".jpg"), "keep");
        if (p != unlisted)
            gallery.addMediaItem(p.string(), false);
    }
    const fs::path traversal = f.momentsDir / ".." / ".." / ".." / "elsewhere" / "x.mp4";
    for (const fs::path& p : { outside, unlisted, text, deep, traversal }) {
        XplTestLog::clear();
        EXPECT_FALSE(gallery.onRenameVideo("new", q(p))) << p;
        gallery.deleteVideoFile(q(p), "");
        gallery.playVideoFile(q(p));
        EXPECT_TRUE(XplTestLog::contains("refused: " + p.string() + " is no video of the gallery")) << p;
        EXPECT_EQ(kboTestReadFile(p), "keep") << p;
        EXPECT_EQ(kboTestReadFile(fs::path(p).replace_extension(".jpg")), "keep") << p;
    }
    EXPECT_TRUE(urls.urls.empty());
    EXPECT_EQ(gallery.itemModel().rowCount(), 3);

    // A video of the gallery plays through the desktop, its path cleaned.
    const fs::path clip = f.recordingsDir / "clip.mp4";
    kboTestWriteFile(clip, "v");
    gallery.addMediaItem(clip.string(), false);
    gallery.playVideoFile(q(clip));
    ASSERT_EQ(urls.urls.size(), 1u);
    EXPECT_EQ(urls.urls[0], QUrl::fromLocalFile(q(clip)).toString().toStdString());
    EXPECT_TRUE(XplTestLog::contains("launching video : " + clip.string()));

    // Without a video player the gallery says so; with one it says nothing.
    struct NoticeHost : RecNullHost {
        void callQml(Qml where, const char* function, const QVariantList& args, bool) override
        {
            calls.push_back((where == Qml::GalleryWindow ? "gallery." : "") + std::string(function) + ":"
                + (args.isEmpty() ? std::string() : args[0].toString().toStdString()));
        }
        std::vector<std::string> calls;
    } host;
    recSetHost(&host);
    gallery.playVideoFile(q(clip));
    urls.opens = false;
    gallery.playVideoFile(q(clip));
    QCoreApplication::processEvents();
    recSetHost(nullptr);
    EXPECT_EQ(urls.urls.size(), 3u);
    EXPECT_EQ(
        host.calls, std::vector<std::string> { "gallery.fShowNotice:No video player could open clip.mp4." });
}

// A file name may hold a line feed: in the log it never starts a line of
// its own.
TEST(PlrMediaGallery, FileNamesInTheLogAreEscaped)
{
    XplTestLog log;
    const PlrMediaFolders f = privateFolders();
    const fs::path& dir = f.momentsDir;
    MediaGalleryBackend gallery;
    gallery.populateModel();
    const fs::path forged = dir / "clip\nPLR E forged.mp4";
    kboTestWriteFile(forged, "v");
    kboTestWriteFile(dir / "clip\nPLR E forged.jpg", "jpg");
    gallery.addMediaItem(forged.string(), true);
    kboTestWriteFile(dir / "taken\nPLR E forged.jpg", "someone's picture");
    EXPECT_FALSE(gallery.onRenameVideo("taken\nPLR E forged", q(forged))); // its thumbnail cannot follow
    EXPECT_FALSE(gallery.onRenameVideo("new", q(dir / "other\nPLR E forged.mp4"))); // no video of the list
    gallery.deleteVideoFile(q(forged), "");
    EXPECT_FALSE(fs::exists(forged));
    const std::vector<std::string> lines = XplTestLog::formatted();
    EXPECT_GE(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(XplTestLog::contains(
        "in deleteVideoFile, filepath: " + (dir / "clip").string() + "\\x0aPLR E forged.mp4 and id: "));
    EXPECT_TRUE(XplTestLog::contains(
        "Failed to rename video thumbnail file " + (dir / "taken").string() + "\\x0aPLR E forged.jpg"));
}

TEST(PlrMediaGallery, DeletingRemovesVideoThumbnailAndItemEvenWhenTheVideoIsGone)
{
    XplTestLog log;
    const PlrMediaFolders f = privateFolders();
    const fs::path& dir = f.recordingsDir;
    MediaGalleryBackend gallery;
    gallery.populateModel();
    for (const char* stem : { "a", "gone", "c" }) {
        kboTestWriteFile(dir / (std::string(stem) + ".jpg"), "jpg");
        gallery.addMediaItem((dir / (std::string(stem) + ".mp4")).string(), false);
    }
    kboTestWriteFile(dir / "a.mp4", "v");
    kboTestWriteFile(dir / "c.mp4", "v");
    gallery.handleTabSwitch(PLR_GALLERY_TAB_RECORDINGS);
    ASSERT_EQ(gallery.visibleItemCount(), 3);

    gallery.deleteVideoFile(q(dir / "a.mp4"), "");
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_FALSE(gallery.itemModel().hasFilePath(q(dir / "a.mp4")));
    EXPECT_EQ(gallery.visibleItemCount(), 2);
    EXPECT_EQ(gallery.mediaGalleryViewModel()->rowCount(), 2);

    gallery.deleteVideoFile(q(dir / "gone.mp4"), "");
    EXPECT_FALSE(fs::exists(dir / "gone.jpg"));
    EXPECT_EQ(gallery.visibleItemCount(), 1);

    // (Only the portal's copy, with the cloud: PlrMediaGalleryAccount_test.)

    // A video that cannot be removed (a folder with content in its place)
    // keeps its thumbnail and its item.
    fs::remove(dir / "c.mp4");
    fs::create_directories(dir / "c.mp4");
    kboTestWriteFile(dir / "c.mp4" / "inside", "x");
    gallery.deleteVideoFile(q(dir / "c.mp4"), "");
    EXPECT_TRUE(XplTestLog::contains("File " + (dir / "c.mp4").string() + " not removed, Error code "));
    EXPECT_TRUE(fs::exists(dir / "c.jpg"));
    EXPECT_TRUE(gallery.itemModel().hasFilePath(q(dir / "c.mp4")));
    EXPECT_EQ(gallery.visibleItemCount(), 1);
}

TEST(PlrMediaGallery, TheInstancesFoldersAreMadeAndTheBackendIsPublished)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const fs::path home = kboTestMakeDir("home");
    xprocSetEnv("HOME", home.string());
    xprocSetEnv("XDG_CONFIG_HOME", (home / ".config").string());
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    confSetBool("kbo.zintra_signin_completed", true);

    // A moment of an earlier run is listed.
    const fs::path earlier = utlGetVideosDir() / "KestraBox-Pie64" / "Moments" / "earlier.mp4";
    fs::create_directories(earlier.parent_path());
    PlrScreenRecord recorder;
    video(recorder, earlier, R"({"mode":"moments"})");

    ASSERT_EQ(plrInitMediaGallery("Pie64"), 0);
    const PlrMediaFolders f = plrMediaFolders();
    ASSERT_NE(plrMediaGallery(), nullptr);
    KBO_TRY_TRUE(plrMediaGallery()->scanDone(), 30000);
    EXPECT_EQ(f.recordingsDir, utlGetVideosDir() / "KestraBox-Pie64");
    EXPECT_EQ(f.momentsDir, f.recordingsDir / "Moments");
    EXPECT_TRUE(f.recordingsDir.string().starts_with(home.string()));
    MediaGalleryBackend* gallery = plrMediaGallery();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->itemModel().rowCount(), 1);
    // Signed in before: the account's flags are set.
    EXPECT_TRUE(gallery->zintraAccountSignedIn());
    EXPECT_TRUE(gallery->cloudFolderBtnVisible());

    // Another process signed the account out (its message to the player): the
    // flags follow on the GUI thread.
    plrOnZintraAccountSignedOutClbk();
    KBO_TRY_TRUE(!gallery->zintraAccountSignedIn(), 5000);
    EXPECT_FALSE(gallery->cloudFolderBtnVisible());
    EXPECT_TRUE(XplTestLog::contains("plrUpdateMediaGalleryOnSignOut"));
}

TEST(PlrMediaGallery, AFolderThatCannotBeMadeLeavesAnEmptyGalleryAndThePlayerGoesOn)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const fs::path home = kboTestMakeDir("home");
    xprocSetEnv("HOME", home.string());
    xprocSetEnv("XDG_CONFIG_HOME", (home / ".config").string());
    fs::create_directories(utlGetVideosDir());
    kboTestWriteFile(utlGetVideosDir() / "KestraBox-Pie64", "a file where the folder goes");
    EXPECT_NE(plrInitMediaGallery("Pie64"), 0);
    EXPECT_TRUE(XplTestLog::contains("plrInitMediaGallery: create_directory "));
    MediaGalleryBackend* gallery = plrMediaGallery();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->itemModel().rowCount(), 0);
    EXPECT_EQ(gallery->mediaGalleryViewModel()->sourceModel(), &gallery->itemModel());
}

} // namespace PlrMediaGallery_test
